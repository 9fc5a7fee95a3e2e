// The named-settings store: every clean-up setting the settings sheet edits
// is an item with a unique id (1000 and up), a unique name and a typed value
// with a default. Items are long integers with a range, or texts. Every
// misuse raises SettingsError with one of the codes below and changes
// nothing.
#pragma once

#include <cstdint>
#include <exception>
#include <iosfwd>
#include <memory>
#include <string>

namespace qz::app {

// Codes of SettingsError.
enum SettingsCode : int {
  kSettingBadCount = 4100,        // a growable array given a negative count
  kSettingBadSelector = 4103,     // a selector the item lacks, or an id not in the store
  kSettingBadRange = 4104,        // a long item built with maximum below minimum
  kSettingBadDefault = 4105,      // a long item built with its default outside the range
  kSettingBelowMinimum = 4106,    // a current value below the minimum
  kSettingAboveMaximum = 4107,    // a current value above the maximum
  kSettingBadName = 4111,         // an absent, empty or duplicate name
  kSettingNoItem = 4112,          // an absent item
  kSettingBadId = 4113,           // an id of 0 or less, or a duplicate id
  kSettingNoText = 4114,          // an absent text set on a text item
  kSettingWrongKind = 4115,       // a long asked of a text item, or the other way
};

class SettingsError : public std::exception {
 public:
  explicit SettingsError(int code);
  int code() const { return code_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  int code_;
  std::string text_;
};

// What get and set act on.
enum SettingSelector : int {
  kSelKind = 1,       // get long: 0 long item, 2 text item
  kSelAtDefault = 4,  // get long: 1 when the current value equals the default
  kSelCurrent = 5,
  kSelDefault = 6,
  kSelMinimum = 7,    // long items, get only
  kSelMaximum = 8,
};

// An array that grows by count: a count within the capacity only changes
// the count; a larger one allocates exactly that count (or count plus the
// growth step, when a step is set and that is larger) and moves over the
// elements that still fit.
template <class T>
class GrowArray {
 public:
  explicit GrowArray(int step = 0) : step_(step) {}
  int count() const { return count_; }
  int capacity() const { return capacity_; }
  void set_count(int count) {
    if (count == count_) return;
    if (count < 0) throw SettingsError(kSettingBadCount);
    if (count <= capacity_) {
      count_ = count;
      return;
    }
    int capacity = step_ > 0 && count + step_ > count ? count + step_ : count;
    auto data = std::make_unique<T[]>(static_cast<size_t>(capacity));
    for (int i = 0; i < count_ && i < count; ++i) data[i] = std::move(data_[i]);
    data_ = std::move(data);
    capacity_ = capacity;
    count_ = count;
  }
  T& operator[](int i) { return data_[i]; }
  const T& operator[](int i) const { return data_[i]; }
  T* data() { return data_.get(); }
  const T* data() const { return data_.get(); }

 private:
  int count_ = 0;
  int capacity_ = 0;
  int step_ = 0;
  std::unique_ptr<T[]> data_;
};

class SettingItem {
 public:
  virtual ~SettingItem() = default;
  // Copies the text of `selector` into `buffer` (always terminated, cut to
  // size - 1); the number of characters copied.
  virtual int get_string(int selector, char* buffer, int size) const;
  virtual std::int32_t get_long(int selector) const;
  virtual void set_string(int selector, const char* text);
  virtual void set_long(int selector, std::int32_t value);
  virtual void reset() = 0;
  // Mode 10: a newline, then the item's lines, each after `indent` tabs;
  // any other mode: one short line.
  virtual void dump(std::ostream& out, int mode, int indent) const = 0;
  virtual std::unique_ptr<SettingItem> clone() const = 0;
};

class LongSetting : public SettingItem {
 public:
  LongSetting(std::int32_t def, std::int32_t minimum, std::int32_t maximum);
  std::int32_t get_long(int selector) const override;
  int get_string(int selector, char* buffer, int size) const override;
  void set_long(int selector, std::int32_t value) override;
  void set_string(int selector, const char* text) override;
  void reset() override { current_ = default_; }
  void dump(std::ostream& out, int mode, int indent) const override;
  std::unique_ptr<SettingItem> clone() const override { return std::make_unique<LongSetting>(*this); }

 private:
  std::int32_t default_, current_, minimum_, maximum_;
};

class StringSetting : public SettingItem {
 public:
  // An absent text gives an empty one.
  explicit StringSetting(const char* text);
  StringSetting(const StringSetting& other);
  std::int32_t get_long(int selector) const override;
  int get_string(int selector, char* buffer, int size) const override;
  void set_long(int selector, std::int32_t value) override;
  void set_string(int selector, const char* text) override;
  void reset() override;
  void dump(std::ostream& out, int mode, int indent) const override;
  std::unique_ptr<SettingItem> clone() const override { return std::make_unique<StringSetting>(*this); }

 private:
  // Each text with its terminating NUL.
  GrowArray<char> default_, current_;
};

class SettingsStore {
 public:
  SettingsStore() = default;
  ~SettingsStore();
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  // Registers `item` under `name` and `id`, taking the item over.
  void add(const char* name, std::int32_t id, std::unique_ptr<SettingItem> item);
  // Destroys the entry; the last entry moves into its place.
  void remove(std::int32_t id);
  std::int32_t get_long(int selector, std::int32_t id) const;
  int get_string(int selector, std::int32_t id, char* buffer, int size) const;
  // The whole text of a text item.
  std::string get_text(int selector, std::int32_t id) const;
  void set_long(int selector, std::int32_t id, std::int32_t value);
  void set_string(int selector, std::int32_t id, const char* text);
  void reset(std::int32_t id);
  void reset_all();

  int count() const { return count_; }
  // Entry order (changes when an entry is removed).
  std::int32_t id_at(int index) const { return ids_[index]; }
  const std::string& name_at(int index) const { return names_[index]; }
  // The entry's name by id (4103 when absent).
  const std::string& name_of(std::int32_t id) const { return names_[index_of(id)]; }
  const SettingItem& item(std::int32_t id) const { return *items_[index_of(id)]; }

 private:
  int index_of(std::int32_t id) const;
  int count_ = 0;
  GrowArray<std::int32_t> ids_;
  GrowArray<std::string> names_;
  GrowArray<std::unique_ptr<SettingItem>> items_;
};

}  // namespace qz::app
