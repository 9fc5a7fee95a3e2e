/*
 * Keeps a running total of usable block sizes and its high-water mark by defining the malloc
 * family in the program and forwarding each call to glibc's own entry points. Blocks are added
 * once they are obtained and taken off before they are released. Both counters are atomics shared
 * by all threads of the process.
 */
#include "support/heap_count.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define QZ_HEAP_COUNT 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QZ_HEAP_COUNT 0
#endif
#endif
#ifndef QZ_HEAP_COUNT
#define QZ_HEAP_COUNT 1
#endif

namespace {

std::atomic<int64_t> in_use{0};
std::atomic<int64_t> peak{0};

[[maybe_unused]] void count_up(void* p) {
  if (!p) return;
  const int64_t now = in_use.fetch_add(static_cast<int64_t>(malloc_usable_size(p)),
                                       std::memory_order_relaxed) +
                      static_cast<int64_t>(malloc_usable_size(p));
  int64_t seen = peak.load(std::memory_order_relaxed);
  // A failed exchange reloads seen, so the loop ends when this total is stored or another thread
  // has already raised the peak at least as high.
  while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
}

[[maybe_unused]] void count_down(void* p) {
  if (p) in_use.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
}

}  // namespace

namespace qz_bench {

bool heap_counting() { return QZ_HEAP_COUNT != 0; }
int64_t heap_in_use() { return in_use.load(); }
int64_t heap_peak() { return peak.load(); }
void heap_reset_peak() { peak.store(in_use.load()); }

}  // namespace qz_bench

#if QZ_HEAP_COUNT
// The C library's own entry points, which the replacements below pass on to.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t n) {
  void* p = __libc_malloc(n);
  count_up(p);
  return p;
}

void* calloc(size_t n, size_t size) {
  void* p = __libc_calloc(n, size);
  count_up(p);
  return p;
}

void* realloc(void* old, size_t n) {
  // Read before the call, which may release the old block. Growing 24 usable bytes to 104 takes
  // off 24 and then adds 104, so the peak never counts both.
  const int64_t before = old ? static_cast<int64_t>(malloc_usable_size(old)) : 0;
  void* p = __libc_realloc(old, n);
  // A null result for a nonzero n leaves the old block allocated, so its count stays.
  if (p) {
    in_use.fetch_sub(before, std::memory_order_relaxed);
    count_up(p);
  } else if (n == 0) {
    in_use.fetch_sub(before, std::memory_order_relaxed);  // freed
  }
  return p;
}

void free(void* p) {
  count_down(p);
  __libc_free(p);
}

void* memalign(size_t alignment, size_t n) {
  void* p = __libc_memalign(alignment, n);
  count_up(p);
  return p;
}

// The block is counted inside memalign; counting here too would add it twice.
void* aligned_alloc(size_t alignment, size_t n) { return memalign(alignment, n); }

int posix_memalign(void** out, size_t alignment, size_t n) {
  // With 8-byte pointers, 4 fails the first test, and 24 fails the second because 24 & 23 is 16.
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* p = memalign(alignment, n);
  if (!p && n != 0) return ENOMEM;
  *out = p;
  return 0;
}
}
#endif
