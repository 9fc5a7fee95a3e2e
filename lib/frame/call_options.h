// The caller's option words of one export call.
#pragma once

#include "lib/base/options.h"

namespace qz {

// Applies the caller's option words (null: none) and takes them out of the
// option store again when undone or when the scope ends, however it ends.
class CallOptions {
 public:
  explicit CallOptions(const char* options) : applied_(options != nullptr) {
    if (applied_) apply_call_options(options);
  }
  ~CallOptions() { undo(); }
  CallOptions(const CallOptions&) = delete;
  CallOptions& operator=(const CallOptions&) = delete;

  void undo() {
    if (applied_) undo_call_options();
    applied_ = false;
  }

 private:
  bool applied_;
};

}  // namespace qz
