#include "lib/objects/black_objects.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "lib/image/model/image_objects.h"
#include "lib/image/model/masks.h"
#include "lib/objects/object_arrays.h"
#include "lib/objects/object_finder.h"
#include "lib/image/model/bitmap_resize.h"
#include "lib/base/memory.h"
#include "lib/base/messages.h"
#include "lib/base/errors.h"
#include "lib/image/model/row_combine.h"

namespace qz {
namespace {

ObjectTables g_tables;
bool g_keep_order = false;
int16_t g_iso_connectivity = 0;

// Lists made under an export's work id are freed by its teardown: forget
// them first so that no pointer outlives its block.
void release_work_lists() {
  const ObjectTables& t = g_tables;
  for (const void* p : {static_cast<const void*>(t.list), static_cast<const void*>(t.free_list),
                        static_cast<const void*>(t.tall)}) {
    if (p && mem_owner_id(p) == kWorkId) {
      objects_free();
      return;
    }
  }
}
struct RegisterObjectTeardown {
  RegisterObjectTeardown() { register_teardown_hook(release_work_lists); }
} register_object_teardown;


bool before(const BlackObject& a, const BlackObject& b) {
  const bool da = object_deleted(a), db = object_deleted(b);
  if (da != db) return db;
  if (a.top != b.top) return a.top < b.top;
  if (a.left != b.left) return a.left < b.left;
  if (a.bottom != b.bottom) return a.bottom < b.bottom;
  if (a.right != b.right) return a.right < b.right;
  return a.seed < b.seed;
}

bool strictly_encloses(const BlackObject& outer, const BlackObject& inner) {
  return outer.left < inner.left && outer.top < inner.top && outer.right > inner.right &&
         outer.bottom > inner.bottom;
}

// Flags touching and enclosing boxes and lists the tall objects. Indexes
// on the tall list count the placeholder that goes in front afterwards.
//
// Objects a and c (a before c in the sorted order) are related when a's
// last row is at most one row above c's first (a.bottom >= c.top - 1) and
// their columns meet: c.left <= a.right and a.left <= c.right. Both then
// get kObjTouches, and one whose box strictly contains the other's gets
// kObjEncloses.
//
// The objects are walked in order; each meets the earlier objects that
// are still active (not ended above it) and whose columns meet its own.
// Those are found without looking at the others: the ones starting at or
// left of c.left that reach c.left sit in the nodes of a segment tree over
// the columns on the path to c.left (each object is kept in the nodes that
// cover its columns left .. right exactly); the ones starting right of
// c.left, up to c.right, in per-column lists found through a bit per
// column. An object that has ended is taken out of a list when a walk
// meets it. So the work follows the related pairs, not the rows' objects.
class RelationIndex {
 public:
  explicit RelationIndex(int32_t columns) {
    size_ = 1;
    while (size_ < columns) size_ <<= 1;
    node_head_.assign(2 * static_cast<size_t>(size_), -1);
    column_head_.assign(static_cast<size_t>(size_), -1);
    column_bits_.assign(static_cast<size_t>(size_) / 64 + 1, 0);
  }

  // Hands every active object related by columns to c to meet(index);
  // objects found ended (bottom < top - 1) are dropped.
  template <class Meet>
  void visit(const BlackObject* list, const BlackObject& c, Meet meet) {
    const int32_t top = c.top;
    for (int32_t node = c.left + size_; node >= 1; node >>= 1) {
      walk(&node_head_[static_cast<size_t>(node)], list, top, meet);
    }
    const int32_t last = std::min<int32_t>(c.right, size_ - 1);
    for (int32_t col = next_column(c.left + 1, last); col <= last;
         col = next_column(col + 1, last)) {
      int32_t& head = column_head_[static_cast<size_t>(col)];
      walk(&head, list, top, meet);
      if (head < 0) column_bits_[static_cast<size_t>(col) >> 6] &= ~(1ull << (col & 63));
    }
  }

  void insert(const BlackObject& o, int32_t index) {
    int32_t lo = o.left + size_;
    int32_t hi = std::min<int32_t>(o.right, size_ - 1) + size_ + 1;
    for (; lo < hi; lo >>= 1, hi >>= 1) {
      if (lo & 1) push(&node_head_[static_cast<size_t>(lo++)], index);
      if (hi & 1) push(&node_head_[static_cast<size_t>(--hi)], index);
    }
    push(&column_head_[static_cast<size_t>(o.left)], index);
    column_bits_[static_cast<size_t>(o.left) >> 6] |= 1ull << (o.left & 63);
  }

 private:
  struct Entry {
    int32_t index;
    int32_t next;
  };

  void push(int32_t* head, int32_t index) {
    entries_.push_back(Entry{index, *head});
    *head = static_cast<int32_t>(entries_.size() - 1);
  }

  template <class Meet>
  void walk(int32_t* head, const BlackObject* list, int32_t top, Meet& meet) {
    int32_t* link = head;
    while (*link >= 0) {
      Entry& e = entries_[static_cast<size_t>(*link)];
      if (list[e.index].bottom < top - 1) {
        *link = e.next;  // ended above the current object: for good
        continue;
      }
      meet(e.index);
      link = &e.next;
    }
  }

  // The first column from .. last whose list is not empty, or last + 1.
  int32_t next_column(int32_t from, int32_t last) const {
    if (from > last) return last + 1;
    size_t word = static_cast<size_t>(from) >> 6;
    uint64_t bits = column_bits_[word] & (~0ull << (from & 63));
    const size_t last_word = static_cast<size_t>(last) >> 6;
    while (bits == 0) {
      if (++word > last_word) return last + 1;
      bits = column_bits_[word];
    }
    const int32_t col = static_cast<int32_t>(word * 64) + __builtin_ctzll(bits);
    return col <= last ? col : last + 1;
  }

  int32_t size_ = 1;
  std::vector<int32_t> node_head_;
  std::vector<int32_t> column_head_;
  std::vector<uint64_t> column_bits_;
  std::vector<Entry> entries_;
};

void relation_pass() {
  ObjectTables& t = g_tables;
  int32_t columns = 1;
  for (int32_t i = 0; i < t.count; ++i) columns = std::max<int32_t>(columns, t.list[i].right + 1);
  RelationIndex index(columns);
  for (int32_t i = 0; i < t.count; ++i) {
    BlackObject& cur = t.list[i];
    if (cur.bottom - cur.top > kTallObjectLines) {
      array_append(&t.tall, &t.tall_count, &t.tall_capacity, i + 1);
    }
    index.visit(t.list, cur, [&](int32_t k) {
      BlackObject& other = t.list[k];
      cur.flags |= kObjTouches;
      other.flags |= kObjTouches;
      if (strictly_encloses(cur, other)) cur.flags |= kObjEncloses;
      if (strictly_encloses(other, cur)) other.flags |= kObjEncloses;
    });
    index.insert(cur, i);
  }
}

void insert_placeholder() {
  ObjectTables& t = g_tables;
  BlackObject placeholder;
  placeholder.left = placeholder.top = -1;
  placeholder.group = 0xFFFFFFFFu;
  array_append(&t.list, &t.count, &t.capacity, placeholder);
  std::memmove(t.list + 1, t.list, sizeof(BlackObject) * static_cast<size_t>(t.count - 1));
  t.list[0] = placeholder;
}

struct MaskGuard {
  BitmapHeader* mask;
  ~MaskGuard() {
    if (mask) free_bitmap(mask, true);
  }
};

void interactive_report(BitmapHeader* image, bool invert_mask) {
  MaskGuard guard{mask_blank(image)};
  const ObjectTables& t = g_tables;
  bool painted = false;
  for (int32_t i = 1; i < t.count; ++i) {
    const BlackObject& o = t.list[i];
    if (object_deleted(o)) continue;
    const int answer = msg_level1("\nOBJECT: %d,%d,%d,%d,%d (%d) - PIX:%d FLAG:%d", o.left, o.top,
                                  o.right, o.bottom, o.longest_run, o.number, o.pixels, o.flags);
    if (answer == 2) break;
    if (answer == 0) continue;
    mask_fill_rect(guard.mask, o.left, o.top, o.right - o.left, o.bottom - o.top + 1, kBlack);
    painted = true;
  }
  if (!painted) return;
  if (invert_mask) mask_invert(guard.mask);
  mask_apply(image, guard.mask);
}

}  // namespace

ObjectTables& object_tables() { return g_tables; }

void clear_object_tables() {
  g_tables.count = 0;
  g_tables.free_count = 0;
  g_tables.tall_count = 0;
}

ObjectScan object_scan_options(const OptionValues& options) {
  ObjectScan scan;
  scan.diagonal = options.has(Opt::kOBJ_DIAG);
  scan.invert_mask = options.has(Opt::kINVMASK);
  return scan;
}

void objects_keep_order() { g_keep_order = true; }

// The keep-order flag holds for one run only: the run takes it.
bool objects_take_keep_order() {
  const bool keep = g_keep_order;
  g_keep_order = false;
  return keep;
}

void set_iso_speck_connectivity(int16_t value) { g_iso_connectivity = value; }
int16_t iso_speck_connectivity() { return g_iso_connectivity; }

void objects_free() {
  ObjectTables& t = g_tables;
  if (t.list) mem_free(t.list);
  if (t.free_list) mem_free(t.free_list);
  if (t.tall) mem_free(t.tall);
  t = ObjectTables{};
}

// Completes a run: sorts, compacts and relates the objects (unless the
// order is kept), puts the placeholder in front and reports.
void finish_object_run(BitmapHeader* image, const ObjectScan& scan, bool keep_order, int mode,
                       ObjectReportFn callback) {
  ObjectTables& t = g_tables;
  if (!keep_order) {
    std::sort(t.list, t.list + t.count, before);
    while (t.count > 0 && object_deleted(t.list[t.count - 1])) --t.count;
    t.free_count = 0;
    relation_pass();
  }
  insert_placeholder();
  if (mode == 0) return;
  if (mode == 2) {
    if (callback) callback();
    return;
  }
  interactive_report(image, scan.invert_mask);
}

void find_objects(BitmapHeader* image, int mode, ObjectReportFn callback) {
  const ObjectScan scan = object_scan_options(OptionValues::from_store());
  const bool keep = objects_take_keep_order();
  {
    ObjectFinder finder(image->width, scan.diagonal);
    for (uint32_t y = 0; y < image->height; ++y) {
      check_abort();
      finder.begin_row(static_cast<int32_t>(y));
      finder.add_row_runs(&image->lines[y], 0, static_cast<int32_t>(image->width));
      finder.end_row(false, [](int32_t) {});
    }
  }
  finish_object_run(image, scan, keep, mode, callback);
}

void find_large_objects(BitmapHeader* image, int mode, ObjectReportFn callback,
                        int32_t min_width, int32_t min_height) {
  const ObjectScan scan = object_scan_options(OptionValues::from_store());
  const bool keep = objects_take_keep_order();
  {
    ObjectFinder finder(image->width, scan.diagonal);
    auto drop_small = [&](int32_t index) {
      const BlackObject& o = g_tables.list[index];
      if (o.right - o.left < min_width || o.bottom - o.top < min_height) {
        ObjectFinder::delete_object(index);
      }
    };
    for (uint32_t y = 0; y < image->height; ++y) {
      check_abort();
      finder.begin_row(static_cast<int32_t>(y));
      finder.add_row_runs(&image->lines[y], 0, static_cast<int32_t>(image->width));
      finder.end_row(true, drop_small);
    }
  }
  finish_object_run(image, scan, keep, mode, callback);
}

void find_objects_and(BitmapHeader* a, BitmapHeader* b, int32_t first, int32_t last) {
  const ObjectScan scan = object_scan_options(OptionValues::from_store());
  const bool keep = objects_take_keep_order();
  {
    ObjectFinder finder(a->width, scan.diagonal);
    const int32_t rows = static_cast<int32_t>(std::min(a->height, b->height));
    first = std::max(first, 0);
    last = std::min(last, rows - 1);
    for (int32_t y = first; y <= last; ++y) {
      check_abort();
      const uint8_t* both = combine_rows_and(&a->lines[y], &b->lines[y], 0);
      LineRecord scratch{};
      scratch.runs = const_cast<uint8_t*>(both);
      finder.begin_row(y);
      finder.add_row_runs(&scratch, 0, static_cast<int32_t>(a->width));
      finder.end_row(false, [](int32_t) {});
    }
  }
  finish_object_run(a, scan, keep, 0, nullptr);
}

void find_objects_rect(BitmapHeader* image, int32_t left, int32_t top, int32_t right,
                       int32_t bottom) {
  const ObjectScan scan = object_scan_options(OptionValues::from_store());
  const bool keep = objects_take_keep_order();
  {
    ObjectFinder finder(image->width, scan.diagonal);
    top = std::max(top, 0);
    left = std::max(left, 0);
    bottom = std::min(bottom, static_cast<int32_t>(image->height) - 1);
    right = std::min(right, static_cast<int32_t>(image->width));
    for (int32_t y = top; y <= bottom; ++y) {
      check_abort();
      finder.begin_row(y);
      finder.add_row_runs(&image->lines[y], left, right);
      finder.end_row(false, [](int32_t) {});
    }
  }
  finish_object_run(image, scan, keep, 0, nullptr);
}

void image_object_stats(const ImageRecord& record, int32_t* count, int32_t* last_id) {
  const ImageObjects& o = record.object_state;
  *count = o.count > 0 ? o.count - 1 : 0;
  *last_id = static_cast<int32_t>(o.group_counter);
}

void objects_take_over(ImageRecord* record, bool diagonal) {
  ObjectTables& t = g_tables;
  free_image_objects(record);
  ImageObjects& o = record->object_state;
  if (t.list) mem_set_owner_id(t.list, kKeepId);
  if (t.tall) mem_set_owner_id(t.tall, kKeepId);
  o.list = t.list;
  o.count = t.list ? t.count : 0;
  o.capacity = t.list ? t.capacity : 0;
  o.tall = t.tall;
  o.tall_count = t.tall ? t.tall_count : 0;
  o.tall_capacity = t.tall ? t.tall_capacity : 0;
  o.group_counter = 0;
  o.diagonal = diagonal;
  if (t.free_list) mem_free(t.free_list);
  t = ObjectTables{};
}

}  // namespace qz
