#include "lib/image/model/run_bytes.h"

#include <cstring>

#include "lib/base/memory.h"

namespace qz {

RunWriter::RunWriter(std::vector<uint8_t>& out) : out_(out) { out_.clear(); }

void RunWriter::emit(uint32_t length) {
  out_.insert(out_.end(), length / 255, uint8_t{255});
  out_.push_back(static_cast<uint8_t>(length % 255));
  wrote_any_ = true;
  ++runs_;
}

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

void RunWriter::finish() {
  if (pending_ > 0 || !wrote_any_) emit(static_cast<uint32_t>(pending_));
  out_.push_back(0);
  out_.push_back(0);
}

uint8_t* copy_run_bytes(const uint8_t* bytes, size_t n, size_t spare) {
  auto* block = static_cast<uint8_t*>(QZ_ALLOC(n + spare));
  if (n) std::memcpy(block, bytes, n);
  std::memset(block + n, 0, spare);
  return block;
}

uint64_t run_bytes_width(const uint8_t* runs) {
  RunReader reader(runs);
  uint64_t width = 0;
  uint32_t length = 0;
  while (reader.next(length)) width += length;
  return width;
}

}  // namespace qz
