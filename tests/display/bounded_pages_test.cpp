// Work bounded by the bytes of the file: pages whose headers claim sizes
// their data cannot hold are refused before anything is allocated for
// them, and a page of every reader's format decodes in a bounded peak.
// Each case opens and decodes its file from memory in a child process
// that reports its peak resident memory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "display/engine/detect.h"
#include "display/engine/frame.h"
#include "display/engine/rows.h"
#include "tests/kit/child_peak.h"

namespace {

std::vector<uint8_t> seed(const char* name) {
  std::ifstream in(std::filesystem::path(QZ_SOURCE_DIR) / "fuzz/seeds/display_rows_fuzz" / name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Opens the bytes and decodes page 0 whole: its code.
int decode_all(const std::vector<uint8_t>& bytes) {
  qzd::Handle h = 0;
  int code = qzd::open_image_memory(bytes.data(), static_cast<int64_t>(bytes.size()), &h, nullptr);
  if (code) return code;
  uint64_t total = 0;
  code = qzd::read_page_rows(
      h,
      [](void* user, int32_t, const uint8_t*, uint32_t n) {
        *static_cast<uint64_t*>(user) += n;
        return 0;
      },
      &total);
  qzd::free_image(h);
  return code;
}

void put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

// A little-endian TIFF of `pages` one-strip bitonal pages of width x
// height, each followed by its strip.
std::vector<uint8_t> tiff(uint32_t pages, uint32_t width, uint32_t height, uint32_t compression,
                          const std::vector<uint8_t>& strip) {
  std::vector<uint8_t> b = {'I', 'I', 42, 0, 8, 0, 0, 0};
  for (uint32_t p = 0; p < pages; ++p) {
    const uint32_t at = static_cast<uint32_t>(b.size());
    const uint32_t data = at + 2 + 8 * 12 + 4;
    const uint32_t entries[8][3] = {{256, 4, width},      {257, 4, height}, {258, 3, 1}, {259, 3, compression},
                                    {262, 3, 0},          {273, 4, data},   {278, 4, height},
                                    {279, 4, static_cast<uint32_t>(strip.size())}};
    put16(b, 8);
    for (const auto& e : entries) {
      put16(b, e[0]);
      put16(b, e[1]);
      put32(b, 1);
      put32(b, e[2]);
    }
    put32(b, p + 1 < pages ? data + static_cast<uint32_t>(strip.size()) : 0);
    b.insert(b.end(), strip.begin(), strip.end());
  }
  return b;
}

// The busiest bitonal page there is in the fewest PackBits bytes: one-pixel
// stripes, every 128 bytes of a row in a run of 2.
std::vector<uint8_t> stripes_tiff(uint32_t side) {
  std::vector<uint8_t> strip;
  for (uint32_t y = 0; y < side; ++y) {
    for (uint32_t left = (side + 7) / 8; left > 0;) {
      const uint32_t n = left < 128 ? left : 128;
      strip.push_back(static_cast<uint8_t>(257 - n));
      strip.push_back(0x55);
      left -= n;
    }
  }
  return tiff(1, side, side, 32773, strip);
}

TEST(DisplayBoundedPages, ClaimsTheDataCannotHoldAreRefusedAndEveryFormatDecodesInABoundedPeak) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int code;
  };
  std::vector<Case> cases = {
      // Sizes their few bytes cannot hold.
      {"uncompressed TIFF 65535 x 49151", seed("raw-declared-65535x49151.tif"), 11002},
      {"JPEG frame 65535 x 49151", seed("jpeg-declared-65535x49151.jpg"), 11002},
      {"GIF 23170 square", seed("gif-declared-23170-square.gif"), 11002},
      {"PCX 65535 x 49151", seed("pcx-declared-65535x49151.pcx"), 11002},
      {"RLE8 BMP of blank rows 20000 square", seed("bmp-rle8-blank-20000-square.bmp"), 11002},
      {"front and back 65528 x 49151", seed("two-image-declared-65528x49151.bin"), 11002},
      // A size its data does hold: decoded in bands.
      {"PackBits stripes 32767 square", stripes_tiff(32767), 0},
  };
  for (const char* name : {"g4.tif", "tiles.tif", "pal-lzw.tif", "maker-in.tif", "pcx_rgb.pcx", "dcx_two.dcx",
                           "bmp_rle8.bmp", "bmp_array.bmp", "gif_interlaced.gif", "jpeg-420-restart.jpg",
                           "cals.cal", "maker.ohv", "records.bin", "pda.bin", "header512.bin", "banded.bin",
                           "chain.bin", "chain-text.bin", "two-image.bin"}) {
    cases.push_back({name, seed(name), 0});
  }
  for (const Case& c : cases) {
    ASSERT_FALSE(c.bytes.empty()) << c.name;
    const qz_test::ChildPeak run = qz_test::run_in_child([&] { return decode_all(c.bytes); });
    ASSERT_TRUE(run.ran) << c.name;
    EXPECT_EQ(run.result, c.code) << c.name;
    EXPECT_LT(run.peak_growth, qz_test::kPeakAllowance) << c.name;
  }
}

// A chain of 10,000 pages (as the library writes with -p all) is counted,
// and its first and last pages read.
TEST(DisplayBoundedPages, ALongChainIsCountedAndItsPagesRead) {
  const std::vector<uint8_t> file = tiff(10000, 8, 1, 1, {0x55, 0, 0, 0});
  qzd::Handle h = 0;
  ASSERT_EQ(qzd::open_image_memory(file.data(), static_cast<int64_t>(file.size()), &h, nullptr), 0);
  int32_t pages = 0;
  EXPECT_EQ(qzd::get_parameter(h, qzd::kParPageCount, &pages), 0);
  EXPECT_EQ(pages, 10000);
  for (int32_t page : {0, 9999, 5000}) {
    ASSERT_EQ(qzd::select_file_page(h, page), 0) << page;
    uint8_t first = 0;
    EXPECT_EQ(qzd::read_page_rows(
                  h,
                  [](void* user, int32_t, const uint8_t* row, uint32_t) {
                    *static_cast<uint8_t*>(user) = row[0];
                    return 0;
                  },
                  &first),
              0)
        << page;
    EXPECT_NE(first, 0) << page;
  }
  EXPECT_EQ(qzd::select_file_page(h, 10000), 11056);
  EXPECT_EQ(qzd::free_image(h), 0);
}

}  // namespace
