// Every export that changes an image's geometry reaches the image's own
// transform tracks, whether it works through the working image or on the
// image in place: a tracked page, the export, and TbTrackPoint of a few
// points against where the page's content went. Exports that change no
// geometry, and those that make new images, leave the tracks as they were;
// an untracked page stays untracked whatever is done to it.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "kit/frame_fixture.h"
#include "kit/handle_pages.h"
#include "kit/naive_page.h"
#include "kit/page_regression.h"
#include "lib/base/settings_record.h"
#include "lib/image/io/image_table.h"
#include "lib/image/model/tracking.h"
#include "qz40m32.h"

namespace qz::test {
namespace {

// Black pixels of the original page and where they should land: Same (a
// black pixel maps onto black), Inverted (onto white), or not checked
// (scaled or sheared content).
enum class Pixels { Same, Inverted, Unchecked };

struct Point {
  int32_t x, y;
};

struct Case {
  const char* what;
  NaivePage (*page)();
  // The export(s) on the handle; the result the call must give.
  std::function<int16_t(int16_t)> act;
  int16_t result;
  std::vector<Track> tracks;  // what the tracks must hold afterwards
  std::vector<std::pair<Point, Point>> points;  // (x, y) -> (new x, new y)
  Pixels pixels;
};

Track rotate(int32_t code) { return {TrackKind::Rotate, {code, 0, 0, 0}}; }
Track crop(int32_t t, int32_t b, int32_t l, int32_t r) { return {TrackKind::Crop, {t, b, l, r}}; }
Track magnify(int32_t w, int32_t h) { return {TrackKind::Magnify, {w, h, 0, 0}}; }

// 100 x 50: a block at columns 30 .. 59 of lines 10 .. 29 and a bar at
// columns 62 .. 69 of lines 10 .. 39 (no symmetry a turn or mirror could
// hide behind; content enough on every line and column for the white crop).
NaivePage blocks() {
  NaivePage p(100, 50);
  for (uint32_t y = 10; y < 30; ++y) p.fill(y, 30, 60, true);
  for (uint32_t y = 10; y < 40; ++y) p.fill(y, 62, 70, true);
  return p;
}

// 500 x 200, black but for a white page at columns 40 .. 459 of lines
// 30 .. 169 that holds a black mark at columns 100 .. 119 of lines
// 60 .. 69.
NaivePage dark_surround() {
  NaivePage p(500, 200, true);
  for (uint32_t y = 30; y < 170; ++y) p.fill(y, 40, 460, false);
  for (uint32_t y = 60; y < 70; ++y) p.fill(y, 100, 120, true);
  return p;
}

// A settings record with every field 0 but the given ones.
std::array<uint8_t, kSettingsRecordSize> record_with(
    std::initializer_list<std::pair<SettingsKey, int64_t>> fields) {
  std::array<uint8_t, kSettingsRecordSize> r{};
  settings_reset(r.data());
  for (const auto& [key, value] : fields) settings_set(r.data(), key, value);
  return r;
}

int16_t enhance(int16_t h, std::initializer_list<std::pair<SettingsKey, int64_t>> fields,
                const char* options) {
  const auto record = record_with(fields);
  return Enhance(h, record.data(), options);
}

// The skew track of 1 in n on a w x h page (equal resolutions) moves the
// corner (0, 0) to this point.
Point skew_origin(int64_t n, int64_t w, int64_t h) {
  const int64_t a = std::llabs(n);
  const int64_t i2 = w / a + (h % a != 0 ? 1 : 0);
  const int64_t i3 = (w - 1) / a + (n < 0 ? 1 : 0);
  const int64_t y = i2 + (n < 0 ? w / a : 0) - i3;
  const int64_t x = n < 0 ? y / a : (h + 2 * i2 - i3 - y) / a;
  return {static_cast<int32_t>(x), static_cast<int32_t>(y)};
}

class TrackingExportsTest : public LibraryTest {
 protected:
  std::vector<Track> tracks_of(int16_t h) {
    const ImageRecord* r = image_slot(h);
    std::vector<Track> out;
    if (!r || !r->tracks) return out;
    for (int32_t i = 0; i < r->track_count; ++i) out.push_back(r->tracks->entries[i]);
    return out;
  }
};

bool same_tracks(const std::vector<Track>& a, const std::vector<Track>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].kind != b[i].kind) return false;
    for (int k = 0; k < 4; ++k) {
      if (a[i].data[k] != b[i].data[k]) return false;
    }
  }
  return true;
}

std::string describe(const std::vector<Track>& tracks) {
  std::string s;
  for (const Track& t : tracks) {
    s += "{" + std::to_string(static_cast<int>(t.kind));
    for (int32_t v : t.data) s += "," + std::to_string(v);
    s += "} ";
  }
  return s;
}

const std::vector<Case>& cases() {
  using K = SettingsKey;
  static const std::vector<Case> table = {
      // The margin case: 5 lines at the top, 7 columns at the left.
      {"ImageResize adds margins", blocks, [](int16_t h) { return ImageResize(h, 7, 0, 5, 0, 0); }, 0,
       {crop(5, 0, 7, 0)}, {{{0, 0}, {7, 5}}, {{30, 10}, {37, 15}}}, Pixels::Same},
      {"ImageResize adds margins and inverts", blocks,
       [](int16_t h) { return ImageResize(h, 7, 0, 5, 0, 1); }, 0, {crop(5, 0, 7, 0)},
       {{{0, 0}, {7, 5}}, {{99, 49}, {106, 54}}}, Pixels::Inverted},
      {"ImageResize cuts every side", blocks,
       [](int16_t h) { return ImageResize(h, -20, -3, -5, -4, 0); }, 0, {crop(-5, -4, -20, -3)},
       {{{20, 5}, {0, 0}}, {{30, 10}, {10, 5}}}, Pixels::Same},
      {"ImageResize refused", blocks, [](int16_t h) { return ImageResize(h, -101, 0, 0, 0, 0); }, -1,
       {}, {{{10, 20}, {10, 20}}}, Pixels::Same},
      {"ImageFlip one quarter turn", blocks, [](int16_t h) { return ImageFlip(h, 1); }, 0,
       {rotate(1)}, {{{10, 20}, {29, 10}}}, Pixels::Same},
      {"ImageFlip two quarter turns", blocks, [](int16_t h) { return ImageFlip(h, 2); }, 0,
       {rotate(2)}, {{{10, 20}, {89, 29}}}, Pixels::Same},
      {"ImageFlip three quarter turns", blocks, [](int16_t h) { return ImageFlip(h, 3); }, 0,
       {rotate(3)}, {{{10, 20}, {20, 89}}}, Pixels::Same},
      {"ImageFlip upside down", blocks, [](int16_t h) { return ImageFlip(h, 100); }, 0,
       {rotate(100)}, {{{10, 20}, {10, 29}}}, Pixels::Same},
      {"ImageFlip mirrored", blocks, [](int16_t h) { return ImageFlip(h, 200); }, 0,
       {rotate(200)}, {{{10, 20}, {89, 20}}}, Pixels::Same},
      {"ImageFlip mirrored, upside down, turned", blocks, [](int16_t h) { return ImageFlip(h, 301); },
       0, {rotate(200), rotate(100), rotate(1)}, {{{10, 20}, {20, 89}}}, Pixels::Same},
      {"ImageFlip inverted and turned", blocks, [](int16_t h) { return ImageFlip(h, 11); }, 0,
       {rotate(1)}, {{{10, 20}, {29, 10}}}, Pixels::Inverted},
      {"ImageFlip inverted only", blocks, [](int16_t h) { return ImageFlip(h, 10); }, 0, {},
       {{{10, 20}, {10, 20}}}, Pixels::Inverted},
      {"ImageFlip refused", blocks, [](int16_t h) { return ImageFlip(h, 5); }, -1, {},
       {{{10, 20}, {10, 20}}}, Pixels::Same},
      {"ImageMagnify doubles", blocks, [](int16_t h) { return ImageMagnify(h, 200, 100); }, 0,
       {magnify(200, 50), magnify(200, 100)}, {{{10, 20}, {20, 40}}, {{99, 49}, {198, 98}}}, Pixels::Same},
      {"ImageMagnify halves the width only", blocks, [](int16_t h) { return ImageMagnify(h, 50, 0); },
       0, {magnify(50, 50)}, {{{10, 20}, {5, 20}}, {{33, 7}, {16, 7}}}, Pixels::Unchecked},
      {"ImageWhiteCrop", blocks, [](int16_t h) { return ImageWhiteCrop(h, 0, nullptr); }, 0,
       {crop(-9, -9, -29, -29)}, {{{29, 9}, {0, 0}}, {{30, 10}, {1, 1}}}, Pixels::Same},
      {"ImageBlackCrop with a rectangular crop", dark_surround,
       [](int16_t h) { return ImageBlackCrop(h, "RECTCROP=0"); }, 0, {crop(-30, -30, -40, -40)},
       {{{40, 30}, {0, 0}}, {{100, 60}, {60, 30}}}, Pixels::Same},
      {"ImageBorderCrop", dark_surround, [](int16_t h) { return ImageBorderCrop(h); }, 0,
       {crop(-30, -30, -40, -40)}, {{{40, 30}, {0, 0}}, {{100, 60}, {60, 30}}}, Pixels::Same},
      // The target grows at its right and bottom only: points stay, but
      // the turn after it turns the grown page.
      {"ImbedImage grows the target, then a turn", blocks,
       [](int16_t h) {
         const int16_t source = BlankImage(120, 70, 300, 300);
         const int16_t r = ImbedImage(h, source, 10, 20, 1);
         FreeImage(source);
         return r == 0 ? ImageFlip(h, 1) : r;
       },
       0, {crop(0, 40, 0, 30), rotate(1)}, {{{10, 20}, {69, 10}}}, Pixels::Same},
      {"margins, turn and magnification in order", blocks,
       [](int16_t h) {
         if (ImageResize(h, 7, 0, 5, 0, 0) != 0 || ImageFlip(h, 1) != 0) return int16_t{-1};
         return ImageMagnify(h, 110, 214);
       },
       0, {crop(5, 0, 7, 0), rotate(1), magnify(110, 107), magnify(110, 214)}, {{{0, 0}, {98, 14}}}, Pixels::Unchecked},
      {"Enhance: turn before, margins, turn after", blocks,
       [](int16_t h) {
         return enhance(h, {{K::turnbefore, 3}, {K::changetop, 5}, {K::changeleft, 7}, {K::turnafter, 1}},
                        nullptr);
       },
       0, {rotate(3), crop(5, 0, 7, 0), rotate(1)}, {{{10, 20}, {10, 27}}}, Pixels::Same},
      {"Enhance: sub-image", blocks,
       [](int16_t h) {
         return enhance(h, {{K::subimage, 1}, {K::subimagetopedge, 5}, {K::subimagebottomedge, 45},
                            {K::subimageleftedge, 10}, {K::subimagerightedge, 90}},
                        nullptr);
       },
       0, {crop(-5, -5, -10, -10)}, {{{30, 10}, {20, 5}}}, Pixels::Same},
      // Exports that change no geometry record nothing.
      {"BlackOut", blocks,
       [](int16_t h) {
         const int32_t rect[4] = {0, 0, 10, 10};
         return BlackOut(h, rect);
       },
       0, {}, {{{10, 20}, {10, 20}}}, Pixels::Same},
      {"ImageGrow and ImageErode", blocks,
       [](int16_t h) { return ImageGrow(h, 2, 0) == 0 ? ImageErode(h, 2, 0) : int16_t{-1}; }, 0, {},
       {{{10, 20}, {10, 20}}}, Pixels::Unchecked},
      {"ImageSmooth", blocks, [](int16_t h) { return ImageSmooth(h, 2); }, 0, {},
       {{{10, 20}, {10, 20}}}, Pixels::Unchecked},
      {"FindLines in both directions", blocks,
       [](int16_t h) { return FindLines(h, 20, 3, 0, 1, 0, 3 | 8, nullptr); }, 0, {},
       {{{10, 20}, {10, 20}}}, Pixels::Unchecked},
      // New images start untracked; the image they come from keeps its
      // tracks as they were.
      {"SubImage, ImageDuplicate, AlignImage", blocks,
       [](int16_t h) {
         const uint8_t identity[20] = {0, 0, 0, 0, 0, 0, 0x80, 0x3f, 0, 0,
                                       0, 0, 0, 0, 0, 0, 0x80, 0x3f, 0, 0};
         for (int16_t made : {SubImage(h, 10, 10, 40, 20, 2), ImageDuplicate(h),
                              AlignImage(h, -1, nullptr, identity, nullptr, 1)}) {
           int32_t x = 0, y = 0;
           if (made < 0 || TbTrackPoint(made, 1, 1, &x, &y) != -1) return int16_t{-1};
           FreeImage(made);
         }
         return int16_t{0};
       },
       0, {}, {{{10, 20}, {10, 20}}}, Pixels::Same},
  };
  return table;
}

TEST_F(TrackingExportsTest, EveryGeometryChangeReachesTheImagesTracks) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    const NaivePage before = c.page();
    const int16_t h = new_handle_holding(before);
    ASSERT_EQ(TbStartTracking(h), 0);
    EXPECT_EQ(c.act(h), c.result);
    const std::vector<Track> got = tracks_of(h);
    EXPECT_TRUE(same_tracks(got, c.tracks)) << "tracks " << describe(got);
    for (const auto& [from, to] : c.points) {
      int32_t x = -1, y = -1;
      ASSERT_EQ(TbTrackPoint(h, from.x, from.y, &x, &y), 0);
      EXPECT_EQ(x, to.x) << "x of (" << from.x << "," << from.y << ")";
      EXPECT_EQ(y, to.y) << "y of (" << from.x << "," << from.y << ")";
    }
    if (c.pixels != Pixels::Unchecked) {
      // Every black pixel of the page lands, through the tracks, on a pixel
      // of the page as it is now that is black (white when inverted).
      const NaivePage after = page_of(h);
      int wrong = 0, checked = 0;
      for (uint32_t y = 0; y < before.height(); ++y) {
        for (uint32_t x = 0; x < before.width(); ++x) {
          if (!before.get(x, y)) continue;
          int32_t nx = 0, ny = 0;
          TbTrackPoint(h, static_cast<int32_t>(x), static_cast<int32_t>(y), &nx, &ny);
          if (nx < 0 || ny < 0 || static_cast<uint32_t>(nx) >= after.width() ||
              static_cast<uint32_t>(ny) >= after.height()) {
            continue;  // cut away
          }
          ++checked;
          if (after.get(static_cast<uint32_t>(nx), static_cast<uint32_t>(ny)) !=
              (c.pixels == Pixels::Same)) {
            ++wrong;
          }
        }
      }
      EXPECT_EQ(wrong, 0);
      EXPECT_GT(checked, 0);
    }
    EXPECT_EQ(FreeImage(h), 0);
  }
}

TEST_F(TrackingExportsTest, AnUntrackedPageStaysUntracked) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    const int16_t h = new_handle_holding(c.page());
    // Another image is tracked meanwhile: nothing done to h reaches it.
    const int16_t other = BlankImage(100, 50, 300, 300);
    ASSERT_EQ(TbStartTracking(other), 0);
    EXPECT_EQ(c.act(h), c.result);
    int32_t x = 0, y = 0;
    EXPECT_EQ(TbTrackPoint(h, 1, 1, &x, &y), -1);
    EXPECT_EQ(image_slot(h)->tracks, nullptr);
    EXPECT_EQ(image_slot(other)->track_count, 0);
    EXPECT_EQ(FreeImage(h), 0);
    EXPECT_EQ(FreeImage(other), 0);
  }
}

// The deskew and the border crop's straightening shear the page: the skew
// (or shear) track is recorded, and with it the page's corner moves as the
// tracking rules say.
TEST_F(TrackingExportsTest, ShearsReachTheTracks) {
  {
    const NaivePage page = load_page(page_file("skew-plus-1.7"));
    const int16_t h = new_handle_holding(page);
    ASSERT_EQ(TbStartTracking(h), 0);
    ASSERT_EQ(ImageDeskew(h, 100, 1000, 0), 0);
    const ImageRecord* r = image_slot(h);
    ASSERT_EQ(r->track_count, 1);
    const Track t = r->tracks->entries[0];
    EXPECT_EQ(t.kind, TrackKind::Skew);
    EXPECT_EQ(t.data[0], 1);
    EXPECT_GT(std::abs(t.data[1]), 20);
    const Point want = skew_origin(t.data[1], page.width(), page.height());
    int32_t x = -1, y = -1;
    ASSERT_EQ(TbTrackPoint(h, 0, 0, &x, &y), 0);
    EXPECT_EQ(x, want.x);
    EXPECT_EQ(y, want.y);
    FreeImage(h);
  }
  {
    // A white page in a dark surround, turned by a slope of 1 in 20: the
    // border crop straightens the image before it cuts it, so the page's
    // corners end up at the corners of the cut image (within the pixels
    // the shears' steps can move them).
    NaivePage page(300, 300, true);
    for (uint32_t y = 0; y < 300; ++y) {
      for (uint32_t x = 0; x < 300; ++x) {
        const double u = (x - 150.0) + (y - 150.0) * 0.05;
        const double v = (y - 150.0) - (x - 150.0) * 0.05;
        if (u >= -100 && u < 100 && v >= -80 && v < 80) page.set(x, y, false);
      }
    }
    const int16_t h = new_handle_holding(page);
    ASSERT_EQ(TbStartTracking(h), 0);
    ASSERT_EQ(StringOpt("IMCCROP=0,0,0,1", nullptr, 0), 0);
    ASSERT_EQ(ImageBorderCrop(h), 0);
    StringOpt("", nullptr, 0);
    const ImageRecord* r = image_slot(h);
    ASSERT_GE(r->track_count, 1);
    const Track t = r->tracks->entries[0];
    EXPECT_EQ(t.kind, TrackKind::Shear);
    EXPECT_EQ(t.data[1], 1000);
    EXPECT_NE(t.data[0], 0);
    const NaivePage after = page_of(h);
    int32_t x = -1, y = -1;
    ASSERT_EQ(TbTrackPoint(h, 55, 66, &x, &y), 0);  // the top left corner
    EXPECT_LE(std::abs(x), 3);
    EXPECT_LE(std::abs(y), 3);
    ASSERT_EQ(TbTrackPoint(h, 245, 234, &x, &y), 0);  // the bottom right one
    EXPECT_LE(std::abs(x - static_cast<int32_t>(after.width()) + 1), 3);
    EXPECT_LE(std::abs(y - static_cast<int32_t>(after.height()) + 1), 3);
    FreeImage(h);
  }
}

}  // namespace
}  // namespace qz::test
