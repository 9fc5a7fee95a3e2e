// Whole-page despeckle of the specks page at sizes 1 and 2 across and down
// (the passes ImageDespeck runs with flags 6), beside Leptonica's
// pixSelectBySize keeping the 8-connected objects wider or higher than 2
// (so removing those of at most 2 x 2).
//
// The page is decoded with libtiff in the set-up and put into the working
// image again before every iteration (outside the timing), so each pass
// finds the specks to remove.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "lib/base/memory.h"
#include "lib/clean/despeck.h"
#include "lib/frame/session.h"
#include "lib/frame/working_image.h"
#include "lib/image/model/bit_rows.h"
#include "lib/image/model/bitmap_resize.h"
#include "lib/image/model/line_cursor.h"
#include "bench/bench_pages.h"
#include "qz40m32.h"

#ifdef QZ_HAVE_LIBTIFF
#include <tiffio.h>
#endif
#ifdef QZ_HAVE_LEPTONICA
#include <leptonica/allheaders.h>
#endif

namespace {

using namespace bench_pages;

void qz_despeck(benchmark::State& state, const char* page, int size, bool protect) {
  if (!load_working_image(page)) {
    state.SkipWithError("corpus page not decoded (libtiff missing?)");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    load_working_image(page);
    state.ResumeTiming();
    qz::BitmapHeader* image = qz::current_image;
    qz::DespeckList pending;
    qz::despeck_init(pending, image->width, image->height);
    if (protect) qz::despeck_set_protect(pending, 3);
    qz::despeck_add_zone(pending, 0, 0, static_cast<int32_t>(image->width),
                         static_cast<int32_t>(image->height), size, size);
    qz::despeck_horizontal(pending, image);
    qz::despeck_vertical(pending, image);
    qz::despeck_horizontal(pending, image);
    benchmark::DoNotOptimize(image->lines);
  }
  unload_working_image();
}

#ifdef QZ_HAVE_LEPTONICA
void leptonica_select(benchmark::State& state, const char* page) {
  setMsgSeverity(L_SEVERITY_NONE);
  PIX* pix = pixRead(page_path(page).c_str());
  if (!pix) {
    state.SkipWithError("corpus page not read");
    return;
  }
  for (auto _ : state) {
    PIX* kept = pixSelectBySize(pix, 2, 2, 8, L_SELECT_IF_EITHER, L_SELECT_IF_GT, nullptr);
    benchmark::DoNotOptimize(kept);
    pixDestroy(&kept);
  }
  pixDestroy(&pix);
}
#endif

[[maybe_unused]] const bool registered = [] {
  const char* page = "specks";
  benchmark::RegisterBenchmark("Qz_Despeck1/specks", qz_despeck, page, 1, false)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Qz_Despeck2/specks", qz_despeck, page, 2, false)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Qz_Despeck2Protected/specks", qz_despeck, page, 2, true)->Unit(benchmark::kMillisecond);
#ifdef QZ_HAVE_LEPTONICA
  benchmark::RegisterBenchmark("Leptonica_SelectBySize2x2/specks", leptonica_select, page)->Unit(benchmark::kMillisecond);
#endif
  return true;
}();

}  // namespace
BENCHMARK_MAIN();
