// The fixed-record table files of the older forms ("BLB2" and, older still,
// "BLOB"): a 176-byte header (magic, a signed 16-bit record count at offset
// 6, a signed 16-bit entry size at offset 8) followed by count records of
// entry size + 10 bytes. Up to 20 are open at once; an open table holds its
// descriptor, header and all its records. Only ConvertTable opens them.
#pragma once

#include <cstdint>

namespace qz {

constexpr int kOldTableSlots = 20;
constexpr int kOldTableHeader = 176;

// Opens a "BLB2" table; a "BLOB" table sets the last-error word to 4020.
// mode 1 opens read-only, anything else read-write. The slot, or -1.
int table_open(const char* name, int32_t mode);
// Opens a "BLOB" table; the slot, or -1.
int table_open_old(const char* name, int32_t mode);
// Closes the slot's file and releases its records; -1 for a slot that is
// not open.
int table_close(int slot);

// For tests: the record count and record length of an open slot.
int32_t table_record_count(int slot);
int32_t table_record_length(int slot);

}  // namespace qz
