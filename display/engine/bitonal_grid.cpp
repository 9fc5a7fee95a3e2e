/*
 * Serves bitonal pages as a grid of separately coded tiles, where one band is one row of tiles.
 * make_strip_source describes a page as a single tile and make_tile_table_source builds the grid
 * from the record's tile table; both run check() before handing the source out, and decode_band
 * relies on that. decode_band then reads each tile's coded bytes, decodes them and places the
 * pixels in the band. The remaining functions help readers create an image record and keep the
 * offsets of its pages.
 */
#include "display/engine/bitonal_grid.h"

#include <algorithm>
#include <cstring>

#include "display/engine/codes.h"
#include "display/engine/detect.h"
#include "display/engine/line_codecs.h"
#include "display/engine/page_decoder.h"
#include "display/engine/test_hooks.h"

namespace qzd {

// Takes exactly `length` bytes of `name`, then cuts at the first NUL, so a zero-padded 7-byte
// field holding a 5-letter name gives 5 characters.
std::string reader_path(const char* name, uint32_t length) {
  std::string path(name, length);
  path.resize(std::strlen(path.c_str()));
  return path;
}

// Stops at the first parameter refused; the pairs before it stay set.
int set_parameters(Context& cx, ImageRecord& r, std::initializer_list<std::pair<int, int32_t>> pairs) {
  for (auto [number, value] : pairs) {
    int code = set_parameter_on(cx, r, number, value, false);
    if (code) return code;
  }
  return kOk;
}

// The caller's `params` are applied after `fill`, so they act on the values the reader has set.
// The lock is released before any cleanup, and on failure the new image is freed and `*out` stays
// 0.
int make_reader_image(Context& cx, int type, int32_t columns, int32_t rows, const char* name, uint32_t length,
                      bool keep_file_services, const int32_t* params,
                      const std::function<int(ImageRecord&)>& fill, Handle* out) {
  if (!out) return kNullImagePointer;
  *out = 0;
  std::string path = reader_path(name, length);
  Handle h = 0;
  int code = create_image(type, columns, rows, &h, nullptr);
  if (code) return code;
  code = set_text_parameter(h, kParFileName, path.c_str(), static_cast<uint32_t>(path.size()));
  if (!code) {
    ImageLock lock(cx, h);
    code = lock.code();
    if (!code) {
      ImageRecord& r = *lock;
      if (keep_file_services) adopt_file_services(cx, r);
      put_value(r, kParBits, 1);
      code = fill(r);
      if (!code) code = apply_parameter_list(cx, r, params);
    }
    int unlocked = lock.release();
    // An unlock failure is reported only when nothing failed earlier.
    if (!code) code = unlocked;
  }
  if (code) {
    free_image(h);
    return code;
  }
  *out = h;
  return kOk;
}

// The products are taken in 64 bits so that large dimensions cannot wrap past the limits. The tile
// count must match the grid, since decode_band indexes `tiles` by row and column.
int GridSource::check() const {
  if (width < 1 || height < 1 || tile_width < 1 || tile_height < 1 || across < 1 || down < 1) return kBadImageSize;
  if (uint64_t(across) * uint64_t(down) > kMaxGridTiles) return kNoMemory;
  if (tiles.size() != static_cast<size_t>(across) * static_cast<size_t>(down)) return kCorruptHeader;
  for (const GridTile& t : tiles) {
    if (t.compression && t.coded_width < 1) return kBadImageSize;
    // Size of the decoded tile in packed rows: 1728 pixels by 100 rows is 216 * 100 = 21600 bytes.
    uint64_t bytes = (uint64_t(t.coded_width) + 7) / 8 * uint64_t(tile_height);
    if (bytes > kMaxBandBytes) return kNoMemory;
  }
  return kOk;
}

namespace {

// Copies `count` pixels of a packed row to pixel `x0` of another.
void copy_bits(const uint8_t* from, uint8_t* to, int64_t x0, int64_t count) {
  // On a byte boundary whole bytes are copied, and the last partial byte is merged so that pixels
  // to its right survive. For a count of 13, one byte is copied and the mask is 0xF8, the top five
  // bits.
  if (x0 % 8 == 0) {
    std::memcpy(to + x0 / 8, from, static_cast<size_t>(count / 8));
    if (count % 8) {
      uint8_t mask = static_cast<uint8_t>(0xFF00 >> (count % 8));
      uint8_t& last = to[(x0 + count) / 8];
      last = static_cast<uint8_t>((last & ~mask) | (from[count / 8] & mask));
    }
    return;
  }
  // Off a byte boundary each pixel is moved alone: with x0 = 10 the first one lands in byte 1
  // under mask 0x20.
  for (int64_t i = 0; i < count; ++i) {
    int v = (from[i / 8] >> (7 - i % 8)) & 1;
    int64_t o = x0 + i;
    uint8_t m = static_cast<uint8_t>(0x80 >> (o % 8));
    to[o / 8] = static_cast<uint8_t>(v ? to[o / 8] | m : to[o / 8] & ~m);
  }
}

}  // namespace

// Decodes one row of tiles into `out`, which must hold `row_bytes` for each row of the band.
// `*rows` stays 0 unless the whole band succeeds.
int GridSource::decode_band(Context& cx, void* file, int32_t band, uint8_t* out, size_t row_bytes, int32_t* rows) {
  *rows = 0;
  // The geometry was checked when the source was made.
  if (band < 0 || band >= down || tiles.size() != static_cast<size_t>(across) * static_cast<size_t>(down)) {
    return kInternalError;
  }
  int code = kOk;
  const int64_t y0 = int64_t{band} * tile_height;
  if (y0 >= height) return kInternalError;
  // The last band may be short: height 250 with tile height 100 leaves 50 rows for band 2.
  const int32_t n = static_cast<int32_t>(height - y0 < tile_height ? height - y0 : tile_height);
  // White is 0, so tiles skipped below and gaps beside narrow tiles need no further work.
  std::memset(out, 0, row_bytes * static_cast<size_t>(n));
  int64_t file_bytes = 0;
  if ((code = file_size(cx, file, &file_bytes))) return code;
  for (int32_t tx = 0; tx < across; ++tx) {
    const GridTile& t = tiles[static_cast<size_t>(band) * static_cast<size_t>(across) + static_cast<size_t>(tx)];
    const int64_t x0 = int64_t(tx) * tile_width;
    if (t.compression == 0 || x0 >= width) continue;  // no data: white
    // The pixels to keep are limited by the page's right edge, the coded width and the grid cell.
    // With width 1000 and tile width 512, the second tile keeps 488.
    int64_t cols = width - x0;
    if (cols > t.coded_width) cols = t.coded_width;
    if (cols > tile_width) cols = tile_width;
    // The coded bytes: the count when known, else up to the end of the file.
    CodedData data = t.data;
    uint64_t bytes = 0;
    // Without segments the data is one run from `offset`. A negative `expected` means the length
    // is unknown, and a known one is cut at the end of the file.
    if (data.segments.empty()) {
      int64_t avail = file_bytes - data.offset;
      if (avail < 0) avail = 0;
      bytes = data.expected >= 0 && data.expected < avail ? uint64_t(data.expected) : uint64_t(avail);
    } else {
      for (const Segment& s : data.segments) bytes += s.length;
    }
    if (bytes > kMaxBandBytes) bytes = kMaxBandBytes;
    data.expected = static_cast<int64_t>(bytes);
    if ((code = read_whole(cx, file, data, input_, bytes))) return code;
    uint8_t* coded = input_.bytes.data();
    // The decoders are given the most significant bit first, so data stored the other way round is
    // reversed in place.
    if (t.lsb_first) {
      for (uint32_t i = 0; i < input_.length; ++i) coded[i] = reversed_bits(coded[i]);
    }
    const size_t tile_row = (static_cast<size_t>(t.coded_width) + 7) / 8;
    // Only a tile at the left edge whose row size equals the band's can be decoded in place,
    // whatever its compression.
    const bool direct = x0 == 0 && tile_row == row_bytes;
    // A fax-coded tile that starts on a byte of the band and ends on a byte
    // or at the page's right edge decodes straight into the band's rows
    // (the fax decoder writes rows at any stride, each whole byte of the
    // tile's own): no tile buffer to clear and copy.
    const bool fax = t.compression == kCompG3 || t.compression == kCompG3TwoD || t.compression == kCompG4 ||
                     t.compression == kCompMH;
    if (fax && !direct && x0 % 8 == 0 && cols == t.coded_width && (cols % 8 == 0 || x0 + cols == width) &&
        !test_hooks::tiles_through_copy_forced()) {
      if ((code = decode_fax_strip(t.compression, BitSource{coded, input_.length}, t.coded_width, n, out + x0 / 8,
                                   row_bytes))) {
        return code;
      }
      continue;
    }
    // The buffer is reused from tile to tile, so it is cleared to keep old pixels out of this one.
    if (!direct) tile_.assign(tile_row * static_cast<size_t>(n), 0);
    uint8_t* to = direct ? out : tile_.data();
    if ((code = decode_tile(t.compression, coded, input_.length, t.coded_width, n, tile_row, to))) return code;
    if (!direct) {
      for (int32_t y = 0; y < n; ++y) {
        copy_bits(tile_.data() + tile_row * static_cast<size_t>(y), out + row_bytes * static_cast<size_t>(y), x0, cols);
      }
    }
  }
  if (width % 8) {  // pixels past the width read white
    // Width 1700 leaves 4 pixels in the last byte, so the mask is 0xF0. This takes `row_bytes` to
    // end at the byte holding the last pixel.
    uint8_t mask = static_cast<uint8_t>(0xFF00 >> (width % 8));
    for (int32_t y = 0; y < n; ++y) out[row_bytes * static_cast<size_t>(y) + row_bytes - 1] &= mask;
  }
  *rows = n;
  return kOk;
}

// Replaces the record's page table: word 0 holds the count, and the offsets start at word
// kPageTableLead. stored_page_offset reads the same layout.
int store_page_offsets(Context& cx, ImageRecord& r, const std::vector<uint32_t>& offsets) {
  if (r.page_table) {
    mem_free(cx, r.page_table);
    // Zeroed at once, so the record does not keep a freed handle if the allocation fails.
    r.page_table = 0;
  }
  uint64_t bytes = (kPageTableLead + uint64_t(offsets.size())) * 4;
  int code = mem_alloc(cx, bytes, &r.page_table);
  if (code) {
    r.page_table = 0;
    return code;
  }
  void* p = nullptr;
  if ((code = mem_lock(cx, r.page_table, &p))) return code;
  fill_bytes(p, 0, static_cast<size_t>(bytes));
  uint32_t* words = static_cast<uint32_t*>(p);
  words[0] = static_cast<uint32_t>(offsets.size());
  if (!offsets.empty()) std::memcpy(words + kPageTableLead, offsets.data(), offsets.size() * 4);
  return mem_unlock(cx, r.page_table);
}

// Pages count from 0. A missing table or a page outside the stored count gives kInternalError with
// `*offset` 0.
int stored_page_offset(Context& cx, ImageRecord& r, int32_t page, uint32_t* offset) {
  *offset = 0;
  if (!r.page_table) return kInternalError;
  void* p = nullptr;
  int code = mem_lock(cx, r.page_table, &p);
  if (code) return code;
  const uint32_t* words = static_cast<const uint32_t*>(p);
  bool inside = page >= 0 && static_cast<uint32_t>(page) < words[0];
  if (inside) *offset = words[kPageTableLead + page];
  mem_unlock(cx, r.page_table);
  return inside ? kOk : kInternalError;
}

// The tile spans the full width and height, so the whole page is decoded as one band and check()
// holds all of it to kMaxBandBytes.
int make_strip_source(Context& cx, ImageRecord& r, std::unique_ptr<BandSource>* out) {
  if (get_value(r, kParBits) != 1) return kImageBits;  // these pages are bitonal
  if (!r.file_open) {
    int code = open_image_file(cx, r);
    if (code) return code;
  }
  auto s = std::make_unique<GridSource>();
  s->width = s->tile_width = get_value(r, kParWidth);
  s->height = s->tile_height = get_value(r, kParHeight);
  GridTile t;
  t.data.offset = static_cast<uint32_t>(get_value(r, 2004));
  // A count of 0 or less is not taken as a length; the field keeps its initial value.
  if (get_value(r, 2003) > 0) t.data.expected = get_value(r, 2003);
  t.compression = get_value(r, kParCompression);
  t.lsb_first = get_value(r, kParDirection) == kForward;
  t.coded_width = s->width;
  s->tiles.push_back(t);
  int code = s->check();
  if (code) return code;
  *out = std::move(s);
  return kOk;
}

int make_tile_table_source(Context& cx, ImageRecord& r, std::unique_ptr<BandSource>* out) {
  if (!is_tiled_type(r.type) || !r.tile_table) return kMustBeTiled;
  if (get_value(r, kParBits) != 1) return kImageBits;  // these pages are bitonal
  if (!r.file_open) {
    int code = open_image_file(cx, r);
    if (code) return code;
  }
  auto s = std::make_unique<GridSource>();
  s->width = get_value(r, kParWidth);
  s->height = get_value(r, kParHeight);
  s->tile_width = get_value(r, kParTileWidth);
  s->tile_height = get_value(r, kParTileHeight);
  s->across = get_value(r, kParTilesAcross);
  s->down = get_value(r, kParTilesDown);
  if (s->width < 1 || s->height < 1 || s->tile_width < 1 || s->tile_height < 1 || s->across < 1 || s->down < 1)
    return kBadImageSize;
  // The grid must cover the page, or some pixels would belong to no tile.
  if (int64_t{s->across} * s->tile_width < s->width || int64_t{s->down} * s->tile_height < s->height)
    return kCorruptHeader;
  if (uint64_t(s->across) * uint64_t(s->down) > kMaxGridTiles) return kNoMemory;
  const bool exact = get_value(r, 2049) == 7201;
  int64_t file_bytes = 0;
  int code = file_size(cx, r.file, &file_bytes);
  if (code) return code;
  void* p = nullptr;
  if ((code = mem_lock2(cx, r.own, r.tile_table, &p))) return code;
  const uint8_t* base = static_cast<const uint8_t*>(p) + kTileHeaderBytes;
  const size_t n = static_cast<size_t>(s->across) * static_cast<size_t>(s->down);
  std::vector<uint32_t> starts;
  s->tiles.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* e = base + i * kTileEntryBytes;
    int16_t comp;
    uint32_t offset;
    std::memcpy(&comp, e + 2, 2);
    std::memcpy(&offset, e + 4, 4);
    GridTile& t = s->tiles[i];
    // Its offset also stays out of `starts`, so it cannot cut short the data of another tile.
    if (offset == 0 || comp == 4207) continue;  // no data: white
    t.compression = comp;
    t.lsb_first = e[1] != 0;
    t.data.offset = offset;
    const int64_t x0 = int64_t(i % static_cast<size_t>(s->across)) * s->tile_width;
    // When `exact` is set, a tile crossing the right edge is coded only up to the page width: 488
    // pixels for the second 512-wide tile of a 1000-wide page, otherwise the full 512.
    t.coded_width = exact && x0 + s->tile_width > s->width ? static_cast<int32_t>(s->width - x0) : s->tile_width;
    starts.push_back(offset);
  }
  mem_unlock2(cx, r.own, r.tile_table);
  // A tile's bytes end where the next tile's begin (or at the file's end).
  std::sort(starts.begin(), starts.end());
  for (GridTile& t : s->tiles) {
    if (!t.compression) continue;
    // With starts 100, 400 and 900 in a 1500-byte file the lengths are 300, 500 and 600.
    // upper_bound passes over equal starts, so tiles sharing an offset get the same length instead
    // of 0.
    auto next = std::upper_bound(starts.begin(), starts.end(), static_cast<uint32_t>(t.data.offset));
    int64_t end = next == starts.end() ? file_bytes : int64_t{*next};
    t.data.expected = end > t.data.offset ? end - t.data.offset : 0;
  }
  if ((code = s->check())) return code;
  *out = std::move(s);
  return kOk;
}

}  // namespace qzd
