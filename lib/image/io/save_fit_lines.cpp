// Helpers of the writers: fitting lines to the output width, the size
// options, and the private copy of the working image a save works on.
#include <algorithm>
#include <vector>

#include "lib/image/model/tracking.h"
#include "lib/base/memory.h"
#include "lib/base/messages.h"
#include "lib/base/options.h"
#include "lib/base/errors.h"
#include "lib/image/model/bit_rows.h"
#include "lib/image/io/file_format.h"
#include "lib/image/model/line_cursor.h"
#include "lib/image/model/run_bytes.h"
#include "lib/image/io/save_image.h"

namespace qz {
namespace {

// True when the row's runs add up to exactly width pixels.
bool row_fits(const uint8_t* runs, uint32_t width) {
  return runs && run_bytes_width(runs) == width;
}

uint8_t* fitted_row(const uint8_t* runs, uint32_t width, std::vector<uint8_t>& scratch) {
  RunWriter w(scratch);
  RunReader r(runs);
  uint32_t length = 0;
  uint64_t at = 0;
  while (at < width && r.next(length)) {
    uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(length, width - at));
    w.add(r.colour(), take);
    at += take;
  }
  if (at < width) w.add(kWhite, static_cast<uint32_t>(width - at));
  w.finish();
  return copy_run_bytes(scratch.data(), scratch.size(), 7);
}

// Lines removed at the bottom, or blank lines of `width` added there.
void set_line_count(BitmapHeader* h, uint32_t lines, uint32_t width) {
  if (lines == h->height) return;
  if (lines < h->height) {
    for (uint32_t i = lines; i < h->height; ++i) {
      mem_free(h->lines[i].runs);
      h->lines[i] = LineRecord{};
    }
    h->height = lines;
    return;
  }
  auto* grown = static_cast<LineRecord*>(QZ_ALLOC(sizeof(LineRecord) * lines));
  for (uint32_t i = 0; i < h->height; ++i) grown[i] = h->lines[i];
  for (uint32_t i = h->height; i < lines; ++i) {
    grown[i] = LineRecord{};
    grown[i].runs = new_blank_row(width);
    line_cursor_rewind(&grown[i]);
  }
  if (h->lines) {
    mem_set_owner_id(grown, mem_owner_id(h->lines));
    mem_free(h->lines);
  }
  h->lines = grown;
  h->height = lines;
}

}  // namespace

void fit_lines_to_width(BitmapHeader* h, uint32_t width) {
  std::vector<uint8_t> scratch;
  for (uint32_t i = 0; i < h->height; ++i) {
    LineRecord* line = &h->lines[i];
    if (row_fits(line->runs, width)) continue;
    uint8_t* fitted = fitted_row(line->runs, width, scratch);
    if (line->runs) mem_set_owner_id(fitted, mem_owner_id(line->runs));
    mem_free(line->runs);
    line->runs = fitted;
    line_cursor_rewind(line);
  }
  h->width = width;
}

OutputSize planned_output_size(const WorkPage& page, int64_t width) {
  const WorkingState& read = *page.state;
  int64_t lines = page.image->height;
  if (lookup_option("SIZE_SAME")) {
    if (read.original_width) width = read.original_width;
    if (read.original_height) lines = read.original_height;
  }
  if (lookup_option("SIZE_SAMEW") && read.original_width) width = read.original_width;
  if (lookup_option("SIZE_SAMEH") && read.original_height) lines = read.original_height;
  long cap = option_long("SIZE_MAX", 0);
  if (cap > 0) {
    width = std::min<int64_t>(width, cap);
    lines = std::min<int64_t>(lines, cap);
  }
  cap = option_long("SIZE_MAXW", 0);
  if (cap > 0) width = std::min<int64_t>(width, cap);
  cap = option_long("SIZE_MAXH", 0);
  if (cap > 0) lines = std::min<int64_t>(lines, cap);
  return OutputSize{width, lines};
}

void apply_size_options(WorkPage& page, OutputSize size) {
  BitmapHeader* h = page.image;
  if (!page_size_fits(size.width, size.lines)) {
    // The writers check first; building a page past the largest is a bug.
    set_last_error(QZ_ERR_BAD_ARGUMENT);
    error_exit("\nPAGE OF %lld x %lld IS LARGER THAN ANY PAGE", static_cast<long long>(size.width),
               static_cast<long long>(size.lines));
  }
  const uint32_t width = static_cast<uint32_t>(size.width);
  set_line_count(h, static_cast<uint32_t>(size.lines), width);
  fit_lines_to_width(h, width);
  if (lookup_option("QZ_IMGINFO")) {
    msg_level1("\nIMAGE SIZE=%d,%d RES=%d,%d", static_cast<int>(h->width), static_cast<int>(h->height),
               page.state->x_resolution, page.state->y_resolution);
  }
  FormatState& fs = format_state();
  fs.width = h->width;
  fs.height = h->height;
}

// ---- The private copy of a save ----------------------------------------

WorkingCopy::WorkingCopy(WorkPage& page)
    : page_(page), original_(*page.image), tracked_(tracked_record()) {
  // The copy is built aside and installed only when complete, so a failure
  // on the way leaves the working image untouched.
  BitmapHeader copy = original_;
  copy.lines = static_cast<LineRecord*>(QZ_ALLOC(sizeof(LineRecord) * std::max<uint32_t>(copy.height, 1)));
  for (uint32_t i = 0; i < copy.height; ++i) {
    const uint8_t* runs = original_.lines[i].runs;
    copy.lines[i] = LineRecord{};
    copy.lines[i].runs = runs ? copy_run_bytes(runs, row_byte_size(runs), 7) : nullptr;
    line_cursor_rewind(&copy.lines[i]);
  }
  *page.image = copy;
  // Turning the copy must not record tracks on the image being saved.
  set_tracked_record(nullptr);
}

WorkingCopy::~WorkingCopy() {
  // The copy's blocks carry this call's allocation id and go with its
  // teardown; the caller's header comes back as it was.
  *page_.image = original_;
  *page_.spare = BitmapHeader{};
  set_tracked_record(static_cast<ImageRecord*>(tracked_));
}

}  // namespace qz
