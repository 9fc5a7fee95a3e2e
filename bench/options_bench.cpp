// Option strings of many distinct KEY=VALUE words: what StringOpt costs,
// and what an export that applies them costs (ImageStat re-applies the
// persistent words at its entry; TbLoadImage and SaveImage of a small page
// take them as their own words). The cost must grow with the number of
// words, not with its square.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "qz40m32.h"

namespace {

std::string distinct_words(int64_t n) {
  std::string words;
  for (int64_t i = 0; i < n; ++i) words.append("KEY").append(std::to_string(i)).append("=v ");
  return words;
}

// A small page saved once to a file of its own.
const std::string& small_page_file() {
  static const std::string file = [] {
    std::string name = "/tmp/qz_options_bench_" + std::to_string(::getpid()) + ".tif";
    int16_t h = BlankImage(64, 32, 200, 200);
    if (h < 0 || SaveImage(h, name.c_str(), "-t4") != 0) name.clear();
    if (h >= 0) FreeImage(h);
    return name;
  }();
  return file;
}

void BM_StringOpt(benchmark::State& state) {
  const std::string words = distinct_words(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(StringOpt(words.c_str(), nullptr, 0));
    state.PauseTiming();
    StringOpt(nullptr, nullptr, 0);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StringOpt)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// One export whose entry takes out and re-applies the persistent words.
void BM_ImageStatUnderStringOpt(benchmark::State& state) {
  const std::string words = distinct_words(state.range(0));
  int16_t h = BlankImage(64, 32, 200, 200);
  StringOpt(words.c_str(), nullptr, 0);
  QzImageStat stat{};
  for (auto _ : state) benchmark::DoNotOptimize(ImageStat(h, &stat, 0));
  StringOpt(nullptr, nullptr, 0);
  FreeImage(h);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ImageStatUnderStringOpt)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_TbLoadImageWithWords(benchmark::State& state) {
  const std::string words = distinct_words(state.range(0));
  const std::string& file = small_page_file();
  if (file.empty()) {
    state.SkipWithError("no page file");
    return;
  }
  for (auto _ : state) {
    int16_t h = TbLoadImage(file.c_str(), words.c_str());
    if (h < 0) {
      state.SkipWithError("load failed");
      break;
    }
    FreeImage(h);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TbLoadImageWithWords)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_SaveImageWithWords(benchmark::State& state) {
  const std::string words = distinct_words(state.range(0)) + "-t4";
  const std::string out = small_page_file() + ".out.tif";
  int16_t h = BlankImage(64, 32, 200, 200);
  for (auto _ : state) {
    if (SaveImage(h, out.c_str(), words.c_str()) != 0) {
      state.SkipWithError("save failed");
      break;
    }
  }
  FreeImage(h);
  std::remove(out.c_str());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SaveImageWithWords)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  MsgSkip(2);  // the load's and save's progress text
  MsgSkip(3);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!small_page_file().empty()) std::remove(small_page_file().c_str());
  TbDone();
  return 0;
}
