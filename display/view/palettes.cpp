/*
 * Builds 256-colour tables, reduces colour histograms to palettes, and keeps an image's window
 * palette in step with its inverse table. Colours are counted in a cube of 32 x 64 x 16 cells;
 * median_cut turns such a histogram into colours, and set_window_colours stores them and has
 * build_inverse_table map each cell to its nearest entry. The histogram comes either from the
 * image's palette entries, in palette_changed, or from counts that drawing leaves in the image's
 * ViewExtras. derive_image_palette forces such a draw with temporary window settings, so its save,
 * draw and restore steps must stay in that order. The explicit_palette flag in ViewExtras stops a
 * changed image palette from replacing a table the caller chose.
 */
#include "display/view/palettes.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "display/view/convert.h"
#include "display/view/extras.h"
#include "display/view/paint.h"
#include "display/view/scale.h"

namespace qzd {
namespace {

constexpr uint8_t kGreysA[16] = {49, 59, 68, 78, 88, 98, 108, 118, 137, 147, 167, 176, 186, 206, 215, 235};
constexpr Rgb kPlainA[20] = {{255, 255, 255}, {0, 0, 0},     {255, 0, 0},   {0, 255, 0},   {0, 0, 255},
                             {192, 0, 0},     {0, 192, 0},   {0, 0, 192},   {255, 255, 0}, {255, 0, 255},
                             {0, 255, 255},   {192, 192, 0}, {192, 0, 192}, {0, 192, 192}, {128, 0, 0},
                             {0, 128, 0},     {0, 0, 128},   {128, 128, 0}, {128, 0, 128}, {0, 128, 128}};

// Table A: 16 greys, 220 natural colours (22 hues from green round the
// circle, ten brightness levels each, the weakest channel 0.154 of the
// strongest), 20 plain colours.
std::array<Rgb, 256> make_table_a() {
  std::array<Rgb, 256> t{};
  for (int i = 0; i < 16; ++i) t[i] = Rgb{kGreysA[i], kGreysA[i], kGreysA[i]};
  for (int hue = 0; hue < 22; ++hue) {
    // Hue 0 starts at 120 degrees, which is pure green; fmod brings the angle back below 360, so
    // the sector computed from it stays between 0 and 5.
    double angle = std::fmod(120.0 + hue * 360.0 / 22.0, 360.0);
    for (int level = 0; level < 10; ++level) {
      // The strongest channel runs from 58 at level 0 through 78 at level 1 to 236 at level 9,
      // rounded to whole numbers before the weakest channel is taken from it.
      double v = std::floor(58 + 19.75 * level + 0.5), lo = v * 0.154;
      // HSV with the given maximum and minimum.
      double sector = angle / 60.0;
      int k = static_cast<int>(sector);
      double f = sector - k, up = lo + (v - lo) * f, down = v - (v - lo) * f;
      double c[3];
      switch (k % 6) {
        case 0: c[0] = v, c[1] = up, c[2] = lo; break;
        case 1: c[0] = down, c[1] = v, c[2] = lo; break;
        case 2: c[0] = lo, c[1] = v, c[2] = up; break;
        case 3: c[0] = lo, c[1] = down, c[2] = v; break;
        case 4: c[0] = up, c[1] = lo, c[2] = v; break;
        default: c[0] = v, c[1] = lo, c[2] = down; break;
      }
      auto byte = [](double x) { return static_cast<uint8_t>(std::floor(x + 0.5)); };
      // The last hue and level land on 16 + 21 * 10 + 9 = 235, directly before the plain colours
      // at 236.
      t[16 + hue * 10 + level] = Rgb{byte(c[0]), byte(c[1]), byte(c[2])};
    }
  }
  for (int i = 0; i < 20; ++i) t[236 + i] = kPlainA[i];
  return t;
}

// Table B: eight corners and two greys; 24 hues in five brightness levels,
// full and pale; six greys.
std::array<Rgb, 256> make_table_b() {
  std::array<Rgb, 256> t{};
  const Rgb head[10] = {{0, 0, 0},       {255, 0, 0},   {255, 255, 0}, {0, 255, 0},   {0, 255, 255},
                        {0, 0, 255},     {255, 0, 255}, {255, 255, 255}, {65, 65, 65}, {128, 128, 128}};
  for (int i = 0; i < 10; ++i) t[i] = head[i];
  constexpr int kSteps[4] = {0, 63, 127, 191};
  constexpr int kLevels[5] = {255, 189, 129, 104, 79};
  // The entries must add up to the array's size: 10 here, 24 * 5 * 2 = 240 in the loops and 6
  // greys make 256. Another hue or level would write past the end.
  int n = 10;
  for (int hue = 0; hue < 24; ++hue) {
    // Each segment of four hues moves one channel between 0 and 255 while the other two stay put.
    // The steps stop at 191 because the next segment's step 0 supplies the full value.
    int seg = hue / 4, step = kSteps[hue % 4];
    int c[3];
    switch (seg) {
      case 0: c[0] = 255, c[1] = step, c[2] = 0; break;
      case 1: c[0] = 255 - step, c[1] = 255, c[2] = 0; break;
      case 2: c[0] = 0, c[1] = 255, c[2] = step; break;
      case 3: c[0] = 0, c[1] = 255 - step, c[2] = 255; break;
      case 4: c[0] = step, c[1] = 0, c[2] = 255; break;
      default: c[0] = 255, c[1] = 0, c[2] = 255 - step; break;
    }
    for (int level : kLevels) {
      Rgb full, pale;
      // Indexing from the address of r reaches g and b only while Rgb stays three consecutive
      // bytes in this order.
      uint8_t* f = &full.r;
      uint8_t* p = &pale.r;
      for (int k = 0; k < 3; ++k) {
        int v = (c[k] * level + 127) / 255;
        f[k] = static_cast<uint8_t>(v);
        // The pale colour moves each channel two thirds of the way up to the level, rounded. At
        // level 189 a channel of 0 becomes (378 + 1) / 3 = 126, while a channel already at 189
        // stays, so the brightest channel is the same in both colours.
        p[k] = static_cast<uint8_t>(v + ((level - v) * 2 + 1) / 3);
      }
      (void)f;
      t[n++] = full;
      t[n++] = pale;
    }
  }
  for (int g : {51, 80, 105, 130, 190, 255}) t[n++] = Rgb{uint8_t(g), uint8_t(g), uint8_t(g)};
  return t;
}

// A block of the colour cube with inclusive bounds on both sides. `cells` counts the occupied
// cells, not the pixels in them, and is meaningful only after shrink has filled it in.
struct Box {
  int lo[3], hi[3];  // cell coordinates: red 0-31, green 0-63, blue 0-15
  int32_t cells;
};

// Red takes the top 5 bits, green the next 6 and blue the low 4, so the largest index is 31 * 1024
// + 63 * 16 + 15 = 32767. Histograms and inverse tables share this order.
uint32_t cell_index(int r, int g, int b) { return uint32_t(r) * 1024 + uint32_t(g) * 16 + uint32_t(b); }

// Shrinks a box to its occupied cells and counts them; false when empty.
bool shrink(Box& b, const uint16_t* hist) {
  // The bounds start inverted, so the first occupied cell sets both ends on each axis. The box
  // itself is written only once a cell was found; an empty box keeps its old bounds.
  int lo[3] = {b.hi[0] + 1, b.hi[1] + 1, b.hi[2] + 1}, hi[3] = {-1, -1, -1};
  int32_t cells = 0;
  for (int r = b.lo[0]; r <= b.hi[0]; ++r)
    for (int g = b.lo[1]; g <= b.hi[1]; ++g)
      for (int bl = b.lo[2]; bl <= b.hi[2]; ++bl) {
        if (!hist[cell_index(r, g, bl)]) continue;
        ++cells;
        int c[3] = {r, g, bl};
        for (int k = 0; k < 3; ++k) {
          lo[k] = std::min(lo[k], c[k]);
          hi[k] = std::max(hi[k], c[k]);
        }
      }
  if (!cells) return false;
  for (int k = 0; k < 3; ++k) b.lo[k] = lo[k], b.hi[k] = hi[k];
  b.cells = cells;
  return true;
}

// Axis extents in colour units (cells are 8, 4 and 16 wide).
int64_t extent(const Box& b, int axis) {
  static constexpr int kUnit[3] = {8, 4, 16};
  return int64_t(b.hi[axis] - b.lo[axis]) * kUnit[axis];
}

bool splittable(const Box& b) {
  return b.cells > 1 && (b.hi[0] > b.lo[0] || b.hi[1] > b.lo[1] || b.hi[2] > b.lo[2]);
}

// Averages the centres of the box's cells, weighted by their counts, so a cell holding many pixels
// pulls the colour towards itself. Adding half the total before dividing rounds to the nearest
// value.
Rgb box_colour(const Box& b, const uint16_t* hist) {
  uint64_t sum[3] = {0, 0, 0}, total = 0;
  for (int r = b.lo[0]; r <= b.hi[0]; ++r)
    for (int g = b.lo[1]; g <= b.hi[1]; ++g)
      for (int bl = b.lo[2]; bl <= b.hi[2]; ++bl) {
        uint64_t w = hist[cell_index(r, g, bl)];
        total += w;
        sum[0] += w * uint64_t(r * 8 + 4);
        sum[1] += w * uint64_t(g * 4 + 2);
        sum[2] += w * uint64_t(bl * 16 + 8);
      }
  if (total == 0) total = sum[0] + sum[1] + sum[2];
  if (total == 0) total = 83;
  int c[3];
  for (int k = 0; k < 3; ++k) c[k] = static_cast<int>(std::min<uint64_t>(255, (sum[k] + total / 2) / total));
  // Near-greys are made exactly grey by taking the green value, which avoids a tint from the
  // unequal cell sizes. The cell (16, 33, 8) has its centre at 132, 134, 136 and becomes 134 in
  // all channels.
  if (std::abs(c[0] - c[1]) < 6 && std::abs(c[1] - c[2]) < 6 && std::abs(c[0] - c[2]) < 6) c[0] = c[2] = c[1];
  return Rgb{uint8_t(c[0]), uint8_t(c[1]), uint8_t(c[2])};
}

}  // namespace

const Rgb* fixed_table(int which) {
  // Both tables are built once, on the first call, and live until the program ends, so callers may
  // keep the pointer. Any value other than 0 selects table B.
  static const std::array<Rgb, 256> a = make_table_a(), b = make_table_b();
  return which == 0 ? a.data() : b.data();
}

std::vector<Rgb> default_palette(int which, int32_t n) {
  std::vector<Rgb> out;
  if (n <= 0) return out;
  const Rgb* t = fixed_table(which);
  if (n < 256) {
    // Entries are taken at an even stride that cannot leave the table: 16 entries use a step of 15
    // and indexes 0 to 225. From 128 entries on the step is 1, which simply takes the start of the
    // table.
    int32_t step = 255 / n;
    for (int32_t j = 0; j < n; ++j) out.push_back(t[j * step]);
    return out;
  }
  out.assign(t, t + 256);
  // The third ramp takes the remainder so the total is exactly n. For n = 260 there are 4 extra
  // entries, giving ramps of 1, 1 and 2.
  int32_t extra = n - 256, k = extra / 3, last = k + extra % 3;
  // An empty ramp is left out (no step to divide by).
  struct Ramp {
    int32_t length;
    Rgb start;
    int falling;  // the channel that falls
    int32_t span;
  } ramps[3] = {{k, {255, 10, 10}, 0, 245}, {k, {15, 255, 15}, 1, 240}, {last, {10, 10, 255}, 2, 245}};
  for (const Ramp& r : ramps) {
    if (r.length == 0) continue;
    // Each span is the distance from a start value to the far end of its channel, so length * step
    // never exceeds it and no channel wraps. A ramp longer than its span gets step 0 and repeats
    // its start colour.
    uint8_t step = static_cast<uint8_t>(r.span / r.length);
    Rgb c = r.start;
    for (int32_t i = 0; i < r.length; ++i) {
      out.push_back(c);
      uint8_t* ch = &c.r;
      for (int j = 0; j < 3; ++j) ch[j] = static_cast<uint8_t>(j == r.falling ? ch[j] - step : ch[j] + step);
    }
  }
  return out;
}

std::vector<Rgb> grey_ramp(int32_t n) {
  std::vector<Rgb> out;
  if (n <= 0) return out;
  // The ramp is not in ascending order: n = 4 gives s = 64 and the greys 64, 192, 128, 255. The
  // lower limit of 1 keeps ramps of more than 256 entries from being all black.
  int32_t s = std::max(1, 256 / n);
  for (int32_t i = 0; i < n; ++i) {
    int64_t v = i < n / 2 ? int64_t(2 * i + 1) * s : int64_t(2 * (i - n / 2) + 2) * s;
    uint8_t g = static_cast<uint8_t>(v > 255 ? 255 : v);  // n dividing 256 would reach 256 and wrap to black
    out.push_back(Rgb{g, g, g});
  }
  return out;
}

// Searches the whole palette for each of the 32768 cells, so the cost grows with `count`. Palette
// colours are first converted to cell coordinates by rounding; green 255 becomes 64, one past the
// last cell, which is harmless because these values are used only for distances and never as an
// index. With a count of 0 all cells get index 0.
void build_inverse_table(const Rgb* palette, int32_t count, uint16_t* table) {
  std::vector<std::array<int, 3>> at(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i)
    at[size_t(i)] = {(4 * palette[i].r + 16) / 33, (palette[i].g + 1) / 4, (palette[i].b + 8) / 17};
  for (int r = 0; r < 32; ++r)
    for (int g = 0; g < 64; ++g)
      for (int b = 0; b < 16; ++b) {
        int64_t best = -1;
        uint16_t pick = 0;
        for (int32_t i = 0; i < count; ++i) {
          // The factors put all axes in units of one green cell (4 colour steps): a red cell is 8
          // steps wide and counts 2, a blue cell is 16 and counts 4.
          int64_t dr = 2 * (r - at[size_t(i)][0]), dg = g - at[size_t(i)][1], db = 4 * (b - at[size_t(i)][2]);
          int64_t d = dr * dr + dg * dg + db * db;
          // The strict comparison gives ties to the lowest index, so of duplicate palette colours
          // only the first is used.
          if (best < 0 || d < best) {
            best = d;
            pick = static_cast<uint16_t>(i);
          }
        }
        table[cell_index(r, g, b)] = pick;
      }
}

// Starts from one box around all occupied cells and splits one box per round until there are
// `count` boxes or none can be split. The result has exactly `count` entries, or none when `count`
// is 0 or less; an empty histogram gives entries from table A alone.
std::vector<Rgb> median_cut(const uint16_t* hist, int32_t count) {
  std::vector<Box> boxes;
  Box all{{0, 0, 0}, {31, 63, 15}, 0};
  if (count > 0 && shrink(all, hist)) boxes.push_back(all);
  while (!boxes.empty() && int32_t(boxes.size()) < count) {
    // While there are fewer than three quarters of the wanted boxes, the one with the most
    // occupied cells is split; after that, the one with the longest diagonal. For 256 colours the
    // change comes at 192 boxes. The late rounds thus go to wide boxes with few cells, whose
    // average would be a poor match.
    bool by_cells = int64_t(boxes.size()) * 4 < int64_t(count) * 3;
    int pick = -1;
    int64_t best = -1;
    for (size_t i = 0; i < boxes.size(); ++i) {
      if (!splittable(boxes[i])) continue;
      int64_t key = by_cells ? boxes[i].cells
                             : extent(boxes[i], 0) * extent(boxes[i], 0) + extent(boxes[i], 1) * extent(boxes[i], 1) +
                                   extent(boxes[i], 2) * extent(boxes[i], 2);
      if (key > best) best = key, pick = static_cast<int>(i);
    }
    if (pick < 0) break;
    Box b = boxes[size_t(pick)];
    // Axis lengths are weighted by the usual luminance shares of red, green and blue, so the split
    // falls where the eye sees the larger difference. Ten cells of red give 80 * 299 = 23920 and
    // ten of green 40 * 587 = 23480, so red is split.
    int64_t wr = extent(b, 0) * 299, wg = extent(b, 1) * 587, wb = extent(b, 2) * 114;
    int axis = (wb > wr && wb > wg) ? 2 : (wg > wr ? 1 : 0);
    if (b.hi[axis] == b.lo[axis]) axis = b.hi[0] > b.lo[0] ? 0 : b.hi[1] > b.lo[1] ? 1 : 2;
    Box lower = b, upper = b;
    // The cut is at the middle of the range, not at the median count: cells 3 to 8 become 3 to 5
    // and 6 to 8. Because the box was shrunk, both its end cells on the axis are occupied, and
    // each half keeps at least one.
    lower.hi[axis] = (b.lo[axis] + b.hi[axis]) / 2;
    upper.lo[axis] = lower.hi[axis] + 1;
    bool has_lower = shrink(lower, hist), has_upper = shrink(upper, hist);
    if (has_lower && has_upper) {
      boxes[size_t(pick)] = lower;
      boxes.push_back(upper);
    } else {
      boxes[size_t(pick)].cells = 1;  // cannot be split further
    }
  }
  std::vector<Rgb> out;
  for (const Box& b : boxes) out.push_back(box_colour(b, hist));
  const Rgb* a = fixed_table(0);
  // Padding begins at the first entry of table A, whatever number of colours was found.
  for (int32_t i = 0; int32_t(out.size()) < count; ++i) out.push_back(a[i % 256]);
  return out;
}

int set_window_colours(Context& cx, ImageRecord& r, const std::vector<Rgb>& colours) {
  int32_t n = static_cast<int32_t>(colours.size());
  // The size is set before r.window_palette is locked, because the loop below writes four bytes
  // for each of the n entries and needs the block to match the new size.
  if (int code = set_parameter_on(cx, r, kParWindowPaletteSize, n, false)) return code;
  void* pal = nullptr;
  void* lookup = nullptr;
  if (n > 0) {
    if (int code = mem_lock(cx, r.window_palette, &pal)) return code;
    uint8_t* p = static_cast<uint8_t*>(pal);
    for (int32_t i = 0; i < n; ++i) {
      p[4 * i] = colours[size_t(i)].r, p[4 * i + 1] = colours[size_t(i)].g, p[4 * i + 2] = colours[size_t(i)].b;
      p[4 * i + 3] = 4;
    }
    mem_unlock(cx, r.window_palette);
  }
  // An image without an inverse table is complete once its palette is written.
  if (!r.window_lookup) return kOk;
  if (int code = mem_lock(cx, r.window_lookup, &lookup)) return code;
  uint16_t* table = static_cast<uint16_t*>(lookup);
  if (n > 0) build_inverse_table(colours.data(), n, table);
  else std::fill(table, table + kCubeCells, uint16_t(0));
  return mem_unlock(cx, r.window_lookup);
}

int set_window_table(Context& cx, ImageRecord& r, int32_t value) {
  if (value != 513 && value != 514) return kBadParameterValue;
  const Rgb* t = fixed_table(value == 513 ? 0 : 1);
  if (int code = set_window_colours(cx, r, std::vector<Rgb>(t, t + 256))) return code;
  // Set only after the colours were stored, so a failed call does not block palette_changed from
  // deriving a palette later.
  view_extras(r.own, true)->explicit_palette = true;
  return kOk;
}

// Returns nothing, so a failed lock or a missing palette just leaves the window palette as it was.
// With `window` set, only the inverse table is rebuilt; otherwise the window palette keeps its
// size and gets new colours.
void palette_changed(Handle h, int window) {
  Context cx = begin_call();
  ImageLock lock(cx, h);
  if (lock.code()) return;
  ImageRecord& r = *lock;
  std::vector<Rgb> colours;
  void* p = nullptr;
  if (window) {
    int32_t n = get_value(r, kParWindowPaletteSize);
    if (n <= 0 || !r.window_palette || mem_lock(cx, r.window_palette, &p)) return;
    const uint8_t* e = static_cast<const uint8_t*>(p);
    for (int32_t i = 0; i < n; ++i) colours.push_back(Rgb{e[4 * i], e[4 * i + 1], e[4 * i + 2]});
    mem_unlock(cx, r.window_palette);
    void* lookup = nullptr;
    if (r.window_lookup && mem_lock(cx, r.window_lookup, &lookup) == kOk) {
      build_inverse_table(colours.data(), n, static_cast<uint16_t*>(lookup));
      mem_unlock(cx, r.window_lookup);
    }
    return;
  }
  ViewExtras* x = view_extras(h, false);
  int32_t want = get_value(r, kParWindowPaletteSize), n = get_value(r, kParPaletteSize);
  if ((x && x->explicit_palette) || want <= 0 || n <= 0 || !r.palette || mem_lock(cx, r.palette, &p)) return;
  std::vector<uint16_t> hist(kCubeCells, 0);
  const uint8_t* e = static_cast<const uint8_t*>(p);
  for (int32_t i = 0; i < n; ++i) {
    // Each palette entry counts once, however many pixels use it. cube_cell has to number the
    // cells as cell_index does, since median_cut reads the histogram that way.
    uint16_t& c = hist[cube_cell(e[4 * i], e[4 * i + 1], e[4 * i + 2])];
    // Stopping at 65535 matters because a wrap to 0 would make a heavily used cell look empty to
    // shrink.
    if (c < 65535) ++c;
  }
  mem_unlock(cx, r.palette);
  set_window_colours(cx, r, median_cut(hist.data(), want));
}

namespace {

// The settings a derivation draw changes: the window, its format, scales,
// scroll, origin and orientation.
constexpr int kDrawSettings[] = {2100,          2101,          2102,          2103,          2104,
                                 2105,          2106,          2107,          2116,          2119,
                                 kParWindowOriginX, kParWindowOriginY, kParDisplayMirrorH, kParDisplayRotation,
                                 kParDisplayMirrorV, kParScaleX, kParScaleY, kParScrollX, kParScrollY};
constexpr size_t kDrawSettingCount = sizeof kDrawSettings / sizeof kDrawSettings[0];

bool deeper_than_palette(const ImageRecord& r) {
  // The product covers each layout of deep images, such as 24 bits in one plane, 8 bits in 3
  // planes or 1 bit in 24.
  return int64_t(get_value(r, kParBits)) * get_value(r, kParPlanes) > 8 && get_value(r, kParPaletteSize) == 0;
}

// An image of more than 8 bits a pixel without a palette gets one: its
// colours are collected while the whole image is drawn at 1:1 into a
// 24-bit window with nothing leaving the request, and cut to 256; the
// window settings are restored afterwards. The histogram stays with the
// image for the window palette.
int derive_image_palette(Handle h) {
  int32_t saved[kDrawSettingCount];
  int32_t saved_extra = 0;
  bool derive = false;
  int code = with_image(h, [&](Context&, ImageRecord& r) -> int {
    derive = deeper_than_palette(r);
    if (!derive) return kOk;
    for (size_t i = 0; i < kDrawSettingCount; ++i) saved[i] = get_value(r, kDrawSettings[i]);
    saved_extra = r.window_extra_format;
    // Rows are counted whole, so the window need not be wider than a
    // band can be.
    int32_t w = get_value(r, kParWidth), height = get_value(r, kParHeight);
    const int32_t window[][2] = {{2100, 3103}, {2101, 32}, {2102, height > 1000000 ? 1000000 : height},
                                 {2103, w > 4096 ? 4096 : w}, {2104, 100}, {2105, 100}, {2106, 24}, {2107, 1},
                                 {2116, 6105}, {2119, 7300}, {kParWindowOriginX, 0}, {kParWindowOriginY, 0},
                                 {kParDisplayMirrorH, 3800}, {kParDisplayRotation, 4100}, {kParDisplayMirrorV, 3807},
                                 {kParScaleX, 2048}, {kParScaleY, 2048}, {kParScrollX, 0}, {kParScrollY, 0}};
    for (const auto& [number, value] : window) put_value(r, number, value);
    r.window_extra_format = 0;
    ViewExtras* x = view_extras(h, true);
    x->collecting = true;
    // Counts from earlier draws are dropped so that the palette reflects this one full pass only.
    x->histogram.clear();
    return kOk;
  });
  if (code || !derive) return code;
  DrawRequest silent;
  silent.silent = true;
  code = draw_image(h, nullptr, 0, 0, 0, 0, &silent);
  // The settings are restored even when the draw failed, and the draw's error takes precedence
  // over one from restoring.
  int restored = with_image(h, [&](Context&, ImageRecord& r) {
    for (size_t i = 0; i < kDrawSettingCount; ++i) put_value(r, kDrawSettings[i], saved[i]);
    r.window_extra_format = saved_extra;
    return kOk;
  });
  if (!code) code = restored;
  ViewExtras* x = view_extras(h, false);
  // An empty histogram with no error returns success without giving the image a palette, so
  // callers cannot take success as proof that one exists.
  if (code || !x || x->histogram.empty()) {
    if (x) {
      x->collecting = false;
      x->histogram.clear();
    }
    return code;
  }
  std::vector<Rgb> colours = median_cut(x->histogram.data(), 256);
  std::vector<int32_t> rgb;
  for (const Rgb& c : colours) rgb.insert(rgb.end(), {c.r, c.g, c.b});
  return set_image_palette_entries(h, 0, int32_t(colours.size()), rgb.data(), 6700);
}

}  // namespace

// Success does not mean that a palette was built: an image that is not true colour, a window
// palette already at `count` entries or more, or a missing histogram all return kOk with nothing
// changed. The histogram has to be collected by drawing beforehand.
int build_window_palette(Handle h, int32_t count) {
  return with_image(h, [&](Context& cx, ImageRecord& r) -> int {
    if (get_value(r, kParPaletteSize) < 2) return kPaletteTooSmall;
    int32_t bits = get_value(r, kParBits), planes = get_value(r, kParPlanes);
    bool true_colour = (bits == 24 && planes == 1) || (bits == 1 && planes == 24) || (bits == 8 && planes == 3);
    ViewExtras* x = view_extras(h, false);
    if (!true_colour || count < 1 || get_value(r, kParWindowPaletteSize) >= count || !x || x->histogram.empty())
      return kOk;
    int code = set_window_colours(cx, r, median_cut(x->histogram.data(), count));
    x->collecting = false;
    return code;
  });
}

int get_image_palette(Handle h, int32_t first, int32_t count, int type, int32_t* rgb, int format) {
  if (type < 512 || type > 515) return kBadPaletteType;
  if (first < 0 || count < 1) return kImagePalette;
  if (format != 6700) return kBadPaletteFormat;
  if (!rgb) return kNullPointer;
  if (type == 512) {
    // Runs before the lock below is taken, because the derivation opens the image by its handle
    // several times and draws it.
    if (int code = derive_image_palette(h)) return code;
  }
  Context cx = begin_call();
  ImageLock lock(cx, h);
  if (lock.code()) return lock.code();
  ImageRecord& r = *lock;
  // Overrides whichever type was asked for, after the type itself has been checked.
  if (get_value(r, kParBits) == 1 && get_value(r, kParPlanes) == 1) type = 514;
  std::vector<Rgb> colours;
  if (type == 513 || type == 514) {
    const Rgb* t = fixed_table(type == 513 ? 0 : 1);
    colours.assign(t, t + 256);
  } else {
    if (type == 515) {
      const Rgb* t = fixed_table(1);
      // The first 8 entries of table B are black, white and the six full colours; with the 8 below
      // they make 16, so the image's own entry i is found at index 16 + i.
      colours.assign(t, t + 8);
      colours.insert(colours.end(), {{128, 0, 0}, {0, 128, 0}, {0, 0, 128}, {128, 128, 0}, {128, 0, 128},
                                     {0, 128, 128}, {192, 192, 192}, {128, 128, 128}});
    }
    int32_t n = get_value(r, kParPaletteSize);
    void* p = nullptr;
    if (n > 0 && r.palette && mem_lock(cx, r.palette, &p) == kOk) {
      const uint8_t* e = static_cast<const uint8_t*>(p);
      for (int32_t i = 0; i < n; ++i) colours.push_back(Rgb{e[4 * i], e[4 * i + 1], e[4 * i + 2]});
      mem_unlock(cx, r.palette);
    }
  }
  // The sum is taken in 64 bits so that a large `first` and `count` cannot overflow past the
  // check. A palette that is absent or could not be locked also ends here, as too few colours were
  // gathered. Nothing is written to `rgb` before this point; after it the caller's array needs
  // room for 3 * count values.
  if (int64_t(first) + count > int64_t(colours.size())) return kImagePalette;
  for (int32_t i = 0; i < count; ++i) {
    const Rgb& c = colours[size_t(first + i)];
    rgb[3 * i] = c.r, rgb[3 * i + 1] = c.g, rgb[3 * i + 2] = c.b;
  }
  return lock.release();
}

}  // namespace qzd
