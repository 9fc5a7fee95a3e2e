#include "lib/clean/isolated_specks.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "lib/objects/black_objects.h"
#include "lib/objects/object_finder.h"
#include "lib/base/test_hooks.h"
#include "lib/clean/decode_settings.h"
#include "lib/base/disjoint_sets.h"
#include "lib/base/memory.h"
#include "lib/base/messages.h"
#include "lib/base/errors.h"
#include "lib/image/model/bitmap_resize.h"
#include "lib/image/model/bit_rows.h"
#include "lib/image/model/image_logic.h"
#include "lib/image/model/line_cursor.h"
#include "lib/image/model/masks.h"
#include "lib/image/model/row_combine.h"
#include "lib/image/model/row_stager.h"
#include "lib/image/model/run_bytes.h"
#include "lib/image/model/run_cursor.h"
#include "lib/image/model/span_paint.h"

namespace qz {
namespace {

// A bitmap of the step's own, freed when the scope ends.
struct OwnedBitmap {
  BitmapHeader* bitmap;
  ~OwnedBitmap() {
    if (bitmap) free_bitmap(bitmap, true);
  }
};

// The page as it was before the speck pass, read through a copy of its
// line records: a row the pass rebuilt keeps its old bytes here (the pass
// hands them over, and they are freed with this), a row it left alone is
// the page's own. Only read, and only until the page's rows change again.
class RowsBefore {
 public:
  explicit RowsBefore(const BitmapHeader* page) {
    replaced.reserve(page->height);
    header_.width = page->width;
    header_.height = page->height;
    header_.lines = QZ_ALLOC_ARRAY(LineRecord, page->height == 0 ? 1 : page->height);
    if (page->lines) std::copy(page->lines, page->lines + page->height, header_.lines);
  }
  ~RowsBefore() {
    for (uint8_t* block : replaced) mem_free(block);
    mem_free(header_.lines);
  }
  RowsBefore(const RowsBefore&) = delete;
  RowsBefore& operator=(const RowsBefore&) = delete;
  BitmapHeader* header() { return &header_; }
  std::vector<uint8_t*> replaced;  // the old blocks of the rebuilt rows

 private:
  BitmapHeader header_;
};

// Frees the object tables when the scope ends.
struct ObjectTablesScope {
  ~ObjectTablesScope() { objects_free(); }
};

// The tallest character, in speck heights.
constexpr int32_t kCharacterHeights = 16;
// A speck is a mark of a character at least this part of its height.
constexpr int32_t kMarkPart = 6;
// A speck belongs to a character within this part of its height beside
// it, and within kReachUpPart above or below it: the dots of Arabic script
// stand higher over their letters than an i's dot over its stem.
constexpr int32_t kReachPart = 3;
constexpr int32_t kReachUpPart = 2;
// A speck with more other specks than kMostNeighbours within kFieldHeights
// speck heights lies in a field of specks.
constexpr int32_t kFieldHeights = 4;
constexpr int32_t kMostNeighbours = 0;

// On a page of 75 to 150 dpi (a speck height of one pixel) a speck is a
// picture's stipple when the square of kStippleCells x kStippleCells field
// cells around it holds at least kStippleSpecks specks and line art covers
// at least 1 / kStippleShare of it: the dots of an engraving lie many
// together among its strokes. On finer pages a scan's noise is as dense
// beside rules and text as stipple is, so only a picture's black counts
// there (below).
constexpr int32_t kStippleCells = 5;
constexpr int32_t kStippleSpecks = 7;
constexpr int32_t kStippleShare = 20;
// On a finer page a speck is a picture's stipple (the light end of a
// halftone's grey, the dots of a drawn face) when the same square holds at
// least kPictureSpecks specks and the black of the picture's own shapes
// covers at least 1 / kPictureShare of it: shapes that are neither
// characters nor lines (a line is at most two speck heights thick). A
// scan's noise lies among letters and rules, whose black does not count,
// and more thinly than a screen's light end.
constexpr int32_t kPictureSpecks = 30;
constexpr int32_t kPictureShare = 8;

struct Box {
  int32_t left, top, right, bottom;  // right one past the last column, bottom the last row
  int32_t pixels = 0;                // black pixels, saturating at 65535
  int32_t seed = 0;                  // first column of the object's first run on its top row
};

// One black run of an object: columns x0 .. x1 - 1 of row y.
struct Piece {
  int32_t y, x0, x1;
};

// The runs of the object whose box is b: the black of the page inside the
// box that joins the run through (b.seed, b.top), side by side or (with
// diagonal) at a corner, the way the objects were found. Other objects'
// black inside the box is left out. Each of the object's runs is handed to
// visit in page order. The box's runs are numbered in page order and
// joined into sets row by row, two rows of runs at a time; a last pass
// reads the rows again and visits the runs in the seed's set. So a
// halftone picture joined into one object (hundreds of thousands of runs)
// costs four bytes a run, not a list of every run and another of its own.
template <class Visit>
void visit_object_pieces(const BitmapHeader* page, const Box& b, bool diagonal, Visit visit) {
  struct Span {
    int32_t x0, x1;
  };
  const int32_t first = std::max(b.top, 0);
  const int32_t last = std::min(b.bottom, static_cast<int32_t>(page->height) - 1);
  if (first > last || first != b.top) return;
  const auto each_run = [&](int32_t y, auto take) {
    for (Run r : black_runs(page->lines[y])) {
      if (static_cast<int32_t>(r.start) >= b.right) break;
      const int32_t x0 = std::max(static_cast<int32_t>(r.start), b.left);
      const int32_t x1 = std::min(static_cast<int32_t>(r.end()), b.right);
      if (x0 < x1) take(x0, x1);
    }
  };
  size_t count = 0;
  for (int32_t y = first; y <= last; ++y) each_run(y, [&](int32_t, int32_t) { ++count; });
  if (count == 0 || count > UINT32_MAX) return;
  DisjointSets sets(count);
  const int32_t corner = diagonal ? 1 : 0;
  std::vector<Span> above, here;
  uint32_t above_first = 0;  // the number of above's first run
  uint32_t next = 0;         // the number of here's first run
  uint32_t root = UINT32_MAX;
  for (int32_t y = first; y <= last; ++y) {
    here.clear();
    each_run(y, [&](int32_t x0, int32_t x1) { here.push_back({x0, x1}); });
    if (y == first) {
      for (size_t k = 0; k < here.size(); ++k) {
        if (here[k].x0 <= b.seed && b.seed < here[k].x1) root = static_cast<uint32_t>(k);
      }
      if (root == UINT32_MAX) return;
    }
    // The runs' pieces, joining those of neighbouring rows that touch.
    size_t a = 0;
    for (size_t k = 0; k < here.size(); ++k) {
      while (a < above.size() && above[a].x1 + corner <= here[k].x0) ++a;
      for (size_t j = a; j < above.size() && above[j].x0 < here[k].x1 + corner; ++j) {
        sets.join(above_first + static_cast<uint32_t>(j), next + static_cast<uint32_t>(k));
      }
    }
    above_first = next;
    next += static_cast<uint32_t>(here.size());
    std::swap(above, here);
  }
  root = sets.find(root);
  uint32_t number = 0;
  for (int32_t y = first; y <= last; ++y) {
    each_run(y, [&](int32_t x0, int32_t x1) {
      if (sets.find(number++) == root) visit(Piece{y, x0, x1});
    });
  }
}

// The object's runs (visit_object_pieces) as a list.
std::vector<Piece> object_pieces(const BitmapHeader* page, const Box& b, bool diagonal) {
  std::vector<Piece> own;
  visit_object_pieces(page, b, diagonal, [&](const Piece& p) { own.push_back(p); });
  return own;
}

// Whether the object of box b is a rule or a frame with what touches it:
// it covers less than a quarter of its box. The record's count stops at
// 65535, so a larger object is counted again from its own runs; and as a
// picture's halftone joined into one object (a chart's gradient run into
// its frames) covers as little of its box, a large one is a frame only in
// few runs a row, at most four on average (a frame's two sides and what
// touches them), where a halftone has many short ones.
bool sparse_frame(const BitmapHeader* page, const Box& b, bool diagonal) {
  const int64_t rows = int64_t{b.bottom} - b.top + 1;
  const int64_t area = static_cast<int64_t>(b.right - b.left) * rows;
  if (4 * static_cast<int64_t>(b.pixels) >= area) return false;
  if (b.pixels < 65535) return true;
  int64_t pixels = 0;
  int64_t pieces = 0;
  visit_object_pieces(page, b, diagonal, [&](const Piece& r) {
    pixels += r.x1 - r.x0;
    ++pieces;
  });
  return 4 * pixels < area && pieces <= 4 * rows;
}

// The box of an object from its record.
Box box_of(const BlackObject& o) { return Box{o.left, o.top, o.right, o.bottom, o.pixels, o.seed}; }

// Paints the boxes black into the mask, each row once: painting box by
// box rewrites a row for every box on it, which grows with the square of
// the boxes on a row (a page of noise has thousands). The old way stays
// for the tests to compare against.
void paint_boxes(BitmapHeader* mask, std::vector<const Box*> boxes) {
  if (test_hooks().speck_masks_box_by_box) {
    for (const Box* b : boxes) {
      mask_fill_rect(mask, b->left, b->top, b->right - b->left, b->bottom - b->top + 1, kBlack);
    }
    return;
  }
  std::sort(boxes.begin(), boxes.end(), [](const Box* a, const Box* b) { return a->top < b->top; });
  const int32_t height = static_cast<int32_t>(mask->height);
  std::vector<const Box*> open;
  std::vector<qz::Span> spans;
  size_t next = 0;
  for (int32_t y = 0; y < height; ++y) {
    check_abort();
    while (next < boxes.size() && boxes[next]->top <= y) {
      if (boxes[next]->bottom >= y) open.push_back(boxes[next]);
      ++next;
    }
    std::erase_if(open, [y](const Box* b) { return b->bottom < y; });
    if (open.empty()) continue;
    spans.clear();
    for (const Box* b : open) spans.push_back({b->left, b->right, kBlack});
    std::sort(spans.begin(), spans.end(), [](const qz::Span& a, const qz::Span& b) { return a.x0 < b.x0; });
    paint_spans(&mask->lines[y], mask->width, spans.data(), spans.size());
  }
}

// The arrays of a grid over the page. The step's fine grid is kept from
// call to call (speck_grid()): at four speck heights a side it has tens of
// thousands of cells, and a fresh block of that size costs the first
// touch of all its memory pages on every call, more than the counting.
struct GridArrays {
  std::vector<uint32_t> start, items, black;
};
// Arrays larger than this are given back when the step ends; smaller ones
// are kept for the next page.
constexpr size_t kKeptGrid = size_t{4} << 20;
GridArrays& speck_grid() {
  static GridArrays kept;
  return kept;
}
// Gives back the kept arrays that grew too large when the step ends,
// however it ends.
struct SpeckGridLease {
  SpeckGridLease() = default;
  SpeckGridLease(const SpeckGridLease&) = delete;
  SpeckGridLease& operator=(const SpeckGridLease&) = delete;
  ~SpeckGridLease() {
    GridArrays& g = speck_grid();
    for (std::vector<uint32_t>* v : {&g.start, &g.items, &g.black}) {
      if (v->capacity() * sizeof(uint32_t) > kKeptGrid) std::vector<uint32_t>().swap(*v);
    }
  }
};

// For each cell of a grid over the page, the numbers of the items over it
// in increasing order, all in one array: a page of noise has tens of
// thousands of cells and specks, too many for a list of its own each. The
// lists live in the grid's arrays.
class CellLists {
 public:
  CellLists(size_t cells, GridArrays& arrays) : start_(arrays.start), items_(arrays.items) {
    start_.assign(cells + 1, 0);
    items_.clear();
  }
  CellLists(const CellLists&) = delete;
  CellLists& operator=(const CellLists&) = delete;

  // Fills the lists with items 0 .. count - 1: cells_of(i, add) calls
  // add(cell) for each cell item i lies over. Called twice an item (once
  // to count, once to place), so it must give the same cells each time.
  template <class CellsOf>
  void fill(size_t count, CellsOf cells_of) {
    for (size_t i = 0; i < count; ++i) cells_of(i, [&](size_t cell) { ++start_[cell + 1]; });
    for (size_t c = 1; c < start_.size(); ++c) start_[c] += start_[c - 1];
    items_.resize(start_.back());
    if (test_hooks().speck_whole_page_logic) {
      std::vector<uint32_t> next(start_.begin(), start_.end() - 1);
      for (size_t i = 0; i < count; ++i)
        cells_of(i, [&](size_t cell) { items_[next[cell]++] = static_cast<uint32_t>(i); });
      return;
    }
    // The items placed from the last, each cell's list filled from its
    // end: start_[cell + 1] comes down to the cell's start, so the starts
    // end up one place on and are moved back. No second array of the
    // grid's size (a page's worth of cells is a fresh block each time).
    for (size_t i = count; i-- > 0;)
      cells_of(i, [&](size_t cell) { items_[--start_[cell + 1]] = static_cast<uint32_t>(i); });
    std::copy(start_.begin() + 1, start_.end(), start_.begin());
    start_.back() = static_cast<uint32_t>(items_.size());
  }

  std::span<const uint32_t> of(size_t cell) const {
    return {items_.data() + start_[cell], start_[cell + 1] - start_[cell]};
  }

 private:
  std::vector<uint32_t>& start_;
  std::vector<uint32_t>& items_;
};

// The boxes of the image's objects that pass keep. Each object is taken
// as soon as its last row has passed and its record is freed for the next
// one, so the tables hold only the objects still open: a page of noise
// has hundreds of thousands of objects, and a table of them all beside the
// boxes cost more than the page. The old way, a whole table found first,
// stays for the tests to compare against.
template <class Keep>
std::vector<Box> object_boxes(BitmapHeader* image, Keep keep) {
  ObjectTablesScope tables;
  std::vector<Box> boxes;
  if (test_hooks().speck_boxes_from_whole_table) {
    find_objects(image, 0, nullptr);
    const ObjectTables& t = object_tables();
    for (int32_t i = 1; i < t.count; ++i) {
      const BlackObject& o = t.list[i];
      if (object_deleted(o)) continue;
      const Box b = box_of(o);
      if (keep(b)) boxes.push_back(b);
    }
    return boxes;
  }
  const ObjectScan scan = object_scan_options(OptionValues::from_store());
  ObjectFinder finder(image->width, scan.diagonal);
  auto take = [&](int32_t index) {
    const Box b = box_of(object_tables().list[index]);
    ObjectFinder::delete_object(index);
    if (keep(b)) boxes.push_back(b);
  };
  for (uint32_t y = 0; y < image->height; ++y) {
    check_abort();
    finder.begin_row(static_cast<int32_t>(y));
    finder.add_row_runs(&image->lines[y], 0, static_cast<int32_t>(image->width));
    finder.end_row(true, take);
  }
  finder.close_open_objects(take);
  return boxes;
}

// The boxes of the objects of a page given row by row that pass keep,
// taken as object_boxes takes them: row_of(y) gives row y, or null for a
// row without black.
template <class RowOf, class Keep>
std::vector<Box> object_boxes_of_rows(uint32_t width, uint32_t height, RowOf row_of, Keep keep) {
  ObjectTablesScope tables;
  std::vector<Box> boxes;
  const ObjectScan scan = object_scan_options(OptionValues::from_store());
  ObjectFinder finder(width, scan.diagonal);
  auto take = [&](int32_t index) {
    const Box b = box_of(object_tables().list[index]);
    ObjectFinder::delete_object(index);
    if (keep(b)) boxes.push_back(b);
  };
  for (uint32_t y = 0; y < height; ++y) {
    check_abort();
    finder.begin_row(static_cast<int32_t>(y));
    if (LineRecord* line = row_of(y)) finder.add_row_runs(line, 0, static_cast<int32_t>(width));
    finder.end_row(true, take);
  }
  finder.close_open_objects(take);
  return boxes;
}

// Spare zero bytes behind rows built here, as image_logic leaves them.
constexpr size_t kRowSpare = 7;

// A row of run bytes of the step's own, read through a line record.
struct ScratchRow {
  std::vector<uint8_t> bytes;
  LineRecord line;
  // Holds a copy of n run bytes (both terminating zeros included).
  LineRecord* hold(const uint8_t* runs, size_t n) {
    bytes.assign(runs, runs + n);
    bytes.resize(n + kRowSpare, 0);
    line = LineRecord{};
    line.runs = bytes.data();
    line_cursor_rewind(&line);
    return &line;
  }
};

// Whether two rows hold the same run bytes (then the same pixels).
bool same_row_bytes(const uint8_t* a, const uint8_t* b) {
  if (a == b) return true;
  if (!a || !b) return false;
  const size_t n = row_byte_size(a);
  return n == row_byte_size(b) && std::equal(a, a + n, b);
}

// The boxes of the objects the speck pass removed: the pixels of before
// (the page before the pass) that page no longer has. The pass only turns
// black white, so a row it left alone has no such pixels and is not
// combined at all; the others are combined one at a time, nothing is kept.
std::vector<Box> removed_object_boxes(const BitmapHeader* before, const BitmapHeader* page) {
  ScratchRow removed;
  return object_boxes_of_rows(
      before->width, before->height,
      [&](uint32_t y) -> LineRecord* {
        const LineRecord* was = &before->lines[y];
        const LineRecord* now = &page->lines[y];
        if (same_row_bytes(was->runs, now->runs)) return nullptr;
        const uint8_t* bytes = combine_rows_xor(was, now, 0);
        return removed.hold(bytes, combine_result_size());
      },
      [](const Box&) { return true; });
}

// Goes down the rows of a page with the boxes sorted by top, handing
// row(y, spans) the columns the boxes cover on each row y that any box
// reaches (on every row with every_row, the spans then possibly none):
// spans sorted by their first column, clipped to the width, possibly
// overlapping.
template <class Row>
void sweep_box_rows(uint32_t width, uint32_t height, std::vector<const Box*> boxes, Row row,
                    bool every_row = false) {
  std::sort(boxes.begin(), boxes.end(), [](const Box* a, const Box* b) { return a->top < b->top; });
  std::vector<const Box*> open;
  std::vector<qz::Span> spans;
  size_t next = 0;
  for (int32_t y = 0; y < static_cast<int32_t>(height); ++y) {
    check_abort();
    while (next < boxes.size() && boxes[next]->top <= y) {
      if (boxes[next]->bottom >= y) open.push_back(boxes[next]);
      ++next;
    }
    std::erase_if(open, [y](const Box* b) { return b->bottom < y; });
    spans.clear();
    if (open.empty() && !every_row) {
      if (next == boxes.size()) return;
      continue;
    }
    for (const Box* b : open) {
      const int32_t x0 = std::max(b->left, 0);
      const int32_t x1 = std::min<int64_t>(b->right, width);
      if (x0 < x1) spans.push_back({x0, x1, kBlack});
    }
    if (spans.empty() && !every_row) continue;
    std::sort(spans.begin(), spans.end(), [](const qz::Span& a, const qz::Span& b) { return a.x0 < b.x0; });
    row(static_cast<uint32_t>(y), spans);
  }
}

// Adds the black pixels x .. end - 1 of a row to its cells of side `side`
// (columns cells, the last one taking all pixels beyond it).
inline void add_to_cells(uint32_t* row, uint32_t x, uint32_t end_x, int32_t side, int32_t columns) {
  while (x < end_x) {
    const int32_t cell = std::min<int32_t>(static_cast<int32_t>(x) / side, columns - 1);
    const uint32_t end = cell == columns - 1
                             ? end_x
                             : std::min<uint32_t>(end_x, static_cast<uint32_t>((cell + 1) * side));
    row[cell] += end - x;
    x = end;
  }
}

// The black pixels of the page in each cell of side `side`, row by row of
// cells (columns x rows cells), into black.
void black_by_cells(BitmapHeader* page, int32_t side, int32_t columns, int32_t rows,
                    std::vector<uint32_t>& black) {
  black.assign(static_cast<size_t>(columns) * rows, 0);
  for (uint32_t y = 0; y < page->height; ++y) {
    check_abort();
    LineRecord* line = &page->lines[y];
    if (!line->runs) continue;
    uint32_t* row = black.data() + static_cast<size_t>(std::min<int32_t>(y / side, rows - 1)) * columns;
    line_cursor_rewind(line);
    while (!line->at_end) {
      if (line->colour == kBlack) add_to_cells(row, line->pos - line->len, line->pos, side, columns);
      line_cursor_next(line);
    }
  }
}

// The page's black outside the boxes in each cell of side `side` (columns
// x rows cells, counted as black_by_cells counts), into black: one walk of
// the page, where a painted mask of the boxes ANDed with the page and
// counted apart from the page took three passes and a bitmap of its size.
void black_outside_boxes(const BitmapHeader* page, int32_t side, int32_t columns, int32_t rows,
                         std::vector<const Box*> boxes, std::vector<uint32_t>& black) {
  black.assign(static_cast<size_t>(columns) * rows, 0);
  sweep_box_rows(
      page->width, page->height, std::move(boxes),
      [&](uint32_t y, const std::vector<qz::Span>& spans) {
        const LineRecord& line = page->lines[y];
        if (!line.runs) return;
        uint32_t* row =
            black.data() + static_cast<size_t>(std::min<int32_t>(y / side, rows - 1)) * columns;
        size_t k = 0;
        for (Run r : black_runs(line)) {
          const uint32_t a = r.start, b = r.end();
          while (k < spans.size() && static_cast<uint32_t>(spans[k].x1) <= a) ++k;
          // The columns of the run no span covers.
          uint32_t x = a;
          for (size_t j = k; j < spans.size() && static_cast<uint32_t>(spans[j].x0) < b; ++j) {
            const uint32_t x0 = static_cast<uint32_t>(spans[j].x0);
            if (x0 > x) add_to_cells(row, x, x0, side, columns);
            x = std::max(x, static_cast<uint32_t>(spans[j].x1));
          }
          if (x < b) add_to_cells(row, x, b, side, columns);
        }
      },
      true);
}

// Puts back on the page the pixels of before (the page before the speck
// pass) inside the boxes, on the rows the boxes cover only, all rows
// built before the first is replaced.
void put_back_in_boxes(BitmapHeader* page, const BitmapHeader* before,
                       std::vector<const Box*> boxes) {
  RowStager stager;
  std::vector<uint8_t> mask_bytes;
  ScratchRow mask, kept;
  sweep_box_rows(page->width, page->height, std::move(boxes),
                 [&](uint32_t y, const std::vector<qz::Span>& spans) {
                   RunWriter writer(mask_bytes);
                   uint32_t x = 0;
                   for (const qz::Span& sp : spans) {
                     const uint32_t x0 = std::max(x, static_cast<uint32_t>(sp.x0));
                     const uint32_t x1 = static_cast<uint32_t>(sp.x1);
                     if (x1 <= x0) continue;
                     writer.add(kWhite, x0 - x);
                     writer.add(kBlack, x1 - x0);
                     x = x1;
                   }
                   writer.fill_to(page->width);
                   writer.finish();
                   LineRecord* m = mask.hold(mask_bytes.data(), mask_bytes.size());
                   const uint8_t* both = combine_rows_and(&before->lines[y], m, 0);
                   LineRecord* back = kept.hold(both, combine_result_size());
                   LineRecord* line = &page->lines[y];
                   // The size is read once the row is combined.
                   const uint8_t* row = combine_rows_or(line, back, 0);
                   stager.stage(line, row, combine_result_size(), kRowSpare);
                 });
  stager.commit();
}

// The window of a lone speck in which the characters it can belong to
// lie: margin_x columns and margin_y lines around it, inside the page
// (columns left .. right - 1, lines top .. bottom).
Box speck_window(const Box& s, int32_t margin_x, int32_t margin_y, const BitmapHeader* page) {
  return Box{std::max(s.left - margin_x, 0),
             std::max(s.top - margin_y, 0),
             static_cast<int32_t>(std::min<int64_t>(int64_t{s.right} + margin_x, page->width)),
             static_cast<int32_t>(
                 std::min<int64_t>(int64_t{s.bottom} + margin_y, int64_t{page->height} - 1))};
}

// The pixels of the windows of the lone specks together (overlaps counted
// twice).
int64_t windows_area(const std::vector<Box>& specks, const std::vector<uint8_t>& lone,
                     int32_t margin_x, int32_t margin_y) {
  int64_t area = 0;
  for (size_t k = 0; k < specks.size(); ++k) {
    if (!lone[k]) continue;
    const Box& s = specks[k];
    area += (int64_t{s.right} - s.left + 2 * int64_t{margin_x}) *
            (int64_t{s.bottom} - s.top + 1 + 2 * int64_t{margin_y});
  }
  return area;
}

// The objects that pass keep among those wholly inside the window of a
// lone speck, found in each window apart: the boxes the page's objects
// have there (an object of the window that touches one of its sides
// inside the page may go on beyond it and is left out; an object the
// speck's character can be does not reach a side). A box found in two
// windows comes twice.
template <class Keep>
std::vector<Box> characters_near(const BitmapHeader* page, const std::vector<Box>& specks,
                                 const std::vector<uint8_t>& lone, int32_t margin_x,
                                 int32_t margin_y, Keep keep) {
  ObjectTablesScope tables;
  std::vector<Box> boxes;
  const ObjectScan scan = object_scan_options(OptionValues::from_store());
  const int32_t width = static_cast<int32_t>(page->width);
  const int32_t last = static_cast<int32_t>(page->height) - 1;
  for (size_t k = 0; k < specks.size(); ++k) {
    if (!lone[k]) continue;
    const Box w = speck_window(specks[k], margin_x, margin_y, page);
    if (w.left >= w.right || w.top > w.bottom) continue;
    ObjectFinder finder(page->width, scan.diagonal);
    auto take = [&](int32_t index) {
      const Box b = box_of(object_tables().list[index]);
      ObjectFinder::delete_object(index);
      const bool cut = (b.left == w.left && w.left > 0) || (b.right == w.right && w.right < width) ||
                       (b.top == w.top && w.top > 0) || (b.bottom == w.bottom && w.bottom < last);
      if (!cut && keep(b)) boxes.push_back(b);
    };
    for (int32_t y = w.top; y <= w.bottom; ++y) {
      check_abort();
      finder.begin_row(y);
      for (Run r : black_runs(page->lines[y])) {
        const int32_t start = static_cast<int32_t>(r.start);
        if (start >= w.right) break;
        const int32_t end = static_cast<int32_t>(std::min<int64_t>(r.end(), w.right));
        if (end > w.left) finder.add_run(std::max(start, w.left), end);
      }
      finder.end_row(true, take);
    }
    finder.close_open_objects(take);
  }
  return boxes;
}

// The first and last line of the character's own black (its pieces) in
// columns left .. right - 1, or none: another object inside its box (a
// letter of the next word under an overhang) is not the character's.
struct LineSpan {
  int32_t first = -1, last = -1;
};
LineSpan black_lines_in_columns(const std::vector<Piece>& pieces, int32_t left, int32_t right) {
  LineSpan span;
  for (const Piece& r : pieces) {
    if (r.x1 <= left || r.x0 >= right) continue;
    if (span.first < 0 || r.y < span.first) span.first = r.y;
    span.last = std::max(span.last, r.y);
  }
  return span;
}

// The specks that lie beside a character: the dot of an i or a j, a full
// stop, a comma, an accent. A character is an object of a character's size
// (see below). A speck above or below it, or beside it on its lines in its
// top or foot third, within a third of its height (at most eight speck
// heights), and at least a sixth of its height in size, belongs to it; so
// does a speck of at least a speck height above or below it, within half
// its height, and at least a sixth of the height of its black in the
// speck's columns (a dot over a low letter of a joined word),
// unless another speck lies within four speck heights (a field of specks
// is noise or a picture's stipple).
// All lengths are in speck heights, which the profiles give per resolution.
// The pixels of those specks, taken from before (the page before the
// specks went), are put back on the page.
void keep_specks_beside_characters(BitmapHeader* page, BitmapHeader* before,
                                   const IsoSpeckParams& p) {
  const int32_t speck_height = std::max(std::abs(p.height), 1);
  const bool diagonal = object_scan_options(OptionValues::from_store()).diagonal;
  // The removed pixels: the page before, less the page after. The whole-
  // page way turns before into them; the other reads them row by row and
  // leaves before as it was.
  const bool whole_page = test_hooks().speck_whole_page_logic;
  std::vector<Box> specks;
  if (whole_page) {
    image_logic(before, page, 0, 0, kLogicXor);
    specks = object_boxes(before, [](const Box&) { return true; });
  } else {
    specks = removed_object_boxes(before, page);
  }
  if (specks.empty()) return;
  const int32_t reach_cap = 8 * speck_height;
  // A speck height of one pixel is a page of 75 to 150 dpi, where a mark is
  // drawn with a pixel or two and every length below is off by up to a
  // pixel: there a mark counts a pixel larger, a gap a pixel smaller, and a
  // pair of marks (a colon, quotes, the dots of a diaeresis) still stands
  // alone. Finer pages measure their marks well enough as they are.
  const int32_t rounding = speck_height == 1 ? 1 : 0;
  // Characters: at least three speck heights tall (the dots of a screen
  // are not), no taller than sixteen and no wider than twice that (rules,
  // frames and pictures are not).
  const int32_t tallest = kCharacterHeights * speck_height;
  auto character = [&](const Box& b) {
    const int32_t w = b.right - b.left, h = b.bottom - b.top + 1;
    return h >= 3 * speck_height && h <= tallest && w <= 2 * tallest;
  };
  // Lines: thin and longer than a speck, a rule or a stroke of line art;
  // so thinly black for their box that they are rules and frames with
  // what touches them (a picture's shapes cover at least a quarter of
  // theirs); or along more than half of a side of the page at its edge,
  // a scanner's border.
  const int32_t page_w = static_cast<int32_t>(page->width);
  const int32_t page_h = static_cast<int32_t>(page->height);
  auto line = [&](const Box& b) {
    const int32_t w = b.right - b.left, h = b.bottom - b.top + 1;
    const bool border = ((b.left == 0 || b.right >= page_w) && 2 * h > page_h) ||
                        ((b.top == 0 || b.bottom >= page_h - 1) && 2 * w > page_w);
    return (std::min(w, h) <= 2 * speck_height && std::max(w, h) >= 3 * speck_height) ||
           sparse_frame(page, b, diagonal) || border;
  };
  // Specks in a field of others are noise (or a picture's stipple), even
  // beside a character: a mark of the text stands alone.
  const int32_t near = kFieldHeights * speck_height;
  const int32_t field_columns = static_cast<int32_t>(page->width) / near + 1;
  const int32_t field_rows = static_cast<int32_t>(page->height) / near + 1;
  auto centre_x = [](const Box& b) { return (b.left + b.right) / 2; };
  auto centre_y = [](const Box& b) { return (b.top + b.bottom) / 2; };
  auto field_cell = [&](int32_t x, int32_t y) {
    return static_cast<size_t>(std::clamp(y / near, 0, field_rows - 1)) * field_columns +
           std::clamp(x / near, 0, field_columns - 1);
  };
  SpeckGridLease lease;
  GridArrays& grid = speck_grid();
  CellLists field(static_cast<size_t>(field_columns) * field_rows, grid);
  field.fill(specks.size(), [&](size_t i, auto&& add) {
    add(field_cell(centre_x(specks[i]), centre_y(specks[i])));
  });
  auto alone = [&](size_t k) {
    const int32_t x = centre_x(specks[k]), y = centre_y(specks[k]);
    int32_t others = 0;
    for (int32_t dy = -1; dy <= 1; ++dy) {
      for (int32_t dx = -1; dx <= 1; ++dx) {
        const int32_t cx = x / near + dx, cy = y / near + dy;
        if (cx < 0 || cy < 0 || cx >= field_columns || cy >= field_rows) continue;
        for (uint32_t j : field.of(static_cast<size_t>(cy) * field_columns + cx)) {
          if (j == k) continue;
          if (std::abs(centre_x(specks[j]) - x) <= near &&
              std::abs(centre_y(specks[j]) - y) <= near && ++others > kMostNeighbours + rounding)
            return false;
        }
      }
    }
    return true;
  };
  const int32_t share = rounding ? kStippleShare : kPictureShare;
  const size_t most = rounding ? kStippleSpecks : kPictureSpecks;
  // The specks in the square of field cells around a speck's.
  auto stipple_specks = [&](size_t k) {
    const int32_t cx = centre_x(specks[k]) / near, cy = centre_y(specks[k]) / near;
    size_t count = 0;
    for (int32_t y = cy - kStippleCells / 2; y <= cy + kStippleCells / 2; ++y) {
      for (int32_t x = cx - kStippleCells / 2; x <= cx + kStippleCells / 2; ++x) {
        if (x < 0 || y < 0 || x >= field_columns || y >= field_rows) continue;
        count += field.of(static_cast<size_t>(y) * field_columns + x).size();
      }
    }
    return count;
  };
  // Characters (and lines) are needed only for what a speck can be kept
  // by: a lone speck's character, a crowded speck's stipple (the black
  // outside them). Where no speck is crowded and the lone ones are few,
  // only the characters near them are looked for, in windows around them
  // (see characters_near); the whole page's objects otherwise. The way
  // before, the whole page's always, stays for the tests.
  const bool narrow = !whole_page && !test_hooks().speck_characters_whole_page;
  std::vector<uint8_t> lone_specks(specks.size(), 0);
  bool any_lone = false, any_crowded = false;
  for (size_t k = 0; k < specks.size(); ++k) {
    lone_specks[k] = alone(k) ? 1 : 0;
    any_lone = any_lone || lone_specks[k];
    any_crowded = any_crowded || stipple_specks(k) >= most;
  }
  if (narrow && !any_lone && !any_crowded) return;  // nothing can be kept
  // A character a lone speck can belong to lies within this many columns
  // and lines of the speck: its reach (at most eight speck heights) and
  // its own width or height (at most twice or once the tallest).
  const int32_t margin_x = reach_cap + 2 * tallest + 2;
  const int32_t margin_y = reach_cap + tallest + 2;
  const bool windows = narrow && !any_crowded &&
                       windows_area(specks, lone_specks, margin_x, margin_y) <
                           int64_t{page->width} * page->height / 4;
  std::vector<Box> reaches, lines;
  if (windows) {
    reaches = characters_near(page, specks, lone_specks, margin_x, margin_y, character);
  } else {
    for (const Box& b : object_boxes(page, [&](const Box& b) { return character(b) || line(b); })) {
      (character(b) ? reaches : lines).push_back(b);
    }
  }
  std::vector<Box> characters = reaches;
  // The reach of a character of the given height: a part of it, a pixel
  // more where lengths are off by one, at most eight speck heights.
  const auto reach_of = [&](int32_t height, int32_t part) {
    return std::min((height + rounding * (part - 1)) / part + rounding, reach_cap);
  };
  for (Box& b : reaches) {
    const int32_t height = b.bottom - b.top + 1;
    const int32_t reach = reach_of(height, kReachPart), up = reach_of(height, kReachUpPart);
    b = Box{b.left - reach, b.top - up, b.right + reach, b.bottom + up};
  }
  // The reaches by cells of the page, so each speck looks at a few only.
  constexpr int32_t kCell = 64;
  const int32_t columns = static_cast<int32_t>(page->width) / kCell + 1;
  const int32_t rows = static_cast<int32_t>(page->height) / kCell + 1;
  auto cell_range = [&](const Box& b, int32_t& x0, int32_t& y0, int32_t& x1, int32_t& y1) {
    x0 = std::clamp(b.left / kCell, 0, columns - 1);
    x1 = std::clamp((b.right - 1) / kCell, 0, columns - 1);
    y0 = std::clamp(b.top / kCell, 0, rows - 1);
    y1 = std::clamp(b.bottom / kCell, 0, rows - 1);
  };
  GridArrays coarse;
  CellLists cells(static_cast<size_t>(columns) * rows, coarse);
  cells.fill(reaches.size(), [&](size_t i, auto&& add) {
    check_abort();
    int32_t x0, y0, x1, y1;
    cell_range(reaches[i], x0, y0, x1, y1);
    for (int32_t y = y0; y <= y1; ++y)
      for (int32_t x = x0; x <= x1; ++x) add(static_cast<size_t>(y) * columns + x);
  });
  // The black by field cells: at a speck height of one pixel all of it, on
  // finer pages only the picture's (the page's black less that inside the
  // boxes of characters and lines).
  // Read only for a crowded speck: without one it is not counted.
  std::vector<uint32_t>& black = grid.black;
  if (narrow && !any_crowded) {
    black.clear();
  } else if (!rounding && !whole_page) {
    std::vector<const Box*> boxes;
    boxes.reserve(characters.size() + lines.size());
    for (const std::vector<Box>* list : {&characters, &lines}) {
      for (const Box& b : *list) boxes.push_back(&b);
    }
    black_outside_boxes(page, near, field_columns, field_rows, std::move(boxes), black);
  } else {
    black_by_cells(page, near, field_columns, field_rows, black);
  }
  if (!rounding && whole_page) {
    OwnedBitmap text{mask_create(page)};
    std::vector<const Box*> boxes;
    boxes.reserve(characters.size() + lines.size());
    for (const std::vector<Box>* list : {&characters, &lines}) {
      for (const Box& b : *list) boxes.push_back(&b);
    }
    paint_boxes(text.bitmap, std::move(boxes));
    image_logic(text.bitmap, page, 0, 0, kLogicAnd);
    std::vector<uint32_t> text_black;
    black_by_cells(text.bitmap, near, field_columns, field_rows, text_black);
    for (size_t c = 0; c < black.size(); ++c) black[c] -= text_black[c];
  }
  auto in_stipple = [&](size_t k) {
    if (stipple_specks(k) < most) return false;
    const int32_t cx = centre_x(specks[k]) / near, cy = centre_y(specks[k]) / near;
    size_t dark = 0;
    for (int32_t y = cy - kStippleCells / 2; y <= cy + kStippleCells / 2; ++y) {
      for (int32_t x = cx - kStippleCells / 2; x <= cx + kStippleCells / 2; ++x) {
        if (x < 0 || y < 0 || x >= field_columns || y >= field_rows) continue;
        dark += black[static_cast<size_t>(y) * field_columns + x];
      }
    }
    const size_t area = static_cast<size_t>(kStippleCells * near) * (kStippleCells * near);
    return dark * share >= area;
  };
  std::vector<const Box*> kept;
  for (size_t k = 0; k < specks.size(); ++k) {
    const Box& s = specks[k];
    int32_t x0, y0, x1, y1;
    cell_range(s, x0, y0, x1, y1);
    // Only a speck with no others close by can be a mark of the text: the
    // search for its character (which may measure columns of black) is
    // left out for the rest.
    const bool lone = lone_specks[k] != 0;
    bool beside = false;
    for (int32_t y = y0; lone && y <= y1 && !beside; ++y) {
      for (int32_t x = x0; x <= x1 && !beside; ++x) {
        for (uint32_t i : cells.of(static_cast<size_t>(y) * columns + x)) {
          const Box& r = reaches[i];
          const Box& c = characters[i];
          // Above or below the character (a dot, an accent), or beside it
          // on its lines (a full stop, a comma).
          const bool across = s.left < c.right && c.left < s.right;
          // Beside it, a mark reaches the character's top or foot third (a
          // quote, a full stop, a comma): a dot halfway up is noise.
          const int32_t third = (c.bottom - c.top + 1) / 3;
          const bool along = s.top <= c.bottom && c.top <= s.bottom &&
                             (s.top < c.top + third || s.bottom > c.bottom - third);
          // A mark of the text is sizeable beside its character: noise
          // beside large print is not.
          const int32_t mark = std::max(s.right - s.left, s.bottom - s.top + 1);
          const int32_t size = kMarkPart * (mark + rounding);
          const int32_t reach = reach_of(c.bottom - c.top + 1, kReachPart);
          if ((across || along) && size >= c.bottom - c.top + 1 &&
              s.left < c.right + reach && c.left - reach < s.right &&
              s.top <= c.bottom + reach && c.top - reach <= s.bottom) {
            beside = true;
            break;
          }
          // A dot over a low letter joined to tall ones in one object
          // (Arabic script) belongs to the letter under (or over) it: the
          // height is that of the object's black in the speck's columns.
          // Such a dot is a speck height across at least: finer specks
          // among the parts of a letter are noise.
          if (!across || mark < speck_height || s.top > r.bottom || r.top > s.bottom) continue;
          const LineSpan under = black_lines_in_columns(object_pieces(page, c, diagonal), s.left, s.right);
          if (under.first >= 0 && size >= under.last - under.first + 1) {
            beside = true;
            break;
          }
        }
      }
    }
    if (!(beside && lone) && !in_stipple(k)) continue;
    kept.push_back(&s);
  }
  if (kept.empty()) return;
  // The page only lost black in the pass, so the page with the removed
  // pixels inside the boxes is the page with before's pixels there.
  if (!whole_page) {
    put_back_in_boxes(page, before, std::move(kept));
    return;
  }
  OwnedBitmap mask{mask_create(page)};
  paint_boxes(mask.bitmap, std::move(kept));
  image_logic(before, mask.bitmap, 0, 0, kLogicAnd);
  image_logic(page, before, 0, 0, kLogicOr);
}

}  // namespace

IsoSpeckParams iso_speck_params(const CleanSettings& settings, const OptionValues& options,
                                int16_t export_width) {
  IsoSpeckParams p;
  p.height = settings.despeckisolated;
  if (p.height == 0) return p;
  // The width the caller gave: the single despeckle export's, else the
  // settings record's isolated-speck width.
  const int32_t given = export_width != 0 ? export_width : settings.despeckisolatedwidth;
  long width = p.height;
  if (given != 0) width = given;
  if (options.has(Opt::kISO_WIDTH)) width = options.number(Opt::kISO_WIDTH, width);
  if (given < 0 && width < 0) width = -width;
  if (options.has(Opt::kISO_OR)) width = options.number(Opt::kISO_OR, width);
  p.width = static_cast<int16_t>(width);
  return p;
}

void isolated_specks_use_whole_table_for_tests(bool on) {
  test_hooks().speck_boxes_from_whole_table = on;
}

void isolated_specks_paint_box_by_box_for_tests(bool on) { test_hooks().speck_masks_box_by_box = on; }

void isolated_specks_whole_page_logic_for_tests(bool on) { test_hooks().speck_whole_page_logic = on; }

void isolated_specks_copy_before_for_tests(bool on) { test_hooks().speck_before_copied = on; }

void isolated_specks_characters_whole_page_for_tests(bool on) {
  test_hooks().speck_characters_whole_page = on;
}

void isolated_specks(BitmapHeader* page, const IsoSpeckParams& p) {
  if (p.height == 0) return;
  msg_level2("\nFINDING ISOLATED SPECKS ... ");
  if (test_hooks().speck_whole_page_logic || test_hooks().speck_before_copied) {
    OwnedBitmap before{copy_bitmap(page)};
    objects_keep_order();
    find_iso_specks(page, 0, nullptr, p.width, static_cast<int16_t>(p.height));
    objects_free();
    keep_specks_beside_characters(page, before.bitmap, p);
    yield_check();
    return;
  }
  // The page before the pass without a copy of it: its line records, whose
  // rows the pass leaves alone or hands over when it rebuilds them.
  RowsBefore before(page);
  objects_keep_order();
  find_iso_specks(page, 0, nullptr, p.width, static_cast<int16_t>(p.height), &before.replaced);
  objects_free();
  keep_specks_beside_characters(page, before.header(), p);
  yield_check();
}

}  // namespace qz
