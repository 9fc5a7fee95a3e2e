// The memory limit of the run data of one page read from a file.
//
// A page's run bytes follow its content, not its packed size: a row of
// one-pixel stripes takes a byte a pixel, eight times its packed bytes,
// so a few megabytes of PackBits can describe gigabytes of runs. While a
// file is read, every row block made (copy_run_bytes) is counted against
// the page's limit, and the row that would pass it ends the read with
// 4014 before its block is allocated.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qz {

// Run data of one page read from a file may take the page's packed size
// ((width + 7) / 8 bytes a row) or this much, whichever is more.
constexpr uint64_t kPageRunFloorBytes = uint64_t{64} << 20;

// The limit of a page of width x height pixels.
uint64_t page_run_limit(uint32_t width, uint32_t height);

// Counting is on between begin and end of a file read (nested reads
// count once); page_runs_start() sets the limit of the page about to be
// read and empties the count.
void page_runs_begin_file();
void page_runs_end_file();
void page_runs_start(uint32_t width, uint32_t height);

// Counts a row block of bytes; past the limit: last error 4014 and the
// error exit, nothing allocated. Does nothing outside a file read.
void page_runs_charge(size_t bytes);

}  // namespace qz
