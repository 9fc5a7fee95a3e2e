/*
 * Moves pages between pixel form and coded strips without the glue's callbacks. Encoding and
 * decoding both go through a temporary bitmap of line records that is freed before returning,
 * while a bitmap from empty_bitmap belongs to its caller.
 */
#include "codec_helpers.h"

#include <gtest/gtest.h>

#include "lib/base/memory.h"

namespace qz::test {

std::vector<uint8_t> encode_page(const NaivePage& page, const StripCoding& coding) {
  BitmapHeader* bitmap = page.to_bitmap();
  std::vector<uint8_t> out;
  int32_t code = encode_strip(bitmap->lines, bitmap->height, bitmap->width, coding, out);
  EXPECT_EQ(code, 0);
  free_naive_bitmap(bitmap);
  return out;
}

BitmapHeader* empty_bitmap(uint32_t width, uint32_t height) {
  auto* header = static_cast<BitmapHeader*>(QZ_ALLOC(sizeof(BitmapHeader)));
  *header = BitmapHeader{};
  header->width = width;
  header->height = height;
  // Height 0 still gets one record, so lines points at a real block; the loop below then clears
  // none.
  header->lines = QZ_ALLOC_ARRAY(LineRecord, height ? height : 1);
  for (uint32_t y = 0; y < height; ++y) header->lines[y] = LineRecord{};
  return header;
}

NaivePage decode_page(const std::vector<uint8_t>& data, uint32_t width, uint32_t height,
                      const StripCoding& coding, int32_t* code) {
  BitmapHeader* bitmap = empty_bitmap(width, height);
  uint32_t done = 0;
  int32_t result = decode_strip(data.data(), data.size(), width, height, coding, bitmap->lines, &done);
  // A caller that passes code judges the result itself; otherwise a failure fails the test.
  if (code) {
    *code = result;
  } else {
    EXPECT_EQ(result, 0);
  }
  // After a failed decode the caller gets this page of no rows, not the rows decoded so far.
  NaivePage page(width, 0);
  if (result == 0) {
    EXPECT_EQ(done, height);
    page = NaivePage::from_bitmap(*bitmap);
  }
  free_naive_bitmap(bitmap);
  return page;
}

std::string bit_string(const std::vector<uint8_t>& bytes) {
  std::string s;
  for (uint8_t b : bytes) {
    for (int i = 7; i >= 0; --i) s += (b >> i) & 1 ? '1' : '0';
  }
  return s;
}

}  // namespace qz::test
