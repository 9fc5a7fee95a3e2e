/*
 * Loads the page and the settings once, runs Enhance on a new duplicate in each round and keeps
 * the largest rise of the heap peak above what was in use just before the call. Failures come back
 * as text in the result's error field. The figures rest on the replaced malloc family, so nothing
 * is loaded or measured when heap counting is off.
 */
#include "support/cleanup_peak.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "lib/base/settings_record.h"
#include "lib/image/io/image_table.h"
#include "qz40m32.h"
#include "support/heap_count.h"

namespace qz_bench {
namespace {

struct Settings {
  std::array<uint8_t, qz::kSettingsRecordSize> record{};
  std::string options;
  bool ok = false;
};

Settings load_settings(const std::string& file) {
  Settings out;
  char options[1024] = {};
  out.ok = LoadControl(out.record.data(), options, sizeof options, file.c_str()) == 0;
  out.options = options;
  return out;
}

// The static is filled on the first call, so a later change of the environment variable has no
// effect in this process.
const Settings& full_cleanup() {
  static const Settings s = [] {
    const char* chosen = std::getenv("QZ_PEAK_SETTINGS");
    return load_settings(chosen ? std::string(chosen)
                                : std::string(QZ_SOURCE_DIR) + "/examples/settings/full-cleanup.ini");
  }();
  return s;
}

}  // namespace

CleanupPeak measure_cleanup_peak(const std::string& file, int runs, const std::string& chosen) {
  CleanupPeak out;
  if (!heap_counting()) {
    out.error = "heap not counted (sanitizer build)";
    return out;
  }
  MsgSkip(-1);
  const Settings other = chosen.empty() ? Settings{} : load_settings(chosen);
  const Settings& settings = chosen.empty() ? full_cleanup() : other;
  const int16_t page = TbLoadImage(file.c_str(), nullptr);
  const qz::ImageRecord* record = page >= 0 ? qz::image_slot(page) : nullptr;
  if (!record || !settings.ok) {
    if (page >= 0) FreeImage(page);
    out.error = "page or settings not readable";
    return out;
  }
  // A page 2550 wide and 3300 high takes 319 * 3300 = 1,052,700 bytes.
  out.unpacked = (int64_t{record->bitmap->width} + 7) / 8 * record->bitmap->height;
  for (int i = 0; i < runs; ++i) {
    const int16_t copy = ImageDuplicate(page);
    // The duplicate must exist before the reset and the baseline reading, or its own blocks would
    // count towards the peak.
    heap_reset_peak();
    const int64_t before = heap_in_use();
    const int16_t result = Enhance(copy, settings.record.data(), settings.options.c_str());
    out.peak = std::max(out.peak, heap_peak() - before);
    FreeImage(copy);
    if (result != 0) {
      out.error = "Enhance failed";
      break;
    }
  }
  FreeImage(page);
  return out;
}

}  // namespace qz_bench
