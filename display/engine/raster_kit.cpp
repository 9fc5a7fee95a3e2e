/*
 * Holds the steps that file readers share: checking a name, creating the image behind it, moving
 * palettes into and out of the record, and reading a byte range through a buffer. The two palette
 * functions are counterparts, one widening three-byte colours to the record's four-byte entries
 * and the other copying those out. ByteStream refills itself in chunks and records trouble in its
 * fields, so callers must look at `error` after reading.
 */
#include "display/engine/raster_kit.h"

#include <cstring>

namespace qzd {

int reader_name(const char* name, uint32_t length, Handle* out, std::string* path) {
  if (!out) return kNullImagePointer;
  *out = 0;
  if (!name) return kNullFileName;
  if (length < 1) return kBadLength;
  path->assign(name, length);
  // Cuts the name at its first zero byte, so a length that includes padding does no harm.
  path->resize(std::strlen(path->c_str()));
  return kOk;
}

int begin_reader_image(Context& cx, const std::string& path, bool keep_file_services, Handle* out) {
  *out = 0;
  Handle h = 0;
  int code = create_image(kTypePlain, 0, 0, &h, nullptr);
  if (code) return code;
  code = set_text_parameter(h, kParFileName, path.c_str(), static_cast<uint32_t>(path.size()));
  if (!code && keep_file_services) {
    // The inner block ends the lock before free_image can be reached below.
    ImageLock lock(cx, h);
    code = lock.code();
    if (!code) {
      adopt_file_services(cx, *lock);
      code = lock.release();
    }
  }
  if (code) {
    free_image(h);
    return code;
  }
  *out = h;
  return kOk;
}

int store_record_palette(Context& cx, ImageRecord& r, const uint8_t* rgb, int32_t entries) {
  // Going through 0 first means that a call with no entries leaves the record without a palette.
  int code = set_parameter_on(cx, r, kParPaletteSize, 0, false);
  if (code || entries <= 0) return code;
  if ((code = set_parameter_on(cx, r, kParPaletteSize, entries, false))) return code;
  void* p = nullptr;
  if ((code = mem_lock(cx, r.palette, &p))) return code;
  uint8_t* to = static_cast<uint8_t*>(p);
  for (int32_t i = 0; i < entries; ++i) {
    to[i * 4] = rgb[i * 3];
    to[i * 4 + 1] = rgb[i * 3 + 1];
    to[i * 4 + 2] = rgb[i * 3 + 2];
    to[i * 4 + 3] = 0;
  }
  return mem_unlock(cx, r.palette);
}

int load_record_palette(Context& cx, ImageRecord& r, std::vector<uint8_t>* palette, int32_t* entries) {
  // Always 256 entries, zeros where none are stored, so an index of 8 bits stays inside the table.
  palette->assign(256 * 4, 0);
  int32_t n = get_value(r, kParPaletteSize);
  *entries = 0;
  // A missing palette is no error; the caller learns of it from the count of 0.
  if (n <= 0 || !r.palette) return kOk;
  void* p = nullptr;
  int code = mem_lock(cx, r.palette, &p);
  if (code) return code;
  // Copies at most 256 entries, though *entries reports the record's full number.
  std::memcpy(palette->data(), p, static_cast<size_t>(n < 256 ? n : 256) * 4);
  mem_unlock(cx, r.palette);
  *entries = n;
  return kOk;
}

size_t ByteStream::take(Context& cx, void* file, uint8_t* to, size_t n) {
  size_t done = 0;
  while (done < n) {
    if (used_ >= held_ && !fill(cx, file)) {
      // Reached at the end of the range and after a read error alike; overrun adds up the bytes
      // that could not be delivered.
      overrun += n - done;
      break;
    }
    size_t k = held_ - used_ < n - done ? held_ - used_ : n - done;
    std::memcpy(to + done, buffer_.data() + used_, k);
    used_ += static_cast<uint32_t>(k);
    done += k;
  }
  return done;
}

// Overwrites the buffer, so it may run only when every held byte has been used.
bool ByteStream::fill(Context& cx, void* file) {
  if (error || pos_ >= end_) return false;
  constexpr int64_t kChunk = 65536;
  int64_t want = end_ - pos_ < kChunk ? end_ - pos_ : kChunk;
  buffer_.resize(static_cast<size_t>(kChunk));
  uint32_t got = 0;
  int code = file_read_at(cx, file, pos_, buffer_.data(), static_cast<uint32_t>(want), &got);
  if (code) {
    error = code;
    return false;
  }
  if (got == 0) {
    // Pulling the end back makes later calls stop at the first test without reading again.
    end_ = pos_;  // the file ends before the range
    return false;
  }
  // pos_ is where the next chunk starts, which is ahead of the byte the caller takes next.
  pos_ += got;
  held_ = got;
  used_ = 0;
  return true;
}

}  // namespace qzd
