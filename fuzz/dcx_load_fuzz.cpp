// libFuzzer target: any bytes behind the DCX magic, loaded from memory as a
// DCX file and, when they load, saved again in every writable format
// through discarding hooks.
#include "format_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> file(data, data + size);
  // The first byte picks the page (1 to 4, or 1024 past any table); every
  // input goes to the DCX reader.
  static const char* const pages[] = {"PREFLEX=1", "PREFLEX=1 QZPAGE=2", "PREFLEX=1 QZPAGE=3",
                                      "PREFLEX=1 QZPAGE=4", "PREFLEX=1 QZPAGE=1024"};
  const char* options = pages[file.empty() ? 0 : file[0] % 5];
  if (file.size() < 4) file.resize(4);
  file[0] = 0xB1;
  file[1] = 0x68;
  file[2] = 0xDE;
  file[3] = 0x3A;
  qz_fuzz::load_and_save(file, options);
  return 0;
}
