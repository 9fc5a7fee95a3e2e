#include "lib/image/model/span_paint.h"

#include <algorithm>
#include <vector>

#include "lib/base/memory.h"
#include "lib/base/errors.h"
#include "lib/image/model/bit_rows.h"
#include "lib/image/model/line_cursor.h"
#include "lib/image/model/run_bytes.h"
#include "lib/image/model/run_cursor.h"

namespace qz {
namespace {

// Spare bytes given to a row block that had to be replaced.
constexpr size_t kRowSpare = 20;

inline uint8_t other_colour(uint8_t colour) { return colour == kWhite ? kBlack : kWhite; }

// One stretch of the paint: pieces are sorted, disjoint and inside the row.
struct Piece {
  uint32_t x0;
  uint32_t x1;
  uint8_t colour;
};

// Scratch of the last paint (the library runs one call at a time), sized
// from the rows and spans painted.
std::vector<uint8_t>& paint_scratch() {
  static std::vector<uint8_t> scratch;
  return scratch;
}
std::vector<Piece>& piece_scratch() {
  static std::vector<Piece> scratch;
  return scratch;
}

[[noreturn]] void too_many_runs(size_t count) {
  hard_error("\nmake_color() stack overflow (%d) -- environment unstable", static_cast<int>(count));
}

// Writes the run bytes of the row with the pieces painted over it into
// out. The row is at least width pixels wide: pixels its runs do not reach
// are white. Linear in runs + pieces.
void paint_row(const uint8_t* bytes, uint32_t width, const Piece* pieces, size_t count,
               std::vector<uint8_t>& out) {
  RunWriter writer(out);
  size_t p = 0;
  // Pixels [from, to) of colour c with the pieces over them. Invariant:
  // from < pieces[p].x1.
  auto put = [&](uint8_t c, uint32_t from, uint32_t to) {
    while (from < to) {
      if (p == count) {
        writer.add(c, to - from);
        return;
      }
      const Piece& piece = pieces[p];
      if (piece.x0 <= from) {
        const uint32_t t = std::min(to, piece.x1);
        writer.add(piece.colour, t - from);
        from = t;
        if (t == piece.x1) ++p;
      } else {
        const uint32_t t = std::min(to, piece.x0);
        writer.add(c, t - from);
        from = t;
      }
    }
  };
  uint32_t end = 0;
  for (const Run r : runs(bytes)) {
    put(r.colour, r.start, r.end());
    end = r.end();
  }
  if (end < width) put(kWhite, end, width);
  writer.finish();
  if (writer.runs() > static_cast<size_t>(width) + 1) too_many_runs(writer.runs());
}

// Clips the spans to [0, width) and turns them into pieces: sorted,
// disjoint, the later span winning where spans overlap.
void build_pieces(uint32_t width, const Span* spans, size_t n, std::vector<Piece>& pieces) {
  pieces.clear();
  bool disjoint = true;  // sorted by x0 with no overlaps: the pieces are the spans
  for (size_t i = 0; i < n; ++i) {
    const int64_t x0 = std::max<int64_t>(spans[i].x0, 0);
    const int64_t x1 = std::min<int64_t>(spans[i].x1, width);
    if (x1 <= x0) continue;
    if (!pieces.empty() && x0 < pieces.back().x1) disjoint = false;
    pieces.push_back({static_cast<uint32_t>(x0), static_cast<uint32_t>(x1),
                      spans[i].colour == kBlack ? kBlack : kWhite});
  }
  if (disjoint) return;

  // Sweep over the span starts in x order, keeping the spans that cover
  // the sweep position in a heap by array position: the top is the span
  // painted last there.
  const std::vector<Piece> clipped = pieces;
  const size_t m = clipped.size();
  std::vector<uint32_t> order(m);
  for (size_t i = 0; i < m; ++i) order[i] = static_cast<uint32_t>(i);
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return clipped[a].x0 < clipped[b].x0; });
  std::vector<uint32_t> heap;
  pieces.clear();
  size_t next = 0;
  uint32_t pos = 0;
  for (;;) {
    while (!heap.empty() && clipped[heap.front()].x1 <= pos) {
      std::pop_heap(heap.begin(), heap.end());
      heap.pop_back();
    }
    if (heap.empty()) {
      if (next == m) break;
      pos = clipped[order[next]].x0;
    }
    while (next < m && clipped[order[next]].x0 <= pos) {
      heap.push_back(order[next++]);
      std::push_heap(heap.begin(), heap.end());
    }
    const Piece& top = clipped[heap.front()];
    uint32_t to = top.x1;
    if (next < m) to = std::min(to, clipped[order[next]].x0);
    if (!pieces.empty() && pieces.back().x1 == pos && pieces.back().colour == top.colour) {
      pieces.back().x1 = to;
    } else {
      pieces.push_back({pos, to, top.colour});
    }
    pos = to;
  }
}

// Puts the edited bytes into the row's block, replacing the block by a
// larger one (same owner) when it is too small. old_size is the room of a
// block that is not tracked.
void store_row(LineRecord* line, const std::vector<uint8_t>& bytes, size_t old_size) {
  const long have = line->runs ? mem_block_size(line->runs) : -1;
  const size_t room = have >= 0 ? static_cast<size_t>(have) : old_size;
  if (line->runs && bytes.size() <= room) {
    std::copy(bytes.begin(), bytes.end(), line->runs);
    return;
  }
  uint8_t* block = copy_run_bytes(bytes.data(), bytes.size(), kRowSpare);
  if (have >= 0) {
    mem_set_owner_id(block, mem_owner_id(line->runs));
    mem_free(line->runs);
  }
  line->runs = block;
}

bool clip_span(int64_t width, int32_t x0, int32_t& x1) {
  if (x0 < 0 || x0 >= width) return false;
  if (x1 > width) x1 = static_cast<int32_t>(width);
  return x1 > x0;
}

}  // namespace

void paint_spans(LineRecord* line, uint32_t width, const Span* spans, size_t n) {
  std::vector<Piece>& pieces = piece_scratch();
  build_pieces(width, spans, n, pieces);
  if (pieces.empty()) return;
  std::vector<uint8_t>& bytes = paint_scratch();
  paint_row(line->runs, width, pieces.data(), pieces.size(), bytes);
  store_row(line, bytes, row_byte_size(line->runs));
  line_cursor_rewind(line);
}

void make_color(LineRecord* line, uint32_t width, int32_t x0, int32_t x1, int colour) {
  if (!clip_span(width, x0, x1)) return;
  const Span span{x0, x1, colour == kBlack ? kBlack : kWhite};
  paint_spans(line, width, &span, 1);
}

long make_color_in_place(LineRecord* line, uint32_t width, int32_t x0, int32_t x1, int colour,
                         long size) {
  const long old_size = static_cast<long>(row_byte_size(line->runs));
  if (size < 0) size = old_size;
  if (!clip_span(width, x0, x1)) return size;
  const Piece piece{static_cast<uint32_t>(x0), static_cast<uint32_t>(x1),
                    colour == kBlack ? kBlack : kWhite};
  std::vector<uint8_t>& bytes = paint_scratch();
  paint_row(line->runs, width, &piece, 1, bytes);
  const long have = line->runs ? mem_block_size(line->runs) : -1;
  if (have >= 0 && static_cast<size_t>(have) < bytes.size()) {
    auto* grown = static_cast<uint8_t*>(mem_realloc(line->runs, bytes.size() + 8));
    if (!grown) fatal_out_of_memory();  // the row keeps its old bytes
    line->runs = grown;
  }
  store_row(line, bytes, static_cast<size_t>(old_size));
  // The run before the rewritten part keeps its bytes: put the cursor on it,
  // or rewind when the rewrite starts the row.
  line_cursor_rewind(line);
  if (x0 == 0 || line_cursor_seek(line, x0 - 1) != 0 || line_cursor_prev(line) != 0 ||
      line->pos == line->len) {
    line_cursor_rewind(line);
  }
  return size + static_cast<long>(bytes.size()) - old_size;
}

// The cursor walk of fill_short_runs, in one pass.
//
// The walk looks at the runs in order; painting run i over merges it with
// runs i - 1 and i + 1 into one run, and the walk starts again at the row's
// second run. Runs 1 .. i - 2 are unchanged and were already found long
// enough, so the walk's next look that matters is at the merged run, or,
// when that run is the row's first (i <= 1), at the run after it. So the
// runs left of the walk form a stack whose top is merged with the run
// painted, and the merged run is looked at again unless it is the bottom.
//
// Two details of the paint are kept: the first paint also makes the row
// width pixels wide (white after the runs' end), and a paint is clipped
// to the width (a run that crosses it keeps its part beyond, which is
// never painted since it starts at the width).
namespace {

struct Seg {
  uint32_t start;
  uint32_t length;
  uint8_t colour;
};

std::vector<uint32_t>& fill_scratch() {
  static std::vector<uint32_t> scratch;
  return scratch;
}

// The runs of the row to the right of the walk: the row's own runs, a run
// handed back, and (once padding is on) white up to the width.
class FillSource {
 public:
  FillSource(const uint8_t* bytes, uint32_t width) : it_(bytes, false), width_(width) {}

  bool next(Seg& s) {
    if (has_back_) {
      has_back_ = false;
      s = back_;
      return true;
    }
    if (it_ != std::default_sentinel) {
      const Run r = *it_;
      ++it_;
      if (count_++ == 0) first_colour_ = r.colour;
      end_ = r.end();
      s = {r.start, r.length, r.colour};
      if (pad_ && r.colour == kWhite && it_ == std::default_sentinel && end_ < width_) {
        s.length = width_ - r.start;
        padded_ = true;
      }
      return true;
    }
    if (pad_ && !padded_ && end_ < width_) {
      padded_ = true;
      s = {end_, width_ - end_, kWhite};
      return true;
    }
    return false;
  }
  void hand_back(const Seg& s) {
    back_ = s;
    has_back_ = true;
  }
  // White from the end of the row's runs up to the width (the first paint
  // writes it).
  void pad() { pad_ = true; }

  // The row's own runs, once all were read.
  size_t count() const { return count_; }
  uint32_t end() const { return end_; }
  uint8_t first_colour() const { return first_colour_; }

 private:
  RunIterator it_;
  uint32_t width_;
  Seg back_{};
  bool has_back_ = false;
  bool pad_ = false;
  bool padded_ = false;
  size_t count_ = 0;
  uint32_t end_ = 0;
  uint8_t first_colour_ = kWhite;
};

// Runs the walk's first paint leaves in the row (the empty first run of a
// row that begins black included): the paint writes that row, and fails
// when it has more than width + 1 runs. Later paints never add runs. Only
// a row longer than the width can fail, so the row is not padded here.
// index: the painted run among the row's runs; inside: its pixels below
// the width.
size_t runs_after_first_paint(const FillSource& src, size_t index, Seg painted, uint32_t inside) {
  const size_t total = src.count();
  const uint8_t flip = other_colour(painted.colour);
  const bool crosses = inside < painted.length;  // its part beyond the width stays
  size_t runs = total + (crosses ? 1 : 0);
  if (index >= 1) --runs;                     // merged with the run before
  if (!crosses && index + 1 < total) --runs;  // merged with the run after
  const uint8_t first = index == 0 ? flip : src.first_colour();
  return runs + (first == kBlack ? 1 : 0);
}

}  // namespace

void fill_short_runs(LineRecord* line, uint32_t width, uint32_t n, uint8_t mask) {
  // The runs left of the walk, as lengths: they alternate in colour from
  // left_colour, and end where run c starts.
  std::vector<uint32_t>& left = fill_scratch();
  left.clear();
  uint8_t left_colour = kWhite;
  FillSource src(line->runs, width);
  bool painted = false;
  size_t first_index = 0;
  Seg first_run{};
  uint32_t first_inside = 0;
  Seg c;
  bool more = src.next(c);
  while (more) {
    if (!(c.colour & mask) || c.length >= n || c.start >= width) {
      if (left.empty()) left_colour = c.colour;
      left.push_back(c.length);
      more = src.next(c);
      continue;
    }
    const uint8_t flip = other_colour(c.colour);
    const uint32_t inside = std::min(c.length, width - c.start);
    if (!painted) {
      painted = true;
      first_index = left.size();
      first_run = c;
      first_inside = inside;
      src.pad();
    }
    // The run before c has the colour c is painted in.
    Seg merged{c.start, inside, flip};
    if (!left.empty()) {
      merged.start -= left.back();
      merged.length += left.back();
      left.pop_back();
    }
    if (inside < c.length) {
      src.hand_back({width, c.length - inside, c.colour});
    } else {
      Seg after;
      if (src.next(after)) {
        if (after.colour == flip) {
          merged.length += after.length;
        } else {
          src.hand_back(after);  // the padding after a run painted black
        }
      }
    }
    if (left.empty()) {
      // The row's first run: not looked at again.
      left_colour = merged.colour;
      left.push_back(merged.length);
      more = src.next(c);
    } else {
      c = merged;
    }
  }
  if (painted) {
    const size_t count = src.end() > width
                             ? runs_after_first_paint(src, first_index, first_run, first_inside)
                             : 0;
    if (count > static_cast<size_t>(width) + 1) {
      // The walk stops on the run whose paint failed.
      line_cursor_seek(line, static_cast<int32_t>(first_run.start));
      too_many_runs(count);
    }
    std::vector<uint8_t>& bytes = paint_scratch();
    RunWriter writer(bytes);
    uint8_t colour = left_colour;
    for (const uint32_t length : left) {
      writer.add(colour, length);
      colour = other_colour(colour);
    }
    writer.finish();
    store_row(line, bytes, row_byte_size(line->runs));
  }
  line_cursor_rewind(line);
}

}  // namespace qz
