// Checks the readers of the formats other than TIFF share.
#pragma once

#include <cstdint>

namespace qz {

// The page size a header declares, checked right after the header and
// before any line is allocated: 1 to 32767 each way, else error 4014
// through the error exit ("Image is too large." or the zero-size text).
void check_read_size(int64_t width, int64_t height);

// A page to be written has at least one column and one line, else error
// 4004 through the error exit.
void check_write_size(uint32_t width, uint32_t height);

// Reads count bytes (fewer only at the end of the file); the bytes read.
int read_fully(int file, uint8_t* buffer, int count);

// Error 4014 through the error exit with the text.
[[noreturn]] void format_error(const char* text);

}  // namespace qz
