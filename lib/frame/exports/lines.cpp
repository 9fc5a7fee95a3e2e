// Page export FindLines: line finding and removal on one image.
#include "lib/base/errors.h"
#include "lib/base/memory.h"
#include "lib/base/messages.h"
#include "lib/clean/despeck.h"
#include "lib/clean/line_removal.h"
#include "lib/image/io/image_table.h"
#include "lib/frame/pipeline_steps.h"
#include "lib/frame/session.h"
#include "lib/frame/trace.h"
#include "lib/frame/working_image.h"
#include "lib/image/model/bitmap_resize.h"
#include "lib/image/model/image_logic.h"
#include "lib/image/model/row_stager.h"
#include "lib/image/model/transpose.h"
#include "qz40m32.h"

namespace qz {
namespace {

// These bits combine in the flags argument: 3 searches both directions, and 5 searches
// horizontally and only reports. A bit outside the four, such as 16, is refused by find_lines.
constexpr int16_t kHorizontal = 1;
constexpr int16_t kVertical = 2;
constexpr int16_t kReportOnly = 4;
constexpr int16_t kSilent = 8;

// Used when the caller passes no callback; it prints the four values as a level 2 message.
int16_t default_line_report(int32_t start, int32_t position, int32_t length, int32_t thickness) {
  msg_level2("\n(%d,%d,%d,%d)", start, position, length, thickness);
  return 0;
}

int find_lines(int16_t handle, const LineSet& set, int16_t flags, QzLineFunction function) {
  if (!held_image_record(handle)) return -1;
  // All arguments are checked before the image is checked out. Flags with neither direction bit
  // pass this test, and then neither search runs.
  if (set.min_length < 0 || set.max_width < 0 || set.max_gap < 0 || set.clean_width < 0 ||
      set.reconstruct_width < 0 || (flags & ~(kHorizontal | kVertical | kReportOnly | kSilent))) {
    set_last_error(QZ_ERR_BAD_ARGUMENT);
    return -1;
  }
  AllocIdScope work(kWorkId);
  WorkingImageCheckout out(handle, 0);
  if (!out.ok()) return -1;
  // The sets and the callback are this call's only.
  const QzLineFunction report = function ? function : default_line_report;
  const LineSets sets{set, set, report};

  BitmapHeader* page = current_image;
  const bool apply = !(flags & kReportOnly);
  DespeckList pending;
  // The pending list is set up to the page's size only when removals will be applied; in
  // report-only mode it is neither set up nor applied.
  if (apply) despeck_init(pending, page->width, page->height);
  const OptionValues options = OptionValues::from_store();
  bool stopped = false;
  if (flags & kHorizontal) {
    stopped = remove_lines(
        page, line_removal_params(sets, options, false, working_state().x_resolution), pending);
  }
  // A horizontal pass that reports a stop also cancels the vertical one.
  if ((flags & kVertical) && !stopped) {
    // With both directions requested, a call with start -1 and three zeros marks the change from
    // horizontal to vertical lines. With flags of 2 alone no such call is made.
    if (flags & kHorizontal) report(-1, 0, 0, 0);
    remove_vertical_lines(page, sets, options, working_state().y_resolution, pending);
  }
  // Both passes share one pending list, which is applied once after them. This also happens when
  // the horizontal pass was stopped, so what it had collected by then still takes effect.
  if (apply) despeck_apply(pending, page, true);
  yield_check();
  return out.check_in();
}

}  // namespace
}  // namespace qz

using namespace qz;

extern "C" {

int16_t FindLines(int16_t handle, int16_t min_length, int16_t max_width, int16_t max_gap,
                  int16_t clean_width, int16_t reconstruct_width, int16_t flags,
                  QzLineFunction line_function) {
  return framed(
      call::FindLines,
      [&] {
        trace_int(handle);
        trace_int(min_length);
        trace_int(max_width);
        trace_int(max_gap);
        trace_int(clean_width);
        trace_int(reconstruct_width);
        trace_int(flags);
        trace_pointer(reinterpret_cast<const void*>(line_function));
      },
      [&] {
        LineSet set;
        set.min_length = min_length;
        set.max_width = max_width;
        set.max_gap = max_gap;
        set.clean_width = clean_width;
        set.reconstruct_width = reconstruct_width;
        // Report-only wins over silent: flags of 12 give mode 2, flags of 8 give 0, and flags of 1
        // give 1.
        set.report_mode = (flags & kReportOnly) ? 2 : (flags & kSilent) ? 0 : 1;
        return find_lines(handle, set, flags, line_function);
      });
}

}  // extern "C"
