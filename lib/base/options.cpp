#include "lib/base/options.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/errors.h"

namespace qz {
namespace {

struct Entry {
  size_t key_length;
  std::string text;  // the whole KEY=VALUE word
};

// The store keeps insertion order; keys are unique and case-sensitive.
// Both lists grow as needed: there is no fixed limit on entries or words.
std::vector<Entry> store;
std::vector<std::string> applied;
std::vector<std::string> call_words;
size_t call_floor = 0;  // words below it belong to the exports further out
std::string persistent;
bool has_persistent = false;

std::string_view key_of(std::string_view word) {
  size_t eq = word.find('=');
  return eq == std::string_view::npos ? word : word.substr(0, eq);
}

Entry* find_entry(std::string_view key) {
  for (size_t i = store.size(); i-- > 0;) {
    Entry& e = store[i];
    if (e.key_length == key.size() && std::string_view(e.text).substr(0, e.key_length) == key)
      return &e;
  }
  return nullptr;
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
      if (word.find('=') != std::string_view::npos) f(std::string(word));
    }
    i = j;
  }
}

void remove_key_of(const std::string& word) {
  std::string cut(key_of(word));
  cut += '=';
  option_put(cut.c_str());
}

}  // namespace

void option_put(const char* word) {
  if (!word) return;
  std::string_view w(word);
  size_t eq = w.find('=');
  if (eq == std::string_view::npos) return;
  std::string_view key = w.substr(0, eq);
  Entry* e = find_entry(key);
  const bool empty_value = eq + 1 == w.size();
  if (e && !empty_value) {
    e->text.assign(w);
  } else if (e) {
    // Removal: the last entry moves into the freed place.
    size_t index = static_cast<size_t>(e - store.data());
    if (index != store.size() - 1) store[index] = std::move(store.back());
    store.pop_back();
  } else if (!empty_value) {
    // Removing an absent key does nothing.
    store.push_back(Entry{eq, std::string(w)});
  }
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

void option_store_clear() { store.clear(); }
size_t option_store_count() { return store.size(); }

namespace {
// Puts the words of an option string into the store and remembers them in
// the list, so that undo_words() can take them out again.
void apply_words(const char* options, std::vector<std::string>& list) {
  for_each_word(options, [&list](std::string word) {
    option_put(word.c_str());
    list.push_back(std::move(word));
  });
}

void undo_words(std::vector<std::string>& list) {
  for (const std::string& word : list) remove_key_of(word);
  list.clear();
}
}  // namespace

void opts_apply(const char* options) { apply_words(options, applied); }
void opts_undo() { undo_words(applied); }
size_t opts_applied_count() { return applied.size(); }

const char* persistent_options() { return has_persistent ? persistent.c_str() : nullptr; }
void set_persistent_options(const char* options) {
  has_persistent = options != nullptr;
  persistent = options ? options : "";
}

void apply_call_options(const char* options) { apply_words(options, call_words); }

void undo_call_options() {
  if (call_floor > call_words.size()) call_floor = call_words.size();
  if (call_words.size() == call_floor) return;
  for (size_t i = call_floor; i < call_words.size(); ++i) remove_key_of(call_words[i]);
  call_words.resize(call_floor);
  for (const std::string& word : call_words) option_put(word.c_str());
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
