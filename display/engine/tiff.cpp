/*
 * Reads TIFF files into image records and answers questions about their tags. A page goes from its
 * directory to a checked layout and from there into the record, so a page that cannot be used is
 * refused before the record's parameters change. Opening checks the header, creates the image,
 * starts its page table from the first directory offset and loads the wanted page; selecting
 * another page repeats only the loading. Later queries read the directory from the file again,
 * relying on the record's page table, byte order and open file.
 */
#include "display/engine/tiff.h"

#include <cstring>
#include <string>

#include "display/engine/claim.h"
#include "display/engine/detect.h"

namespace qzd {
namespace {

// One 12-byte directory entry. Tag, type and count are in host order, but raw is left as read,
// because how it must be swapped depends on the type and on whether the values fit in its four
// bytes.
struct Entry {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  uint8_t raw[4];  // the value or its offset, in file order
};

struct Directory {
  std::vector<Entry> entries;
};

uint16_t u16(const uint8_t* b, bool big) { return big ? uint16_t(b[0] << 8 | b[1]) : uint16_t(b[1] << 8 | b[0]); }
uint32_t u32(const uint8_t* b, bool big) {
  return big ? (uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3])
             : (uint32_t{b[3]} << 24 | uint32_t{b[2]} << 16 | uint32_t{b[1]} << 8 | b[0]);
}

// Bytes in one value of a TIFF field type. Unknown types also give 1, so read_tag_value refuses
// them before using the width.
int type_width(uint16_t type) {
  switch (type) {
    case 3: case 8: return 2;
    case 4: case 9: case 11: return 4;
    case 5: case 10: case 12: return 8;
    default: return 1;
  }
}

// Reads the header: byte order and first directory offset.
int read_header(Context& cx, void* file, bool* big, uint32_t* first) {
  uint8_t h[8];
  int code = file_read_exact(cx, file, 0, h, 8);
  // A file shorter than the 8 header bytes counts as not being a TIFF, not as a read failure.
  if (code) return code == kPartialRead ? kWrongHeader : code;
  if (h[0] == 'I' && h[1] == 'I') *big = false;
  else if (h[0] == 'M' && h[1] == 'M') *big = true;
  else return kWrongHeader;
  if (u16(h + 2, *big) != 42) return kWrongHeader;
  *first = u32(h + 4, *big);
  // The header itself fills bytes 0 to 7, so no directory can begin before 8.
  if (*first < 8) return kCorruptHeader;
  return kOk;
}

int read_directory(Context& cx, void* file, bool big, uint32_t offset, Directory* d) {
  uint8_t c[2];
  int code = file_read_exact(cx, file, offset, c, 2);
  if (code) return code == kPartialRead ? kCorruptHeader : code;
  uint32_t count = u16(c, big);
  // The limit of 75 entries keeps the buffer below at 900 bytes or less, whatever the file claims.
  if (count < 1 || count > 75) return kCorruptHeader;
  std::vector<uint8_t> raw(count * 12);
  // The offset is widened before 2 is added, so a directory near the 4 GB end of the 32-bit range
  // does not wrap to the file's start.
  code = file_read_exact(cx, file, int64_t{offset} + 2, raw.data(), count * 12);
  if (code) return code == kPartialRead ? kCorruptHeader : code;
  d->entries.clear();
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = raw.data() + i * 12;
    Entry en{u16(e, big), u16(e + 2, big), u32(e + 4, big), {e[8], e[9], e[10], e[11]}};
    // An entry of type 0 is treated like tag 0: it ends the directory, and the entries after it
    // are not kept.
    if (en.type == 0) en.tag = 0;
    if (en.tag == 0) break;  // a tag of 0 ends the directory
    d->entries.push_back(en);
  }
  return kOk;
}

// Gives the first entry with the tag, so a duplicate further on is ignored. The scan does not
// depend on the entries being sorted. The pointer leads into the directory's vector and holds only
// while that stays unchanged.
const Entry* find(const Directory& d, uint16_t tag) {
  for (const Entry& e : d.entries) {
    if (e.tag == tag) return &e;
  }
  return nullptr;
}

// The value of an entry as the reader takes it; false when the type has
// none (types other than BYTE, SHORT, LONG and RATIONAL).
bool value_of(Context& cx, void* file, bool big, const Entry& e, uint32_t* v, int* code) {
  switch (e.type) {
    // BYTE and SHORT values sit at the front of the field in either byte order, so they are taken
    // from its first bytes and not from the field read as a LONG.
    case 1: *v = e.raw[0]; return true;
    case 3: *v = u16(e.raw, big); return true;
    case 4: *v = u32(e.raw, big); return true;
    // Only this case touches *code, so callers set it to kOk first and take false with kOk to mean
    // a type without a value.
    case 5: {
      uint8_t b[8];
      *code = file_read_exact(cx, file, u32(e.raw, big), b, 8);
      if (*code) return false;
      uint64_t num = u32(b, big), den = u32(b + 4, big);
      // A zero denominator gives 1, or 0 when the numerator is 0 too. Otherwise the quotient is
      // rounded to the nearest whole number: 601/2 becomes (601 + 1) / 2 = 301.
      if (den == 0) den = num ? num : 1;
      *v = static_cast<uint32_t>((num + den / 2) / den);
      return true;
    }
    default: return false;
  }
}

// Reads `count` SHORT or LONG values of an array entry (inline when they fit).
int array_of(Context& cx, void* file, bool big, const Entry& e, uint32_t count, std::vector<uint32_t>* out) {
  if (e.type != 3 && e.type != 4) return kCorruptHeader;
  int w = e.type == 3 ? 2 : 4;
  uint64_t bytes = uint64_t{count} * w;
  if (count > e.count) return kCorruptHeader;
  // The entry's own count decides where the values lie, not the number asked for. Three SHORTs
  // take 6 bytes and so lie at an offset, even when only the first is wanted.
  const bool inline_values = uint64_t{e.count} * w <= 4;
  if (!inline_values) {
    // Values the file cannot hold are refused before anything is allocated.
    int64_t size = 0;
    int code = file_size(cx, file, &size);
    if (code) return code;
    if (bytes > static_cast<uint64_t>(size)) return kCorruptHeader;
  }
  std::vector<uint8_t> raw(bytes);
  if (inline_values) {
    std::memcpy(raw.data(), e.raw, bytes);
  } else {
    int code = file_read_exact(cx, file, u32(e.raw, big), raw.data(), static_cast<uint32_t>(bytes));
    if (code) return code == kPartialRead ? kCorruptHeader : code;
  }
  out->resize(count);
  for (uint32_t i = 0; i < count; ++i) (*out)[i] = w == 2 ? u16(raw.data() + i * 2, big) : u32(raw.data() + i * 4, big);
  return kOk;
}

// What a page's directory says, checked, before anything is changed.
struct PageLayout {
  // The defaults here are for an untouched layout; read_layout sets nearly all of them again with
  // its own fallbacks for absent tags.
  int32_t width = 0, height = 0, bits = 1, samples = 1, photometric = 0, fill = 1, orientation = 1;
  int32_t compression_code = 0, xres = 300, yres = 300, rows_per_strip = 0, t4 = 0;
  int64_t xpos = 0, ypos = 0;
  bool tiled = false;
  int32_t tile_width = 0, tile_height = 0, across = 1, down = 1;
  // Parallel lists with one entry for each cell of the across by down grid. A count of 0 means the
  // file gave no usable byte count.
  std::vector<uint32_t> offsets, counts;
  std::vector<uint8_t> palette;  // 4 bytes an entry
  int32_t palette_entries = 0;
  std::string description;
};

// Fills the layout in one pass and returns at the first refusal, leaving it partly filled, so
// callers use it only after kOk. The record is not touched. Later checks lean on earlier values:
// positions need the resolutions, and the file size check needs the size, depth and compression.
int read_layout(Context& cx, void* file, bool big, const Directory& d, PageLayout* L) {
  int code = kOk;
  uint32_t v = 0;
  // An absent tag is no error and yields the fallback, while a tag of a type without a value makes
  // the page corrupt. Callers that must tell a missing tag from a zero pass `present`.
  auto get = [&](uint16_t tag, uint32_t fallback, uint32_t* out, bool* present) -> int {
    const Entry* e = find(d, tag);
    if (present) *present = e != nullptr;
    *out = fallback;
    if (!e) return kOk;
    int c = kOk;
    if (!value_of(cx, file, big, *e, out, &c)) return c ? c : kCorruptHeader;
    return kOk;
  };
  // The values are dropped; these reads only refuse a page whose tags have an unusable type.
  for (uint16_t tag : {254, 279, 293, 514}) {
    if ((code = get(tag, 0, &v, nullptr))) return code;
  }
  bool has_width, has_height;
  if ((code = get(256, 0, &v, &has_width))) return code;
  // A LONG above the int32 range is held at the maximum, where a plain cast would turn it
  // negative.
  L->width = static_cast<int32_t>(v > 0x7FFFFFFF ? 0x7FFFFFFF : v);
  if ((code = get(257, 0, &v, &has_height))) return code;
  L->height = static_cast<int32_t>(v > 0x7FFFFFFF ? 0x7FFFFFFF : v);
  const Entry* bps = find(d, 258);
  L->bits = 1;
  if (bps) {
    // Three SHORT depths do not fit in the entry, so the first is fetched from its offset. One or
    // two lie in the entry, where the plain read finds the first.
    if (bps->count >= 3) {
      std::vector<uint32_t> first;
      if ((code = array_of(cx, file, big, *bps, 1, &first))) return code;
      L->bits = static_cast<int32_t>(first[0]);
    } else {
      if ((code = get(258, 1, &v, nullptr))) return code;
      L->bits = static_cast<int32_t>(v);
    }
  }
  uint32_t compression;
  if ((code = get(259, 1, &compression, nullptr))) return code;
  if ((code = get(262, 0, &v, nullptr))) return code;
  L->photometric = static_cast<int32_t>(v);
  if ((code = get(266, 1, &v, nullptr))) return code;
  L->fill = static_cast<int32_t>(v);
  if ((code = get(274, 1, &v, nullptr))) return code;
  L->orientation = static_cast<int32_t>(v);
  if ((code = get(277, 1, &v, nullptr))) return code;
  L->samples = static_cast<int32_t>(v);
  bool has_rows;
  if ((code = get(278, 0, &v, &has_rows))) return code;
  L->rows_per_strip = static_cast<int32_t>(v > 0x7FFFFFFF ? 0x7FFFFFFF : v);
  for (int i = 0; i < 2; ++i) {
    if ((code = get(i ? 283 : 282, 300, &v, nullptr))) return code;
    // Zero and absurd resolutions become 300. A ratio of 1/3 also ends here, because it rounds to
    // 0.
    if (v < 1 || v > 100000) v = 300;
    (i ? L->yres : L->xres) = static_cast<int32_t>(v);
  }
  for (int i = 0; i < 2; ++i) {
    const Entry* e = find(d, i ? 287 : 286);
    if (!e) continue;
    if (e->type != 5) return kCorruptHeader;
    uint8_t b[8];
    if ((code = file_read_exact(cx, file, u32(e->raw, big), b, 8))) return code;
    uint64_t num = u32(b, big), den = u32(b + 4, big);
    // Turns a position into pixels with the resolution read above: 3/2 at 300 gives 450. The
    // product stays within 64 bits because the resolution is at most 100000. A zero denominator
    // gives position 0.
    int64_t px = den ? static_cast<int64_t>(num * static_cast<uint64_t>(i ? L->yres : L->xres) / den) : 0;
    if (px > 10000000) px = 10000000;
    (i ? L->ypos : L->xpos) = px;
  }
  if ((code = get(292, 0, &v, nullptr))) return code;
  L->t4 = static_cast<int32_t>(v);
  bool has_tw, has_th;
  if ((code = get(322, 0, &v, &has_tw))) return code;
  L->tile_width = static_cast<int32_t>(v > 0x7FFFFFFF ? 0x7FFFFFFF : v);
  if ((code = get(323, 0, &v, &has_th))) return code;
  L->tile_height = static_cast<int32_t>(v > 0x7FFFFFFF ? 0x7FFFFFFF : v);
  // Tags 512 to 518 describe the older form of JPEG in TIFF. Only the baseline process is taken,
  // and a stream offset of 0 or any lossless predictor or point transform is refused.
  if (find(d, 512)) {
    if ((code = get(512, 0, &v, nullptr))) return code;
    if (v != 1) return kNotSupported;
  }
  if (find(d, 513)) {
    if ((code = get(513, 0, &v, nullptr))) return code;
    if (v == 0) return kNotSupported;
  }
  for (uint16_t tag : {517, 518}) {
    if (find(d, tag)) {
      if ((code = get(tag, 0, &v, nullptr))) return code;
      if (v > 0) return kNotSupported;
    }
  }
  // Codings this engine would decode to wrong pixels.
  if ((code = get(317, 1, &v, nullptr))) return code;
  // With a predictor the decoded bytes are differences between neighbouring pixels, not the pixels
  // themselves.
  if (v != 1) return kNotSupported;
  if ((code = get(284, 1, &v, nullptr))) return code;
  // Separate planes matter only with several samples; with one sample both arrangements store the
  // same bytes.
  if (v == 2 && L->samples > 1) return kNotSupported;
  if (L->samples != 1 && L->samples != 3) return kNotSupported;

  auto bits_in = [&](std::initializer_list<int32_t> list) {
    for (int32_t b : list) {
      if (b == L->bits) return true;
    }
    return false;
  };
  switch (compression) {
    case 1: if (!bits_in({1, 4, 8})) return kNotSupported; L->compression_code = kCompNone; break;
    case 2: L->compression_code = kCompMH; break;
    // Bit 0 of tag 292 marks two-dimensional coding. The fax codings have no depth test in this
    // switch because the check after it demands 1 bit for all of them.
    case 3: L->compression_code = (L->t4 & 1) ? kCompG3TwoD : kCompG3; break;
    case 4: L->compression_code = kCompG4; break;
    case 5: if (!bits_in({4, 8})) return kNotSupported; L->compression_code = kCompLzw; break;
    case 6: if (!bits_in({4, 8})) return kNotSupported; L->compression_code = kCompJpeg; break;
    case 32773: if (!bits_in({1, 4, 8})) return kNotSupported; L->compression_code = kCompPackBits; break;
    default: return kCorruptHeader;
  }
  if (L->compression_code != kCompNone && L->compression_code != kCompPackBits && L->compression_code != kCompLzw &&
      L->compression_code != kCompJpeg && L->bits != 1) {
    return kNotSupported;  // CCITT codings are bitonal
  }
  if (L->samples == 3 && L->bits != 8) return kNotSupported;

  const Entry* strips = find(d, 273);
  const Entry* tiles = find(d, 324);
  uint32_t strip_count = strips ? strips->count : 0, tile_count = tiles ? tiles->count : 0;
  if (strip_count == 0 && tile_count == 0) return kCorruptHeader;
  if (!has_width || !has_height || L->width < 1 || L->height < 1) return kBadImageSize;
  // A single strip or tile normally makes a plain page. A lone tile wider than the page stays
  // tiled, since its rows are longer than the page's: a 1024-pixel tile on a 1000-pixel page, for
  // example.
  L->tiled = strip_count > 1 || tile_count > 1 || (has_tw && L->width < L->tile_width);
  if (L->tiled) {
    if (!bits_in({1, 4, 8})) return kUnimplemented;
    // Strips are handled as tiles as wide as the page and RowsPerStrip high. A page 1700 by 2200
    // with 64 rows a strip gives across = 1 and down = (2200 + 63) / 64 = 35, the last strip
    // holding 24 rows.
    if (!has_tw) L->tile_width = L->width;
    if (!has_th) {
      if (!has_rows) return kCorruptHeader;  // several strips need RowsPerStrip
      L->tile_height = L->rows_per_strip;
    }
    if (L->tile_width < 1 || L->tile_height < 1) return kCorruptHeader;
    // RowsPerStrip may be a huge number meaning the whole page, so the height is cut to the page's
    // before the grid is worked out.
    if (L->tile_height > L->height) L->tile_height = L->height;
    L->across = static_cast<int32_t>((int64_t{L->width} + L->tile_width - 1) / L->tile_width);
    L->down = static_cast<int32_t>((int64_t{L->height} + L->tile_height - 1) / L->tile_height);
  } else {
    if (!bits_in({1, 4, 8})) return kNotSupported;
    L->tile_width = L->width;
    L->tile_height = L->height;
  }
  // Offsets: SHORT or LONG, and one for every tile of the grid.
  const Entry* offs = tile_count ? tiles : strips;
  uint64_t grid = uint64_t(L->across) * uint64_t(L->down);
  // Surplus offsets are ignored, but too few make the page corrupt. Both limits come before the
  // read because the grid size is narrowed to 32 bits there and decides how much is allocated.
  if (grid > offs->count) return kCorruptHeader;
  if (grid > (1u << 24)) return kNoMemory;
  if ((code = array_of(cx, file, big, *offs, static_cast<uint32_t>(grid), &L->offsets))) return code;
  const Entry* counts = find(d, tile_count ? 325 : 279);
  // Byte counts are optional: a missing or short list leaves zeros and the page is still accepted.
  if (counts && counts->count >= grid && (counts->type == 3 || counts->type == 4)) {
    if ((code = array_of(cx, file, big, *counts, static_cast<uint32_t>(grid), &L->counts))) return code;
  } else {
    L->counts.assign(static_cast<size_t>(grid), 0);
  }
  // The page must be one the file's bytes can hold.
  {
    // Rows round up to whole bytes, so 1700 bitonal pixels take 213 bytes and 2200 such rows
    // 468,600. Uncoded, PackBits and LZW pages are measured in these bytes, JPEG and fax pages in
    // pixels.
    const uint64_t row_bytes = (uint64_t(L->width) * uint64_t(L->bits) * uint64_t(L->samples) + 7) / 8;
    const uint64_t page_bytes = row_bytes * uint64_t(L->height);
    const uint64_t pixels = uint64_t(L->width) * uint64_t(L->height);
    switch (L->compression_code) {
      case kCompNone: code = file_claim_fits(cx, file, page_bytes, kUncodedBytesPerByte); break;
      case kCompPackBits: code = file_claim_fits(cx, file, page_bytes, kPackBitsBytesPerByte); break;
      case kCompLzw: code = file_claim_fits(cx, file, page_bytes, kLzwBytesPerByte); break;
      case kCompJpeg: code = file_claim_fits(cx, file, pixels, kJpegPixelsPerByte); break;
      default: code = file_claim_fits(cx, file, pixels, kFaxPixelsPerByte, kFaxSlackPixels); break;
    }
    if (code) return code;
  }
  // Palette for 4 and 8 bits of one sample.
  if (L->bits != 1 && L->samples == 1) {
    int32_t n = 1 << L->bits;
    L->palette_entries = n;
    L->palette.assign(static_cast<size_t>(n) * 4, 0);
    if (L->photometric == 3) {
      const Entry* map = find(d, 320);
      if (!map) return kPaletteTooSmall;
      // The colour map holds all reds, then all greens, then all blues, each a third of the count.
      // With 768 values, entry 5 has its red at 5, its green at 261 and its blue at 517.
      uint32_t per = map->count / 3;
      if (per > 256) per = 256;
      if (per < 2) return kPaletteTooSmall;
      std::vector<uint32_t> all;
      if (map->type != 3) return kCorruptHeader;
      if ((code = array_of(cx, file, big, *map, per * 3 <= map->count ? map->count : per * 3, &all))) return code;
      uint32_t stride = map->count / 3;
      // The 16-bit values: their high bytes, unless every value is below 256.
      bool small = true;
      for (uint32_t c = 0; c < 3; ++c) {
        for (uint32_t i = 0; i < per; ++i) small = small && all[c * stride + i] < 256;
      }
      // Entries the map does not reach stay 0 from the assign above, and map entries beyond the
      // depth's 16 or 256 are ignored. The fourth byte of each entry stays 0.
      for (uint32_t i = 0; i < per && i < static_cast<uint32_t>(n); ++i) {
        for (uint32_t c = 0; c < 3; ++c) {
          uint32_t value = all[c * stride + i];
          L->palette[i * 4 + c] = static_cast<uint8_t>(small ? value : value >> 8);
        }
      }
    } else {
      for (int32_t i = 0; i < n; ++i) {
        // A grey ramp over the full range: at 4 bits the step is 17, so entry 5 is 85, or 170 when
        // photometric 0 turns the ramp round.
        uint8_t g = static_cast<uint8_t>(i * (255 / (n - 1)));
        if (L->photometric == 0) g = static_cast<uint8_t>(255 - g);
        L->palette[static_cast<size_t>(i) * 4] = L->palette[static_cast<size_t>(i) * 4 + 1] =
            L->palette[static_cast<size_t>(i) * 4 + 2] = g;
      }
    }
  }
  if (const Entry* e = find(d, 270)) {
    if (e->count >= 1 && e->count <= 4) {
      L->description.assign(reinterpret_cast<const char*>(e->raw), e->count);
    } else if (e->count > 4) {
      // Longer descriptions are cut at 1024 bytes. This read accepts fewer bytes than asked, so a
      // text running past the end of the file keeps what is there.
      uint32_t n = e->count < 1024 ? e->count : 1024;
      std::vector<char> text(n);
      uint32_t got = 0;
      if ((code = file_read_at(cx, file, u32(e->raw, big), text.data(), n, &got))) return code;
      L->description.assign(text.data(), got);
    }
    size_t nul = L->description.find('\0');
    if (nul != std::string::npos) L->description.resize(nul);
  }
  return kOk;
}

struct Orientation {
  int32_t rotation, mirror;
};
// Each of the four rotation values occurs once with each mirror value, which covers the eight TIFF
// orientations. Orientation 1 and any value out of range share the default pair.
Orientation orientation_of(int32_t o) {
  switch (o) {
    case 2: return {4102, 3801};
    case 3: return {4102, 3800};
    case 4: return {4100, 3801};
    case 5: return {4101, 3801};
    case 6: return {4101, 3800};
    case 7: return {4103, 3801};
    case 8: return {4103, 3800};
    default: return {4100, 3800};
  }
}

// Puts the layout into the record: parameters, type, tile table, palette.
int apply_layout(Context& cx, ImageRecord& r, const PageLayout& L) {
  // What an earlier page left.
  if (r.tile_table) {
    // The record forgets the table before the result is looked at, so a failed release does not
    // leave it pointing at a table already given up.
    int code = ref_release(cx, r.own, r.tile_table, true);
    r.tile_table = 0;
    r.tile_table_present = 0;
    if (code) return code;
  }
  int code = set_parameter_on(cx, r, kParPaletteSize, 0, false);
  if (code) return code;
  // Depth and tile values are set further down only for pages that need them, so they go back to
  // the plain bitonal state here. Otherwise a bitonal page chosen after a colour one would keep
  // the earlier values.
  put_value(r, kParBits, 1);
  put_value(r, kParTileWidth, 0);
  put_value(r, kParTileHeight, 0);
  put_value(r, kParTilesAcross, 0);
  put_value(r, kParTilesDown, 0);
  int32_t color = L.photometric == 0 ? kColorNormal : kColorInverted;
  int32_t direction = L.fill == 2 ? kForward : kReverse;
  Orientation o = orientation_of(L.orientation);
  const std::pair<int, int32_t> params[] = {
      {kParCompression, L.compression_code}, {kParXRes, L.xres}, {kParYRes, L.yres}, {kParWidth, L.width},
      {kParHeight, L.height}, {kParColor, color}, {kParDirection, direction},
      {2004, static_cast<int32_t>(L.offsets[0])}, {2003, 0}, {2036, static_cast<int32_t>(L.xpos)},
      {2037, static_cast<int32_t>(L.ypos)}, {kParRotation, o.rotation}, {kParMirrorH, o.mirror},
  };
  for (auto [number, value] : params) {
    if ((code = set_parameter_on(cx, r, number, value, false))) return code;
  }
  r.type = L.tiled ? (L.bits == 1 ? kTypeTiled : kTypeTiled2) : (L.bits == 1 ? kTypePlain : kTypePlain3);
  if (L.tiled) {
    uint64_t n = uint64_t(L.across) * uint64_t(L.down);
    uint64_t bytes = kTileHeaderBytes + n * kTileEntryBytes;
    if ((code = mem_alloc2(cx, r.own, bytes, &r.tile_table))) return code;
    void* p = nullptr;
    if ((code = mem_lock2(cx, r.own, r.tile_table, &p))) return code;
    uint8_t* t = static_cast<uint8_t*>(p);
    fill_bytes(t, 0, static_cast<size_t>(bytes));
    int32_t one = 1;
    std::memcpy(t, &one, 4);
    // Each entry holds colour in byte 0, direction in byte 1, compression in bytes 2 and 3 and the
    // offset from byte 4. A tile with offset 0 gets 4207 in place of the page's compression, as in
    // page_tiles.
    for (uint64_t i = 0; i < n; ++i) {
      uint8_t* e = t + kTileHeaderBytes + i * kTileEntryBytes;
      e[0] = color == kColorInverted ? 1 : 0;
      e[1] = direction == kForward ? 1 : 0;
      int16_t comp = static_cast<int16_t>(L.offsets[i] ? L.compression_code : 4207);
      std::memcpy(e + 2, &comp, 2);
      std::memcpy(e + 4, &L.offsets[i], 4);
    }
    mem_unlock2(cx, r.own, r.tile_table);
    r.tile_table_present = 1;
    put_value(r, kParTilesAcross, L.across);
    put_value(r, kParTilesDown, L.down);
    if ((code = set_parameter_on(cx, r, kParTileWidth, L.tile_width, false))) return code;
    if ((code = set_parameter_on(cx, r, kParTileHeight, L.tile_height, false))) return code;
  }
  // A page without a description still has to remove the text an earlier page left. The stored
  // length leaves out the terminating zero, which is copied too.
  if (!L.description.empty() || r.second_text) {
    if (r.second_text) mem_free(cx, r.second_text);
    r.second_text = 0;
    r.second_length = 0;
    r.second_present = 0;
    if (!L.description.empty()) {
      uint32_t n = static_cast<uint32_t>(L.description.size());
      if ((code = mem_alloc(cx, n + 1, &r.second_text))) return code;
      void* p = nullptr;
      if ((code = mem_lock(cx, r.second_text, &p))) return code;
      std::memcpy(p, L.description.c_str(), n + 1);
      mem_unlock(cx, r.second_text);
      r.second_length = n;
      r.second_present = 1;
    }
  }
  if (L.bits != 1 || L.samples != 1) {
    int32_t total = L.bits * L.samples;
    if ((code = set_parameter_on(cx, r, kParBits, total, false))) return code;
    // Rows are packed to whole bytes: 1001 pixels take 3003 bytes at 24 bits and 501 at 4 bits.
    int64_t row = (int64_t{total} * L.width + 7) / 8;
    if ((code = set_parameter_on(cx, r, kParBytesPerLine, row > 0x7FFFFFFF ? 0x7FFFFFFF : int32_t(row), false)))
      return code;
  }
  if (L.palette_entries) {
    if ((code = set_parameter_on(cx, r, kParPaletteSize, L.palette_entries, false))) return code;
    void* p = nullptr;
    if ((code = mem_lock(cx, r.palette, &p))) return code;
    std::memcpy(p, L.palette.data(), L.palette.size());
    mem_unlock(cx, r.palette);
  }
  put_value(r, kParFileType, kFileTiff);
  return kOk;
}

// Reads page `page`'s directory of an open TIFF record.
int page_directory(Context& cx, ImageRecord& r, int32_t page, Directory* d) {
  uint32_t offset = 0;
  int code = page_offset(cx, r, page, &offset);
  if (code) return code;
  // An offset of 0 ends the chain of directories, so the page does not exist.
  if (offset == 0) return kBadPageNumber;
  if (!r.file_open && (code = open_image_file(cx, r))) return code;
  return read_directory(cx, r.file, r.big_endian, offset, d);
}

// Everything is read and checked before apply_layout changes the record, and r.page moves only
// after that succeeds. The page state is cleared because it belongs to the page shown before.
int load_page(Context& cx, ImageRecord& r, int32_t page) {
  Directory d;
  int code = page_directory(cx, r, page, &d);
  if (code) return code;
  PageLayout L;
  if ((code = read_layout(cx, r.file, r.big_endian, d, &L))) return code;
  if ((code = apply_layout(cx, r, L))) return code;
  r.page = page;
  for (int32_t& s : r.page_state) s = 0;
  return kOk;
}

}  // namespace

int tiff_open(Context& cx, const char* name, uint32_t length, Handle* out, int32_t page, const int32_t* params,
              bool keep_file_services) {
  if (!out) return kNullImagePointer;
  *out = 0;
  std::string path(name, length);
  // Cuts the name at its first zero byte, so the opened path and the one stored in the record are
  // the same.
  path.resize(std::strlen(path.c_str()));
  void* file = nullptr;
  int code = file_open(cx, path.c_str(), kOpenRead, &file);
  if (code) return code;
  bool big = false;
  uint32_t first = 0;
  // The header is tested through a file handle of its own, so a file that is not a TIFF fails
  // before any image is created.
  code = read_header(cx, file, &big, &first);
  file_close(cx, file);
  if (code) return code;
  Handle h = 0;
  if ((code = create_image(kTypePlain, 0, 0, &h, nullptr))) return code;
  if ((code = set_text_parameter(h, kParFileName, path.c_str(), static_cast<uint32_t>(path.size())))) {
    free_image(h);
    return code;
  }
  if (keep_file_services) {
    ImageLock lock(cx, h);
    if (lock.code()) {
      free_image(h);
      return lock.code();
    }
    adopt_file_services(cx, *lock);
  }
  {
    ImageLock lock(cx, h);
    code = lock.code();
    if (!code) {
      ImageRecord& r = *lock;
      r.big_endian = big ? 1 : 0;
      put_value(r, kParFileType, kFileTiff);
      // The order matters: the page table needs the first directory offset, loading needs the
      // table, and the caller's parameters come last so that they override what the page set.
      code = open_image_file(cx, r);
      if (!code) code = start_page_table(cx, r, first);
      if (!code) code = load_page(cx, r, page);
      if (!code) code = apply_parameter_list(cx, r, params);
    }
    // The lock is given back before the image can be freed below. An unlocking error is reported
    // only when nothing failed earlier.
    int unlocked = lock.release();
    if (!code) code = unlocked;
  }
  if (code) {
    free_image(h);
    return code;
  }
  *out = h;
  return kOk;
}

// Needs an image that tiff_open set up, with its page table. The loading error takes precedence
// over one from unlocking.
int tiff_select_page(Handle h, int32_t page) {
  Context cx = begin_call();
  ImageLock lock(cx, h);
  if (lock.code()) return lock.code();
  ImageRecord& r = *lock;
  if (get_value(r, kParFileType) != kFileTiff || !r.page_table) return kBadImageType;
  if (page < 0) return kBadPageNumber;
  int code = load_page(cx, r, page);
  int unlocked = lock.release();
  return code ? code : unlocked;
}

int tiff_embedded_test(Context& cx, const char* name, bool* embedded) {
  *embedded = false;
  void* file = nullptr;
  int code = file_open(cx, name, kOpenRead, &file);
  if (code) return code;
  bool big = false;
  uint32_t first = 0;
  Directory d;
  code = read_header(cx, file, &big, &first);
  // Here a file that is no TIFF at all is reported as corrupt, where tiff_open keeps the two
  // apart.
  if (code == kWrongHeader) code = kCorruptHeader;
  if (!code) code = read_directory(cx, file, big, first, &d);
  if (!code) {
    // Only the first directory is looked at. A missing compression tag leaves the answer false
    // without an error.
    const Entry* c = find(d, 259);
    uint32_t v = 0;
    int vcode = kOk;
    if (c && !value_of(cx, file, big, *c, &v, &vcode)) code = vcode ? vcode : kCorruptHeader;
    if (!code && c && v == 15823) *embedded = true;
  }
  file_close(cx, file);
  return code;
}

namespace {

// Finds one entry on any page without changing the current one. On success page_directory has left
// the record's file open, which read_tag_value relies on to fetch values stored at an offset.
int tag_entry(Context& cx, ImageRecord& r, int32_t tag, int32_t page, Entry* out) {
  if (get_value(r, kParFileType) != kFileTiff || !r.page_table) return kBadImageType;
  Directory d;
  int code = page_directory(cx, r, page, &d);
  if (code) return code;
  for (const Entry& e : d.entries) {
    if (e.tag == tag) {
      *out = e;
      return kOk;
    }
    if (e.tag > tag) break;  // entries are in ascending order
  }
  return kTagNotFound;
}

}  // namespace

// Gives the offset of the current page's JPEG stream from tag 513. A missing tag or an offset of 0
// is not supported, while a type without a value is corrupt.
int tiff_jpeg_stream(Context& cx, ImageRecord& r, uint32_t* offset) {
  *offset = 0;
  Directory d;
  int code = page_directory(cx, r, r.page, &d);
  if (code) return code;
  const Entry* e = find(d, 513);
  uint32_t v = 0;
  if (!e) return kNotSupported;
  if (!value_of(cx, r.file, r.big_endian, *e, &v, &code)) return code ? code : kCorruptHeader;
  if (v == 0) return kNotSupported;
  *offset = v;
  return kOk;
}

int read_tag_value(Handle h, int32_t tag, int32_t page, void* buffer, uint32_t size, uint32_t* copied) {
  Context cx = begin_call();
  if (tag <= 0 || tag > 65535) return kBadParameterValue;
  if (!buffer) return kNullPointer;
  ImageLock lock(cx, h);
  if (lock.code()) return lock.code();
  ImageRecord& r = *lock;
  Entry e{};
  int code = tag_entry(cx, r, tag, page, &e);
  if (code) return code;
  if (e.type < 1 || e.type > 12) return kCorruptHeader;
  uint32_t w = static_cast<uint32_t>(type_width(e.type));
  if (size < w) return kBadParameterValue;
  // Only whole values are copied: a 10-byte buffer takes 5 of 8 SHORTs. `copied` counts values,
  // not bytes.
  uint32_t n = e.count < size / w ? e.count : size / w;
  uint8_t* to = static_cast<uint8_t*>(buffer);
  // The full count decides whether the values lie in the entry, even when the buffer takes fewer
  // of them.
  if (uint64_t{e.count} * w <= 4) {
    std::memcpy(to, e.raw, n * w);
  } else if (n) {
    code = file_read_exact(cx, r.file, u32(e.raw, r.big_endian), to, n * w);
    if (code) return code;
  }
  // To host order: each value's parts by their width (rationals are two LONGs).
  uint32_t part = (e.type == 5 || e.type == 10) ? 4 : w;
  // A DOUBLE is reversed across its 8 bytes, but a rational in two halves of 4, so its numerator
  // stays first.
  if (r.big_endian && part > 1) {
    for (uint32_t i = 0; i < n * w; i += part) {
      for (uint32_t a = 0, b = part - 1; a < b; ++a, --b) std::swap(to[i + a], to[i + b]);
    }
  }
  if (copied) *copied = n;
  return lock.release();
}

// Types 1 to 12 are reported as 7500 to 7511, so SHORT gives 7502, and any other type gives 7512.
// The size is in bytes for the whole array, which lets a caller choose the buffer for
// read_tag_value.
int read_tag_type(Handle h, int32_t tag, int32_t page, int32_t* found, int32_t* type, uint32_t* size) {
  Context cx = begin_call();
  if (tag <= 0 || tag > 65535) return kBadParameterValue;
  if (!found || !type || !size) return kNullPointer;
  *found = 0;
  ImageLock lock(cx, h);
  if (lock.code()) return lock.code();
  Entry e{};
  int code = tag_entry(cx, *lock, tag, page, &e);
  if (code) return code;
  *found = 1;
  *type = (e.type >= 1 && e.type <= 12) ? 7500 + e.type - 1 : 7512;
  *size = e.count * static_cast<uint32_t>(type_width(e.type));
  return lock.release();
}

// Works the current page's layout out again and lists its cells without altering the record's
// parameters. A plain page gives a list of one. A byte count of 0 is passed on when the file gave
// none.
int page_tiles(Context& cx, ImageRecord& r, std::vector<TileData>* tiles) {
  // Other readers keep page tables of their own layout: never read them as TIFF directories.
  if (get_value(r, kParFileType) != kFileTiff) return kNotSupported;
  Directory d;
  int code = page_directory(cx, r, r.page, &d);
  if (code) return code;
  PageLayout L;
  if ((code = read_layout(cx, r.file, r.big_endian, d, &L))) return code;
  tiles->clear();
  for (size_t i = 0; i < L.offsets.size(); ++i) {
    tiles->push_back(TileData{L.offsets[i], L.counts[i], L.offsets[i] ? L.compression_code : 4207});
  }
  return kOk;
}

}  // namespace qzd
