// The binary file layer under the store file and its rollback journal:
// open, read at, write at, size, sync, resize, lock, close, all at absolute
// offsets, and the removal of a file. A write beyond the end extends the
// file. Tests replace the layer (set_store_file_layer) to fail reads or
// stop writing part way.
#pragma once

#include <cstdint>
#include <memory>

#include "lib/base/file_guard.h"

namespace qz {

enum class StoreFileMode {
  Read,       // an existing file, reading only
  ReadWrite,  // an existing file, reading and writing
  Create,     // a new empty file (an existing one is emptied), reading and writing
  CreateNew,  // a new empty file; fails when the name exists
};

// An advisory lock on a whole file: shared among readers, exclusive for
// one writer.
enum class StoreLock { Shared, Exclusive };

// How long a store's open waits for a lock another process (or thread)
// holds before it gives up, in milliseconds.
constexpr int32_t kStoreLockWaitMs = 10000;
// The wait in force (kStoreLockWaitMs unless set; tests shorten it).
int32_t store_lock_wait_ms();
void set_store_lock_wait_ms(int32_t ms);

// What tells one state of a file from another: its device and inode, its
// length and its modification and change times (known false when the file
// could not be looked at).
using StoreFileStamp = FileStamp;

// The stamp of the file a name leads to (symbolic links followed); unknown
// when it is missing or no regular file.
StoreFileStamp store_file_stamp_of(const char* name);
// True when a store of this process holds the file for writing.
bool store_file_written_here(const StoreFileStamp& stamp);

class StoreFile {
 public:
  virtual ~StoreFile() = default;
  // Bytes read at offset: fewer than n at the end of the file; -1 on failure.
  virtual int64_t read_at(int64_t offset, void* buffer, int64_t n) = 0;
  // True when all n bytes were written at offset.
  virtual bool write_at(int64_t offset, const void* buffer, int64_t n) = 0;
  // Length of the file in bytes, or -1.
  virtual int64_t size() = 0;
  // Makes the bytes written so far durable (fsync); false on failure.
  virtual bool sync() { return true; }
  // Cuts the file to n bytes (or extends it with zeros); false on failure.
  virtual bool truncate(int64_t) { return false; }
  // Takes the lock, waiting up to wait_ms while another holder has it: 0
  // when held, 1 when the wait ran out, -1 when the file cannot be locked.
  // The lock goes with close().
  virtual int lock(StoreLock, int32_t) { return 0; }
  // The file's stamp now (unknown unless the layer can tell).
  virtual StoreFileStamp stamp() { return {}; }
  // Closes the file; false when the close failed. Called once.
  virtual bool close() = 0;
};

class StoreFileLayer {
 public:
  virtual ~StoreFileLayer() = default;
  // The open file, or null when it cannot be opened.
  virtual std::unique_ptr<StoreFile> open(const char* name, StoreFileMode mode) = 0;
  // Removes the file: true when it is gone (or was never there).
  virtual bool remove(const char*) { return false; }
  // Makes the directory entry of the named file durable after it was
  // created or removed (fsync of the directory holding it).
  virtual bool sync_directory(const char*) { return true; }
};

// The layer over the system's file descriptors.
StoreFileLayer& system_store_file_layer();
// The layer the store files open through (the system's unless replaced).
StoreFileLayer& store_file_layer();
// Replaces the layer (null: the system's again); returns the one before.
StoreFileLayer* set_store_file_layer(StoreFileLayer* layer);

}  // namespace qz
