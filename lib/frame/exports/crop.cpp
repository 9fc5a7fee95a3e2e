// Crop exports: ImageWhiteCrop and ImageBlackCrop.
#include <cstdio>

#include "lib/base/memory.h"
#include "lib/base/options.h"
#include "lib/clean/border_crop.h"
#include "lib/clean/crop.h"
#include "lib/clean/decode_settings.h"
#include "lib/clean/rect_crop.h"
#include "lib/clean/white_crop.h"
#include "lib/image/io/image_table.h"
#include "lib/frame/session.h"
#include "lib/frame/trace.h"
#include "lib/frame/working_image.h"
#include "lib/image/model/row_stager.h"
#include "qz40m32.h"

namespace qz {
namespace {

// The caller's option words, in force from here to the end of the scope.
class CallOptions {
 public:
  explicit CallOptions(const char* options) : applied_(options != nullptr) {
    if (applied_) apply_call_options(options);
  }
  ~CallOptions() {
    if (applied_) undo_call_options();
  }
  CallOptions(const CallOptions&) = delete;
  CallOptions& operator=(const CallOptions&) = delete;

 private:
  bool applied_;
};

int white_crop_image(int16_t handle, const char* options) {
  if (!held_image_record(handle)) return -1;
  AllocIdScope work(kWorkId);
  CallOptions words(options);
  WorkingImageCheckout out(handle, 0);
  if (!out.ok()) return -1;
  // The white crop on with a margin of 1, its block and sides 5 and 15
  // unless QZWHITE gives them; the settings themselves are not touched.
  WhiteCropParams p{1, 5, 15};
  if (const char* v = lookup_option("QZWHITE")) std::sscanf(v, "%d,%d", &p.block, &p.sides);
  white_crop_step(current_image, p);
  return out.check_in();
}

int black_crop_image(int16_t handle, const char* options) {
  if (!held_image_record(handle)) return -1;
  AllocIdScope work(kWorkId);
  CallOptions words(options);
  WorkingImageCheckout out(handle, 0);
  if (!out.ok()) return -1;
  // The black crop on, its gap size 10 unless QZBLACK gives it.
  CleanSettings settings = clean_settings();
  settings.cropblack = 1;
  settings.border_depth = static_cast<int32_t>(option_long("QZBLACK", 10));
  const WorkingState& state = working_state();
  if (lookup_option("QZ_BORDER")) border_crop(current_image, border_crop_params());
  rect_crop(current_image, rect_crop_params(state.x_resolution, state.y_resolution));
  crop_step(current_image, crop_params(settings, state.x_resolution));
  return out.check_in();
}

}  // namespace
}  // namespace qz

using namespace qz;

extern "C" {

int16_t ImageWhiteCrop(int16_t handle, int16_t value, const char* options) {
  return framed(
      call::ImageWhiteCrop,
      [&] {
        trace_int(handle);
        trace_int(value);
        trace_string(options);
      },
      [&] { return white_crop_image(handle, options); });
}

int16_t ImageBlackCrop(int16_t handle, const char* options) {
  return framed(
      call::ImageBlackCrop,
      [&] {
        trace_int(handle);
        trace_string(options);
      },
      [&] { return black_crop_image(handle, options); });
}

}  // extern "C"
