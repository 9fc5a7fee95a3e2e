// The display path of LuDrawImage: the image's decoded rows, turned by the
// two orientation parameters, are scaled into the window through row and
// column maps in 1/2048 units, clipped to the rectangle asked for (itself
// clipped to the window), and handed out band by band: packed 1-bit rows to
// BITBLT, or gray samples to the multi-bit slot 3609. The window outside the
// image goes to FILL, the image's outline shapes to 3610. Empty slots use
// the platform output (lu_set_platform_output); its device objects are
// released at the end of every draw, whatever happened.
//
// Decoded rows are kept with the image between draws when they fit the
// CACHE budget, in at most 50 blocks through slots 3615-3618.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "lib/image/engine/lu_internal.h"

namespace qz {
namespace {

using lu::ImageObject;

constexpr int64_t kUnit = 2048;         // scale factors have 11 fraction bits
constexpr int64_t kMaxFactor = 32768;   // 16 times
constexpr size_t kBandBytes = 1 << 16;  // band buffer size aimed at
constexpr int32_t kFillWhite = 4600;
constexpr int32_t kFillBlack = 4601;

bool g_platform_set = false;
LuPlatformOutput g_platform;

// ---- Orientation ----------------------------------------------------------
// Displayed pixel (x', y') shows source pixel (x, y): (u, v) = transpose ?
// (y', x') : (x', y'); x = mirror_x ? W - 1 - u : u; y = mirror_y ? H - 1 - v : v.
struct Orient {
  bool transpose = false, mirror_x = false, mirror_y = false;
  bool operator==(const Orient&) const = default;
};

Orient orient_of(int32_t code) {
  switch (code) {
    case kOrientQuarter: return {true, false, true};
    case kOrientHalf: return {false, true, true};
    case kOrientThreeQuarters: return {true, true, false};
    case kOrientMirrorX: return {false, true, false};
    case kOrientMirrorY: return {false, false, true};
    case kOrientTranspose: return {true, false, false};
    default: return {};
  }
}

void source_of(const Orient& o, int64_t w, int64_t h, int64_t xd, int64_t yd, int64_t* x, int64_t* y) {
  int64_t u = o.transpose ? yd : xd, v = o.transpose ? xd : yd;
  *x = o.mirror_x ? w - 1 - u : u;
  *y = o.mirror_y ? h - 1 - v : v;
}

// `first` applied, then `second`: found by comparing the eight candidates on
// a 2 x 3 page, where every one of them maps differently.
Orient compose(const Orient& first, const Orient& second) {
  const int64_t w = 2, h = 3;
  const int64_t w1 = first.transpose ? h : w, h1 = first.transpose ? w : h;
  const int64_t w2 = second.transpose ? h1 : w1, h2 = second.transpose ? w1 : h1;
  for (int k = 0; k < 8; ++k) {
    Orient c{(k & 4) != 0, (k & 2) != 0, (k & 1) != 0};
    bool same = true;
    for (int64_t y = 0; y < h2 && same; ++y) {
      for (int64_t x = 0; x < w2 && same; ++x) {
        int64_t mx, my, sx, sy, cx, cy;
        source_of(second, w1, h1, x, y, &mx, &my);
        source_of(first, w, h, mx, my, &sx, &sy);
        source_of(c, w, h, x, y, &cx, &cy);
        same = sx == cx && sy == cy;
      }
    }
    if (same) return c;
  }
  return {};
}

// ---- Scale ----------------------------------------------------------------
struct Scale {
  int64_t fx = 0, fy = 0;
};

// The caller's factor goes to the direction whose window-to-image
// resolution ratio is the smaller; the other keeps the page's proportions.
Scale scale_factors(const ImageObject& im, bool transpose) {
  const int64_t xr = transpose ? im.y_resolution : im.x_resolution;
  const int64_t yr = transpose ? im.x_resolution : im.y_resolution;
  const int64_t wx = im.window_x_resolution, wy = im.window_y_resolution;
  const int64_t f = (int64_t(im.scale_multiplier) * kUnit + im.scale_divisor / 2) / im.scale_divisor;
  Scale s;
  if (wx * yr <= wy * xr) {
    s.fx = f;
    s.fy = (f * wy * xr + wx * yr / 2) / (wx * yr);
  } else {
    s.fy = f;
    s.fx = (f * wx * yr + wy * xr / 2) / (wy * xr);
  }
  const int64_t top = std::max(s.fx, s.fy);
  if (top > kMaxFactor) {
    s.fx = s.fx * kMaxFactor / top;
    s.fy = s.fy * kMaxFactor / top;
  }
  return s;
}

int64_t scaled_size(int64_t size, int64_t factor) { return (size * factor + kUnit - 1) / kUnit; }

// Output row r takes source rows [first, end): from the first s with
// s * f / 2048 >= r up to the first that maps to r + 1; when enlarging, a
// row no source row starts in repeats the one before.
void row_span(int64_t r, int64_t f, int64_t height, int64_t* first, int64_t* end) {
  int64_t lo = std::min((r * kUnit + f - 1) / f, height);
  int64_t hi = std::min(((r + 1) * kUnit + f - 1) / f, height);
  if (hi <= lo) {
    lo = std::max<int64_t>(lo - 1, 0);
    hi = lo + 1;
  }
  *first = lo;
  *end = hi;
}

// ---- Source rows -----------------------------------------------------------
// Rows as [n, t0 .. tn-1]; a null row is white.
struct SourceRows {
  std::vector<const uint32_t*> rows;
  std::vector<uint32_t> words;  // the rows when they are not cached
};

// Collects decoded rows, keeping positions strictly ascending and inside
// the width (a change at the width changes nothing; two changes at one
// position cancel).
class Collector : public lu::RowSink {
 public:
  explicit Collector(uint32_t width) : width_(width) {}
  int32_t row(const uint32_t* t, uint32_t n) override {
    size_t at = words.size();
    words.push_back(0);
    uint32_t count = 0;
    for (uint32_t k = 0; k < n; ++k) {
      uint32_t p = t[k];
      if (p >= width_) break;
      if (count && p == words.back()) {
        words.pop_back();
        --count;
        continue;
      }
      if (count && p < words.back()) return kLuDecompress;  // positions running backwards
      words.push_back(p);
      ++count;
    }
    words[at] = count;
    ++rows;
    return 0;
  }
  std::vector<uint32_t> words;
  size_t rows = 0;

 private:
  uint32_t width_;
};

lu::RowCacheKey cache_key(const ImageObject& im) {
  return {im.file_offset, im.width,        im.height,    im.mode,
          im.image_colour, im.state_colour, im.bit_order, im.name_serial};
}

int32_t cache_allocate(size_t size, LuHandle* h, LuHandle image) {
  if (LuProc p = lu::global_slot(kCbCacheAllocate)) {
    *h = 0;
    int32_t e = lu::slot_as<LuCacheAllocateFn>(p)(size, h, image);
    return e ? e : (*h ? kLuOk : kLuNoMemory);
  }
  return lu::allocate(size, h);
}
void cache_free(LuHandle h, LuHandle image) {
  if (LuProc p = lu::global_slot(kCbCacheFree)) {
    lu::slot_as<LuCacheFreeFn>(p)(h, image);
    return;
  }
  lu::release(h);
}
void* cache_lock(LuHandle h, LuHandle image) {
  if (LuProc p = lu::global_slot(kCbCacheLock)) {
    void* address = nullptr;
    return lu::slot_as<LuCacheLockFn>(p)(h, &address, image) == 0 ? address : nullptr;
  }
  return lu::lock(h);
}
void cache_unlock(LuHandle h, LuHandle image) {
  if (LuProc p = lu::global_slot(kCbCacheUnlock)) {
    lu::slot_as<LuCacheUnlockFn>(p)(h, image);
    return;
  }
  lu::unlock(h);
}

// Keeps the rows of words (rows whole, never split) in at most 50 blocks
// when they fit the budget; nothing is kept when a block cannot be had.
void store_in_cache(LuHandle handle, ImageObject& im, const std::vector<uint32_t>& words) {
  const int64_t bytes = int64_t(words.size()) * 4;
  if (bytes == 0 || bytes > im.cache) return;
  // A block of bytes / 50 plus the longest row: every block but the last
  // holds more than bytes / 50, so 50 blocks always do.
  size_t longest = 0;
  for (size_t at = 0; at < words.size(); at += words[at] + 1) longest = std::max<size_t>(longest, words[at] + 1);
  const size_t block_words = words.size() / lu::kCacheBlocks + 1 + longest;
  lu::RowCache& c = im.row_cache;
  size_t at = 0;
  while (at < words.size()) {
    size_t end = at;
    while (end < words.size() && end + words[end] + 1 - at <= block_words) end += words[end] + 1;
    LuHandle h = 0;
    void* address = nullptr;
    if (c.block_count == lu::kCacheBlocks || cache_allocate((end - at) * 4, &h, handle) != 0 ||
        !(address = cache_lock(h, handle))) {
      if (h) cache_free(h, handle);
      lu::drop_row_cache(handle, im);
      return;
    }
    std::memcpy(address, words.data() + at, (end - at) * 4);
    cache_unlock(h, handle);
    c.blocks[c.block_count] = h;
    c.block_words[c.block_count] = uint32_t(end - at);
    ++c.block_count;
    at = end;
  }
  c.bytes = bytes;
  c.key = cache_key(im);
}

// The cached blocks locked for one draw, unlocked when it ends.
class CacheLocks {
 public:
  CacheLocks(LuHandle handle, ImageObject& im) : handle_(handle), im_(im) {}
  ~CacheLocks() { release(); }
  void release() {
    for (int32_t k = 0; k < locked_; ++k) cache_unlock(im_.row_cache.blocks[k], handle_);
    locked_ = 0;
  }
  // Points rows at the cached rows; false when they cannot be used.
  bool take(SourceRows& out) {
    const lu::RowCache& c = im_.row_cache;
    if (c.block_count == 0 || !(c.key == cache_key(im_))) return false;
    for (int32_t k = 0; k < c.block_count; ++k) {
      auto* words = static_cast<const uint32_t*>(cache_lock(c.blocks[k], handle_));
      if (!words) {
        release();
        out.rows.clear();
        return false;
      }
      ++locked_;
      for (uint32_t at = 0; at < c.block_words[k]; at += words[at] + 1) out.rows.push_back(words + at);
    }
    return true;
  }

 private:
  LuHandle handle_;
  ImageObject& im_;
  int32_t locked_ = 0;
};

int32_t source_rows(LuHandle handle, ImageObject& im, CacheLocks& locks, SourceRows& out) {
  out.rows.reserve(size_t(im.height));
  if (locks.take(out)) {
    out.rows.resize(size_t(im.height), nullptr);
    return kLuOk;
  }
  out.rows.clear();
  lu::drop_row_cache(handle, im);
  Collector collect(uint32_t(im.width));
  if (int32_t e = lu::decode_image(im, collect)) return e;
  out.words = std::move(collect.words);
  store_in_cache(handle, im, out.words);
  for (size_t at = 0; at < out.words.size(); at += out.words[at] + 1) out.rows.push_back(out.words.data() + at);
  out.rows.resize(size_t(im.height), nullptr);  // rows after the end of the page are white
  return kLuOk;
}

// ---- Oriented rows -----------------------------------------------------------
// Black spans [a, b) of a row given as [n, t...] over width w.
template <class F>
void for_spans(const uint32_t* row, uint32_t w, F&& f) {
  if (!row) return;
  const uint32_t n = row[0];
  for (uint32_t k = 0; k < n; k += 2) f(row[1 + k], k + 1 < n ? row[2 + k] : w);
}

// The rows of the turned image: width x height, row y as [n, t...].
class OrientedRows {
 public:
  OrientedRows(const SourceRows& src, uint32_t w, uint32_t h, Orient o) : src_(src), w_(w), h_(h), o_(o) {
    width = o.transpose ? h : w;
    height = o.transpose ? w : h;
    if (o.transpose) transpose();
  }
  uint32_t width = 0, height = 0;

  // Valid until the next call.
  const uint32_t* row(uint32_t y) {
    if (o_.transpose) return columns_.data() + starts_[y];
    const uint32_t* r = src_.rows[o_.mirror_y ? h_ - 1 - y : y];
    if (!o_.mirror_x || !r) return r;
    return mirrored(r, w_, scratch_);
  }

 private:
  static const uint32_t* mirrored(const uint32_t* r, uint32_t w, std::vector<uint32_t>& out) {
    out.assign(1, 0);
    std::vector<std::pair<uint32_t, uint32_t>> spans;
    for_spans(r, w, [&](uint32_t a, uint32_t b) { spans.emplace_back(w - b, w - a); });
    for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
      out.push_back(it->first);
      if (it->second < w) out.push_back(it->second);
    }
    out[0] = uint32_t(out.size() - 1);
    return out.data();
  }

  // Column c of the (mirrored) source becomes row c: a sweep down the rows
  // keeps, for every column, where its current black run began; only the
  // columns whose colour changes from one row to the next are visited.
  void transpose() {
    std::vector<std::vector<uint32_t>> cols(w_);
    std::vector<uint32_t> open(w_, UINT32_MAX);
    std::vector<uint32_t> prev{0}, cur, flips, tmp;
    for (uint32_t v = 0; v < h_; ++v) {
      const uint32_t* r = src_.rows[o_.mirror_y ? h_ - 1 - v : v];
      if (r && o_.mirror_x) r = mirrored(r, w_, tmp);
      if (r) {
        cur.assign(r, r + r[0] + 1);
      } else {
        cur.assign(1, 0);
      }
      // The columns that change: the merge of both lists, equal pairs cancelling.
      flips.clear();
      size_t i = 1, j = 1;
      while (i <= prev[0] || j <= cur[0]) {
        uint32_t a = i <= prev[0] ? prev[i] : UINT32_MAX, b = j <= cur[0] ? cur[j] : UINT32_MAX;
        if (a == b) {
          ++i;
          ++j;
        } else if (a < b) {
          flips.push_back(a);
          ++i;
        } else {
          flips.push_back(b);
          ++j;
        }
      }
      for (size_t k = 0; k < flips.size(); k += 2) {
        const uint32_t end = k + 1 < flips.size() ? flips[k + 1] : w_;
        for (uint32_t c = flips[k]; c < end; ++c) {
          if (open[c] == UINT32_MAX) {
            open[c] = v;
          } else {
            cols[c].push_back(open[c]);
            cols[c].push_back(v);
            open[c] = UINT32_MAX;
          }
        }
      }
      prev.swap(cur);
    }
    starts_.resize(w_);
    for (uint32_t c = 0; c < w_; ++c) {
      if (open[c] != UINT32_MAX) cols[c].push_back(open[c]);  // black to the end
      starts_[c] = columns_.size();
      columns_.push_back(uint32_t(cols[c].size()));
      columns_.insert(columns_.end(), cols[c].begin(), cols[c].end());
      std::vector<uint32_t>().swap(cols[c]);
    }
  }

  const SourceRows& src_;
  uint32_t w_, h_;
  Orient o_;
  std::vector<uint32_t> scratch_;
  std::vector<uint32_t> columns_;
  std::vector<size_t> starts_;
};

// ---- Output -------------------------------------------------------------------
struct Outputs {
  LuFillFn fill = nullptr;
  LuBitbltFn bitblt = nullptr;
  LuMultiBitFn multi_bit = nullptr;
  LuShapeFn shape = nullptr;
  bool uses_platform = false;
};

template <class F>
F pick(const ImageObject& im, int32_t id, F platform, bool& uses_platform) {
  if (LuProc p = lu::image_slot(im, id)) return lu::slot_as<F>(p);
  if (platform) uses_platform = true;
  return platform;
}

// Ordered dither: 25 thresholds over a 5 x 5 cell, spread so that
// neighbouring cells light in turn.
uint8_t dither_threshold(uint32_t x, uint32_t y) {
  const uint32_t rank = ((x + 2 * y) % 5) * 5 + (2 * x + y) % 5;
  return uint8_t((2 * rank + 1) * 255 / 50);
}

class Renderer {
 public:
  Renderer(ImageObject& im, OrientedRows& rows, Scale s, int64_t vx, int64_t vw)
      : im_(im), rows_(rows), s_(s), vx_(vx), vw_(vw) {
    const int64_t w = rows.width;
    map_.resize(size_t(vw) + 1);
    for (int64_t i = 0; i <= vw; ++i) map_[size_t(i)] = std::min((vx + i) * kUnit / s.fx, w);
    gray_ = im.scale_mode == 5000;
    reversed_ = im.window_colour == 3104;
    multi_ = gray_ && im.window_format > 1;
    stride_ = size_t((vw * (multi_ ? im.window_format : 1) + 15) / 16 * 2);
    if (gray_) counts_.resize(size_t(vw));
    if (im.bitonal_mode == 5402) errors_.assign(2 * (size_t(vw) + 2), 0);
  }
  size_t stride() const { return stride_; }
  bool multi() const { return multi_; }

  // Renders scaled row r (window coordinates) into out (stride bytes).
  void render(int64_t r, uint8_t* out) {
    std::memset(out, 0, stride_);
    int64_t first, end;
    row_span(r, s_.fy, rows_.height, &first, &end);
    if (!gray_) {
      for (int64_t s = first; s < end; ++s) {
        for_spans(rows_.row(uint32_t(s)), rows_.width, [&](uint32_t a, uint32_t b) { paint(out, a, b); });
      }
      if (reversed_) invert(out);
      return;
    }
    std::fill(counts_.begin(), counts_.end(), 0u);
    for (int64_t s = first; s < end; ++s) {
      for_spans(rows_.row(uint32_t(s)), rows_.width, [&](uint32_t a, uint32_t b) { count(a, b); });
    }
    const uint32_t top = (1u << im_.gray_bits) - 1;
    const int64_t height = end - first;
    for (int64_t i = 0; i < vw_; ++i) {
      const int64_t area = height * column_width(i);
      uint32_t level = top - uint32_t((counts_[size_t(i)] * top + area / 2) / area);
      if (reversed_) level = top - level;
      if (multi_) {
        put_pixel(out, i, level, top);
      } else if (one_bit(i, r, level, top)) {
        out[i >> 3] = uint8_t(out[i >> 3] | (0x80 >> (i & 7)));
      }
    }
    if (!multi_ && im_.bitonal_mode == 5402) {
      std::copy(errors_.begin() + ptrdiff_t(vw_ + 2), errors_.end(), errors_.begin());
      std::fill(errors_.begin() + ptrdiff_t(vw_ + 2), errors_.end(), 0);
    }
  }

 private:
  // Source columns [a, b) of output column i (window column vx + i).
  int64_t column_width(int64_t i) const {
    int64_t a = std::min(map_[size_t(i)], int64_t(rows_.width) - 1);
    int64_t b = std::min(map_[size_t(i) + 1], int64_t(rows_.width));
    return b > a ? b - a : 1;
  }

  // Black for output columns whose source column lies in [a, b). Column
  // i shows source column min((vx + i) * 2048 / fx, width - 1), so the
  // first column showing c or beyond (c below the width) is the first
  // with (vx + i) * 2048 >= c * fx.
  void paint(uint8_t* out, uint32_t a, uint32_t b) {
    auto first_showing = [&](int64_t c) {
      if (c >= int64_t(rows_.width)) return vw_;
      return std::clamp<int64_t>((c * s_.fx + kUnit - 1) / kUnit - vx_, 0, vw_);
    };
    set_bits(out, first_showing(a), first_showing(b));
  }

  static void set_bits(uint8_t* out, int64_t a, int64_t b) {
    if (a >= b) return;
    int64_t ba = a >> 3, bb = (b - 1) >> 3;
    uint8_t ma = uint8_t(0xFF >> (a & 7)), mb = uint8_t(0xFF << (7 - ((b - 1) & 7)));
    if (ba == bb) {
      out[ba] |= uint8_t(ma & mb);
      return;
    }
    out[ba] |= ma;
    if (bb > ba + 1) std::memset(out + ba + 1, 0xFF, size_t(bb - ba - 1));
    out[bb] |= mb;
  }

  void invert(uint8_t* out) const {
    for (int64_t i = 0; i < vw_; ++i) out[i >> 3] = uint8_t(out[i >> 3] ^ (0x80 >> (i & 7)));
  }

  // Adds the black pixels of source span [a, b) to the output columns
  // whose source columns it covers.
  void count(uint32_t a, uint32_t b) {
    const int64_t w = rows_.width;
    auto col_end = [&](int64_t i) {
      int64_t lo = std::min(map_[size_t(i)], w - 1), hi = std::min(map_[size_t(i) + 1], w);
      return hi > lo ? hi : lo + 1;
    };
    int64_t lo = 0, hi = vw_;
    while (lo < hi) {  // first i whose columns end after a
      int64_t mid = (lo + hi) / 2;
      if (col_end(mid) <= a) lo = mid + 1; else hi = mid;
    }
    for (int64_t i = lo; i < vw_; ++i) {
      const int64_t c0 = std::min(map_[size_t(i)], w - 1), c1 = col_end(i);
      if (c0 >= b) break;
      const int64_t overlap = std::min<int64_t>(b, c1) - std::max<int64_t>(a, c0);
      if (overlap > 0) counts_[size_t(i)] += uint32_t(overlap);
    }
  }

  // A gray level as a window pixel: spread over the pixel's bits (white all
  // bits set), the same byte in every channel of 24 and 32 bits.
  void put_pixel(uint8_t* out, int64_t i, uint32_t level, uint32_t top) const {
    const uint32_t g8 = level * 255 / top;
    switch (im_.window_format) {
      case 8: out[i] = uint8_t(g8); break;
      case 16: {
        const uint32_t v = level * 0xFFFFu / top;
        out[2 * i] = uint8_t(v);
        out[2 * i + 1] = uint8_t(v >> 8);
        break;
      }
      default:
        for (int k = 0; k < im_.window_format / 8; ++k) out[i * (im_.window_format / 8) + k] = uint8_t(g8);
    }
  }

  // Whether a gray level shows black in a 1-bit window.
  bool one_bit(int64_t i, int64_t r, uint32_t level, uint32_t top) {
    switch (im_.bitonal_mode) {
      case 5401: return level * 255 / top <= dither_threshold(uint32_t(vx_ + i), uint32_t(r));
      case 5402: {
        int32_t* here = errors_.data() + 1;
        int32_t* below = errors_.data() + vw_ + 3;
        const int32_t value = int32_t(level * 255 / top) + here[i] / 16;
        const int32_t shown = value >= 128 ? 255 : 0;
        const int32_t e = value - shown;
        here[i + 1] += e * 7;
        below[i - 1] += e * 3;
        below[i] += e * 5;
        below[i + 1] += e;
        return shown == 0;
      }
      default: return level < (1u << (im_.gray_bits - 1));  // the top bit
    }
  }

  ImageObject& im_;
  OrientedRows& rows_;
  Scale s_;
  int64_t vx_, vw_;
  std::vector<int64_t> map_;  // source column of each visible column, and one more
  bool gray_ = false, reversed_ = false, multi_ = false;
  size_t stride_ = 0;
  std::vector<uint32_t> counts_;
  std::vector<int32_t> errors_;  // this row's and the next row's diffused errors (x 16)
};

int32_t fit(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN / 2, INT32_MAX / 2)); }

// The image's shapes in device coordinates.
LuShape shape_on_device(const LuShape& in, Orient o, int64_t w, int64_t h, Scale s, int64_t left,
                        int64_t top) {
  auto box = [&](const LuRect& r) {
    int64_t x0 = o.mirror_x ? w - r.right : r.left, x1 = o.mirror_x ? w - r.left : r.right;
    int64_t y0 = o.mirror_y ? h - r.bottom : r.top, y1 = o.mirror_y ? h - r.top : r.bottom;
    if (o.transpose) {
      std::swap(x0, y0);
      std::swap(x1, y1);
    }
    LuRect out;
    out.left = fit(x0 * s.fx / kUnit + left);
    out.right = fit(std::max(x1 * s.fx / kUnit, x0 * s.fx / kUnit + 1) + left);
    out.top = fit(y0 * s.fy / kUnit + top);
    out.bottom = fit(std::max(y1 * s.fy / kUnit, y0 * s.fy / kUnit + 1) + top);
    return out;
  };
  auto point = [&](int64_t px, int64_t py, int32_t* ox, int32_t* oy) {
    int64_t u = o.mirror_x ? w - px : px, v = o.mirror_y ? h - py : py;
    if (o.transpose) std::swap(u, v);
    *ox = fit(u * s.fx / kUnit + left);
    *oy = fit(v * s.fy / kUnit + top);
  };
  LuShape out = in;
  out.box = box(in.box);
  for (int32_t k = 0; k < in.rect_count && k < kShapeMaxRects; ++k) out.rects[k] = box(in.rects[k]);
  point(in.start_x, in.start_y, &out.start_x, &out.start_y);
  point(in.end_x, in.end_y, &out.end_x, &out.end_y);
  // A turn that mirrors runs the arc the other way: its ends change places.
  if (o.transpose != (o.mirror_x != o.mirror_y)) {
    std::swap(out.start_x, out.end_x);
    std::swap(out.start_y, out.end_y);
  }
  return out;
}

int32_t draw_bands(LuHandle handle, ImageObject& im, void* device, const Outputs& out, Orient o,
                   Scale s, const LuRect& visible, int64_t left, int64_t top) {
  SourceRows src;
  CacheLocks locks(handle, im);
  if (int32_t e = source_rows(handle, im, locks, src)) return e;
  OrientedRows rows(src, uint32_t(im.width), uint32_t(im.height), o);
  const int64_t vw = visible.right - visible.left, vh = visible.bottom - visible.top;
  Renderer renderer(im, rows, s, visible.left, vw);
  const size_t stride = renderer.stride();
  const int64_t band_rows = std::clamp<int64_t>(int64_t(kBandBytes / stride), 1, vh);
  std::vector<uint8_t> buffer(stride * size_t(band_rows));
  for (int64_t y = 0; y < vh; y += band_rows) {
    const int64_t n = std::min(band_rows, vh - y);
    for (int64_t k = 0; k < n; ++k) renderer.render(visible.top + y + k, buffer.data() + size_t(k) * stride);
    const int32_t dx = int32_t(visible.left + left), dy = int32_t(visible.top + y + top);
    int32_t e = renderer.multi()
                    ? out.multi_bit(device, dx, dy, int32_t(vw), int32_t(n), buffer.data(), 0, 0,
                                    int32_t(stride), int32_t(n), im.window_format, im.window_planes)
                    : out.bitblt(device, dx, dy, int32_t(vw), int32_t(n), buffer.data(), 0, int32_t(stride));
    if (e) return e;
  }
  return kLuOk;
}

int32_t draw_all(LuHandle handle, ImageObject& im, void* device, const Outputs& out, int32_t x,
                 int32_t y, int32_t width, int32_t height) {
  const Orient o = compose(orient_of(im.orientation), orient_of(im.window_orientation));
  const Scale s = scale_factors(im, o.transpose);
  if (s.fx == 0 || s.fy == 0) return kLuBadScale;
  const int64_t left = im.window_left, top = im.window_top;
  // The rectangle asked for, in window coordinates, clipped to the window.
  int64_t x0 = 0, y0 = 0, x1 = im.window_width, y1 = im.window_height;
  if (x || y || width || height) {
    x0 = std::max<int64_t>(int64_t(x) - left, 0);
    y0 = std::max<int64_t>(int64_t(y) - top, 0);
    x1 = std::min<int64_t>(int64_t(x) - left + std::max(width, 0), im.window_width);
    y1 = std::min<int64_t>(int64_t(y) - top + std::max(height, 0), im.window_height);
  }
  if (x1 <= x0 || y1 <= y0) return kLuOk;
  const int64_t image_w = o.transpose ? im.height : im.width, image_h = o.transpose ? im.width : im.height;
  const int64_t sw = scaled_size(image_w, s.fx), sh = scaled_size(image_h, s.fy);
  const LuRect visible{int32_t(x0), int32_t(y0), int32_t(std::min(x1, std::max(sw, x0))),
                       int32_t(std::min(y1, std::max(sh, y0)))};
  // The window outside the image: right of it, then below it.
  const int32_t code = im.window_colour == 3104 ? kFillBlack : kFillWhite;
  auto fill = [&](int64_t fx0, int64_t fy0, int64_t fx1, int64_t fy1) -> int32_t {
    if (fx1 <= fx0 || fy1 <= fy0) return kLuOk;
    if (!out.fill) return kLuUnsupported;
    return out.fill(device, int32_t(fx0 + left), int32_t(fy0 + top), int32_t(fx1 - fx0), int32_t(fy1 - fy0), code);
  };
  if (int32_t e = fill(visible.right, y0, x1, y1)) return e;
  if (int32_t e = fill(x0, visible.bottom, visible.right, y1)) return e;
  if (visible.right > visible.left && visible.bottom > visible.top) {
    const bool multi = im.scale_mode == 5000 && im.window_format > 1;
    if (multi ? !out.multi_bit : !out.bitblt) return kLuUnsupported;
    if (int32_t e = draw_bands(handle, im, device, out, o, s, visible, left, top)) return e;
  }
  if (im.shape_count > 0) {
    if (!out.shape) return kLuUnsupported;
    const LuRect clip{int32_t(x0 + left), int32_t(y0 + top), int32_t(x1 + left), int32_t(y1 + top)};
    for (int32_t k = 0; k < im.shape_count; ++k) {
      LuShape shown = shape_on_device(im.shapes[k], o, im.width, im.height, s, left, top);
      if (int32_t e = out.shape(device, &shown, &clip)) return e;
    }
  }
  return kLuOk;
}

}  // namespace

void lu_set_platform_output(const LuPlatformOutput* output) {
  g_platform_set = output != nullptr;
  g_platform = output ? *output : LuPlatformOutput{};
}

namespace lu {

void drop_row_cache(LuHandle handle, ImageObject& im) {
  RowCache& c = im.row_cache;
  for (int32_t k = 0; k < c.block_count; ++k) cache_free(c.blocks[k], handle);
  c = RowCache{};
}

int32_t draw_display(LuHandle handle, ImageObject& im, void* device, int32_t x, int32_t y,
                     int32_t width, int32_t height) {
  Outputs out;
  out.fill = pick(im, kCbFill, g_platform.fill, out.uses_platform);
  out.bitblt = pick(im, kCbBitblt, g_platform.bitblt, out.uses_platform);
  out.multi_bit = pick(im, kCbMultiBit, g_platform.multi_bit, out.uses_platform);
  out.shape = pick(im, kCbShape, g_platform.shape, out.uses_platform);
  int32_t e = kLuOk;
  try {
    e = draw_all(handle, im, device, out, x, y, width, height);
  } catch (const std::bad_alloc&) {
    e = kLuNoMemory;  // the rows of a huge page, its maps or band
  }
  // The platform's device objects go at the end of every draw.
  if (out.uses_platform && g_platform_set && g_platform.release) {
    int32_t r = g_platform.release(device);
    if (!e) e = r;
  }
  return e;
}

}  // namespace lu

}  // namespace qz
