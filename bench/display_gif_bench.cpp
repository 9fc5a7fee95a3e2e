// GIF decoding of the display engine beside giflib's DGifSlurp on the same
// files: a 2550 x 3300 text page of the corpus in two colours, and a page
// of the same size in 256 colours (smooth shades with noise), each plain
// and interlaced. Ours opens the file, indexes it and hands every row out
// as 0, R, G, B through read_page_rows; giflib opens it and slurps every
// image into indexes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "display/engine/detect.h"
#include "display/engine/rows.h"

#ifdef QZ_HAVE_GIFLIB
#include <gif_lib.h>

namespace {

constexpr int kWidth = 2550, kHeight = 3300;

// Indexes of the text page: the corpus page's bits (1 black), or a
// pattern of its size when the corpus is not there.
std::vector<uint8_t> text_page() {
  std::vector<uint8_t> px(size_t(kWidth) * kHeight, 0);
  std::string path = std::string(QZ_CORPUS_DIR) + "/clean-text.tif";
  qzd::Handle h = 0;
  if (qzd::open_image(path.c_str(), uint32_t(path.size()), &h, nullptr) == 0) {
    struct Fill {
      std::vector<uint8_t>* px;
      int32_t width;
    } fill{&px, 0};
    qzd::get_parameter(h, qzd::kParWidth, &fill.width);
    qzd::read_page_rows(
        h,
        [](void* user, int32_t row, const uint8_t* data, uint32_t bytes) {
          auto& f = *static_cast<Fill*>(user);
          if (row >= kHeight) return 0;
          for (int32_t x = 0; x < kWidth && x < f.width && uint32_t(x / 8) < bytes; ++x) {
            (*f.px)[size_t(row) * kWidth + x] = (data[x / 8] >> (7 - x % 8)) & 1;
          }
          return 0;
        },
        &fill);
    qzd::free_image(h);
  } else {
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) px[size_t(y) * kWidth + x] = ((x / 7 + y / 11) % 9 == 0) ? 1 : 0;
    }
  }
  return px;
}

std::vector<uint8_t> shaded_page() {
  std::vector<uint8_t> px(size_t(kWidth) * kHeight);
  std::mt19937 rng(7);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      int v = (x / 10 + y / 13) % 240 + int(rng() % 16);
      px[size_t(y) * kWidth + x] = uint8_t(v);
    }
  }
  return px;
}

// A directory of its own for the files written, made once.
const std::string& scratch_dir() {
  static const std::string dir = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/qzd_gif_bench.XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    return std::string(::mkdtemp(name.data()) ? name.data() : ".");
  }();
  return dir;
}

// Writes the page as a GIF with giflib (interlaced rows in pass order).
std::string write_gif(const std::string& name, const std::vector<uint8_t>& px, int colours, bool interlaced) {
  std::string path = scratch_dir() + "/" + name + ".gif";
  std::vector<GifColorType> table(static_cast<size_t>(colours));
  for (int i = 0; i < colours; ++i) {
    table[size_t(i)] = GifColorType{uint8_t(i * 255 / (colours - 1)), uint8_t(255 - i), uint8_t(i / 2)};
  }
  int error = 0;
  GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
  ColorMapObject* map = GifMakeMapObject(colours, table.data());
  EGifPutScreenDesc(gif, kWidth, kHeight, 8, 0, map);
  EGifPutImageDesc(gif, 0, 0, kWidth, kHeight, interlaced, nullptr);
  std::vector<int> order;
  if (interlaced) {
    const int starts[] = {0, 4, 2, 1}, steps[] = {8, 8, 4, 2};
    for (int p = 0; p < 4; ++p) {
      for (int y = starts[p]; y < kHeight; y += steps[p]) order.push_back(y);
    }
  } else {
    for (int y = 0; y < kHeight; ++y) order.push_back(y);
  }
  for (int y : order) EGifPutLine(gif, const_cast<GifPixelType*>(px.data() + size_t(y) * kWidth), kWidth);
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return path;
}

std::vector<std::string>* g_made = nullptr;  // the files written, for their removal

const std::string& page_file(int which) {
  static std::vector<std::string> files = [] {
    std::vector<uint8_t> text = text_page(), shaded = shaded_page();
    return std::vector<std::string>{write_gif("text", text, 2, false), write_gif("text-i", text, 2, true),
                                    write_gif("shaded", shaded, 256, false),
                                    write_gif("shaded-i", shaded, 256, true)};
  }();
  g_made = &files;
  return files[size_t(which)];
}

const char* kNames[] = {"text", "text interlaced", "256 colours", "256 colours interlaced"};

void BM_GifOurs(benchmark::State& state) {
  const std::string& path = page_file(int(state.range(0)));
  state.SetLabel(kNames[state.range(0)]);
  for (auto _ : state) {
    qzd::Handle h = 0;
    if (qzd::open_image(path.c_str(), uint32_t(path.size()), &h, nullptr) != 0) {
      state.SkipWithError("open failed");
      break;
    }
    uint32_t sum = 0;
    int code = qzd::read_page_rows(
        h,
        [](void* user, int32_t, const uint8_t* data, uint32_t) {
          *static_cast<uint32_t*>(user) += data[1];
          return 0;
        },
        &sum);
    qzd::free_image(h);
    if (code) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_GifOurs)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_GifGiflibSlurp(benchmark::State& state) {
  const std::string& path = page_file(int(state.range(0)));
  state.SetLabel(kNames[state.range(0)]);
  for (auto _ : state) {
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    if (!gif || DGifSlurp(gif) != GIF_OK) {
      state.SkipWithError("giflib failed");
      if (gif) DGifCloseFile(gif, &error);
      break;
    }
    benchmark::DoNotOptimize(gif->SavedImages[0].RasterBits[0]);
    DGifCloseFile(gif, &error);
  }
}
BENCHMARK(BM_GifGiflibSlurp)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace

#endif  // QZ_HAVE_GIFLIB

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
#ifdef QZ_HAVE_GIFLIB
  if (g_made) {
    for (const std::string& f : *g_made) std::remove(f.c_str());
    ::rmdir(scratch_dir().c_str());
  }
#endif
  return 0;
}
