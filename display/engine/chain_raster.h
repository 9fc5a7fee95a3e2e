// The reader of the raster with a TIFF-like directory chain (file type
// 5109, "IIN1" or "MM1N"), and of the same structure behind a 1431-byte
// text header (file type 5110), where every offset counts from byte 1431.
#pragma once

#include <cstdint>

#include "display/engine/frame.h"

namespace qzd {

constexpr int64_t kChainTextHeaderBytes = 1431;
constexpr uint16_t kChainVersion = 0x314E;
constexpr int32_t kChainMaxPages = 999;

// Opens page `page`: byte order "II" or "MM" and version 0x314E (else
// 11033), first directory at 8 or more (else 11027); the chain is walked
// to count the pages (1000 or more directories: 11027); a page not below
// the count is 11032. A directory has 1 to 75 entries (else 11027); bits
// per sample must be 1, samples per pixel at most 1, the resolution unit
// at most 3 (else 11028); compression 1 or 4 (else 11027); tiles smaller
// than the page are not read (11028). `base` is 0 for type 5109 and 1431
// for type 5110.
int chain_open(Context& cx, const char* name, uint32_t length, Handle* out, int32_t page, const int32_t* params,
               bool keep_file_services, int64_t base);

// Selects a page of an open chain raster: 10023 outside the page count.
int chain_select_page(Handle h, int32_t page);

}  // namespace qzd
