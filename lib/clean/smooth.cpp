#include "lib/clean/smooth.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "lib/base/errors.h"
#include "lib/base/messages.h"
#include "lib/base/options.h"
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

// The run of a row that holds a column, for columns that never decrease.
class RunAt {
 public:
  RunAt(const uint8_t* bytes, uint32_t width) { row_runs(bytes, width, runs_); }
  const Run& at(uint32_t x) {
    while (i_ + 1 < runs_.size() && runs_[i_].end() <= x) ++i_;
    return runs_[i_];
  }

 private:
  std::vector<Run> runs_;
  size_t i_ = 0;
};

// Smooths row y of the page into the writer, the row above being the one
// the stager holds already.
void smooth_row(const BitmapHeader& page, uint32_t y, const uint8_t* above_bytes, int32_t n,
                std::vector<Run>& row, RunWriter& out) {
  const uint32_t width = page.width;
  row_runs(page.lines[y].runs, width, row);
  if (row.empty()) return;
  RunAt above(above_bytes, width);
  RunAt below(page.lines[y + 1].runs, width);
  out.add(row[0].colour, row[0].length);
  size_t i = 1;
  while (i < row.size()) {
    const Run& r = row[i];
    // A run with a run after it: the row above and below must reach past
    // its end, which the last run of a row already touches.
    if (r.length <= static_cast<uint32_t>(n) && i + 1 < row.size()) {
      const Run& a = above.at(r.start - 1);
      const Run& b = below.at(r.start - 1);
      if (a.end() > r.end() && b.end() > r.end() && a.colour != b.colour) {
        // The run before it (written last) takes in this run and the next.
        out.add(row[i - 1].colour, r.length + row[i + 1].length);
        i += 2;
        continue;
      }
    }
    out.add(r.colour, r.length);
    ++i;
  }
}

// The smoothed rows of the page into the stager (of the page's size).
void smooth_rows(const BitmapHeader& page, int32_t n, PageStager& stager) {
  RunWriter writer;
  std::vector<Run> row;
  for (uint32_t y = 0; y < page.height; ++y) {
    check_abort();
    writer.reset();
    const uint8_t* bytes = page.lines ? page.lines[y].runs : nullptr;
    if (y == 0 || y + 1 == page.height || !page.lines) {
      row_runs(bytes, page.width, row);
      for (const Run& r : row) writer.add(r.colour, r.length);
    } else {
      smooth_row(page, y, stager.row(y - 1).runs, n, row, writer);
    }
    writer.fill_to(page.width);
    stager.set_row(y, writer);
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

DoubleParams double_params() {
  DoubleParams p;
  const char* value = lookup_option("QZ_DOUBLE");
  if (value && value[0] >= '0' && value[0] <= '3') {
    const long n = std::atol(value);
    if (n >= 0 && n <= 3) p.mask = static_cast<int>(n);
  }
  return p;
}

void double_step(BitmapHeader* page, const DoubleParams& p) { double_image(page, p.mask); }

}  // namespace qz
