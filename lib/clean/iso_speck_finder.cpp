// The isolated-speck finder: finds the objects and removes the small ones
// from the image while the pass goes on. The boxes of small objects are
// marked in a ring of marker rows; a row is rebuilt once no later object
// can mark it any more, i.e. when the pass is as many rows below it as the
// largest speck is high, and the rows still pending when the pass ends are
// rebuilt after the objects of the last row are closed.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "lib/clean/isolated_specks.h"
#include "lib/objects/black_objects.h"
#include "lib/objects/object_finder.h"
#include "lib/image/model/row_stager.h"
#include "lib/base/memory.h"
#include "lib/base/errors.h"
#include "lib/image/model/line_cursor.h"
#include "lib/image/model/row_builder.h"
#include "lib/image/model/run_bytes.h"
#include "lib/base/test_hooks.h"

namespace qz {
namespace {

class MarkerRing {
 public:
  MarkerRing(int32_t rows, uint32_t width)
      : rows_(rows), stride_(static_cast<size_t>(width) / 8 + 1) {
    if (rows_ <= 0) return;
    const size_t size = static_cast<size_t>(rows_) * (stride_ + 1);
    bits_ = static_cast<uint8_t*>(QZ_ALLOC(size));
    std::memset(bits_, 0, size);
    flagged_ = bits_ + static_cast<size_t>(rows_) * stride_;
  }
  ~MarkerRing() {
    if (bits_) mem_free(bits_);
  }
  MarkerRing(const MarkerRing&) = delete;
  MarkerRing& operator=(const MarkerRing&) = delete;

  int32_t rows() const { return rows_; }
  // Marks columns left .. right (both included) of rows top .. bottom.
  void mark_box(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    for (int32_t y = top; y <= bottom; ++y) {
      uint8_t* row = row_bits(y);
      for (int32_t x = left; x <= right; ++x) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      flagged_[slot(y)] = 1;
    }
  }
  bool flagged(int32_t y) const { return flagged_[slot(y)] != 0; }
  bool marked(int32_t y, int32_t x) const {
    return (bits_[static_cast<size_t>(slot(y)) * stride_ + (x >> 3)] & (0x80 >> (x & 7))) != 0;
  }
  void clear(int32_t y) {
    std::memset(row_bits(y), 0, stride_);
    flagged_[slot(y)] = 0;
  }

 private:
  int32_t slot(int32_t y) const { return y % rows_; }
  uint8_t* row_bits(int32_t y) { return bits_ + static_cast<size_t>(slot(y)) * stride_; }
  int32_t rows_;
  size_t stride_;
  uint8_t* bits_ = nullptr;
  uint8_t* flagged_ = nullptr;
};

// Rebuilds row y when marks fall on it: a black run of at most max_width
// pixels whose first column and the column just after it are marked turns
// white. The marks of the row are cleared. With replaced, the row's old
// block goes there rather than being freed.
void apply_marks(BitmapHeader* image, MarkerRing& ring, int32_t y, int32_t max_width,
                 std::vector<uint8_t*>* replaced) {
  if (!ring.flagged(y)) return;
  LineRecord* line = &image->lines[y];
  line_cursor_rewind(line);
  row_builder_begin();
  while (!line->at_end) {
    const int32_t start = static_cast<int32_t>(line->pos - line->len);
    const int32_t length = static_cast<int32_t>(line->len);
    const bool speck = line->colour == kBlack && length <= max_width && ring.marked(y, start) &&
                       ring.marked(y, static_cast<int32_t>(line->pos));
    row_builder_add_length(length, speck ? kWhite : line->colour);
    line_cursor_next(line);
  }
  uint8_t* block = row_builder_finish(static_cast<int32_t>(image->width));
  if (replaced) {
    // As replace_row_bytes, the old block handed on instead of freed.
    uint8_t* old = line->runs;
    const int32_t owner = old ? mem_owner_id(old) : -1;
    mem_set_owner_id(block, owner >= 0 ? owner : mem_current_id());
    if (owner >= 0) replaced->push_back(old);
    line->runs = block;
    line_cursor_rewind(line);
  } else {
    replace_row_bytes(line, block);
  }
  ring.clear(y);
}

// The specks found straight from the run bytes: the black runs of a row
// join the pieces of the row before that they touch (sharing a column, or
// with diagonal connectivity a corner), pieces are joined by a union of
// labels that keeps only each piece's box, and a piece of the row before
// that no run of this row continued is complete: when it is small, its box
// is marked. The general object finder builds a record of every object of
// the page in the shared object table, which this step throws away; the
// boxes, and so the marks, are the same. A label is given back once its
// piece is complete or joined to another, so the labels in use follow the
// runs of two rows.
template <bool kDiagonal>
class SpeckPieces {
 public:
  explicit SpeckPieces(uint32_t width) : width_(static_cast<int32_t>(width)) {
    // Runs of a row are at least one column apart.
    const size_t most = static_cast<size_t>(width) / 2 + 2;
    prev_.resize(most);
    cur_.resize(most);
    pieces_.reserve(2 * most);
    free_.reserve(2 * most);
  }

  // Reads row y's black runs from its bytes, joining them to the pieces of
  // the row before; then hands every piece of the row before that no run
  // continued to done(left, right, top, bottom) (right is the column after
  // the piece).
  template <class Done>
  void row(const uint8_t* q, int32_t y, Done done) {
    cur_count_ = 0;
    size_t k = 0;  // the first segment of the row before the next run may touch
    if (q) {
      int32_t x = 0;
      for (;;) {
        x += static_cast<int32_t>(take_run_length(q));  // white, the first possibly empty
        if (*q == 0) break;
        const uint32_t length = take_run_length(q);
        const int32_t start = x;
        x += static_cast<int32_t>(length);
        if (start >= width_) break;
        const int32_t end = std::min(x, width_);
        // The pieces of the row before that the run touches.
        while (k < prev_count_ && !reaches(prev_[k], start)) ++k;
        int32_t label = -1;
        for (size_t m = k; m < prev_count_ && starts_within(prev_[m], end); ++m) {
          const int32_t other = find(prev_[m].label);
          if (label < 0) {
            label = other;
          } else if (other != label) {
            Piece& a = pieces_[static_cast<size_t>(label)];
            Piece& b = pieces_[static_cast<size_t>(other)];
            a.left = std::min(a.left, b.left);
            a.right = std::max(a.right, b.right);
            a.top = std::min(a.top, b.top);
            b.parent = label;
            joined_.push_back(other);
          }
        }
        if (label < 0) {
          label = new_piece(Piece{start, end, y, y, -1, -1});
        } else {
          Piece& a = pieces_[static_cast<size_t>(label)];
          a.left = std::min(a.left, start);
          a.right = std::max(a.right, end);
          a.bottom = y;
        }
        cur_[cur_count_++] = Segment{start, end, label};
        if (*q == 0) break;
      }
    }
    // The pieces this row's runs belong to go on; every other piece of the
    // row before ended there. The labels joined to others are given back:
    // no segment names them once this row's name their pieces.
    for (size_t i = 0; i < cur_count_; ++i) {
      Segment& s = cur_[i];
      s.label = find(s.label);
      pieces_[static_cast<size_t>(s.label)].seen = y;
    }
    for (size_t i = 0; i < prev_count_; ++i) {
      const int32_t root = find(prev_[i].label);
      Piece& p = pieces_[static_cast<size_t>(root)];
      if (p.seen == y) continue;
      p.seen = y;
      done(p.left, p.right, p.top, p.bottom);
      free_.push_back(root);
    }
    for (const int32_t j : joined_) free_.push_back(j);
    joined_.clear();
    prev_.swap(cur_);
    prev_count_ = cur_count_;
  }

  // After the last row: every piece still open is complete.
  template <class Done>
  void close_all(Done done) {
    for (size_t i = 0; i < prev_count_; ++i) {
      Piece& p = pieces_[static_cast<size_t>(prev_[i].label)];  // each a piece's own label
      if (p.seen == INT32_MAX) continue;
      p.seen = INT32_MAX;
      done(p.left, p.right, p.top, p.bottom);
    }
    prev_count_ = 0;
  }

 private:
  struct Segment {
    int32_t start, end, label;
  };
  struct Piece {
    int32_t left, right, top, bottom;  // right: the column after
    int32_t parent;
    int32_t seen;  // the last row that continued it or found it complete
  };
  static bool reaches(const Segment& s, int32_t start) {
    return kDiagonal ? s.end >= start : s.end > start;
  }
  static bool starts_within(const Segment& s, int32_t end) {
    return kDiagonal ? s.start <= end : s.start < end;
  }
  int32_t new_piece(Piece p) {
    int32_t label;
    if (!free_.empty()) {
      label = free_.back();
      free_.pop_back();
      p.parent = label;
      pieces_[static_cast<size_t>(label)] = p;
    } else {
      label = static_cast<int32_t>(pieces_.size());
      p.parent = label;
      pieces_.push_back(p);
    }
    return label;
  }
  int32_t find(int32_t i) {
    while (pieces_[static_cast<size_t>(i)].parent != i) {
      Piece& p = pieces_[static_cast<size_t>(i)];
      p.parent = pieces_[static_cast<size_t>(p.parent)].parent;
      i = p.parent;
    }
    return i;
  }

  int32_t width_;
  std::vector<Segment> prev_, cur_;
  size_t prev_count_ = 0, cur_count_ = 0;
  std::vector<Piece> pieces_;
  std::vector<int32_t> free_;    // labels given back
  std::vector<int32_t> joined_;  // labels joined to others on this row
};

// The pass of the specks found from the run bytes: marks the boxes of the
// small pieces in the ring and rebuilds each row once no later piece can
// mark it.
template <bool kDiagonal>
void speck_pieces_pass(BitmapHeader* image, MarkerRing& ring, int32_t max_width,
                       int32_t max_height, std::vector<uint8_t*>* replaced) {
  const int32_t height = static_cast<int32_t>(image->height);
  const int32_t width = static_cast<int32_t>(image->width);
  SpeckPieces<kDiagonal> pieces(image->width);
  auto done = [&](int32_t left, int32_t right, int32_t top, int32_t bottom) {
    if (ring.rows() > 0 && right - left <= max_width && bottom - top + 1 <= max_height) {
      ring.mark_box(left, top, std::min(right, width), bottom);
    }
  };
  for (int32_t y = 0; y < height; ++y) {
    check_abort();
    pieces.row(image->lines[y].runs, y, done);
    if (ring.rows() > 0 && y >= ring.rows()) apply_marks(image, ring, y - ring.rows(), max_width, replaced);
  }
  pieces.close_all(done);
  if (ring.rows() > 0) {
    for (int32_t y = std::max(0, height - ring.rows()); y < height; ++y) {
      apply_marks(image, ring, y, max_width, replaced);
    }
  }
}

}  // namespace

void isolated_specks_by_object_finder_for_tests(bool on) {
  test_hooks().speck_finder_by_object_table = on;
}

void find_iso_specks(BitmapHeader* image, int mode, ObjectReportFn callback, int32_t max_width,
                     int32_t max_height, std::vector<uint8_t*>* replaced) {
  const ObjectScan scan = object_scan_options(OptionValues::from_store());
  const bool keep = objects_take_keep_order();
  {
    const int32_t height = static_cast<int32_t>(image->height);
    const int32_t width = static_cast<int32_t>(image->width);
    // No object is higher than the image: a taller ring would stay unused.
    MarkerRing ring(std::clamp(max_height, 0, height), image->width);
    // The lean finder holds coordinates as the object records do only
    // within 16 bits; a report or a callback wants the object table.
    if (mode == 0 && callback == nullptr && !test_hooks().speck_finder_by_object_table &&
        width <= INT16_MAX && height <= INT16_MAX) {
      // The object table as the finder leaves it: empty but for what the
      // end of the run adds.
      clear_object_tables();
      if (iso_speck_connectivity() < 0) {
        speck_pieces_pass<true>(image, ring, max_width, max_height, replaced);
      } else {
        speck_pieces_pass<false>(image, ring, max_width, max_height, replaced);
      }
      finish_object_run(image, scan, keep, mode, callback);
      return;
    }
    ObjectFinder finder(image->width, iso_speck_connectivity() < 0);
    auto close = [&](int32_t index) {
      const BlackObject o = object_tables().list[index];
      ObjectFinder::delete_object(index);
      if (ring.rows() > 0 && o.right - o.left <= max_width && o.bottom - o.top + 1 <= max_height) {
        ring.mark_box(o.left, o.top, std::min<int32_t>(o.right, width), o.bottom);
      }
    };
    for (int32_t y = 0; y < height; ++y) {
      check_abort();
      finder.begin_row(y);
      finder.add_row_runs(&image->lines[y], 0, width);
      finder.end_row(true, close);
      if (ring.rows() > 0 && y >= ring.rows()) apply_marks(image, ring, y - ring.rows(), max_width, replaced);
    }
    // The objects of the last row are complete too, and the rows the ring
    // still holds have seen every mark they can get.
    finder.close_open_objects(close);
    if (ring.rows() > 0) {
      for (int32_t y = std::max(0, height - ring.rows()); y < height; ++y) {
        apply_marks(image, ring, y, max_width, replaced);
      }
    }
  }
  finish_object_run(image, scan, keep, mode, callback);
}

}  // namespace qz
