#include "lib/clean/smooth.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/base/errors.h"
#include "lib/base/messages.h"
#include "lib/base/test_hooks.h"
#include "lib/image/model/bit_page.h"
#include "lib/image/model/bitmap_resize.h"
#include "lib/image/model/page_stager.h"
#include "lib/image/model/rotate.h"
#include "lib/image/model/run_bytes.h"
#include "lib/image/model/run_cursor.h"
#include "lib/image/model/transpose.h"
#include "lib/image/model/work_page.h"

namespace qz {
namespace {

// The runs of a row as a whole row of the page: clipped to the width, and
// the pixels the row does not reach white.
void row_runs(const uint8_t* bytes, uint32_t width, std::vector<Run>& out) {
  out.clear();
  for (Run r : runs(bytes)) {
    if (r.start >= width) break;
    r.length = std::min(r.end(), width) - r.start;
    out.push_back(r);
  }
  const uint32_t reached = out.empty() ? 0 : out.back().end();
  if (reached < width) {
    if (!out.empty() && !out.back().black()) {
      out.back().length += width - reached;
    } else {
      out.push_back(Run{reached, width - reached, kWhite});
    }
  }
}

// Appends a run, joining it to the last one when they share a colour, so
// that the runs stay alternate (the lookups below rely on it).
void append(std::vector<Run>& runs, uint8_t colour, uint32_t start, uint32_t length) {
  if (!runs.empty() && runs.back().colour == colour) {
    runs.back().length += length;
  } else {
    runs.push_back(Run{start, length, colour});
  }
}

// The run of a row that holds column x, for columns that never decrease.
struct RunAt {
  const std::vector<Run>& runs;
  size_t i = 0;
  const Run& at(uint32_t x) {
    while (i + 1 < runs.size() && runs[i].end() <= x) ++i;
    return runs[i];
  }
};

// Smooths one row (not the first or the last) into done, given the row
// above as smoothed already and the row below as it was.
void smooth_runs(const std::vector<Run>& above_runs, const std::vector<Run>& row,
                 const std::vector<Run>& below_runs, int32_t n, std::vector<Run>& done) {
  done.clear();
  if (row.empty()) return;
  RunAt above{above_runs};
  RunAt below{below_runs};
  append(done, row[0].colour, row[0].start, row[0].length);
  size_t i = 1;
  while (i < row.size()) {
    const Run& r = row[i];
    // A run with a run after it: the rows above and below must reach past
    // its end, which the last run of a row already touches.
    if (r.length <= static_cast<uint32_t>(n) && i + 1 < row.size()) {
      const Run& a = above.at(r.start - 1);
      const Run& b = below.at(r.start - 1);
      if (a.end() > r.end() && b.end() > r.end() && a.colour != b.colour) {
        // The run before it (written last) takes in this run and the next.
        done.back().length += r.length + row[i + 1].length;
        i += 2;
        continue;
      }
    }
    append(done, r.colour, r.start, r.length);
    ++i;
  }
}

// The smoothed rows of the page into the stager (of the page's size).
// Every row is read into runs once; the runs of the row written last serve
// as the row above.
void smooth_rows(const BitmapHeader& page, int32_t n, PageStager& stager) {
  const uint32_t height = page.height;
  if (height == 0) return;
  auto bytes = [&](uint32_t y) { return page.lines ? page.lines[y].runs : nullptr; };
  RunWriter writer;
  std::vector<Run> above, row, below, done;
  row_runs(bytes(0), page.width, row);
  for (uint32_t y = 0; y < height; ++y) {
    check_abort();
    if (y + 1 < height) row_runs(bytes(y + 1), page.width, below);
    if (y == 0 || y + 1 == height) {
      done = row;
    } else {
      smooth_runs(above, row, below, n, done);
    }
    writer.reset();
    for (const Run& r : done) writer.add(r.colour, r.length);
    writer.fill_to(page.width);
    stager.set_row(y, writer);
    above.swap(done);
    row.swap(below);
  }
}

// ---- The same passes on rows of bits ------------------------------------------

// The words of a row of bits computed one at a time; word k looks at the
// last bit of word k - 1 (the column before it; white before column 0).
// L: columns x - 1 and x are both where the rows above and below differ,
// and the row above has one colour on both. A run [s, e) goes when L holds
// for every column s .. e: then above and below each hold one colour from
// s - 1 through e, and the colours differ.
struct EdgeWords {
  const uint64_t* above;
  const uint64_t* below;
  uint64_t links(size_t k) const {
    const uint64_t a = above[k];
    const uint64_t d = a ^ below[k];
    const uint64_t a_before = k ? above[k - 1] >> 63 : 0;
    const uint64_t d_before = k ? (above[k - 1] ^ below[k - 1]) >> 63 : 0;
    return d & (d << 1 | d_before) & ~(a ^ (a << 1 | a_before));
  }
};

// The changes of colour of a row: bit x is set when column x differs from
// column x - 1 (column -1 white).
inline uint64_t changes(const uint64_t* row, size_t k) {
  return row[k] ^ (row[k] << 1 | (k ? row[k - 1] >> 63 : 0));
}

// Flips columns s .. e - 1 (s < e) of a row, and marks them in touched
// (when given).
void flip(uint64_t* r, uint32_t s, uint32_t e, uint8_t* touched) {
  const uint32_t a = s >> 6;
  const uint32_t b = (e - 1) >> 6;
  if (touched) std::fill(touched + s, touched + e, uint8_t{1});
  const uint64_t first = ~uint64_t{0} << (s & 63);
  const uint64_t last = ~uint64_t{0} >> (63 - ((e - 1) & 63));
  if (a == b) {
    r[a] ^= first & last;
    return;
  }
  r[a] ^= first;
  for (uint32_t k = a + 1; k < b; ++k) r[k] = ~r[k];
  r[b] ^= last;
}

// Smooths one row of bits (not the first or the last of its page) in
// place, given the row above as smoothed already and the row below as it
// was; width columns, words words. The columns changed are marked in
// touched (when given). Returns whether the row changed. A run that may go starts with a change
// of colour where L holds (column 0 starts the row's first run and never
// qualifies: L is clear there); those few are checked one at a time. A run
// right after one that went is passed over, as the walk along the runs
// does. A run flipped here ends at a change of colour of the row as it was,
// so the changes read further on are those of the row as it was.
bool smooth_bit_row(const uint64_t* above, uint64_t* row, const uint64_t* below, size_t words, uint32_t width,
                    uint32_t n, uint8_t* touched) {
  const EdgeWords edges{above, below};
  uint64_t last_end = 0;  // the end of the last run flipped (0: none)
  uint64_t links_next = words ? edges.links(0) : 0;
  for (size_t k = 0; k < words; ++k) {
    const uint64_t links_k = links_next;
    links_next = k + 1 < words ? edges.links(k + 1) : 0;
    if (links_k == 0) continue;
    // L holds at s and at s + 1 (a run has a pixel, and a column after
    // it); a run of one pixel also changes colour at s + 1.
    const uint64_t changes_k = changes(row, k);
    uint64_t starts = changes_k & links_k & (links_k >> 1 | links_next << 63);
    if (n == 1) starts &= changes_k >> 1 | (k + 1 < words ? changes(row, k + 1) << 63 : 0);
    while (starts) {
      const uint32_t s = static_cast<uint32_t>(64 * k) + static_cast<uint32_t>(std::countr_zero(starts));
      starts &= starts - 1;
      if (s == last_end) continue;
      // The run's end: the next change of colour, at most n columns on,
      // with a column after it.
      const uint64_t limit = std::min<uint64_t>(uint64_t{s} + n, uint64_t{width} - 1);
      uint64_t e = uint64_t{s} + 1;
      bool found = false;
      while (e <= limit) {
        const size_t kk = e >> 6;
        const uint64_t c = changes(row, kk) >> (e & 63);
        if (c) {
          e += static_cast<uint64_t>(std::countr_zero(c));
          found = e <= limit;
          break;
        }
        e = (e | 63) + 1;
      }
      if (!found) continue;
      // L over s .. e.
      bool linked = true;
      for (uint64_t x = s; x <= e && linked;) {
        const size_t kk = x >> 6;
        const uint64_t missing = ~edges.links(kk) >> (x & 63);
        const uint64_t span = e - x + 1;
        const uint64_t want = span >= 64 ? ~uint64_t{0} : (uint64_t{1} << span) - 1;
        linked = (missing & want) == 0;
        x = (x | 63) + 1;
      }
      if (!linked) continue;
      flip(row, s, static_cast<uint32_t>(e), touched);
      last_end = e;
    }
  }
  return last_end != 0;
}

// Both passes on a page of bits: the rows from the top, then the columns
// from the left. The columns are taken 64 at a time into rows of their
// own (a strip) by 64 x 64 transposes, smoothed, and put back; the strip
// to the right is taken before the last column of a strip is smoothed
// (its first column is that column's "below"), and the last column of a
// strip serves as the next strip's "above". White blocks need no
// transpose, and only the blocks a flip changed go back. The rows that
// changed are marked in changed (one entry a row).
void smooth_bits(BitPage& bits, uint32_t n, std::vector<uint8_t>& changed) {
  const uint32_t w = bits.width();
  const uint32_t h = bits.height();
  const size_t words = bits.words();
  for (uint32_t y = 1; y + 1 < h; ++y) {
    check_abort();
    changed[y] = smooth_bit_row(bits.row(y - 1), bits.row(y), bits.row(y + 1), words, w, n, nullptr);
  }
  msg_level2("\nPROCESSING ... ");
  yield_check();
  if (w >= 3 && h > 0) {
    const size_t col_words = (size_t{h} + 63) / 64;  // words of a column
    TrackedWords store(2 * 64 * col_words + col_words + 64);
    std::vector<uint8_t> touched(64 * col_words);  // rows a flip changed in the strip
    uint64_t* cur = store.data();
    uint64_t* next = cur + 64 * col_words;
    uint64_t* before = next + 64 * col_words;  // the column left of the strip, smoothed
    uint64_t* block = before + col_words;
    // Columns 64 k .. 64 k + 63 into strip[c][j] (word j of column c).
    auto take = [&](size_t k, uint64_t* strip) {
      for (size_t j = 0; j < col_words; ++j) {
        uint64_t any = 0;
        for (uint32_t i = 0; i < 64; ++i) {
          const size_t y = 64 * j + i;
          block[i] = y < h ? bits.row(static_cast<uint32_t>(y))[k] : 0;
          any |= block[i];
        }
        if (any) transpose_bits_64(block);
        for (uint32_t c = 0; c < 64; ++c) strip[c * col_words + j] = block[c];
      }
    };
    auto put = [&](size_t k, uint64_t* strip) {
      for (size_t j = 0; j < col_words; ++j) {
        if (std::find(&touched[64 * j], &touched[64 * j] + 64, uint8_t{1}) == &touched[64 * j] + 64) continue;
        for (uint32_t c = 0; c < 64; ++c) block[c] = strip[c * col_words + j];
        transpose_bits_64(block);
        for (uint32_t i = 0; i < 64 && 64 * j + i < h; ++i) bits.row(static_cast<uint32_t>(64 * j + i))[k] = block[i];
      }
    };
    take(0, cur);
    for (size_t k = 0; k < words; ++k) {
      check_abort();
      if (k + 1 < words) take(k + 1, next);
      std::fill(touched.begin(), touched.end(), uint8_t{0});
      for (uint32_t c = 0; c < 64; ++c) {
        const uint64_t x = 64 * k + c;
        if (x + 1 >= w) break;
        if (x == 0) continue;
        const uint64_t* left = c ? cur + (c - 1) * col_words : before;
        const uint64_t* right = c < 63 ? cur + (c + 1) * col_words : next;
        smooth_bit_row(left, cur + c * col_words, right, col_words, h, n, touched.data());
      }
      std::memcpy(before, cur + 63 * col_words, col_words * sizeof(uint64_t));
      put(k, cur);
      for (uint32_t y = 0; y < h; ++y) changed[y] |= touched[y];
      std::swap(cur, next);
    }
  }
  msg_level2("\nPROCESSING ... ");
  yield_check();
}

// A header of the step's own whose rows and line array go however the
// step ends.
struct OwnHeader {
  BitmapHeader header;
  ~OwnHeader() { free_bitmap_lines(&header); }
};

}  // namespace

SmoothParams smooth_params(const CleanSettings& settings) {
  SmoothParams p;
  p.amount = settings.smooth;
  return p;
}

void smooth_pass(BitmapHeader* page, int32_t n) {
  if (n <= 0 || page->height < 3) return;
  PageStager stager(page);
  smooth_rows(*page, n, stager);
  stager.commit();
}

void smooth_step(BitmapHeader* page, const SmoothParams& p) {
  if (p.amount <= 0) return;
  msg_level2("\nSMOOTHING ... ");
  if (!test_hooks().smooth_by_runs_only && BitPage::fits(page->width, page->height)) {
    // Rows of bits: a word of 64 columns at a time, where the runs of a
    // dense page cost one step each and two transposes of the page.
    // A row that did not change is copied when its bytes are already
    // those the encoder would write.
    const uint32_t w = page->width;
    BitPage bits(w, page->height);
    std::vector<uint32_t> plain(page->height);
    bits.read(*page, plain.data());
    std::vector<uint8_t> changed(page->height);
    smooth_bits(bits, static_cast<uint32_t>(p.amount), changed);
    std::vector<uint8_t> scratch(encode_bit_row_scratch(w));
    PageStager stager(page);
    for (uint32_t y = 0; y < page->height; ++y) {
      check_abort();
      stager.adopt_row(y, !changed[y] && plain[y]
                              ? copy_run_bytes(page->lines[y].runs, plain[y], PageStager::kRowSpare + 1,
                                               &stager.carver())
                              : encode_bit_row(bits.row(y), w, scratch.data(), &stager.carver()));
    }
    stager.commit();
    yield_check();
    return;
  }
  // Pages too large for rows of bits: the runs, and two transposes.
  // Both passes work on headers of the step's own (the second one takes
  // the transpose); the page takes the rows at the end. Whatever a failure
  // leaves half built hangs in the two headers and goes with them.
  OwnHeader rows, turned;
  rows.header.width = page->width;
  rows.header.height = page->height;
  {
    PageStager stager(&rows.header);
    smooth_rows(*page, p.amount, stager);
    stager.commit();
  }
  WorkPage work{&rows.header, &turned.header, nullptr};
  transpose_page(work);
  smooth_pass(work.image, p.amount);
  transpose_page(work);
  BitmapHeader* done = work.image;
  PageStager stager(page);
  for (uint32_t y = 0; y < page->height; ++y) {
    stager.adopt_row(y, done->lines[y].runs);
    done->lines[y].runs = nullptr;
  }
  stager.commit();
  yield_check();
}

void smooth_use_runs_only_for_tests(bool on) { test_hooks().smooth_by_runs_only = on; }

DoubleParams double_params(const OptionValues& options) {
  DoubleParams p;
  const char* value = options.text(Opt::kQZ_DOUBLE);
  if (value && value[0] >= '0' && value[0] <= '3') {
    const long n = std::atol(value);
    if (n >= 0 && n <= 3) p.mask = static_cast<int>(n);
  }
  return p;
}

void double_step(BitmapHeader* page, const DoubleParams& p) { double_image(page, p.mask); }

}  // namespace qz
