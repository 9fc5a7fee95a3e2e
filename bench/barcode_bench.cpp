// Reading the barcodes of the two real pages (Code 39 and Interleaved 2 of
// 5, 300 dpi) through the ReadBarcode export, beside ZBar's
// zbar_scan_image on the same window of the same page as 8-bit grey
// (converted once, outside the timing), with only the page's symbology
// enabled. ZBar runs twice: with its default scan density (every row and
// every column) and with rows only, which is what the run-coded reader
// does.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench_pages.h"
#include "qz40m32.h"

#ifdef QZ_HAVE_ZBAR
#include <zbar.h>
using namespace zbar;  // the C interface lives in this namespace under C++
#endif

namespace {

struct Symbol {
  const char* file;
  int16_t x, y, w, h;
  int16_t flags;
  const char* text;
};

const Symbol kSymbols[] = {
    {"barcode-39-300.tif", 40, 60, 756, 125, 1, "]A0TEST-SHEET"},
    {"barcode-i2of5-300.tif", 45, 50, 397, 140, 2, "]I01234567890"},
};

std::string real_path(const char* file) {
  const std::string shared = std::string(QZ_SOURCE_DIR) + "/../shared/real/" + file;
  if (access(shared.c_str(), R_OK) == 0) return shared;
  return std::string(QZ_SOURCE_DIR) + "/tests/data/real/" + file;
}

int16_t real_handle(int index) {
  static int16_t handles[2] = {-2, -2};
  if (handles[index] == -2) {
    MsgSkip(2);
    MsgSkip(3);
    handles[index] = TbLoadImage(real_path(kSymbols[index].file).c_str(), nullptr);
  }
  return handles[index];
}

void BM_ReadBarcode(benchmark::State& state) {
  const Symbol& s = kSymbols[state.range(0)];
  const int16_t handle = real_handle(static_cast<int>(state.range(0)));
  if (handle < 0) {
    state.SkipWithError("page not readable");
    return;
  }
  char text[128];
  if (ReadBarcode(handle, s.x, s.y, s.w, s.h, s.flags, text) != 0 || std::string(text) != s.text) {
    state.SkipWithError("not read");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(ReadBarcode(handle, s.x, s.y, s.w, s.h, s.flags, text));
  }
  state.SetLabel(s.file);
}
BENCHMARK(BM_ReadBarcode)->DenseRange(0, 1);

#if defined(QZ_HAVE_ZBAR) && defined(QZ_HAVE_LIBTIFF)
// The window of the page as 8-bit grey (0 black, 255 white).
std::vector<uint8_t> grey_window(const Symbol& s) {
  bench_pages::PackedPage page;
  std::vector<uint8_t> grey;
  if (!bench_pages::decode_page(real_path(s.file), page)) return grey;
  grey.resize(static_cast<size_t>(s.w) * s.h);
  for (int y = 0; y < s.h; ++y) {
    const std::vector<uint8_t>& row = page.rows[static_cast<size_t>(s.y + y)];
    for (int x = 0; x < s.w; ++x) {
      const int px = s.x + x;
      const int bit = (row[static_cast<size_t>(px / 8)] >> (7 - px % 8)) & 1;
      grey[static_cast<size_t>(y) * s.w + x] = bit == page.polarity ? 255 : 0;
    }
  }
  return grey;
}

void BM_ZbarScanImage(benchmark::State& state) {
  const Symbol& s = kSymbols[state.range(0)];
  const bool rows_only = state.range(1) != 0;
  const std::vector<uint8_t> grey = grey_window(s);
  if (grey.empty()) {
    state.SkipWithError("page not readable");
    return;
  }
  zbar_image_scanner_t* scanner = zbar_image_scanner_create();
  zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
  zbar_image_scanner_set_config(scanner, s.flags == 1 ? ZBAR_CODE39 : ZBAR_I25, ZBAR_CFG_ENABLE,
                                1);
  if (rows_only) zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_X_DENSITY, 0);
  zbar_image_t* image = zbar_image_create();
  zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
  zbar_image_set_size(image, static_cast<unsigned>(s.w), static_cast<unsigned>(s.h));
  zbar_image_set_data(image, grey.data(), grey.size(), nullptr);
  if (zbar_scan_image(scanner, image) <= 0) {
    state.SkipWithError("zbar read nothing");
  } else {
    for (auto _ : state) benchmark::DoNotOptimize(zbar_scan_image(scanner, image));
    state.SetLabel(std::string(s.file) + (rows_only ? " rows only" : " rows and columns"));
  }
  zbar_image_destroy(image);
  zbar_image_scanner_destroy(scanner);
}
BENCHMARK(BM_ZbarScanImage)->ArgsProduct({{0, 1}, {0, 1}});
#endif

}  // namespace

BENCHMARK_MAIN();
