// Named parameters (a long with range, default and current value; a text
// with default and current text) and the property list that gives them
// numeric ids. Every failure raises TbException with one of the codes of
// lib/base/tb_exception.h; a failed call leaves the object as it was, except
// that GetString clears the caller's buffer before it raises 4103.
#pragma once

#include <cstdint>
#include <cstdio>

#include "lib/base/grow_array.h"
#include "lib/base/tb_exception.h"

namespace qz {

// What a get or a set addresses.
enum ParamSelector : int32_t {
  PARAM_KIND = 1,        // GetLong: 0 for a long, 2 for a text
  PARAM_IS_DEFAULT = 4,  // GetLong: 1 when the current value equals the default
  PARAM_CURRENT = 5,
  PARAM_DEFAULT = 6,
  PARAM_MIN = 7,  // longs only
  PARAM_MAX = 8,  // longs only
};

class Parameter {
 public:
  Parameter() = default;
  Parameter(const Parameter&) = delete;
  Parameter& operator=(const Parameter&) = delete;
  virtual ~Parameter() = default;

  // Copies the addressed text into buffer (size bytes, always terminated;
  // a size below 1 writes nothing). The base clears the buffer and raises
  // 4103.
  virtual void GetString(int32_t selector, char* buffer, int32_t size) const;
  virtual int32_t GetLong(int32_t selector) const;  // base: 4103
  virtual void SetString(int32_t selector, const char* text);  // base: 4103
  virtual void SetLong(int32_t selector, int32_t value);       // base: 4103
  // Current value := default.
  virtual void Reset() = 0;
  // Mode 10: the full description on its own lines, each indented by
  // indent tabs; any other mode: " = value".
  virtual void Print(std::FILE* stream, int32_t mode, int32_t indent) const = 0;
  virtual Parameter* Clone() const = 0;
};

class LongParameter : public Parameter {
 public:
  // Raises 4104 when maximum < minimum, 4105 when the default lies outside.
  LongParameter(int32_t default_value, int32_t minimum, int32_t maximum);

  void GetString(int32_t selector, char* buffer, int32_t size) const override;
  int32_t GetLong(int32_t selector) const override;
  void SetString(int32_t selector, const char* text) override;
  // The current value is checked against the range (4106, 4107); the
  // default is not.
  void SetLong(int32_t selector, int32_t value) override;
  void Reset() override { current_ = default_; }
  void Print(std::FILE* stream, int32_t mode, int32_t indent) const override;
  Parameter* Clone() const override;

 private:
  int32_t default_;
  int32_t current_;
  int32_t minimum_;
  int32_t maximum_;
};

class StringParameter : public Parameter {
 public:
  // A null default is the empty text.
  explicit StringParameter(const char* default_text);

  void GetString(int32_t selector, char* buffer, int32_t size) const override;
  int32_t GetLong(int32_t selector) const override;
  void SetString(int32_t selector, const char* text) override;
  void SetLong(int32_t selector, int32_t value) override;
  void Reset() override;
  void Print(std::FILE* stream, int32_t mode, int32_t indent) const override;
  Parameter* Clone() const override;

 private:
  GrowString default_{10};
  GrowString current_{10};
};

// Parameters by id and by name; the list owns its names and parameters.
// Entries are in no particular order: removal moves the last entry into
// the freed place.
class PropertyList {
 public:
  PropertyList() { Init(); }
  PropertyList(const PropertyList&) = delete;
  PropertyList& operator=(const PropertyList&) = delete;
  ~PropertyList();

  // An empty list.
  void Init();
  // Takes ownership of parameter, also when it raises (then the parameter
  // is freed): 4111 for a null, empty or used name, 4112 for a null
  // parameter, 4113 for an id below 1 or in use.
  void Add(const char* name, int32_t id, Parameter* parameter);
  // 4103 when no entry has the id.
  void Remove(int32_t id);
  int32_t GetLong(int32_t selector, int32_t id) const;
  void SetLong(int32_t selector, int32_t id, int32_t value);
  // Replaces the entries by copies of other's (nothing when other is this).
  void Assign(const PropertyList& other);

  int32_t count() const { return count_; }
  // Entry i (0 <= i < count).
  int32_t id_at(int32_t i) const { return ids_[i]; }
  const char* name_at(int32_t i) const { return names_[i] ? names_[i]->c_str() : nullptr; }
  // The parameter with this id, or null.
  Parameter* find(int32_t id) const;

 private:
  int32_t index_of(int32_t id) const;
  void clear();

  GrowArray<int32_t> ids_;
  GrowArray<GrowString*> names_;
  GrowArray<Parameter*> parameters_;
  int32_t count_ = 0;
};

}  // namespace qz
