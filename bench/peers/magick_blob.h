// MagickCore's in-memory load and save, behind names that do not meet the
// library's interface (MagickCore has a ReadImage and a WriteImage of its
// own, so its headers and ours cannot share a translation unit).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace magick_blob {

// False when MagickCore is not there.
bool available();
// A decoded image of the bytes in the format (e.g. "BMP"), or null.
void* load(const char* format, const std::vector<uint8_t>& bytes);
// The image coded in the format; the byte count, 0 on failure.
size_t save(const char* format, void* image);
// Marks the image as black and white, so that it is written one bit deep.
void make_bilevel(void* image);
void destroy(void* image);

}  // namespace magick_blob
