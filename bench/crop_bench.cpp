// The white crop and blob removal, run-coded, beside Leptonica on the same
// corpus pages: the white crop (S = 1, all sides, margin 1) beside
// pixClipToForeground (box and clipped page), and blob removal (objects of
// 2000 pixels or more, filled to half their box) beside pixConnComp and
// pixSelectBySize (the components below 40 x 40, a new page). Removal of
// blobs of 40 pixels or more runs both with its mask painted row by row
// and box by box, the way before.
//
// The run-coded steps change the page they are given, so every iteration
// works on a fresh copy of the page, made with the timer paused; Leptonica
// builds its results beside the page (their allocation is timed). Freed
// memory stays in the process (see grow_bench.cpp) so that both sides are
// timed on memory that was touched before.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <map>
#include <string>

#include "bench_pages.h"
#include "lib/clean/box_paint.h"
#include "lib/clean/crop.h"
#include "lib/clean/white_crop.h"
#include "lib/image/io/image_table.h"
#include "lib/image/model/bitmap_resize.h"
#include "lib/image/model/image_logic.h"
#include "qz40m32.h"

#ifdef QZ_HAVE_LEPTONICA
#include <leptonica/allheaders.h>
#endif

namespace {

using bench_pages::page_path;
using bench_pages::page_handle;
#ifdef QZ_HAVE_LEPTONICA
using bench_pages::leptonica_page;
#endif

template <class Step>
void run_step(benchmark::State& state, const char* page, Step step) {
  const int16_t h = page_handle(page);
  if (h < 0) {
    state.SkipWithError("corpus page not read");
    return;
  }
  const qz::BitmapHeader* source = qz::image_slot(h)->bitmap;
  for (auto _ : state) {
    state.PauseTiming();
    qz::BitmapHeader* copy = qz::copy_bitmap(source);
    state.ResumeTiming();
    step(copy);
    benchmark::DoNotOptimize(copy->lines);
    state.PauseTiming();
    qz::free_bitmap(copy, true);
    state.ResumeTiming();
  }
}

void white_crop(benchmark::State& state, const char* page) {
  run_step(state, page, [](qz::BitmapHeader* b) { qz::white_crop(b, 1, 1, 15); });
}

// The same crop with the side searches reading every line of their band,
// as they did before they stopped at the edge: the before and after in one
// run.
void white_crop_every_line(benchmark::State& state, const char* page) {
  qz::white_crop_read_every_line_for_tests(true);
  white_crop(state, page);
  qz::white_crop_read_every_line_for_tests(false);
}

void remove_blobs_of(benchmark::State& state, const char* page, int32_t min_pixels) {
  qz::BlobParams p;
  p.present = p.valid = true;
  p.min_pixels = min_pixels;
  p.fill_percent = 50;
  run_step(state, page, [&](qz::BitmapHeader* b) { qz::remove_blobs(b, p); });
}

void remove_blobs(benchmark::State& state, const char* page) { remove_blobs_of(state, page, 2000); }

// Blobs of 40 pixels or more: on a page of dots many objects stay and
// thousands of boxes lie on a row of the mask.
void remove_small_blobs(benchmark::State& state, const char* page) {
  remove_blobs_of(state, page, 40);
}

// The same removal painting its mask box by box, as before it painted row
// by row: the before and after in one run.
void remove_small_blobs_box_by_box(benchmark::State& state, const char* page) {
  qz::box_masks_box_by_box_for_tests(true);
  remove_small_blobs(state, page);
  qz::box_masks_box_by_box_for_tests(false);
}

#ifdef QZ_HAVE_LEPTONICA
void leptonica_clip(benchmark::State& state, const char* page) {
  PIX* pix = leptonica_page(page);
  if (!pix) {
    state.SkipWithError("corpus page not read");
    return;
  }
  for (auto _ : state) {
    PIX* out = nullptr;
    BOX* box = nullptr;
    pixClipToForeground(pix, &out, &box);
    benchmark::DoNotOptimize(out);
    pixDestroy(&out);
    boxDestroy(&box);
  }
}

void leptonica_components(benchmark::State& state, const char* page) {
  PIX* pix = leptonica_page(page);
  if (!pix) {
    state.SkipWithError("corpus page not read");
    return;
  }
  for (auto _ : state) {
    BOXA* boxes = pixConnComp(pix, nullptr, 4);
    PIX* out = pixSelectBySize(pix, 40, 40, 4, L_SELECT_IF_BOTH, L_SELECT_IF_LT, nullptr);
    benchmark::DoNotOptimize(out);
    boxaDestroy(&boxes);
    pixDestroy(&out);
  }
}
#endif

[[maybe_unused]] const bool registered = [] {
  mallopt(M_MMAP_THRESHOLD, 512 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  for (const char* page : {"messy-scan", "clean-text"}) {
    const std::string at = std::string("/") + page;
    benchmark::RegisterBenchmark(("Qz_WhiteCrop" + at).c_str(), white_crop, page)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("Qz_WhiteCrop_EveryLine" + at).c_str(), white_crop_every_line, page)
        ->Unit(benchmark::kMicrosecond);
#ifdef QZ_HAVE_LEPTONICA
    benchmark::RegisterBenchmark(("Leptonica_ClipToForeground" + at).c_str(), leptonica_clip, page)
        ->Unit(benchmark::kMicrosecond);
#endif
    benchmark::RegisterBenchmark(("Qz_RemoveBlobs" + at).c_str(), remove_blobs, page)
        ->Unit(benchmark::kMicrosecond);
#ifdef QZ_HAVE_LEPTONICA
    benchmark::RegisterBenchmark(("Leptonica_ConnCompSelectBySize" + at).c_str(),
                                 leptonica_components, page)
        ->Unit(benchmark::kMicrosecond);
#endif
  }
  // Pages of dots and noise: thousands of boxes on a row, where painting
  // box by box rewrote each row once for every box.
  for (const char* page : {"dot-shading", "messy-scan"}) {
    const std::string at = std::string("/") + page;
    benchmark::RegisterBenchmark(("Qz_RemoveSmallBlobs" + at).c_str(), remove_small_blobs, page)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("Qz_RemoveSmallBlobs_BoxByBox" + at).c_str(),
                                 remove_small_blobs_box_by_box, page)
        ->Unit(benchmark::kMicrosecond);
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
