// Page exports ImageMagnify and ImageSmooth.
#include "lib/base/errors.h"
#include "lib/base/memory.h"
#include "lib/clean/decode_settings.h"
#include "lib/clean/magnify.h"
#include "lib/clean/smooth.h"
#include "lib/image/io/image_table.h"
#include "lib/frame/session.h"
#include "lib/frame/trace.h"
#include "lib/frame/working_image.h"
#include "lib/image/model/row_stager.h"
#include "qz40m32.h"

namespace qz {
namespace {

// The smoothing amount of the call, back to 0 however it ends, so that a
// later Enhance is not affected.
class SmoothCall {
 public:
  explicit SmoothCall(int16_t amount) { clean_settings().smooth = amount; }
  ~SmoothCall() { clean_settings().smooth = 0; }
  SmoothCall(const SmoothCall&) = delete;
  SmoothCall& operator=(const SmoothCall&) = delete;
};

bool target_in_range(int64_t value) { return value >= 0 && value <= kMaxPageSide; }

}  // namespace
}  // namespace qz

using namespace qz;

extern "C" {

int16_t ImageMagnify(int16_t handle, int32_t width, uint32_t height) {
  return framed(
      call::ImageMagnify,
      [&] {
        trace_int(handle);
        trace_int(width);
        trace_int(static_cast<long>(height));
      },
      [&] {
        if (!held_image_record(handle)) return -1;
        // A target the library cannot hold is refused before anything
        // changes (narrowed to 16 bits it would be another size).
        if (!target_in_range(width) || !target_in_range(height)) {
          set_last_error(QZ_ERR_BAD_ARGUMENT);
          return -1;
        }
        AllocIdScope work(kWorkId);
        WorkingImageCheckout out(handle, 0);
        if (!out.ok()) return -1;
        // All or nothing: a refusal or failure leaves the image as it was.
        const int result = magnify_to_size(current_image, width, static_cast<int32_t>(height),
                                           magnify_params(OptionValues::from_store()));
        if (out.check_in() != 0) return -1;
        if (result != 0) {
          set_last_error(QZ_ERR_BAD_ARGUMENT);
          return -1;
        }
        return 0;
      });
}

int16_t ImageSmooth(int16_t handle, int16_t amount) {
  return framed(
      call::ImageSmooth,
      [&] {
        trace_int(handle);
        trace_int(amount);
      },
      [&] {
        SmoothCall call(amount);
        if (!held_image_record(handle)) return -1;
        AllocIdScope work(kWorkId);
        WorkingImageCheckout out(handle, 0);
        if (!out.ok()) return -1;
        smooth_step(current_image, smooth_params(clean_settings()));
        return out.check_in();
      });
}

}  // extern "C"
