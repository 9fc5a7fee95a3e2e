// LoadControl and SaveControl: the settings record and the persistent
// option string from and to a control file or a settings entry of the
// forms store.
#include <cstring>
#include <string>

#include "lib/frame/control_file.h"
#include "lib/forms/repository/store_values.h"
#include "lib/frame/control_store.h"
#include "lib/frame/session.h"
#include "lib/base/settings_record.h"
#include "lib/base/tb_exception.h"
#include "qz40m32.h"

namespace qz {
namespace {
// The forms repository's preprocessing settings unless a caller installed
// other backends.
ControlStoreRead store_read = read_preprocessing;
ControlStoreWrite store_write = write_preprocessing;
}  // namespace

void set_control_store(ControlStoreRead read, ControlStoreWrite write) {
  // Each backend falls back by itself, so passing null for one restores its default while the
  // other is still replaced. The choice holds for all later calls until it is set again.
  store_read = read ? read : read_preprocessing;
  store_write = write ? write : write_preprocessing;
}

bool is_store_name(const char* name) {
  // Only the leading marker is compared, so a name without the second marker still counts as a
  // store name and fails later, in the split, instead of being opened as a control file.
  return name && std::strncmp(name, kStoreMarker, std::strlen(kStoreMarker)) == 0;
}

bool split_store_name(const char* name, std::string& store_file, std::string& path) {
  if (split_store_text(name, store_file, path)) return true;
  // A failed split leaves the store file empty and the whole name in the path, so the caller's
  // strings hold nothing from an earlier use.
  store_file.clear();
  path.assign(name ? name : "");
  set_last_error(QZ_ERR_BAD_ARGUMENT);
  return false;
}

int store_control_read(const char* name, uint8_t* record, char* options, int size) {
  std::string store_file, path;
  if (!split_store_name(name, store_file, path)) return -1;
  // Both pointers belong to local strings and end with this call; a backend that needs them longer
  // must copy them.
  return store_read(store_file.c_str(), path.c_str(), record, options, size);
}

int store_control_write(const char* name, const uint8_t* record, const char* options) {
  std::string store_file, path;
  if (!split_store_name(name, store_file, path)) return -1;
  return store_write(store_file.c_str(), path.c_str(), record, options);
}

}  // namespace qz

using namespace qz;

extern "C" int16_t LoadControl(void* record, char* options, int16_t size, const char* file_name) {
  return framed(
      call::LoadControl,
      [&] {
        trace_settings(record);
        // Traced as a pointer because the buffer is filled by the call; SaveControl, which reads
        // its options, traces the text.
        trace_pointer(options);
        trace_int(size);
        trace_string(file_name);
      },
      [&] {
        // Only the record and the name are required here; a null options pointer goes on to the
        // reader as it is.
        if (!record || !file_name) {
          set_last_error(QZ_ERR_BAD_ARGUMENT);
          return -1;
        }
        auto* bytes = static_cast<uint8_t*>(record);
        // The name alone picks the route: with the marker in front it goes to the installed store
        // backend, otherwise to the control file.
        if (is_store_name(file_name)) return store_control_read(file_name, bytes, options, size);
        return ctrl_read(bytes, options, size, file_name);
      });
}

extern "C" int16_t SaveControl(const void* record, const char* options, const char* file_name) {
  return framed(
      call::SaveControl,
      [&] {
        trace_settings(record);
        trace_string(options);
        trace_string(file_name);
      },
      [&] {
        if (!record || !file_name) {
          set_last_error(QZ_ERR_BAD_ARGUMENT);
          return -1;
        }
        auto* bytes = static_cast<const uint8_t*>(record);
        if (is_store_name(file_name)) return store_control_write(file_name, bytes, options);
        return ctrl_write(bytes, options, file_name);
      });
}
