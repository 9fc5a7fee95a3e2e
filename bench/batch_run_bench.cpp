// A file batch over the corpus pages ("qzshell job run" of a .bfx with the
// full clean-up settings) beside its peer, a shell loop of "qzshell process"
// over the same pages with the same settings. Both are whole processes, so
// the ratio Batch / Loop is what a user sees. A missing corpus or tool skips
// loudly. On a busy machine run it with --benchmark_enable_random_interleaving
// and repetitions.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

const std::string kSettings = std::string(QZ_SOURCE_DIR) + "/examples/settings/full-cleanup.ini";
const std::string kCorpus = QZ_CORPUS_DIR;
const std::string kShell = QZSHELL_PATH;

// A directory of this run's own, removed at exit.
std::string work_dir() {
  static const std::string dir = [] {
    std::string t = (fs::temp_directory_path() / "qz_batch_bench.XXXXXX").string();
    if (!::mkdtemp(t.data())) return std::string();
    std::atexit([] { std::error_code ec; fs::remove_all(work_dir(), ec); });
    return t;
  }();
  return dir;
}

bool ready(benchmark::State& state) {
  if (work_dir().empty() || !fs::exists(kShell) || !fs::exists(kSettings) || !fs::exists(kCorpus + "/specks.tif")) {
    state.SkipWithError("PEER OR CORPUS MISSING: qzshell, the corpus or full-cleanup.ini not found");
    return false;
  }
  return true;
}

void batch(benchmark::State& state) {
  if (!ready(state)) return;
  const std::string job = work_dir() + "/corpus.bfx";
  std::ofstream(job) << "[Clarvex 4.0 Batch Fixing]\nInputDir=" << kCorpus << "\nInputMask=*.tif\nOutputDir="
                     << work_dir() << "/batch\nOutputMask=*.fix\nRecurse=0\nRemoveInput=0\nFixedFormat=-t -4\n"
                     << "IniList=" << kSettings << "\n";
  // Every output is replaced each time: the first run writes them.
  const std::string cmd = "'" + kShell + "' job run '" + job + "' > /dev/null 2>&1";
  std::system(cmd.c_str());
  for (auto _ : state) {
    fs::remove_all(work_dir() + "/batch");
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("batch failed");
      break;
    }
  }
}

void loop(benchmark::State& state) {
  if (!ready(state)) return;
  const std::string out = work_dir() + "/loop";
  const std::string cmd = "mkdir -p '" + out + "' && for f in '" + kCorpus + "'/*.tif; do '" + kShell +
                          "' process \"$f\" '" + kSettings + "' '" + out +
                          "'/\"$(basename \"$f\" .tif)\".fix > /dev/null 2>&1 || exit 1; done";
  for (auto _ : state) {
    fs::remove_all(out);
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("loop failed");
      break;
    }
  }
}

BENCHMARK(batch)->Name("Corpus/Batch")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(loop)->Name("Corpus/Loop")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
