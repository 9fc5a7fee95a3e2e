/*
 * Implements number and text settings that carry a default beside their current value, and a list
 * that owns such settings and reaches them by id. Selectors choose what a call reads or writes,
 * and one that doesn't fit the kind of parameter ends in raise_error. Checks run before a
 * parameter is changed, so a refused set keeps the old value. The list holds ids, names and
 * parameters in three parallel arrays whose first count_ slots are in use, and forwards number
 * access to the parameter found. Copying goes through Clone, which lets the list duplicate entries
 * without knowing their kind.
 */
#include "lib/base/parameters.h"

#include <cstring>
#include <memory>

namespace qz {
namespace {

// A null buffer or a size below 1 leaves nothing to write to, so both are passed over silently.
void clear_buffer(char* buffer, int32_t size) {
  if (buffer && size >= 1) buffer[0] = '\0';
}

// An indent of zero or less writes nothing.
void put_tabs(std::FILE* stream, int32_t indent) {
  for (int32_t i = 0; i < indent; ++i) std::fputc('\t', stream);
}

// The 32-bit pattern of a value, as the hexadecimal print shows it.
unsigned long bits32(int32_t v) { return static_cast<unsigned long>(static_cast<uint32_t>(v)); }

// Copies a text into a new string with the text's own terminating zero.
void set_text(GrowString& s, const char* text) {
  // The count includes the terminating zero, so "abc" sets size 4 and the copy brings its own
  // terminator. The text must not lie in the storage of s, which is resized before the copy.
  const int32_t n = static_cast<int32_t>(std::strlen(text)) + 1;
  s.set_size(n);
  std::memcpy(s.data(), text, static_cast<size_t>(n));
}

}  // namespace

// ---- Parameter --------------------------------------------------------

void Parameter::GetString(int32_t, char* buffer, int32_t size) const {
  // Clearing comes first because raise_error does not return; a caller that catches the exception
  // then finds an empty text instead of stale bytes.
  clear_buffer(buffer, size);
  raise_error(kErrBadSelector);
}
int32_t Parameter::GetLong(int32_t) const { raise_error(kErrBadSelector); }
void Parameter::SetString(int32_t, const char*) { raise_error(kErrBadSelector); }
void Parameter::SetLong(int32_t, int32_t) { raise_error(kErrBadSelector); }

// ---- LongParameter ----------------------------------------------------

LongParameter::LongParameter(int32_t default_value, int32_t minimum, int32_t maximum) {
  // The inverted range is tested first: no default can fit such a range, so the other order would
  // report kErrDefaultOutside instead.
  if (maximum < minimum) raise_error(kErrRangeInverted);
  if (default_value < minimum || default_value > maximum) raise_error(kErrDefaultOutside);
  default_ = current_ = default_value;
  minimum_ = minimum;
  maximum_ = maximum;
}

void LongParameter::GetString(int32_t selector, char* buffer, int32_t size) const {
  // Here the selector is valid but the value is a number, so the error differs and the buffer is
  // left untouched; other selectors go to the base, which clears it.
  if (selector == PARAM_CURRENT || selector == PARAM_DEFAULT) raise_error(kErrWrongKind);
  Parameter::GetString(selector, buffer, size);
}

int32_t LongParameter::GetLong(int32_t selector) const {
  switch (selector) {
    case PARAM_KIND: return 0;
    // Compares values, so a current value set explicitly to the default also counts as default.
    case PARAM_IS_DEFAULT: return current_ == default_ ? 1 : 0;
    case PARAM_CURRENT: return current_;
    case PARAM_DEFAULT: return default_;
    case PARAM_MIN: return minimum_;
    case PARAM_MAX: return maximum_;
    default: raise_error(kErrBadSelector);
  }
}

void LongParameter::SetString(int32_t selector, const char*) {
  if (selector == PARAM_CURRENT || selector == PARAM_DEFAULT) raise_error(kErrWrongKind);
  raise_error(kErrBadSelector);
}

void LongParameter::SetLong(int32_t selector, int32_t value) {
  // Both limits are inclusive: with range 1 to 10, 10 is stored and 11 raises kErrAboveMaximum.
  // Minimum and maximum cannot be set, so the range stays as constructed.
  if (selector == PARAM_CURRENT) {
    if (value < minimum_) raise_error(kErrBelowMinimum);
    if (value > maximum_) raise_error(kErrAboveMaximum);
    current_ = value;
  } else if (selector == PARAM_DEFAULT) {
    default_ = value;
  } else {
    raise_error(kErrBadSelector);
  }
}

void LongParameter::Print(std::FILE* stream, int32_t mode, int32_t indent) const {
  if (mode != 10) {
    std::fprintf(stream, " = %ld\n", static_cast<long>(current_));
    return;
  }
  // Ends the line the stream stands on, so that the tabs below start a fresh one.
  std::fputs("\n", stream);
  put_tabs(stream, indent);
  std::fprintf(stream, "Long (Range: %ld - %ld)\n", static_cast<long>(minimum_),
               static_cast<long>(maximum_));
  put_tabs(stream, indent);
  // bits32 narrows to 32 bits first, so -1 prints as 0xFFFFFFFF even where long has 64 bits.
  std::fprintf(stream, "Default Value = %ld (0x%lX)\n", static_cast<long>(default_), bits32(default_));
  put_tabs(stream, indent);
  std::fprintf(stream, "Current Value = %ld (0x%lX)\n", static_cast<long>(current_), bits32(current_));
}

Parameter* LongParameter::Clone() const {
  // The minimum stands in as default because SetLong may have moved the real one outside the
  // range: with range 1 to 10 and default 20, passing 20 would raise kErrDefaultOutside. The true
  // values are then written directly.
  auto* copy = new LongParameter(minimum_, minimum_, maximum_);
  copy->default_ = default_;
  copy->current_ = current_;
  return copy;
}

// ---- StringParameter --------------------------------------------------

StringParameter::StringParameter(const char* default_text) {
  set_text(default_, default_text ? default_text : "");
  set_text(current_, default_.c_str());
}

void StringParameter::GetString(int32_t selector, char* buffer, int32_t size) const {
  if (selector != PARAM_CURRENT && selector != PARAM_DEFAULT) {
    // Does not return, so the code below sees only the two text selectors. A bad selector
    // therefore raises even when the buffer is null.
    Parameter::GetString(selector, buffer, size);
  }
  if (!buffer || size < 1) return;
  const GrowString& s = selector == PARAM_CURRENT ? current_ : default_;
  int32_t n = s.text_length();
  // Keeps one byte for the terminator: "abcdef" into size 4 gives "abc", and size 1 gives just the
  // empty text. Truncation is not reported.
  if (n > size - 1) n = size - 1;
  std::memcpy(buffer, s.c_str(), static_cast<size_t>(n));
  buffer[n] = '\0';
}

int32_t StringParameter::GetLong(int32_t selector) const {
  switch (selector) {
    case PARAM_KIND: return 2;
    case PARAM_IS_DEFAULT: return current_.equals(default_);
    case PARAM_CURRENT:
    case PARAM_DEFAULT: raise_error(kErrWrongKind);
    default: raise_error(kErrBadSelector);
  }
}

void StringParameter::SetString(int32_t selector, const char* text) {
  if (selector != PARAM_CURRENT && selector != PARAM_DEFAULT) raise_error(kErrBadSelector);
  if (!text) raise_error(kErrNullText);
  // Built aside: a failed allocation leaves the old text.
  GrowString fresh(10);
  set_text(fresh, text);
  (selector == PARAM_CURRENT ? current_ : default_) = fresh;
}

void StringParameter::SetLong(int32_t selector, int32_t) {
  if (selector == PARAM_CURRENT || selector == PARAM_DEFAULT) raise_error(kErrWrongKind);
  raise_error(kErrBadSelector);
}

void StringParameter::Reset() { current_ = default_; }

void StringParameter::Print(std::FILE* stream, int32_t mode, int32_t indent) const {
  if (mode != 10) {
    std::fprintf(stream, " = '%s'\n", current_.c_str());
    return;
  }
  std::fputs("\n", stream);
  put_tabs(stream, indent);
  std::fputs("String\n", stream);
  put_tabs(stream, indent);
  std::fprintf(stream, "Default Value = '%s'\n", default_.c_str());
  put_tabs(stream, indent);
  std::fprintf(stream, "Current Value = '%s'\n", current_.c_str());
}

Parameter* StringParameter::Clone() const {
  auto* copy = new StringParameter(default_.c_str());
  // The constructor made the current text equal to the default, so it has to be replaced here.
  copy->current_ = current_;
  return copy;
}

// ---- PropertyList -----------------------------------------------------

PropertyList::~PropertyList() { clear(); }

// The old entries are deleted first, since replacing the pointer arrays would otherwise lose them.
void PropertyList::Init() {
  clear();
  ids_ = GrowArray<int32_t>(10);
  names_ = GrowArray<GrowString*>(10);
  parameters_ = GrowArray<Parameter*>(10);
}

// Deletes from the end and lowers count_ before each entry goes. Ids are not wiped, so slots from
// count_ on carry no meaning.
void PropertyList::clear() {
  while (count_ > 0) {
    --count_;
    delete parameters_[count_];
    delete names_[count_];
    parameters_[count_] = nullptr;
    names_[count_] = nullptr;
  }
}

int32_t PropertyList::index_of(int32_t id) const {
  for (int32_t i = 0; i < count_; ++i) {
    if (ids_[i] == id) return i;
  }
  return -1;
}

// The list keeps ownership; the pointer dies when the entry is removed or the list is reassigned,
// initialized or destroyed.
Parameter* PropertyList::find(int32_t id) const {
  const int32_t i = index_of(id);
  return i < 0 ? nullptr : parameters_[i];
}

void PropertyList::Add(const char* name, int32_t id, Parameter* parameter) {
  std::unique_ptr<Parameter> owned(parameter);  // freed when a check raises
  if (!name || !*name) raise_error(kErrBadName);
  if (!parameter) raise_error(kErrNoParameter);
  if (id < 1) raise_error(kErrBadId);
  for (int32_t i = 0; i < count_; ++i) {
    // Names are compared exactly, so two that differ only in case can coexist.
    if (names_[i] && std::strcmp(names_[i]->c_str(), name) == 0) raise_error(kErrBadName);
  }
  if (index_of(id) >= 0) raise_error(kErrBadId);
  auto copy = std::make_unique<GrowString>(4);
  set_text(*copy, name);
  // Grows with spare room, so not every Add has to allocate: count_ 20 at length 20 goes to length
  // 30.
  if (ids_.length() < count_ + 1) {
    ids_.SetLength(count_ + 10);
    names_.SetLength(count_ + 10);
    parameters_.SetLength(count_ + 10);
  }
  ids_[count_] = id;
  // Ownership passes to the list only here, after the checks and allocations; before this point an
  // exception frees both objects through their unique_ptrs.
  names_[count_] = copy.release();
  parameters_[count_] = owned.release();
  ++count_;
}

void PropertyList::Remove(int32_t id) {
  const int32_t i = index_of(id);
  if (i < 0) raise_error(kErrBadSelector);
  delete parameters_[i];
  delete names_[i];
  // The last entry fills the gap, so positions change: removing entry 1 of 4 puts former entry 3
  // at 1. A loop over positions must look at the same position again. When i is itself the last,
  // the moves do nothing and the slot is just cleared.
  const int32_t last = count_ - 1;
  ids_[i] = ids_[last];
  names_[i] = names_[last];
  parameters_[i] = parameters_[last];
  ids_[last] = 0;
  names_[last] = nullptr;
  parameters_[last] = nullptr;
  --count_;
}

int32_t PropertyList::GetLong(int32_t selector, int32_t id) const {
  const int32_t i = index_of(id);
  // An unknown id raises the same code as an unknown selector; find tells the two apart
  // beforehand.
  if (i < 0) raise_error(kErrBadSelector);
  return parameters_[i]->GetLong(selector);
}

void PropertyList::SetLong(int32_t selector, int32_t id, int32_t value) {
  const int32_t i = index_of(id);
  if (i < 0) raise_error(kErrBadSelector);
  parameters_[i]->SetLong(selector, value);
}

void PropertyList::Assign(const PropertyList& other) {
  if (&other == this) return;
  // The copies are made first, so a failed allocation leaves the list as
  // it was.
  PropertyList fresh;
  fresh.ids_.SetLength(other.ids_.length());
  fresh.names_.SetLength(other.names_.length());
  fresh.parameters_.SetLength(other.parameters_.length());
  for (int32_t i = 0; i < other.count_; ++i) {
    fresh.ids_[i] = other.ids_[i];
    if (other.names_[i]) {
      auto name = std::make_unique<GrowString>(*other.names_[i]);
      fresh.names_[i] = name.release();
    }
    // Counted before Clone runs, so that if Clone throws, the destructor of fresh still frees name
    // i. This needs parameter slot i to be null until it is filled.
    fresh.count_ = i + 1;  // entry i is freed with fresh from here on
    fresh.parameters_[i] = other.parameters_[i]->Clone();
  }
  // Sets count_ to 0, so the swap below hands fresh a zero count and its destructor deletes no
  // entries.
  clear();
  ids_.swap(fresh.ids_);
  names_.swap(fresh.names_);
  parameters_.swap(fresh.parameters_);
  std::swap(count_, fresh.count_);
}

}  // namespace qz
