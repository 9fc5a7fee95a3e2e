// Quarter turn, mirror and inversion of corpus pages, run-coded, beside
// Leptonica's pixRotate90, pixFlipLR and pixInvert on the same pages.
//
// The pages are decoded with libtiff in the set-up. The run-coded
// operations work on the working image, as the clean-up steps use them;
// the ImageFlip runs add what a caller of the export pays (check-out,
// check-in, teardown). Two pages: a busy scan full of specks and a clean
// page of text.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "bench_pages.h"
#include "lib/image/model/quarter_turn.h"
#include "lib/image/model/rotate.h"
#include "lib/image/model/row_turns.h"
#include "lib/image/io/image_table.h"
#include "lib/base/memory.h"
#include "lib/frame/session.h"
#include "lib/frame/working_image.h"
#include "lib/image/model/bit_rows.h"
#include "lib/image/model/bitmap_resize.h"
#include "lib/image/model/line_cursor.h"
#include "lib/image/model/run_bytes.h"
#include "bench/bench_pages.h"
#include "qz40m32.h"

#ifdef QZ_HAVE_LIBTIFF
#include <tiffio.h>
#endif
#ifdef QZ_HAVE_LEPTONICA
#include <leptonica/allheaders.h>
#endif

namespace {

#ifdef QZ_HAVE_LEPTONICA
using bench_pages::leptonica_page;
#endif

using namespace bench_pages;

long count_runs(const qz::BitmapHeader* image) {
  long runs = 0;
  for (uint32_t y = 0; y < image->height; ++y) {
    qz::RunReader reader(image->lines[y].runs);
    uint32_t length = 0;
    while (reader.next(length)) runs += length > 0;
  }
  return runs;
}

void run_letters(benchmark::State& state, const char* page, const char* letters) {
  MsgSkip(2);  // the turn's progress text
  if (!load_working_image(page)) {
    state.SkipWithError("corpus page not decoded (libtiff missing?)");
    return;
  }
  state.counters["runs"] = static_cast<double>(count_runs(qz::current_image));
  for (auto _ : state) {
    qz::rotate_image(qz::current_image, letters);
    benchmark::DoNotOptimize(qz::current_image->lines);
  }
  unload_working_image();
}

// The turn letters the way a test hook selects: "whole-page" (the page
// unpacked before its columns are read), "baseline" (the blocks
// transposed by the code for any processor) or "run-by-run" (every row
// mirrored run by run).
void run_letters_way(benchmark::State& state, const char* page, const char* letters, const char* way) {
  const std::string w = way;
  qz::quarter_turn_whole_page_for_tests(w == "whole-page");
  qz::quarter_turn_baseline_cpu_for_tests(w == "baseline");
  qz::mirror_run_by_run_for_tests(w == "run-by-run");
  run_letters(state, page, letters);
  qz::quarter_turn_whole_page_for_tests(false);
  qz::quarter_turn_baseline_cpu_for_tests(false);
  qz::mirror_run_by_run_for_tests(false);
}

void run_flip(benchmark::State& state, const char* page, int16_t code) {
  // A handle that holds the page.
  const int16_t h = BlankImage(1, 1, 300, 300);
  if (h < 0 || !load_working_image(page)) {
    state.SkipWithError("corpus page not decoded (libtiff missing?)");
    return;
  }
  qz::ImageRecord* record = qz::image_slot(h);
  qz::free_bitmap(record->bitmap, true);
  record->bitmap = static_cast<qz::BitmapHeader*>(QZ_ALLOC(sizeof(qz::BitmapHeader)));
  *record->bitmap = *qz::current_image;
  qz::mem_set_owner_id(record->bitmap, qz::kKeepId);
  qz::set_bitmap_owner(record->bitmap, qz::kKeepId);
  *qz::current_image = qz::BitmapHeader{};
  for (auto _ : state) {
    if (ImageFlip(h, code) != 0) {
      state.SkipWithError("ImageFlip failed");
      break;
    }
  }
  FreeImage(h);
}

#ifdef QZ_HAVE_LEPTONICA
void leptonica_rotate90(benchmark::State& state, const char* page) {
  PIX* pix = leptonica_page(page);
  if (!pix) {
    state.SkipWithError("corpus page not read");
    return;
  }
  for (auto _ : state) {
    PIX* turned = pixRotate90(pix, 1);
    benchmark::DoNotOptimize(turned);
    pixDestroy(&turned);
  }
}
void leptonica_rotate180(benchmark::State& state, const char* page) {
  PIX* pix = leptonica_page(page);
  if (!pix) {
    state.SkipWithError("corpus page not read");
    return;
  }
  for (auto _ : state) {
    PIX* turned = pixRotate180(nullptr, pix);
    benchmark::DoNotOptimize(turned);
    pixDestroy(&turned);
  }
}
// Times an operation that works in place, on a private copy of the page.
template <class Op>
void leptonica_in_place(benchmark::State& state, const char* page, Op op) {
  PIX* source = leptonica_page(page);
  PIX* pix = source ? pixCopy(nullptr, source) : nullptr;
  if (!pix) {
    state.SkipWithError("corpus page not read");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(op(pix));
  pixDestroy(&pix);
}
void leptonica_flip_lr(benchmark::State& state, const char* page) {
  leptonica_in_place(state, page, [](PIX* pix) { return pixFlipLR(pix, pix); });
}
void leptonica_invert(benchmark::State& state, const char* page) {
  leptonica_in_place(state, page, [](PIX* pix) { return pixInvert(pix, pix); });
}
#endif

[[maybe_unused]] const bool registered = [] {
  for (const char* page : {"messy-scan", "clean-text"}) {
    const std::string at = std::string("/") + page;
    benchmark::RegisterBenchmark(("Qz_QuarterTurn" + at).c_str(), run_letters, page, "1")->Unit(benchmark::kMicrosecond);
#ifdef QZ_HAVE_LEPTONICA
    benchmark::RegisterBenchmark(("Leptonica_Rotate90" + at).c_str(), leptonica_rotate90, page)->Unit(benchmark::kMicrosecond);
#endif
    benchmark::RegisterBenchmark(("Qz_Mirror" + at).c_str(), run_letters, page, "M")->Unit(benchmark::kMicrosecond);
#ifdef QZ_HAVE_LEPTONICA
    benchmark::RegisterBenchmark(("Leptonica_FlipLR" + at).c_str(), leptonica_flip_lr, page)->Unit(benchmark::kMicrosecond);
#endif
    benchmark::RegisterBenchmark(("Qz_Invert" + at).c_str(), run_letters, page, "I")->Unit(benchmark::kMicrosecond);
#ifdef QZ_HAVE_LEPTONICA
    benchmark::RegisterBenchmark(("Leptonica_Invert" + at).c_str(), leptonica_invert, page)->Unit(benchmark::kMicrosecond);
#endif
    benchmark::RegisterBenchmark(("Qz_ImageFlip_QuarterTurn" + at).c_str(), run_flip, page, int16_t{1})->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("Qz_ImageFlip_Mirror" + at).c_str(), run_flip, page, int16_t{200})->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("Qz_ImageFlip_Invert" + at).c_str(), run_flip, page, int16_t{10})->Unit(benchmark::kMicrosecond);
  }
  // The quarter turn the ways before, beside the way it is done now, and
  // the half turn.
  for (const char* page : {"messy-scan", "turned-90", "clean-text"}) {
    const std::string at = std::string("/") + page;
    if (std::string(page) == "turned-90") {
      benchmark::RegisterBenchmark(("Qz_QuarterTurn" + at).c_str(), run_letters, page, "1")->Unit(benchmark::kMicrosecond);
#ifdef QZ_HAVE_LEPTONICA
      benchmark::RegisterBenchmark(("Leptonica_Rotate90" + at).c_str(), leptonica_rotate90, page)->Unit(benchmark::kMicrosecond);
#endif
    }
    for (const char* way : {"whole-page", "baseline"}) {
      benchmark::RegisterBenchmark(("Qz_QuarterTurn_" + std::string(way) + at).c_str(), run_letters_way, page, "1", way)
          ->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark(("Qz_HalfTurn" + at).c_str(), run_letters, page, "2")->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("Qz_HalfTurn_run-by-run" + at).c_str(), run_letters_way, page, "2", "run-by-run")
        ->Unit(benchmark::kMicrosecond);
#ifdef QZ_HAVE_LEPTONICA
    benchmark::RegisterBenchmark(("Leptonica_Rotate180" + at).c_str(), leptonica_rotate180, page)->Unit(benchmark::kMicrosecond);
#endif
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
