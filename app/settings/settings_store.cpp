/*
 * Keeps typed settings and checks each change to them. A caller hands an item to the store under
 * an id; later reads, writes and resets go through index_of to a slot and on to the item, which
 * decides the selectors it accepts. Three arrays run in parallel, so one slot number finds the id,
 * name and item of the same entry. Slots are not stable, because a removal can move the last
 * entry, so callers should hold on to ids rather than indexes.
 */
#include "app/settings/settings_store.h"

#include <cstdio>
#include <cstring>
#include <ostream>

namespace qz::app {
namespace {

// Unlisted codes get a general text, so the result is never null and SettingsError can append it
// directly.
const char* code_text(int code) {
  switch (code) {
    case kSettingBadCount: return "negative array count";
    case kSettingBadSelector: return "unsupported selector or unknown setting id";
    case kSettingBadRange: return "maximum below minimum";
    case kSettingBadDefault: return "default outside the range";
    case kSettingBelowMinimum: return "value below the minimum";
    case kSettingAboveMaximum: return "value above the maximum";
    case kSettingBadName: return "absent, empty or duplicate setting name";
    case kSettingNoItem: return "absent setting item";
    case kSettingBadId: return "setting id of 0 or less, or duplicate";
    case kSettingNoText: return "absent text";
    case kSettingWrongKind: return "value of the wrong kind";
    default: return "settings error";
  }
}

// Each line must bring its own newline. The first newline ends whatever the caller has already
// written, such as a heading.
void put_lines(std::ostream& out, int indent, std::initializer_list<std::string> lines) {
  out << "\n";
  // A negative indent counts as 0; cast to size_t it would become a huge tab count.
  for (const std::string& l : lines) out << std::string(static_cast<size_t>(indent < 0 ? 0 : indent), '\t') << l;
}

// Stores the NUL as well, so "abc" gives a count of 4 and an empty text a count of 1. After any
// call data() is therefore non-null and usable as a C string.
void assign_text(GrowArray<char>& a, const char* text) {
  size_t n = std::strlen(text);
  a.set_count(static_cast<int>(n + 1));
  std::memcpy(a.data(), text, n + 1);
}

// With size 4, "abcdef" becomes "abc" and the result is 3. An absent buffer or a size of 0 or less
// writes nothing.
int copy_out(const GrowArray<char>& a, char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  int n = 0;
  // Stopping at size - 1 leaves room for the NUL written after the loop.
  while (n < size - 1 && n < a.count() && a[n] != '\0') {
    buffer[n] = a[n];
    ++n;
  }
  buffer[n] = '\0';
  return n;
}

}  // namespace

// Code 4104 gives "settings error 4104: maximum below minimum".
SettingsError::SettingsError(int code)
    : code_(code), text_("settings error " + std::to_string(code) + ": " + code_text(code)) {}

// ---- base: every access raises ----

int SettingItem::get_string(int, char*, int) const { throw SettingsError(kSettingBadSelector); }
std::int32_t SettingItem::get_long(int) const { throw SettingsError(kSettingBadSelector); }
void SettingItem::set_string(int, const char*) { throw SettingsError(kSettingBadSelector); }
void SettingItem::set_long(int, std::int32_t) { throw SettingsError(kSettingBadSelector); }

// ---- long items ----

LongSetting::LongSetting(std::int32_t def, std::int32_t minimum, std::int32_t maximum)
    : default_(def), current_(def), minimum_(minimum), maximum_(maximum) {
  // Tested first, because no default can fit a reversed range and the error would otherwise blame
  // the default.
  if (maximum < minimum) throw SettingsError(kSettingBadRange);
  if (def < minimum || def > maximum) throw SettingsError(kSettingBadDefault);
}

std::int32_t LongSetting::get_long(int selector) const {
  switch (selector) {
    case kSelKind: return 0;
    case kSelAtDefault: return current_ == default_ ? 1 : 0;
    case kSelCurrent: return current_;
    case kSelDefault: return default_;
    case kSelMinimum: return minimum_;
    case kSelMaximum: return maximum_;
    default: throw SettingsError(kSettingBadSelector);
  }
}

// Selectors that hold a number here report the wrong kind; the rest, minimum and maximum included,
// report a bad selector.
int LongSetting::get_string(int selector, char*, int) const {
  if (selector == kSelCurrent || selector == kSelDefault) throw SettingsError(kSettingWrongKind);
  throw SettingsError(kSettingBadSelector);
}

// Both bounds are inclusive, and the tests precede the assignment, so a refused value leaves the
// old one in place. Minimum and maximum cannot be set.
void LongSetting::set_long(int selector, std::int32_t value) {
  if (selector == kSelCurrent) {
    if (value < minimum_) throw SettingsError(kSettingBelowMinimum);
    if (value > maximum_) throw SettingsError(kSettingAboveMaximum);
    current_ = value;
  } else if (selector == kSelDefault) {
    default_ = value;  // no range test: a default may lie outside
  } else {
    throw SettingsError(kSettingBadSelector);
  }
}

void LongSetting::set_string(int selector, const char*) {
  if (selector == kSelCurrent || selector == kSelDefault) throw SettingsError(kSettingWrongKind);
  throw SettingsError(kSettingBadSelector);
}

void LongSetting::dump(std::ostream& out, int mode, int indent) const {
  if (mode != 10) {
    out << " = " << current_ << "\n";
    return;
  }
  // The longest range line has 13 + 11 + 3 + 11 + 2 = 40 characters, which fits with its NUL.
  char range[64];
  std::snprintf(range, sizeof range, "Long (Range: %ld - %ld)\n", static_cast<long>(minimum_),
                static_cast<long>(maximum_));
  char def[64], cur[64];
  // Going through uint32_t keeps the hex at eight digits for negatives: -1 prints as 0xFFFFFFFF
  // even where long has 64 bits.
  std::snprintf(def, sizeof def, "Default Value = %ld (0x%lX)\n", static_cast<long>(default_),
                static_cast<unsigned long>(static_cast<std::uint32_t>(default_)));
  std::snprintf(cur, sizeof cur, "Current Value = %ld (0x%lX)\n", static_cast<long>(current_),
                static_cast<unsigned long>(static_cast<std::uint32_t>(current_)));
  put_lines(out, indent, {range, def, cur});
}

// ---- text items ----

StringSetting::StringSetting(const char* text) {
  // strlen needs a real pointer, so an absent text is replaced by an empty one.
  assign_text(default_, text ? text : "");
  assign_text(current_, text ? text : "");
}

// GrowArray owns its buffer through a unique_ptr and cannot be copied, so clone depends on this
// constructor to give the copy buffers of its own.
StringSetting::StringSetting(const StringSetting& other) : SettingItem() {
  assign_text(default_, other.default_.data());
  assign_text(current_, other.current_.data());
}

std::int32_t StringSetting::get_long(int selector) const {
  switch (selector) {
    case kSelKind: return 2;
    case kSelAtDefault:
      // Counts are compared first, so memcmp never reads past the shorter text. The comparison is
      // by bytes, so case matters.
      return default_.count() == current_.count() &&
                     std::memcmp(default_.data(), current_.data(), static_cast<size_t>(current_.count())) == 0
                 ? 1
                 : 0;
    case kSelCurrent:
    case kSelDefault: throw SettingsError(kSettingWrongKind);
    default: throw SettingsError(kSettingBadSelector);
  }
}

int StringSetting::get_string(int selector, char* buffer, int size) const {
  if (selector == kSelCurrent) return copy_out(current_, buffer, size);
  if (selector == kSelDefault) return copy_out(default_, buffer, size);
  throw SettingsError(kSettingBadSelector);
}

void StringSetting::set_long(int selector, std::int32_t) {
  if (selector == kSelCurrent || selector == kSelDefault) throw SettingsError(kSettingWrongKind);
  throw SettingsError(kSettingBadSelector);
}

void StringSetting::set_string(int selector, const char* text) {
  // The selector is tested before the text, so a bad selector with an absent text reports the
  // selector.
  if (selector != kSelCurrent && selector != kSelDefault) throw SettingsError(kSettingBadSelector);
  if (!text) throw SettingsError(kSettingNoText);
  assign_text(selector == kSelCurrent ? current_ : default_, text);
}

void StringSetting::reset() { assign_text(current_, default_.data()); }

void StringSetting::dump(std::ostream& out, int mode, int indent) const {
  std::string cur = current_.data(), def = default_.data();
  if (mode != 10) {
    out << " = '" << cur << "'\n";
    return;
  }
  put_lines(out, indent, {"String\n", "Default Value = '" + def + "'\n", "Current Value = '" + cur + "'\n"});
}

// ---- the store ----

SettingsStore::~SettingsStore() {
  while (count_ > 0) remove(ids_[count_ - 1]);
}

// Throws instead of returning a marker, so callers can use the result as an index at once.
int SettingsStore::index_of(std::int32_t id) const {
  for (int i = 0; i < count_; ++i)
    if (ids_[i] == id) return i;
  throw SettingsError(kSettingBadSelector);
}

// Takes the item by value, so an item moved in is destroyed if a check throws.
void SettingsStore::add(const char* name, std::int32_t id, std::unique_ptr<SettingItem> item) {
  if (!name || !*name) throw SettingsError(kSettingBadName);
  if (!item) throw SettingsError(kSettingNoItem);
  if (id <= 0) throw SettingsError(kSettingBadId);
  // Names and ids must both be unique; index_of relies on the latter to find one entry.
  for (int i = 0; i < count_; ++i) {
    if (names_[i] == name) throw SettingsError(kSettingBadName);
    if (ids_[i] == id) throw SettingsError(kSettingBadId);
  }
  // The arrays' counts are allotted slots, while count_ is the slots in use. The first add allots
  // 10 and the eleventh 20. Growth moves the strings, so references from name_at or name_of go
  // stale, but items stay where they are because only their pointers move.
  if (count_ == ids_.count()) {
    ids_.set_count(count_ + 10);
    names_.set_count(count_ + 10);
    items_.set_count(count_ + 10);
  }
  ids_[count_] = id;
  names_[count_] = name;
  items_[count_] = std::move(item);
  ++count_;
}

// Removing 1000 from 1000, 1001, 1002 leaves 1002, 1001, so a loop by index must look at the same
// slot again.
void SettingsStore::remove(std::int32_t id) {
  int i = index_of(id);
  int last = count_ - 1;
  items_[i].reset();
  names_[i].clear();
  // Skipped for the last entry, which would otherwise be moved onto itself.
  if (i != last) {
    ids_[i] = ids_[last];
    names_[i] = std::move(names_[last]);
    items_[i] = std::move(items_[last]);
  }
  // The vacated slot keeps its old id, but searches stop at count_ and the next add overwrites it.
  --count_;
}

std::int32_t SettingsStore::get_long(int selector, std::int32_t id) const {
  return items_[index_of(id)]->get_long(selector);
}

int SettingsStore::get_string(int selector, std::int32_t id, char* buffer, int size) const {
  return items_[index_of(id)]->get_string(selector, buffer, size);
}

// Doubles the buffer until the text fits with a byte to spare.
std::string SettingsStore::get_text(int selector, std::int32_t id) const {
  const SettingItem& it = *items_[index_of(id)];
  std::string text(64, '\0');
  for (;;) {
    int n = it.get_string(selector, text.data(), static_cast<int>(text.size()));
    // A result of size - 1 may mean a cut text, so it is retried: 63 characters fill the 64-byte
    // buffer and are accepted only at 128.
    if (n < static_cast<int>(text.size()) - 1) {
      text.resize(static_cast<size_t>(n));
      return text;
    }
    text.assign(text.size() * 2, '\0');
  }
}

void SettingsStore::set_long(int selector, std::int32_t id, std::int32_t value) {
  items_[index_of(id)]->set_long(selector, value);
}

void SettingsStore::set_string(int selector, std::int32_t id, const char* text) {
  items_[index_of(id)]->set_string(selector, text);
}

void SettingsStore::reset(std::int32_t id) { items_[index_of(id)]->reset(); }

void SettingsStore::reset_all() {
  for (int i = 0; i < count_; ++i) items_[i]->reset();
}

}  // namespace qz::app
