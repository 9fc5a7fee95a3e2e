// libFuzzer target: LaserData files. Input bytes 0-1 and 2-3 give the height
// and width (each masked to 0..4095), byte 4 the compression byte, byte 5
// the fill-order byte, 6-7 and 8-9 the resolutions; the rest is the strip at
// offset 512.
#include "format_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> file(512, 0);
  auto put = [&](size_t at, uint16_t v) {
    file[at] = static_cast<uint8_t>(v);
    file[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  put(0, 0xDCDC);
  put(6, qz_fuzz::input16(data, size, 0) & 4095);
  put(8, qz_fuzz::input16(data, size, 2) & 4095);
  put(10, 1);
  file[12] = size > 4 ? data[4] : 5;
  file[13] = size > 5 ? data[5] : 1;
  put(16, qz_fuzz::input16(data, size, 6));
  put(18, qz_fuzz::input16(data, size, 8));
  if (size > 10) file.insert(file.end(), data + 10, data + size);
  qz_fuzz::load_and_save(file);
  return 0;
}
