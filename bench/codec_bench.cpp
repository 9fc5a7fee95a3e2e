// G4 decoding and encoding of the corpus pages, ours beside libtiff's, in
// one run. Ours decodes a strip into line records (the library's own row
// form) and codes line records back into a strip; libtiff decodes a strip
// into packed rows (TIFFReadEncodedStrip) and codes packed rows into a
// strip (TIFFWriteEncodedStrip). The DecodeEncode pairs give the figure
// that matters for a load and save of a page.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/base/memory.h"
#include "lib/image/model/bitmap.h"
#include "lib/image/engine/strip_codec.h"

#ifdef QZ_HAVE_LIBTIFF
#include <tiffio.h>
#endif

namespace {

struct Page {
  std::string name;
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> strip;   // the G4 strip as stored
  std::vector<uint8_t> packed;  // the decoded rows, MSB first, 1 = black
};

std::vector<Page>& pages() {
  static std::vector<Page> list;
  return list;
}

#ifdef QZ_HAVE_LIBTIFF

// A TIFF written into nothing: libtiff codes, the bytes are dropped.
struct NullSink {
  toff_t position = 0;
  toff_t size = 0;
};

tmsize_t sink_read(thandle_t, void*, tmsize_t) { return 0; }
tmsize_t sink_write(thandle_t h, void*, tmsize_t n) {
  auto* s = static_cast<NullSink*>(h);
  s->position += toff_t(n);
  s->size = std::max(s->size, s->position);
  return n;
}
toff_t sink_seek(thandle_t h, toff_t off, int whence) {
  auto* s = static_cast<NullSink*>(h);
  if (whence == SEEK_SET) s->position = off;
  if (whence == SEEK_CUR) s->position += off;
  if (whence == SEEK_END) s->position = s->size + off;
  return s->position;
}
int sink_close(thandle_t) { return 0; }
toff_t sink_size(thandle_t h) { return static_cast<NullSink*>(h)->size; }
int sink_map(thandle_t, void**, toff_t*) { return 0; }
void sink_unmap(thandle_t, void*, toff_t) {}

// The page's corpus file, opened by libtiff (which maps it into memory).
TIFF* open_page(const Page& page) {
  std::string path = std::string(QZ_CORPUS_DIR) + "/" + page.name + ".tif";
  return TIFFOpen(path.c_str(), "r");
}

void load_pages() {
  TIFFSetWarningHandler(nullptr);
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(QZ_CORPUS_DIR)) {
    if (entry.path().extension() == ".tif") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    TIFF* tif = TIFFOpen(file.c_str(), "r");
    if (!tif) continue;
    Page page;
    page.name = file.stem().string();
    uint16_t compression = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &page.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &page.height);
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
    if (compression != COMPRESSION_CCITTFAX4 || TIFFNumberOfStrips(tif) != 1) {
      TIFFClose(tif);
      continue;
    }
    page.strip.resize(size_t(TIFFRawStripSize(tif, 0)));
    TIFFReadRawStrip(tif, 0, page.strip.data(), tmsize_t(page.strip.size()));
    page.packed.resize(size_t(TIFFStripSize(tif)));
    TIFFReadEncodedStrip(tif, 0, page.packed.data(), tmsize_t(page.packed.size()));
    TIFFClose(tif);
    pages().push_back(std::move(page));
  }
}

#endif

// Line records of one decoded page, freed when done.
struct Lines {
  std::vector<qz::LineRecord> lines;
  explicit Lines(uint32_t height) : lines(height) {}
  ~Lines() { release(); }
  void release() {
    for (qz::LineRecord& line : lines) {
      qz::mem_free(line.runs);
      line = qz::LineRecord{};
    }
  }
};

const qz::StripCoding kG4{4, 0, 1};

void qz_decode(benchmark::State& state, const Page& page, bool row_decoder_only = false) {
  qz::decode_strip_use_row_decoder_only_for_tests(row_decoder_only);
  Lines rows(page.height);
  for (auto _ : state) {
    int32_t e = qz::decode_strip(page.strip.data(), page.strip.size(), page.width, page.height,
                                 kG4, rows.lines.data(), nullptr);
    if (e) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(rows.lines.data());
    rows.release();
  }
  qz::decode_strip_use_row_decoder_only_for_tests(false);
}

void qz_encode(benchmark::State& state, const Page& page) {
  Lines rows(page.height);
  qz::decode_strip(page.strip.data(), page.strip.size(), page.width, page.height, kG4,
                   rows.lines.data(), nullptr);
  std::vector<uint8_t> out;
  out.reserve(page.strip.size() * 2);
  for (auto _ : state) {
    out.clear();
    if (qz::encode_strip(rows.lines.data(), page.height, page.width, kG4, out)) {
      state.SkipWithError("encode failed");
    }
    benchmark::DoNotOptimize(out.data());
  }
  if (out != page.strip) state.SetLabel("output differs from the stored strip");
}

void qz_decode_encode(benchmark::State& state, const Page& page) {
  Lines rows(page.height);
  std::vector<uint8_t> out;
  out.reserve(page.strip.size() * 2);
  for (auto _ : state) {
    qz::decode_strip(page.strip.data(), page.strip.size(), page.width, page.height, kG4,
                     rows.lines.data(), nullptr);
    out.clear();
    qz::encode_strip(rows.lines.data(), page.height, page.width, kG4, out);
    benchmark::DoNotOptimize(out.data());
    rows.release();
  }
}

#ifdef QZ_HAVE_LIBTIFF

void libtiff_decode(benchmark::State& state, const Page& page) {
  TIFF* tif = open_page(page);
  std::vector<uint8_t> packed(page.packed.size());
  for (auto _ : state) {
    TIFFReadEncodedStrip(tif, 0, packed.data(), tmsize_t(packed.size()));
    benchmark::DoNotOptimize(packed.data());
  }
  TIFFClose(tif);
}

TIFF* open_sink(const Page& page, NullSink& sink) {
  TIFF* tif = TIFFClientOpen("sink", "w", &sink, sink_read, sink_write, sink_seek, sink_close,
                             sink_size, sink_map, sink_unmap);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, page.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page.height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, page.height);
  return tif;
}

void libtiff_encode(benchmark::State& state, const Page& page) {
  NullSink sink;
  TIFF* tif = open_sink(page, sink);
  std::vector<uint8_t> packed = page.packed;
  for (auto _ : state) {
    TIFFWriteEncodedStrip(tif, 0, packed.data(), tmsize_t(packed.size()));
  }
  TIFFClose(tif);
}

void libtiff_decode_encode(benchmark::State& state, const Page& page) {
  TIFF* in = open_page(page);
  NullSink sink;
  TIFF* out = open_sink(page, sink);
  std::vector<uint8_t> packed(page.packed.size());
  for (auto _ : state) {
    TIFFReadEncodedStrip(in, 0, packed.data(), tmsize_t(packed.size()));
    TIFFWriteEncodedStrip(out, 0, packed.data(), tmsize_t(packed.size()));
  }
  TIFFClose(out);
  TIFFClose(in);
}

#endif

void register_all() {
#ifdef QZ_HAVE_LIBTIFF
  load_pages();
#endif
  for (const Page& page : pages()) {
    const Page* p = &page;
    benchmark::RegisterBenchmark(("G4Decode/qz/" + page.name).c_str(),
                                 [p](benchmark::State& s) { qz_decode(s, *p); });
    // (The direct loop for plain rows as it was before its one-look-up
    // code pairs is picked by test_hooks().g4_runs_before_tables, and that
    // loop reading horizontal pairs a run at a time, without its table of
    // pairs of short runs, by test_hooks().g4_horizontal_run_by_run: to
    // time them beside it in one run, register a copy of G4Decode/qz with
    // the switch set, and pass --benchmark_enable_random_interleaving=true
    // on a busy machine.)
    // The general row decoder alone (every row as a transition list), as
    // all rows were decoded before plain rows went straight to run bytes.
    benchmark::RegisterBenchmark(("G4Decode/qz-general/" + page.name).c_str(),
                                 [p](benchmark::State& s) { qz_decode(s, *p, true); });
    benchmark::RegisterBenchmark(("G4Encode/qz/" + page.name).c_str(),
                                 [p](benchmark::State& s) { qz_encode(s, *p); });
    benchmark::RegisterBenchmark(("G4DecodeEncode/qz/" + page.name).c_str(),
                                 [p](benchmark::State& s) { qz_decode_encode(s, *p); });
#ifdef QZ_HAVE_LIBTIFF
    benchmark::RegisterBenchmark(("G4Decode/libtiff/" + page.name).c_str(),
                                 [p](benchmark::State& s) { libtiff_decode(s, *p); });
    benchmark::RegisterBenchmark(("G4Encode/libtiff/" + page.name).c_str(),
                                 [p](benchmark::State& s) { libtiff_encode(s, *p); });
    benchmark::RegisterBenchmark(("G4DecodeEncode/libtiff/" + page.name).c_str(),
                                 [p](benchmark::State& s) { libtiff_decode_encode(s, *p); });
#endif
  }
}

}  // namespace

int main(int argc, char** argv) {
  register_all();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
