// StringOpt: the persistent option string.
#include <cstring>
#include <string>

#include "lib/base/options.h"
#include "lib/frame/session.h"
#include "qz40m32.h"

using namespace qz;

extern "C" int16_t StringOpt(const char* options, char* old_options, int16_t size) {
  return framed(
      call::StringOpt,
      [&] {
        trace_string(options);
        trace_pointer(old_options);
        trace_int(size);
      },
      [&] {
        // The new string is taken before the old one is copied out: the
        // caller may hand the same buffer for both.
        const bool has_new = options != nullptr;
        const std::string fresh = has_new ? options : "";
        if (old_options && size > 0) {
          old_options[0] = '\0';
          if (const char* old = persistent_options()) {
            size_t n = std::strlen(old);
            size_t cap = static_cast<size_t>(size);
            if (n >= cap) {
              std::memcpy(old_options, old, cap);
              old_options[cap - 1] = '\0';
            } else {
              std::memcpy(old_options, old, n + 1);
            }
          }
        }
        if (persistent_options()) {
          opts_undo();
          set_persistent_options(nullptr);
        }
        if (has_new) {
          set_persistent_options(fresh.c_str());
          opts_apply(persistent_options());
        }
        return 0;
      });
}
