/*
 * Turns settings, options and resolution into step parameters at the moment of each call and runs
 * the steps on the caller's page. Line removal and despeckling meet in the pending-change list:
 * the vertical line pass only queues its removals there, and the page changes when the queued
 * zones are applied.
 */
#include "lib/frame/pipeline_steps.h"

#include "lib/clean/border_crop.h"
#include "lib/clean/crop.h"
#include "lib/clean/despeck.h"
#include "lib/clean/line_removal.h"
#include "lib/clean/rect_crop.h"
#include "lib/objects/black_objects.h"

namespace qz {

void black_crop_group(BitmapHeader* page, const CleanSettings& settings,
                      const OptionValues& options, const WorkingState& state) {
  if (options.has(Opt::kQZ_BORDER)) border_crop(page, border_crop_params(options));
  rect_crop(page, rect_crop_params(options, state.x_resolution, state.y_resolution));
  crop_step(page, crop_params(settings, options, state.x_resolution, state.y_resolution));
}

IsoSpeckConnectivity::IsoSpeckConnectivity(bool diagonal) {
  // The setting outlives this object and the destructor writes 0, not the earlier value, so an
  // inner scope that ends also switches an outer diagonal one back.
  set_iso_speck_connectivity(diagonal ? -1 : 0);
}
IsoSpeckConnectivity::~IsoSpeckConnectivity() { set_iso_speck_connectivity(0); }

void despeck_apply(DespeckList& pending, BitmapHeader* page, bool second_horizontal) {
  despeck_horizontal(pending, page);
  despeck_vertical(pending, page);
  if (second_horizontal) despeck_horizontal(pending, page);
  despeck_clear_requested(pending);
}

bool remove_vertical_lines(const BitmapHeader* page, const LineSets& sets,
                           const OptionValues& options, int32_t y_resolution,
                           DespeckList& pending) {
  TransposedCopy transposed(page);
  return remove_lines(transposed.bitmap(), line_removal_params(sets, options, true, y_resolution),
                      pending);
}

}  // namespace qz
