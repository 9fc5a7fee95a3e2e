// Tracked allocator: every C-style block of the library carries a header
// that links it into the list of all blocks and into the list of the
// allocation id that owns it, records where it came from, and is fenced by
// a guard word and a guard byte. Blocks are freed in bulk by allocation id
// when an export ends, at a cost that follows the blocks of that id only
// (not every block the library holds).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qz {

constexpr int32_t kKeepId = 99998;  // blocks that outlive the call
constexpr int32_t kWorkId = 80000;  // temporary blocks of one call
constexpr int32_t kHeldId = 1;      // rows of an image while checked out

// Returns size uninitialised bytes, or null once memory is scrambled.
// file names where the block was asked for; the block keeps the pointer,
// so it must outlive the block (the macros below pass __FILE__).
// Jumps out when the abort flag is set; takes the out-of-memory exit when
// the system heap refuses.
void* mem_alloc(size_t size, const char* file, int line);
// As mem_alloc, but a null result (scrambled memory) takes the
// out-of-memory exit too. What almost every caller wants.
void* mem_alloc_checked(size_t size, const char* file, int line);
// Allocates into *holder and remembers the holder; a non-empty holder is
// error QZ_ERR_HOLDER_NOT_EMPTY.
void mem_alloc_into(void** holder, size_t size, int32_t malloc_id);
void mem_free(void* p);
// Grows a block (never shrinks); the grown block keeps the old block's
// allocation id and holder.
void* mem_realloc(void* p, size_t n);
int32_t mem_set_id(int32_t id);
int32_t mem_current_id();
// Hands a live block to another allocation id (moving it to that id's
// list); returns the old id.
int32_t mem_set_owner_id(void* p, int32_t id);
// mem_set_owner_id for each of count blocks that is a live tracked block
// (null and untracked pointers are passed over), in order, looking up the
// id's list once.
void mem_set_owner_ids(void* const* blocks, size_t count, int32_t id);
int32_t mem_owner_id(const void* p);  // -1 when not a live tracked block
// Caller-byte size of a live tracked block, or -1.
long mem_block_size(const void* p);
// Frees every block of the current allocation id, newest first, checking
// each one's guards. Visits those blocks only.
void mem_free_current();
// Frees every block of a malloc id (the source line, or the id given to
// mem_alloc_into): a walk of every block.
void mem_free_by_malloc_id(int32_t id);
// Checks the guards of every block (newest first).
void mem_verify_all();
long mem_total(long low, long high);
void mem_report_totals();

// Introspection for tests and diagnostics.
size_t mem_count_blocks_with_id(int32_t id);
size_t mem_count_blocks();
long mem_in_use();
// The most bytes in use at once since the last mem_reset_peak (which
// starts it at what is in use now).
long mem_peak();
void mem_reset_peak();
bool mem_scrambled();
// Test hook: clear the scrambled state and release every block unchecked.
void mem_reset_for_tests();
// Test hook: make the next n system allocations fail (n < 0: never).
void mem_fail_after(long n);

// Whether BlockCarver carves at all in this build (not under
// AddressSanitizer, which should see every block's bounds).
bool mem_carving_built();
// Chunks that hold live blocks or that a carver cuts from (not the free
// ones kept for the next carver).
size_t mem_chunk_count();
// The chunk a live tracked block was carved from, or null.
const void* mem_chunk_of(const void* p);

struct Chunk;
struct OwnerLink;

// Makes the many blocks of one build (the rows of a page being rebuilt)
// out of large shared system blocks ("chunks") rather than one system
// allocation each. Every block carved is a complete tracked block to
// everything else: it has its header, guards, owner id and place in the
// lists, and mem_free, mem_realloc, the hand-overs, the frees by id, the
// counts and mem_reset_for_tests treat it as any other. A chunk is free
// again when the last block carved from it is freed and no carver cuts
// from it any more, whatever the order and whoever owns the blocks then;
// up to 1 MiB of free chunks is kept for the next carver, the rest goes
// back to the system. Blocks too large to carve, builds under AddressSanitizer and
// test_hooks().blocks_not_carved make ordinary blocks.
class BlockCarver {
 public:
  BlockCarver() = default;
  ~BlockCarver() { release(); }
  BlockCarver(const BlockCarver&) = delete;
  BlockCarver& operator=(const BlockCarver&) = delete;

  // As mem_alloc_checked: size uninitialised bytes of the current
  // allocation id; a failure takes the out-of-memory exit.
  void* alloc(size_t size, const char* file, int line);
  // For a maker that writes a block's bytes before it knows how many there
  // are (a row coded straight into its block): room for up to most bytes
  // where the next block will be carved, 16-byte aligned and
  // uninitialised, or null when a block of most bytes would not be carved
  // (too large, not carved in this build, test_hooks().blocks_not_carved):
  // then write elsewhere and alloc. Nothing is allocated yet; taking a new
  // chunk may take the out-of-memory exit.
  unsigned char* open(size_t most);
  // Makes the first size (<= most) bytes of the room opened last a block,
  // exactly as alloc(size, file, line) would have made it then (the same
  // checks, counts, owner and guards); the room past them is the next
  // block's. Nothing may be carved or released between the two calls.
  void* close(size_t size, const char* file, int line);
  // Lets go of the chunk being cut (it stays while blocks in it live); the
  // next block starts a new one.
  void release();

 private:
  void start_chunk();
  // A carved block of size bytes, the current chunk's room permitting.
  void* carve(size_t size, const char* file, int line);
  // The list of the current allocation id, looked up again only when the
  // id changed since the last block (an id's list never moves).
  OwnerLink* owners();

  Chunk* chunk_ = nullptr;
  unsigned char* next_ = nullptr;
  unsigned char* end_ = nullptr;
  size_t opened_ = 0;  // the room opened, until a block is carved
  int32_t owner_id_ = 0;
  OwnerLink* owners_ = nullptr;
};

}  // namespace qz

#define QZ_ALLOC(n) ::qz::mem_alloc_checked((n), __FILE__, __LINE__)
#define QZ_ALLOC_CARVED(carver, n) (carver).alloc((n), __FILE__, __LINE__)
#define QZ_ALLOC_RAW(n) ::qz::mem_alloc((n), __FILE__, __LINE__)

namespace qz {
template <class T>
T* alloc_array(size_t count, const char* file, int line) {
  return static_cast<T*>(mem_alloc_checked(count * sizeof(T), file, line));
}
}  // namespace qz
#define QZ_ALLOC_ARRAY(T, n) ::qz::alloc_array<T>((n), __FILE__, __LINE__)
