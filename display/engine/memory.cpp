// Handle memory, the service slots of the context template and the
// reference-counted blocks.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "display/engine/frame.h"
#include "display/engine/test_hooks.h"

namespace qzd {
namespace {

// The library's own handle memory: a table of blocks. A handle is the
// slot's index + 1 in the low 20 bits and the slot's generation in the high
// 12, so a freed handle is told apart from the slot's next block.
constexpr uint32_t kIndexBits = 20;
// Slot indexes stop at kIndexMask - 1, so index + 1 fits the low 20 bits and those bits are never
// 0 in an issued handle.
constexpr uint32_t kIndexMask = (1u << kIndexBits) - 1;
constexpr uint32_t kGenerationMask = 0xFFF;

// A slot outlives its memory: own_free drops the data but keeps the generation, which the slot's
// next handle will carry.
struct Block {
  void* data = nullptr;
  uint32_t generation = 1;
  bool used = false;
};

// free_slots is a queue: freed slots join at the back and own_alloc takes them at free_head, so
// entries before free_head are used up. live counts blocks in use, not slots.
struct BlockTable {
  std::vector<Block> blocks;
  std::vector<uint32_t> free_slots;  // reused oldest first
  size_t free_head = 0;
  size_t live = 0;
};

BlockTable& table() {
  static BlockTable t;
  return t;
}

// Turns a handle into its block, or null for 0, an index outside the table, a freed slot or an
// older generation. Handle 0x00300005, for example, is slot 4 at generation 3. The pointer holds
// only until the table grows, since the vector may then move its blocks.
Block* find_block(Handle h) {
  if (h == 0) return nullptr;
  uint32_t index = (h & kIndexMask) - 1;
  uint32_t generation = h >> kIndexBits;
  BlockTable& t = table();
  if ((h & kIndexMask) == 0 || index >= t.blocks.size()) return nullptr;
  Block& b = t.blocks[index];
  if (!b.used || b.generation != generation) return nullptr;
  return &b;
}

int own_alloc(uint32_t size, Handle* out) {
  BlockTable& t = table();
  uint32_t index;
  // A slot is reused only when more than 64 are waiting, so a stale handle goes on meeting an
  // unused slot for longer and generations advance slowly.
  if (t.free_head < t.free_slots.size() && t.free_slots.size() - t.free_head > 64) {
    index = t.free_slots[t.free_head++];
    // The used-up front of the queue is dropped only when it is over 4096 entries and more than
    // half of the vector, which spreads the cost of moving the rest over many allocations.
    if (t.free_head > 4096 && t.free_head * 2 > t.free_slots.size()) {
      t.free_slots.erase(t.free_slots.begin(), t.free_slots.begin() + static_cast<long>(t.free_head));
      t.free_head = 0;
    }
  } else {
    if (t.blocks.size() >= kIndexMask) return kNoMemory;
    index = static_cast<uint32_t>(t.blocks.size());
    t.blocks.emplace_back();
  }
  // malloc(0) may return null, which would read as out of memory, so an empty block gets one byte.
  void* data = std::malloc(size ? size : 1);
  Block& b = t.blocks[index];
  if (!data) {
    // No handle was issued for the slot, so it joins the queue with its generation unchanged.
    t.free_slots.push_back(index);
    return kNoMemory;
  }
  b.data = data;
  b.used = true;
  ++t.live;
  *out = (b.generation << kIndexBits) | (index + 1);
  return kOk;
}

int own_free(Handle h) {
  Block* b = find_block(h);
  if (!b) return kFreeFailed;
  std::free(b->data);
  b->data = nullptr;
  b->used = false;
  // Generations run from 1 to 4095 and start over: 4095 + 1 = 4096 exceeds the mask and becomes 1.
  b->generation = (b->generation & kGenerationMask) + 1;
  if (b->generation > kGenerationMask) b->generation = 1;
  BlockTable& t = table();
  t.free_slots.push_back(static_cast<uint32_t>(b - t.blocks.data()));
  --t.live;
  return kOk;
}

// Locks are not counted. A block's memory doesn't move, so the pointer holds until own_free, and
// own_unlock only checks the handle.
int own_lock(Handle h, void** out) {
  Block* b = find_block(h);
  if (!b) return kLockFailed;
  *out = b->data;
  return kOk;
}

int own_unlock(Handle h) { return find_block(h) ? kOk : kUnlockFailed; }

Context g_template;
bool g_initialised = false;

// Two neighbouring numbers share one slot, which holds a standard and an extended form. slot()
// doesn't test for -1, so it must be given known numbers.
int pair_index(int number) {
  if (number < kServiceFirst || number > kSvcProgress) return -1;
  return (number - kServiceFirst) / 2;
}

const ServicePair& slot(const Context& cx, int number) { return cx.slots[pair_index(number)]; }

}  // namespace

void init_template_record();  // records.cpp

// Hands out a copy of the template, so a service set while a call is running takes effect from the
// next call on. A slot left null means the library's own handle memory.
Context begin_call() {
  if (!g_initialised) {
    g_initialised = true;
    std::memset(&g_template, 0, sizeof g_template);
    g_template.integrity = kIntegrity;
    init_template_record();
  }
  return g_template;
}

// Odd numbers install the extended form and even ones the standard form, but kSvcProgress is
// standard whatever its parity. The two forms exclude each other: the other one must be cleared
// first, while setting the same form again replaces it.
int set_default_service(int number, ServiceFn fn) {
  begin_call();
  int i = pair_index(number);
  if (i < 0) return kBadCallbackNumber;
  if (!fn) return kNullParameterPointer;
  ServicePair& p = g_template.slots[i];
  bool extended = number != kSvcProgress && (number % 2) == 1;
  if (extended ? p.standard != nullptr : p.extended != nullptr) return kBothForms;
  (extended ? p.extended : p.standard) = fn;
  return kOk;
}

int clear_default_service(int number) {
  begin_call();
  int i = pair_index(number);
  if (i < 0) return kBadCallbackNumber;
  ServicePair& p = g_template.slots[i];
  bool extended = number != kSvcProgress && (number % 2) == 1;
  (extended ? p.extended : p.standard) = nullptr;
  return kOk;
}

// Blocks that came from an installed alloc service are not counted here.
size_t live_blocks() { return table().live; }

// The size is 64 bits wide so that a caller's product arrives whole and is refused here before the
// cut to 32 bits. The extended form takes its arguments in a struct that starts with its own size.
int mem_alloc(Context& cx, uint64_t size, Handle* out) {
  *out = 0;
  if (size > 0xFFFFFFF0u || test_hooks::AllocationFault::fails()) return kNoMemory;
  uint32_t n = static_cast<uint32_t>(size);
  const ServicePair& s = slot(cx, kSvcAlloc);
  int code;
  if (s.extended) {
    ExtAlloc b{sizeof b, n, out};
    code = reinterpret_cast<ExtFn>(s.extended)(&b);
  } else if (s.standard) {
    code = reinterpret_cast<AllocFn>(s.standard)(n, out);
  } else {
    code = own_alloc(n, out);
  }
  // Handle 0 stands for no block, so success without a handle is turned into out of memory.
  if (code == kOk && *out == 0) code = kNoMemory;
  return code;
}

// Alloc, free, lock and unlock are looked up one by one, so a service that allocates needs its
// partners installed too: own_free searches only the library's own table.
int mem_free(Context& cx, Handle h) {
  const ServicePair& s = slot(cx, kSvcFree);
  if (s.extended) {
    ExtHandle b{sizeof b, h};
    return reinterpret_cast<ExtFn>(s.extended)(&b);
  }
  if (s.standard) return reinterpret_cast<HandleFn>(s.standard)(h);
  return own_free(h);
}

int mem_lock(Context& cx, Handle h, void** out) {
  *out = nullptr;
  const ServicePair& s = slot(cx, kSvcLock);
  int code;
  if (s.extended) {
    ExtLock b{sizeof b, h, out};
    code = reinterpret_cast<ExtFn>(s.extended)(&b);
  } else if (s.standard) {
    code = reinterpret_cast<LockFn>(s.standard)(h, out);
  } else {
    code = own_lock(h, out);
  }
  if (code == kOk && *out == nullptr) code = kLockFailed;
  return code;
}

int mem_unlock(Context& cx, Handle h) {
  const ServicePair& s = slot(cx, kSvcUnlock);
  if (s.extended) {
    ExtHandle b{sizeof b, h};
    return reinterpret_cast<ExtFn>(s.extended)(&b);
  }
  if (s.standard) return reinterpret_cast<HandleFn>(s.standard)(h);
  return own_unlock(h);
}

// The form with an owner handle. Without such a service it falls back before the fault check,
// because mem_alloc makes that check itself and would otherwise make it twice.
int mem_alloc2(Context& cx, Handle owner, uint64_t size, Handle* out) {
  const ServicePair& s = slot(cx, kSvcAlloc2);
  if (!s.extended && !s.standard) return mem_alloc(cx, size, out);
  *out = 0;
  if (size > 0xFFFFFFF0u || test_hooks::AllocationFault::fails()) return kNoMemory;
  uint32_t n = static_cast<uint32_t>(size);
  int code;
  if (s.extended) {
    ExtAlloc2 b{sizeof b, owner, n, out};
    code = reinterpret_cast<ExtFn>(s.extended)(&b);
  } else {
    code = reinterpret_cast<Alloc2Fn>(s.standard)(owner, n, out);
  }
  if (code == kOk && *out == 0) code = kNoMemory;
  return code;
}

int mem_free2(Context& cx, Handle owner, Handle h) {
  const ServicePair& s = slot(cx, kSvcFree2);
  if (s.extended) {
    ExtHandle2 b{sizeof b, owner, h};
    return reinterpret_cast<ExtFn>(s.extended)(&b);
  }
  if (s.standard) return reinterpret_cast<Handle2Fn>(s.standard)(owner, h);
  return mem_free(cx, h);
}

int mem_lock2(Context& cx, Handle owner, Handle h, void** out) {
  const ServicePair& s = slot(cx, kSvcLock2);
  if (!s.extended && !s.standard) return mem_lock(cx, h, out);
  *out = nullptr;
  int code;
  if (s.extended) {
    ExtLock2 b{sizeof b, owner, h, out};
    code = reinterpret_cast<ExtFn>(s.extended)(&b);
  } else {
    code = reinterpret_cast<Lock2Fn>(s.standard)(owner, h, out);
  }
  if (code == kOk && *out == nullptr) code = kLockFailed;
  return code;
}

int mem_unlock2(Context& cx, Handle owner, Handle h) {
  const ServicePair& s = slot(cx, kSvcUnlock2);
  if (s.extended) {
    ExtHandle2 b{sizeof b, owner, h};
    return reinterpret_cast<ExtFn>(s.extended)(&b);
  }
  if (s.standard) return reinterpret_cast<Handle2Fn>(s.standard)(owner, h);
  return mem_unlock(cx, h);
}

namespace {

// The count is the first four bytes of the block, reached through the owner services if `second`
// is set. Releasing at 1 stores 0 and frees the block; releasing at 0 gives -1, which is stored as
// 0 and reported as kInternalError without a free.
int ref_change(Context& cx, Handle owner, Handle block, bool second, int delta) {
  void* p = nullptr;
  int code = second ? mem_lock2(cx, owner, block, &p) : mem_lock(cx, block, &p);
  if (code) return code;
  int32_t count;
  std::memcpy(&count, p, sizeof count);
  count += delta;
  int result = kOk;
  if (count < 0) {
    result = kInternalError;
    count = 0;
  }
  std::memcpy(p, &count, sizeof count);
  code = second ? mem_unlock2(cx, owner, block) : mem_unlock(cx, block);
  if (!result) result = code;
  // The block is freed only after its unlock has succeeded, and never by an add, whose delta is
  // positive.
  if (result == kOk && count == 0 && delta < 0) {
    result = second ? mem_free2(cx, owner, block) : mem_free(cx, block);
  }
  return result;
}

}  // namespace

int ref_add(Context& cx, Handle owner, Handle block, bool second) {
  return ref_change(cx, owner, block, second, 1);
}

int ref_release(Context& cx, Handle owner, Handle block, bool second) {
  return ref_change(cx, owner, block, second, -1);
}

// memmove allows the ranges to overlap, and n = 0 leaves the pointers unused, so they may be null
// then.
void copy_bytes(void* to, const void* from, size_t n) {
  if (n) std::memmove(to, from, n);
}

void fill_bytes(void* to, int value, size_t n) {
  if (n) std::memset(to, value, n);
}

}  // namespace qzd
