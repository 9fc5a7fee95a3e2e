// libFuzzer target: CALS files. Input bytes 0-1 and 2-3 give the width and
// height (each masked to 0..4095), byte 4 the density; the rest is the T.6
// body after a 2048-byte header of blank-padded records. An input that
// begins "srcdocid:" is taken as the whole file, header included.
#include <cstdio>
#include <cstring>

#include "format_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> file;
  if (size >= 9 && std::memcmp(data, "srcdocid:", 9) == 0) {
    file.assign(data, data + size);
  } else {
    file.assign(2048, ' ');
    std::memcpy(file.data(), "srcdocid: NONE", 14);
    char text[64];
    std::snprintf(text, sizeof text, "rpelcnt: %06d,%06d", qz_fuzz::input16(data, size, 0) & 4095,
                  qz_fuzz::input16(data, size, 2) & 4095);
    std::memcpy(file.data() + 1024, text, std::strlen(text));
    std::snprintf(text, sizeof text, "rdensty: %04d", size > 4 ? data[4] * 4 : 0);
    std::memcpy(file.data() + 1152, text, std::strlen(text));
    if (size > 5) file.insert(file.end(), data + 5, data + size);
  }
  qz_fuzz::load_and_save(file);
  return 0;
}
