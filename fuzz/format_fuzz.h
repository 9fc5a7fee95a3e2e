// Shared by the format fuzz targets: the input becomes a file of one format
// (a header built from its first bytes, the rest as the body), is loaded
// from memory (no file is touched) and, when it loads, saved again in each
// format through discarding hooks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qz40m32.h"

namespace qz_fuzz {

inline int32_t open_sink(const char*, int32_t, int32_t) { return 7; }
inline int32_t close_sink(int32_t) { return 0; }
inline int32_t read_sink(int32_t, void*, int32_t) { return 0; }
inline int32_t write_sink(int32_t, const void*, int32_t count) { return count; }
inline int32_t seek_sink(int32_t, int32_t offset, int32_t origin) { return origin == 0 ? offset : 0; }

// Silences every message level and installs the caller file hooks.
inline bool install_hooks(QzFlexOpen open, QzFlexClose close, QzFlexRead read, QzFlexWrite write,
                          QzFlexLseek seek) {
  MsgSkip(-1);  // no level prints anything
  FlexOpenInit(open);
  FlexCloseInit(close);
  FlexReadInit(read);
  FlexWriteInit(write);
  FlexLseekInit(seek);
  return true;
}

inline bool quiet() { return install_hooks(open_sink, close_sink, read_sink, write_sink, seek_sink); }

// Loads the file with the load option words, then saves it in its own
// format, as G4 TIFF and in each of the other writable formats.
inline void load_and_save(const std::vector<uint8_t>& file, const char* load_words = "PREFLEX=1") {
  static const bool ready = quiet();
  (void)ready;
  if (file.empty() || file.size() > (1u << 22)) return;
  if (PreFlexImage(file.data(), static_cast<int32_t>(file.size())) != 0) return;
  int16_t handle = TbLoadImage("fuzz input", load_words);
  if (handle < 0) return;
  for (const char* words :
       {"FLEX_WRITE=1", "FLEX_WRITE=1 -t4", "FLEX_WRITE=1 -c", "FLEX_WRITE=1 -h", "FLEX_WRITE=1 -g",
        "FLEX_WRITE=1 -r", "FLEX_WRITE=1 -s", "FLEX_WRITE=1 -l3f", "FLEX_WRITE=1 -l1",
        "FLEX_WRITE=1 -b", "FLEX_WRITE=1 -x"}) {
    SaveImage(handle, "fuzz output", words);
  }
  FreeImage(handle);
}

// A little-endian 16-bit field of the input (0 past its end).
inline uint16_t input16(const uint8_t* data, size_t size, size_t at) {
  uint16_t v = 0;
  if (at < size) v = data[at];
  if (at + 1 < size) v = static_cast<uint16_t>(v | (data[at + 1] << 8));
  return v;
}

}  // namespace qz_fuzz
