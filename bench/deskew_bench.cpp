// Deskew of corpus pages: the run-coded deskew_page (both measures, the
// two shears, the recheck) beside Leptonica's pixFindSkew plus pixDeskew,
// and the projection-profile measure alone beside pixFindSkew alone, on
// the same pages; the turn alone, and the whole deskew, also with the
// shears' rows written through the run writer (the way before). Each
// deskew works on a fresh copy of the page; the copy is made outside the
// timing. The deskew and the measure report the page faults a call takes
// (faults), and the measure runs again on the paths kept from before
// (lib/base/test_hooks.h).
#include <benchmark/benchmark.h>

#include <string>

#include <sys/resource.h>

#include "bench_pages.h"
#include "lib/base/memory.h"
#include "lib/base/test_hooks.h"
#include "lib/clean/deskew.h"
#include "lib/clean/skew_profile.h"
#include "lib/image/io/image_table.h"
#include "lib/image/model/bitmap_resize.h"
#include "lib/image/model/image_logic.h"
#include "lib/image/model/shear.h"
#include "qz40m32.h"

#ifdef QZ_HAVE_LEPTONICA
#include <leptonica/allheaders.h>
#endif

namespace {

using bench_pages::page_path;

// Page faults of the process so far: the measure's tables are fresh
// memory on every call, and on a loaded machine their first touch is a
// large part of its time.
long page_faults() {
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  return use.ru_minflt + use.ru_majflt;
}

// Reports the faults a pass of the loop took.
struct FaultCounter {
  benchmark::State& state;
  long start = page_faults();
  ~FaultCounter() {
    state.counters["faults"] = benchmark::Counter(static_cast<double>(page_faults() - start),
                                                  benchmark::Counter::kAvgIterations);
  }
};

const char* const kPages[] = {"skew-plus-1.7", "skew-minus-3.2", "clean-text", "specks",
                              "dot-shading", "ruled-lines"};

// The page loaded behind a handle for one benchmark; freed by the guard.
class LoadedPage {
 public:
  explicit LoadedPage(benchmark::State& state) {
    TbInitialize("deskew_bench");
    const char* name = kPages[state.range(0)];
    state.SetLabel(name);
    handle_ = TbLoadImage(page_path(name).c_str(), "");
    if (handle_ < 0 || !qz::image_slot(handle_)) state.SkipWithError("page not readable");
  }
  ~LoadedPage() {
    if (handle_ >= 0) FreeImage(handle_);
    TbDone();
  }
  LoadedPage(const LoadedPage&) = delete;
  LoadedPage& operator=(const LoadedPage&) = delete;
  const qz::ImageRecord* record() const { return handle_ >= 0 ? qz::image_slot(handle_) : nullptr; }

 private:
  int16_t handle_ = -1;
};

void BM_DeskewPage(benchmark::State& state) {
  const LoadedPage page(state);
  const qz::ImageRecord* record = page.record();
  if (!record) return;
  qz::DeskewParams p;
  p.min_detect_length = 400;
  p.max_acceptable_skew = 300;
  p.x_resolution = record->x_resolution;
  p.y_resolution = record->y_resolution;
  p.factor = record->x_resolution ? record->x_resolution * 70u / 300u : 2u;
  if (p.factor < 2) p.factor = 2;
  const FaultCounter faults{state};
  for (auto _ : state) {
    state.PauseTiming();
    qz::BitmapHeader* copy = qz::copy_bitmap(record->bitmap);
    state.ResumeTiming();
    benchmark::DoNotOptimize(qz::deskew_page(copy, p));
    state.PauseTiming();
    qz::free_bitmap(copy, true);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_DeskewPage)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

// Times the turn alone of fresh copies of page by 1 in skew; the copies
// are made and freed outside the timing.
void time_turns(benchmark::State& state, const qz::BitmapHeader* page, int32_t skew,
                const qz::DeskewParams& p) {
  for (auto _ : state) {
    state.PauseTiming();
    qz::BitmapHeader* copy = qz::copy_bitmap(page);
    qz::SkewMargins margins;
    state.ResumeTiming();
    benchmark::DoNotOptimize(qz::deskew_to(copy, skew, p, margins));
    state.PauseTiming();
    qz::free_bitmap(copy, true);
    state.ResumeTiming();
  }
}

// The turn alone of a corpus page (at its own resolution: the plain pair
// of shears) by 1 in 18 (3.2 degrees) either way: range(1) 0 down to the
// right, 1 down to the left; range(2) 1 with the shears' rows written
// through the run writer, the way before (lib/base/test_hooks.h), in the
// same run.
void BM_Turn(benchmark::State& state) {
  const LoadedPage page(state);
  const qz::ImageRecord* record = page.record();
  if (!record) return;
  qz::DeskewParams p;
  p.x_resolution = record->x_resolution;
  p.y_resolution = record->y_resolution;
  const int32_t skew = state.range(1) == 0 ? 18 : -18;
  qz::shear_rows_through_writer_for_tests(state.range(2) == 1);
  time_turns(state, record->bitmap, skew, p);
  qz::shear_rows_through_writer_for_tests(false);
}
BENCHMARK(BM_Turn)->ArgsProduct({{0, 1, 2}, {0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

// The whole deskew with the shears' rows written through the run writer.
void BM_DeskewPageShearWriter(benchmark::State& state) {
  qz::shear_rows_through_writer_for_tests(true);
  BM_DeskewPage(state);
  qz::shear_rows_through_writer_for_tests(false);
}
BENCHMARK(BM_DeskewPageShearWriter)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

// The turn of a low-resolution page by 1 in 57 (one degree), the page
// taken as 100 dpi: range(1) 0 moves the words whole (the deskew's turn
// from 100 to 149 dpi), 1 places the vertical shear's steps (the turn
// before it, behind its test switch; still the turn under 100 dpi), 2 the
// plain shears (the page taken as 300 dpi); range(2) 1 with the shears'
// rows written through the run writer, the way before. The real pages of
// 90 and 75 dpi and a corpus page sampled to 100 dpi.
void BM_LowResolutionTurn(benchmark::State& state) {
  TbInitialize("deskew_bench");
  const std::string real = std::string(QZ_SOURCE_DIR) + "/../shared/real/";
  const std::string paths[] = {real + "pedante.079.tif", real + "cavalerie.11.tif",
                               page_path("clean-text")};
  const std::string& path = paths[state.range(0)];
  state.SetLabel(path.substr(path.find_last_of('/') + 1));
  const int16_t handle = TbLoadImage(path.c_str(), "");
  qz::ImageRecord* record = handle >= 0 ? qz::image_slot(handle) : nullptr;
  if (!record) {
    state.SkipWithError("page not readable");
    TbDone();
    return;
  }
  if (state.range(0) == 2) {
    // A third of the size each way: 100 dpi.
    ImageMagnify(handle, static_cast<int32_t>(record->bitmap->width / 3),
                 record->bitmap->height / 3);
    record = qz::image_slot(handle);
  }
  qz::DeskewParams p;
  p.x_resolution = p.y_resolution = state.range(1) == 2 ? 300 : 100;
  qz::deskew_low_resolution_placed_steps_for_tests(state.range(1) == 1);
  qz::shear_rows_through_writer_for_tests(state.range(2) == 1);
  time_turns(state, record->bitmap, 57, p);
  qz::deskew_low_resolution_placed_steps_for_tests(false);
  qz::shear_rows_through_writer_for_tests(false);
  FreeImage(handle);
  TbDone();
}
BENCHMARK(BM_LowResolutionTurn)
    ->ArgsProduct({{0, 1, 2}, {0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

void BM_ProfileSkew(benchmark::State& state) {
  const LoadedPage page(state);
  const qz::ImageRecord* record = page.record();
  if (!record) return;
  const FaultCounter faults{state};
  for (auto _ : state) benchmark::DoNotOptimize(qz::profile_skew(record->bitmap));
}
BENCHMARK(BM_ProfileSkew)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

// The same measure the way before (lib/base/test_hooks.h), in the same run.
void BM_ProfileSkewPlain(benchmark::State& state) {
  qz::test_hooks().skew_profile_plain = true;
  BM_ProfileSkew(state);
  qz::test_hooks().skew_profile_plain = false;
}
BENCHMARK(BM_ProfileSkewPlain)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

// The measure adding whole pieces with bins of each sweep's own, the way
// before the pieces were kept by line (lib/base/test_hooks.h). The whole
// pieces are copied out of the list per call, a little more than before.
void BM_ProfileSkewWholePieces(benchmark::State& state) {
  qz::test_hooks().skew_profile_whole_pieces = true;
  BM_ProfileSkew(state);
  qz::test_hooks().skew_profile_whole_pieces = false;
}
BENCHMARK(BM_ProfileSkewWholePieces)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

// The coarse sweep scoring its slopes one at a time, and eight at a time
// by the code for any processor (lib/base/test_hooks.h), in the same run.
void BM_ProfileSkewOneSlope(benchmark::State& state) {
  qz::test_hooks().skew_profile_one_slope = true;
  BM_ProfileSkew(state);
  qz::test_hooks().skew_profile_one_slope = false;
}
BENCHMARK(BM_ProfileSkewOneSlope)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

// The fine sweep scoring its slopes one at a time.
void BM_ProfileSkewFineOneSlope(benchmark::State& state) {
  qz::test_hooks().skew_profile_fine_one_slope = true;
  BM_ProfileSkew(state);
  qz::test_hooks().skew_profile_fine_one_slope = false;
}
BENCHMARK(BM_ProfileSkewFineOneSlope)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

void BM_ProfileSkewBaselineCpu(benchmark::State& state) {
  qz::test_hooks().skew_profile_baseline_cpu = true;
  BM_ProfileSkew(state);
  qz::test_hooks().skew_profile_baseline_cpu = false;
}
BENCHMARK(BM_ProfileSkewBaselineCpu)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

// The pieces collected from the runs as the run iterator gives them.
void BM_ProfileSkewRunIterator(benchmark::State& state) {
  qz::test_hooks().skew_profile_run_iterator = true;
  BM_ProfileSkew(state);
  qz::test_hooks().skew_profile_run_iterator = false;
}
BENCHMARK(BM_ProfileSkewRunIterator)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

// The measure, and the whole deskew, with the slopes of both sweeps one
// at a time and the runs through the iterator: the way before all three.
void with_profile_before(benchmark::State& state, void (*run)(benchmark::State&)) {
  qz::test_hooks().skew_profile_one_slope = true;
  qz::test_hooks().skew_profile_fine_one_slope = true;
  qz::test_hooks().skew_profile_run_iterator = true;
  run(state);
  qz::test_hooks().skew_profile_one_slope = false;
  qz::test_hooks().skew_profile_fine_one_slope = false;
  qz::test_hooks().skew_profile_run_iterator = false;
}
void BM_ProfileSkewBefore(benchmark::State& state) { with_profile_before(state, BM_ProfileSkew); }
BENCHMARK(BM_ProfileSkewBefore)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
void BM_DeskewPageProfileBefore(benchmark::State& state) {
  with_profile_before(state, BM_DeskewPage);
}
BENCHMARK(BM_DeskewPageProfileBefore)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

void BM_DeskewPagePlain(benchmark::State& state) {
  qz::test_hooks().skew_profile_plain = true;
  BM_DeskewPage(state);
  qz::test_hooks().skew_profile_plain = false;
}
BENCHMARK(BM_DeskewPagePlain)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

#ifdef QZ_HAVE_LEPTONICA
PIX* leptonica_page(benchmark::State& state) {
  setMsgSeverity(L_SEVERITY_WARNING);
  const char* name = kPages[state.range(0)];
  state.SetLabel(name);
  PIX* pix = pixRead(page_path(name).c_str());
  if (!pix) state.SkipWithError("page not readable");
  return pix;
}

void BM_LeptonicaFindSkewAndDeskew(benchmark::State& state) {
  PIX* pix = leptonica_page(state);
  if (!pix) return;
  for (auto _ : state) {
    l_float32 angle = 0, confidence = 0;
    pixFindSkew(pix, &angle, &confidence);
    PIX* straight = pixDeskew(pix, 0);
    benchmark::DoNotOptimize(straight);
    pixDestroy(&straight);
  }
  pixDestroy(&pix);
}
BENCHMARK(BM_LeptonicaFindSkewAndDeskew)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

void BM_LeptonicaFindSkew(benchmark::State& state) {
  PIX* pix = leptonica_page(state);
  if (!pix) return;
  for (auto _ : state) {
    l_float32 angle = 0, confidence = 0;
    benchmark::DoNotOptimize(pixFindSkew(pix, &angle, &confidence));
  }
  pixDestroy(&pix);
}
BENCHMARK(BM_LeptonicaFindSkew)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
