/*
 * Finds the 4-connected black objects in a rectangle of a run-coded image, hands them out as
 * counted references, and supplies their masks for painting and for separating shapes that cross.
 * Objectize walks the rows upward, joining each run to those it meets in the row below; a finished
 * object goes through emit into records_, and its mask, when recorded, into masks_ at the same
 * index. A reference to a set holds an index, so it survives growth of the records, and the last
 * one dropped ends the set. A mask not recorded is found by scanning the record's box again.
 */
#include "lib/objects/object_engine.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "lib/base/errors.h"
#include "lib/base/tb_exception.h"
#include "lib/objects/tb_image.h"
#include "lib/image/model/run_bytes.h"

namespace qz {

// ---- records and criteria -------------------------------------------------

int64_t object_quantity(const ObjectRecord& r, int32_t code) {
  // Edges are inclusive: columns 10 .. 14 and rows 3 .. 5 make 5 x 3 = 15 pixels, and 7 black ones
  // give 700 / 15 = 46 percent, rounded down.
  const int64_t width = int64_t{r.right} - r.left + 1;
  const int64_t height = int64_t{r.bottom} - r.top + 1;
  switch (code) {
    case kCritLeft: return r.left;
    case kCritRight: return r.right;
    case kCritWidth: return width;
    case kCritHeight: return height;
    case kCritTop: return r.top;
    case kCritBottom: return r.bottom;
    case kCritCount: return r.count;
    case kCritPercentBlack: {
      // In 64 bits: count x 100 passes 32 bits beyond 21 million pixels.
      const int64_t area = width * height;
      return area > 0 ? int64_t{r.count} * 100 / area : 0;
    }
    case kCritFirstColumn: return r.first_column;
    case kCritFlags: return r.flags;
    default: return 0;
  }
}

bool passes_criteria(const ObjectRecord& r, const GrowArray<FilterCriterion>& criteria) {
  // Every criterion must hold, so an empty list passes any record. Flag bits 1, 2 and 4 accept
  // equal, less and greater, and they combine: 5 means at least the value. A criterion with none
  // of the three bits refuses each record, while one whose code is out of range is skipped.
  for (const FilterCriterion& c : criteria) {
    if (c.code < kCritLeft || c.code > kCritFlags) continue;
    const int64_t q = object_quantity(r, c.code);
    const bool pass = ((c.flags & 1) && q == c.value) || ((c.flags & 2) && q < c.value) ||
                      ((c.flags & 4) && q > c.value);
    if (!pass) return false;
  }
  return true;
}

// The sides are differences of the shared edges: columns 0 .. 10 and 5 .. 20 with rows 0 .. 4 in
// both give 5 x 4 = 20. Boxes that share a single row or column give 0, like boxes that are apart.
int64_t Overlap(const ObjectRecord& a, const ObjectRecord& b) {
  const int64_t top = std::max(a.top, b.top), bottom = std::min(a.bottom, b.bottom);
  const int64_t left = std::max(a.left, b.left), right = std::min(a.right, b.right);
  if (top > bottom || left > right) return 0;
  return (right - left) * (bottom - top);
}

// ---- references and lists ------------------------------------------------

ObjectRef::ObjectRef(ObjectSet* set, int32_t index) : set_(set), index_(index) { hold(); }

ObjectRef ObjectRef::Rectangle(int32_t top, int32_t bottom, int32_t left, int32_t right) {
  ObjectRef ref;
  // Copies of the reference share this block; hold() counts the first user and the last drop()
  // deletes it.
  ref.standalone_ = new Standalone;
  ref.standalone_->record.top = top;
  ref.standalone_->record.bottom = bottom;
  ref.standalone_->record.left = left;
  ref.standalone_->record.right = right;
  ref.hold();
  return ref;
}

ObjectRef::ObjectRef(const ObjectRef& other)
    : set_(other.set_), index_(other.index_), standalone_(other.standalone_) {
  hold();
}

ObjectRef& ObjectRef::operator=(const ObjectRef& other) {
  if (this != &other) {
    // drop() may destroy the old set and whatever it owns, so the new fields are read from keep
    // and do not depend on other still being there.
    ObjectRef keep(other);  // held before the old one is dropped
    drop();
    set_ = keep.set_;
    index_ = keep.index_;
    standalone_ = keep.standalone_;
    hold();
  }
  return *this;
}

ObjectRef::~ObjectRef() { drop(); }

void ObjectRef::hold() {
  if (set_) ++set_->references_;
  if (standalone_) ++standalone_->references;
}

// The destructor runs this and it may not throw, so a failure in RemoveObjects is caught and the
// set is deleted here instead. After a successful removal the set is not touched again.
void ObjectRef::drop() noexcept {
  if (standalone_ && --standalone_->references == 0) delete standalone_;
  if (set_ && --set_->references_ == 0) {
    TbImage* image = set_->image_;
    bool removed = false;
    if (image) {
      try {
        image->RemoveObjects(set_);
        removed = true;
      } catch (...) {
        // Not attached to its image after all: destroyed below.
      }
    }
    if (!removed) delete set_;
  }
  // Cleared so that a second drop() finds nothing left to count down.
  set_ = nullptr;
  standalone_ = nullptr;
  index_ = -1;
}

// The pointer leads into records_ and holds only until that array grows, so fetch it again after a
// scan. Null for a reference with no target or with an index out of range.
const ObjectRecord* ObjectRef::record() const {
  if (standalone_) return &standalone_->record;
  if (set_ && index_ >= 0 && index_ < set_->records_.length()) return &set_->records_[index_];
  return nullptr;
}

const ObjectRecord& ObjectRef::record_or_raise() const {
  const ObjectRecord* r = record();
  if (!r) raise_error(kErrNoRecord);
  return *r;
}

// The order is that of record addresses, which within one set is the order of the indexes. The
// search finds the first entry not below the key, so a second reference to a listed record goes in
// front of the first and both stay. The new entry is appended, then swapped down to its place.
void ObjectList::insert_sorted(const ObjectRef& ref) {
  const ObjectRecord* key = ref.record();
  int32_t at = first.length();
  for (int32_t lo = 0, hi = first.length(); lo < hi;) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (first[mid].record() < key) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
    at = lo;
  }
  first.push_back(ref);
  for (int32_t i = first.length() - 1; i > at; --i) std::swap(first[i], first[i - 1]);
}

// Needs a list kept in the address order of insert_sorted; of several references to the same
// record it may return any one.
int32_t ObjectList::find_sorted(const ObjectRecord* record) const {
  int32_t lo = 0, hi = first.length();
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    const ObjectRecord* r = first[mid].record();
    if (r == record) return mid;
    if (r < record) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return -1;
}

// ---- the set ----------------------------------------------------------------

ObjectSet::ObjectSet(TbImage* image) : image_(image) {
  constexpr int32_t kLargest = 2147483647;
  // Objectize reads these by number: 31 set to 1 records masks, 32 and 37 ask for room ahead, and
  // 38 is the least growth step, raised to 10 when smaller.
  props_.Add("Record Masks", 31, new LongParameter(0, 0, kLargest));
  props_.Add("Initial Runs Size", 32, new LongParameter(0, 0, kLargest));
  props_.Add("Initial Objects Size", 37, new LongParameter(1000, 0, kLargest));
  props_.Add("Minimum Objects Allocation", 38, new LongParameter(1000, 0, kLargest));
}

ObjectSet::~ObjectSet() = default;

// Accepts only a pointer into the present records_ block; one fetched before the array grew has to
// be fetched again.
int32_t ObjectSet::index_of(const ObjectRecord* record) const {
  if (!record || records_.empty()) return -1;
  const ObjectRecord* first = records_.data();
  if (record < first || record >= first + records_.length()) return -1;
  return static_cast<int32_t>(record - first);
}

// The state of one scan: the open objects and the runs of two rows.
struct ObjectSet::Scan {
  struct Open {
    // Columns count from the rectangle's left edge until emit_open shifts them. The scan runs
    // upward, so opened_row is the object's bottom row.
    int32_t left, right, opened_row, count, first_column, flags;
    int32_t continued_row;  // the row that last continued the object
    bool alive;
    GrowArray<int32_t> runs{50};  // (row, first, last) triples when masks are recorded
  };
  struct RowRun {
    int32_t start, end;  // half-open, relative to the rectangle's left column
    int32_t object;
  };
  std::vector<Open> pool;
  std::vector<int32_t> free_slots;
  std::vector<RowRun> below, current;

  // A reused slot still holds the numbers of its last object, so the caller sets every field. A
  // new slot may move the pool, which ends references taken into it before.
  int32_t open_object() {
    if (!free_slots.empty()) {
      const int32_t i = free_slots.back();
      free_slots.pop_back();
      return i;
    }
    pool.emplace_back();
    return static_cast<int32_t>(pool.size() - 1);
  }
  void close(int32_t i) {
    pool[i].alive = false;
    pool[i].runs.clear();
    free_slots.push_back(i);
  }
};

void ObjectSet::emit(const ObjectRecord& record, const GrowArray<int32_t>* runs, bool record_masks) {
  // A refused object leaves neither record nor mask, so the two arrays stay in step.
  if (!passes_criteria(record, criteria_)) return;
  // The step is the least growth: a full array at least doubles, so that a
  // page of a hundred thousand specks is not copied a hundred times.
  if (records_.length() == records_.capacity()) {
    records_.set_grow_step(std::max(records_.length(), min_growth_));
  }
  records_.push_back(record);
  if (!record_masks) return;
  // Records without a mask get an empty one, so that mask i belongs to record i; Mask() takes an
  // empty one as not found yet.
  if (masks_.length() < records_.length() - 1) masks_.SetLength(records_.length() - 1);
  LineImage mask;
  mask.first_row = record.top;
  mask.rows.SetLength(record.bottom - record.top + 1);
  // After a merge the triples are no longer in row order, so each is placed by its own row number,
  // with the record's top as row 0.
  for (int32_t k = 0; k + 2 < runs->length(); k += 3) {
    const int32_t row = (*runs)[k];
    mask.rows[row - record.top].push_back(Interval{(*runs)[k + 1], (*runs)[k + 2]});
  }
  if (masks_.length() == masks_.capacity()) masks_.set_grow_step(std::max(masks_.length(), 50));
  masks_.push_back(std::move(mask));
}

// Pixels outside the inclusive rectangle are cut off, so an object crossing its edge is recorded
// by its inner part alone. Records already in the set stay, and only new ones that pass the
// criteria get a reference in list. A rectangle that is empty or reaches outside the image raises
// kErrBadSelector.
void ObjectSet::Objectize(TbImage& image, int32_t top, int32_t bottom, int32_t left, int32_t right,
                          ObjectList& list) {
  const int32_t height = image.height(), width = image.width();
  if (top < 0 || left < 0 || bottom >= height || right >= width || top > bottom || left > right) {
    raise_error(kErrBadSelector);
  }
  const bool record_masks = props_.GetLong(PARAM_CURRENT, 31) == 1;
  // The room asked for ahead is a hint: never more than the rectangle can
  // hold (4-connected objects are at least a pixel apart), nor more than a
  // million records; the arrays grow beyond it as objects are found.
  const int64_t most = std::min<int64_t>(
      (int64_t{right} - left + 2) / 2 * ((int64_t{bottom} - top + 2) / 2) + 1, int64_t{1} << 20);
  if (record_masks) {
    masks_.set_grow_step(50);
    // Lengthening and then shortening only asks for room; the entries already there are kept.
    const int32_t keep = masks_.length();
    masks_.SetLength(keep + static_cast<int32_t>(std::min<int64_t>(props_.GetLong(PARAM_CURRENT, 32), most)));
    masks_.SetLength(keep);
  }
  {
    const int32_t keep = records_.length();
    records_.SetLength(keep + static_cast<int32_t>(std::min<int64_t>(props_.GetLong(PARAM_CURRENT, 37), most)));
    records_.SetLength(keep);
    // A step of 0 would copy the array at every record.
    min_growth_ = std::max(props_.GetLong(PARAM_CURRENT, 38), 10);
    records_.set_grow_step(min_growth_);
  }
  if (masks_.length() < records_.length() && record_masks) masks_.SetLength(records_.length());
  const int32_t first_new = records_.length();

  Scan scan;
  scan.pool.reserve(static_cast<size_t>(right - left + 2));
  const uint32_t window_end = static_cast<uint32_t>(right) + 1;
  auto emit_open = [&](int32_t i, int32_t top_row) {
    const Scan::Open& o = scan.pool[i];
    ObjectRecord r;
    r.top = top_row;
    r.bottom = o.opened_row;
    r.left = o.left + left;
    r.right = o.right + left;
    r.count = o.count;
    r.first_column = o.first_column + left;
    r.flags = o.flags;
    if (record_masks) {
      GrowArray<int32_t> runs(0);
      runs.Assign(o.runs);
      // Only the two columns of a triple move: with left = 100, (7, 3, 5) becomes (7, 103, 105).
      // The work is done on a copy, so the slot's own runs stay relative.
      for (int32_t k = 1; k < runs.length(); k += 3) {
        runs[k] += left;
        runs[k + 1] += left;
      }
      emit(r, &runs, true);
    } else {
      emit(r, nullptr, false);
    }
  };

  for (int32_t y = bottom; y >= top; --y) {
    check_abort();
    // The row's black runs inside the rectangle.
    scan.current.clear();
    RunReader reader(image.Row(y)->bytes());
    uint32_t length = 0, at = 0;
    while (at < window_end && reader.next(length)) {
      const uint32_t start = at;
      at += length;
      if (reader.colour() != kBlack) continue;
      // Clips the run to the rectangle: with columns 10 .. 19, a run over 5 .. 12 has start 5 and
      // at 13, and is stored as 0 .. 3 with the end excluded.
      const uint32_t a = std::max(start, static_cast<uint32_t>(left));
      const uint32_t b = std::min(at, window_end);
      if (b > a) {
        scan.current.push_back(Scan::RowRun{static_cast<int32_t>(a) - left, static_cast<int32_t>(b) - left, -1});
      }
    }
    // Both rows are in column order, so a run below that ends at or before this run's start cannot
    // meet a later one either, and j0 need not go back.
    size_t j0 = 0;
    for (size_t i = 0; i < scan.current.size(); ++i) {
      const int32_t a = scan.current[i].start, b = scan.current[i].end;
      while (j0 < scan.below.size() && scan.below[j0].end <= a) ++j0;
      int32_t o = -1;
      // Runs meet only when they share a column: one below that ends at 3 does not meet one
      // starting at 3, so diagonal neighbours stay separate. A wide run below remains at j0 and
      // can meet several runs of this row.
      for (size_t j = j0; j < scan.below.size() && scan.below[j].start < b; ++j) {
        const int32_t p = scan.below[j].object;
        if (o < 0) {
          o = p;
          Scan::Open& ob = scan.pool[o];
          // An earlier run of this row has already continued the object, so it forks here on its
          // way up.
          if (ob.continued_row == y) ob.flags |= kObjectBranches;
          ob.continued_row = y;
          ob.left = std::min(ob.left, a);
          ob.right = std::max(ob.right, b - 1);
          ob.count += b - a;
          // Overwritten by each run that continues the object, so it ends as the start of the
          // rightmost such run on the top row.
          ob.first_column = a;
        } else if (p == o) {
          // The run meets the same object through a second run below, so the gap between those two
          // runs is closed in from above.
          scan.pool[o].flags |= kObjectHole | kObjectBranches;
        } else {
          // Another object meets this one: it is merged in.
          Scan::Open& ob = scan.pool[o];
          Scan::Open& gone = scan.pool[p];
          // This run's own pixels were counted when the first object was met, so only those of the
          // other object are added here.
          ob.left = std::min(ob.left, gone.left);
          ob.right = std::max(ob.right, gone.right);
          ob.count += gone.count;
          ob.flags |= gone.flags | kObjectBranches;
          // The larger row is the lower one: objects opened at rows 40 and 52 merge into one whose
          // bottom is 52.
          ob.opened_row = std::max(ob.opened_row, gone.opened_row);
          if (record_masks) {
            for (int32_t v : gone.runs) ob.runs.push_back(v);
          }
          // The freed slot can be taken by a new object later in this same row, so every run that
          // carries its number, below or earlier in this row, is renamed first. The renaming also
          // lets a later meeting with the merged object count as a hole.
          for (auto& r : scan.below) {
            if (r.object == p) r.object = o;
          }
          for (size_t k = 0; k < i; ++k) {
            if (scan.current[k].object == p) scan.current[k].object = o;
          }
          scan.close(p);
        }
      }
      if (o < 0) {
        // No run below meets this one, so an object opens with this row as its bottom. The slot is
        // taken before the reference, because taking it may move the pool.
        o = scan.open_object();
        Scan::Open& ob = scan.pool[o];
        ob.left = a;
        ob.right = b - 1;
        ob.opened_row = y;
        ob.count = b - a;
        ob.first_column = a;
        ob.flags = 0;
        ob.continued_row = y;
        ob.alive = true;
        ob.runs.clear();
      }
      scan.current[i].object = o;
      if (record_masks) {
        GrowArray<int32_t>& runs = scan.pool[o].runs;
        runs.push_back(y);
        runs.push_back(a);
        runs.push_back(b - 1);
      }
    }
    // Objects of the row below that no run of this row continued end at
    // the row below.
    for (const Scan::RowRun& r : scan.below) {
      Scan::Open& ob = scan.pool[r.object];
      // An object can own several runs of the row below; close() clears alive, so the first of
      // them emits it and the others pass by.
      if (ob.alive && ob.continued_row != y) {
        emit_open(r.object, y + 1);
        scan.close(r.object);
      }
    }
    std::swap(scan.below, scan.current);
  }
  // Objects still open after the last row scanned reach the rectangle's top edge and end there.
  for (const Scan::RowRun& r : scan.below) {
    if (scan.pool[r.object].alive) {
      emit_open(r.object, top);
      scan.close(r.object);
    }
  }
  // Room for every new reference at once: growing by the list's step of 10
  // per append would copy the list once every ten objects.
  const int32_t had = list.first.length();
  list.first.SetLength(had + (records_.length() - first_new));
  list.first.SetLength(had);
  // Made by index once the scan is over. Each reference counts on the set, so dropping the list
  // can end the set if nothing else refers to it.
  for (int32_t i = first_new; i < records_.length(); ++i) list.append(ObjectRef(this, i));
}

// Gives the stored mask, or finds it once and stores it. The result refers into masks_, so use it
// before the set takes in more. The record must be one of this set's own.
const LineImage& ObjectSet::Mask(const ObjectRecord* record) {
  if (!record) raise_error(kErrBadSelector);
  const int32_t i = index_of(record);
  if (i < 0) raise_error(kErrNotInTable);
  if (masks_.length() < records_.length()) masks_.SetLength(records_.length());
  if (!masks_[i].rows.empty()) return masks_[i];
  if (!image_) raise_error(kErrNotInTable);
  // Found again on the record's rectangle by a set that records masks.
  const ObjectRecord r = *record;
  // A separate set keeps the extra records out of this one, and having no criteria it filters
  // nothing out.
  auto temp = std::make_unique<ObjectSet>(nullptr);
  temp->props_.SetLong(PARAM_CURRENT, 31, 1);
  ++temp->references_;  // the list below must not destroy it
  bool found = false;
  try {
    ObjectList list;
    temp->Objectize(*image_, r.top, r.bottom, r.left, r.right, list);
    for (int32_t k = 0; k < temp->records_.length(); ++k) {
      const ObjectRecord& t = temp->records_[k];
      // Parts of other objects may lie in the same box, so box, first column and pixel count must
      // all agree. The object itself lies wholly inside its box and is found again as long as the
      // image has not changed.
      if (t.top == r.top && t.bottom == r.bottom && t.left == r.left && t.right == r.right &&
          t.first_column == r.first_column && t.count == r.count) {
        masks_[i] = temp->masks_[k];
        found = true;
        break;
      }
    }
  } catch (...) {
    // The list is already destroyed here, so its references are gone and the unique_ptr is left as
    // the only owner.
    --temp->references_;
    throw;
  }
  --temp->references_;
  if (!found) raise_error(kErrNotInTable);
  return masks_[i];
}

void ObjectSet::Paint(const ObjectRef& reference, PositionList* rows) {
  const ObjectRecord* record = reference.record();
  if (!record) raise_error(kErrNoRecord);
  const LineImage& mask = Mask(record);
  // rows is indexed by image row and must reach as far as the object's bottom row.
  for (int32_t i = mask.rows.length() - 1; i >= 0; --i) {
    for (const Interval& iv : mask.rows[i]) insert_black_span(rows[mask.first_row + i], iv.first, iv.last);
  }
}

// A reference without a set paints only the outline of its rectangle, one pixel thick; a rectangle
// one row high is painted once.
void paint_reference(const ObjectRef& reference, PositionList* rows) {
  if (reference.set()) {
    reference.set()->Paint(reference, rows);
    return;
  }
  const ObjectRecord* r = reference.record();
  if (!r) raise_error(kErrNoRecord);
  insert_black_span(rows[r->top], r->left, r->right);
  if (r->bottom != r->top) insert_black_span(rows[r->bottom], r->left, r->right);
  for (int32_t y = r->top + 1; y < r->bottom; ++y) {
    insert_black_span(rows[y], r->left, r->left);
    insert_black_span(rows[y], r->right, r->right);
  }
}

}  // namespace qz

// ---- object reconstruction -------------------------------------------------

namespace qz {
namespace {

// Cell labels of the reconstruction grid.
constexpr int32_t kOutside = -2;    // not the object
constexpr int32_t kObject = -3;     // the object's own pixels
constexpr int32_t kKept = -4;       // stroke cells followed away from another object
constexpr int32_t kBoundary = -5;   // the object's cells along another object
constexpr int32_t kBridge = -1;     // a gap across another object closed again
constexpr int32_t kOther = 0;       // the listed objects

// The mask of a reference: the set's mask, or a rectangle's outline.
LineImage mask_of(const ObjectRef& ref) {
  // Returned as a copy, since storing a further mask in the same set may move the ones already
  // there.
  if (ref.set()) return ref.set()->Mask(ref.record());
  const ObjectRecord* r = ref.record();
  if (!r) raise_error(kErrNoRecord);
  LineImage out;
  out.first_row = r->top;
  out.rows.SetLength(r->bottom - r->top + 1);
  for (int32_t y = r->top; y <= r->bottom; ++y) {
    IntervalRow& row = out.rows[y - r->top];
    if (y == r->top || y == r->bottom) {
      row.push_back(Interval{r->left, r->right});
    } else {
      row.push_back(Interval{r->left, r->left});
      // A rectangle one column wide gets a single interval instead of the same one twice.
      if (r->right != r->left) row.push_back(Interval{r->right, r->right});
    }
  }
  return out;
}

// kOutside is neither a stroke nor a gap, so the walks in both directions stop on it.
bool stroke_cell(int32_t v) { return v == kBoundary || v == kKept || v == kObject; }
bool gap_cell(int32_t v) { return v == kOther || v == kBridge; }

}  // namespace

// Gives the object's mask without the pixels that belong to the others, but keeps those of strokes
// that touch or cross them. The work only relabels grid cells; at the end the cells labelled
// kOther are subtracted from the mask.
LineImage reconstruct_object(const ObjectRef& object, int32_t s, const ObjectList& others) {
  const ObjectRecord* r = object.record();
  if (!r) raise_error(kErrNoRecord);
  const LineImage mask = mask_of(object);
  std::vector<LineImage> other_masks;
  for (int32_t i = 0; i < others.size(); ++i) other_masks.push_back(mask_of(others[i]));

  // The margin leaves cells round the box for shifted paint and for the walks: s = 8 gives 12, and
  // s = 1 is raised to 2.
  const int32_t m = std::max(2, s * 24 / 16);
  LabelGrid grid(r->bottom - r->top + 1 + 2 * m, r->right - r->left + 1 + 2 * m, kOutside, r->left - m,
                 r->top - m);
  grid.Paint(mask, kObject);
  // Painted after the object, so a cell that both cover counts as kOther.
  for (const LineImage& o : other_masks) grid.Paint(o, kOther);

  // The listed objects may sit a pixel off the object's strokes: when the
  // object's cells along them see them mostly on one side, they are painted
  // again one cell further that way (twice at most).
  GrowArray<GridPoint> points;
  for (int round = 0; round < 2; ++round) {
    points.clear();
    grid.BoundaryPoints(kObject, kOther, points);
    if (points.empty()) break;
    int32_t touch_other[4], touch_object[4];
    grid.CountNeighbours(points, kOther, touch_other);
    grid.CountNeighbours(points, kObject, touch_object);
    // Half the number of points. With 20 points the limit is 10; if 18 have the other on the left
    // and the object on the right, and 2 the reverse, the imbalance is 36 - 4 = 32 and dx becomes
    // 1.
    const int32_t limit = points.length() * 8 / 16;
    // Other on the left and the object on the right: the other objects lie
    // too far left, so they move right.
    const int32_t x_imbalance = (touch_other[0] + touch_object[1]) - (touch_other[1] + touch_object[0]);
    const int32_t y_imbalance = (touch_other[2] + touch_object[3]) - (touch_other[3] + touch_object[2]);
    const int32_t dx = x_imbalance > limit ? 1 : x_imbalance < -limit ? -1 : 0;
    const int32_t dy = y_imbalance > limit ? 1 : y_imbalance < -limit ? -1 : 0;
    if (dx == 0 && dy == 0) break;
    for (const LineImage& o : other_masks) grid.Paint(o, kOther, dx, dy);
  }
  // Collected again because the shift may have changed which cells lie along the others. Their
  // kBoundary label is provisional: those that no walk relabels go to the others at the end.
  points.clear();
  grid.BoundaryPoints(kObject, kOther, points);
  for (const GridPoint& p : points) grid.at(p.x - grid.origin_x(), p.y - grid.origin_y()) = kBoundary;
  if (s >= 3) {
    // For s = 5 this runs twice. The points list is not extended, so the walks below still start
    // from the cells collected above.
    for (int32_t i = 0; i < (s - 1) / 2; ++i) grid.Grow(kBoundary, kObject);
  }

  // Strokes that leave another object: followed away from it; a stroke
  // long enough that goes on across the other object has the gap closed.
  const int32_t axis[3] = {s * 24 / 16, s, std::max(1, s * 5 / 16)};
  static const int32_t kDirections[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
  auto value = [&](int32_t x, int32_t y) { return grid.value_at(x, y, kOutside); };
  auto set_cell = [&](int32_t x, int32_t y, int32_t v) {
    const int32_t c = x - grid.origin_x(), row = y - grid.origin_y();
    if (c >= 0 && row >= 0 && c < grid.columns() && row < grid.rows()) grid.at(c, row) = v;
  };
  // Labels set for one point are seen by the next: kKept still counts as stroke and kBridge still
  // as gap, so strokes that cross can each be followed.
  for (const GridPoint& p : points) {
    for (const auto& d : kDirections) {
      const int32_t l1 = axis[0], l2 = axis[1], l0 = axis[2];
      // Only a direction leading straight away from the other object is followed.
      if (!gap_cell(value(p.x - d[0], p.y - d[1]))) continue;
      int32_t walked = 0;
      bool met_object = false;
      // Walks at most l1 - 1 cells beyond the point, so that a full walk makes l1 cells with the
      // point itself.
      while (walked + 1 < l1) {
        const int32_t v = value(p.x + (walked + 1) * d[0], p.y + (walked + 1) * d[1]);
        if (!stroke_cell(v)) break;
        met_object = met_object || v == kObject;
        ++walked;
      }
      // A walk that meets no kObject cell has not reached the object's own body, so its labels are
      // left alone.
      if (!met_object) continue;
      set_cell(p.x, p.y, kKept);
      for (int32_t k = 1; k <= walked; ++k) set_cell(p.x + k * d[0], p.y + k * d[1], kKept);
      // Too short to be carried across: the walked cells are kept, but no gap is closed.
      if (walked + 1 < l1) continue;
      int32_t j = 1;
      bool reached = false;
      for (; j <= l2; ++j) {
        const int32_t v = value(p.x - j * d[0], p.y - j * d[1]);
        if (stroke_cell(v)) {
          reached = true;
          break;
        }
        if (!gap_cell(v)) break;
      }
      // A stroke cell found at j = 5 closes the 4 gap cells before it. When the look back ends
      // without one, only l0 cells next to the point are marked.
      const int32_t bridge = reached ? j - 1 : l0;
      for (int32_t k = 1; k <= bridge; ++k) set_cell(p.x - k * d[0], p.y - k * d[1], kBridge);
    }
  }
  // Boundary cells that no walk kept now go with the others. kKept and kBridge cells are not
  // collected, so the mask's pixels there survive the subtraction.
  grid.Relabel(kBoundary, kOther);
  LineImage out = mask;
  out.Subtract(grid.Collect(kOther));
  return out;
}

}  // namespace qz
