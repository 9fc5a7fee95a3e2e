#include "lib/clean/white_crop.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "lib/base/errors.h"
#include "lib/base/test_hooks.h"
#include "lib/base/messages.h"
#include "lib/image/model/bitmap_resize.h"
#include "lib/image/model/rect.h"
#include "lib/image/model/row_turns.h"
#include "lib/image/model/run_cursor.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace qz {
namespace {

// The number of entries before the first window of `block` consecutive
// counts of at least `block`, reading count(i) for i = 0, 1, ... up to n
// (the entries from the front, or from the back); none when there is no
// window. Stops at the first window, so that a page with content near its
// edge is not read through.
template <class Count>
std::optional<int64_t> cut_before_window(int64_t n, int32_t block, Count count) {
  if (block <= 0) return 0;
  int64_t run = 0;
  for (int64_t i = 0; i < n; ++i) {
    run = count(i) >= static_cast<uint32_t>(block) ? run + 1 : 0;
    if (run == block) return i - block + 1;
  }
  return std::nullopt;
}

// Black pixels of a line inside the width.
uint32_t line_count(const BitmapHeader* page, uint32_t y) {
  check_abort();
  uint32_t n = 0;
  for (Run r : black_runs(page->lines[y])) {
    if (r.start >= page->width) break;
    n += std::min(r.end(), page->width) - r.start;
  }
  return n;
}

// Columns in the first band a side search counts.
constexpr int64_t kFirstBand = 64;

int no_image() {
  msg_level3("\nWHITECROP FOUND NO IMAGE");
  return -1;
}

// The total length of a row's runs and the number of its runs: every run
// ends in one byte below 255 (the bytes of 255 continue it), and the run
// lengths are the sums of their bytes. Sixteen bytes at a time where SSE2
// is at hand.
void row_totals(const uint8_t* bytes, size_t end, uint64_t* total, size_t* runs) {
  uint64_t sum = 0;
  size_t continuing = 0;
  size_t i = 0;
#ifdef __SSE2__
  // Byte sums in 64-bit lanes; the bytes of 255 counted per byte lane
  // (cmpeq gives -1), emptied into 64-bit lanes before a lane can wrap.
  const __m128i zero = _mm_setzero_si128();
  const __m128i all = _mm_set1_epi8(static_cast<char>(0xFF));
  __m128i sums = zero;
  __m128i lanes = zero;
  __m128i counted = zero;
  int in_lanes = 0;
  for (; i + 16 <= end; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    sums = _mm_add_epi64(sums, _mm_sad_epu8(v, zero));
    lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(v, all));
    if (++in_lanes == 255) {
      counted = _mm_add_epi64(counted, _mm_sad_epu8(lanes, zero));
      lanes = zero;
      in_lanes = 0;
    }
  }
  counted = _mm_add_epi64(counted, _mm_sad_epu8(lanes, zero));
  sum = static_cast<uint64_t>(_mm_cvtsi128_si64(sums)) +
        static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  continuing = static_cast<size_t>(_mm_cvtsi128_si64(counted)) +
               static_cast<size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(counted, counted)));
#endif
  for (; i < end; ++i) {
    sum += bytes[i];
    continuing += bytes[i] == 255 ? 1 : 0;
  }
  *total = sum;
  *runs = end - continuing;
}

// Black pixels per column from deltas: +1 where a black run starts, -1
// where it ends.
std::vector<uint32_t> counts_of(const std::vector<int64_t>& delta, uint32_t n) {
  std::vector<uint32_t> counts(n, 0);
  int64_t level = 0;
  for (uint32_t x = 0; x < n; ++x) {
    level += delta[x];
    counts[x] = static_cast<uint32_t>(level);
  }
  return counts;
}

}  // namespace

namespace {

// The columns at one edge of the page, counted as the side's rows are read:
// once each of the `block` columns nearest the edge holds `block` black
// pixels, the first window from that edge lies at the edge, whatever the
// rows not yet read hold, and the search stops reading. A page with marks
// along its edges (a dark scan's border, specks) is so read for a line or
// a few, not through.
class EdgeWatch {
 public:
  // An S of 0 or less is settled at once (content is everywhere).
  explicit EdgeWatch(int32_t block)
      : block_(static_cast<uint32_t>(std::max(block, 0))), count_(block_, 0), short_(block_) {}
  // Adds black columns a .. z - 1, counted from the edge (0 is the column
  // at the edge).
  void add(uint64_t a, uint64_t z) {
    for (uint64_t c = a; c < std::min<uint64_t>(z, block_); ++c) {
      if (++count_[c] == block_) --short_;
    }
  }
  bool settled() const { return short_ == 0; }

 private:
  uint32_t block_;
  std::vector<uint32_t> count_;
  uint32_t short_;  // edge columns still below block
};

std::vector<uint32_t> left_counts(const BitmapHeader* page, uint32_t first, uint32_t last, uint32_t to,
                                  EdgeWatch* edge) {
  to = std::min(to, page->width);
  std::vector<int64_t> delta(size_t{to} + 1, 0);
  for (uint32_t y = first; y < last; ++y) {
    check_abort();
    for (Run r : black_runs(page->lines[y])) {
      if (r.start >= to) break;
      const uint32_t end = std::min(r.end(), to);
      ++delta[r.start];
      --delta[end];
      if (edge) edge->add(r.start, end);
    }
    if (edge && edge->settled()) break;
  }
  return counts_of(delta, to);
}

std::vector<uint32_t> right_counts(const BitmapHeader* page, uint32_t first, uint32_t last, uint32_t from,
                                   EdgeWatch* edge) {
  const uint32_t width = page->width;
  from = std::min(from, width);
  std::vector<int64_t> delta(size_t{width - from} + 1, 0);
  for (uint32_t y = first; y < last; ++y) {
    check_abort();
    const uint8_t* b = page->lines[y].runs;
    if (!b) continue;
    // The row read from its end: the runs' total gives where the last run
    // ends, their number its colour (the first run is white).
    const size_t end = row_end(b);
    uint64_t stop = 0;
    size_t count = 0;
    row_totals(b, end, &stop, &count);
    size_t i = end;
    for (size_t run = count; run-- > 0 && i > 0;) {
      --i;
      uint64_t length = b[i];
      while (i > 0 && b[i - 1] == 255) {
        --i;
        length += 255;
      }
      const uint64_t start = stop - length;
      if (run % 2 == 1) {  // black
        const uint64_t a = std::max<uint64_t>(start, from);
        const uint64_t z = std::min<uint64_t>(stop, width);
        if (a < z) {
          ++delta[a - from];
          --delta[z - from];
          if (edge) edge->add(width - z, width - a);
        }
      }
      if (start <= from) break;
      stop = start;
    }
    if (edge && edge->settled()) break;
  }
  return counts_of(delta, width - from);
}

}  // namespace

std::vector<uint32_t> white_crop_left_counts(const BitmapHeader* page, uint32_t first,
                                             uint32_t last, uint32_t to) {
  return left_counts(page, first, last, to, nullptr);
}

std::vector<uint32_t> white_crop_column_counts(const BitmapHeader* page, uint32_t first,
                                               uint32_t last) {
  return white_crop_left_counts(page, first, last, page->width);
}

std::vector<uint32_t> white_crop_right_counts(const BitmapHeader* page, uint32_t first,
                                              uint32_t last, uint32_t from) {
  return right_counts(page, first, last, from, nullptr);
}

void white_crop_read_every_line_for_tests(bool on) { test_hooks().white_crop_reads_every_line = on; }

WhiteCropParams white_crop_params(const CleanSettings& settings) {
  return WhiteCropParams{settings.cropwhite, settings.white_crop_block,
                         settings.white_crop_sides};
}

void white_crop_step(BitmapHeader* page, const WhiteCropParams& p) {
  if (p.margin == 0) return;
  msg_level2("\nWHITECROP ... ");
  white_crop(page, p.margin, p.block, p.sides);
}

int white_crop(BitmapHeader* page, int32_t margin, int32_t block, int32_t sides) {
  check_abort();
  const int64_t m = std::max(margin, 0);
  const int64_t height = page->height;
  const int64_t width = page->width;
  if (!page->lines || height == 0 || width == 0) return no_image();
  int64_t top = 0, bottom = 0, left = 0, right = 0;
  if (sides & (kWhiteCropTop | kWhiteCropBottom)) {
    // A page without a window from the top has none from the bottom: the
    // top is searched whichever side is asked for.
    const std::optional<int64_t> cut_top = cut_before_window(
        height, block, [&](int64_t i) { return line_count(page, static_cast<uint32_t>(i)); });
    if (!cut_top) return no_image();
    if (sides & kWhiteCropTop) top = std::max<int64_t>(*cut_top - m, 0);
    if (sides & kWhiteCropBottom) {
      const std::optional<int64_t> cut = cut_before_window(height, block, [&](int64_t i) {
        return line_count(page, static_cast<uint32_t>(height - 1 - i));
      });
      if (!cut) return no_image();
      bottom = std::max<int64_t>(*cut - m, 0);
    }
    if (top + bottom >= height) return no_image();
  }
  // The columns are judged on the lines the top and bottom cuts keep. When
  // they show no content the top and bottom cuts still hold.
  int result = 0;
  if (sides & (kWhiteCropLeft | kWhiteCropRight)) {
    // Only the columns near each side are counted: a band of them, widened
    // until the first window lies inside it (the search stops there, so the
    // columns beyond it are never read), or until it is the whole page.
    const uint32_t first = static_cast<uint32_t>(top);
    const uint32_t last = static_cast<uint32_t>(height - bottom);
    const int64_t n = width;
    // The rows are read only until the columns at the edge settle the cut
    // (the window then lies at the edge; the counts further in, of the rows
    // read so far, are not looked at).
    auto search = [&](bool from_left) -> std::optional<int64_t> {
      for (int64_t span = std::min<int64_t>(kFirstBand, n);; span = std::min(span * 4, n)) {
        std::optional<EdgeWatch> edge;
        if (block <= span && !test_hooks().white_crop_reads_every_line) edge.emplace(block);
        EdgeWatch* watch = edge ? &*edge : nullptr;
        const std::vector<uint32_t> counts =
            from_left ? left_counts(page, first, last, static_cast<uint32_t>(span), watch)
                      : right_counts(page, first, last, static_cast<uint32_t>(n - span), watch);
        const std::optional<int64_t> cut = cut_before_window(span, block, [&](int64_t i) {
          return counts[static_cast<size_t>(from_left ? i : span - 1 - i)];
        });
        if (cut || span == n) return cut;
      }
    };
    std::optional<int64_t> cut_left = 0, cut_right = 0;
    if (sides & kWhiteCropLeft) cut_left = search(true);
    if (sides & kWhiteCropRight) cut_right = search(false);
    if (cut_left && cut_right) {
      left = std::max<int64_t>(*cut_left - m, 0);
      right = std::max<int64_t>(*cut_right - m, 0);
    }
    if (!cut_left || !cut_right || left + right >= width) {
      left = right = 0;
      result = no_image();
    }
  }
  if (top == 0 && bottom == 0 && left == 0 && right == 0) return result;
  crop_bitmap(page, Rect{static_cast<int32_t>(left), static_cast<int32_t>(top),
                         static_cast<int32_t>(width - right),
                         static_cast<int32_t>(height - bottom)});
  yield_check();
  return result;
}

}  // namespace qz
