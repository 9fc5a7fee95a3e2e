// Object exports over the object steps: Proximity, MatchObject,
// RmPattern, ZoneObjectize and ExtrapolateZones.
#include <cstdint>
#include <vector>

#include "lib/base/bytes.h"
#include "lib/base/errors.h"
#include "lib/base/memory.h"
#include "lib/clean/align_info.h"
#include "lib/objects/black_objects.h"
#include "lib/objects/object_arrays.h"
#include "lib/objects/object_match.h"
#include "lib/clean/pattern_removal.h"
#include "lib/objects/zone_transform.h"
#include "lib/frame/session.h"
#include "lib/frame/trace.h"
#include "lib/frame/working_image.h"
#include "lib/image/io/image_table.h"
#include "lib/image/model/row_stager.h"
#include "qz40m32.h"

// Results are written straight into the caller's array, so a change in field width or padding must
// stop the build instead of shifting every record after the first.
static_assert(sizeof(QzProximity) == 16);

namespace qz {
namespace {

// Callers apply this test to entry 0 only. A record at -1, -1 further down the list still counts
// as an object.
bool is_placeholder(const BlackObject& o) { return o.left == -1 && o.top == -1; }

// ---- Proximity -------------------------------------------------------------

constexpr int32_t kProximityFlags =
    kProxEdge | kProxGap | kProxSkipUpDown | kProxSkipLeftRight | kProxFromOne;

// One side of a proximity call: the records and, for each, the object
// number it came from.
struct Side {
  // The two vectors grow in step: numbers[i] is the object number of records[i].
  std::vector<BlackObject> records;
  std::vector<uint32_t> numbers;
};

// The listed objects, or with count 0xFFFFFFFF every object (the
// placeholder and deleted records left out). -1 with the code.
int take_side(const ImageObjects& objects, const uint32_t* list, uint32_t count, Side& side) {
  // In this mode the list pointer is not read and may be null. With a placeholder in entry 0 and
  // entry 2 deleted, a list of four gives the numbers 1 and 3. If every object is deleted, the
  // side comes back empty and the call still succeeds.
  if (count == 0xFFFFFFFFu) {
    for (int32_t i = 0; i < objects.count; ++i) {
      const BlackObject& o = objects.list[i];
      if ((i == 0 && is_placeholder(o)) || object_deleted(o)) continue;
      side.records.push_back(o);
      side.numbers.push_back(static_cast<uint32_t>(i));
    }
    return 0;
  }
  if (count == 0 || !list) return fail(QZ_ERR_BAD_ARGUMENT);
  for (uint32_t k = 0; k < count; ++k) {
    check_abort();
    const uint32_t n = list[k];
    if (n >= static_cast<uint32_t>(objects.count)) return fail(QZ_ERR_OBJECT_NUMBER);
    const BlackObject& o = objects.list[n];
    // A listed placeholder or deleted record is an error, while the all-objects mode above skips
    // it silently.
    if ((n == 0 && is_placeholder(o)) || object_deleted(o)) return fail(QZ_ERR_OBJECT_NUMBER);
    // Repeated numbers are kept, so the records stay in step with the caller's list, entry for
    // entry.
    side.records.push_back(o);
    side.numbers.push_back(n);
  }
  return 0;
}

int proximity(int handle, const uint32_t* list_a, uint32_t count_a, const uint32_t* list_b,
              uint32_t count_b, QzProximity* results, int32_t flags) {
  const ImageRecord* record = held_image_record(handle);
  if (!record) return -1;
  if (!results || (flags & ~kProximityFlags) != 0) return fail(QZ_ERR_BAD_ARGUMENT);
  const ImageObjects& objects = record->object_state;
  // The count includes entry 0, which may be the placeholder, so a list of one entry is treated as
  // having no objects.
  if (objects.count <= 1) return fail(kErrNoObjects);
  const bool all_b = count_b == 0xFFFFFFFFu;
  Side a, b;
  if (take_side(objects, list_a, count_a, a) != 0) return -1;
  if (take_side(objects, list_b, count_b, b) != 0) return -1;
  const auto na = static_cast<int32_t>(a.records.size());
  const auto nb = static_cast<int32_t>(b.records.size());
  // The results belong to side B: one for each of its records, naming neighbours from side A.
  std::vector<ProximityResult> found(b.records.size());
  // The neighbours as indexes into a, then as distances or numbers.
  object_proximity(a.records.data(), na, b.records.data(), nb, found.data(),
                   flags & (kProxSkipUpDown | kProxSkipLeftRight));
  std::vector<ProximityResult> out = found;
  // Either distance flag takes precedence over numbering, so kProxFromOne has no effect when one
  // is set.
  if (flags & (kProxEdge | kProxGap)) {
    proximity_distances(a.records.data(), na, b.records.data(), nb, out.data(),
                        flags & (kProxEdge | kProxGap));
  } else {
    const bool all_a = count_a == 0xFFFFFFFFu;
    const int32_t base = (flags & kProxFromOne) ? 1 : 0;
    // Turns an index into side A into what the caller can look up. With all of A taken as objects
    // 1 and 3, index 1 becomes object number 3. With a caller's list, index 1 stays a position in
    // that list, or becomes 2 with kProxFromOne. The "none" value must be caught first, because it
    // is not a valid index.
    auto number = [&](int32_t index) -> int32_t {
      if (index == kProxNone) return kProxNone;
      return all_a ? static_cast<int32_t>(a.numbers[static_cast<size_t>(index)]) : index + base;
    };
    for (ProximityResult& r : out) {
      r.left = number(r.left);
      r.right = number(r.right);
      r.up = number(r.up);
      r.down = number(r.down);
    }
  }
  // One result per listed query, or with all of list B one per object
  // number from 1 (records that are not objects hold 65535).
  auto put = [&](size_t at, const ProximityResult& r) {
    results[at] = QzProximity{r.left, r.right, r.up, r.down};
  };
  if (all_b) {
    // Object number n lands in results[n - first], so the caller's array needs count - first
    // entries. With a placeholder and objects 1 and 3 out of four entries, results[0] and
    // results[2] are filled and results[1] keeps the "none" values for deleted entry 2. The fill
    // has to come before the real results, or it would overwrite them.
    const uint32_t first = is_placeholder(objects.list[0]) ? 1 : 0;
    for (uint32_t n = first; n < static_cast<uint32_t>(objects.count); ++n)
      results[n - first] = QzProximity{kProxNone, kProxNone, kProxNone, kProxNone};
    // This subtraction cannot wrap: when first is 1, take_side has already left entry 0 out.
    for (size_t i = 0; i < out.size(); ++i) put(b.numbers[i] - first, out[i]);
  } else {
    for (size_t i = 0; i < out.size(); ++i) put(i, out[i]);
  }
  return 0;
}

// ---- Matching ----------------------------------------------------------------

int match(int handle_a, uint32_t number, int handle_b, int16_t x, int16_t y, int16_t range,
          int16_t tolerance, int16_t* result) {
  // The three values are set to -1 before any check, so every failure after this point leaves them
  // that way. The null test is repeated below because a bad handle is reported ahead of a missing
  // result array.
  if (result) result[0] = result[1] = result[2] = -1;
  const ImageRecord* a = held_image_record(handle_a);
  if (!a) return -1;
  const ImageRecord* b = held_image_record(handle_b);
  if (!b) return -1;
  if (!result) return fail(QZ_ERR_BAD_ARGUMENT);
  const ImageObjects& objects = a->object_state;
  if (!objects.list || objects.count <= 0) return fail(kErrObjectNumber);
  // The match goes into a local first, and the caller's array is written only on success.
  MatchResult found;
  if (match_object(found, a->bitmap, objects.list, objects.count, number, b->bitmap, x, y, range,
                   tolerance) != 0) {
    return -1;
  }
  result[0] = found.x;
  result[1] = found.y;
  result[2] = found.score;
  return 0;
}

// ---- Zones ---------------------------------------------------------------------

// Appends the finder's lists (placeholder in entry 0, left out) to the
// image's object list, which gets a placeholder of its own when it has
// none. The new list is built aside and replaces the old one whole.
void append_found_objects(ImageRecord* record) {
  ObjectTables& t = object_tables();
  ImageObjects& o = record->object_state;
  BlackObject* list = nullptr;
  int32_t count = 0;
  // Room for both lists in full, counting one entry for a new placeholder when the image has no
  // objects. With no objects and five finder entries including their placeholder, the capacity is
  // 6 and 5 get used.
  int32_t capacity = (o.count > 0 ? o.count : 1) + t.count;
  if (o.count > 0) {
    for (int32_t i = 0; i < o.count; ++i) array_append(&list, &count, &capacity, o.list[i]);
  } else {
    BlackObject placeholder;
    placeholder.left = placeholder.top = -1;
    placeholder.group = 0xFFFFFFFFu;
    array_append(&list, &count, &capacity, placeholder);
  }
  for (int32_t i = 0; i < t.count; ++i) {
    // A second placeholder in the middle of the list would pass for an object, since placeholders
    // are recognised only in entry 0.
    if (i == 0 && is_placeholder(t.list[i])) continue;
    array_append(&list, &count, &capacity, t.list[i]);
  }
  // The list was built while zone_objects had the work id in force, so it must be retagged before
  // the image keeps it. The old list can be freed only now, because the loop above copied from it.
  mem_set_owner_id(list, kKeepId);
  if (o.list) mem_free(o.list);
  o.list = list;
  o.count = count;
  o.capacity = capacity;
}

int zone_objects(int handle, const uint8_t* zones, uint16_t flag) {
  ImageRecord* record = held_image_record(handle);
  if (!record) return -1;
  // The zone data must begin with a 16-bit little-endian value that is not negative when read as
  // signed.
  if (!zones || static_cast<int16_t>(get_le16(zones)) < 0) return fail(QZ_ERR_BAD_ARGUMENT);
  AllocIdScope work(kWorkId);
  // Frees the finder's lists on every way out from here on. On success that comes after
  // append_found_objects, which copies the entries and so does not depend on the lists afterwards.
  struct FreeFound {
    ~FreeFound() { objects_free(); }
  } free_found;
  {
    // The checkout lives in an inner block, so the image is back in its slot before its object
    // list is replaced.
    WorkingImageCheckout checkout(handle, 0);
    if (!checkout.ok()) return -1;
    if (zone_objectize(current_image, zones, flag != 0) != 0) return -1;
    if (checkout.check_in() != 0) return -1;
  }
  // The record is looked up afresh after the check-in instead of relying on the pointer taken
  // before the checkout.
  record = held_image_record(handle);
  if (!record) return -1;
  append_found_objects(record);
  return 0;
}

int extrapolate(const uint8_t* zones_in, const uint8_t* transform, uint8_t* zones_out) {
  // This works on caller memory alone: no image handle is involved, and all three pointers are
  // required.
  if (!zones_in || !transform || !zones_out) return fail(QZ_ERR_BAD_ARGUMENT);
  const AlignTransform record = read_align_transform(transform);
  return extrapolate_zones(zones_in, record, zones_out);
}

// ---- Pattern removal ---------------------------------------------------------

int rm_pattern(int handle, const uint8_t* zones, const uint8_t* pattern, uint32_t flags) {
  const ImageRecord* record = held_image_record(handle);
  if (!record) return -1;
  if (!pattern || (flags & ~static_cast<uint32_t>(kPatternUseObjects)) != 0)
    return fail(QZ_ERR_BAD_ARGUMENT);
  // Zones are optional here, unlike in zone_objects; when given, their leading value must pass the
  // same sign test.
  if (zones && static_cast<int16_t>(get_le16(zones)) < 0) return fail(QZ_ERR_BAD_ARGUMENT);
  const PatternRecord p = read_pattern_record(pattern);
  const bool given = flags & kPatternUseObjects;
  const ImageObjects& objects = record->object_state;
  // Only a call that asks for the image's own objects needs them to exist; at least one entry
  // beyond entry 0 is required.
  if (given && objects.count < 2) return fail(kErrNoObjects);
  // The image's objects stay as they are: the step works on a copy of them
  // or on objects of its own.
  std::vector<BlackObject> copy;
  // Without the flag the copy stays empty, and remove_pattern gets a count of 0.
  if (given) copy.assign(objects.list, objects.list + objects.count);
  AllocIdScope work(kWorkId);
  WorkingImageCheckout checkout(handle, 0);
  if (!checkout.ok()) return -1;
  // A failed step returns without the explicit check-in and leaves the checkout to its guard.
  if (remove_pattern(current_image, zones, p, given ? kPatternUseObjects : 0, copy.data(),
                     static_cast<int32_t>(copy.size())) != 0) {
    return -1;
  }
  return checkout.check_in();
}

}  // namespace
}  // namespace qz

using namespace qz;

extern "C" {

int16_t Proximity(int16_t handle, const uint32_t* list_a, uint32_t count_a,
                  const uint32_t* list_b, uint32_t count_b, QzProximity* results, int32_t flags) {
  return framed(
      call::Proximity,
      [&] {
        trace_int(handle);
        trace_pointer(list_a);
        trace_int(static_cast<long>(count_a));
        trace_pointer(list_b);
        // Where long is 32 bits wide, the all-objects count 0xFFFFFFFF appears in the trace as -1.
        trace_int(static_cast<long>(count_b));
        trace_pointer(results);
        trace_int(flags);
      },
      [&] { return proximity(handle, list_a, count_a, list_b, count_b, results, flags); });
}

int16_t MatchObject(int16_t image_a, uint32_t object_number, int16_t image_b, int16_t x, int16_t y,
                    int16_t range, int16_t tolerance, int16_t* result) {
  return framed(
      call::MatchObject,
      [&] {
        trace_int(image_a);
        trace_int(static_cast<long>(object_number));
        trace_int(image_b);
        trace_int(x);
        trace_int(y);
        trace_int(range);
        trace_int(tolerance);
        trace_pointer(result);
      },
      [&] { return match(image_a, object_number, image_b, x, y, range, tolerance, result); });
}

int16_t RmPattern(int16_t handle, const void* zones, const void* pattern, uint32_t flags) {
  return framed(
      call::RmPattern,
      [&] {
        trace_int(handle);
        trace_zone_list(zones);
        trace_pattern(pattern);
        trace_int(static_cast<long>(flags));
      },
      [&] {
        return rm_pattern(handle, static_cast<const uint8_t*>(zones),
                          static_cast<const uint8_t*>(pattern), flags);
      });
}

int16_t ZoneObjectize(int16_t handle, const void* zones, uint16_t flag) {
  return framed(
      call::ZoneObjectize,
      [&] {
        trace_int(handle);
        trace_zone_list(zones);
        trace_int(flag);
      },
      [&] { return zone_objects(handle, static_cast<const uint8_t*>(zones), flag); });
}

int16_t ExtrapolateZones(const void* zones_in, const void* transform, void* zones_out) {
  return framed(
      call::ExtrapolateZones,
      [&] {
        trace_zone_list(zones_in);
        trace_pointer(transform);
        // The output zones are not filled in yet, so only their address is traced.
        trace_pointer(zones_out);
      },
      [&] {
        return extrapolate(static_cast<const uint8_t*>(zones_in),
                           static_cast<const uint8_t*>(transform),
                           static_cast<uint8_t*>(zones_out));
      });
}

}  // extern "C"
