/*
 * Turns the PCX image in a byte range of an open file into a record's parameters and palette, and
 * later decodes its runs into bands of pixel rows. A plain PCX file is one range from 0 to the
 * file's size; a DCX file first yields a table of offsets, kept in the record, from which the
 * range of one page is taken. Both go through pcx_core, which tests header, layout and palette
 * before it changes the record. The decoder sees nothing of the parsed header: PcxSource reads its
 * sizes and the data's position back from the record, so a successful open must come before
 * make_pcx_source.
 */
#include "display/engine/pcx.h"

#include <cstring>
#include <string>
#include <vector>

#include "display/engine/claim.h"
#include "display/engine/raster_kit.h"

namespace qzd {
namespace {

constexpr int64_t kHeaderBytes = 128;
constexpr int64_t kPalette256Bytes = 769;

struct PcxHeader {
  uint32_t manufacturer, version, encoding, bits, planes, bytes_per_line, palette_info;
  // Signed and wide, so that a maximum below its minimum comes out negative instead of wrapping:
  // Xmin 10 and Xmax 5 give -5, which pcx_header_check refuses.
  int64_t dx, dy;  // Xmax - Xmin, Ymax - Ymin
  uint32_t xmin, ymin, xres, yres;
};

// Reads fixed offsets up to byte 69 and judges nothing, so the caller must hand over a complete
// header.
PcxHeader parse(const uint8_t* h) {
  PcxHeader p{};
  p.manufacturer = h[0];
  p.version = h[1];
  p.encoding = h[2];
  p.bits = h[3];
  p.xmin = le16(h + 4);
  p.ymin = le16(h + 6);
  p.dx = int64_t{le16(h + 8)} - p.xmin;
  p.dy = int64_t{le16(h + 10)} - p.ymin;
  p.xres = le16(h + 12);
  p.yres = le16(h + 14);
  p.planes = h[65];
  p.bytes_per_line = le16(h + 66);
  p.palette_info = le16(h + 68);
  return p;
}

// Gives the palette size that the layout implies: 1 bit in 4 planes makes 1 << 4 = 16, 8 bits in 1
// plane makes 256. The result is 0 when bits and planes are both 1 or both something else, as with
// 8 bits in 3 planes. Counts from 31 up give -1, because the shift would not fit an int.
int colours_of(const PcxHeader& p) {
  if (p.bits == 1 && p.planes != 1) return p.planes < 31 ? 1 << p.planes : -1;
  if (p.planes == 1 && p.bits != 1) return p.bits < 31 ? 1 << p.bits : -1;
  return 0;
}

// Tells a resolution pair that is really a screen's size in pixels, or was left at zero, from a
// true density.
bool is_screen_size(uint32_t x, uint32_t y) {
  static const uint32_t sizes[][2] = {{0, 0}, {640, 480}, {640, 350}, {800, 600}, {1024, 768}, {1280, 1024}};
  for (const auto& s : sizes) {
    if (x == s[0] && y == s[1]) return true;
  }
  return false;
}

// Turns the PCX image in [start, end) of the open file into the record.
int pcx_core(Context& cx, ImageRecord& r, void* file, int64_t start, int64_t end, int32_t file_type) {
  // Also stops a DCX page whose next offset is not above its own, since the difference is then
  // zero or negative.
  if (end - start < kHeaderBytes) return kWrongHeader;
  uint8_t h[kHeaderBytes];
  uint32_t got = 0;
  int code = file_read_at(cx, file, start, h, kHeaderBytes, &got);
  if (code) return code;
  // A short read comes back as a count, not as an error code, so it needs its own test.
  if (got < kHeaderBytes) return kWrongHeader;
  // Besides refusing bad headers, this bounds dx and dy to -1 through 65534, which keeps the casts
  // to int32_t below exact.
  if ((code = pcx_header_check(h, get_value(r, kParChecksum) == kChecksumOff))) return code;
  PcxHeader p = parse(h);
  int32_t width = static_cast<int32_t>(p.dx + 1), height = static_cast<int32_t>(p.dy + 1);
  // The header check lets a difference of -1 through: Xmin 1 with Xmax 0 arrives here as width 0.
  if (width < 1 || height < 1) return kBadImageSize;  // before the record changes
  // Plane layouts the decoder turns into pixels.
  int32_t total = static_cast<int32_t>(p.bits * p.planes);
  // The header check looks at bits and planes separately, so a pair such as 4 bits in 3 planes
  // passes it and is turned away only here. What remains is 1 bit in 1 or 4 planes, 4 or 8 bits in
  // 1 plane, and 8 bits in 3 or 4 planes, the cases put_row handles.
  if (!(p.bits == 1 && (p.planes == 1 || p.planes == 4)) && !(p.planes == 1 && (p.bits == 4 || p.bits == 8)) &&
      !(p.bits == 8 && (p.planes == 3 || p.planes == 4))) {
    return kNotSupported;
  }
  // Every plane's line must hold the line's pixels.
  if (p.bytes_per_line < (uint64_t(width) * p.bits + 7) / 8) return kCorruptHeader;
  // The page's runs must be able to come out of the data behind the header.
  if ((code = claim_fits(uint64_t(p.bytes_per_line) * p.planes * uint64_t(height),
                         static_cast<uint64_t>(end - start - kHeaderBytes), kPcxBytesPerByte))) {
    return code;
  }
  int32_t xres = static_cast<int32_t>(p.xres), yres = static_cast<int32_t>(p.yres);
  if (is_screen_size(p.xres, p.yres) || (xres == width && yres == height)) xres = yres = 75;
  // Catches a pair with a single zero, such as 300 by 0, which the size table does not list.
  if (xres < 1 || yres < 1) xres = yres = 75;
  // The palette before anything changes.
  int colours = colours_of(p);
  std::vector<uint8_t> rgb;
  if (p.bits == 1 && p.planes == 1) colours = 0;
  if (colours == 256) {
    // The palette may not reach back into the header, so a 256-colour range needs at least 128 +
    // 769 = 897 bytes. For a DCX page the tail is counted from the page's end, not the file's.
    if (end - kPalette256Bytes < start + kHeaderBytes) return kImagePalette;
    uint8_t tail[kPalette256Bytes];
    if ((code = file_read_at(cx, file, end - kPalette256Bytes, tail, kPalette256Bytes, &got))) return code;
    // The tail is one marker byte of 12 followed by 256 colours of three bytes.
    if (got < kPalette256Bytes || tail[0] != 12) return kImagePalette;
    rgb.assign(tail + 1, tail + kPalette256Bytes);
  } else if (colours == 16) {
    // Sixteen colours sit in the header itself, as 48 bytes from offset 16.
    rgb.assign(h + 16, h + 64);
    bool grey_steps = true;
    // Looks for a grey ramp in steps of 16, whose brightest entry is only 15 * 16 = 240. Steps of
    // 17 stretch it to the full range, as 15 * 17 = 255.
    for (int i = 0; i < 48; ++i) grey_steps = grey_steps && rgb[i] == (i / 3) * 0x10;
    if (grey_steps) {
      for (int i = 0; i < 48; ++i) rgb[i] = static_cast<uint8_t>((i / 3) * 17);
    }
  } else if (colours != 0) {
    return kUnimplemented;
  }
  // The record, from what the last page left.
  if ((code = set_parameter_on(cx, r, kParPaletteSize, 0, false))) return code;
  // PcxSource::setup depends on these values. 2004 is the position of the data and 2003 the length
  // of the range with its header: a page of 10000 bytes at 4100 stores 4228 and 10000. kParBits
  // holds bits times planes, so 8 bits in 3 planes are stored as 24.
  const std::pair<int, int32_t> params[] = {
      {kParCompression, kCompPcxRuns},
      {kParFileType, file_type},
      {kParXRes, xres},
      {kParYRes, yres},
      {kParPlanes, static_cast<int32_t>(p.planes)},
      {kParBits, total},
      {kParWidth, width},
      {kParBytesPerLine, static_cast<int32_t>(p.bytes_per_line)},
      {kParHeight, height},
      {kParColor, kColorInverted},
      {kParDirection, kReverse},
      {2004, static_cast<int32_t>(start + kHeaderBytes)},
      {2003, static_cast<int32_t>(end - start > 0x7FFFFFFF ? 0x7FFFFFFF : end - start)},
      {2036, static_cast<int32_t>(p.xmin)},
      {2037, static_cast<int32_t>(p.ymin)},
  };
  for (auto [number, value] : params) {
    if ((code = set_parameter_on(cx, r, number, value, false))) return code;
  }
  // The same split as in setup and put_row, packed bits for a single one-bit plane and four bytes
  // a pixel for the rest; change the three together.
  r.type = (p.bits == 1 && p.planes == 1) ? kTypePlain : kTypePlain3;
  if (!rgb.empty()) {
    if ((code = store_record_palette(cx, r, rgb.data(), static_cast<int32_t>(rgb.size() / 3)))) return code;
  }
  return kOk;
}

// Reads the DCX page table: the offsets up to the zero entry.
int read_dcx_table(Context& cx, void* file, std::vector<uint32_t>* pages) {
  uint8_t head[4];
  uint32_t got = 0;
  int code = file_read_at(cx, file, 0, head, 4, &got);
  if (code) return code;
  if (got < 4 || le32(head) != kDcxMagic) return kWrongHeader;
  // Has room for one entry more than the page limit, so that the zero behind a full table of 1023
  // offsets is read as well.
  std::vector<uint8_t> table(4 * (kDcxMaxPages + 1), 0);
  if ((code = file_read_at(cx, file, 4, table.data(), static_cast<uint32_t>(table.size()), &got))) return code;
  pages->clear();
  bool ended = false;
  // Bounded by the bytes really read, because the buffer is filled with zeros and an unread entry
  // would pass for the end mark. With 10 bytes read, only the entries at 0 and 4 count.
  for (uint32_t i = 0; i + 4 <= got && i / 4 <= static_cast<uint32_t>(kDcxMaxPages); i += 4) {
    uint32_t offset = le32(table.data() + i);
    if (offset == 0) {
      ended = true;
      break;
    }
    // A 1024th entry that is not zero leaves `ended` false, and the table is refused as corrupt
    // below.
    if (pages->size() == static_cast<size_t>(kDcxMaxPages)) break;
    pages->push_back(offset);
  }
  if (!ended && got < 4 * (pages->size() + 1)) return kWrongHeader;  // the file ends inside the table
  // The first page must start behind the magic and the offsets, at 12 or later for two pages.
  // Later offsets are not compared here; pcx_core tests a page's range when that page is loaded.
  if (pages->empty() || !ended || (*pages)[0] < 4 + 4 * pages->size()) return kCorruptHeader;
  return kOk;
}

// Keeps the DCX offsets in the record's page table (word 0 the count, the
// offsets from word 16).
int keep_dcx_table(Context& cx, ImageRecord& r, const std::vector<uint32_t>& pages) {
  constexpr size_t kLead = 16;
  // The record owns its table, so an earlier one is freed before the handle is replaced.
  if (r.page_table) {
    mem_free(cx, r.page_table);
    r.page_table = 0;
  }
  uint64_t bytes = (kLead + pages.size()) * 4;
  int code = mem_alloc(cx, bytes, &r.page_table);
  if (code) {
    // The other functions take a zero handle to mean that there is no table, so a failed
    // allocation must leave zero behind.
    r.page_table = 0;
    return code;
  }
  void* p = nullptr;
  if ((code = mem_lock(cx, r.page_table, &p))) return code;
  uint32_t* words = static_cast<uint32_t*>(p);
  // Clears words 1 to 15 too, which nothing below fills.
  fill_bytes(words, 0, static_cast<size_t>(bytes));
  words[0] = static_cast<uint32_t>(pages.size());
  std::memcpy(words + kLead, pages.data(), pages.size() * 4);
  mem_unlock(cx, r.page_table);
  // load_dcx_page and dcx_select_page take the count from this parameter, not from word 0.
  put_value(r, kParPageCount, static_cast<int32_t>(pages.size()));
  return kOk;
}

// Runs the core on page `page` of a DCX record whose file is open.
int load_dcx_page(Context& cx, ImageRecord& r, int32_t page) {
  int32_t pages = get_value(r, kParPageCount);
  if (page < 0 || page >= pages || !r.page_table) return kInternalError;
  void* p = nullptr;
  int code = mem_lock(cx, r.page_table, &p);
  if (code) return code;
  const uint32_t* words = static_cast<const uint32_t*>(p);
  int64_t start = words[16 + page];
  // Stays -1 for the last page, which then runs to the end of the file. With offsets 4100 and 9000
  // in a file of 20000 bytes, page 0 is 4100 to 9000 and page 1 is 9000 to 20000.
  int64_t end = -1;
  if (page + 1 < pages) end = words[16 + page + 1];
  mem_unlock(cx, r.page_table);
  if (end < 0 && (code = file_size(cx, r.file, &end))) return code;
  if ((code = pcx_core(cx, r, r.file, start, end, kFileDcx))) return code;
  // Set only after the core has succeeded, so a refused page does not become the current one.
  r.page = page;
  for (int32_t& s : r.page_state) s = 0;
  return kOk;
}

// Decodes the run-length data forward, one line of all planes at a time.
class PcxSource : public BandSource {
 public:
  int32_t band_rows() const override { return band_rows_; }

  // Must succeed before decode_band is called, since it sizes the line buffer and the bands from
  // the record.
  int setup(Context& cx, ImageRecord& r) {
    width_ = get_value(r, kParWidth);
    height_ = get_value(r, kParHeight);
    planes_ = get_value(r, kParPlanes);
    // Undoes the product stored by pcx_core: 24 over 3 planes is 8 bits each.
    bits_ = planes_ > 0 ? get_value(r, kParBits) / planes_ : 0;
    line_ = get_value(r, kParBytesPerLine);
    data_ = get_value(r, 2004);
    // 2003 counts the header and data_ lies behind it, so 128 comes off again: 4228 - 128 + 10000
    // ends at 14100.
    end_ = int64_t{data_} - 128 + get_value(r, 2003);
    if (width_ < 1 || height_ < 1 || planes_ < 1 || line_ < 1) return kBadImageSize;
    int32_t entries = 0;
    int code = load_record_palette(cx, r, &palette_, &entries);
    if (code) return code;
    // These depths look their pixels up in the palette; deeper ones carry their colours directly
    // and need none.
    if (bits_ * planes_ == 4 || bits_ * planes_ == 8) {
      if (entries < 2) return kImagePalette;
    }
    uint64_t out_row = (bits_ == 1 && planes_ == 1) ? (uint64_t(width_) + 7) / 8 : uint64_t(width_) * 4;
    // Aims at bands of about 4 MiB, with at least one row and at most the image's height. A colour
    // image 1000 pixels wide has rows of 4000 bytes and gets 1048 rows a band.
    uint64_t rows = (4u << 20) / out_row;
    band_rows_ = rows < 1 ? 1 : rows > uint64_t(height_) ? height_ : static_cast<int32_t>(rows);
    scan_.assign(static_cast<size_t>(line_) * planes_, 0);
    return kOk;
  }

  int decode_band(Context& cx, void* file, int32_t band, uint8_t* out, size_t row_bytes, int32_t* rows) override {
    int64_t first = int64_t{band} * band_rows_;
    *rows = 0;
    if (band < 0 || first >= height_) return kInternalError;
    if (first < next_row_ || next_row_ == 0) restart();
    // The last band may be shorter: 250 lines in bands of 100 leave 50 for band 2.
    int32_t n = static_cast<int32_t>(height_ - first < band_rows_ ? height_ - first : band_rows_);
    while (next_row_ < first) {
      if (int code = next_line(cx, file)) return code;
    }
    for (int32_t y = 0; y < n; ++y) {
      if (int code = next_line(cx, file)) return code;
      put_row(out + row_bytes * y);
    }
    *rows = n;
    return kOk;
  }

 private:
  void restart() {
    in_.start(data_, end_);
    run_ = 0;
    next_row_ = 0;
  }

  // One scan line of every plane. A run may cross the end of the line: its
  // rest begins the next line.
  int next_line(Context& cx, void* file) {
    // scan_ holds the planes one after another, line_ bytes each, and is filled as one stretch, so
    // a run may also cross from one plane into the next.
    size_t at = 0, size = scan_.size();
    while (at < size) {
      if (run_ > 0) {
        // With 4 bytes of room, a run of 10 writes 4 and keeps 6 in run_ for the next call.
        size_t n = run_ < size - at ? run_ : size - at;
        std::memset(scan_.data() + at, value_, n);
        at += n;
        run_ -= static_cast<uint32_t>(n);
        continue;
      }
      // Tested only once the run is used up, so a run at the very end of the data is still written
      // out. Missing lines are no error and still count in next_row_.
      if (in_.at_end()) {  // past the data the lines read 0
        std::memset(scan_.data() + at, 0, size - at);
        break;
      }
      uint8_t b = in_.next(cx, file);
      if (in_.error) return in_.error;
      // Two set top bits mark a run with its length in the low six: 0xC5 0x20 gives five bytes of
      // 0x20. A data byte of 0xC0 or more therefore has to be stored as a run, and 0xC0 itself is
      // a run of 0 that consumes its value byte and writes nothing.
      if (b >= 0xC0) {
        run_ = b & 0x3F;
        value_ = in_.next(cx, file);
        if (in_.error) return in_.error;
      } else {
        scan_[at++] = b;
      }
    }
    ++next_row_;
    return kOk;
  }

  void put_row(uint8_t* to) const {
    const uint8_t* s = scan_.data();
    const size_t line = static_cast<size_t>(line_);
    if (bits_ == 1 && planes_ == 1) {
      // Copies only the bytes that the width needs; padding up to line_ stays behind.
      std::memcpy(to, s, (static_cast<size_t>(width_) + 7) / 8);
      return;
    }
    for (int32_t x = 0; x < width_; ++x) {
      uint8_t* px = to + static_cast<size_t>(x) * 4;
      px[0] = 0;
      // Planes 0, 1 and 2 go to bytes 1, 2 and 3 of the pixel; a fourth plane is decoded with the
      // line but not used.
      if (bits_ == 8 && planes_ >= 3) {
        px[1] = s[x];
        px[2] = s[line + x];
        px[3] = s[2 * line + x];
        continue;
      }
      int index;
      if (bits_ == 8) {
        index = s[x];
      } else if (bits_ == 4) {
        // The left pixel of each pair is in the high four bits.
        index = (s[x / 2] >> ((x & 1) ? 0 : 4)) & 0x0F;
      } else {  // 1 bit in each of 4 planes: plane k gives bit k
        index = 0;
        // The leftmost pixel is the top bit: x = 10 reads byte 1 shifted by 5. Bits set in planes
        // 0 and 2 alone give index 5.
        for (int32_t k = 0; k < planes_; ++k) index |= ((s[k * line + x / 8] >> (7 - x % 8)) & 1) << k;
      }
      // Palette entries keep their colours in the first three bytes and pixels in the last three,
      // hence the offset of 1.
      std::memcpy(px + 1, palette_.data() + index * 4, 3);
    }
  }

  int32_t width_ = 0, height_ = 0, planes_ = 1, bits_ = 1, line_ = 0, band_rows_ = 1;
  int32_t data_ = 0;
  int64_t end_ = 0;
  // The line that next_line will decode next.
  int64_t next_row_ = 0;
  uint32_t run_ = 0;
  uint8_t value_ = 0;
  ByteStream in_;
  std::vector<uint8_t> scan_, palette_;
};

}  // namespace

// The order of the tests decides which code is returned: 1 bit in 3 planes implies 8 colours, so
// it fails as a palette error before the planes are looked at.
int pcx_header_check(const uint8_t* header, bool lenient) {
  if (!header) return kNullPointer;
  PcxHeader p = parse(header);
  int colours = colours_of(p);
  if (!lenient) {
    if (p.manufacturer != 10 || p.encoding != 1) return kWrongHeader;
    if (p.version != 2 && p.version != 3 && p.version != 5) return kWrongHeader;
  }
  if (p.dx < -1 || p.dx > 65534) return kInvalidWidth;
  if (p.dy < -1 || p.dy > 65534) return kInvalidHeight;
  if (colours != 0 && colours != 16 && colours != 256) return kImagePalette;
  if (p.planes != 1 && p.planes != 3 && p.planes != 4) return kImagePlanes;
  if (p.bits != 1 && p.bits != 4 && p.bits != 8) return kImageBits;
  if (!lenient && p.palette_info > 2) return kImagePalette;
  return kOk;
}

int pcx_open(Context& cx, const char* name, uint32_t length, Handle* out, const int32_t* params,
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
      int64_t size = 0;
      if (!code) code = file_size(cx, r.file, &size);
      if (!code) code = pcx_core(cx, r, r.file, 0, size, kFilePcx);
      if (!code) code = apply_parameter_list(cx, r, params);
      // Runs after a failure too, so the file does not stay open; the close's own code counts only
      // if nothing went wrong earlier.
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
    // Called after the lock's block has ended, and *out has not yet been given the handle.
    free_image(h);
    return code;
  }
  *out = h;
  return kOk;
}

int dcx_open(Context& cx, const char* name, uint32_t length, Handle* out, int32_t page, const int32_t* params,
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
      std::vector<uint32_t> pages;
      put_value(r, kParFileType, kFileDcx);
      // There is no matching close as in pcx_open: the file stays with the record for selecting
      // and decoding further pages.
      code = open_image_file(cx, r);
      if (!code) code = read_dcx_table(cx, r.file, &pages);
      if (!code && (page < 0 || static_cast<size_t>(page) >= pages.size())) code = kInvalidImageNumber;
      // Must precede load_dcx_page, which finds the count and the offsets in the record alone.
      if (!code) code = keep_dcx_table(cx, r, pages);
      if (!code) code = load_dcx_page(cx, r, page);
      if (!code) code = apply_parameter_list(cx, r, params);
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

int dcx_select_page(Handle h, int32_t page) {
  Context cx = begin_call();
  ImageLock lock(cx, h);
  if (lock.code()) return lock.code();
  ImageRecord& r = *lock;
  if (get_value(r, kParFileType) != kFileDcx || !r.page_table) return kBadImageType;
  if (page < 0 || page >= get_value(r, kParPageCount)) return kInternalError;
  // Reuses the file left open by dcx_open, and opens it again only if it has been closed since.
  int code = r.file_open ? kOk : open_image_file(cx, r);
  if (!code) code = load_dcx_page(cx, r, page);
  int unlocked = lock.release();
  return code ? code : unlocked;
}

int make_pcx_source(Context& cx, ImageRecord& r, std::unique_ptr<BandSource>* out) {
  out->reset();
  // The usual case after pcx_open, which closes the file once the header has been read.
  if (!r.file_open) {
    if (int code = open_image_file(cx, r)) return code;
  }
  auto s = std::make_unique<PcxSource>();
  // The source is handed over only when setup succeeds; otherwise *out stays empty.
  if (int code = s->setup(cx, r)) return code;
  *out = std::move(s);
  return kOk;
}

}  // namespace qzd
