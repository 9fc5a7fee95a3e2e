// Black objects: the connected components of the black pixels of a
// run-coded image, found in one pass over its rows without unpacking them.
//
// The object list is module-global. After a find, entry 0 is a placeholder
// and the objects are numbered from 1, sorted by top, then left (unless the
// keep-order flag was set for the run). Deleted records carry kDeletedMark
// in left and top. objects_free releases the lists.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/base/option_registry.h"
#include "lib/image/model/bitmap.h"

namespace qz {

struct BlackObject {
  int16_t left = 0;    // first column
  int16_t top = 0;     // first row
  int16_t right = 0;   // one past the last black column
  int16_t bottom = 0;  // last row
  int16_t seed = 0;    // first column of the object's first run on its top row
  uint16_t pixels = 0;      // black pixels, saturating at 65535
  uint8_t longest_run = 0;  // longest horizontal run, saturating at 255
  uint8_t flags = 0;        // kTouches | kManyRuns | kClosesAround | kEncloses
  uint32_t group = 0;       // 0 = in no group
  int16_t number = 0;       // written by the proximity stage
};

constexpr int16_t kDeletedMark = -32767;
constexpr uint8_t kObjTouches = 1;       // box touches another on adjacent rows
constexpr uint8_t kObjManyRuns = 2;      // several runs on a row, or joined
constexpr uint8_t kObjClosesAround = 4;  // a run met the object twice
constexpr uint8_t kObjEncloses = 8;      // box strictly encloses another box
// Objects higher than this (bottom - top) go on the tall-object list.
constexpr int32_t kTallObjectLines = 50;

inline bool object_deleted(const BlackObject& o) {
  return o.left == kDeletedMark && o.top == kDeletedMark;
}

// The module-global lists.
struct ObjectTables {
  BlackObject* list = nullptr;
  int32_t count = 0;
  int32_t capacity = 5000;
  int32_t* free_list = nullptr;
  int32_t free_count = 0;
  int32_t free_capacity = 100;
  int32_t* tall = nullptr;
  int32_t tall_count = 0;
  int32_t tall_capacity = 50;
};
ObjectTables& object_tables();
// Empties the object table, as a finder does before a page's first row.
void clear_object_tables();

// What the option words ask of an object scan, read once when a finder
// starts: OBJ_DIAG joins diagonal neighbours, INVMASK inverts the mask
// of the interactive report (the boxes answered no are then the ones kept).
struct ObjectScan {
  bool diagonal = false;
  bool invert_mask = false;
};
ObjectScan object_scan_options(const OptionValues& options);

// Called once the list is complete in report mode 2.
using ObjectReportFn = void (*)();

// Report modes: 0 none, 2 the callback once, any other the interactive
// report (each object at message level 1; the caller's answers choose the
// boxes kept in the working image).
void find_objects(BitmapHeader* image, int mode, ObjectReportFn callback);
// Objects at least min_width wide (right - left) and min_height high
// (bottom - top); smaller ones are dropped as soon as they are complete.
// Objects that reach the last row are kept whatever their size.
void find_large_objects(BitmapHeader* image, int mode, ObjectReportFn callback,
                        int32_t min_width, int32_t min_height);
// Finds the objects and removes from the image every one at most
// max_width wide (right - left) and max_height high (bottom - top + 1).
// With replaced, the rows it rebuilds keep their old bytes: each old block
// is appended to replaced (which the caller frees with mem_free) instead
// of being freed, so that a caller holding the image's line records from
// before still reads the image as it was. replaced must have room for a
// block per row (reserved), so that no append fails on the way.
void find_iso_specks(BitmapHeader* image, int mode, ObjectReportFn callback, int32_t max_width,
                     int32_t max_height, std::vector<uint8_t*>* replaced = nullptr);
// Objects of the pixels black in both images, rows first .. last.
void find_objects_and(BitmapHeader* a, BitmapHeader* b, int32_t first, int32_t last);
// Objects inside columns left .. right - 1 of rows top .. bottom.
void find_objects_rect(BitmapHeader* image, int32_t left, int32_t top, int32_t right,
                       int32_t bottom);

// Completes a finder run (sorting, relations, placeholder, report);
// for the finders of this module.
void finish_object_run(BitmapHeader* image, const ObjectScan& scan, bool keep_order, int mode,
                       ObjectReportFn callback);

// Reads and clears the keep-order flag (for the finders of this module).
bool objects_take_keep_order();

// Frees the three lists and restores their first capacities.
void objects_free();
// Leaves the list of the next run unsorted and uncompacted.
void objects_keep_order();

// Connectivity of the isolated-speck finder: negative = diagonal.
void set_iso_speck_connectivity(int16_t value);
int16_t iso_speck_connectivity();

// What ImageStat reports of the black objects kept with an image: their
// stored count less one (0 when it has none) and the last group number
// given out.
void image_object_stats(const ImageRecord& record, int32_t* count, int32_t* last_id);

// Hands the lists of the last finder run to the image: the lists the image
// held are freed, the object list and the tall-object list go to the
// record with the keep id (the connectivity they were found with noted),
// the free list is freed, and the finder starts from empty lists again.
void objects_take_over(ImageRecord* record, bool diagonal);

}  // namespace qz
