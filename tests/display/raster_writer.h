// Hand-made PCX, DCX, BMP and GIF files for the reader tests, and the
// helpers those tests share: files in a temporary directory, pages read
// whole, and ImageMagick as the peer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "display/engine/detect.h"
#include "display/engine/frame.h"
#include "display/engine/rows.h"

namespace qzd_test {

using Bytes = std::vector<uint8_t>;

inline void put16(Bytes& b, size_t at, uint32_t v) {
  if (b.size() < at + 2) b.resize(at + 2, 0);
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
inline void put32(Bytes& b, size_t at, uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4, 0);
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
inline void add16(Bytes& b, uint32_t v) { put16(b, b.size(), v); }
inline void add32(Bytes& b, uint32_t v) { put32(b, b.size(), v); }

// ------------------------------------------------------------------ files
inline std::string raster_temp(const std::string& name) {
  return ::testing::TempDir() + "qzr_" + std::to_string(::getpid()) + "_" + name;
}

inline std::string write_temp(const std::string& name, const Bytes& bytes) {
  std::string path = raster_temp(name);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

inline Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Opens a file by name with detection.
inline int open_path(const std::string& path, qzd::Handle* h, const int32_t* params = nullptr) {
  return qzd::open_image(path.c_str(), uint32_t(path.size()), h, params);
}

// Bytes written as a file and opened with detection; the image is freed
// and the file removed at the end of the scope.
struct OpenedFile {
  qzd::Handle h = 0;
  int code = -1;
  std::string path;
  explicit OpenedFile(const Bytes& file, const char* name = "t.img", const int32_t* params = nullptr) {
    path = write_temp(name, file);
    code = open_path(path, &h, params);
  }
  ~OpenedFile() {
    if (h) qzd::free_image(h);
    std::remove(path.c_str());
  }
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;
};

// The current page's output rows, all of them.
inline Bytes page_rows(qzd::Handle h, int* code) {
  Bytes out;
  *code = qzd::read_page_rows(
      h,
      [](void* user, int32_t, const uint8_t* data, uint32_t bytes) {
        auto* o = static_cast<Bytes*>(user);
        o->insert(o->end(), data, data + bytes);
        return 0;
      },
      &out);
  return out;
}

// 0,R,G,B rows as packed R,G,B.
inline Bytes rgb_of(const Bytes& argb) {
  Bytes out;
  for (size_t i = 0; i + 4 <= argb.size(); i += 4) out.insert(out.end(), argb.begin() + long(i) + 1, argb.begin() + long(i) + 4);
  return out;
}

inline int32_t param(qzd::Handle h, int number) {
  int32_t v = -1;
  EXPECT_EQ(qzd::get_parameter(h, number, &v), 0) << number;
  return v;
}

// ------------------------------------------------------------------ peer
inline bool have_convert() {
  static const bool have = std::system("convert -version >/dev/null 2>&1") == 0;
  return have;
}

// Runs `convert ARGS`; true when it succeeded.
inline bool convert(const std::string& args) {
  return std::system(("convert " + args + " >/dev/null 2>&1").c_str()) == 0;
}

// ImageMagick's decoding of `path` (frame `frame` when given) as packed
// R,G,B bytes.
inline Bytes magick_rgb(const std::string& path, int frame = -1) {
  std::string raw = raster_temp("peer.rgb");
  std::string in = frame >= 0 ? path + "[" + std::to_string(frame) + "]" : path;
  if (!convert("'" + in + "' -depth 8 rgb:'" + raw + "'")) return {};
  Bytes b = read_file(raw);
  std::remove(raw.c_str());
  return b;
}

// A test pattern of R,G,B bytes.
inline Bytes pattern_rgb(int w, int h, int seed = 0) {
  Bytes b;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      b.push_back(uint8_t((x * 37 + y * 11 + seed) & 0xFF));
      b.push_back(uint8_t((x * 5 + y * 53 + seed * 3) & 0xFF));
      b.push_back(uint8_t(((x ^ y) * 29 + seed * 7) & 0xFF));
    }
  }
  return b;
}

// Writes R,G,B bytes as a PPM (the peer's input).
inline std::string write_ppm(const std::string& name, int w, int h, const Bytes& rgb) {
  std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  Bytes b(head.begin(), head.end());
  b.insert(b.end(), rgb.begin(), rgb.end());
  return write_temp(name, b);
}

// ------------------------------------------------------------------ PCX
struct PcxSpec {
  uint8_t manufacturer = 10, version = 5, encoding = 1, bits = 1, planes = 1;
  uint32_t xmin = 0, ymin = 0, xmax = 7, ymax = 0;
  uint32_t xres = 300, yres = 300;
  uint32_t bytes_per_line = 1;
  uint32_t palette_info = 1;
  Bytes header_palette = Bytes(48, 0);  // 16 triples
};

// The 128-byte header.
inline Bytes pcx_header(const PcxSpec& s) {
  Bytes h(128, 0);
  h[0] = s.manufacturer;
  h[1] = s.version;
  h[2] = s.encoding;
  h[3] = s.bits;
  put16(h, 4, s.xmin);
  put16(h, 6, s.ymin);
  put16(h, 8, s.xmax);
  put16(h, 10, s.ymax);
  put16(h, 12, s.xres);
  put16(h, 14, s.yres);
  for (size_t i = 0; i < 48 && i < s.header_palette.size(); ++i) h[16 + i] = s.header_palette[i];
  h[65] = s.planes;
  put16(h, 66, s.bytes_per_line);
  put16(h, 68, s.palette_info);
  return h;
}

// Run-length codes of `data`, each byte on its own: runs of 2 to 63 equal
// bytes, and single bytes of 0xC0 and above as runs of 1.
inline Bytes pcx_runs(const Bytes& data) {
  Bytes out;
  for (size_t i = 0; i < data.size();) {
    size_t n = 1;
    while (i + n < data.size() && data[i + n] == data[i] && n < 63) ++n;
    if (n > 1 || data[i] >= 0xC0) {
      out.push_back(uint8_t(0xC0 | n));
      out.push_back(data[i]);
    } else {
      out.push_back(data[i]);
    }
    i += n;
  }
  return out;
}

// A PCX file: header, coded data, and the 256-colour palette when given.
inline Bytes pcx_file(const PcxSpec& s, const Bytes& coded, const Bytes& palette256 = {}) {
  Bytes f = pcx_header(s);
  f.insert(f.end(), coded.begin(), coded.end());
  if (!palette256.empty()) {
    f.push_back(12);
    f.insert(f.end(), palette256.begin(), palette256.end());
  }
  return f;
}

// A DCX file holding `pages` in order (the table ends with a zero entry).
inline Bytes dcx_file(const std::vector<Bytes>& pages) {
  Bytes f;
  add32(f, 0x3ADE68B1);
  size_t at = 4 + 4 * (pages.size() + 1);
  for (const Bytes& p : pages) {
    add32(f, uint32_t(at));
    at += p.size();
  }
  add32(f, 0);
  for (const Bytes& p : pages) f.insert(f.end(), p.begin(), p.end());
  return f;
}


// ------------------------------------------------------------------ BMP
struct BmpLayout {
  uint32_t header = 40;  // info header size: 12, 36, 40, 64, 108, 124 ...
  int32_t width = 1, height = 1;
  uint32_t planes = 1, bits = 24, compression = 0;
  int32_t xppm = 2835, yppm = 2835;
  uint32_t used = 0;
  std::vector<uint32_t> masks;  // written after a 40-byte header, inside a 108-byte one
  Bytes palette;                // as stored (blue, green, red[, 0])
  Bytes data;
  int64_t data_offset = -1;     // -1: right after the palette
  uint32_t os2_units = 0;       // the first of the 64-byte header's zero fields
};

// A "BM" bitmap; its data offset counts from the bitmap's own start.
inline Bytes bmp_file(const BmpLayout& s) {
  Bytes f = {'B', 'M'};
  add32(f, 0);
  add32(f, 0);
  add32(f, 0);  // data offset, below
  Bytes info;
  add32(info, s.header);
  if (s.header == 12) {
    add16(info, uint32_t(s.width));
    add16(info, uint32_t(s.height));
    add16(info, s.planes);
    add16(info, s.bits);
  } else {
    add32(info, uint32_t(s.width));
    add32(info, uint32_t(s.height));
    add16(info, s.planes);
    add16(info, s.bits);
    add32(info, s.compression);
    add32(info, uint32_t(s.data.size()));
    add32(info, uint32_t(s.xppm));
    add32(info, uint32_t(s.yppm));
    add32(info, s.used);
    if (s.header >= 40) add32(info, 0);
    if (s.header == 64) add16(info, s.os2_units);
    if (s.header == 108) {
      for (size_t i = 0; i < 3; ++i) add32(info, i < s.masks.size() ? s.masks[i] : 0);
    }
    info.resize(s.header, 0);
  }
  f.insert(f.end(), info.begin(), info.end());
  if (s.header == 40) {
    for (uint32_t m : s.masks) add32(f, m);
  }
  f.insert(f.end(), s.palette.begin(), s.palette.end());
  uint32_t data = s.data_offset >= 0 ? uint32_t(s.data_offset) : uint32_t(f.size());
  if (f.size() < data) f.resize(data, 0);
  put32(f, 10, data);
  f.resize(data);
  f.insert(f.end(), s.data.begin(), s.data.end());
  put32(f, 2, uint32_t(f.size()));
  return f;
}

// An OS/2 bitmap array of the given bitmaps, in order; `next` overrides
// the next offsets (-1 keeps the chain's own).
inline Bytes bitmap_array(const std::vector<Bytes>& bitmaps, std::vector<int64_t> next = {}) {
  Bytes f;
  std::vector<size_t> at;
  for (const Bytes& b : bitmaps) {
    at.push_back(f.size());
    f.insert(f.end(), {'B', 'A'});
    add32(f, 14);
    add32(f, 0);
    add16(f, 0);
    add16(f, 0);
    size_t base = f.size();
    f.insert(f.end(), b.begin(), b.end());
    put32(f, base + 10, uint32_t(base + (b[10] | b[11] << 8 | b[12] << 16 | uint32_t(b[13]) << 24)));
  }
  for (size_t i = 0; i + 1 < at.size(); ++i) put32(f, at[i] + 6, uint32_t(at[i + 1]));
  for (size_t i = 0; i < next.size() && i < at.size(); ++i) {
    if (next[i] >= 0) put32(f, at[i] + 6, uint32_t(next[i]));
  }
  return f;
}

// ------------------------------------------------------------------ GIF
// LZW codes of `indexes` (least significant bit first): literals only, a
// clear code before the table would widen the codes, and `extra_clears`
// clear codes in a row before index `clears_at`; then the end code.
inline Bytes gif_lzw(const Bytes& indexes, int code_size, size_t clears_at = SIZE_MAX, size_t extra_clears = 0) {
  const int clear = 1 << code_size;
  int width = code_size + 1, next = clear + 2;
  bool first = true;
  Bytes out;
  uint32_t acc = 0;
  int held = 0;
  auto emit = [&](int code) {
    acc |= uint32_t(code) << held;
    held += width;
    while (held >= 8) {
      out.push_back(uint8_t(acc));
      acc >>= 8;
      held -= 8;
    }
  };
  emit(clear);
  for (size_t i = 0; i < indexes.size(); ++i) {
    if (i == clears_at && extra_clears > 0) {
      for (size_t k = 0; k < extra_clears; ++k) emit(clear);
      next = clear + 2;
      first = true;
    }
    emit(indexes[i]);
    if (first) {
      first = false;
    } else {
      ++next;
    }
    if (next + 1 >= (1 << width)) {
      emit(clear);
      next = clear + 2;
      first = true;
    }
  }
  emit(clear + 1);
  if (held > 0) out.push_back(uint8_t(acc));
  return out;
}

// `data` cut into sub-blocks of at most 255 bytes and the zero length.
inline Bytes gif_sub_blocks(const Bytes& data) {
  Bytes out;
  for (size_t i = 0; i < data.size(); i += 255) {
    size_t n = data.size() - i < 255 ? data.size() - i : 255;
    out.push_back(uint8_t(n));
    out.insert(out.end(), data.begin() + long(i), data.begin() + long(i + n));
  }
  out.push_back(0);
  return out;
}

inline uint8_t gif_table_bits(size_t entries) {
  uint8_t n = 0;
  while ((2u << n) < entries) ++n;
  return n;
}

// Builds a GIF file block by block.
class GifBuilder {
 public:
  // `global` holds R,G,B triples (a power of 2 of them, or none).
  GifBuilder(const char* version, uint32_t width, uint32_t height, const Bytes& global, uint8_t aspect = 0) {
    f_ = {'G', 'I', 'F', uint8_t(version[0]), uint8_t(version[1]), uint8_t(version[2])};
    add16(f_, width);
    add16(f_, height);
    f_.push_back(global.empty() ? 0 : uint8_t(0x80 | gif_table_bits(global.size() / 3)));
    f_.push_back(0);
    f_.push_back(aspect);
    f_.insert(f_.end(), global.begin(), global.end());
  }
  GifBuilder& extension(uint8_t label, const Bytes& data) {
    f_.insert(f_.end(), {'!', label});
    Bytes b = gif_sub_blocks(data);
    f_.insert(f_.end(), b.begin(), b.end());
    return *this;
  }
  // `indexes` in stored order (for an interlaced image, pass by pass).
  GifBuilder& image(uint32_t width, uint32_t height, const Bytes& indexes, const Bytes& local = {},
                    bool interlaced = false, int code_size = 8, size_t clears_at = SIZE_MAX,
                    size_t extra_clears = 0) {
    f_.push_back(',');
    add16(f_, 0);
    add16(f_, 0);
    add16(f_, width);
    add16(f_, height);
    f_.push_back(uint8_t((local.empty() ? 0 : 0x80 | gif_table_bits(local.size() / 3)) | (interlaced ? 0x40 : 0)));
    f_.insert(f_.end(), local.begin(), local.end());
    f_.push_back(uint8_t(code_size));
    Bytes b = gif_sub_blocks(gif_lzw(indexes, code_size, clears_at, extra_clears));
    f_.insert(f_.end(), b.begin(), b.end());
    return *this;
  }
  GifBuilder& raw(const Bytes& bytes) {
    f_.insert(f_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  Bytes bytes(bool trailer = true) const {
    Bytes f = f_;
    if (trailer) f.push_back(';');
    return f;
  }

 private:
  Bytes f_;
};

// A colour table of `n` entries: entry i is (i * 7, 255 - i, i / 2 + 3).
inline Bytes gif_table(int n, int seed = 0) {
  Bytes t;
  for (int i = 0; i < n; ++i) t.insert(t.end(), {uint8_t(i * 7 + seed), uint8_t(255 - i - seed), uint8_t(i / 2 + 3)});
  return t;
}

}  // namespace qzd_test
