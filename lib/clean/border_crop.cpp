#include "lib/clean/border_crop.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "lib/base/errors.h"
#include "lib/base/memory.h"
#include "lib/base/messages.h"
#include "lib/image/model/run_cursor.h"
#include "lib/image/model/span_paint.h"

namespace qz {

BorderCropParams parse_border_values(const char* text) {
  BorderCropParams p;
  if (!text) return p;
  unsigned column_level = 0, row_level = 0, bin = 0;
  double dh = 0, dv = 0;
  int skip = 0;
  const int got = std::sscanf(text, "%u,%u,%u,%lf,%lf,%d", &column_level, &row_level, &bin, &dh,
                              &dv, &skip);
  if (got < 5) return p;
  p.column_level = column_level;
  p.row_level = row_level;
  p.bin_size = bin;
  p.h_divisor = dh;
  p.v_divisor = dv;
  p.edge_skip = got >= 6 ? skip : 0;
  // Divisors of 2 or less leave an empty or inverted window; a negative
  // skip would start the scans outside the bins.
  p.usable = bin >= 1 && bin <= static_cast<uint32_t>(kMaxPageSide) && dh > 2 && dv > 2 &&
             std::isfinite(dh) && std::isfinite(dv) && p.edge_skip >= 0;
  return p;
}

BorderCropParams border_crop_params(const OptionValues& options) {
  BorderCropParams p = parse_border_values(options.text(Opt::kQZ_BORDER));
  p.show_histograms = options.has(Opt::kSHOWHIST);
  return p;
}

ProjectionHistograms::ProjectionHistograms(uint32_t row_bins, uint32_t column_bins)
    : row_bins_(row_bins), column_bins_(column_bins) {
  const size_t n = size_t{row_bins} + column_bins;
  bins_ = QZ_ALLOC_ARRAY(uint32_t, n);
  std::memset(bins_, 0, n * sizeof(uint32_t));
}

ProjectionHistograms::~ProjectionHistograms() { mem_free(bins_); }

void projection_histograms(const BitmapHeader* page, double top, double bottom, double left,
                           double right, uint32_t bin, ProjectionHistograms& out) {
  uint32_t* rows = out.rows();
  uint32_t* columns = out.columns();
  const uint32_t width = page->width;
  for (uint32_t y = 0; y < page->height; ++y) {
    check_abort();
    const bool in_band = y > top && y < bottom;
    uint32_t& row_bin = rows[y / bin];
    for (Run r : black_runs(page->lines[y])) {
      // A row longer than its image keeps pixels past the width: they are
      // not part of the page.
      if (r.start >= width) break;
      const uint32_t end = r.end() < width ? r.end() : width;
      if (end > left && r.start < right) {
        // The part of the run inside the window [left, right).
        uint32_t cut_end = end;
        if (end > right) cut_end -= static_cast<uint32_t>(end - right);
        if (r.start >= left) {
          row_bin += cut_end - r.start;
        } else if (cut_end > left) {
          row_bin += static_cast<uint32_t>(cut_end - left);
        }
      }
      if (!in_band) continue;
      // Each bin takes exactly the pixels of the run that fall in it.
      uint32_t x = r.start;
      while (x < end) {
        const uint32_t b = x / bin;
        const uint32_t bin_end = (b + 1) * bin;
        const uint32_t stop = bin_end < end ? bin_end : end;
        columns[b] += stop - x;
        x = stop;
      }
    }
  }
}

void paint_border_white(BitmapHeader* page, int32_t top, int32_t bottom, int32_t left,
                        int32_t right) {
  const uint32_t width = page->width;
  const int32_t w = static_cast<int32_t>(width);
  for (uint32_t y = 0; y < page->height; ++y) {
    check_abort();
    const int32_t yy = static_cast<int32_t>(y);
    LineRecord* line = &page->lines[y];
    if ((top > 0 && yy < top) || (bottom > 0 && yy >= bottom)) {
      make_color(line, width, 0, w, kWhite);
      continue;
    }
    Span spans[2];
    size_t n = 0;
    if (left > 0) spans[n++] = Span{0, left, kWhite};
    if (right > 0 && right < w) spans[n++] = Span{right, w, kWhite};
    if (n) paint_spans(line, width, spans, n);
  }
}

namespace {

void show_bins(const uint32_t* bins, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    if (i % 10 == 0) {
      msg_level1("%u\n", bins[i]);
    } else {
      msg_level1("%u..", bins[i]);
    }
  }
}

// The edge inside a bin found clear: its far edge when the next bin
// (toward the page) holds no more, else its middle (the border fades out
// inside the bin).
int32_t far_edge_or_middle(int64_t i, uint32_t bin, bool far) {
  if (far) return static_cast<int32_t>((i + 1) * bin);
  return static_cast<int32_t>((static_cast<double>(i) + 0.5) * bin);
}

}  // namespace

BorderEdges border_crop(BitmapHeader* page, const BorderCropParams& p) {
  msg_level3("\nDETECTING BORDER...");
  if (!p.usable) {
    msg_level3("\nQZ_BORDER NEEDS COLUMN LEVEL, ROW LEVEL, BIN SIZE AND TWO DIVISORS ABOVE 2\n");
    return {};
  }
  const uint32_t bin = p.bin_size;
  const double height = page->height;
  const double width = page->width;
  const double top_limit = height / p.v_divisor;
  const double bottom_limit = height * (1 - 1 / p.v_divisor);
  const double left_limit = width / p.h_divisor;
  const double right_limit = width * (1 - 1 / p.h_divisor);
  const int64_t column_threshold = static_cast<int64_t>(
      p.column_level * static_cast<double>(bin) * (bottom_limit - top_limit) * 0.001);
  const int64_t row_threshold = static_cast<int64_t>(
      p.row_level * static_cast<double>(bin) * (right_limit - left_limit) * 0.001);
  const int64_t skip = p.edge_skip / bin;

  const int64_t n = page->height / bin;  // full row bins
  const int64_t m = page->width / bin;   // full column bins
  ProjectionHistograms hist(static_cast<uint32_t>(n + 1), static_cast<uint32_t>(m + 1));
  projection_histograms(page, top_limit, bottom_limit, left_limit, right_limit, bin, hist);
  const uint32_t* rows = hist.rows();
  const uint32_t* columns = hist.columns();
  if (p.show_histograms) show_bins(rows, hist.row_bins());

  BorderEdges e;
  e.top = 0;
  for (int64_t i = skip; i < n / 3; ++i) {
    if (rows[i] <= row_threshold) {
      e.top = far_edge_or_middle(i, bin, rows[i + 1] <= rows[i]);
      break;
    }
  }
  // The bottom and right scans start at the last full bin: the bin after
  // it holds only the lines (columns) left over, often none.
  e.bottom = page->height;
  for (int64_t i = n - 1 - skip; i > 2 * n / 3; --i) {
    if (rows[i] <= row_threshold) {
      e.bottom = far_edge_or_middle(i, bin, rows[i - 1] < rows[i]);
      break;
    }
  }
  if (p.show_histograms) {
    msg_level1("\n-------------------------------------------\n");
    show_bins(columns, hist.column_bins());
  }
  e.left = 0;
  for (int64_t i = skip; i < m; ++i) {
    if (columns[i] <= column_threshold) {
      e.left = far_edge_or_middle(i, bin, columns[i + 1] <= columns[i]);
      break;
    }
  }
  e.right = page->width;
  for (int64_t i = m - 1 - skip; i > 0; --i) {
    if (columns[i] <= column_threshold) {
      e.right = far_edge_or_middle(i, bin, columns[i - 1] <= columns[i]);
      break;
    }
  }
  msg_level3("DONE");
  msg_level3("\nCROPPING %d, %d, %d, %d", e.top, e.bottom, e.left, e.right);
  yield_check();
  // Edges that cross would whiten the whole page: leave that axis alone.
  int32_t top = e.top, bottom = e.bottom, left = e.left, right = e.right;
  if (top >= bottom) top = bottom = 0;
  if (left >= right) left = right = 0;
  paint_border_white(page, top, bottom, left, right);
  return e;
}

}  // namespace qz
