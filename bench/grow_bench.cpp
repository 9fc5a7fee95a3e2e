// Growth and erosion by 2 in both directions (dilation and erosion by a
// 3 x 3 square), run-coded, beside Leptonica's pixDilateBrick and
// pixErodeBrick 3 x 3 (symmetric boundary condition) on the same corpus
// pages.
//
// The run-coded step changes the page it is given, so every iteration
// works on a fresh copy of the page, made with the timer paused; Leptonica
// builds its result beside the page (its allocation is timed). The
// ImageGrow and ImageErode runs add what a caller of the export pays
// (check-out, check-in, teardown) on a duplicate of the page made with the
// timer paused. Two pages: a busy scan full of specks and a clean page of
// text. Qz_ReadBitPage and Qz_CodeBitRows time the two ends of the step
// on rows of bits apart (the page read into rows of bits; its rows coded
// back into run bytes), and the _Before rows the ways they replaced. The
// _Apart rows read and grow the ways before the horizontal growth was
// taken into the read (the flips of a word cleared when a flip falls in
// another; the horizontal pass apart). The _Earlier rows run the step the way
// before runs were read in pairs and a horizontal erosion taken into the
// read, and the _RunByRun rows read the page run by run. The _Untightened
// rows take every pair of runs in the widened and narrowed reads in the
// loop that starts the row (the way before the pairs after it had a loop
// of their own). The _Previous rows run the step the way before the
// reads marked flips in bytes and rows were read as the vertical step
// reached them (a whole page of bits read first, flips kept in registers);
// _WholePage, _FlipsStored and _PairsWithoutVectors put back one of
// those, or the pairs of whole runs taken one by one, alone. The
// _SparseRows and _DenseRows rows time the widened and narrowed reads and
// the coder on the page's rows of few run bytes a word (read with the
// flips in registers) and of many (flips listed; _FlipsInBytes marked in
// bytes, the way before) apart.
//
// Both sides allocate their results (megabytes) anew at every iteration.
// With glibc's default, moving thresholds such blocks come from the system
// and go back to it depending on what the heap did before, and on a
// virtual machine the page faults of fresh memory can cost more than the
// operation (either side's time grew several-fold with the heap's state).
// The benchmark keeps freed memory in the process (M_MMAP_THRESHOLD and
// M_TRIM_THRESHOLD fixed high), so that both sides are timed on memory that
// was touched before.
//
// The step's new rows are carved from shared chunks of 64 KiB (BlockCarver,
// lib/base/memory.h) and go back a chunk at a time; the fresh copy's rows
// are system blocks each (as a page read from a file is), so the rows the
// step frees at its commit still go one by one through the system heap.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <map>
#include <string>
#include <vector>

#include "bench_pages.h"
#include "support/bit_row_ways.h"
#include "lib/base/memory.h"
#include "lib/base/test_hooks.h"
#include "lib/clean/dilate.h"
#include "lib/image/io/image_table.h"
#include "lib/frame/session.h"
#include "lib/frame/working_image.h"
#include "lib/image/model/bit_page.h"
#include "lib/image/model/bitmap_resize.h"
#include "lib/image/model/image_logic.h"
#include "lib/image/model/run_bytes.h"
#include "qz40m32.h"

#ifdef QZ_HAVE_LEPTONICA
#include <leptonica/allheaders.h>
#endif

namespace {

using bench_pages::page_path;
using bench_pages::page_handle;
#ifdef QZ_HAVE_LEPTONICA
using bench_pages::leptonica_page;
#endif

// The runs of the page that are not empty.
long count_runs(const qz::BitmapHeader* image) {
  long runs = 0;
  for (uint32_t y = 0; y < image->height; ++y) {
    qz::RunReader reader(image->lines[y].runs);
    uint32_t length = 0;
    while (reader.next(length)) runs += length > 0;
  }
  return runs;
}

// The step on a fresh copy of the page every iteration; before reads the
// page into rows of bits and codes them back the ways before (flips into
// their words, one change at a time), for the before and after in one run;
// apart reads the page with the flips of a word cleared when a flip falls
// in another and grows horizontally in a pass of its own after the read
// (the ways before the growth was taken into the read); earlier reads
// every run alone and, for an erosion, erodes horizontally in a pass of its
// own after the read (the ways before runs were read in pairs and the
// erosion taken into the read).
void run_step(benchmark::State& state, const char* page, const char* commands, bool before, bool apart,
              bool earlier) {
  const bench_pages::BitRowWays ways(before);
  const bench_pages::RunByRun one_by_one(earlier);
  struct ErosionApart {
    explicit ErosionApart(bool on) : on_(on) {
      if (on_) qz::dilate_horizontal_after_read_for_tests(true);
    }
    ~ErosionApart() {
      if (on_) qz::dilate_horizontal_after_read_for_tests(false);
    }
    bool on_;
  } erosion_apart(earlier && commands[0] == 'h');
  struct Apart {
    explicit Apart(bool on) {
      qz::dilate_horizontal_after_read_for_tests(on);
      qz::bit_page_clear_flips_for_tests(on);
    }
    ~Apart() {
      qz::dilate_horizontal_after_read_for_tests(false);
      qz::bit_page_clear_flips_for_tests(false);
    }
  } apart_way(apart);
  const int16_t h = page_handle(page);
  if (h < 0) {
    state.SkipWithError("corpus page not read");
    return;
  }
  const qz::BitmapHeader* source = qz::image_slot(h)->bitmap;
  state.counters["runs"] = static_cast<double>(count_runs(source));
  for (auto _ : state) {
    state.PauseTiming();
    qz::BitmapHeader* copy = qz::copy_bitmap(source);
    state.ResumeTiming();
    qz::dilate_image(copy, 0, 0, commands);
    benchmark::DoNotOptimize(copy->lines);
    state.PauseTiming();
    qz::free_bitmap(copy, true);
    state.ResumeTiming();
  }
}

// The parts of the step on rows of bits: the page read into rows of bits
// (widened: each run read one column wider on each side, the horizontal
// growth by 2 taken into the read; narrowed: each run read one column
// narrower on each side, the horizontal erosion by 2 taken into the read;
// cleared: the flips of a word cleared
// when a flip falls in another, the way before), or its rows of bits
// coded back into run bytes (each freed at once).
void run_part(benchmark::State& state, const char* page, bool code, bool before, bool widened, bool cleared,
              bool narrowed, bool run_by_run) {
  const bench_pages::BitRowWays ways(before);
  const bench_pages::RunByRun one_by_one(run_by_run);
  const bench_pages::ClearedFlips cleared_way(cleared);
  const int16_t h = page_handle(page);
  if (h < 0) {
    state.SkipWithError("corpus page not read");
    return;
  }
  const qz::BitmapHeader* source = qz::image_slot(h)->bitmap;
  qz::BitPage bits(source->width, source->height);
  bits.read(*source);
  std::vector<uint8_t> scratch(qz::encode_bit_row_scratch(source->width));
  for (auto _ : state) {
    if (code) {
      for (uint32_t y = 0; y < source->height; ++y) {
        qz::mem_free(qz::encode_bit_row(bits.row(y), source->width, scratch.data()));
      }
    } else {
      qz::BitPage fresh(source->width, source->height);
      if (widened) {
        fresh.read_widened(*source, 1, 1);
      } else if (narrowed) {
        fresh.read_narrowed(*source, 1, 1);
      } else {
        fresh.read(*source);
      }
      benchmark::DoNotOptimize(fresh.row(0));
    }
  }
}

// The page's rows of bits coded into run bytes, each freed at once, into
// blocks of a carver when carved (as a step's rows are made), with the word
// coder before when coder_before, into a scratch and copied when in_scratch.
void code_rows(benchmark::State& state, const char* page, bool carved, bool coder_before, bool in_scratch) {
  const int16_t h = page_handle(page);
  if (h < 0) {
    state.SkipWithError("corpus page not read");
    return;
  }
  const qz::BitmapHeader* source = qz::image_slot(h)->bitmap;
  qz::BitPage bits(source->width, source->height);
  bits.read(*source);
  std::vector<uint8_t> scratch(qz::encode_bit_row_scratch(source->width));
  qz::bit_rows_code_before_for_tests(coder_before);
  qz::bit_rows_code_in_scratch_for_tests(in_scratch);
  for (auto _ : state) {
    qz::BlockCarver carver;
    for (uint32_t y = 0; y < source->height; ++y) {
      qz::mem_free(qz::encode_bit_row(bits.row(y), source->width, scratch.data(), carved ? &carver : nullptr));
    }
  }
  qz::bit_rows_code_before_for_tests(false);
  qz::bit_rows_code_in_scratch_for_tests(false);
}

// The page's rows of few run bytes (sparse: no more than three a word of
// bits, as the reader decides a row is read with its flips in registers)
// or of many (dense), alone, as a page of their own: what each costs in
// the widened and narrowed reads (part 0 and 1), and in the coder (part 2,
// the rows read plainly first).
void run_split(benchmark::State& state, const char* page, bool dense, int part) {
  const int16_t h = page_handle(page);
  if (h < 0) {
    state.SkipWithError("corpus page not read");
    return;
  }
  const qz::BitmapHeader* source = qz::image_slot(h)->bitmap;
  const size_t words = (size_t{source->width} + 63) / 64;
  std::vector<qz::LineRecord> lines;
  long bytes = 0;
  for (uint32_t y = 0; y < source->height; ++y) {
    const uint8_t* runs = source->lines[y].runs;
    size_t n = 0;
    if (runs) {
      n = 1;
      while (runs[n] != 0) ++n;
    }
    if ((n > 3 * words) == dense) {
      lines.push_back(source->lines[y]);
      bytes += static_cast<long>(n);
    }
  }
  if (lines.empty()) {
    state.SkipWithError("no such rows");
    return;
  }
  qz::BitmapHeader sub = *source;
  sub.lines = lines.data();
  sub.height = static_cast<uint32_t>(lines.size());
  // A label, not counters: counters that the first rows of the program do
  // not have stop its CSV output.
  state.SetLabel("rows=" + std::to_string(lines.size()) + " bytes=" + std::to_string(bytes));
  qz::BitPage bits(sub.width, sub.height);
  bits.read(sub);
  std::vector<uint8_t> scratch(qz::encode_bit_row_scratch(sub.width));
  for (auto _ : state) {
    if (part == 2) {
      qz::BlockCarver carver;
      for (uint32_t y = 0; y < sub.height; ++y) {
        qz::mem_free(qz::encode_bit_row(bits.row(y), sub.width, scratch.data(), &carver));
      }
    } else {
      qz::BitPage fresh(sub.width, sub.height);
      if (part == 0) {
        fresh.read_widened(sub, 1, 1);
      } else {
        fresh.read_narrowed(sub, 1, 1);
      }
      benchmark::DoNotOptimize(fresh.row(0));
    }
  }
}

// The export on a duplicate of the page every iteration.
void run_export(benchmark::State& state, const char* page, bool grow) {
  const int16_t h = page_handle(page);
  if (h < 0) {
    state.SkipWithError("corpus page not read");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    const int16_t copy = ImageDuplicate(h);
    state.ResumeTiming();
    if ((grow ? ImageGrow(copy, 2, 0) : ImageErode(copy, 2, 0)) != 0) {
      state.SkipWithError("export failed");
      break;
    }
    state.PauseTiming();
    FreeImage(copy);
    state.ResumeTiming();
  }
}

#ifdef QZ_HAVE_LEPTONICA
void leptonica_brick(benchmark::State& state, const char* page, bool dilate) {
  PIX* pix = leptonica_page(page);
  if (!pix) {
    state.SkipWithError("corpus page not read");
    return;
  }
  resetMorphBoundaryCondition(SYMMETRIC_MORPH_BC);
  for (auto _ : state) {
    PIX* out = dilate ? pixDilateBrick(nullptr, pix, 3, 3) : pixErodeBrick(nullptr, pix, 3, 3);
    benchmark::DoNotOptimize(out);
    pixDestroy(&out);
  }
}
#endif

[[maybe_unused]] const bool registered = [] {
  mallopt(M_MMAP_THRESHOLD, 512 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  for (const char* page : {"messy-scan", "clean-text"}) {
    const std::string at = std::string("/") + page;
    benchmark::RegisterBenchmark(("Qz_Grow2" + at).c_str(), run_step, page, "H2V2", false, false, false)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("Qz_Grow2_Before" + at).c_str(), run_step, page, "H2V2", true, false, false)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("Qz_Grow2_Apart" + at).c_str(), run_step, page, "H2V2", false, true, false)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("Qz_Grow2_Earlier" + at).c_str(), run_step, page, "H2V2", false, false, true)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("Qz_Grow2_Previous" + at).c_str(),
                                 [page](benchmark::State& state) {
                                   const bench_pages::FlipsStored stored(true);
                                   qz::dilate_bits_whole_page_for_tests(true);
                                   run_step(state, page, "H2V2", false, false, false);
                                   qz::dilate_bits_whole_page_for_tests(false);
                                 })
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("Qz_Grow2_PairsWithoutVectors" + at).c_str(),
                                 [page](benchmark::State& state) {
                                   qz::bit_page_read_pairs_without_vectors_for_tests(true);
                                   run_step(state, page, "H2V2", false, false, false);
                                   qz::bit_page_read_pairs_without_vectors_for_tests(false);
                                 })
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("Qz_Grow2_WholePage" + at).c_str(),
                                 [page](benchmark::State& state) {
                                   qz::dilate_bits_whole_page_for_tests(true);
                                   run_step(state, page, "H2V2", false, false, false);
                                   qz::dilate_bits_whole_page_for_tests(false);
                                 })
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("Qz_Grow2_FlipsStored" + at).c_str(),
                                 [page](benchmark::State& state) {
                                   const bench_pages::FlipsStored stored(true);
                                   run_step(state, page, "H2V2", false, false, false);
                                 })
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("Qz_Grow2_Untightened" + at).c_str(),
                                 [page](benchmark::State& state) {
                                   const bench_pages::PairsUntightened untightened(true);
                                   run_step(state, page, "H2V2", false, false, false);
                                 })
        ->Unit(benchmark::kMicrosecond);
#ifdef QZ_HAVE_LEPTONICA
    benchmark::RegisterBenchmark(("Leptonica_DilateBrick3x3" + at).c_str(), leptonica_brick, page, true)
        ->Unit(benchmark::kMicrosecond);
#endif
    benchmark::RegisterBenchmark(("Qz_Erode2" + at).c_str(), run_step, page, "h2v2", false, false, false)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("Qz_Erode2_Before" + at).c_str(), run_step, page, "h2v2", true, false, false)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("Qz_Erode2_Apart" + at).c_str(), run_step, page, "h2v2", false, true, false)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("Qz_Erode2_Earlier" + at).c_str(), run_step, page, "h2v2", false, false, true)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("Qz_Erode2_Previous" + at).c_str(),
                                 [page](benchmark::State& state) {
                                   const bench_pages::FlipsStored stored(true);
                                   qz::dilate_bits_whole_page_for_tests(true);
                                   run_step(state, page, "h2v2", false, false, false);
                                   qz::dilate_bits_whole_page_for_tests(false);
                                 })
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("Qz_Erode2_PairsWithoutVectors" + at).c_str(),
                                 [page](benchmark::State& state) {
                                   qz::bit_page_read_pairs_without_vectors_for_tests(true);
                                   run_step(state, page, "h2v2", false, false, false);
                                   qz::bit_page_read_pairs_without_vectors_for_tests(false);
                                 })
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("Qz_Erode2_WholePage" + at).c_str(),
                                 [page](benchmark::State& state) {
                                   qz::dilate_bits_whole_page_for_tests(true);
                                   run_step(state, page, "h2v2", false, false, false);
                                   qz::dilate_bits_whole_page_for_tests(false);
                                 })
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("Qz_Erode2_FlipsStored" + at).c_str(),
                                 [page](benchmark::State& state) {
                                   const bench_pages::FlipsStored stored(true);
                                   run_step(state, page, "h2v2", false, false, false);
                                 })
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("Qz_Erode2_Untightened" + at).c_str(),
                                 [page](benchmark::State& state) {
                                   const bench_pages::PairsUntightened untightened(true);
                                   run_step(state, page, "h2v2", false, false, false);
                                 })
        ->Unit(benchmark::kMicrosecond);
#ifdef QZ_HAVE_LEPTONICA
    benchmark::RegisterBenchmark(("Leptonica_ErodeBrick3x3" + at).c_str(), leptonica_brick, page, false)
        ->Unit(benchmark::kMicrosecond);
#endif
    // The coder alone, and coding into blocks of a carver (the step's way):
    // _CoderBefore with the word coder before words without changes went
    // without a branch, _Before coded into a scratch and copied too.
    for (const int way : {0, 1, 2, 3}) {
      static const char* const kNames[] = {"Qz_CodeBitRows_CoderBefore", "Qz_CodeBitRowsCarved",
                                           "Qz_CodeBitRowsCarved_CoderBefore", "Qz_CodeBitRowsCarved_Before"};
      benchmark::RegisterBenchmark((kNames[way] + at).c_str(),
                                   [page, way](benchmark::State& state) { code_rows(state, page, way != 0, way >= 2, way == 3); })
          ->Unit(benchmark::kMicrosecond);
    }
    for (const bool code : {false, true}) {
      for (const bool before : {false, true}) {
        const std::string name = std::string(code ? "Qz_CodeBitRows" : "Qz_ReadBitPage") + (before ? "_Before" : "");
        benchmark::RegisterBenchmark((name + at).c_str(), run_part, page, code, before, false, false, false, false)->Unit(benchmark::kMicrosecond);
      }
    }
    benchmark::RegisterBenchmark(("Qz_ReadBitPage_FlipsCleared" + at).c_str(), run_part, page, false, false, false,
                                 true, false, false)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("Qz_ReadBitPageWidened" + at).c_str(), run_part, page, false, false, true, false,
                                 false, false)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("Qz_ReadBitPageNarrowed" + at).c_str(), run_part, page, false, false, false, false,
                                 true, false)
        ->Unit(benchmark::kMicrosecond);
    for (const char* way : {"Widened", "Narrowed"}) {
      benchmark::RegisterBenchmark(("Qz_ReadBitPage" + std::string(way) + "_PairsWithoutVectors" + at).c_str(),
                                   [page, way](benchmark::State& state) {
                                     qz::bit_page_read_pairs_without_vectors_for_tests(true);
                                     run_part(state, page, false, false, *way == 'W', false, *way == 'N', false);
                                     qz::bit_page_read_pairs_without_vectors_for_tests(false);
                                   })
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(("Qz_ReadBitPage" + std::string(way) + "_FlipsStored" + at).c_str(),
                                   [page, way](benchmark::State& state) {
                                     const bench_pages::FlipsStored stored(true);
                                     run_part(state, page, false, false, *way == 'W', false, *way == 'N', false);
                                   })
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(("Qz_ReadBitPage" + std::string(way) + "_Untightened" + at).c_str(),
                                   [page, way](benchmark::State& state) {
                                     const bench_pages::PairsUntightened untightened(true);
                                     run_part(state, page, false, false, *way == 'W', false, *way == 'N', false);
                                   })
          ->Unit(benchmark::kMicrosecond);
    }
    for (const char* way : {"", "Widened", "Narrowed"}) {
      benchmark::RegisterBenchmark(("Qz_ReadBitPage" + std::string(way) + "_RunByRun" + at).c_str(), run_part, page,
                                   false, false, *way == 'W', false, *way == 'N', true)
          ->Unit(benchmark::kMicrosecond);
    }
    // The reads as before their vectors stored pairs by a fixed count, and
    // as before rows read in registers became colours eight words at once.
    using Switch = void (*)(bool);
    // _CombinedWordByWord: the rows of the vertical step combined word by
    // word, as before eight words at a time.
    struct Way {
      const char* suffix;
      Switch set;
      bool read_too;  // the read alone is timed that way too
    };
    // _FlipsInBytes: the busy rows' flips marked in a row of bytes, as
    // before they were listed (the stores by count were a way of that).
    const Way switches[] = {
        {"_FlipsInBytes", qz::bit_page_read_flips_in_bytes_for_tests, true},
        // _VectorsShortOfWidth: the vectors of pairs stop a pair's reach
        // short of the width, as before they went up to it.
        {"_VectorsShortOfWidth", qz::bit_page_vector_pairs_short_of_width_for_tests, true},
        {"_StoredByCount",
         [](bool on) {
           qz::bit_page_read_flips_in_bytes_for_tests(on);
           qz::bit_page_read_pairs_stored_by_count_for_tests(on);
         },
         true},
        {"_ColoursWordByWord", qz::bit_page_colours_word_by_word_for_tests, true},
        {"_CombinedWordByWord", [](bool on) { qz::test_hooks().dilate_combines_word_by_word = on; }, false}};
    for (const auto& [suffix, set, read_too] : switches) {
      for (const char* step : {"H2V2", "h2v2"}) {
        const std::string name = std::string(*step == 'H' ? "Qz_Grow2" : "Qz_Erode2") + suffix + at;
        benchmark::RegisterBenchmark(name.c_str(),
                                     [page, step, set](benchmark::State& state) {
                                       set(true);
                                       run_step(state, page, step, false, false, false);
                                       set(false);
                                     })
            ->Unit(benchmark::kMicrosecond);
      }
      for (const char* way : {"", "Widened", "Narrowed"}) {
        if (!read_too) break;
        benchmark::RegisterBenchmark(("Qz_ReadBitPage" + std::string(way) + suffix + at).c_str(),
                                     [page, way, set](benchmark::State& state) {
                                       set(true);
                                       run_part(state, page, false, false, *way == 'W', false, *way == 'N', false);
                                       set(false);
                                     })
            ->Unit(benchmark::kMicrosecond);
      }
    }
    for (const bool dense : {false, true}) {
      static const char* const kParts[] = {"Qz_ReadBitPageWidened", "Qz_ReadBitPageNarrowed", "Qz_CodeBitRowsCarved"};
      for (int part = 0; part < 3; ++part) {
        const std::string name = std::string(kParts[part]) + (dense ? "_DenseRows" : "_SparseRows") + at;
        benchmark::RegisterBenchmark(name.c_str(), run_split, page, dense, part)->Unit(benchmark::kMicrosecond);
      }
      for (int part = 0; part < 2 && dense; ++part) {
        benchmark::RegisterBenchmark((std::string(kParts[part]) + "_DenseRows_FlipsInBytes" + at).c_str(),
                                     [page, part](benchmark::State& state) {
                                       qz::bit_page_read_flips_in_bytes_for_tests(true);
                                       run_split(state, page, true, part);
                                       qz::bit_page_read_flips_in_bytes_for_tests(false);
                                     })
            ->Unit(benchmark::kMicrosecond);
      }
    }
    benchmark::RegisterBenchmark(("Qz_ImageGrow2" + at).c_str(), run_export, page, true)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("Qz_ImageErode2" + at).c_str(), run_export, page, false)->Unit(benchmark::kMicrosecond);
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
