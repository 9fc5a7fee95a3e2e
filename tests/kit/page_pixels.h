// Every page of an image file as the library reads it back, each written as
// an uncompressed BMP to `scratch_bmp` and taken as bytes, so two files
// compare pixel for pixel whatever their coding. For tests that reach the
// library only through its exports.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "include/qz40m32.h"

namespace qz::test {

inline std::vector<std::string> page_pixels(const std::string& path, const std::string& scratch_bmp) {
  std::vector<std::string> pages;
  MsgSkip(-1);
  for (int p = 1; p < 20; ++p) {
    const int16_t h = TbLoadImage(path.c_str(), ("QZPAGE=" + std::to_string(p)).c_str());
    if (h < 0) break;
    EXPECT_EQ(SaveImage(h, scratch_bmp.c_str(), "-b"), 0);
    std::ifstream in(scratch_bmp, std::ios::binary);
    pages.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    const bool more = TbMorePages(h) != 0;
    FreeImage(h);
    if (!more) break;
  }
  return pages;
}

}  // namespace qz::test
