#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "display/engine/frame.h"
#include "fuzz/display_rows_input.h"

namespace {

std::vector<uint8_t> slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The fuzz target's seeds, read through the engine's file services from
// memory: each gives its code and leaves nothing allocated.
TEST(DisplayHostileFiles, SeedsGiveTheirCodes) {
  const std::map<std::string, int> want = {
      {"g4.tif", 0},           {"g4-lsb.tif", 0},      {"g3-1d.tif", 0},          {"g3-2d-fill.tif", 0},
      {"mh.tif", 0},           {"packbits-be.tif", 0}, {"tiles.tif", 0},          {"grey-lzw.tif", 0},
      {"pal-lzw.tif", 0},      {"rgb-packbits.tif", 0}, {"strips-short.tif", 0},  {"width-10m.tif", 0},
      {"loop.tif", 0},           {"offset-past-end.tif", 0},         {"zero-size.tif", 11002}, {"g4-cut.tif", 11037},   {"g4-endless.tif", 11037},
  };
  std::filesystem::path dir = std::filesystem::path(QZ_SOURCE_DIR) / "fuzz/seeds/display_rows_fuzz";
  size_t live = qzd::live_blocks();
  qzd_fuzz::install_memory_files();
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::vector<uint8_t> bytes = slurp(entry.path());
    std::string name = entry.path().filename().string();
    int code = qzd_fuzz::run_one(bytes.data(), bytes.size());
    auto it = want.find(name);
    if (it != want.end()) {
      EXPECT_EQ(code, it->second) << name;
      ++seen;
    }
    // Every cut of the file: a code or success, never a crash.
    for (size_t cut : {size_t{0}, size_t{1}, size_t{7}, size_t{9}, bytes.size() / 3, bytes.size() / 2, bytes.size() - 1}) {
      if (cut <= bytes.size()) qzd_fuzz::run_one(bytes.data(), cut);
    }
    EXPECT_EQ(qzd::live_blocks(), live) << name;
  }
  qzd_fuzz::remove_memory_files();
  EXPECT_EQ(seen, static_cast<int>(want.size()));
}

}  // namespace
