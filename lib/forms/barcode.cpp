#include "lib/forms/barcode.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "lib/base/errors.h"
#include "lib/image/model/run_cursor.h"

namespace qz {
namespace {

// A run this long (white: the quiet zone) ends a row; element widths are
// below it.
constexpr uint32_t kQuiet = 25;
constexpr int kMaxRows = 8;
// Elements of one row; a row with more is not used.
constexpr int kMaxElements = 500;
constexpr int kHistogramSize = kMaxRows * static_cast<int>(kQuiet) + 30;

// The Code 39 characters by their 9-element pattern (bar, space, ..., bar;
// wide = 1, first element the most significant bit), sorted by pattern.
struct Code39Char {
  uint16_t pattern;
  char c;
};
constexpr std::array<Code39Char, 44> kCode39 = {{
    {0x007, 'Q'}, {0x00D, 'G'}, {0x013, 'N'}, {0x016, 'T'}, {0x019, 'D'}, {0x01C, 'J'},
    {0x025, '7'}, {0x02A, '%'}, {0x031, '4'}, {0x034, '0'}, {0x043, 'L'}, {0x046, 'S'},
    {0x049, 'B'}, {0x04C, 'I'}, {0x052, 'P'}, {0x058, 'F'}, {0x061, '2'}, {0x064, '9'},
    {0x070, '6'}, {0x085, '-'}, {0x08A, '+'}, {0x091, 'X'}, {0x094, '*'}, {0x0A2, '/'},
    {0x0A8, '$'}, {0x0C1, 'V'}, {0x0C4, ' '}, {0x0D0, 'Z'}, {0x103, 'K'}, {0x106, 'R'},
    {0x109, 'A'}, {0x10C, 'H'}, {0x112, 'O'}, {0x118, 'E'}, {0x121, '1'}, {0x124, '8'},
    {0x130, '5'}, {0x142, 'M'}, {0x148, 'C'}, {0x160, '3'}, {0x181, 'U'}, {0x184, '.'},
    {0x190, 'Y'}, {0x1C0, 'W'},
}};

// Digit of a 5-element two-of-five pattern, or -1.
int two_of_five_digit(int pattern) {
  switch (pattern) {
    case 3: return 7;
    case 5: return 4;
    case 6: return 0;
    case 9: return 2;
    case 10: return 9;
    case 12: return 6;
    case 17: return 1;
    case 18: return 8;
    case 20: return 5;
    case 24: return 3;
    default: return -1;
  }
}

char code39_char(int pattern) {
  const auto it = std::lower_bound(kCode39.begin(), kCode39.end(), pattern,
                                   [](const Code39Char& e, int p) { return e.pattern < p; });
  return it != kCode39.end() && it->pattern == pattern ? it->c : '\0';
}

// The text being written for one decoding attempt.
class Text {
 public:
  bool put(char c) {
    if (size_ + 1 >= kBarcodeTextSize) return false;
    buf_[size_++] = c;
    buf_[size_] = '\0';
    return true;
  }
  bool put(const char* s) {
    for (; *s; ++s) {
      if (!put(*s)) return false;
    }
    return true;
  }
  void clear() {
    size_ = 0;
    buf_[0] = '\0';
  }
  int size() const { return size_; }
  char last() const { return size_ > 0 ? buf_[size_ - 1] : '\0'; }
  void drop_last() { buf_[--size_] = '\0'; }
  const char* c_str() const { return buf_; }

 private:
  char buf_[kBarcodeTextSize] = {};
  int size_ = 0;
};

enum class Outcome { kNoStart, kFailed, kRead };

// Narrow (0) and wide (1) bars and spaces of the classified rows. Spaces
// are the gaps between bars only (one fewer than the bars).
struct Elements {
  std::array<uint8_t, kMaxElements> bar{};
  std::array<uint8_t, kMaxElements> space{};
  int bars = 0;
  int spaces = 0;
  bool reversed = false;

  void reverse() {
    std::reverse(bar.begin(), bar.begin() + bars);
    std::reverse(space.begin(), space.begin() + spaces);
    reversed = !reversed;
  }
  // A space past the last one (the gap after the last character) is narrow.
  int space_at(int i) const { return i < spaces ? space[i] : 0; }
};

Outcome decode_code39(const Elements& e, Text& text) {
  int b = 0;
  bool first = true;
  text.clear();
  while (b + 5 <= e.bars) {
    int pattern = 0;
    int wide = 0;
    for (int k = 0; k < 9; ++k) {
      const int bit = (k % 2 == 0) ? e.bar[b + k / 2] : e.space_at(b + k / 2);
      pattern = (pattern << 1) | bit;
      wide += bit;
    }
    const char c = wide == 3 ? code39_char(pattern) : '\0';
    if (c == '\0') break;
    if (first) {
      if (c != '*') return Outcome::kNoStart;
      first = false;
      if (!text.put(e.reversed ? "-]A0" : "]A0")) return Outcome::kFailed;
    } else if (!text.put(c)) {
      return Outcome::kFailed;
    }
    b += 5;  // 5 bars and 5 spaces: the character and the gap after it
  }
  if (first) return Outcome::kNoStart;
  if (text.last() != '*') return Outcome::kFailed;
  text.drop_last();
  return Outcome::kRead;
}

Outcome decode_interleaved(const Elements& e, Text& text) {
  text.clear();
  const int nb = e.bars;
  const int ns = e.spaces;
  // Start pattern: two narrow bars with narrow spaces; stop pattern: wide
  // bar, narrow space, narrow bar.
  if (nb < 4 || ns < 3) return Outcome::kNoStart;
  if (e.bar[0] || e.bar[1] || e.space[0] || e.space[1]) return Outcome::kNoStart;
  if (e.bar[nb - 1] || e.space[ns - 1] || !e.bar[nb - 2]) return Outcome::kNoStart;
  if (!text.put(e.reversed ? "-]I0" : "]I0")) return Outcome::kFailed;
  int b = 2;
  int s = 2;
  while (b < nb - 2 && s < ns - 1) {
    // A pair needs its 5 bars before the stop's two and its 5 spaces
    // before the last one.
    if (b + 5 > nb - 2 || s + 5 > ns - 1) return Outcome::kFailed;
    int pb = 0;
    int ps = 0;
    for (int k = 0; k < 5; ++k) {
      pb = (pb << 1) | e.bar[b + k];
      ps = (ps << 1) | e.space[s + k];
    }
    const int d1 = two_of_five_digit(pb);
    if (d1 < 0 || !text.put(static_cast<char>('0' + d1))) return Outcome::kFailed;
    const int d2 = two_of_five_digit(ps);
    if (d2 < 0 || !text.put(static_cast<char>('0' + d2))) return Outcome::kFailed;
    b += 5;
    s += 5;
  }
  return Outcome::kRead;
}

// Threshold of a histogram of sums (bins 0 .. size - 1), or -1: the
// first bin of the longest run of empty bins between the bounds that cut a
// tenth of the count from either end.
int histogram_threshold(const uint16_t* hist, int size) {
  int total = 0;
  for (int i = 0; i < size; ++i) total += hist[i];
  const int cut = total / 10;
  int upper = size - 1;
  for (int acc = 0; upper >= 0 && acc < cut; --upper) acc += hist[upper];
  int lower = 0;
  for (int acc = 0; lower < size && acc < cut; ++lower) acc += hist[lower];
  if (lower >= upper) return -1;
  int best = -1;
  int best_len = 0;
  for (int i = lower; i < upper;) {
    if (hist[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < upper && hist[j] == 0) ++j;
    if (j - i > best_len) {
      best_len = j - i;
      best = i;
    }
    i = j;
  }
  return best;
}

// The rows held for averaging.
class Accumulator {
 public:
  // Adds a row of count elements; false when the row does not match the
  // held ones (all are dropped then).
  bool add(const uint8_t* row, int count) {
    if (held_ == kMaxRows) held_ = 0;
    if (held_ > 0 && count != count_) {
      held_ = 0;
      return false;
    }
    count_ = count;
    std::memcpy(rows_[held_].data(), row, static_cast<size_t>(count));
    ++held_;
    return true;
  }

  // Classifies the summed widths of the held rows; false without a
  // threshold.
  bool classify(Elements& e) {
    e.bars = (count_ + 1) / 2;
    e.spaces = e.bars - 1;  // a space after the last bar is no gap
    e.reversed = false;
    return classify_set(0, e.bars, e.bar.data()) && classify_set(1, e.spaces, e.space.data());
  }

 private:
  bool classify_set(int first, int n, uint8_t* out) {
    std::array<uint16_t, kMaxElements> sums{};
    std::array<uint16_t, kHistogramSize> hist{};
    uint16_t smallest = UINT16_MAX;
    uint16_t largest = 0;
    for (int i = 0; i < n; ++i) {
      uint16_t sum = 0;
      for (int r = 0; r < held_; ++r) sum = static_cast<uint16_t>(sum + rows_[r][first + 2 * i]);
      sums[i] = sum;
      smallest = std::min(smallest, sum);
      largest = std::max(largest, sum);
      ++hist[sum];
    }
    // The histogram spans the sums 0 .. largest.
    const int threshold = histogram_threshold(hist.data(), largest + 1);
    if (threshold < 0) return false;
    // An empty run below every sum means the elements are all alike: all
    // narrow (as the start and stop patterns alone, or a single width).
    const bool all_narrow = threshold < smallest;
    for (int i = 0; i < n; ++i) out[i] = (!all_narrow && sums[i] > threshold) ? 1 : 0;
    return true;
  }

  std::array<std::array<uint8_t, kMaxElements>, kMaxRows> rows_{};
  int held_ = 0;
  int count_ = 0;
};

// Reads the element widths of one row of the window into row, starting at
// the first bar at or after column x. Returns the element count, or -1 when
// the row is not used: it did not reach to within kQuiet pixels of the
// window's right edge, it holds no bar, or more than kMaxElements elements.
int read_row(const LineRecord& line, int64_t x, int64_t limit, uint8_t* row) {
  int count = 0;
  int64_t pos = x;
  bool started = false;
  for (const Run r : runs(line)) {
    if (r.end() <= x) continue;
    if (pos >= limit) break;
    if (!started) {
      started = true;
      if (!r.black()) {  // the white before the first bar
        pos = r.end();
        continue;
      }
    }
    if (r.length >= kQuiet) {
      // The quiet zone counts up to the window's edge; a long black run
      // only ends the row.
      if (!r.black()) pos = std::min<int64_t>(r.end(), limit);
      break;
    }
    if (count == kMaxElements) return -1;
    row[count++] = static_cast<uint8_t>(r.length);
    pos = r.end();
  }
  if (count == 0 || pos < limit - static_cast<int64_t>(kQuiet)) return -1;
  return count;
}

}  // namespace

int read_barcode(const BitmapHeader* bitmap, int32_t x, int32_t y, int32_t width, int32_t height,
                 uint16_t flags, char* out) {
  out[0] = '\0';
  if (width <= 0 || height < 2 || bitmap == nullptr) {
    set_last_error(kBarcodeNotFound);
    return -1;
  }
  const int64_t limit = static_cast<int64_t>(x) + width;
  const int32_t h = height / 2;
  Accumulator acc;
  Elements e;
  Text text;
  std::array<uint8_t, kMaxElements> row{};
  bool started = false;
  for (int32_t k = 0; k < h; ++k) {
    for (int side = 0; side < (k == 0 ? 1 : 2); ++side) {
      const int64_t line = static_cast<int64_t>(y) + h + (side == 0 ? -k : k);
      if (line < 0 || line >= bitmap->height) continue;
      const int count = read_row(bitmap->lines[line], x, limit, row.data());
      if (count < 0) continue;
      if (!acc.add(row.data(), count)) continue;
      if (!acc.classify(e)) continue;
      for (int turn = 0; turn < 2; ++turn) {
        if (turn == 1) {
          if (!(flags & kBarcodeReversed)) break;
          e.reverse();
        }
        for (const uint16_t code : {kBarcodeCode39, kBarcodeInterleaved25}) {
          if (!(flags & code)) continue;
          const Outcome o =
              code == kBarcodeCode39 ? decode_code39(e, text) : decode_interleaved(e, text);
          if (o == Outcome::kRead) {
            std::memcpy(out, text.c_str(), static_cast<size_t>(text.size()) + 1);
            return 0;
          }
          if (o == Outcome::kFailed) started = true;
        }
      }
    }
  }
  set_last_error(started ? kBarcodeUndecoded : kBarcodeNotFound);
  return -1;
}

}  // namespace qz
