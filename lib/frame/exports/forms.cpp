// Form identification and form repository exports: FormMaster, FormId,
// FindAnchor, SetFormId, GetFormId, FormDelete, FormStyle, FormSearch.
#include <cstdint>
#include <string>

#include "lib/base/errors.h"
#include "lib/base/messages.h"
#include "lib/base/tb_exception.h"
#include "lib/clean/align_info.h"
#include "lib/forms/forms_state.h"
#include "lib/forms/identify/form_identifier.h"
#include "lib/forms/repository/item_codes.h"
#include "lib/forms/repository/qi_blob.h"
#include "lib/forms/repository/repository_store.h"
#include "lib/forms/repository/repository_tree.h"
#include "lib/forms/repository/store_values.h"
#include "lib/forms/store/name_list.h"
#include "lib/frame/session.h"
#include "lib/frame/trace.h"
#include "lib/image/io/image_table.h"
#include "qz40m32.h"

namespace qz {
namespace {

// Anchor list entries: seven 16-bit fields after a 16-bit count; the sixth
// is the "found" field.
constexpr int kAnchorFields = 7;
constexpr int kAnchorFound = 5;

int bad_argument() {
  set_last_error(QZ_ERR_BAD_ARGUMENT);
  return -1;
}

// Runs a forms step that raises TbException: -1 with the code in the
// last-error word and the text at message level 5.
template <class Body>
int caught(Body&& body) {
  try {
    return body();
  } catch (const TbException& e) {
    set_last_error(e.code());
    msg_send(5, e.text());
    return -1;
  }
}

int set_form_id(int16_t handle, const char* repository, int16_t form, const int16_t* id) {
  int16_t image = handle;
  int16_t loaded = -1;
  if (handle != -2) {
    if (handle == -1) {
      char key[kKeyBufferSize];
      if (form_key_for_code(repository, form, 61, key, kKeyBufferSize) != 0) return -1;
      loaded = static_cast<int16_t>(load_template_image(repository, key));
      if (loaded < 0) {
        if (form_key_for_code(repository, form, 2, key, kKeyBufferSize) != 0) return -1;
        loaded = static_cast<int16_t>(load_template_image(repository, key));
        if (loaded < 0) return -1;
      }
      image = loaded;
    }
    const int16_t trained = store_fingerprint(image, repository, form);
    if (loaded >= 0) FreeImage(loaded);
    if (trained != 0) return -1;
  }
  char key[kKeyBufferSize];
  if (form_key_for_code(repository, form, 56, key, kKeyBufferSize) != 0) return -1;
  FormIdThresholds record;
  record.first = static_cast<uint16_t>(id[0]);
  record.second = static_cast<uint16_t>(id[1]);
  return write_form_id_record(repository, key, record) == 0 ? 0 : -1;
}

// A new form, with the image as its template and the control file's
// settings as its preprocessing when given: its index, or -1. A failure
// after the form was made leaves the form.
int create_form(const char* repository, int16_t handle, const char* control) {
  int32_t index = -1;
  std::string name;
  if (caught([&] {
        RepositoryStore store(repository, 1);
        GrowString made(kTextGrowStep);
        new_form_name(store, made);
        create_form_directory(store, made.c_str());
        index = form_index_of(store, made.c_str());
        name = made.c_str();
        store.CloseStore();
        return 0;
      }) != 0) {
    return -1;
  }
  const std::string form = std::string(kFormsRoot) + name;
  if (handle >= 0 && store_template_image(repository, (form + "/Template/Image.Compressed").c_str(), handle) != 0) {
    return -1;
  }
  if (control && control[0]) {
    uint8_t record[256] = {};
    char options[256] = {};
    if (LoadControl(record, options, 256, control) != 0) {
      set_last_error(kErrNotInTable);
      return -1;
    }
    if (write_preprocessing(repository, (form + "/PreProcessing/Clarvex").c_str(), record, options) != 0) return -1;
  }
  return index;
}

int form_master(int16_t handle, const char* repository, const char* image_file, const char* control) {
  int16_t image = handle;
  int16_t loaded = -1;
  if (image_file && image_file[0]) {
    if (handle == -1) {
      loaded = TbLoadImage(image_file, nullptr);
      if (loaded < 0) return -1;
      image = loaded;
    } else if (SaveImage(handle, image_file, nullptr) != 0) {
      return -1;
    }
  }
  const int result = create_form(repository, image, control);
  if (loaded >= 0) FreeImage(loaded);
  return result;
}

int get_form_id(const char* repository, int16_t form, int16_t* id) {
  char key[kKeyBufferSize];
  if (form_key_for_code(repository, form, 56, key, kKeyBufferSize) != 0) return -1;
  FormIdThresholds record;
  if (read_form_id_record(repository, key, &record) != 0) return -1;
  id[0] = static_cast<int16_t>(record.first);
  id[1] = static_cast<int16_t>(record.second);
  return 0;
}

void delete_prints(RepositoryStore& store, const char* form) {
  NameList prints;
  list_form_fingerprints(store, form, prints);
  for (int32_t i = prints.count() - 1; i >= 0; --i) delete_fingerprint(store, prints[i].c_str());
}

int form_delete(const char* repository, int32_t form, uint16_t mode) {
  if (mode != 0 && mode != 2 && mode != 128) return bad_argument();
  return caught([&] {
    invalidate_connections(repository);
    RepositoryStore store(repository, 1);
    GrowString name(kTextGrowStep);
    form_name_at(store, form, name);
    delete_prints(store, name.c_str());
    if (mode != 2) {
      delete_form_directory(store, name.c_str());
      if (mode == 0) renumber_forms(store, name.c_str(), form);
    }
    store.CloseStore();
    return 0;
  });
}

}  // namespace
}  // namespace qz

using namespace qz;

extern "C" {

int16_t FormId(int16_t handle, const char* forms, uint32_t flags) {
  return framed(
      call::FormId,
      [&] {
        trace_int(handle);
        trace_string(forms);
        trace_int(static_cast<long>(flags));
      },
      [&]() -> int {
        if (!forms) return bad_argument();
        if (!held_image_record(handle)) return -1;
        set_last_error(QZ_ERR_BAD_ARGUMENT);
        return identify_form(handle, forms, static_cast<int16_t>(flags & 0xFFFF));
      });
}

int16_t FormMaster(int16_t handle, const char* forms, const char* image_file, const char* control_file) {
  return framed(
      call::FormMaster,
      [&] {
        trace_int(handle);
        trace_string(forms);
        trace_string(image_file);
        trace_string(control_file);
      },
      [&]() -> int {
        forms_reset_state();
        forms_cache_destroy();
        set_last_error(QZ_ERR_BAD_ARGUMENT);
        if (!forms) return -1;
        if (handle != -1 && !held_image_record(handle)) return -1;
        return form_master(handle, forms, image_file, control_file);
      });
}

int16_t FindAnchor(int16_t handle, void* anchors, int16_t second, void* result, uint32_t mode) {
  return framed(
      call::FindAnchor,
      [&] {
        trace_int(handle);
        trace_pointer(anchors);
        trace_int(second);
        trace_pointer(result);
        trace_int(static_cast<long>(mode));
      },
      [&]() -> int {
        if (handle != -1 && !held_image_record(handle)) return -1;
        if (second != -1 && !held_image_record(second)) return -1;
        if (mode == 2) {
          if (anchors) {
            uint8_t* list = static_cast<uint8_t*>(anchors);
            const int32_t count = static_cast<int16_t>(list[0] | list[1] << 8);
            for (int32_t i = 0; i < count; ++i) {
              uint8_t* field = list + 2 + (i * kAnchorFields + kAnchorFound) * 2;
              field[0] = 1;
              field[1] = 0;
            }
          }
          return 0;
        }
        AlignTransform t;
        const int16_t r = find_anchor(handle, second, &t, static_cast<int16_t>(mode & 0xFFFF));
        if (r == 0 && result && (mode & ~128u) != 2) write_align_transform(t, static_cast<uint8_t*>(result));
        return r;
      });
}

int16_t SetFormId(int16_t handle, const char* repository, int16_t form, const int16_t* id) {
  return framed(
      call::SetFormId,
      [&] {
        trace_int(handle);
        trace_string(repository);
        trace_int(form);
        trace_form_id(id);
      },
      [&]() -> int {
        forms_reset_state();
        set_last_error(QZ_ERR_BAD_ARGUMENT);
        if (static_cast<uint16_t>(handle) < 65534 && !held_image_record(handle)) return -1;
        if (!repository || !id) return bad_argument();
        return set_form_id(handle, repository, form, id);
      });
}

int16_t GetFormId(const char* repository, int16_t form, int16_t* id) {
  return framed(
      call::GetFormId,
      [&] {
        trace_string(repository);
        trace_int(form);
        trace_pointer(id);
      },
      [&]() -> int {
        set_last_error(QZ_ERR_BAD_ARGUMENT);
        if (!repository || !id) return -1;
        return get_form_id(repository, form, id);
      });
}

int16_t FormDelete(const char* repository, int32_t form, int32_t unused, uint16_t mode) {
  return framed(
      call::FormDelete,
      [&] {
        trace_string(repository);
        trace_int(static_cast<long>(form));
        trace_int(static_cast<long>(unused));
        trace_int(mode);
      },
      [&]() -> int {
        forms_reset_state();
        forms_cache_destroy();
        if (!repository) return bad_argument();
        return form_delete(repository, form, mode);
      });
}

int16_t FormStyle(uint32_t style, int16_t first, int16_t second, void* list, uint16_t flags) {
  return framed(
      call::FormStyle,
      [&] {
        trace_int(static_cast<long>(style));
        trace_int(first);
        trace_int(second);
        trace_pointer(list);
        trace_int(flags);
      },
      [&]() -> int {
        set_last_error(QZ_ERR_NOT_SUPPORTED);
        return -1;
      });
}

int16_t FormSearch(const char* repository, void* list, int16_t count, uint16_t flags) {
  return framed(
      call::FormSearch,
      [&] {
        trace_string(repository);
        trace_pointer(list);
        trace_int(count);
        trace_int(flags);
      },
      [&]() -> int {
        if (!repository || (count != 0 && !list)) return bad_argument();
        set_last_error(QZ_ERR_NOT_SUPPORTED);
        return -1;
      });
}

}  // extern "C"
