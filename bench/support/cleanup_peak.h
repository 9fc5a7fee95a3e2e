// The clean-up's memory on one page, as the benchmark and the test of its
// bound measure it: Enhance with examples/settings/full-cleanup.ini (or
// the control file QZ_PEAK_SETTINGS names) on a fresh copy of the page
// made outside the count, and the most heap the call had in use at once
// above what was in use before it (every malloc of the process counted,
// heap_count.h). The bound is twice the unpacked page (rows of
// (width + 7) / 8 bytes) plus 4 MiB.
#pragma once

#include <cstdint>
#include <string>

namespace qz_bench {

struct CleanupPeak {
  std::string error;     // empty when measured
  int64_t unpacked = 0;  // bytes of the unpacked page
  int64_t peak = 0;      // the most in use at once during the clean-ups
  int64_t bound() const { return 2 * unpacked + (int64_t{4} << 20); }
};

// Runs the clean-up `runs` times on copies of the page in `file`; the
// figure is the highest peak of those runs. settings, when not empty, is
// the control file to clean up with instead. The session (TbInitialize) is
// the caller's.
CleanupPeak measure_cleanup_peak(const std::string& file, int runs, const std::string& settings = "");

}  // namespace qz_bench
