/*
 * Emulates a set of Windows GDI drawing calls in memory, with no screen or driver behind them. One
 * shared State holds maps from numeric ids to contexts, bitmaps, regions, tools, fonts and
 * palettes, and handles carry only such an id. The GDI-named calls first go through enter, which
 * counts them and can make a chosen one fail, then look up their handles and refuse unknown ones.
 * Drawing ends in the bitmap selected into the context, through set_pixel or a row copy. Tests
 * must create and select a bitmap before drawing, and deselect objects before deleting them.
 */
#include "platform/gdi/gdi.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <vector>

namespace qz::gdi {
namespace {

// Pixel storage. One-plane bitmaps keep rows in the form callers exchange, while planar ones keep
// one byte a pixel with bpp set to 8, so get_pixel and set_pixel need no planar case. Code that
// needs the number of value bits must use depth(), not bpp.
struct Bitmap {
  int width = 0, height = 0;
  unsigned planes = 1, bpp = 1;
  std::size_t stride = 0;  // bytes per row, padded to 16 bits
  std::vector<std::uint8_t> bits;
  // Set only by memory contexts. SelectObject refuses a bitmap held elsewhere and DeleteObject
  // refuses it while this is not 0.
  std::uint32_t selected_in = 0;  // context holding it, 0 if none
  bool initial = false;           // a memory context's own first bitmap
  // Pixel value bits: bpp for one plane; for planar bitmaps the planes
  // (kept as one byte a pixel, exchanged as plane rows).
  unsigned depth() const { return planes > 1 ? planes : bpp; }
};

// Solid brushes and pens: a colour 0x00BBGGRR.
struct Tool {
  // Chooses which slot of a context SelectObject fills: pen or brush.
  bool pen = false;
  std::uint32_t color = 0;
  // Stock tools cannot be deleted and are left out of gdi_live_objects.
  bool stock = false;
  int width = 1;  // pens
};

// Attributes only: nothing here draws glyphs. ExtTextOutA copies them into the TextCall it records
// and hands to the rasteriser.
struct Font {
  int height = 0, escapement = 0, weight = 0;
  bool italic = false, underline = false, strikeout = false;
  std::string face;
};

// A region as horizontal bands, each with sorted disjoint [x0, x1) spans.
struct Band {
  // Half open: the band covers rows y0 to y1 - 1.
  int y0, y1;
  std::vector<std::pair<int, int>> spans;
};
// Bands are sorted by y and do not overlap, and an empty region has no bands. combine also joins
// touching bands with equal spans, and region_kind depends on that.
struct Region {
  std::vector<Band> bands;
};

// State of one device context. It refers to its objects by id, with 0 standing for the default
// ones, so a new context needs no stock objects to exist yet.
struct Dc {
  // A window context draws on a bitmap it does not hold: it leaves selected_in alone and
  // SelectObject refuses to change its bitmap.
  bool window = false;
  std::uint32_t bitmap = 0;
  // The 1 x 1 bitmap made with a memory context and erased with it; 0 for window contexts.
  std::uint32_t initial_bitmap = 0;
  int rop2 = R2_COPYPEN;
  std::uint32_t brush = 0, pen = 0;  // 0 until a first selection: the stock ones
  std::uint32_t font = 0;             // 0: the default font
  std::uint32_t palette = 0;          // 0: the default palette
  std::map<int, int> caps;            // capabilities set by a test
  std::uint32_t text_color = 0;
  int bk_mode = OPAQUE;
  int pos_x = 0, pos_y = 0;
};

// Everything the calls share. The objects sit in std::map, whose nodes stay in place when others
// are added, so a pointer from a find function stays usable while new objects are made, until its
// own entry is erased.
struct State {
  // One counter serves every kind of object, so an id is found in at most one map. It starts at 1,
  // which leaves 0 free as the null handle.
  std::uint32_t next_id = 1;
  std::map<std::uint32_t, Dc> dcs;
  std::map<std::uint32_t, Bitmap> bitmaps;
  std::map<std::uint32_t, Region> regions;
  std::map<std::uint32_t, Tool> tools;
  std::map<std::uint32_t, Font> fonts;
  std::map<std::uint32_t, std::vector<std::uint32_t>> palettes;
  // Only an id: the default palette has no entry in palettes, and contexts store it as 0.
  std::uint32_t stock_palette = 0;
  std::vector<std::uint32_t> system_palette;
  // Red, green and blue bits of a 16-bit pixel, used by SetPixel: 5, 6 and 5 bits at start.
  std::uint16_t masks[3] = {0xF800, 0x07E0, 0x001F};
  std::vector<TextCall> text_calls;
  TextRasteriser rasteriser = nullptr;
  std::uint32_t stock_brush = 0, stock_pen = 0;
  std::uint32_t stock_font = 0;  // the default font's id, made at first use
  std::map<std::string, int> counts;
  // For each call name, the call numbers that are to fail, counted from 1.
  std::map<std::string, std::vector<int>> failures;
};

// Built at the first call, so other static objects may use it during their own construction.
State& state() {
  static State s;
  return s;
}

// Counts the call and says whether it is planned to fail.
bool enter(const char* name) {
  // The count goes up before the test, so planned failures count too. With a failure planned for
  // number 2, the first call passes, the second fails and the third passes again.
  State& s = state();
  int n = ++s.counts[name];
  auto it = s.failures.find(name);
  return it != s.failures.end() && std::find(it->second.begin(), it->second.end(), n) != it->second.end();
}

Dc* find_dc(GdiDc dc) {
  auto it = state().dcs.find(dc.id);
  return it == state().dcs.end() ? nullptr : &it->second;
}
Bitmap* find_bitmap(std::uint32_t id) {
  auto it = state().bitmaps.find(id);
  return it == state().bitmaps.end() ? nullptr : &it->second;
}
Region* find_region(std::uint32_t id) {
  auto it = state().regions.find(id);
  return it == state().regions.end() ? nullptr : &it->second;
}
// Null for an unknown context and also when the context's bitmap no longer exists, so callers need
// only this one check before drawing.
Bitmap* dc_bitmap(GdiDc dc) {
  Dc* d = find_dc(dc);
  return d ? find_bitmap(d->bitmap) : nullptr;
}

// All value bits set, which is also how white is stored. Depth 32 needs its own case because
// shifting a 32-bit 1 by 32 is undefined; a 4-plane bitmap gives 0xF.
std::uint32_t pixel_mask(const Bitmap& b) {
  return b.depth() == 32 ? 0xFFFFFFFFu : (1u << b.depth()) - 1;
}

// A colour as a pixel value of a bitmap.
std::uint32_t color_pixel(const Bitmap& b, std::uint32_t color) {
  // White becomes all ones at every depth, so at 32 bits its top byte is 0xFF while other colours
  // keep 0 there. Other colours survive only at 24 and 32 bits and become 0 elsewhere; on a 1-bit
  // bitmap red therefore draws as black.
  if ((color & 0xFFFFFF) == 0xFFFFFF) return pixel_mask(b);
  return b.planes == 1 && (b.bpp == 24 || b.bpp == 32) ? color & 0xFFFFFF : 0;
}

// Bytes of one row of a bitmap as exchanged (all planes).
std::size_t exchange_stride(const Bitmap& b) {
  // Each plane row is padded to 16 bits on its own: 17 pixels take 4 bytes, so four planes give 16
  // bytes a row.
  if (b.planes > 1) return (std::size_t(b.width) + 15) / 16 * 2 * b.planes;
  return b.stride;
}

// Reads one stored value with no range check, so callers must have clipped x and y. In 1-bit rows
// the leftmost pixel is the high bit: x = 10 is byte 1 shifted right by 5. Wider pixels are read
// low byte first.
std::uint32_t get_pixel(const Bitmap& b, int x, int y) {
  const std::uint8_t* row = b.bits.data() + std::size_t(y) * b.stride;
  if (b.bpp == 1) return (row[x >> 3] >> (7 - (x & 7))) & 1u;
  const std::uint8_t* p = row + std::size_t(x) * (b.bpp / 8);
  std::uint32_t v = 0;
  for (unsigned i = 0; i < b.bpp / 8; ++i) v |= std::uint32_t(p[i]) << (8 * i);
  return v;
}

// The counterpart of get_pixel, with the same need for clipped coordinates. For 1-bit rows it
// changes one bit and keeps its seven neighbours; for wider ones it drops value bits above bpp.
void set_pixel(Bitmap& b, int x, int y, std::uint32_t v) {
  std::uint8_t* row = b.bits.data() + std::size_t(y) * b.stride;
  if (b.bpp == 1) {
    std::uint8_t bit = std::uint8_t(0x80u >> (x & 7));
    row[x >> 3] = std::uint8_t((v & 1u) ? (row[x >> 3] | bit) : (row[x >> 3] & ~bit));
    return;
  }
  std::uint8_t* p = row + std::size_t(x) * (b.bpp / 8);
  for (unsigned i = 0; i < b.bpp / 8; ++i) p[i] = std::uint8_t(v >> (8 * i));
}

// A source pixel in the destination's format: equal depths copy, otherwise
// white stays white and anything else is black.
std::uint32_t convert(const Bitmap& from, const Bitmap& to, std::uint32_t v) {
  // Planes are compared as well as depth: an 8-plane and an 8-bit bitmap both have depth 8, but
  // their values are not taken as the same format.
  if (from.depth() == to.depth() && from.planes == to.planes) return v;
  return v == pixel_mask(from) ? pixel_mask(to) : 0;
}

// Applies the truth table `table` over the bits of the operands: bit
// (p << 2 | s << 1 | d) of the table is the result for those input bits.
std::uint32_t apply_table(unsigned table, std::uint32_t p, std::uint32_t s, std::uint32_t d) {
  // Works on all 32 bits at once: each set table bit adds the positions where p, s and d match its
  // index. Table 0xCC has bits 2, 3, 6 and 7 set, exactly those with s = 1, so the result is s.
  // The bits above the pixel depth come out as noise, so callers mask the result.
  std::uint32_t r = 0;
  for (unsigned i = 0; i < 8; ++i)
    if (table >> i & 1u) r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
  return r;
}

// A mix mode applied to one pixel with pen value `pen`.
void mix_pixel(Bitmap& b, int mode, int x, int y, std::uint32_t pen) {
  // Clipping happens here pixel by pixel, so shapes and lines may reach outside the bitmap.
  if (x < 0 || y < 0 || x >= b.width || y >= b.height) return;
  // Modes run from 1 to 16 and SetROP2 lets no others in. Mode 13 gives 12, binary 1100: set where
  // the pen bit is 1, whatever the destination holds, so it copies the pen.
  unsigned table2 = unsigned(mode - 1);  // bit (pen << 1 | dest)
  unsigned table3 = 0;
  // Widens the two-operand table to three by ignoring the source bit, so that apply_table can
  // serve here too. Table 1100 becomes 0xF0, which yields p.
  for (unsigned i = 0; i < 8; ++i)
    if (table2 >> (((i >> 2) << 1) | (i & 1)) & 1u) table3 |= 1u << i;
  set_pixel(b, x, y, apply_table(table3, pen, 0, get_pixel(b, x, y)) & pixel_mask(b));
}

// A plain copy between bitmaps of one depth (the rectangle lies inside
// both): whole bytes where the columns line up, pixel by pixel otherwise.
void copy_rect(const Bitmap& s, int sx, int sy, Bitmap& d, int dx, int dy, int width, int height) {
  // A 1-bit row can be copied by bytes only when both start columns are multiples of 8. Planar
  // bitmaps are stored with 8 bits a pixel and take the byte path.
  const bool bytes = d.bpp >= 8 || ((sx & 7) == 0 && (dx & 7) == 0);
  for (int r = 0; r < height; ++r) {
    const std::uint8_t* from = s.bits.data() + std::size_t(sy + r) * s.stride;
    std::uint8_t* to = d.bits.data() + std::size_t(dy + r) * d.stride;
    if (!bytes) {
      for (int c = 0; c < width; ++c) set_pixel(d, dx + c, dy + r, get_pixel(s, sx + c, sy + r));
      continue;
    }
    if (d.bpp >= 8) {
      std::copy_n(from + std::size_t(sx) * (s.bpp / 8), std::size_t(width) * (d.bpp / 8), to + std::size_t(dx) * (d.bpp / 8));
      continue;
    }
    std::copy_n(from + sx / 8, width / 8, to + dx / 8);
    // The last byte is shared with pixels right of the rectangle. With 3 pixels left, keep is
    // 0x1F: the top three bits come from the source and the low five stay as they were.
    if (int rest = width % 8) {
      const std::uint8_t keep = std::uint8_t(0xFF >> rest);
      std::uint8_t& last = to[dx / 8 + width / 8];
      last = std::uint8_t((last & keep) | (from[sx / 8 + width / 8] & ~keep));
    }
  }
}

std::uint32_t new_id() { return state().next_id++; }

// Copies up to `count` exchanged bytes into a bitmap; gives the bytes taken.
std::size_t load_bits(Bitmap& b, std::size_t count, const void* bits) {
  const std::uint8_t* from = static_cast<const std::uint8_t*>(bits);
  if (b.planes == 1) {
    // A short buffer fills only the start of the bitmap and the rest keeps its old contents; a
    // long one is cut to the bitmap's size.
    std::size_t n = std::min<std::size_t>(count, b.bits.size());
    std::copy_n(from, n, b.bits.begin());
    return n;
  }
  std::size_t plane_row = (std::size_t(b.width) + 15) / 16 * 2, row = plane_row * b.planes;
  // Planar data is taken in whole rows only. For 17 pixels and 4 planes a row is 16 bytes, so a
  // count of 40 loads 2 rows and the result is 32.
  std::size_t rows = std::min<std::size_t>(count / row, std::size_t(b.height));
  for (std::size_t y = 0; y < rows; ++y)
    for (int x = 0; x < b.width; ++x) {
      std::uint32_t v = 0;
      // Plane p supplies bit p of the pixel value, so the first plane row holds the lowest bit.
      for (unsigned p = 0; p < b.planes; ++p)
        v |= std::uint32_t((from[y * row + p * plane_row + (x >> 3)] >> (7 - (x & 7))) & 1u) << p;
      set_pixel(b, x, int(y), v);
    }
  return rows * row;
}

Tool* find_tool(std::uint32_t id) {
  auto it = state().tools.find(id);
  return it == state().tools.end() ? nullptr : &it->second;
}

// The stock white brush and black pen, made at first use.
std::uint32_t stock_tool(bool pen) {
  State& s = state();
  // A reference into the state, so the new id is remembered and later calls return the same tool.
  std::uint32_t& id = pen ? s.stock_pen : s.stock_brush;
  if (!id) {
    id = new_id();
    s.tools[id] = Tool{pen, pen ? 0u : 0xFFFFFFu, true};
  }
  return id;
}

// Gives the selected tool or, for id 0, the stock one. The second lookup can be dereferenced
// because stock_tool makes the entry and DeleteObject refuses to remove stock tools.
const Tool& dc_tool(const Dc& d, bool pen) {
  std::uint32_t id = pen ? d.pen : d.brush;
  if (const Tool* t = find_tool(id)) return *t;
  return *find_tool(stock_tool(pen));
}

// Clips [x, x + w) against [0, limit); shifts `other` along.
void clip_axis(int& x, int& w, int& other, int limit) {
  // Cutting the start must move the other side by the same amount. With x = -3, w = 10 and other =
  // 5 the result is x = 0, w = 7, other = 8.
  if (x < 0) {
    w += x;
    other -= x;
    x = 0;
  }
  // The width can end up zero or negative when nothing is left; callers must treat that as empty.
  if (w > limit - x) w = limit - x;
}

// ---- Regions ----

using Spans = std::vector<std::pair<int, int>>;

Spans spans_at(const Region& r, int y) {
  // Bands do not overlap, so the first one that contains y is the answer. A gap between bands
  // gives no spans.
  for (const Band& b : r.bands)
    if (y >= b.y0 && y < b.y1) return b.spans;
  return {};
}

bool in_spans(const Spans& s, int x) {
  for (auto [a, b] : s)
    if (x >= a && x < b) return true;
  return false;
}

// Mode tables over (in1 << 1 | in2).
int mode_table(int mode) {
  // The bit number is 2 when the point is in the first region plus 1 when it is in the second.
  // RGN_DIFF sets only bit 2: in the first, not in the second. Bit 0 is clear in each table, as it
  // must be, because the combining code looks only between existing edges. An unknown mode gives
  // -1.
  switch (mode) {
    case RGN_AND: return 0b1000;
    case RGN_OR: return 0b1110;
    case RGN_XOR: return 0b0110;
    case RGN_DIFF: return 0b0100;
    case RGN_COPY: return 0b1100;
    default: return -1;
  }
}

Spans combine_spans(const Spans& a, const Spans& b, int table) {
  // Collects every edge of both inputs. Between two neighbouring edges membership cannot change,
  // so testing the left end decides the whole interval. For [0, 10) and [5, 15) under RGN_XOR the
  // edges are 0, 5, 10, 15 and the intervals give yes, no, yes: [0, 5) and [10, 15).
  std::vector<int> xs;
  for (auto [x0, x1] : a) xs.insert(xs.end(), {x0, x1});
  for (auto [x0, x1] : b) xs.insert(xs.end(), {x0, x1});
  std::sort(xs.begin(), xs.end());
  xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
  Spans out;
  for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
    int idx = (in_spans(a, xs[i]) ? 2 : 0) | (in_spans(b, xs[i]) ? 1 : 0);
    if (!(table >> idx & 1)) continue;
    // Joins touching intervals, so equal areas give equal span lists; combine compares the lists
    // to merge bands.
    if (!out.empty() && out.back().second == xs[i])
      out.back().second = xs[i + 1];
    else
      out.emplace_back(xs[i], xs[i + 1]);
  }
  return out;
}

// Does for rows what combine_spans does for columns: cuts at every band edge of both regions and
// combines the spans found at the top row of each strip. It returns a new region and leaves its
// inputs alone.
Region combine(const Region& a, const Region& b, int table) {
  std::vector<int> ys;
  for (const Band& band : a.bands) ys.insert(ys.end(), {band.y0, band.y1});
  for (const Band& band : b.bands) ys.insert(ys.end(), {band.y0, band.y1});
  std::sort(ys.begin(), ys.end());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
  Region out;
  for (std::size_t i = 0; i + 1 < ys.size(); ++i) {
    Spans s = combine_spans(spans_at(a, ys[i]), spans_at(b, ys[i]), table);
    if (s.empty()) continue;
    // Without this merge, two stacked rectangles of equal columns would stay two bands and
    // region_kind would report COMPLEXREGION instead of SIMPLEREGION.
    if (!out.bands.empty() && out.bands.back().y1 == ys[i] && out.bands.back().spans == s)
      out.bands.back().y1 = ys[i + 1];
    else
      out.bands.push_back({ys[i], ys[i + 1], std::move(s)});
  }
  return out;
}

int region_kind(const Region& r) {
  if (r.bands.empty()) return NULLREGION;
  // Counts bands and spans, so it is right only for regions kept in merged form. One band with one
  // span is a rectangle.
  return r.bands.size() == 1 && r.bands[0].spans.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

// ---- Shapes ----

// Marks of the pixels of the box: 0 outside, 1 inside, 2 outline. The
// outline is `pen` pixels wide: what lies inside the box but not inside
// the ellipse of the box shrunk by pen - 1 on every side.
std::vector<std::uint8_t> ellipse_marks(int w, int h, int pen = 1) {
  std::vector<std::uint8_t> m(std::size_t(w) * h, 0);
  auto inside_box = [](int x, int y, double x0, double y0, double bw, double bh) {
    // A box with no width or height contains nothing. This is the case of a pen too thick for the
    // shape: the inner test fails everywhere and the whole ellipse becomes outline.
    if (bw <= 0 || bh <= 0 || x < x0 || y < y0 || x >= x0 + bw || y >= y0 + bh) return false;
    double a = bw / 2.0, b = bh / 2.0;
    // Tests pixel centres, hence the 0.5, scaled so that the ellipse becomes a unit circle.
    double dx = (x + 0.5 - x0 - a) / a, dy = (y + 0.5 - y0 - b) / b;
    return dx * dx + dy * dy <= 1.0;
  };
  int k = std::max(pen, 1) - 1;
  auto inside = [&](int x, int y) { return inside_box(x, y, 0, 0, w, h); };
  auto inner = [&](int x, int y) { return inside_box(x, y, k, k, w - 2.0 * k, h - 2.0 * k); };
  // A pixel is inside only if it and its four neighbours lie in the inner ellipse, which gives
  // even a pen of 1 a closed outline. In a 3 x 3 box all nine centres lie in the ellipse; the
  // middle one gets 1 and the other eight get 2.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (inside(x, y))
        m[std::size_t(y) * w + x] =
            (inner(x, y) && inner(x - 1, y) && inner(x + 1, y) && inner(x, y - 1) && inner(x, y + 1)) ? 1 : 2;
  return m;
}

// Paints marks of a box at (left, top) through the mix mode: outline in
// the pen's value, inside in the brush's.
void paint_marks(Bitmap& b, const Dc& d, const std::vector<std::uint8_t>& m, int left, int top, int w, int h) {
  // Each marked pixel is mixed once, which matters for modes that depend on the destination, such
  // as XOR.
  std::uint32_t pen = color_pixel(b, dc_tool(d, true).color);
  std::uint32_t brush = color_pixel(b, dc_tool(d, false).color);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (std::uint8_t k = m[std::size_t(y) * w + x]) mix_pixel(b, d.rop2, left + x, top + y, k == 2 ? pen : brush);
}

bool valid_box(int left, int top, int right, int bottom) {
  // Refuses empty or reversed boxes, and caps the area at 2^26 pixels (8192 x 8192 just passes)
  // because the shape calls allocate a byte for each pixel.
  return right > left && bottom > top && std::int64_t(right - left) * (bottom - top) <= (1 << 26);
}

}  // namespace

GdiDc CreateCompatibleDC(GdiDc like) {
  if (enter("CreateCompatibleDC")) return {};
  // A null context is accepted and an unknown one refused. Otherwise the argument has no effect:
  // the new context starts with a 1 x 1 monochrome bitmap in either case.
  if (like && !find_dc(like)) return {};
  try {
    State& s = state();
    std::uint32_t bid = new_id();
    Bitmap b;
    b.width = b.height = 1;
    b.stride = 2;
    b.bits.assign(2, 0);
    b.initial = true;
    std::uint32_t did = new_id();
    b.selected_in = did;
    s.bitmaps[bid] = std::move(b);
    Dc d;
    d.bitmap = d.initial_bitmap = bid;
    s.dcs[did] = d;
    return GdiDc{did};
  } catch (const std::bad_alloc&) {
    return {};
  }
}

bool DeleteDC(GdiDc dc) {
  if (enter("DeleteDC")) return false;
  Dc* d = find_dc(dc);
  if (!d) return false;
  State& s = state();
  // Frees the selected bitmap so that it can be deleted or selected elsewhere. This must come
  // before the erase below, which may remove that same bitmap. A window context did not mark its
  // bitmap, so the mark is left alone.
  if (Bitmap* b = find_bitmap(d->bitmap); b && !d->window) b->selected_in = 0;
  if (d->initial_bitmap) s.bitmaps.erase(d->initial_bitmap);
  s.dcs.erase(dc.id);
  return true;
}

GdiBitmap CreateBitmap(int width, int height, unsigned planes, unsigned bits_per_pixel,
                       const void* bits) {
  if (enter("CreateBitmap")) return {};
  if (width < 1 || height < 1) return {};
  // Several planes are accepted only as 2, 4 or 8 planes of one bit each.
  if (planes != 1 && !(bits_per_pixel == 1 && (planes == 2 || planes == 4 || planes == 8))) return {};
  if (bits_per_pixel != 1 && bits_per_pixel != 8 && bits_per_pixel != 16 && bits_per_pixel != 24 &&
      bits_per_pixel != 32)
    return {};
  if (planes > 1) bits_per_pixel = 8;  // kept a byte a pixel
  // Rounds rows up to 16 bits: 3 pixels of 24 bits are 72 bits, so the row takes 10 bytes. Rows of
  // data passed in must have the same padding.
  std::size_t stride = (std::size_t(width) * bits_per_pixel + 15) / 16 * 2;
  // Checked before any allocation: at most 2^30 bytes of storage.
  if (stride * std::size_t(height) > (std::size_t(1) << 30)) return {};
  try {
    Bitmap b;
    b.width = width;
    b.height = height;
    b.planes = planes;
    b.bpp = bits_per_pixel;
    b.stride = stride;
    b.bits.assign(stride * height, 0);
    std::uint32_t id = new_id();
    // Planar input must be unpacked from plane rows, so load_bits does it; one-plane input already
    // has the stored form. Either way the caller's buffer must cover the full height, because no
    // length is passed.
    if (bits && planes > 1) {
      state().bitmaps[id] = std::move(b);
      load_bits(state().bitmaps[id], exchange_stride(state().bitmaps[id]) * height, bits);
      return GdiBitmap{id};
    }
    if (bits) std::copy_n(static_cast<const std::uint8_t*>(bits), b.bits.size(), b.bits.begin());
    state().bitmaps[id] = std::move(b);
    return GdiBitmap{id};
  } catch (const std::bad_alloc&) {
    return {};
  }
}

// Replaces pixel data from the top row on and returns the bytes taken, which can be fewer than
// count; 0 means failure or that nothing was taken. The bitmap may be selected into a context
// meanwhile.
long SetBitmapBits(GdiBitmap bitmap, std::uint32_t count, const void* bits) {
  if (enter("SetBitmapBits")) return 0;
  Bitmap* b = find_bitmap(bitmap.id);
  if (!b || !bits || count == 0) return 0;
  return long(load_bits(*b, count, bits));
}

GdiObject SelectObject(GdiDc dc, GdiObject object) {
  // Tries fonts, then pens and brushes, then bitmaps; the id alone decides the kind. Success
  // returns the object selected before, of the same kind, so that the caller can put it back.
  // Regions and palettes are not accepted here.
  if (enter("SelectObject")) return {};
  Dc* d = find_dc(dc);
  State& st = state();
  // The stock font has no entry in fonts and is known by its id. The test for a non-zero id
  // matters because stock_font is 0 until first use and a null handle would otherwise match it.
  if (d && (st.fonts.count(object.id) || (object.id && object.id == st.stock_font))) {
    std::uint32_t previous = d->font;
    if (!previous) {
      if (!st.stock_font) st.stock_font = new_id();
      previous = st.stock_font;
    }
    // The stock font is stored as 0, the same as in a new context, so it needs no lookup.
    d->font = object.id == st.stock_font ? 0 : object.id;
    return GdiObject{previous};
  }
  if (Tool* t = find_tool(object.id); d && t) {
    std::uint32_t& slot = t->pen ? d->pen : d->brush;
    // An empty slot reports the stock tool, made now if needed, so the caller gets a real handle
    // to restore later.
    std::uint32_t previous = slot ? slot : stock_tool(t->pen);
    slot = object.id;
    return GdiObject{previous};
  }
  Bitmap* b = find_bitmap(object.id);
  if (!d || d->window || !b) return {};
  if (d->bitmap == object.id) return object;
  // A bitmap can be in one memory context at a time, and a context's own first bitmap can only go
  // back to that context.
  if (b->selected_in != 0 || (b->initial && object.id != d->initial_bitmap)) return {};
  std::uint32_t previous = d->bitmap;
  // Release the old bitmap before the new one takes its place; otherwise it could not be deleted
  // or selected again.
  if (Bitmap* old = find_bitmap(previous)) old->selected_in = 0;
  b->selected_in = dc.id;
  d->bitmap = object.id;
  return GdiObject{previous};
}

bool DeleteObject(GdiObject object) {
  if (enter("DeleteObject")) return false;
  State& s = state();
  // Contexts do not hold regions, so a region goes at once. Fonts, palettes and tools are refused
  // while any context has them selected, and bitmaps while selected_in is set. The stock font and
  // palette are in no map and end in the false result below.
  if (s.regions.erase(object.id)) return true;
  if (s.fonts.count(object.id)) {
    for (const auto& [id, d] : s.dcs)
      if (d.font == object.id) return false;  // selected
    s.fonts.erase(object.id);
    return true;
  }
  if (s.palettes.count(object.id)) {
    for (const auto& [id, d] : s.dcs)
      if (d.palette == object.id) return false;  // selected
    s.palettes.erase(object.id);
    return true;
  }
  if (Tool* t = find_tool(object.id)) {
    if (t->stock) return false;
    for (const auto& [id, d] : s.dcs)
      if (d.brush == object.id || d.pen == object.id) return false;  // selected
    s.tools.erase(object.id);
    return true;
  }
  Bitmap* b = find_bitmap(object.id);
  if (!b || b->selected_in != 0 || b->initial) return false;
  s.bitmaps.erase(object.id);
  return true;
}

bool BitBlt(GdiDc dest, int x, int y, int width, int height, GdiDc src, int src_x, int src_y,
            std::uint32_t rop) {
  if (enter("BitBlt")) return false;
  Bitmap* d = dc_bitmap(dest);
  if (!d || width < 0 || height < 0) return false;
  unsigned table = (rop >> 16) & 0xFF;
  // Compares the table half with source bit 1 against the half with source bit 0. For 0xCC they
  // are 0x33 and 0, so a source is needed; for 0x55 both are 0x11, so the source context is not
  // even looked up.
  bool uses_source = ((table >> 2) & 0x33) != (table & 0x33);
  Bitmap* s = nullptr;
  if (uses_source) {
    s = dc_bitmap(src);
    if (!s) return false;
    // Clip against the source first, moving the destination along, then against the destination,
    // moving the source. With src_x = -2, x = 0 and width 10 this gives src_x = 0, x = 2 and width
    // 8.
    clip_axis(src_x, width, x, s->width);
    clip_axis(src_y, height, y, s->height);
  }
  clip_axis(x, width, src_x, d->width);
  clip_axis(y, height, src_y, d->height);
  // A rectangle clipped away entirely counts as success.
  if (width <= 0 || height <= 0) return true;
  // The row copy needs equal storage and equal planes, because it moves raw bytes without convert.
  if (rop == SRCCOPY && s && s->bpp == d->bpp && s->planes == d->planes) {
    copy_rect(*s, src_x, src_y, *d, x, y, width, height);
    return true;
  }
  std::uint32_t mask = pixel_mask(*d);
  std::uint32_t pattern = color_pixel(*d, dc_tool(*find_dc(dest), false).color);
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c) {
      // Convert the source value before mixing, so that the table works on two values of the same
      // depth.
      std::uint32_t sv = s ? convert(*s, *d, get_pixel(*s, src_x + c, src_y + r)) : 0;
      std::uint32_t dv = get_pixel(*d, x + c, y + r);
      set_pixel(*d, x + c, y + r, apply_table(table, pattern, sv, dv) & mask);
    }
  return true;
}

bool PatBlt(GdiDc dc, int x, int y, int width, int height, std::uint32_t rop) {
  if (enter("PatBlt")) return false;
  Bitmap* d = dc_bitmap(dc);
  if (!d || width < 0 || height < 0) return false;
  unsigned table = (rop >> 16) & 0xFF;
  // The same test as in BitBlt, but here an operation that depends on the source is refused.
  if (((table >> 2) & 0x33) != (table & 0x33)) return false;  // needs a source
  // There is no source origin to move, so the shift goes into a dummy. A negative width after
  // clipping just leaves the loops empty.
  int unused = 0;
  clip_axis(x, width, unused, d->width);
  clip_axis(y, height, unused, d->height);
  std::uint32_t mask = pixel_mask(*d);
  std::uint32_t pattern = color_pixel(*d, dc_tool(*find_dc(dc), false).color);
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c)
      set_pixel(*d, x + c, y + r, apply_table(table, pattern, 0, get_pixel(*d, x + c, y + r)) & mask);
  return true;
}

int GetROP2(GdiDc dc) {
  if (enter("GetROP2")) return 0;
  Dc* d = find_dc(dc);
  return d ? d->rop2 : 0;
}

int SetROP2(GdiDc dc, int mode) {
  if (enter("SetROP2")) return 0;
  Dc* d = find_dc(dc);
  // Modes start at 1, so 0 is free to signal failure. This range check is what lets mix_pixel use
  // mode - 1 without a test.
  if (!d || mode < 1 || mode > 16) return 0;
  int previous = d->rop2;
  d->rop2 = mode;
  return previous;
}

bool Ellipse(GdiDc dc, int left, int top, int right, int bottom) {
  if (enter("Ellipse")) return false;
  Dc* d = find_dc(dc);
  Bitmap* b = dc_bitmap(dc);
  if (!d || !b || !valid_box(left, top, right, bottom)) return false;
  int w = right - left, h = bottom - top;
  try {
    paint_marks(*b, *d, ellipse_marks(w, h, dc_tool(*d, true).width), left, top, w, h);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool Rectangle(GdiDc dc, int left, int top, int right, int bottom) {
  if (enter("Rectangle")) return false;
  Dc* d = find_dc(dc);
  Bitmap* b = dc_bitmap(dc);
  if (!d || !b || !valid_box(left, top, right, bottom)) return false;
  // The pen is drawn within the box: in a 10 x 10 box a pen of 3 leaves a 4 x 4 inside for the
  // brush. If twice the pen reaches the width or height, the whole box is outline.
  int w = right - left, h = bottom - top, k = std::max(dc_tool(*d, true).width, 1);
  try {
    std::vector<std::uint8_t> m(std::size_t(w) * h, 1);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (x < k || y < k || x >= w - k || y >= h - k) m[std::size_t(y) * w + x] = 2;
    paint_marks(*b, *d, m, left, top, w, h);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Draws the part of the ellipse outline that runs counterclockwise from the direction of the start
// point to that of the end point. The two points give only angles from the centre and need not lie
// on the curve. The outline is one pixel wide and mixed with pen value 0.
bool Arc(GdiDc dc, int left, int top, int right, int bottom, int start_x, int start_y, int end_x,
         int end_y) {
  if (enter("Arc")) return false;
  Dc* d = find_dc(dc);
  Bitmap* b = dc_bitmap(dc);
  if (!d || !b || !valid_box(left, top, right, bottom)) return false;
  int w = right - left, h = bottom - top;
  double cx = left + w / 2.0, cy = top + h / 2.0;
  const double two_pi = 2 * std::acos(-1.0);
  // Angles counterclockwise on screen (y grows downwards), in [0, 2 pi).
  auto angle = [&](double x, double y) {
    // The sign of y is turned because screen rows grow downwards: a point straight above the
    // centre gets pi / 2. atan2 can return negative angles, which move up by a full turn.
    double t = std::atan2(-(y - cy), x - cx);
    return t < 0 ? t + two_pi : t;
  };
  double a0 = angle(start_x, start_y), a1 = angle(end_x, end_y);
  double sweep = a1 - a0;
  // Handles arcs that pass angle 0. Start and end in the same direction give a full turn, so the
  // whole ellipse is drawn.
  if (sweep <= 0) sweep += two_pi;
  try {
    std::vector<std::uint8_t> m = ellipse_marks(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        if (m[std::size_t(y) * w + x] != 2) continue;
        // Angles are measured from the start and wrapped the same way, so a single comparison with
        // sweep decides.
        double t = angle(left + x + 0.5, top + y + 0.5) - a0;
        if (t < 0) t += two_pi;
        if (t <= sweep) mix_pixel(*b, d->rop2, left + x, top + y, 0);
      }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

GdiBrush CreateSolidBrush(std::uint32_t color) {
  if (enter("CreateSolidBrush")) return {};
  std::uint32_t id = new_id();
  // The top byte is dropped, so stored colours stay in 24 bits.
  state().tools[id] = Tool{false, color & 0xFFFFFF, false};
  return GdiBrush{id};
}

GdiPen CreatePen(int style, int width, std::uint32_t color) {
  if (enter("CreatePen")) return {};
  // Only solid pens up to 4096 wide are made. Width 0 is accepted and stored as 1.
  if (style != PS_SOLID || width < 0 || width > 4096) return {};
  std::uint32_t id = new_id();
  state().tools[id] = Tool{true, color & 0xFFFFFF, false, std::max(width, 1)};
  return GdiPen{id};
}

bool MoveToEx(GdiDc dc, int x, int y, int* old_x, int* old_y) {
  if (enter("MoveToEx")) return false;
  Dc* d = find_dc(dc);
  if (!d) return false;
  // Either output pointer may be null when the caller does not need the old position.
  if (old_x) *old_x = d->pos_x;
  if (old_y) *old_y = d->pos_y;
  d->pos_x = x;
  d->pos_y = y;
  return true;
}

// Draws from the current position to (x, y) and then makes (x, y) the current position, so
// successive calls form a polyline. Since the end point is left out, a joint is not mixed twice by
// a thin pen.
bool LineTo(GdiDc dc, int x, int y) {
  if (enter("LineTo")) return false;
  Dc* d = find_dc(dc);
  Bitmap* b = dc_bitmap(dc);
  if (!d || !b) return false;
  std::uint32_t pen = color_pixel(*b, dc_tool(*d, true).color);
  const int width = dc_tool(*d, true).width;
  // A wide pen marks the square around each point once, then mixes every
  // marked pixel of the bitmap once.
  std::vector<std::uint8_t> marks;
  // Squares of neighbouring points overlap, and mixing them directly would undo pixels in an XOR
  // mode; marking first mixes each pixel once. A thin pen leaves marks empty, which makes the last
  // loop do nothing.
  if (width > 1) {
    try {
      marks.assign(std::size_t(b->width) * b->height, 0);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  auto plot = [&](std::int64_t px, std::int64_t py) {
    if (width <= 1) {
      mix_pixel(*b, d->rop2, int(px), int(py), pen);
      return;
    }
    // The square is clipped to the bitmap before marking, as marks has no room outside it. For
    // width 3 at px = 5 the columns are 4, 5 and 6.
    std::int64_t x0 = std::max<std::int64_t>(px - width / 2, 0), y0 = std::max<std::int64_t>(py - width / 2, 0);
    std::int64_t x1 = std::min<std::int64_t>(px - width / 2 + width, b->width);
    std::int64_t y1 = std::min<std::int64_t>(py - width / 2 + width, b->height);
    for (std::int64_t yy = y0; yy < y1; ++yy)
      for (std::int64_t xx = x0; xx < x1; ++xx) marks[std::size_t(yy) * b->width + std::size_t(xx)] = 1;
  };
  // Bresenham from the current position, the end point left out.
  std::int64_t x0 = d->pos_x, y0 = d->pos_y, dx = std::abs(std::int64_t(x) - x0), dy = -std::abs(std::int64_t(y) - y0);
  int sx = x0 < x ? 1 : -1, sy = y0 < y ? 1 : -1;
  std::int64_t err = dx + dy;
  // The step limit bounds the time spent on very long lines. From (0, 0) to (3, 1), err starts at
  // 2 and the points plotted are (0, 0), (1, 0) and (2, 1).
  for (std::int64_t steps = 0; (x0 != x || y0 != y) && steps < (std::int64_t(1) << 26); ++steps) {
    plot(x0, y0);
    // Taken once before err changes, so both tests below see the same value and a diagonal step
    // can move x and y together.
    std::int64_t e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x0 += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y0 += sy;
    }
  }
  for (std::size_t i = 0; i < marks.size(); ++i)
    if (marks[i]) mix_pixel(*b, d->rop2, int(i % std::size_t(b->width)), int(i / std::size_t(b->width)), pen);
  d->pos_x = x;
  d->pos_y = y;
  return true;
}

GdiFont CreateFontA(int height, int escapement, int weight, bool italic, bool underline, bool strikeout,
                    const char* face) {
  if (enter("CreateFontA")) return {};
  // Heights from 0 to 4096 and weights from 0 to 1000 are accepted. A null face is stored as an
  // empty name.
  if (height < 0 || height > 4096 || weight < 0 || weight > 1000) return {};
  std::uint32_t id = new_id();
  state().fonts[id] = Font{height, escapement, weight, italic, underline, strikeout, face ? face : ""};
  return GdiFont{id};
}

std::uint32_t SetTextColor(GdiDc dc, std::uint32_t color) {
  // Colours are stored in 24 bits, so this value cannot be mistaken for a previous colour.
  if (enter("SetTextColor")) return 0xFFFFFFFFu;
  Dc* d = find_dc(dc);
  if (!d) return 0xFFFFFFFFu;
  std::uint32_t previous = d->text_color;
  d->text_color = color & 0xFFFFFF;
  return previous;
}

int SetBkMode(GdiDc dc, int mode) {
  if (enter("SetBkMode")) return 0;
  Dc* d = find_dc(dc);
  if (!d || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
  int previous = d->bk_mode;
  d->bk_mode = mode;
  return previous;
}

// Records the call with the font, colour and mode in force, then lets the rasteriser, if one is
// set, turn it into ink that is painted here. The dx spacing is ignored.
bool ExtTextOutA(GdiDc dc, int x, int y, unsigned options, const GdiRect* clip, const char* text, unsigned count,
                 const int* dx) {
  (void)dx;
  if (enter("ExtTextOutA")) return false;
  Dc* d = find_dc(dc);
  Bitmap* b = dc_bitmap(dc);
  if (!d || !b || (count && !text) || ((options & ETO_CLIPPED) && !clip)) return false;
  State& st = state();
  TextCall call;
  try {
    call.text.assign(text ? text : "", count);
    // With the default font, stored as 0, nothing is found and the font fields of the record keep
    // their initial values.
    if (auto it = st.fonts.find(d->font); it != st.fonts.end()) {
      const Font& f = it->second;
      call.face = f.face;
      call.height = f.height;
      call.escapement = f.escapement;
      call.weight = f.weight;
      call.italic = f.italic;
      call.underline = f.underline;
      call.strikeout = f.strikeout;
    }
    call.x = x;
    call.y = y;
    call.clipped = (options & ETO_CLIPPED) != 0;
    if (call.clipped) call.clip = *clip;
    call.color = d->text_color;
    call.bk_mode = d->bk_mode;
    // Recorded before drawing, so a call stays in the list even if the rasteriser then fails.
    st.text_calls.push_back(call);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Without a rasteriser the call only records and succeeds, leaving the bitmap as it was.
  if (!st.rasteriser) return true;
  TextInk ink;
  if (!st.rasteriser(call, &ink)) return false;
  // The callback's sizes are checked against its buffer before the loops index into it.
  if (ink.width < 0 || ink.height < 0 || ink.pixels.size() < std::size_t(ink.width) * std::size_t(ink.height))
    return false;
  std::uint32_t value = color_pixel(*b, call.color);
  for (int r = 0; r < ink.height; ++r)
    for (int c = 0; c < ink.width; ++c) {
      if (!ink.pixels[std::size_t(r) * ink.width + c]) continue;
      // left and top of the ink are bitmap coordinates, added in 64 bits so that the sum cannot
      // overflow. Painting writes the value directly, without the context's mix mode.
      std::int64_t px = std::int64_t(ink.left) + c, py = std::int64_t(ink.top) + r;
      if (call.clipped && (px < call.clip.left || px >= call.clip.right || py < call.clip.top || py >= call.clip.bottom))
        continue;
      if (px < 0 || py < 0 || px >= b->width || py >= b->height) continue;
      set_pixel(*b, int(px), int(py), value);
    }
  return true;
}

void set_text_rasteriser(TextRasteriser rasteriser) { state().rasteriser = rasteriser; }

std::vector<TextCall> gdi_test_text_calls() { return state().text_calls; }

namespace {

// The system palette: 20 fixed colours at the ends, grey between at start.
std::vector<std::uint32_t>& system_palette() {
  // Built at first use and shared by all contexts; RealizePalette changes it in place. The grey
  // ramp is written first and the fixed colours then replace entries 0 to 9 and 246 to 255.
  std::vector<std::uint32_t>& p = state().system_palette;
  if (p.empty()) {
    p.resize(256);
    static const std::uint32_t fixed[10] = {0x000000, 0x000080, 0x008000, 0x008080, 0x800000,
                                            0x800080, 0x808000, 0xC0C0C0, 0xC0DCC0, 0xF0CAA6};
    static const std::uint32_t last[10] = {0xF0FBFF, 0xA4A0A0, 0x808080, 0x0000FF, 0x00FF00,
                                           0x00FFFF, 0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF};
    for (int i = 0; i < 256; ++i) p[std::size_t(i)] = rgb(i, i, i);
    for (int i = 0; i < 10; ++i) {
      p[std::size_t(i)] = fixed[i];
      p[std::size_t(246 + i)] = last[i];
    }
  }
  return p;
}

// Sum of the squared differences of the three colour bytes. It is at most 3 * 255 * 255 = 195075,
// and only comparisons between results matter.
std::uint32_t distance(std::uint32_t a, std::uint32_t b) {
  std::uint32_t d = 0;
  for (int k = 0; k < 3; ++k) {
    int x = int((a >> (8 * k)) & 0xFF) - int((b >> (8 * k)) & 0xFF);
    d += std::uint32_t(x * x);
  }
  return d;
}

int caps_of(const Dc& d, const Bitmap* b, int index) {
  // A value set by gdi_test_set_caps wins over the computed one, also where GetNearestColor asks
  // for it.
  if (auto it = d.caps.find(index); it != d.caps.end()) return it->second;
  // Without a bitmap the answers are those of a monochrome device. A 4-plane bitmap has bits = 4,
  // reports 1 bit a pixel and 4 planes, and has 16 colours.
  unsigned bits = b ? b->depth() : 1, planes = b ? b->planes : 1;
  unsigned per_pixel = b && b->planes > 1 ? 1 : bits;
  switch (index) {
    case RASTERCAPS: return RC_BITBLT | (bits <= 8 && bits > 1 ? RC_PALETTE : 0);
    case BITSPIXEL: return int(per_pixel);
    case PLANES: return int(planes);
    case LOGPIXELSX:
    case LOGPIXELSY: return 96;
    case SIZEPALETTE: return bits <= 8 && bits > 1 ? 1 << bits : 0;
    // Above 8 bits the number of colours is reported as -1.
    case NUMCOLORS: return bits <= 8 ? 1 << bits : -1;
    default: return 0;
  }
}

}  // namespace

int GetDeviceCaps(GdiDc dc, int index) {
  if (enter("GetDeviceCaps")) return 0;
  Dc* d = find_dc(dc);
  if (!d) return 0;
  return caps_of(*d, dc_bitmap(dc), index);
}

std::uint32_t SetPixel(GdiDc dc, int x, int y, std::uint32_t color) {
  if (enter("SetPixel")) return 0xFFFFFFFFu;
  Bitmap* b = dc_bitmap(dc);
  if (!b || x < 0 || y < 0 || x >= b->width || y >= b->height) return 0xFFFFFFFFu;
  if (b->planes == 1 && b->bpp == 16) {
    std::uint32_t v = 0;
    // Scales each 8-bit channel to the width of its mask, with rounding. With red mask 0xF800,
    // shift is 11 and top is 31, so red 128 becomes (128 * 31 + 127) / 255 = 16 and lands as
    // 0x8000.
    for (int k = 0; k < 3; ++k) {
      std::uint32_t mask = state().masks[k], c = (color >> (8 * k)) & 0xFF;
      // An empty mask has no lowest bit, so the search below would not end; such a channel is left
      // out.
      if (!mask) continue;
      int shift = 0;
      while (!((mask >> shift) & 1u)) ++shift;
      std::uint32_t top = mask >> shift;
      v |= ((c * top + 127) / 255) << shift;
    }
    set_pixel(*b, x, y, v);
    return color & 0xFFFFFF;
  }
  set_pixel(*b, x, y, color_pixel(*b, color));
  // Returns the colour asked for, not the one the stored pixel stands for.
  return color & 0xFFFFFF;
}

long GetBitmapBits(GdiBitmap bitmap, long count, void* bits) {
  if (enter("GetBitmapBits")) return 0;
  Bitmap* b = find_bitmap(bitmap.id);
  // Planar bitmaps are refused because their stored bytes are not in the exchanged form.
  if (!b || !bits || count <= 0 || b->planes != 1) return 0;
  std::size_t n = std::min(std::size_t(count), b->bits.size());
  std::copy(b->bits.begin(), b->bits.begin() + std::ptrdiff_t(n), static_cast<std::uint8_t*>(bits));
  return long(n);
}

GdiPalette CreatePalette(const std::vector<std::uint32_t>& colors) {
  if (enter("CreatePalette")) return {};
  // Between 1 and 256 colours. They are stored as given, and RealizePalette drops the top byte
  // when it uses them.
  if (colors.empty() || colors.size() > 256) return {};
  std::uint32_t id = new_id();
  state().palettes[id] = colors;
  return GdiPalette{id};
}

GdiPalette SelectPalette(GdiDc dc, GdiPalette palette, bool background) {
  (void)background;
  if (enter("SelectPalette")) return {};
  Dc* d = find_dc(dc);
  State& st = state();
  if (!d) return {};
  if (!st.stock_palette) st.stock_palette = new_id();
  // Compared after the stock id has been made, so it is not 0 and a null handle cannot pass for
  // the default palette.
  bool stock = palette.id == st.stock_palette;
  if (!stock && !st.palettes.count(palette.id)) return {};
  std::uint32_t previous = d->palette ? d->palette : st.stock_palette;
  d->palette = stock ? 0 : palette.id;
  return GdiPalette{previous};
}

int RealizePalette(GdiDc dc) {
  if (enter("RealizePalette")) return -1;
  Dc* d = find_dc(dc);
  if (!d) return -1;
  auto it = state().palettes.find(d->palette);
  // The default palette has no entry in the map, so realizing it changes nothing and gives 0.
  if (it == state().palettes.end()) return 0;
  // Colours not in the system palette take the free entries 10..245 in
  // order.
  std::vector<std::uint32_t>& sys = system_palette();
  // Each call starts again at entry 10, so realizing another palette overwrites what an earlier
  // one placed there. A palette of black and two colours not yet in the table puts those at 10 and
  // 11 and returns 2.
  int changed = 0, next = 10;
  for (std::uint32_t c : it->second) {
    c &= 0xFFFFFF;
    if (std::find(sys.begin(), sys.end(), c) != sys.end()) continue;
    if (next > 245) break;
    sys[std::size_t(next++)] = c;
    ++changed;
  }
  return changed;
}

int GetSystemPaletteEntries(GdiDc dc, int start, int count, std::uint32_t* colors) {
  if (enter("GetSystemPaletteEntries")) return 0;
  if (!find_dc(dc) || !colors || start < 0 || count <= 0 || start > 256) return 0;
  std::vector<std::uint32_t>& sys = system_palette();
  // A start of 256 is accepted and yields 0 entries; a start of 250 with a count of 20 yields 6.
  int n = std::min(count, 256 - start);
  for (int i = 0; i < n; ++i) colors[i] = sys[std::size_t(start + i)];
  return n;
}

std::uint32_t GetNearestColor(GdiDc dc, std::uint32_t color) {
  if (enter("GetNearestColor")) return 0xFFFFFFFFu;
  Dc* d = find_dc(dc);
  if (!d) return 0xFFFFFFFFu;
  Bitmap* b = dc_bitmap(dc);
  color &= 0xFFFFFF;
  if (caps_of(*d, b, RASTERCAPS) & RC_PALETTE) {
    const std::vector<std::uint32_t>& sys = system_palette();
    std::uint32_t best = sys[0];
    // The strict comparison keeps the lowest entry when two are equally near.
    for (std::uint32_t c : sys)
      if (distance(c, color) < distance(best, color)) best = c;
    return best;
  }
  if (b && b->depth() == 1) return color == 0xFFFFFF ? 0xFFFFFFu : 0u;
  return color;
}

GdiRgn CreateRectRgn(int left, int top, int right, int bottom) {
  if (enter("CreateRectRgn")) return {};
  // Corners may come in either order. Equal edges give an empty region, which still gets a valid
  // handle.
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  Region r;
  if (right > left && bottom > top) r.bands.push_back({top, bottom, {{left, right}}});
  std::uint32_t id = new_id();
  state().regions[id] = std::move(r);
  return GdiRgn{id};
}

int CombineRgn(GdiRgn dest, GdiRgn src1, GdiRgn src2, int mode) {
  if (enter("CombineRgn")) return RGN_ERROR;
  Region* d = find_region(dest.id);
  Region* a = find_region(src1.id);
  int table = mode_table(mode);
  if (!d || !a || table < 0) return RGN_ERROR;
  Region* b = find_region(src2.id);
  // The second source may be missing only for RGN_COPY, whose table ignores it; an empty region
  // then takes its place.
  if (!b && mode != RGN_COPY) return RGN_ERROR;
  Region empty;
  *d = combine(*a, b ? *b : empty, table);
  return region_kind(*d);
}

bool InvertRgn(GdiDc dc, GdiRgn region) {
  if (enter("InvertRgn")) return false;
  Bitmap* b = dc_bitmap(dc);
  Region* r = find_region(region.id);
  if (!b || !r) return false;
  std::uint32_t mask = pixel_mask(*b);
  // Spans do not overlap, so each pixel is flipped once and a second call restores the bitmap. The
  // mask keeps the flipped value within the pixel depth.
  for (const Band& band : r->bands)
    for (int y = std::max(band.y0, 0); y < std::min(band.y1, b->height); ++y)
      for (auto [x0, x1] : band.spans)
        for (int x = std::max(x0, 0); x < std::min(x1, b->width); ++x)
          set_pixel(*b, x, y, ~get_pixel(*b, x, y) & mask);
  return true;
}

bool OffsetRgn(GdiRgn region, int dx, int dy) {
  if (enter("OffsetRgn")) return false;
  Region* r = find_region(region.id);
  if (!r) return false;
  // Moving all edges by the same amount keeps the order and the gaps of bands and spans, so the
  // region needs no rebuilding.
  for (Band& b : r->bands) {
    b.y0 += dy;
    b.y1 += dy;
    for (auto& sp : b.spans) {
      sp.first += dx;
      sp.second += dx;
    }
  }
  return true;
}

bool FillRgn(GdiDc dc, GdiRgn region, GdiBrush brush) {
  if (enter("FillRgn")) return false;
  Region* r = find_region(region.id);
  Bitmap* b = dc_bitmap(dc);
  Tool* t = find_tool(brush.id);
  // A pen id is refused even though pens and brushes share one map.
  if (!r || !b || !t || t->pen) return false;
  std::uint32_t v = color_pixel(*b, t->color);
  // The fill writes the brush value directly and takes no account of the context's mix mode.
  for (const Band& band : r->bands)
    for (int y = std::max(band.y0, 0); y < std::min(band.y1, b->height); ++y)
      for (const auto& sp : band.spans)
        for (int x = std::max(sp.first, 0); x < std::min(sp.second, b->width); ++x) set_pixel(*b, x, y, v);
  return true;
}

int GetRgnBox(GdiRgn region, GdiRect* box) {
  if (enter("GetRgnBox")) return RGN_ERROR;
  Region* r = find_region(region.id);
  if (!r || !box) return RGN_ERROR;
  *box = GdiRect{};
  bool first = true;
  for (const Band& band : r->bands)
    for (const auto& sp : band.spans) {
      // Start from the first span and not from the zero box; otherwise a region away from the
      // origin would have its box stretched to (0, 0). An empty region leaves the zero box and
      // gives NULLREGION.
      if (first) {
        *box = GdiRect{sp.first, band.y0, sp.second, band.y1};
        first = false;
      }
      box->left = std::min(box->left, sp.first);
      box->right = std::max(box->right, sp.second);
      box->top = std::min(box->top, band.y0);
      box->bottom = std::max(box->bottom, band.y1);
    }
  return region_kind(*r);
}

void gdi_test_set_caps(GdiDc dc, int index, int value) {
  if (Dc* d = find_dc(dc)) d->caps[index] = value;
}

void gdi_test_set_16bit_masks(std::uint16_t red, std::uint16_t green, std::uint16_t blue) {
  state().masks[0] = red;
  state().masks[1] = green;
  state().masks[2] = blue;
}

std::vector<std::uint32_t> gdi_test_system_palette() { return system_palette(); }

GdiDc gdi_test_window_dc(GdiBitmap bitmap) {
  // The bitmap is not marked as held, so it can still be selected into a memory context or
  // deleted. After deletion dc_bitmap finds nothing and drawing through this context fails.
  if (!find_bitmap(bitmap.id)) return {};
  Dc d;
  d.window = true;
  d.bitmap = bitmap.id;
  std::uint32_t id = new_id();
  state().dcs[id] = d;
  return GdiDc{id};
}

long gdi_test_pixel(GdiBitmap bitmap, int x, int y) {
  Bitmap* b = find_bitmap(bitmap.id);
  if (!b || x < 0 || y < 0 || x >= b->width || y >= b->height) return -1;
  return long(get_pixel(*b, x, y));
}

std::vector<std::uint32_t> gdi_test_pixels(GdiBitmap bitmap) {
  std::vector<std::uint32_t> out;
  Bitmap* b = find_bitmap(bitmap.id);
  if (!b) return out;
  out.reserve(std::size_t(b->width) * b->height);
  for (int y = 0; y < b->height; ++y)
    for (int x = 0; x < b->width; ++x) out.push_back(get_pixel(*b, x, y));
  return out;
}

std::vector<std::uint8_t> gdi_test_bits(GdiBitmap bitmap, std::size_t* stride) {
  Bitmap* b = find_bitmap(bitmap.id);
  // A failed call leaves *stride unset, so callers must check for an empty result first.
  if (!b || b->planes != 1) return {};
  *stride = b->stride;
  return b->bits;
}

// The view refers to the bitmap's own bytes, not a copy: later drawing shows through it, and it
// must not be used once the bitmap is deleted.
bool gdi_bitmap_view(GdiBitmap bitmap, GdiBitmapView* view) {
  Bitmap* b = find_bitmap(bitmap.id);
  if (!view || !b || b->planes != 1) return false;
  *view = GdiBitmapView{b->width, b->height, b->bpp, b->stride, b->bits.data()};
  return true;
}

GdiBitmap gdi_test_selected_bitmap(GdiDc dc) {
  Dc* d = find_dc(dc);
  return d ? GdiBitmap{d->bitmap} : GdiBitmap{};
}

int gdi_call_count(const std::string& name) {
  auto it = state().counts.find(name);
  return it == state().counts.end() ? 0 : it->second;
}

// The number counts from the last gdi_reset_calls, not from this call. After two calls of a name,
// planning 3 makes the next one fail. Several numbers may be planned for one name.
void gdi_fail_call(const std::string& name, int nth) { state().failures[name].push_back(nth); }

// Clears counts, planned failures and recorded text only. Objects, the system palette, the 16-bit
// masks and the rasteriser stay as they are.
void gdi_reset_calls() {
  state().counts.clear();
  state().failures.clear();
  state().text_calls.clear();
}

// Counts what callers made and have not deleted, so a test can look for leaks. Stock tools and the
// first bitmaps of contexts are left out, and the stock font and palette are in no map, so the
// result returns to 0 when everything made has been deleted.
int gdi_live_objects() {
  int n = int(state().dcs.size() + state().regions.size() + state().fonts.size() + state().palettes.size());
  for (const auto& [id, t] : state().tools) n += t.stock ? 0 : 1;
  for (const auto& [id, b] : state().bitmaps) n += b.initial ? 0 : 1;
  return n;
}

}  // namespace qz::gdi
