// The CALS raster reader (file type 5104): a header of 128-byte text
// records, then one G4-coded bitonal page at offset 2048.
#pragma once

#include <cstdint>
#include <memory>

#include "display/engine/band_source.h"
#include "display/engine/frame.h"

namespace qzd {

constexpr int64_t kCalsDataOffset = 2048;

// What the first ten header records say.
struct CalsHeader {
  int32_t raster_type = 0;  // 0 when no dtype or rtype record
  int32_t page_orientation = 0, line_orientation = 0;
  int32_t width = 0, height = 0;
  int32_t density = 0;
};

// Reads the keywords of records 0 to 9 (each `kCalsRecordBytes` bytes) of
// a header; missing records count as empty.
constexpr int kCalsRecordBytes = 128;
CalsHeader parse_cals_header(const uint8_t* records, size_t bytes);

// Opens a CALS file behind a new image: 11028 for a raster type other
// than 1; rotation 2019 and mirror 2020 from the orientation numbers;
// resolution 200 when none is given. `params` is applied after; with
// `keep_file_services` the context's file services become the image's own.
int cals_open(Context& cx, const char* name, uint32_t length, Handle* out, const int32_t* params,
              bool keep_file_services = false);


}  // namespace qzd
