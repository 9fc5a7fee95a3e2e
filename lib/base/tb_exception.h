// The library exception of the class-based modules, and the growable byte
// string they keep their texts in.
#pragma once

#include <cstdint>
#include <cstring>
#include <exception>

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

// Growable byte string; also used as a growable byte array.
class GrowString {
 public:
  explicit GrowString(int32_t grow_step = 0) : step_(grow_step) {}
  GrowString(const GrowString& other);
  GrowString& operator=(const GrowString& other);
  ~GrowString();

  void set_size(int32_t n);
  void append_text(const GrowString& other);
  void append_text(const char* text);
  void append_char(char ch);
  void append_number(int32_t n);
  int equals(const GrowString& other) const;
  int differs(const GrowString& other) const { return !equals(other); }

  int32_t length() const { return length_; }
  int32_t capacity() const { return capacity_; }
  int32_t text_length() const;
  char* data() { return buffer_; }
  const char* c_str() const { return buffer_ ? buffer_ : ""; }

 private:
  int32_t length_ = 0;
  int32_t capacity_ = 0;
  char* buffer_ = nullptr;
  int32_t step_ = 0;
};

// Allocation-id setters used by the pipeline; each returns the old id.
int32_t set_keep_id();
int32_t set_work_id();

// Mean of count values updated with one more value (integer arithmetic).
void running_mean(long& mean, long& count, long value);

}  // namespace qz
