// Step calls shared by the clean-up pipeline and the single-operation
// exports: each resolves its step's parameters the one way and runs it on
// the page it is given.
#pragma once

#include <cstdint>

#include "lib/base/option_registry.h"
#include "lib/clean/decode_settings.h"
#include "lib/clean/line_removal.h"
#include "lib/image/model/bitmap.h"
#include "lib/image/model/work_page.h"

namespace qz {

// The black crop group: the black-border crop when the option QZ_BORDER is
// set, then the rectangular crop (option RECTCROP), then the crop of the
// borders by profiles and the blob removal (settings cropblack and the
// crop options). Each crop decides from its own parameters whether it
// works.
void black_crop_group(BitmapHeader* page, const CleanSettings& settings,
                      const OptionValues& options, const WorkingState& state);

// The connectivity of the isolated-speck step for one call: diagonal when
// asked for, back to the library's default (4-connected) however the step
// ends.
class IsoSpeckConnectivity {
 public:
  explicit IsoSpeckConnectivity(bool diagonal);
  ~IsoSpeckConnectivity();
  IsoSpeckConnectivity(const IsoSpeckConnectivity&) = delete;
  IsoSpeckConnectivity& operator=(const IsoSpeckConnectivity&) = delete;
};

// Applies the zones registered in the despeckle pending-change list: the
// horizontal pass, the vertical pass and, when second_horizontal, the
// horizontal pass again (which works the second-pass zones the first
// left). Clears the despeckle-requested mark.
void despeck_apply(DespeckList& pending, BitmapHeader* page, bool second_horizontal);

// The vertical line pass: scans a transposed copy of the page, made from
// the page as it stands now (never a transpose left from an earlier step),
// and queues what it removes in the pending-change list in page
// coordinates. True when a report callback stopped the pass.
bool remove_vertical_lines(const BitmapHeader* page, const LineSets& sets,
                           const OptionValues& options, int32_t y_resolution,
                           DespeckList& pending);

}  // namespace qz
