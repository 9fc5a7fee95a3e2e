#include "lib/base/test_hooks.h"
#include "lib/clean/dilate.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "lib/base/errors.h"
#include "lib/base/memory.h"
#include "lib/base/messages.h"
#include "lib/image/model/bit_page.h"
#include "lib/image/model/page_stager.h"
#include "lib/image/model/run_bytes.h"
#include "lib/image/model/run_cursor.h"

namespace qz {
namespace {

// ---- Work buffers ----------------------------------------------------------

// A growable array in tracked blocks of the current allocation id. Out of
// memory takes the fatal exit, which unwinds through the buffer and frees
// it.
template <class T>
class Buffer {
 public:
  Buffer() = default;
  ~Buffer() { mem_free(p_); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  void swap(Buffer& other) {
    std::swap(p_, other.p_);
    std::swap(size_, other.size_);
    std::swap(cap_, other.cap_);
  }

  // Room for more elements after the size.
  void ensure(size_t more) {
    if (more > cap_ - size_) grow(size_ + more);
  }
  T* data() { return p_; }
  const T* data() const { return p_; }
  size_t size() const { return size_; }
  void set_size(size_t n) { size_ = n; }
  void clear() { size_ = 0; }
  void push_back(T v) {
    ensure(1);
    p_[size_++] = v;
  }
  T& operator[](size_t i) { return p_[i]; }
  const T& operator[](size_t i) const { return p_[i]; }

 private:
  void grow(size_t need) {
    size_t cap = std::max<size_t>({need, cap_ + cap_ / 2, 64});
    if (cap > std::numeric_limits<size_t>::max() / sizeof(T)) fatal_out_of_memory();
    T* p = static_cast<T*>(QZ_ALLOC(cap * sizeof(T)));
    if (size_) std::memcpy(p, p_, size_ * sizeof(T));
    mem_free(p_);
    p_ = p;
    cap_ = cap;
  }

  T* p_ = nullptr;
  size_t size_ = 0;
  size_t cap_ = 0;
};

// ---- A page as black spans ---------------------------------------------------

// Column numbers are T: 16 bits for any page the library makes (at most
// 32,767 wide), 32 bits for a wider header.
//
// A row's black spans are the pairs start, end (half-open, start < end <=
// width), in order and apart: between two spans lies at least one white
// pixel. A row of a page w wide so has at most w + 1 values.

// Appends a row's spans, joining a span to the one before when they touch
// or overlap (spans come in order of start). The buffer must have room for
// the row (w + 1 values).
template <class T>
struct RowOut {
  T* first;
  T* at;
  void add(T s, T e) {
    if (at != first && at[-1] >= s) {
      if (e > at[-1]) at[-1] = e;
      return;
    }
    at[0] = s;
    at[1] = e;
    at += 2;
  }
};

// A row's spans to read.
template <class T>
struct SpanRow {
  const T* b;
  const T* e;
};

// The rows' spans live in chunks of at least kChunkValues values; a row
// lies in one chunk, so a row is never moved once written and a page grows
// without copying. start() keeps the chunks for the next page built in the
// same object.
template <class T>
class SpanPage {
 public:
  static constexpr size_t kChunkValues = size_t{1} << 16;

  SpanPage() = default;
  ~SpanPage() {
    for (size_t i = 0; i < chunks_.size(); ++i) mem_free(chunks_[i].b);
  }
  SpanPage(const SpanPage&) = delete;
  SpanPage& operator=(const SpanPage&) = delete;

  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }

  // Starts an empty page of the size; rows are then added in order.
  void start(uint32_t w, uint32_t h) {
    width_ = w;
    height_ = h;
    rows_.clear();
    rows_.ensure(h);
    chunk_ = 0;
    at_ = chunks_.size() ? chunks_[0].b : nullptr;
  }
  // The row being built: room for w + 1 values.
  RowOut<T> begin_row() {
    const size_t need = static_cast<size_t>(width_) + 2;
    if (!at_ || static_cast<size_t>(chunks_[chunk_].e - at_) < need) next_chunk(need);
    return RowOut<T>{at_, at_};
  }
  void end_row(const RowOut<T>& out) {
    rows_.push_back(Row{out.first, out.at});
    at_ = out.at;
  }
  SpanRow<T> row(uint32_t y) const { return SpanRow<T>{rows_[y].b, rows_[y].e}; }
  void swap(SpanPage& other) {
    std::swap(width_, other.width_);
    std::swap(height_, other.height_);
    rows_.swap(other.rows_);
    chunks_.swap(other.chunks_);
    std::swap(chunk_, other.chunk_);
    std::swap(at_, other.at_);
  }

 private:
  struct Row {
    T* b;
    T* e;
  };
  void next_chunk(size_t need) {
    if (at_) ++chunk_;
    // A kept chunk that is large enough, else a new one.
    while (chunk_ < chunks_.size() && static_cast<size_t>(chunks_[chunk_].e - chunks_[chunk_].b) < need) ++chunk_;
    if (chunk_ >= chunks_.size()) {
      const size_t values = std::max(need, kChunkValues);
      chunks_.ensure(1);  // before the block: a failure leaves nothing unowned
      T* block = static_cast<T*>(QZ_ALLOC(values * sizeof(T)));
      chunks_.push_back(Row{block, block + values});
      chunk_ = chunks_.size() - 1;
    }
    at_ = chunks_[chunk_].b;
  }

  uint32_t width_ = 0;
  uint32_t height_ = 0;
  Buffer<Row> rows_;
  Buffer<Row> chunks_;  // the blocks
  size_t chunk_ = 0;    // the chunk rows are written into
  T* at_ = nullptr;     // where the next row begins
};

// ---- Spans in, spans out -------------------------------------------------

// What a horizontal pass does to one span; the identity when reading.
template <class T>
struct Keep {
  void operator()(T s, T e, RowOut<T>& out) const { out.add(s, e); }
};
template <class T>
struct GrowSpan {
  int64_t left, right, w;
  void operator()(T s, T e, RowOut<T>& out) const {
    out.add(static_cast<T>(std::max<int64_t>(0, s - left)), static_cast<T>(std::min<int64_t>(w, e + right)));
  }
};
template <class T>
struct ErodeSpan {
  int64_t lead, trail, w;
  void operator()(T s, T e, RowOut<T>& out) const {
    // The border counts as black: an end at the border stays.
    const int64_t a = s == 0 ? 0 : s + lead;
    const int64_t b = e == w ? w : e - trail;
    if (a < b) out.add(static_cast<T>(a), static_cast<T>(b));
  }
};

// The new rows of the page, encoded as they come (rows in order) into
// blocks exactly as long as their run bytes (and the stager's spare
// bytes); commit() swaps them in.
template <class T>
class Encoder {
 public:
  explicit Encoder(BitmapHeader* page) : stager_(page), w_(page->width) {
    scratch_.ensure(static_cast<size_t>(w_) + 2);
  }
  RowOut<T> begin_row() { return RowOut<T>{scratch_.data(), scratch_.data()}; }
  void end_row(const RowOut<T>& out) {
    const T* b = out.first;
    const T* e = out.at;
    // The runs: white up to the first span (possibly empty), then black
    // and white in turn, the last white run only when it is not empty.
    const uint32_t first_white = b != e ? b[0] : w_;
    size_t length = run_byte_count(first_white) + 2;
    for (const T* s = b; s != e; s += 2) {
      const uint32_t next = s + 2 != e ? s[2] : w_;
      length += run_byte_count(s[1] - s[0]);
      if (next > s[1]) length += run_byte_count(next - s[1]);
    }
    uint8_t* block = stager_.new_row_block(length + PageStager::kRowSpare);
    uint8_t* p = put_run(block, first_white);
    for (const T* s = b; s != e; s += 2) {
      const uint32_t next = s + 2 != e ? s[2] : w_;
      p = put_run(p, s[1] - s[0]);
      if (next > s[1]) p = put_run(p, next - s[1]);
    }
    std::memset(p, 0, 2 + PageStager::kRowSpare);
    stager_.adopt_row(y_++, block);
  }
  void commit() { stager_.commit(); }

 private:
  PageStager stager_;
  uint32_t w_;
  uint32_t y_ = 0;
  Buffer<T> scratch_;
};

// Reads the page's black spans through f into out. Rows are read by value
// (their cursors are left alone); a null row is white, pixels beyond the
// width are dropped.
template <class T, class F, class Sink>
void read_spans(const BitmapHeader* page, const F& f, Sink& out) {
  const uint32_t w = page->width;
  for (uint32_t y = 0; y < page->height; ++y) {
    check_abort();
    RowOut<T> row = out.begin_row();
    if (page->lines) {
      for (Run r : black_runs(page->lines[y])) {
        if (r.start >= w) break;
        f(static_cast<T>(r.start), static_cast<T>(std::min(r.end(), w)), row);
      }
    }
    out.end_row(row);
  }
}

// A page of spans through f into out.
template <class T, class F, class Sink>
void map_spans(const SpanPage<T>& in, const F& f, Sink& out) {
  for (uint32_t y = 0; y < in.height(); ++y) {
    check_abort();
    RowOut<T> row = out.begin_row();
    const SpanRow<T> r = in.row(y);
    for (const T* s = r.b; s != r.e; s += 2) f(s[0], s[1], row);
    out.end_row(row);
  }
}

// Appends the union of two rows' spans to the row being built.
template <class T>
void union_rows(SpanRow<T> a, SpanRow<T> b, RowOut<T>& out) {
  while (a.b != a.e && b.b != b.e) {
    if (a.b[0] <= b.b[0]) {
      out.add(a.b[0], a.b[1]);
      a.b += 2;
    } else {
      out.add(b.b[0], b.b[1]);
      b.b += 2;
    }
  }
  for (; a.b != a.e; a.b += 2) out.add(a.b[0], a.b[1]);
  for (; b.b != b.e; b.b += 2) out.add(b.b[0], b.b[1]);
}

// Appends the intersection of two rows' spans to the row being built.
template <class T>
void intersect_rows(SpanRow<T> a, SpanRow<T> b, RowOut<T>& out) {
  while (a.b != a.e && b.b != b.e) {
    const T s = std::max(a.b[0], b.b[0]);
    const T e = std::min(a.b[1], b.b[1]);
    if (s < e) out.add(s, e);
    if (a.b[1] < b.b[1]) {
      a.b += 2;
    } else {
      b.b += 2;
    }
  }
}

template <class T>
void combine_rows(bool grow, SpanRow<T> a, SpanRow<T> b, RowOut<T>& out) {
  if (grow) {
    union_rows(a, b, out);
  } else {
    intersect_rows(a, b, out);
  }
}

template <class T>
void copy_row(SpanRow<T> a, RowOut<T>& out) {
  for (const T* s = a.b; s != a.e; s += 2) out.add(s[0], s[1]);
}

// Sets columns s .. e - 1 (s < e) of a row of bits (bit i of word k is
// column 64k + i).
inline void paint(uint64_t* r, size_t s, size_t e) {
  const size_t a = s >> 6, b = (e - 1) >> 6;
  const uint64_t first = ~uint64_t{0} << (s & 63);
  const uint64_t last = ~uint64_t{0} >> (63 - ((e - 1) & 63));
  if (a == b) {
    r[a] |= first & last;
    return;
  }
  r[a] |= first;
  for (size_t k = a + 1; k < b; ++k) r[k] = ~uint64_t{0};
  r[b] |= last;
}

// Rows of a page of spans as bits,
// painted when first asked for; the last kKept rows asked for are kept.
template <class T>
class BitRows {
 public:
  static constexpr size_t kKept = 8;
  explicit BitRows(const SpanPage<T>& page) : page_(page), words_((size_t{page.width()} + 63) / 64) {
    bits_.ensure(words_ * kKept + 1);
    for (int64_t& y : held_) y = -1;
  }
  size_t words() const { return words_; }
  const uint64_t* row(int64_t y) {
    const size_t slot = static_cast<size_t>(y) % kKept;
    uint64_t* r = bits_.data() + slot * words_;
    if (held_[slot] != y) {
      std::memset(r, 0, words_ * sizeof(uint64_t));
      const SpanRow<T> spans = page_.row(static_cast<uint32_t>(y));
      for (const T* p = spans.b; p != spans.e; p += 2) paint(r, p[0], p[1]);
      held_[slot] = y;
    }
    return r;
  }

 private:
  const SpanPage<T>& page_;
  size_t words_;
  Buffer<uint64_t> bits_;
  int64_t held_[kKept];
};

// Appends the black spans of a row of bits, w columns (the bits past them
// clear), to the row being built: each change of colour (a set bit of the
// row xor the row shifted by one column) starts or ends a span.
template <class T>
void spans_of_bits(const uint64_t* r, uint32_t w, RowOut<T>& out) {
  const size_t words = (size_t{w} + 63) / 64;
  // The changes alternate starts and ends, and the spans of bits are apart
  // and in order: the columns go straight into the row, one after the
  // other, with no test of which each is.
  T* at = out.at;
  uint64_t carry = 0;  // the colour of the column before the word
  for (size_t k = 0; k < words; ++k) {
    const uint64_t word = r[k];
    uint64_t changes = word ^ (word << 1 | carry);
    carry = word >> 63;
    while (changes) {
      *at++ = static_cast<T>((k << 6) + static_cast<size_t>(__builtin_ctzll(changes)));
      changes &= changes - 1;
    }
  }
  if ((at - out.at) & 1) *at++ = static_cast<T>(w);  // a span to the last column
  out.at = at;
}

// The vertical pass by a small m: row j of the result is the union
// (growth) or intersection (erosion) of the page's rows j - m / 2 ..
// j + (m + 1) / 2 that lie in the page (rows outside it are neutral).
// The rows are combined as bits, a word at a time, which costs the same
// on a page of specks as on a clean one (merging spans branches on every
// span).
template <class T, class Sink>
void vertical_window(const SpanPage<T>& page, Sink& out, int64_t m, bool grow) {
  const int64_t h = page.height();
  const uint32_t w = page.width();
  BitRows<T> rows(page);
  const size_t words = rows.words();
  Buffer<uint64_t> combined;
  combined.ensure(words + 1);
  uint64_t* c = combined.data();
  for (int64_t j = 0; j < h; ++j) {
    check_abort();
    const int64_t lo = std::max<int64_t>(0, j - m / 2);
    const int64_t hi = std::min<int64_t>(h - 1, j + (m + 1) / 2);
    std::memcpy(c, rows.row(lo), words * sizeof(uint64_t));
    for (int64_t r = lo + 1; r <= hi; ++r) {
      const uint64_t* b = rows.row(r);
      if (grow) {
        for (size_t k = 0; k < words; ++k) c[k] |= b[k];
      } else {
        for (size_t k = 0; k < words; ++k) c[k] &= b[k];
      }
    }
    RowOut<T> row = out.begin_row();
    spans_of_bits(c, w, row);
    out.end_row(row);
  }
}

// The vertical pass by any m (1 <= m <= 2 * height), the same rows as
// vertical_window, built in rounds: the page's rows
// followed by m neutral rows form the work rows; rounds with shifts
// k = (n + 1) / 2, n -= k, while n > 0, combine each work row i >= k with
// row i - k. The shifts' subset sums are every number 0 .. m, so afterwards
// work row i combines the page's rows i - m .. i, and the result's row j is
// work row j + (m + 1) / 2. The last round builds only those rows, into out.
template <class T, class Sink>
void vertical_rounds(const SpanPage<T>& page, Sink& out, int64_t m, bool grow) {
  const uint32_t h = page.height();
  const uint64_t rows = static_cast<uint64_t>(h) + static_cast<uint64_t>(m);
  const T full[2] = {0, static_cast<T>(page.width())};
  const SpanRow<T> neutral =
      grow || page.width() == 0 ? SpanRow<T>{full, full} : SpanRow<T>{full, full + 2};

  // The work rows of the current round: the page itself at first (its
  // rows beyond the page neutral).
  const SpanPage<T>* cur = &page;
  uint64_t cur_rows = h;
  SpanPage<T> work[2];
  int next = 0;
  auto row_of = [&](uint64_t i) { return i < cur_rows ? cur->row(static_cast<uint32_t>(i)) : neutral; };
  auto build = [&](auto& dst, uint64_t from, uint64_t to, uint64_t k) {
    for (uint64_t i = from; i < to; ++i) {
      check_abort();
      RowOut<T> row = dst.begin_row();
      if (i >= k) {
        combine_rows(grow, row_of(i), row_of(i - k), row);
      } else {
        copy_row(row_of(i), row);
      }
      dst.end_row(row);
    }
  };

  const uint64_t shift = static_cast<uint64_t>((m + 1) / 2);
  int64_t n = m;
  while (n > 0) {
    const uint64_t k = static_cast<uint64_t>((n + 1) / 2);
    n -= static_cast<int64_t>(k);
    if (n == 0) {
      build(out, shift, shift + h, k);
      break;
    }
    SpanPage<T>& dst = work[next];
    dst.start(page.width(), static_cast<uint32_t>(rows));
    build(dst, 0, rows, k);
    cur = &work[next];
    cur_rows = rows;
    next ^= 1;
  }
}

// ---- The driver ----------------------------------------------------------------

enum class Pass { GrowH, ErodeH, GrowV, ErodeV };

struct Step {
  Pass pass;
  int64_t n;
};

bool horizontal(Pass p) { return p == Pass::GrowH || p == Pass::ErodeH; }

// One pass from a page of spans into out.
template <class T, class Sink>
void run_pass(const SpanPage<T>& in, const Step& step, Sink& out) {
  const int64_t w = in.width();
  switch (step.pass) {
    case Pass::GrowH: map_spans(in, GrowSpan<T>{step.n / 2, step.n - step.n / 2, w}, out); break;
    case Pass::ErodeH: map_spans(in, ErodeSpan<T>{step.n - step.n / 2, step.n / 2, w}, out); break;
    case Pass::GrowV:
    case Pass::ErodeV:
      // A window of up to 4 rows is combined row by row; a larger one by
      // rounds of halving shifts.
      if (step.n <= 3) {
        vertical_window(in, out, step.n, step.pass == Pass::GrowV);
      } else {
        vertical_rounds(in, out, step.n, step.pass == Pass::GrowV);
      }
      break;
  }
}

// ---- Small steps on rows of bits ----------------------------------------------

// Steps of a few pixels run on the page as rows of bits, a word at a time:
// the cost follows the page's size, not its spans, where span lists lose
// on a page of specks. The result is the same, pixel for pixel.
constexpr int64_t kMaxBitShift = 62;      // horizontal amounts up to this
constexpr int64_t kMaxBitWindow = 3;      // vertical amounts up to this

bool bit_steps_fit(const BitmapHeader* page, const std::vector<Step>& steps) {
  if (page->width == 0 || page->height == 0 || !BitPage::fits(page->width, page->height)) return false;
  for (const Step& s : steps) {
    if (s.n > (horizontal(s.pass) ? kMaxBitShift : kMaxBitWindow)) return false;
  }
  return true;
}

// Row y of the result takes columns y + d for d in -(n - n / 2) .. n / 2:
// any black (growth, the border white) or all black (erosion, the border
// black). pad holds the row between two words of the border's colour,
// with the bits past the width in it too.
void horizontal_bits(const uint64_t* row, uint64_t* out, size_t words, uint32_t w, int64_t n, bool grow,
                     uint64_t* pad) {
  const uint64_t border = grow ? 0 : ~uint64_t{0};
  const uint64_t past = (w & 63) ? ~uint64_t{0} << (w & 63) : 0;  // bits past the width in the last word
  pad[0] = border;
  std::memcpy(pad + 1, row, words * sizeof(uint64_t));
  if (!grow) pad[words] |= past;
  pad[words + 1] = border;
  std::memcpy(out, row, words * sizeof(uint64_t));
  // The direction and the combination are chosen once a shift, not once
  // a word.
  const auto shift = [&](auto combine, int64_t d) {
    if (d > 0) {
      const unsigned r = static_cast<unsigned>(d);
      for (size_t k = 0; k < words; ++k) out[k] = combine(out[k], pad[k + 1] >> r | pad[k + 2] << (64 - r));
    } else {
      const unsigned l = static_cast<unsigned>(-d);
      for (size_t k = 0; k < words; ++k) out[k] = combine(out[k], pad[k + 1] << l | pad[k] >> (64 - l));
    }
  };
  for (int64_t d = -(n - n / 2); d <= n / 2; ++d) {
    if (d == 0) continue;
    if (grow) {
      shift([](uint64_t a, uint64_t b) { return a | b; }, d);
    } else {
      shift([](uint64_t a, uint64_t b) { return a & b; }, d);
    }
  }
  out[words - 1] &= ~past;
}

// Row j of the result of a step on the page of bits src (h rows of words
// words each) into out.
void bit_step_row(const uint64_t* src, int64_t h, size_t words, uint32_t w, const Step& step, int64_t j,
                  uint64_t* out, uint64_t* pad) {
  const bool grow = step.pass == Pass::GrowH || step.pass == Pass::GrowV;
  if (horizontal(step.pass)) {
    horizontal_bits(src + static_cast<size_t>(j) * words, out, words, w, step.n, grow, pad);
    return;
  }
  const int64_t lo = std::max<int64_t>(0, j - step.n / 2);
  const int64_t hi = std::min<int64_t>(h - 1, j + (step.n + 1) / 2);
  if (hi - lo < 4) {
    // Up to four rows in one pass over the words; a window of fewer rows
    // takes its first row again in the others' place (a row or-ed or
    // and-ed with itself is the row).
    const uint64_t* a = src + static_cast<size_t>(lo) * words;
    const uint64_t* b = a + (hi - lo >= 1 ? words : 0);
    const uint64_t* c = a + (hi - lo >= 2 ? 2 * words : 0);
    const uint64_t* d = a + (hi - lo >= 3 ? 3 * words : 0);
    if (grow) {
      for (size_t k = 0; k < words; ++k) out[k] = a[k] | b[k] | c[k] | d[k];
    } else {
      for (size_t k = 0; k < words; ++k) out[k] = a[k] & b[k] & c[k] & d[k];
    }
    return;
  }
  std::memcpy(out, src + static_cast<size_t>(lo) * words, words * sizeof(uint64_t));
  for (int64_t r = lo + 1; r <= hi; ++r) {
    const uint64_t* b = src + static_cast<size_t>(r) * words;
    if (grow) {
      for (size_t k = 0; k < words; ++k) out[k] |= b[k];
    } else {
      for (size_t k = 0; k < words; ++k) out[k] &= b[k];
    }
  }
}

// The step among the first ones that the read can take: a horizontal
// growth before which only vertical growths come (growths commute, the
// border white for both), or a horizontal erosion before which only
// vertical erosions come (erosions commute, the border black for both);
// or none (steps.size()).
size_t step_for_the_read(const std::vector<Step>& steps) {
  if (steps.empty() || test_hooks().dilate_horizontal_after_read) return steps.size();
  const bool grow = steps[0].pass == Pass::GrowH || steps[0].pass == Pass::GrowV;
  for (size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].pass == (grow ? Pass::GrowH : Pass::ErodeH)) return i;
    if (steps[i].pass != (grow ? Pass::GrowV : Pass::ErodeV)) break;
  }
  return steps.size();
}

// Where the processor has them, the combine of rows below takes a vector
// of eight words at a time (a copy compiled for those instructions, picked
// when the program starts), else the widest the target has. Not under the
// thread sanitizer: the choice is made before its run-time has started.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define QZ_COMBINE_CLONES __attribute__((target_clones("avx512f", "default")))
#else
#define QZ_COMBINE_CLONES
#endif

// Rows a .. d of words words combined into out: or-ed (grow) or and-ed,
// eight words at a time; the compiler leaves the loop word by word (the
// rows might overlap out, as far as it knows). Tests: word by word, as
// before (the same bits).
QZ_COMBINE_CLONES void combine_rows(uint64_t* out, const uint64_t* a, const uint64_t* b, const uint64_t* c,
                                    const uint64_t* d, size_t words, bool grow) {
  size_t k = 0;
  if (!test_hooks().dilate_combines_word_by_word) {
    using Lanes = uint64_t __attribute__((vector_size(64)));
    Lanes va, vb, vc, vd;
    for (; k + 8 <= words; k += 8) {
      std::memcpy(&va, a + k, sizeof va);
      std::memcpy(&vb, b + k, sizeof vb);
      std::memcpy(&vc, c + k, sizeof vc);
      std::memcpy(&vd, d + k, sizeof vd);
      const Lanes v = grow ? (va | vb) | (vc | vd) : (va & vb) & (vc & vd);
      std::memcpy(out + k, &v, sizeof v);
    }
  }
  if (grow) {
    for (; k < words; ++k) out[k] = a[k] | b[k] | c[k] | d[k];
  } else {
    for (; k < words; ++k) out[k] = a[k] & b[k] & c[k] & d[k];
  }
}

// At most one vertical step after the read (v, or none): row j of the
// result needs only the rows of its window, j - n / 2 .. j + (n + 1) / 2
// (at most four), so the rows are read one at a time into a ring of four
// rows as the window reaches them, combined and coded at once. A few rows
// of bits stay in the processor's nearest cache, where a whole page of
// bits went out to the farther one and back twice.
void stream_bit_rows(BitmapHeader* page, BitRowReader& reader, const Step* v) {
  const uint32_t w = page->width;
  const int64_t h = page->height;
  const size_t words = reader.words();
  const int64_t n = v ? v->n : 0;
  const bool grow = !v || v->pass == Pass::GrowV;
  constexpr int64_t kRing = kMaxBitWindow + 1;
  static_assert((kRing & (kRing - 1)) == 0, "the ring's slot is the row's low bits");
  Buffer<uint64_t> rows;
  rows.ensure((kRing + 1) * words);
  uint64_t* const combined = rows.data() + kRing * words;
  const auto slot = [&](int64_t y) { return rows.data() + static_cast<size_t>(y & (kRing - 1)) * words; };
  PageStager stager(page);
  Buffer<uint8_t> scratch;
  scratch.ensure(encode_bit_row_scratch(w));
  int64_t next = 0;  // the next row to read
  for (int64_t j = 0; j < h; ++j) {
    check_abort();
    const int64_t lo = std::max<int64_t>(0, j - n / 2);
    const int64_t hi = std::min<int64_t>(h - 1, j + (n + 1) / 2);
    // The row read now takes the slot of a row four before it, above the
    // window.
    for (; next <= hi; ++next) reader.read(static_cast<uint32_t>(next), slot(next), true);
    const uint64_t* bits = slot(lo);
    if (hi > lo) {
      // A window of fewer than four rows takes its first row again in the
      // others' place.
      const uint64_t* a = slot(lo);
      const uint64_t* b = slot(lo + 1);
      const uint64_t* c = hi - lo >= 2 ? slot(lo + 2) : a;
      const uint64_t* d = hi - lo >= 3 ? slot(lo + 3) : a;
      combine_rows(combined, a, b, c, d, words, grow);
      bits = combined;
    }
    stager.adopt_row(static_cast<uint32_t>(j), encode_bit_row(bits, w, scratch.data(), &stager.carver()));
  }
  stager.commit();
  yield_check();
}

// The page is read once into bits (both ends of each black run flip a
// bit, then a prefix xor), a first horizontal growth or erosion taken
// into the read (each run read wider or narrower). With at most one
// vertical step left the rows stream (stream_bit_rows); otherwise every
// step but the last goes from one page of bits to the other, and the last
// builds each row into one row of bits that is coded straight into its
// run bytes.
void run_bit_steps(BitmapHeader* page, const std::vector<Step>& all) {
  const uint32_t w = page->width;
  const int64_t h = page->height;
  std::vector<Step> steps = all;
  const size_t in_read = step_for_the_read(steps);
  size_t left_after_read = 0;  // the steps the read does not take
  bool vertical_after_read = true;
  for (size_t i = 0; i < steps.size(); ++i) {
    if (i == in_read) continue;
    ++left_after_read;
    vertical_after_read = vertical_after_read && !horizontal(steps[i].pass);
  }
  if (left_after_read <= 1 && vertical_after_read && !test_hooks().dilate_bits_whole_page) {
    // The read widens or narrows by the step taken into it, or by nothing
    // (the plain read's bits).
    uint64_t before = 0, after = 0;
    bool narrowed = false;
    const Step* v = nullptr;
    for (size_t i = 0; i < steps.size(); ++i) {
      const int64_t n = steps[i].n;
      if (i != in_read) {
        v = &steps[i];
      } else if (steps[i].pass == Pass::GrowH) {
        before = static_cast<uint64_t>(n / 2);
        after = static_cast<uint64_t>(n - n / 2);
      } else {
        before = static_cast<uint64_t>(n - n / 2);
        after = static_cast<uint64_t>(n / 2);
        narrowed = true;
      }
    }
    BitRowReader reader(*page, before, after, narrowed);
    stream_bit_rows(page, reader, v);
    return;
  }
  BitPage first(w, page->height);
  if (in_read < steps.size()) {
    const int64_t n = steps[in_read].n;
    if (steps[in_read].pass == Pass::GrowH) {
      first.read_widened(*page, static_cast<uint64_t>(n / 2), static_cast<uint64_t>(n - n / 2));
    } else {
      first.read_narrowed(*page, static_cast<uint64_t>(n - n / 2), static_cast<uint64_t>(n / 2));
    }
    steps.erase(steps.begin() + static_cast<std::ptrdiff_t>(in_read));
  } else {
    first.read(*page);
  }
  const size_t words = first.words();
  std::optional<BitPage> second;
  if (steps.size() > 1) second.emplace(w, page->height);
  Buffer<uint64_t> pad;
  pad.ensure(words + 2);
  uint64_t* cur = first.row(0);
  uint64_t* other = second ? second->row(0) : nullptr;
  for (size_t i = 0; i + 1 < steps.size(); ++i) {
    for (int64_t j = 0; j < h; ++j) {
      check_abort();
      bit_step_row(cur, h, words, w, steps[i], j, other + static_cast<size_t>(j) * words, pad.data());
    }
    std::swap(cur, other);
    yield_check();
  }
  PageStager stager(page);
  Buffer<uint64_t> row;
  row.ensure(words);
  Buffer<uint8_t> scratch;
  scratch.ensure(encode_bit_row_scratch(w));
  for (int64_t j = 0; j < h; ++j) {
    check_abort();
    const uint64_t* bits = cur + static_cast<size_t>(j) * words;
    if (!steps.empty()) {
      bit_step_row(cur, h, words, w, steps.back(), j, row.data(), pad.data());
      bits = row.data();
    }
    stager.adopt_row(static_cast<uint32_t>(j), encode_bit_row(bits, w, scratch.data(), &stager.carver()));
  }
  stager.commit();
  yield_check();
}

// Runs the steps (each n > 0, cut to the page) on the page. The page is
// read once, a first horizontal pass done as it is read; the last pass
// builds the new rows, which are swapped in at the end.
template <class T>
void run_steps(BitmapHeader* page, const std::vector<Step>& steps) {
  if (steps.empty()) return;
  const int64_t w = page->width;
  size_t next = 0;
  SpanPage<T> spans;
  const Step& first = steps[0];
  if (horizontal(first.pass) && steps.size() == 1) {
    // One horizontal pass: straight from the rows to the new rows.
    Encoder<T> enc(page);
    if (first.pass == Pass::GrowH) {
      read_spans<T>(page, GrowSpan<T>{first.n / 2, first.n - first.n / 2, w}, enc);
    } else {
      read_spans<T>(page, ErodeSpan<T>{first.n - first.n / 2, first.n / 2, w}, enc);
    }
    enc.commit();
    yield_check();
    return;
  }
  spans.start(page->width, page->height);
  if (first.pass == Pass::GrowH) {
    read_spans<T>(page, GrowSpan<T>{first.n / 2, first.n - first.n / 2, w}, spans);
    next = 1;
  } else if (first.pass == Pass::ErodeH) {
    read_spans<T>(page, ErodeSpan<T>{first.n - first.n / 2, first.n / 2, w}, spans);
    next = 1;
  } else {
    read_spans<T>(page, Keep<T>{}, spans);
  }
  if (next == 1) yield_check();
  SpanPage<T> other;
  for (; next + 1 < steps.size(); ++next) {
    other.start(spans.width(), spans.height());
    run_pass(spans, steps[next], other);
    spans.swap(other);
    yield_check();
  }
  Encoder<T> enc(page);
  run_pass(spans, steps[next], enc);
  enc.commit();
  yield_check();
}

// The steps that do something, their amounts cut where more changes
// nothing (beyond 2 * width every row is all of one colour, beyond
// 2 * height every window holds the whole page), run on the page.
void run_steps(BitmapHeader* page, const std::vector<Step>& steps) {
  std::vector<Step> todo;
  const int64_t w = page->width;
  const int64_t h = page->height;
  for (Step s : steps) {
    s.n = std::min(s.n, horizontal(s.pass) ? 2 * w + 2 : 2 * h);
    if (s.n > 0) todo.push_back(s);
  }
  if (todo.empty()) return;
  if (bit_steps_fit(page, todo) && !test_hooks().dilate_by_spans_only) {
    run_bit_steps(page, todo);
  } else if (page->width <= std::numeric_limits<uint16_t>::max()) {
    run_steps<uint16_t>(page, todo);
  } else {
    run_steps<uint32_t>(page, todo);
  }
}

void one_pass(BitmapHeader* page, Pass pass, int32_t n) {
  if (n <= 0) return;
  run_steps(page, {Step{pass, n}});
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The number after a command letter: blanks, an optional sign, digits
// (saturating far beyond any page). Missing: 1, and nothing is taken.
int64_t command_amount(const char*& p) {
  const char* q = p;
  while (is_blank(*q)) ++q;
  bool negative = false;
  if (*q == '-' || *q == '+') {
    negative = *q == '-';
    ++q;
  }
  if (!std::isdigit(static_cast<unsigned char>(*q))) return 1;
  int64_t value = 0;
  while (std::isdigit(static_cast<unsigned char>(*q))) {
    value = std::min<int64_t>(value * 10 + (*q - '0'), int64_t{1} << 40);
    ++q;
  }
  p = q;
  if (value == 0) return 1;
  return negative ? -value : value;
}

}  // namespace

void dilate_use_spans_only_for_tests(bool on) { test_hooks().dilate_by_spans_only = on; }
void dilate_horizontal_after_read_for_tests(bool on) { test_hooks().dilate_horizontal_after_read = on; }
void dilate_bits_whole_page_for_tests(bool on) { test_hooks().dilate_bits_whole_page = on; }

void grow_horizontal(BitmapHeader* page, int32_t n) { one_pass(page, Pass::GrowH, n); }
void erode_horizontal(BitmapHeader* page, int32_t n) { one_pass(page, Pass::ErodeH, n); }
void grow_vertical(BitmapHeader* page, int32_t m) { one_pass(page, Pass::GrowV, m); }
void erode_vertical(BitmapHeader* page, int32_t m) { one_pass(page, Pass::ErodeV, m); }

int dilate_image(BitmapHeader* page, int32_t grow, int32_t erode, const char* commands) {
  std::vector<Step> steps;
  const Step grow_steps[] = {{Pass::GrowV, grow}, {Pass::GrowH, grow}};
  const Step erode_steps[] = {{Pass::ErodeV, erode}, {Pass::ErodeH, erode}};
  if (grow < 0) {
    steps.insert(steps.end(), std::begin(erode_steps), std::end(erode_steps));
    steps.insert(steps.end(), std::begin(grow_steps), std::end(grow_steps));
  } else {
    steps.insert(steps.end(), std::begin(grow_steps), std::end(grow_steps));
    steps.insert(steps.end(), std::begin(erode_steps), std::end(erode_steps));
  }
  char invalid = 0;
  for (const char* p = commands; p && *p;) {
    const char c = *p++;
    if (is_blank(c)) continue;
    Pass pass = Pass::GrowH;
    switch (c) {
      case 'H': pass = Pass::GrowH; break;
      case 'h': pass = Pass::ErodeH; break;
      case 'V': pass = Pass::GrowV; break;
      case 'v': pass = Pass::ErodeV; break;
      default: invalid = c; break;
    }
    if (invalid) break;
    steps.push_back(Step{pass, command_amount(p)});
  }
  // The commands before an invalid letter are applied.
  run_steps(page, steps);
  if (invalid) {
    msg_level3("\nINVALID DIALATION PARAMETERS: %c\n", invalid);
    return -1;
  }
  return 0;
}

DilateParams dilate_params(const CleanSettings& settings, const OptionValues& options) {
  DilateParams p;
  p.grow = settings.dialation;
  p.erode = settings.erosion;
  if (const char* text = options.text(Opt::kQZ_DIALATE)) {
    p.has_commands = true;
    p.commands = text;
  }
  return p;
}

int dilate_image(BitmapHeader* page, const DilateParams& p) {
  return dilate_image(page, p.grow, p.erode, p.has_commands ? p.commands.c_str() : nullptr);
}

}  // namespace qz
