// Helpers for tests of code that raises TbException and works on
// GrowString values (the forms store and repository).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "lib/base/tb_exception.h"

namespace qz::test {

// The code f raises, or 0 when it returns.
inline int32_t code_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const TbException& e) {
    return e.code();
  }
  return 0;
}

// The bytes of a value.
inline std::vector<uint8_t> bytes_of(const GrowString& s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  return std::vector<uint8_t>(p, p + s.length());
}

// A value holding the bytes (grow step 10, as the forms code makes them).
inline GrowString value_of(const std::vector<uint8_t>& bytes) {
  GrowString s(10);
  s.assign_bytes(bytes.data(), static_cast<int32_t>(bytes.size()));
  return s;
}

}  // namespace qz::test
