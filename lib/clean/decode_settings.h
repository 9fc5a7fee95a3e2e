// The clean-up settings every step reads: one 32-bit value per field of
// the settings record (named by its control-file key) and the values the
// option overrides add. decode_settings fills them at the start of a run.
#pragma once

#include <cstdint>

#include "lib/base/option_registry.h"

namespace qz {

struct CleanSettings {
  // Deskew.
  int32_t textdeskew = 0, mindetectlength = 0, maxacceptableskew = 0, deskewprotect = 0;
  // Registration; the mode words combine the flag fields.
  int32_t horizontalregister = 0, resultantleftmargin = 0, horzregmode = 0;
  int32_t horzcentralfocus = 0, horzaddonly = 0, horzignoreholes = 0;
  int32_t horzlineregister = 0, horzlineregwidth = 0, horzlinereggap = 0, horzregskip = 0;
  int32_t verticalregister = 0, resulantuppermargin = 0, vertregmode = 0;
  int32_t vertcentralfocus = 0, vertaddonly = 0;
  int32_t vertlineregister = 0, vertlineregwidth = 0, vertlinereggap = 0, vertregskip = 0;
  // Line removal.
  int32_t horzlinemanage = 0, horzminlinelength = 0, horzmaxlinewidth = 0, horzmaxlinegap = 0;
  int32_t horzcleanwidth = 0, horzreconstructwidth = 0, horzreconstruct = 0, horzreport = 0;
  int32_t vertlinemanage = 0, vertminlinelength = 0, vertmaxlinewidth = 0, vertmaxlinegap = 0;
  int32_t vertcleanwidth = 0, vertreconstructwidth = 0, vertreconstruct = 0, vertreport = 0;
  // Inverse text.
  int32_t fixwhitetext = 0, invheight = 0, invwidth = 0, invedge = 0, invreportlocation = 0;
  // Dot shading.
  int32_t deshade = 0, deshadeheight = 0, deshadewidth = 0, maxspecksize = 0;
  int32_t horzadjust = 0, vertadjust = 0, protect = 0, deshadereportlocation = 0;
  // Sub-image.
  int32_t subimage = 0, subimagetopedge = 0, subimagebottomedge = 0, subimageleftedge = 0;
  int32_t subimagerightedge = 0, subimagepad = 0;
  // Despeckle and turns.
  int32_t despeckhorizontal = 0, despeckvertical = 0, turnbefore = 0, turnafter = 0;
  int32_t despeckisolated = 0, despeckisolatedwidth = 0;
  // 1 when the record's despeckisolated was negative: isolated specks are
  // found with diagonal connectivity (pixels touching at a corner belong
  // to one object).
  int32_t despeckisolated_diagonal = 0;
  // Smoothing, orientation, crops, dilation and erosion.
  int32_t smooth = 0, autoportrait = 0, autoupright = 0, autorevert = 0;
  int32_t cropblack = 0, cropwhite = 0, dialation = 0, erosion = 0;
  // Magnification to size and edge changes.
  int32_t magnifywidth = 0, magnifyheight = 0;
  int32_t changetop = 0, changebottom = 0, changeleft = 0, changeright = 0;

  // 1 for a record of the current layout (new registration), else 0.
  int32_t layout = 0;
  // Parameters set by the option overrides.
  int32_t landscape_limit = 20;   // automatic portrait turn
  int32_t upright_limit = 5;      // automatic upside-down turn
  int32_t border_depth = 10;      // black crop
  int32_t white_crop_block = 5;   // white crop
  int32_t white_crop_sides = 15;  // white crop
};

// The settings the single-operation exports start from (the black crop,
// ImageDeskew, which keeps its three values there for the calls that
// follow, the despeckle and smoothing exports): those the last clean-up run
// decoded. A run itself works on its own copy (PipelineRun::settings).
CleanSettings& clean_settings();

// The settings of a record of either layout (the current one begins with
// the 16-bit word 210) and, for the current layout, the option overrides.
// A pure function of its arguments: everything starts from the defaults.
CleanSettings decode_settings(const uint8_t* record, const OptionValues& options);

}  // namespace qz
