// Run line fetch for drawing bitonal images: lines as change lists, asked
// for in increasing order, decoded in batches of up to 20 into one run
// buffer, with the end of a page found inside the coded data.
#pragma once

#include <cstdint>
#include <vector>

#include "display/engine/frame.h"
#include "display/engine/tiff.h"

namespace qzd {

constexpr int kRunBatch = 20;

struct RunState {
  Handle image = 0;
  int32_t width = 0, height = 0, compression = 0, bytes_per_line = 0, rows_per_strip = 0;
  bool reverse_bits = false;
  bool inverted_data = false;  // every coded byte read is complemented
  std::vector<TileData> strips;
  // Input: the coded bytes of the strip being decoded (bytes past them read 0).
  int32_t strip = -1;
  std::vector<uint8_t> data;
  uint64_t bit = 0;
  bool restart = true;
  bool last_2d_failed = false;
  int32_t end_of_page = 0;  // 0, or the line from which every line is white
  // The batch.
  int32_t batch_first = 0, batch_count = 0;
  int pending = 0;
  int32_t line_at[kRunBatch] = {}, line_count[kRunBatch] = {};
  // Where the line after each batch line begins: strip and bit.
  int32_t resume_strip[kRunBatch] = {};
  uint64_t resume_bit[kRunBatch] = {};
  std::vector<int32_t> run_buffer;
  std::vector<int32_t> reference, white;
  std::vector<int32_t> cached;  // a line served from the run cache
  int32_t reference_count = 0, white_count = 0;
  // The line last fetched.
  const int32_t* current = nullptr;
  int32_t current_count = 0;
};

// Sets up run decoding of an open bitonal page with a run buffer of
// `run_buffer_words` entries (11081 later when one line does not fit).
// 11087 for a compression without a run decoder, 11063 for an image that is
// not bitonal.
int begin_runs(Handle h, size_t run_buffer_words, RunState* s);

// Fetches line n (from 0) into s.current / s.current_count. Lines outside
// the page or after its end are white. A line the run cache holds is
// served from it; otherwise an earlier line than the batch's first gives
// 10023; a decoding failure is returned by the request that needs the
// failed line.
int fetch_run_line(RunState& s, int32_t n);

// The run cache: blocks of at most 300,000 bytes (and within the memory
// budget 2400), 50 at most, holding decoded lines' changes so that a later
// request is served without decoding. Refusals switch it off, never fail.
constexpr uint32_t kRunBlockBytes = 300000;
// Adds block `entry` of the run cache with first line `first`; `needed` is
// the bytes of the line to store first.
int add_run_cache_block(Context& cx, ImageRecord& r, RunState& s, int entry, int32_t first, uint32_t needed);

// The line-repair of one-dimensional G3 lines: keeps the decoded changes as
// far as they agree with the reference line (within 3 pixels, passing over
// one extra pair on either side), then takes the reference's. Gives the
// count of the repaired list written to `out`.
int32_t repair_line(const int32_t* decoded, int32_t decoded_count, const int32_t* reference, int32_t reference_count,
                    int32_t width, int32_t* out);

}  // namespace qzd
