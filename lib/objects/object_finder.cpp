/*
 * Labels connected black runs row by row against a global object table, so constructing a second
 * finder empties the records of one still running. For each row the caller runs begin_row, then
 * add_run or add_row_runs with the runs from left to right, then end_row, which turns the current
 * segments into the previous ones. Merges go through an alias table that matters for one row:
 * lookups follow it until the row ends, when its entries are reset and the absorbed indexes become
 * reusable.
 */
#include "lib/objects/object_finder.h"

#include <algorithm>
#include <climits>

#include "lib/objects/object_arrays.h"
#include "lib/base/memory.h"
#include "lib/base/errors.h"
#include "lib/image/model/line_cursor.h"

namespace qz {
namespace {

// Ends every row's segment list: it reaches every run and starts after all.
constexpr int32_t kEndMarker = INT32_MAX;

uint16_t add_saturated(uint16_t a, uint32_t b) {
  const uint32_t sum = static_cast<uint32_t>(a) + b;
  return static_cast<uint16_t>(std::min<uint32_t>(sum, 65535));
}

}  // namespace

ObjectFinder::ObjectFinder(uint32_t width, bool diagonal)
    : diagonal_(diagonal), width_(static_cast<int32_t>(std::min<uint32_t>(width, INT32_MAX / 2))) {
  clear_object_tables();
  // Runs of a row are at least one column apart, so a row of width w has
  // at most (w + 1) / 2 of them; the end marker takes one more entry.
  capacity_ = width_ / 2 + 10;
  // Both segment rows share one block, and the initial end marker makes the first row see an empty
  // row above it.
  prev_ = QZ_ALLOC_ARRAY(Segment, 2 * static_cast<size_t>(capacity_));
  cur_ = prev_ + capacity_;
  prev_[0] = Segment{kEndMarker, kEndMarker, 0};
}

ObjectFinder::~ObjectFinder() {
  // The two pointers trade places after each row, so the lower one is the start of the shared
  // block.
  mem_free(prev_ < cur_ ? prev_ : cur_);
  if (alias_) mem_free(alias_);
  if (absorbed_) mem_free(absorbed_);
}

void ObjectFinder::begin_row(int32_t y) {
  row_ = y;
  cur_count_ = 0;
  prev_next_ = 0;
}

// Ends are exclusive: a segment over columns 3 to 5 has end 6, so a run starting at 6 meets it
// only at a corner, which counts only with diagonal connectivity.
bool ObjectFinder::reaches(const Segment& s, int32_t start) const {
  return diagonal_ ? s.end >= start : s.end > start;
}

bool ObjectFinder::starts_within(const Segment& s, int32_t end) const {
  return diagonal_ ? s.start <= end : s.start < end;
}

// The skip over segments left of the run stops at the end marker at the latest and is kept for
// later runs, which start further right. Touched segments are not skipped, since the next run may
// touch them too. The leftmost touched object survives and takes in the others.
void ObjectFinder::add_run(int32_t start, int32_t end) {
  // Keep the row's runs increasing and apart, inside the row.
  if (cur_count_ > 0) start = std::max(start, cur_[cur_count_ - 1].end + 1);
  start = std::max(start, 0);
  end = std::min(end, width_);
  if (end <= start) return;
  while (!reaches(prev_[prev_next_], start)) ++prev_next_;
  int32_t k = prev_next_;
  int32_t index;
  if (starts_within(prev_[k], end)) {
    index = resolve(prev_[k].object);
    join(index, start, end);
    for (++k; starts_within(prev_[k], end); ++k) {
      const int32_t other = resolve(prev_[k].object);
      if (other == index) {
        // The run closes the gap between two segments of one object from below. Over segments of
        // objects 1, 2, 1 it absorbs 2 and then meets 1 again.
        object_tables().list[index].flags |= kObjClosesAround;
      } else {
        absorb(index, other);
      }
    }
  } else {
    index = new_object(start, end);
  }
  cur_[cur_count_++] = Segment{start, end, index};
}

void ObjectFinder::add_row_runs(LineRecord* line, int32_t from, int32_t to) {
  to = std::min(to, width_);
  if (from >= to) return;
  if (from > 0) {
    if (line_cursor_seek(line, from) != 0) return;
  } else {
    from = 0;
    line_cursor_rewind(line);
  }
  while (!line->at_end) {
    // pos is the column after the run: pos 12 with len 5 covers columns 7 to 11.
    const int32_t run_start = static_cast<int32_t>(line->pos - line->len);
    if (run_start >= to) break;
    if (line->colour == kBlack && line->len > 0) {
      add_run(std::max(run_start, from), std::min(static_cast<int32_t>(line->pos), to));
    }
    line_cursor_next(line);
  }
}

int32_t ObjectFinder::new_object(int32_t start, int32_t end) {
  ObjectTables& t = object_tables();
  BlackObject o;
  o.left = o.seed = static_cast<int16_t>(start);
  o.right = static_cast<int16_t>(end);
  o.top = o.bottom = static_cast<int16_t>(row_);
  o.pixels = add_saturated(0, static_cast<uint32_t>(end - start));
  o.longest_run = static_cast<uint8_t>(std::min(end - start, 255));
  int32_t index;
  if (t.free_count > 0) {
    index = t.free_list[--t.free_count];
    t.list[index] = o;
  } else {
    index = array_append(&t.list, &t.count, &t.capacity, o);
  }
  // Appending may have outgrown the alias table, so room is made before the write.
  ensure_alias_room();
  alias_[index] = index;
  return index;
}

void ObjectFinder::join(int32_t index, int32_t start, int32_t end) {
  BlackObject& o = object_tables().list[index];
  const int32_t length = end - start;
  o.left = static_cast<int16_t>(std::min<int32_t>(o.left, start));
  o.right = static_cast<int16_t>(std::max<int32_t>(o.right, end));
  o.longest_run = static_cast<uint8_t>(std::max<int32_t>(o.longest_run, std::min(length, 255)));
  // Tested before bottom moves to this row: a bottom already here means an earlier run of the row
  // belongs to the object.
  if (o.bottom == static_cast<int16_t>(row_)) o.flags |= kObjManyRuns;
  o.bottom = static_cast<int16_t>(row_);
  o.pixels = add_saturated(o.pixels, static_cast<uint32_t>(length));
}

void ObjectFinder::absorb(int32_t into, int32_t other) {
  ObjectTables& t = object_tables();
  BlackObject& a = t.list[into];
  const BlackObject b = t.list[other];
  a.left = std::min(a.left, b.left);
  a.right = std::max(a.right, b.right);
  // The seed belongs to the top row, so it changes only when the absorbed object starts higher; on
  // a tie the survivor keeps its own.
  if (b.top < a.top) {
    a.top = b.top;
    a.seed = b.seed;
  }
  a.bottom = std::max(a.bottom, b.bottom);
  a.longest_run = std::max(a.longest_run, b.longest_run);
  a.flags = static_cast<uint8_t>(a.flags | b.flags | kObjManyRuns);
  a.pixels = add_saturated(a.pixels, b.pixels);
  t.list[other].left = t.list[other].top = kDeletedMark;
  // Segments that still name the absorbed object are renamed at the end
  // of the row; until then its index is not reused.
  alias_[other] = into;
  array_append(&absorbed_, &absorbed_count_, &absorbed_capacity_, other);
}

// Finds the surviving object and shortens the path: with 5 -> 3 -> 1, resolving 5 returns 1 and
// leaves 5 pointing straight at 1.
int32_t ObjectFinder::resolve(int32_t index) {
  int32_t root = index;
  while (alias_[root] != root) root = alias_[root];
  while (alias_[index] != root) {
    const int32_t next = alias_[index];
    alias_[index] = root;
    index = next;
  }
  return root;
}

// A later run may have absorbed the object of an earlier segment in this row, so renaming must
// precede the alias reset in end_row_bookkeeping.
void ObjectFinder::resolve_current() {
  if (absorbed_count_ == 0) return;
  for (int32_t i = 0; i < cur_count_; ++i) cur_[i].object = resolve(cur_[i].object);
}

void ObjectFinder::end_row_bookkeeping() {
  ObjectTables& t = object_tables();
  for (int32_t i = 0; i < absorbed_count_; ++i) {
    const int32_t index = absorbed_[i];
    alias_[index] = index;
    array_append(&t.free_list, &t.free_count, &t.free_capacity, index);
  }
  absorbed_count_ = 0;
  std::swap(prev_, cur_);
  prev_count_ = cur_count_;
  prev_[prev_count_] = Segment{kEndMarker, kEndMarker, 0};
  cur_count_ = 0;
  prev_next_ = 0;
}

void ObjectFinder::ensure_alias_room() {
  const ObjectTables& t = object_tables();
  if (alias_capacity_ >= t.count) return;
  // Growing to the list's capacity avoids a reallocation for each new object.
  const int32_t grown = std::max(t.capacity, t.count);
  alias_ = static_cast<int32_t*>(
      alias_ ? mem_realloc(alias_, sizeof(int32_t) * static_cast<size_t>(grown))
             : QZ_ALLOC(sizeof(int32_t) * static_cast<size_t>(grown)));
  if (!alias_) fatal_out_of_memory();
  alias_capacity_ = grown;
}

// Call once per live index; a duplicate on the free list would give two new objects the same
// record.
void ObjectFinder::delete_object(int32_t index) {
  ObjectTables& t = object_tables();
  t.list[index].left = t.list[index].top = kDeletedMark;
  array_append(&t.free_list, &t.free_count, &t.free_capacity, index);
}

}  // namespace qz
