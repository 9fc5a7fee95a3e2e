// Running an internal step with an allocation failure injected, the way a
// step fails inside an export when memory runs out.
#pragma once

#include "lib/base/memory.h"
#include "lib/frame/session.h"

namespace qz::test {

// Runs step under the work id with the allocator failing after k more
// allocations; true when the step left through an error exit. The failure
// injection and the abort code are cleared afterwards; the id stays the
// work id and the step's work blocks stay for the caller to free.
template <class Step>
bool fails_after_allocations(long k, Step step) {
  mem_set_id(kWorkId);
  mem_fail_after(k);
  bool failed = false;
  try {
    step();
  } catch (const LongJump&) {
    failed = true;
  }
  mem_fail_after(-1);
  set_abort_code(0);
  return failed;
}

}  // namespace qz::test
