// libFuzzer target: raw fax files. Bit 0 of byte 0 chooses the fine byte of
// the 8-byte header; the rest of the input is the T.4 data.
#include "format_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<uint8_t> file(8, 0);
  if (data[0] & 1) file[1] = 0x40;
  file.insert(file.end(), data + 1, data + size);
  qz_fuzz::load_and_save(file);
  return 0;
}
