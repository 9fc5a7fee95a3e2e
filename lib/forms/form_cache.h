// The forms cache: the extract sets of the most recently used forms, kept
// between calls so that a batch of filled forms of one template builds the
// template's zones and images once. One global list of at most 10 entries,
// the most recently used last, each keyed by the repository file name as
// the caller spelled it and the form's directory name (byte-for-byte,
// case-sensitive: two spellings of one file are two entries).
//
// The list is created by the first form_cache() and absent before and after
// form_cache_destroy(). Every read/write open of a repository destroys it
// (RepositoryStore), so a set never outlives a change of its repository;
// FormMaster and FormDelete empty it before they change anything.
//
// 4108 guards the list's invariants. A failure while a set is built leaves
// the entry without a set; the next use tries again.
#pragma once

#include <cstdint>
#include <string>

#include "lib/base/grow_array.h"
#include "lib/base/tb_exception.h"
#include "lib/forms/store/name_list.h"
#include "lib/forms/store/store_file_io.h"

namespace qz {

class ExtractSet;

struct FormCacheEntry {
  ExtractSet* set = nullptr;  // one reference, built on first use
  GrowString store_file{kTextGrowStep};
  GrowString form{kTextGrowStep};
};

class FormCache {
 public:
  FormCache();
  ~FormCache();
  FormCache(const FormCache&) = delete;
  FormCache& operator=(const FormCache&) = delete;

  int32_t count() const { return entries_.length(); }
  int32_t maximum() const { return maximum_; }
  // Entry i, the oldest first.
  FormCacheEntry& entry(int32_t i) { return *entries_[i]; }

  // Walks from the last entry to the first for the pair; a hit is moved
  // to the end, a miss appended (the oldest entry destroyed when the list
  // is full). The answer is the last entry.
  FormCacheEntry& Lookup(const char* store_file, const char* form);
  // Destroys every entry; the list stays, empty.
  void Clear();
  // Destroys the entries of that repository file (as spelled).
  void Drop(const char* store_file);
  // Every built set, from the last entry to the first, drops its zones'
  // images and its template images; entries and sets stay.
  void ReleaseImages();

 private:
  void append(const char* store_file, const char* form);
  static void destroy(FormCacheEntry* entry);

  GrowArray<FormCacheEntry*> entries_{10};
  int32_t maximum_ = 10;
};

// The list, created empty when absent.
FormCache& form_cache();
// The list when it exists, else null (nothing is created).
FormCache* form_cache_if_present();
FormCacheEntry& form_cache_lookup(FormCache& cache, const char* store_file, const char* form);
// The entry's set, built from the repository (ExtractSet of the store file
// and form) on first use, with one reference for the caller: the caller
// releases it (ExtractSet::Release) when done, so a cache destroyed while
// the set is in use (a read/write open from a message callback) does not
// destroy it under its user.
ExtractSet* form_cache_set(FormCacheEntry& entry);
void form_cache_clear();
void form_cache_destroy();
void form_cache_release_images();
void form_cache_drop(const char* store_file);

// A new handle with the image value at key of the repository file, as
// load_template_image gives it. The last image so loaded is kept beside
// the list with the stamp of the file's snapshot it was read from (the
// store's own cache: device, inode, length and times, and no store of
// this process writing it), and copied again while the file's snapshot
// has that stamp, rather than read and decoded anew. Kept only when the
// file was served from a snapshot; dropped with the list's images
// (form_cache_release_images) and with the list (form_cache_clear,
// form_cache_destroy: every read/write open of a repository). -1 with the
// last-error word set as load_template_image sets it.
int form_cache_template_image(const char* store_file, const char* key);
// The same image lent to a form run that only reads it: the kept image
// itself when it may be served (no copy is made), else the image loaded,
// which the run gives back to be kept. Given back when the object goes:
// kept for the next run when the file's snapshot had a stamp when it was
// read and nothing dropped the kept template meanwhile (the cache emptied,
// a read/write open, FreeAllImages), else freed.
class LentTemplate {
 public:
  LentTemplate() = default;
  ~LentTemplate();
  LentTemplate(const LentTemplate&) = delete;
  LentTemplate& operator=(const LentTemplate&) = delete;
  // The handle, or -1 with the last-error word set as
  // load_template_image sets it.
  int16_t Load(const char* store_file, const char* key);
  int16_t handle() const { return handle_; }

 private:
  int16_t handle_ = -1;
  const void* record_ = nullptr;
  unsigned slot_generation_ = 0;
  uint64_t drops_ = 0;  // the kept template's drops when lent
  bool keep_ = false;
  std::string store_file_;
  std::string key_;
  StoreFileStamp stamp_;
};

// Test hook: on, form_cache_template_image loads and decodes the image
// every time, the way the kept copy is checked against.
void form_template_loaded_each_time_for_tests(bool on);
// Test hook: on, the form run takes a copy (form_cache_template_image)
// rather than the lent template.
void form_template_copied_for_tests(bool on);

// Holds the reference form_cache_set hands out and releases it on every
// path out of the holder's scope.
class HeldExtractSet {
 public:
  explicit HeldExtractSet(ExtractSet* set) : set_(set) {}
  ~HeldExtractSet();
  HeldExtractSet(const HeldExtractSet&) = delete;
  HeldExtractSet& operator=(const HeldExtractSet&) = delete;
  ExtractSet* get() const { return set_; }
  ExtractSet& operator*() const { return *set_; }
  ExtractSet* operator->() const { return set_; }

 private:
  ExtractSet* set_;
};

}  // namespace qz
