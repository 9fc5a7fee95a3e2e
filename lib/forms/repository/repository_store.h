// The store through which every forms operation opens a repository file.
// It fills the store's hooks: the root directories of a new repository,
// the chain of fallback paths a missing value is looked for along (a zone's
// or group's parameter, then the form's default, then the repository-wide
// default) and the built-in defaults at the chains' ends. Defaults are never
// written into the file; a value stored at a higher level overrides the
// built-in one for everything below it.
#pragma once

#include <cstdint>

#include "lib/forms/store/table_store.h"

namespace qz {

// Root directories of a repository.
constexpr const char* kFormsRoot = "/TBX/Forms/";
constexpr const char* kFingerprintsRoot = "/FormID/Fingerprints/";

class RepositoryStore : public TableStore {
 public:
  // Opens the file: mode 0 read-only, any other read/write (a missing file
  // is created with the root directories). A read/write open destroys the
  // forms cache, whether anything is then written or not.
  RepositoryStore(const char* file_name, int32_t mode);
  RepositoryStore(const GrowString& file_name, int32_t mode);

  void OnFileCreated() override;
  // The next path of the chain (ending in '/'), or the empty text at the
  // chain's end. An empty path or one without the trailing '/' raises 4103,
  // as in the default hooks below.
  void NextFallbackPath(const GrowString& path, GrowString& next) override;
  int32_t DefaultBlob(const GrowString& path, GrowString& bytes) override;
  // offset + length beyond the default's size (or negative) raises 4103.
  int32_t DefaultBinary(const GrowString& path, void* buffer, int32_t offset, int32_t length) override;
  int32_t DefaultString(const GrowString& path, GrowString& text) override;
  // Copies at most length bytes of the default text (no NUL added when the
  // text fills them); a null buffer or a length below 1 raises 4103.
  int32_t DefaultStringBuffer(const GrowString& path, char* buffer, int32_t length) override;
  int32_t DefaultLong(const GrowString& path, int32_t* value) override;
};

}  // namespace qz
