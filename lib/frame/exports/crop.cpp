// Crop exports: ImageWhiteCrop, ImageBlackCrop and ImageBorderCrop.
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "lib/base/memory.h"
#include "lib/base/options.h"
#include "lib/clean/border_crop.h"
#include "lib/clean/crop.h"
#include "lib/clean/decode_settings.h"
#include "lib/clean/hull_crop.h"
#include "lib/clean/rect_crop.h"
#include "lib/clean/white_crop.h"
#include "lib/image/io/image_table.h"
#include "lib/frame/call_options.h"
#include "lib/frame/pipeline_steps.h"
#include "lib/frame/session.h"
#include "lib/frame/trace.h"
#include "lib/frame/working_image.h"
#include "lib/image/model/row_stager.h"
#include "qz40m32.h"

namespace qz {
namespace {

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
  const OptionValues values = OptionValues::from_store();
  CleanSettings settings = clean_settings();
  settings.cropblack = 1;
  settings.border_depth = static_cast<int32_t>(values.number(Opt::kQZBLACK, 10));
  black_crop_group(current_image, settings, values, working_state());
  return out.check_in();
}

int hull_crop_image(int16_t handle) {
  if (!held_image_record(handle)) return -1;
  // IMCCROP: margin (all four sides), opening, closing, straighten flag;
  // what is not given is 0. Values beyond 32 bits are held at the limit.
  long v[4] = {0, 0, 0, 0};
  if (const char* text = lookup_option("IMCCROP")) {
    std::sscanf(text, "%ld,%ld,%ld,%ld", &v[0], &v[1], &v[2], &v[3]);
  }
  int32_t value[4];
  for (int i = 0; i < 4; ++i) {
    value[i] = static_cast<int32_t>(std::clamp<long>(v[i], INT32_MIN, INT32_MAX));
  }
  return border_crop_run(handle, value[1], value[2], value[0], value[0], value[0], value[0],
                         value[3]);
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

int16_t ImageBorderCrop(int16_t handle) {
  return framed(
      call::ImageBorderCrop, [&] { trace_int(handle); }, [&] { return hull_crop_image(handle); });
}

}  // extern "C"
