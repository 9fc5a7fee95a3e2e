// The binary file layer under the store file: open, read at, write at,
// size, close, all at absolute offsets. A write beyond the end extends the
// file. Tests replace the layer (set_store_file_layer) to fail reads or
// stop writing part way.
#pragma once

#include <cstdint>
#include <memory>

namespace qz {

enum class StoreFileMode {
  Read,       // an existing file, reading only
  ReadWrite,  // an existing file, reading and writing
  Create,     // a new empty file (an existing one is emptied), reading and writing
  CreateNew,  // a new empty file; fails when the name exists
};

class StoreFile {
 public:
  virtual ~StoreFile() = default;
  // Bytes read at offset: fewer than n at the end of the file; -1 on failure.
  virtual int64_t read_at(int64_t offset, void* buffer, int64_t n) = 0;
  // True when all n bytes were written at offset.
  virtual bool write_at(int64_t offset, const void* buffer, int64_t n) = 0;
  // Length of the file in bytes, or -1.
  virtual int64_t size() = 0;
  // Closes the file; false when the close failed. Called once.
  virtual bool close() = 0;
};

class StoreFileLayer {
 public:
  virtual ~StoreFileLayer() = default;
  // The open file, or null when it cannot be opened.
  virtual std::unique_ptr<StoreFile> open(const char* name, StoreFileMode mode) = 0;
};

// The layer over the system's file descriptors.
StoreFileLayer& system_store_file_layer();
// The layer the store files open through (the system's unless replaced).
StoreFileLayer& store_file_layer();
// Replaces the layer (null: the system's again); returns the one before.
StoreFileLayer* set_store_file_layer(StoreFileLayer* layer);

}  // namespace qz
