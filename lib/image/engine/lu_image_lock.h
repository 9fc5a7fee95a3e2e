// Access to a live image object for the length of one operation: locks the
// handle, checks the magic word and the record checksum, and on release
// stores the new checksum and unlocks.
#pragma once

#include "lib/image/engine/lu_internal.h"

namespace qz::lu {

class LockedImage {
 public:
  explicit LockedImage(LuHandle handle);
  ~LockedImage();
  LockedImage(const LockedImage&) = delete;
  LockedImage& operator=(const LockedImage&) = delete;

  ImageObject* get() const { return image_; }
  ImageObject* operator->() const { return image_; }
  // 11009 or 11060 when get() is null.
  int32_t error() const { return error_; }

 private:
  LuHandle handle_;
  ImageObject* image_ = nullptr;
  int32_t error_ = 0;
};

}  // namespace qz::lu
