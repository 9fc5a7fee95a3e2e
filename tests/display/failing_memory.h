// A memory service for tests of memory failures: allocation number
// `fail_at` (counting from 1 in `allocs`) fails with 10003; the others go
// to the library's own service.
#pragma once

#include <cstdint>

#include "display/engine/codes.h"
#include "display/engine/frame.h"

namespace qzd_test {

struct FailingMemory {
  static inline qzd::Context plain;  // the library's own services
  static inline int allocs = 0, fail_at = 0;
  static int alloc(uint32_t size, qzd::Handle* out) {
    if (++allocs == fail_at) {
      *out = 0;
      return qzd::kNoMemory;
    }
    return qzd::mem_alloc(plain, size, out);
  }
  // Installs the service as the template's allocation, failing at `n`
  // (0: none fails), with the count started again.
  static int install(int n) {
    qzd::clear_default_service(qzd::kSvcAlloc);  // `plain` must not hold this one
    plain = qzd::begin_call();
    allocs = 0;
    fail_at = n;
    return qzd::set_default_service(qzd::kSvcAlloc, reinterpret_cast<qzd::ServiceFn>(&alloc));
  }
  static int remove() { return qzd::clear_default_service(qzd::kSvcAlloc); }
};

}  // namespace qzd_test
