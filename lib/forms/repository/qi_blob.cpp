/*
 * Converts settings records, zone lists, thresholds and images between their memory layout and
 * little-endian stored values, and splits rectangles around a cutter. Encoders append through the
 * put functions; decoders read through the get functions, which check the remaining length and
 * advance a position. The zone and image decoders work on a local position and set the caller's at
 * the end, so a failed read leaves it alone. Images are written as a G4 strip through callbacks on
 * a memory stream, while the older run-coded rows can still be read.
 */
#include "lib/forms/repository/qi_blob.h"

#include <cstring>

#include "lib/base/bytes.h"
#include "lib/base/memory.h"
#include "lib/forms/store/memory_stream.h"
#include "lib/image/engine/lu_bitbl.h"
#include "lib/image/io/save_image.h"
#include "lib/image/model/bitmap_resize.h"
#include "lib/image/model/line_cursor.h"
#include "qz40m32.h"

namespace qz {
namespace {

// The byte ranges of the 230-byte settings record that are stored, in
// record order (first byte, count); together 142 bytes. The gaps between
// them are reserved bytes of the record.
struct RecordRange {
  int32_t first;
  int32_t count;
};
// Encoder and decoder both walk this table, so changing it changes the layout of values already
// stored. The ranges are packed without gaps: record byte 17 lands at stored byte 9 and record
// byte 36 at stored byte 26. Their sum must equal kSettingsBlobSize.
constexpr RecordRange kStoredSettings[] = {
    {0, 9},    {17, 17}, {36, 15}, {53, 13}, {74, 13},  {95, 9},
    {112, 15}, {135, 11}, {154, 8}, {166, 4}, {176, 16}, {218, 12},
};

constexpr int32_t kCompressionG4 = 4;

// Each side of an image value lies in 1 .. 32767.
bool side_fits(uint32_t side) { return side >= 1 && side <= static_cast<uint32_t>(kMaxPageSide); }

// Checks nothing itself: callers run require_bytes for the range first. The pointer refers to the
// value's own memory.
const uint8_t* bytes_at(const GrowString& value, int32_t position) {
  return reinterpret_cast<const uint8_t*>(value.data()) + position;
}

// ---- Glue between the strip coder and a memory stream ------------------------

struct EncodeSource {
  // The coder passes a single context to both its write and its row callback, so the two things
  // they need travel together.
  MemoryStream* stream;
  const BitmapHeader* bitmap;
};

int32_t write_to_stream(intptr_t context, const void* data, int32_t count) {
  reinterpret_cast<EncodeSource*>(context)->stream->Write(data, count);
  return count;
}

// Hands out the bitmap's own run data and ignores the pointer parameter. The negative test comes
// first because the cast would make such a row a large unsigned number.
const uint8_t* row_of_bitmap(intptr_t context, int32_t row, uint8_t*, int32_t, int32_t) {
  const BitmapHeader* bitmap = reinterpret_cast<EncodeSource*>(context)->bitmap;
  if (row < 0 || static_cast<uint32_t>(row) >= bitmap->height) return nullptr;
  return bitmap->lines[row].runs;
}

int32_t read_from_stream(intptr_t context, void* buffer, int32_t count) {
  return reinterpret_cast<MemoryStream*>(context)->Read(buffer, count);
}

int64_t seek_in_stream(intptr_t context, int64_t offset, int32_t origin) {
  // The stream takes a 32-bit offset; without this test 4294967296 would be cut to 0 and seek to
  // the wrong place.
  if (offset < INT32_MIN || offset > INT32_MAX) return -1;
  return reinterpret_cast<MemoryStream*>(context)->Seek(static_cast<int32_t>(offset), origin);
}

int64_t no_seek(intptr_t, int64_t, int32_t) { return -1; }

// A bitmap being built aside; freed with its rows unless released.
class BitmapAside {
 public:
  // An exception during decoding frees the half-built bitmap through the destructor. After release
  // the destructor passes null, which free_bitmap therefore has to accept.
  BitmapAside(uint32_t height, uint32_t width) : bitmap_(new_bitmap(height, width)) {}
  ~BitmapAside() { free_bitmap(bitmap_, true); }
  BitmapAside(const BitmapAside&) = delete;
  BitmapAside& operator=(const BitmapAside&) = delete;
  BitmapHeader* get() const { return bitmap_; }
  BitmapHeader* release() {
    BitmapHeader* b = bitmap_;
    bitmap_ = nullptr;
    return b;
  }

 private:
  BitmapHeader* bitmap_;
};

// Decodes the G4 strip that fills the value from position on.
void decode_compressed_rows(const GrowString& value, int32_t position, BitmapHeader* bitmap,
                            uint16_t x_resolution, uint16_t y_resolution) {
  MemoryStream stream = MemoryStream::ReadOnly(&value, 0, position);
  LineRecord* cursor = bitmap->lines;
  const int r = lu_draw_image(static_cast<int32_t>(bitmap->height), static_cast<int32_t>(bitmap->width),
                              x_resolution, y_resolution, 0, kCompressionG4, 0, 1,
                              reinterpret_cast<intptr_t>(&stream), read_from_stream, seek_in_stream,
                              &cursor);
  // A zero result is not enough: the cursor must also have advanced by exactly the height, so a
  // strip that yields 99 rows for a height of 100 is refused.
  if (r != 0 || cursor != bitmap->lines + bitmap->height) raise_error(kErrBadValue);
}

// Length of a stored run-coded row up to and including its end mark (the
// zero byte that begins any run but the first), or -1 when the mark does not
// lie within the n bytes. The bytes are in row order here.
int64_t row_extent(const uint8_t* row, int64_t n) {
  // Example: 5, 3, 0 gives 3. A leading zero is an ordinary first run of length 0, so 0, 8, 0
  // gives 3 as well. In 255, 0 the zero ends the continued run and is no end mark, so the result
  // is -1.
  int64_t i = 0;
  bool first = true;
  while (i < n) {
    const uint8_t v = row[i];
    if (v == 0 && !first) return i + 1;
    // One run: bytes of 255 continue it, any other byte ends it.
    while (i < n && row[i] == 255) ++i;
    // The bytes ran out inside a run of 255s, with no byte to end it.
    if (i >= n) return -1;
    ++i;
    first = false;
  }
  return -1;
}

// Reads the old run-coded rows: lines from the last to the first, each its
// byte count and its bytes reversed. Every row ends with two zero bytes in
// memory, whatever the value held after its end mark.
void decode_run_rows(const GrowString& value, int32_t& position, BitmapHeader* bitmap) {
  for (uint32_t k = bitmap->height; k-- > 0;) {
    const uint32_t n = get_u32(value, position);
    // Checking before the allocation keeps a damaged count from requesting a huge block, and also
    // keeps n small enough for the int32_t cast below.
    require_bytes(value, position, n);
    const uint8_t* stored = bytes_at(value, position);
    auto* row = static_cast<uint8_t*>(QZ_ALLOC(static_cast<size_t>(n) + 2));
    for (uint32_t i = 0; i < n; ++i) row[i] = stored[n - 1 - i];
    row[n] = 0;
    row[n + 1] = 0;
    // The row is attached before it is validated, so that the bitmap's owner frees it if the next
    // line raises.
    bitmap->lines[k].runs = row;
    // Only the n stored bytes are searched; the two zeros added above do not count as an end mark.
    if (row_extent(row, n) < 0) raise_error(kErrBadValue);
    position += static_cast<int32_t>(n);
  }
  for (uint32_t k = 0; k < bitmap->height; ++k) line_cursor_rewind(&bitmap->lines[k]);
  fit_lines_to_width(bitmap, bitmap->width);
}

// Gives the blocks of a new bitmap the allocation id of the one it replaces.
void take_owner_of(BitmapHeader* bitmap, const BitmapHeader* old) {
  // A negative id means there is nothing to take over. Header, line array and rows are separate
  // blocks, so each needs the id set.
  const int32_t id = mem_owner_id(old);
  if (id < 0 || id == mem_owner_id(bitmap)) return;
  mem_set_owner_id(bitmap, id);
  mem_set_owner_id(bitmap->lines, id);
  for (uint32_t y = 0; y < bitmap->height; ++y) {
    if (bitmap->lines[y].runs) mem_set_owner_id(bitmap->lines[y].runs, id);
  }
}

// Moves the head of the free list to the head of the output, so the newest piece comes first. The
// link to the next free piece must be read before next is overwritten. When the free list is empty
// this raises, and pieces taken earlier stay in the output.
RectPiece* take_piece(RectPiece** free_list, RectPiece** output, const EdgeRect& edges, int32_t tag) {
  RectPiece* piece = *free_list;
  if (!piece) raise_error(kErrPieceLists);
  *free_list = piece->next;
  piece->edges = edges;
  piece->tag = tag;
  piece->next = *output;
  *output = piece;
  return piece;
}

bool within(int32_t v, int32_t low, int32_t high) { return v >= low && v <= high; }

}  // namespace

// ---- Primitives -------------------------------------------------------------

void put_u8(BlobBuffer& buffer, uint8_t byte) {
  const int32_t at = buffer.length();
  buffer.set_size(at + 1);
  buffer.data()[at] = static_cast<char>(byte);
}

void put_u16(BlobBuffer& buffer, uint16_t value) {
  put_u8(buffer, static_cast<uint8_t>(value));
  put_u8(buffer, static_cast<uint8_t>(value >> 8));
}

// Low half first, and put_u16 writes the low byte first: 0x12345678 is stored as 78 56 34 12.
void put_u32(BlobBuffer& buffer, uint32_t value) {
  put_u16(buffer, static_cast<uint16_t>(value));
  put_u16(buffer, static_cast<uint16_t>(value >> 16));
}

void set_position(BlobBuffer& buffer, int32_t n) { buffer.set_size(n); }

void require_bytes(const GrowString& value, int32_t position, int64_t count) {
  // The sum is taken in 64 bits, since a position near the 32-bit limit plus a large count would
  // overflow and could pass the test. A count of 0 at the very end is accepted.
  if (position < 0 || count < 0 || int64_t{position} + count > value.length()) raise_error(kErrBadValue);
}

uint8_t get_u8(const GrowString& value, int32_t& position) {
  require_bytes(value, position, 1);
  return bytes_at(value, position++)[0];
}

uint16_t get_u16(const GrowString& value, int32_t& position) {
  require_bytes(value, position, 2);
  const uint16_t v = get_le16(bytes_at(value, position));
  position += 2;
  return v;
}

uint32_t get_u32(const GrowString& value, int32_t& position) {
  require_bytes(value, position, 4);
  const uint32_t v = get_le32(bytes_at(value, position));
  position += 4;
  return v;
}

// ---- Settings record ----------------------------------------------------------

// The record is little-endian byte by byte, so the stored 16-bit fields are
// its bytes in order.
void encode_settings_blob(BlobBuffer& buffer, const uint8_t* record) {
  buffer.set_grow_step(kRecordGrowStep);
  for (const RecordRange& range : kStoredSettings) {
    for (int32_t i = 0; i < range.count; ++i) put_u8(buffer, record[range.first + i]);
  }
}

void decode_settings_blob(const GrowString& value, int32_t& position, uint8_t* record) {
  // One check for the whole blob, made before the first copy, so a short value leaves the record
  // unchanged. Bytes in the gaps, such as 9 to 16, keep what the caller had there.
  require_bytes(value, position, kSettingsBlobSize);
  const uint8_t* p = bytes_at(value, position);
  for (const RecordRange& range : kStoredSettings) {
    std::memcpy(record + range.first, p, static_cast<size_t>(range.count));
    p += range.count;
  }
  position += kSettingsBlobSize;
}

// ---- Zone list ------------------------------------------------------------------

void encode_zone_array(BlobBuffer& buffer, const uint8_t* zone_list) {
  buffer.set_grow_step(kRecordGrowStep);
  const int16_t count = static_cast<int16_t>(get_le16(zone_list));
  if (count < 0) raise_error(QZ_ERR_NEGATIVE_SIZE);
  put_u16(buffer, static_cast<uint16_t>(count));
  // Zones are stored from last to first, and the 32-bit field at offset 10 goes before the 16-bit
  // field at offset 8. The decoder repeats exactly this order. Each zone takes 14 bytes, so two
  // zones make 30 with the count.
  for (int32_t i = count; i-- > 0;) {
    const uint8_t* r = zone_list + 2 + kZoneRecordSize * i;
    put_u16(buffer, get_le16(r + 0));
    put_u16(buffer, get_le16(r + 2));
    put_u16(buffer, get_le16(r + 4));
    put_u16(buffer, get_le16(r + 6));
    put_u32(buffer, get_le32(r + 10));
    put_u16(buffer, get_le16(r + 8));
  }
}

void decode_zone_array(const GrowString& value, int32_t& position, uint8_t* zone_list) {
  int32_t at = position;
  const int16_t stored = static_cast<int16_t>(get_u16(value, at));
  if (stored < 0) raise_error(kErrBadValue);
  // On entry the list's count field is the number of records the caller has room for; on success
  // it becomes the stored count. A list reused for a second decode must have its room set again.
  const int16_t room = static_cast<int16_t>(get_le16(zone_list));
  if (stored > room) raise_error(kErrBadSelector);
  // The last check before the list is touched: from here on no read can run short.
  require_bytes(value, at, int64_t{kZoneRecordSize} * stored);
  put_le16(zone_list, static_cast<uint16_t>(stored));
  for (int32_t i = stored; i-- > 0;) {
    uint8_t* r = zone_list + 2 + kZoneRecordSize * i;
    put_le16(r + 0, get_u16(value, at));
    put_le16(r + 2, get_u16(value, at));
    put_le16(r + 4, get_u16(value, at));
    put_le16(r + 6, get_u16(value, at));
    put_le32(r + 10, get_u32(value, at));
    put_le16(r + 8, get_u16(value, at));
  }
  position = at;
}

// Returns the count as stored, without rejecting a negative one; a caller can use it to size the
// list before decoding.
int16_t zone_blob_count(const GrowString& value) {
  int32_t at = 0;
  return static_cast<int16_t>(get_u16(value, at));
}

// ---- Thresholds record ------------------------------------------------------------

void encode_point(BlobBuffer& buffer, const FormIdThresholds& record) {
  put_u16(buffer, record.second);
  put_u16(buffer, record.first);
}

void decode_point(const GrowString& value, int32_t& position, FormIdThresholds& record) {
  // Checks both fields at once, so the record is never left half replaced. The second field is
  // stored first.
  require_bytes(value, position, kThresholdsBlobSize);
  record.second = get_u16(value, position);
  record.first = get_u16(value, position);
}

// ---- Image --------------------------------------------------------------------------

void encode_image(BlobBuffer& buffer, const ImageRecord& image) {
  const BitmapHeader* bitmap = image.bitmap;
  if (!bitmap || !bitmap->lines || !side_fits(bitmap->height) || !side_fits(bitmap->width)) {
    raise_error(kErrBadSelector);
  }
  buffer.set_grow_step(kImageGrowStep);
  put_u16(buffer, image.x_resolution);
  put_u16(buffer, image.y_resolution);
  put_u16(buffer, image.file_type);
  put_u16(buffer, image.file_flags);
  // This marker stands where the older layout has its height. No valid height can equal it, so the
  // decoder can tell the two apart.
  put_u32(buffer, 0xFFFFFFFFu);
  put_u32(buffer, bitmap->height);
  put_u32(buffer, bitmap->width);
  // The stream starts at the current end of the buffer, which puts the strip right behind the
  // 20-byte header.
  MemoryStream stream = MemoryStream::ReadWrite(&buffer, 0, buffer.length());
  EncodeSource source{&stream, bitmap};
  if (lu_compress_image(static_cast<int32_t>(bitmap->height), static_cast<int32_t>(bitmap->width),
                        image.x_resolution, image.y_resolution, kCompressionG4, 0, 1,
                        reinterpret_cast<intptr_t>(&source), write_to_stream, no_seek,
                        row_of_bitmap) != 0) {
    raise_error(kErrCompressFailed);
  }
}

void decode_image(const GrowString& value, ImageRecord& image, int32_t& position) {
  int32_t at = position;
  const uint16_t x_resolution = get_u16(value, at);
  const uint16_t y_resolution = get_u16(value, at);
  const uint16_t file_type = get_u16(value, at);
  const uint16_t file_flags = get_u16(value, at);
  // Looks ahead on a copy of the position. If the four bytes are the marker they are skipped and
  // the height follows; otherwise they are the height themselves and are read again below.
  int32_t sizes_at = at;
  const bool compressed = get_u32(value, sizes_at) == 0xFFFFFFFFu;
  if (compressed) at = sizes_at;
  const uint32_t height = get_u32(value, at);
  const uint32_t width = get_u32(value, at);
  if (!side_fits(height) || !side_fits(width)) raise_error(kErrBadValue);

  BitmapAside aside(height, width);
  if (compressed) {
    decode_compressed_rows(value, at, aside.get(), x_resolution, y_resolution);
    for (uint32_t y = 0; y < height; ++y) line_cursor_rewind(&aside.get()->lines[y]);
    // The strip has no stored length and counts as the rest of the value, so nothing can follow a
    // compressed image.
    at = value.length();
  } else {
    decode_run_rows(value, at, aside.get());
  }

  // The whole value is read: the new rows take the old ones' place.
  BitmapHeader* old = image.bitmap;
  // The id has to be read from the old bitmap before it is freed below. Until this point the
  // caller's image is unchanged.
  if (old) take_owner_of(aside.get(), old);
  image.bitmap = aside.release();
  free_bitmap(old, true);
  image.x_resolution = x_resolution;
  image.y_resolution = y_resolution;
  image.file_type = file_type;
  image.file_flags = file_flags;
  position = at;
}

// ---- Rectangle split ----------------------------------------------------------------

void split_rectangle(RectPiece* piece, const EdgeRect& cutter, RectPiece** free_list,
                     RectPiece** output) {
  // A reference, so the cuts below shrink the caller's piece in place until just the overlap with
  // the cutter is left; that overlap is not put in the output.
  EdgeRect& p = piece->edges;
  const EdgeRect& r = cutter;
  const int32_t tag = piece->tag;
  // Edges are inclusive, so a shared edge already counts as overlap. Without overlap the output
  // gets a full copy and the piece keeps its edges.
  if (r.bottom < p.top || r.top > p.bottom || r.left > p.right || r.right < p.left) {
    take_piece(free_list, output, p, tag);
    return;
  }
  // Piece 0..9 by 0..9, cutter rows 3..5 and columns 4..6: the left cut gives columns 0..3 and the
  // right cut columns 7..9, both over rows 0..9. The piece is now columns 4..6.
  if (within(r.left, p.left, p.right)) {
    if (r.left > p.left) take_piece(free_list, output, {p.top, p.bottom, p.left, r.left - 1}, tag);
    p.left = r.left;
  }
  if (within(r.right, p.left, p.right)) {
    if (r.right < p.right) take_piece(free_list, output, {p.top, p.bottom, r.right + 1, p.right}, tag);
    p.right = r.right;
  }
  // Uses the narrowed columns, so these strips do not overlap the side ones. The example continues
  // with rows 0..2, then rows 6..9, both in columns 4..6, leaving rows 3..5. At most four pieces
  // are taken, and none when the cutter covers the piece.
  if (within(r.top, p.top, p.bottom)) {
    if (r.top > p.top) take_piece(free_list, output, {p.top, r.top - 1, p.left, p.right}, tag);
    p.top = r.top;
  }
  if (within(r.bottom, p.top, p.bottom)) {
    if (r.bottom < p.bottom) take_piece(free_list, output, {r.bottom + 1, p.bottom, p.left, p.right}, tag);
    p.bottom = r.bottom;
  }
}

}  // namespace qz
