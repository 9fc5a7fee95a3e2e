// The inputs kept in fuzz/seeds/store_file_fuzz (regression inputs of the
// store fuzz target among them), replayed as the target runs them: every
// call returns or raises a store code.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "forms/store_kit.h"
#include "forms/store_walk.h"
#include "lib/forms/store/table_store.h"

namespace qz::test {
namespace {

// Replays each non-empty seed input against a fresh scratch file, first opened read-only and
// walked, then, if its mode byte asks, reopened for writing, changed, walked again and closed.
// This helper folds success and the store's own codes into 0, so the tests compare with 0 and a
// failure prints the foreign code.
int32_t store_code(const std::function<void()>& call) {
  const int32_t code = code_of(call);
  return code == 0 || is_store_code(code) ? 0 : code;
}

TEST(StoreSeeds, FuzzInputsReturnOrRaiseStoreCodes) {
  const std::filesystem::path folder = std::filesystem::path(QZ_SOURCE_DIR) / "fuzz/seeds/store_file_fuzz";
  ASSERT_TRUE(std::filesystem::is_directory(folder));
  int inputs = 0;
  for (const auto& item : std::filesystem::directory_iterator(folder)) {
    const std::vector<uint8_t> input = file_bytes(item.path().string());
    if (input.empty()) continue;
    ++inputs;
    const std::string what = item.path().filename().string();
    ScratchFile file("seed");
    // Byte 0 is the mode; the store file proper starts at byte 1.
    put_file_bytes(file.str(), std::vector<uint8_t>(input.begin() + 1, input.end()));
    const uint8_t mode = input[0];
    {
      TableStore store;
      bool open = true;
      EXPECT_EQ(store_code([&] {
                  try {
                    store.OpenStore(file.c(), 0);
                  } catch (...) {
                    // A refused open also comes back as 0 from store_code, so this flag alone
                    // tells whether there is a store to walk.
                    open = false;
                    throw;
                  }
                }),
                0)
          << what;
      int visited = 0;
      if (open) {
        EXPECT_TRUE(walk_store(store, "/", 0, &visited)) << what;
      }
    }
    // The low three bits choose the writes: mode 6 moves, then deletes, while mode 8 ends after
    // the read-only pass.
    if ((mode & 7) == 0) continue;
    TableStore store;
    if (code_of([&] { store.OpenStore(file.c(), 1); }) != 0) continue;
    if (mode & 1) {
      EXPECT_EQ(store_code([&] { store.Write("/TBX/Forms/F/Extract/Active", 1); }), 0) << what;
    }
    // The move comes before the delete, which would leave it nothing to move.
    if (mode & 4) {
      EXPECT_EQ(store_code([&] { store.MoveDirectory("/TBX/Forms", "/Moved"); }), 0) << what;
    }
    if (mode & 2) {
      EXPECT_EQ(store_code([&] { store.DeleteDirectory("/"); }), 0) << what;
    }
    int visited = 0;
    EXPECT_TRUE(walk_store(store, "/", 0, &visited)) << what;
    EXPECT_EQ(store_code([&] { store.CloseStore(); }), 0) << what;
  }
  // Keeps an empty folder from passing with nothing replayed.
  EXPECT_GE(inputs, 2);
}

}  // namespace
}  // namespace qz::test
