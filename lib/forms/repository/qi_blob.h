// Byte formats of the records the forms repository keeps as BLOB values:
// the settings record of a form, zone lists, the identification thresholds
// record and whole images, and the rectangle split used by zone extraction.
//
// Every format is a plain run of little-endian integers without tag or
// length of its own; the key a value is stored under says which format it
// holds. Lists are stored from their last item to their first.
//
// Writers append to a growable byte array whose length is the write
// position. Readers take a byte array and a read position (advanced by each
// read) and never read past the array's length: a value shorter than its
// format, or whose counts or sizes it cannot hold, raises 4108 and leaves
// the caller's record as it was. Every failure is a TbException.
#pragma once

#include <cstdint>

#include "lib/base/error_codes.h"
#include "lib/base/tb_exception.h"
#include "lib/image/model/bitmap.h"

namespace qz {

// The growable byte array the writers append to (length = write position).
using BlobBuffer = GrowString;

// Grow steps the encoders set on their buffer.
constexpr int32_t kRecordGrowStep = 100;
constexpr int32_t kImageGrowStep = 10000;

// Sizes of the fixed formats.
constexpr int32_t kSettingsBlobSize = 142;
constexpr int32_t kZoneRecordSize = 14;
constexpr int32_t kThresholdsBlobSize = 4;
constexpr int32_t kImageBlobHeaderSize = 20;

// ---- Primitive writes and reads --------------------------------------------

void put_u8(BlobBuffer& buffer, uint8_t byte);
void put_u16(BlobBuffer& buffer, uint16_t value);  // low byte first
void put_u32(BlobBuffer& buffer, uint32_t value);  // lowest byte first
// Sets the write position (the length) to n, growing the array when needed.
void set_position(BlobBuffer& buffer, int32_t n);

// Each reads at position and advances it; fewer bytes left than the read
// takes (or a negative position) raises 4108 with the position unchanged.
uint8_t get_u8(const GrowString& value, int32_t& position);
uint16_t get_u16(const GrowString& value, int32_t& position);
uint32_t get_u32(const GrowString& value, int32_t& position);
// Raises 4108 unless count bytes lie at position (count >= 0).
void require_bytes(const GrowString& value, int32_t position, int64_t count);

// ---- Settings record (230-byte packed record, lib/base/settings_record.h)

// Appends the 142 stored bytes of the record (the tag word and the keyed
// fields; the reserved gaps are not stored). Grow step 100.
void encode_settings_blob(BlobBuffer& buffer, const uint8_t* record);
// Fills exactly the stored bytes of the caller's record; the others stay.
void decode_settings_blob(const GrowString& value, int32_t& position, uint8_t* record);

// ---- Zone list ---------------------------------------------------------------
// The caller's block: a signed 16-bit count n, then n 14-byte zone extent
// records (x, y, width, height as signed 16-bit, a 16-bit mark word at 8,
// a signed 32-bit group index at 10).

// Appends the count and the records from the last to the first, each as
// x, y, width, height, the group index, then the mark word. Grow step 100.
// A negative count raises 4100.
void encode_zone_array(BlobBuffer& buffer, const uint8_t* zone_list);
// A stored count above the caller's count raises 4103; a negative stored
// count or one the value cannot hold raises 4108. Otherwise sets the
// caller's count to the stored one and fills that many records.
void decode_zone_array(const GrowString& value, int32_t& position, uint8_t* zone_list);
// The count of a list value, read without decoding it (4108 when the value
// holds fewer than 2 bytes).
int16_t zone_blob_count(const GrowString& value);

// ---- Identification thresholds record --------------------------------------

struct FormIdThresholds {
  uint16_t first = 0;
  uint16_t second = 0;
};
// Appends the second field, then the first (the buffer's own grow step).
void encode_point(BlobBuffer& buffer, const FormIdThresholds& record);
void decode_point(const GrowString& value, int32_t& position, FormIdThresholds& record);

// ---- Image --------------------------------------------------------------------
// Resolutions, file type and flags (16-bit each), four bytes of 255, the
// height and width (32-bit), then the rows coded G4 as one strip. An older
// form without the marker holds the rows as run bytes instead: the lines
// from the last to the first, each as its byte count n and its n run bytes
// reversed.

// Appends the compressed form. An image without a bitmap, or of a size
// outside 1..32767 either way, raises 4103; a failing compressor 4124.
// Grow step 10000.
void encode_image(BlobBuffer& buffer, const ImageRecord& image);
// Reads either form. The new rows are built aside and take the place of
// the record's bitmap only when the whole value has been read, so a failure
// leaves the record as it was. Height and width outside 1..32767 raise 4108
// before anything is allocated; so do compressed rows that do not decode to
// the stored height and old run-coded lines whose end mark does not lie
// within their bytes. Old lines are fitted to the width. The new blocks take
// the allocation id of the bitmap they replace (the current id when the
// record has none). The position ends at the value's end.
void decode_image(const GrowString& value, ImageRecord& image, int32_t& position);
// The same two under the names the image object calls.
inline void blob_read_image(ImageRecord& image, const GrowString& value, int32_t& position) {
  decode_image(value, image, position);
}
inline void blob_write_image(const ImageRecord& image, BlobBuffer& buffer) { encode_image(buffer, image); }

// ---- Rectangle split ----------------------------------------------------------
// Inclusive edges, in the order of the zone rectangle.
struct EdgeRect {
  int32_t top = 0;
  int32_t bottom = 0;
  int32_t left = 0;
  int32_t right = 0;
};

// A piece of a zone in a singly linked list.
struct RectPiece {
  EdgeRect edges;
  int32_t tag = 0;
  RectPiece* next = nullptr;
};

// Cuts cutter out of piece: the parts of piece outside cutter become new
// pieces (taken from the front of *free_list, pushed on the front of
// *output, each with piece's tag): when they do not overlap, one copy of
// piece; otherwise the band left of the cutter and the band right of it over
// piece's full height, then the bands above and below it between the new
// left and right. piece becomes the part the cutter covers (unchanged when
// they do not overlap). An empty free list when a piece is due raises 4666
// (pieces made before stay on *output).
void split_rectangle(RectPiece* piece, const EdgeRect& cutter, RectPiece** free_list,
                     RectPiece** output);

}  // namespace qz
