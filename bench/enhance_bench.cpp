// The clean-up pipeline per corpus page, beside its peers on the same page:
//
//  - Enhance with the settings of examples/settings/deskew.ini and
//    despeckle.ini together (the deskew fields of the one, the despeckle
//    fields of the other) beside Leptonica's pixDeskew plus pixSelectBySize
//    keeping the 8-connected objects wider or higher than 2 pixels, both on
//    the page in memory (each run on a fresh copy made outside the timing);
//  - Enhance with examples/settings/full-cleanup.ini, reported beside them;
//  - with QZ_BENCH_FIRST_PATHS set in the environment, the full clean-up
//    again on the paths the test hooks keep from before the faster ones
//    (lib/base/test_hooks.h: the landscape line count and its turn of a
//    copy of the page, the dot-shading scan, the isolated specks'
//    whole-page logic, copy of the page and search of the whole page for
//    the characters beside the specks, the shears' rows through the run
//    writer, the isolated specks found through the object finder's table,
//    the upside-down check's smear of a copy of the page),
//    beside the default paths in the same run, the full clean-up with only
//    the latest replaced paths (full-cleanup-previous), the full clean-up
//    with only the shears' rows through the run writer,
//    and the steps those hooks touch alone on the page (the landscape line
//    count, the dot-shading scan), each on both paths;
//  - the whole program, `qzenhance PAGE OUT -c full-cleanup.ini` (load,
//    clean, save G4), beside the whole `unpaper` program with its defaults
//    on the same page as PBM (written once, outside the timing), each
//    started with posix_spawn and waited for.
//
// Benchmarks are named Kind/what/page, so the peers of a page stand
// together. Pages missing from the corpus, a missing unpaper or a missing
// qzenhance beside this program skip their benchmarks.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_pages.h"
#include "lib/base/settings_record.h"
#include "lib/base/test_hooks.h"
#include "lib/clean/dot_shading.h"
#include "lib/clean/orientation.h"
#include "lib/image/io/image_table.h"
#include "qz40m32.h"

#ifdef QZ_HAVE_LEPTONICA
#include <leptonica/allheaders.h>
#endif

extern char** environ;

namespace {

namespace fs = std::filesystem;
using qz::SettingsKey;

const char* const kPages[] = {"black-border",   "clean-text",    "dot-shading", "inverse-band",
                              "messy-scan",     "ruled-lines",   "skew-minus-3.2",
                              "skew-plus-1.7",  "specks",        "turned-90",   "upside-down"};

std::string settings_file(const char* name) {
  return std::string(QZ_SOURCE_DIR) + "/examples/settings/" + name;
}

// A settings record and its option words, read from a control file.
struct Settings {
  std::array<uint8_t, qz::kSettingsRecordSize> record{};
  std::string options;
  bool ok = false;
};

Settings load_settings(const char* name) {
  Settings s;
  char options[1024] = {};
  s.ok = LoadControl(s.record.data(), options, sizeof options, settings_file(name).c_str()) == 0;
  s.options = options;
  return s;
}

// deskew.ini's deskew fields and despeckle.ini's despeckle fields.
Settings deskew_and_despeckle() {
  Settings deskew = load_settings("deskew.ini");
  const Settings despeckle = load_settings("despeckle.ini");
  deskew.ok = deskew.ok && despeckle.ok;
  for (SettingsKey k : {SettingsKey::despeckhorizontal, SettingsKey::despeckvertical,
                        SettingsKey::despeckisolated, SettingsKey::despeckisolatedwidth}) {
    qz::settings_set(deskew.record.data(), k, qz::settings_get(despeckle.record.data(), k));
  }
  if (!despeckle.options.empty()) deskew.options += " " + despeckle.options;
  return deskew;
}

void BM_Enhance(benchmark::State& state, const char* page, const Settings* settings) {
  MsgSkip(-1);
  const int16_t h = bench_pages::page_handle(page);
  if (h < 0 || !settings->ok) {
    state.SkipWithError("page or settings not readable");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    const int16_t copy = ImageDuplicate(h);
    state.ResumeTiming();
    const int16_t result = Enhance(copy, settings->record.data(), settings->options.c_str());
    state.PauseTiming();
    FreeImage(copy);
    if (result != 0) {
      state.SkipWithError("Enhance failed");
      break;
    }
    state.ResumeTiming();
  }
}

// The full clean-up with the hooks that keep the first ways of the
// clean-up's steps switched on for its length.
void BM_EnhanceFirstPaths(benchmark::State& state, const char* page, const Settings* settings) {
  qz::TestHooks& hooks = qz::test_hooks();
  const qz::TestHooks saved = hooks;
  hooks.landscape_count_by_row_copies = true;
  hooks.landscape_count_by_run_ranges = true;
  hooks.shade_rows_copied = true;
  hooks.speck_whole_page_logic = true;
  hooks.landscape_turns_a_copy = true;
  hooks.speck_before_copied = true;
  hooks.speck_characters_whole_page = true;
  hooks.shear_rows_through_writer = true;
  hooks.speck_finder_by_object_table = true;
  hooks.shade_chain_every_segment = true;
  hooks.shade_rows_by_run_range = true;
  hooks.shade_gaps_run_by_run = true;
  hooks.upside_down_smears_a_copy = true;
  hooks.landscape_count_reads_whole_rows = true;
  BM_Enhance(state, page, settings);
  hooks = saved;
}

// The full clean-up on the ways the latest faster paths replaced: the
// isolated specks found through the object finder's table of every object,
// the dot-shading chains reading every segment of the lines they search,
// each line's runs through the run range and its gaps looked for run by
// run, the upside-down check smearing a copy of the page, the landscape
// line count reading every row to its end.
void BM_EnhancePrevious(benchmark::State& state, const char* page, const Settings* settings) {
  qz::TestHooks& hooks = qz::test_hooks();
  const qz::TestHooks saved = hooks;
  hooks.speck_finder_by_object_table = true;
  hooks.shade_chain_every_segment = true;
  hooks.shade_rows_by_run_range = true;
  hooks.shade_gaps_run_by_run = true;
  hooks.upside_down_smears_a_copy = true;
  hooks.landscape_count_reads_whole_rows = true;
  BM_Enhance(state, page, settings);
  hooks = saved;
}

// The full clean-up with only the shears' rows written through the run
// writer, the way before.
void BM_EnhanceShearWriter(benchmark::State& state, const char* page, const Settings* settings) {
  qz::TestHooks& hooks = qz::test_hooks();
  const bool saved = hooks.shear_rows_through_writer;
  hooks.shear_rows_through_writer = true;
  BM_Enhance(state, page, settings);
  hooks.shear_rows_through_writer = saved;
}

// One step alone on the page as loaded (it only reads the page), on the
// first path (first = true) or the default one; the line count also
// through the run ranges (the way before it read the run bytes directly).
enum class Step { kLineCount, kLineCountByRanges, kShadeScan, kShadeScanEverySegment };

void BM_Step(benchmark::State& state, const char* page, Step step, bool first) {
  MsgSkip(-1);
  const int16_t h = bench_pages::page_handle(page);
  if (h < 0) {
    state.SkipWithError("page not readable");
    return;
  }
  const qz::BitmapHeader* bitmap = qz::image_slot(h)->bitmap;
  qz::ShadeParams shade;
  shade.resolution = 300;
  shade.min_width = 300;
  shade.min_height = 50;
  shade.max_speck = 5;
  qz::TestHooks& hooks = qz::test_hooks();
  const qz::TestHooks saved = hooks;
  hooks.landscape_count_by_row_copies = first;
  hooks.landscape_count_by_run_ranges = step == Step::kLineCountByRanges;
  hooks.landscape_count_reads_whole_rows = first || step == Step::kLineCountByRanges;
  hooks.shade_rows_copied = first;
  hooks.shade_chain_every_segment = first || step == Step::kShadeScanEverySegment;
  hooks.shade_rows_by_run_range = first || step == Step::kShadeScanEverySegment;
  hooks.shade_gaps_run_by_run = first || step == Step::kShadeScanEverySegment;
  for (auto _ : state) {
    if (step != Step::kShadeScan && step != Step::kShadeScanEverySegment) {
      benchmark::DoNotOptimize(qz::landscape_line_count(bitmap, 300));
    } else {
      benchmark::DoNotOptimize(qz::shade_scan(bitmap, shade).size());
    }
  }
  hooks = saved;
}

#ifdef QZ_HAVE_LEPTONICA
void BM_LeptonicaDeskewDespeckle(benchmark::State& state, const char* page) {
  PIX* pix = bench_pages::leptonica_page(page);
  if (!pix) {
    state.SkipWithError("page not readable");
    return;
  }
  for (auto _ : state) {
    PIX* straight = pixDeskew(pix, 0);
    PIX* kept = pixSelectBySize(straight, 2, 2, 8, L_SELECT_IF_EITHER, L_SELECT_IF_GT, nullptr);
    benchmark::DoNotOptimize(kept);
    pixDestroy(&kept);
    pixDestroy(&straight);
  }
}
#endif

// ---- Whole programs ----------------------------------------------------------

fs::path work_dir() {
  static const fs::path dir = [] {
    char name[] = "/tmp/qz_enhance_bench.XXXXXX";
    const char* made = mkdtemp(name);
    return made ? fs::path(made) : fs::path();
  }();
  return dir;
}

fs::path own_dir() {
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec).parent_path();
}

// Runs the program (found on PATH when it has no slash) with its output
// thrown away; true when it exits with 0.
bool run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_QzenhanceProcess(benchmark::State& state, const char* page) {
  const std::string program = (own_dir() / "qzenhance").string();
  const std::string out = (work_dir() / (std::string(page) + ".qz.tif")).string();
  const std::string in = bench_pages::page_path(page);
  if (!fs::exists(program) || !fs::exists(in) || work_dir().empty()) {
    state.SkipWithError("qzenhance or the page missing");
    return;
  }
  const std::vector<std::string> argv = {program, in, out, "-c", settings_file("full-cleanup.ini")};
  for (auto _ : state) {
    if (!run(argv)) {
      state.SkipWithError("qzenhance failed");
      break;
    }
  }
}

// The page as PBM (P4, 1 black), written once from the libtiff-decoded rows.
std::string pbm_page(const char* page) {
  const std::string file = (work_dir() / (std::string(page) + ".pbm")).string();
  if (fs::exists(file)) return file;
  const bench_pages::PackedPage& p = bench_pages::corpus_page(page);
  if (p.rows.empty() || work_dir().empty()) return "";
  std::ofstream out(file, std::ios::binary);
  out << "P4\n" << p.width << " " << p.height << "\n";
  const size_t bytes = (p.width + 7) / 8;
  std::vector<uint8_t> row(bytes);
  for (const std::vector<uint8_t>& r : p.rows) {
    for (size_t i = 0; i < bytes; ++i) row[i] = p.polarity == 0 ? r[i] : static_cast<uint8_t>(~r[i]);
    if (p.width % 8) row[bytes - 1] &= static_cast<uint8_t>(0xFF00 >> (p.width % 8));
    out.write(reinterpret_cast<const char*>(row.data()), static_cast<std::streamsize>(bytes));
  }
  out.close();
  return out ? file : "";
}

void BM_UnpaperProcess(benchmark::State& state, const char* page) {
  const std::string in = pbm_page(page);
  if (in.empty()) {
    state.SkipWithError("page not readable");
    return;
  }
  const std::string out = (work_dir() / (std::string(page) + ".unpaper.pbm")).string();
  const std::vector<std::string> argv = {"unpaper", "--overwrite", in, out};
  for (auto _ : state) {
    if (!run(argv)) {
      state.SkipWithError("unpaper failed or missing");
      break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  TbInitialize("enhance_bench");
  static const Settings both = deskew_and_despeckle();
  static const Settings full = load_settings("full-cleanup.ini");
  const bool first_paths = std::getenv("QZ_BENCH_FIRST_PATHS") != nullptr;
  for (const char* page : kPages) {
    const std::string at = std::string("/") + page;
    benchmark::RegisterBenchmark(("Enhance/deskew+despeckle" + at).c_str(), BM_Enhance, page, &both)
        ->Unit(benchmark::kMillisecond);
#ifdef QZ_HAVE_LEPTONICA
    benchmark::RegisterBenchmark(("Leptonica/deskew+2x2" + at).c_str(),
                                 BM_LeptonicaDeskewDespeckle, page)
        ->Unit(benchmark::kMillisecond);
#endif
    benchmark::RegisterBenchmark(("Enhance/full-cleanup" + at).c_str(), BM_Enhance, page, &full)
        ->Unit(benchmark::kMillisecond);
    if (first_paths) {
      benchmark::RegisterBenchmark(("Enhance/full-cleanup-first-paths" + at).c_str(),
                                   BM_EnhanceFirstPaths, page, &full)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("Enhance/full-cleanup-previous" + at).c_str(),
                                   BM_EnhancePrevious, page, &full)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("Enhance/full-cleanup-shear-writer" + at).c_str(),
                                   BM_EnhanceShearWriter, page, &full)
          ->Unit(benchmark::kMillisecond);
      for (const bool first : {true, false}) {
        const std::string path = first ? "-first" + at : "-now" + at;
        benchmark::RegisterBenchmark(("Step/line-count" + path).c_str(), BM_Step, page,
                                     Step::kLineCount, first)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Step/shade-scan" + path).c_str(), BM_Step, page,
                                     Step::kShadeScan, first)
            ->Unit(benchmark::kMillisecond);
      }
      benchmark::RegisterBenchmark(("Step/shade-scan-every-segment" + at).c_str(), BM_Step, page,
                                   Step::kShadeScanEverySegment, false)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("Step/line-count-ranges" + at).c_str(), BM_Step, page,
                                   Step::kLineCountByRanges, false)
          ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark(("Process/qzenhance-c-full-cleanup" + at).c_str(),
                                 BM_QzenhanceProcess, page)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("Process/unpaper" + at).c_str(), BM_UnpaperProcess, page)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  if (!work_dir().empty()) fs::remove_all(work_dir(), ec);
  TbDone();
  return 0;
}
