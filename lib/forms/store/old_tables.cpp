/*
 * Opens old table files into a fixed array of slots and loads their header and records into
 * memory. Both open functions share open_table and differ only in the magic they accept. A slot
 * number stays valid until table_close, after which a later open may hand it out again. The static
 * slot array is shared by all callers and has no lock here.
 */
#include "lib/forms/store/old_tables.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lib/base/bytes.h"
#include "lib/base/error_codes.h"
#include "lib/base/errors.h"
#include "lib/base/file_guard.h"
#include "lib/base/memory.h"

namespace qz {
namespace {

// A negative fd marks the slot free; every search and check relies on that.
struct OldTable {
  int fd = -1;
  int read_only = 0;
  uint8_t header[kOldTableHeader] = {};
  int32_t record_length = 0;
  int32_t count = 0;
  void* records = nullptr;
};

OldTable g_tables[kOldTableSlots];

// Succeeds only with all n bytes: short reads are continued, while end of file counts as failure.
bool read_all(int fd, void* buffer, size_t n) {
  size_t done = 0;
  while (done < n) {
    const ssize_t got = ::read(fd, static_cast<char*>(buffer) + done, n - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

// The descriptor and records of a slot being opened, released on every way
// out that does not keep them (the allocator can also leave by an exit).
struct Opening {
  int fd = -1;
  void* records = nullptr;
  ~Opening() {
    if (records) mem_free(records);
    if (fd >= 0) ::close(fd);
  }
};

int open_table(const char* name, int32_t mode, bool later_kind) {
  int slot = 0;
  while (slot < kOldTableSlots && g_tables[slot].fd >= 0) ++slot;
  // The null name is refused here, before open_regular_file sees it.
  if (slot == kOldTableSlots || !name) return -1;
  // From here each early return leaves the slot untouched, and the destructor releases what was
  // acquired.
  Opening o;
  const bool read_only = mode == 1;
  o.fd = open_regular_file(name, read_only ? O_RDONLY : O_RDWR);
  if (o.fd < 0) return -1;
  struct stat st;
  if (::fstat(o.fd, &st) != 0) return -1;
  OldTable t;
  if (!read_all(o.fd, t.header, sizeof t.header)) return -1;
  if (later_kind) {
    if (std::memcmp(t.header, "BLB2", 4) != 0) {
      // Lets the caller tell an older table, which table_open_old accepts, from a file that is no
      // table.
      if (std::memcmp(t.header, "BLOB", 4) == 0) set_last_error(kErrOldTable);
      return -1;
    }
  } else if (std::memcmp(t.header, "BLOB", 4) != 0) {
    return -1;
  }
  const int16_t count = static_cast<int16_t>(get_le16(t.header + 6));
  const int16_t entry_size = static_cast<int16_t>(get_le16(t.header + 8));
  if (count < 0 || entry_size < 0) return -1;
  t.count = count;
  // An entry size of 20 gives records of 30 bytes; with a count of 3 that is 90 bytes, so the file
  // needs at least 266.
  t.record_length = entry_size + 10;
  const int64_t bytes = int64_t{t.count} * t.record_length;
  // The records must be in the file before anything is allocated for them.
  if (bytes > static_cast<int64_t>(st.st_size) - kOldTableHeader) return -1;
  // An empty table is valid and keeps a null records pointer.
  if (bytes > 0) {
    o.records = mem_alloc_checked(static_cast<size_t>(bytes), __FILE__, __LINE__);
    mem_set_owner_id(o.records, kKeepId);  // lives until the slot is closed
    // The header read left the file offset at the first record, so no seek is needed.
    if (!read_all(o.fd, o.records, static_cast<size_t>(bytes))) return -1;
  }
  t.fd = o.fd;
  t.read_only = read_only ? 1 : 0;
  t.records = o.records;
  // The slot's copy now owns the descriptor and the records; without clearing these, the
  // destructor would release them under the open table.
  o.fd = -1;
  o.records = nullptr;
  g_tables[slot] = t;
  return slot;
}

}  // namespace

int table_open(const char* name, int32_t mode) { return open_table(name, mode, true); }

int table_open_old(const char* name, int32_t mode) { return open_table(name, mode, false); }

int table_close(int slot) {
  if (slot < 0 || slot >= kOldTableSlots || g_tables[slot].fd < 0) return -1;
  OldTable& t = g_tables[slot];
  ::close(t.fd);
  if (t.records) mem_free(t.records);
  // Resets fd to -1, which frees the slot and makes a second close return -1.
  t = OldTable{};
  return 0;
}

int32_t table_record_count(int slot) {
  return slot >= 0 && slot < kOldTableSlots && g_tables[slot].fd >= 0 ? g_tables[slot].count : -1;
}

int32_t table_record_length(int slot) {
  return slot >= 0 && slot < kOldTableSlots && g_tables[slot].fd >= 0 ? g_tables[slot].record_length : -1;
}

}  // namespace qz
