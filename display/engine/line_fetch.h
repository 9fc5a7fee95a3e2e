// Line fetch: lines of an open image asked for by number (from 1), served
// from the image's line cache when it holds them, else decoded forward.
#pragma once

#include <cstdint>
#include <memory>

#include "display/engine/frame.h"

namespace qzd {

struct PageDecoder;

// The three work buffers of a decoding state (8192, 4096 and 4096 bytes),
// held allocated and locked from their making to their release.
constexpr uint32_t kDecodeBufferBytes[3] = {8192, 4096, 4096};
struct DecodeBuffers {
  Handle handle[3] = {0, 0, 0};
  uint8_t* data[3] = {nullptr, nullptr, nullptr};
};

// Makes the three buffers: 10023 while they exist; on a failure nothing is
// left allocated and the code of the memory service is returned.
int make_decode_buffers(Context& cx, DecodeBuffers& b);
// Unlocks and frees the three in order and clears their handles and
// pointers; 10023 when the third does not exist. The first error is
// returned and the release goes on.
int release_decode_buffers(Context& cx, DecodeBuffers& b);

// The decoding state of one reader of an image's current page.
struct DecodeState {
  Handle image = 0;
  int32_t next_line = 1;  // the next line the decoder gives
  int32_t band = -1;      // the band now decoded, -1 none
  bool inverted_data = false;  // every coded byte read is complemented
  DecodeBuffers buffers;       // released with the state when still held
  std::unique_ptr<PageDecoder> decoder;
  DecodeState();
  ~DecodeState();
  DecodeState(const DecodeState&) = delete;
  DecodeState& operator=(const DecodeState&) = delete;
};

int begin_decode(Handle h, DecodeState* s);

// Copies lines first .. first + count - 1 (from 1) into `buffer`, one
// output row each (output_row_bytes). A first line of 0 or less, or beyond
// the height, is only noted as the next line. A line before the next one
// the decoder gives is 11086, except for LZW, which starts again at the
// data's start. Decoded lines are offered to the line cache when it is on.
int fetch_lines(DecodeState& s, uint8_t* buffer, int32_t first, int32_t count);

// Lets go of the image's line cache (teardown, 2046 off, 2400 lowered):
// 10000 for a null record, nothing without a cache. The table's reference
// count is lowered; at 0 the blocks and the table are freed. Either way the
// record no longer holds a cache (its bytes held and complete flag read 0).
int release_line_cache(Context& cx, ImageRecord* r);

// 1 when the line cache holds every line of the image.
int line_cache_complete(Context& cx, ImageRecord& r);

// Cache geometry: lines per block for a line length (0: no cache).
constexpr uint32_t kCacheBlockBytes = 16777216;
inline uint32_t cache_lines_per_block(uint64_t line_bytes) {
  return line_bytes == 0 || line_bytes > kCacheBlockBytes ? 0 : static_cast<uint32_t>(kCacheBlockBytes / line_bytes);
}

}  // namespace qzd
