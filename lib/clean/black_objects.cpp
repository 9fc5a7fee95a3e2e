/*
 * Finds the black objects of a page and keeps them in one file-wide table set, g_tables, so one
 * run's result stands at a time. A search feeds rows to an ObjectFinder, then finish_object_run
 * orders and relates the records and shifts them so that real objects start at index 1. The caller
 * reads them through object_tables and afterwards calls objects_free or hands the blocks to an
 * image with objects_take_over.
 */
#include "lib/clean/black_objects.h"

#include <algorithm>
#include <cstring>

#include "lib/image/model/image_objects.h"
#include "lib/image/model/masks.h"
#include "lib/clean/object_arrays.h"
#include "lib/clean/object_finder.h"
#include "lib/image/model/bitmap_resize.h"
#include "lib/base/memory.h"
#include "lib/base/messages.h"
#include "lib/base/options.h"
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
    // One block under the work id is enough to drop the whole set. The loop runs over copies of
    // the pointers, so it must return here and not look at freed blocks.
    if (p && mem_owner_id(p) == kWorkId) {
      objects_free();
      return;
    }
  }
}
struct RegisterObjectTeardown {
  RegisterObjectTeardown() { register_teardown_hook(release_work_lists); }
} register_object_teardown;


// Deleted records go last so that finish_object_run can cut them off by lowering the count. The
// rest run by top, which relation_pass depends on; the seed orders equal boxes.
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
void relation_pass() {
  ObjectTables& t = g_tables;
  int32_t* active = nullptr;
  int32_t active_count = 0, active_capacity = 200;
  for (int32_t i = 0; i < t.count; ++i) {
    BlackObject& cur = t.list[i];
    if (cur.bottom - cur.top > kTallObjectLines) {
      array_append(&t.tall, &t.tall_count, &t.tall_capacity, i + 1);
    }
    for (int32_t k = 0; k < active_count;) {
      BlackObject& other = t.list[active[k]];
      // Tops never fall along the sorted list, so a box ending above the row before cur can meet
      // no later one. With bottom 9 it stays for top 10, the row directly below, and goes for top
      // 11. The last entry fills the gap, so k stays to test it.
      if (other.bottom < cur.top - 1) {
        active[k] = active[--active_count];
        continue;
      }
      // right is one past the last column, so boxes side by side touch too, such as right 10 and
      // left 10. Boxes are compared, not pixels.
      if (cur.left <= other.right && other.left <= cur.right) {
        cur.flags |= kObjTouches;
        other.flags |= kObjTouches;
        if (strictly_encloses(cur, other)) cur.flags |= kObjEncloses;
        if (strictly_encloses(other, cur)) other.flags |= kObjEncloses;
      }
      ++k;
    }
    array_append(&active, &active_count, &active_capacity, i);
  }
  if (active) mem_free(active);
}

void insert_placeholder() {
  ObjectTables& t = g_tables;
  BlackObject placeholder;
  placeholder.left = placeholder.top = -1;
  placeholder.group = 0xFFFFFFFFu;
  // The append gains a slot, which the move then fills. With 3 objects the count becomes 4 and 3
  // records move up; with none, nothing moves.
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
    // 2 ends the questions but keeps the boxes picked so far, 0 passes over this object, and
    // another answer picks it.
    if (answer == 2) break;
    if (answer == 0) continue;
    mask_fill_rect(guard.mask, o.left, o.top, o.right - o.left, o.bottom - o.top + 1, kBlack);
    painted = true;
  }
  // This comes before the inversion, so with nothing picked the page stays as it is even under
  // INVMASK.
  if (!painted) return;
  if (invert_mask) mask_invert(guard.mask);
  mask_apply(image, guard.mask);
}

}  // namespace

ObjectTables& object_tables() { return g_tables; }

ObjectScan object_scan_options() {
  ObjectScan scan;
  scan.diagonal = lookup_option("OBJ_DIAG") != nullptr;
  scan.invert_mask = lookup_option("INVMASK") != nullptr;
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
  // A kept order skips all of this: deleted records stay in the list, and no touching flags or
  // tall list are made here. Otherwise the sort must come first, since both the trimming and
  // relation_pass need it.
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
  const ObjectScan scan = object_scan_options();
  // Taken before the scan, so the request is spent even when the scan does not finish.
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
  const ObjectScan scan = object_scan_options();
  const bool keep = objects_take_keep_order();
  {
    ObjectFinder finder(image->width, scan.diagonal);
    auto drop_small = [&](int32_t index) {
      const BlackObject& o = g_tables.list[index];
      // Falling short in one direction is enough: with both minimums at 20, a rule 5 columns wide
      // and 200 rows high goes.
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
  const ObjectScan scan = object_scan_options();
  const bool keep = objects_take_keep_order();
  {
    ObjectFinder finder(a->width, scan.diagonal);
    const int32_t rows = static_cast<int32_t>(std::min(a->height, b->height));
    first = std::max(first, 0);
    last = std::min(last, rows - 1);
    for (int32_t y = first; y <= last; ++y) {
      check_abort();
      const uint8_t* both = combine_rows_and(&a->lines[y], &b->lines[y], 0);
      // The finder takes a LineRecord, so the combined runs are wrapped in a temporary one and
      // neither page's row is changed.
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
  const ObjectScan scan = object_scan_options();
  const bool keep = objects_take_keep_order();
  {
    ObjectFinder finder(image->width, scan.diagonal);
    top = std::max(top, 0);
    left = std::max(left, 0);
    // bottom is the last row scanned but right is one past the last column, hence the different
    // limits. Rows outside are not read, so an object crossing the top or bottom edge is recorded
    // by its inner part only.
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
  // The placeholder is not counted: 5 records give 4, and an empty list gives 0, not -1.
  const ImageObjects& o = record.object_state;
  *count = o.count > 0 ? o.count - 1 : 0;
  *last_id = static_cast<int32_t>(o.group_counter);
}

void objects_take_over(ImageRecord* record, bool diagonal) {
  ObjectTables& t = g_tables;
  free_image_objects(record);
  ImageObjects& o = record->object_state;
  // Under the keep id release_work_lists no longer matches these blocks, so they outlive the
  // export's teardown.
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
  // The record owns the list and tall blocks now; without this reset the next objects_free would
  // free them under it.
  t = ObjectTables{};
}

}  // namespace qz
