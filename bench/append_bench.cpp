// Appending one-line pages to a TIFF file through the SaveImage export
// ("APPEND=1"), 1,000 and 10,000 of them, and reading them back page by
// page, in order and backwards (TbLoadImage with QZPAGE): what the library
// keeps of the file's directory chain makes page n cost the same as page 1,
// so 10,000 pages take ten times as long as 1,000. At the end the growth of
// each case from 1,000 to 10,000 pages is printed (linear: about x10).
//
// Beside them: the same appends synced before each page's link (the test
// switch that keeps that path, to compare the two in one run); the same
// appends opening the file by name each time and seeking before every read
// and write (the test switches that keep the path before the descriptor
// kept between appends and the positioned reads and writes); the same
// appends reading the file's header again through the kept descriptor
// (the switch that keeps the path before the header was kept with it); the
// same appends writing the page's strips apart from its directory (the
// switch that keeps the path before they were held to go out together);
// the same appends setting the page's tags entry by entry in its held
// directory, each value a block of its own (the switch that keeps the path
// before the tags were kept apart from it);
// the same appends with TIFF_PAGENUMS (the first page's total is rewritten
// on each append, in place); appends that find nothing kept
// (as separate processes would: the chain is walked once per append, so
// that case grows with the square of the pages and runs to 2,000 only);
// and libtiff writing the same pages in one open, as tiffcp does.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "lib/base/test_hooks.h"
#include "lib/image/io/flex_io.h"
#include "lib/image/io/tiff_chain.h"
#include "qz40m32.h"

#ifdef QZ_HAVE_LIBTIFF
#include <tiffio.h>
#endif

namespace {

std::string bench_file(const char* what) {
  return (std::filesystem::temp_directory_path() /
          ("qz_append_bench_" + std::string(what) + "_" + std::to_string(::getpid()) + ".tif"))
      .string();
}

// A one-line page with a few black pixels.
int16_t one_line_page() {
  MsgSkip(-1);
  int16_t h = BlankImage(64, 1, 300, 300);
  const int32_t black[4] = {8, 0, 20, 0};
  BlackOut(h, black);
  return h;
}

// Writes pages one-line pages to file: a save, then pages - 1 appends.
// forget: drop what is kept of the chain before each append.
bool write_book(int16_t h, const std::string& file, int64_t pages, const char* extra, bool forget) {
  std::string first = std::string("-t4 ") + extra;
  std::string more = std::string("-t4 APPEND=1 ") + extra;
  if (SaveImage(h, file.c_str(), first.c_str()) != 0) return false;
  for (int64_t i = 1; i < pages; ++i) {
    if (forget) qz::tiff_chain_forget_all();
    if (SaveImage(h, file.c_str(), more.c_str()) != 0) return false;
  }
  return true;
}

void append_pages(benchmark::State& state, const char* extra, bool forget) {
  const int64_t pages = state.range(0);
  const std::string file = bench_file("append");
  const int16_t h = one_line_page();
  for (auto _ : state) {
    // The pages are on disk at the end: the sync that ends the batch counts.
    if (!write_book(h, file, pages, extra, forget) || qz::flex_sync_appended_files() != 0) {
      state.SkipWithError("SaveImage failed");
      break;
    }
  }
  FreeImage(h);
  std::remove(file.c_str());
  state.SetItemsProcessed(state.iterations() * pages);
  state.counters["us_per_page"] = benchmark::Counter(
      static_cast<double>(state.iterations() * pages), benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
      benchmark::Counter::kIs1000);
}

void qz_append(benchmark::State& state) { append_pages(state, "", false); }
void qz_append_sync_each_page(benchmark::State& state) {
  qz::test_hooks().append_syncs_each_page = true;
  append_pages(state, "", false);
  qz::test_hooks().append_syncs_each_page = false;
}
void qz_append_open_each_call(benchmark::State& state) {
  qz::test_hooks().append_reopens_each_call = true;
  qz::test_hooks().output_seeks_each_io = true;
  append_pages(state, "", false);
  qz::test_hooks().append_reopens_each_call = false;
  qz::test_hooks().output_seeks_each_io = false;
}
void qz_append_read_header_each_call(benchmark::State& state) {
  qz::test_hooks().append_reads_header_each_call = true;
  append_pages(state, "", false);
  qz::test_hooks().append_reads_header_each_call = false;
}
void qz_append_write_each_piece(benchmark::State& state) {
  qz::test_hooks().append_writes_each_piece = true;
  append_pages(state, "", false);
  qz::test_hooks().append_writes_each_piece = false;
}
// Both of the two above: the appends as they were before the header was
// kept and the strips held.
void qz_append_as_before_header_and_hold(benchmark::State& state) {
  qz::test_hooks().append_reads_header_each_call = true;
  qz::test_hooks().append_writes_each_piece = true;
  append_pages(state, "", false);
  qz::test_hooks().append_reads_header_each_call = false;
  qz::test_hooks().append_writes_each_piece = false;
}
void qz_append_tags_entry_by_entry(benchmark::State& state) {
  qz::test_hooks().tiff_directory_built_from_copies = true;
  append_pages(state, "", false);
  qz::test_hooks().tiff_directory_built_from_copies = false;
}
void qz_append_page_numbers(benchmark::State& state) { append_pages(state, "TIFF_PAGENUMS=1", false); }
void qz_append_nothing_kept(benchmark::State& state) { append_pages(state, "", true); }

// Every page of the file in order, as a caller reads while TbMorePages
// says there are more (backwards: from the last page to the first, each
// read asking for a page the one before it did not lead to).
void read_pages(benchmark::State& state, bool backwards) {
  const int64_t pages = state.range(0);
  const std::string file = bench_file("read");
  const int16_t h = one_line_page();
  if (!write_book(h, file, pages, "", false)) state.SkipWithError("SaveImage failed");
  FreeImage(h);
  for (auto _ : state) {
    qz::tiff_chain_forget_all();
    for (int64_t i = 1; i <= pages; ++i) {
      const int64_t n = backwards ? pages + 1 - i : i;
      std::string options = "QZPAGE=" + std::to_string(n);
      int16_t page = TbLoadImage(file.c_str(), options.c_str());
      if (page < 0) {
        state.SkipWithError("TbLoadImage failed");
        break;
      }
      FreeImage(page);
    }
  }
  std::remove(file.c_str());
  state.SetItemsProcessed(state.iterations() * pages);
}

void qz_read_in_order(benchmark::State& state) { read_pages(state, false); }
void qz_read_backwards(benchmark::State& state) { read_pages(state, true); }

#ifdef QZ_HAVE_LIBTIFF
void libtiff_one_open(benchmark::State& state) {
  const int64_t pages = state.range(0);
  const std::string file = bench_file("libtiff");
  TIFFSetWarningHandler(nullptr);
  uint8_t row[8] = {0x00, 0xFF, 0xF0, 0, 0, 0, 0, 0};
  for (auto _ : state) {
    TIFF* tif = TIFFOpen(file.c_str(), "w");
    if (!tif) {
      state.SkipWithError("TIFFOpen failed");
      break;
    }
    for (int64_t i = 0; i < pages; ++i) {
      TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 64u);
      TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1u);
      TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
      TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
      TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
      TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
      TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1u);
      TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
      TIFFWriteScanline(tif, row, 0, 0);
      TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
  }
  std::remove(file.c_str());
  state.SetItemsProcessed(state.iterations() * pages);
}
#endif

// The console report, then the growth of each case from its 1,000-page
// run to its largest.
class GrowthReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
      const std::string name = r.run_name.function_name;
      const long pages = std::stol(r.run_name.args);
      times_[name][pages] = r.GetAdjustedRealTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nGrowth from 1,000 pages (linear: the same factor as the pages):\n");
    for (const auto& [name, by_pages] : times_) {
      auto base = by_pages.find(1000);
      if (base == by_pages.end()) continue;
      for (const auto& [pages, time] : by_pages) {
        if (pages == 1000) continue;
        std::printf("  %-28s %6ld pages: x%.1f the time for x%.1f the pages\n", name.c_str(), pages,
                    time / base->second, pages / 1000.0);
      }
    }
  }

 private:
  std::map<std::string, std::map<long, double>> times_;
};

[[maybe_unused]] const bool registered = [] {
  benchmark::RegisterBenchmark("Qz_Append", qz_append)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Qz_AppendSyncEachPage", qz_append_sync_each_page)
      ->Arg(1000)
      ->Arg(10000)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Qz_AppendOpenEachCall", qz_append_open_each_call)
      ->Arg(1000)
      ->Arg(10000)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Qz_AppendReadHeaderEachCall", qz_append_read_header_each_call)
      ->Arg(1000)
      ->Arg(10000)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Qz_AppendWriteEachPiece", qz_append_write_each_piece)
      ->Arg(1000)
      ->Arg(10000)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Qz_AppendAsBeforeHeaderAndHold", qz_append_as_before_header_and_hold)
      ->Arg(1000)
      ->Arg(10000)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Qz_AppendTagsEntryByEntry", qz_append_tags_entry_by_entry)
      ->Arg(1000)
      ->Arg(10000)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Qz_AppendPageNumbers", qz_append_page_numbers)
      ->Arg(1000)
      ->Arg(10000)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Qz_AppendNothingKept", qz_append_nothing_kept)
      ->Arg(1000)
      ->Arg(2000)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Qz_ReadInOrder", qz_read_in_order)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Qz_ReadBackwards", qz_read_backwards)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
#ifdef QZ_HAVE_LIBTIFF
  benchmark::RegisterBenchmark("Libtiff_OneOpen", libtiff_one_open)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
#endif
  return true;
}();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  GrowthReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
