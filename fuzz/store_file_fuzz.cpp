// libFuzzer target: any bytes as a store file. The first byte chooses what
// is done besides opening, listing and reading everything read-only: bit 0
// a writable open with a write, bit 1 a delete of the root, bit 2 a move.
// Every call must return or raise one of the store's codes; nothing may
// crash, hang or leak. The store file lives in memory: no file is touched.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/forms/store/store_file_io.h"
#include "lib/forms/store/table_store.h"
#include "tests/forms/store_walk.h"

namespace {

// The files by name (the store file and its journal), as bytes.
std::map<std::string, std::vector<uint8_t>> g_files;

class MemoryStoreFile : public qz::StoreFile {
 public:
  explicit MemoryStoreFile(std::vector<uint8_t>& file) : file_(file) {}
  int64_t read_at(int64_t offset, void* buffer, int64_t n) override {
    if (offset < 0 || n < 0) return -1;
    const int64_t size = static_cast<int64_t>(file_.size());
    if (offset >= size) return 0;
    const int64_t got = std::min(n, size - offset);
    std::memcpy(buffer, file_.data() + offset, static_cast<size_t>(got));
    return got;
  }
  bool write_at(int64_t offset, const void* buffer, int64_t n) override {
    if (offset < 0 || n < 0 || offset + n > (int64_t{1} << 26)) return false;  // a 64 MB disk
    if (static_cast<size_t>(offset + n) > file_.size()) file_.resize(static_cast<size_t>(offset + n));
    std::memcpy(file_.data() + offset, buffer, static_cast<size_t>(n));
    return true;
  }
  int64_t size() override { return static_cast<int64_t>(file_.size()); }
  bool truncate(int64_t n) override {
    if (n < 0 || n > (int64_t{1} << 26)) return false;
    file_.resize(static_cast<size_t>(n));
    return true;
  }
  bool close() override { return true; }

 private:
  std::vector<uint8_t>& file_;
};

class MemoryStoreLayer : public qz::StoreFileLayer {
 public:
  std::unique_ptr<qz::StoreFile> open(const char* name, qz::StoreFileMode mode) override {
    auto it = g_files.find(name);
    if (mode == qz::StoreFileMode::CreateNew && it != g_files.end()) return nullptr;
    if (it == g_files.end()) {
      if (mode == qz::StoreFileMode::Read || mode == qz::StoreFileMode::ReadWrite) return nullptr;
      it = g_files.emplace(name, std::vector<uint8_t>()).first;
    }
    if (mode == qz::StoreFileMode::Create) it->second.clear();
    return std::make_unique<MemoryStoreFile>(it->second);
  }
  bool remove(const char* name) override {
    g_files.erase(name);
    return true;
  }
};

const char* scratch_name() {
  static MemoryStoreLayer layer;
  qz::set_store_file_layer(&layer);
  return "fuzz.tbl";
}

void write_scratch(const uint8_t* data, size_t size) {
  g_files.clear();
  g_files["fuzz.tbl"].assign(data, data + size);
}

template <class Call>
void expect_store_code(Call&& call) {
  try {
    call();
  } catch (const qz::TbException& e) {
    if (!qz::test::is_store_code(e.code())) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const uint8_t mode = data[0];
  write_scratch(data + 1, size - 1);
  const char* name = scratch_name();
  {
    qz::TableStore store;
    bool open = true;
    expect_store_code([&] {
      try {
        store.OpenStore(name, 0);
      } catch (...) {
        open = false;
        throw;
      }
    });
    int visited = 0;
    if (open && !qz::test::walk_store(store, "/", 0, &visited)) std::abort();
  }
  if (mode & 7) {
    qz::TableStore store;
    bool open = true;
    expect_store_code([&] {
      try {
        store.OpenStore(name, 1);
      } catch (...) {
        open = false;
        throw;
      }
    });
    if (open) {
      if (mode & 1) expect_store_code([&] { store.Write("/TBX/Forms/F/Extract/Active", 1); });
      if (mode & 4) expect_store_code([&] { store.MoveDirectory("/TBX/Forms", "/Moved"); });
      if (mode & 2) expect_store_code([&] { store.DeleteDirectory("/"); });
      int visited = 0;
      if (!qz::test::walk_store(store, "/", 0, &visited)) std::abort();
      expect_store_code([&] { store.CloseStore(); });
    }
  }
  return 0;
}
