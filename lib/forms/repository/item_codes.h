// Repository item codes: the 16-bit numbers that name one item of a form
// or of the global identification parameters, turned into the item's key
// path in the store.
#pragma once

#include <cstdint>

namespace qz {

// The global scope's form index.
constexpr int32_t kGlobalFormIndex = -1;
// The buffer every user of a key path passes.
constexpr int32_t kKeyBufferSize = 2048;

// The key of an item of the form at form_index: "/TBX/Forms/" + the form's
// directory name + the item's suffix (codes 55 and 56 name the form's one
// fingerprint). Opens the repository read-only. 0, or -1 with the last
// error set and the exception's text at message level 5: 4103 for a code
// not in the form table, an index outside the forms, or a key that does
// not fit the buffer with its NUL; 4108 for codes 55 and 56 unless the form
// has exactly one fingerprint; the store's codes when it cannot be opened.
int form_key_for_code(const char* repository, int32_t form_index, int32_t code, char* buffer, int32_t size);
// The key of a global item; the store is not touched. 0, or -1 with 4108
// for a code not in the global table and 4103 for a key that does not fit.
int global_key_for_code(int32_t code, char* buffer, int32_t size);
// form_index -1: global_key_for_code; any other: form_key_for_code.
int parameter_key(const char* repository, int32_t form_index, int32_t code, char* buffer, int32_t size);

}  // namespace qz
