// Magnification by 2 and by 0.5 in both directions, run-coded, beside
// Leptonica's pixScaleBinary with the same factors; smoothing by 1 beside
// Leptonica's pixCloseBrick followed by pixOpenBrick 3 x 3 (the nearest
// brick work that evens the edges of a page), on the same corpus pages.
//
// The run-coded steps change the page they are given, so every iteration
// works on a fresh copy of the page, made with the timer paused; Leptonica
// builds its result beside the page (its allocation is timed). Freed
// memory stays in the process (M_MMAP_THRESHOLD and M_TRIM_THRESHOLD fixed
// high), so that both sides are timed on memory that was touched before
// (see grow_bench.cpp).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <map>
#include <string>

#include "bench_pages.h"
#include "support/bit_row_ways.h"
#include "lib/base/memory.h"
#include "lib/clean/magnify.h"
#include "lib/clean/smooth.h"
#include "lib/image/model/bit_page.h"
#include "lib/image/io/image_table.h"
#include "lib/frame/session.h"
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

enum class Op { Twice, Half, Smooth };

// The step on a fresh copy of the page every iteration; before reads the
// page into rows of bits and codes them back the ways before (flips into
// their words, one change at a time), for the before and after in one run;
// cleared reads with the flips of a word cleared when a flip falls in
// another (the read before it kept the xor of all the row's flips);
// run_by_run reads every run alone (the read before it took whole runs in
// pairs).
void run_step(benchmark::State& state, const char* page, Op op, bool before, bool cleared, bool run_by_run) {
  const bench_pages::BitRowWays ways(before);
  const bench_pages::ClearedFlips cleared_way(cleared);
  const bench_pages::RunByRun one_by_one(run_by_run);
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
    switch (op) {
      case Op::Twice:
        qz::magnify_to_size(copy, static_cast<int32_t>(2 * source->width),
                            static_cast<int32_t>(2 * source->height), {});
        break;
      case Op::Half:
        qz::magnify_to_size(copy, static_cast<int32_t>(source->width / 2),
                            static_cast<int32_t>(source->height / 2), {});
        break;
      case Op::Smooth: qz::smooth_step(copy, qz::SmoothParams{1}); break;
    }
    benchmark::DoNotOptimize(copy->lines);
    state.PauseTiming();
    qz::free_bitmap(copy, true);
    state.ResumeTiming();
  }
}

#ifdef QZ_HAVE_LEPTONICA
void leptonica_op(benchmark::State& state, const char* page, Op op) {
  PIX* pix = leptonica_page(page);
  if (!pix) {
    state.SkipWithError("corpus page not read");
    return;
  }
  for (auto _ : state) {
    PIX* out = nullptr;
    switch (op) {
      case Op::Twice: out = pixScaleBinary(pix, 2.0, 2.0); break;
      case Op::Half: out = pixScaleBinary(pix, 0.5, 0.5); break;
      case Op::Smooth: {
        PIX* closed = pixCloseBrick(nullptr, pix, 3, 3);
        out = pixOpenBrick(nullptr, closed, 3, 3);
        pixDestroy(&closed);
        break;
      }
    }
    benchmark::DoNotOptimize(out);
    pixDestroy(&out);
  }
}
#endif

[[maybe_unused]] const bool registered = [] {
  mallopt(M_MMAP_THRESHOLD, 512 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  const struct {
    Op op;
    const char* qz;
    const char* leptonica;
  } ops[] = {{Op::Twice, "Qz_Magnify2", "Leptonica_ScaleBinary2"},
             {Op::Half, "Qz_Magnify0.5", "Leptonica_ScaleBinary0.5"},
             {Op::Smooth, "Qz_Smooth1", "Leptonica_CloseOpenBrick3x3"}};
  for (const char* page : {"messy-scan", "clean-text"}) {
    const std::string at = std::string("/") + page;
    for (const auto& o : ops) {
      benchmark::RegisterBenchmark((o.qz + at).c_str(), run_step, page, o.op, false, false, false)
          ->Unit(benchmark::kMicrosecond);
      if (o.op == Op::Smooth) {
        benchmark::RegisterBenchmark((o.qz + std::string("_Before") + at).c_str(), run_step, page, o.op, true, false, false)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((o.qz + std::string("_FlipsCleared") + at).c_str(), run_step, page, o.op, false,
                                     true, false)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((o.qz + std::string("_RunByRun") + at).c_str(), run_step, page, o.op, false,
                                     false, true)
            ->Unit(benchmark::kMicrosecond);
      }
#ifdef QZ_HAVE_LEPTONICA
      benchmark::RegisterBenchmark((o.leptonica + at).c_str(), leptonica_op, page, o.op)
          ->Unit(benchmark::kMicrosecond);
#endif
    }
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
