// libFuzzer target: Pixel Map files. Input bytes 0-1 and 2-3 give the width
// and height (each masked to 0..2047), 4-5 the resolution, 6-7 the flags;
// the rest is the body after the 10-byte header.
#include "format_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> file(10, 0);
  auto put = [&](size_t at, uint16_t v) {
    file[at] = static_cast<uint8_t>(v);
    file[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  put(0, 0x4354);
  put(2, qz_fuzz::input16(data, size, 0) & 2047);
  put(4, qz_fuzz::input16(data, size, 2) & 2047);
  put(6, qz_fuzz::input16(data, size, 4));
  put(8, qz_fuzz::input16(data, size, 6));
  if (size > 8) file.insert(file.end(), data + 8, data + size);
  qz_fuzz::load_and_save(file);
  return 0;
}
