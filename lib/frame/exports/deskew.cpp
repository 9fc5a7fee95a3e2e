// Deskew export: ImageDeskew.
#include "lib/base/memory.h"
#include "lib/clean/decode_settings.h"
#include "lib/clean/deskew.h"
#include "lib/image/io/image_table.h"
#include "lib/frame/session.h"
#include "lib/frame/trace.h"
#include "lib/frame/working_image.h"
#include "lib/image/model/row_stager.h"
#include "qz40m32.h"

using namespace qz;

extern "C" {

int16_t ImageDeskew(int16_t handle, int16_t min_detect_length, int16_t largest_skew,
                    int8_t protect) {
  return framed(
      call::ImageDeskew,
      [&] {
        trace_int(handle);
        trace_int(min_detect_length);
        trace_int(largest_skew);
        trace_int(protect);
      },
      [&] {
        // Checked before the settings are written, so a bad handle leaves them as they were. A
        // failed checkout further down does not undo them.
        if (!held_image_record(handle)) return -1;
        // The settings keep these values for the calls that follow.
        CleanSettings& settings = clean_settings();
        settings.mindetectlength = min_detect_length;
        settings.maxacceptableskew = largest_skew;
        settings.deskewprotect = protect;
        AllocIdScope work(kWorkId);
        WorkingImageCheckout out(handle, 0);
        if (!out.ok()) return -1;
        // Must follow the assignments above, since the parameters are worked out from the settings
        // just stored.
        const DeskewParams p = deskew_params(settings, OptionValues::from_store(), working_state());
        const int result = deskew_page(current_image, p);
        // The page is checked in whatever the deskew returned, and a failed check-in replaces that
        // result with -1.
        if (out.check_in() < 0) return -1;
        return result;
      });
}

}  // extern "C"
