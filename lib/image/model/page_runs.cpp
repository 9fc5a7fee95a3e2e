/*
 * Keeps one shared count of run bytes for the page being read: begin and end nest by depth, start
 * arms the limit, and a charge either adds to the count or takes the error exit.
 */
#include "lib/image/model/page_runs.h"

#include <algorithm>

#include "lib/base/errors.h"
#include "qz40m32.h"

namespace qz {
namespace {

struct PageRuns {
  int depth = 0;
  uint64_t limit = 0;
  uint64_t used = 0;
};
PageRuns g_runs;

}  // namespace

uint64_t page_run_limit(uint32_t width, uint32_t height) {
  const uint64_t packed = (uint64_t{width} + 7) / 8 * height;
  return std::max(packed, kPageRunFloorBytes);
}

void page_runs_begin_file() {
  if (g_runs.depth++ == 0) g_runs.limit = g_runs.used = 0;
}

void page_runs_end_file() {
  if (g_runs.depth > 0 && --g_runs.depth == 0) g_runs.limit = g_runs.used = 0;
}

void page_runs_start(uint32_t width, uint32_t height) {
  if (g_runs.depth == 0) return;
  g_runs.limit = page_run_limit(width, height);
  g_runs.used = 0;
}

void page_runs_charge(size_t bytes) {
  // A limit of 0 means no page has been started yet, so blocks made between begin and the first
  // start go uncounted.
  if (g_runs.depth == 0 || g_runs.limit == 0) return;
  if (g_runs.used + bytes > g_runs.limit) {
    // Copied first, because the reset below clears the value the message prints.
    const auto limit = static_cast<unsigned long long>(g_runs.limit);
    g_runs.limit = g_runs.used = 0;  // the exit below ends this page
    set_last_error(QZ_ERR_IMAGE_FORMAT);
    error_exit_plain("Image is too large: its runs take more than %llu bytes.", limit);
  }
  g_runs.used += bytes;
}

}  // namespace qz
