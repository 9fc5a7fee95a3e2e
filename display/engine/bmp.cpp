/*
 * Opens bitmap files as images and later decodes their pixels in bands. bmp_open makes the image,
 * and load_file picks a loader by the first two bytes; the loader checks the headers and writes
 * geometry, compression, data offset and palette details onto the record. make_bmp_source then
 * builds a BmpSource, whose setup reads those record values back, and decode_band turns stored
 * rows or run codes into packed bits or four-byte pixels. The record is the link between the two
 * halves, and setup has to succeed before decode_band, which relies on the band size and palette
 * it prepares.
 */
#include "display/engine/bmp.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "display/engine/claim.h"
#include "display/engine/raster_kit.h"

namespace qzd {
namespace {

constexpr int64_t kFileHeaderBytes = 14;
constexpr int64_t kArrayHeaderBytes = 14;
constexpr int64_t kMaxIndexBytes = int64_t{1} << 29;  // a run-length page held as indexes

// Reader values of a bitmap image (parameters 2024..2027, which a page
// change leaves alone): masked pixels, and the red, green and blue masks.
enum : int { kValueMasked = 2024, kValueRed = 2025 };

// What an info header says, widened to one form.
struct BmpInfo {
  int64_t start = 0;  // file offset of the "BM" file header
  uint32_t header = 0;
  int64_t width = 0, height = 0;
  uint32_t planes = 1, bits = 0, compression = 0;
  int64_t xppm = 0, yppm = 0;
  uint32_t used = 0;
  uint32_t masks[3] = {0, 0, 0};
  bool os2 = false;
  bool os2_fields_zero = true;  // units, reserved, recording, rendering
};

int read_exact(Context& cx, void* file, int64_t at, uint8_t* to, uint32_t n) {
  uint32_t got = 0;
  int code = file_read_at(cx, file, at, to, n, &got);
  if (code) return code;
  return got < n ? kCorruptHeader : kOk;
}

// The info header at start + 14.
int read_info(Context& cx, void* file, int64_t start, BmpInfo* info) {
  uint8_t b[108] = {};
  int code = read_exact(cx, file, start + kFileHeaderBytes, b, 4);
  if (code) return code;
  BmpInfo& i = *info;
  i.start = start;
  i.header = le32(b);
  // The size must be one of these before the second read: b holds 108 bytes, and that read takes
  // i.header bytes into it.
  switch (i.header) {
    case 12:
    case 64:
    case 36:
    case 40:
    case 108:
      break;
    default:
      return kCorruptHeader;  // 124 (version 5) among them
  }
  if ((code = read_exact(cx, file, start + kFileHeaderBytes, b, i.header))) return code;
  i.os2 = i.header == 12 || i.header == 64;
  if (i.header == 12) {
    i.width = le16(b + 4);
    i.height = le16(b + 6);
    i.planes = le16(b + 8);
    i.bits = le16(b + 10);
    return kOk;
  }
  i.width = static_cast<int32_t>(le32(b + 4));
  // Sign-extended, because a negative height marks rows stored top-down; the 64-bit field lets
  // load_bitmap negate even the lowest 32-bit value.
  i.height = static_cast<int32_t>(le32(b + 8));
  i.planes = le16(b + 12);
  i.bits = le16(b + 14);
  i.compression = le32(b + 16);
  i.xppm = static_cast<int32_t>(le32(b + 24));
  i.yppm = static_cast<int32_t>(le32(b + 28));
  i.used = le32(b + 32);
  if (i.header == 64) i.os2_fields_zero = le16(b + 40) == 0 && le16(b + 42) == 0 && le16(b + 44) == 0 && le16(b + 46) == 0;
  return kOk;
}

// A metre is 39.37 inches, so dots per inch are ppm * 100 / 3937, cut to a whole number: 2835
// gives 283550 / 3937 = 72. Up to 38 per metre the result is 0, which load_bitmap replaces by 75.
int32_t dpi_of(int64_t ppm) { return static_cast<int32_t>((ppm * 100 + 50) / 3937); }

// Sets up the record for the bitmap whose file header is at info.start.
int load_bitmap(Context& cx, ImageRecord& r, void* file, BmpInfo& i, int64_t file_bytes) {
  uint8_t fh[kFileHeaderBytes];
  int code = read_exact(cx, file, i.start, fh, kFileHeaderBytes);
  if (code) return code;
  if (fh[0] != 'B' || fh[1] != 'M') return kCorruptHeader;
  // Counted from the beginning of the file, not from the bitmap's own header, so for an element of
  // a bitmap array i.start is not added.
  const int64_t data = le32(fh + 10);
  // Bits and compression.
  bool masked = false;
  int32_t compression = kCompNone;
  if (i.os2) {
    if (i.bits != 1 && i.bits != 4 && i.bits != 8 && i.bits != 24) return kCorruptHeader;
  } else if (i.bits != 1 && i.bits != 4 && i.bits != 8 && i.bits != 16 && i.bits != 24 && i.bits != 32) {
    return kCorruptHeader;
  }
  switch (i.compression) {
    case 0:
      break;
    case 1:
    case 2:
      // Compression 1 codes whole-byte indexes and 2 codes pairs of 4-bit ones. Both become
      // kCompBmpRuns and decode_runs tells them apart by the bit count alone, so a mismatch must
      // stop here.
      if (i.bits != (i.compression == 1 ? 8u : 4u)) return kCorruptHeader;
      compression = kCompBmpRuns;
      break;
    case 3:
      // Colour masks: after a 40-byte header, or inside the 108-byte one.
      if (i.os2 || i.header == 36 || (i.bits != 16 && i.bits != 32)) return kCorruptHeader;
      masked = true;
      break;
    default:
      return kCorruptHeader;
  }
  if (i.planes != 1) return kCorruptHeader;
  int64_t palette_at = i.start + kFileHeaderBytes + i.header;
  if (masked) {
    uint8_t m[12];
    if ((code = read_exact(cx, file, i.start + kFileHeaderBytes + 40, m, 12))) return code;
    for (int k = 0; k < 3; ++k) {
      i.masks[k] = le32(m + 4 * k);
      // channel repeats a value by the width of its mask and would never finish with a width of 0,
      // so an empty mask is refused.
      if (i.masks[k] == 0) return kCorruptHeader;
    }
    // Masks behind a 40-byte header push the palette back, to 14 + 40 + 12 = 66 for a bitmap at
    // the start of the file; in the longer header they are already counted in its size.
    if (i.header == 40) palette_at += 12;
  }
  // The palette: "colours used" at most 2 to the bits (256 above 8 bits),
  // its table ending before the data.
  const uint32_t most = i.bits <= 8 ? 1u << i.bits : 256u;
  if (i.used > most) return kCorruptHeader;
  // No count means the full table up to 8 bits and no table above: 0 at 4 bits gives 16 entries, 0
  // at 24 bits gives none.
  const uint32_t entries = i.used ? i.used : (i.bits <= 8 ? most : 0);
  const uint32_t entry_bytes = i.header == 12 ? 3 : 4;
  if (data < i.start + kFileHeaderBytes + i.header + 3 * int64_t{i.used < most ? i.used : most}) return kCorruptHeader;
  if (palette_at + int64_t{entries} * entry_bytes > data || data > file_bytes) return kCorruptHeader;
  if (!i.os2_fields_zero) return kCorruptHeader;
  std::vector<uint8_t> raw(size_t{entries} * entry_bytes), rgb(size_t{entries} * 3);
  if (entries && (code = read_exact(cx, file, palette_at, raw.data(), uint32_t(raw.size())))) return code;
  for (uint32_t e = 0; e < entries; ++e) {
    rgb[e * 3] = raw[e * entry_bytes + 2];
    rgb[e * 3 + 1] = raw[e * entry_bytes + 1];
    rgb[e * 3 + 2] = raw[e * entry_bytes];
  }
  // Rows are bottom-up; a negative height marks rows stored top-down.
  int32_t mirror = 3801;
  int64_t height = i.height;
  if (height < 0) {
    if (compression != kCompNone) return kCorruptHeader;
    height = -height;
    mirror = 3800;
  }
  if (i.width < 1 || i.width > 10000000) return kBadImageSize;
  if (height < 1 || height > 10000000) return kBadImageSize;
  // Resolution from pixels per metre.
  int32_t xres = 75, yres = 75;
  // A value that is not positive or is too large in one direction drops both to 75; a tiny one is
  // replaced on its own below.
  if (i.xppm > 0 && i.yppm > 0 && i.xppm / 39 <= 100000 && i.yppm / 39 <= 100000) {
    xres = dpi_of(i.xppm);
    yres = dpi_of(i.yppm);
    if (xres == 0) xres = 75;
    if (yres == 0) yres = 75;
  }
  // Rows are padded to 4 bytes: 10 pixels of 24 bits are 240 bits, (240 + 31) / 32 = 8 words, so
  // 32 bytes.
  const int64_t stride = (int64_t{i.bits} * i.planes * i.width + 31) / 32 * 4;
  if (stride > 1250000) return kBadImageSize;
  // The rows must be able to come out of the data behind the header: run
  // coding skips rows by escapes (an end of bitmap leaves every row after
  // it blank), but no further than kBmpRunPixelsPerByte a byte.
  const uint64_t data_bytes = file_bytes > int64_t{data} ? static_cast<uint64_t>(file_bytes - data) : 0;
  code = compression == kCompNone
             ? claim_fits(static_cast<uint64_t>(stride) * static_cast<uint64_t>(height), data_bytes, kUncodedBytesPerByte)
             : claim_fits(static_cast<uint64_t>(i.width) * static_cast<uint64_t>(height), data_bytes, kBmpRunPixelsPerByte);
  if (code) return code;
  if ((code = set_parameter_on(cx, r, kParPaletteSize, 0, false))) return code;
  // Parameters are signed 32-bit values, hence the cap on the byte count 2003. The colour sense
  // starts as inverted and may be changed below once the palette is known.
  const std::pair<int, int32_t> params[] = {
      {kParCompression, compression},
      {kParFileType, i.os2 ? kFileBitmapArray : kFileBmp},
      {kParXRes, xres},
      {kParYRes, yres},
      {kParPlanes, static_cast<int32_t>(i.planes)},
      {kParBits, static_cast<int32_t>(i.bits)},
      {kParWidth, static_cast<int32_t>(i.width)},
      {kParBytesPerLine, static_cast<int32_t>(stride)},
      {kParHeight, static_cast<int32_t>(height)},
      {kParColor, kColorInverted},
      {kParDirection, kReverse},
      {2004, static_cast<int32_t>(data)},
      {2003, static_cast<int32_t>(file_bytes - data > 0x7FFFFFFF ? 0x7FFFFFFF : file_bytes - data)},
      {kParMirrorH, mirror},
  };
  for (auto [number, value] : params) {
    if ((code = set_parameter_on(cx, r, number, value, false))) return code;
  }
  r.type = i.bits == 1 ? kTypePlain : kTypePlain3;
  if (entries && (code = store_record_palette(cx, r, rgb.data(), static_cast<int32_t>(entries)))) return code;
  // Index 0 white (a non-zero red) marks 1 as black.
  if (i.bits == 1 && entries && rgb[0] != 0) put_value(r, kParColor, kColorNormal);
  put_value(r, kValueMasked, masked ? 1 : 0);
  for (int k = 0; k < 3; ++k) put_value(r, kValueRed + k, static_cast<int32_t>(i.masks[k]));
  return kOk;
}

// The headerless bitmap of early Windows: ten bytes of 16-bit words and
// two single bytes, then the rows.
int load_early(Context& cx, ImageRecord& r, void* file, int64_t file_bytes) {
  uint8_t h[10];
  int code = read_exact(cx, file, 0, h, 10);
  if (code) return code;
  const int32_t width = static_cast<int32_t>(le16(h + 2)), height = static_cast<int32_t>(le16(h + 4));
  const int32_t stride = static_cast<int32_t>(le16(h + 6)), planes = h[8], bits = h[9];
  if (planes != 1 || (bits != 1 && bits != 4 && bits != 8 && bits != 24)) return kNotSupported;
  if (width < 1 || height < 1) return kBadImageSize;
  // The stated row length is kept as it is, so it may exceed what the pixels need but not fall
  // short: 10 pixels at 1 bit need (10 + 7) / 8 = 2 bytes.
  if (stride < (int64_t{width} * bits + 7) / 8) return kCorruptHeader;
  const std::pair<int, int32_t> params[] = {
      {kParCompression, kCompNone},
      {kParFileType, kFileBmp},
      {kParXRes, 75},
      {kParYRes, 75},
      {kParPlanes, planes},
      {kParBits, bits},
      {kParWidth, width},
      {kParBytesPerLine, stride},
      {kParHeight, height},
      {kParColor, kColorInverted},
      {kParDirection, kReverse},
      {2004, 10},
      {2003, static_cast<int32_t>(file_bytes - 10 > 0x7FFFFFFF ? 0x7FFFFFFF : file_bytes - 10)},
      {kParMirrorH, 3801},
  };
  for (auto [number, value] : params) {
    if ((code = set_parameter_on(cx, r, number, value, false))) return code;
  }
  r.type = bits == 1 ? kTypePlain : kTypePlain3;
  put_value(r, kValueMasked, 0);
  return kOk;
}

// Follows an OS/2 bitmap array to its last element; each next offset must
// lie past the last one.
int load_array(Context& cx, ImageRecord& r, void* file, int64_t file_bytes) {
  int64_t at = 0;
  for (;;) {
    uint8_t e[kArrayHeaderBytes];
    int code = read_exact(cx, file, at, e, kArrayHeaderBytes);
    if (code) return code;
    if (e[0] != 'B' || e[1] != 'A') return kCorruptHeader;
    int64_t next = le32(e + 6);
    // A next offset of 0 marks the last element; its file header follows the 14-byte array header.
    // After one step to offset 100, the file header is read at 114 and the info header at 128.
    if (next == 0) {
      BmpInfo i;
      if ((code = read_info(cx, file, at + kArrayHeaderBytes, &i))) return code;
      if (!i.os2) return kNotSupported;
      return load_bitmap(cx, r, file, i, file_bytes);
    }
    // Offsets that strictly grow within 32 bits guarantee that the walk comes to an end.
    if (next <= at) return kCorruptHeader;
    at = next;
  }
}

int load_file(Context& cx, ImageRecord& r) {
  void* file = r.file;
  int64_t size = 0;
  int code = file_size(cx, file, &size);
  if (code) return code;
  uint8_t magic[2];
  if ((code = read_exact(cx, file, 0, magic, 2))) return code == kCorruptHeader ? kWrongHeader : code;
  if (magic[0] == 'B' && magic[1] == 'A') return load_array(cx, r, file, size);
  if (magic[0] == 0 && magic[1] == 0) return load_early(cx, r, file, size);
  if (magic[0] != 'B' || magic[1] != 'M') return kWrongHeader;
  BmpInfo i;
  if ((code = read_info(cx, file, 0, &i))) return code;
  return load_bitmap(cx, r, file, i, size);
}

// The lowest set bit and the width of a mask.
struct MaskShape {
  uint32_t mask = 0;
  int shift = 0, width = 0;
};
// The scan for the lowest bit would run past bit 31 on an empty mask, hence the early return with
// width 0. 0x03E0 gives shift 5 and width 5.
MaskShape shape_of(uint32_t mask) {
  MaskShape s;
  s.mask = mask;
  if (!mask) return s;
  while (!((mask >> s.shift) & 1)) ++s.shift;
  while (s.shift + s.width < 32 && ((mask >> (s.shift + s.width)) & 1)) ++s.width;
  return s;
}
// A mask's value widened or cut to 8 bits (low bits repeat the high ones).
uint8_t channel(uint32_t px, const MaskShape& s) {
  uint32_t v = (px & s.mask) >> s.shift;
  if (s.width >= 8) return static_cast<uint8_t>(v >> (s.width - 8));
  uint32_t out = 0;
  // Copies of v are joined until at least 8 bits are there, then the top 8 are kept: the 5-bit
  // value 16 gives 1000010000, 10 bits, and shifting by 2 leaves 10000100 = 132. The full value 31
  // becomes 255.
  for (int have = 0; have < 8; have += s.width) out = (out << s.width) | v;
  int total = ((8 + s.width - 1) / s.width) * s.width;
  return static_cast<uint8_t>(out >> (total - 8));
}

// Bands are asked for by number. Calls share raw_ as a scratch buffer and indexes_ as the decoded
// run-length page, so one object cannot serve two threads at once.
class BmpSource : public BandSource {
 public:
  int32_t band_rows() const override { return band_rows_; }

  int setup(Context& cx, ImageRecord& r) {
    width_ = get_value(r, kParWidth);
    height_ = get_value(r, kParHeight);
    bits_ = get_value(r, kParBits);
    stride_ = get_value(r, kParBytesPerLine);
    data_ = get_value(r, 2004);
    runs_ = get_value(r, kParCompression) == kCompBmpRuns;
    masked_ = get_value(r, kValueMasked) != 0;
    if (width_ < 1 || height_ < 1 || stride_ < 1) return kBadImageSize;
    if (masked_) {
      for (int k = 0; k < 3; ++k) masks_[k] = shape_of(static_cast<uint32_t>(get_value(r, kValueRed + k)));
    } else if (bits_ == 16) {
      masks_[0] = shape_of(0x7C00);
      masks_[1] = shape_of(0x03E0);
      masks_[2] = shape_of(0x001F);
    }
    int32_t entries = 0;
    int code = load_record_palette(cx, r, &palette_, &entries);
    if (code) return code;
    if ((bits_ == 4 || bits_ == 8) && entries < 1) return kImagePalette;
    uint64_t out_row = bits_ == 1 ? (uint64_t(width_) + 7) / 8 : uint64_t(width_) * 4;
    // A band holds about 4 MB both of output rows and of the stored rows it
    // is read from (a stored row may be far longer than its pixels need).
    uint64_t rows = (4u << 20) / std::max<uint64_t>(out_row, uint64_t(stride_));
    // A 24-bit page 1000 pixels wide has output rows of 4000 bytes and stored rows of 3000, so a
    // band gets 4194304 / 4000 = 1048 rows, or the page height if that is less. A row longer than
    // 4 MB still gets a band of its own.
    band_rows_ = rows < 1 ? 1 : rows > uint64_t(height_) ? height_ : static_cast<int32_t>(rows);
    if (runs_ && int64_t{width_} * height_ > kMaxIndexBytes) return kNoMemory;
    return kOk;
  }

  int decode_band(Context& cx, void* file, int32_t band, uint8_t* out, size_t row_bytes, int32_t* rows) override {
    int64_t first = int64_t{band} * band_rows_;
    *rows = 0;
    if (band < 0 || first >= height_) return kInternalError;
    int32_t n = static_cast<int32_t>(height_ - first < band_rows_ ? height_ - first : band_rows_);
    if (runs_) {
      // Run codes have no row index to seek by, so the first band asked for decodes the whole page
      // and later bands copy from it.
      if (indexes_.empty()) {
        if (int code = decode_runs(cx, file)) return code;
      }
      for (int32_t y = 0; y < n; ++y) {
        const uint8_t* from = indexes_.data() + static_cast<size_t>(first + y) * width_;
        uint8_t* to = out + row_bytes * y;
        for (int32_t x = 0; x < width_; ++x) {
          to[x * 4] = 0;
          std::memcpy(to + x * 4 + 1, palette_.data() + from[x] * 4, 3);
        }
      }
      *rows = n;
      return kOk;
    }
    // Stored rows: bytes past the end of the file read 0.
    raw_.assign(static_cast<size_t>(stride_) * n, 0);
    uint32_t got = 0;
    // A short read is accepted: got is not tested, since the buffer was filled with 0 beforehand.
    // first is 64-bit, so its product with the stride does not overflow on a long page.
    int code = file_read_at(cx, file, data_ + first * stride_, raw_.data(), static_cast<uint32_t>(raw_.size()), &got);
    if (code) return code;
    for (int32_t y = 0; y < n; ++y) put_row(raw_.data() + static_cast<size_t>(stride_) * y, out + row_bytes * y);
    *rows = n;
    return kOk;
  }

 private:
  void put_row(const uint8_t* s, uint8_t* to) const {
    if (bits_ == 1) {
      std::memcpy(to, s, (static_cast<size_t>(width_) + 7) / 8);
      return;
    }
    for (int32_t x = 0; x < width_; ++x) {
      uint8_t* px = to + static_cast<size_t>(x) * 4;
      px[0] = 0;
      switch (bits_) {
        case 4:
        case 8: {
          // The left pixel of a 4-bit pair is in the high half: 0x3A gives index 3 for even x and
          // 10 for odd x.
          int index = bits_ == 8 ? s[x] : (s[x / 2] >> ((x & 1) ? 0 : 4)) & 0x0F;
          std::memcpy(px + 1, palette_.data() + index * 4, 3);
          break;
        }
        case 16:
        case 32: {
          // setup leaves the masks empty for this case, and channel cannot work with a width of 0,
          // so the bytes are taken directly; the fourth is ignored.
          if (bits_ == 32 && !masked_) {
            px[1] = s[x * 4 + 2];
            px[2] = s[x * 4 + 1];
            px[3] = s[x * 4];
            break;
          }
          uint32_t v = bits_ == 16 ? le16(s + x * 2) : le32(s + x * 4);
          for (int k = 0; k < 3; ++k) px[1 + k] = channel(v, masks_[k]);
          break;
        }
        default:  // 24: blue, green, red
          px[1] = s[x * 3 + 2];
          px[2] = s[x * 3 + 1];
          px[3] = s[x * 3];
          break;
      }
    }
  }

  // The whole run-length page into one index a pixel; pixels the codes
  // skip keep index 0, and pixels past the width are dropped.
  int decode_runs(Context& cx, void* file) {
    indexes_.assign(static_cast<size_t>(width_) * height_, 0);
    ByteStream in;
    // No end is set here, so the byte count in 2003 plays no part: the codes, the page height or
    // the end of the data stops the loop.
    in.start(data_, INT64_MAX);
    int64_t x = 0, y = 0;
    const bool four = bits_ == 4;
    auto put = [&](uint8_t index) {
      if (x < width_ && y < height_) indexes_[static_cast<size_t>(y) * width_ + static_cast<size_t>(x)] = index;
      // Counting goes on past the right edge, so surplus pixels are lost instead of wrapping into
      // the next row.
      ++x;
    };
    while (y < height_ && !in.at_end()) {
      uint8_t count = in.next(cx, file), value = in.next(cx, file);
      if (in.error) return in.error;
      if (count > 0) {
        // A run repeats one index, or at 4 bits alternates two: count 5 with 0x3A writes 3, 10, 3,
        // 10, 3.
        for (int k = 0; k < count; ++k) put(four ? ((k & 1) ? value & 0x0F : value >> 4) : value);
        continue;
      }
      if (value == 0) {  // end of line
        x = 0;
        ++y;
      } else if (value == 1) {  // end of page
        break;
      } else if (value == 2) {  // move right and up
        // Both distances are unsigned bytes, so the position cannot go back; y may pass the page
        // height, which ends the loop.
        x += in.next(cx, file);
        y += in.next(cx, file);
      } else {  // `value` stored pixels, padded to a 16-bit boundary
        // Five pixels take 5 bytes at 8 bits and (5 + 1) / 2 = 3 bytes at 4 bits.
        int bytes = four ? (value + 1) / 2 : value;
        uint8_t b = 0;
        for (int k = 0; k < value; ++k) {
          if (!four) {
            put(in.next(cx, file));
          } else {
            if (!(k & 1)) b = in.next(cx, file);
            put((k & 1) ? b & 0x0F : b >> 4);
          }
        }
        // Both counts in that example are odd, so one filler byte is read; without this the next
        // pair of codes would be taken one byte too early.
        if (bytes & 1) in.next(cx, file);
      }
      if (in.error) return in.error;
    }
    return kOk;
  }

  int32_t width_ = 0, height_ = 0, bits_ = 1, stride_ = 0, band_rows_ = 1;
  int64_t data_ = 0;
  bool runs_ = false, masked_ = false;
  MaskShape masks_[3];
  std::vector<uint8_t> palette_, raw_, indexes_;
};

}  // namespace

int bmp_open(Context& cx, const char* name, uint32_t length, Handle* out, const int32_t* params,
             bool keep_file_services) {
  std::string path;
  int code = reader_name(name, length, out, &path);
  if (code) return code;
  Handle h = 0;
  if ((code = begin_reader_image(cx, path, keep_file_services, &h))) return code;
  {
    ImageLock lock(cx, h);
    code = lock.code();
    if (!code) {
      ImageRecord& r = *lock;
      code = open_image_file(cx, r);
      if (!code) code = load_file(cx, r);
      if (!code) code = apply_parameter_list(cx, r, params);
      // The file is closed on success and failure alike, and an earlier error keeps precedence
      // over one from closing. make_bmp_source opens it again when pixels are wanted.
      if (r.file_open) {
        int closed = file_close(cx, r.file);
        r.file = nullptr;
        r.file_open = 0;
        if (!code) code = closed;
      }
    }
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

int make_bmp_source(Context& cx, ImageRecord& r, std::unique_ptr<BandSource>* out) {
  out->reset();
  if (!r.file_open) {
    if (int code = open_image_file(cx, r)) return code;
  }
  auto s = std::make_unique<BmpSource>();
  if (int code = s->setup(cx, r)) return code;
  *out = std::move(s);
  return kOk;
}

}  // namespace qzd
