// Page export Enhance: the whole clean-up pipeline on one image.
#include <cstdint>
#include <cstdlib>

#include "lib/base/errors.h"
#include "lib/base/memory.h"
#include "lib/base/messages.h"
#include "lib/base/options.h"
#include "lib/base/settings_record.h"
#include "lib/frame/call_options.h"
#include "lib/frame/pipeline.h"
#include "lib/frame/session.h"
#include "lib/frame/trace.h"
#include "lib/frame/working_image.h"
#include "lib/image/io/image_table.h"
#include "lib/image/io/save_image.h"
#include "lib/image/model/row_stager.h"
#include "lib/image/model/tracking.h"
#include "qz40m32.h"

namespace qz {
namespace {

// The input name the pipeline's settings listing sees for an image that is
// already loaded: a one-byte marker, not a file name.
const char kLoadedImageMarker[] = "\x01";

int enhance_image(int16_t handle, const uint8_t* record, const char* options) {
  if (!record || settings_tag(record) != kSettingsTag) {
    set_last_error(QZ_ERR_BAD_ARGUMENT);
    return -1;
  }
  // A run started from a callback inside a run would take over the
  // steps' state (a fax band set aside, the despeckle tables) of the run
  // that called it.
  if (pipeline_running()) {
    set_last_error(QZ_ERR_NOT_SUPPORTED);
    return -1;
  }
  if (!held_image_record(handle)) return -1;
  int32_t track_x = 0;
  int32_t track_y = 0;
  int32_t result = 0;
  {
    AllocIdScope work(kWorkId);
    set_pipeline_handle(handle);
    CallOptions words(options);
    const char* calc_x = lookup_option("CALC_X");
    const char* calc_y = lookup_option("CALC_Y");
    if (calc_x && calc_y) {
      track_x = std::atoi(calc_x);
      track_y = std::atoi(calc_y);
      if (TbStartTracking(handle) != 0) return -1;
    }
    WorkingImageCheckout out(handle, 0);
    if (!out.ok()) return -1;
    result = run_pipeline(record, nullptr, kLoadedImageMarker, nullptr, nullptr, nullptr);
    fit_lines_to_width(current_image, current_image->width);
    words.undo();
    {
      AllocIdScope keep(kKeepId);
      // A nested call that could not give the image back leaves it with
      // its handle already; a check-in would then take an empty page.
      if (!image_checked_out(handle) || out.check_in() != 0) result = -1;
    }
    release_after_enhance();
  }
  if (track_x != 0 || track_y != 0) {
    int32_t new_x = track_x;
    int32_t new_y = track_y;
    track_point(image_slot(handle), track_x, track_y, &new_x, &new_y);
    msg_level3("\nTracking: (%d,%d) -> (%d,%d)", track_x, track_y, new_x, new_y);
  }
  return result;
}

}  // namespace
}  // namespace qz

using namespace qz;

extern "C" int16_t Enhance(int16_t handle, const void* record, const char* options) {
  return framed(
      call::Enhance,
      [&] {
        trace_int(handle);
        trace_string(options);
      },
      [&] { return enhance_image(handle, static_cast<const uint8_t*>(record), options); });
}
