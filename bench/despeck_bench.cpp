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
#include "qz40m32.h"

#ifdef QZ_HAVE_LIBTIFF
#include <tiffio.h>
#endif
#ifdef QZ_HAVE_LEPTONICA
#include <leptonica/allheaders.h>
#endif

namespace {

std::string page_path(const char* name) { return std::string(QZ_CORPUS_DIR) + "/" + name + ".tif"; }

struct PackedPage {
  uint32_t width = 0;
  uint32_t height = 0;
  int polarity = 0;  // the bit value that stands for white
  std::vector<std::vector<uint8_t>> rows;
};

#ifdef QZ_HAVE_LIBTIFF
bool decode_page(const std::string& path, PackedPage& page) {
  TIFFSetWarningHandler(nullptr);
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return false;
  uint16_t photometric = PHOTOMETRIC_MINISWHITE;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &page.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &page.height);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  page.polarity = photometric == PHOTOMETRIC_MINISWHITE ? 0 : 1;
  const tmsize_t size = TIFFScanlineSize(tif);
  page.rows.assign(page.height, std::vector<uint8_t>(static_cast<size_t>(size)));
  bool ok = true;
  for (uint32_t y = 0; y < page.height && ok; ++y) {
    ok = TIFFReadScanline(tif, page.rows[y].data(), y, 0) >= 0;
  }
  TIFFClose(tif);
  return ok;
}
#else
bool decode_page(const std::string&, PackedPage&) { return false; }
#endif

const PackedPage& corpus_page(const char* name) {
  static std::map<std::string, PackedPage> pages;
  auto it = pages.find(name);
  if (it == pages.end()) {
    PackedPage page;
    if (!decode_page(page_path(name), page)) page = PackedPage{};
    it = pages.emplace(name, std::move(page)).first;
  }
  return it->second;
}

void unload_working_image() {
  qz::free_bitmap_lines(qz::current_image);
  qz::free_bitmap_lines(qz::spare_image);
  *qz::current_image = qz::BitmapHeader{};
  *qz::spare_image = qz::BitmapHeader{};
}

// Puts the page into the working image; false when it could not be read.
bool load_working_image(const char* name) {
  const PackedPage& page = corpus_page(name);
  if (page.rows.empty()) return false;
  unload_working_image();
  qz::BitmapHeader* image = qz::current_image;
  image->height = page.height;
  image->width = page.width;
  image->transpose_stale = 1;
  image->lines = QZ_ALLOC_ARRAY(qz::LineRecord, page.height);
  for (uint32_t y = 0; y < page.height; ++y) {
    image->lines[y] = qz::LineRecord{};
    image->lines[y].runs = qz::encode_row_msb(page.rows[y].data(), page.width, page.polarity);
  }
  qz::line_cursor_rewind_all(image);
  return true;
}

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
    qz::despeck_init(image->width, image->height);
    if (protect) qz::despeck_set_protect(3);
    qz::despeck_add_zone(0, 0, static_cast<int32_t>(image->width),
                         static_cast<int32_t>(image->height), size, size);
    qz::despeck_horizontal(image);
    qz::despeck_vertical(image);
    qz::despeck_horizontal(image);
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
