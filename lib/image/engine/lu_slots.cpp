// The engine's process-wide callback table, memory through the allocation
// slots, the registry of live object handles and the copies of the strings
// objects keep.
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "lib/image/engine/lu_internal.h"

namespace qz {
namespace {

// Indexed by id - kFirstSlot. While an entry is null, allocate, release, lock and unlock work on
// plain heap memory instead.
LuProc g_slots[lu::kSlotCount] = {};

std::unordered_map<LuHandle, uint32_t>& live_handles() {
  static std::unordered_map<LuHandle, uint32_t> live;
  return live;
}

bool valid_slot_id(int32_t id) { return id >= lu::kFirstSlot && id < lu::kFirstSlot + lu::kSlotCount; }

}  // namespace

// Null is refused here; clearing one slot goes through LuResetCallback.
int32_t LuSetCallback(int32_t id, LuProc function) {
  if (!valid_slot_id(id)) return kLuUnknownCallback;
  if (!function) return kLuNullPointer;
  g_slots[id - lu::kFirstSlot] = function;
  return kLuOk;
}

int32_t LuGetCallback(int32_t id, LuProc* function) {
  if (!valid_slot_id(id)) return kLuUnknownCallback;
  if (!function) return kLuNullPointer;
  *function = g_slots[id - lu::kFirstSlot];
  return kLuOk;
}

int32_t LuResetCallback(int32_t id) {
  if (!valid_slot_id(id)) return kLuUnknownCallback;
  g_slots[id - lu::kFirstSlot] = nullptr;
  return kLuOk;
}

size_t lu_live_objects() { return live_handles().size(); }

namespace lu {

LuProc global_slot(int32_t id) { return valid_slot_id(id) ? g_slots[id - kFirstSlot] : nullptr; }

int32_t allocate(size_t size, LuHandle* handle) {
  *handle = 0;
  if (LuProc p = g_slots[kCbAllocate - kFirstSlot]) {
    int32_t e = slot_as<LuAllocateFn>(p)(size, handle);
    if (e) return e;
    // The handle was zeroed on entry, so a callback that reports success without storing one ends
    // up here.
    if (!*handle) return kLuNoMemory;
    std::memset(lock(*handle), 0, size);
    unlock(*handle);
    return kLuOk;
  }
  // Without a callback the handle is the block's address itself, which lock and release rely on.
  void* block = std::calloc(1, size);
  if (!block) return kLuNoMemory;
  *handle = reinterpret_cast<LuHandle>(block);
  return kLuOk;
}

// The slot is read at release time, so a block must be released under the callbacks that allocated
// it, or a callback's handle would reach std::free.
void release(LuHandle handle) {
  if (!handle) return;
  if (LuProc p = g_slots[kCbFree - kFirstSlot]) {
    slot_as<LuFreeFn>(p)(handle);
    return;
  }
  std::free(reinterpret_cast<void*>(handle));
}

void* lock(LuHandle handle) {
  if (LuProc p = g_slots[kCbLock - kFirstSlot]) {
    void* address = nullptr;
    if (slot_as<LuLockFn>(p)(handle, &address) != 0) return nullptr;
    return address;
  }
  return reinterpret_cast<void*>(handle);
}

void unlock(LuHandle handle) {
  if (LuProc p = g_slots[kCbUnlock - kFirstSlot]) slot_as<LuUnlockFn>(p)(handle);
}

void reset_slots() {
  for (LuProc& p : g_slots) p = nullptr;
}

void register_handle(LuHandle handle, uint32_t magic) { live_handles()[handle] = magic; }

void unregister_handle(LuHandle handle) { live_handles().erase(handle); }

// The magic must match too, so a live handle registered with another magic is refused.
bool is_live(LuHandle handle, uint32_t magic) {
  auto it = live_handles().find(handle);
  return it != live_handles().end() && it->second == magic;
}

// Pairs lie flat as id, value, id, value, end_id; a null list sets nothing. When set fails the
// object is destroyed here, so the caller must not use the handle again.
int32_t set_creation_pairs(LuHandle handle, const int32_t* pairs, int32_t end_id,
                           int32_t (*set)(LuHandle, int32_t, int32_t),
                           int32_t (*destroy)(LuHandle)) {
  for (const int32_t* p = pairs; p && p[0] != end_id; p += 2) {
    if (int32_t e = set(handle, p[0], p[1])) {
      destroy(handle);
      return e;
    }
  }
  return 0;
}

// A length of 3 allocates 4 bytes, the last a terminator; length 0 accepts null bytes and stores
// an empty string.
int32_t copy_bytes(char*& field, int32_t& length_field, const void* bytes, int32_t length) {
  if (length < 0 || (!bytes && length > 0)) return kLuNullPointer;
  auto* copy = static_cast<char*>(std::malloc(size_t(length) + 1));
  if (!copy) return kLuNoMemory;
  if (length) std::memcpy(copy, bytes, size_t(length));
  copy[length] = '\0';
  // The old string is freed only after the copy is complete, so a failure leaves the field
  // untouched and bytes may point into the old string.
  std::free(field);
  field = copy;
  length_field = length;
  return kLuOk;
}

}  // namespace lu

}  // namespace qz
