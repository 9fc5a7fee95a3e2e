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
#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/base/settings_record.h"
#include "lib/image/io/image_table.h"
#include "qz40m32.h"
#include "support/heap_count.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kSlack = int64_t{4} << 20;

struct Settings {
  std::array<uint8_t, qz::kSettingsRecordSize> record{};
  std::string options;
  bool ok = false;
};

const Settings& full_cleanup() {
  static const Settings s = [] {
    Settings out;
    char options[1024] = {};
    const char* chosen = std::getenv("QZ_PEAK_SETTINGS");
    const std::string file = chosen ? std::string(chosen)
                                    : std::string(QZ_SOURCE_DIR) + "/examples/settings/full-cleanup.ini";
    out.ok = LoadControl(out.record.data(), options, sizeof options, file.c_str()) == 0;
    out.options = options;
    return out;
  }();
  return s;
}

std::string over_message;  // kept until the report is written

void BM_CleanupPeak(benchmark::State& state, const std::string& file) {
  if (!qz_bench::heap_counting()) {
    state.SkipWithError("heap not counted (sanitizer build)");
    return;
  }
  MsgSkip(-1);
  const Settings& settings = full_cleanup();
  const int16_t page = TbLoadImage(file.c_str(), nullptr);
  const qz::ImageRecord* record = page >= 0 ? qz::image_slot(page) : nullptr;
  if (!record || !settings.ok) {
    state.SkipWithError("page or settings not readable");
    return;
  }
  const int64_t unpacked = (int64_t{record->bitmap->width} + 7) / 8 * record->bitmap->height;
  int64_t most = 0;
  for (auto _ : state) {
    const int16_t copy = ImageDuplicate(page);
    qz_bench::heap_reset_peak();
    const int64_t before = qz_bench::heap_in_use();
    const int16_t result = Enhance(copy, settings.record.data(), settings.options.c_str());
    most = std::max(most, qz_bench::heap_peak() - before);
    FreeImage(copy);
    if (result != 0) {
      state.SkipWithError("Enhance failed");
      break;
    }
  }
  FreeImage(page);
  const int64_t bound = 2 * unpacked + kSlack;
  state.counters["page_MiB"] = double(unpacked) / (1 << 20);
  state.counters["peak_MiB"] = double(most) / (1 << 20);
  state.counters["over_MiB"] = double(most - bound) / (1 << 20);
  if (most > bound) {
    over_message = "peak " + std::to_string(most) + " bytes, over twice the page plus 4 MiB (" +
                   std::to_string(bound) + ")";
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
