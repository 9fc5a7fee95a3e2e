/*
 * Keeps a bitmap in two forms, the slot's image record and the object's own property lists and
 * rows, and converts between them when the side about to be used is not the current one. side_
 * tells which form is current: use_properties() calls pull() to rebuild the lists and rows,
 * use_record() calls push() to write them back. Drawing, comparison and object sets work on the
 * rows, while handle locks, the exports and the shears work on the record. A method must switch to
 * its side before touching data, because edits to the side that is not current are lost at the
 * next switch.
 */
#include "lib/objects/tb_image.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "lib/base/errors.h"
#include "lib/base/memory.h"
#include "lib/base/tb_exception.h"
#include "lib/objects/object_engine.h"
#include "lib/image/model/shear.h"
#include "lib/image/io/image_table.h"
#include "lib/image/model/line_cursor.h"
#include "lib/image/model/row_stager.h"
#include "lib/image/model/tracking.h"
#include "qz40m32.h"

namespace qz {
namespace {

constexpr int32_t kLargest = 2147483647;
constexpr int32_t kMaxImageSide = 20000;

// Rows and line arrays written by the object stay with the image.
struct KeepIdScope {
  // The destructor puts the previous id back, on a raised error too, so later allocations do not
  // carry kKeepId by accident.
  KeepIdScope() : old(mem_set_id(kKeepId)) {}
  ~KeepIdScope() { mem_set_id(old); }
  int32_t old;
};

// Falls back to QZ_ERR_BAD_ARGUMENT when an operation failed without leaving a code, so error 0 is
// not raised.
void raise_last_error() {
  const int32_t code = last_error();
  raise_error(code != 0 ? code : QZ_ERR_BAD_ARGUMENT);
}

}  // namespace

// Both constructors run this first, because they and the synchronisation address properties by id.
// File type and flags go into file_props_, so GetProperty() and SetProperty(), which look in
// props_, do not serve them.
void TbImage::set_up() {
  // This upper bound is what rejects an oversized image: pull() copies the bitmap's width in here,
  // and 20001 fails the range check.
  props_.Add("Image Width", kPropImageWidth, new LongParameter(0, 0, kMaxImageSide));
  props_.Add("Image Height", kPropImageHeight, new LongParameter(0, 0, kMaxImageSide));
  props_.Add("Horz Res", kPropHorzRes, new LongParameter(300, 0, kLargest));
  props_.Add("Vert Res", kPropVertRes, new LongParameter(300, 0, kLargest));
  props_.Add("Image Constructed from Existing IP", kPropWrapsHandle, new LongParameter(0, 0, kLargest));
  props_.Add("IP in Use", kPropHandleLocks, new LongParameter(0, 0, kLargest));
  file_props_.Add("File Type", kPropFileType, new LongParameter(1, 0, kLargest));
  file_props_.Add("File Flags", kPropFileFlags, new LongParameter(4, 0, kLargest));
  props_.Add("Initial Objects Size", kPropInitialObjectsSize, new LongParameter(1000, 0, kLargest));
  props_.Add("Minimum Objects Allocation", kPropMinObjectsAllocation,
             new LongParameter(1000, 0, kLargest));
  // 35 is the value PaintObjects() tests for to fill whole rectangles instead of calling
  // paint_reference().
  props_.Add("Mask Type", kPropMaskType, new LongParameter(35, 0, kLargest));
  props_.Add("Record Masks", kPropRecordMasks, new LongParameter(0, 0, kLargest));
  props_.Add("Initial Runs Size", kPropInitialRunsSize, new LongParameter(0, 0, kLargest));
  props_.Add("Debug Save Objectized Image As", kPropDebugObjectizedImage, new StringParameter(""));
  props_.Add("Debug Save Objects As", kPropDebugObjects, new StringParameter(""));
}

TbImage::TbImage(int16_t handle) {
  set_up();
  ImageRecord* record = image_slot(handle);
  if (!record) raise_error(kErrNotInTable);
  // A value of 1 keeps the destructor from freeing a handle that belongs to the caller; Owning()
  // sets it back to 0.
  props_.SetLong(PARAM_CURRENT, kPropWrapsHandle, 1);
  // With the record as the starting side, its contents are not read until the first property or
  // row use calls pull(). An oversized bitmap is therefore accepted here and raises later.
  side_ = kRecordSide;
  pending_ = 1;
  record_ = record;
  slot_ = handle;
  slot_generation_ = image_slot_generation(handle);
}

// The wrap property keeps its default of 0, so the destructor frees the duplicate. Locking other
// first pushes its pending row edits into the record, so the duplicate includes them.
TbImage::TbImage(TbImage& other) {
  set_up();
  const int16_t source = other.LockHandle();
  const int16_t copy = ImageDuplicate(source);
  // Unlocked before the result is tested, so a failed duplication leaves no lock on other.
  other.UnlockHandle();
  if (copy < 0) raise_error(kErrNotInTable);
  side_ = kRecordSide;
  pending_ = 1;
  record_ = image_slot(copy);
  slot_ = copy;
  slot_generation_ = image_slot_generation(copy);
}

TbImage::~TbImage() {
  // The owner of a wrapped handle may have freed its image first: then the
  // record is gone and there is nothing to bring back or free.
  if (!in_table()) record_ = nullptr;
  // When the properties are current, use_record() writes the last edits into the record, which
  // matters for a wrapped handle that outlives this object. Errors stop here because a destructor
  // must not throw.
  try {
    use_record();
    pull();
    side_ = kPropertySide;
  } catch (...) {
    // The record stays as the exports left it; nothing to bring back.
  }
  try {
    // Freeing needs an owned handle, no outstanding lock and a record still in its slot. record_
    // was cleared above if the slot changed, so a newer image there is left alone.
    if (props_.GetLong(PARAM_CURRENT, kPropWrapsHandle) == 0 &&
        props_.GetLong(PARAM_CURRENT, kPropHandleLocks) == 0 && record_) {
      const int16_t handle = find_handle();
      FreeImage(handle);
    }
  } catch (...) {
    // A record in no slot has nothing to free.
  }
  detach_sets();
}

TbImage* TbImage::Owning(TbImage* fresh) {
  try {
    // Goes through use_properties() and so forces the first pull(), which checks the size now
    // rather than at some later access.
    fresh->SetProperty(kPropWrapsHandle, 0);
  } catch (...) {
    // Set in the list directly (no use of the properties, which is what
    // failed), so that the release frees the handle.
    fresh->props_.SetLong(PARAM_CURRENT, kPropWrapsHandle, 0);
    // Dropping a fresh object's single reference runs the destructor: its own pull() fails again
    // and is swallowed, then the handle is freed because the wrap property is now 0.
    fresh->Release();
    throw;
  }
  return fresh;
}

TbImage* TbImage::Owning(int16_t handle) {
  TbImage* image = nullptr;
  try {
    image = new TbImage(handle);
  } catch (...) {
    // No object exists yet that could free the handle.
    FreeImage(handle);
    throw;
  }
  // Stays outside the try block: this overload already frees the handle when it fails, and
  // catching its error above would free it twice.
  return Owning(image);
}

void TbImage::Release() {
  if (--references_ == 0) delete this;
}

// ---- synchronisation ----------------------------------------------------

void TbImage::use_properties() {
  // side_ changes after pull() has returned, so a record that fails a range check stays the
  // current side and the next use tries again.
  if (side_ == kRecordSide && pending_ == 1) pull();
  side_ = kPropertySide;
  pending_ = 1;
}

void TbImage::use_record() {
  // In the same way, a push() that raises leaves the properties current.
  if (side_ == kPropertySide && pending_ == 1) push();
  side_ = kRecordSide;
  pending_ = 1;
}

// A missing record or bitmap gives width and height 0 and no rows. The size properties are set
// first, so a height above 20000 raises before rows_ is resized to it.
void TbImage::pull() {
  const BitmapHeader* bitmap = record_ ? record_->bitmap : nullptr;
  const int64_t height = bitmap ? bitmap->height : 0;
  const int64_t width = bitmap ? bitmap->width : 0;
  // Values past 32 bits still fail the range check of the property.
  auto clamp32 = [](int64_t v) { return static_cast<int32_t>(std::min<int64_t>(v, kLargest)); };
  props_.SetLong(PARAM_CURRENT, kPropImageWidth, clamp32(width));
  props_.SetLong(PARAM_CURRENT, kPropImageHeight, clamp32(height));
  if (record_) {
    // The 16-bit field is read as signed: 65535 becomes -1, below the property's minimum of 0, and
    // raises instead of passing as a huge resolution.
    props_.SetLong(PARAM_CURRENT, kPropHorzRes, static_cast<int16_t>(record_->x_resolution));
    props_.SetLong(PARAM_CURRENT, kPropVertRes, static_cast<int16_t>(record_->y_resolution));
    file_props_.SetLong(PARAM_CURRENT, kPropFileType, record_->file_type);
    file_props_.SetLong(PARAM_CURRENT, kPropFileFlags, record_->file_flags);
  }
  rows_.SetLength(static_cast<int32_t>(height));
  for (int32_t i = 0; i < rows_.length(); ++i) {
    // A null bitmap does not get here, since rows_ is then empty.
    rows_[i] = QiImageLine(bitmap->lines ? bitmap->lines[i].runs : nullptr);
  }
}

// Run data is not copied: each line record receives the pointer from bytes(), so the record and
// rows_ refer to the same blocks afterwards.
void TbImage::push() {
  if (!record_) raise_error(kErrNotInTable);
  KeepIdScope keep;
  if (!record_->bitmap) {
    auto* header = static_cast<BitmapHeader*>(QZ_ALLOC(sizeof(BitmapHeader)));
    *header = BitmapHeader{};
    record_->bitmap = header;
  }
  BitmapHeader* bitmap = record_->bitmap;
  const size_t rows = static_cast<size_t>(rows_.length());
  const long have = bitmap->lines ? mem_block_size(bitmap->lines) : 0;
  // The line array is replaced when its reported size is negative or too small, and a larger one
  // is reused. Going from 100 to 120 rows copies 100 line records and starts 20 empty ones.
  if (rows > 0 && (have < 0 || static_cast<size_t>(have) < rows * sizeof(LineRecord))) {
    auto* lines = QZ_ALLOC_ARRAY(LineRecord, rows);
    // Needs the old bitmap->height, so the new height must not be stored until the array has been
    // replaced.
    const size_t kept = std::min<size_t>(rows, bitmap->lines ? bitmap->height : 0);
    for (size_t i = 0; i < rows; ++i) lines[i] = i < kept ? bitmap->lines[i] : LineRecord{};
    if (bitmap->lines) {
      // The owner id has to be read before the old array is freed; passing it on keeps ownership
      // unchanged when the block changes.
      mem_set_owner_id(lines, mem_owner_id(bitmap->lines));
      mem_free(bitmap->lines);
    }
    bitmap->lines = lines;
  }
  record_->x_resolution = static_cast<uint16_t>(props_.GetLong(PARAM_CURRENT, kPropHorzRes));
  record_->y_resolution = static_cast<uint16_t>(props_.GetLong(PARAM_CURRENT, kPropVertRes));
  record_->file_type = static_cast<uint16_t>(file_props_.GetLong(PARAM_CURRENT, kPropFileType));
  record_->file_flags = static_cast<uint16_t>(file_props_.GetLong(PARAM_CURRENT, kPropFileFlags));
  bitmap->height = static_cast<uint32_t>(rows);
  bitmap->width = static_cast<uint32_t>(props_.GetLong(PARAM_CURRENT, kPropImageWidth));
  bitmap->transpose_stale = stale_flag_ == 1 ? 1 : 0;
  for (size_t i = 0; i < rows; ++i) {
    LineRecord& line = bitmap->lines[i];
    line.runs = rows_[static_cast<int32_t>(i)].bytes();
    // A row re-encoded into a new block freed the old one: a cursor left in
    // it would read freed bytes at the next seek.
    line_cursor_rewind(&line);
  }
}

// ---- properties and handle locks ----------------------------------------

int32_t TbImage::GetProperty(int32_t id) {
  use_properties();
  return props_.GetLong(PARAM_CURRENT, id);
}

void TbImage::SetProperty(int32_t id, int32_t value) {
  use_properties();
  props_.SetLong(PARAM_CURRENT, id, value);
}

bool TbImage::in_table() const {
  // The slot's generation changes when its image is freed or replaced, so a
  // new record at the freed one's address is not taken for it.
  return record_ && image_slot(slot_) == record_ &&
         image_slot_generation(slot_) == slot_generation_;
}

// Matches the record's address against every slot instead of relying on slot_. The null test
// matters because an empty slot also gives null and would otherwise match an object without a
// record.
int16_t TbImage::find_handle() const {
  for (int h = 0; h < kImageSlots; ++h) {
    if (record_ && image_slot(h) == record_) return static_cast<int16_t>(h);
  }
  raise_error(kErrNotInTable);
}

int16_t TbImage::LockHandle() {
  // Pushes pending edits and may raise. The lock is counted after the handle is found, so a failed
  // call needs no UnlockHandle().
  use_record();
  const int16_t handle = find_handle();
  // The lock count is kept in the list directly: it is not a use of the
  // properties, so the record stays the current side.
  props_.SetLong(PARAM_CURRENT, kPropHandleLocks, props_.GetLong(PARAM_CURRENT, kPropHandleLocks) + 1);
  return handle;
}

void TbImage::UnlockHandle() {
  const int32_t locks = props_.GetLong(PARAM_CURRENT, kPropHandleLocks);
  // Surplus unlocks are ignored; the count stops at 0.
  if (locks > 0) props_.SetLong(PARAM_CURRENT, kPropHandleLocks, locks - 1);
}

template <class Call>
void TbImage::call_export(Call&& call) {
  // Locking leaves the record as the current side, so changes made by the export are pulled in at
  // the next property or row use.
  const int16_t handle = LockHandle();
  const int result = call(handle);
  // Unlocked before the error is raised, because a lock left behind would keep the destructor from
  // freeing the handle.
  UnlockHandle();
  if (result == -1) raise_last_error();
}

// ---- rows -----------------------------------------------------------------

QiImageLine* TbImage::Row(int32_t i) {
  // Makes the properties current, so edits through the returned pointer are pushed later. Fetch
  // the row again after a lock or an export, because the following pull() rebuilds rows_ and drops
  // edits made through an old pointer.
  use_properties();
  if (i < 0 || i >= rows_.length()) raise_error(kErrBadSelector);
  return &rows_[i];
}

void TbImage::check_pixel(int32_t x, int32_t y) {
  // Reads the width straight from the list, so callers must have called use_properties() first.
  if (y < 0 || y >= rows_.length() || x < 0 || x >= props_.GetLong(PARAM_CURRENT, kPropImageWidth)) {
    raise_error(kErrBadSelector);
  }
}

void TbImage::SetPixel(int32_t x, int32_t y) {
  use_properties();
  check_pixel(x, y);
  KeepIdScope keep;
  rows_[y].SetBlack(x, x);
}

void TbImage::DrawLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  use_properties();
  if (x2 < x1) raise_error(kErrBadSelector);
  if (y1 == y2) {
    // Both ends are checked before the span is drawn.
    check_pixel(x1, y1);
    check_pixel(x2, y2);
    KeepIdScope keep;
    rows_[y1].SetBlack(x1, x2);
    return;
  }
  SetPixel(x1, y1);
  const int32_t dx = x2 - x1;
  const int32_t dy = std::abs(y2 - y1);
  int32_t error = 0;
  if (dy <= dx) {
    int32_t row = y1;
    const int32_t step = y2 > y1 ? 1 : -1;
    for (int32_t x = x1 + 1; x <= x2 - 1; ++x) {
      // For (0,0) to (4,2), dx is 4 and dy is 2: error reaches 2 at x=1 (row 0), 4 at x=2 (row 1,
      // error back to 0) and 2 at x=3 (row 1). The end pixels are set outside the loop.
      error += dy;
      if (error >= dx) {
        error -= dx;
        row += step;
      }
      SetPixel(x, row);
    }
  } else if (y1 < y2) {
    int32_t column = x1;
    for (int32_t y = y1 + 1; y <= y2 - 1; ++y) {
      error += dx;
      if (error >= dy) {
        error -= dy;
        ++column;
      }
      SetPixel(column, y);
    }
  } else {
    // A steep rising line is walked from its right end with y increasing, so the column moves
    // left. (0,4) to (2,0) fills (2,1), (1,2) and (1,3) between the ends.
    int32_t column = x2;
    for (int32_t y = y2 + 1; y <= y1 - 1; ++y) {
      error += dx;
      if (error >= dy) {
        error -= dy;
        --column;
      }
      SetPixel(column, y);
    }
  }
  SetPixel(x2, y2);
}

void TbImage::KeepRectangle(const int32_t rect[4]) {
  use_properties();
  const int32_t width = props_.GetLong(PARAM_CURRENT, kPropImageWidth);
  const int32_t last_row = rows_.length() - 1, last_column = width - 1;
  auto clamp = [](int32_t v, int32_t last) { return std::max(0, std::min(v, last)); };
  const int32_t top = clamp(rect[0], last_row), bottom = clamp(rect[1], last_row);
  const int32_t left = clamp(rect[2], last_column), right = clamp(rect[3], last_column);
  KeepIdScope keep;
  PositionList p, kept;
  for (int32_t y = 0; y < rows_.length(); ++y) {
    if (y < top || y > bottom) {
      rows_[y].SetBlank(width);
      continue;
    }
    rows_[y].Decode(p);
    kept.clear();
    // The black runs cut to left..right, then closed at the width.
    for (int32_t i = 0; i + 1 < p.length(); i += 2) {
      // Positions alternate between the first black column and the first white one after it, hence
      // right + 1. With left 10, right 19 and width 100, the list 5,15,18,30,100 becomes
      // 10,15,18,20 and is then closed with 100.
      const int32_t a = std::max(p[i], left), b = std::min(p[i + 1], right + 1);
      if (b > a) {
        kept.push_back(a);
        kept.push_back(b);
      }
    }
    // A run that reaches the right edge already ends at the width, which must not be added twice.
    if (kept.empty() || kept.back() != width) kept.push_back(width);
    rows_[y].Encode(kept);
  }
}

void TbImage::InvertRows() {
  use_properties();
  KeepIdScope keep;
  for (QiImageLine& row : rows_) row.Invert();
}

// The caller's array must hold at least as many lists as the image has rows.
void TbImage::ExportRows(PositionList* rows) {
  use_properties();
  for (int32_t y = rows_.length() - 1; y >= 0; --y) rows_[y].Decode(rows[y]);
}

void TbImage::ImportRows(const PositionList* rows) {
  use_properties();
  KeepIdScope keep;
  for (int32_t y = rows_.length() - 1; y >= 0; --y) rows_[y].Encode(rows[y]);
}

int64_t TbImage::CountCommonBlack(TbImage& other, const int32_t rect[4], int32_t dx, int32_t dy) {
  return CountCommonBlack(other, rect[0], rect[1], rect[2], rect[3], dx, dy);
}

int64_t TbImage::CountCommonBlack(TbImage& other, int32_t top, int32_t bottom, int32_t left,
                                  int32_t right, int32_t dx, int32_t dy) {
  use_properties();
  other.use_properties();
  // Rows y of other and y - dy of this image must both exist.
  const int64_t from = std::max<int64_t>({top, 0, int64_t{dy}});
  const int64_t to = std::min<int64_t>({bottom, int64_t{other.rows_.length()} - 1,
                                        int64_t{rows_.length()} - 1 + dy});
  int64_t total = 0;
  PositionList mine, theirs;
  for (int64_t y = from; y <= to; ++y) {
    rows_[static_cast<int32_t>(y - dy)].Decode(mine);
    other.rows_[static_cast<int32_t>(y)].Decode(theirs);
    total += count_common_black(mine, theirs, left, right, dx);
  }
  return total;
}

int64_t TbImage::CountDifferent(TbImage& other, int32_t x0, int32_t x1, int32_t dx, int32_t dy) {
  use_properties();
  other.use_properties();
  const int32_t width = props_.GetLong(PARAM_CURRENT, kPropImageWidth);
  x0 = std::max(x0, 0);
  x1 = std::min(x1, width - 1);
  if (x1 < x0) return 0;
  int64_t total = 0;
  PositionList mine, theirs;
  for (int32_t y = 0; y < rows_.length(); ++y) {
    // Differing pixels are counted as black here plus black there minus twice the common black:
    // 10, 8 and 6 give 6.
    const int64_t black = rows_[y].CountBlack(x0, x1);
    const int64_t oy = int64_t{y} + dy;
    if (oy < 0 || oy >= other.rows_.length()) {
      total += black;  // other is white there
      continue;
    }
    const QiImageLine& row = other.rows_[static_cast<int32_t>(oy)];
    const int64_t lo = int64_t{x0} + dx, hi = int64_t{x1} + dx;
    // Columns left of other's edge count as white: x0 0, x1 9 and dx -3 look at columns -3..6, of
    // which 0..6 are counted.
    const int64_t other_black =
        hi < 0 ? 0 : row.CountBlack(static_cast<int32_t>(std::max<int64_t>(lo, 0)),
                                    static_cast<int32_t>(std::min<int64_t>(hi, kLargest)));
    rows_[y].Decode(mine);
    row.Decode(theirs);
    // Other's column x + dx lies under column x when moved left by dx.
    const int64_t common = count_common_black(theirs, mine, x0, x1, -dx);
    total += black + other_black - 2 * common;
  }
  return total;
}

// ---- clean-up through the exports -----------------------------------------

void TbImage::Grow(int32_t amount) {
  // An amount of 0 returns before the lock, which leaves the current side unchanged.
  if (amount == 0) return;
  call_export([&](int16_t h) { return ImageGrow(h, static_cast<int16_t>(amount), 0); });
}

void TbImage::Erode(int32_t amount) {
  if (amount == 0) return;
  call_export([&](int16_t h) { return ImageErode(h, static_cast<int16_t>(amount), 0); });
}

void TbImage::Resize(int32_t a, int32_t b, int32_t c, int32_t d) {
  call_export([&](int16_t h) {
    return ImageResize(h, static_cast<int16_t>(c), static_cast<int16_t>(d), static_cast<int16_t>(a),
                       static_cast<int16_t>(b), 0);
  });
}

void TbImage::Skew(double angle) {
  if (angle > -0.001 && angle < 0.001) return;
  // Truncates toward zero: 0.0125 gives 12, a shear of 12 in 1000. Angles whose ratio would be 0
  // have already returned.
  const int32_t ratio = static_cast<int32_t>(angle * 1000);
  // Works on the bitmap without a lock; because the record stays current, the next row use pulls
  // the sheared rows.
  use_record();
  if (!record_->bitmap) return;
  KeepIdScope keep;
  if (shear_vertical(record_->bitmap, ratio, 1000) != 0) raise_last_error();
  if (shear_horizontal(record_->bitmap, ratio, 1000) != 0) raise_last_error();
  // Reached after both shears have succeeded, so a failed one is not tracked.
  track_shear(record_, ratio, 1000);
}

}  // namespace qz

// ---- object sets ------------------------------------------------------------

namespace qz {

void TbImage::detach_sets() noexcept {
  for (ObjectSet* set : sets_) {
    // Cleared for surviving sets too, since they can outlive this image and must not reach back
    // into it.
    set->set_image(nullptr);
    // A set nobody refers to any more goes with the image; the others go
    // with their last reference.
    if (set->references() == 0) delete set;
  }
  sets_.clear();
}

void TbImage::Objectize(int32_t top, int32_t bottom, int32_t left, int32_t right, ObjectList& list) {
  use_properties();
  bottom = std::min(bottom, rows_.length() - 1);
  right = std::min(right, props_.GetLong(PARAM_CURRENT, kPropImageWidth) - 1);
  top = std::max(top, 0);
  left = std::max(left, 0);
  // Tested after clipping, so a rectangle wholly outside the image raises as well.
  if (top > bottom || left > right) raise_error(kErrBadSelector);
  auto set = std::make_unique<ObjectSet>(this);
  // The set receives its own values, so a later SetProperty() on the image does not change sets
  // already made.
  for (int32_t id : {kPropRecordMasks, kPropInitialRunsSize, kPropInitialObjectsSize,
                     kPropMinObjectsAllocation}) {
    set->properties().SetLong(PARAM_CURRENT, id, props_.GetLong(PARAM_CURRENT, id));
  }
  // Room for the set before any reference to it exists.
  const int32_t n = sets_.length();
  // If growing fails here, the unique_ptr drops a set that nothing points to yet.
  sets_.SetLength(n + 1);
  sets_.SetLength(n);
  set->Objectize(*this, top, bottom, left, right, list);
  // A set that found nothing (no reference to it) is not kept.
  if (set->references() == 0) return;
  sets_.push_back(set.release());
}

void TbImage::RemoveObjects(ObjectSet* set) {
  if (!set) raise_error(kErrBadSelector);
  int32_t at = -1;
  for (int32_t i = 0; i < sets_.length(); ++i) {
    if (sets_[i] == set) at = i;
  }
  // The pointer is looked up in sets_ before it is dereferenced, so a set that is not attached
  // raises without being read.
  if (at < 0 || (set->image() != this && set->image() != nullptr)) raise_error(kErrNotInTable);
  set->set_image(nullptr);
  sets_.remove_swap_last(at);
  // A set still referred to goes with its last reference.
  if (set->references() == 0) delete set;
}

void TbImage::PaintObjects(const ObjectList& list, PositionList* rows) {
  use_properties();
  if (props_.GetLong(PARAM_CURRENT, kPropMaskType) == 35) {
    // Each record's rectangle, its last row included.
    for (int32_t k = list.first.length() - 1; k >= 0; --k) {
      const ObjectRef& ref = list.first[k];
      // Clipped to the image's rows, because y indexes the caller's array of one list per row.
      for (int32_t y = std::min(ref.bottom(), rows_.length() - 1); y >= std::max(ref.top(), 0); --y) {
        insert_black_span(rows[y], ref.left(), ref.right());
      }
    }
    return;
  }
  for (int32_t k = list.first.length() - 1; k >= 0; --k) paint_reference(list.first[k], rows);
}

int64_t TbImage::CountUnder(const ObjectRef& reference, int32_t dx, int32_t dy) {
  ObjectSet* set = reference.set();
  const ObjectRecord* record = reference.record();
  if (!set || !record) raise_error(kErrNoRecord);
  // Fetched before use_properties(), so the rows are current for the count whichever side Mask()
  // used.
  const LineImage& mask = set->Mask(record);
  use_properties();
  const int64_t width = props_.GetLong(PARAM_CURRENT, kPropImageWidth);
  int64_t total = 0;
  for (int32_t i = mask.rows.length() - 1; i >= 0; --i) {
    const int64_t y = int64_t{mask.first_row} + i + dy;
    if (y < 0 || y >= rows_.length()) continue;
    for (const Interval& iv : mask.rows[i]) {
      // Moved by dx and clipped to the row.
      const int64_t x1 = std::max<int64_t>(int64_t{iv.first} + dx, 0);
      // Both interval ends are inclusive: 10..14 moved by -12 becomes -2..2 and counts columns
      // 0..2. An interval moved wholly outside ends with x2 below x1 and is skipped.
      const int64_t x2 = std::min<int64_t>(int64_t{iv.last} + dx, width - 1);
      if (x2 >= x1) {
        total += rows_[static_cast<int32_t>(y)].CountBlack(static_cast<int32_t>(x1), static_cast<int32_t>(x2));
      }
    }
  }
  return total;
}

}  // namespace qz
