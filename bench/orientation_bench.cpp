// Orientation of the corpus pages turned-90 and upside-down: the landscape
// check (which measures the page and a turned copy and keeps the turn) and
// the upside-down check (smearing, base-line envelopes, the end and edge
// tests) beside Leptonica's pixOrientDetect plus makeOrientDecision on the
// same pages. Each landscape run works on a fresh copy of the page; the
// copy is made outside the timing.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_pages.h"
#include "lib/base/memory.h"
#include "lib/clean/orientation.h"
#include "lib/image/io/image_table.h"
#include "lib/image/model/bitmap_resize.h"
#include "lib/image/model/image_logic.h"
#include "qz40m32.h"

#ifdef QZ_HAVE_LEPTONICA
#include <leptonica/allheaders.h>
#endif

namespace {

using bench_pages::page_path;

qz::OrientationParams params_of(const qz::ImageRecord* record) {
  qz::OrientationParams p;
  p.landscape = p.upside_down = true;
  p.x_resolution = record->x_resolution;
  p.y_resolution = record->y_resolution;
  return p;
}

void BM_DetectLandscape(benchmark::State& state) {
  TbInitialize("orientation_bench");
  const int16_t h = TbLoadImage(page_path("turned-90").c_str(), "");
  if (h < 0) {
    state.SkipWithError("page not readable");
    return;
  }
  const qz::ImageRecord* record = qz::image_slot(h);
  const qz::OrientationParams p = params_of(record);
  int32_t result = 0;
  for (auto _ : state) {
    state.PauseTiming();
    qz::BitmapHeader* copy = qz::copy_bitmap(record->bitmap);
    state.ResumeTiming();
    benchmark::DoNotOptimize(result = qz::detect_landscape(copy, p));
    state.PauseTiming();
    qz::free_bitmap(copy, true);
    qz::mem_free_current();
    state.ResumeTiming();
  }
  state.counters["result"] = result;  // 0 or more: turned
  FreeImage(h);
  TbDone();
}
BENCHMARK(BM_DetectLandscape)->Unit(benchmark::kMillisecond);

void BM_DetectUpsideDown(benchmark::State& state) {
  TbInitialize("orientation_bench");
  const int16_t h = TbLoadImage(page_path("upside-down").c_str(), "");
  if (h < 0) {
    state.SkipWithError("page not readable");
    return;
  }
  const qz::ImageRecord* record = qz::image_slot(h);
  const qz::OrientationParams p = params_of(record);
  int32_t result = 0;
  for (auto _ : state) benchmark::DoNotOptimize(result = qz::detect_upside_down(record->bitmap, p));
  state.counters["result"] = result;  // 1: upside down
  FreeImage(h);
  TbDone();
}
BENCHMARK(BM_DetectUpsideDown)->Unit(benchmark::kMillisecond);

#ifdef QZ_HAVE_LEPTONICA
void leptonica_orientation(benchmark::State& state, const char* name) {
  setMsgSeverity(L_SEVERITY_ERROR);
  PIX* pix = pixRead(page_path(name).c_str());
  if (!pix) {
    state.SkipWithError("page not readable");
    return;
  }
  for (auto _ : state) {
    l_float32 up = 0, left = 0;
    l_int32 orient = 0;
    pixOrientDetect(pix, &up, &left, 0, 0);
    makeOrientDecision(up, left, 0, 0, &orient, 0);
    benchmark::DoNotOptimize(orient);
    state.counters["orient"] = orient;  // 1 up, 2 left, 3 down, 4 right, 0 unsure
  }
  pixDestroy(&pix);
}
void BM_LeptonicaOrientTurned90(benchmark::State& state) {
  leptonica_orientation(state, "turned-90");
}
void BM_LeptonicaOrientUpsideDown(benchmark::State& state) {
  leptonica_orientation(state, "upside-down");
}
BENCHMARK(BM_LeptonicaOrientTurned90)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LeptonicaOrientUpsideDown)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
