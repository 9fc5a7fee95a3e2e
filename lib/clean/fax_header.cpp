/*
 * Moves the top lines of a page into a band and later joins them back on top, handing over line
 * records with their run blocks instead of copying pixels. The option gives the line count,
 * setting aside takes that many records, and restoring builds a new line table from band and page.
 * A run block belongs to the band or to the page, so the band's destructor frees only what was not
 * put back. Both moves mark the transpose stale and report opposite shifts to tracking.
 */
#include "lib/clean/fax_header.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/base/errors.h"
#include "lib/base/memory.h"
#include "lib/image/model/line_cursor.h"
#include "lib/image/model/run_bytes.h"
#include "lib/image/model/run_cursor.h"
#include "lib/image/model/tracking.h"

namespace qz {
namespace {

constexpr size_t kRowSpare = 7;

}  // namespace

namespace {

// Resetting the pointer and count makes a second call harmless, as when the destructor runs after
// a restore.
void free_band(FaxBand& band) {
  if (band.lines) {
    for (int32_t i = 0; i < band.count; ++i) mem_free(band.lines[i].runs);
    mem_free(band.lines);
  }
  band.lines = nullptr;
  band.count = 0;
}

}  // namespace

FaxBand::~FaxBand() { free_band(*this); }

FaxHeaderParams faxhdr_params(const OptionValues& options, uint16_t y_resolution) {
  FaxHeaderParams p;
  const char* v = options.text(Opt::kQZ_FAXHDR);
  if (!v) return p;
  long n = 0;
  if (v[0] == 'I') {
    // "I25" at a vertical resolution of 200 gives 200 * 25 / 100 = 50 lines. Text without a number
    // parses as 0, which sets nothing aside.
    n = long{y_resolution} * std::strtol(v + 1, nullptr, 10) / 100;
  } else {
    n = std::strtol(v, nullptr, 10);
  }
  p.lines = static_cast<int32_t>(std::clamp<long>(n, 0, INT32_MAX));
  return p;
}

int32_t faxhdr_pending(const FaxBand& band) { return band.count; }

int32_t faxhdr_set_aside(FaxBand& band, BitmapHeader* page, const FaxHeaderParams& p) {
  check_abort();
  const int64_t n = p.lines;
  // Requiring n below the height leaves the page at least one line.
  if (band.count > 0 || n <= 0 || n >= page->height || !page->lines) return 0;
  band.lines = QZ_ALLOC_ARRAY(LineRecord, static_cast<size_t>(n));
  std::memcpy(band.lines, page->lines, sizeof(LineRecord) * static_cast<size_t>(n));
  band.count = static_cast<int32_t>(n);
  band.width = page->width;
  // The table keeps its size; only the height drops, so the leftover records at its end no longer
  // count as lines.
  std::memmove(page->lines, page->lines + n,
               sizeof(LineRecord) * static_cast<size_t>(page->height - n));
  page->height -= static_cast<uint32_t>(n);
  page->transpose_stale = 1;
  track_crop(nullptr, static_cast<int32_t>(-n), 0, 0, 0);
  return band.count;
}

void faxhdr_restore(FaxBand& band, BitmapHeader* page) {
  check_abort();
  if (band.count == 0) return;
  const uint32_t width = page->width;
  const size_t n = static_cast<size_t>(band.count);
  // A page grown to the most lines a page may have (a magnification to
  // size) has no room left for the band: the band is dropped and the run
  // fails, leaving the page whole without it.
  if (!page_size_fits(width, int64_t{page->height} + band.count)) {
    // Saved first because free_band zeroes the count the message needs.
    const int32_t count = band.count;
    free_band(band);
    error_exit("\nFAX HEADER OF %d LINES DOES NOT FIT ABOVE A PAGE OF %u LINES", count, page->height);
  }
  // Band lines of another width are rebuilt at the page's width first.
  std::vector<uint8_t*> fitted(n, nullptr);
  // Frees the rebuilt rows if a later allocation fails; band and page are still untouched then.
  struct FittedScope {
    std::vector<uint8_t*>& rows;
    bool kept = false;
    ~FittedScope() {
      if (!kept) for (uint8_t* r : rows) mem_free(r);
    }
  } fitted_scope{fitted};
  if (band.width != width) {
    RunWriter writer;
    for (size_t i = 0; i < n; ++i) {
      writer.reset();
      for (Run r : runs(band.lines[i])) {
        // At width 100, a run from 90 to 120 is cut to 10 pixels and later runs are dropped.
        if (r.start >= width) break;
        writer.add(r.colour, std::min(r.end(), width) - r.start);
      }
      writer.fill_to(width);
      fitted[i] = writer.new_block(kRowSpare);
      const int32_t owner = mem_owner_id(band.lines[i].runs);
      if (owner >= 0) mem_set_owner_id(fitted[i], owner);
    }
  }
  auto* lines = QZ_ALLOC_ARRAY(LineRecord, n + page->height);
  // Nothing below can fail.
  if (page->lines) {
    const int32_t owner = mem_owner_id(page->lines);
    if (owner >= 0) mem_set_owner_id(lines, owner);
    std::memcpy(lines + n, page->lines, sizeof(LineRecord) * page->height);
    mem_free(page->lines);
  } else {
    for (size_t i = n; i < n + page->height; ++i) lines[i] = LineRecord{};
  }
  for (size_t i = 0; i < n; ++i) {
    lines[i] = band.lines[i];
    if (fitted[i]) {
      mem_free(lines[i].runs);
      lines[i].runs = fitted[i];
    }
    line_cursor_rewind(&lines[i]);
  }
  // The page owns the rebuilt rows from here on.
  fitted_scope.kept = true;
  page->lines = lines;
  page->height += static_cast<uint32_t>(n);
  page->transpose_stale = 1;
  track_crop(nullptr, band.count, 0, 0, 0);
  mem_free(band.lines);
  band.lines = nullptr;
  band.count = 0;
  band.width = 0;
}

}  // namespace qz
