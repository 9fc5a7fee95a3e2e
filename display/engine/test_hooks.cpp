/*
 * Holds process-wide test switches: a counter that makes one chosen allocation fail, and a set of
 * flags that force alternative decoding paths. Arming resets the counter before counting begins,
 * and each allocation then passes through fails or point. The flags are independent of one another
 * and publish no other data, so relaxed loads and stores are enough.
 */
#include "display/engine/test_hooks.h"

#include <atomic>
#include <new>

namespace qzd::test_hooks {
namespace {

struct FaultState {
  std::atomic<bool> armed{false};
  std::atomic<bool> fired{false};
  std::atomic<int64_t> count{0};
  std::atomic<int64_t> fail_at{0};
};

// A function-local static is built on first use, so an allocation made during static
// initialisation can already ask for it.
FaultState& state() {
  static FaultState s;
  return s;
}

}  // namespace

void AllocationFault::arm(int64_t n) {
  FaultState& s = state();
  s.count = 0;
  s.fired = false;
  s.fail_at = n;
  // Armed goes last, after the count, the fired flag and the target are set.
  s.armed.store(true, std::memory_order_release);
}

// The count and the fired flag are left alone, so a test can still read them after disarming.
void AllocationFault::disarm() { state().armed.store(false, std::memory_order_release); }

int64_t AllocationFault::count() { return state().count; }

bool AllocationFault::fired() { return state().fired; }

bool AllocationFault::fails() {
  FaultState& s = state();
  if (!s.armed.load(std::memory_order_relaxed)) return false;
  // The atomic increment gives each caller its own number, so one call at most matches. After
  // arm(3) the third call fails and the fourth succeeds again; a target of 0 is never met, since
  // the first number is 1.
  if (++s.count != s.fail_at) return false;
  s.fired = true;
  return true;
}

void AllocationFault::point() {
  if (fails()) throw std::bad_alloc();
}

namespace {
std::atomic<bool> scalar_jpeg{false};
std::atomic<bool> bytewise_huffman{false};
std::atomic<bool> full_jpeg_transform{false};
std::atomic<bool> counted_jpeg_bits{false};
std::atomic<bool> tiles_through_copy{false};
std::atomic<bool> plain_fax_lines{false};
}  // namespace

void force_plain_fax_lines(bool on) { plain_fax_lines.store(on, std::memory_order_relaxed); }

bool plain_fax_lines_forced() { return plain_fax_lines.load(std::memory_order_relaxed); }

void force_tiles_through_copy(bool on) { tiles_through_copy.store(on, std::memory_order_relaxed); }

bool tiles_through_copy_forced() { return tiles_through_copy.load(std::memory_order_relaxed); }

void force_bytewise_jpeg_huffman(bool on) { bytewise_huffman.store(on, std::memory_order_relaxed); }

bool bytewise_jpeg_huffman_forced() { return bytewise_huffman.load(std::memory_order_relaxed); }

void force_counted_jpeg_bits(bool on) { counted_jpeg_bits.store(on, std::memory_order_relaxed); }

bool counted_jpeg_bits_forced() { return counted_jpeg_bits.load(std::memory_order_relaxed); }

void force_full_jpeg_transform(bool on) { full_jpeg_transform.store(on, std::memory_order_relaxed); }

bool full_jpeg_transform_forced() { return full_jpeg_transform.load(std::memory_order_relaxed); }

void force_scalar_jpeg(bool on) { scalar_jpeg.store(on, std::memory_order_relaxed); }

bool scalar_jpeg_forced() { return scalar_jpeg.load(std::memory_order_relaxed); }

}  // namespace qzd::test_hooks
