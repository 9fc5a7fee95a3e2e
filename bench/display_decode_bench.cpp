// Display engine decoding beside libtiff's TIFFReadEncodedStrip on the same
// files: G4 corpus pages (the strip decoder alone, also with its lines read
// code by code as before the register window, and a whole page through
// read_page_rows) and an 8-bit LZW page.
// (G4 strips beside libtiff in one run, pinned, on the shared VM, before and
// after b1 was moved code by code rather than searched for: messy-scan
// 0.69-1.12 to 0.59-0.70, dot-shading 0.88-1.68 to 0.80-0.96, clean-text
// 0.58-0.89 to 0.50-0.72.)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "display/engine/detect.h"
#include "display/engine/line_codecs.h"
#include "display/engine/rows.h"
#include "display/engine/test_hooks.h"

#ifdef QZ_HAVE_LIBTIFF
#include <tiffio.h>

namespace {

// Strip 0 of a TIFF, still compressed, with its page size. load fills it before the timed loops,
// so the engine's strip decoders work from memory alone. raw stays empty when the file can't be
// opened, and BM_Ours_G4Strip tests that to skip.
struct Strip {
  std::string path;
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> raw;
  // Size in bytes of the strip once decoded, which sizes the output buffer for LZW.
  tmsize_t decoded = 0;
};

Strip load(const std::string& path) {
  Strip s;
  s.path = path;
  // The handler is process-wide, so warnings stay off for the libtiff benchmarks that run later
  // too.
  TIFFSetWarningHandler(nullptr);
  TIFF* t = TIFFOpen(path.c_str(), "r");
  if (!t) return s;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &s.width);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &s.height);
  // Only strip 0 is read, so a page must lie in a single strip: BM_Ours_G4Strip asks for all
  // s.height rows from these bytes.
  s.raw.resize(size_t(TIFFRawStripSize(t, 0)));
  TIFFReadRawStrip(t, 0, s.raw.data(), tmsize_t(s.raw.size()));
  s.decoded = TIFFStripSize(t);
  TIFFClose(t);
  return s;
}

std::string corpus(const char* name) { return std::string(QZ_CORPUS_DIR) + "/" + name + ".tif"; }

// An 8-bit page of 2550 x 3300 in one LZW strip (predictor 1).
const std::string& lzw_page() {
  // Written on the first call and shared by both LZW benchmarks. The process id in the name keeps
  // runs at the same time apart.
  static const std::string path = [] {
    std::string p = "/tmp/qzd_bench_lzw_" + std::to_string(::getpid()) + ".tif";
    TIFF* t = TIFFOpen(p.c_str(), "w");
    const uint32_t w = 2550, h = 3300;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    // One strip for the whole page makes strip 0 decode to 2550 * 3300 = 8,415,000 bytes.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
    // The fixed seed gives the same pixels in each run, so timings stay comparable.
    std::mt19937 rng(1);
    std::vector<uint8_t> row(w);
    for (uint32_t y = 0; y < h; ++y) {
      // A checkerboard of 40-pixel squares. At x = 40, y = 0 the sum is 1, giving 230; at x = 40,
      // y = 40 it is 2, giving 20 to 23. The noise belongs to the dark squares only, since + binds
      // tighter than ?:.
      for (uint32_t x = 0; x < w; ++x) row[x] = uint8_t(((x / 40 + y / 40) % 2) ? 230 : 20 + (rng() % 4));
      TIFFWriteScanline(t, row.data(), y, 0);
    }
    TIFFClose(t);
    std::atexit([] { std::remove(lzw_page().c_str()); });
    return p;
  }();
  return path;
}

// Indexed by state.range(0); DenseRange(0, 2) includes both ends, so a change in this list needs
// the ranges below changed with it.
const char* kPages[] = {"clean-text", "dot-shading", "messy-scan"};

void BM_Libtiff_G4(benchmark::State& state) {
  std::string path = corpus(kPages[state.range(0)]);
  TIFF* t = TIFFOpen(path.c_str(), "r");
  if (!t) {
    state.SkipWithError("no page");
    return;
  }
  std::vector<uint8_t> out(size_t(TIFFStripSize(t)));
  // The file stays open across iterations, so opening it is not timed, but libtiff's fetching of
  // the raw strip is.
  for (auto _ : state) benchmark::DoNotOptimize(TIFFReadEncodedStrip(t, 0, out.data(), tmsize_t(out.size())));
  TIFFClose(t);
  state.SetLabel(kPages[state.range(0)]);
}
BENCHMARK(BM_Libtiff_G4)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_Ours_G4Strip(benchmark::State& state) {
  Strip s = load(corpus(kPages[state.range(0)]));
  if (s.raw.empty()) {
    state.SkipWithError("no page");
    return;
  }
  // Packed rows at one bit a pixel, rounded up to whole bytes: a width of 2550 takes 2557 / 8 =
  // 319.
  size_t row = (s.width + 7) / 8;
  std::vector<uint8_t> out(row * s.height);
  for (auto _ : state) {
    int code = qzd::decode_fax_strip(qzd::kCompG4, qzd::BitSource{s.raw.data(), s.raw.size()}, int32_t(s.width),
                                     int32_t(s.height), out.data(), row);
    benchmark::DoNotOptimize(code);
  }
  state.SetLabel(kPages[state.range(0)]);
}
BENCHMARK(BM_Ours_G4Strip)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_Ours_G4StripPlainLines(benchmark::State& state) {
  // Set around the whole benchmark body, outside its timed loop, and put back afterwards so that
  // later benchmarks run with the usual line reader.
  qzd::test_hooks::force_plain_fax_lines(true);
  BM_Ours_G4Strip(state);
  qzd::test_hooks::force_plain_fax_lines(false);
}
BENCHMARK(BM_Ours_G4StripPlainLines)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_Ours_G4ReadPageRows(benchmark::State& state) {
  std::string path = corpus(kPages[state.range(0)]);
  qzd::Handle h = 0;
  if (qzd::open_image(path.c_str(), uint32_t(path.size()), &h, nullptr) != 0) {
    state.SkipWithError("no page");
    return;
  }
  // Drops the rows, so the time is that of read_page_rows without any cost of storing its output.
  auto sink = [](void*, int32_t, const uint8_t*, uint32_t) { return 0; };
  for (auto _ : state) benchmark::DoNotOptimize(qzd::read_page_rows(h, sink, nullptr));
  qzd::free_image(h);
  state.SetLabel(kPages[state.range(0)]);
}
BENCHMARK(BM_Ours_G4ReadPageRows)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_Libtiff_Lzw8(benchmark::State& state) {
  TIFF* t = TIFFOpen(lzw_page().c_str(), "r");
  std::vector<uint8_t> out(size_t(TIFFStripSize(t)));
  for (auto _ : state) benchmark::DoNotOptimize(TIFFReadEncodedStrip(t, 0, out.data(), tmsize_t(out.size())));
  TIFFClose(t);
}
BENCHMARK(BM_Libtiff_Lzw8)->Unit(benchmark::kMillisecond);

void BM_Ours_Lzw8(benchmark::State& state) {
  // Calling lzw_page here writes the file if need be, before timing starts.
  Strip s = load(lzw_page());
  std::vector<uint8_t> out(size_t(s.decoded));
  for (auto _ : state) benchmark::DoNotOptimize(qzd::lzw_decode_tiff(s.raw.data(), s.raw.size(), out.data(), out.size()));
}
BENCHMARK(BM_Ours_Lzw8)->Unit(benchmark::kMillisecond);

}  // namespace
#endif

BENCHMARK_MAIN();
