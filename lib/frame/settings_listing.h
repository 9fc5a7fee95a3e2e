// Texts made from a settings record: its full form in the call trace and
// the listing of a clean-up run's inputs.
#pragma once

#include <cstdint>

namespace qz {

// Full trace form of a record (groups "CV:", "CS:", ... "CP:"), sent at
// message level 6. Installed as the trace's settings writer at start-up.
void trace_settings_full(const void* record);

// The six fields of a memory read descriptor and the three of a memory
// write descriptor that the run listing shows.
struct MemoryReadSummary {
  int16_t version, width, height, x_resolution, y_resolution, orientation;
};
struct MemoryWriteSummary {
  int16_t version, orientation, block_size;
};

// Listing of a run's inputs at level 6 when the option "ENTRYDB" is set.
// Leaves through the frame's long jump when the abort flag is set.
void ctrl_dump(const uint8_t* record, const char* options, const char* in_file,
               const char* out_file, const MemoryReadSummary* memory_read,
               const MemoryWriteSummary* memory_write);

}  // namespace qz
