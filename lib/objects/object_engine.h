// The run-length object engine of the class layer: the 4-connected black
// objects of a rectangle of a TbImage, found on the run-coded rows in one
// bottom-up pass, as fixed-size records in an object set, with optional
// masks (a line image per object), filter criteria applied while they are
// found, reference-counted object references and object lists.
//
// Failures raise TbException: 4103 (rectangle outside the image, null
// record), 4108 (record not in the set, mask that cannot be rebuilt), 4117
// (reference into a set without a record).
#pragma once

#include <cstdint>

#include "lib/base/grow_array.h"
#include "lib/base/parameters.h"
#include "lib/image/model/image_line.h"

namespace qz {

class TbImage;
class ObjectSet;

// One object: rows top..bottom, columns left..right (inclusive).
struct ObjectRecord {
  int32_t top = 0;
  int32_t bottom = 0;
  int32_t left = 0;
  int32_t right = 0;
  int32_t count = 0;         // black pixels
  int32_t first_column = 0;  // start of the run that last extended the object in its top row
  int32_t flags = 0;         // kObjectBranches, kObjectHole
};

constexpr int32_t kObjectHole = 1;       // a run met the object twice in one row
constexpr int32_t kObjectBranches = 16;  // two runs of one row belong to the object

// A filter: the object's quantity `code` compared with value; flags 1
// passes when equal, 2 when less, 4 when greater (any set bit may pass).
struct FilterCriterion {
  int32_t flags = 0;
  int32_t value = 0;
  int32_t code = 0;
};

enum ObjectCriterionCode : int32_t {
  kCritLeft = 21,
  kCritRight = 22,
  kCritWidth = 23,
  kCritHeight = 24,
  kCritTop = 25,
  kCritBottom = 26,
  kCritCount = 27,
  kCritPercentBlack = 28,  // count * 100 / (height * width)
  kCritFirstColumn = 29,
  kCritFlags = 30,
};

// The quantity of a criterion code (0 for an unknown code).
int64_t object_quantity(const ObjectRecord& r, int32_t code);
// Whether the record passes every criterion (unknown codes pass).
bool passes_criteria(const ObjectRecord& r, const GrowArray<FilterCriterion>& criteria);

// The rectangles' intersection (max top, min bottom, max left, min right):
// (right - left) x (bottom - top) of it when it is not empty, else 0.
int64_t Overlap(const ObjectRecord& a, const ObjectRecord& b);

// A reference to one record of a set, or to a stand-alone rectangle. Copies
// count: the last reference to a set removes it from its image (or destroys
// a detached set); the last to a stand-alone rectangle frees it.
class ObjectRef {
 public:
  ObjectRef() = default;
  ObjectRef(ObjectSet* set, int32_t index);
  // A stand-alone rectangle.
  static ObjectRef Rectangle(int32_t top, int32_t bottom, int32_t left, int32_t right);
  ObjectRef(const ObjectRef& other);
  ObjectRef& operator=(const ObjectRef& other);
  ~ObjectRef();

  ObjectSet* set() const { return set_; }
  // The record, or null for a reference into a set without one.
  const ObjectRecord* record() const;
  int32_t top() const { return record_or_raise().top; }
  int32_t bottom() const { return record_or_raise().bottom; }
  int32_t left() const { return record_or_raise().left; }
  int32_t right() const { return record_or_raise().right; }

 private:
  struct Standalone {
    ObjectRecord record;
    int32_t references = 0;
  };
  const ObjectRecord& record_or_raise() const;
  void hold();
  void drop() noexcept;

  ObjectSet* set_ = nullptr;
  int32_t index_ = -1;
  Standalone* standalone_ = nullptr;
};

// Two arrays of references seen as one sequence: indices below the first
// array's length address it, the rest the second. The first array can be
// kept in ascending order of record address.
class ObjectList {
 public:
  GrowArray<ObjectRef> first{10};
  GrowArray<ObjectRef> second{10};
  int32_t flag = 1;

  int32_t size() const { return first.length() + second.length(); }
  const ObjectRef& operator[](int32_t i) const {
    return i < first.length() ? first[i] : second[i - first.length()];
  }
  void append(const ObjectRef& ref) { first.push_back(ref); }
  // Inserts into the first array keeping it sorted by record address.
  void insert_sorted(const ObjectRef& ref);
  // Index in the first array of the reference to record, or -1 (binary
  // search; the first array must be sorted).
  int32_t find_sorted(const ObjectRecord* record) const;
};

class ObjectSet {
 public:
  // A set that points back to image (null: detached).
  explicit ObjectSet(TbImage* image = nullptr);
  ObjectSet(const ObjectSet&) = delete;
  ObjectSet& operator=(const ObjectSet&) = delete;
  ~ObjectSet();

  PropertyList& properties() { return props_; }
  GrowArray<FilterCriterion>& criteria() { return criteria_; }
  const GrowArray<ObjectRecord>& records() const { return records_; }
  TbImage* image() const { return image_; }
  void set_image(TbImage* image) { image_ = image; }
  int32_t references() const { return references_; }

  // Finds the objects of rows top..bottom, columns left..right of image
  // (4103 when the rectangle is not inside the image) and appends a
  // reference to every object that passed the criteria to list.
  void Objectize(TbImage& image, int32_t top, int32_t bottom, int32_t left, int32_t right,
                 ObjectList& list);
  // The record's mask, rebuilt from the set's image when it was not
  // recorded.
  const LineImage& Mask(const ObjectRecord* record);
  // Blackens the object (its mask; a stand-alone rectangle's outline) in
  // rows, one position list per image row.
  void Paint(const ObjectRef& reference, PositionList* rows);
  // Index of the record in this set, or -1.
  int32_t index_of(const ObjectRecord* record) const;

 private:
  friend class ObjectRef;
  struct Scan;
  void emit(const ObjectRecord& record, const GrowArray<int32_t>* runs, bool record_masks);

  PropertyList props_;
  GrowArray<FilterCriterion> criteria_{10};
  GrowArray<ObjectRecord> records_{10};
  GrowArray<LineImage> masks_{50};
  TbImage* image_ = nullptr;
  int32_t references_ = 0;
  int32_t min_growth_ = 1000;  // "Minimum Objects Allocation" of the running scan
};

// Paints a reference into rows (one position list per image row):
// ObjectSet::Paint for a reference into a set, the outline for a
// stand-alone rectangle.
void paint_reference(const ObjectRef& reference, PositionList* rows);

// A new mask for an object whose strokes touch the listed objects: the
// object's mask with the parts that belong to the strokes of the listed
// objects cut away, at a stroke size of s pixels.
LineImage reconstruct_object(const ObjectRef& object, int32_t s, const ObjectList& others);

}  // namespace qz
