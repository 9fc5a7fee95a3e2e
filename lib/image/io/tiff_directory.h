// TIFF page directories: reading the directory of the requested page with
// every entry's value, adding and replacing entries, and writing a
// completed directory (defaults, strip tables, page chain, page numbers).
//
// Values are kept in memory as little-endian bytes whatever the file's byte
// order; every value has a buffer of its own (at least 4 bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lib/base/bytes.h"

namespace qz {

enum TiffType : uint16_t {
  kTiffByte = 1, kTiffAscii = 2, kTiffShort = 3, kTiffLong = 4, kTiffRational = 5,
  kTiffSByte = 6, kTiffUndefined = 7, kTiffSShort = 8, kTiffSLong = 9,
  kTiffSRational = 10, kTiffFloat = 11, kTiffDouble = 12,
};

enum TiffTag : uint16_t {
  kTagNewSubfileType = 254, kTagImageWidth = 256, kTagImageLength = 257,
  kTagBitsPerSample = 258, kTagCompression = 259, kTagPhotometric = 262,
  kTagFillOrder = 266, kTagStripOffsets = 273, kTagOrientation = 274,
  kTagSamplesPerPixel = 277, kTagRowsPerStrip = 278, kTagStripByteCounts = 279,
  kTagXResolution = 282, kTagYResolution = 283, kTagT4Options = 292,
  kTagResolutionUnit = 296, kTagPageNumber = 297, kTagSoftware = 305,
};

struct TiffEntry {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  uint8_t* data = nullptr;  // owned; null for an entry of an unknown type
};

struct TiffDirectory {
  uint32_t offset = 0;           // file offset of this page's directory
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t strip_count = 0;      // entries of StripOffsets
  uint32_t rows_per_strip = 0;   // 0 when absent
  uint32_t largest_strip = 0;
  uint8_t* strip_offsets = nullptr;      // StripOffsets value, LONG items
  uint8_t* strip_byte_counts = nullptr;  // StripByteCounts value or null
  uint32_t byte_count_count = 0;         // entries of StripByteCounts
  int32_t entry_count = 0;
  TiffEntry* entries = nullptr;
};

// How the directory code reaches the file: the reader's wrappers, or the
// wrappers of a file opened for writing (append read-back).
struct TiffFile {
  int file;
  int (*read)(int file, void* buffer, int count);
  long (*seek)(int file, long offset, int origin);
};
TiffFile tiff_reader_file(int file);
TiffFile tiff_writer_file(int file);

// Field size of a type, 0 for an unrecognised type.
int tiff_type_size(uint16_t type);
// Converts count values of the type between the file's byte order and the
// little-endian order kept in memory, either way (the swap is its own
// inverse); an "II" file needs nothing.
void tiff_swap_value_order(uint8_t* data, uint16_t type, uint32_t count);
inline uint32_t tiff_long_at(const uint8_t* values, uint32_t i) {
  return get_le32(values + 4 * static_cast<size_t>(i));
}

int tiff_new_directory(TiffDirectory** out);
// Reads the header and the directory of the page the option QZPAGE asks
// for. *dir null: allocates the record (and frees it again on failure).
int tiff_read_directory(int file, TiffDirectory** dir);
// raw: the 12 bytes of the entry as read. 0 loaded, 1 unknown type, -1.
int tiff_read_entry_value(TiffEntry* entry, const uint8_t raw[12], const TiffFile& f,
                          long file_size);

int tiff_set_ascii(TiffDirectory* dir, uint16_t tag, const char* text);
int tiff_set_short(TiffDirectory* dir, uint16_t tag, uint16_t value);
int tiff_set_shorts(TiffDirectory* dir, uint16_t tag, const uint16_t* values, uint32_t count);
int tiff_set_long(TiffDirectory* dir, uint16_t tag, uint32_t value);
int tiff_set_longs(TiffDirectory* dir, uint16_t tag, const uint32_t* values, uint32_t count);
int tiff_set_rational(TiffDirectory* dir, uint16_t tag, uint32_t numerator, uint32_t denominator);
// Takes ownership of data (a tracked block of at least 4 bytes).
int tiff_put_entry(TiffDirectory* dir, uint16_t type, uint16_t tag, uint8_t* data, uint32_t count);
TiffEntry* tiff_find_entry(TiffDirectory* dir, uint16_t tag);
void tiff_remove_entry(TiffDirectory* dir, uint16_t tag);
// First SHORT or LONG value of an entry (0 when it has none).
uint32_t tiff_entry_number(const TiffEntry* e, uint32_t index = 0);
// True for an ASCII entry (the Software text) that already carries the mark
// this library writes, in either of its spellings.
bool tiff_text_has_mark(const TiffEntry* e);

void tiff_free_directory(TiffDirectory** dir);
// Frees the entries and empties the strip tables; the record stays.
void tiff_free_entries(TiffDirectory* dir);
void tiff_set_owner(TiffDirectory* dir, int32_t alloc_id);

// The tags of a page being saved: the entries of the directory it was read
// with (borrowed: their values stay where they are) under the values the
// writer sets, which are kept here, the short ones inside their item,
// rather than as blocks of their own. The writer's changes reach the file
// only; the page's directory is not touched.
class PageTags {
 public:
  explicit PageTags(const TiffDirectory* base);
  PageTags(const PageTags&) = delete;
  PageTags& operator=(const PageTags&) = delete;
  const TiffEntry* find(uint16_t tag) const;
  // Sets the tag to count values of the type: bytes of them, little-endian.
  void put(uint16_t type, uint16_t tag, const uint8_t* values, size_t bytes, uint32_t count);
  void remove(uint16_t tag);
  // The entries there, in no particular order.
  std::vector<const TiffEntry*> present() const;

 private:
  struct Item {
    TiffEntry entry;
    bool removed = false;
    bool in_small = false;  // entry.data is small
    uint8_t small[8] = {};
    std::vector<uint8_t> large;
  };
  Item* item(uint16_t tag);
  // Entries whose values are kept inside their item point at them again
  // (after the items moved).
  void point_at_small();
  std::vector<Item> items_;
};

// The same calls on the tags of a page being saved as on a directory.
inline const TiffEntry* tiff_find_entry(const PageTags* tags, uint16_t tag) { return tags->find(tag); }
inline void tiff_remove_entry(PageTags* tags, uint16_t tag) { tags->remove(tag); }
int tiff_set_ascii(PageTags* tags, uint16_t tag, const char* text);
int tiff_set_short(PageTags* tags, uint16_t tag, uint16_t value);
int tiff_set_shorts(PageTags* tags, uint16_t tag, const uint16_t* values, uint32_t count);
int tiff_set_long(PageTags* tags, uint16_t tag, uint32_t value);
int tiff_set_longs(PageTags* tags, uint16_t tag, const uint32_t* values, uint32_t count);
int tiff_set_rational(PageTags* tags, uint16_t tag, uint32_t numerator, uint32_t denominator);

// Writes the directory after the strips: strip_offsets holds the offset of
// every strip written, strip_count of them. 0, or an error exit.
int tiff_write_directory(int file, TiffDirectory* dir, const uint32_t* strip_offsets,
                         uint32_t strip_count);
// The same for the tags of a page read with the directory held (whose
// entries are freed after, as the call above frees dir's).
int tiff_write_directory(int file, PageTags* tags, TiffDirectory* held, const uint32_t* strip_offsets,
                         uint32_t strip_count);
// Writes count bytes in pieces the write wrapper takes; the sum written.
long tiff_write_data(int file, const uint8_t* data, long count);
// Bytes the writer must keep free ahead of a page's strips.
long tiff_header_space(const TiffDirectory* dir, uint32_t strip_count);
long tiff_header_space(const PageTags* tags, uint32_t strip_count);
// Orientation tag value of a stored image with turns quarter turns (0-3),
// flipped top to bottom when mirror is set.
uint16_t tiff_orientation_tag(int turns, int mirror);

// Module state.
int tiff_byte_order();  // 0 "II", 1 "MM"
void set_tiff_byte_order(int order);
int tiff_more_pages();
// Changes the count of directories held (the writer releases one); the new
// count.
int tiff_held_directories_adjust(int delta);
void tiff_reset_for_tests();

}  // namespace qz
