// The smearing along rows behind the x features: every row's black grown
// by some columns and then eroded by others, as ImageGrow and then
// ImageErode in mode 2 leave it (an amount of 0 counts as 1 there, as it
// does here), in one walk over each row's runs instead of two passes over
// the whole page.
#pragma once

#include <cstdint>

#include "lib/image/model/bitmap.h"

namespace qz {

// Rebuilds every row of the page, all or nothing. Growth takes everything
// outside the row as white, erosion as black.
void grow_then_erode_rows(BitmapHeader* page, int32_t grow, int32_t erode);
// The same made of source's rows into target, which takes source's size
// (its own rows are freed): no copy of source is made to be smeared.
void grow_then_erode_rows(const BitmapHeader* source, BitmapHeader* target, int32_t grow, int32_t erode);

}  // namespace qz
