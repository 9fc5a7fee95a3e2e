#include "lib/image/engine/strip_rows.h"

#include "lib/image/model/bit_rows.h"
#include "lib/image/engine/transitions.h"
#include "lib/image/model/run_bytes.h"

namespace qz {

RowSink::RowSink(uint32_t width, bool invert)
    : width_(width),
      invert_(invert),
      transitions_(fax::transition_capacity(width) + 2),
      scratch_(fax::run_bytes_bound(width + 1, width) + 8) {}

uint8_t* RowSink::decoded_row(uint32_t n, size_t spare) {
  uint32_t* t = transitions_.data();
  if (invert_) n = fax::invert_transitions(t, n);
  size_t len = fax::transitions_to_runs(t, n, width_, scratch_.data());
  return copy_run_bytes(scratch_.data(), len, spare);
}

uint8_t* RowSink::decoded_runs(size_t length, size_t spare) {
  uint8_t* runs = run_buffer();
  if (invert_) {
    // The first run changes colour: a white run of no pixels goes, or one
    // comes in front (the byte kept free before the buffer).
    if (runs[0] == 0) {
      ++runs;
      --length;
    } else {
      *--runs = 0;
      ++length;
    }
  }
  return copy_run_bytes(runs, length, spare);
}

uint8_t* RowSink::blank_row() { return new_blank_row(width_); }

}  // namespace qz
