// The engine's platform output over the graphics device layer: the
// defaults of the FILL, BITBLT, multi-bit (3609) and shape (3610) slots and
// the release of a device record's memory contexts and bitmaps.
//
// The engine does not link the device layer; a program that draws through
// it installs these once with lu_install_gdi_output(). The `device` given to
// LuDrawImage is then an LuDevice whose target is a device context id.
#pragma once

#include "lib/image/engine/lu_engine.h"

namespace qz {

void lu_install_gdi_output();
void lu_uninstall_gdi_output();

// The defaults themselves (also callable directly).
int32_t lu_gdi_fill(void* device, int32_t x, int32_t y, int32_t width, int32_t height, int32_t code);
int32_t lu_gdi_bitblt(void* device, int32_t x, int32_t y, int32_t width, int32_t rows,
                      const uint8_t* bits, int32_t bit_offset, int32_t stride);
int32_t lu_gdi_multi_bit(void* device, int32_t x, int32_t y, int32_t width, int32_t height,
                         const uint8_t* bits, int32_t source_x, int32_t source_y,
                         int32_t bytes_per_row, int32_t rows, int32_t bits_per_pixel, int32_t planes);
int32_t lu_gdi_shape(void* device, const LuShape* shape, const LuRect* clip);
int32_t lu_gdi_release(void* device);

}  // namespace qz
