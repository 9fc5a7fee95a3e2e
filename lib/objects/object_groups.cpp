/*
 * Joins neighbouring records of an object list into numbered groups, and turns objects into
 * coloured spans painted into an image. Grouping takes ungrouped records in list order as seeds,
 * grows a box from each to the left and then the right, and appends the box as a new record; it
 * relies on the list being ordered by top row. The mask functions only queue spans per row in a
 * MaskPainter, and the target's pixels stay unchanged until its commit is called.
 */
#include "lib/objects/object_groups.h"

#include <algorithm>
#include <cstring>

#include "lib/base/errors.h"
#include "lib/base/memory.h"
#include "lib/objects/object_arrays.h"
#include "lib/image/model/bit_rows.h"
#include "lib/image/model/row_stager.h"
#include "lib/image/model/run_cursor.h"

namespace qz {

// ---- Grouping -------------------------------------------------------------

int grow_group(GroupRun& run, int32_t seed, int direction, BlackObject& group) {
  BlackObject* list = run.set->list;
  const BlackObject s = list[seed];
  const bool leftward = direction == 1;
  int32_t edge = leftward ? s.left : s.right;
  int joined = 0;
  // Joining moves edge and can lower the group's bottom, so a record passed over earlier may come
  // within reach on a later pass. With h_gap 5 and a seed whose left is 100, a record with right
  // 82 fails (gap 18) until one spanning 85 to 96 joins and moves edge to 85 (gap 3).
  for (bool added = true; added;) {
    added = false;
    for (int32_t k = seed + 1; k < run.records; ++k) {
      BlackObject& o = list[k];
      if (o.top > group.bottom + run.v_gap) break;
      if (o.group != 0 || object_deleted(o) || !run.selected(k)) continue;
      if (leftward) {
        if (o.left > s.right || edge - o.right > run.h_gap) continue;
        edge = std::min<int32_t>(edge, o.left);
      } else {
        if (o.right < s.left || o.left - edge > run.h_gap) continue;
        edge = std::max<int32_t>(edge, o.right);
      }
      group.left = std::min(group.left, o.left);
      group.top = std::min(group.top, o.top);
      group.right = std::max(group.right, o.right);
      group.bottom = std::max(group.bottom, o.bottom);
      o.group = group.group;
      added = true;
      joined = 1;
    }
  }
  return joined;
}

int16_t group_objects(ImageObjects* set, int32_t h_gap, int32_t v_gap, const uint32_t* selection,
                      uint32_t selection_length) {
  if (set->count < 2) return 0;
  GroupRun run;
  run.set = set;
  run.h_gap = h_gap;
  run.v_gap = v_gap;
  run.records = set->count;
  // A selection whose numbers all lie beyond the list still fills chosen, with zeros, so nothing
  // is grouped; a null or zero-length one lets every record take part.
  if (selection && selection_length != 0) {
    run.chosen.assign(static_cast<size_t>(set->count), 0);
    for (uint32_t i = 0; i < selection_length; ++i) {
      if (selection[i] < static_cast<uint32_t>(set->count)) run.chosen[selection[i]] = 1;
    }
  }
  for (int32_t i = 1; i < run.records; ++i) {
    check_abort();
    const BlackObject& seed = set->list[i];
    if (seed.group != 0 || object_deleted(seed) || !run.selected(i)) continue;
    BlackObject group;
    group.left = seed.left;
    group.top = seed.top;
    group.right = seed.right;
    group.bottom = seed.bottom;
    group.flags = kObjGroup;
    group.group = set->group_counter + 1;
    grow_group(run, i, 1, group);
    // The rightward chain starts from the seed's own right edge but inherits the box, so a bottom
    // lowered by the leftward chain extends its vertical reach.
    grow_group(run, i, 0, group);
    set->list[i].group = group.group;
    ++set->group_counter;
    // A seed that found no neighbour still gets a record. The append can replace the list pointer,
    // so the seed reference must not be used after it.
    array_append(&set->list, &set->count, &set->capacity, group);
  }
  return 0;
}

// ---- Masks ------------------------------------------------------------------

MaskPainter::MaskPainter(BitmapHeader* target) : target_(target), rows_(target->height) {}

void MaskPainter::span(int32_t row, int32_t x0, int32_t x1, uint8_t colour) {
  if (row < 0 || row >= static_cast<int32_t>(target_->height)) return;
  x0 = std::max(x0, 0);
  x1 = std::min(x1, static_cast<int32_t>(target_->width));
  if (x1 <= x0) return;
  std::vector<Span>& spans = rows_[static_cast<size_t>(row)];
  // Touching spans of one colour in order are merged as they come.
  if (!spans.empty() && spans.back().colour == colour && spans.back().x1 >= x0 &&
      spans.back().x0 <= x0) {
    spans.back().x1 = std::max(spans.back().x1, x1);
    return;
  }
  spans.push_back(Span{x0, x1, colour});
}

void MaskPainter::commit() {
  RowStager stager;
  for (size_t y = 0; y < rows_.size(); ++y) {
    std::vector<Span>& spans = rows_[y];
    if (spans.empty()) continue;
    check_abort();
    LineRecord& line = target_->lines[y];
    // The row is painted in a copy of its own (work id) and staged.
    const size_t n = line.runs ? row_byte_size(line.runs) : 0;
    LineRecord scratch{};
    if (n != 0) {
      scratch.runs = static_cast<uint8_t*>(QZ_ALLOC(n + 8));
      std::memcpy(scratch.runs, line.runs, n);
      std::memset(scratch.runs + n, 0, 8);
    }
    paint_spans(&scratch, target_->width, spans.data(), spans.size());
    // The size is measured again because painting can change the row's length.
    stager.stage(&line, scratch.runs, row_byte_size(scratch.runs), 8);
  }
  stager.commit();
  rows_.assign(rows_.size(), {});
}

void mask_rectangle(MaskPainter& target, const BlackObject& box, uint8_t colour) {
  for (int32_t y = std::max<int32_t>(box.top, 0); y <= box.bottom; ++y) {
    target.span(y, box.left, box.right, colour);
  }
}

namespace {

struct Piece {
  int32_t row, x0, x1, label;
};

int32_t find_root(std::vector<int32_t>& parent, int32_t i) {
  while (parent[static_cast<size_t>(i)] != i) {
    // Pointing each visited entry at its grandparent shortens later searches: in the chain 3, 2,
    // 1, 0, entry 3 then points at 1.
    parent[static_cast<size_t>(i)] = parent[static_cast<size_t>(parent[static_cast<size_t>(i)])];
    i = parent[static_cast<size_t>(i)];
  }
  return i;
}

}  // namespace

void mask_object_shape(MaskPainter& target, const BitmapHeader* source, const BlackObject& object,
                       bool diagonal, uint8_t colour) {
  if (object_deleted(object) || object.top < 0) return;
  const int32_t left = std::max<int32_t>(object.left, 0);
  const int32_t right = object.right;
  const int32_t last = std::min<int32_t>(object.bottom, static_cast<int32_t>(source->height) - 1);
  std::vector<Piece> pieces;
  std::vector<int32_t> parent;
  size_t prev_begin = 0, prev_end = 0;
  int32_t seed_label = -1;
  for (int32_t y = object.top; y <= last; ++y) {
    const size_t begin = pieces.size();
    size_t j = prev_begin;
    for (const Run r : black_runs(source->lines[y])) {
      const int32_t x0 = std::max(static_cast<int32_t>(r.start), left);
      const int32_t x1 = std::min(static_cast<int32_t>(r.end()), right);
      if (static_cast<int32_t>(r.start) >= right) break;
      if (x1 <= x0) continue;
      const int32_t label = static_cast<int32_t>(parent.size());
      parent.push_back(label);
      pieces.push_back(Piece{y, x0, x1, label});
      // Runs of the row above that meet this one (a corner too when
      // diagonal) are the same piece.
      while (j < prev_end && (diagonal ? pieces[j].x1 < x0 : pieces[j].x1 <= x0)) ++j;
      // j stays put here because a wide run above may also meet the next run of this row. An upper
      // piece with x1 5 and a run with x0 5 touch only at a corner, so they join only when
      // diagonal.
      for (size_t k = j; k < prev_end && (diagonal ? pieces[k].x0 <= x1 : pieces[k].x0 < x1);
           ++k) {
        const int32_t a = find_root(parent, pieces[k].label);
        const int32_t b = find_root(parent, label);
        // If run 2 meets pieces 0 and 1, 2 goes under 0 and then 0 under 1, which leaves all three
        // with root 1.
        if (a != b) parent[static_cast<size_t>(b)] = a;
      }
      if (y == object.top && x0 <= object.seed && object.seed < x1) seed_label = label;
    }
    // A row without pieces leaves this range empty, so nothing connects across a blank row.
    prev_begin = begin;
    prev_end = pieces.size();
  }
  if (seed_label < 0) return;
  // The root is looked up only after the last row, since a lower run can still merge pieces and
  // change it.
  const int32_t root = find_root(parent, seed_label);
  for (const Piece& p : pieces) {
    if (find_root(parent, p.label) == root) target.span(p.row, p.x0, p.x1, colour);
  }
}

}  // namespace qz
