// What the parts of the image records share: records.cpp (the template,
// creation, locking and teardown, services), parameters.cpp (parameters by
// number), tiles.cpp (tile attributes), palettes.cpp (palette entries) and
// pages.cpp (page selection).
#pragma once

#include <cstdint>
#include <initializer_list>

#include "display/engine/frame.h"

namespace qzd {

// The record a new image starts from; parameters set on handle 0 go here.
extern ImageRecord g_record_template;
// What the view layer asked to be told (set_view_hooks).
extern ViewHooks g_view_hooks;

inline bool in_list(int32_t v, std::initializer_list<int32_t> list) {
  for (int32_t x : list) {
    if (x == v) return true;
  }
  return false;
}

inline bool in_range(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }
// Frees every line-cache entry and the line-cache table.
int release_cache(Context& cx, ImageRecord& r);

}  // namespace qzd
