// Fax header set-aside: the top lines of a page (the header line a fax
// machine prints) are taken out of the page before the clean-up steps,
// so that they neither disturb the steps nor are changed by them, and put
// back on top afterwards.
#pragma once

#include <cstdint>

#include "lib/base/option_registry.h"
#include "lib/image/model/bitmap.h"

namespace qz {

struct FaxHeaderParams {
  int32_t lines = 0;  // lines to set aside; 0 none
};

// The band of lines set aside, held by the run that set it aside (its
// PipelineRun) until put back; a band never put back is freed with the
// object.
struct FaxBand {
  LineRecord* lines = nullptr;  // tracked block of count records
  int32_t count = 0;
  uint32_t width = 0;  // the page's width when the band was set aside

  FaxBand() = default;
  ~FaxBand();
  FaxBand(const FaxBand&) = delete;
  FaxBand& operator=(const FaxBand&) = delete;
};

// From the option QZ_FAXHDR: a number of lines, or "I" followed by
// hundredths of an inch at the vertical resolution (lines = resolution x n
// / 100).
FaxHeaderParams faxhdr_params(const OptionValues& options, uint16_t y_resolution);

// Takes the first p.lines lines out of the page (the others move up) and
// keeps them in band until faxhdr_restore; nothing when the count is not
// above 0, not below the line count, or a band is already set aside.
// Returns the number of lines set aside. Recorded for transform tracking as
// lines removed at the top.
int32_t faxhdr_set_aside(FaxBand& band, BitmapHeader* page, const FaxHeaderParams& p);

// Puts the band back on top of the page. Lines of a width other than the
// page's are cut, or padded with white, to its width. Nothing when no band
// is set aside. All or nothing.
void faxhdr_restore(FaxBand& band, BitmapHeader* page);

// Lines set aside now.
int32_t faxhdr_pending(const FaxBand& band);

}  // namespace qz
