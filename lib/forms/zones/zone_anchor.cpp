/*
 * Finds the small shift that best lays a zone's aligned mask over the page, and can move the
 * zone's transform by it. The rows of both images are first gathered as clipped black spans, so
 * each trial shift compares spans without reading the bitmaps again. The search tries even steps
 * down and across, then single steps around the best, and keeps the shift with the fewest
 * differing pixels. realign_zone applies the result to the zone, while find_zone_shift only
 * reports it.
 */
#include "lib/forms/zones/zone_anchor.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "lib/base/messages.h"
#include "lib/base/tb_exception.h"
#include "lib/forms/repository/align_records.h"
#include "lib/forms/zones/zone_cache.h"
#include "lib/image/model/run_cursor.h"

namespace qz {
namespace {

// Black spans [start, end) of a row, clipped to columns x0 .. x1 - 1.
using Spans = std::vector<std::pair<int32_t, int32_t>>;

Spans black_spans_of(const LineRecord& line, int32_t x0, int32_t x1) {
  Spans spans;
  for (const Run r : black_runs(line)) {
    const int64_t s = std::max<int64_t>(r.start, x0);
    const int64_t e = std::min<int64_t>(r.end(), x1);
    // Stopping here relies on the runs coming from left to right. Clamping x1 to 0 keeps a
    // negative limit from turning into a huge unsigned one.
    if (r.start >= static_cast<uint32_t>(std::max(x1, 0))) break;
    if (s < e) spans.emplace_back(static_cast<int32_t>(s), static_cast<int32_t>(e));
  }
  return spans;
}

int64_t covered(const Spans& spans) {
  int64_t n = 0;
  for (const auto& [s, e] : spans) n += e - s;
  return n;
}

// Pixels of columns x0 .. x1 - 1 black in exactly one of a and b moved
// right by shift.
int64_t differing(const Spans& a, const Spans& b, int32_t shift, int32_t x0, int32_t x1) {
  // Pixels black in both are counted once in each total, so they are taken off twice. With a = [2,
  // 6) and b = [3, 7) moved by 1 to [4, 8), the result is 4 + 4 - 2 * 2 = 4: columns 2, 3, 6 and
  // 7.
  int64_t in_a = covered(a);
  int64_t in_b = 0;
  int64_t both = 0;
  size_t i = 0;
  for (const auto& [bs0, be0] : b) {
    const int32_t bs = std::max(bs0 + shift, x0);
    const int32_t be = std::min(be0 + shift, x1);
    if (bs >= be) continue;
    in_b += be - bs;
    while (i < a.size() && a[i].second <= bs) ++i;
    // j restarts at i for each span of b, because one long span of a may overlap several of them.
    for (size_t j = i; j < a.size() && a[j].first < be; ++j) {
      both += std::min(a[j].second, be) - std::max(a[j].first, bs);
    }
  }
  return in_a + in_b - 2 * both;
}

// The rows of the window gathered once: the page's over the window, the
// template's over the window grown by the radius every way.
class ShiftSearch {
 public:
  // The template needs the extra margin because mismatch reads its row y - dy. For a zone on rows
  // 10 to 20 with radius 3, page rows 7 to 23 and template rows 4 to 26 are gathered.
  ShiftSearch(TbImage& page, TbImage& mask, const ZoneRectangle& rect, int32_t radius)
      : top_(rect.top - radius),
        bottom_(rect.bottom + radius),
        x0_(rect.left - radius),
        x1_(rect.right + radius + 1) {
    gather(page, top_, bottom_, x0_, x1_, page_rows_);
    gather(mask, top_ - radius, bottom_ + radius, x0_ - radius, x1_ + radius, mask_rows_);
  }

  // Differing pixels with the template moved by (dx, dy).
  int64_t mismatch(int32_t dx, int32_t dy) const {
    int64_t n = 0;
    for (int32_t y = top_; y <= bottom_; ++y) {
      const Spans* p = page_row(y);
      const Spans* m = mask_row(y - dy);
      if (!p || !m) continue;  // a line one of the images does not cover
      n += differing(*p, *m, dx, x0_, x1_);
    }
    return n;
  }

 private:
  struct Rows {
    int32_t first = 0;
    std::vector<Spans> spans;
    std::vector<bool> present;
  };

  static void gather(TbImage& image, int32_t top, int32_t bottom, int32_t x0, int32_t x1,
                     Rows& rows) {
    const int32_t height = image.height();
    image.LockHandle();
    const BitmapHeader* bitmap = image.record()->bitmap;
    rows.first = top;
    for (int32_t y = top; y <= bottom; ++y) {
      // Rows outside the image still take a slot, so that row can index by y - first, but are
      // marked absent: mismatch skips them, whereas a present row without black counts as white.
      const bool inside = y >= 0 && y < height && bitmap && static_cast<uint32_t>(y) < bitmap->height;
      rows.present.push_back(inside);
      rows.spans.push_back(inside ? black_spans_of(bitmap->lines[y], x0, x1) : Spans{});
    }
    image.UnlockHandle();
  }

  static const Spans* row(const Rows& rows, int32_t y) {
    const int64_t i = static_cast<int64_t>(y) - rows.first;
    if (i < 0 || i >= static_cast<int64_t>(rows.spans.size()) || !rows.present[i]) return nullptr;
    return &rows.spans[static_cast<size_t>(i)];
  }
  const Spans* page_row(int32_t y) const { return row(page_rows_, y); }
  const Spans* mask_row(int32_t y) const { return row(mask_rows_, y); }

  int32_t top_, bottom_, x0_, x1_;
  Rows page_rows_;
  Rows mask_rows_;
};

}  // namespace

void find_zone_shift(Zone& zone, int32_t& dx, int32_t& dy) {
  dx = 0;
  dy = 0;
  const int32_t radius = zone.GetLongProperty(kZoneAnchorRadius);
  // A zero radius turns anchoring off and leaves the shift at (0, 0) before any image is prepared.
  if (radius == 0) return;
  zone_make_transforms(zone);
  const ZoneRectangle& rect = *zone_page_rect(zone);
  TbImage& mask = *zone_aligned_mask(zone);
  TbImage& page = *zone_page_image(zone);
  const ShiftSearch search(page, mask, rect, radius);
  int64_t best = search.mismatch(0, 0);
  auto take = [&](int32_t x, int32_t y) {
    const int64_t m = search.mismatch(x, y);
    // Only a strictly smaller mismatch wins, so on a tie the shift tried earlier stays, starting
    // with (0, 0).
    if (m >= best) return false;
    best = m;
    dx = x;
    dy = y;
    return true;
  };
  for (int32_t s = 2; s <= radius; s += 2) {
    take(0, s);
    take(0, -s);
  }
  // The sideways steps keep the best dy found above, so the search follows one column and then one
  // row instead of trying every pair.
  for (int32_t s = 2; s <= radius; s += 2) {
    take(s, dy);
    take(-s, dy);
  }
  // The odd steps, each from the best so far.
  if (dy < radius) take(dx, dy + 1);
  // The limits keep the shift within the radius: with radius 5 and dy at -4, -5 is still tried,
  // but from -5 no further step up is.
  if (-dy < radius) take(dx, dy - 1);
  if (dx < radius) take(dx + 1, dy);
  if (-dx < radius) take(dx - 1, dy);
}

void realign_zone(Zone& zone) {
  int32_t dx = 0;
  int32_t dy = 0;
  find_zone_shift(zone, dx, dy);
  if (dx != 0 || dy != 0) {
    SharedTransform* forward = nullptr;
    zone.GetTransform(kZoneTransform, &forward);
    if (!forward) raise_error(kErrNotInTable);
    // A moved copy: other zones may share the page's transform.
    auto* moved = new SharedTransform{forward->transform, 1};
    // The moved copy replaces the zone's transform before the items derived from the old one are
    // dropped, so they are made again from the new one.
    translate_transform(moved->transform, static_cast<int16_t>(dx), static_cast<int16_t>(dy));
    zone.SetTransform(kZoneTransform, moved);
    zone_drop_transform_items(zone);
  }
  msg_level2("AlignmentError of (%d,%d)\n", dx, dy);
}

}  // namespace qz
