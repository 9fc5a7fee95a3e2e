// Black-object exports: FindObjects, FindLargeObjects, FreeObjects,
// ReportObjects, LocateObjects, FilterObjects, GroupObjects, MaskObjects and
// the test function obj_is_char. The objects found for an image stay with its record
// (ImageObjects) until they are freed or found again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "lib/base/bytes.h"
#include "lib/base/errors.h"
#include "lib/base/memory.h"
#include "lib/base/messages.h"
#include "lib/objects/black_objects.h"
#include "lib/objects/object_groups.h"
#include "lib/frame/exports/object_records.h"
#include "lib/frame/session.h"
#include "lib/frame/trace.h"
#include "lib/frame/working_image.h"
#include "lib/image/io/image_table.h"
#include "lib/image/model/image_objects.h"
#include "lib/image/model/row_stager.h"
#include "qz40m32.h"

// Gives callers the black objects found on an image: finding, freeing, reporting, selecting,
// grouping and painting them. Apart from obj_is_char, each export takes image handles, passes them
// through held_image_record and works on the object_state of the record, so a find has to come
// before the calls that use the objects. An object's number is its index in that list, and it is
// the number that reports give, selections return and the grouping and painting lists take.
// Reports and filters cross the interface as packed little-endian bytes of 22 and 46, not as
// internal structs. Caller functions may re-enter the exports, so scans that call them run over a
// copy of the list.
static_assert(sizeof(QzObjectReport) == 22);
// These offsets are the ones that object_report_bytes writes and obj_is_char reads by number; a
// field moved in the public struct has to move in both.
static_assert(offsetof(QzObjectReport, left) == 4);
static_assert(offsetof(QzObjectReport, width) == 8);
static_assert(offsetof(QzObjectReport, group) == 12);
static_assert(offsetof(QzObjectReport, pixels) == 16);
static_assert(offsetof(QzObjectReport, flags) == 20);
static_assert(sizeof(QzObjectFilter) == 46);
// read_filter uses the same offsets. The 32-bit fields start at 2, 6, 26 and 30, which are not
// multiples of four, so the struct has to stay packed.
static_assert(offsetof(QzObjectFilter, lowest_number) == 2);
static_assert(offsetof(QzObjectFilter, lowest_left) == 10);
static_assert(offsetof(QzObjectFilter, least_width) == 18);
static_assert(offsetof(QzObjectFilter, lowest_group) == 26);
static_assert(offsetof(QzObjectFilter, unused) == 34);
static_assert(offsetof(QzObjectFilter, least_longest_run) == 38);
static_assert(offsetof(QzObjectFilter, flag_test) == 42);
static_assert(offsetof(QzObjectFilter, flag_value) == 44);

namespace qz {

void object_report_bytes(const BlackObject& o, uint32_t number, uint8_t* out) {
  put_le32(out + 0, number);
  put_le16(out + 4, static_cast<uint16_t>(o.left));
  put_le16(out + 6, static_cast<uint16_t>(o.top));
  // The right edge counts as exclusive and the bottom as inclusive: left 10 and right 14 give
  // width 4, while top 5 and bottom 5 give height 1. passes and the level-7 line measure the same
  // way, and the three must agree.
  put_le16(out + 8, static_cast<uint16_t>(o.right - o.left));
  put_le16(out + 10, static_cast<uint16_t>(o.bottom - o.top + 1));
  put_le32(out + 12, o.group);
  put_le16(out + 16, o.pixels);
  put_le16(out + 18, o.longest_run);
  put_le16(out + 20, o.flags);
}

namespace {

// The filter as read from its 46 bytes.
struct Filter {
  uint16_t invert;
  uint32_t lowest_number, highest_number;
  int16_t lowest_left, highest_left, lowest_top, highest_top;
  int16_t least_width, greatest_width, least_height, greatest_height;
  // lowest_group is inclusive but group_limit is exclusive: 5 and 8 take groups 5, 6 and 7. A
  // group_limit of 0 sets no limit.
  uint32_t lowest_group, group_limit;
  int16_t least_longest, greatest_longest;
  uint16_t flag_test, flag_value;
};

// Reads each field from its byte offset, so neither alignment nor the byte order of the machine
// matters. Bytes 34 to 37 are passed over.
Filter read_filter(const uint8_t* p) {
  auto s16 = [&](int at) { return static_cast<int16_t>(get_le16(p + at)); };
  Filter f;
  f.invert = get_le16(p + 0);
  f.lowest_number = get_le32(p + 2);
  f.highest_number = get_le32(p + 6);
  f.lowest_left = s16(10);
  f.highest_left = s16(12);
  f.lowest_top = s16(14);
  f.highest_top = s16(16);
  f.least_width = s16(18);
  f.greatest_width = s16(20);
  f.least_height = s16(22);
  f.greatest_height = s16(24);
  f.lowest_group = get_le32(p + 26);
  f.group_limit = get_le32(p + 30);
  f.least_longest = s16(38);
  f.greatest_longest = s16(40);
  f.flag_test = get_le16(p + 42);
  f.flag_value = get_le16(p + 44);
  return f;
}

// Callers have to refuse larger test numbers before flag_test_passes runs, because its default
// branch would treat them as test 10.
constexpr uint16_t kHighestFlagTest = 10;

// f holds the object's flags and v the filter's value. With v = 6, test 1 passes f = 2 (no bit
// outside v) and fails f = 3; test 2 needs both bits of v, and test 3 is content with one. Tests
// 8, 9 and 10 are the opposites of 3, 2 and 1.
bool flag_test_passes(uint16_t test, uint32_t f, uint32_t v) {
  switch (test) {
    case 0: return true;
    case 1: return (f & ~v) == 0;
    case 2: return (f & v) == v;
    case 3: return (f & v) != 0;
    case 4: return f == v;
    case 5: return f < v;
    case 6: return f > v;
    case 7: return f != v;
    case 8: return (f & v) == 0;
    case 9: return (f & v) != v;
    default: return (f & ~v) != 0;
  }
}

// Inclusive range test with 0 as "no upper limit".
template <class T>
bool within(T value, T low, T high) {
  // Only a high of exactly 0 lifts the limit; a negative high still binds. Low 0 with high 0
  // therefore still rejects negative values.
  return value >= low && (high == 0 || value <= high);
}

bool passes(const Filter& f, const BlackObject& o, uint32_t number) {
  // The position limits count only when at least one of the six is set. All zero, an object at
  // left -3 passes; with lowest_number 5 alone set, the lowest_left of 0 comes into force and
  // rejects it.
  if (f.lowest_number || f.highest_number || f.lowest_left || f.highest_left || f.lowest_top ||
      f.highest_top) {
    if (!within<uint32_t>(number, f.lowest_number, f.highest_number) ||
        !within<int32_t>(o.left, f.lowest_left, f.highest_left) ||
        !within<int32_t>(o.top, f.lowest_top, f.highest_top)) {
      return false;
    }
  }
  // Sizes form a block of their own: setting one of the four limits brings the other three into
  // force, where a zero minimum rejects only negative sizes.
  if (f.least_width || f.greatest_width || f.least_height || f.greatest_height) {
    if (!within<int32_t>(o.right - o.left, f.least_width, f.greatest_width) ||
        !within<int32_t>(o.bottom - o.top + 1, f.least_height, f.greatest_height)) {
      return false;
    }
  }
  if (f.lowest_group || f.group_limit || f.least_longest || f.greatest_longest) {
    if (o.group < f.lowest_group || (f.group_limit != 0 && o.group >= f.group_limit) ||
        !within<int32_t>(o.longest_run, f.least_longest, f.greatest_longest)) {
      return false;
    }
  }
  // The flag test has no block to switch it off; test 0 does that by passing everything.
  return flag_test_passes(f.flag_test, o.flags, f.flag_value);
}

// The selection of LocateObjects and FilterObjects: -1 with the code, or
// the number of objects selected (written, or counted with capacity 0).
int32_t select_objects(int handle, const QzObjectFilter* filter, uint32_t* numbers,
                       uint32_t capacity, QzObjectTest test) {
  const ImageRecord* record = held_image_record(handle);
  if (!record) return -1;
  // A null numbers array is accepted only with capacity 0, the counting call, where nothing is
  // written.
  if (!filter || (capacity != 0 && !numbers)) {
    set_last_error(QZ_ERR_BAD_ARGUMENT);
    return -1;
  }
  const Filter f = read_filter(reinterpret_cast<const uint8_t*>(filter));
  // Checked before the list is looked at, so a bad filter is an error even for an image without
  // objects.
  if (f.flag_test > kHighestFlagTest) {
    set_last_error(QZ_ERR_BAD_ARGUMENT);
    return -1;
  }
  const ImageObjects& kept = record->object_state;
  // No objects is an empty selection here, not an error as it is in grouping and masking.
  if (kept.count <= 0 || !kept.list) return 0;
  // The test function is the caller's: it may free or find the image's
  // objects, or free the image, through the exports. The scan then goes
  // on over a copy of the list as it was.
  std::vector<BlackObject> copy;
  if (test) copy.assign(kept.list, kept.list + kept.count);
  const BlackObject* list = test ? copy.data() : kept.list;
  // Read before the first call of test: kept refers into the record, which that call may change or
  // free, so the loop must use only count and list.
  const int32_t count = kept.count;
  // Entry 0 is skipped only when it carries the -1, -1 position; otherwise it is examined as
  // object 0.
  const bool placeholder = list[0].left == -1 && list[0].top == -1;
  int32_t selected = 0;
  for (int32_t i = placeholder ? 1 : 0; i < count; ++i) {
    check_abort();
    const BlackObject& o = list[i];
    // Keeps an object when its result equals invert == 0. With invert 0 a passing object stays;
    // with invert 1 a failing one does, and the inversion covers the filter as a whole, flag test
    // included.
    if (passes(f, o, static_cast<uint32_t>(i)) != (f.invert == 0)) continue;
    if (test) {
      // The record is built anew for each object, so whatever the test function writes into it
      // reaches neither the list nor the next call.
      uint8_t report[kObjectReportBytes];
      object_report_bytes(o, static_cast<uint32_t>(i), report);
      QzObjectReport copy;
      static_assert(sizeof copy == sizeof report);
      __builtin_memcpy(&copy, report, sizeof report);
      // Only -1 drops the object; every other result keeps it. The inversion does not apply to
      // this answer.
      if (test(&copy) == -1) continue;
    }
    if (capacity != 0) numbers[selected] = static_cast<uint32_t>(i);
    ++selected;
    // Stops as soon as the array is full, so a result equal to capacity does not tell whether
    // further objects match. A call with capacity 0 gives the full count.
    if (capacity != 0 && static_cast<uint32_t>(selected) >= capacity) break;
  }
  return selected;
}

// Finds the objects on the image (as the working image of the call) and
// hands them to its record; the lists it held go only once the find has
// succeeded.
int find_and_keep(int handle, uint16_t report, bool large, int32_t min_width,
                  int32_t min_height) {
  if (!held_image_record(handle)) return -1;
  AllocIdScope work(kWorkId);
  // Read before the find and handed over with the objects, because painting their shapes later
  // needs the diagonal setting that belongs to them.
  const bool diagonal = object_scan_options(OptionValues::from_store()).diagonal;
  {
    WorkingImageCheckout out(handle, 0);
    if (!out.ok()) return -1;
    if (large) {
      find_large_objects(current_image, 0, nullptr, min_width, min_height);
    } else {
      find_objects(current_image, 0, nullptr);
    }
    // The inner scope ends the check-out before the record takes the objects over; a failed
    // check-in returns first and leaves the record's lists alone.
    if (out.check_in() != 0) return -1;
  }
  ImageRecord* record = image_slot(handle);
  objects_take_over(record, diagonal);
  // With null numbers and null records this writes one line per object from 1 on, and it cannot
  // fail on a number.
  if (report != 0) return report_objects(record->object_state, nullptr, 0, nullptr);
  return 0;
}

// Groups the image's objects on a copy of its list, which replaces the
// list only once the grouping is done: a failure leaves the objects as
// they were.
int group_kept_objects(int handle, int16_t h_gap, int16_t v_gap, const uint32_t* numbers,
                       uint32_t count) {
  ImageRecord* record = held_image_record(handle);
  if (!record) return -1;
  ImageObjects& kept = record->object_state;
  if (kept.count <= 0 || !kept.list) {
    set_last_error(QZ_ERR_NO_OBJECTS);
    return -1;
  }
  if (h_gap < 0 || v_gap < 0) {
    set_last_error(QZ_ERR_BAD_ARGUMENT);
    return -1;
  }
  AllocIdScope work(kWorkId);
  // Copies the fields only: copy.list still points at the record's own list until the next
  // allocation replaces it, so nothing may be written through it before then.
  ImageObjects copy = kept;
  // Room for one group record per object, so that the grouping itself
  // allocates nothing more.
  copy.capacity = kept.count * 2;
  copy.list = QZ_ALLOC_ARRAY(BlackObject, static_cast<size_t>(copy.capacity));
  std::copy(kept.list, kept.list + kept.count, copy.list);
  group_objects(&copy, h_gap, v_gap, numbers, numbers ? count : 0);
  // The new list was allocated under the work id; it takes the held id before the record adopts
  // it, like other memory that outlives the call.
  mem_set_owner_id(copy.list, kKeepId);
  // The old list goes only now, since it was the source of the copy and had to survive a failed
  // grouping.
  mem_free(kept.list);
  kept.list = copy.list;
  kept.count = copy.count;
  kept.capacity = copy.capacity;
  kept.group_counter = copy.group_counter;
  return 0;
}

constexpr uint16_t kMaskWhite = 16;  // mode bit: paint white instead of black
// The kinds are whole values, not bits to combine: mode 21 is 16 + 5, white shapes, while kind 2
// or 3 is refused as not supported.
constexpr uint16_t kMaskBoxes = 1;
constexpr uint16_t kMaskShapesOfTouching = 4;
constexpr uint16_t kMaskShapes = 5;

int mask_kept_objects(int dest_handle, int source_handle, const uint32_t* numbers, uint32_t count,
                      uint16_t mode) {
  ImageRecord* dest = held_image_record(dest_handle);
  if (!dest) return -1;
  const ImageRecord* source = held_image_record(source_handle);
  if (!source) return -1;
  const ImageObjects& objects = source->object_state;
  if (objects.count <= 0 || !objects.list) {
    set_last_error(QZ_ERR_NO_OBJECTS);
    return -1;
  }
  // Object coordinates are those of the source and are painted unshifted, so the destination must
  // be at least as wide and as high.
  if (dest->bitmap->width < source->bitmap->width || dest->bitmap->height < source->bitmap->height) {
    set_last_error(QZ_ERR_IMAGE_TOO_SMALL);
    return -1;
  }
  const uint8_t colour = (mode & kMaskWhite) ? kWhite : kBlack;
  const uint16_t kind = static_cast<uint16_t>(mode & ~kMaskWhite);
  // Mode 0 and mode 16 both end here: a colour without a kind is a bad argument, not an
  // unsupported one.
  if (kind == 0) {
    set_last_error(QZ_ERR_BAD_ARGUMENT);
    return -1;
  }
  if (kind != kMaskBoxes && kind != kMaskShapesOfTouching && kind != kMaskShapes) {
    set_last_error(QZ_ERR_NOT_SUPPORTED);
    return -1;
  }
  const bool listed = numbers && count != 0;
  if (listed) {
    // The whole list is checked before the painter exists, so one bad number leaves the
    // destination unpainted.
    for (uint32_t i = 0; i < count; ++i) {
      if (numbers[i] >= static_cast<uint32_t>(objects.count)) {
        set_last_error(QZ_ERR_OBJECT_NUMBER);
        return -1;
      }
    }
  }
  AllocIdScope work(kWorkId);
  MaskPainter painter(dest->bitmap);
  auto shape = [&](const BlackObject& o) {
    mask_object_shape(painter, source->bitmap, o, objects.diagonal, colour);
  };
  auto paint = [&](uint32_t n) {
    const BlackObject& o = objects.list[n];
    // Deleted objects are passed over without an error, even when the caller lists them.
    if (object_deleted(o)) return;
    // Kind 4 mixes both ways: objects flagged as touching or enclosing are painted by their own
    // pixels, the rest as rectangles. Kind 5 uses own pixels throughout.
    const bool own_pixels = kind == kMaskShapes ||
                            (kind == kMaskShapesOfTouching && (o.flags & (kObjTouches | kObjEncloses)));
    if (!own_pixels) {
      mask_rectangle(painter, o, colour);
    } else if (o.flags & kObjGroup) {
      // A group's own pixels are those of its members.
      for (int32_t k = 1; k < objects.count; ++k) {
        const BlackObject& m = objects.list[k];
        // The group's record carries the same group number as its members, so records with the
        // group flag are left out here.
        if (m.group == o.group && !(m.flags & kObjGroup)) shape(m);
      }
    } else {
      shape(o);
    }
  };
  if (listed) {
    for (uint32_t i = 0; i < count; ++i) paint(numbers[i]);
  } else {
    for (int32_t n = 1; n < objects.count; ++n) paint(static_cast<uint32_t>(n));
  }
  // Reached only after the last object has been painted, so the destination gets the result of the
  // whole run.
  painter.commit();
  return 0;
}

}  // namespace

int report_objects(const ImageObjects& kept, const uint32_t* numbers, uint32_t count,
                   uint8_t* records) {
  // Lines go to the caller's message function, which may free the objects
  // or the image through the exports: the report then reads a copy.
  std::vector<BlackObject> copy;
  if (!records && kept.count > 0 && kept.list) copy.assign(kept.list, kept.list + kept.count);
  // Copies count along with the list pointer, so the loops keep their bounds even if a message
  // function changes the record's objects.
  ImageObjects objects = kept;
  if (!records) objects.list = copy.data();
  auto one = [&](uint32_t n, uint8_t* out) {
    const BlackObject& o = objects.list[n];
    if (out) {
      object_report_bytes(o, n, out);
      return;
    }
    msg_level7("OBJECT #%d: X=%d Y=%d WIDTH=%d HEIGHT=%d GROUP=%d LONGEST=%d QTY=%d FLAG=%d\n",
               static_cast<int>(n), o.left, o.top, o.right - o.left, o.bottom - o.top + 1,
               static_cast<int>(o.group), o.longest_run, o.pixels, o.flags);
  };
  if (numbers && count != 0) {
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t n = numbers[i];
      // The sign is tested first, because a negative count cast to unsigned would let nearly every
      // number through.
      if (objects.count <= 0 || n >= static_cast<uint32_t>(objects.count)) {
        set_last_error(QZ_ERR_OBJECT_NUMBER);
        return -1;
      }
      // Records follow the order of the list, not the object numbers: the third listed object
      // starts at byte 44. The caller's buffer needs 22 bytes per listed number.
      one(n, records ? records + static_cast<size_t>(i) * kObjectReportBytes : nullptr);
    }
    return 0;
  }
  // Entry 0 is left out, so object n lands in slot n - 1: with a count of 4, objects 1 to 3 fill
  // 66 bytes.
  for (int32_t n = 1; n < objects.count; ++n) {
    one(static_cast<uint32_t>(n),
        records ? records + static_cast<size_t>(n - 1) * kObjectReportBytes : nullptr);
  }
  return 0;
}

}  // namespace qz

using namespace qz;

extern "C" {

// The zero minimum sizes passed on have no effect, as find_and_keep reads them only for large
// objects.
int16_t FindObjects(int16_t handle, uint16_t report) {
  return framed(
      call::FindObjects,
      [&] {
        trace_int(handle);
        trace_int(report);
      },
      [&] { return find_and_keep(handle, report, false, 0, 0); });
}

int16_t FindLargeObjects(int16_t handle, int16_t min_width, int16_t min_height, uint16_t report) {
  return framed(
      call::FindLargeObjects,
      [&] {
        trace_int(handle);
        trace_int(min_width);
        trace_int(min_height);
        trace_int(report);
      },
      [&] { return find_and_keep(handle, report, true, min_width, min_height); });
}

int16_t FreeObjects(int16_t handle) {
  return framed(
      call::FreeObjects, [&] { trace_int(handle); },
      [&] {
        ImageRecord* record = held_image_record(handle);
        if (!record) return -1;
        free_image_objects(record);
        return 0;
      });
}

// Null records turns the report into message lines; null numbers or count 0 selects all objects
// from 1.
int16_t ReportObjects(int16_t handle, const uint32_t* numbers, uint32_t count,
                      QzObjectReport* records) {
  return framed(
      call::ReportObjects,
      [&] {
        trace_int(handle);
        trace_pointer(numbers);
        trace_int(static_cast<long>(count));
        trace_pointer(records);
      },
      [&] {
        const ImageRecord* record = held_image_record(handle);
        if (!record) return -1;
        return report_objects(record->object_state, numbers, count,
                              reinterpret_cast<uint8_t*>(records));
      });
}

// Returns 32 bits, unlike the 16-bit status exports, since the result is a count that may pass
// 32767.
int32_t LocateObjects(int16_t handle, const QzObjectFilter* filter, uint32_t* numbers,
                      uint32_t capacity) {
  return framed<int32_t>(
      call::LocateObjects,
      [&] {
        trace_int(handle);
        trace_pointer(filter);
        trace_pointer(numbers);
        trace_int(static_cast<long>(capacity));
      },
      [&] { return select_objects(handle, filter, numbers, capacity, nullptr); });
}

int32_t FilterObjects(uint16_t handle, const QzObjectFilter* filter, uint32_t* numbers,
                      uint32_t capacity, QzObjectTest test) {
  return framed<int32_t>(
      call::FilterObjects,
      [&] {
        trace_int(handle);
        trace_pointer(filter);
        trace_pointer(numbers);
        trace_int(static_cast<long>(capacity));
        trace_pointer(reinterpret_cast<const void*>(test));
      },
      [&] {
        // Handles above 32767 are no handles (the table has 1000).
        return select_objects(handle, filter, numbers, capacity, test);
      });
}

// traced goes to the trace only and has no say in the grouping; negative reaches are refused by
// group_kept_objects.
int16_t GroupObjects(int16_t handle, int16_t h_reach, int16_t v_reach, const uint32_t* numbers,
                     uint32_t count, int16_t traced) {
  return framed(
      call::GroupObjects,
      [&] {
        trace_int(handle);
        trace_int(h_reach);
        trace_int(v_reach);
        trace_pointer(numbers);
        trace_int(static_cast<long>(count));
        trace_int(traced);
      },
      [&] { return group_kept_objects(handle, h_reach, v_reach, numbers, count); });
}

int16_t MaskObjects(int16_t dest, int16_t source, const uint32_t* numbers, uint32_t count,
                    uint16_t mode) {
  return framed(
      call::MaskObjects,
      [&] {
        trace_int(dest);
        trace_int(source);
        trace_pointer(numbers);
        trace_int(static_cast<long>(count));
        trace_int(mode);
      },
      [&] { return mask_kept_objects(dest, source, numbers, count, mode); });
}

// Answers in the convention FilterObjects expects of its test function: 0 keeps the object, -1
// drops it. It needs no image and sets no error code.
int32_t obj_is_char(const QzObjectReport* record) {
  if (!record) return -1;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(record);
  const int16_t width = static_cast<int16_t>(get_le16(p + 8));
  const int16_t height = static_cast<int16_t>(get_le16(p + 10));
  const uint16_t pixels = get_le16(p + 16);
  // Too small means small both ways: 9 by 9 is dropped, while 12 by 4 goes on to the pixel test
  // and stays with 25 pixels or more.
  if (width < 10 && height < 10) return -1;
  if (pixels < 25) return -1;
  return 0;
}

}  // extern "C"
