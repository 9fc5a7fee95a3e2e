#include "lib/clean/pattern_removal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "lib/base/bytes.h"
#include "lib/base/errors.h"
#include "lib/base/memory.h"
#include "lib/clean/box_paint.h"
#include "lib/clean/dilate.h"
#include "lib/objects/object_arrays.h"
#include "lib/objects/object_match.h"
#include "lib/image/model/bitmap_resize.h"
#include "lib/image/model/image_logic.h"
#include "lib/image/model/masks.h"
#include "lib/image/model/run_cursor.h"

namespace qz {
namespace {

int16_t get_i16(const uint8_t* p) { return static_cast<int16_t>(get_le16(p)); }

bool is_placeholder(const BlackObject& o) { return o.left == -1 && o.top == -1; }

// A bitmap made here, freed on every way out.
struct OwnedBitmap {
  BitmapHeader* p = nullptr;
  ~OwnedBitmap() {
    if (p) free_bitmap(p, true);
  }
};

// The module's object lists are freed on every way out.
struct FreeFoundObjects {
  bool armed = true;
  ~FreeFoundObjects() {
    if (armed) objects_free();
  }
};

// ---- Zone objects --------------------------------------------------------

// Appends the objects of the module list (entry 0 left out) with the zone
// id to out.
void collect_zone_objects(std::vector<BlackObject>& out, uint32_t zone_id, bool invert) {
  const ObjectTables& t = object_tables();
  for (int32_t i = 0; i < t.count; ++i) {
    BlackObject o = t.list[i];
    if (i == 0 && is_placeholder(o)) continue;
    if (object_deleted(o)) continue;
    o.group = zone_id;
    if (invert) o.flags = static_cast<uint8_t>(o.flags | 16);
    out.push_back(o);
  }
}

// ---- Pattern search --------------------------------------------------------

struct ChainEntry {
  int32_t column, line;  // -1, -1 for a found object (its box gives the place)
  int32_t index;         // object index; kBridged for a gap bridge, kEroded
};
constexpr int32_t kBridged = -1;
constexpr int32_t kEroded = -2;

enum : uint8_t { kUnseen = 0, kNotMember = 1, kRemoved = 2 };

struct Candidates {
  const BlackObject* objects = nullptr;  // the list the indexes name
  std::vector<int32_t> index;            // selected objects, in order of top
};

// Selects the objects within the size limits (width right - left, height
// bottom - top + 1; an upper limit of 0 means none), in list order.
Candidates locate(const BlackObject* list, int32_t count, int32_t min_w, int32_t max_w,
                  int32_t min_h, int32_t max_h) {
  Candidates c;
  c.objects = list;
  const bool test = min_w || max_w || min_h || max_h;
  for (int32_t i = 0; i < count; ++i) {
    const BlackObject& o = list[i];
    if ((i == 0 && is_placeholder(o)) || object_deleted(o)) continue;
    const int32_t w = o.right - o.left, h = o.bottom - o.top + 1;
    if (test && (w < min_w || (max_w && w > max_w) || h < min_h || (max_h && h > max_h)))
      continue;
    c.index.push_back(i);
  }
  // Chains walk the candidates in order of their top.
  std::stable_sort(c.index.begin(), c.index.end(),
                   [list](int32_t a, int32_t b) { return list[a].top < list[b].top; });
  return c;
}

class PatternSearch {
 public:
  PatternSearch(const BitmapHeader* image, const PatternRecord& p, const Candidates& found,
                const Candidates* eroded, std::vector<uint8_t>& marks)
      : image_(image), p_(p), found_(found), eroded_(eroded), marks_(marks) {
    const int32_t min_h = p.min_height, max_h = p.max_height;
    height_offset_ = max_h > 2 * min_h ? min_h * 4 / 3 : (min_h + max_h) / 2 + min_h;
  }

  // Grows both chains from a seed; returns the distinct members.
  void grow(int32_t seed, std::vector<ChainEntry>& right, std::vector<ChainEntry>& left) {
    right.assign(1, ChainEntry{-1, -1, seed});
    left.assign(1, ChainEntry{-1, -1, seed});
    average_ = p_.min_spacing + (p_.max_spacing - p_.min_spacing) / 2;
    average_count_ = 0;
    while (chain_step(right, 1) == 0) {
    }
    while (chain_step(left, -1) == 0) {
    }
  }

 private:
  void position(const ChainEntry& e, int32_t& column, int32_t& line) const {
    if (e.index >= 0 && e.column == -1 && e.line == -1) {
      column = found_.objects[e.index].left;
      line = found_.objects[e.index].top;
    } else {
      column = e.column;
      line = e.line;
    }
  }

  void take_distance(int32_t d) {
    if (d < 0) d = -d;
    average_ = average_count_ == 0 ? d : (average_ * average_count_ + d) / (average_count_ + 1);
    ++average_count_;
  }

  // The first candidate (in order of top) whose first column lies in
  // x0 .. x1 and first line in y0 .. y1, not removed; shift moves the
  // candidates' places (eroded ones back by half the erosion).
  int32_t first_in_window(const Candidates& c, int32_t shift, int32_t x0, int32_t x1, int32_t y0,
                          int32_t y1, bool check_marks) const {
    // Candidates are in order of top: start at the first whose shifted top
    // reaches the window.
    auto begin = std::lower_bound(c.index.begin(), c.index.end(), y0, [&](int32_t i, int32_t y) {
      return c.objects[i].top - shift < y;
    });
    for (auto it = begin; it != c.index.end(); ++it) {
      const BlackObject& o = c.objects[*it];
      const int32_t top = o.top - shift, left = o.left - shift;
      if (top > y1) break;
      if (left < x0 || left > x1) continue;
      if (check_marks && marks_[static_cast<size_t>(*it)] == kRemoved) continue;
      return *it;
    }
    return -1;
  }

  // One step of a chain: 0 when an entry was added, -1 when it ends.
  int chain_step(std::vector<ChainEntry>& chain, int direction) {
    check_abort();
    int32_t column, line;
    position(chain.back(), column, line);
    const int64_t near = int64_t{column} + direction * int64_t{p_.min_spacing};
    const int64_t far = int64_t{column} + direction * int64_t{p_.max_spacing};
    int64_t x0 = std::min(near, far), x1 = std::max(near, far);
    int64_t y0 = int64_t{line} - p_.max_spacing / 5 - 2, y1 = int64_t{line} + p_.max_spacing / 5 + 2;
    const int64_t width = image_->width, height = image_->height;
    if (x1 < 0 || x0 >= width || y1 < 0 || y0 >= height || x0 > x1) return -1;
    x0 = std::max<int64_t>(x0, 0);
    x1 = std::min<int64_t>(x1, width - 1);
    y0 = std::max<int64_t>(y0, 0);
    y1 = std::min<int64_t>(y1, height - 1);
    const auto X0 = static_cast<int32_t>(x0), X1 = static_cast<int32_t>(x1);
    const auto Y0 = static_cast<int32_t>(y0), Y1 = static_cast<int32_t>(y1);

    const int32_t hit = first_in_window(found_, 0, X0, X1, Y0, Y1, true);
    if (hit >= 0) {
      take_distance(found_.objects[hit].left - column);
      chain.push_back(ChainEntry{-1, -1, hit});
      return 0;
    }
    if (eroded_ && p_.erosion != 0) {
      const int32_t shift = p_.erosion / 2;
      const int32_t e = first_in_window(*eroded_, shift, X0, X1, Y0, Y1, false);
      if (e >= 0) {
        const BlackObject& o = eroded_->objects[e];
        take_distance(o.left - shift - column);
        chain.push_back(ChainEntry{o.left - shift, o.top - shift, kEroded});
        return 0;
      }
    }
    // A gap: a black run of at least the minimum width that starts in the
    // column window, on the line below the window's middle by the height
    // offset.
    const int64_t gap_line = (y0 + y1) / 2 + height_offset_;
    if (gap_line < 0 || gap_line >= height) return -1;
    const int32_t least = std::max<int32_t>(p_.min_width, 1);
    for (Run run : black_runs(image_->lines[gap_line])) {
      if (run.start > static_cast<uint32_t>(X1)) break;
      if (run.start < static_cast<uint32_t>(X0)) continue;
      if (run.length < static_cast<uint32_t>(least)) continue;
      const int64_t next = int64_t{column} + direction * int64_t{average_};
      if (next < 0 || next >= width) return -1;
      chain.push_back(ChainEntry{static_cast<int32_t>(next), static_cast<int32_t>(gap_line), kBridged});
      return 0;
    }
    return -1;
  }

  const BitmapHeader* image_;
  const PatternRecord& p_;
  const Candidates& found_;
  const Candidates* eroded_;
  std::vector<uint8_t>& marks_;
  int32_t height_offset_ = 0;
  int32_t average_ = 0, average_count_ = 0;
};

// Takes the boxes of a batch for the mask, painted all at once at the end
// (the mask is only black boxes, so the order does not matter).
void take_batch(std::vector<PaintBox>& boxes, const BlackObject* list, std::vector<int32_t>& batch,
                PatternReport& report) {
  if (batch.empty()) return;
  for (int32_t i : batch) {
    const BlackObject& o = list[i];
    boxes.push_back(PaintBox{o.left, o.top, o.right, o.bottom});
  }
  ++report.batches;
  batch.clear();
}

}  // namespace

PatternRecord read_pattern_record(const uint8_t* b) {
  PatternRecord p;
  p.min_width = get_i16(b);
  p.max_width = get_i16(b + 2);
  p.min_height = get_i16(b + 4);
  p.max_height = get_i16(b + 6);
  p.min_spacing = get_i16(b + 8);
  p.max_spacing = get_i16(b + 10);
  p.erosion = static_cast<int8_t>(b[13]);
  return p;
}

int zone_objectize(BitmapHeader* image, const uint8_t* zones, bool invert) {
  if (!image || !zones || get_i16(zones) < 0) return fail(QZ_ERR_BAD_ARGUMENT);
  const int32_t count = get_i16(zones);
  OwnedBitmap inverted;
  BitmapHeader* source = image;
  if (invert) {
    inverted.p = copy_bitmap(image);
    mask_invert(inverted.p);
    source = inverted.p;
  }
  std::vector<BlackObject> all;
  auto field = [zones](int32_t i, int k) { return get_i16(zones + 2 + i * 14 + 2 * k); };
  // One blank image for every run of several zones, cleared between runs.
  OwnedBitmap blank;
  for (int32_t first = 0; first < count;) {
    const int16_t id = field(first, 5);
    int32_t end = first + 1;
    while (end < count && field(end, 5) == id) ++end;
    objects_free();
    if (end - first == 1) {
      const int32_t left = field(first, 0), top = field(first, 1);
      find_objects_rect(source, left, top, left + field(first, 2), top + field(first, 3) - 1);
    } else {
      if (!blank.p) blank.p = mask_blank(source);
      int32_t low = INT32_MAX, high = INT32_MIN;
      for (int32_t i = first; i < end; ++i) {
        mask_fill_rect(blank.p, field(i, 0), field(i, 1), field(i, 2), field(i, 3), kBlack);
        low = std::min<int32_t>(low, field(i, 1));
        high = std::max<int32_t>(high, field(i, 1) + field(i, 3));
      }
      const int32_t painted_low = low, painted_high = high;
      low = std::max(low, 0);
      high = std::min<int32_t>(high, static_cast<int32_t>(source->height) - 1);
      if (low <= high) find_objects_and(source, blank.p, low, high);
      fill_rows(blank.p, painted_low, painted_high);
    }
    collect_zone_objects(all, static_cast<uint16_t>(id), invert);
    first = end;
  }
  // Install the list: the placeholder, then the objects of every zone.
  objects_free();
  ObjectTables& t = object_tables();
  BlackObject placeholder;
  placeholder.left = placeholder.top = -1;
  placeholder.group = 0xFFFFFFFFu;
  int32_t capacity = static_cast<int32_t>(all.size()) + 1;
  t.count = 0;
  t.list = nullptr;
  array_append(&t.list, &t.count, &capacity, placeholder);
  for (const BlackObject& o : all) array_append(&t.list, &t.count, &capacity, o);
  t.capacity = capacity;
  return 0;
}

int remove_pattern(BitmapHeader* image, const uint8_t* zones, const PatternRecord& pattern,
                   int flags, const BlackObject* list, int32_t count, PatternReport* report) {
  if (!image) return fail(QZ_ERR_BAD_ARGUMENT);
  // A chain must move on by at least a column each step, or it would find
  // the same object again without end.
  if (pattern.min_spacing < 1 || pattern.max_spacing < pattern.min_spacing)
    return fail(QZ_ERR_BAD_ARGUMENT);
  const bool use_given = flags & kPatternUseObjects;
  if (use_given && (!list || count < 2)) return fail(kErrNoObjects);
  PatternReport local;
  PatternReport& rep = report ? *report : local;
  rep = PatternReport{};

  PatternRecord p = pattern;
  if (p.erosion < 0) p.erosion = 0;
  if (p.erosion != 0 && p.erosion >= p.min_width) p.erosion = static_cast<int8_t>(std::max(p.min_width - 1, 0));
  if (p.erosion != 0 && p.erosion >= p.min_height) p.erosion = static_cast<int8_t>(std::max(p.min_height - 1, 0));

  FreeFoundObjects cleanup;
  cleanup.armed = !use_given;
  // The objects, as a copy of their own sorted by top (the placeholder
  // kept in entry 0).
  std::vector<BlackObject> objects;
  if (use_given) {
    objects.assign(list, list + count);
  } else {
    if (zones) {
      if (zone_objectize(image, zones, false) != 0) return -1;
    } else {
      find_objects(image, 0, nullptr);
    }
    const ObjectTables& t = object_tables();
    objects.assign(t.list, t.list + t.count);
    objects_free();
  }
  sort_objs(objects.data(), static_cast<int32_t>(objects.size()), nullptr, 0, 1);
  const Candidates found = locate(objects.data(), static_cast<int32_t>(objects.size()), p.min_width,
                                  p.max_width, p.min_height, p.max_height);

  // The eroded copy and its candidates, each size limit less the erosion.
  std::vector<BlackObject> eroded_objects;
  Candidates eroded;
  if (p.erosion != 0) {
    OwnedBitmap copy;
    copy.p = copy_bitmap(image);
    char commands[32];
    std::snprintf(commands, sizeof commands, "v%dh%d", p.erosion, p.erosion);
    dilate_image(copy.p, 0, 0, commands);
    if (zones) {
      if (zone_objectize(copy.p, zones, false) != 0) return -1;
    } else {
      find_objects(copy.p, 0, nullptr);
    }
    const ObjectTables& t = object_tables();
    eroded_objects.assign(t.list, t.list + t.count);
    objects_free();
    sort_objs(eroded_objects.data(), static_cast<int32_t>(eroded_objects.size()), nullptr, 0, 1);
    auto less = [&p](int32_t v, bool upper) { return (upper && v == 0) ? 0 : std::max(v - p.erosion, 0); };
    eroded = locate(eroded_objects.data(), static_cast<int32_t>(eroded_objects.size()),
                    less(p.min_width, false), less(p.max_width, true), less(p.min_height, false),
                    less(p.max_height, true));
  }

  OwnedBitmap mask;
  mask.p = mask_blank(image);
  std::vector<uint8_t> marks(objects.size(), kUnseen);
  std::vector<int32_t> batch;
  std::vector<PaintBox> boxes;
  PatternSearch search(image, p, found, p.erosion ? &eroded : nullptr, marks);
  std::vector<ChainEntry> right, left;
  for (int32_t seed : found.index) {
    if (marks[static_cast<size_t>(seed)] != kUnseen) continue;
    search.grow(seed, right, left);
    // Members: every entry of both chains, the seed (in both) once.
    const size_t members = right.size() + left.size() - 1;
    auto each_found = [&](auto&& take) {
      for (const std::vector<ChainEntry>* chain : {&right, &left})
        for (size_t i = 0; i < chain->size(); ++i) {
          const ChainEntry& e = (*chain)[i];
          if (chain == &left && i == 0) continue;  // the seed, taken from the right chain
          if (e.index >= 0) take(e.index);
        }
    };
    if (members < 3) {
      each_found([&](int32_t i) {
        if (marks[static_cast<size_t>(i)] != kRemoved) marks[static_cast<size_t>(i)] = kNotMember;
      });
      continue;
    }
    ++rep.chains;
    each_found([&](int32_t i) {
      if (marks[static_cast<size_t>(i)] == kRemoved) return;
      marks[static_cast<size_t>(i)] = kRemoved;
      batch.push_back(i);
      ++rep.removed;
      if (static_cast<int32_t>(batch.size()) == kPatternBatch) take_batch(boxes, objects.data(), batch, rep);
    });
  }
  take_batch(boxes, objects.data(), batch, rep);
  paint_boxes_black(mask.p, std::move(boxes));
  // The boxes leave the image: white where the inverted mask is white.
  mask_invert(mask.p);
  mask_apply(image, mask.p);
  return 0;
}

}  // namespace qz
