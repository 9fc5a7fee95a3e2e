/*
 * Checks how a point and the page size are carried through a recorded list of image changes. The
 * first tests apply tracks directly to a state and compare it with worked values, with split skews
 * and with real shears on a bitmap. The later ones go through an image record: tracking is
 * started, changes are recorded, a point is mapped, and the list is cleared or freed. They also
 * cover the tracked record, which stands in when a null record is passed and must be forgotten
 * when its list is freed.
 */
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include <random>

#include "kit/frame_fixture.h"
#include "kit/naive_page.h"
#include "lib/image/model/shear.h"
#include "lib/image/model/tracking.h"
#include "lib/image/io/image_table.h"
#include "lib/base/memory.h"
#include "lib/frame/session.h"

namespace qz::test {
namespace {

Track skew(int32_t n, int32_t d) { return {TrackKind::Skew, {n, d, 0, 0}}; }
Track rotate(int32_t code) { return {TrackKind::Rotate, {code, 0, 0, 0}}; }
Track crop(int32_t t, int32_t b, int32_t l, int32_t r) { return {TrackKind::Crop, {t, b, l, r}}; }
Track magnify(int32_t w, int32_t h) { return {TrackKind::Magnify, {w, h, 0, 0}}; }

// Applies the tracks in order to its own copy of the state, so the caller's start can be reused.
TrackState run(TrackState s, const std::vector<Track>& tracks) {
  for (const Track& t : tracks) apply_track(t, s);
  return s;
}

// Turns mirror within the last pixel. On a 100 x 50 page, a clockwise turn takes (10, 20) to x =
// 49 - 20 = 29, y = 10 and swaps the sides; a half turn gives (99 - 10, 49 - 20) = (89, 29).
TEST(TrackingPoint, TableOfTracks) {
  struct Case {
    const char* what;
    TrackState start;  // x, y, width, height, x res, y res
    std::vector<Track> tracks;
    TrackState end;
  };
  // Crop amounts are top, bottom, left and right, positive when a margin is added: -10, -5, -20,
  // -3 moves (40, 30) to (20, 20) and leaves 77 x 35. Magnifying truncates: 33 x 150 / 100 = 49.5
  // gives 49. In the last row the turn gives (29, 10) on 50 x 100, the margins (39, 15) on 70 x
  // 110, and the magnification (78, 7), since 15 x 55 / 110 is 7.5.
  const std::vector<Case> cases = {
      {"quarter turn clockwise", {10, 20, 100, 50, 300, 300}, {rotate(1)}, {29, 10, 50, 100, 300, 300}},
      {"half turn", {10, 20, 100, 50, 300, 300}, {rotate(2)}, {89, 29, 100, 50, 300, 300}},
      {"quarter turn back", {10, 20, 100, 50, 300, 300}, {rotate(3)}, {20, 89, 50, 100, 300, 300}},
      {"four quarter turns", {10, 20, 100, 50, 300, 300},
       {rotate(1), rotate(1), rotate(1), rotate(1)}, {10, 20, 100, 50, 300, 300}},
      {"turn and back", {10, 20, 100, 50, 300, 300}, {rotate(1), rotate(3)}, {10, 20, 100, 50, 300, 300}},
      {"flip top to bottom", {10, 20, 100, 50, 300, 300}, {rotate(100)}, {10, 29, 100, 50, 300, 300}},
      {"mirror", {10, 20, 100, 50, 300, 300}, {rotate(200)}, {89, 20, 100, 50, 300, 300}},
      {"unknown code", {10, 20, 100, 50, 300, 300}, {rotate(7)}, {10, 20, 100, 50, 300, 300}},
      {"margins added", {0, 0, 100, 50, 300, 300}, {crop(5, 0, 7, 0)}, {7, 5, 107, 55, 300, 300}},
      {"margins cut", {40, 30, 100, 50, 300, 300}, {crop(-10, -5, -20, -3)}, {20, 20, 77, 35, 300, 300}},
      {"magnified", {10, 20, 100, 50, 300, 300}, {magnify(200, 25)}, {20, 10, 200, 25, 300, 300}},
      {"magnified, truncated", {33, 17, 100, 50, 300, 300}, {magnify(150, 70)}, {49, 23, 150, 70, 300, 300}},
      {"magnified from nothing", {3, 4, 0, 0, 300, 300}, {magnify(10, 10)}, {3, 4, 10, 10, 300, 300}},
      {"skew 1 in 100", {0, 0, 1000, 500, 300, 300}, {skew(1, 100)}, {5, 1, 1005, 510, 300, 300}},
      {"skew 1 in -100", {0, 0, 1000, 500, 300, 300}, {skew(1, -100)}, {0, 10, 1005, 511, 300, 300}},
      {"skew, lines not a multiple", {250, 40, 1000, 450, 300, 300}, {skew(1, 100)},
       {254, 44, 1004, 462, 300, 300}},
      {"skew on unequal resolutions", {0, 0, 1000, 500, 200, 400}, {skew(1, 100)},
       {5, 1, 1001, 510, 200, 400}},
      {"skew with no resolution", {0, 0, 1000, 500, 0, 0}, {skew(1, 100)}, {5, 1, 1005, 510, 0, 0}},
      {"skew 1 in 0", {7, 8, 1000, 500, 300, 300}, {skew(1, 0)}, {7, 8, 1000, 500, 300, 300}},
      {"ratio that does not split", {7, 8, 1000, 500, 300, 300}, {skew(2, 100)},
       {7, 8, 1000, 500, 300, 300}},
      {"turn, margins, magnification", {10, 20, 100, 50, 300, 300},
       {rotate(1), crop(5, 5, 10, 10), magnify(140, 55)}, {78, 7, 140, 55, 300, 300}},
  };
  for (const Case& c : cases) {
    // Some rows must leave the state alone: an unknown turn code, a skew with denominator 0 and a
    // ratio that does not split. Magnifying from an empty page keeps the point and takes the new
    // size, as there is nothing to scale by.
    const TrackState got = run(c.start, c.tracks);
    EXPECT_EQ(got.x, c.end.x) << c.what;
    EXPECT_EQ(got.y, c.end.y) << c.what;
    // Resolutions are not compared, but they show up in the skewed size: a 1000 x 500 page grows
    // to 1005 wide at equal resolutions and to 1001 at 200 x 400.
    EXPECT_EQ(got.width, c.end.width) << c.what;
    EXPECT_EQ(got.height, c.end.height) << c.what;
  }
}

TEST(TrackingPoint, SplitRatioIsTwoUnitSkews) {
  // 25 / 100 = 1 / 5 + 1 / 20.
  const TrackState start{300, 120, 1000, 500, 300, 300};
  const TrackState one = run(start, {skew(25, 100)});
  const TrackState two = run(start, {skew(1, 5), skew(1, 20)});
  EXPECT_EQ(one.x, two.x);
  EXPECT_EQ(one.y, two.y);
  EXPECT_EQ(one.width, two.width);
  EXPECT_EQ(one.height, two.height);
  // Guards against a skew that does nothing at all, which would make the two results agree
  // trivially.
  EXPECT_NE(one.x, start.x);
}

// The shear track against the shears themselves: a page holding one black
// pixel, sheared vertically and then horizontally, has it where the track
// maps it, on a page of the size the track gives. The ratios keep the
// horizontal shear from moving a step line to an emptier row (below 4 to 1
// the search reaches no other row), so the mapping is exact.
TEST_F(LibraryTest, ShearTrackFollowsTheShears) {
  // A fixed seed, so a failing trial comes back on the next run.
  std::mt19937 random(43);
  const std::vector<std::pair<int32_t, int32_t>> ratios = {
      {300, 1000}, {-300, 1000}, {1, 2}, {-2, 3}, {5, 7}, {300, -1000}, {3, 1}};
  for (const auto& [n, d] : ratios) {
    for (int trial = 0; trial < 12; ++trial) {
      const uint32_t width = 1 + random() % 60;
      const uint32_t height = 1 + random() % 60;
      const uint32_t x = random() % width;
      const uint32_t y = random() % height;
      NaivePage page(width, height);
      page.set(x, y, true);
      // The bitmap is made, sheared and freed under the work id, and the old id is put back
      // afterwards.
      const int32_t old_id = mem_set_id(kWorkId);
      BitmapHeader* bitmap = page.to_bitmap();
      // Vertical first, then horizontal, as the shear track maps them; the second shear works on
      // the already taller page.
      ASSERT_EQ(shear_vertical(bitmap, n, d), 0);
      ASSERT_EQ(shear_horizontal(bitmap, n, d), 0);
      const NaivePage sheared = NaivePage::from_bitmap(*bitmap);
      free_naive_bitmap(bitmap);
      mem_set_id(old_id);
      const TrackState s = run({x, y, width, height, 300, 300}, {{TrackKind::Shear, {n, d, 0, 0}}});
      SCOPED_TRACE(std::to_string(n) + "/" + std::to_string(d) + " on " + std::to_string(width) +
                   " x " + std::to_string(height) + " at (" + std::to_string(x) + "," +
                   std::to_string(y) + ")");
      // Sizes and bounds are asserted first, so that the pixel read below is known to lie on the
      // page.
      ASSERT_EQ(s.width, sheared.width());
      ASSERT_EQ(s.height, sheared.height());
      ASSERT_TRUE(s.x >= 0 && s.y >= 0 && s.x < s.width && s.y < s.height);
      EXPECT_TRUE(sheared.get(static_cast<uint32_t>(s.x), static_cast<uint32_t>(s.y)));
    }
  }
}

class TrackingRecordTest : public LibraryTest {
 protected:
  // Makes a record with a bitmap header that has a size but no lines, which is enough for
  // tracking. Both blocks are given the keep id, and the tests release them through free_image
  // after putting the record in a slot.
  ImageRecord* make_record(uint32_t width, uint32_t height) {
    auto* header = new (QZ_ALLOC(sizeof(BitmapHeader))) BitmapHeader{};
    mem_set_owner_id(header, kKeepId);
    header->width = width;
    header->height = height;
    auto* r = new (QZ_ALLOC(sizeof(ImageRecord))) ImageRecord{};
    mem_set_owner_id(r, kKeepId);
    r->bitmap = header;
    r->x_resolution = 300;
    r->y_resolution = 300;
    return r;
  }
};

TEST_F(TrackingRecordTest, RecordingFollowsTheListAndTheTrackedRecord) {
  ImageRecord* r = make_record(100, 50);
  track_rotate(r, 1);  // no list yet: untracked
  EXPECT_EQ(r->track_count, 0);
  ASSERT_EQ(start_tracks(r, 2), 0);
  // A list needs room for at least one track; the refusal leaves the list of two in use.
  EXPECT_EQ(start_tracks(r, 0), -1);
  // The size and resolution that mapping starts from, filled in by hand because start_tracks is
  // called directly.
  r->track_width = 100;
  r->track_height = 50;
  r->track_x_resolution = r->track_y_resolution = 300;

  set_tracked_record(r);
  EXPECT_EQ(tracked_record(), r);
  track_rotate(nullptr, 1);        // the tracked record
  track_crop(r, 1, 1, 1, 1);
  track_magnify(r, 500, 500);      // the list is full: untracked
  EXPECT_EQ(r->track_count, 2);
  int32_t x = -1, y = -1;
  ASSERT_TRUE(track_point(r, 10, 20, &x, &y));
  // The turn takes (10, 20) to (29, 10) and the margins of 1 add one to each. The magnification
  // did not fit in the list, so it has no effect.
  EXPECT_EQ(x, 30);
  EXPECT_EQ(y, 11);

  clear_tracks(r);
  // Clearing empties the list but keeps it, so mapping still succeeds and returns the point
  // unchanged; after free_tracks it fails.
  ASSERT_TRUE(track_point(r, 10, 20, &x, &y));
  EXPECT_EQ(x, 10);
  EXPECT_EQ(y, 20);

  // Freeing forgets the tracked record too, so nothing records into freed
  // memory afterwards.
  free_tracks(r);
  EXPECT_EQ(tracked_record(), nullptr);
  EXPECT_FALSE(track_point(r, 10, 20, &x, &y));
  // With no tracked record left, a null record must simply record nothing.
  track_skew(nullptr, 1, 100);
  set_tracked_record(r);  // a record without a list is not tracked
  EXPECT_EQ(tracked_record(), nullptr);

  // Placed in a slot so that free_image can release the header and the record.
  set_image_slot(7, r);
  EXPECT_EQ(free_image(7), 0);
}

TEST_F(TrackingRecordTest, ExportsCheckTheHandleAndFollowStartAndStop) {
  for (int16_t bad : {-1, 1000, 12}) {
    // The error is cleared before each call, so a 4005 left by the previous one cannot pass for
    // this one's.
    set_last_error(0);
    int32_t x = 0, y = 0;
    EXPECT_EQ(TbStartTracking(bad), -1);
    EXPECT_EQ(TbError(), 4005);
    set_last_error(0);
    EXPECT_EQ(TbStopTracking(bad), -1);
    EXPECT_EQ(TbError(), 4005);
    set_last_error(0);
    EXPECT_EQ(TbFreeTracks(bad), -1);
    EXPECT_EQ(TbError(), 4005);
    set_last_error(0);
    EXPECT_EQ(TbTrackPoint(bad, 1, 2, &x, &y), -1);
    EXPECT_EQ(TbError(), 4005);
  }

  ImageRecord* r = make_record(100, 50);
  set_image_slot(3, r);
  int32_t x = 0, y = 0;
  EXPECT_EQ(TbTrackPoint(3, 10, 20, &x, &y), -1);  // never started

  // Taken with the header and record already allocated, so starting adds exactly one block, the
  // track list.
  const size_t blocks = mem_count_blocks();
  ASSERT_EQ(TbStartTracking(3), 0);
  EXPECT_EQ(r->tracking_on, 1u);
  EXPECT_EQ(mem_count_blocks(), blocks + 1);
  EXPECT_EQ(mem_owner_id(r->tracks), kKeepId);
  track_rotate(r, 1);
  ASSERT_EQ(TbTrackPoint(3, 10, 20, &x, &y), 0);
  EXPECT_EQ(x, 29);
  EXPECT_EQ(y, 10);

  // Starting again while on keeps the tracks.
  ASSERT_EQ(TbStartTracking(3), 0);
  EXPECT_EQ(r->track_count, 1);

  // A start after a stop begins afresh on the image as it is now.
  ASSERT_EQ(TbStopTracking(3), 0);
  // Stopping keeps what was recorded; only the next start discards it.
  EXPECT_EQ(r->track_count, 1);
  // Gives the header the size that the quarter turn would have produced.
  r->bitmap->width = 50;
  r->bitmap->height = 100;
  ASSERT_EQ(TbStartTracking(3), 0);
  EXPECT_EQ(r->track_count, 0);
  track_rotate(r, 2);
  ASSERT_EQ(TbTrackPoint(3, 10, 20, &x, &y), 0);
  // On the new 50 x 100 page a half turn gives 49 - 10 = 39 and 99 - 20 = 79. Starting from the
  // old size or keeping the old turn would give another point.
  EXPECT_EQ(x, 39);
  EXPECT_EQ(y, 79);

  ASSERT_EQ(TbFreeTracks(3), 0);
  EXPECT_EQ(mem_count_blocks(), blocks);
  EXPECT_EQ(TbTrackPoint(3, 10, 20, &x, &y), -1);

  // FreeImage releases the tracks with the image.
  ASSERT_EQ(TbStartTracking(3), 0);
  // Makes this the tracked record, to show that freeing the image also forgets it.
  set_tracked_record(r);
  EXPECT_EQ(free_image(3), 0);
  EXPECT_EQ(tracked_record(), nullptr);
  EXPECT_EQ(mem_count_blocks(), blocks - 2);  // header and record went too
}

}  // namespace
}  // namespace qz::test
