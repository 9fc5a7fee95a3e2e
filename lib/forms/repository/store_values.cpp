/*
 * Carries out single reads and writes on a repository store for callers that expect result codes
 * instead of exceptions. Each store operation runs as a lambda inside reported, which turns
 * anything raised into -1, so helpers such as checked_key and copy_part can simply raise. A reader
 * opens its store, fetches the raw bytes into a GrowString and decodes them from a cursor starting
 * at 0. A writer that needs an encoding builds the bytes first and opens the store read/write
 * afterwards, so a failing encoder never reaches the file. Store references are plain text work
 * and open no store.
 */
#include "lib/forms/repository/store_values.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "lib/base/errors.h"
#include "lib/base/memory.h"
#include "lib/base/settings_record.h"
#include "lib/forms/repository/repository_store.h"
#include "lib/forms/repository/repository_tree.h"
#include "lib/image/io/image_table.h"
#include "lib/image/model/bitmap_resize.h"
#include "qz40m32.h"

namespace qz {
namespace {

// Building a std::string from a null pointer is undefined, so a null key has to become an
// exception before it reaches joined or the store.
const char* checked_key(const char* key) {
  if (!key) raise_error(kErrBadSelector);
  return key;
}

// The size counts the closing NUL: a part of 7 characters needs a buffer of 8. The test for size <
// 1 stands before the cast, because a negative size would turn into a huge size_t and pass.
// Nothing is written when the part does not fit.
void copy_part(const std::string& part, char* buffer, int32_t size) {
  if (!buffer || size < 1 || part.size() + 1 > static_cast<size_t>(size)) raise_error(kErrBadSelector);
  std::memcpy(buffer, part.c_str(), part.size() + 1);
}

std::string joined(const char* key, const char* leaf) { return std::string(checked_key(key)) + leaf; }

}  // namespace

// ---- Store references ------------------------------------------------------------

bool split_store_text(const char* text, std::string& store_file, std::string& key) {
  // Both strings are assigned only after the second separator is found, so a false result leaves
  // them as they were.
  if (!text) return false;
  const std::string_view all(text);
  const std::string_view sep(kStoreSeparator);
  // A text shorter than the separator gives a shorter substr, which compares unequal and ends here
  // as well.
  if (all.substr(0, sep.size()) != sep) return false;
  // The search starts behind the first separator so that it is not found again. In " ##### a.rep
  // ##### /X" the second one is at 12: the file is the 5 characters from 7, "a.rep", and the key
  // starts at 12 + 7 = 19, "/X". A further separator stays part of the key.
  const size_t second = all.find(sep, sep.size());
  if (second == std::string_view::npos) return false;
  store_file.assign(all.substr(sep.size(), second - sep.size()));
  key.assign(all.substr(second + sep.size()));
  return true;
}

int split_store_reference(const char* text, char* store_file, int32_t store_size, char* key,
                          int32_t key_size) {
  return reported([&] {
    std::string first, second;
    if (!split_store_text(text, first, second)) {
      // The copy comes before the error code is set: a text too long for the key buffer leaves
      // through the exception, with kErrBadSelector as its code.
      copy_part(text ? text : "", key, key_size);
      set_last_error(QZ_ERR_BAD_ARGUMENT);
      return -1;
    }
    // Both parts are checked before either buffer is written.
    if (!store_file || store_size < 1 || first.size() + 1 > static_cast<size_t>(store_size)) {
      raise_error(kErrBadSelector);
    }
    if (!key || key_size < 1 || second.size() + 1 > static_cast<size_t>(key_size)) raise_error(kErrBadSelector);
    copy_part(first, store_file, store_size);
    copy_part(second, key, key_size);
    return 0;
  });
}

int forms_split_name(const char* text, char* store_file, int32_t store_size, char* key, int32_t key_size) {
  return split_store_reference(text, store_file, store_size, key, key_size);
}

// Must count exactly what make_store_reference writes, null parts as empty ones included. For
// "a.rep" and "/X" that is 14 + 5 + 2 + 1 = 22.
int32_t store_reference_length(const char* store_file, const char* key) {
  return 2 * kStoreSeparatorLength + static_cast<int32_t>(std::strlen(store_file ? store_file : "")) +
         static_cast<int32_t>(std::strlen(key ? key : "")) + 1;
}

int make_store_reference(const char* store_file, const char* key, char* buffer, int32_t size) {
  return reported([&] {
    const std::string text = std::string(kStoreSeparator) + (store_file ? store_file : "") + kStoreSeparator +
                             (key ? key : "");
    copy_part(text, buffer, size);
    return 0;
  });
}

// ---- Template images ------------------------------------------------------------------

int load_template_image(const char* store_file, const char* key) {
  return reported([&] {
    RepositoryStore store(store_file, 0);
    GrowString bytes(kTextGrowStep);
    store.ReadBytes(checked_key(key), bytes);
    // An empty value is answered here, before the decoder could fail on it with a different code.
    if (bytes.length() == 0) {
      set_last_error(kErrNoTemplateImage);
      return -1;
    }
    ImageRecord image;
    int32_t at = 0;
    // Blocks allocated while this id is set carry it, so it covers the decoding only. Both ways
    // out of the decoder put the old id back; otherwise later, unrelated allocations would be
    // marked as kept too.
    const int32_t old_id = mem_set_id(kKeepId);
    try {
      decode_image(bytes, image, at);
    } catch (...) {
      mem_set_id(old_id);
      throw;
    }
    mem_set_id(old_id);
    // The slot is taken after decoding, so a damaged value cannot leave an empty slot occupied.
    const int handle = alloc_image_slot();
    if (handle < 0) {
      // Until a slot takes it over, the bitmap belongs to the local record alone and has to be
      // freed by hand here.
      free_bitmap(image.bitmap, true);
      return -1;
    }
    ImageRecord* record = image_slot(handle);
    record->x_resolution = image.x_resolution;
    record->y_resolution = image.y_resolution;
    record->file_type = image.file_type;
    record->file_flags = image.file_flags;
    // From here on the slot owns the bitmap; the local record still points to it and must not free
    // it.
    record->bitmap = image.bitmap;
    return handle;
  });
}

int store_template_image(const char* store_file, const char* key, int handle) {
  return reported([&] {
    // The image is looked up and encoded before the store is opened, so a bad handle does not
    // create or change a store file.
    const ImageRecord* record = held_image_record(handle);
    if (!record) return -1;
    GrowString bytes(kTextGrowStep);
    encode_image(bytes, *record);
    RepositoryStore store(store_file, 1);
    store.WriteBytes(checked_key(key), bytes);
    return 0;
  });
}

int forms_load_image(const char* store_file, const char* key) { return load_template_image(store_file, key); }

int forms_save_image(const char* store_file, const char* key, int handle) {
  return store_template_image(store_file, key, handle);
}

// ---- Preprocessing settings ------------------------------------------------------------

int read_preprocessing(const char* store_file, const char* key, uint8_t* record, char* options, int size) {
  return reported([&] {
    if (!record) raise_error(kErrBadSelector);
    RepositoryStore store(store_file, 0);
    GrowString bytes(kTextGrowStep);
    store.ReadBytes(joined(key, "/Control").c_str(), bytes);
    uint8_t decoded[kSettingsRecordSize];
    // Decoding starts from a copy of the caller's record: fields the stored blob does not carry
    // keep the caller's values, and a failure in any later step leaves the caller's record
    // untouched.
    std::memcpy(decoded, record, sizeof decoded);
    int32_t at = 0;
    decode_settings_blob(bytes, at, decoded);
    std::vector<char> text;
    if (options && size > 0) {
      // The option text is read into a zero-filled copy of the same size, for the same reason as
      // the record. An empty vector means that no options were asked for.
      text.assign(static_cast<size_t>(size), '\0');
      store.Read(joined(key, "/StringOptions").c_str(), text.data(), size);
    }
    // The tag is tested after both reads and before either copy, so record and options are filled
    // together or not at all.
    if (settings_tag(decoded) != kSettingsTag) raise_error(kErrBadValue, "\nSTORED SETTINGS HAVE A BAD TAG");
    std::memcpy(record, decoded, sizeof decoded);
    // Copies all size bytes, not just the text, so the whole option buffer is overwritten up to
    // the given size.
    if (!text.empty()) std::memcpy(options, text.data(), text.size());
    return 0;
  });
}

int write_preprocessing(const char* store_file, const char* key, const uint8_t* record, const char* options) {
  return reported([&] {
    if (!record) raise_error(kErrBadSelector);
    GrowString bytes(kTextGrowStep);
    encode_settings_blob(bytes, record);
    // Both keys are built before the store is opened, so a null key raises without creating a
    // file.
    const std::string control = joined(key, "/Control");
    const std::string text = joined(key, "/StringOptions");
    RepositoryStore store(store_file, 1);
    store.WriteBytes(control.c_str(), bytes);
    store.Write(text.c_str(), options ? options : "");
    return 0;
  });
}

// ---- Typed values ------------------------------------------------------------------------

int count_forms(const char* store_file) {
  return reported([&] {
    RepositoryStore store(store_file, 0);
    return repository_form_count(store);
  });
}

int zone_list_count(const char* store_file, const char* key) {
  return reported([&] {
    RepositoryStore store(store_file, 0);
    // A missing value counts as an empty list. The key has passed checked_key here, so the read
    // below can use it directly.
    if (!store.ValueExists(checked_key(key))) return 0;
    GrowString bytes(kTextGrowStep);
    store.ReadBytes(key, bytes);
    if (bytes.length() == 0) return 0;
    // The cast makes this return an int like the two above; a lambda with a deduced return type
    // needs them all to agree.
    return static_cast<int>(zone_blob_count(bytes));
  });
}

int read_zone_list(const char* store_file, const char* key, uint8_t* zone_list) {
  return reported([&] {
    if (!zone_list) raise_error(kErrBadSelector);
    RepositoryStore store(store_file, 0);
    GrowString bytes(kTextGrowStep);
    store.ReadBytes(checked_key(key), bytes);
    int32_t at = 0;
    decode_zone_array(bytes, at, zone_list);
    return 0;
  });
}

int write_zone_list(const char* store_file, const char* key, const uint8_t* zone_list) {
  return reported([&] {
    if (!zone_list) raise_error(kErrBadSelector);
    GrowString bytes(kTextGrowStep);
    encode_zone_array(bytes, zone_list);
    RepositoryStore store(store_file, 1);
    store.WriteBytes(checked_key(key), bytes);
    return 0;
  });
}

int read_short_value(const char* store_file, const char* key, uint16_t* value) {
  return reported([&] {
    RepositoryStore store(store_file, 0);
    GrowString bytes(kTextGrowStep);
    store.ReadBytes(checked_key(key), bytes);
    int32_t at = 0;
    // The bytes 34 12 (hex) give 0x1234. The value is decoded before the pointer is looked at, so
    // a null pointer turns the call into a test whether the value can be read.
    const uint16_t v = get_u16(bytes, at);
    if (value) *value = v;
    return 0;
  });
}

int write_short_value(const char* store_file, const char* key, uint16_t value) {
  return reported([&] {
    GrowString bytes(kTextGrowStep);
    put_u16(bytes, value);
    RepositoryStore store(store_file, 1);
    store.WriteBytes(checked_key(key), bytes);
    return 0;
  });
}

int read_long_value(const char* store_file, const char* key, int32_t* value) {
  return reported([&] {
    RepositoryStore store(store_file, 0);
    // Uses the store's own integer read, not the byte decoding of read_short_value;
    // write_long_value is its counterpart.
    const int32_t v = store.Read(checked_key(key));
    if (value) *value = v;
    return 0;
  });
}

int write_long_value(const char* store_file, const char* key, int32_t value) {
  return reported([&] {
    RepositoryStore store(store_file, 1);
    store.Write(checked_key(key), value);
    return 0;
  });
}

int string_value_length(const char* store_file, const char* key) {
  return reported([&] {
    RepositoryStore store(store_file, 0);
    if (store.ValueExists(checked_key(key))) return static_cast<int>(store.ValueProperty(kValueSize, key));
    GrowString text(kTextGrowStep);
    store.Read(key, text);
    // Without a stored value the read supplies the default text. Its text_length leaves out the
    // NUL, hence the + 1: "abc" answers 4, the buffer size read_string_value needs for it.
    return static_cast<int>(text.text_length()) + 1;
  });
}

int read_string_value(const char* store_file, const char* key, char* buffer, int32_t size) {
  return reported([&] {
    if (!buffer || size < 1) raise_error(kErrBadSelector);
    RepositoryStore store(store_file, 0);
    store.Read(checked_key(key), buffer, size);
    return 0;
  });
}

int write_string_value(const char* store_file, const char* key, const char* text) {
  return reported([&] {
    RepositoryStore store(store_file, 1);
    store.Write(checked_key(key), text ? text : "");
    return 0;
  });
}

int read_form_id_record(const char* store_file, const char* key, FormIdThresholds* record) {
  return reported([&] {
    if (!record) raise_error(kErrBadSelector);
    RepositoryStore store(store_file, 0);
    GrowString bytes(kTextGrowStep);
    store.ReadBytes(checked_key(key), bytes);
    int32_t at = 0;
    decode_point(bytes, at, *record);
    return 0;
  });
}

int write_form_id_record(const char* store_file, const char* key, const FormIdThresholds& record) {
  return reported([&] {
    GrowString bytes(kTextGrowStep);
    encode_point(bytes, record);
    RepositoryStore store(store_file, 1);
    store.WriteBytes(checked_key(key), bytes);
    return 0;
  });
}

int blob_value_size(const char* store_file, const char* key) {
  return reported([&] {
    RepositoryStore store(store_file, 0);
    return static_cast<int>(store.ValueProperty(kValueSize, checked_key(key)));
  });
}

int read_blob_value(const char* store_file, const char* key, void* buffer, int32_t size) {
  return reported([&] {
    // A null buffer is accepted with size 0 only, where there is nothing to copy.
    if (size < 0 || (!buffer && size > 0)) raise_error(kErrBadSelector);
    RepositoryStore store(store_file, 0);
    store.Read(checked_key(key), buffer, 0, size);
    return static_cast<int>(size);
  });
}

int write_blob_value(const char* store_file, const char* key, const void* buffer, int32_t size) {
  return reported([&] {
    if (size < 0 || (!buffer && size > 0)) raise_error(kErrBadSelector);
    RepositoryStore store(store_file, 1);
    store.Write(checked_key(key), buffer, 0, size);
    return 0;
  });
}

int read_form_name(const char* store_file, int32_t form_index, char* buffer, int32_t size) {
  return reported([&] {
    RepositoryStore store(store_file, 0);
    GrowString form(kTextGrowStep);
    // The index is a position in the sorted directory listing, so it is turned into a name in the
    // same session that reads the value. An index kept across a form's creation, renaming or
    // deletion may point to another form.
    form_name_at(store, form_index, form);
    const std::string key = std::string(kFormsRoot) + form.c_str() + "/OldFormatName";
    std::string name;
    if (store.ValueExists(key.c_str())) {
      GrowString text(kTextGrowStep);
      store.Read(key.c_str(), text);
      name = text.c_str();  // the stored bytes up to their first NUL
    }
    const int32_t length = static_cast<int32_t>(name.size()) + 1;
    // The size query has to return before copy_part, which refuses size 0. For the name "Invoice"
    // it answers 8, and a second call with size 8 then fits exactly. A negative size goes on to
    // copy_part and raises.
    if (size == 0) return static_cast<int>(length);
    copy_part(name, buffer, size);
    return static_cast<int>(length);
  });
}

int write_form_name(const char* store_file, int32_t form_index, const char* text) {
  return reported([&] {
    RepositoryStore store(store_file, 1);
    GrowString form(kTextGrowStep);
    form_name_at(store, form_index, form);
    // Changes the display name only; the form's directory keeps its name, and with it its index.
    store.Write((std::string(kFormsRoot) + form.c_str() + "/OldFormatName").c_str(), text ? text : "");
    return 0;
  });
}

int dump_store(const char* store_file, const char* text_file) {
  return reported([&] {
    RepositoryStore store(store_file, 0);
    store.Dump(text_file, 1);
    return 0;
  });
}

}  // namespace qz
