// Helpers of the store tests: scratch file names, raw file access, a file
// layer that fails on demand (code_of and the value helpers: kit/tb_values.h).
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/bytes.h"
#include "lib/base/tb_exception.h"
#include "lib/forms/store/store_file_io.h"
#include "forms/store_crash_sweep.h"
#include "kit/tb_values.h"

namespace qz::test {

// A scratch file name, removed when the object goes.
class ScratchFile {
 public:
  explicit ScratchFile(const std::string& tag) {
    static int counter = 0;
    path_ = (std::filesystem::temp_directory_path() /
             ("qz_store_" + tag + "_" + std::to_string(getpid()) + "_" + std::to_string(counter++) + ".tbl"))
                .string();
    std::remove(path_.c_str());
  }
  ~ScratchFile() { std::remove(path_.c_str()); }
  const char* c() const { return path_.c_str(); }
  const std::string& str() const { return path_; }

 private:
  std::string path_;
};

// A scratch directory (mkdtemp), removed with everything in it when the
// object goes.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& tag) {
    std::string pattern = (std::filesystem::temp_directory_path() / ("qz_" + tag + "_XXXXXX")).string();
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& str() const { return path_; }

 private:
  std::string path_;
};

inline std::vector<uint8_t> file_bytes(const std::string& path) { return qz::sweep::bytes_of(path); }

inline void put_file_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  qz::sweep::put_bytes(path, bytes);
}

inline void patch32(const std::string& path, size_t offset, uint32_t value) {
  std::vector<uint8_t> b = file_bytes(path);
  if (b.size() < offset + 4) b.resize(offset + 4);
  put_le32(b.data() + offset, value);
  put_file_bytes(path, b);
}

inline uint32_t read32(const std::string& path, size_t offset) {
  const std::vector<uint8_t> b = file_bytes(path);
  return b.size() >= offset + 4 ? get_le32(b.data() + offset) : 0;
}

// A file layer over the system's that stops taking bytes once a budget of
// written bytes is spent (the write that crosses it is cut short), can make
// reads short, and can make the close fail.
class FaultyLayer : public StoreFileLayer {
 public:
  int64_t write_budget = -1;  // bytes still taken; -1: no limit
  bool short_reads = false;
  bool failing_close = false;
  bool refuse_read_write = false;  // opens for reading and writing fail

  std::unique_ptr<StoreFile> open(const char* name, StoreFileMode mode) override {
    if (refuse_read_write && mode == StoreFileMode::ReadWrite) return nullptr;
    std::unique_ptr<StoreFile> inner = system_store_file_layer().open(name, mode);
    if (!inner) return nullptr;
    return std::make_unique<File>(this, std::move(inner));
  }
  bool remove(const char* name) override { return system_store_file_layer().remove(name); }
  bool sync_directory(const char* name) override { return system_store_file_layer().sync_directory(name); }

 private:
  class File : public StoreFile {
   public:
    File(FaultyLayer* layer, std::unique_ptr<StoreFile> inner) : layer_(layer), inner_(std::move(inner)) {}
    int64_t read_at(int64_t offset, void* buffer, int64_t n) override {
      if (layer_->short_reads && n > 4) n = 4;
      return inner_->read_at(offset, buffer, n);
    }
    bool write_at(int64_t offset, const void* buffer, int64_t n) override {
      if (layer_->write_budget < 0) return inner_->write_at(offset, buffer, n);
      const int64_t take = std::min(n, layer_->write_budget);
      if (take > 0 && !inner_->write_at(offset, buffer, take)) return false;
      layer_->write_budget -= take;
      return take == n;
    }
    int64_t size() override { return inner_->size(); }
    bool sync() override { return inner_->sync(); }
    bool truncate(int64_t n) override { return layer_->write_budget != 0 && inner_->truncate(n); }
    int lock(StoreLock kind, int32_t wait_ms) override { return inner_->lock(kind, wait_ms); }
    bool close() override { return inner_->close() && !layer_->failing_close; }

   private:
    FaultyLayer* layer_;
    std::unique_ptr<StoreFile> inner_;
  };
};

// Installs a file layer for the life of the object.
class LayerScope {
 public:
  explicit LayerScope(StoreFileLayer* layer) : before_(set_store_file_layer(layer)) {}
  ~LayerScope() { set_store_file_layer(before_ == &system_store_file_layer() ? nullptr : before_); }

 private:
  StoreFileLayer* before_;
};

}  // namespace qz::test
