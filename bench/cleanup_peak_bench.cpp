// The clean-up's memory beside the page it works on: Enhance with
// examples/settings/full-cleanup.ini on every corpus page and every real
// page (../shared/real), each on a fresh copy made outside the count. The
// counters give the unpacked page (rows of (width + 7) / 8 bytes), the
// most heap the call had in use at once above what was in use before it
// (every malloc of the process counted, support/heap_count.h), and that
// peak less the bound of twice the page plus 4 MiB: "over" above 0 is a
// page the clean-up takes too much memory for, and the benchmark says so
// as an error. QZ_PEAK_SETTINGS=FILE takes another control file (one step
// at a time, to find the step that takes the most). Under AddressSanitizer nothing is counted and each
// benchmark is skipped.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "qz40m32.h"
#include "support/cleanup_peak.h"

namespace {

namespace fs = std::filesystem;

std::string over_message;  // kept until the report is written

void BM_CleanupPeak(benchmark::State& state, const std::string& file) {
  qz_bench::CleanupPeak measured;
  for (auto _ : state) measured = qz_bench::measure_cleanup_peak(file, 1);
  if (!measured.error.empty()) {
    over_message = measured.error;
    state.SkipWithError(over_message.c_str());
    return;
  }
  state.counters["page_MiB"] = double(measured.unpacked) / (1 << 20);
  state.counters["peak_MiB"] = double(measured.peak) / (1 << 20);
  state.counters["over_MiB"] = double(measured.peak - measured.bound()) / (1 << 20);
  if (measured.peak > measured.bound()) {
    over_message = "peak " + std::to_string(measured.peak) +
                   " bytes, over twice the page plus 4 MiB (" + std::to_string(measured.bound()) + ")";
    state.SkipWithError(over_message.c_str());
  }
}

std::vector<std::string> pages() {
  std::vector<std::string> out;
  for (const fs::path& dir : {fs::path(QZ_CORPUS_DIR), fs::path(QZ_SOURCE_DIR) / ".." / "shared" / "real"}) {
    std::error_code error;
    std::vector<std::string> here;
    for (const auto& entry : fs::directory_iterator(dir, error)) {
      const std::string ext = entry.path().extension().string();
      if (ext == ".tif" || ext == ".tiff") here.push_back(entry.path().string());
    }
    std::sort(here.begin(), here.end());
    out.insert(out.end(), here.begin(), here.end());
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  TbInitialize("cleanup_peak_bench");
  for (const std::string& file : pages()) {
    benchmark::RegisterBenchmark(("CleanupPeak/" + fs::path(file).stem().string()).c_str(),
                                 BM_CleanupPeak, file)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  TbDone();
  return 0;
}
