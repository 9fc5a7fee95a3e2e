#include "lib/image/model/shear.h"

#include <algorithm>
#include <cstring>

#include "lib/base/disjoint_sets.h"
#include "lib/base/errors.h"
#include "lib/base/test_hooks.h"
#include "lib/image/model/line_cursor.h"
#include "lib/image/model/page_stager.h"
#include "lib/image/model/run_bytes.h"
#include "lib/image/model/run_cursor.h"
#include "qz40m32.h"

namespace qz {
namespace {

// One run length with the continuation bytes; p moves past it.
uint64_t read_length(const uint8_t*& p) {
  uint64_t length = 0;
  uint8_t v;
  do {
    v = *p++;
    length += v;
  } while (v == 255);
  return length;
}

// Makes n and d the magnitudes of a ratio with a positive denominator and
// gives the direction (true: the numerator was positive). False for a
// ratio with a zero part.
bool normalise(int32_t numerator, int32_t denominator, int64_t& n, int64_t& d, bool& positive) {
  if (numerator == 0 || denominator == 0) return false;
  int64_t num = numerator, den = denominator;
  if (den < 0) {
    den = -den;
    num = -num;
  }
  positive = num > 0;
  n = positive ? num : -num;
  d = den;
  return true;
}

// Bytes of a row's run coding through its two terminating zeros; 0 for a
// row without run bytes. The emptier the row, the shorter.
size_t row_coded_length(const uint8_t* runs) {
  if (!runs) return 0;
  RunReader reader(runs);
  uint32_t length;
  while (reader.next(length)) {
  }
  return static_cast<size_t>(reader.position() - runs) + 2;
}

}  // namespace

void BandCursor::set(const uint8_t* runs, uint64_t width) {
  p = runs;
  black_start = black_end = 0;
  if (!p) {
    black_start = black_end = width;
    return;
  }
  // The first (white) run may be empty and is never the terminator.
  black_start = read_length(p);
  if (*p == 0) {
    p = nullptr;
    black_start = black_end = width;
    return;
  }
  black_end = black_start + read_length(p);
}

void BandCursor::next_pair(uint64_t width) {
  if (!p || *p == 0) {
    p = nullptr;
    black_start = black_end = width;
    return;
  }
  black_start = black_end + read_length(p);
  if (*p == 0) {
    p = nullptr;
    black_start = black_end = width;
    return;
  }
  black_end = black_start + read_length(p);
}

size_t join_band_runs(const std::vector<uint64_t>& steps, BandCursor* const* slots, uint32_t width,
                      RunWriter& writer) {
  writer.reset();
  uint64_t lo = 0;
  for (size_t k = 0; k < steps.size() && lo < width; ++k) {
    const uint64_t hi = std::min<uint64_t>(steps[k], width);
    if (hi <= lo) continue;  // a band without columns (ratios above 1)
    BandCursor& c = *slots[k];
    while (c.p && c.black_end <= lo) c.next_pair(width);
    uint64_t x = lo;
    while (x < hi) {
      if (c.black_start > x) {
        const uint64_t e = std::min(c.black_start, hi);
        writer.add(kWhite, static_cast<uint32_t>(e - x));
        x = e;
      } else if (c.black_end > x) {
        const uint64_t e = std::min(c.black_end, hi);
        writer.add(kBlack, static_cast<uint32_t>(e - x));
        x = e;
        if (c.black_end <= x) c.next_pair(width);
      } else {
        c.next_pair(width);
      }
    }
    lo = hi;
  }
  // The writer merges a colour that goes on across a band border and never
  // writes an empty run but the first.
  writer.fill_to(width);
  writer.finish();
  return writer.bytes().size();
}

RowBytes::RowBytes(uint64_t max_width)
    // A run of L pixels takes L / 255 + 1 bytes, and a row holds at most
    // max_width + 1 runs (the first may be empty): with the two zeros,
    // max_width + max_width / 255 + 3 bytes at most.
    : buffer_(static_cast<size_t>(max_width + max_width / 255 + 8)) {
  reset();
}

void RowBytes::flush() {
  // Only the first white run may be empty.
  if (pending_ == 0 && wrote_any_) return;
  put(pending_);
  wrote_any_ = true;
}

void RowBytes::add_coded(const uint8_t* bytes, size_t n, uint8_t colour_after) {
  if (n == 0) return;
  flush();
  std::memcpy(end_, bytes, n);
  end_ += n;
  colour_ = colour_after;
  pending_ = 0;
}

size_t RowBytes::finish() {
  flush();
  *end_++ = 0;
  *end_++ = 0;
  return static_cast<size_t>(end_ - buffer_.data());
}

size_t join_band_bytes(const std::vector<uint64_t>& steps, BandCursor* const* slots, uint32_t width,
                       RowBytes& row) {
  row.reset();
  // The row so far: a run of colour black (else white) from start, the
  // last black pixel before end. A white band changes none of it; a black
  // piece writes the runs it ends.
  uint64_t start = 0, end = 0;
  bool black = false;
  const auto black_piece = [&](uint64_t a, uint64_t e) {
    if (a > end) {
      if (black) {
        row.put(end - start);
        start = end;
      }
      row.put(a - start);  // white up to the piece
      start = a;
      black = true;
    } else if (!black) {
      row.put(a - start);  // the empty first run of a row that begins black
      start = a;
      black = true;
    }
    end = e;
  };
  // Held in locals: the row's byte stores could alias the vector's fields.
  const uint64_t* const step = steps.data();
  const size_t bands = steps.size();
  uint64_t lo = 0;
  for (size_t k = 0; k < bands && lo < width; ++k) {
    // Most bands are white: the cursor's black run starts past the band
    // and ends after its start. They are passed over in a loop of their
    // own, which keeps its few values in registers.
    for (; k < bands; ++k) {
      const uint64_t hi = std::min<uint64_t>(step[k], width);
      const BandCursor& w = *slots[k];
      if (hi > lo && (w.black_start < hi || w.black_end <= lo)) break;
      lo = std::max(lo, hi);  // a band without columns (ratios above 1) is passed
    }
    if (k == bands) break;
    const uint64_t hi = std::min<uint64_t>(step[k], width);
    BandCursor& c = *slots[k];
    // A cursor not yet set (rows above the page) or past its row's last
    // black run becomes white here: both ends at width, beyond lo.
    while (c.black_end <= lo) c.next_pair(width);
    // Now the cursor's black run ends after lo; each black run starting
    // before hi shows its part in the band, and the cursor stays on the
    // first that reaches past it.
    while (c.black_start < hi) {
      const uint64_t a = std::max(c.black_start, lo);
      if (c.black_end > hi) {
        black_piece(a, hi);
        break;
      }
      black_piece(a, c.black_end);
      c.next_pair(width);
    }
    lo = hi;
  }
  if (black && end < width) {
    row.put(end - start);
    start = end;
  }
  row.put(width - start);  // the last run, white unless black to the end
  return row.close();
}

void shear_rows_through_writer_for_tests(bool on) { test_hooks().shear_rows_through_writer = on; }

void stage_row(PageStager& stager, uint32_t y, const RowBytes& row, size_t n) {
  stager.adopt_row(y, copy_run_bytes(row.data(), n, PageStager::kRowSpare, &stager.carver()));
}

int shear_vertical(BitmapHeader* page, int32_t numerator, int32_t denominator) {
  int64_t n, d;
  bool positive;
  if (!normalise(numerator, denominator, n, d, positive)) return 0;
  check_abort();
  const uint32_t width = page->width;
  const uint32_t height = page->height;
  const int64_t drop = (d / 2 + int64_t{width} * n) / d;
  if (drop < 1) return 0;
  if (!page_size_fits(width, int64_t{height} + drop)) {
    set_last_error(QZ_ERR_BAD_ARGUMENT);
    return -1;
  }
  const auto bands = static_cast<size_t>(drop) + 1;
  // Column steps c_k = (n / 2 + (k + 1) d) / n: band k ends before c_k.
  std::vector<uint64_t> steps(bands);
  for (size_t k = 0; k < bands; ++k)
    steps[k] = static_cast<uint64_t>((n / 2 + static_cast<int64_t>(k + 1) * d) / n);
  // One cursor per source row in use; the slots are a window on a doubled
  // ring, so rotating them is moving the window one place back.
  std::vector<BandCursor> cursors(bands);
  std::vector<BandCursor*> ring(2 * bands);
  for (size_t i = 0; i < ring.size(); ++i) ring[i] = &cursors[i % bands];
  size_t base = 0;
  const uint32_t new_height = height + static_cast<uint32_t>(drop);
  PageStager stager(page, width, new_height);
  const bool through_writer = test_hooks().shear_rows_through_writer;
  RunWriter writer;
  RowBytes row(through_writer ? 0 : width);
  auto make_row = [&](uint32_t y, int64_t source) {
    check_abort();
    base = (base + bands - 1) % bands;  // slot D goes to slot 0
    BandCursor* const* slots = ring.data() + base;
    const bool inside = source >= 0 && source < int64_t{height};
    slots[0]->set(inside ? page->lines[source].runs : nullptr, width);
    if (through_writer) {
      join_band_runs(steps, slots, width, writer);
      stager.set_row(y, writer);
    } else {
      stage_row(stager, y, row, join_band_bytes(steps, slots, width, row));
    }
  };
  if (positive) {
    // Band k of row y shows source row y - k.
    for (uint32_t y = 0; y < new_height; ++y) make_row(y, y);
  } else {
    // Band k of row y shows source row y - D + k.
    for (uint32_t y = new_height; y-- > 0;) make_row(y, int64_t{y} - drop);
  }
  stager.commit();
  return 0;
}

std::vector<int64_t> shear_step_lines(uint32_t height, int64_t n, int64_t d) {
  std::vector<int64_t> lines;
  const int64_t steps = (int64_t{height} * n - 1) / d;
  if (steps < 1) return lines;
  lines.reserve(static_cast<size_t>(steps));
  for (int64_t i = 0; i < steps; ++i) lines.push_back((n / 2 + (i + 1) * d) / n);
  return lines;
}

namespace {

// Row bytes of a row moved right by shift pixels in a row of new_width
// pixels: white before it, its runs clipped to width, white after. A row
// exactly width wide keeps the bytes of its runs between the first and the
// last, which are copied whole; only its first run (the shift joins it)
// and its last (the white after joins a white one) are coded again. A
// shorter or wider row, or a null one, is added run by run. The row's
// byte count.
size_t shifted_row(const uint8_t* runs, uint64_t width, uint64_t shift, uint64_t new_width,
                   RowBytes& row) {
  row.reset();
  if (runs) {
    const uint8_t* p = runs;
    const uint64_t first = read_length(p);  // the first, white run (maybe empty)
    const uint8_t* const middle = p;        // the bytes after it
    uint64_t x = first;
    const uint8_t* last = p;  // where the last run's bytes begin
    size_t count = 1;         // runs read
    while (*p != 0) {
      last = p;
      x += read_length(p);
      ++count;
    }
    if (x == width) {
      row.add(kWhite, shift + first);
      if (count > 1) {
        // Runs 1 .. count - 2 go over as they are; run count - 1 is black
        // when count is even.
        const uint8_t after = (count - 2) % 2 == 1 ? kBlack : kWhite;
        row.add_coded(middle, static_cast<size_t>(last - middle), after);
        const uint8_t* q = last;
        row.add(count % 2 == 0 ? kBlack : kWhite, read_length(q));
      }
      row.add(kWhite, new_width - shift - width);
      return row.finish();
    }
  }
  row.add(kWhite, shift);
  uint64_t x = shift;
  for (Run r : qz::runs(runs)) {
    if (r.start >= width) break;
    const uint64_t length = std::min<uint64_t>(r.end(), width) - r.start;
    row.add(r.colour, length);
    x += length;
  }
  if (x < new_width) row.add(kWhite, new_width - x);
  return row.finish();
}

}  // namespace

int shear_horizontal(BitmapHeader* page, int32_t numerator, int32_t denominator) {
  int64_t n, d;
  bool positive;
  if (!normalise(numerator, denominator, n, d, positive)) return 0;
  check_abort();
  const uint32_t width = page->width;
  const uint32_t height = page->height;
  std::vector<int64_t> lines = shear_step_lines(height, n, d);
  const auto steps = static_cast<int64_t>(lines.size());
  if (steps < 1) {
    // Nothing to move; the rows still come back rewound (a vertical shear
    // before may have left them anywhere).
    for (uint32_t y = 0; y < height; ++y) line_cursor_rewind(&page->lines[y]);
    return 0;
  }
  if (!page_size_fits(int64_t{width} + steps, height)) {
    set_last_error(QZ_ERR_BAD_ARGUMENT);
    return -1;
  }
  // Each step line moves to the shortest-coded row within a quarter of the
  // spacing, so that the step falls where the row holds least.
  const int64_t reach = d / (4 * n);
  for (int64_t& b : lines) {
    if (b >= int64_t{height}) break;
    int64_t best = b;
    size_t best_size = row_coded_length(page->lines[b].runs);
    for (int64_t t = 1; t <= reach; ++t) {
      if (b + t >= int64_t{height}) break;
      const size_t below = row_coded_length(page->lines[b + t].runs);
      if (below < best_size) best = b + t, best_size = below;
      if (b - t < 0) break;
      const size_t above = row_coded_length(page->lines[b - t].runs);
      if (above < best_size) best = b - t, best_size = above;
    }
    b = best;
  }
  std::sort(lines.begin(), lines.end());
  const uint32_t new_width = width + static_cast<uint32_t>(steps);
  PageStager stager(page, new_width, height);
  const bool through_writer = test_hooks().shear_rows_through_writer;
  RunWriter writer;
  RowBytes row(through_writer ? 0 : new_width);
  size_t passed = 0;  // step lines at or above the row
  for (uint32_t y = 0; y < height; ++y) {
    check_abort();
    // Coinciding step lines (ratios above 1) each count.
    while (passed < lines.size() && lines[passed] <= int64_t{y}) ++passed;
    const auto shift = static_cast<uint32_t>(positive ? steps - static_cast<int64_t>(passed)
                                                      : static_cast<int64_t>(passed));
    if (!through_writer) {
      stage_row(stager, y, row, shifted_row(page->lines[y].runs, width, shift, new_width, row));
      continue;
    }
    writer.reset();
    writer.add(kWhite, shift);
    for (Run r : runs(page->lines[y])) {
      if (r.start >= width) break;
      writer.add(r.colour, std::min(r.end(), width) - r.start);
    }
    writer.fill_to(new_width);
    stager.set_row(y, writer);
  }
  stager.commit();
  return 0;
}

namespace {

// One black run of the page, columns x0 .. x1 - 1.
struct PieceRun {
  uint16_t x0, x1;
};

// A black segment of a row of the vertically turned page, columns x0 ..
// x1 - 1, and the piece that moves it as a whole (kNoPiece: it moves with
// its column band and row).
struct TurnSegment {
  uint16_t x0, x1;
  uint32_t piece;
};
constexpr uint32_t kNoPiece = UINT32_MAX;
// Columns and rows are held in 16 bits, moves down in 15: a page side is
// never longer.
static_assert(kMaxPageSide <= INT16_MAX, "page sides fit the turn's 16-bit tables");
// Marks a letter's root in TurnSegment::piece (a word's root is bare; a
// page holds fewer than 2^31 runs).
constexpr uint32_t kLetterPiece = 0x80000000u;
// Bytes of the turn's tables: a black run (its columns, and as a word and
// as a letter its parent, box and move), a segment, a row (where its runs
// and segments start, its coded length and shift).
constexpr uint64_t kRunTableBytes = 32;
constexpr uint64_t kSegmentBytes = sizeof(TurnSegment);
constexpr uint64_t kRowTableBytes = 20;
constexpr uint64_t kPieceTableAllowance = uint64_t{2} << 20;

// The pieces of a page's black runs (indexes into its run list): disjoint
// sets, and at each stand-in the piece's box and, for a piece that moves
// whole, its move down (-1: its runs are sheared pixel by pixel).
struct PieceTable {
  DisjointSets parent;
  std::vector<uint16_t> box_x0, box_x1, box_y0, box_y1;
  std::vector<int16_t> move_down;

  explicit PieceTable(uint32_t count) : parent(count) {}
  // Boxes and moves; the sets are flattened first, so that every run's
  // parent is its stand-in. A piece moves whole when no wider than d and
  // no taller than half of d2, by shift(its centre column).
  template <class Shift>
  void measure(const std::vector<PieceRun>& runs, const std::vector<uint32_t>& row_first, int64_t d,
               int64_t d2, Shift&& shift) {
    const size_t count = parent.size();
    parent.flatten();
    box_x0.assign(count, UINT16_MAX);
    box_x1.assign(count, 0);
    box_y0.assign(count, UINT16_MAX);
    box_y1.assign(count, 0);
    for (size_t r = 0; r + 1 < row_first.size(); ++r) {
      for (uint32_t i = row_first[r]; i < row_first[r + 1]; ++i) {
        const uint32_t root = parent.stand_in(i);
        box_x0[root] = std::min(box_x0[root], runs[i].x0);
        box_x1[root] = std::max(box_x1[root], runs[i].x1);
        box_y0[root] = std::min(box_y0[root], static_cast<uint16_t>(r));
        box_y1[root] = std::max(box_y1[root], static_cast<uint16_t>(r));
      }
    }
    move_down.assign(count, -1);
    for (uint32_t i = 0; i < count; ++i) {
      if (parent.stand_in(i) != i) continue;
      const int64_t w = int64_t{box_x1[i]} - box_x0[i];
      const int64_t h = int64_t{box_y1[i]} - box_y0[i] + 1;
      if (w > d || 2 * h > d2) continue;
      move_down[i] = static_cast<int16_t>(shift((int64_t{box_x0[i]} + box_x1[i] - 1) / 2));
    }
  }
};

// Bytes of a run of length L in run coding.
uint64_t coded_run_bytes(uint64_t length) { return length / 255 + 1; }

}  // namespace

int shear_pair_whole_pieces(BitmapHeader* page, int32_t skew, int32_t across, uint32_t join_gap) {
  const int64_t d = std::llabs(int64_t{skew});
  const int64_t width = page->width;
  const int64_t height = page->height;
  const int64_t drop = d == 0 ? 0 : (d / 2 + width) / d;
  if (drop < 1 || across == 0) {
    // No column band moves (or no row does): nothing to keep whole that
    // the plain shears would cut both ways. Neither fails here but for
    // size, which the vertical one checks before changing anything, and
    // the horizontal one cannot grow the page when it does not move.
    if (shear_vertical(page, 1, skew) < 0) return -1;
    line_cursor_rewind_all(page);
    return shear_horizontal(page, 1, across);
  }
  check_abort();
  const bool down_right = skew > 0;  // the vertical shear lowers the right side
  const int64_t d2 = std::llabs(int64_t{across});
  const bool top_right = across > 0;  // the horizontal shear moves the top right
  const int64_t rows = height + drop;
  std::vector<int64_t> lines = shear_step_lines(static_cast<uint32_t>(rows), 1, d2);
  const auto steps = static_cast<int64_t>(lines.size());
  if (!page_size_fits(width + steps, rows)) {
    set_last_error(QZ_ERR_BAD_ARGUMENT);
    return -1;
  }
  // Column x lies in band x / d, which the vertical shear moves down by
  // shift(band) lines.
  const auto band_shift = [&](int64_t k) { return down_right ? k : drop - k; };

  // The tables below take kRunTableBytes a black run, kSegmentBytes a
  // piece of a run in one column band (at most) and kRowTableBytes a row; a
  // page whose tables would not fit in 2 MiB beside its unpacked size
  // (noise, dense shading) is turned by the plain shears, which need none.
  uint64_t black = 0, segments_at_most = 0;
  for (int64_t r = 0; r < height; ++r)
    for (Run run : black_runs(page->lines[r])) {
      if (run.start >= width) break;
      const int64_t end = std::min<int64_t>(run.end(), width);
      ++black;
      segments_at_most += static_cast<uint64_t>((end - 1) / d - run.start / d + 1);
    }
  const uint64_t unpacked = static_cast<uint64_t>((width + 7) / 8) * static_cast<uint64_t>(height);
  const uint64_t tables = black * kRunTableBytes + segments_at_most * kSegmentBytes +
                          static_cast<uint64_t>(rows + 1) * kRowTableBytes;
  if (tables > kPieceTableAllowance + unpacked) {
    if (shear_vertical(page, 1, skew) < 0) return -1;
    line_cursor_rewind_all(page);
    return shear_horizontal(page, 1, across);
  }
  // The page's black runs, row by row.
  std::vector<uint32_t> row_first(static_cast<size_t>(height) + 1, 0);
  std::vector<PieceRun> runs_of;
  runs_of.reserve(black);
  for (int64_t r = 0; r < height; ++r) {
    row_first[static_cast<size_t>(r)] = static_cast<uint32_t>(runs_of.size());
    for (Run run : black_runs(page->lines[r])) {
      if (run.start >= width) break;
      const int64_t end = std::min<int64_t>(run.end(), width);
      if (end > run.start)
        runs_of.push_back({static_cast<uint16_t>(run.start), static_cast<uint16_t>(end)});
    }
  }
  row_first[static_cast<size_t>(height)] = static_cast<uint32_t>(runs_of.size());
  const auto count = static_cast<uint32_t>(runs_of.size());

  // Pieces: runs of a row closer than join_gap, and runs of neighbouring
  // rows that touch (diagonals included), are one word; the runs that touch
  // alone make one letter.
  PieceTable words(count), letters(count);
  for (int64_t r = 0; r < height; ++r) {
    if ((r & 0xff) == 0) check_abort();
    const uint32_t first = row_first[static_cast<size_t>(r)];
    const uint32_t end = row_first[static_cast<size_t>(r) + 1];
    uint32_t j = r > 0 ? row_first[static_cast<size_t>(r) - 1] : first;
    for (uint32_t i = first; i < end; ++i) {
      if (i > first && uint32_t{runs_of[i].x0} - runs_of[i - 1].x1 < join_gap)
        words.parent.join(i - 1, i);
      while (j < first && runs_of[j].x1 < runs_of[i].x0) ++j;
      for (uint32_t k = j; k < first && runs_of[k].x0 <= runs_of[i].x1; ++k) {
        words.parent.join(i, k);
        letters.parent.join(i, k);
      }
    }
  }
  // A piece no wider than d and no taller than half of d2 moves whole by
  // the band shift of its centre column. It spans at most one band border
  // either side of that column, and, the horizontal steps being placed at
  // least half their spacing apart, rarely more than one step either side
  // of its centre row: its pixels end within a pixel or two of where the
  // shears put them.
  const auto centre_shift = [&](int64_t centre) { return band_shift(std::min(centre / d, drop)); };
  words.measure(runs_of, row_first, d, d2, centre_shift);
  letters.measure(runs_of, row_first, d, d2, centre_shift);
  // The black segments of the vertically turned page, row by row (counted
  // first, then placed).
  std::vector<uint32_t> seg_first(static_cast<size_t>(rows) + 1, 0);
  const auto each_segment = [&](auto&& emit) {
    for (int64_t r = 0; r < height; ++r) {
      for (uint32_t i = row_first[static_cast<size_t>(r)];
           i < row_first[static_cast<size_t>(r) + 1]; ++i) {
        // A word that moves whole, else a letter that does (roots were
        // compressed by measure()).
        const int64_t x0 = runs_of[i].x0, x1 = runs_of[i].x1;
        const uint32_t word = words.parent.stand_in(i), letter = letters.parent.stand_in(i);
        if (words.move_down[word] >= 0) {
          emit(r + words.move_down[word], x0, x1, word);
          continue;
        }
        if (letters.move_down[letter] >= 0) {
          emit(r + letters.move_down[letter], x0, x1, letter | kLetterPiece);
          continue;
        }
        for (int64_t k = x0 / d; k * d < x1; ++k)
          emit(r + band_shift(k), std::max(x0, k * d), std::min(x1, (k + 1) * d), kNoPiece);
      }
    }
  };
  each_segment(
      [&](int64_t y, int64_t, int64_t, uint32_t) { ++seg_first[static_cast<size_t>(y) + 1]; });
  for (size_t y = 0; y < static_cast<size_t>(rows); ++y) seg_first[y + 1] += seg_first[y];
  std::vector<TurnSegment> segments(seg_first.back());
  {
    std::vector<uint32_t> fill(seg_first.begin(), seg_first.end() - 1);
    each_segment([&](int64_t y, int64_t x0, int64_t x1, uint32_t piece) {
      segments[fill[static_cast<size_t>(y)]++] = {static_cast<uint16_t>(x0),
                                                  static_cast<uint16_t>(x1), piece};
    });
  }
  runs_of = {};
  words.parent.clear();
  letters.parent.clear();
  row_first = {};
  // Each row's coded length as the vertical shear would write it, for
  // placing the horizontal steps as shear_horizontal does.
  std::vector<uint64_t> coded(static_cast<size_t>(rows));
  for (int64_t y = 0; y < rows; ++y) {
    if ((y & 0xff) == 0) check_abort();
    TurnSegment* a = segments.data() + seg_first[static_cast<size_t>(y)];
    TurnSegment* b = segments.data() + seg_first[static_cast<size_t>(y) + 1];
    std::sort(a, b, [](const TurnSegment& l, const TurnSegment& r) { return l.x0 < r.x0; });
    uint64_t bytes = 2, x = 0;
    bool first = true;
    for (TurnSegment* s = a; s < b;) {
      uint64_t e = s->x1;
      const uint64_t start = s->x0;
      for (++s; s < b && s->x0 <= e; ++s) e = std::max<uint64_t>(e, s->x1);
      bytes += (first || start > x) ? coded_run_bytes(start - x) : 0;
      bytes += coded_run_bytes(e - start);
      first = false;
      x = e;
    }
    if (first || x < static_cast<uint64_t>(width)) bytes += coded_run_bytes(width - x);
    coded[static_cast<size_t>(y)] = bytes;
  }
  const int64_t reach = d2 / 4;
  for (int64_t& b : lines) {
    if (b >= rows) break;
    int64_t best = b;
    uint64_t best_size = coded[static_cast<size_t>(b)];
    for (int64_t t = 1; t <= reach; ++t) {
      if (b + t >= rows) break;
      if (coded[static_cast<size_t>(b + t)] < best_size)
        best = b + t, best_size = coded[static_cast<size_t>(b + t)];
      if (b - t < 0) break;
      if (coded[static_cast<size_t>(b - t)] < best_size)
        best = b - t, best_size = coded[static_cast<size_t>(b - t)];
    }
    b = best;
  }
  std::sort(lines.begin(), lines.end());
  // The horizontal shift of every row of the turned page.
  std::vector<uint32_t> row_shift(static_cast<size_t>(rows));
  {
    size_t passed = 0;
    for (int64_t y = 0; y < rows; ++y) {
      while (passed < lines.size() && lines[passed] <= y) ++passed;
      row_shift[static_cast<size_t>(y)] = static_cast<uint32_t>(
          top_right ? steps - static_cast<int64_t>(passed) : static_cast<int64_t>(passed));
    }
  }
  coded = {};
  const auto new_width = static_cast<uint32_t>(width + steps);
  PageStager stager(page, new_width, static_cast<uint32_t>(rows));
  const bool through_writer = test_hooks().shear_rows_through_writer;
  RunWriter writer;
  RowBytes bytes(through_writer ? 0 : new_width);
  std::vector<std::pair<uint32_t, uint32_t>> row;
  for (int64_t y = 0; y < rows; ++y) {
    if ((y & 0xff) == 0) check_abort();
    row.clear();
    for (uint32_t i = seg_first[static_cast<size_t>(y)]; i < seg_first[static_cast<size_t>(y) + 1];
         ++i) {
      const TurnSegment& s = segments[i];
      // A whole piece moves right by the shift of its centre row.
      int64_t at = y;
      if (s.piece != kNoPiece) {
        const PieceTable& table = (s.piece & kLetterPiece) ? letters : words;
        const uint32_t root = s.piece & ~kLetterPiece;
        at = (int64_t{table.box_y0[root]} + table.box_y1[root]) / 2 + table.move_down[root];
      }
      const uint32_t shift = row_shift[static_cast<size_t>(at)];
      row.emplace_back(s.x0 + shift, s.x1 + shift);
    }
    std::sort(row.begin(), row.end());
    // The row's spans, overlapping ones merged, as runs into either sink;
    // gives the column after the last black run.
    const auto add_spans = [&row](auto& sink) {
      uint32_t x = 0;
      for (size_t i = 0; i < row.size();) {
        const uint32_t start = row[i].first;
        uint32_t e = row[i].second;
        for (++i; i < row.size() && row[i].first <= e; ++i) e = std::max(e, row[i].second);
        sink.add(kWhite, start - x);
        sink.add(kBlack, e - start);
        x = e;
      }
      return x;
    };
    if (!through_writer) {
      bytes.reset();
      const uint32_t x = add_spans(bytes);
      if (x < new_width) bytes.add(kWhite, new_width - x);
      stage_row(stager, static_cast<uint32_t>(y), bytes, bytes.finish());
      continue;
    }
    writer.reset();
    add_spans(writer);
    writer.fill_to(new_width);
    stager.set_row(static_cast<uint32_t>(y), writer);
  }
  stager.commit();
  return 0;
}

}  // namespace qz
