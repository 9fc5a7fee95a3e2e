// libFuzzer target: any bytes as one coded strip, in every coding scheme and
// both bit orders. Decoded rows must keep their transitions inside the row
// and in order; the input sits in an exact-size block so that a read past it
// is caught.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "lib/image/engine/lu_engine.h"
#include "lib/image/engine/row_decoder.h"
#include "lib/image/engine/transitions.h"

using namespace qz;

namespace {

// G4 rows decoded straight into run bytes where that road takes them must
// be the rows of the general decoder, byte for byte, with the same end; so
// must those of the direct loop as it was before (next_g4_runs_before).
void check_g4_runs(const uint8_t* data, size_t length, bool lsb, uint32_t width, uint32_t rows,
                   bool before) {
  fax::BitReader in_general, in_direct;
  in_general.init_memory(data, length, lsb);
  in_direct.init_memory(data, length, lsb);
  fax::RowDecoder general, direct;
  general.begin(4202, width, &in_general);
  direct.begin(4202, width, &in_direct);
  std::vector<uint32_t> t(fax::transition_capacity(width) + 2);
  const size_t bound = fax::run_bytes_bound(width + 1, width) + 8;
  std::vector<uint8_t> expected(bound), got(bound);
  for (uint32_t r = 0; r < rows; ++r) {
    uint32_t n = 0;
    const fax::RowStatus status = general.next_row(t.data(), &n);
    size_t got_length = 0;
    if (before ? direct.next_g4_runs_before(got.data(), &got_length)
               : direct.next_g4_runs(got.data(), &got_length)) {
      if (status != fax::RowStatus::kRow) __builtin_trap();
      size_t expected_length = fax::transitions_to_runs(t.data(), n, width, expected.data());
      if (got_length != expected_length ||
          std::memcmp(got.data(), expected.data(), got_length) != 0) {
        __builtin_trap();
      }
      continue;
    }
    uint32_t m = 0;
    if (direct.next_row(t.data(), &m) != status) __builtin_trap();
    if (status != fax::RowStatus::kRow) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  static const int32_t schemes[] = {4200, 4201, 4202, 4203, 4204, 4205, 4206, 4207, 4208, 4209};
  const int32_t scheme = schemes[data[0] % 10];
  const bool lsb = (data[0] & 0x80) != 0;
  const uint32_t width = 1 + ((uint32_t(data[1]) << 8 | data[2]) % 5000);
  const uint32_t rows = 1 + data[3] % 64;
  const size_t length = size - 4;
  std::unique_ptr<uint8_t[]> block(new uint8_t[length ? length : 1]);
  if (length) std::memcpy(block.get(), data + 4, length);
  fax::BitReader in;
  in.init_memory(block.get(), length, lsb);
  fax::RowDecoder decoder;
  decoder.begin(scheme, width, &in);
  std::vector<uint32_t> t(fax::transition_capacity(width) + 2);
  std::vector<uint8_t> runs(fax::run_bytes_bound(width + 1, width) + 8);
  for (uint32_t r = 0; r < rows; ++r) {
    uint32_t n = 0;
    if (decoder.next_row(t.data(), &n) != fax::RowStatus::kRow) break;
    if (n > width) __builtin_trap();
    for (uint32_t i = 0; i < n; ++i) {
      if (t[i] >= width || (i && t[i] <= t[i - 1])) __builtin_trap();
    }
    n = fax::invert_transitions(t.data(), n);
    fax::transitions_to_runs(t.data(), n, width, runs.data());
  }
  if (scheme == 4202) {
    check_g4_runs(block.get(), length, lsb, width, rows, false);
    check_g4_runs(block.get(), length, lsb, width, rows, true);
  }
  return 0;
}
