// The isolated-speck step of the clean-up: removes small black objects
// that touch nothing else, when the settings or options ask for it.
#pragma once

#include <cstdint>

namespace qz {

// The speck width given by the despeckle export for its call (0 = none; a
// negative width asks for the width's magnitude). The end of every call
// sets it back to 0.
void set_despeck_export_width(int16_t width);
int16_t despeck_export_width();

// Nothing when despeckisolated is 0. Otherwise the speck width W is
// despeckisolated, replaced by the export's width when given, by the
// option ISO_WIDTH when present, made positive when the export's width is
// negative, and replaced by the option ISO_OR when present; every object
// of the working image at most W wide and despeckisolated high is removed.
void isolated_specks();

}  // namespace qz
