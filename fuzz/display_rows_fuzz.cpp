// libFuzzer target: any bytes as a file for the display engine, detected,
// opened and decoded page by page with read_page_rows (display_rows_input.h).
#include <cstddef>
#include <cstdint>

#include "display_rows_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (qzd_fuzz::install_memory_files(), true);
  (void)ready;
  if (size > (1u << 22)) return 0;
  qzd_fuzz::run_one(data, size);
  return 0;
}
