// The header record of the file last read (for TIFF its directory) stays
// alive between calls and travels with the image it was read with, so that
// the next save of that image writes the same tags back.
//
// While a call works on it the header sits in its format's global; at the
// end of a read or save it moves into the working state (reader slot and
// block), which the check-in hands to the image record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lib/image/model/work_page.h"

namespace qz {

struct TiffDirectory;

// The global of each format's header.
TiffDirectory*& held_tiff_directory();
uint8_t*& held_cals_header();       // 2048 bytes
uint8_t*& held_laserdata_header();  // 32 bytes
uint8_t*& held_pixelmap_header();   // 10 bytes
uint8_t*& held_pcx_header();  // kPcxHeaderBytes (PCX and DCX pages)
uint8_t*& held_bmp_header();  // kBmpHeaderBytes
constexpr size_t kPcxHeaderBytes = 128;
constexpr size_t kBmpHeaderBytes = 62;

// Registers the global that holds the current file's header.
void hold_header(void** global);
// Puts the header carried by the working state back into its global,
// owned by this call.
void restore_held_header(WorkingState& state);
// Moves the registered header out of its global into the working state,
// owned by no call.
void keep_held_header(WorkingState& state);
// Frees a header that keep_held_header left in the working state when no
// image took it (a read whose image found no handle).
void drop_kept_header(WorkingState& state);
// An image being freed hands its header back to the global it came from.
void hand_back_held_header(void** slot, void* block);
// A working image dropped the header it carried (a failed export).
void note_held_header_dropped();
// Frees whichever header globals are still set and, when a kept header may
// have lost its image in this call, every kept header that no image (and no
// working image) holds any more; held_blocks lists the blocks held. The
// session frame runs it at the end of every call.
using HeldBlocks = void (*)(std::vector<const void*>& out);
void release_format_headers(HeldBlocks held_blocks);

}  // namespace qz
