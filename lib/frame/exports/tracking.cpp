// Tracking exports (no frame: they work on the record behind a handle), the
// alignment info exports and AlignImage.
#include "lib/clean/align_info.h"
#include "lib/frame/align_image.h"
#include "lib/image/model/tracking.h"
#include "lib/image/io/image_table.h"
#include "lib/frame/session.h"
#include "qz40m32.h"

using namespace qz;

namespace {

// The record behind a handle, or null with last error QZ_ERR_BAD_HANDLE.
ImageRecord* record_of(int16_t handle) {
  ImageRecord* record = image_slot(handle);
  if (!record) set_last_error(QZ_ERR_BAD_HANDLE);
  return record;
}

// Tracks start from the image as it is now.
void record_start_geometry(ImageRecord* r) {
  // A record without a bitmap starts as 0 by 0; the resolutions are copied either way, since they
  // come from the record itself.
  r->track_height = r->bitmap ? r->bitmap->height : 0;
  r->track_width = r->bitmap ? r->bitmap->width : 0;
  r->track_x_resolution = r->x_resolution;
  r->track_y_resolution = r->y_resolution;
}

}  // namespace

// Three cases: no tracks yet makes them, tracks with tracking off are cleared and begun again, and
// tracks with tracking on are left alone, so a second start in a row returns 0 and keeps the
// points and start geometry.
extern "C" int16_t TbStartTracking(int16_t handle) {
  return unframed([&] {
    ImageRecord* r = record_of(handle);
    if (!r) return -1;
    if (!r->tracks) {
      // A failure here leaves before the geometry is recorded and before tracking_on is set.
      if (start_tracks(r, kDefaultTrackCapacity) != 0) return -1;
      record_start_geometry(r);
    } else if (!r->tracking_on) {
      // A restart after a stop begins a new set of tracks on the image as
      // it is now.
      clear_tracks(r);
      record_start_geometry(r);
    }
    r->tracking_on = 1;
    return 0;
  });
}

// Clears only the switch. The tracks and their start geometry stay on the record until the next
// start clears them or TbFreeTracks frees them.
extern "C" int16_t TbStopTracking(int16_t handle) {
  return unframed([&] {
    ImageRecord* r = record_of(handle);
    if (!r) return -1;
    r->tracking_on = 0;
    return 0;
  });
}

extern "C" int16_t TbFreeTracks(int16_t handle) {
  return unframed([&] {
    ImageRecord* r = record_of(handle);
    if (!r) return -1;
    free_tracks(r);
    // Cleared together with the tracks, so that the switch does not stay at 1 with no tracks
    // behind it.
    r->tracking_on = 0;
    return 0;
  });
}

// The last error tells the two failures apart: QZ_ERR_BAD_HANDLE when no record is found,
// QZ_ERR_BAD_ARGUMENT when track_point refuses. tracking_on is not tested here, so a stop alone
// does not turn the call away.
extern "C" int16_t TbTrackPoint(int16_t handle, int32_t x, int32_t y, int32_t* new_x,
                                int32_t* new_y) {
  return unframed([&] {
    ImageRecord* r = record_of(handle);
    if (!r) return -1;
    if (!track_point(r, x, y, new_x, new_y)) {
      set_last_error(QZ_ERR_BAD_ARGUMENT);
      return -1;
    }
    return 0;
  });
}

extern "C" int16_t SaveAlignInfo(const void* transform, const void* zones, const char* file_name) {
  return framed(
      call::SaveAlignInfo,
      [&] {
        trace_pointer(transform);
        trace_zone_list(zones);
        trace_string(file_name);
      },
      [&] {
        return save_align_info(static_cast<const uint8_t*>(transform),
                               static_cast<const uint8_t*>(zones), file_name);
      });
}

extern "C" int16_t GetAlignInfo(void* zones, void* transform, const char* file_name) {
  return framed(
      call::GetAlignInfo,
      [&] {
        trace_pointer(zones);
        trace_pointer(transform);
        trace_string(file_name);
      },
      [&] {
        // get_align_info takes the transform first, the export the zones first. Both are untyped
        // pointers cast to the same type, so the compiler would not notice a swap.
        return get_align_info(static_cast<uint8_t*>(transform), static_cast<uint8_t*>(zones),
                              file_name);
      });
}

extern "C" int16_t AlignImage(int16_t handle, int16_t reference, const void* dest_zones,
                              const void* transform, const void* source_zones, int16_t flags) {
  return framed(
      call::AlignImage,
      [&] {
        trace_int(handle);
        trace_int(reference);
        trace_zone_list(dest_zones);
        trace_pointer(transform);
        trace_zone_list(source_zones);
        trace_int(flags);
      },
      [&] {
        if (!held_image_record(handle)) return -1;
        // The reference is needed only to place zones in or to keep.
        if ((flags & (kAlignByZones | kAlignKeepReference)) != 0 && !held_image_record(reference))
          return -1;
        // The cast gives this return the same type as the -1 returns above, which the lambda's
        // deduced return type requires. With neither flag bit set, reference arrives here
        // unchecked.
        return static_cast<int>(align_image(handle, reference, static_cast<const uint8_t*>(dest_zones),
                                            static_cast<const uint8_t*>(transform),
                                            static_cast<const uint8_t*>(source_zones), flags));
      });
}
