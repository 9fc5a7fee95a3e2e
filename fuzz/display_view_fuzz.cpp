// libFuzzer target: any bytes as a file for the display engine, drawn into
// a window at a state the bytes pick (display_view_input.h).
#include <cstddef>
#include <cstdint>

#include "display_view_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (qzd_fuzz::install_memory_files(), true);
  (void)ready;
  if (size > (1u << 20)) return 0;
  qzd_fuzz::draw_one(data, size, 0);
  return 0;
}
