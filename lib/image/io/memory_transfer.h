// Images in caller memory: rows of packed bits handed over a block at a
// time through the caller's callbacks, and the preload slots.
#pragma once

#include <cstdint>

#include "lib/image/model/work_page.h"
#include "qz40m32.h"

namespace qz {

// Reads the caller's rows into the working image; 0 or -1 (error exits for
// a bad descriptor or orientation code).
int memory_read(WorkPage& page, const QzReadDescriptor* d);
// Writes the working image (which it may cut and reorder) to the caller;
// 0 or -1.
int memory_write(WorkPage& page, void* descriptor);

// Adds rows to the current preload slot and leaves a copy of all its rows
// in the working image. 0 or -1.
int preload_rows(WorkPage& page, const int16_t* header, int rows);

// Frees every preload slot and the preload row buffer; the next preload
// starts a fresh slot. Sessions leave the slots alone; ending the library
// (TbDone) releases them, so they cannot grow for the life of the process.
void preload_slots_release();

// The largest IN_BOUND alignment ReadImage takes: no row of a descriptor
// (at most 32767 pixels) is padded further.
constexpr long kMaxInBound = 32768;

// Packed-row bytes of a width with the IN_BOUND alignment of ReadImage; -1
// for an alignment above kMaxInBound.
long memory_row_bytes(long width, long in_bound);

void memory_reset_for_tests();

}  // namespace qz
