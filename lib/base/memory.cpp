#include "lib/base/memory.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "lib/base/messages.h"
#include "lib/base/errors.h"

namespace qz {
namespace {

constexpr uint32_t kGuardWord = 32432;
constexpr unsigned char kGuardByte = '*';

// The header ends right before the caller bytes with the size, the owner
// id and the guard word, so that the guard word is the four bytes just
// before the caller's first byte. The leading pad keeps the caller bytes
// 16-byte aligned.
struct BlockHeader {
  char pad[8];
  BlockHeader* previous;
  BlockHeader* next;
  void** holder;
  char source_file[64];
  int32_t malloc_id;
  uint32_t size;
  int32_t alloc_id;
  uint32_t guard_word;
};
constexpr size_t kHeaderSize = sizeof(BlockHeader);
static_assert(kHeaderSize % 16 == 0);
static_assert(offsetof(BlockHeader, guard_word) + 4 == kHeaderSize);

struct AllocatorState {
  BlockHeader* head = nullptr;
  int32_t current_id = 0;
  bool scrambled = false;
  long last_requested = 0;
  long gross_total = 0;
  long in_use = 0;
  long peak = 0;
  long fail_after = -1;
};
AllocatorState g;

BlockHeader* header_of(const void* p) {
  return reinterpret_cast<BlockHeader*>(
      const_cast<unsigned char*>(static_cast<const unsigned char*>(p)) - kHeaderSize);
}
unsigned char* bytes_of(BlockHeader* h) {
  return reinterpret_cast<unsigned char*>(h) + kHeaderSize;
}

void* system_alloc(size_t n) {
  if (g.fail_after == 0) return nullptr;
  if (g.fail_after > 0) --g.fail_after;
  return std::malloc(n);
}

// The two guard checks of every free, realloc and verify.
void check_guards(BlockHeader* h) {
  if (h->guard_word != kGuardWord) {
    msg_level3("\nMALLOC ID %d (%dbyte) -- LEADING EDGE BREACH", h->malloc_id,
               static_cast<int>(h->size));
    hard_error("MEMORY SCRAMBLED");
  }
  if (bytes_of(h)[h->size] != kGuardByte) {
    msg_level3("\nMALLOC ID %d (%dbyte) -- TRAILING EDGE BREACH", h->malloc_id,
               static_cast<int>(h->size));
    g.scrambled = true;
    hard_error("MEMORY SCRAMBLED");
  }
}

BlockHeader* new_block(size_t size, int32_t malloc_id, void** holder) {
  if (size > 0xFFFFFFF0u) fatal_out_of_memory();
  auto* h = static_cast<BlockHeader*>(system_alloc(kHeaderSize + size + 1));
  if (!h) fatal_out_of_memory();
  h->previous = nullptr;
  h->next = g.head;
  if (g.head) g.head->previous = h;
  g.head = h;
  h->malloc_id = malloc_id;
  h->source_file[0] = '\0';
  h->holder = holder;
  h->size = static_cast<uint32_t>(size);
  h->alloc_id = g.current_id;
  h->guard_word = kGuardWord;
  bytes_of(h)[size] = kGuardByte;
  g.in_use += static_cast<long>(size);
  if (g.in_use > g.peak) g.peak = g.in_use;
  return h;
}

void release_block(BlockHeader* h) {
  if (h->previous) h->previous->next = h->next;
  else g.head = h->next;
  if (h->next) h->next->previous = h->previous;
  g.in_use -= static_cast<long>(h->size);
  h->guard_word = 0;
  if (h->holder) *h->holder = nullptr;
  std::free(h);
}

template <class Match>
void free_matching(Match match) {
  if (g.scrambled) return;
  BlockHeader* h = g.head;
  while (h) {
    BlockHeader* next = h->next;
    if (match(h)) mem_free(bytes_of(h));
    h = next;
  }
}

}  // namespace

void* mem_alloc(size_t size, const char* file, int line) {
  g.last_requested = static_cast<long>(size);
  if (g.scrambled) return nullptr;
  check_abort();
  BlockHeader* h = new_block(size, line, nullptr);
  if (file) {
    std::strncpy(h->source_file, file, sizeof h->source_file - 1);
    h->source_file[sizeof h->source_file - 1] = '\0';
  }
  g.gross_total += static_cast<long>(size);
  return bytes_of(h);
}

void* mem_alloc_checked(size_t size, const char* file, int line) {
  void* p = mem_alloc(size, file, line);
  if (!p) fatal_out_of_memory();
  return p;
}

void mem_alloc_into(void** holder, size_t size, int32_t malloc_id) {
  if (g.scrambled) return;
  check_abort();
  if (*holder) {
    set_last_error(4666);
    error_exit("MALLOC ID %d, HOLDER NOT NULL!", malloc_id);
  }
  BlockHeader* h = new_block(size, malloc_id, holder);
  *holder = bytes_of(h);
}

void mem_free(void* p) {
  if (g.scrambled || !p) return;
  BlockHeader* h = header_of(p);
  check_guards(h);
  release_block(h);
}

void* mem_realloc(void* p, size_t n) {
  if (g.scrambled) return nullptr;
  check_abort();
  if (!p) return mem_alloc_checked(n, "realloc", 0);
  BlockHeader* h = header_of(p);
  check_guards(h);
  if (n <= h->size) return p;
  g.last_requested = static_cast<long>(n);
  BlockHeader* grown = new_block(n, h->malloc_id, nullptr);
  std::memcpy(grown->source_file, h->source_file, sizeof grown->source_file);
  grown->alloc_id = h->alloc_id;  // the grown block keeps its owner
  g.gross_total += static_cast<long>(n);
  std::memcpy(bytes_of(grown), p, h->size);
  void** holder = h->holder;
  mem_free(p);
  grown->holder = holder;
  if (holder) *holder = bytes_of(grown);
  return bytes_of(grown);
}

int32_t mem_set_id(int32_t id) {
  int32_t old = g.current_id;
  g.current_id = id;
  return old;
}
int32_t mem_current_id() { return g.current_id; }

int32_t mem_set_owner_id(void* p, int32_t id) {
  if (!p) return -1;
  BlockHeader* h = header_of(p);
  int32_t old = h->alloc_id;
  h->alloc_id = id;
  return old;
}

int32_t mem_owner_id(const void* p) {
  if (!p) return -1;
  BlockHeader* h = header_of(p);
  return h->guard_word == kGuardWord ? h->alloc_id : -1;
}

long mem_block_size(const void* p) {
  if (!p) return -1;
  BlockHeader* h = header_of(p);
  return h->guard_word == kGuardWord ? static_cast<long>(h->size) : -1;
}

void mem_free_current() {
  const int32_t id = g.current_id;
  free_matching([id](BlockHeader* h) { return h->alloc_id == id; });
}

void mem_free_by_malloc_id(int32_t id) {
  free_matching([id](BlockHeader* h) { return h->malloc_id == id; });
}

void mem_verify_all() {
  for (BlockHeader* h = g.head; h; h = h->next) {
    if (!g.scrambled) check_guards(h);
  }
}

long mem_total(long low, long high) {
  if (high <= 0 || high < low) high = 99999999;
  long sum = 0;
  for (BlockHeader* h = g.head; h; h = h->next) {
    if (!g.scrambled) check_guards(h);
    if (h->malloc_id >= low && h->malloc_id <= high) sum += static_cast<long>(h->size);
  }
  return sum;
}

void mem_report_totals() {
  msg_level3("\nAttempted to allocate %ld bytes\n", g.last_requested);
  msg_level3("\nGross total of %ld bytes allocated during execution\n", g.gross_total);
  msg_level3("\n%ld BYTES WERE MALLOC()'D DURING EXECUTION\n", g.peak);
}

size_t mem_count_blocks_with_id(int32_t id) {
  size_t n = 0;
  for (BlockHeader* h = g.head; h; h = h->next) n += (h->alloc_id == id);
  return n;
}
size_t mem_count_blocks() {
  size_t n = 0;
  for (BlockHeader* h = g.head; h; h = h->next) ++n;
  return n;
}
long mem_in_use() { return g.in_use; }
long mem_peak() { return g.peak; }
void mem_reset_peak() { g.peak = g.in_use; }
bool mem_scrambled() { return g.scrambled; }
void mem_reset_for_tests() {
  while (g.head) {
    BlockHeader* next = g.head->next;
    if (g.head->holder) *g.head->holder = nullptr;
    std::free(g.head);
    g.head = next;
  }
  g.scrambled = false;
  g.in_use = 0;
  g.fail_after = -1;
}
void mem_fail_after(long n) { g.fail_after = n; }

}  // namespace qz
