// The JPEG marker parser, open and page select.
#include "display/engine/jpeg.h"

#include <cstring>
#include <string>
#include <vector>

#include "display/engine/claim.h"
#include "display/engine/codes.h"
#include "display/engine/detect.h"

namespace qzd {
namespace {

// Natural index of each zigzag position.
constexpr uint8_t kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

constexpr uint32_t kParseBufferBytes = 32768;

// Reads the stream forward through a buffer of 32768 bytes.
struct Parser {
  Context& cx;
  void* file;
  int64_t pos;  // file offset of the next byte
  std::vector<uint8_t> buf = std::vector<uint8_t>(kParseBufferBytes);
  int64_t buf_at = 0;
  uint32_t held = 0;

  Parser(Context& c, void* f, int64_t at) : cx(c), file(f), pos(at) {}

  // 10012 at the end of the stream.
  int byte(uint8_t* b) {
    if (pos < buf_at || pos >= buf_at + held) {
      buf_at = pos;
      held = 0;
      int code = file_read_at(cx, file, pos, buf.data(), kParseBufferBytes, &held);
      if (code) return code;
      if (held == 0) return kReadError;
    }
    *b = buf[static_cast<size_t>(pos - buf_at)];
    ++pos;
    return kOk;
  }
  int u16(uint32_t* v) {
    uint8_t a = 0, b = 0;
    int code = byte(&a);
    if (!code) code = byte(&b);
    *v = uint32_t{a} << 8 | b;
    return code;
  }
  int bytes(uint8_t* to, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
      int code = byte(to + i);
      if (code) return code;
    }
    return kOk;
  }
  // The segment length (at least 2); the bytes after it are length - 2.
  int length(uint32_t* n) {
    int code = u16(n);
    if (code) return code;
    return *n < 2 ? kReadError : kOk;
  }
  // Whether the stream has a byte at the position (without reading it).
  bool at_end() {
    uint8_t b = 0;
    if (byte(&b) != kOk) return true;
    --pos;
    return false;
  }
};

// Reads the next marker: an 0xFF prefix (fill bytes 0xFF passed over) and
// its code; 11088 when the prefix is not there.
int next_marker(Parser& p, uint8_t* m) {
  uint8_t b = 0;
  int code = p.byte(&b);
  if (code) return code;
  if (b != 0xFF) return kBadJpeg;
  do {
    if ((code = p.byte(&b))) return code;
  } while (b == 0xFF);
  *m = b;
  return kOk;
}

// Checks a Huffman table's code counts the way decoders build their codes:
// at most 256 codes, and no length whose codes pass the code space (nor
// use the code of all one bits).
bool huffman_counts_valid(const uint8_t* counts) {
  uint32_t total = 0;
  uint32_t code = 0;
  for (int l = 1; l <= 16; ++l) {
    total += counts[l];
    code += counts[l];
    if (code >= (1u << l)) return false;
    code <<= 1;
  }
  return total <= 256;
}

int read_dht(Parser& p, JpegHeader& h) {
  uint32_t n = 0;
  int code = p.length(&n);
  if (code) return code;
  int64_t end = p.pos + n - 2;
  while (p.pos < end) {
    uint8_t tc = 0;
    if ((code = p.byte(&tc))) return code;
    int cls = tc >> 4, num = tc & 15;
    if (cls > 1 || num > 1) break;  // tables this decoder does not keep end the segment
    JpegHuffmanTable table;
    table.present = true;
    if ((code = p.bytes(table.counts + 1, 16))) return code;
    if (!huffman_counts_valid(table.counts)) return kBadJpeg;
    uint32_t total = 0;
    for (int l = 1; l <= 16; ++l) total += table.counts[l];
    if (p.pos + total > end) return kBadJpeg;
    if ((code = p.bytes(table.symbols, total))) return code;
    (cls ? h.ac : h.dc)[num] = table;
  }
  p.pos = end;
  return kOk;
}

int read_dqt(Parser& p, JpegHeader& h) {
  uint32_t n = 0;
  int code = p.length(&n);
  if (code) return code;
  int64_t end = p.pos + n - 2;
  while (p.pos < end) {
    uint8_t pq = 0;
    if ((code = p.byte(&pq))) return code;
    int precision = pq >> 4, num = pq & 15;
    if (precision != 0 || num > 3) break;  // only 8-bit tables 0 to 3 are taken
    if (p.pos + 64 > end) return kBadJpeg;
    uint8_t q[64];
    if ((code = p.bytes(q, 64))) return code;
    for (int k = 0; k < 64; ++k) h.quant[num][kZigzag[k]] = q[k];
    h.quant_present[num] = true;
  }
  p.pos = end;
  return kOk;
}

int read_sof(Parser& p, JpegHeader& h) {
  uint32_t n = 0;
  int code = p.length(&n);
  if (code) return code;
  if (n < 8 || (n - 8) % 3 != 0) return kReadError;
  uint8_t f[6];
  if ((code = p.bytes(f, 6))) return code;
  int precision = f[0];
  int32_t height = f[1] << 8 | f[2], width = f[3] << 8 | f[4];
  int nc = f[5];
  if (precision != 8 || height == 0 || width == 0) return kBadJpeg;
  if ((nc != 1 && nc != 3) || n - 8 != 3u * nc) return kBadJpeg;
  h.width = width;
  h.height = height;
  h.components = nc;
  h.hmax = h.vmax = 1;
  for (int i = 0; i < nc; ++i) {
    uint8_t c[3];
    if ((code = p.bytes(c, 3))) return code;
    JpegComponent& k = h.comp[i];
    k.id = c[0];
    k.h = c[1] >> 4;
    k.v = c[1] & 15;
    k.tq = c[2];
    if (k.h < 1 || k.h > 4 || k.v < 1 || k.v > 4 || k.tq > 3) return kBadJpeg;
    for (int j = 0; j < i; ++j) {
      if (h.comp[j].id == k.id) return kBadJpeg;
    }
  }
  if (nc == 1) {
    // A one-component scan has one block an MCU, whatever the factors say.
    h.comp[0].h = h.comp[0].v = 1;
  }
  int blocks = 0;
  for (int i = 0; i < nc; ++i) {
    if (h.comp[i].h > h.hmax) h.hmax = h.comp[i].h;
    if (h.comp[i].v > h.vmax) h.vmax = h.comp[i].v;
    blocks += h.comp[i].h * h.comp[i].v;
  }
  if (blocks > 10) return kBadJpeg;
  for (int i = 0; i < nc; ++i) {
    // Chroma is replicated by whole factors only.
    if (h.hmax % h.comp[i].h || h.vmax % h.comp[i].v) return kBadJpeg;
  }
  return kOk;
}

int read_app0(Parser& p, JpegHeader& h) {
  uint32_t n = 0;
  int code = p.length(&n);
  if (code) return code;
  int64_t end = p.pos + n - 2;
  if (n >= 8) {
    uint8_t d[14] = {};
    uint32_t take = n - 2 < 14 ? n - 2 : 14;
    if ((code = p.bytes(d, take))) return code;
    if (take >= 12 && std::memcmp(d, "JFIF", 5) == 0) {
      int units = d[7];
      int32_t x = d[8] << 8 | d[9], y = d[10] << 8 | d[11];
      auto dpi = [&](int32_t v) -> int32_t {
        if (units == 2) v = (v * 254 + 50) / 100;  // dots per centimetre
        else if (units != 1) v = 0;                // an aspect ratio only
        return (v < 1 || v > 100000) ? 100 : v;
      };
      h.xdensity = dpi(x);
      h.ydensity = dpi(y);
    } else if (take >= 6 && std::memcmp(d, "JFXX", 5) == 0 && d[5] == 0x10) {
      // A thumbnail stored as JPEG: it must begin with a start of image.
      if (take < 8 || d[6] != 0xFF || d[7] != 0xD8) return kReadError;
    }
  }
  p.pos = end;
  return kOk;
}

int skip_segment(Parser& p) {
  uint32_t n = 0;
  int code = p.length(&n);
  if (code) return code;
  p.pos += n - 2;
  return kOk;
}

int read_sos(Parser& p, JpegHeader& h, bool have_frame) {
  uint32_t n = 0;
  int code = p.length(&n);
  if (code) return code;
  if (!have_frame) return kBadJpeg;
  uint8_t ns = 0;
  if ((code = p.byte(&ns))) return code;
  if (ns < 1 || ns > 4 || n != 6u + 2u * ns) return kBadJpeg;
  // A scan must hold every frame component (interleaved).
  if (ns != h.components) return kBadJpeg;
  bool seen[3] = {false, false, false};
  for (int i = 0; i < ns; ++i) {
    uint8_t c[2];
    if ((code = p.bytes(c, 2))) return code;
    int k = -1;
    for (int j = 0; j < h.components; ++j) {
      if (h.comp[j].id == c[0]) k = j;
    }
    if (k < 0 || seen[k]) return kBadJpeg;
    seen[k] = true;
    h.comp[k].td = c[1] >> 4;
    h.comp[k].ta = c[1] & 15;
    if (h.comp[k].td > 3 || h.comp[k].ta > 3) return kBadJpeg;
  }
  uint8_t s[3];
  if ((code = p.bytes(s, 3))) return code;
  if (s[0] != 0 || s[1] != 63 || s[2] != 0) return kBadJpeg;  // sequential spectral selection only
  for (int i = 0; i < h.components; ++i) {
    const JpegComponent& k = h.comp[i];
    if (!h.quant_present[k.tq]) return kInternalError;
    if (k.td > 1 || !h.dc[k.td].present || k.ta > 1 || !h.ac[k.ta].present) return kInternalError;
  }
  h.scan_offset = p.pos;
  return kOk;
}

// Parses one image from after its start of image to its first scan.
int parse_image(Parser& p, JpegHeader& h) {
  bool have_frame = false;
  for (;;) {
    uint8_t m = 0;
    int code = next_marker(p, &m);
    if (code) return code;
    if (m == 0xC0) {
      if (have_frame) return kBadJpeg;
      if ((code = read_sof(p, h))) return code;
      have_frame = true;
    } else if (m == 0xC4) {
      if ((code = read_dht(p, h))) return code;
    } else if (m == 0xDB) {
      if ((code = read_dqt(p, h))) return code;
    } else if (m == 0xDD) {
      uint32_t n = 0, ri = 0;
      if ((code = p.length(&n))) return code;
      if (n != 4) return kBadJpeg;
      if ((code = p.u16(&ri))) return code;
      h.restart_interval = static_cast<int32_t>(ri);
    } else if (m == 0xDA) {
      return read_sos(p, h, have_frame);
    } else if (m == 0xE0) {
      if ((code = read_app0(p, h))) return code;
    } else if ((m >= 0xE1 && m <= 0xEF) || m == 0xFE || m == 0xC8 || (m >= 0xF0 && m <= 0xFD)) {
      if ((code = skip_segment(p))) return code;
    } else if (m >= 0xD0 && m <= 0xD7) {
      continue;  // a stray restart marker
    } else if (m == 0x00 || (m >= 0x02 && m <= 0xBF)) {
      return kUnknownJpegMarker;
    } else {
      // Other frame types (progressive, lossless, arithmetic), DNL, DHP,
      // EXP, TEM, a second start of image and an end of image before any
      // scan.
      return kBadJpeg;
    }
  }
}

// Passes over the coded data and what follows up to the end of image:
// true when it was found, false at the end of the stream or a damaged one.
bool skip_to_end_of_image(Parser& p) {
  for (;;) {
    // The coded data: bytes up to a marker other than restart or stuffing.
    uint8_t b = 0;
    if (p.byte(&b)) return false;
    if (b != 0xFF) {
      // Skip quickly within the buffer.
      size_t i = static_cast<size_t>(p.pos - p.buf_at);
      const void* ff = std::memchr(p.buf.data() + i, 0xFF, p.held - i);
      p.pos = ff ? p.buf_at + (static_cast<const uint8_t*>(ff) - p.buf.data()) : p.buf_at + p.held;
      continue;
    }
    uint8_t m = 0;
    do {
      if (p.byte(&m)) return false;
    } while (m == 0xFF);
    if (m == 0 || (m >= 0xD0 && m <= 0xD7)) continue;
    if (m == 0xD9) return true;
    if (m == 0xD8 || m == 0x01) return false;
    if (skip_segment(p)) return false;  // tables or another scan: its data follows
  }
}

}  // namespace

int jpeg_parse(Context& cx, void* file, int64_t base, int32_t page, JpegHeader* out, int32_t* images) {
  if (!out) return kNullPointer;
  if (page < 0) return kBadPageNumber;
  Parser p(cx, file, base);
  int32_t found = 0;
  for (int32_t i = 0;; ++i) {
    // Each image begins with a start of image; after the first, anything
    // else ends the stream.
    uint8_t a = 0, b = 0;
    int code = p.byte(&a);
    if (!code) code = p.byte(&b);
    if (i == 0) {
      if (code == kReadError || (!code && (a != 0xFF || b != 0xD8))) return kBadJpeg;
      if (code) return code;
    } else if (code || a != 0xFF || b != 0xD8) {
      break;
    }
    JpegHeader h;
    code = parse_image(p, h);
    if (code) {
      if (i <= page) return code;
      break;  // a damaged image after the one asked for ends the count
    }
    ++found;
    if (i == page) {
      // Its blocks must be able to come out of the coded data behind the
      // frame header (every 8 x 8 block takes two bits at least).
      int64_t size = 0;
      if ((code = file_size(cx, file, &size))) return code;
      const uint64_t data = size > h.scan_offset ? static_cast<uint64_t>(size - h.scan_offset) : 0;
      if ((code = claim_fits(uint64_t(h.width) * uint64_t(h.height), data, kJpegPixelsPerByte))) return code;
      *out = h;
      if (!images) return kOk;
    }
    if (!skip_to_end_of_image(p)) break;
    if (i >= kMaxPages) break;
  }
  if (page >= found) return kBadPageNumber;
  if (images) *images = found;
  return kOk;
}

namespace {

// Puts a parsed image into the record, as open and page select leave it.
int apply_header(Context& cx, ImageRecord& r, const JpegHeader& h, int32_t file_type) {
  r.type = kTypePlain3;
  const std::pair<int, int32_t> params[] = {
      {kParCompression, kCompJpeg}, {kParWidth, h.width},      {kParHeight, h.height},
      {kParXRes, h.xdensity},       {kParYRes, h.ydensity},    {kParDirection, kReverse},
      {kParBits, 24},               {kParPlanes, 1},
  };
  for (auto [number, value] : params) {
    int code = set_parameter_on(cx, r, number, value, false);
    if (code) return code;
  }
  put_value(r, kParFileType, file_type);
  return kOk;
}

}  // namespace

int jpeg_open(Context& cx, const char* name, uint32_t length, Handle* out, int32_t page, const int32_t* params,
              bool keep_file_services) {
  if (!out) return kNullImagePointer;
  *out = 0;
  if (page < 0) return kBadPageNumber;
  std::string path(name, length);
  path.resize(std::strlen(path.c_str()));
  void* file = nullptr;
  int code = file_open(cx, path.c_str(), kOpenRead, &file);
  if (code) return code;
  JpegHeader h;
  int32_t images = 0;
  code = jpeg_parse(cx, file, 0, page, &h, &images);
  int closed = file_close(cx, file);
  if (!code) code = closed;
  if (code) return code;
  Handle handle = 0;
  if ((code = create_image(kTypePlain3, 0, 0, &handle, nullptr))) return code;
  if ((code = set_text_parameter(handle, kParFileName, path.c_str(), static_cast<uint32_t>(path.size())))) {
    free_image(handle);
    return code;
  }
  {
    ImageLock lock(cx, handle);
    code = lock.code();
    if (!code) {
      ImageRecord& r = *lock;
      if (keep_file_services) adopt_file_services(cx, r);
      code = apply_header(cx, r, h, kFileJpeg);
      if (!code) {
        put_value(r, kParPageCount, images);
        r.page = page;
        code = open_image_file(cx, r);
      }
      if (!code) code = apply_parameter_list(cx, r, params);
    }
    int unlocked = lock.release();
    if (!code) code = unlocked;
  }
  if (code) {
    free_image(handle);
    return code;
  }
  *out = handle;
  return kOk;
}

int jpeg_select_page(Handle h, int32_t page) {
  Context cx = begin_call();
  ImageLock lock(cx, h);
  if (lock.code()) return lock.code();
  ImageRecord& r = *lock;
  if (get_value(r, kParFileType) != kFileJpeg) return kBadImageType;
  if (page < 0 || page >= get_value(r, kParPageCount)) return kInternalError;
  int code = kOk;
  if (!r.file_open && (code = open_image_file(cx, r))) return code;
  JpegHeader hdr;
  if ((code = jpeg_parse(cx, r.file, 0, page, &hdr, nullptr))) return code;
  if ((code = apply_header(cx, r, hdr, kFileJpeg))) return code;
  r.page = page;
  for (int32_t& s : r.page_state) s = 0;
  return lock.release();
}

}  // namespace qzd
