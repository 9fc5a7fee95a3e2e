// libFuzzer target: any bytes as an image file, loaded from memory (no file
// is touched) and, when they load, saved again through discarding hooks;
// then every further page the file announces is loaded (at most 16), and
// page 3 whatever the file says.
#include <cstddef>
#include <cstdint>
#include <string>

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
  if (size == 0 || size > (1u << 22)) return 0;
  if (PreFlexImage(data, static_cast<int32_t>(size)) != 0) return 0;
  int16_t handle = TbLoadImage("fuzz input", "PREFLEX=1");
  bool more = false;
  if (handle >= 0) {
    SaveImage(handle, "fuzz output", "FLEX_WRITE=1");
    SaveImage(handle, "fuzz output", "FLEX_WRITE=1 -t1mS");
    more = TbMorePages(handle) == 1;
    FreeImage(handle);
  }
  // The page walk over the same bytes.
  for (int page = 2; page <= 16 && more; ++page) {
    if (PreFlexImage(data, static_cast<int32_t>(size)) != 0) return 0;
    const std::string words = "PREFLEX=1 QZPAGE=" + std::to_string(page);
    handle = TbLoadImage("fuzz input", words.c_str());
    more = handle >= 0 && TbMorePages(handle) == 1;
    if (handle >= 0) FreeImage(handle);
  }
  if (PreFlexImage(data, static_cast<int32_t>(size)) != 0) return 0;
  handle = TbLoadImage("fuzz input", "PREFLEX=1 QZPAGE=3");
  if (handle >= 0) FreeImage(handle);
  return 0;
}
