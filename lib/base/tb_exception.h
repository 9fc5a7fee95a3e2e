// The library exception of the class-based modules, and the growable byte
// string they keep their texts in.
#pragma once

#include <cstdint>
#include <cstring>
#include <exception>
#include <type_traits>

#include "lib/base/error_codes.h"  // the codes a TbException carries
#include "lib/base/grow_array.h"

namespace qz {

class TbException : public std::exception {
 public:
  explicit TbException(int32_t code, const char* text = "");
  int32_t code() const { return code_; }
  const char* text() const { return text_; }
  const char* what() const noexcept override { return text_; }

 private:
  int32_t code_;
  char text_[1001];
};

[[noreturn]] void raise_error(int32_t code);
[[noreturn]] void raise_error(int32_t code, const char* text);

// Puts the exception's code in the last-error word and sends its text at
// message level 5; a failing message destination cannot interrupt this.
void report_error(const TbException& e);

// Runs body; a TbException becomes -1 with report_error. The guard of the
// class-based code where no export frame catches for it (the forms
// operations, and exports that report its failures themselves). A body
// that returns nothing answers 0. Long jumps pass through to the frame.
template <class Body>
auto reported(Body&& body) -> std::conditional_t<std::is_void_v<decltype(body())>, int, decltype(body())> {
  try {
    if constexpr (std::is_void_v<decltype(body())>) {
      body();
      return 0;
    } else {
      return body();
    }
  } catch (const TbException& e) {
    report_error(e);
    return -1;
  }
}

// Growable byte string; also used as a growable byte array (the text and
// byte-array type of the class-based code; the forms code constructs it with
// grow step 10). A copy starts with grow step 0 and so grows to exactly what
// is asked; assignment keeps the grow step of the target.
//
// Text convention: the length counts the terminating NUL; a text assigned
// from "" has length 1, one never assigned has length 0.
class GrowString {
 public:
  explicit GrowString(int32_t grow_step = 0) : chars_(grow_step) {}
  GrowString(const GrowString& other);
  GrowString& operator=(const GrowString& other);

  void set_size(int32_t n) { chars_.SetLength(n); }
  // Length of other, then its bytes.
  void assign(const GrowString& other);
  // Length n, then n bytes from bytes (which may lie inside this string).
  void assign_bytes(const void* bytes, int32_t n);
  // Length = characters + 1 and the text with its NUL; null gives length 0.
  void assign_text(const char* text);
  void set_grow_step(int32_t step) { chars_.set_grow_step(step); }
  int32_t grow_step() const { return chars_.grow_step(); }
  void append_text(const GrowString& other);
  void append_text(const char* text);
  void append_char(char ch);
  void append_number(int32_t n);
  int equals(const GrowString& other) const;
  int differs(const GrowString& other) const { return !equals(other); }

  int32_t length() const { return chars_.length(); }
  int32_t capacity() const { return chars_.capacity(); }
  int32_t text_length() const;
  char* data() { return chars_.data(); }
  const char* data() const { return chars_.data(); }
  // The text; "" for a string without bytes. A string whose bytes hold no
  // NUL is not a C text: use text_length() with data() then.
  const char* c_str() const { return chars_.data() ? chars_.data() : ""; }
  // The text as a C text even when the bytes hold no NUL within the length
  // (one is added past them, the length unchanged).
  const char* terminated();

  // The operation names of the class-based code, beside the ones above.
  void SetLength(int32_t n) { set_size(n); }
  void Assign(const GrowString& other) { assign(other); }
  void AssignBytes(const void* bytes, int32_t n) { assign_bytes(bytes, n); }
  void AssignText(const char* text) { assign_text(text); }
  int32_t TextLength() const { return text_length(); }
  void Append(const GrowString& other) { append_text(other); }
  void AppendChar(char ch) { append_char(ch); }
  void AppendNumber(int32_t n) { append_number(n); }
  int Equals(const GrowString& other) const { return equals(other); }
  int Differs(const GrowString& other) const { return differs(other); }

 private:
  GrowArray<char> chars_;
};

// Allocation-id setters used by the pipeline; each returns the old id.
int32_t set_keep_id();
int32_t set_work_id();

// Mean of count values updated with one more value (integer arithmetic).
void running_mean(long& mean, long& count, long value);

}  // namespace qz
