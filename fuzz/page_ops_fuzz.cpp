// libFuzzer target: a program of page exports on a few small pages, each
// page held beside a naive model (one byte a pixel). The input's first
// bytes make the first page (its size and its pixels); then each call is an
// opcode byte and argument bytes. After every call the page is read back
// through WriteImage:
// - the calls a few loops can say (flips, turns, inversion, black
//   rectangles, edges added and cut, cut-outs, combines, grow and erode,
//   twice the size, black counts) must give the model's pixels;
// - every other call (smoothing, despeckle, line removal, deskew, crops,
//   other scales) must leave a readable page, and the same page when it is
//   refused with -1;
// - at the end every page is freed and no block of the library's is left.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <vector>

#include "fuzz/format_fuzz.h"
#include "fuzz/page_rows.h"
#include "lib/base/memory.h"
#include "qz40m32.h"

namespace {

// A page as the model holds it: 1 black, 0 white.
struct Model {
  int w = 0, h = 0;
  std::vector<uint8_t> px;
  uint8_t at(int x, int y) const { return px[size_t(y) * size_t(w) + size_t(x)]; }
  uint8_t& at(int x, int y) { return px[size_t(y) * size_t(w) + size_t(x)]; }
  static Model blank(int w, int h) { return Model{w, h, std::vector<uint8_t>(size_t(w) * size_t(h), 0)}; }
  bool operator==(const Model& o) const { return w == o.w && h == o.h && px == o.px; }
};

struct Page {
  int16_t handle = -1;
  Model model;
};

// ---- reading a page back ----

// The page's pixels through WriteImage (1 bits black, first pixel in the
// high bit); false when it cannot be read.
bool read_back(int16_t handle, Model* out) {
  QzImageStat st{};
  if (ImageStat(handle, &st, 0) != 0) return false;
  // A page without width or height (every line or column cut) has no rows
  // to hand over.
  if (st.width == 0 || st.height == 0) {
    *out = Model::blank(uint16_t(st.width), uint16_t(st.height));
    return true;
  }
  QzWriteDescriptor d;
  std::vector<uint8_t> rows;
  if (qz_fuzz::rows_of_page(handle, &d, &rows) != 0) return false;
  // The rows handed over are padded with white to a multiple of 8 pixels
  // (the option BOUND); the page keeps its own width.
  const int w = uint16_t(st.width), h = uint16_t(st.height);
  const int padded = uint16_t(d.width);
  if (uint16_t(d.height) != h || padded < w || padded > (w + 7) / 8 * 8) std::abort();
  const size_t stride = (size_t(padded) + 7) / 8;
  if (rows.size() != stride * size_t(h)) std::abort();
  *out = Model::blank(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < padded; ++x) {
      const uint8_t bit = (rows[size_t(y) * stride + size_t(x / 8)] >> (7 - x % 8)) & 1;
      if (x < w) {
        out->at(x, y) = bit;
      } else if (bit) {
        std::abort();  // the padding is white
      }
    }
  return true;
}

// Pages past this many pixels are not read back (the model's loops would
// take too long), nor pages over 32760 pixels wide (WriteImage refuses
// them with 4006: their width rounded up to whole bytes does not fit its
// descriptor): a call that makes one has its page replaced.
constexpr long kMaxArea = 1L << 20;

bool too_big(int16_t handle) {
  QzImageStat st{};
  if (ImageStat(handle, &st, 0) != 0) std::abort();
  return long(uint16_t(st.width)) * long(uint16_t(st.height)) > kMaxArea || uint16_t(st.width) > 32760;
}

// ---- making a page ----

int16_t page_from(const Model& m) {
  std::vector<uint8_t> rows(((size_t(m.w) + 7) / 8) * size_t(m.h), 0);
  const size_t stride = (size_t(m.w) + 7) / 8;
  for (int y = 0; y < m.h; ++y)
    for (int x = 0; x < m.w; ++x)
      if (m.at(x, y)) rows[size_t(y) * stride + size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
  return qz_fuzz::page_of_rows(rows, m.w, m.h);
}

// ---- the input ----

struct Input : qz_fuzz::ProgramInput {
  // Mostly a small number (0 .. 63 less 8), sometimes any 16 bits.
  int16_t length() {
    const uint8_t b = byte();
    if (b >= 0xF0) return i16();
    return int16_t(int(b & 63) - 8);
  }
};

// ---- the model's operations ----

Model mirror(const Model& m) {
  Model r = Model::blank(m.w, m.h);
  for (int y = 0; y < m.h; ++y)
    for (int x = 0; x < m.w; ++x) r.at(m.w - 1 - x, y) = m.at(x, y);
  return r;
}
Model upside_down(const Model& m) {
  Model r = Model::blank(m.w, m.h);
  for (int y = 0; y < m.h; ++y)
    for (int x = 0; x < m.w; ++x) r.at(x, m.h - 1 - y) = m.at(x, y);
  return r;
}
Model quarter_turn(const Model& m) {  // clockwise
  Model r = Model::blank(m.h, m.w);
  for (int y = 0; y < m.h; ++y)
    for (int x = 0; x < m.w; ++x) r.at(m.h - 1 - y, x) = m.at(x, y);
  return r;
}
Model inverted(Model m) {
  for (uint8_t& p : m.px) p ^= 1;
  return m;
}

// ImageFlip's code, or false for one it refuses.
bool flipped(const Model& m, int code, Model* out) {
  if (code < 0) return false;
  const bool mirrored = code >= 200;
  code -= mirrored ? 200 : 0;
  const bool down = code >= 100;
  code -= down ? 100 : 0;
  if (!(code <= 3 || (code >= 10 && code <= 13))) return false;
  Model r = m;
  if (mirrored) r = mirror(r);
  if (down) r = upside_down(r);
  if (code >= 10) r = inverted(r);
  for (int t = 0; t < code % 10; ++t) r = quarter_turn(r);
  *out = r;
  return true;
}

// Grow (erode false) or erode by size in a mode, as ImageGrow and
// ImageErode say: 2k the square (or bar) of side 2k + 1; 2k + 1 one more
// to the right and upward when growing, from the left and the bottom when
// eroding; the border black for erosion.
Model grown(const Model& m, int size, int mode, bool erode) {
  if (size < 0) return m;
  if (size == 0) size = 1;
  const int k = size / 2;
  const bool odd = size % 2;
  // The window of input columns x + dx and lines y + dy each output pixel
  // looks at.
  int left = k, right = k, up = k, down = k;
  if (odd) {
    if (erode) {
      left += 1;  // its left edge moves one more
      down += 1;  // its bottom edge moves one more
    } else {
      left += 1;  // black spreads one more to the right
      down += 1;  // and one more upward
    }
  }
  const bool across = mode != 1, downward = mode != 2;
  if (!across) left = right = 0;
  if (!downward) up = down = 0;
  // The window is separable: along the lines, then along the columns.
  auto pass = [&](const Model& in, bool horizontal) {
    Model r = Model::blank(in.w, in.h);
    const int lo = horizontal ? left : up, hi = horizontal ? right : down;
    for (int y = 0; y < in.h; ++y)
      for (int x = 0; x < in.w; ++x) {
        uint8_t v = erode ? 1 : 0;
        for (int d = -lo; d <= hi; ++d) {
          const int xx = horizontal ? x + d : x, yy = horizontal ? y : y + d;
          const bool inside = xx >= 0 && xx < in.w && yy >= 0 && yy < in.h;
          const uint8_t p = inside ? in.at(xx, yy) : (erode ? 1 : 0);
          v = erode ? (v & p) : (v | p);
        }
        r.at(x, y) = v;
      }
    return r;
  };
  return pass(pass(m, true), false);
}

// The combine of ImbedImage: the target grown to hold the source at
// (column, line), then AND, OR or XOR, with both inverted for mode + 4.
Model imbedded(const Model& t, const Model& s, int column, int line, int mode) {
  const int w = std::max(t.w, s.w + column), h = std::max(t.h, s.h + line);
  Model r = Model::blank(w, h);
  for (int y = 0; y < t.h; ++y)
    for (int x = 0; x < t.w; ++x) r.at(x, y) = t.at(x, y);
  const bool inv = mode & 4;
  for (int y = 0; y < s.h; ++y)
    for (int x = 0; x < s.w; ++x) {
      const int tx = x + column, ty = y + line;
      if (tx < 0 || ty < 0) continue;
      uint8_t a = r.at(tx, ty) ^ inv, b = s.at(x, y) ^ inv;
      const uint8_t v = (mode & 3) == 0 ? (a & b) : (mode & 3) == 1 ? (a | b) : (a ^ b);
      r.at(tx, ty) = v ^ inv;
    }
  return r;
}

long count_black(const Model& m, int x0, int y0, int w, int h) {
  long n = 0;
  for (int y = std::max(0, y0); y < std::min(m.h, y0 + h); ++y)
    for (int x = std::max(0, x0); x < std::min(m.w, x0 + w); ++x) n += m.at(x, y);
  return n;
}

// The black objects of the model: box, pixels (at most 65535) and the
// longest run of a line (at most 255), joining side neighbours and, when
// diagonal, corner neighbours too; sorted.
struct Object {
  int left, top, width, height, pixels, longest;
  bool operator<(const Object& o) const {
    return std::tie(top, left, width, height, pixels, longest) <
           std::tie(o.top, o.left, o.width, o.height, o.pixels, o.longest);
  }
  bool operator==(const Object& o) const { return !(*this < o) && !(o < *this); }
};

std::vector<Object> objects_of(const Model& m, bool diagonal) {
  std::vector<int> label(m.px.size(), -1);
  std::vector<Object> found;
  std::vector<std::pair<int, int>> stack;
  for (int y0 = 0; y0 < m.h; ++y0)
    for (int x0 = 0; x0 < m.w; ++x0) {
      if (!m.at(x0, y0) || label[size_t(y0) * size_t(m.w) + size_t(x0)] >= 0) continue;
      const int id = int(found.size());
      int x_lo = x0, x_hi = x0, y_lo = y0, y_hi = y0;
      long pixels = 0;
      stack.assign(1, {x0, y0});
      label[size_t(y0) * size_t(m.w) + size_t(x0)] = id;
      while (!stack.empty()) {
        const auto [x, y] = stack.back();
        stack.pop_back();
        ++pixels;
        x_lo = std::min(x_lo, x), x_hi = std::max(x_hi, x), y_lo = std::min(y_lo, y), y_hi = std::max(y_hi, y);
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            if ((dx == 0 && dy == 0) || (!diagonal && dx != 0 && dy != 0)) continue;
            const int nx = x + dx, ny = y + dy;
            if (nx < 0 || ny < 0 || nx >= m.w || ny >= m.h || !m.at(nx, ny)) continue;
            int& l = label[size_t(ny) * size_t(m.w) + size_t(nx)];
            if (l >= 0) continue;
            l = id;
            stack.push_back({nx, ny});
          }
      }
      found.push_back({x_lo, y_lo, x_hi - x_lo + 1, y_hi - y_lo + 1, int(std::min<long>(pixels, 65535)), 0});
    }
  // Longest runs: a run's pixels are all of one object.
  for (int y = 0; y < m.h; ++y)
    for (int x = 0; x < m.w;) {
      if (!m.at(x, y)) {
        ++x;
        continue;
      }
      int end = x;
      while (end < m.w && m.at(end, y)) ++end;
      Object& o = found[size_t(label[size_t(y) * size_t(m.w) + size_t(x)])];
      o.longest = std::min(255, std::max(o.longest, end - x));
      x = end;
    }
  std::sort(found.begin(), found.end());
  return found;
}

constexpr size_t kMaxPages = 4;
constexpr int kMaxCalls = 48;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = qz_fuzz::quiet();
  (void)ready;
  // PAGE_OPS_DEBUG=1: each call, and the pages of a call the model
  // disagrees with, on standard error.
  static const bool debug = std::getenv("PAGE_OPS_DEBUG") != nullptr;
  if (size < 3 || size > 4096) return 0;
  Input in{{data, size}};
  const size_t blocks = qz::mem_count_blocks();

  std::vector<Page> pages;
  {
    // The first page: up to 96 x 96, its pixels from the input's bytes
    // (each byte a run of one colour, so that pages have shapes).
    const int w = 1 + in.byte() % 96, h = 1 + in.byte() % 96;
    Model m = Model::blank(w, h);
    size_t p = 0;
    uint8_t colour = 0;
    while (p < m.px.size() && in.more()) {
      const uint8_t b = in.byte();
      if (b == 0xFF) break;  // the rest white, the calls begin
      const size_t run = std::min<size_t>(b & 0x7F, m.px.size() - p);
      std::fill_n(m.px.begin() + long(p), run, colour);
      p += run;
      colour ^= 1;
    }
    const int16_t handle = page_from(m);
    if (handle < 0) std::abort();
    Model back;
    if (!read_back(handle, &back) || !(back == m)) std::abort();
    pages.push_back({handle, m});
  }

  for (int call = 0; call < kMaxCalls && in.more(); ++call) {
    const uint8_t op = in.byte();
    const size_t index = in.byte() % pages.size();
    Page& page = pages[index];
    const int16_t h = page.handle;
    const Model before = page.model;
    if (debug) std::fprintf(stderr, "op %d on page %zu (%dx%d)\n", op % 21, index, before.w, before.h);
    bool modelled = false;  // the model knows the result
    Model expect;
    int16_t rc = 0;
    switch (op % 21) {
      case 0: {
        const int16_t code = in.i16();
        rc = ImageFlip(h, code);
        // A code the model refuses must be refused; one it knows must give
        // its pixels.
        modelled = flipped(before, code, &expect);
        if (!modelled && rc != -1) std::abort();
        break;
      }
      case 1: {
        int32_t r[4];
        for (int32_t& v : r) v = int32_t(uint32_t(in.byte()) << 24 | uint32_t(uint16_t(in.length())));
        rc = BlackOut(h, r);
        const int x = int16_t(r[0]), y = int16_t(r[1]), w = int16_t(r[2]), hh = int16_t(r[3]);
        if (w > 0 && hh > 0) {
          expect = before;
          const int x0 = std::max(0, x), y0 = std::max(0, y);
          const int x1 = std::min(before.w, x + w), y1 = std::min(before.h, y + hh);
          if (x0 < x1 && y0 < y1) {
            for (int yy = y0; yy < y1; ++yy)
              for (int xx = x0; xx < x1; ++xx) expect.at(xx, yy) = 1;
            modelled = true;
          } else if (rc != -1) {
            std::abort();  // nothing of it on the page
          }
        }
        break;
      }
      case 2: {
        const int16_t l = in.length(), r = in.length(), t = in.length(), b = in.length();
        const int32_t flags = in.byte() & 1;
        rc = ImageResize(h, l, r, t, b, flags);
        const long nw = long(before.w) + l + r, nh = long(before.h) + t + b;
        if (-l <= before.w && -r <= before.w && -t <= before.h && -b <= before.h && nw >= 0 && nh >= 0 &&
            nw <= 20000 && nh <= 20000 && nw * nh <= kMaxArea) {
          Model r2 = Model::blank(int(nw), int(nh));
          const uint8_t edge = flags ? 1 : 0;  // inverted below: white again
          std::fill(r2.px.begin(), r2.px.end(), edge);
          for (int y = 0; y < nh; ++y)
            for (int x = 0; x < nw; ++x) {
              const int sx = x - l, sy = y - t;
              if (sx >= 0 && sx < before.w && sy >= 0 && sy < before.h) r2.at(x, y) = before.at(sx, sy);
            }
          expect = flags ? inverted(r2) : r2;
          modelled = rc == 0;  // the size limits are the export's to judge
        }
        break;
      }
      case 3: {
        if (pages.size() >= kMaxPages) break;
        const int16_t x = in.length(), y = in.length(), w = in.length(), hh = in.length(), pad = in.byte() % 6;
        const int16_t sub = SubImage(h, x, y, w, hh, pad);
        if (sub < 0) {
          if (w > 0 && hh >= 0 && w <= 2000 && hh <= 2000) std::abort();
          break;
        }
        if (too_big(sub)) {
          FreeImage(sub);
          continue;
        }
        const int ch = hh == 0 ? 1 : hh;
        Model m = Model::blank(w + 2 * pad, ch + 2 * pad);
        for (int yy = 0; yy < ch; ++yy)
          for (int xx = 0; xx < w; ++xx) {
            const int sx = x + xx, sy = y + yy;
            if (sx >= 0 && sx < before.w && sy >= 0 && sy < before.h) m.at(xx + pad, yy + pad) = before.at(sx, sy);
          }
        Model back;
        if (!read_back(sub, &back) || !(back == m)) std::abort();
        pages.push_back({sub, m});
        continue;  // (pages may have moved)
      }
      case 4: {
        const Page& source = pages[in.byte() % pages.size()];
        const int16_t column = in.length(), line = in.length();
        const int mode = in.byte() % 8;
        const Model src = source.model;
        rc = ImbedImage(h, source.handle, column, line, mode);
        if ((mode & 3) == 3) {
          if (rc != -1) std::abort();
        } else if (long(std::max(before.w, src.w + column)) * std::max(before.h, src.h + line) <= kMaxArea &&
                   rc == 0) {
          expect = imbedded(before, src, column, line, mode);
          modelled = true;
        }
        break;
      }
      case 5:
      case 6: {
        const int16_t s = int16_t(int8_t(in.byte())) % 12;
        const uint16_t mode = in.byte() % 5;
        const bool erode = op % 21 == 6;
        rc = erode ? ImageErode(h, s, mode) : ImageGrow(h, s, mode);
        if (mode > 3) {
          if (rc != -1) std::abort();
        } else {
          expect = grown(before, s, mode, erode);
          modelled = true;
        }
        break;
      }
      case 7: {
        // Twice the size repeats every pixel and line; other sizes are
        // only held to theirs.
        const uint8_t how = in.byte();
        int32_t w = before.w * 2;
        uint32_t hh = uint32_t(before.h * 2);
        if (how & 1) {
          w = in.byte() % 200;
          hh = in.byte() % 200;
        }
        if (how & 2) w = int32_t(uint32_t(in.i16()) << 1 | (how >> 7));
        rc = ImageMagnify(h, w, hh);
        if (w < 0 || w > 32767 || hh > 32767) {
          if (rc != -1) std::abort();
        } else if (!(how & 3) && rc == 0 && !too_big(h)) {
          expect = Model::blank(w, int(hh));
          for (int y = 0; y < int(hh); ++y)
            for (int x = 0; x < w; ++x) expect.at(x, y) = before.at(x / 2, y / 2);
          modelled = true;
        } else if (rc == 0 && !too_big(h)) {
          Model back;
          if (!read_back(h, &back)) std::abort();
          if (back.w != (w ? w : before.w) || back.h != (hh ? int(hh) : before.h)) std::abort();
        }
        break;
      }
      case 8: {
        const int16_t x = in.length(), y = in.length(), w = in.length(), hh = in.length();
        const int32_t n = CountRect(h, x, y, w, hh);
        if (n != count_black(before, x, y, w, hh)) std::abort();
        expect = before;
        modelled = true;
        break;
      }
      case 9:
        rc = ImageSmooth(h, int16_t(int8_t(in.byte())) % 8);
        break;
      case 10: {
        const int16_t a = int16_t(int8_t(in.byte())) % 10, b = int16_t(int8_t(in.byte())) % 10;
        const int32_t flags = in.byte() & 63;
        rc = ImageDespeck(h, a, b, flags);
        // Alone, flags 4 takes every black run of at most a pixels off the
        // lines. Flags 2 takes black runs of at most b lines (18 at most)
        // off the columns, but the pass over the lines starts at the second
        // line, ends w + 3 lines before the last and leaves the last
        // column, so only the runs inside those are sure to go, and no
        // other pixel may.
        if ((flags == 4 && a >= 0) || (flags == 2 && b >= 0)) {
          const bool across = flags == 4;
          const int most = across ? a : std::min<int>(b, 18);
          expect = before;
          const int lines = across ? before.h : before.w, length = across ? before.w : before.h;
          for (int l = 0; l < lines; ++l)
            for (int i = 0; i < length;) {
              auto px = [&](int k) -> uint8_t& { return across ? expect.at(k, l) : expect.at(l, k); };
              if (!px(i)) {
                ++i;
                continue;
              }
              int end = i;
              while (end < length && px(end)) ++end;
              if (end - i <= most)
                for (int k = i; k < end; ++k) px(k) = 0;
              i = end;
            }
          if (across) {
            modelled = true;
          } else if (rc == 0) {
            Model got;
            if (!read_back(h, &got)) std::abort();
            for (int x = 0; x < before.w; ++x)
              for (int y = 0; y < before.h;) {
                if (!before.at(x, y)) {
                  ++y;
                  continue;
                }
                int end = y;
                while (end < before.h && before.at(x, end)) ++end;
                const bool sure = y >= 1 && end + most + 4 <= before.h && x + 1 < before.w;
                for (int k = y; k < end; ++k)
                  if (got.at(x, k) != expect.at(x, k) && (sure || expect.at(x, k))) {
                    if (debug) std::fprintf(stderr, "column %d, line %d: %d, the run %d..%d\n", x, k, got.at(x, k), y, end - 1);
                    std::abort();
                  }
                y = end;
              }
            for (int y = 0; y < before.h; ++y)
              for (int x = 0; x < before.w; ++x)
                if (got.at(x, y) && !before.at(x, y)) std::abort();
          }
        }
        break;
      }
      case 11: {
        const int16_t len = in.length(), width = in.length(), gap = in.length(), clean = in.length(),
                      rebuild = in.length();
        rc = FindLines(h, len, width, gap, clean, rebuild, int16_t((in.byte() & 31) | 8), nullptr);
        break;
      }
      case 12:
        rc = ImageDeskew(h, in.length(), in.i16(), int8_t(in.byte() & 1));
        break;
      case 13: {
        static const char* const kWords[] = {"", "QZWHITE=1,15", "QZWHITE=0,5", "QZWHITE=3,10", "QZWHITE=200,15"};
        rc = ImageWhiteCrop(h, 0, kWords[in.byte() % 5]);
        break;
      }
      case 14: {
        static const char* const kWords[] = {"", "RECTCROP=2", "QZBLACK=3 QZHCROP=1 QZVCROP=1",
                                             "QZ_RMBLOB=20,60", "QZ_BORDER=5,5,4,2,2"};
        rc = ImageBlackCrop(h, kWords[in.byte() % 5]);
        break;
      }
      case 15:
        rc = ImageBorderCrop(h);
        break;
      case 16: {
        rc = FindObjects(h, 0);
        if (in.byte() & 1) FreeObjects(h);
        expect = before;
        modelled = true;
        break;
      }
      case 17: {
        if (pages.size() >= kMaxPages) break;
        const int16_t copy = ImageDuplicate(h);
        if (copy < 0) std::abort();
        pages.push_back({copy, before});
        Model back;
        if (!read_back(copy, &back) || !(back == before)) std::abort();
        continue;
      }
      case 18: {
        if (pages.size() < 2) break;
        const size_t which = in.byte() % pages.size();
        if (FreeImage(pages[which].handle) != 0) std::abort();
        pages.erase(pages.begin() + long(which));
        continue;
      }
      case 20: {
        // The objects found are the model's; painting every object's own
        // pixels onto a blank page gives the page back, their boxes the
        // union of the boxes.
        const bool diagonal = in.byte() & 1;
        rc = FindObjects(h, 0);
        if (diagonal) {
          StringOpt("OBJ_DIAG=1", nullptr, 0);
          rc = FindObjects(h, 0);
          StringOpt("", nullptr, 0);
        }
        const std::vector<Object> want = objects_of(before, diagonal);
        QzImageStat st{};
        if (rc != 0 || ImageStat(h, &st, 0) != 0) std::abort();
        if (debug) std::fprintf(stderr, "objects: %d found, %zu in the model\n", st.object_count, want.size());
        if (size_t(st.object_count) != want.size()) std::abort();
        std::vector<QzObjectReport> records(want.size());
        if (!want.empty() && ReportObjects(h, nullptr, 0, records.data()) != 0) std::abort();
        std::vector<Object> got;
        int last_top = -1;
        for (size_t i = 0; i < records.size(); ++i) {
          const QzObjectReport& r = records[i];
          if (r.number != i + 1 || r.top < last_top || r.group != 0) std::abort();
          last_top = r.top;
          got.push_back({r.left, r.top, r.width, r.height, r.pixels, r.longest_run});
        }
        std::sort(got.begin(), got.end());
        if (got != want) std::abort();
        if (before.w > 0 && before.h > 0 && !want.empty()) {
          for (const uint16_t mode : {uint16_t(5), uint16_t(1)}) {
            const int16_t blank = BlankImage(int16_t(before.w), int16_t(before.h), 300, 300);
            if (blank < 0) std::abort();
            if (MaskObjects(blank, h, nullptr, 0, mode) != 0) std::abort();
            Model painted, boxes = Model::blank(before.w, before.h);
            for (const Object& o : want)
              for (int y = o.top; y < o.top + o.height; ++y)
                for (int x = o.left; x < o.left + o.width; ++x) boxes.at(x, y) = 1;
            if (!read_back(blank, &painted) || !(painted == (mode == 5 ? before : boxes))) std::abort();
            FreeImage(blank);
          }
        }
        expect = before;
        modelled = true;
        break;
      }
      case 19:
        DetectPortrait(h);
        DetectUpright(h);
        expect = before;
        modelled = true;
        break;
    }
    // A page grown past what the model reads is replaced by a small one.
    if (too_big(h)) {
      if (rc == -1) std::abort();  // it was small before the call
      if (FreeImage(h) != 0) std::abort();
      const Model small = Model::blank(8, 8);
      pages[index] = {page_from(small), small};
      if (pages[index].handle < 0) std::abort();
      continue;
    }
    Model back;
    if (!read_back(h, &back)) std::abort();
    if (debug) {
      auto show = [](const char* what, const Model& m) {
        std::fprintf(stderr, "%s %dx%d\n", what, m.w, m.h);
        for (int y = 0; y < std::min(m.h, 40); ++y) {
          for (int x = 0; x < std::min(m.w, 100); ++x) std::fputc(m.at(x, y) ? '#' : '.', stderr);
          std::fputc('\n', stderr);
        }
      };
      std::fprintf(stderr, "call %d op %d rc %d modelled %d\n", call, op % 21, rc, modelled);
      if (modelled && rc != -1 && !(back == expect)) {
        show("before", before);
        show("expected", expect);
        show("got", back);
      }
    }
    if (modelled) {
      if (rc != 0 && rc != 1 && rc != -1 && rc != 2) std::abort();
      if (rc == -1) {
        if (!(back == before)) std::abort();
      } else if (!(back == expect)) {
        std::abort();
      }
    } else if (rc == -1 && !(back == before)) {
      std::abort();  // a refused call leaves the page as it was
    }
    page.model = back;
  }
  for (const Page& p : pages)
    if (FreeImage(p.handle) != 0) std::abort();
  if (qz::mem_count_blocks() != blocks) std::abort();
  return 0;
}
