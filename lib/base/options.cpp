#include "lib/base/options.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/base/errors.h"

namespace qz {
namespace {

struct Entry {
  size_t key_length;
  std::string text;  // the whole KEY=VALUE word
  std::string_view key() const { return std::string_view(text).substr(0, key_length); }
};

struct KeyHash {
  using is_transparent = void;
  size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
};

// The store keeps insertion order (a removal moves the last entry into the
// gap); keys are unique and case-sensitive. The index maps every key to its
// entry's place, so that a word costs the same whatever the store holds.
// There is no fixed limit on entries or words.
std::vector<Entry> store;
std::unordered_map<std::string, size_t, KeyHash, std::equal_to<>> place;

// What one applied word found: enough to put the store back as it was.
struct Change {
  std::string key;
  bool was_present = false;
  size_t position = 0;   // where the key stood when present
  std::string old_text;  // its whole KEY=VALUE text then
  uint64_t sequence = 0; // order of application across both lists
};

std::vector<Change> applied;     // opts_apply, since the last opts_undo
std::vector<Change> call_words;  // apply_call_options of the running exports
size_t call_floor = 0;           // words below it belong to the exports further out
uint64_t next_sequence = 0;
std::string persistent;
bool has_persistent = false;

std::string_view key_of(std::string_view word) {
  size_t eq = word.find('=');
  return eq == std::string_view::npos ? word : word.substr(0, eq);
}

Entry* find_entry(std::string_view key) {
  // Most calls run with no option set: no key to hash then.
  if (place.empty()) return nullptr;
  auto it = place.find(key);
  return it == place.end() ? nullptr : &store[it->second];
}

void append_entry(std::string_view key, std::string text) {
  store.push_back(Entry{key.size(), std::move(text)});
  try {
    place.emplace(std::string(key), store.size() - 1);
  } catch (...) {
    store.pop_back();
    throw;
  }
}

// Removes the entry at index: the last entry moves into its place.
void remove_at(size_t index) {
  place.erase(place.find(store[index].key()));
  if (index != store.size() - 1) {
    store[index] = std::move(store.back());
    place.find(store[index].key())->second = index;
  }
  store.pop_back();
}

// Puts the text back for key as it stood at position before a word removed
// it: the entry now there (which the removal moved there from the end) goes
// back to the end.
void reinsert_at(std::string_view key, size_t position, std::string text) {
  if (position >= store.size()) {
    append_entry(key, std::move(text));
    return;
  }
  const size_t end = store.size();
  Entry moved = std::move(store[position]);
  store.push_back(std::move(moved));
  place.find(store[end].key())->second = end;
  store[position] = Entry{key.size(), std::move(text)};
  place.emplace(std::string(key), position);
}

// The store as a change found it for its key: the inverse of the put that
// made the change, exact (order included) when the changes are taken back
// last first.
void restore(Change& c) {
  auto it = place.find(std::string_view(c.key));
  if (!c.was_present) {
    if (it != place.end()) remove_at(it->second);
  } else if (it != place.end()) {
    store[it->second].text = std::move(c.old_text);
  } else {
    reinsert_at(c.key, c.position, std::move(c.old_text));
  }
}

// Puts one word holding "=" at eq into the store; with change given, it
// records what the key was before.
void put_word(std::string_view word, size_t eq, Change* change) {
  std::string_view key = word.substr(0, eq);
  auto it = place.find(key);
  if (change) {
    change->key.assign(key);
    change->was_present = it != place.end();
    if (change->was_present) {
      change->position = it->second;
      change->old_text = store[it->second].text;
    }
  }
  const bool empty_value = eq + 1 == word.size();
  if (it == place.end()) {
    // Absent: appended, also with an empty value (a presence option).
    append_entry(key, std::string(word));
  } else if (!empty_value) {
    store[it->second].text.assign(word);
  } else {
    remove_at(it->second);
  }
}

// Splits an option string at blanks; only words holding "=" are kept.
template <class F>
void for_each_word(const char* options, F f) {
  if (!options) return;
  std::string_view s(options);
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    size_t j = i;
    while (j < s.size() && s[j] != ' ') ++j;
    if (j > i) {
      std::string_view word = s.substr(i, j - i);
      size_t eq = word.find('=');
      if (eq != std::string_view::npos) f(word, eq);
    }
    i = j;
  }
}

// Puts the words of an option string into the store and records in the
// list what each found, so that take_out() can put the store back.
void apply_words(const char* options, std::vector<Change>& list) {
  for_each_word(options, [&list](std::string_view word, size_t eq) {
    list.emplace_back();
    try {
      put_word(word, eq, &list.back());
    } catch (...) {
      list.pop_back();
      throw;
    }
    list.back().sequence = next_sequence++;
  });
}

// Takes out the changes list[from..] (the latest of their list) last first.
// Changes of the other list applied after them (StringOpt run from a
// callback while an export's own words are in force, or the reverse) stay
// in force: for a key such a later change also set, the later change now
// counts as having found what the taken-out change found.
void take_out(std::vector<Change>& list, size_t from, std::vector<Change>& other) {
  if (from >= list.size()) return;
  const uint64_t first = list[from].sequence;
  // Later changes of the other list, by key, in application order. Both
  // lists ascend by sequence; usually the other list holds none.
  std::unordered_map<std::string_view, std::vector<Change*>> later;
  auto start = std::upper_bound(other.begin(), other.end(), first,
                                [](uint64_t s, const Change& o) { return s < o.sequence; });
  for (auto it = start; it != other.end(); ++it) later[it->key].push_back(&*it);
  for (size_t i = list.size(); i-- > from;) {
    Change& c = list[i];
    Change* next = nullptr;
    if (!later.empty()) {
      auto it = later.find(std::string_view(c.key));
      if (it != later.end()) {
        auto& chain = it->second;
        auto after = std::upper_bound(chain.begin(), chain.end(), c.sequence,
                                      [](uint64_t s, const Change* o) { return s < o->sequence; });
        if (after != chain.end()) next = *after;
      }
    }
    if (next) {
      next->was_present = c.was_present;
      next->position = c.position;
      next->old_text = std::move(c.old_text);
    } else {
      restore(c);
    }
  }
  list.resize(from);
}

}  // namespace

void option_put(const char* word) {
  if (!word) return;
  std::string_view w(word);
  size_t eq = w.find('=');
  if (eq == std::string_view::npos) return;
  put_word(w, eq, nullptr);
}

void option_remove(const char* name) {
  if (!name) return;
  auto it = place.find(key_of(name));
  if (it != place.end()) remove_at(it->second);
}

const char* lookup_option(const char* name) {
  if (!name) return nullptr;
  Entry* e = find_entry(key_of(name));
  return e ? e->text.c_str() + e->key_length + 1 : nullptr;
}

long option_long(const char* name, long fallback) {
  const char* v = lookup_option(name);
  return v ? std::strtol(v, nullptr, 10) : fallback;
}

void option_store_clear() {
  store.clear();
  place.clear();
  // The words still to be taken out found nothing to put back now.
  for (std::vector<Change>* list : {&applied, &call_words}) {
    for (Change& c : *list) {
      c.was_present = false;
      c.old_text.clear();
    }
  }
}

size_t option_store_count() { return store.size(); }
const char* option_store_word(size_t i) { return i < store.size() ? store[i].text.c_str() : nullptr; }

void opts_apply(const char* options) { apply_words(options, applied); }
void opts_undo() { take_out(applied, 0, call_words); }
size_t opts_applied_count() { return applied.size(); }

const char* persistent_options() { return has_persistent ? persistent.c_str() : nullptr; }
void set_persistent_options(const char* options) {
  has_persistent = options != nullptr;
  persistent = options ? options : "";
}

void apply_call_options(const char* options) { apply_words(options, call_words); }

void undo_call_options() {
  if (call_floor > call_words.size()) call_floor = call_words.size();
  take_out(call_words, call_floor, applied);
}

size_t call_options_count() { return call_words.size(); }

size_t enter_nested_call_options() {
  size_t old = call_floor;
  call_floor = call_words.size();
  return old;
}

void leave_nested_call_options(size_t old_floor) {
  undo_call_options();
  call_floor = old_floor;
}

}  // namespace qz
