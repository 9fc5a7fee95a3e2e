// The display engine's readers, one row each: the file types a reader
// takes, how it opens a file, selects a page and makes the band source of
// a page. Opening, page selection and the page decoder look a reader up
// here; a new reader is its <name>.{h,cpp} and one row of readers.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "display/engine/band_source.h"
#include "display/engine/frame.h"

namespace qzd {

struct ReaderOps {
  const char* name;
  int types[2];  // the file types (codes.h, FileType) it reads; 0 for none
  // Opens the file as the type detected (the first page); `in_memory` when
  // the name stands for bytes in memory.
  int (*open)(Context& cx, int type, const char* name, uint32_t length, Handle* out,
              const int32_t* params, bool in_memory);
  // Selects a page of an open image; null: TIFF's page select.
  int (*select_page)(Handle h, int32_t page);
  // The band source of the record's page; null when the reader has none
  // (its pages are TIFF-like strips or tiles the page decoder reads itself).
  int (*band_source)(Context& cx, ImageRecord& r, std::unique_ptr<BandSource>* out);
};

// Every reader, each once.
std::span<const ReaderOps> readers();
// The reader of a file type, or null.
const ReaderOps* reader_of(int type);

}  // namespace qzd
