// The run driver's processing of a corpus page (a settings file read by the
// document, load, clean-up and save through EngineImage into a temporary,
// then copied to the output: what `qzshell process` does) beside the
// library's exports called directly with the same settings file
// (LoadControl, TbLoadImage, Enhance, SaveImage). Named Kind/page, so the
// two of a page stand together; the ratio Driver / Exports is the driver's
// cost. On a busy machine run it with --benchmark_enable_random_interleaving
// and repetitions, so that a change of load does not fall on one side. A
// missing corpus skips loudly.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/doc/run_driver.h"
#include "qz40m32.h"

namespace {

const std::string kSettings = std::string(QZ_SOURCE_DIR) + "/examples/settings/full-cleanup.ini";

struct Quiet : qz::app::RunHooks {
  void Box(const std::string& text, const std::string& caption) override {
    std::fprintf(stderr, "[box] %s: %s\n", caption.c_str(), text.c_str());
  }
};

// A directory of this run's own, removed at exit.
char g_dir[] = "/tmp/qz_run_bench.XXXXXX";

std::string out_dir() {
  static const bool made = [] {
    if (!::mkdtemp(g_dir)) return false;
    std::atexit([] { std::filesystem::remove_all(g_dir); });
    return true;
  }();
  return made ? g_dir : ".";
}

void driver(benchmark::State& state, std::string page) {
  qz::app::IniRunDocument doc;
  if (!doc.Load(kSettings)) {
    state.SkipWithError("settings file missing");
    return;
  }
  Quiet hooks;
  const std::string out = out_dir() + "/driver.tif";
  for (auto _ : state) {
    qz::app::RunDriver run(doc, hooks, nullptr);
    run.set_input(page);
    if (run.Process(false) != qz::app::RunDriver::Result::Done) {
      state.SkipWithError("run failed");
      break;
    }
    // The tool's copy to its output.
    std::filesystem::copy_file(run.output(), out, std::filesystem::copy_options::overwrite_existing);
    std::remove(run.output().c_str());
  }
}

void exports(benchmark::State& state, std::string page) {
  const std::string out = out_dir() + "/exports.tif";
  MsgSkip(-1);
  for (auto _ : state) {
    unsigned char record[230];
    char options[32000];
    if (LoadControl(record, options, sizeof options, kSettings.c_str()) != 0) {
      state.SkipWithError("settings file missing");
      break;
    }
    const std::string words = std::string(" ") + options;
    const int16_t h = TbLoadImage(page.c_str(), ("QZPAGE=1" + words).c_str());
    if (h < 0 || Enhance(h, record, words.c_str()) != 0 || SaveImage(h, out.c_str(), words.c_str()) != 0) {
      state.SkipWithError("exports failed");
      break;
    }
    FreeImage(h);
  }
}

int register_all() {
  std::vector<std::string> pages;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(QZ_CORPUS_DIR, ec))
    if (e.path().extension() == ".tif") pages.push_back(e.path().string());
  std::sort(pages.begin(), pages.end());
  if (pages.empty()) std::fprintf(stderr, "run_driver_bench: NO CORPUS PAGES in %s: nothing measured\n", QZ_CORPUS_DIR);
  for (const std::string& p : pages) {
    const std::string name = std::filesystem::path(p).stem().string();
    benchmark::RegisterBenchmark(("Driver/" + name).c_str(), driver, p)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Exports/" + name).c_str(), exports, p)->Unit(benchmark::kMillisecond);
  }
  return 0;
}
const int registered = register_all();

}  // namespace

BENCHMARK_MAIN();
