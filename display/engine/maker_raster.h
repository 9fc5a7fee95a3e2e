// The reader of the maker's tiled raster format (file type 5103): a
// 15-byte header and 18-byte tile records, the tiles G4-coded, possibly at
// several resolutions of which the header's is read. The raster stands
// alone (from offset 0) or lies inside a TIFF whose compression is 15823
// (file type 5113), starting at the TIFF's StripOffsets value.
#pragma once

#include <cstdint>
#include <memory>

#include "display/engine/band_source.h"
#include "display/engine/frame.h"

namespace qzd {

constexpr uint32_t kMakerHeaderBytes = 15;
constexpr uint32_t kMakerTileRecordBytes = 18;
constexpr uint32_t kEmbeddedRasterCompression = 15823;

// Opens the raster that starts at file offset `start` behind a new tiled
// image (type 3502) of the tiles whose resolution is the header's. 11033
// for a header that is short or not "OHV", 0, 0; 11028 for tiles that do
// not fit one grid (tile size 0, positions off the grid or outside it,
// sizes other than the tile size except at the right and bottom edges,
// exact and padded right-edge tiles together, coding other than G4) or no
// tile at the header's resolution; 11027 for a cut tile table.
int maker_raster_open(Context& cx, const char* name, uint32_t length, Handle* out, int64_t start,
                      const int32_t* params, bool keep_file_services = false);

// Opens a TIFF holding the raster: header and first directory (count 1 to
// 75, first offset 8 or more, else 11027), compression 15823 (else 11033),
// the raster at the StripOffsets value.
int embedded_raster_open(Context& cx, const char* name, uint32_t length, Handle* out, const int32_t* params,
                         bool keep_file_services = false);


}  // namespace qzd
