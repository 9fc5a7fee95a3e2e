// Form identification and form repository exports: FormMaster, FormId,
// FindAnchor, SetFormId, GetFormId, FormDelete, FormStyle, FormSearch.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/base/errors.h"
#include "lib/base/messages.h"
#include "lib/base/tb_exception.h"
#include "lib/clean/align_info.h"
#include "lib/forms/forms_state.h"
#include "lib/forms/identify/form_identifier.h"
#include "lib/forms/repository/form_lists.h"
#include "lib/forms/repository/item_codes.h"
#include "lib/forms/repository/marksense_definition.h"
#include "lib/forms/repository/qi_blob.h"
#include "lib/forms/repository/repository_store.h"
#include "lib/forms/repository/repository_tree.h"
#include "lib/forms/repository/store_values.h"
#include "lib/forms/zone_interface.h"
#include "lib/forms/store/name_list.h"
#include "lib/frame/exports/form_results.h"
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

// Joins the code and the -1 in one expression, so that a body can refuse with a single return.
int bad_argument() {
  set_last_error(QZ_ERR_BAD_ARGUMENT);
  return -1;
}

// Stores the two identification thresholds of a form, training its fingerprint first unless the
// handle is -2. A handle of -1 trains from the template image kept in the repository, and another
// handle trains from that image. The thresholds are written last, so a failed training leaves them
// unchanged, while a failure to write them leaves the new fingerprint in place.
int set_form_id(int16_t handle, const char* repository, int16_t form, const int16_t* id) {
  int16_t image = handle;
  int16_t loaded = -1;
  if (handle != -2) {
    if (handle == -1) {
      char key[kKeyBufferSize];
      if (form_key_for_code(repository, form, 61, key, kKeyBufferSize) != 0) return -1;
      loaded = static_cast<int16_t>(load_template_image(repository, key));
      // The item under code 61 is tried first and the one under code 2 is used when it does not
      // load. The key buffer is reused, so the second key replaces the first.
      if (loaded < 0) {
        if (form_key_for_code(repository, form, 2, key, kKeyBufferSize) != 0) return -1;
        loaded = static_cast<int16_t>(load_template_image(repository, key));
        if (loaded < 0) return -1;
      }
      image = loaded;
    }
    const int16_t trained = store_fingerprint(image, repository, form);
    // Freed before the training result is tested, so that both outcomes release the loaded image.
    // An image passed in by the caller leaves loaded at -1 and is not freed.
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
  // Index and name are declared outside the lambda because they are needed after the store has
  // been closed. The index can only be looked up once the form's directory has been created.
  int32_t index = -1;
  std::string name;
  if (reported([&] {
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
  // The remaining steps take the repository by name, not the open store, so they come after
  // CloseStore.
  const std::string form = std::string(kFormsRoot) + name;
  if (handle >= 0 && store_template_image(repository, (form + "/Template/Image.Compressed").c_str(), handle) != 0) {
    return -1;
  }
  // An absent or empty control name skips the preprocessing and still succeeds. A control file
  // that does not load is reported as kErrNotInTable, replacing the code LoadControl may have set.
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

// The image file is an input or an output, depending on the handle. With -1 it is loaded to become
// the template; with an image handle, that image is first saved to the file and then used as the
// template. With -1 and no file name, the form is created without a template.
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
  // Only an image loaded here is freed, and that happens whether or not the form was created.
  if (loaded >= 0) FreeImage(loaded);
  return result;
}

// Both thresholds are read into a local record first, so the caller's array is untouched when the
// key or the record can not be had.
int get_form_id(const char* repository, int16_t form, int16_t* id) {
  char key[kKeyBufferSize];
  if (form_key_for_code(repository, form, 56, key, kKeyBufferSize) != 0) return -1;
  FormIdThresholds record;
  if (read_form_id_record(repository, key, &record) != 0) return -1;
  id[0] = static_cast<int16_t>(record.first);
  id[1] = static_cast<int16_t>(record.second);
  return 0;
}

// The names are collected before the first deletion, so the loop does not depend on a list that
// changes under it. It runs from the last name to the first, and an empty list does nothing.
void delete_prints(RepositoryStore& store, const char* form) {
  NameList prints;
  list_form_fingerprints(store, form, prints);
  for (int32_t i = prints.count() - 1; i >= 0; --i) delete_fingerprint(store, prints[i].c_str());
}

// Mode 0 deletes the fingerprints and the directory and renumbers the forms; 128 does the same
// without renumbering. Mode 2 deletes the fingerprints only, and mode 1 only resets the mark-sense
// data. Other values are refused before the repository is touched.
int form_delete(const char* repository, int32_t form, uint16_t mode) {
  if (mode != 0 && mode != 1 && mode != 2 && mode != 128) return bad_argument();
  if (mode == 1) {
    return reported([&] {
      reset_form_marksense(repository, form);
      return 0;
    });
  }
  return reported([&] {
    invalidate_connections(repository);
    RepositoryStore store(repository, 1);
    GrowString name(kTextGrowStep);
    // The index is turned into a name while the form still exists; the deletions and the
    // renumbering below all work from that name.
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

// ---- FormInfo --------------------------------------------------------------

constexpr int32_t kWriteBits = 0x300;

// The size protocol of variable-sized reads, and of fixed-size (2, 4 or 6
// byte) reads and writes: true when the caller's size holds needed; else
// the answer is in result (needed for a size of 0, -1 with 4009 otherwise).
bool size_holds(int32_t needed, int16_t size, int& result) {
  // With 6 bytes needed, a size of 6 or more passes, a size of 0 puts 6 in result, and a size of 4
  // gives -1. Callers return result as it stands when this is false.
  if (size >= needed) return true;
  if (size == 0) {
    result = needed;
  } else {
    set_last_error(kErrBufferTooSmall);
    result = -1;
  }
  return false;
}


// Asks for the stored size first, so that a caller can pass 0 to learn it and then call again with
// a buffer. An empty value succeeds with 0 and does not touch the buffer.
int read_blob_item(const char* repository, const char* key, uint8_t* buffer, int16_t size) {
  const int needed = blob_value_size(repository, key);
  if (needed < 0) return -1;
  int result = 0;
  if (!size_holds(needed, size, result)) return result;
  if (needed > 0 && read_blob_value(repository, key, buffer, needed) < 0) return -1;
  return needed;
}

// The zone list of the form's extract zones (or mark-sense zones) as they
// are now, with the size protocol; the list built is released on every path.
int current_zone_list(const char* repository, int32_t form, bool extract, uint8_t* buffer, int16_t size) {
  uint8_t* list = nullptr;
  const int16_t built = extract ? list_extract_zones(repository, static_cast<int16_t>(form), &list)
                                : list_mark_sense_zones(repository, static_cast<int16_t>(form), &list);
  if (built != 0) {
    std::free(list);
    return -1;
  }
  // A 16-bit count is followed by 14 bytes for each zone. A list that starts with 03 00 holds 3
  // zones and needs 2 + 14 * 3 = 44 bytes.
  const int32_t needed = 2 + 14 * static_cast<int16_t>(list[0] | list[1] << 8);
  int result = 0;
  if (size_holds(needed, size, result)) {
    std::memcpy(buffer, list, static_cast<size_t>(needed));
    result = needed;
  }
  std::free(list);
  return result;
}

// Reads or writes one item of a form, chosen by command. A successful write answers with the
// caller's size or, for fixed-width items, with that width. Numbers cross the buffer low byte
// first, whatever the byte order of the machine.
int form_info(const char* repository, int32_t form, uint32_t command, uint8_t* buffer, int16_t size) {
  // A negative size is too small for every read and no byte count for any
  // write.
  if (size < 0) {
    set_last_error(kErrBufferTooSmall);
    return -1;
  }
  // The count belongs to the whole repository, so form is not used. A count of 300 is stored as
  // the bytes 2C 01.
  if (command == 1) {
    int result = 0;
    if (!size_holds(2, size, result)) return result;
    const int n = count_forms(repository);
    if (n < 0) return -1;
    buffer[0] = static_cast<uint8_t>(n);
    buffer[1] = static_cast<uint8_t>(n >> 8);
    return 2;
  }
  // Either of the two bits makes the command a write, and the rest is the item code: 0x106 and
  // 0x206 both write item 6, while 6 reads it.
  const bool write = (command & kWriteBits) != 0;
  const int32_t code = static_cast<int32_t>(command & ~static_cast<uint32_t>(kWriteBits));
  char key[kKeyBufferSize];
  const auto keyed = [&](int32_t c) { return parameter_key(repository, form, c, key, kKeyBufferSize) == 0; };
  const auto get16 = [&](int at) { return static_cast<uint16_t>(buffer[at] | buffer[at + 1] << 8); };
  const auto put16 = [&](int at, uint16_t v) {
    buffer[at] = static_cast<uint8_t>(v);
    buffer[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  const char* text = reinterpret_cast<const char*>(buffer);
  int sized = 0;  // the answer of a size that does not hold an item
  switch (code) {
    case 1:
      return -1;  // 0x101 / 0x201: no command
    // These items are too large or too structured for the buffer, so it carries text instead. A
    // write takes a file name and stores the contents of that file: a control file for 11 and 12,
    // an image for the others. A read answers with a reference to the stored item.
    case 2:
    case 60:
    case 61:
    case 11:
    case 12: {
      if (!keyed(code)) return -1;
      if (write) {
        // The text is used as a C string below, so its terminator must lie within the size the
        // caller gave.
        if (!buffer || !memchr(buffer, 0, static_cast<size_t>(size))) return bad_argument();
        if (code == 11 || code == 12) {
          uint8_t record[256] = {};
          char options[256] = {};
          if (LoadControl(record, options, 256, text) != 0) return -1;
          return write_preprocessing(repository, key, record, options) == 0 ? size : -1;
        }
        const int16_t image = TbLoadImage(text, "");
        if (image < 0) return -1;
        const int r = store_template_image(repository, key, image);
        FreeImage(image);
        return r == 0 ? size : -1;
      }
      const int needed = store_reference_length(repository, key);
      int result = 0;
      if (!size_holds(needed, size, result)) return result;
      return make_store_reference(repository, key, reinterpret_cast<char*>(buffer), size) == 0 ? needed : -1;
    }
    case 4: {
      if (!keyed(code)) return -1;
      if (write) return write_zone_list(repository, key, buffer) == 0 ? size : -1;
      const int n = zone_list_count(repository, key);
      if (n < 0) return -1;
      int result = 0;
      // An empty list does not go through size_holds: a size query answers 0, not the 2 bytes of a
      // bare count, and a real buffer is refused.
      if (n == 0) {
        if (size == 0) return 0;
        set_last_error(kErrBufferTooSmall);
        return -1;
      }
      if (!size_holds(14 * n + 2, size, result)) return result;
      put16(0, static_cast<uint16_t>(n));
      return read_zone_list(repository, key, buffer) == 0 ? 14 * n + 2 : -1;
    }
    // Built from the form's present zones rather than read from a stored item, hence read-only.
    case 5:
    case 8: {
      if (write) {
        set_last_error(QZ_ERR_NOT_SUPPORTED);
        return -1;
      }
      return current_zone_list(repository, form, code == 5, buffer, size);
    }
    case 6: {
      if (!keyed(code)) return -1;
      if (!size_holds(2, size, sized)) return sized;
      if (write) return write_short_value(repository, key, get16(0)) == 0 ? 2 : -1;
      uint16_t v = 0;
      if (read_short_value(repository, key, &v) != 0) return -1;
      put16(0, v);
      return 2;
    }
    // Three 16-bit values kept under codes 13, 14 and 15, at buffer offsets 0, 2 and 4. They are
    // handled one at a time, so a failure part way leaves the earlier ones already transferred.
    case 9: {
      if (!size_holds(6, size, sized)) return sized;
      for (int i = 0; i < 3; ++i) {
        if (!keyed(13 + i)) return -1;
        if (write) {
          if (write_short_value(repository, key, get16(2 * i)) != 0) return -1;
        } else {
          uint16_t v = 0;
          if (read_short_value(repository, key, &v) != 0) return -1;
          put16(2 * i, v);
        }
      }
      return 6;
    }
    case 10:
      if (write) return write_form_name(repository, form, text) == 0 ? size : -1;
      return read_form_name(repository, form, reinterpret_cast<char*>(buffer), size);
    case 53:
      if (!keyed(code)) return -1;
      if (write) return write_blob_value(repository, key, buffer, size) == 0 ? size : -1;
      return read_blob_item(repository, key, buffer, size);
    case 55:
      if (write) {
        // Dropped before the fingerprint is written, so that an identifier made earlier does not
        // outlive the data it was made with.
        discard_identifier();
        return reported([&] {
          write_form_fingerprint(repository, form, buffer, size);
          return static_cast<int>(size);
        });
      }
      if (!keyed(code)) return -1;
      return read_blob_item(repository, key, buffer, size);
    // Two stored values are presented as one bit field: bit 0 for code 65 and bit 1 for code 66.
    // Writing 3 stores 30 under code 65 and 1 under code 66. A read tests for non-zero only, so it
    // gives 3 again. Both keys are built before anything is written.
    case 62: {
      char wide[kKeyBufferSize];
      if (!keyed(65) || parameter_key(repository, form, 66, wide, kKeyBufferSize) != 0) return -1;
      if (!size_holds(2, size, sized)) return sized;
      if (write) {
        if (write_long_value(repository, wide, (buffer[0] & 2) ? 1 : 0) != 0) return -1;
        return write_long_value(repository, key, (buffer[0] & 1) ? 30 : 0) == 0 ? 2 : -1;
      }
      int32_t super = 0, wide_value = 0;
      if (read_long_value(repository, wide, &wide_value) != 0 || read_long_value(repository, key, &super) != 0) {
        return -1;
      }
      put16(0, static_cast<uint16_t>((wide_value ? 2 : 0) | (super ? 1 : 0)));
      return 2;
    }
    case 63:
    case 64: {
      if (!keyed(code)) return -1;
      if (write) return write_string_value(repository, key, text) == 0 ? size : -1;
      const int needed = string_value_length(repository, key);
      if (needed < 0) return -1;
      int result = 0;
      if (!size_holds(needed, size, result)) return result;
      return read_string_value(repository, key, reinterpret_cast<char*>(buffer), size) < 0 ? -1 : needed;
    }
    case 67: case 68: case 69: case 70: case 71: case 72: case 73: case 74: case 75: case 79: {
      if (write && (code == 71 || code == 72 || code == 79)) discard_identifier();
      if (!keyed(code)) return -1;
      if (!size_holds(4, size, sized)) return sized;
      if (write) {
        // Bytes 10 27 00 00 give 10000. The top byte is widened to unsigned first, because
        // shifting a value of 128 or more by 24 would overflow a signed int.
        const int32_t v = static_cast<int32_t>(buffer[0] | buffer[1] << 8 | buffer[2] << 16 |
                                               static_cast<uint32_t>(buffer[3]) << 24);
        return write_long_value(repository, key, v) == 0 ? 4 : -1;
      }
      int32_t v = 0;
      if (read_long_value(repository, key, &v) != 0) return -1;
      for (int i = 0; i < 4; ++i) buffer[i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
      return 4;
    }
    case 76:
    case 77:
    case 78: {
      // Counts of the form's name lists; a write reads as well.
      if (!size_holds(4, size, sized)) return sized;
      // The code picks which one of the three lists is filled; its length is then returned as four
      // bytes, low byte first.
      return reported([&] {
        RepositoryStore store(repository, 0);
        GrowString name(kTextGrowStep);
        form_name_at(store, form, name);
        NameList list;
        if (code == 76) read_mark_sense_zone_names(store, name.c_str(), list);
        if (code == 77) read_extract_zone_names(store, name.c_str(), list);
        if (code == 78) read_group_names(store, name.c_str(), list);
        const uint32_t n = static_cast<uint32_t>(list.count());
        for (int i = 0; i < 4; ++i) buffer[i] = static_cast<uint8_t>(n >> (8 * i));
        return 4;
      });
    }
    case 99:
      if (!write) {
        set_last_error(kErrDumpNeedsWrite);
        return -1;
      }
      return dump_store(repository, text) == 0 ? size : -1;
    default:
      // User-defined items are blobs, with their own key builder in place of parameter_key.
      if (code >= 100 && code <= 255) {
        if (user_defined_key(repository, static_cast<int16_t>(form), code, key, kKeyBufferSize) != 0) return -1;
        if (write) return write_blob_value(repository, key, buffer, size) == 0 ? size : -1;
        return read_blob_item(repository, key, buffer, size);
      }
      return -1;  // the export's 4006 stays
  }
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
        // Set again so that identify_form starts with this code whatever the image lookup left.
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
        // The forms state and cache are cleared before the arguments are checked, so even a
        // refused call drops them.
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
        // Mode 2 does no search: it marks each listed anchor as found and succeeds, also when the
        // list is null or its count is not positive.
        if (mode == 2) {
          if (anchors) {
            uint8_t* list = static_cast<uint8_t*>(anchors);
            const int32_t count = static_cast<int16_t>(list[0] | list[1] << 8);
            for (int32_t i = 0; i < count; ++i) {
              // Skips the count, then steps over whole entries of 14 bytes. The field of entry 0
              // is at byte 12 and that of entry 1 at byte 26.
              uint8_t* field = list + 2 + (i * kAnchorFields + kAnchorFound) * 2;
              field[0] = 1;
              field[1] = 0;
            }
          }
          return 0;
        }
        AlignTransform t;
        const int16_t r = find_anchor(handle, second, &t, static_cast<int16_t>(mode & 0xFFFF));
        // Mode 2 itself has already returned, so the mask matters for 130: without bit 128 it is
        // 2, and no transform is written.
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
        // As unsigned values, -1 is 65535 and -2 is 65534. These two pass without a lookup because
        // set_form_id gives them meanings of their own; -3 is 65533 and is looked up like a
        // handle.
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
        // Cleared ahead of the deletion, so that nothing held from before refers to a form that is
        // gone or renumbered.
        forms_reset_state();
        forms_cache_destroy();
        if (!repository) return bad_argument();
        return form_delete(repository, form, mode);
      });
}

int16_t FormInfo(const char* forms, int32_t form, int16_t unused, uint32_t command, void* buffer,
                 int16_t size) {
  return framed(
      call::FormInfo,
      [&] {
        trace_string(forms);
        trace_int(static_cast<long>(form));
        trace_int(unused);
        trace_int(static_cast<long>(command));
        trace_pointer(buffer);
        trace_int(size);
      },
      [&]() -> int {
        forms_reset_state();
        set_last_error(QZ_ERR_BAD_ARGUMENT);
        // A null buffer is accepted only with a size of 0, the size query.
        if (!forms || (size != 0 && !buffer)) return -1;
        return form_info(forms, form, command, static_cast<uint8_t*>(buffer), size);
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
      [&]() -> int { return not_available(); });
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
        // Arguments are checked first, so a bad call gets the argument code and a good one gets
        // QZ_ERR_NOT_SUPPORTED.
        if (!repository || (count != 0 && !list)) return bad_argument();
        return not_available();
      });
}

}  // extern "C"
