/*
 * Throws and reports the library exception, and keeps byte strings that double as C texts on top
 * of a growable char array. Appending and comparing first find where the text ends, at the first
 * NUL or else at the length, so bytes behind that NUL do not survive an append and do not count in
 * a comparison.
 */
#include "lib/base/tb_exception.h"

#include <cstdio>
#include <memory>
#include <string>

#include "lib/base/errors.h"
#include "lib/base/memory.h"
#include "qz40m32.h"

namespace qz {

TbException::TbException(int32_t code, const char* text) : code_(code) {
  // A null text becomes an empty one, and a text beyond 1000 characters is cut to fit with its
  // NUL.
  std::snprintf(text_, sizeof text_, "%s", text ? text : "");
}

void raise_error(int32_t code) { throw TbException(code); }
void raise_error(int32_t code, const char* text) { throw TbException(code, text); }

void report_error(const TbException& e) {
  set_last_error(e.code());
  send_quietly(5, e.text());
}

GrowString::GrowString(const GrowString& other) : chars_(0) { chars_.Assign(other.chars_); }

GrowString& GrowString::operator=(const GrowString& other) {
  if (this != &other) assign(other);
  return *this;
}

void GrowString::assign(const GrowString& other) {
  if (this != &other) chars_.Assign(other.chars_);
}

void GrowString::assign_bytes(const void* bytes, int32_t n) {
  if (n < 0) raise_error(QZ_ERR_NEGATIVE_SIZE);
  if (n == 0) {
    chars_.SetLength(0);
    return;
  }
  // Assign copes with a source inside this string.
  chars_.Assign(static_cast<const char*>(bytes), n);
}

void GrowString::assign_text(const char* text) {
  if (!text) {
    chars_.SetLength(0);
    return;
  }
  const size_t n = std::strlen(text);
  // The longest accepted text gives length INT32_MAX, so the + 1 below cannot overflow.
  if (n >= static_cast<size_t>(INT32_MAX)) raise_error(QZ_ERR_NEGATIVE_SIZE);
  chars_.Assign(text, static_cast<int32_t>(n) + 1);
}

const char* GrowString::terminated() {
  if (text_length() < chars_.length()) return chars_.data();
  const int32_t n = chars_.length();
  chars_.SetLength(n + 1);
  chars_[n] = '\0';
  chars_.SetLength(n);  // within the capacity: the NUL stays past the length
  return chars_.data();
}

int32_t GrowString::text_length() const {
  const char* buffer = chars_.data();
  if (!buffer) return 0;
  const void* nul = std::memchr(buffer, 0, static_cast<size_t>(chars_.length()));
  return nul ? static_cast<int32_t>(static_cast<const char*>(nul) - buffer) : chars_.length();
}

void GrowString::append_text(const GrowString& other) {
  // Take the other text first: other may be this string.
  std::string copy(other.c_str(), static_cast<size_t>(other.text_length()));
  append_text(copy.c_str());
}

void GrowString::append_text(const char* text) {
  int32_t a = text_length();
  int32_t c = static_cast<int32_t>(std::strlen(text));
  // Text "ab" (length 3) plus "cd" gives a = 2, c = 2 and length 5; the 'c' replaces the old NUL.
  set_size(a + c + 1);
  std::memcpy(chars_.data() + a, text, static_cast<size_t>(c));
  chars_[a + c] = '\0';
}

void GrowString::append_char(char ch) {
  int32_t a = text_length();
  set_size(a + 2);
  chars_[a] = ch;
  chars_[a + 1] = '\0';
}

void GrowString::append_number(int32_t n) {
  // The longest value, -2147483648, takes 11 characters and a NUL.
  char text[16];
  std::snprintf(text, sizeof text, "%-d", n);
  append_text(text);
}

int GrowString::equals(const GrowString& other) const {
  int32_t a = text_length();
  // Only the texts count, not the lengths: a string never assigned equals one assigned from "".
  return a == other.text_length() && std::memcmp(c_str(), other.c_str(), static_cast<size_t>(a)) == 0;
}

int32_t set_keep_id() { return mem_set_id(kKeepId); }
int32_t set_work_id() { return mem_set_id(kWorkId); }

void running_mean(long& mean, long& count, long value) {
  if (count == 0) {
    mean = value;
    count = 1;
    return;
  }
  // The division drops the fraction at each step, so the order of the values can matter: mean 10
  // of 2 values, updated with 15, gives 35 / 3 = 11.
  mean = (mean * count + value) / (count + 1);
  ++count;
}

}  // namespace qz
