// LoadControl and SaveControl: the settings record and the persistent
// option string from and to a control file or a settings entry of the
// forms store.
#include <cstring>
#include <string>

#include "lib/frame/control_file.h"
#include "lib/frame/control_store.h"
#include "lib/frame/session.h"
#include "lib/base/settings_record.h"
#include "lib/base/tb_exception.h"
#include "qz40m32.h"

namespace qz {
namespace {
ControlStoreRead store_read = nullptr;
ControlStoreWrite store_write = nullptr;
}  // namespace

void store_not_available(const char* name) {
  std::string text = "\nTHE FORMS STORE IS NOT AVAILABLE IN THIS VERSION: \"";
  text += name;
  text += "\"";
  throw TbException(QZ_ERR_NOT_SUPPORTED, text.c_str());
}

void set_control_store(ControlStoreRead read, ControlStoreWrite write) {
  store_read = read;
  store_write = write;
}

bool is_store_name(const char* name) {
  return name && std::strncmp(name, kStoreMarker, std::strlen(kStoreMarker)) == 0;
}

bool split_store_name(const char* name, std::string& store_file, std::string& path) {
  const std::string_view marker(kStoreMarker);
  std::string_view rest(name);
  rest.remove_prefix(marker.size());
  const size_t at = rest.find(marker);
  if (at == std::string_view::npos) {
    store_file.clear();
    path.assign(name);
    set_last_error(QZ_ERR_BAD_ARGUMENT);
    return false;
  }
  store_file.assign(rest.substr(0, at));
  path.assign(rest.substr(at + marker.size()));
  return true;
}

int store_control_read(const char* name, uint8_t* record, char* options, int size) {
  std::string store_file, path;
  if (!split_store_name(name, store_file, path)) return -1;
  if (!store_read) store_not_available(name);
  return store_read(store_file.c_str(), path.c_str(), record, options, size);
}

int store_control_write(const char* name, const uint8_t* record, const char* options) {
  std::string store_file, path;
  if (!split_store_name(name, store_file, path)) return -1;
  if (!store_write) store_not_available(name);
  return store_write(store_file.c_str(), path.c_str(), record, options);
}

}  // namespace qz

using namespace qz;

extern "C" int16_t LoadControl(void* record, char* options, int16_t size, const char* file_name) {
  return framed(
      call::LoadControl,
      [&] {
        trace_settings(record);
        trace_pointer(options);
        trace_int(size);
        trace_string(file_name);
      },
      [&] {
        if (!record || !file_name) {
          set_last_error(QZ_ERR_BAD_ARGUMENT);
          return -1;
        }
        auto* bytes = static_cast<uint8_t*>(record);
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
