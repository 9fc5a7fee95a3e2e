// libFuzzer target: any bytes as a store file. The first byte chooses what
// is done besides opening, listing and reading everything read-only: bit 0
// a writable open with a write, bit 1 a delete of the root, bit 2 a move.
// Every call must return or raise one of the store's codes; nothing may
// crash, hang or leak.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/forms/store/table_store.h"
#include "tests/forms/store_walk.h"

namespace {

const std::string& scratch_name() {
  static const std::string name = "/tmp/qz_store_fuzz_" + std::to_string(getpid()) + ".tbl";
  return name;
}

void write_scratch(const uint8_t* data, size_t size) {
  FILE* f = std::fopen(scratch_name().c_str(), "wb");
  if (!f) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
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
  const char* name = scratch_name().c_str();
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
  std::remove(name);
  return 0;
}
