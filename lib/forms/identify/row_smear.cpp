#include "lib/forms/identify/row_smear.h"

#include <algorithm>

#include "lib/base/errors.h"
#include "lib/image/model/page_stager.h"
#include "lib/image/model/run_bytes.h"
#include "lib/image/model/run_cursor.h"

namespace qz {
namespace {

// An amount as the dilation commands read it: 0 is 1, and beyond twice the
// width and more every row is of one colour anyway.
int64_t pass_amount(int32_t n, int64_t width) { return std::min<int64_t>(n == 0 ? 1 : n, 2 * width + 2); }

// The rows of page smeared into the stager (of page's size).
void smear_into(const BitmapHeader* page, PageStager& stager, int32_t grow, int32_t erode) {
  const int64_t w = page->width;
  const int64_t g = pass_amount(grow, w);
  const int64_t e = pass_amount(erode, w);
  // A black pixel grows over columns x - g / 2 .. x + (g - g / 2); a pixel
  // stays black when columns x - (e - e / 2) .. x + e / 2 are all black.
  const int64_t left = g / 2, right = g - g / 2;
  const int64_t lead = e - e / 2, trail = e / 2;
  RunWriter writer;
  for (uint32_t y = 0; y < page->height; ++y) {
    check_abort();
    writer.reset();
    int64_t written = 0;
    // The eroded span of a grown span [a, b): ends at the row's border stay.
    auto put = [&](int64_t a, int64_t b) {
      const int64_t s = a == 0 ? 0 : a + lead;
      const int64_t t = b == w ? w : b - trail;
      if (s >= t) return;
      writer.add(kWhite, static_cast<uint32_t>(s - written));
      writer.add(kBlack, static_cast<uint32_t>(t - s));
      written = t;
    };
    int64_t a = -1, b = -1;  // the grown span being joined
    if (page->lines) {
      for (Run r : black_runs(page->lines[y])) {
        if (r.start >= w) break;
        const int64_t s = std::max<int64_t>(0, int64_t{r.start} - left);
        const int64_t t = std::min<int64_t>(w, std::min<int64_t>(r.end(), w) + right);
        if (a >= 0 && s <= b) {
          b = std::max(b, t);
          continue;
        }
        if (a >= 0) put(a, b);
        a = s;
        b = t;
      }
    }
    if (a >= 0) put(a, b);
    writer.fill_to(static_cast<uint64_t>(w));
    stager.set_row(y, writer);
  }
}

}  // namespace

void grow_then_erode_rows(BitmapHeader* page, int32_t grow, int32_t erode) {
  PageStager stager(page);
  smear_into(page, stager, grow, erode);
  stager.commit();
  yield_check();
}

void grow_then_erode_rows(const BitmapHeader* source, BitmapHeader* target, int32_t grow, int32_t erode) {
  PageStager stager(target, source->width, source->height);
  smear_into(source, stager, grow, erode);
  stager.commit();
  yield_check();
}

}  // namespace qz
