#include "lib/image/model/row_builder.h"

#include <cstring>

#include "lib/base/memory.h"
#include "lib/base/errors.h"
#include "lib/image/model/bitmap.h"
#include "lib/image/model/run_bytes.h"

namespace qz {
namespace {

struct RowBuilder {
  int32_t* run_list = nullptr;  // run lengths in row order, the first white
  int32_t capacity = 0;
  int32_t count = 0;
  int32_t built_to = 0;
  int32_t last_colour = kBlack;  // so that the first entry is white
};
RowBuilder pending_runs;

void reset() {
  pending_runs.count = 0;
  pending_runs.built_to = 0;
  pending_runs.last_colour = kBlack;
}

void append(int32_t length) {
  if (pending_runs.count == pending_runs.capacity) row_builder_grow();
  pending_runs.run_list[pending_runs.count++] = length;
  pending_runs.built_to += length;
  pending_runs.last_colour = pending_runs.last_colour == kWhite ? kBlack : kWhite;
}

// A run of length pixels in colour. Same-colour runs merge; empty runs are
// dropped except the empty first white run; a first black run gets that
// empty white run in front of it.
void add_run(int32_t length, int colour) {
  if (length < 0) return;
  if (colour != kBlack) colour = kWhite;
  if (pending_runs.count == 0) {
    if (colour == kBlack) {
      if (length == 0) return;
      append(0);
    }
    append(length);
    return;
  }
  if (colour == pending_runs.last_colour) {
    pending_runs.run_list[pending_runs.count - 1] += length;
    pending_runs.built_to += length;
    return;
  }
  if (length == 0) return;
  append(length);
}

// The builder's run list lives across rows; an export's end releases it so
// that no block of a finished call is left behind.
const bool registered = [] {
  register_teardown_hook(row_builder_release);
  return true;
}();

}  // namespace

void row_builder_begin() {
  check_abort();
  reset();
}

void row_builder_add_edge(int32_t x) {
  check_abort();
  const int64_t length = int64_t{x} - pending_runs.built_to;
  if (length < 0) return;
  if (length == 0 && pending_runs.count != 0) return;
  append(static_cast<int32_t>(length));
}

void row_builder_add_run_to(int32_t x, int colour) {
  check_abort();
  const int64_t length = int64_t{x} - pending_runs.built_to;
  if (length < 0) return;
  add_run(static_cast<int32_t>(length), colour);
}

void row_builder_add_length(int32_t length, int colour) {
  check_abort();
  add_run(length, colour);
}

uint8_t* row_builder_finish(int32_t width) {
  check_abort();
  if (pending_runs.built_to < width) add_run(width - pending_runs.built_to, kWhite);
  size_t size = 10;
  for (int32_t i = 0; i < pending_runs.count; ++i) size += run_byte_count(static_cast<uint32_t>(pending_runs.run_list[i]));
  auto* bytes = static_cast<uint8_t*>(QZ_ALLOC(size));
  std::memset(bytes, 0, size);
  uint8_t* out = bytes;
  for (int32_t i = 0; i < pending_runs.count; ++i) out = put_run(out, static_cast<uint32_t>(pending_runs.run_list[i]));
  // The zeros after the runs (already in place) end the row.
  reset();
  return bytes;
}

void row_builder_release() {
  reset();
  mem_free(pending_runs.run_list);
  pending_runs.run_list = nullptr;
  pending_runs.capacity = 0;
}

void row_builder_grow() {
  const int64_t capacity = int64_t{pending_runs.capacity} + pending_runs.capacity / 2 + 100;
  auto* grown = QZ_ALLOC_ARRAY(int32_t, static_cast<size_t>(capacity));
  std::memset(grown, 0, static_cast<size_t>(capacity) * sizeof(int32_t));
  if (pending_runs.count) std::memcpy(grown, pending_runs.run_list, static_cast<size_t>(pending_runs.count) * sizeof(int32_t));
  mem_free(pending_runs.run_list);
  pending_runs.run_list = grown;
  pending_runs.capacity = static_cast<int32_t>(capacity);
}

int32_t row_builder_built_to() { return pending_runs.built_to; }
int32_t row_builder_count() { return pending_runs.count; }

}  // namespace qz
