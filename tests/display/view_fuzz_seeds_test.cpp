// The drawing fuzz target's seeds and the engine's seeds, each drawn at
// several states through the target's own entry: codes or success, no
// crash, nothing left allocated (handles and graphics objects).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/display_view_input.h"

namespace {

TEST(ViewFuzzSeeds, EverySeedDrawsAtSeveralStates) {
  size_t live = qzd::live_blocks();
  int objects = qz::gdi::gdi_live_objects();
  qzd_fuzz::install_memory_files();
  int drawn = 0;
  for (const char* dir : {"fuzz/seeds/display_view_fuzz", "fuzz/seeds/display_rows_fuzz"}) {
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(QZ_SOURCE_DIR) / dir)) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
      for (uint64_t salt = 0; salt < 4; ++salt) drawn += qzd_fuzz::draw_one(bytes.data(), bytes.size(), salt) == 0;
      EXPECT_EQ(qzd::live_blocks(), live) << entry.path();
      EXPECT_EQ(qz::gdi::gdi_live_objects(), objects) << entry.path();
    }
  }
  qzd_fuzz::remove_memory_files();
  EXPECT_GT(drawn, 100);
}

}  // namespace
