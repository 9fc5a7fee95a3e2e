// What one clean-up run keeps between its steps. The run (lib/frame/
// pipeline.cpp) makes one at its start and hands the parts a step needs to
// that step, so nothing of a run is left behind for the next one.
#pragma once

#include <cstdint>

#include "lib/clean/decode_settings.h"
#include "lib/clean/deskew.h"
#include "lib/clean/despeck.h"
#include "lib/clean/fax_header.h"
#include "lib/clean/line_removal.h"

namespace qz {

struct PipelineRun {
  // The settings record decoded with the option overrides, and the
  // changes the run makes to them (HFIX, VFIX, OUT_WIDTH, OUT_LENGTH).
  CleanSettings settings;
  // Quarter turns the automatic portrait and upside-down turns made, turned
  // back by the orientation revert at the end.
  int32_t rotation_count = 0;
  // QZ_HREG or QZ_VREG: the registration runs whatever the settings say.
  bool registration_forced = false;
  // The margins the deskew's shears opened, from which the registration's
  // edge profiles start; cleared when the registration is chosen.
  SkewMargins skew_margins;
  // The older orientation steps' quarter turns (landscape_step,
  // upside_down_step), turned back by revert_orientation.
  int32_t orientation_turns = 0;
  // The fax header band set aside at the start, put back at the end (also
  // when the run fails).
  FaxBand fax_band;
  // Both directions' line sets, from the settings, for the line passes.
  LineSets line_sets;
  // The despeckle pending-change list: what the inverse text, dot shading,
  // despeckle sizes and line passes register, applied by the detailing.
  DespeckList despeck;
};

}  // namespace qz
