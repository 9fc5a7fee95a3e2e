// libFuzzer target: any bytes as a control file and as an alignment info
// file. A control file that loads must save and load again to the same
// record and option string, and the record and option string of its second
// half, saved into a file of its first half, must load back from it;
// nothing may crash or leak either way.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qz40m32.h"

namespace {

const std::string& scratch_name() {
  static const std::string name = "/tmp/qz_control_fuzz_" + std::to_string(getpid()) + ".ini";
  return name;
}

void write_scratch(const uint8_t* data, size_t size) {
  FILE* f = std::fopen(scratch_name().c_str(), "wb");
  if (!f) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
}

bool quiet() {
  MsgSkip(-1);  // no level prints anything
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = quiet();
  (void)ready;
  if (size > (1u << 20)) return 0;
  const char* name = scratch_name().c_str();

  write_scratch(data, size);
  uint8_t first[230], second[230];
  char options[512], options_again[512];
  if (LoadControl(first, options, sizeof options, name) != 0) std::abort();
  if (SaveControl(first, options, name) != 0) std::abort();
  if (LoadControl(second, options_again, sizeof options_again, name) != 0) std::abort();
  if (std::memcmp(first, second, sizeof first) != 0) std::abort();
  if (std::strcmp(options, options_again) != 0) std::abort();

  // Another record saved into the file: the input's second half loaded as
  // a control file gives the record and option string, which are saved
  // into a file of the first half (whatever its lines) and must load back.
  const size_t half = size / 2;
  write_scratch(data + half, size - half);
  uint8_t other[230];
  char other_options[512];
  if (LoadControl(other, other_options, sizeof other_options, name) != 0) std::abort();
  write_scratch(data, half);
  if (SaveControl(other, other_options, name) != 0) std::abort();
  if (LoadControl(second, options_again, sizeof options_again, name) != 0) std::abort();
  if (std::memcmp(other, second, sizeof other) != 0) std::abort();
  if (std::strcmp(other_options, options_again) != 0) std::abort();

  write_scratch(data, size);
  uint8_t transform[20];
  uint8_t zones[2 + 14 * 8] = {8, 0};
  GetAlignInfo(zones, transform, name);
  std::remove(name);
  return 0;
}
