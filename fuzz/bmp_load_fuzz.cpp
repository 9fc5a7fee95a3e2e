// libFuzzer target: any bytes behind "BM", loaded from memory as a BMP
// file and, when they load, saved again as BMP and as TIFF through
// discarding hooks.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "qz40m32.h"

namespace {

int32_t open_sink(const char*, int32_t, int32_t) { return 7; }
int32_t close_sink(int32_t) { return 0; }
int32_t read_sink(int32_t, void*, int32_t) { return 0; }
int32_t write_sink(int32_t, const void*, int32_t count) { return count; }
int32_t seek_sink(int32_t, int32_t offset, int32_t origin) { return origin == 0 ? offset : 0; }

bool quiet() {
  MsgSkip(-1);  // no level prints anything
  FlexOpenInit(open_sink);
  FlexCloseInit(close_sink);
  FlexReadInit(read_sink);
  FlexWriteInit(write_sink);
  FlexLseekInit(seek_sink);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = quiet();
  (void)ready;
  if (size > (1u << 22)) return 0;
  std::vector<uint8_t> file(data, data + size);
  if (file.size() < 2) file.resize(2);
  file[0] = 'B';  // every input goes to the BMP reader
  file[1] = 'M';
  if (PreFlexImage(file.data(), static_cast<int32_t>(file.size())) != 0) return 0;
  int16_t handle = TbLoadImage("fuzz input", "PREFLEX=1");
  if (handle >= 0) {
    SaveImage(handle, "fuzz output", "FLEX_WRITE=1");
    SaveImage(handle, "fuzz output", "FLEX_WRITE=1 -t4");
    FreeImage(handle);
  }
  return 0;
}
