// Finding the 4-connected black objects of a whole corpus page (no masks,
// no criteria): TbImage::Objectize on the run-coded page beside
// Leptonica's pixConnComp with 4-connectivity (boxes only) on the same
// pages, in one run. Both sides build their result anew at every
// iteration: the object set with its records and references, and
// Leptonica's box array.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <map>
#include <string>

#include "bench_pages.h"
#include "lib/objects/object_engine.h"
#include "lib/objects/tb_image.h"
#include "qz40m32.h"

#ifdef QZ_HAVE_LEPTONICA
#include <leptonica/allheaders.h>
#endif

namespace {

using bench_pages::page_path;
using bench_pages::page_handle;

const char* const kPages[] = {"black-border", "clean-text",        "dot-shading",      "inverse-band",
                              "messy-scan",   "ruled-lines",       "skew-minus-3.2",   "skew-plus-1.7",
                              "specks",       "turned-90",         "upside-down"};

void qz_objectize(benchmark::State& state, const char* page) {
  const int16_t h = page_handle(page);
  if (h < 0) {
    state.SkipWithError("corpus page not read");
    return;
  }
  qz::TbImage image(h);
  const int32_t width = image.width(), height = image.height();
  long objects = 0;
  for (auto _ : state) {
    qz::ObjectList list;
    image.Objectize(0, height - 1, 0, width - 1, list);
    objects = list.size();
    benchmark::DoNotOptimize(list.first.data());
  }
  state.counters["objects"] = static_cast<double>(objects);
}

#ifdef QZ_HAVE_LEPTONICA
void leptonica_conncomp(benchmark::State& state, const char* page) {
  PIX* pix = bench_pages::leptonica_page(page);
  if (!pix) {
    state.SkipWithError("corpus page not read");
    return;
  }
  long objects = 0;
  for (auto _ : state) {
    BOXA* boxa = pixConnComp(pix, nullptr, 4);
    objects = boxaGetCount(boxa);
    boxaDestroy(&boxa);
  }
  state.counters["objects"] = static_cast<double>(objects);
}
#endif

[[maybe_unused]] const bool registered = [] {
  mallopt(M_MMAP_THRESHOLD, 512 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  for (const char* page : kPages) {
    const std::string at = std::string("/") + page;
    benchmark::RegisterBenchmark(("Qz_Objectize" + at).c_str(), qz_objectize, page)
        ->Unit(benchmark::kMicrosecond);
#ifdef QZ_HAVE_LEPTONICA
    benchmark::RegisterBenchmark(("Leptonica_ConnComp4" + at).c_str(), leptonica_conncomp, page)
        ->Unit(benchmark::kMicrosecond);
#endif
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
