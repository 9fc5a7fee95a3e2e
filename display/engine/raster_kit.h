// Pieces the PCX, DCX, BMP and GIF readers share: little-endian fields, the
// making of a reader's image, palettes kept in the record, and a buffered
// forward reader over a byte range of the image's file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "display/engine/frame.h"

namespace qzd {

inline uint32_t le16(const uint8_t* b) { return uint32_t{b[0]} | uint32_t{b[1]} << 8; }
inline uint32_t le32(const uint8_t* b) {
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

// The file name of a reader's open call as a C string (up to `length`
// bytes, cut at a NUL): 11029 for no name, 11030 for a length below 1,
// 11031 for no handle pointer (*out is cleared when there is one).
int reader_name(const char* name, uint32_t length, Handle* out, std::string* path);

// Creates an image for a reader with the file name set; with
// `keep_file_services` the context's file services become the image's own
// (files in memory). On failure nothing is left.
int begin_reader_image(Context& cx, const std::string& path, bool keep_file_services, Handle* out);

// Sets the image palette: `rgb` holds `entries` triples.
int store_record_palette(Context& cx, ImageRecord& r, const uint8_t* rgb, int32_t entries);

// The image palette as 256 entries of 4 bytes (red, green, blue, 0); the
// entries past the palette read black. `entries` receives the palette size.
int load_record_palette(Context& cx, ImageRecord& r, std::vector<uint8_t>* palette, int32_t* entries);

// Reads a byte range of a file forward through a buffer; bytes past the
// range's end read as 0 and are counted in `overrun`.
class ByteStream {
 public:
  ByteStream() = default;
  void start(int64_t at, int64_t end) {
    pos_ = at;
    end_ = end;
    buffer_.clear();
    held_ = used_ = 0;
    overrun = 0;
    error = 0;
  }
  int64_t position() const { return pos_ - static_cast<int64_t>(held_ - used_); }
  bool at_end() const { return used_ >= held_ && pos_ >= end_; }
  // The next byte; a file error is kept in `error`.
  uint8_t next(Context& cx, void* file) {
    if (used_ < held_) return buffer_[used_++];
    if (!fill(cx, file)) {
      ++overrun;
      return 0;
    }
    return buffer_[used_++];
  }
  // Up to `n` next bytes into `to`; returns how many there were (fewer at
  // the end of the range, each missing byte counted in `overrun`).
  size_t take(Context& cx, void* file, uint8_t* to, size_t n);
  int error = 0;
  uint64_t overrun = 0;

 private:
  bool fill(Context& cx, void* file);
  std::vector<uint8_t> buffer_;
  int64_t pos_ = 0, end_ = 0;
  uint32_t held_ = 0, used_ = 0;
};

}  // namespace qzd
