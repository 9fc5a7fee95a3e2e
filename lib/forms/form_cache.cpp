#include "lib/forms/form_cache.h"

#include <cstring>
#include <memory>
#include <string>

#include "lib/base/errors.h"
#include "lib/base/test_hooks.h"
#include "lib/forms/repository/store_values.h"
#include "lib/forms/store/store_snapshots.h"
#include "lib/forms/zones/extract.h"
#include "lib/image/io/image_table.h"
#include "qz40m32.h"

namespace qz {
namespace {

FormCache* g_cache = nullptr;

// The last template image loaded, with what it was read from. The copy is
// a handle of its own, known by its record and the slot's generation: an
// image freed behind the forms' back (FreeImage of that handle) is never
// taken for it.
struct KeptTemplate {
  std::string store_file;
  std::string key;
  StoreFileStamp stamp;
  int16_t handle = -1;
  const ImageRecord* record = nullptr;
  unsigned generation = 0;

  bool held() const {
    return handle >= 0 && image_slot(handle) == record && image_slot_generation(handle) == generation;
  }
};

// Never destroyed: the forms state may be torn down by other statics'
// destructors at exit.
KeptTemplate& kept_template() {
  static auto* kept = new KeptTemplate;
  return *kept;
}

// Times the kept template was dropped: a template lent before a drop is
// not kept when given back.
uint64_t g_template_drops = 0;

void drop_kept_template() {
  ++g_template_drops;
  KeptTemplate& kept = kept_template();
  const bool held = kept.held();
  const int16_t handle = kept.handle;
  kept = KeptTemplate{};
  if (held) {
    const int32_t code = last_error();
    FreeImage(handle);
    set_last_error(code);
  }
}

bool same(const GrowString& text, const char* other) {
  return std::strcmp(text.c_str(), other ? other : "") == 0;
}

}  // namespace

FormCache::FormCache() = default;

FormCache::~FormCache() { Clear(); }

void FormCache::destroy(FormCacheEntry* entry) {
  if (!entry) return;
  ExtractSet* set = entry->set;
  entry->set = nullptr;
  delete entry;
  if (set) set->Release();
}

void FormCache::append(const char* store_file, const char* form) {
  if (maximum_ < 1) raise_error(kErrNotInTable);
  if (entries_.length() >= maximum_) {
    FormCacheEntry* oldest = entries_[0];
    for (int32_t i = 1; i < entries_.length(); ++i) entries_[i - 1] = entries_[i];
    entries_.SetLength(entries_.length() - 1);
    destroy(oldest);
  }
  if (entries_.length() >= maximum_) raise_error(kErrNotInTable);
  auto* entry = new FormCacheEntry;
  entry->store_file.assign_text(store_file ? store_file : "");
  entry->form.assign_text(form ? form : "");
  try {
    entries_.push_back(entry);
  } catch (...) {
    delete entry;
    throw;
  }
}

FormCacheEntry& FormCache::Lookup(const char* store_file, const char* form) {
  int32_t found = -1;
  for (int32_t i = entries_.length(); i-- > 0 && found < 0;) {
    if (same(entries_[i]->store_file, store_file) && same(entries_[i]->form, form)) found = i;
  }
  if (found < 0) {
    append(store_file, form);
  } else if (found != entries_.length() - 1) {
    FormCacheEntry* hit = entries_[found];
    for (int32_t i = found + 1; i < entries_.length(); ++i) entries_[i - 1] = entries_[i];
    entries_[entries_.length() - 1] = hit;
  }
  if (entries_.empty()) raise_error(kErrNotInTable);
  return *entries_.back();
}

void FormCache::Clear() {
  // Taken out of the list first: a set's destruction can run no code that
  // reaches the list, but the list is never seen half torn down either.
  GrowArray<FormCacheEntry*> gone(0);
  gone.swap(entries_);
  entries_.set_grow_step(10);
  for (int32_t i = gone.length(); i-- > 0;) destroy(gone[i]);
}

void FormCache::Drop(const char* store_file) {
  for (int32_t i = entries_.length(); i-- > 0;) {
    if (!same(entries_[i]->store_file, store_file)) continue;
    FormCacheEntry* entry = entries_[i];
    for (int32_t k = i + 1; k < entries_.length(); ++k) entries_[k - 1] = entries_[k];
    entries_.SetLength(entries_.length() - 1);
    destroy(entry);
  }
}

void FormCache::ReleaseImages() {
  for (int32_t i = entries_.length(); i-- > 0;) {
    if (entries_[i]->set) entries_[i]->set->ReleaseImages();
  }
}

FormCache& form_cache() {
  if (!g_cache) g_cache = new FormCache;
  return *g_cache;
}

FormCache* form_cache_if_present() { return g_cache; }

FormCacheEntry& form_cache_lookup(FormCache& cache, const char* store_file, const char* form) {
  return cache.Lookup(store_file, form);
}

ExtractSet* form_cache_set(FormCacheEntry& entry) {
  if (!entry.set) entry.set = new ExtractSet(entry.store_file.c_str(), entry.form.c_str());
  entry.set->AddRef();
  return entry.set;
}

void form_cache_clear() {
  drop_kept_template();
  if (g_cache) g_cache->Clear();
}

void form_cache_destroy() {
  drop_kept_template();
  FormCache* cache = g_cache;
  g_cache = nullptr;
  delete cache;
}

void form_cache_release_images() {
  drop_kept_template();
  if (g_cache) g_cache->ReleaseImages();
}

void form_template_loaded_each_time_for_tests(bool on) { test_hooks().form_template_loaded_each_time = on; }
void form_template_copied_for_tests(bool on) { test_hooks().form_template_copied = on; }

int form_cache_template_image(const char* store_file, const char* key) {
  if (test_hooks().form_template_loaded_each_time || !store_file || !key) {
    return load_template_image(store_file, key);
  }
  KeptTemplate& kept = kept_template();
  const std::shared_ptr<const StoreSnapshot> snapshot = store_snapshot_of_name(store_file);
  if (snapshot && kept.held() && kept.stamp == snapshot->stamp && kept.store_file == store_file && kept.key == key) {
    const int16_t copy = ImageDuplicate(kept.handle);
    if (copy >= 0) return copy;
  }
  const int handle = load_template_image(store_file, key);
  if (handle < 0 || !snapshot) return handle;
  // A copy is kept for the next run; without room for it the image is
  // only not kept.
  const int32_t code = last_error();
  drop_kept_template();
  const int16_t copy = ImageDuplicate(static_cast<int16_t>(handle));
  if (copy >= 0) {
    try {
      kept.store_file = store_file;
      kept.key = key;
      kept.stamp = snapshot->stamp;
      kept.record = image_slot(copy);
      kept.generation = image_slot_generation(copy);
      kept.handle = copy;
    } catch (...) {
      kept = KeptTemplate{};
      FreeImage(copy);
    }
  }
  set_last_error(code);
  return handle;
}

void form_cache_drop(const char* store_file) {
  if (g_cache) g_cache->Drop(store_file);
}

HeldExtractSet::~HeldExtractSet() {
  if (!set_) return;
  try {
    set_->Release();
  } catch (const TbException&) {
    // A count outside its range is a fault of the holder's user, reported
    // where the reference was taken; a destructor does not throw.
  }
}

}  // namespace qz

namespace qz {

int16_t LentTemplate::Load(const char* store_file, const char* key) {
  if (handle_ >= 0 || test_hooks().form_template_loaded_each_time || !store_file || !key) {
    if (handle_ >= 0) return handle_;
    handle_ = static_cast<int16_t>(load_template_image(store_file, key));
    record_ = handle_ >= 0 ? image_slot(handle_) : nullptr;
    slot_generation_ = handle_ >= 0 ? image_slot_generation(handle_) : 0;
    return handle_;
  }
  KeptTemplate& kept = kept_template();
  const std::shared_ptr<const StoreSnapshot> snapshot = store_snapshot_of_name(store_file);
  if (snapshot && kept.held() && kept.stamp == snapshot->stamp && kept.store_file == store_file && kept.key == key) {
    // Taken out of the cache while lent.
    handle_ = kept.handle;
    record_ = kept.record;
    slot_generation_ = kept.generation;
    store_file_ = std::move(kept.store_file);
    key_ = std::move(kept.key);
    stamp_ = kept.stamp;
    kept = KeptTemplate{};
    keep_ = true;
    drops_ = g_template_drops;
    return handle_;
  }
  const int handle = load_template_image(store_file, key);
  if (handle < 0) return -1;
  handle_ = static_cast<int16_t>(handle);
  record_ = image_slot(handle_);
  slot_generation_ = image_slot_generation(handle_);
  if (snapshot) {
    const int32_t code = last_error();
    drop_kept_template();
    set_last_error(code);
    try {
      store_file_ = store_file;
      key_ = key;
      stamp_ = snapshot->stamp;
      keep_ = true;
    } catch (...) {
      keep_ = false;
    }
    drops_ = g_template_drops;
  }
  return handle_;
}

LentTemplate::~LentTemplate() {
  if (handle_ < 0) return;
  // An image freed behind the run's back is left alone.
  if (image_slot(handle_) != record_ || image_slot_generation(handle_) != slot_generation_) return;
  if (keep_ && drops_ == g_template_drops && !test_hooks().form_template_loaded_each_time) {
    KeptTemplate& kept = kept_template();
    if (!kept.held()) {
      kept.store_file = std::move(store_file_);
      kept.key = std::move(key_);
      kept.stamp = stamp_;
      kept.record = static_cast<const ImageRecord*>(record_);
      kept.generation = slot_generation_;
      kept.handle = handle_;
      return;
    }
  }
  const int32_t code = last_error();
  FreeImage(handle_);
  set_last_error(code);
}

}  // namespace qz
