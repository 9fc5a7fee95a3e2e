// Option store: a process-wide table of KEY=VALUE words that the
// algorithms read by name, filled from option strings.
#pragma once

#include <cstddef>

namespace qz {

// Puts one KEY=VALUE word into the store. KEY= (empty value) removes KEY
// when it is present, and adds KEY with the empty value when it is absent
// (options such as QZ_NOTAG act by being present). A word without "=" does
// nothing.
void option_put(const char* word);
// Removes the key (a trailing "=..." is ignored) when it is present.
void option_remove(const char* name);
// Value text of the option, or null. A trailing "=..." on name is ignored.
const char* lookup_option(const char* name);
// Integer value of an option (atoi of the value), or fallback when absent.
long option_long(const char* name, long fallback);
void option_store_clear();
size_t option_store_count();
// The whole KEY=VALUE text of entry i in store order; null when i >= count.
const char* option_store_word(size_t i);

// Puts every KEY=VALUE word of the string into the store and remembers what
// each word found there.
void opts_apply(const char* options);
// Takes out the words opts_apply put in since the last undo, last first:
// the store is again the one they found (keys they added are gone, keys
// they changed or removed have their old values, in their old places).
void opts_undo();
size_t opts_applied_count();

// The persistent option string set by StringOpt, re-applied at the entry of
// every export that claims the session.
const char* persistent_options();
void set_persistent_options(const char* options);  // null: none

// The option words of one export call (an export's own option string).
void apply_call_options(const char* options);
// Takes out the words of the innermost running export, restoring the store
// they found, so that a nested export does not take away (or keep
// overriding) the options of the call that runs it.
void undo_call_options();
size_t call_options_count();
// A nested export's words sit above a floor: entering returns the old floor
// and raises it to the words in force; leaving takes out whatever the nested
// export left (it may have failed before its own undo) and lowers it again.
size_t enter_nested_call_options();
void leave_nested_call_options(size_t old_floor);

}  // namespace qz
