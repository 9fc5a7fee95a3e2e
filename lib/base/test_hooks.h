// The switches tests use to inject failures and to force rare paths, held
// in one place. The library reads them; only tests change them (through
// the setters beside each module: mem_fail_after, flex_fail_writes_after,
// crash_at_write, set_lock_wait_ms, transpose_use_runs_only_for_tests).
// At load every switch is off.
#pragma once

namespace qz {

struct TestHooks {
  // System allocations that still succeed before every later one fails
  // (< 0: no limit; lib/base/memory.cpp).
  long allocations_left = -1;
  // Bytes the system writes of the library's own files still move before
  // they fail as on a full disk (< 0: no limit; lib/image/io/flex_hooks.cpp).
  long write_bytes_left = -1;
  // The crash seam (lib/base/file_guard.cpp): writes left before the one
  // that ends the process (< 0: never), the bytes that write still moves,
  // and whether it is under way.
  long crash_countdown = -1;
  long crash_part = 0;
  bool crash_firing = false;
  // The wait for a file lock in milliseconds (< 0: the default).
  long lock_wait_ms = -1;
  // Every transpose built from the runs, as for pages too large for bit
  // matrices (lib/image/model/transpose.cpp).
  bool transpose_by_runs_only = false;
  // Smoothing on the runs, as for pages too large for rows of bits
  // (lib/clean/smooth.cpp).
  bool smooth_by_runs_only = false;
};

TestHooks& test_hooks();

}  // namespace qz
