// Form definition and run exports: FormArea, FormMarks, FormExtract,
// ZoneExtract, MarkSense.
#include <cstdint>

#include "lib/base/bytes.h"
#include "lib/base/errors.h"
#include "lib/base/messages.h"
#include "lib/forms/zones/form_definition.h"
#include "lib/forms/zones/form_runs.h"
#include "lib/forms/zones/check_boxes.h"
#include "lib/frame/exports/form_results.h"
#include "lib/frame/session.h"
#include "lib/frame/trace.h"
#include "lib/image/io/image_table.h"
#include "qz40m32.h"

namespace qz {
namespace {

// Checks both images before the progress message, so a missing one ends the call without a
// message. The page's own image is replaced: replace_with_result supplies the blank target, and
// the template is only passed on to the run.
int zone_extract(int16_t template_handle, int16_t page, const uint8_t* zones, const uint8_t* transform) {
  if (!held_image_record(template_handle) || !held_image_record(page)) return -1;
  msg_level2("\nEXTRACTING FORM CONSTANTS");
  // The lambda captures by reference, which holds because replace_with_result runs it before it
  // returns. Its -1 keeps the page's bitmap; another value lets the exchange go ahead.
  const int r = replace_with_result(page, [&](int16_t target) {
    return run_zone_extraction(template_handle, zones, page, transform, target);
  });
  if (r != 0) return -1;
  msg_level2("\nEXTRACTION COMPLETE");
  return 0;
}

int check_boxes(int16_t template_handle, int16_t page, const uint8_t* transform, const char* names,
                uint8_t* zones, int16_t clear, int16_t set, int32_t flags) {
  if (!held_image_record(template_handle) || !held_image_record(page)) return -1;
  // Placed after the two image checks, which return without reaching it. The refusals on the next
  // line report this code, and it is still in place when mark_sense starts.
  set_last_error(QZ_ERR_BAD_ARGUMENT);
  // The list begins with a signed little-endian 16-bit count. Bytes 02 00 give 2 and pass, while
  // 00 00 gives 0 and FF FF gives -1, and both are refused. The null test on zones must come
  // before the count is read.
  if (!names || !zones || static_cast<int16_t>(get_le16(zones)) < 1 || !transform) return -1;
  // The low 16 bits of the flags are passed on, so -1 arrives as 0xFFFF.
  return mark_sense(template_handle, page, transform, zones, clear, set,
                    static_cast<uint32_t>(flags) & 0xFFFF);
}

}  // namespace
}  // namespace qz

using namespace qz;

extern "C" {

int16_t FormArea(int16_t handle, const char* forms, int32_t form, const void* area_in, const void* area_out,
                 int16_t unused) {
  return framed(
      call::FormArea,
      [&] {
        trace_int(handle);
        trace_string(forms);
        trace_int(static_cast<long>(form));
        trace_pointer(area_in);
        trace_zone_list(area_out);
        trace_int(unused);
      },
      [&]() -> int {
        // Each code is set just before the test it belongs to, so the first test to fail decides
        // what the caller sees. With both forms and area_out null, the answer is the code for the
        // missing name. The order of these pairs is therefore part of the behaviour.
        set_last_error(QZ_ERR_FORM_AREA_NO_NAME);
        if (!forms) return -1;
        set_last_error(QZ_ERR_FORM_AREA_NO_OUTPUT);
        if (!area_out) return -1;
        set_last_error(QZ_ERR_FORM_AREA_NO_IMAGE);
        // A handle of -1 means that no image is given and skips the lookup; form_area then
        // receives the -1 itself.
        if (handle != -1 && !held_image_record(handle)) return -1;
        return form_area(handle, forms, form, static_cast<const uint8_t*>(area_out));
      });
}

int16_t FormMarks(int16_t handle, const char* forms, int32_t form, int32_t unused, const void* marks,
                  int32_t min_unsure, int32_t max_unsure, int32_t method) {
  return framed(
      call::FormMarks,
      [&] {
        trace_int(handle);
        trace_string(forms);
        trace_int(static_cast<long>(form));
        trace_int(static_cast<long>(unused));
        trace_zone_list(marks);
        trace_int(static_cast<long>(min_unsure));
        trace_int(static_cast<long>(max_unsure));
        trace_int(static_cast<long>(method));
      },
      [&]() -> int {
        set_last_error(QZ_ERR_BAD_ARGUMENT);
        if (!forms) return -1;
        // The list is read unless only the parameters are stored.
        if (!marks && !(method & kMarksParametersOnly)) return -1;
        // As in FormArea, -1 stands for no image and is passed through to form_marks.
        if (handle != -1 && !held_image_record(handle)) return -1;
        // Set a second time so that form_marks starts with this code whatever the image lookup
        // left behind.
        set_last_error(QZ_ERR_BAD_ARGUMENT);
        return form_marks(handle, forms, form, static_cast<const uint8_t*>(marks), min_unsure, max_unsure, method);
      });
}

int16_t FormExtract(int16_t handle, int32_t form, const char* forms, void* extents, void* marks,
                    void* transform, uint32_t flags) {
  return framed(
      call::FormExtract,
      [&] {
        trace_int(handle);
        trace_int(static_cast<long>(form));
        trace_string(forms);
        trace_pointer(extents);
        trace_pointer(marks);
        trace_pointer(transform);
        trace_int(static_cast<long>(flags));
      },
      [&]() -> int {
        set_last_error(QZ_ERR_BAD_ARGUMENT);
        if (!forms) return -1;
        // Unlike FormArea and FormMarks, this call has no form of -1 that skips the lookup: an
        // image is required.
        if (!held_image_record(handle)) return -1;
        set_last_error(QZ_ERR_BAD_ARGUMENT);
        // The upper half of the flags is dropped, so 0x12345 reaches form_extract as 0x2345. The
        // three output pointers are passed on without a null test here.
        return form_extract(handle, form, forms, static_cast<uint8_t*>(extents), static_cast<uint8_t*>(marks),
                            static_cast<uint8_t*>(transform), flags & 0xFFFF);
      });
}

int16_t ZoneExtract(int16_t template_handle, int16_t page, const void* zones, const void* transform,
                    const char* names, int16_t mode, uint16_t flags) {
  return framed(
      call::ZoneExtract,
      [&] {
        trace_int(template_handle);
        trace_int(page);
        trace_zone_list(zones);
        trace_pointer(transform);
        trace_string(names);
        trace_int(mode);
        trace_int(flags);
      },
      [&] {
        return zone_extract(template_handle, page, static_cast<const uint8_t*>(zones),
                            static_cast<const uint8_t*>(transform));
      });
}

int16_t MarkSense(int16_t template_handle, int16_t page, const void* transform, const char* names, void* zones,
                  int16_t clear, int16_t set, int32_t flags) {
  return framed(
      call::MarkSense,
      [&] {
        trace_int(template_handle);
        trace_int(page);
        trace_pointer(transform);
        trace_string(names);
        trace_zone_list(zones);
        trace_int(clear);
        trace_int(set);
        trace_int(flags);
      },
      [&] {
        return check_boxes(template_handle, page, static_cast<const uint8_t*>(transform), names,
                           static_cast<uint8_t*>(zones), clear, set, flags);
      });
}

}  // extern "C"
