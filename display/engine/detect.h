// File-type detection from the first bytes of a file, reader dispatch, and
// the page table that multipage readers share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "display/engine/frame.h"

namespace qzd {

constexpr size_t kProbeBytes = 160;

// The file type (5100..5121) of a probe of `n` bytes (at most 160 are
// looked at). Only bytes the probe holds can match a test. Gives 0, or
// 11054 "Unknown header" when nothing was recognised.
// The embedded-raster test of TIFF files needs the file and is not run here.
int detect_probe(const uint8_t* probe, size_t n, int* type);

// Detection of a named file: reads the probe, closes the file, runs the
// tests (with the embedded-raster test for TIFF files).
int detect_file_type(Context& cx, const char* name, uint32_t length, int* type);

// Opens an image file by name with the reader of its type; `params` is
// applied after the first page is set up (pairs ended by 3999, or null).
int open_image(const char* name, uint32_t length, Handle* out, const int32_t* params);

// Opens an image file held in memory: `bytes` must stay as they are while
// the image lives. 11029 for no bytes, 11030 for a length below 1, 11031
// for no handle pointer; then as open_image.
int open_image_memory(const uint8_t* bytes, int64_t length, Handle* out, const int32_t* params);

// Selects a page of an open image with the page select of its file type's
// reader (TIFF's for the types without one of their own).
int select_file_page(Handle h, int32_t page);
// The file offset of a page's directory (TIFF-like chains): 0 when the
// chain ends before it (the page count is then known, parameter 2303).
int page_offset(Context& cx, ImageRecord& r, int32_t page, uint32_t* offset);
// The number of pages, walking the chain once when it is not yet known.
int count_pages(Context& cx, ImageRecord& r, int32_t* pages);
// Starts the page table with the first directory's offset.
int start_page_table(Context& cx, ImageRecord& r, uint32_t first_offset);

constexpr int32_t kMaxPages = 9999;
// Directories of a TIFF-like chain followed (as many as the library
// writes and reads): a longer chain gives 11027.
constexpr int32_t kMaxChainPages = 65536;
constexpr int kPageTableLead = 16;  // words before the first offset

}  // namespace qzd
