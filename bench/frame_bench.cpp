// What an export costs the frame with many images held: ImageStat does
// next to nothing itself, so its time is the frame's (claim, teardown,
// freeing the call's blocks). Its cost must not grow with the number of
// images (and so of tracked blocks) the library holds.
//
// The images are copies of one corpus page (loaded once with TbLoadImage,
// then ImageDuplicate): some 3,300 row blocks each, so 1,000 images make
// more than three million tracked blocks. Arguments run in increasing
// order and the held set only grows between them.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "lib/image/io/image_table.h"
#include "lib/base/memory.h"
#include "qz40m32.h"

namespace {

std::vector<int16_t>& held() {
  static std::vector<int16_t> handles;
  return handles;
}

// Holds at least n images (at most the table's slots); false when the
// page could not be loaded or a copy failed.
bool hold_images(int n) {
  auto& handles = held();
  if (handles.empty()) {
    MsgSkip(2);
    MsgSkip(3);
    MsgSkip(5);
    const std::string path = std::string(QZ_CORPUS_DIR) + "/clean-text.tif";
    const int16_t h = TbLoadImage(path.c_str(), "");
    if (h < 0) return false;
    handles.push_back(h);
  }
  while (static_cast<int>(handles.size()) < n) {
    const int16_t h = ImageDuplicate(handles.front());
    if (h < 0) return false;
    handles.push_back(h);
  }
  return true;
}

void image_stat(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  if (!hold_images(n)) {
    state.SkipWithError("could not load or copy the corpus page");
    return;
  }
  state.counters["images"] = static_cast<double>(held().size());
  state.counters["blocks"] = static_cast<double>(qz::mem_count_blocks());
  const int16_t handle = held().back();
  QzImageStat stat{};
  for (auto _ : state) {
    if (ImageStat(handle, &stat, 0) != 0) {
      state.SkipWithError("ImageStat failed");
      break;
    }
    benchmark::DoNotOptimize(stat);
  }
}

}  // namespace

BENCHMARK(image_stat)
    ->ArgName("images")
    ->Arg(1)
    ->Arg(100)
    ->Arg(qz::kImageSlots)
    ->Unit(benchmark::kNanosecond);

BENCHMARK_MAIN();
