/*
 * Fills a rectangle of the window from an image's rows, scaled, scrolled, turned and mirrored, as
 * four-byte pixels or packed one-bit pixels. view_maps reduces the view state to one AxisMap for
 * each window axis, and a scale of 2048 maps one window pixel to one source pixel. fill_band works
 * out the source columns once for the whole band, then goes through it line by line, getting
 * decoded rows from a RowSource that holds the last two. The RowSource has to be opened first,
 * since its row calls use the decode state made there.
 */
#include "display/view/band_fill.h"

#include <cstring>

#include "display/engine/rows.h"
#include "display/view/convert.h"

namespace qzd {
namespace {

// Rounds toward minus infinity where C++ division rounds toward zero: -1 by 2048 gives -1, not 0.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// The comparison is done in 64 bits before narrowing, so a far-off coordinate lands on a limit
// instead of wrapping.
int32_t clamp_index(int64_t v, int32_t lo, int32_t hi) {
  return static_cast<int32_t>(v < lo ? lo : v > hi ? hi : v);
}

bool bit_at(const uint8_t* row, int32_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

// Any set bit in [lo, hi) of a packed row.
bool any_bit(const uint8_t* row, int32_t lo, int32_t hi) {
  for (int32_t x = lo; x < hi; ++x) {
    // At a byte boundary with eight pixels left, the whole byte is tested at once; adding 7 here
    // and 1 in the loop moves on to the next byte.
    if ((x & 7) == 0 && x + 8 <= hi) {
      if (row[x >> 3]) return true;
      x += 7;
      continue;
    }
    if (bit_at(row, x)) return true;
  }
  return false;
}

// Every bit in [lo, hi) set.
bool all_ones(const uint8_t* row, int32_t lo, int32_t hi) {
  for (int32_t x = lo; x < hi; ++x) {
    if (!bit_at(row, x)) return false;
  }
  return true;
}

// No black pixel among the first `width` of a packed row.
bool row_is_white(const uint8_t* row, int32_t width, bool black_is_one) {
  int32_t whole = width >> 3;
  uint8_t white = black_is_one ? 0x00 : 0xFF;
  for (int32_t i = 0; i < whole; ++i) {
    if (row[i] != white) return false;
  }
  // The last partial byte is tested bit by bit, so padding bits beyond the width can't make a row
  // look black.
  for (int32_t x = whole << 3; x < width; ++x) {
    if (bit_at(row, x) == black_is_one) return false;
  }
  return true;
}

// Blend of two 32-bit pixels by f sixteenths of the second, per channel.
void blend_pixel(const uint8_t* a, const uint8_t* b, int32_t f, uint8_t* out) {
  // f runs from 0 to 15, so f = 0 gives the first pixel exactly. With 100, 200 and f = 8 the
  // result is 150; fractions are cut off.
  for (int c = 0; c < 4; ++c) out[c] = static_cast<uint8_t>((a[c] * (16 - f) + b[c] * f) / 16);
}

}  // namespace

// The one source index a window coordinate samples (the pixel its point
// map lands in).
int32_t point(const AxisMap& a, int64_t w) {
  int32_t lo = 0, hi = 0;
  a.range(w, 1, 0, &lo, &hi);
  return a.reversed ? hi - 1 : lo;
}

// Gives the half-open source range under sub-sample k of `sub` in window pixel w. At scale 1024, w
// = 3 and one sample, it is [6, 8); reversed over an extent of 100 that becomes [92, 94). The
// second clamp starts at t + 1, so an enlarged view, where several samples share a source pixel,
// still gets one pixel and not an empty range.
void AxisMap::range(int64_t w, int sub, int k, int32_t* lo, int32_t* hi) const {
  int64_t u = (w + scroll) * sub + k;
  int64_t s = int64_t(scale) * sub;
  int32_t t = clamp_index(floor_div(u * 2048, s), 0, extent - 1);
  int32_t t1 = clamp_index(floor_div((u + 1) * 2048, s), t + 1, extent);
  if (reversed) {
    *lo = extent - t1;
    *hi = extent - t;
  } else {
    *lo = t;
    *hi = t1;
  }
}

void AxisMap::blend(int64_t w, int32_t* a, int32_t* b, int32_t* f) const {
  int64_t u = w + scroll;
  int32_t t = 0, t1 = 0;
  *f = 0;
  if (source_rows) {
    // Between rows: p in sixteenths, the next row repeating the last.
    int64_t p = u * 32768 / scale;
    // Past the last row p stops here, which gives a fraction of 0 and no row beyond the extent. At
    // scale 4096, u = 3 gives p = 24: row 1 blended with 8 sixteenths of row 2.
    int64_t top = 16 * int64_t(extent - 1);
    p = p < 0 ? 0 : p > top ? top : p;
    t = static_cast<int32_t>(p / 16);
    t1 = t + 1 < extent ? t + 1 : t;
    *f = static_cast<int32_t>(p % 16);
  } else {
    // Along a row: 16.16 steps of (scale / 2 + 2^27) / scale, centred.
    int64_t step = (scale / 2 + (int64_t(1) << 27)) / scale;
    // Takes off half a source pixel. At scale 4096 the step is 32768, so u = 0 falls below zero
    // and takes the first pixel alone, while u = 2 gives 32768, halfway between pixels 0 and 1.
    int64_t pos = u * step - 0x8000;
    if (pos < 0) {
      t = t1 = 0;
    } else if ((pos >> 16) >= extent - 1) {
      t = t1 = extent - 1;
    } else {
      t = static_cast<int32_t>(pos >> 16);
      t1 = t + 1;
      *f = static_cast<int32_t>((pos >> 12) & 15);
    }
  }
  *a = reversed ? extent - 1 - t : t;
  *b = reversed ? extent - 1 - t1 : t1;
}

ViewMaps view_maps(const ViewState& v) {
  ViewMaps m;
  int q = v.orient.turns, lr = v.orient.mirror & 1, tb = (v.orient.mirror >> 1) & 1;
  m.x.scroll = v.scroll_x;
  m.x.scale = v.scale_x;
  m.y.scroll = v.scroll_y;
  m.y.scale = v.scale_y;
  // An odd number of quarter turns makes window x run over source rows and window y along them.
  // The mirror bits belong to the source axes, so they change places with the extents; a mirror
  // and a turn that both reverse an axis cancel out.
  if (q & 1) {
    m.x.extent = v.height;
    m.x.source_rows = true;
    m.x.reversed = (q == 1) != (tb != 0);
    m.y.extent = v.width;
    m.y.reversed = (q == 3) != (lr != 0);
  } else {
    m.x.extent = v.width;
    m.x.reversed = (q == 2) != (lr != 0);
    m.y.extent = v.height;
    m.y.source_rows = true;
    m.y.reversed = (q == 2) != (tb != 0);
  }
  return m;
}

int RowSource::open(Handle h, uint32_t row_bytes) {
  for (auto& r : rows_) r.assign(row_bytes + 8, 0);
  return begin_decode(h, &state_);
}

// `keep` names a row the caller still points into; its slot is passed over when a new row is
// fetched. The returned pointer holds only until its slot is filled again.
int RowSource::row(int32_t y, const uint8_t** out, int32_t keep) {
  for (int i = 0; i < 2; ++i) {
    if (held_[i] == y) {
      *out = rows_[i].data();
      return kOk;
    }
  }
  int slot = held_[next_] == keep && keep >= 0 ? next_ ^ 1 : next_;
  next_ = slot ^ 1;
  // Marked empty before the fetch, so that a failed decode can't leave a half-written buffer to be
  // found later as a valid row.
  held_[slot] = -1;
  if (int code = fetch_lines(state_, rows_[slot].data(), y + 1, 1)) return code;
  // Only fetched rows are counted, not those found in a slot. Counts stop at 65535 instead of
  // wrapping to 0.
  if (histogram) {
    const uint8_t* p = rows_[slot].data();
    for (int32_t x = 0; x < width; ++x, p += 4) {
      uint16_t& c = histogram[cube_cell(p[1], p[2], p[3])];
      if (c < 65535) ++c;
    }
  }
  held_[slot] = y;
  *out = rows_[slot].data();
  return kOk;
}

// A "line" here is a band row, or a band column after a quarter turn, so that each line needs only
// one or a few source rows. An error from a row fetch ends the fill at once, leaving the lines
// already written in the band.
int fill_band(const ViewMaps& m, const Sampling& s, RowSource& rows, int32_t bx, int32_t by, int32_t bw, int32_t bh,
              uint8_t* band, size_t stride) {
  const bool lines_on_x = m.x.source_rows;
  const AxisMap& line_axis = lines_on_x ? m.x : m.y;
  const AxisMap& pixel_axis = lines_on_x ? m.y : m.x;
  const int32_t line_first = lines_on_x ? bx : by, lines = lines_on_x ? bw : bh;
  const int32_t pixel_first = lines_on_x ? by : bx, pixels = lines_on_x ? bh : bw;
  const bool one_bit = s.bitonal_source && s.mode == 5005;
  // Mode 5008 takes 5 samples along the line and 3 across it, 15 in all; modes 5007 and 5006 take
  // 3 along it.
  const int sub_pixel = !s.bitonal_source ? 1 : s.mode == 5008 ? 5 : (s.mode == 5007 || s.mode == 5006) ? 3 : 1;
  const int sub_line = s.bitonal_source && s.mode == 5008 ? 3 : 1;

  // Source columns of every pixel (and sub-sample) along the lines.
  std::vector<int32_t> lo(static_cast<size_t>(pixels) * sub_pixel), hi(lo.size()), fb(lo.size());
  bool interpolate = !s.bitonal_source && s.method != 6900;
  for (int32_t i = 0; i < pixels; ++i) {
    for (int k = 0; k < sub_pixel; ++k) {
      size_t at = static_cast<size_t>(i) * sub_pixel + k;
      if (interpolate) pixel_axis.blend(int64_t(pixel_first) + i, &lo[at], &hi[at], &fb[at]);
      else pixel_axis.range(int64_t(pixel_first) + i, sub_pixel, k, &lo[at], &hi[at]);
    }
  }
  auto put = [&](int32_t line, int32_t i) -> uint8_t* {
    int32_t px = lines_on_x ? line : i, py = lines_on_x ? i : line;
    return band + static_cast<size_t>(py) * stride + static_cast<size_t>(px) * 4;
  };
  auto put_bit = [&](int32_t line, int32_t i, bool white) {
    int32_t px = lines_on_x ? line : i, py = lines_on_x ? i : line;
    uint8_t& b = band[static_cast<size_t>(py) * stride + (px >> 3)];
    uint8_t bit = static_cast<uint8_t>(0x80 >> (px & 7));
    if (white != s.window_inverted) b |= bit;
    else b &= static_cast<uint8_t>(~bit);
  };
  // The single source pixel of each sample that covers one: its byte and
  // bit, so that the common case is one test.
  std::vector<int32_t> byte_at(lo.size(), -1);
  std::vector<uint8_t> bit_mask(lo.size(), 0);
  if (s.bitonal_source) {
    for (size_t at = 0; at < lo.size(); ++at) {
      // Samples covering several source pixels keep -1 and are searched over their whole range
      // below, except under painter 7100, which tests one pixel whatever the range.
      if (s.painter != 7100 && hi[at] - lo[at] != 1) continue;
      int32_t x = pixel_axis.reversed ? hi[at] - 1 : lo[at];
      byte_at[at] = x >> 3;
      bit_mask[at] = static_cast<uint8_t>(0x80 >> (x & 7));
    }
  }
  std::vector<int32_t> counts(static_cast<size_t>(pixels));
  std::vector<uint8_t> mapped;
  for (int32_t n = 0; n < lines; ++n) {
    // Lines in the order that keeps source rows rising.
    int32_t line = line_axis.reversed ? lines - 1 - n : n;
    int64_t w = int64_t(line_first) + line;
    if (!s.bitonal_source) {
      int32_t ra = 0, rb = 0, rf = 0;
      if (s.method == 6902) {
        line_axis.blend(w, &ra, &rb, &rf);
      } else {
        ra = point(line_axis, w);
        rb = ra;
      }
      const uint8_t *row_a = nullptr, *row_b = nullptr;
      // The lower row is fetched first even when the axis is reversed and ra is the higher one.
      // Passing it as `keep` to the second fetch stops that fetch from overwriting it while both
      // are being blended.
      int32_t first = ra < rb ? ra : rb, second = ra < rb ? rb : ra;
      const uint8_t* got_first = nullptr;
      if (int code = rows.row(first, &got_first)) return code;
      const uint8_t* got_second = got_first;
      if (second != first) {
        if (int code = rows.row(second, &got_second, first)) return code;
      }
      row_a = ra == first ? got_first : got_second;
      row_b = rb == first ? got_first : got_second;
      for (int32_t i = 0; i < pixels; ++i) {
        uint8_t* out = put(line, i);
        uint8_t pa[4], pb[4];
        if (interpolate) {
          blend_pixel(row_a + 4 * lo[i], row_a + 4 * hi[i], fb[i], pa);
          // Method 6902 blends along the row and then between rows; the other interpolating
          // methods blend along the row only.
          if (s.method == 6902) {
            blend_pixel(row_b + 4 * lo[i], row_b + 4 * hi[i], fb[i], pb);
            blend_pixel(pa, pb, rf, out);
          } else {
            std::memcpy(out, pa, 4);
          }
        } else {
          std::memcpy(out, row_a + 4 * (pixel_axis.reversed ? hi[i] - 1 : lo[i]), 4);
        }
        // Applied after blending, and to bytes 1 to 3 only; byte 0 is left as copied or blended.
        if (s.value_map) {
          for (int c = 1; c < 4; ++c) out[c] = s.value_map[out[c]];
        }
      }
      continue;
    }
    // Bitonal: count black sub-samples over the rows the line takes.
    std::fill(counts.begin(), counts.end(), 0);
    for (int jj = 0; jj < sub_line; ++jj) {
      int j = line_axis.reversed ? sub_line - 1 - jj : jj;
      int32_t r0 = 0, r1 = 0;
      line_axis.range(w, sub_line, j, &r0, &r1);
      // Only one-bit output with painter 7102 looks at every row in the range, so a thin black
      // line survives reduction. Otherwise one row is taken, at the same end that point() picks.
      if (!(one_bit && s.painter == 7102)) {
        if (line_axis.reversed) r0 = r1 - 1;
        r1 = r0 + 1;
      }
      for (int32_t y = r0; y < r1; ++y) {
        const uint8_t* row = nullptr;
        if (int code = rows.row(y, &row)) return code;
        // A row without black adds nothing.
        if (row_is_white(row, pixel_axis.extent, s.black_is_one)) continue;
        size_t at = 0;
        for (int32_t i = 0; i < pixels; ++i) {
          int32_t c = 0;
          for (int k = 0; k < sub_pixel; ++k, ++at) {
            if (byte_at[at] >= 0) {
              c += ((row[byte_at[at]] & bit_mask[at]) != 0) == s.black_is_one;
            } else {
              // Either test asks whether the range holds a black pixel: a set bit when black is 1,
              // a clear bit when black is 0.
              c += s.black_is_one ? any_bit(row, lo[at], hi[at]) : !all_ones(row, lo[at], hi[at]);
            }
          }
          counts[static_cast<size_t>(i)] += c;
        }
      }
    }
    for (int32_t i = 0; i < pixels; ++i) {
      int32_t c = counts[static_cast<size_t>(i)];
      if (one_bit) {
        // One black sample is enough to make the pixel black.
        put_bit(line, i, c == 0);
        continue;
      }
      // In mode 5008, no black sample gives 255, 5 give 170 and all 15 give 0. With three samples
      // each black one takes off 85, so three reach 0.
      uint8_t grey = s.mode == 5008 ? static_cast<uint8_t>(17 * (15 - c)) : static_cast<uint8_t>(255 - 85 * c);
      uint8_t* out = put(line, i);
      out[0] = 0, out[1] = out[2] = out[3] = grey;
    }
  }
  return kOk;
}

}  // namespace qzd
