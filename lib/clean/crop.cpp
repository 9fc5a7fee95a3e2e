#include "lib/clean/crop.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "lib/base/errors.h"
#include "lib/base/messages.h"
#include "lib/objects/black_objects.h"
#include "lib/clean/box_paint.h"
#include "lib/clean/count_black.h"
#include "lib/image/model/bitmap_resize.h"
#include "lib/image/model/image_logic.h"
#include "lib/image/model/masks.h"
#include "lib/image/model/row_stager.h"
#include "lib/image/model/run_bytes.h"
#include "lib/image/model/run_cursor.h"

namespace qz {
namespace {

// Spare bytes after a repainted row.
constexpr size_t kRowSpare = 7;

// The fill percentage of QZ_RMBLOB: it keeps the last value given.
int32_t fill_percent = 50;

// The runs of a row covering exactly columns 0 .. width - 1: clipped to the
// width, and white up to it where the row's runs end early.
void row_runs(const LineRecord& line, uint32_t width, std::vector<Run>& out) {
  out.clear();
  uint32_t end = 0;
  for (Run r : runs(line)) {
    if (r.start >= width) break;
    const uint32_t e = std::min(r.end(), width);
    out.push_back(Run{r.start, e - r.start, r.colour});
    end = e;
  }
  if (end < width) {
    if (!out.empty() && !out.back().black()) {
      out.back().length += width - end;
    } else {
      out.push_back(Run{end, width - end, kWhite});
    }
  }
}

// The row with columns of the sorted, disjoint spans [x0, x1) made white,
// written into out.
void paint_white(const LineRecord& line, uint32_t width, const std::vector<Run>& spans,
                 std::vector<uint8_t>& out) {
  RunWriter writer(out);
  size_t s = 0;
  for (Run r : runs(line)) {
    if (r.start >= width) break;
    uint32_t x = r.start;
    const uint32_t end = std::min(r.end(), width);
    while (x < end) {
      while (s < spans.size() && spans[s].end() <= x) ++s;
      if (s < spans.size() && spans[s].start <= x) {
        const uint32_t t = std::min(end, spans[s].end());
        writer.add(kWhite, t - x);
        x = t;
      } else {
        const uint32_t t = s < spans.size() ? std::min(end, spans[s].start) : end;
        writer.add(r.colour, t - x);
        x = t;
      }
    }
  }
  writer.fill_to(width);
  writer.finish();
}

// Left profile of one line: see crop_profile.
int32_t left_depth(const std::vector<Run>& row, uint32_t width, int32_t d, int32_t m) {
  int64_t depth = 0;
  for (const Run& r : row) {
    if (!r.black()) {
      if (r.length >= static_cast<uint32_t>(d)) return static_cast<int32_t>(depth);
    } else if (r.start == 0 || r.length > static_cast<uint32_t>(std::max(m, 0))) {
      depth = std::min<int64_t>(int64_t{r.end()} + 1, width);
    }
  }
  return static_cast<int32_t>(width);
}

int32_t right_depth(const std::vector<Run>& row, uint32_t width, int32_t d, int32_t m) {
  int64_t depth = 0;
  for (auto it = row.rbegin(); it != row.rend(); ++it) {
    const Run& r = *it;
    if (!r.black()) {
      if (r.length >= static_cast<uint32_t>(d)) return static_cast<int32_t>(depth);
    } else if (r.end() == width || r.length > static_cast<uint32_t>(std::max(m, 0))) {
      depth = std::min<int64_t>(int64_t{width} - r.start + 1, width);
    }
  }
  return static_cast<int32_t>(width);
}

// Top (from_top) or bottom profile.
std::vector<int32_t> column_profile(const BitmapHeader* page, int32_t d, bool from_top) {
  const uint32_t width = page->width;
  const uint32_t height = page->height;
  std::vector<int32_t> depth(width, static_cast<int32_t>(height));
  std::vector<int32_t> white_count(width, 0);
  std::vector<int64_t> black_at(width, -1);  // the walk step at which the column was black
  std::vector<uint32_t> active(width);
  for (uint32_t x = 0; x < width; ++x) active[x] = x;
  auto line_at = [&](uint32_t i) -> const LineRecord& {
    return page->lines[from_top ? i : height - 1 - i];
  };
  // Walk down every column until d white lines in a row.
  for (uint32_t i = 0; i < height && !active.empty(); ++i) {
    check_abort();
    for (Run r : black_runs(line_at(i))) {
      if (r.start >= width) break;
      const uint32_t e = std::min(r.end(), width);
      for (uint32_t x = r.start; x < e; ++x) black_at[x] = i;
    }
    size_t keep = 0;
    for (uint32_t x : active) {
      if (black_at[x] == static_cast<int64_t>(i)) {
        white_count[x] = 0;
      } else if (++white_count[x] == d) {
        depth[x] = static_cast<int32_t>(int64_t{i} + 1 - d + 1);
        continue;
      }
      active[keep++] = x;
    }
    active.resize(keep);
  }
  // Long white runs on the lines from d inward cut the depths of their
  // columns to that line.
  int32_t deepest = 0;
  for (int32_t v : depth) deepest = std::max(deepest, v);
  std::vector<Run> row;
  for (int64_t i = d; i <= deepest && i < height; ++i) {
    check_abort();
    row_runs(line_at(static_cast<uint32_t>(i)), width, row);
    for (const Run& r : row) {
      if (r.black() || r.length <= static_cast<uint32_t>(d)) continue;
      for (uint32_t x = r.start; x < r.end(); ++x) {
        depth[x] = std::min(depth[x], static_cast<int32_t>(i));
      }
    }
  }
  return depth;
}

}  // namespace

int32_t crop_find_spike(const int32_t* p, int32_t count, int32_t base, int32_t step, int32_t depth,
                        bool forward) {
  const int64_t n = count;
  const int64_t dir = forward ? 1 : -1;
  // Positions counted from the base in the walking direction.
  auto at = [&](int64_t k) { return int64_t{p[base + dir * k]}; };
  const int64_t reach = forward ? n - 1 - base : base;  // positions after the base
  if (reach < 1) return 0;
  const int64_t base_value = p[base];
  if (at(1) - base_value <= step) return 0;
  int64_t s = -1;
  for (int64_t j = 1; j <= std::min<int64_t>(5, reach); ++j) {
    const int64_t v = at(j);
    if (v < base_value) break;
    if (v > base_value + depth) {
      s = j;
      break;
    }
  }
  if (s < 0) return 0;
  int64_t e = s + 1;
  while (e <= reach && at(e) > base_value + e) ++e;
  if (e - 1 > depth) return 0;  // wider than depth: the border's own shape
  while (e <= reach && at(e - 1) - at(e) > step) ++e;
  return static_cast<int32_t>(e);
}

namespace {

void cut_spikes_forward(std::vector<int32_t>& p, int32_t step, int32_t d) {
  const int64_t n = static_cast<int64_t>(p.size());
  for (int64_t i = 0; i + 1 < n; ++i) {
    const int64_t e = i + crop_find_spike(p.data(), static_cast<int32_t>(n), static_cast<int32_t>(i),
                                          step, d, true);
    if (e == i) continue;
    const int64_t base = p[static_cast<size_t>(i)];
    const int64_t level = e < n ? std::max<int64_t>(base, p[static_cast<size_t>(e)]) : base;
    for (int64_t k = i; k < e; ++k) {
      int32_t& v = p[static_cast<size_t>(k)];
      v = static_cast<int32_t>(std::min<int64_t>(v, level));
    }
  }
}

// Paints the border of the profile white, all or nothing.
void paint_edge(BitmapHeader* page, int side, const std::vector<int32_t>& depth) {
  const uint32_t width = page->width;
  const uint32_t height = page->height;
  RowStager stager;
  std::vector<uint8_t> bytes;
  std::vector<Run> spans;
  auto stage = [&](uint32_t y) {
    LineRecord* line = &page->lines[y];
    paint_white(*line, width, spans, bytes);
    stager.stage(line, bytes.data(), bytes.size(), kRowSpare);
  };
  if (side == kCropLeft || side == kCropRight) {
    for (uint32_t y = 0; y < height; ++y) {
      check_abort();
      const uint32_t w = static_cast<uint32_t>(std::clamp<int32_t>(depth[y], 0, width));
      if (w == 0) continue;
      spans.assign(1, Run{side == kCropLeft ? 0 : width - w, w, kWhite});
      stage(y);
    }
  } else {
    for (uint32_t i = 0; i < height; ++i) {
      check_abort();
      spans.clear();
      for (uint32_t x = 0; x < width;) {
        if (depth[x] <= static_cast<int64_t>(i)) {
          ++x;
          continue;
        }
        uint32_t e = x;
        while (e < width && depth[e] > static_cast<int64_t>(i)) ++e;
        spans.push_back(Run{x, e - x, kWhite});
        x = e;
      }
      if (spans.empty()) break;
      stage(side == kCropTop ? i : height - 1 - i);
    }
  }
  stager.commit();
}

// Parses "n[,d]" as decimal numbers; false when n is not a number.
bool parse_blob_value(const char* text, int32_t& n, bool& has_d, int32_t& d) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text) return false;
  n = static_cast<int32_t>(std::clamp<long>(value, INT32_MIN, INT32_MAX));
  has_d = false;
  if (*end == ',') {
    const char* after = end + 1;
    char* end2 = nullptr;
    const long dv = std::strtol(after, &end2, 10);
    if (end2 != after) {
      has_d = true;
      d = static_cast<int32_t>(std::clamp<long>(dv, INT32_MIN, INT32_MAX));
    }
  }
  return true;
}

// Frees the object tables when the scope ends.
struct ObjectTablesScope {
  ~ObjectTablesScope() { objects_free(); }
};

// A mask bitmap freed when the scope ends.
struct MaskScope {
  BitmapHeader* mask;
  ~MaskScope() { free_bitmap(mask, true); }
};

}  // namespace

// ---- Blob removal ---------------------------------------------------------

int32_t blob_fill_percent() { return fill_percent; }
void set_blob_fill_percent(int32_t percent) { fill_percent = percent; }

BlobParams blob_params(const OptionValues& options) {
  BlobParams p;
  const char* v = options.text(Opt::kQZ_RMBLOB);
  if (!v) return p;
  p.present = true;
  p.text = v;
  int32_t n = 0, d = 0;
  bool has_d = false;
  if (parse_blob_value(v, n, has_d, d) && n > 0) {
    p.valid = true;
    p.min_pixels = n;
    if (has_d) fill_percent = d;
  }
  p.fill_percent = fill_percent;
  return p;
}

int32_t remove_blobs(BitmapHeader* page, const BlobParams& p) {
  if (!p.present) return 0;
  check_abort();
  if (!p.valid) {
    msg_level3("\nINVALID QZ_RMBLOB VALUE %s", p.text.c_str());
    return 0;
  }
  msg_level2("\nREMOVING 'BLOBS' ... ");
  ObjectTablesScope tables;
  find_objects(page, 0, nullptr);
  const ObjectTables& t = object_tables();
  const int64_t d = p.fill_percent;
  auto stays = [&](const BlackObject& o) {
    if (o.pixels < p.min_pixels) return true;
    const int64_t area = int64_t{o.right - o.left} * (int64_t{o.bottom} - o.top + 1);
    if (area <= 0 || d <= 0) return false;
    if (int64_t{o.pixels} * 100 / area >= d) return false;
    return o.pixels != 65535 || area >= 6553500 / d;
  };
  int32_t blobs = 0;
  for (int32_t i = 1; i < t.count; ++i) {
    if (t.list[i].left >= 0 && !stays(t.list[i])) ++blobs;
  }
  if (blobs > 0) {
    // Every pixel outside the boxes of the objects that stay goes, even
    // when no object stays at all.
    MaskScope mask{mask_create(page)};
    std::vector<PaintBox> boxes;
    for (int32_t i = 1; i < t.count; ++i) {
      const BlackObject& o = t.list[i];
      if (o.left < 0 || !stays(o)) continue;
      boxes.push_back(PaintBox{o.left, o.top, o.right, o.bottom});
    }
    paint_boxes_black(mask.mask, std::move(boxes));
    image_logic(page, mask.mask, 0, 0, kLogicAnd);
  }
  msg_level2("DONE");
  return blobs;
}

// ---- Border crop -------------------------------------------------------------

std::vector<int32_t> crop_profile(const BitmapHeader* page, int side, int32_t d, int32_t m) {
  d = std::max(d, 1);
  if (side == kCropTop || side == kCropBottom) {
    return column_profile(page, d, side == kCropTop);
  }
  std::vector<int32_t> depth(page->height, 0);
  std::vector<Run> row;
  for (uint32_t y = 0; y < page->height; ++y) {
    check_abort();
    row_runs(page->lines[y], page->width, row);
    depth[y] = side == kCropLeft ? left_depth(row, page->width, d, m)
                                 : right_depth(row, page->width, d, m);
  }
  return depth;
}

void crop_fill_notches(std::vector<int32_t>& p, int32_t step) {
  const int64_t n = static_cast<int64_t>(p.size());
  for (int64_t i = 0; i + 1 < n; ++i) {
    const int64_t before = p[static_cast<size_t>(i)];
    const int64_t dropped = p[static_cast<size_t>(i + 1)];
    if (before - dropped <= step) continue;
    int64_t top = dropped, at = -1;
    for (int64_t j = i + 2; j <= std::min(i + 2 + int64_t{step}, n - 1); ++j) {
      if (p[static_cast<size_t>(j)] > top) {
        top = p[static_cast<size_t>(j)];
        at = j;
      }
    }
    if (at < 0 || top <= dropped + step) continue;
    const int32_t level = static_cast<int32_t>(std::min(top, before));
    for (int64_t k = i + 1; k < at; ++k) {
      int32_t& v = p[static_cast<size_t>(k)];
      v = std::max(v, level);
    }
  }
}

void crop_cut_spikes(std::vector<int32_t>& profile, int32_t step, int32_t d) {
  cut_spikes_forward(profile, step, d);
  std::reverse(profile.begin(), profile.end());
  cut_spikes_forward(profile, step, d);
  std::reverse(profile.begin(), profile.end());
}

// A scanner border lies around the page: measured from one side it never
// reaches past the page's middle. A depth that does belongs to content that
// touches the edge (a black field of reversed text, a heading bar or a
// picture bled to the edge), so that line or column has no border.
void drop_depths_past_middle(std::vector<int32_t>& profile, int32_t extent) {
  for (int32_t& depth : profile) {
    if (depth > extent / 2) depth = 0;
  }
}

std::vector<EdgeMark> crop_first_marks(const BitmapHeader* page, int side, int32_t limit) {
  const uint32_t width = page->width;
  const uint32_t height = page->height;
  const bool across = side == kCropLeft || side == kCropRight;
  std::vector<EdgeMark> marks(across ? height : width, EdgeMark{-1, 0});
  if (across) {
    std::vector<Run> row;
    for (uint32_t y = 0; y < height; ++y) {
      check_abort();
      row_runs(page->lines[y], width, row);
      if (side == kCropRight) std::reverse(row.begin(), row.end());
      int64_t offset = 0;
      for (const Run& r : row) {
        if (r.black()) {
          marks[y] = EdgeMark{static_cast<int32_t>(offset), static_cast<int32_t>(r.length)};
          break;
        }
        offset += r.length;
      }
    }
    return marks;
  }
  // Down (up) every column: its first black line, then the lines it stays
  // black. A column is done when its run ends; the walk ends at limit.
  const uint32_t lines = static_cast<uint32_t>(std::clamp<int64_t>(limit, 0, height));
  std::vector<int64_t> black_at(width, -1);
  for (uint32_t i = 0; i < lines; ++i) {
    check_abort();
    const LineRecord& line = page->lines[side == kCropTop ? i : height - 1 - i];
    for (Run r : black_runs(line)) {
      if (r.start >= width) break;
      const uint32_t e = std::min(r.end(), width);
      for (uint32_t x = r.start; x < e; ++x) black_at[x] = i;
    }
    for (uint32_t x = 0; x < width; ++x) {
      EdgeMark& k = marks[x];
      if (black_at[x] != static_cast<int64_t>(i)) continue;
      if (k.offset < 0) {
        k = EdgeMark{static_cast<int32_t>(i), 1};
      } else if (k.offset + k.length == static_cast<int32_t>(i)) {
        ++k.length;
      }
    }
  }
  return marks;
}

void crop_drop_marks_apart(std::vector<int32_t>& profile, const std::vector<EdgeMark>& marks,
                           int32_t m) {
  const size_t n = std::min(profile.size(), marks.size());
  for (size_t i = 0; i < n; ++i) {
    const EdgeMark& k = marks[i];
    if (k.offset > 0 && k.length <= m && k.offset > k.length) profile[i] = 0;
  }
}

void crop_drop_bars(std::vector<int32_t>& profile, int32_t step, int32_t resolution) {
  const int64_t n = static_cast<int64_t>(profile.size());
  const int64_t longest = std::max<int32_t>(resolution > 0 ? resolution : 300, 10) / 10;
  auto at = [&](int64_t k) -> int64_t { return profile[static_cast<size_t>(k)]; };
  for (int64_t i = 1; i < n; ++i) {
    const int64_t before = at(i - 1);
    const int64_t top = at(i);
    if (top - before <= step) continue;
    // The stretch raised more than half the rise, and where it ends.
    const int64_t half = before + (top - before) / 2;
    int64_t j = i;
    int64_t lowest = top;
    while (j < n && j - i <= longest && at(j) > half) lowest = std::min(lowest, at(j++));
    if (j >= n || j - i > longest) continue;
    // A rule's ends are rounded: the depths fall on either side down to
    // the level around it.
    int64_t a = i - 1;
    while (a > 0 && at(a - 1) < at(a)) --a;
    int64_t b = j;
    while (b + 1 < n && at(b + 1) < at(b)) ++b;
    const int64_t length = b - a - 1;
    const int64_t level = std::max(at(a), at(b));
    if (length > longest || lowest - level <= 4 * length) continue;
    for (int64_t k = a + 1; k < b; ++k) {
      profile[static_cast<size_t>(k)] = static_cast<int32_t>(std::min(at(k), level));
    }
  }
}

namespace {

// The black pixels between the edge and the depth of positions first ..
// last - 1 of a side's profile, and the area they lie in.
void black_in_depth(const BitmapHeader* page, int side, const std::vector<int32_t>& profile,
                    int64_t first, int64_t last, int64_t& black, int64_t& area) {
  const int32_t w = static_cast<int32_t>(page->width);
  const int32_t h = static_cast<int32_t>(page->height);
  black = area = 0;
  for (int64_t k = first; k < last; ++k) {
    const int32_t depth = profile[static_cast<size_t>(k)];
    const int32_t at = static_cast<int32_t>(k);
    area += depth;
    switch (side) {
      case kCropLeft: black += count_black(page, 0, at, depth, 1); break;
      case kCropRight: black += count_black(page, w - depth, at, depth, 1); break;
      case kCropTop: black += count_black(page, at, 0, 1, depth); break;
      default: black += count_black(page, at, h - depth, 1, depth); break;
    }
  }
}

}  // namespace

void crop_drop_blocks(const BitmapHeader* page, int side, std::vector<int32_t>& profile,
                      int32_t step, int32_t d) {
  const int64_t n = static_cast<int64_t>(profile.size());
  auto at = [&](int64_t k) -> int64_t { return profile[static_cast<size_t>(k)]; };
  for (int64_t i = 1; i < n; ++i) {
    const int64_t before = at(i - 1);
    if (at(i) - before <= step) continue;
    // The stretch raised above the level before it, and its highest depth.
    int64_t j = i, highest = before;
    while (j < n && at(j) > before + step) highest = std::max(highest, at(j++));
    if (j >= n) break;  // it runs to the corner
    const int64_t level = std::max(before, at(j));
    int64_t black = 0, area = 0;
    if (highest - level >= d && j - i <= 2 * (highest - level)) black_in_depth(page, side, profile, i, j, black, area);
    if (4 * black < 3 * area) {
      for (int64_t k = i; k < j; ++k) {
        profile[static_cast<size_t>(k)] = static_cast<int32_t>(std::min(at(k), level));
      }
    }
    i = j - 1;
  }
}

namespace {

// A page more black than white is printed white on black (or is one
// picture): its black is its background, and what the profiles would take
// for border are the spaces between its white letters. No side is cropped
// on it.
bool more_black_than_white(const BitmapHeader* page) {
  const int64_t area = static_cast<int64_t>(page->width) * page->height;
  return 2 * static_cast<int64_t>(count_black(page, 0, 0, static_cast<int32_t>(page->width),
                                              static_cast<int32_t>(page->height))) > area;
}

// crop_edge on a page known not to be more black than white.
void crop_edge_of_white_page(BitmapHeader* page, int side, int32_t d, int32_t x_resolution,
                             int32_t y_resolution) {
  check_abort();
  if (d <= 0 || !page->lines || page->width == 0 || page->height == 0) return;
  // Depths of the left and right sides run across the page, those of the
  // top and bottom down it; a profile runs along its side. Each length is
  // measured at the resolution of its own direction (a fax page has half
  // the lines an inch that it has columns).
  if (y_resolution <= 0) y_resolution = x_resolution;
  const bool across = side == kCropLeft || side == kCropRight;
  const int32_t depth_resolution = across ? x_resolution : y_resolution;
  const int32_t along_resolution = across ? y_resolution : x_resolution;
  const int32_t step = std::max(d / 5, 1);
  const int32_t m = std::min(d / 2, std::max(depth_resolution, 0) / 10);
  std::vector<int32_t> depth = crop_profile(page, side, d, m);
  const int32_t extent = static_cast<int32_t>(
      side == kCropLeft || side == kCropRight ? page->width : page->height);
  // Filling notches and cutting spikes only take depths the profile
  // already holds, so none passes the middle again.
  drop_depths_past_middle(depth, extent);
  int32_t deepest = 0;
  for (int32_t v : depth) deepest = std::max(deepest, v);
  if (deepest > 0) {
    crop_drop_marks_apart(depth, crop_first_marks(page, side, deepest + std::max(m, 0) + 1), m);
  }
  crop_fill_notches(depth, step);
  crop_cut_spikes(depth, step, d);
  crop_drop_bars(depth, step, along_resolution);
  crop_drop_blocks(page, side, depth, step, d);
  paint_edge(page, side, depth);
}

}  // namespace

void crop_edge(BitmapHeader* page, int side, int32_t d, int32_t x_resolution,
               int32_t y_resolution) {
  check_abort();
  if (d <= 0 || !page->lines || page->width == 0 || page->height == 0) return;
  if (more_black_than_white(page)) return;
  crop_edge_of_white_page(page, side, d, x_resolution, y_resolution);
}

CropParams crop_params(const CleanSettings& settings, const OptionValues& options,
                       int32_t x_resolution, int32_t y_resolution) {
  CropParams p;
  p.all_sides = settings.cropblack != 0;
  p.depth = settings.border_depth;
  p.hcrop = static_cast<int32_t>(options.number(Opt::kQZHCROP, 0));
  p.vcrop = static_cast<int32_t>(options.number(Opt::kQZVCROP, 0));
  p.x_resolution = x_resolution;
  p.y_resolution = y_resolution;
  p.blobs = blob_params(options);
  return p;
}

void crop_step(BitmapHeader* page, const CropParams& p) {
  check_abort();
  // Cropping only paints white, so a page that is not more black than
  // white before the first side is not after any: it is counted once.
  const bool cropping = (p.all_sides && p.depth > 0) || p.hcrop > 0 || p.vcrop > 0;
  const bool white_page = cropping && page->lines && page->width > 0 && page->height > 0 &&
                          !more_black_than_white(page);
  auto crop = [&](int side, int32_t d) {
    if (white_page) crop_edge_of_white_page(page, side, d, p.x_resolution, p.y_resolution);
  };
  if (p.all_sides && p.depth > 0) {
    msg_level2("\nCROPPING ... ");
    for (int side : {kCropLeft, kCropRight, kCropTop, kCropBottom}) crop(side, p.depth);
    msg_level2("DONE");
  }
  if (p.hcrop > 0) {
    msg_level2("\nCROPPING HORIZONTAL ... ");
    crop(kCropLeft, p.hcrop);
    crop(kCropRight, p.hcrop);
    msg_level2("DONE");
  }
  if (p.vcrop > 0) {
    msg_level2("\nCROPPING VERTICAL ... ");
    crop(kCropTop, p.vcrop);
    crop(kCropBottom, p.vcrop);
    msg_level2("DONE");
  }
  remove_blobs(page, p.blobs);
  yield_check();
}

}  // namespace qz
