// JPEG decoding of a 2550 x 3300 colour page (4:2:0, quality 75) by the
// display engine (open from memory and read_page_rows) beside
// libjpeg-turbo's decoder into RGB rows on the same stream. Run it twice:
// with JSIMD_FORCENONE=1 for libjpeg-turbo's plain C code, and without for
// its SIMD code.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <vector>

#include "display/engine/detect.h"
#include "display/engine/frame.h"
#include "display/engine/jpeg.h"
#include "display/engine/rows.h"
#include "display/engine/test_hooks.h"

#ifdef QZ_HAVE_LIBJPEG
#include <jpeglib.h>

namespace {

constexpr int kWidth = 2550, kHeight = 3300;

// A scanned colour page's look: paper tone with noise, text-like strokes,
// a photo-like gradient patch and coloured bands.
std::vector<uint8_t> page_rgb() {
  std::vector<uint8_t> rgb(static_cast<size_t>(kWidth) * kHeight * 3);
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> noise(-6, 6);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      int v[3] = {236, 232, 222};
      bool stroke = (y / 40) % 2 == 0 && y > 300 && y < 2400 && ((x * 7 + y * 3) / 9) % 5 == 0 && x > 200 && x < 2350;
      if (stroke) v[0] = v[1] = v[2] = 30;
      if (x > 300 && x < 1500 && y > 2500 && y < 3100) {
        v[0] = x * 255 / kWidth;
        v[1] = y * 255 / kHeight;
        v[2] = (x + y) % 256;
      }
      if (y > 150 && y < 220) {
        v[0] = 200;
        v[1] = 40;
        v[2] = 60;
      }
      uint8_t* p = &rgb[(static_cast<size_t>(y) * kWidth + x) * 3];
      for (int c = 0; c < 3; ++c) {
        int s = v[c] + noise(rng);
        p[c] = static_cast<uint8_t>(s < 0 ? 0 : s > 255 ? 255 : s);
      }
    }
  }
  return rgb;
}

const std::vector<uint8_t>& page_jpeg() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> rgb = page_rgb();
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = kWidth;
    c.image_height = kHeight;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 75, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
      JSAMPROW row = &rgb[static_cast<size_t>(c.next_scanline) * kWidth * 3];
      jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    std::vector<uint8_t> v(out, out + size);
    jpeg_destroy_compress(&c);
    free(out);
    return v;
  }();
  return bytes;
}

// state.range(0): 1 for the vector transform and colour conversion where
// the CPU runs them, 0 for the scalar ones, 2 for the vector ones as they
// were before the shorter transform passes for blocks of low terms and the
// marker bit in the Huffman decoder's bit buffer (the forms kept behind
// test hooks).
void BM_DisplayEngineJpeg(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = page_jpeg();
  qzd::test_hooks::force_scalar_jpeg(state.range(0) == 0);
  qzd::test_hooks::force_full_jpeg_transform(state.range(0) == 2);
  qzd::test_hooks::force_counted_jpeg_bits(state.range(0) == 2);
  for (auto _ : state) {
    qzd::Handle h = 0;
    if (qzd::open_image_memory(bytes.data(), static_cast<int64_t>(bytes.size()), &h, nullptr)) {
      state.SkipWithError("open failed");
      break;
    }
    uint32_t sum = 0;
    int code = qzd::read_page_rows(
        h,
        [](void* user, int32_t, const uint8_t* row, uint32_t bytes) {
          *static_cast<uint32_t*>(user) += row[bytes / 2];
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
  qzd::test_hooks::force_scalar_jpeg(false);
  qzd::test_hooks::force_full_jpeg_transform(false);
  qzd::test_hooks::force_counted_jpeg_bits(false);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight * 3);
  state.SetLabel(!state.range(0) || !qzd::jpeg_vector_usable() ? "scalar"
                 : state.range(0) == 2                       ? "vector, earlier forms"
                                                             : "vector");
}
BENCHMARK(BM_DisplayEngineJpeg)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_LibjpegTurbo(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = page_jpeg();
  std::vector<uint8_t> row(static_cast<size_t>(kWidth) * 3);
  for (auto _ : state) {
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&d, TRUE);
    d.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d);
    uint32_t sum = 0;
    while (d.output_scanline < d.output_height) {
      JSAMPROW r = row.data();
      jpeg_read_scanlines(&d, &r, 1);
      sum += row[row.size() / 2];
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight * 3);
}
BENCHMARK(BM_LibjpegTurbo)->Unit(benchmark::kMillisecond);

}  // namespace
#endif

BENCHMARK_MAIN();
