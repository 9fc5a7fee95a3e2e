// Single values of the forms repository, read and written by name, and the
// store reference: " ##### " + store file + " ##### " + key path, a text
// that names a value inside a store wherever the library takes a file name
// (TbLoadImage, SaveImage, LoadControl, SaveControl).
//
// Every operation opens its own RepositoryStore (read-only to read,
// read/write to write; a write creates a missing file) and closes it
// before returning. None raises: a library exception inside is caught, its
// text sent at message level 5 and its code put in the last-error word, and
// the result is -1. A failed read leaves the caller's buffers as they were.
#pragma once

#include <cstdint>
#include <string>

#include "lib/base/error_codes.h"
#include "lib/forms/repository/qi_blob.h"

namespace qz {

constexpr const char* kStoreSeparator = " ##### ";
constexpr int32_t kStoreSeparatorLength = 7;

// ---- Store references --------------------------------------------------------

// True when the text begins with the separator and holds it a second time;
// then store_file and key are the parts between and after them.
bool split_store_text(const char* text, std::string& store_file, std::string& key);
// 0 with both parts copied (with their NULs). A text that is no store
// reference goes whole into the second buffer and gives -1 with last error
// 4006. A part (or the whole text) that does not fit its buffer: -1, 4103.
int split_store_reference(const char* text, char* store_file, int32_t store_size, char* key,
                          int32_t key_size);
// The same, under the name the frame calls.
int forms_split_name(const char* text, char* store_file, int32_t store_size, char* key, int32_t key_size);
// Length of the reference text with its NUL: 14 + both lengths + 1.
int32_t store_reference_length(const char* store_file, const char* key);
// 0 with the reference in the buffer; -1 with 4103 when it does not fit.
int make_store_reference(const char* store_file, const char* key, char* buffer, int32_t size);

// ---- Template images -------------------------------------------------------------

// A new image handle holding the image value at the key (its blocks carry
// the keep id). An empty value: -1 with last error 4406.
int load_template_image(const char* store_file, const char* key);
// Stores the image behind the handle as an image value (replacing the old
// one exactly). A handle without an image: -1 with QZ_ERR_BAD_HANDLE.
int store_template_image(const char* store_file, const char* key, int handle);
int forms_load_image(const char* store_file, const char* key);
int forms_save_image(const char* store_file, const char* key, int handle);

// ---- Preprocessing settings ------------------------------------------------------
// A directory key K holding K/Control (the settings record as a value) and
// K/StringOptions (the option string that goes with it).

// Fills the record's stored fields and the option buffer (at most size - 1
// characters and a NUL; nothing when options is null or size < 1). A record
// whose tag is not 210 is refused with 4108 and nothing is filled.
int read_preprocessing(const char* store_file, const char* key, uint8_t* record, char* options, int size);
// A null option string is stored as the empty text.
int write_preprocessing(const char* store_file, const char* key, const uint8_t* record, const char* options);

// ---- Typed values -------------------------------------------------------------------

int count_forms(const char* store_file);
// 0 when no value is at the key or it is empty; else its stored count (a
// value of one byte: -1 with 4108).
int zone_list_count(const char* store_file, const char* key);
int read_zone_list(const char* store_file, const char* key, uint8_t* zone_list);
int write_zone_list(const char* store_file, const char* key, const uint8_t* zone_list);
// A 2-byte value, low byte first; fewer than 2 bytes: -1 with 4108.
int read_short_value(const char* store_file, const char* key, uint16_t* value);
int write_short_value(const char* store_file, const char* key, uint16_t value);
int read_long_value(const char* store_file, const char* key, int32_t* value);
int write_long_value(const char* store_file, const char* key, int32_t value);
// The string's length with its NUL: the recorded size of a stored value,
// else the default text's length + 1.
int string_value_length(const char* store_file, const char* key);
int read_string_value(const char* store_file, const char* key, char* buffer, int32_t size);
int write_string_value(const char* store_file, const char* key, const char* text);
int read_form_id_record(const char* store_file, const char* key, FormIdThresholds* record);
int write_form_id_record(const char* store_file, const char* key, const FormIdThresholds& record);
int blob_value_size(const char* store_file, const char* key);
// Reads size bytes at offset 0; answers size.
int read_blob_value(const char* store_file, const char* key, void* buffer, int32_t size);
int write_blob_value(const char* store_file, const char* key, const void* buffer, int32_t size);
// The display name of the form at the index ("OldFormatName"; a missing
// or empty one reads as ""): size 0 answers the name's length with its NUL
// and leaves the buffer; a smaller size raises 4103; else the name is
// copied and its length with the NUL answered. An index outside the forms:
// 4103.
int read_form_name(const char* store_file, int32_t form_index, char* buffer, int32_t size);
int write_form_name(const char* store_file, int32_t form_index, const char* text);
int dump_store(const char* store_file, const char* text_file);

// Reads the four bytes at the cursor, low byte first (4108 past the end).
inline uint32_t blob_read_u32(const GrowString& bytes, int32_t& cursor) { return get_u32(bytes, cursor); }

}  // namespace qz
