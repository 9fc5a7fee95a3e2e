// The PCX reader and the DCX page table: one core turns the PCX image in a
// byte range of a file into the record's parameters and palette; the band
// source decodes its run-length data (compression 4209).
#pragma once

#include <cstdint>
#include <memory>

#include "display/engine/band_source.h"
#include "display/engine/frame.h"

namespace qzd {

constexpr uint32_t kDcxMagic = 0x3ADE68B1;
constexpr int32_t kDcxMaxPages = 1023;

// Checks a 128-byte PCX header. Unless `lenient` (parameter 2022 is 5301)
// the manufacturer must be 10, the encoding 1 and the version 2, 3 or 5
// (else 11033) and the palette information at most 2 (11062). Always:
// widths and heights (11025, 11026), colours 0, 16 or 256 (11062), planes
// 1, 3 or 4 (11064), bits 1, 4 or 8 (11063).
int pcx_header_check(const uint8_t* header, bool lenient);

// Opens a PCX file behind a new image (file type 5102); `params` is
// applied last. With `keep_file_services` the context's file services
// become the image's own. On failure *out is 0 and nothing is left.
int pcx_open(Context& cx, const char* name, uint32_t length, Handle* out, const int32_t* params,
             bool keep_file_services = false);

// Opens a DCX file at `page` (from 0): 11033 for another magic, 11027 for
// a table without pages, without its zero entry within 1023 entries or
// whose first page lies inside it, 11032 for a page not below the count.
int dcx_open(Context& cx, const char* name, uint32_t length, Handle* out, int32_t page, const int32_t* params,
             bool keep_file_services = false);

// Selects a page of an open DCX image: 10023 for a page below 0 or not
// below the page count, 11000 for an image that is not a DCX file.
int dcx_select_page(Handle h, int32_t page);

// The band source of a PCX image or DCX page.
int make_pcx_source(Context& cx, ImageRecord& r, std::unique_ptr<BandSource>* out);

}  // namespace qzd
