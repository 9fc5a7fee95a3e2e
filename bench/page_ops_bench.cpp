// Quarter turn, mirror and inversion of a corpus page, run-coded, beside
// Leptonica's pixRotate90, pixFlipLR and pixInvert on the same page.
//
// The page is decoded with libtiff in the set-up; the run-coded operations
// work on the working image, as the clean-up steps and ImageFlip use them.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "lib/clean/rotate.h"
#include "lib/frame/image_table.h"
#include "lib/frame/memory.h"
#include "lib/frame/session.h"
#include "lib/frame/working_image.h"
#include "lib/image/bit_rows.h"
#include "lib/image/bitmap_resize.h"
#include "lib/image/line_cursor.h"
#include "lib/image/run_bytes.h"
#include "qz40m32.h"

#ifdef QZ_HAVE_LIBTIFF
#include <tiffio.h>
#endif
#ifdef QZ_HAVE_LEPTONICA
#include <leptonica/allheaders.h>
#endif

namespace {

const std::string kPage = std::string(QZ_CORPUS_DIR) + "/messy-scan.tif";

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

const PackedPage& corpus_page() {
  static PackedPage page;
  static bool loaded = false;
  if (!loaded) {
    loaded = true;
    if (!decode_page(kPage, page)) page = PackedPage{};
  }
  return page;
}

// Puts the corpus page into the working image.
bool load_working_image() {
  const PackedPage& page = corpus_page();
  if (page.rows.empty()) return false;
  MsgSkip(2);  // the transposition's progress text
  qz::BitmapHeader* image = qz::current_image;
  qz::free_bitmap_lines(image);
  qz::free_bitmap_lines(qz::spare_image);
  *qz::spare_image = qz::BitmapHeader{};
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

void unload_working_image() {
  qz::free_bitmap_lines(qz::current_image);
  qz::free_bitmap_lines(qz::spare_image);
  *qz::current_image = qz::BitmapHeader{};
  *qz::spare_image = qz::BitmapHeader{};
}

void run_letters(benchmark::State& state, const char* letters) {
  if (!load_working_image()) {
    state.SkipWithError("corpus page not decoded (libtiff missing?)");
    return;
  }
  long runs = 0;
  for (uint32_t y = 0; y < qz::current_image->height; ++y) {
    qz::RunReader reader(qz::current_image->lines[y].runs);
    uint32_t length = 0;
    while (reader.next(length)) runs += length > 0;
  }
  state.counters["runs"] = static_cast<double>(runs);
  for (auto _ : state) {
    qz::rotate_image(letters);
    benchmark::DoNotOptimize(qz::current_image->lines);
  }
  unload_working_image();
}

void BM_Qz_QuarterTurn(benchmark::State& state) { run_letters(state, "1"); }
void BM_Qz_Mirror(benchmark::State& state) { run_letters(state, "M"); }
void BM_Qz_Invert(benchmark::State& state) { run_letters(state, "I"); }
BENCHMARK(BM_Qz_QuarterTurn)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Qz_Mirror)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Qz_Invert)->Unit(benchmark::kMicrosecond);

// The same through the export, as a caller sees it (check-out, the
// operation, check-in, teardown).
void run_flip(benchmark::State& state, int16_t code) {
  // A handle that holds the corpus page.
  const int16_t h = BlankImage(1, 1, 300, 300);
  if (!load_working_image()) {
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
  state.counters["width"] = static_cast<double>(qz::image_slot(h)->bitmap->width);
  state.counters["height"] = static_cast<double>(qz::image_slot(h)->bitmap->height);
  FreeImage(h);
}

void BM_Qz_ImageFlip_QuarterTurn(benchmark::State& state) { run_flip(state, 1); }
void BM_Qz_ImageFlip_Mirror(benchmark::State& state) { run_flip(state, 200); }
void BM_Qz_ImageFlip_Invert(benchmark::State& state) { run_flip(state, 10); }
BENCHMARK(BM_Qz_ImageFlip_QuarterTurn)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Qz_ImageFlip_Mirror)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Qz_ImageFlip_Invert)->Unit(benchmark::kMicrosecond);

#ifdef QZ_HAVE_LEPTONICA
PIX* leptonica_page() {
  static PIX* pix = nullptr;
  if (!pix) {
    setMsgSeverity(L_SEVERITY_NONE);
    pix = pixRead(kPage.c_str());
  }
  return pix;
}

void BM_Leptonica_Rotate90(benchmark::State& state) {
  PIX* pix = leptonica_page();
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
void BM_Leptonica_FlipLR(benchmark::State& state) {
  PIX* pix = pixCopy(nullptr, leptonica_page());
  for (auto _ : state) benchmark::DoNotOptimize(pixFlipLR(pix, pix));
  pixDestroy(&pix);
}
void BM_Leptonica_Invert(benchmark::State& state) {
  PIX* pix = pixCopy(nullptr, leptonica_page());
  for (auto _ : state) benchmark::DoNotOptimize(pixInvert(pix, pix));
  pixDestroy(&pix);
}
BENCHMARK(BM_Leptonica_Rotate90)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Leptonica_FlipLR)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Leptonica_Invert)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace

BENCHMARK_MAIN();
