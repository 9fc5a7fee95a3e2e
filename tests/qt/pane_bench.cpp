// Repainting a 1920 x 1080 image pane from its window's device context (the
// client bitmap taken into a picture and drawn one to one) beside Qt drawing
// the same page itself: the 1-bit page scaled to the pane by
// QPainter::drawImage with fast transformation.
//
//   qt_pane_bench [PAGE.tif]      (the corpus page by default)
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/gdi/gdi.h"
#include "platform/qt/qt_ui.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
std::string page_path = QZ_CORPUS_DIR "/clean-text.tif";

// The page as a 1-bit picture (0 white, as the file's min-is-white).
QImage read_page() {
  TIFF* tif = TIFFOpen(page_path.c_str(), "r");
  if (!tif) return {};
  uint32_t w = 0, h = 0;
  uint16_t bps = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bps);
  QImage img;
  if (bps == 1) {
    img = QImage(static_cast<int>(w), static_cast<int>(h), QImage::Format_Mono);
    img.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    for (uint32_t y = 0; y < h; ++y)
      if (TIFFReadScanline(tif, img.scanLine(static_cast<int>(y)), y) < 0) img = QImage();
  }
  TIFFClose(tif);
  return img;
}

struct Fixture {
  QImage page, target;
  qz::gdi::GdiBitmap dc_bitmap;
  QRect fitted;
  Fixture() : page(read_page()), target(kWidth, kHeight, QImage::Format_RGB32) {
    if (page.isNull()) return;
    QSize s = page.size().scaled(kWidth, kHeight, Qt::KeepAspectRatio);
    fitted = QRect(QPoint((kWidth - s.width()) / 2, (kHeight - s.height()) / 2), s);
    // The window's context holds the page as the display drew it: fitted,
    // white around it, in 32 bits (bytes R, G, B, 0).
    QImage shown(kWidth, kHeight, QImage::Format_RGBX8888);
    shown.fill(Qt::white);
    QPainter(&shown).drawImage(fitted, page);
    std::vector<std::uint8_t> bits(static_cast<size_t>(kWidth) * kHeight * 4);
    for (int y = 0; y < kHeight; ++y) std::memcpy(&bits[static_cast<size_t>(y) * kWidth * 4], shown.constScanLine(y), kWidth * 4);
    dc_bitmap = qz::gdi::CreateBitmap(kWidth, kHeight, 1, 32, bits.data());
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_PaneFromDeviceContext(benchmark::State& state) {
  Fixture& f = fixture();
  if (f.page.isNull()) return state.SkipWithError(("cannot read the page " + page_path).c_str());
  QImage picture;  // the pane keeps its picture from one repaint to the next
  for (auto _ : state) {
    picture = qz::qt::image_of_bitmap(f.dc_bitmap, {}, std::move(picture));
    QPainter p(&f.target);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(0, 0, picture);
    benchmark::DoNotOptimize(f.target.constBits());
  }
}
BENCHMARK(BM_PaneFromDeviceContext)->Unit(benchmark::kMillisecond);

void BM_QtScalesThePage(benchmark::State& state) {
  Fixture& f = fixture();
  if (f.page.isNull()) return state.SkipWithError(("cannot read the page " + page_path).c_str());
  for (auto _ : state) {
    QPainter p(&f.target);
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);  // fast transformation
    p.fillRect(f.target.rect(), Qt::white);
    p.drawImage(f.fitted, f.page);
    benchmark::DoNotOptimize(f.target.constBits());
  }
}
BENCHMARK(BM_QtScalesThePage)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (argc > 1) page_path = argv[1];
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
