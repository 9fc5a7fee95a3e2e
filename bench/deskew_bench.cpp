// Deskew of the corpus page skew-plus-1.7: the run-coded deskew_page
// (measure, two shears, the recheck) beside Leptonica's pixFindSkew plus
// pixDeskew on the same page. Each run works on a fresh copy of the page;
// the copy is made outside the timing.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_pages.h"
#include "lib/base/memory.h"
#include "lib/clean/deskew.h"
#include "lib/image/io/image_table.h"
#include "lib/image/model/bitmap_resize.h"
#include "lib/image/model/image_logic.h"
#include "qz40m32.h"

#ifdef QZ_HAVE_LEPTONICA
#include <leptonica/allheaders.h>
#endif

namespace {

using bench_pages::page_path;

void BM_DeskewPage(benchmark::State& state) {
  TbInitialize("deskew_bench");
  const int16_t h = TbLoadImage(page_path("skew-plus-1.7").c_str(), "");
  if (h < 0) {
    state.SkipWithError("page not readable");
    return;
  }
  const qz::ImageRecord* record = qz::image_slot(h);
  qz::DeskewParams p;
  p.min_detect_length = 300;
  p.max_acceptable_skew = 600;
  p.x_resolution = record->x_resolution;
  p.y_resolution = record->y_resolution;
  p.factor = record->x_resolution ? record->x_resolution * 70u / 300u : 2u;
  if (p.factor < 2) p.factor = 2;
  for (auto _ : state) {
    state.PauseTiming();
    qz::BitmapHeader* copy = qz::copy_bitmap(record->bitmap);
    state.ResumeTiming();
    benchmark::DoNotOptimize(qz::deskew_page(copy, p));
    state.PauseTiming();
    qz::free_bitmap(copy, true);
    state.ResumeTiming();
  }
  FreeImage(h);
  TbDone();
}
BENCHMARK(BM_DeskewPage)->Unit(benchmark::kMillisecond);

#ifdef QZ_HAVE_LEPTONICA
void BM_LeptonicaFindSkewAndDeskew(benchmark::State& state) {
  setMsgSeverity(L_SEVERITY_WARNING);
  PIX* pix = pixRead(page_path("skew-plus-1.7").c_str());
  if (!pix) {
    state.SkipWithError("page not readable");
    return;
  }
  for (auto _ : state) {
    l_float32 angle = 0, confidence = 0;
    pixFindSkew(pix, &angle, &confidence);
    PIX* straight = pixDeskew(pix, 0);
    benchmark::DoNotOptimize(straight);
    pixDestroy(&straight);
  }
  pixDestroy(&pix);
}
BENCHMARK(BM_LeptonicaFindSkewAndDeskew)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
