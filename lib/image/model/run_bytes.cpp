/*
 * Gathers coloured lengths into a row's run bytes and turns them into tracked blocks. One run is
 * held pending and coded only when the colour changes or the row is finished, so neighbours of one
 * colour merge. Finished bytes are copied into a block, or a coder writes straight into a carver's
 * open room and then closes it.
 */
#include "lib/image/model/run_bytes.h"

#include <algorithm>
#include <cstring>

#include "lib/base/memory.h"
#include "lib/image/model/page_runs.h"

namespace qz {

RunWriter::RunWriter() : out_(&own_) {}

RunWriter::RunWriter(std::vector<uint8_t>& out) : out_(&out) { out_->clear(); }

void RunWriter::reset() {
  out_->clear();
  pending_colour_ = kWhite;
  pending_ = 0;
  width_ = 0;
  runs_ = 0;
  wrote_any_ = false;
  finished_ = false;
}

void RunWriter::emit(uint32_t length) {
  // A length of 510 becomes 255, 255, 0: the last byte is written even when 0, because a reader
  // goes on after a 255 and would otherwise swallow the next run's byte.
  out_->insert(out_->end(), length / 255, uint8_t{255});
  out_->push_back(static_cast<uint8_t>(length % 255));
  wrote_any_ = true;
  ++runs_;
}

// A row that opens with black finds an empty white run pending and nothing written, so a 0 goes
// out first: 3 black pixels finish as 0, 3, 0, 0.
void RunWriter::add(uint8_t colour, uint32_t length) {
  if (length == 0) return;
  if (colour != kBlack) colour = kWhite;
  width_ += length;
  if (colour == pending_colour_) {
    pending_ += length;
    return;
  }
  // The pending run is complete. Only the first white run may be empty.
  if (pending_ > 0 || !wrote_any_) emit(static_cast<uint32_t>(pending_));
  pending_colour_ = colour;
  pending_ = length;
}

void RunWriter::fill_to(uint64_t width, uint8_t colour) {
  while (width_ < width) {
    add(colour, static_cast<uint32_t>(std::min<uint64_t>(width - width_, UINT32_MAX)));
  }
}

void RunWriter::finish() {
  if (pending_ > 0 || !wrote_any_) emit(static_cast<uint32_t>(pending_));
  out_->push_back(0);
  out_->push_back(0);
  finished_ = true;
}

uint8_t* RunWriter::new_block(size_t spare, BlockCarver* carver) {
  if (!finished_) finish();
  return copy_run_bytes(out_->data(), out_->size(), spare, carver);
}

namespace {
// The source line every row block made here is tracked under, copied or
// coded in place alike.
constexpr int kRowBlockLine = __LINE__;
}  // namespace

uint8_t* copy_run_bytes(const uint8_t* bytes, size_t n, size_t spare, BlockCarver* carver) {
  page_runs_charge(n + spare);
  auto* block = static_cast<uint8_t*>(carver ? carver->alloc(n + spare, __FILE__, kRowBlockLine)
                                             : mem_alloc_checked(n + spare, __FILE__, kRowBlockLine));
  if (n) std::memcpy(block, bytes, n);
  std::memset(block + n, 0, spare);
  return block;
}

uint8_t* open_run_bytes(BlockCarver& carver, size_t most) { return carver.open(most); }

uint8_t* close_run_bytes(BlockCarver& carver, uint8_t* room, size_t n, size_t spare) {
  page_runs_charge(n + spare);
  // The coder may have written past its n row bytes, so the spare bytes can hold leftovers until
  // cleared here.
  std::memset(room + n, 0, spare);
  return static_cast<uint8_t*>(carver.close(n + spare, __FILE__, kRowBlockLine));
}

uint64_t run_bytes_width(const uint8_t* runs) {
  RunReader reader(runs);
  uint64_t width = 0;
  uint32_t length = 0;
  while (reader.next(length)) width += length;
  return width;
}

}  // namespace qz
