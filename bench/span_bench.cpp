// fill_short_runs on dithered rows (runs of 1 and 2 pixels, the busiest
// rows a scanned halftone gives), 2,000 and 8,000 pixels wide: the time
// must grow with the row, not with its square. The cursor walk that
// repainted the whole row at every short run is timed beside it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "lib/base/memory.h"
#include "lib/image/model/line_cursor.h"
#include "lib/image/model/run_bytes.h"
#include "lib/image/model/span_paint.h"

namespace {

std::vector<uint8_t> dithered_row(uint32_t width) {
  std::mt19937_64 rng(1);  // the 2,000-pixel row begins the 8,000-pixel one
  qz::RunWriter writer;
  uint8_t colour = qz::kWhite;
  while (writer.width() < width) {
    const uint32_t left = width - static_cast<uint32_t>(writer.width());
    writer.add(colour, std::min<uint32_t>(1 + rng() % 2, left));
    colour = colour == qz::kWhite ? qz::kBlack : qz::kWhite;
  }
  writer.finish();
  return writer.bytes();
}

// The walk fill_short_runs used to be.
void walk_fill_short_runs(qz::LineRecord* line, uint32_t width, uint32_t n, uint8_t mask) {
  qz::line_cursor_rewind(line);
  while (!line->at_end) {
    if ((line->colour & mask) && line->len < n) {
      const uint8_t other = line->colour == qz::kWhite ? qz::kBlack : qz::kWhite;
      qz::make_color(line, width, static_cast<int32_t>(line->pos - line->len),
                     static_cast<int32_t>(line->pos), other);
    }
    qz::line_cursor_next(line);
  }
  qz::line_cursor_rewind(line);
}

template <void (*Fill)(qz::LineRecord*, uint32_t, uint32_t, uint8_t)>
void fill_dithered_row(benchmark::State& state) {
  const uint32_t width = static_cast<uint32_t>(state.range(0));
  const uint8_t mask = static_cast<uint8_t>(state.range(1));
  const std::vector<uint8_t> bytes = dithered_row(width);
  qz::LineRecord line;
  line.runs = static_cast<uint8_t*>(QZ_ALLOC(bytes.size() + 32));
  for (auto _ : state) {
    // Filling never makes this row longer, so it stays in its block.
    std::memcpy(line.runs, bytes.data(), bytes.size());
    Fill(&line, width, 3, mask);
    benchmark::DoNotOptimize(line.runs);
  }
  qz::mem_free(line.runs);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * width);
}

void FillShortRuns(benchmark::State& state) { fill_dithered_row<qz::fill_short_runs>(state); }
void FillShortRunsWalk(benchmark::State& state) { fill_dithered_row<walk_fill_short_runs>(state); }

}  // namespace

// Arguments: row width, mask (2: black runs, 3: runs of both colours).
BENCHMARK(FillShortRuns)
    ->ArgsProduct({{2000, 8000}, {qz::kBlack, qz::kWhite | qz::kBlack}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(FillShortRunsWalk)
    ->ArgsProduct({{2000, 8000}, {qz::kBlack}})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
