// Orientation from black objects: DetectPortrait and DetectUpright.
//
// Both find the image's larger objects, paint a selection of them into a
// blank work bitmap and ask, for each of a second selection, on which side
// its nearest black neighbour lies (at most 15 pixels away). Every length
// is for 300 dpi and scaled to the page's resolution, and a page is turned
// only when twice as many votes say so as say it stands.
// Text that reads across has its character boxes side by side; small
// nearly square marks (full stops, colons, dots) follow the word they end
// and sit above a stem when the page is upright.
// The image's own objects are freed on the way in and found objects are
// not kept: the image leaves either detector without objects.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "lib/base/error_codes.h"
#include "lib/base/errors.h"
#include "lib/base/memory.h"
#include "lib/base/messages.h"
#include "lib/objects/black_objects.h"
#include "lib/clean/orientation.h"
#include "lib/frame/session.h"
#include "lib/frame/trace.h"
#include "lib/frame/working_image.h"
#include "lib/image/io/image_table.h"
#include "lib/image/model/bitmap_resize.h"
#include "lib/image/model/image_objects.h"
#include "lib/image/model/masks.h"
#include "lib/image/model/row_stager.h"
#include "lib/image/model/run_cursor.h"
#include "lib/image/model/span_paint.h"
#include "qz40m32.h"

namespace qz {
namespace {

constexpr int32_t kNeighbourReach = 15;

// The detectors' lengths are for pages at 300 dpi; on a page of another
// resolution (an untagged page counts as 300 dpi) each is scaled to it,
// rounded, and kept at least `least`. At 75 or 150 dpi the lines of text
// lie closer than the 300-dpi reach, so every mark found a neighbour above
// or below and upright pages were voted landscape; and the 300-dpi sizes
// left out the characters themselves.
struct DpiScale {
  int32_t dpi = 300;
  explicit DpiScale(const ImageRecord* record) {
    if (record && record->y_resolution != 0) dpi = record->y_resolution;
  }
  int32_t operator()(int32_t at300, int32_t least = 1) const {
    const int64_t v = (int64_t{at300} * dpi + 150) / 300;
    return static_cast<int32_t>(std::max<int64_t>(v, least));
  }
  // A number of pixels (an area) at 300 dpi, scaled the same way.
  int32_t area(int32_t at300, int32_t least) const {
    const int64_t v = (int64_t{at300} * dpi * dpi + 45000) / 90000;
    return static_cast<int32_t>(std::max<int64_t>(v, least));
  }
};

// One object as the detectors measure it: the box (width right - left,
// height bottom - top + 1, as in the report record) and what tracing its
// own pixels needs.
struct Box {
  int32_t left, top, right, bottom, seed;
  uint8_t flags;
  uint16_t pixels;
  int32_t width() const { return right - left; }
  int32_t height() const { return bottom - top + 1; }
};

// A work bitmap of the image's size, freed on every way out.
struct WorkBitmap {
  BitmapHeader* p = nullptr;
  ~WorkBitmap() {
    if (p) free_bitmap(p, true);
  }
};

// The objects the finder leaves in its lists are freed on every way out.
struct FoundObjects {
  ~FoundObjects() { objects_free(); }
};

// Finds the objects at least min_width wide (right - left) and min_height
// high (bottom - top) on the image and copies them out of the finder's
// lists (placeholder and deleted records left out).
std::vector<Box> find_large(int handle, int32_t min_width, int32_t min_height, bool& diagonal) {
  std::vector<Box> out;
  FoundObjects found;
  diagonal = object_scan_options(OptionValues::from_store()).diagonal;
  {
    WorkingImageCheckout checkout(handle, 0);
    if (!checkout.ok()) return out;
    find_large_objects(current_image, 0, nullptr, min_width, min_height);
    if (checkout.check_in() != 0) return out;
  }
  const ObjectTables& t = object_tables();
  for (int32_t i = 0; i < t.count; ++i) {
    const BlackObject& o = t.list[i];
    if ((i == 0 && o.left == -1 && o.top == -1) || object_deleted(o)) continue;
    out.push_back(Box{o.left, o.top, o.right, o.bottom, o.seed, o.flags, o.pixels});
  }
  return out;
}

void paint_box(BitmapHeader* mask, const Box& b) {
  mask_fill_rect(mask, b.left, b.top, b.width(), b.height(), kBlack);
}

// Paints the object's own pixels (the black pixels of the source joined to
// its seed, four or eight ways) into the mask. All of them lie in its box.
void paint_own_pixels(BitmapHeader* mask, const BitmapHeader* source, const Box& b,
                      bool diagonal) {
  struct Piece {
    int32_t x0, x1;
    bool taken;
  };
  const int32_t rows = b.height();
  std::vector<std::vector<Piece>> pieces(static_cast<size_t>(rows));
  for (int32_t r = 0; r < rows; ++r) {
    const int32_t y = b.top + r;
    if (y < 0 || static_cast<uint32_t>(y) >= source->height) continue;
    for (Run run : black_runs(source->lines[y])) {
      const int32_t x0 = std::max<int32_t>(static_cast<int32_t>(run.start), b.left);
      const int32_t x1 = std::min<int32_t>(static_cast<int32_t>(run.start + run.length), b.right);
      if (x0 < x1) pieces[static_cast<size_t>(r)].push_back(Piece{x0, x1, false});
    }
  }
  const int32_t reach = diagonal ? 1 : 0;
  std::vector<std::pair<int32_t, size_t>> todo;
  for (size_t i = 0; i < pieces[0].size(); ++i) {
    Piece& p = pieces[0][i];
    if (p.x0 <= b.seed && b.seed < p.x1) {
      p.taken = true;
      todo.emplace_back(0, i);
    }
  }
  while (!todo.empty()) {
    const auto [r, i] = todo.back();
    todo.pop_back();
    const Piece p = pieces[static_cast<size_t>(r)][i];
    for (int32_t nr : {r - 1, r + 1}) {
      if (nr < 0 || nr >= rows) continue;
      std::vector<Piece>& row = pieces[static_cast<size_t>(nr)];
      for (size_t j = 0; j < row.size(); ++j) {
        Piece& q = row[j];
        if (q.taken || q.x1 + reach <= p.x0 || p.x1 + reach <= q.x0) continue;
        q.taken = true;
        todo.emplace_back(nr, j);
      }
    }
  }
  std::vector<Span> spans;
  for (int32_t r = 0; r < rows; ++r) {
    spans.clear();
    for (const Piece& p : pieces[static_cast<size_t>(r)])
      if (p.taken) spans.push_back(Span{p.x0, p.x1, kBlack});
    if (!spans.empty())
      paint_spans(&mask->lines[b.top + r], mask->width, spans.data(), spans.size());
  }
}

bool black_pixel(const LineRecord& line, int32_t x) {
  for (Run r : black_runs(line)) {
    if (static_cast<int64_t>(r.start) > x) return false;
    if (x < static_cast<int64_t>(r.end())) return true;
  }
  return false;
}

// Where the nearest black pixel around the box lies, within reach: 1
// above, 2 below (along its middle column), 3 left, 4 right (along its
// middle row), 0 none or as near across as up or down. Unlike
// nearest_neighbour, which answers up or down whenever a pixel lies there
// within reach, the nearer side wins: on a page at 75 or 150 dpi the next
// line lies within reach of most characters while their neighbours in the
// word lie nearer still.
int16_t nearest(const BitmapHeader* mask, const Box& b, int32_t reach) {
  const int32_t rows = static_cast<int32_t>(mask->height), cols = static_cast<int32_t>(mask->width);
  constexpr int32_t kNone = INT32_MAX;
  int32_t above = kNone, below = kNone, left = kNone, right = kNone;
  const int32_t cx = b.left + b.width() / 2, cy = b.top + b.height() / 2;
  if (cx >= 0 && cx < cols) {
    for (int32_t r = std::min(b.top - 1, rows - 1); r >= std::max(0, b.top - reach - 1); --r) {
      if (black_pixel(mask->lines[r], cx)) {
        above = b.top - r;
        break;
      }
    }
    const int32_t end = b.top + b.height();
    for (int32_t r = std::max(0, end + 1); r <= std::min(end + reach, rows - 1); ++r) {
      if (black_pixel(mask->lines[r], cx)) {
        below = r - end;
        break;
      }
    }
  }
  if (cy >= 0 && cy < rows) {
    const LineRecord& line = mask->lines[cy];
    for (int32_t c = std::min(b.left - 1, cols - 1); c >= std::max(0, b.left - reach - 1); --c) {
      if (black_pixel(line, c)) {
        left = b.left - c;
        break;
      }
    }
    for (int32_t c = std::max(0, b.right + 1); c <= std::min(b.right + reach, cols - 1); ++c) {
      if (black_pixel(line, c)) {
        right = c - b.right;
        break;
      }
    }
  }
  const int32_t vertical = std::min(above, below), across = std::min(left, right);
  if (vertical == across) return 0;
  if (vertical < across) return below <= above ? 2 : 1;
  return right < left ? 4 : 3;
}

int detect_portrait(int handle) {
  ImageRecord* record = held_image_record(handle);
  if (!record) return -1;
  AllocIdScope work(kWorkId);
  free_image_objects(record);
  msg_level2("\nAUTOPORTRAIT");
  const DpiScale at(record);
  bool diagonal = false;
  const std::vector<Box> objects = find_large(handle, 3, 3, diagonal);
  record = held_image_record(handle);
  if (!record) {
    msg_level2("\nError Stage 1");
    return 0;
  }
  if (objects.empty()) {
    msg_level2("INSUFFICIENT INFORMATION");
    return 0;
  }
  std::vector<Box> selected;
  for (const Box& b : objects) {
    if (b.width() >= at(10, 3) && b.width() <= at(75) && b.height() >= at(10, 3) &&
        b.height() <= at(75))
      selected.push_back(b);
  }
  WorkBitmap mask;
  mask.p = mask_blank(record->bitmap);
  for (const Box& b : selected) paint_box(mask.p, b);
  int32_t across = 0, down = 0;
  for (const Box& b : selected) {
    check_abort();
    const int16_t where = nearest(mask.p, b, at(kNeighbourReach, 2));
    if (where == 1 || where == 2) ++down;
    if (where == 3 || where == 4) ++across;
  }
  if (across > down) {
    msg_level2("...PORTRAIT\n");
    return 1;
  }
  // A page is turned only on clear evidence: twice as many marks with a
  // neighbour above or below as beside them. Drawings, engravings and
  // forms give both about as often.
  if (down > 2 * across) {
    msg_level2("...LANDSCAPE\n");
    return 2;
  }
  msg_level2("...ORIENTATION UNKNOWN\n");
  return 0;
}

// The character (box) whose lines cover the mark's and whose columns
// cover column x; null when none does.
const Box* character_at(const std::vector<Box>& characters, const Box& mark, int32_t x) {
  for (const Box& c : characters) {
    if (c.top <= mark.top && c.bottom >= mark.bottom && c.left <= x && x < c.right) return &c;
  }
  return nullptr;
}

int detect_upright(int handle) {
  ImageRecord* record = held_image_record(handle);
  if (!record) return -1;
  AllocIdScope work(kWorkId);
  free_image_objects(record);
  msg_level2("\nAUTOUPRIGHT");
  const DpiScale at(record);
  bool diagonal = false;
  const std::vector<Box> objects = find_large(handle, 3, 4, diagonal);
  record = held_image_record(handle);
  if (!record) {
    msg_level2("\nError Stage 1");
    return 0;
  }
  auto too_little = [](const char* text) {
    set_last_error(kErrTooLittle);
    msg_level2("%s", text);
    return 0;
  };
  if (objects.empty()) {
    msg_level2("\nINSUFFICIENT INFORMATION");
    return 0;
  }
  // Indicators: small, nearly square marks of 5 to 10 lines.
  std::vector<Box> small, indicators;
  for (const Box& b : objects)
    if (b.width() <= at(11) && b.height() <= at(10)) small.push_back(b);
  if (small.empty()) return too_little("\nINSUFFICIENT INFORMATION");
  for (const Box& b : small)
    if (b.height() >= at(5, 2) && b.height() <= at(10, 3) && std::abs(b.width() - b.height()) <= 1)
      indicators.push_back(b);
  if (indicators.empty()) return too_little("\nNO INDICATORS FOUND");
  // Characters: at most 100 wide, 6 to 100 high, and not rejected by
  // obj_is_char (less than 10 both ways, or fewer than 25 pixels). Those
  // whose boxes meet others' go in with their own pixels, the rest as
  // boxes.
  const int32_t least_pixels = at.area(25, 4);
  std::vector<Box> characters;
  for (const Box& b : objects) {
    if (b.width() > at(100) || b.height() < at(6, 2) || b.height() > at(100)) continue;
    if ((b.width() < at(10, 3) && b.height() < at(10, 3)) || b.pixels < least_pixels) continue;
    characters.push_back(b);
  }
  if (characters.empty()) return too_little("\nNO BACKGROUND INDICATORS FOUND");
  WorkBitmap mask;
  mask.p = mask_blank(record->bitmap);
  for (const Box& c : characters) {
    check_abort();
    if (c.flags & (kObjTouches | kObjEncloses)) {
      paint_own_pixels(mask.p, record->bitmap, c, diagonal);
    } else {
      paint_box(mask.p, c);
    }
  }
  // Votes: a neighbour below (a dot over its stem, a full stop over the
  // next line) says upright, one above upside down. A neighbour beside the
  // mark is the character it follows or comes before: marks (full stops,
  // colons) follow the word they end, so a character to their left says
  // upright and one to their right upside down. It counts only when the
  // mark sits at that character's top or bottom (within 10 lines), as
  // punctuation does, not in the middle of a taller one.
  const int32_t reach = at(kNeighbourReach, 2);
  int32_t upright = 0, upside_down = 0;
  for (const Box& m : indicators) {
    check_abort();
    const int16_t where = nearest(mask.p, m, reach);
    if (where == 2) ++upright;
    if (where == 1) ++upside_down;
    if (where != 3 && where != 4) continue;
    const int32_t beside = where == 3 ? m.left - 1 : m.right;
    const Box* c = nullptr;
    for (int32_t step = 0; step <= reach && !c; ++step)
      c = character_at(characters, m, where == 3 ? beside - step : beside + step);
    if (!c) continue;
    if (c->bottom - m.bottom > at(10) && m.top - c->top > at(10)) continue;
    if (where == 3) ++upright;
    if (where == 4) ++upside_down;
  }
  if (upright > upside_down) {
    msg_level2("...UPRIGHT\n");
    return 3;
  }
  // Turned only on clear evidence: twice as many votes upside down as
  // upright. A thumbnail form's boxes and the white letters of a reversed
  // band vote about evenly.
  if (upside_down > 2 * upright) {
    msg_level2("...UPSIDEDOWN\n");
    return 4;
  }
  msg_level2("\nORIENTATION UNKNOWN");
  return 0;
}

}  // namespace
}  // namespace qz

using namespace qz;

extern "C" {

int16_t DetectPortrait(int16_t handle) {
  return framed(
      call::DetectPortrait, [&] { trace_int(handle); }, [&] { return detect_portrait(handle); });
}

int16_t DetectUpright(int16_t handle) {
  return framed(
      call::DetectUpright, [&] { trace_int(handle); }, [&] { return detect_upright(handle); });
}

}  // extern "C"
