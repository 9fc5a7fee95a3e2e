// Updates cut short: the file layer takes the first k bytes an update
// writes (to the store file and its journal together) and nothing after,
// as when the process dies there. Read again (first as a reader finds the
// file, then after a writer has put it right), the store must hold every
// value as it was before the update or as it is after it, the whole tree
// one or the other, its free list and directories whole.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "forms/store_checker.h"
#include "forms/store_crash_sweep.h"
#include "forms/store_kit.h"

namespace qz::test {
namespace {

void blob_in_runs(const std::string& file) {
  std::string data(2600, 'x');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31);
  RepositoryStore store(file.c_str(), 1);
  store.Write("/TBX/Forms/F3/Image", data.data(), 0, 300);
  store.Write("/TBX/Forms/F3/Image", data.data() + 300, 300, 2300);  // a second and third run
  store.CloseStore();
}

void delete_directory(const std::string& file) {
  RepositoryStore store(file.c_str(), 1);
  store.DeleteDirectory("/TBX/Forms/Form00001");
  store.CloseStore();
}

void form_tree(const std::string& file) {
  RepositoryStore store(file.c_str(), 1);
  for (int z = 0; z < 2; ++z) {
    const std::string zone = "/TBX/Forms/New/MarkSense/Zone" + std::to_string(z) + "/";
    store.Write((zone + "Active").c_str(), 1);
    store.Write((zone + "Rect").c_str(), "10 10 30 30");
    store.Write((zone + "Group").c_str(), z % 2);
  }
  store.MoveDirectory("/TBX/Forms/New", "/TBX/Forms/F4");
  store.CloseStore();
}

TEST(StoreCut, EveryCutOfAnUpdateLeavesItsOldOrItsNewValues) {
  std::vector<sweep::Update> updates = sweep::updates();
  updates.push_back({"BLOB written in several runs", blob_in_runs});
  updates.push_back({"directory deleted", delete_directory});
  updates.push_back({"form-sized tree written and moved", form_tree});
  ScratchDir dir("store_cut");
  ASSERT_FALSE(dir.str().empty());
  auto whole = [](const std::string& file) { return StoreChecker(file).check(); };
  for (const sweep::Update& u : updates) {
    // Every 29th byte (crash_sweep_bench tries them all).
    const sweep::Tally t = sweep::sweep(u, dir.str(), 29, false, whole);
    EXPECT_EQ(t.wrong, 0) << u.what << ": " << t.first_wrong;
    EXPECT_EQ(t.failed, 0) << u.what;
    EXPECT_GT(t.old_values, 5) << u.what;
    EXPECT_EQ(t.new_values, 1) << u.what;  // the update whole
  }
  // QZ_FUZZ_SEEDS=<folder> also writes the base repository there as seeds
  // of the store fuzz target (a mode byte in front: read only, and all
  // three writable operations).
  if (const char* seeds = std::getenv("QZ_FUZZ_SEEDS")) {
    const std::string base = dir.str() + "/seed.qzr";
    sweep::build_repository(base);
    const std::vector<uint8_t> bytes = file_bytes(base);
    for (uint8_t mode : {0, 7}) {
      std::vector<uint8_t> seed(bytes.size() + 1, mode);
      std::copy(bytes.begin(), bytes.end(), seed.begin() + 1);
      put_file_bytes(std::string(seeds) + "/store_tree_" + std::to_string(mode), seed);
    }
  }
}

}  // namespace
}  // namespace qz::test
