#include "lib/image/model/rotate.h"

#include <utility>
#include <vector>

#include "lib/image/model/quarter_turn.h"
#include "lib/image/model/row_turns.h"
#include "lib/image/model/tracking.h"
#include "lib/base/memory.h"
#include "lib/base/messages.h"
#include "lib/base/errors.h"
#include "lib/image/model/bitmap_resize.h"
#include "lib/image/model/line_cursor.h"
#include "lib/image/model/run_bytes.h"

namespace qz {
namespace {

void track_turn(char letter) {
  switch (letter) {
    case '1': track_rotate(nullptr, kTrackQuarterClockwise); break;
    case '2': track_rotate(nullptr, kTrackHalfTurn); break;
    case '3': track_rotate(nullptr, kTrackQuarterCounter); break;
    case 'U': track_rotate(nullptr, kTrackFlipTopBottom); break;
    case 'M': track_rotate(nullptr, kTrackMirror); break;
    default: break;
  }
}

// A run of turn letters reduced to: transpose, then reverse the row order,
// then mirror every row, then invert (each at most once). Mirroring before
// a transposition is the same as reversing the rows after it, and the
// other way round; inversion commutes with every step.
struct TurnPlan {
  bool transpose = false;
  bool reverse = false;
  bool mirror = false;
  bool invert = false;

  void add_transpose() {
    std::swap(mirror, reverse);
    transpose = !transpose;
  }
  // A letter that is not a turn, flip or inversion changes nothing.
  void add(char letter) {
    switch (letter) {
      case '1': add_transpose(); mirror = !mirror; break;
      case '2': reverse = !reverse; mirror = !mirror; break;
      case '3': add_transpose(); reverse = !reverse; break;
      case 'U': reverse = !reverse; break;
      case 'M': mirror = !mirror; break;
      case 'I': invert = !invert; break;
      default: break;
    }
  }
};

void rewind_rows(BitmapHeader* header) {
  for (uint32_t y = 0; y < header->height; ++y) line_cursor_rewind(&header->lines[y]);
}

void reverse_rows(BitmapHeader* header) {
  LineRecord* lines = header->lines;
  if (!lines) return;
  for (uint32_t i = 0, j = header->height; i + 1 < j; ++i, --j) std::swap(lines[i], lines[j - 1]);
  rewind_rows(header);
}

template <class RowEdit>
void edit_rows(BitmapHeader* header, bool test_abort, RowEdit edit) {
  if (!header->lines) return;
  for (uint32_t y = 0; y < header->height; ++y) {
    if (test_abort) check_abort();
    edit(&header->lines[y]);
  }
}

// Runs the plan on the working image. A plan with a transposition is one
// quarter turn pass (it folds in the reversal, mirror and inversion that
// follow it). all_or_nothing: room for the in-place edits is made before
// any of them, and no abort test comes after the first change.
void run_plan(BitmapHeader* image, const TurnPlan& plan, bool all_or_nothing) {
  if (plan.transpose) {
    quarter_turn_image(image, plan.mirror, plan.reverse, plan.invert);
    return;
  }
  const bool test_abort = !all_or_nothing;
  if (all_or_nothing && plan.invert && !plan.mirror) {
    // Inversion without a mirror: the room is made as each row's end is
    // found, each end found once, before any row changes; the reversal
    // (which cannot fail) comes after it, as the two commute.
    invert_bitmap_rows(image);
    if (plan.reverse) reverse_rows(image);
    return;
  }
  if (all_or_nothing && (plan.mirror || plan.invert)) ensure_bitmap_room(image, 1);
  if (plan.reverse) {
    if (test_abort) check_abort();
    reverse_rows(image);
  }
  if (plan.mirror) edit_rows(image, test_abort, mirror_row);
  if (plan.invert) edit_rows(image, test_abort, invert_row);
}

void apply_letters(BitmapHeader* image, const char* letters, bool all_or_nothing) {
  check_abort();
  if (!letters) return;
  const char* pending = letters;  // first letter not yet tracked
  TurnPlan plan;
  for (const char* c = letters;; ++c) {
    const bool doubling = *c == 'D' && !all_or_nothing;
    if (*c == '\0' || doubling) {
      run_plan(image, plan, all_or_nothing);
      for (; pending < c; ++pending) track_turn(*pending);
      plan = TurnPlan{};
      if (*c == '\0') return;
      double_image(image, 3);
      pending = c + 1;
      continue;
    }
    plan.add(*c);
  }
}

}  // namespace

void rotate_image(BitmapHeader* image, const char* letters) { apply_letters(image, letters, false); }

void rotate_image_all_or_nothing(BitmapHeader* image, const char* letters) {
  apply_letters(image, letters, true);
}

bool turn_letters_edit_in_place(const char* letters) {
  if (!letters) return true;
  TurnPlan plan;
  for (const char* c = letters; *c; ++c) {
    if (*c == 'D') return false;
    plan.add(*c);
  }
  return !plan.transpose;
}

const char* turn_code_letters(int32_t code) {
  switch (code) {
    case 1: return "1";
    case 2: return "2";
    case 3: return "3";
    case 10: return "I";
    case 11: return "I1";
    case 12: return "I2";
    case 13: return "I3";
    default: return nullptr;
  }
}

void turn_step(BitmapHeader* image, int32_t code) {
  const char* letters = turn_code_letters(code);
  if (!letters) {
    msg_level3("\nINVALID TURN REQUEST %d", code);
    return;
  }
  rotate_image(image, letters);
}

void turn_transpose(BitmapHeader* image) { quarter_turn_image(image, false, false, false); }

void turn_reverse_lines(BitmapHeader* image) {
  check_abort();
  reverse_rows(image);
}

void turn_mirror_lines(BitmapHeader* image) { edit_rows(image, true, mirror_row); }

void turn_invert(BitmapHeader* image) { edit_rows(image, true, invert_row); }

void turn_mirror_line(LineRecord* line) { mirror_row(line); }

void double_image(BitmapHeader* image, int mask) {
  const bool taller = (mask & 1) != 0;
  const bool wider = (mask & 2) != 0;
  if (!taller && !wider) return;
  check_abort();
  const uint64_t new_height = taller ? uint64_t{image->height} * 2 : image->height;
  const uint64_t new_width = wider ? uint64_t{image->width} * 2 : image->width;
  // A page the library cannot hold (or write) is not made.
  if (!page_size_fits(static_cast<int64_t>(new_width), static_cast<int64_t>(new_height))) {
    msg_level3("\nDOUBLING TO %llu x %llu REFUSED: THE NEW SIZE IS ABOVE %d",
               static_cast<unsigned long long>(new_width), static_cast<unsigned long long>(new_height),
               kMaxPageSide);
    return;
  }
  const uint32_t height = static_cast<uint32_t>(new_height);
  const uint32_t width = static_cast<uint32_t>(new_width);
  // The doubled rows go into a new line array; the image changes only once
  // every row is built.
  auto* lines = QZ_ALLOC_ARRAY(LineRecord, height == 0 ? 1 : height);
  for (uint32_t y = 0; y < height; ++y) lines[y] = LineRecord{};
  std::vector<uint8_t> row;
  for (uint32_t y = 0; y < image->height; ++y) {
    const uint8_t* runs = image->lines ? image->lines[y].runs : nullptr;
    uint8_t* doubled = nullptr;
    if (runs) {
      RunWriter writer(row);
      RunReader reader(runs);
      uint32_t length = 0;
      while (reader.next(length)) writer.add(reader.colour(), wider ? length * 2 : length);
      writer.finish();
      doubled = copy_run_bytes(row.data(), row.size(), 5);
    }
    const uint32_t at = taller ? 2 * y : y;
    lines[at].runs = doubled;
    if (taller && doubled) lines[at + 1].runs = copy_run_bytes(row.data(), row.size(), 5);
  }
  free_bitmap_lines(image);
  image->lines = lines;
  image->height = height;
  image->width = width;
  rewind_rows(image);
  track_magnify(nullptr, static_cast<int32_t>(width), static_cast<int32_t>(height));
}

}  // namespace qz
