// Test helpers of the bitonal raster readers: hand-made pages, their G4,
// G3 or uncompressed coding (CCITT codings by libtiff), files in the test
// directory, and whole-page decoding through the engine.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "display/engine/codes.h"
#include "display/engine/detect.h"
#include "display/engine/frame.h"
#include "display/engine/rows.h"

#ifdef QZ_HAVE_LIBTIFF
#include <tiffio.h>
#endif

namespace qzd_test {

using Bytes = std::vector<uint8_t>;

// A bitonal page: packed rows, most significant bit first, 1 black.
struct BitPage {
  int32_t width = 0, height = 0;
  Bytes rows;
  size_t row_bytes() const { return static_cast<size_t>((width + 7) / 8); }
  bool at(int32_t x, int32_t y) const {
    return (rows[static_cast<size_t>(y) * row_bytes() + static_cast<size_t>(x / 8)] >> (7 - x % 8)) & 1;
  }
  void set(int32_t x, int32_t y) {
    rows[static_cast<size_t>(y) * row_bytes() + static_cast<size_t>(x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
  }
  // The part x0..x0+w, y0..y0+h (clipped to the page).
  BitPage part(int32_t x0, int32_t y0, int32_t w, int32_t h) const {
    BitPage p{w, h, Bytes(static_cast<size_t>((w + 7) / 8) * static_cast<size_t>(h), 0)};
    for (int32_t y = 0; y < h && y0 + y < height; ++y) {
      for (int32_t x = 0; x < w && x0 + x < width; ++x) {
        if (at(x0 + x, y0 + y)) p.set(x, y);
      }
    }
    return p;
  }
};

// Blocks, lines and noise, so that every coding mode turns up.
inline BitPage random_bit_page(std::mt19937& rng, int32_t width, int32_t height) {
  BitPage p{width, height, Bytes(static_cast<size_t>((width + 7) / 8) * static_cast<size_t>(height), 0)};
  int32_t a = 5 + static_cast<int32_t>(rng() % 11), b = 3 + static_cast<int32_t>(rng() % 7);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      bool black = ((x / a + y / b) % 3 == 0) != (rng() % 19 == 0);
      if (y % 17 == 5) black = false;
      if (black) p.set(x, y);
    }
  }
  return p;
}

inline std::string temp_file(const std::string& name) {
  return ::testing::TempDir() + "qzd_" + std::to_string(::getpid()) + "_" + name;
}

inline void write_bytes(const std::string& path, const Bytes& b) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  if (!b.empty()) std::fwrite(b.data(), 1, b.size(), f);
  std::fclose(f);
}

inline Bytes reversed_bytes(Bytes b) {
  for (uint8_t& v : b) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i) r = static_cast<uint8_t>(r | (((v >> i) & 1) << (7 - i)));
    v = r;
  }
  return b;
}

// Every output row of the current page, concatenated.
inline Bytes page_rows(qzd::Handle h, int* code) {
  Bytes out;
  *code = qzd::read_page_rows(
      h,
      [](void* user, int32_t, const uint8_t* data, uint32_t bytes) {
        auto* o = static_cast<Bytes*>(user);
        o->insert(o->end(), data, data + bytes);
        return 0;
      },
      &out);
  return out;
}

inline int32_t param(qzd::Handle h, int number) {
  int32_t v = -1;
  EXPECT_EQ(qzd::get_parameter(h, number, &v), 0) << number;
  return v;
}

// A test of a reader: files written for it are removed at its end, and no
// engine block may be left held.
class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { live_ = qzd::live_blocks(); }
  void TearDown() override {
    for (const std::string& p : files_) std::remove(p.c_str());
    EXPECT_EQ(qzd::live_blocks(), live_) << "blocks leaked";
  }
  std::string file(const Bytes& bytes, const std::string& name) {
    files_.push_back(temp_file(name));
    write_bytes(files_.back(), bytes);
    return files_.back();
  }
  // Opens `bytes` as a file: the handle, or 0 with the code.
  qzd::Handle open(const Bytes& bytes, const std::string& name, int* code, std::vector<int32_t> params = {}) {
    std::string path = file(bytes, name);
    params.push_back(3999);
    qzd::Handle h = 0;
    *code = qzd::open_image(path.c_str(), static_cast<uint32_t>(path.size()), &h, params.data());
    if (*code) {
      EXPECT_EQ(h, 0u);
    }
    return h;
  }
  // The code of opening `bytes`, freeing the image when it opened.
  int open_code(const Bytes& bytes, const std::string& name, std::vector<int32_t> params = {}) {
    int code = -1;
    qzd::Handle h = open(bytes, name, &code, std::move(params));
    if (h) qzd::free_image(h);
    return code;
  }
  size_t live_ = 0;
  std::vector<std::string> files_;
};

#ifdef QZ_HAVE_LIBTIFF
// The coded strip libtiff makes of a page: COMPRESSION_CCITTFAX4, _CCITTFAX3
// (with `g3options`) or _NONE.
inline Bytes libtiff_code(const BitPage& p, int compression, uint32_t g3options = 0) {
  std::string path = temp_file("coder.tif");
  TIFFSetWarningHandler(nullptr);
  TIFF* t = TIFFOpen(path.c_str(), "w");
  if (!t) return {};
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, p.height);
  if (compression == COMPRESSION_CCITTFAX3) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, g3options);
  for (int32_t y = 0; y < p.height; ++y) {
    Bytes row(p.rows.begin() + static_cast<long>(p.row_bytes()) * y,
              p.rows.begin() + static_cast<long>(p.row_bytes()) * (y + 1));
    TIFFWriteScanline(t, row.data(), static_cast<uint32_t>(y), 0);
  }
  TIFFClose(t);
  t = TIFFOpen(path.c_str(), "r");
  tmsize_t size = TIFFRawStripSize(t, 0);
  Bytes raw(static_cast<size_t>(size));
  TIFFReadRawStrip(t, 0, raw.data(), size);
  TIFFClose(t);
  std::remove(path.c_str());
  return raw;
}
inline Bytes g4_code(const BitPage& p) { return libtiff_code(p, COMPRESSION_CCITTFAX4); }
#define QZ_SKIP_WITHOUT_CODER() (void)0
#else
inline Bytes g4_code(const BitPage&) { return {}; }
#define QZ_SKIP_WITHOUT_CODER() GTEST_SKIP() << "needs libtiff's CCITT coder"
#endif

// Compares decoded rows with a page, pixel by pixel inside the width.
inline ::testing::AssertionResult same_pixels(const Bytes& rows, const BitPage& p) {
  if (rows.size() != p.rows.size()) {
    return ::testing::AssertionFailure() << rows.size() << " bytes, want " << p.rows.size();
  }
  for (int32_t y = 0; y < p.height; ++y) {
    for (int32_t x = 0; x < p.width; ++x) {
      size_t i = static_cast<size_t>(y) * p.row_bytes() + static_cast<size_t>(x / 8);
      int m = 0x80 >> (x % 8);
      if ((rows[i] & m) != (p.rows[i] & m)) {
        return ::testing::AssertionFailure() << "pixel " << x << "," << y << " differs";
      }
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace qzd_test
