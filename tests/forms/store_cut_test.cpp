// Operations cut short: the file layer stops taking bytes after byte k of
// an operation, for every k. The store reopened afterwards opens or raises
// 4415 or 4102, and every listing and read returns or raises a store code.
// (That old values survive a cut is not asked: in-place updates would need
// a journal for that.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>

#include "forms/store_checker.h"
#include "forms/store_kit.h"
#include "forms/store_walk.h"
#include "lib/forms/store/table_store.h"

namespace qz::test {
namespace {

void base_tree(TableStore& store) {
  store.Write("/TBX/Forms/F1/Name", "first form");
  store.Write("/TBX/Forms/F1/Id", 7);
  store.Write("/TBX/Forms/F2/Extract/Zone0/Active", 1);
  store.Write("/TBX/Forms/F2/Extract/Zone0/Rect", "0 0 100 40");
  store.Write("/TBX/Forms/F2/Extract/Zone1/Active", 0);
  store.Write("/TBX/Global/Threshold", 20);
  GrowString blob(kTextGrowStep);
  blob.AssignBytes(std::string(700, 'b').data(), 700);
  store.WriteBytes("/TBX/Forms/F1/Template", blob);
}

struct Scenario {
  const char* what;
  std::function<void(TableStore&)> run;
};

void blob_in_runs(TableStore& store) {
  std::string data(2600, 'x');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31);
  store.Write("/TBX/Forms/F3/Image", data.data(), 0, 300);
  store.Write("/TBX/Forms/F3/Image", data.data() + 300, 300, 2300);  // a second and third run
}

void delete_directory(TableStore& store) { store.DeleteDirectory("/TBX/Forms/F2"); }

void form_tree(TableStore& store) {
  for (int z = 0; z < 2; ++z) {
    const std::string zone = "/TBX/Forms/New/MarkSense/Zone" + std::to_string(z) + "/";
    store.Write((zone + "Active").c_str(), 1);
    store.Write((zone + "Rect").c_str(), "10 10 30 30");
    store.Write((zone + "Group").c_str(), z % 2);
  }
  store.MoveDirectory("/TBX/Forms/New", "/TBX/Forms/F4");
}

TEST(StoreCut, EveryCutLeavesAStoreThatOpensOrRaisesAndReadsSafely) {
  const Scenario scenarios[] = {
      {"BLOB written in several runs", blob_in_runs},
      {"directory deleted", delete_directory},
      {"form-sized tree written and moved", form_tree},
  };
  ScratchFile base("cut_base");
  {
    TableStore store;
    store.OpenStore(base.c(), 1);
    base_tree(store);
  }
  const std::vector<uint8_t> base_bytes = file_bytes(base.str());
  // QZ_FUZZ_SEEDS=<folder> also writes the base store there as seeds of
  // the store fuzz target (a mode byte in front: read only, and all three
  // writable operations).
  if (const char* seeds = std::getenv("QZ_FUZZ_SEEDS")) {
    for (uint8_t mode : {0, 7}) {
      std::vector<uint8_t> seed(base_bytes.size() + 1, mode);
      std::copy(base_bytes.begin(), base_bytes.end(), seed.begin() + 1);
      put_file_bytes(std::string(seeds) + "/store_tree_" + std::to_string(mode), seed);
    }
  }
  for (const Scenario& s : scenarios) {
    ScratchFile file("cut");
    FaultyLayer layer;
    // The whole operation first, to learn how many bytes it writes.
    put_file_bytes(file.str(), base_bytes);
    layer.write_budget = int64_t{1} << 40;
    {
      LayerScope scope(&layer);
      TableStore store;
      store.OpenStore(file.c(), 1);
      s.run(store);
    }
    const int64_t total = (int64_t{1} << 40) - layer.write_budget;
    ASSERT_GT(total, 0) << s.what;
    ASSERT_EQ(StoreChecker(file.str()).check(), "") << s.what;
    int opened = 0;
    for (int64_t k = 0; k <= total; ++k) {
      put_file_bytes(file.str(), base_bytes);
      layer.write_budget = k;
      {
        LayerScope scope(&layer);
        TableStore store;
        const int32_t code = code_of([&] {
          store.OpenStore(file.c(), 1);
          s.run(store);
        });
        if (k < total) {
          ASSERT_TRUE(is_store_code(code)) << s.what << " cut at " << k << ": code " << code;
        } else {
          ASSERT_EQ(code, 0) << s.what;
        }
      }
      TableStore reopened;
      const int32_t code = code_of([&] { reopened.OpenStore(file.c(), 0); });
      if (code != 0) {
        ASSERT_TRUE(code == 4415 || code == 4102) << s.what << " cut at " << k << ": open code " << code;
        continue;
      }
      ++opened;
      int visited = 0;
      ASSERT_TRUE(walk_store(reopened, "/", 0, &visited)) << s.what << " cut at " << k;
      reopened.CloseStore();
      // Writable again: a write and a delete of everything return or raise.
      TableStore writer;
      writer.OpenStore(file.c(), 1);
      const int32_t write_code = code_of([&] { writer.Write("/after/cut", 1); });
      ASSERT_TRUE(write_code == 0 || is_store_code(write_code)) << s.what << " cut at " << k;
      const int32_t delete_code = code_of([&] { writer.DeleteDirectory("/"); });
      ASSERT_TRUE(delete_code == 0 || is_store_code(delete_code)) << s.what << " cut at " << k;
    }
    EXPECT_GT(opened, 0) << s.what;
  }
}

}  // namespace
}  // namespace qz::test
