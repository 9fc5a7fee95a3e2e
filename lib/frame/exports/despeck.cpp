// Page export ImageDespeck: isolated specks and the despeckle passes on one
// image.
#include <cstdlib>

#include "lib/base/errors.h"
#include "lib/base/memory.h"
#include "lib/base/messages.h"
#include "lib/objects/black_objects.h"
#include "lib/clean/decode_settings.h"
#include "lib/clean/despeck.h"
#include "lib/clean/isolated_specks.h"
#include "lib/image/io/image_table.h"
#include "lib/frame/pipeline_steps.h"
#include "lib/frame/session.h"
#include "lib/frame/trace.h"
#include "lib/frame/working_image.h"
#include "lib/image/model/row_stager.h"
#include "qz40m32.h"

namespace qz {
namespace {

constexpr int32_t kIsolated = 1;
constexpr int32_t kVertical = 2;
constexpr int32_t kHorizontal = 4;
constexpr int32_t kProtect = 8;
constexpr int32_t kWidthNegated = 16;
constexpr int32_t kDiagonal = 32;

void despeck_page(BitmapHeader* page, int16_t first, int16_t second, int32_t flags) {
  if (flags & kIsolated) {
    // A second size of 0 means a square limit: first 5 and second 0 give 5 by 5.
    const int16_t height = second != 0 ? second : first;
    // The flag hands the width on with its sign turned, so 5 becomes -5.
    const int16_t width = (flags & kWidthNegated) ? static_cast<int16_t>(-first) : first;
    // Either the flag or a negative height turns the option on. The object must stay in scope
    // until isolated_specks has run.
    IsoSpeckConnectivity connectivity((flags & kDiagonal) != 0 || height < 0);
    // The call's height on a copy of the settings: nothing of it outlives
    // the call.
    CleanSettings settings = clean_settings();
    // The sign has done its work in the connectivity choice, so only the size is stored: second -4
    // gives a height of 4.
    settings.despeckisolated = std::abs(height);
    isolated_specks(page, iso_speck_params(settings, OptionValues::from_store(), width));
  }
  // Runs after the isolated specks, on the page they have already changed, when both kinds are
  // asked for.
  if (flags & (kVertical | kHorizontal)) {
    DespeckList pending;
    despeck_init(pending, page->width, page->height);
    if (flags & kProtect) {
      // Vertical adds 2 and horizontal 1, so protecting both directions passes 3.
      despeck_set_protect(pending, ((flags & kVertical) ? 2 : 0) + ((flags & kHorizontal) ? 1 : 0));
    }
    // One zone covers the whole page. A direction that was not asked for gets size 0: with only
    // the vertical flag, first is ignored here.
    despeck_add_zone(pending, 0, 0, static_cast<int32_t>(page->width),
                     static_cast<int32_t>(page->height), (flags & kHorizontal) ? first : 0,
                     (flags & kVertical) ? second : 0);
    msg_level2("\nDETAILING...");
    despeck_apply(pending, page, true);
    yield_check();
  }
}

}  // namespace
}  // namespace qz

using namespace qz;

extern "C" {

int16_t ImageDespeck(int16_t handle, int16_t first, int16_t second, int32_t flags) {
  return framed(
      call::ImageDespeck,
      [&] {
        trace_int(handle);
        trace_int(first);
        trace_int(second);
        trace_int(flags);
      },
      [&] {
        if (!held_image_record(handle)) return -1;
        // A negative size in the zone table would clear the page outright.
        if (((flags & kHorizontal) && first < 0) || ((flags & kVertical) && second < 0)) {
          // Negative sizes are refused only for the directions that use the zone; with the
          // isolated flag alone they are let through, as the sign has a meaning there.
          set_last_error(QZ_ERR_BAD_ARGUMENT);
          return -1;
        }
        AllocIdScope work(kWorkId);
        WorkingImageCheckout out(handle, 0);
        if (!out.ok()) return -1;
        despeck_page(current_image, first, second, flags);
        // The despeckle step reports nothing itself, so the call's result is that of the check-in.
        return out.check_in();
      });
}

}  // extern "C"
