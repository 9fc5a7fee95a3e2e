// The program's string table and its bitmaps by resource id.
#pragma once

#include <cstdint>
#include <string>

#include "platform/gdi/gdi.h"

namespace qz::ui {

// The text of a string resource, or nullptr when there is none.
const char* string_resource(std::uint32_t id);
// Copies a string resource into `out`, cut to size - 1; returns the length
// copied (0 when there is none).
std::uint32_t LoadString(std::uint32_t id, char* out, std::uint32_t size);

// A bitmap resource read from `dir` ("<id>.pbm", a plain or raw PBM image);
// a missing or unreadable one is a labelled placeholder of the given size:
// a framed box with the id written in it. The caller deletes the bitmap.
gdi::GdiBitmap load_bitmap_resource(const std::string& dir, std::uint32_t id, int width = 48,
                                    int height = 48, bool* placeholder = nullptr);

}  // namespace qz::ui
