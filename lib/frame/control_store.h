// The settings entries of the forms store: a control "file" name of the form
// " ##### <store file> ##### <directory path>" reads and writes the record
// and option string inside a forms store instead of a control file, through
// the forms repository's read_preprocessing and write_preprocessing
// (lib/forms/repository/store_values.h) unless other backends are installed.
#pragma once

#include <cstdint>
#include <string>

namespace qz {

constexpr const char* kStoreMarker = " ##### ";

// Each returns 0 or -1 (last error set), or throws TbException.
using ControlStoreRead = int (*)(const char* store_file, const char* path, uint8_t* record,
                                 char* options, int size);
using ControlStoreWrite = int (*)(const char* store_file, const char* path,
                                  const uint8_t* record, const char* options);
// Installs other backends; null puts back the forms repository's.
void set_control_store(ControlStoreRead read, ControlStoreWrite write);

bool is_store_name(const char* name);
// Splits a store name into the store file and the path within it; false
// (last error QZ_ERR_BAD_ARGUMENT) without the second marker.
bool split_store_name(const char* name, std::string& store_file, std::string& path);

int store_control_read(const char* name, uint8_t* record, char* options, int size);
int store_control_write(const char* name, const uint8_t* record, const char* options);

}  // namespace qz
