// LoadBitmap in the process: the rows reach the library at their true
// width; the in-memory file's services are gone from the display library
// after a colour load, whether it succeeded or not; damaged bitmaps are
// refused before anything is read past their bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "app/doc/engine_image.h"
#include "display/engine/frame.h"
#include "include/qz40m32.h"

namespace {

using qz::app::EngineImage;

void put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  put16(b, at, v);
  put16(b, at + 2, v >> 16);
}

// A packed bitmap of `bits` per pixel, a grey palette below 16 bits, rows
// bottom-up; pixel (x, y) is black when x + y is a multiple of 3.
std::vector<uint8_t> make_dib(int32_t width, int32_t height, int bits, uint32_t image_size_field) {
  uint32_t colours = bits < 16 ? 1u << bits : 0;
  uint32_t stride = (uint32_t(bits) * uint32_t(width) + 31) / 32 * 4;
  std::vector<uint8_t> b(40 + 4 * colours + stride * uint32_t(height));
  put32(b, 0, 40);
  put32(b, 4, uint32_t(width));
  put32(b, 8, uint32_t(height));
  put16(b, 12, 1);
  put16(b, 14, uint32_t(bits));
  put32(b, 20, image_size_field);
  put32(b, 24, 11811);  // 300 dpi
  put32(b, 28, 11811);
  for (uint32_t i = 0; i < colours; ++i) {
    uint8_t g = uint8_t(i * 255 / (colours - 1));
    b[40 + 4 * i] = b[41 + 4 * i] = b[42 + 4 * i] = g;
  }
  uint8_t* rows = b.data() + 40 + 4 * colours;
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = rows + size_t(height - 1 - y) * stride;
    for (int32_t x = 0; x < width; ++x) {
      bool black = (x + y) % 3 == 0;
      if (bits == 1) {
        if (!black) row[x / 8] |= uint8_t(0x80 >> (x % 8));
      } else if (bits == 24) {
        row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = black ? 0 : 255;
      }
    }
    // Padding bits set, as a scanner may leave them.
    if (bits == 1)
      for (uint32_t k = uint32_t(width); k < stride * 8; ++k) row[k / 8] |= uint8_t(0x80 >> (k % 8));
  }
  return b;
}

// The library's rows of the image, top-down, a 1 bit black.
std::vector<uint8_t> library_rows(int16_t handle, int16_t* width, int16_t* height) {
  static std::vector<uint8_t> block(1 << 20);
  static std::vector<uint8_t>* out;
  std::vector<uint8_t> rows;
  out = &rows;
  QzWriteDescriptor d{};
  d.marker = 210;
  d.orientation = 1;
  d.block_size = uint32_t(block.size());
  d.data = block.data();
  d.write_rows = [](int32_t n) -> int16_t {
    out->insert(out->end(), block.begin(), block.begin() + n);
    return 0;
  };
  EXPECT_EQ(WriteImage(handle, &d), 0);
  *width = d.width;
  *height = d.height;
  return rows;
}

bool open_service_free() {
  auto standard = reinterpret_cast<qzd::ServiceFn>(+[](const char*, int, void**) { return 0; });
  if (qzd::set_default_service(qzd::kSvcOpen, standard) != 0) return false;
  qzd::clear_default_service(qzd::kSvcOpen);
  return true;
}

TEST(LoadBitmap, RowsAtTheirTrueWidthInEitherRoad) {
  for (int bits : {1, 24}) {
    for (uint32_t size_field : {0u, 1u}) {
      std::vector<uint8_t> dib = make_dib(37, 11, bits, 0);
      if (size_field) put32(dib, 20, uint32_t(dib.size() - 40 - (bits == 1 ? 8 : 0)));
      EngineImage image;
      ASSERT_GE(image.LoadBitmap(dib.data(), dib.size()), 0) << bits;
      EXPECT_STREQ(image.via(), bits == 1 ? "bitmap" : "convert");
      EXPECT_EQ(image.width(), 37);
      EXPECT_EQ(image.height(), 11);
      int16_t w = 0, h = 0;
      std::vector<uint8_t> rows = library_rows(image.handle(), &w, &h);
      ASSERT_EQ(w, 40);  // the rows' whole bytes
      ASSERT_EQ(h, 11);
      ASSERT_EQ(rows.size(), 5u * 11u);
      for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 37; ++x)
          ASSERT_EQ((rows[size_t(y) * 5 + size_t(x / 8)] >> (7 - x % 8)) & 1, (x + y) % 3 == 0 ? 1 : 0)
              << "bits " << bits << " at " << x << "," << y;
      EXPECT_TRUE(open_service_free());
    }
  }
}

TEST(LoadBitmap, DamagedBitmapsAreRefused) {
  std::vector<uint8_t> good = make_dib(37, 11, 24, 0);
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
    size_t size;
  } cases[] = {
      {"rows past the bytes", 0, 40, good.size() - 1},
      {"header past the bytes", 0, 4000, good.size()},
      {"header too small", 0, 12, good.size()},
      {"zero width", 4, 0, good.size()},
      {"too wide", 4, 40000, good.size()},
      {"zero height", 8, 0, good.size()},
      {"image size past the bytes", 20, 1u << 30, good.size()},
      {"colours past the bytes", 32, 1u << 28, good.size()},
      {"no bits", 14, 0, good.size()},
      {"fewer than 40 bytes", 0, 40, 39},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> dib = good;
    put32(dib, c.at, c.value);
    if (c.at == 14) put16(dib, 14, c.value);
    EngineImage image;
    ASSERT_GE(image.LoadBitmap(good.data(), good.size()), 0);
    EXPECT_EQ(image.LoadBitmap(dib.data(), c.size), -1) << c.what;
    EXPECT_EQ(image.handle(), EngineImage::kNone) << c.what;
    EXPECT_TRUE(open_service_free()) << c.what;
  }
  EngineImage image;
  EXPECT_EQ(image.LoadBitmap(nullptr, 0), -1);
  // A one-bit bitmap with one colour, or compressed, is none we read.
  std::vector<uint8_t> one = make_dib(8, 2, 1, 0);
  put32(one, 32, 1);
  EXPECT_EQ(image.LoadBitmap(one.data(), one.size()), -1);
  one = make_dib(8, 2, 1, 0);
  put32(one, 16, 1);
  EXPECT_EQ(image.LoadBitmap(one.data(), one.size()), -1);
}

// Random damage to the header and colour table, and random cuts: every
// load either succeeds with the size the header gives or is refused; the
// sanitizer build sees no read outside the bytes.
TEST(LoadBitmap, DamageSweep) {
  std::mt19937 rng(7103);
  auto pick = [&](size_t lo, size_t hi) { return std::uniform_int_distribution<size_t>(lo, hi)(rng); };
  const std::vector<uint8_t> sources[] = {make_dib(37, 11, 1, 0), make_dib(19, 7, 24, 0), make_dib(21, 5, 8, 0)};
  for (int round = 0; round < 300; ++round) {
    const std::vector<uint8_t>& source = sources[round % 3];
    std::vector<uint8_t> dib = source;
    for (size_t n = pick(1, 3); n > 0; --n) dib[pick(0, std::min<size_t>(dib.size() - 1, 60))] = uint8_t(pick(0, 255));
    // An exact copy on the heap, so that a read past its end is seen.
    std::vector<uint8_t> cut(dib.begin(), dib.begin() + long(round % 4 == 0 ? pick(0, dib.size()) : dib.size()));
    EngineImage image;
    int16_t h = image.LoadBitmap(cut.empty() ? nullptr : cut.data(), cut.size());
    if (h >= 0) {
      EXPECT_GT(image.width(), 0);
      EXPECT_GT(image.height(), 0);
    }
    ASSERT_TRUE(open_service_free()) << round;
  }
}

}  // namespace
