// The header record of the file last read (for TIFF its directory) stays
// alive between calls and travels with the image it was read with, so that
// the next save of that image writes the same tags back.
//
// While a call works on it the header sits in its format's global; at the
// end of a read or save it moves into the working state (reader slot and
// block), which the check-in hands to the image record.
#pragma once

namespace qz {

struct TiffDirectory;

// The global of each format's header.
TiffDirectory*& held_tiff_directory();

// Registers the global that holds the current file's header.
void hold_header(void** global);
// Puts the header carried by the working state back into its global,
// owned by this call.
void restore_held_header();
// Moves the registered header out of its global into the working state,
// owned by no call.
void keep_held_header();
// Frees a header that keep_held_header left in the working state when no
// image took it (a read whose image found no handle).
void drop_kept_header();
// Frees whichever header globals are still set (every teardown).
void release_format_headers();

}  // namespace qz
