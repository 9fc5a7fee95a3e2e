// libFuzzer target: any bytes behind "BM", loaded from memory as a BMP
// file and, when they load, saved again in every writable format through
// discarding hooks.
#include "format_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> file(data, data + size);
  if (file.size() < 2) file.resize(2);
  file[0] = 'B';  // every input goes to the BMP reader
  file[1] = 'M';
  qz_fuzz::load_and_save(file);
  return 0;
}
