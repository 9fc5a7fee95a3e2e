#include "lib/clean/smooth.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "lib/base/errors.h"
#include "lib/base/messages.h"
#include "lib/image/model/bitmap_resize.h"
#include "lib/image/model/page_stager.h"
#include "lib/image/model/rotate.h"
#include "lib/image/model/run_bytes.h"
#include "lib/image/model/run_cursor.h"
#include "lib/image/model/transpose.h"
#include "lib/image/model/work_page.h"

namespace qz {
namespace {

// The runs of a row as a whole row of the page: clipped to the width, and
// the pixels the row does not reach white.
void row_runs(const uint8_t* bytes, uint32_t width, std::vector<Run>& out) {
  out.clear();
  for (Run r : runs(bytes)) {
    if (r.start >= width) break;
    r.length = std::min(r.end(), width) - r.start;
    out.push_back(r);
  }
  const uint32_t reached = out.empty() ? 0 : out.back().end();
  if (reached < width) {
    if (!out.empty() && !out.back().black()) {
      out.back().length += width - reached;
    } else {
      out.push_back(Run{reached, width - reached, kWhite});
    }
  }
}

// Appends a run, joining it to the last one when they share a colour, so
// that the runs stay alternate (the lookups below rely on it).
void append(std::vector<Run>& runs, uint8_t colour, uint32_t start, uint32_t length) {
  if (!runs.empty() && runs.back().colour == colour) {
    runs.back().length += length;
  } else {
    runs.push_back(Run{start, length, colour});
  }
}

// The run of a row that holds column x, for columns that never decrease.
struct RunAt {
  const std::vector<Run>& runs;
  size_t i = 0;
  const Run& at(uint32_t x) {
    while (i + 1 < runs.size() && runs[i].end() <= x) ++i;
    return runs[i];
  }
};

// Smooths one row (not the first or the last) into done, given the row
// above as smoothed already and the row below as it was.
void smooth_runs(const std::vector<Run>& above_runs, const std::vector<Run>& row,
                 const std::vector<Run>& below_runs, int32_t n, std::vector<Run>& done) {
  done.clear();
  if (row.empty()) return;
  RunAt above{above_runs};
  RunAt below{below_runs};
  append(done, row[0].colour, row[0].start, row[0].length);
  size_t i = 1;
  while (i < row.size()) {
    const Run& r = row[i];
    // A run with a run after it: the rows above and below must reach past
    // its end, which the last run of a row already touches.
    if (r.length <= static_cast<uint32_t>(n) && i + 1 < row.size()) {
      const Run& a = above.at(r.start - 1);
      const Run& b = below.at(r.start - 1);
      if (a.end() > r.end() && b.end() > r.end() && a.colour != b.colour) {
        // The run before it (written last) takes in this run and the next.
        done.back().length += r.length + row[i + 1].length;
        i += 2;
        continue;
      }
    }
    append(done, r.colour, r.start, r.length);
    ++i;
  }
}

// The smoothed rows of the page into the stager (of the page's size).
// Every row is read into runs once; the runs of the row written last serve
// as the row above.
void smooth_rows(const BitmapHeader& page, int32_t n, PageStager& stager) {
  const uint32_t height = page.height;
  if (height == 0) return;
  auto bytes = [&](uint32_t y) { return page.lines ? page.lines[y].runs : nullptr; };
  RunWriter writer;
  std::vector<Run> above, row, below, done;
  row_runs(bytes(0), page.width, row);
  for (uint32_t y = 0; y < height; ++y) {
    check_abort();
    if (y + 1 < height) row_runs(bytes(y + 1), page.width, below);
    if (y == 0 || y + 1 == height) {
      done = row;
    } else {
      smooth_runs(above, row, below, n, done);
    }
    writer.reset();
    for (const Run& r : done) writer.add(r.colour, r.length);
    writer.fill_to(page.width);
    stager.set_row(y, writer);
    above.swap(done);
    row.swap(below);
  }
}

// A header of the step's own whose rows and line array go however the
// step ends.
struct OwnHeader {
  BitmapHeader header;
  ~OwnHeader() { free_bitmap_lines(&header); }
};

}  // namespace

SmoothParams smooth_params(const CleanSettings& settings) {
  SmoothParams p;
  p.amount = settings.smooth;
  return p;
}

void smooth_pass(BitmapHeader* page, int32_t n) {
  if (n <= 0 || page->height < 3) return;
  PageStager stager(page);
  smooth_rows(*page, n, stager);
  stager.commit();
}

void smooth_step(BitmapHeader* page, const SmoothParams& p) {
  if (p.amount <= 0) return;
  msg_level2("\nSMOOTHING ... ");
  // Both passes work on headers of the step's own (the second one takes
  // the transpose); the page takes the rows at the end. Whatever a failure
  // leaves half built hangs in the two headers and goes with them.
  OwnHeader rows, turned;
  rows.header.width = page->width;
  rows.header.height = page->height;
  {
    PageStager stager(&rows.header);
    smooth_rows(*page, p.amount, stager);
    stager.commit();
  }
  WorkPage work{&rows.header, &turned.header, nullptr};
  transpose_page(work);
  smooth_pass(work.image, p.amount);
  transpose_page(work);
  BitmapHeader* done = work.image;
  PageStager stager(page);
  for (uint32_t y = 0; y < page->height; ++y) {
    stager.adopt_row(y, done->lines[y].runs);
    done->lines[y].runs = nullptr;
  }
  stager.commit();
  yield_check();
}

DoubleParams double_params(const OptionValues& options) {
  DoubleParams p;
  const char* value = options.text(Opt::kQZ_DOUBLE);
  if (value && value[0] >= '0' && value[0] <= '3') {
    const long n = std::atol(value);
    if (n >= 0 && n <= 3) p.mask = static_cast<int>(n);
  }
  return p;
}

void double_step(BitmapHeader* page, const DoubleParams& p) { double_image(page, p.mask); }

}  // namespace qz
