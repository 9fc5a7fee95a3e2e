// FindObjects on each corpus page beside Leptonica's pixConnComp (boxes
// only) with the same connectivity: 4 without and 8 with the option word
// "OBJ_DIAG". Both sides build their result anew at every iteration: the
// export finds, sorts and relates the objects and hands them to the image
// (freeing the previous result); Leptonica builds its box array.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <map>
#include <string>

#include "bench_pages.h"
#include "qz40m32.h"

#ifdef QZ_HAVE_LEPTONICA
#include <leptonica/allheaders.h>
#endif

namespace {

using bench_pages::page_path;
using bench_pages::page_handle;

const char* const kPages[] = {"black-border", "clean-text",     "dot-shading",   "inverse-band",
                              "messy-scan",   "ruled-lines",    "skew-minus-3.2", "skew-plus-1.7",
                              "specks",       "turned-90",      "upside-down"};

void qz_find_objects(benchmark::State& state, const char* page, int connectivity) {
  const int16_t h = page_handle(page);
  if (h < 0) {
    state.SkipWithError("corpus page not read");
    return;
  }
  StringOpt(connectivity == 8 ? "OBJ_DIAG=1" : nullptr, nullptr, 0);
  for (auto _ : state) {
    if (FindObjects(h, 0) != 0) state.SkipWithError("FindObjects failed");
  }
  QzImageStat stat{};
  ImageStat(h, &stat, 0);
  FreeObjects(h);
  StringOpt(nullptr, nullptr, 0);
  state.counters["objects"] = static_cast<double>(stat.object_count);
}

#ifdef QZ_HAVE_LEPTONICA
void leptonica_conncomp(benchmark::State& state, const char* page, int connectivity) {
  PIX* pix = bench_pages::leptonica_page(page);
  if (!pix) {
    state.SkipWithError("corpus page not read");
    return;
  }
  long objects = 0;
  for (auto _ : state) {
    BOXA* boxa = pixConnComp(pix, nullptr, connectivity);
    objects = boxaGetCount(boxa);
    boxaDestroy(&boxa);
  }
  state.counters["objects"] = static_cast<double>(objects);
}
#endif

[[maybe_unused]] const bool registered = [] {
  mallopt(M_MMAP_THRESHOLD, 512 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  for (int connectivity : {4, 8}) {
    for (const char* page : kPages) {
      const std::string at = std::to_string(connectivity) + "/" + page;
      benchmark::RegisterBenchmark(("Qz_FindObjects" + at).c_str(), qz_find_objects, page,
                                   connectivity)
          ->Unit(benchmark::kMicrosecond);
#ifdef QZ_HAVE_LEPTONICA
      benchmark::RegisterBenchmark(("Leptonica_ConnComp" + at).c_str(), leptonica_conncomp, page,
                                   connectivity)
          ->Unit(benchmark::kMicrosecond);
#endif
    }
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
