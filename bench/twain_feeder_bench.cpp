// Ten 300-dpi feeder pages from SANE's test backend: qztwain (through the
// acquirer and libqztwain.so, one BMP file a page) beside scanimage --batch
// (one PNM file a page), each a whole process run in a private SANE
// configuration.
#include <benchmark/benchmark.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

// Owns a temporary directory that holds the SANE configuration and is also the working directory
// of each command, so the scanned images are removed along with it.
struct Setup {
  std::string dir, qztwain;
  bool has_scanimage = false;
  Setup() {
    char tmpl[] = "/tmp/qz-twain-benchXXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir = tmpl;
    std::ofstream(dir + "/dll.conf") << "test\n";
    std::ofstream(dir + "/test.conf") << "number_of_devices 2\ntest-picture \"Grid\"\n";
    // Set in this process so that the commands started through std::system inherit it.
    setenv("SANE_CONFIG_DIR", dir.c_str(), 1);
    char exe[PATH_MAX];
    // readlink writes no terminating zero, so the string is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
      std::string path(exe, static_cast<size_t>(n));
      // The qztwain program is expected in the directory of the benchmark's own executable.
      qztwain = path.substr(0, path.rfind('/')) + "/qztwain";
    }
    has_scanimage = std::system("command -v scanimage >/dev/null 2>&1") == 0;
    if (!has_scanimage) std::fprintf(stderr, "*** scanimage missing: the peer benchmark cannot run ***\n");
  }
  ~Setup() {
    if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
  }
  // A nonzero status from the cd or from the command ends the loop and marks the benchmark as
  // failed.
  void Run(benchmark::State& state, const std::string& cmd) {
    for (auto _ : state) {
      if (std::system(("cd '" + dir + "' && " + cmd + " >/dev/null 2>&1").c_str()) != 0) {
        state.SkipWithError(("failed: " + cmd).c_str());
        break;
      }
    }
  }
};

Setup& setup() {
  // Built on first use, before the timed loop starts, and destroyed at normal exit.
  static Setup s;
  return s;
}

void BM_QztwainFeeder10(benchmark::State& state) {
  setup().Run(state, "'" + setup().qztwain + "' scan test:0 page.bmp --res 300 --feeder 10");
}

void BM_ScanimageBatch10(benchmark::State& state) {
  if (!setup().has_scanimage) {
    state.SkipWithError("scanimage missing: no peer to compare with");
    return;
  }
  setup().Run(state,
              "scanimage -d test:0 --resolution 300 --depth 1 --source 'Automatic Document Feeder' "
              "--batch=page%d.pnm --batch-count=10");
}

// Wall time is used because the work happens in child processes, whose CPU time the benchmark's
// own thread does not show.
BENCHMARK(BM_QztwainFeeder10)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_ScanimageBatch10)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
