#include "lib/base/memory.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>

#include "lib/base/messages.h"
#include "lib/base/errors.h"
#include "lib/base/test_hooks.h"

namespace qz {

// A shared system block that BlockCarver cuts tracked blocks from: this
// header, then the blocks one after the other, each whole (header, caller
// bytes, guard byte) and rounded up to 16 bytes. live counts the blocks
// carved from it that are not freed yet, plus one while a carver still
// cuts from it; the chunk goes back to the system when it drops to zero.
struct Chunk {
  size_t live;
  size_t capacity;  // bytes after this header
};
static_assert(sizeof(Chunk) % 16 == 0);

// Links of a circular list through a sentinel: every allocation id has
// one such list of the live blocks it owns, so that freeing by id visits
// those blocks only.
struct OwnerLink {
  OwnerLink* previous;
  OwnerLink* next;
};

namespace {

constexpr uint32_t kGuardWord = 32432;
constexpr unsigned char kGuardByte = '*';

// The header ends right before the caller bytes with the owner links, the
// size, the owner id and the guard word, so that the guard word is the four
// bytes just before the caller's first byte; its size keeps the caller
// bytes 16-byte aligned. Every block is in two lists: the list of all
// blocks (newest first) and the list of its owner id (owner_link). What a
// hand-over to another owner touches (the owner links and id) sits in the
// header's last 32 bytes, beside the size and guard word every row edit
// reads, so that it costs no cache line of its own.
struct BlockHeader {
  BlockHeader* previous;
  BlockHeader* next;
  void** holder;
  uint64_t serial;  // creation order: the list of all blocks runs down it
  // Where the block was asked for: the file name the caller gave (a string
  // literal, __FILE__), kept as given for diagnostics; never copied.
  const char* source_file;
  // The shared system block the block was carved from (BlockCarver), or
  // null when the block is a system allocation of its own.
  Chunk* chunk;
  OwnerLink owner_link;
  int32_t malloc_id;
  uint32_t size;
  int32_t alloc_id;
  uint32_t guard_word;
};
constexpr size_t kHeaderSize = sizeof(BlockHeader);
static_assert(kHeaderSize % 16 == 0);
static_assert(offsetof(BlockHeader, guard_word) + 4 == kHeaderSize);
static_assert(kHeaderSize - offsetof(BlockHeader, owner_link) == 32);

// The owner lists of the library's own ids and of the first other ids
// seen live in a small table, which needs no memory of its own (so that
// handing a block to the keep, work or held id can never fail); further
// ids go to a map. A sentinel is all zeros until first used, so that the
// state is valid before any static initialisation has run.
struct OwnerList {
  int32_t id;
  bool used;
  OwnerLink sentinel;
};
constexpr size_t kOwnerTableSize = 16;

struct AllocatorState {
  BlockHeader* head = nullptr;
  OwnerList owners[kOwnerTableSize] = {{kWorkId, true, {}},
                                       {kKeepId, true, {}},
                                       {kHeldId, true, {}},
                                       {0, true, {}}};
  uint64_t next_serial = 0;
  int32_t current_id = 0;
  bool scrambled = false;
  long last_requested = 0;
  long gross_total = 0;
  long in_use = 0;
  long peak = 0;
};
AllocatorState allocator;

// Chunks of 64 KiB (less the system heap's own few bytes, so that a chunk
// stays below the heap's threshold for mapping memory of its own); a
// block whose carved size is over an eighth of that is a system block of
// its own, so that what a chunk leaves unused at its end is at most an
// eighth of it.
constexpr size_t kChunkBytes = 64 * 1024 - 32;
constexpr size_t kChunkCapacity = kChunkBytes - sizeof(Chunk);
constexpr size_t kCarveMax = kChunkCapacity / 8;

// Under AddressSanitizer every block stays a system allocation of its own,
// so that the sanitizer sees each block's bounds.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kCarvingBuilt = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kCarvingBuilt = false;
#else
constexpr bool kCarvingBuilt = true;
#endif
#else
constexpr bool kCarvingBuilt = true;
#endif

unsigned char* chunk_bytes(Chunk* c) { return reinterpret_cast<unsigned char*>(c + 1); }

size_t live_chunks = 0;  // chunks holding blocks or cut by a carver

// Chunks whose blocks are all freed, kept for the next carver: given back
// to the system at once, the chunks of a page freed together would leave
// the top of the heap free and the system heap would return it to the
// system, so that the next page built would fault in fresh memory for
// every chunk (costing more than the allocations saved). A few are kept,
// so that what the process holds beyond its blocks stays small.
constexpr size_t kSpareChunksKept = 16;  // 1 MiB
Chunk* spare_chunks[kSpareChunksKept];
size_t spare_count = 0;

void drop_chunk(Chunk* c) {
  if (--c->live != 0) return;
  --live_chunks;
  if (spare_count < kSpareChunksKept) {
    spare_chunks[spare_count++] = c;
  } else {
    std::free(c);
  }
}

Chunk* take_chunk() {
  if (spare_count > 0) return spare_chunks[--spare_count];
  return static_cast<Chunk*>(std::malloc(kChunkBytes));
}

void free_spare_chunks() {
  while (spare_count > 0) std::free(spare_chunks[--spare_count]);
}

// Never destroyed: blocks may still point at its sentinels at exit.
std::unordered_map<int32_t, OwnerLink>& owner_map() {
  static auto* map = new std::unordered_map<int32_t, OwnerLink>();
  return *map;
}

void make_empty(OwnerLink* sentinel) {
  sentinel->previous = sentinel;
  sentinel->next = sentinel;
}

// A sentinel not used yet (all zeros) becomes an empty list.
OwnerLink* ready(OwnerLink* sentinel) {
  if (!sentinel->next) make_empty(sentinel);
  return sentinel;
}

// The sentinel of id's list, or null when id has none yet.
OwnerLink* find_owner_list(int32_t id) {
  for (OwnerList& o : allocator.owners) {
    if (!o.used) break;
    if (o.id == id) return ready(&o.sentinel);
  }
  auto& map = owner_map();
  if (map.empty()) return nullptr;
  auto it = map.find(id);
  return it == map.end() ? nullptr : &it->second;
}

// The sentinel of id's list, made when id has none yet. A sentinel stays
// where it is for good once made (the table's entries are never given
// up, the map's nodes never erased or moved), so a caller may keep it.
OwnerLink* owner_list(int32_t id) {
  if (OwnerLink* s = find_owner_list(id)) return s;
  for (OwnerList& o : allocator.owners) {
    if (o.used) continue;
    o.used = true;
    o.id = id;
    return ready(&o.sentinel);
  }
  try {
    return ready(&owner_map()[id]);
  } catch (const std::bad_alloc&) {
    fatal_out_of_memory();
  }
}

BlockHeader* block_of(OwnerLink* link) {
  return reinterpret_cast<BlockHeader*>(reinterpret_cast<char*>(link) -
                                        offsetof(BlockHeader, owner_link));
}

// Puts h at the head of the list s of owner id (newest first, as the list
// of all blocks).
void link_owner(BlockHeader* h, int32_t id, OwnerLink* s) {
  h->alloc_id = id;
  h->owner_link.previous = s;
  h->owner_link.next = s->next;
  s->next->previous = &h->owner_link;
  s->next = &h->owner_link;
}

void unlink_owner(BlockHeader* h) {
  h->owner_link.previous->next = h->owner_link.next;
  h->owner_link.next->previous = h->owner_link.previous;
}

// Merges two chains (linked through next, null-terminated) that each run
// down the serials into one that does.
OwnerLink* merge_down(OwnerLink* a, OwnerLink* b) {
  OwnerLink head{nullptr, nullptr};
  OwnerLink* tail = &head;
  while (a && b) {
    if (block_of(a)->serial > block_of(b)->serial) {
      tail->next = a;
      a = a->next;
    } else {
      tail->next = b;
      b = b->next;
    }
    tail = tail->next;
  }
  tail->next = a ? a : b;
  return head.next;
}

// Puts an owner list back into creation order, newest first: the order in
// which a walk of the list of all blocks meets them. Moving a block to
// another id puts it at the head of that id's list, out of this order.
// Costs one pass when the list is in order, else a merge sort of it.
void order_owner_list(OwnerLink* s) {
  bool ordered = true;
  size_t count = 0;
  for (OwnerLink* l = s->next; l != s; l = l->next, ++count) {
    if (l->next != s && block_of(l)->serial < block_of(l->next)->serial) ordered = false;
  }
  if (ordered) return;
  // Bottom-up merge sort on the chain through next.
  s->previous->next = nullptr;
  OwnerLink* chain = s->next;
  for (size_t width = 1; width < count; width *= 2) {
    OwnerLink merged{nullptr, nullptr};
    OwnerLink* tail = &merged;
    OwnerLink* rest = chain;
    while (rest) {
      OwnerLink* a = rest;
      OwnerLink* a_end = a;
      for (size_t i = 1; i < width && a_end->next; ++i) a_end = a_end->next;
      OwnerLink* b = a_end->next;
      a_end->next = nullptr;
      OwnerLink* b_end = b;
      for (size_t i = 1; i < width && b_end && b_end->next; ++i) b_end = b_end->next;
      rest = b_end ? b_end->next : nullptr;
      if (b_end) b_end->next = nullptr;
      tail->next = merge_down(a, b);
      while (tail->next) tail = tail->next;
    }
    chain = merged.next;
  }
  // Relink both ways around the sentinel.
  OwnerLink* previous = s;
  for (OwnerLink* l = chain; l; l = l->next) {
    l->previous = previous;
    previous->next = l;
    previous = l;
  }
  previous->next = s;
  s->previous = previous;
}

BlockHeader* header_of(const void* p) {
  return reinterpret_cast<BlockHeader*>(
      const_cast<unsigned char*>(static_cast<const unsigned char*>(p)) - kHeaderSize);
}
unsigned char* bytes_of(BlockHeader* h) {
  return reinterpret_cast<unsigned char*>(h) + kHeaderSize;
}

// Counts one allocation against the tests' failure injection
// (mem_fail_after); false when it is the one to fail.
bool allocation_allowed() {
  long& left = test_hooks().allocations_left;
  if (left == 0) return false;
  if (left > 0) --left;
  return true;
}

void* system_alloc(size_t n) { return allocation_allowed() ? std::malloc(n) : nullptr; }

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
    allocator.scrambled = true;
    hard_error("MEMORY SCRAMBLED");
  }
}

// Makes the memory at h a live block of size caller bytes, owned by
// owner_id (whose list is owners), at the head of the list of all blocks.
void start_block(BlockHeader* h, size_t size, int32_t malloc_id, void** holder, int32_t owner_id,
                 OwnerLink* owners, Chunk* chunk) {
  h->previous = nullptr;
  h->next = allocator.head;
  if (allocator.head) allocator.head->previous = h;
  allocator.head = h;
  h->serial = allocator.next_serial++;
  link_owner(h, owner_id, owners);
  h->malloc_id = malloc_id;
  h->source_file = nullptr;
  h->chunk = chunk;
  h->holder = holder;
  h->size = static_cast<uint32_t>(size);
  h->guard_word = kGuardWord;
  bytes_of(h)[size] = kGuardByte;
  allocator.in_use += static_cast<long>(size);
  if (allocator.in_use > allocator.peak) allocator.peak = allocator.in_use;
}

BlockHeader* new_block(size_t size, int32_t malloc_id, void** holder, int32_t owner_id) {
  if (size > 0xFFFFFFF0u) fatal_out_of_memory();
  OwnerLink* owners = owner_list(owner_id);  // before the block: it may fail
  auto* h = static_cast<BlockHeader*>(system_alloc(kHeaderSize + size + 1));
  if (!h) fatal_out_of_memory();
  start_block(h, size, malloc_id, holder, owner_id, owners, nullptr);
  return h;
}

// Gives a block's memory back: to the system, or to its chunk.
void free_storage(BlockHeader* h) {
  if (h->chunk) drop_chunk(h->chunk);
  else std::free(h);
}

void release_block(BlockHeader* h) {
  if (h->previous) h->previous->next = h->next;
  else allocator.head = h->next;
  if (h->next) h->next->previous = h->previous;
  unlink_owner(h);
  allocator.in_use -= static_cast<long>(h->size);
  h->guard_word = 0;
  if (h->holder) *h->holder = nullptr;
  free_storage(h);
}

// Frees every block of owner id, newest first (as a walk of the list of
// all blocks would meet them), each with its guard checks.
void free_owner(int32_t id) {
  if (allocator.scrambled) return;
  OwnerLink* s = find_owner_list(id);
  if (!s) return;
  order_owner_list(s);
  for (OwnerLink* l = s->next; l != s;) {
    OwnerLink* next = l->next;
    mem_free(bytes_of(block_of(l)));
    l = next;
  }
}

}  // namespace

void* mem_alloc(size_t size, const char* file, int line) {
  allocator.last_requested = static_cast<long>(size);
  if (allocator.scrambled) return nullptr;
  check_abort();
  BlockHeader* h = new_block(size, line, nullptr, allocator.current_id);
  h->source_file = file;
  allocator.gross_total += static_cast<long>(size);
  return bytes_of(h);
}

void* mem_alloc_checked(size_t size, const char* file, int line) {
  void* p = mem_alloc(size, file, line);
  if (!p) fatal_out_of_memory();
  return p;
}

void mem_alloc_into(void** holder, size_t size, int32_t malloc_id) {
  if (allocator.scrambled) return;
  check_abort();
  if (*holder) {
    set_last_error(QZ_ERR_HOLDER_NOT_EMPTY);
    error_exit("MALLOC ID %d, HOLDER NOT NULL!", malloc_id);
  }
  BlockHeader* h = new_block(size, malloc_id, holder, allocator.current_id);
  *holder = bytes_of(h);
}

void mem_free(void* p) {
  if (allocator.scrambled || !p) return;
  BlockHeader* h = header_of(p);
  check_guards(h);
  release_block(h);
}

void* mem_realloc(void* p, size_t n) {
  if (allocator.scrambled) return nullptr;
  check_abort();
  if (!p) return mem_alloc_checked(n, "realloc", 0);
  BlockHeader* h = header_of(p);
  check_guards(h);
  if (n <= h->size) return p;
  allocator.last_requested = static_cast<long>(n);
  // The grown block keeps its owner.
  BlockHeader* grown = new_block(n, h->malloc_id, nullptr, h->alloc_id);
  grown->source_file = h->source_file;
  allocator.gross_total += static_cast<long>(n);
  std::memcpy(bytes_of(grown), p, h->size);
  void** holder = h->holder;
  mem_free(p);
  grown->holder = holder;
  if (holder) *holder = bytes_of(grown);
  return bytes_of(grown);
}

int32_t mem_set_id(int32_t id) {
  int32_t old = allocator.current_id;
  allocator.current_id = id;
  return old;
}
int32_t mem_current_id() { return allocator.current_id; }

int32_t mem_set_owner_id(void* p, int32_t id) {
  if (!p) return -1;
  BlockHeader* h = header_of(p);
  int32_t old = h->alloc_id;
  if (id == old) return old;
  OwnerLink* owners = owner_list(id);  // before unlinking: it may fail
  unlink_owner(h);
  link_owner(h, id, owners);
  return old;
}

void mem_set_owner_ids(void* const* blocks, size_t count, int32_t id) {
  OwnerLink* owners = nullptr;
  for (size_t i = 0; i < count; ++i) {
    if (!blocks[i]) continue;
    BlockHeader* h = header_of(blocks[i]);
    if (h->guard_word != kGuardWord || h->alloc_id == id) continue;
    if (!owners) owners = owner_list(id);
    unlink_owner(h);
    link_owner(h, id, owners);
  }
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

void mem_free_current() { free_owner(allocator.current_id); }

// The malloc id (source line or holder id) has no list of its own: a walk
// of every block. Nothing runs it on an export's way out.
void mem_free_by_malloc_id(int32_t id) {
  if (allocator.scrambled) return;
  BlockHeader* h = allocator.head;
  while (h) {
    BlockHeader* next = h->next;
    if (h->malloc_id == id) mem_free(bytes_of(h));
    h = next;
  }
}

void mem_verify_all() {
  for (BlockHeader* h = allocator.head; h; h = h->next) {
    if (!allocator.scrambled) check_guards(h);
  }
}

long mem_total(long low, long high) {
  if (high <= 0 || high < low) high = 99999999;
  long sum = 0;
  for (BlockHeader* h = allocator.head; h; h = h->next) {
    if (!allocator.scrambled) check_guards(h);
    if (h->malloc_id >= low && h->malloc_id <= high) sum += static_cast<long>(h->size);
  }
  return sum;
}

void mem_report_totals() {
  msg_level3("\nAttempted to allocate %ld bytes\n", allocator.last_requested);
  msg_level3("\nGross total of %ld bytes allocated during execution\n", allocator.gross_total);
  msg_level3("\n%ld BYTES WERE MALLOC()'D DURING EXECUTION\n", allocator.peak);
}

size_t mem_count_blocks_with_id(int32_t id) {
  OwnerLink* s = find_owner_list(id);
  size_t n = 0;
  if (s) {
    for (OwnerLink* l = s->next; l != s; l = l->next) ++n;
  }
  return n;
}
size_t mem_count_blocks() {
  size_t n = 0;
  for (BlockHeader* h = allocator.head; h; h = h->next) ++n;
  return n;
}
long mem_in_use() { return allocator.in_use; }
long mem_peak() { return allocator.peak; }
void mem_reset_peak() { allocator.peak = allocator.in_use; }
bool mem_scrambled() { return allocator.scrambled; }
void mem_reset_for_tests() {
  while (allocator.head) {
    BlockHeader* next = allocator.head->next;
    if (allocator.head->holder) *allocator.head->holder = nullptr;
    free_storage(allocator.head);
    allocator.head = next;
  }
  for (OwnerList& o : allocator.owners) {
    if (o.used) make_empty(&o.sentinel);
  }
  for (auto& [id, sentinel] : owner_map()) make_empty(&sentinel);
  free_spare_chunks();
  allocator.scrambled = false;
  allocator.in_use = 0;
  test_hooks().allocations_left = -1;
}
void mem_fail_after(long n) { test_hooks().allocations_left = n; }

bool mem_carving_built() { return kCarvingBuilt; }
size_t mem_chunk_count() { return live_chunks; }
const void* mem_chunk_of(const void* p) {
  if (!p) return nullptr;
  BlockHeader* h = header_of(p);
  return h->guard_word == kGuardWord ? h->chunk : nullptr;
}

namespace {

// The bytes a carved block of size caller bytes takes of its chunk.
size_t carved_slot(size_t size) { return (kHeaderSize + size + 1 + 15) & ~size_t{15}; }

bool carves(size_t size, size_t slot) {
  return kCarvingBuilt && !test_hooks().blocks_not_carved && size <= kCarveMax && slot <= kCarveMax;
}

}  // namespace

OwnerLink* BlockCarver::owners() {
  const int32_t id = allocator.current_id;
  if (!owners_ || owner_id_ != id) {
    owners_ = owner_list(id);
    owner_id_ = id;
  }
  return owners_;
}

void BlockCarver::start_chunk() {
  Chunk* c = take_chunk();
  if (!c) fatal_out_of_memory();
  c->live = 1;  // the carver's hold
  ++live_chunks;
  c->capacity = kChunkCapacity;
  release();
  chunk_ = c;
  next_ = chunk_bytes(c);
  end_ = next_ + kChunkCapacity;
}

void* BlockCarver::carve(size_t size, const char* file, int line) {
  // As mem_alloc_checked, step by step.
  opened_ = 0;
  allocator.last_requested = static_cast<long>(size);
  if (allocator.scrambled) fatal_out_of_memory();
  check_abort();
  OwnerLink* owner_sentinel = owners();  // before the block: it may fail
  // Each carved block counts as one system allocation for mem_fail_after,
  // so that a test failing the n-th allocation meets the same blocks
  // whether they are carved or not.
  if (!allocation_allowed()) fatal_out_of_memory();
  const size_t slot = carved_slot(size);
  if (static_cast<size_t>(end_ - next_) < slot) start_chunk();
  auto* h = reinterpret_cast<BlockHeader*>(next_);
  next_ += slot;
  ++chunk_->live;
  start_block(h, size, line, nullptr, allocator.current_id, owner_sentinel, chunk_);
  h->source_file = file;
  allocator.gross_total += static_cast<long>(size);
  return bytes_of(h);
}

void* BlockCarver::alloc(size_t size, const char* file, int line) {
  if (!carves(size, carved_slot(size))) return mem_alloc_checked(size, file, line);
  return carve(size, file, line);
}

unsigned char* BlockCarver::open(size_t most) {
  const size_t slot = carved_slot(most);
  if (!carves(most, slot)) return nullptr;
  if (static_cast<size_t>(end_ - next_) < slot) start_chunk();
  opened_ = most;
  return next_ + kHeaderSize;
}

void* BlockCarver::close(size_t size, const char* file, int line) {
  // The block must fit the room opened, and nothing may have been carved
  // since: then it is carved where the room is.
  if (size > opened_) hard_error("MEMORY SCRAMBLED");
  return carve(size, file, line);
}

void BlockCarver::release() {
  opened_ = 0;
  if (!chunk_) return;
  drop_chunk(chunk_);
  chunk_ = nullptr;
  next_ = end_ = nullptr;
}

}  // namespace qz
