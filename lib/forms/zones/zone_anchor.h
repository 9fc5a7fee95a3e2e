// Zone anchoring: a small shift of one zone's alignment that lays the
// aligned template's content of the zone onto the page, taking out what is
// left of the page's overall alignment error locally.
//
// The shift is searched within the zone's anchor radius R (property 67)
// over the window of rectangle 4 grown by R: vertical even steps 2, 4, ...
// up to R first (down, then up), then horizontal even steps with the
// vertical result kept, then one odd step each way; an offset is taken
// only when it shows strictly fewer differing pixels between the page
// image (object 4) and the aligned mask (object 2) moved by it. About 2R
// offsets are compared, each over the window's rows gathered once.
#pragma once

#include <cstdint>

#include "lib/forms/repository/zone.h"

namespace qz {

// The shift (dx, dy): right and down on the page. (0, 0) for radius 0.
// Raises 4108 without a transform, and the items' own build errors.
void find_zone_shift(Zone& zone, int32_t& dx, int32_t& dy);

// Finds the shift, moves the zone's transform by it when it is not (0, 0)
// (dropping what was built from the old one), and sends
// "AlignmentError of (dx,dy)\n" at message level 2.
void realign_zone(Zone& zone);

}  // namespace qz
