#include "lib/clean/rect_crop.h"

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "lib/base/errors.h"
#include "lib/base/memory.h"
#include "lib/base/messages.h"
#include "lib/clean/deskew.h"
#include "lib/image/model/bit_rows.h"
#include "lib/image/model/bitmap_resize.h"
#include "lib/image/model/image_logic.h"
#include "lib/image/model/run_cursor.h"
#include "lib/image/model/tracking.h"

namespace qz {
namespace {

constexpr uint32_t kSampleEvery = 20;
constexpr int32_t kMaxDrift = 20;
constexpr int32_t kEdgeClearance = 10;
constexpr size_t kPageLineBytes = 30;
constexpr uint32_t kPageLineWhiteRun = 300;
constexpr int32_t kPageLinesNeeded = 75;
constexpr int32_t kLongestGap = 10;

// The most frequent value of a histogram (value = index + offset): the
// middle of the first stretch of equal highest counts, so that a value
// counted with its neighbours comes back as itself; between two middle
// values the one nearer 0 (a drift between 1 and 2 is 1 either way). None
// (false) for an empty histogram.
bool most_frequent(const std::vector<int64_t>& hist, int64_t offset, int64_t* value) {
  const auto top = std::max_element(hist.begin(), hist.end());
  if (top == hist.end() || *top == 0) return false;
  const int64_t first = top - hist.begin();
  int64_t last = first;
  while (last + 1 < static_cast<int64_t>(hist.size()) && hist[static_cast<size_t>(last + 1)] == *top) {
    ++last;
  }
  *value = (first + offset + last + offset) / 2;  // halves go toward 0
  return true;
}

// Adds 1 to the counts of v - reach .. v + reach that lie in the histogram.
void count_around(std::vector<int64_t>& hist, int64_t offset, int64_t v, int64_t reach) {
  for (int64_t u = v - reach; u <= v + reach; ++u) {
    const int64_t i = u - offset;
    if (i >= 0 && i < static_cast<int64_t>(hist.size())) ++hist[static_cast<size_t>(i)];
  }
}

bool is_page_line(const LineRecord& line, uint32_t width) {
  if (row_byte_size(line.runs) > kPageLineBytes) return true;
  uint32_t end = 0;
  for (Run r : runs(line)) {
    if (r.start >= width) break;
    const uint32_t e = std::min(r.end(), width);
    if (!r.black() && e - r.start > kPageLineWhiteRun) return true;
    end = e;
  }
  return width - end > kPageLineWhiteRun;  // the white the runs do not reach
}

// The first line (counting from the top, or from the bottom) of the first
// 75 page lines without a gap of more than 10 other lines; -1 when none.
int64_t page_start(const BitmapHeader* page, bool from_top) {
  const int64_t height = page->height;
  int64_t count = 0, gap = 0, start = -1;
  for (int64_t i = 0; i < height; ++i) {
    check_abort();
    const int64_t y = from_top ? i : height - 1 - i;
    if (is_page_line(page->lines[y], page->width)) {
      if (count == 0) start = y;
      gap = 0;
      if (++count >= kPageLinesNeeded) return start;
    } else if (count > 0 && ++gap > kLongestGap) {
      count = 0;
      gap = 0;
    }
  }
  return -1;
}

// Puts the rows of from (same size as page or not) into page, keeping the
// owner ids of page's rows and line array, and leaves page's old rows in
// from, to be freed with it.
void take_rows(BitmapHeader* page, BitmapHeader* from) {
  int32_t rows_owner = -1;
  for (uint32_t y = 0; page->lines && y < page->height && rows_owner < 0; ++y) {
    rows_owner = mem_owner_id(page->lines[y].runs);
  }
  const int32_t array_owner = page->lines ? mem_owner_id(page->lines) : -1;
  std::swap(page->lines, from->lines);
  std::swap(page->height, from->height);
  std::swap(page->width, from->width);
  for (uint32_t y = 0; y < page->height; ++y) {
    if (page->lines[y].runs && rows_owner >= 0) mem_set_owner_id(page->lines[y].runs, rows_owner);
  }
  if (array_owner >= 0) mem_set_owner_id(page->lines, array_owner);
  page->transpose_stale = 1;
}

// A copy of a page freed at every exit.
struct CopyScope {
  BitmapHeader* copy;
  ~CopyScope() { free_bitmap(copy, true); }
};

// The track count of the tracked image, put back when the scope ends
// before keep().
class StraighteningRecords {
 public:
  StraighteningRecords()
      : tracked_(tracked_record()),
        tracks_(tracked_ ? tracked_->track_count : 0) {}
  ~StraighteningRecords() {
    if (kept_) return;
    if (tracked_) tracked_->track_count = tracks_;
  }
  StraighteningRecords(const StraighteningRecords&) = delete;
  StraighteningRecords& operator=(const StraighteningRecords&) = delete;
  void keep() { kept_ = true; }

 private:
  ImageRecord* tracked_;
  int32_t tracks_;
  bool kept_ = false;
};

}  // namespace

RectCropParams rect_crop_params(const OptionValues& options, uint16_t x_resolution,
                                uint16_t y_resolution) {
  RectCropParams p;
  const char* v = options.text(Opt::kRECTCROP);
  p.on = v != nullptr;
  p.margin = v ? static_cast<int32_t>(std::strtol(v, nullptr, 10)) : 0;
  p.x_resolution = x_resolution;
  p.y_resolution = y_resolution;
  return p;
}

bool line_page_edges(const LineRecord& line, uint32_t width, int32_t* left, int32_t* right) {
  uint32_t count = 0, end = 0;
  Run first, last;
  for (Run r : runs(line)) {
    if (r.start >= width) break;
    const uint32_t e = std::min(r.end(), width);
    const Run clipped{r.start, e - r.start, r.colour};
    if (count++ == 0) first = clipped;
    last = clipped;
    end = e;
  }
  if (end < width) {  // white up to the width
    const Run tail{end, width - end, kWhite};
    if (count == 0 || last.black()) {
      if (count++ == 0) first = tail;
      last = tail;
    } else {
      last.length += width - end;
      if (count == 1) first = last;
    }
  }
  if (count <= 1) return false;
  *left = first.black() ? static_cast<int32_t>(first.end()) : 0;
  *right = last.black() ? static_cast<int32_t>(last.start) : static_cast<int32_t>(width);
  return true;
}

int32_t rect_crop_drift(const BitmapHeader* page) {
  std::vector<int64_t> hist(2 * kMaxDrift + 1, 0);
  const int64_t width = page->width;
  bool have_prev = false;
  int32_t prev_left = 0, prev_right = 0;
  for (uint32_t y = 0; y < page->height; y += kSampleEvery) {
    check_abort();
    int32_t left = 0, right = 0;
    if (!line_page_edges(page->lines[y], page->width, &left, &right)) {
      have_prev = false;
      continue;
    }
    if (have_prev) {
      if (prev_left > kEdgeClearance && left > kEdgeClearance) {
        const int64_t diff = int64_t{left} - prev_left;
        if (std::llabs(diff) <= kMaxDrift) count_around(hist, -kMaxDrift, diff, 1);
      }
      if (prev_right < width - kEdgeClearance && right < width - kEdgeClearance) {
        const int64_t diff = int64_t{right} - prev_right;
        if (std::llabs(diff) <= kMaxDrift) count_around(hist, -kMaxDrift, diff, 1);
      }
    }
    have_prev = true;
    prev_left = left;
    prev_right = right;
  }
  int64_t k = 0;
  if (!most_frequent(hist, -kMaxDrift, &k)) return 0;
  return static_cast<int32_t>(k);
}

int32_t rect_crop_skew(int32_t drift) {
  if (drift == 0) return 0;
  const int32_t k = std::abs(drift);
  const int32_t n = (k / 2 + static_cast<int32_t>(kSampleEvery)) / k;
  return drift > 0 ? n : -n;
}

bool rect_crop_find(const BitmapHeader* page, Rect* found) {
  if (!page->lines || page->height == 0 || page->width == 0) return false;
  const int64_t top = page_start(page, true);
  if (top < 0) return false;
  const int64_t bottom = page_start(page, false);
  if (bottom < top) return false;
  const int64_t width = page->width;
  std::vector<int64_t> lefts(static_cast<size_t>(width) + 1, 0);
  std::vector<int64_t> rights(static_cast<size_t>(width) + 1, 0);
  for (int64_t y = top; y <= bottom; ++y) {
    check_abort();
    int32_t left = 0, right = 0;
    if (!line_page_edges(page->lines[y], page->width, &left, &right)) continue;
    count_around(lefts, 0, left, 2);
    count_around(rights, 0, right, 2);
  }
  int64_t left = 0, right = width;
  most_frequent(lefts, 0, &left);
  most_frequent(rights, 0, &right);
  if (right <= left) return false;
  *found = Rect{static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right),
                static_cast<int32_t>(bottom + 1)};
  return true;
}

int rect_crop(BitmapHeader* page, const RectCropParams& p) {
  if (!p.on) return 0;
  check_abort();
  msg_level2("\nRECTANGULAR CROP ... ");
  // A drifting page is straightened in a copy: should no page be found, or
  // the call fail, the image stays as it was, and so do its tracks.
  const int32_t skew = rect_crop_skew(rect_crop_drift(page));
  CopyScope straight{nullptr};
  StraighteningRecords records;
  if (skew != 0) {
    straight.copy = copy_bitmap(page);
    DeskewParams dp;
    dp.black = true;  // the margins the shears open are surround
    dp.x_resolution = p.x_resolution;
    dp.y_resolution = p.y_resolution;
    SkewMargins opened;  // the crop cuts the straightened copy: no step reads them
    if (deskew_to(straight.copy, skew, dp, opened) != 0) {
      free_bitmap(straight.copy, true);  // too large to shear: crop as it is
      straight.copy = nullptr;
    }
  }
  BitmapHeader* work = straight.copy ? straight.copy : page;
  Rect found;
  if (!rect_crop_find(work, &found)) {
    msg_level3("RECTCROP found no image\n");
    return -1;
  }
  const int32_t m = std::max(p.margin, 0);
  const Rect keep{std::max(found.x0 - m, 0), std::max(found.y0 - m, 0),
                  static_cast<int32_t>(std::min<int64_t>(int64_t{found.x1} + m, work->width)),
                  static_cast<int32_t>(std::min<int64_t>(int64_t{found.y1} + m, work->height))};
  crop_bitmap(work, keep);
  if (straight.copy) take_rows(page, straight.copy);
  records.keep();
  yield_check();
  return 0;
}

}  // namespace qz
