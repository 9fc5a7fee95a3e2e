// The bitonal document readers of the display engine on corpus pages: a
// CALS file (one G4 strip) and the maker's tiled raster (512 x 512 G4
// tiles; also decoded the way before, through a tile buffer, and each with
// its lines read code by code as before the register window) through
// read_page_rows, beside libtiff's and Leptonica's reading
// of the same page as a G4 TIFF.
// (The noisy page's tiles cost most in mispredicted branches on the order of
// the codes: the two-dimensional decoder moves b1 by what each code did
// rather than searching the reference for it, and reloads its window only
// when fewer than eight bits remain. On the shared VM, pinned, each build
// beside libtiff in one run, six runs alternating: messy-scan tiles
// 0.85-0.93 before, 0.67-0.78 after; clean-text 0.77-0.83 before,
// 0.68-0.80 after.)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "display/engine/detect.h"
#include "display/engine/rows.h"
#include "display/engine/test_hooks.h"

#ifdef QZ_HAVE_LIBTIFF
#include <tiffio.h>
#ifdef QZ_HAVE_LEPTONICA
#include <leptonica/allheaders.h>
#endif

namespace {

using Bytes = std::vector<uint8_t>;

const char* kPages[] = {"clean-text", "messy-scan"};
std::string corpus(const char* name) { return std::string(QZ_CORPUS_DIR) + "/" + name + ".tif"; }

struct Page {
  uint32_t width = 0, height = 0;
  Bytes g4, rows;  // the page's G4 strip and its packed rows
};

Page load(const std::string& path) {
  Page p;
  TIFFSetWarningHandler(nullptr);
  TIFF* t = TIFFOpen(path.c_str(), "r");
  if (!t) return p;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &p.width);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &p.height);
  p.g4.resize(size_t(TIFFRawStripSize(t, 0)));
  TIFFReadRawStrip(t, 0, p.g4.data(), tmsize_t(p.g4.size()));
  p.rows.resize(size_t(TIFFStripSize(t)));
  TIFFReadEncodedStrip(t, 0, p.rows.data(), tmsize_t(p.rows.size()));
  TIFFClose(t);
  return p;
}

// G4 of the part x0, y0, w x h of a page, by libtiff.
Bytes g4_part(const Page& p, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h) {
  std::string path = "/tmp/qzd_bench_tile_" + std::to_string(::getpid()) + ".tif";
  TIFF* t = TIFFOpen(path.c_str(), "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
  const size_t src_row = (p.width + 7) / 8;
  Bytes row((w + 7) / 8);
  for (uint32_t y = 0; y < h; ++y) {
    std::fill(row.begin(), row.end(), 0);
    for (uint32_t x = 0; x < w; ++x) {
      if ((p.rows[(y0 + y) * src_row + (x0 + x) / 8] >> (7 - (x0 + x) % 8)) & 1) row[x / 8] |= uint8_t(0x80 >> (x % 8));
    }
    TIFFWriteScanline(t, row.data(), y, 0);
  }
  TIFFClose(t);
  t = TIFFOpen(path.c_str(), "r");
  Bytes raw(size_t(TIFFRawStripSize(t, 0)));
  TIFFReadRawStrip(t, 0, raw.data(), tmsize_t(raw.size()));
  TIFFClose(t);
  std::remove(path.c_str());
  return raw;
}

Bytes cals_file(const Page& p) {
  Bytes out(2048, ' ');
  char head[3][128];
  std::snprintf(head[0], 128, "rtype: 1");
  std::snprintf(head[1], 128, "rpelcnt: %06u,%06u", p.width, p.height);
  std::snprintf(head[2], 128, "rdensty: 0300");
  std::memcpy(out.data(), "srcdocid: NONE", 14);
  for (int i = 0; i < 3; ++i) std::memcpy(out.data() + 128 * (i + 1), head[i], std::strlen(head[i]));
  out.insert(out.end(), p.g4.begin(), p.g4.end());
  return out;
}

Bytes maker_file(const Page& p, uint32_t tile) {
  std::vector<Bytes> tiles;
  std::vector<uint32_t> xs, ys, ws, hs;
  for (uint32_t y = 0; y < p.height; y += tile) {
    for (uint32_t x = 0; x < p.width; x += tile) {
      uint32_t w = x + tile > p.width ? p.width - x : tile, h = y + tile > p.height ? p.height - y : tile;
      tiles.push_back(g4_part(p, x, y, w, h));
      xs.push_back(x), ys.push_back(y), ws.push_back(w), hs.push_back(h);
    }
  }
  Bytes out = {'O', 'H', 'V', 0, 0};
  auto put16 = [&](uint32_t v) { out.push_back(uint8_t(v)), out.push_back(uint8_t(v >> 8)); };
  for (uint32_t v : {uint32_t(tiles.size()), p.width, p.height, 300u, 300u}) put16(v);
  uint32_t at = 15 + 18 * uint32_t(tiles.size());
  for (size_t i = 0; i < tiles.size(); ++i) {
    put16(at & 0xFFFF), put16(at >> 16), put16(ws[i]), put16(hs[i]), put16(xs[i]), put16(ys[i]);
    out.push_back(1), out.push_back(0), put16(300), put16(300);
    at += uint32_t(tiles[i].size());
  }
  for (const Bytes& t : tiles) out.insert(out.end(), t.begin(), t.end());
  return out;
}

void read_ours(benchmark::State& state, const Bytes& file) {
  qzd::Handle h = 0;
  if (qzd::open_image_memory(file.data(), int64_t(file.size()), &h, nullptr) != 0) {
    state.SkipWithError("open failed");
    return;
  }
  auto sink = [](void*, int32_t, const uint8_t*, uint32_t) { return 0; };
  for (auto _ : state) benchmark::DoNotOptimize(qzd::read_page_rows(h, sink, nullptr));
  qzd::free_image(h);
  state.SetLabel(kPages[state.range(0)]);
}

void BM_Ours_Cals(benchmark::State& state) {
  Page p = load(corpus(kPages[state.range(0)]));
  if (p.g4.empty()) return state.SkipWithError("no page");
  read_ours(state, cals_file(p));
}
BENCHMARK(BM_Ours_Cals)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

void BM_Ours_MakerTiles512(benchmark::State& state) {
  Page p = load(corpus(kPages[state.range(0)]));
  if (p.g4.empty()) return state.SkipWithError("no page");
  read_ours(state, maker_file(p, 512));
}
BENCHMARK(BM_Ours_MakerTiles512)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

// The same tiles each decoded into a tile buffer and copied into the band
// (the test switch that keeps the way before tiles were decoded in place).
void BM_Ours_MakerTiles512Copied(benchmark::State& state) {
  Page p = load(corpus(kPages[state.range(0)]));
  if (p.g4.empty()) return state.SkipWithError("no page");
  qzd::test_hooks::force_tiles_through_copy(true);
  read_ours(state, maker_file(p, 512));
  qzd::test_hooks::force_tiles_through_copy(false);
}
BENCHMARK(BM_Ours_MakerTiles512Copied)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

// The CALS page and the tiles with every line read code by code (the test
// switch that keeps the two-dimensional line decoder before its register
// window).
void BM_Ours_CalsPlainLines(benchmark::State& state) {
  Page p = load(corpus(kPages[state.range(0)]));
  if (p.g4.empty()) return state.SkipWithError("no page");
  qzd::test_hooks::force_plain_fax_lines(true);
  read_ours(state, cals_file(p));
  qzd::test_hooks::force_plain_fax_lines(false);
}
BENCHMARK(BM_Ours_CalsPlainLines)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

void BM_Ours_MakerTiles512PlainLines(benchmark::State& state) {
  Page p = load(corpus(kPages[state.range(0)]));
  if (p.g4.empty()) return state.SkipWithError("no page");
  qzd::test_hooks::force_plain_fax_lines(true);
  read_ours(state, maker_file(p, 512));
  qzd::test_hooks::force_plain_fax_lines(false);
}
BENCHMARK(BM_Ours_MakerTiles512PlainLines)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

void BM_Libtiff_G4Page(benchmark::State& state) {
  std::string path = corpus(kPages[state.range(0)]);
  TIFF* t = TIFFOpen(path.c_str(), "r");
  if (!t) return state.SkipWithError("no page");
  Bytes out(size_t(TIFFStripSize(t)));
  for (auto _ : state) benchmark::DoNotOptimize(TIFFReadEncodedStrip(t, 0, out.data(), tmsize_t(out.size())));
  TIFFClose(t);
  state.SetLabel(kPages[state.range(0)]);
}
BENCHMARK(BM_Libtiff_G4Page)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

#ifdef QZ_HAVE_LEPTONICA
void BM_Leptonica_G4Page(benchmark::State& state) {
  std::string path = corpus(kPages[state.range(0)]);
  setMsgSeverity(L_SEVERITY_NONE);
  for (auto _ : state) {
    PIX* pix = pixRead(path.c_str());
    if (!pix) return state.SkipWithError("no page");
    pixDestroy(&pix);
  }
  state.SetLabel(kPages[state.range(0)]);
}
BENCHMARK(BM_Leptonica_G4Page)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

#endif  // QZ_HAVE_LIBTIFF

BENCHMARK_MAIN();
