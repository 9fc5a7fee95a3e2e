// Image values of the forms repository: a corpus page encoded into an image
// value (header and G4 strip through the compression engine into a memory
// stream) and decoded back into line records, beside libtiff coding the
// same rows as one G4 strip in memory (TIFFWriteEncodedStrip into a memory
// sink, TIFFReadEncodedStrip from the page's mapped file).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/base/memory.h"
#include "lib/forms/repository/qi_blob.h"
#include "lib/image/engine/strip_codec.h"
#include "lib/image/model/bitmap_resize.h"
#include "lib/image/model/line_cursor.h"
#include "qz40m32.h"

#ifdef QZ_HAVE_LIBTIFF
#include <tiffio.h>
#endif

namespace {

// Measures coding and decoding of whole pages, with libtiff doing the same work for comparison.
// Set-up reads each usable corpus file once into a shared list, where a page keeps its stored
// strip, its packed rows, its line records and its finished image value. The encoders start from
// the rows in their own form, the decoders from the image value or the reopened file. The
// registered benchmarks hold pointers into the list, so it must not grow or shrink once
// registration has begun.
struct Page {
  std::string name;
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> strip;   // the stored G4 strip
  std::vector<uint8_t> packed;  // the rows, MSB first, 1 = black
  qz::ImageRecord image;        // the rows as line records
  qz::GrowString value{10};     // the page as an image value
};

std::vector<Page>& pages() {
  static std::vector<Page> list;
  return list;
}

#ifdef QZ_HAVE_LIBTIFF

// A TIFF written into memory.
struct MemorySink {
  std::vector<uint8_t> bytes;
  toff_t position = 0;
};

// Gives no bytes, as the sink is opened for writing only.
tmsize_t sink_read(thandle_t, void*, tmsize_t) { return 0; }
tmsize_t sink_write(thandle_t h, void* data, tmsize_t n) {
  auto* s = static_cast<MemorySink*>(h);
  // Grows only when the write passes the end: at position 8 of 8 bytes, 100 more make 108. A write
  // further back, as when a header field is filled in later, overwrites in place.
  if (s->bytes.size() < s->position + size_t(n)) s->bytes.resize(s->position + size_t(n));
  std::copy_n(static_cast<uint8_t*>(data), size_t(n), s->bytes.begin() + std::ptrdiff_t(s->position));
  s->position += toff_t(n);
  return n;
}
toff_t sink_seek(thandle_t h, toff_t off, int whence) {
  auto* s = static_cast<MemorySink*>(h);
  if (whence == SEEK_SET) s->position = off;
  if (whence == SEEK_CUR) s->position += off;
  if (whence == SEEK_END) s->position = s->bytes.size() + off;
  return s->position;
}
int sink_close(thandle_t) { return 0; }
toff_t sink_size(thandle_t h) { return static_cast<MemorySink*>(h)->bytes.size(); }
// 0 tells libtiff that nothing is mapped, so it keeps to the other callbacks.
int sink_map(thandle_t, void**, toff_t*) { return 0; }
void sink_unmap(thandle_t, void*, toff_t) {}

TIFF* open_page(const Page& page) {
  return TIFFOpen((std::string(QZ_CORPUS_DIR) + "/" + page.name + ".tif").c_str(), "r");
}

void load_pages() {
  TIFFSetWarningHandler(nullptr);
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(QZ_CORPUS_DIR)) {
    if (entry.path().extension() == ".tif") files.push_back(entry.path());
  }
  // Directory order is unspecified; sorting keeps the benchmarks in the same order from run to
  // run.
  std::sort(files.begin(), files.end());
  pages().reserve(files.size());
  for (const auto& file : files) {
    TIFF* tif = TIFFOpen(file.c_str(), "r");
    if (!tif) continue;
    uint16_t compression = 0;
    uint32_t width = 0, height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
    // Only pages stored as a single G4 strip are kept, because strip 0 must then be the whole page
    // for every reader and writer below.
    if (compression != COMPRESSION_CCITTFAX4 || TIFFNumberOfStrips(tif) != 1) {
      TIFFClose(tif);
      continue;
    }
    Page& page = pages().emplace_back();
    page.name = file.stem().string();
    page.width = width;
    page.height = height;
    page.strip.resize(size_t(TIFFRawStripSize(tif, 0)));
    TIFFReadRawStrip(tif, 0, page.strip.data(), tmsize_t(page.strip.size()));
    // The decoded size, whole bytes per row: a page 1001 wide and 10 high takes 126 * 10 = 1260
    // bytes.
    page.packed.resize(size_t(TIFFStripSize(tif)));
    TIFFReadEncodedStrip(tif, 0, page.packed.data(), tmsize_t(page.packed.size()));
    TIFFClose(tif);
    page.image.x_resolution = 300;
    page.image.y_resolution = 300;
    page.image.bitmap = qz::new_bitmap(height, width);
    // The library decodes the stored strip itself, into lines that new_bitmap has just made. The
    // image value comes last, since it is encoded from this record.
    qz::decode_strip(page.strip.data(), page.strip.size(), width, height, qz::StripCoding{4, 0, 1},
                     page.image.bitmap->lines, nullptr);
    qz::encode_image(page.value, page.image);
  }
}

TIFF* open_sink(const Page& page, MemorySink& sink) {
  TIFF* tif = TIFFClientOpen("sink", "w", &sink, sink_read, sink_write, sink_seek, sink_close,
                             sink_size, sink_map, sink_unmap);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, page.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page.height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  // One strip as high as the page, so a single write call codes all rows. The tags have to be set
  // before the first strip is written.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, page.height);
  return tif;
}

void libtiff_encode(benchmark::State& state, const Page& page) {
  MemorySink sink;
  // Room for twice the stored strip, to keep most regrowth of the sink out of the timing.
  sink.bytes.reserve(page.strip.size() * 2);
  TIFF* tif = open_sink(page, sink);
  // The write call takes a pointer to writable data and the page is const, hence a copy of its
  // own.
  std::vector<uint8_t> packed = page.packed;
  for (auto _ : state) {
    TIFFWriteEncodedStrip(tif, 0, packed.data(), tmsize_t(packed.size()));
  }
  // Closing writes to the sink again, so the sink has to outlive the handle.
  TIFFClose(tif);
}

void libtiff_decode(benchmark::State& state, const Page& page) {
  TIFF* tif = open_page(page);
  std::vector<uint8_t> packed(page.packed.size());
  // Opening and closing stay outside the loop; what is timed is reading and decoding strip 0.
  for (auto _ : state) {
    TIFFReadEncodedStrip(tif, 0, packed.data(), tmsize_t(packed.size()));
    benchmark::DoNotOptimize(packed.data());
  }
  TIFFClose(tif);
}

#endif

void qz_encode(benchmark::State& state, const Page& page) {
  qz::GrowString value(10);
  for (auto _ : state) {
    // Emptied each time, so that the counter after the loop gives the size of one image value and
    // not a sum.
    value.set_size(0);
    qz::encode_image(value, page.image);
    benchmark::DoNotOptimize(value.data());
  }
  state.counters["value_bytes"] = double(value.length());
}

void qz_decode(benchmark::State& state, const Page& page) {
  for (auto _ : state) {
    // A new record and offset 0 for each pass, so every pass decodes the value from its start.
    // Freeing the bitmap is part of the measured time.
    qz::ImageRecord image;
    int32_t at = 0;
    qz::decode_image(page.value, image, at);
    benchmark::DoNotOptimize(image.bitmap);
    qz::free_bitmap(image.bitmap, true);
  }
}

// Without libtiff the page list stays empty and no benchmark is registered.
void register_all() {
#ifdef QZ_HAVE_LIBTIFF
  load_pages();
#endif
  for (const Page& page : pages()) {
    // The lambdas run long after this loop, so they capture a pointer into the static list by
    // value.
    const Page* p = &page;
    benchmark::RegisterBenchmark(("ImageValueEncode/qz/" + page.name).c_str(),
                                 [p](benchmark::State& s) { qz_encode(s, *p); });
    benchmark::RegisterBenchmark(("ImageValueDecode/qz/" + page.name).c_str(),
                                 [p](benchmark::State& s) { qz_decode(s, *p); });
#ifdef QZ_HAVE_LIBTIFF
    benchmark::RegisterBenchmark(("ImageValueEncode/libtiff/" + page.name).c_str(),
                                 [p](benchmark::State& s) { libtiff_encode(s, *p); });
    benchmark::RegisterBenchmark(("ImageValueDecode/libtiff/" + page.name).c_str(),
                                 [p](benchmark::State& s) { libtiff_decode(s, *p); });
#endif
  }
}

}  // namespace

int main(int argc, char** argv) {
  TbInitialize("repository_bench");
  MsgSkip(2);
  MsgSkip(3);
  // Must come before RunSpecifiedBenchmarks, which runs only what is registered by then.
  register_all();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
