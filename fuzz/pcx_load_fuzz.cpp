// libFuzzer target: any bytes behind the PCX manufacturer byte, loaded from
// memory as a PCX file and, when they load, saved again in every writable
// format through discarding hooks.
#include "format_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> file(data, data + size);
  if (file.empty()) file.resize(1);
  file[0] = 0x0A;  // every input goes to the PCX reader
  qz_fuzz::load_and_save(file);
  return 0;
}
