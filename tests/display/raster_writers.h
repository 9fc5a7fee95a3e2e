// Writers of the document-imaging rasters for tests: the structured-record
// stream, the PDA header line, the 512-byte header, the PBIT banded
// raster, the directory chain (alone or behind the 1431-byte text header)
// and the front-and-back raster.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace qzd_test {

using RasterBytes = std::vector<uint8_t>;

// Grows `o` with zeros when the field ends past its end and never shortens it, so passing
// `o.size()` as `at` appends. The low `bytes` bytes of `v` are stored, 4 at most.
inline void put_le(RasterBytes& o, size_t at, uint32_t v, int bytes) {
  if (o.size() < at + bytes) o.resize(at + bytes, 0);
  for (int i = 0; i < bytes; ++i) o[at + i] = uint8_t(v >> (8 * i));
}
// The highest kept byte comes first: 0x1234 in 2 bytes is stored as 12 34.
inline void put_be(RasterBytes& o, size_t at, uint32_t v, int bytes) {
  if (o.size() < at + bytes) o.resize(at + bytes, 0);
  for (int i = 0; i < bytes; ++i) o[at + i] = uint8_t(v >> (8 * (bytes - 1 - i)));
}

// There is no bounds check, so `o` must hold at least `at + 4` bytes. The default offset is where
// a little-endian chain_file without a text header keeps its first directory offset, and
// two_image_file its front image offset.
inline uint32_t get_le32(const RasterBytes& o, size_t at = 4) {
  return uint32_t{o[at]} | uint32_t{o[at + 1]} << 8 | uint32_t{o[at + 2]} << 16 | uint32_t{o[at + 3]} << 24;
}

// --- 5105: records of 0xA0, 16-bit big-endian length, data.
inline void add_record(RasterBytes& o, const RasterBytes& data) {
  // The length counts `data` alone, without this marker and the length itself. It has 16 bits, so
  // `data` must stay within 65535 bytes.
  o.push_back(0xA0);
  o.push_back(uint8_t(data.size() >> 8));
  o.push_back(uint8_t(data.size()));
  o.insert(o.end(), data.begin(), data.end());
}
inline void add_page_record(RasterBytes& o, uint16_t width, uint16_t height, uint16_t xres, uint16_t yres) {
  RasterBytes d = {0xA3};
  // Each value is appended at the current end, giving 9 data bytes and a length field of 00 09.
  for (uint16_t v : {width, height, xres, yres}) put_be(d, d.size(), v, 2);
  add_record(o, d);
}
// The coded bytes in data records of at most `chunk` bytes each.
inline void add_data_records(RasterBytes& o, const RasterBytes& coded, size_t chunk) {
  // `chunk` must not be 0, or `at` would never advance. It leaves out the 0xA4 byte: 10 coded
  // bytes with a chunk of 4 give records of length 5, 5 and 3. Empty input adds no record.
  for (size_t at = 0; at < coded.size(); at += chunk) {
    RasterBytes d = {0xA4};
    d.insert(d.end(), coded.begin() + static_cast<long>(at),
             coded.begin() + static_cast<long>(at + chunk < coded.size() ? at + chunk : coded.size()));
    add_record(o, d);
  }
}

// --- 5106: the header line, then the data.
inline RasterBytes pda_file(const std::string& line, const RasterBytes& data) {
  RasterBytes o(line.begin(), line.end());
  o.push_back('\n');
  o.insert(o.end(), data.begin(), data.end());
  return o;
}

// --- 5107: 512-byte header.
struct Header512 {
  uint16_t width, height, xres, yres;
  uint8_t coding = 5, msb_first = 1, byte10 = 1;
  uint16_t word20 = 0, word22 = 0;
};
inline RasterBytes header512_file(const Header512& h, const RasterBytes& data) {
  RasterBytes o(512, 0);
  o[0] = o[1] = 0xDC;
  // Height is stored before width, and yres before xres below, the reverse of the struct's order.
  put_le(o, 6, h.height, 2);
  put_le(o, 8, h.width, 2);
  o[10] = h.byte10;
  o[12] = h.coding;
  o[13] = h.msb_first;
  put_le(o, 16, h.yres, 2);
  put_le(o, 18, h.xres, 2);
  put_le(o, 20, h.word20, 2);
  put_le(o, 22, h.word22, 2);
  o.insert(o.end(), data.begin(), data.end());
  return o;
}

// --- 5108: 60-byte big-endian header, the band table, the bands.
inline RasterBytes banded_file(uint16_t resolution, uint32_t width, uint32_t height, uint32_t band_height,
                               const std::vector<RasterBytes>& bands) {
  RasterBytes o(60, 0);
  o[2] = 'P';
  std::memcpy(o.data() + 3, "BIT", 3);
  put_be(o, 6, resolution, 2);
  put_be(o, 8, width, 4);
  put_be(o, 12, height, 4);
  put_be(o, 16, band_height, 4);
  put_be(o, 20, 60, 4);  // the table right after the header
  // The table holds sizes, not offsets, so a band's position is the first band's offset plus the
  // sizes before it.
  for (const RasterBytes& b : bands) put_be(o, o.size(), static_cast<uint32_t>(b.size()), 4);
  // Filled in last because it depends on the table's length: two bands give 60 + 2 * 4 = 68.
  put_be(o, 0, static_cast<uint32_t>(o.size()), 2);  // the first band after the table
  for (const RasterBytes& b : bands) o.insert(o.end(), b.begin(), b.end());
  return o;
}

// --- 5109 / 5110: a directory chain. Entries are (tag, type, count, value);
// a value of kAtData names the page's data offset (counted from the
// structure's start).
struct ChainEntry {
  uint16_t tag, type;
  uint32_t count, value;
};
constexpr uint32_t kAtData = 0xFFFFFFFF;
struct ChainPage {
  std::vector<ChainEntry> entries;
  RasterBytes data;
};
// Lays out the data of all pages first, then the directories, and patches the links once each
// directory's position is known. `put` picks the byte order for every field.
inline RasterBytes chain_file(const std::vector<ChainPage>& pages, bool big, bool text_header = false,
                              int loop_to = -1) {
  auto put = [&](RasterBytes& o, size_t at, uint32_t v, int n) { big ? put_be(o, at, v, n) : put_le(o, at, v, n); };
  RasterBytes o = {uint8_t(big ? 'M' : 'I'), uint8_t(big ? 'M' : 'I')};
  put(o, 2, 0x314E, 2);
  put(o, 4, 0, 4);
  std::vector<size_t> data_at, dir_at, next_at;
  for (const ChainPage& p : pages) {
    data_at.push_back(o.size());
    o.insert(o.end(), p.data.begin(), p.data.end());
    // Keeps offsets even. A directory takes 2 + 12 * n + 4 bytes, also even, so the ones after it
    // stay aligned too.
    if (o.size() % 2) o.push_back(0);
  }
  for (size_t k = 0; k < pages.size(); ++k) {
    dir_at.push_back(o.size());
    size_t at = o.size();
    put(o, at, static_cast<uint32_t>(pages[k].entries.size()), 2);
    for (size_t i = 0; i < pages[k].entries.size(); ++i) {
      const ChainEntry& e = pages[k].entries[i];
      size_t x = at + 2 + 12 * i;
      put(o, x, e.tag, 2);
      put(o, x + 2, e.type, 2);
      put(o, x + 4, e.count, 4);
      uint32_t v = e.value == kAtData ? static_cast<uint32_t>(data_at[k]) : e.value;
      // A single type 3 value fills the first two bytes of its 4-byte field. In big-endian order
      // this matters: 1 becomes 00 01 00 00, where a 4-byte write would give 00 00 00 01.
      if (e.type == 3 && e.count == 1) put(o, x + 8, v, 2);
      else put(o, x + 8, v, 4);
    }
    // The link to the next directory follows the last entry; with 9 entries it is 110 bytes from
    // the directory's start. Zero ends the chain.
    next_at.push_back(at + 2 + 12 * pages[k].entries.size());
    put(o, next_at.back(), 0, 4);
  }
  if (!dir_at.empty()) put(o, 4, static_cast<uint32_t>(dir_at[0]), 4);
  for (size_t k = 0; k + 1 < dir_at.size(); ++k) put(o, next_at[k], static_cast<uint32_t>(dir_at[k + 1]), 4);
  // Points the last directory back at page `loop_to`, so the chain never reaches a zero link. The
  // index must be below the number of pages.
  if (loop_to >= 0) put(o, next_at.back(), static_cast<uint32_t>(dir_at[static_cast<size_t>(loop_to)]), 4);
  if (!text_header) return o;
  RasterBytes t(1431 + o.size(), ' ');
  std::memcpy(t.data(), "srcdocid: 1", 11);
  t[128] = 13;
  t[129] = 10;
  // Offsets inside the structure are copied unchanged, as they count from its own start and not
  // from the file's.
  std::copy(o.begin(), o.end(), t.begin() + 1431);
  return t;
}
// The entries of a one-strip bitonal page.
inline std::vector<ChainEntry> chain_entries(uint32_t width, uint32_t height, uint32_t compression, uint32_t bytes,
                                             std::vector<ChainEntry> extra = {}) {
  // `bytes` is written as given, not measured from the page's data. `extra` is appended without
  // sorting or replacing, so a tag already listed here would appear twice.
  std::vector<ChainEntry> e = {{254, 4, 1, 0},         {256, 4, 1, width}, {257, 4, 1, height},
                               {258, 3, 1, 1},         {259, 3, 1, compression}, {262, 3, 1, 0},
                               {273, 4, 1, kAtData},   {277, 3, 1, 1},     {279, 4, 1, bytes}};
  e.insert(e.end(), extra.begin(), extra.end());
  return e;
}

// --- 5111: 128-byte header, front and back images.
inline RasterBytes two_image_file(uint16_t resolution, uint16_t front_width_bytes, uint16_t front_height,
                                  const RasterBytes& front, uint16_t back_width_bytes, uint16_t back_height,
                                  const RasterBytes& back) {
  RasterBytes o(128, 0);
  o[0] = 0x80;
  put_le(o, 2, resolution, 2);
  put_le(o, 4, 128, 4);
  // Width in bytes is the upper half and height the lower, so in little-endian order the height
  // comes first: width 2 and height 3 are stored as 03 00 02 00.
  put_le(o, 8, uint32_t{front_width_bytes} << 16 | front_height, 4);
  // Without a back image its offset and size fields stay zero. With one, a front of 100 bytes puts
  // the back at 228.
  if (!back.empty()) {
    put_le(o, 12, static_cast<uint32_t>(128 + front.size()), 4);
    put_le(o, 16, uint32_t{back_width_bytes} << 16 | back_height, 4);
  }
  o.insert(o.end(), front.begin(), front.end());
  o.insert(o.end(), back.begin(), back.end());
  return o;
}

}  // namespace qzd_test
