// Line removal in both directions (what FindLines(h, 150, 22, 1, 2, 20, 3)
// does: the horizontal pass, the vertical pass on a transposed copy, the
// pending changes applied), run-coded, beside Leptonica's removal of
// lines by openings: pixOpenBrick 150 x 1 and 1 x 150, each subtracted from
// the page (pixSubtract), on the same pages. Leptonica neither keeps
// crossing strokes nor reports the lines; the comparison is of cost.
//
// The Qz_RemoveLinesGap5 rows run the same with a maximum gap of 5: above
// 3, each pass first paints the boxes of the page's objects lower than the
// maximum width into a mask, row by row; their BoxByBox twins paint it box
// by box as before, in the same run.
//
// The run-coded step changes the page it is given, so every iteration works
// on a fresh copy of the page, made with the timer paused. The FindLines
// runs add what a caller of the export pays, on a duplicate of the page
// made with the timer paused. Freed memory stays in the process (as in
// grow_bench.cpp), so that both sides are timed on memory touched before.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <map>
#include <string>

#include "bench_pages.h"
#include "lib/base/memory.h"
#include "lib/clean/box_paint.h"
#include "lib/clean/despeck.h"
#include "lib/clean/line_removal.h"
#include "lib/image/io/image_table.h"
#include "lib/image/model/bitmap_resize.h"
#include "lib/image/model/image_logic.h"
#include "lib/image/model/transpose.h"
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

int16_t keep_line(int32_t, int32_t, int32_t, int32_t) { return 0; }

void remove_both(qz::BitmapHeader* page, int32_t resolution, int32_t max_gap) {
  qz::LineRemovalParams p;
  p.set.min_length = 150;
  p.set.max_width = 22;
  p.set.max_gap = max_gap;
  p.set.clean_width = 2;
  p.set.reconstruct_width = 20;
  p.resolution = resolution;
  qz::DespeckList pending;
  qz::despeck_init(pending, page->width, page->height);
  qz::remove_lines(page, p, pending);
  qz::BitmapHeader* transposed = qz::copy_bitmap(page);
  qz::transpose_bitmap(transposed);
  p.vertical = true;
  qz::remove_lines(transposed, p, pending);
  qz::free_bitmap(transposed, true);
  qz::despeck_horizontal(pending, page);
  qz::despeck_vertical(pending, page);
  qz::despeck_horizontal(pending, page);
}

void run_step_gap(benchmark::State& state, const char* page, int32_t max_gap) {
  const int16_t h = page_handle(page);
  if (h < 0) {
    state.SkipWithError("corpus page not read");
    return;
  }
  const qz::ImageRecord* record = qz::image_slot(h);
  for (auto _ : state) {
    state.PauseTiming();
    qz::BitmapHeader* copy = qz::copy_bitmap(record->bitmap);
    state.ResumeTiming();
    remove_both(copy, record->x_resolution, max_gap);
    benchmark::DoNotOptimize(copy->lines);
    state.PauseTiming();
    qz::free_bitmap(copy, true);
    state.ResumeTiming();
  }
}

void run_step(benchmark::State& state, const char* page) { run_step_gap(state, page, 1); }

void run_step_gap5(benchmark::State& state, const char* page) { run_step_gap(state, page, 5); }

void run_step_gap5_box_by_box(benchmark::State& state, const char* page) {
  qz::box_masks_box_by_box_for_tests(true);
  run_step_gap(state, page, 5);
  qz::box_masks_box_by_box_for_tests(false);
}

void run_export(benchmark::State& state, const char* page) {
  const int16_t h = page_handle(page);
  if (h < 0) {
    state.SkipWithError("corpus page not read");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    const int16_t copy = ImageDuplicate(h);
    state.ResumeTiming();
    if (FindLines(copy, 150, 22, 1, 2, 20, 3, keep_line) != 0) {
      state.SkipWithError("export failed");
      break;
    }
    state.PauseTiming();
    FreeImage(copy);
    state.ResumeTiming();
  }
}

#ifdef QZ_HAVE_LEPTONICA
void leptonica_openings(benchmark::State& state, const char* page) {
  PIX* pix = leptonica_page(page);
  if (!pix) {
    state.SkipWithError("corpus page not read");
    return;
  }
  for (auto _ : state) {
    PIX* horizontal = pixOpenBrick(nullptr, pix, 150, 1);
    PIX* vertical = pixOpenBrick(nullptr, pix, 1, 150);
    PIX* out = pixSubtract(nullptr, pix, horizontal);
    pixSubtract(out, out, vertical);
    benchmark::DoNotOptimize(out);
    pixDestroy(&horizontal);
    pixDestroy(&vertical);
    pixDestroy(&out);
  }
}
#endif

[[maybe_unused]] const bool registered = [] {
  mallopt(M_MMAP_THRESHOLD, 512 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  for (const char* page : {"ruled-lines", "clean-text"}) {
    const std::string at = std::string("/") + page;
    benchmark::RegisterBenchmark(("Qz_RemoveLines" + at).c_str(), run_step, page)
        ->Unit(benchmark::kMillisecond);
#ifdef QZ_HAVE_LEPTONICA
    benchmark::RegisterBenchmark(("Leptonica_OpenBrickSubtract" + at).c_str(), leptonica_openings,
                                 page)
        ->Unit(benchmark::kMillisecond);
#endif
    benchmark::RegisterBenchmark(("Qz_FindLines" + at).c_str(), run_export, page)
        ->Unit(benchmark::kMillisecond);
  }
  // Pages of many small objects: the text, the dots, the specks.
  for (const char* page : {"ruled-lines", "dot-shading", "specks"}) {
    const std::string at = std::string("/") + page;
    benchmark::RegisterBenchmark(("Qz_RemoveLinesGap5" + at).c_str(), run_step_gap5, page)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Qz_RemoveLinesGap5BoxByBox" + at).c_str(),
                                 run_step_gap5_box_by_box, page)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
