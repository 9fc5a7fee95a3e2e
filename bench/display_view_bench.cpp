// Drawing into a window beside Leptonica, on the same files in memory:
// a corpus page at 1:4 with scale-to-gray 5008 into a 32-bit window beside
// pixReadMemTiff + pixScaleToGray4, and a 24-bit page at 1:2 with 6902
// (drawn by replication, both scales being below 1:1) beside
// pixReadMemTiff + pixScaleLI. Ours includes decoding, drawing and the
// blits into the window of the graphics stand-in.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "display/engine/detect.h"
#include "display/engine/frame.h"
#include "display/view/paint.h"
#include "display/view/scale.h"
#include "platform/gdi/gdi.h"
#include "tests/display/tiff_writer.h"

#ifdef QZ_HAVE_LEPTONICA
#include <leptonica/allheaders.h>
#endif

namespace {

// Times an in-memory open, decode and scaled draw against Leptonica's decode and scale of the same
// bytes. Two page makers supply the input: one reads a corpus scan from disk, the other
// synthesises a colour TIFF. Each benchmark keeps its page in a function-local static, so making
// it stays outside the timed loop, while decoding is repeated in every iteration. Our side funnels
// through draw(), which opens, sizes, paints and releases once per iteration; without Leptonica a
// placeholder entry reports the missing peer.
std::vector<uint8_t> corpus_page() {
  // A file that cannot be opened yields an empty vector and no error here.
  std::ifstream in(std::string(QZ_CORPUS_DIR) + "/messy-scan.tif", std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

// A 24-bit page of 1700 x 2200, uncompressed, of smooth gradients and
// edges.
std::vector<uint8_t> colour_page() {
  const uint32_t w = 1700, h = 2200;
  std::vector<uint8_t> pixels(size_t(w) * h * 3);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      // Rows are packed with no padding, so pixel (x, y) starts at byte (y * 1700 + x) * 3; size_t
      // keeps the product wide.
      uint8_t* p = &pixels[(size_t(y) * w + x) * 3];
      p[0] = uint8_t(x * 255 / w);
      p[1] = uint8_t(y * 255 / h);
      // A checkerboard of 40-pixel squares supplies the hard edges: x = 39, y = 0 gives 20, and x
      // = 40, y = 0 gives 230.
      p[2] = ((x / 40 + y / 40) & 1) ? 230 : 20;
    }
  qzd_test::TiffWriter tw;
  int block = tw.block(std::move(pixels));
  qzd_test::TiffPage page;
  // Rows per strip equals the height, so the page is one strip of 1700 * 2200 * 3 = 11,220,000
  // bytes. The strip offset is tied to the pixel block instead of being given as a number.
  page.tags = {{256, 4, {w}, {}},        {257, 4, {h}, {}},      {258, 3, {8, 8, 8}, {}},
               {259, 3, {1}, {}},        {262, 3, {2}, {}},      {273, 4, {0}, {block}},
               {277, 3, {3}, {}},        {278, 4, {h}, {}},      {279, 4, {w * h * 3}, {}},
               {282, 5, {300, 1}, {}},   {283, 5, {300, 1}, {}}};
  tw.page(page);
  return tw.bytes();
}

// Opens the file from memory, draws it at `scale` into a 32-bit window.
void draw(benchmark::State& state, const std::vector<uint8_t>& file, int32_t scale, int32_t method,
          int32_t mode) {
  // Nothing pauses the timer, so creating and deleting the bitmap and its DC count as well.
  for (auto _ : state) {
    qzd::Handle h = 0;
    if (qzd::open_image_memory(file.data(), int64_t(file.size()), &h, nullptr)) {
      state.SkipWithError("open failed");
      return;
    }
    int32_t w = 0, hgt = 0;
    qzd::get_parameter(h, 2010, &w);
    qzd::get_parameter(h, 2005, &hgt);
    // A scale of 2048 means 1:1: 1700 x 2200 at 1024 gives 850 x 1100. The product is taken in 64
    // bits and the division drops any fraction.
    int32_t ww = int32_t(int64_t(w) * scale / 2048), wh = int32_t(int64_t(hgt) * scale / 2048);
    const std::pair<int, int32_t> params[] = {{qzd::kParWindowWidth, ww}, {qzd::kParWindowHeight, wh},
                                              {qzd::kParWindowXRes, 300},  {qzd::kParWindowYRes, 300},
                                              {2106, 32},                  {2107, 1},
                                              {2208, mode},                {2210, method},
                                              {qzd::kParScaleX, scale},    {qzd::kParScaleY, scale}};
    for (auto [n, v] : params) qzd::set_parameter(h, n, v);
    qz::gdi::GdiBitmap bitmap = qz::gdi::CreateBitmap(ww, wh, 1, 32, nullptr);
    qzd::WindowTarget target;
    target.target = qz::gdi::gdi_test_window_dc(bitmap);
    int code = qzd::draw_image(h, &target, 0, 0, 0, 0);
    qz::gdi::DeleteDC(target.target);
    qz::gdi::DeleteObject(bitmap);
    qzd::free_image(h);
    // Tested only after the DC, bitmap and image are released, so a failed draw leaves none of
    // them behind.
    if (code) {
      state.SkipWithError("draw failed");
      return;
    }
  }
}

void BM_Ours_Page_Quarter_Gray(benchmark::State& state) {
  static const std::vector<uint8_t> file = corpus_page();
  draw(state, file, 512, 6900, 5008);
}
BENCHMARK(BM_Ours_Page_Quarter_Gray)->Unit(benchmark::kMillisecond);

void BM_Ours_Colour_Half_6902(benchmark::State& state) {
  static const std::vector<uint8_t> file = colour_page();
  // 1024 / 2048 is one half, matching the 0.5f factors given to pixScaleLI.
  draw(state, file, 1024, 6902, 5005);
}
BENCHMARK(BM_Ours_Colour_Half_6902)->Unit(benchmark::kMillisecond);

#ifdef QZ_HAVE_LEPTONICA
void BM_Leptonica_Page_ScaleToGray4(benchmark::State& state) {
  static const std::vector<uint8_t> file = corpus_page();
  for (auto _ : state) {
    PIX* pix = pixReadMemTiff(file.data(), file.size(), 0);
    // A failed decode leaves grey null too, so one check covers both steps; pixDestroy accepts a
    // pointer to a null PIX.
    PIX* grey = pix ? pixScaleToGray4(pix) : nullptr;
    if (!grey) state.SkipWithError("leptonica failed");
    pixDestroy(&grey);
    pixDestroy(&pix);
  }
}
BENCHMARK(BM_Leptonica_Page_ScaleToGray4)->Unit(benchmark::kMillisecond);

void BM_Leptonica_Colour_ScaleLI_Half(benchmark::State& state) {
  static const std::vector<uint8_t> file = colour_page();
  for (auto _ : state) {
    PIX* pix = pixReadMemTiff(file.data(), file.size(), 0);
    PIX* half = pix ? pixScaleLI(pix, 0.5f, 0.5f) : nullptr;
    if (!half) state.SkipWithError("leptonica failed");
    pixDestroy(&half);
    pixDestroy(&pix);
  }
}
BENCHMARK(BM_Leptonica_Colour_ScaleLI_Half)->Unit(benchmark::kMillisecond);
#else
void BM_Leptonica_Missing(benchmark::State& state) {
  // Once the error is set the loop below runs no iterations, and the message appears in the
  // results in place of timings.
  state.SkipWithError("LEPTONICA NOT INSTALLED: no peer timings (install libleptonica-dev)");
  for (auto _ : state) {
  }
}
BENCHMARK(BM_Leptonica_Missing);
#endif

}  // namespace

BENCHMARK_MAIN();
