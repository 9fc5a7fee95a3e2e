// TbImage: the class layer's image object. It wraps one slot of the handle
// table: the slot's image record stays the one place where the exports see
// the image, while the object offers its numbers as properties, its rows as
// QiImageLine rows, row drawing, comparison and cropping, object sets, and
// the clean-up exports on its own handle.
//
// The two views are kept in step by a two-state synchronisation: whichever
// side was used last is current, and the other is rebuilt from it before
// it is used. Every property get or set and every row access uses the
// properties (pulling from the record first when the record was used
// last); handle locks, export calls, copying and destruction use the record
// (pushing the properties first when they were used last).
//
// Failures raise TbException: 4103 for a row or column outside the image,
// 4107 (width or height above 20000) and 4106 (a negative resolution) when
// the record is read, 4108 for an empty slot or a record in no slot, and
// the last-error code of a failed export.
#pragma once

#include <cstdint>

#include "lib/base/grow_array.h"
#include "lib/base/parameters.h"
#include "lib/image/model/bitmap.h"
#include "lib/image/model/image_line.h"

namespace qz {

class ObjectSet;
class ObjectList;
class ObjectRef;

// Property ids of the image object.
enum TbImageProperty : int32_t {
  kPropImageWidth = 7,
  kPropImageHeight = 8,
  kPropHorzRes = 9,
  kPropVertRes = 10,
  kPropFileType = 11,
  kPropFileFlags = 12,
  kPropRecordMasks = 31,
  kPropInitialRunsSize = 32,
  kPropMaskType = 33,
  kPropWrapsHandle = 36,
  kPropInitialObjectsSize = 37,
  kPropMinObjectsAllocation = 38,
  kPropDebugObjectizedImage = 46,
  kPropDebugObjects = 47,
  kPropHandleLocks = 48,
};

class TbImage {
 public:
  // Wraps an existing handle without owning it (4108 for a bad handle or
  // an empty slot).
  explicit TbImage(int16_t handle);
  // A copy: duplicates other's image behind a new handle that the copy
  // owns (4108 when the duplication fails).
  explicit TbImage(TbImage& other);
  TbImage& operator=(const TbImage&) = delete;
  // Never throws. Frees the handle when the object owns it and no lock is
  // outstanding; attached object sets lose their back-pointer.
  virtual ~TbImage();  // virtual: the border crop derives from it

  // Makes a new object own the handle it holds (freed with the object) and
  // gives it back. When the object cannot take the image (over 20000
  // pixels either way: 4107), it is released, its handle freed, and the
  // error goes on.
  static TbImage* Owning(TbImage* fresh);
  // A new object owning the handle; the handle is freed when the object
  // cannot be made or cannot take the image.
  static TbImage* Owning(int16_t handle);

  void AddRef() { ++references_; }
  // Destroys the object when this was the last reference.
  void Release();

  // Current value of a property of the image's list.
  int32_t GetProperty(int32_t id);
  void SetProperty(int32_t id, int32_t value);
  // The handle of the image (the record up to date); counts a lock.
  int16_t LockHandle();
  void UnlockHandle();

  int32_t width() { return GetProperty(kPropImageWidth); }
  int32_t height() { return GetProperty(kPropImageHeight); }
  QiImageLine* Row(int32_t i);
  void SetPixel(int32_t x, int32_t y);
  // Blackens a line from (x1, y1) to (x2, y2); x2 < x1 raises 4103.
  void DrawLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  // rect: top, bottom, left, right (inclusive), clamped to the image. Every
  // pixel outside it becomes white.
  void KeepRectangle(const int32_t rect[4]);
  void InvertRows();
  // One position list per image row.
  void ExportRows(PositionList* rows);
  void ImportRows(const PositionList* rows);
  // Pixels of columns left..right black both in other's row y and in this
  // image's row y - dy moved right by dx, over other's rows top..bottom.
  int64_t CountCommonBlack(TbImage& other, const int32_t rect[4], int32_t dx, int32_t dy);
  int64_t CountCommonBlack(TbImage& other, int32_t top, int32_t bottom, int32_t left,
                           int32_t right, int32_t dx, int32_t dy);
  // The comparison: pixels (x, y) of this image, x in x0..x1 (clipped to
  // the width), every row, whose colour differs from pixel (x + dx, y + dy)
  // of other (white outside other).
  int64_t CountDifferent(TbImage& other, int32_t x0, int32_t x1, int32_t dx, int32_t dy);

  // Clean-up through the exports on the object's handle.
  void Grow(int32_t amount);
  void Erode(int32_t amount);
  // ImageResize with left c, right d, top a, bottom b.
  void Resize(int32_t a, int32_t b, int32_t c, int32_t d);
  // Shears by the angle (in thousandths, truncated); |angle| < 0.001 does
  // nothing.
  void Skew(double angle);

  // Object sets (lib/objects/object_engine.h).
  void Objectize(int32_t top, int32_t bottom, int32_t left, int32_t right, ObjectList& list);
  void RemoveObjects(ObjectSet* set);
  void PaintObjects(const ObjectList& list, PositionList* rows);
  int64_t CountUnder(const ObjectRef& reference, int32_t dx, int32_t dy);
  int32_t attached_sets() const { return sets_.length(); }

  ImageRecord* record() const { return record_; }

 private:
  enum Side : int32_t { kRecordSide = 2, kPropertySide = 3 };
  void set_up();
  void use_properties();
  void use_record();
  void pull();
  void push();
  // The slot of the record (4108 when none).
  int16_t find_handle() const;
  // True while some handle slot holds the object's record.
  bool in_table() const;
  void check_pixel(int32_t x, int32_t y);
  // Clears the back-pointer of every attached set and forgets them.
  void detach_sets() noexcept;
  // Runs an export on the handle with a lock around it; -1 raises the
  // last-error code.
  template <class Call>
  void call_export(Call&& call);

  int32_t references_ = 1;
  GrowArray<QiImageLine> rows_{10};
  int32_t stale_flag_ = 1;
  ImageRecord* record_ = nullptr;
  int slot_ = -1;                  // the handle the record was found behind
  unsigned slot_generation_ = 0;  // that slot's generation then
  int32_t pending_ = 0;
  int32_t side_ = kRecordSide;
  PropertyList props_;       // list A: the image's properties
  PropertyList file_props_;  // list B: file type and flags
  GrowArray<ObjectSet*> sets_{10};
};

}  // namespace qz
