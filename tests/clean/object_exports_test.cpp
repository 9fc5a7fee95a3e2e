// The black-object exports: objects kept with an image record, report
// records and the level-7 lines, selection by filter and test function,
// freeing with the image, and the boxes against Leptonica's connected
// components on the corpus and real pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "../frame/handles_helpers.h"
#include "kit/page_regression.h"
#include "kit/random_page.h"
#include "lib/base/memory.h"
#include "lib/base/options.h"
#include "../objects/objects_kit.h"
#include "qz40m32.h"

#ifdef QZ_HAVE_LEPTONICA
#include <leptonica/allheaders.h>
#endif

namespace qz::test {
namespace {

// Drives the object exports through image handles: a test draws a small page, lets FindObjects
// store a list with the image, and reads it back with ReportObjects, LocateObjects or
// FilterObjects. Object numbers start at 1, as entry 0 of a list is a placeholder. The callbacks
// take no context argument, so they pass data through globals: g_lines gathers level-7 text,
// g_tested the numbers offered to a test function, and g_victim names the image a callback frees
// in mid-call. The later tests compare whole pages with a flood fill and, where it is built in,
// with Leptonica.
std::string g_lines;
// Appends, because a report arrives as several messages. Text of other levels is dropped, and 0 is
// returned for it too, so the calling export carries on.
int16_t capture(int16_t level, const char* text) {
  if (level == 7) g_lines += text;
  return 0;
}

class ObjectExportsTest : public ObjectsTest {
 protected:
  void SetUp() override {
    ObjectsTest::SetUp();
    g_lines.clear();
  }
  // Images go first, while the base fixture is still set up.
  void TearDown() override {
    FreeAllImages();
    ObjectsTest::TearDown();
  }
  // Gives the selected numbers in the order they were written, cut to the count returned. A failed
  // call gives the single value 0xFFFFFFFF, which equals no expected list, not even an empty one,
  // so a failure can't pass for "nothing selected".
  static std::vector<uint32_t> locate(int16_t h, const QzObjectFilter& f, uint32_t capacity = 64) {
    std::vector<uint32_t> out(capacity);
    const int32_t n = LocateObjects(h, &f, out.data(), capacity);
    if (n < 0) return {0xFFFFFFFFu};
    out.resize(static_cast<size_t>(n));
    return out;
  }
};

// Three objects: a 2 x 2 block, a bar 3 lines down on the right and a run
// below whose box meets the bar's box at a corner (4-connected apart).
const std::vector<std::string> kThree = {
    "##......#",
    "##......#",
    "........#",
    "...#####.",
};

TEST_F(ObjectExportsTest, ReportRecordsAndLevelSevenLines) {
  const int16_t h = handle_of(page_of(kThree));
  ASSERT_EQ(FindObjects(h, 0), 0);
  QzObjectReport r[3];
  // A null number list with count 0 asks for all the objects in number order, so r needs room for
  // three. With a null output, as further down, the same call sends text lines instead.
  ASSERT_EQ(ReportObjects(h, nullptr, 0, r), 0);
  struct Want {
    uint32_t number;
    int16_t left, top, width, height;
    uint16_t pixels, longest, flags;
  } want[] = {{1, 0, 0, 2, 2, 4, 2, 0}, {2, 8, 0, 1, 3, 3, 1, 1}, {3, 3, 3, 5, 1, 5, 5, 1}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // The unary plus makes a plain value of the field. The records have no padding, so r[1] starts
    // at byte 22 and its 4-byte number is not aligned, while EXPECT_EQ takes its arguments by
    // reference.
    EXPECT_EQ(+r[i].number, want[i].number);
    EXPECT_EQ(+r[i].left, want[i].left);
    EXPECT_EQ(+r[i].top, want[i].top);
    EXPECT_EQ(+r[i].width, want[i].width);
    EXPECT_EQ(+r[i].height, want[i].height);
    EXPECT_EQ(+r[i].group, 0u);
    EXPECT_EQ(+r[i].pixels, want[i].pixels);
    EXPECT_EQ(+r[i].longest_run, want[i].longest);
    EXPECT_EQ(+r[i].flags, want[i].flags);
  }
  // The bytes themselves, little-endian without padding.
  const uint8_t bytes[22] = {3, 0, 0, 0, 3, 0, 3, 0, 5, 0, 1, 0, 0, 0, 0, 0, 5, 0, 5, 0, 1, 0};
  // In order: number 3 in four bytes, then left 3, top 3, width 5 and height 1 in two each, group
  // 0 in four, and pixels 5, longest run 5 and flags 1 in two each, which makes 4 + 8 + 4 + 6 =
  // 22.
  EXPECT_EQ(std::memcmp(&r[2], bytes, 22), 0);

  ASSERT_EQ(MsgFctn(7, capture), 0);
  ASSERT_EQ(ReportObjects(h, nullptr, 0, nullptr), 0);
  EXPECT_EQ(g_lines,
            "OBJECT #1: X=0 Y=0 WIDTH=2 HEIGHT=2 GROUP=0 LONGEST=2 QTY=4 FLAG=0\n"
            "OBJECT #2: X=8 Y=0 WIDTH=1 HEIGHT=3 GROUP=0 LONGEST=1 QTY=3 FLAG=1\n"
            "OBJECT #3: X=3 Y=3 WIDTH=5 HEIGHT=1 GROUP=0 LONGEST=5 QTY=5 FLAG=1\n");
  // FindObjects with a report sends the same lines.
  g_lines.clear();
  ASSERT_EQ(FindObjects(h, 1), 0);
  EXPECT_NE(g_lines.find("OBJECT #3: X=3 Y=3"), std::string::npos);

  // A list in any order; a number not below the count fails after the
  // records before it were written.
  QzObjectReport listed[3] = {};
  // With the placeholder the list has entries 0 to 3, so 3 is the last number accepted and 4 the
  // first refused. The first call below passes only two of these numbers and never reaches the 4.
  const uint32_t numbers[] = {3, 1, 4};
  EXPECT_EQ(ReportObjects(h, numbers, 2, listed), 0);
  EXPECT_EQ(+listed[0].number, 3u);
  EXPECT_EQ(+listed[1].number, 1u);
  // Cleared so that the number 1 found after the failed call can only have been written by that
  // call.
  std::memset(listed, 0, sizeof listed);
  EXPECT_EQ(ReportObjects(h, numbers, 3, listed), -1);
  EXPECT_EQ(TbError(), 4011);
  EXPECT_EQ(+listed[1].number, 1u);
  EXPECT_EQ(work_blocks(), 0u);
}

TEST_F(ObjectExportsTest, DiagonalConnectivityComesFromTheOptionWord) {
  const int16_t h = handle_of(page_of(kThree));
  ASSERT_EQ(FindObjects(h, 0), 0);
  QzImageStat stat{};
  ASSERT_EQ(ImageStat(h, &stat, 0), 0);
  EXPECT_EQ(stat.object_count, 3);
  ASSERT_EQ(StringOpt("OBJ_DIAG=1", nullptr, 0), 0);
  ASSERT_EQ(FindObjects(h, 0), 0);
  ASSERT_EQ(ImageStat(h, &stat, 0), 0);
  EXPECT_EQ(stat.object_count, 2);
  // Takes the option away again, so that later finds start from plain 4-connectivity.
  StringOpt(nullptr, nullptr, 0);
}

TEST_F(ObjectExportsTest, ImagesWithoutObjects) {
  const int16_t h = handle_of(NaivePage(20, 5));
  ASSERT_EQ(MsgFctn(7, capture), 0);
  // No find has run yet. Asking for all objects succeeds with nothing to report; it is a list of
  // explicit numbers that fails when there is no such entry.
  EXPECT_EQ(ReportObjects(h, nullptr, 0, nullptr), 0);
  QzObjectFilter all{};
  EXPECT_EQ(LocateObjects(h, &all, nullptr, 0), 0);
  ASSERT_EQ(FindObjects(h, 1), 0);
  EXPECT_EQ(LocateObjects(h, &all, nullptr, 0), 0);
  const uint32_t zero[] = {0};
  QzObjectReport r{};
  // The placeholder is entry 0 of a found list; 1 is beyond it.
  EXPECT_EQ(ReportObjects(h, zero, 1, &r), 0);
  EXPECT_EQ(+r.left, -1);
  const uint32_t one[] = {1};
  EXPECT_EQ(ReportObjects(h, one, 1, &r), -1);
  EXPECT_EQ(TbError(), 4011);
  EXPECT_EQ(g_lines, "");
  // Freeing the objects removes the placeholder as well, so number 0, accepted a moment ago, is
  // now refused like any other.
  ASSERT_EQ(FreeObjects(h), 0);
  EXPECT_EQ(ReportObjects(h, zero, 1, &r), -1);
  EXPECT_EQ(TbError(), 4011);
}

// A ring around a dot, a cup and a lone dot: flags 15, 2, 0 and 1.
const std::vector<std::string> kFlags = {
    "#####......#.#...#",
    "#...#......#.#....",
    "#.#.#......###....",
    "#...#.............",
    "#####.............",
};

TEST_F(ObjectExportsTest, FilterFlagTests) {
  // Numbers follow the first line of each object: the ring is 1, the cup 2, the lone dot 3 and the
  // dot inside the ring 4. So the flags are 15 for the ring, 2 for the cup, 0 for the lone dot and
  // 1 for the inner dot.
  const int16_t h = handle_of(page_of(kFlags));
  ASSERT_EQ(FindObjects(h, 0), 0);
  QzObjectReport r[4];
  ASSERT_EQ(ReportObjects(h, nullptr, 0, r), 0);
  ASSERT_EQ(std::vector<int>({r[0].flags, r[1].flags, r[2].flags, r[3].flags}),
            std::vector<int>({15, 2, 0, 1}));
  // Read each row against the flags 15, 2, 0, 1. With value 3, test 3 takes 15, 2 and 1, which
  // share a bit with 3, and test 8 takes only 0, which shares none. Test 4 takes nothing for 3 but
  // object 2 for value 2, the one whose flags equal it.
  struct Case {
    uint16_t test, value;
    std::vector<uint32_t> selected;
  } cases[] = {
      {0, 3, {1, 2, 3, 4}}, {1, 3, {2, 3, 4}}, {2, 3, {1}},    {3, 3, {1, 2, 4}},
      {4, 3, {}},           {4, 2, {2}},       {5, 3, {2, 3, 4}}, {6, 3, {1}},
      {7, 3, {1, 2, 3, 4}}, {8, 3, {3}},       {9, 3, {2, 3, 4}}, {10, 3, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "test " << c.test << " value " << c.value);
    QzObjectFilter f{};
    f.flag_test = c.test;
    f.flag_value = c.value;
    EXPECT_EQ(locate(h, f), c.selected);
    // Inversion must give the exact complement for each test, also for test 0, which selects
    // everything and so leaves nothing when inverted.
    f.invert = 1;
    std::vector<uint32_t> rest;
    for (uint32_t n = 1; n <= 4; ++n) {
      if (std::find(c.selected.begin(), c.selected.end(), n) == c.selected.end()) rest.push_back(n);
    }
    EXPECT_EQ(locate(h, f), rest);
  }
  QzObjectFilter bad{};
  // 10 is the highest test in the table above, so 11 is the first one refused. A null filter gives
  // the same code.
  bad.flag_test = 11;
  uint32_t out[4] = {};
  EXPECT_EQ(LocateObjects(h, &bad, out, 4), -1);
  EXPECT_EQ(TbError(), 4006);
  EXPECT_EQ(FilterObjects(static_cast<uint16_t>(h), &bad, out, 4, nullptr), -1);
  EXPECT_EQ(TbError(), 4006);
  EXPECT_EQ(LocateObjects(h, nullptr, out, 4), -1);
  EXPECT_EQ(TbError(), 4006);
  EXPECT_EQ(work_blocks(), 0u);
}

TEST_F(ObjectExportsTest, FilterRangesInvertAndCapacity) {
  const int16_t h = handle_of(page_of(kFlags));
  ASSERT_EQ(FindObjects(h, 0), 0);
  struct Case {
    const char* name;
    QzObjectFilter filter;
    std::vector<uint32_t> selected;
  };
  // Starts from a zeroed filter and sets only the limits under test. A zero upper limit means no
  // limit: "height at least 3" leaves greatest_height at 0 and still selects heights 5 and 3.
  auto with = [](auto set) {
    QzObjectFilter f{};
    set(f);
    return f;
  };
  // The ring is 5 wide, the cup 3 and the dots 1, so width 2 to 4 leaves only the cup, and a
  // longest run from 2 drops both dots. FindObjects leaves the group at 0, so a lowest group of 1
  // selects nothing.
  const Case cases[] = {
      {"all", QzObjectFilter{}, {1, 2, 3, 4}},
      {"width 2..4", with([](QzObjectFilter& f) { f.least_width = 2, f.greatest_width = 4; }), {2}},
      {"outside width 2..4",
       with([](QzObjectFilter& f) { f.least_width = 2, f.greatest_width = 4, f.invert = 1; }),
       {1, 3, 4}},
      {"height at least 3", with([](QzObjectFilter& f) { f.least_height = 3; }), {1, 2}},
      {"numbers 2..3", with([](QzObjectFilter& f) { f.lowest_number = 2, f.highest_number = 3; }),
       {2, 3}},
      {"left from 11", with([](QzObjectFilter& f) { f.lowest_left = 11; }), {2, 3}},
      {"top up to 1", with([](QzObjectFilter& f) { f.highest_top = 1; }), {1, 2, 3}},
      {"longest run 2..", with([](QzObjectFilter& f) { f.least_longest_run = 2; }), {1, 2}},
      {"group limit 1", with([](QzObjectFilter& f) { f.group_limit = 1; }), {1, 2, 3, 4}},
      {"lowest group 1", with([](QzObjectFilter& f) { f.lowest_group = 1; }), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(locate(h, c.filter), c.selected);
    // Capacity 0 counts without writing.
    EXPECT_EQ(LocateObjects(h, &c.filter, nullptr, 0), static_cast<int32_t>(c.selected.size()));
  }
  // The scan stops at the capacity.
  uint32_t out[3] = {0, 0, 77};
  const QzObjectFilter all{};
  // Four objects match, but the result is 2: with a capacity the return value is the number
  // written, not the number matching. The 77 in the third place shows that nothing was written
  // past the end.
  EXPECT_EQ(LocateObjects(h, &all, out, 2), 2);
  EXPECT_EQ(out[0], 1u);
  EXPECT_EQ(out[1], 2u);
  EXPECT_EQ(out[2], 77u);
}

QzObjectReport report_of(int16_t width, int16_t height, uint16_t pixels) {
  QzObjectReport r{};
  r.width = width;
  r.height = height;
  r.pixels = pixels;
  return r;
}

std::vector<uint32_t> g_tested;
// Turns down object 2 alone. The answer 5 for the others checks that acceptance isn't tied to 0.
int32_t note_and_accept(const QzObjectReport* r) {
  g_tested.push_back(uint32_t{r->number});
  return r->number == 2 ? -1 : 5;
}

TEST_F(ObjectExportsTest, ObjIsCharAndTestFunctions) {
  // The records lie on both sides of two limits: 9 x 9 fails where a side of 10 passes, and 24
  // pixels fail where 25 pass. One long side is enough, in either direction, as 10 x 3 and 3 x 10
  // show.
  const struct {
    QzObjectReport record;
    int32_t want;
  } cases[] = {
      {report_of(9, 9, 81), -1},   {report_of(10, 3, 25), 0}, {report_of(3, 10, 25), 0},
      {report_of(20, 20, 24), -1}, {report_of(10, 10, 0), -1}, {report_of(9, 30, 100), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(obj_is_char(&c.record), c.want)
        << c.record.width << " x " << c.record.height << ", " << c.record.pixels;
  }
  EXPECT_EQ(obj_is_char(nullptr), -1);

  // A 10 x 3 bar of 28 pixels is a character, a 9 x 9 block not, nor an
  // 11-wide frame of 24 pixels.
  const int16_t h = handle_of(page_of({
      "..........................##########",
      "#########.....###########..#########",
      "#########.....#.........#..#########",
      "#########.....###########...........",
      "#########...........................",
      "#########...........................",
      "#########...........................",
      "#########...........................",
      "#########...........................",
      "#########...........................",
  }));
  ASSERT_EQ(FindObjects(h, 0), 0);
  const QzObjectFilter all{};
  uint32_t out[8];
  ASSERT_EQ(LocateObjects(h, &all, out, 8), 3);
  // Of the three objects only the bar gets through: the block is 9 x 9, and the frame, though 11
  // wide, has 11 + 2 + 11 = 24 pixels. The bar has 10 + 9 + 9 = 28.
  const int32_t n = FilterObjects(static_cast<uint16_t>(h), &all, out, 8, obj_is_char);
  ASSERT_EQ(n, 1);
  QzObjectReport r{};
  ASSERT_EQ(ReportObjects(h, out, 1, &r), 0);
  EXPECT_EQ(+r.width, 10);
  EXPECT_EQ(+r.height, 3);
  // A test function sees each object the filter passes, as its record;
  // only -1 rejects.
  g_tested.clear();
  // Object 2 is turned down and leaves no gap: 3 moves up to the second place in out.
  EXPECT_EQ(FilterObjects(static_cast<uint16_t>(h), &all, out, 8, note_and_accept), 2);
  EXPECT_EQ(g_tested, (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(out[1], 3u);
}

int16_t g_victim = -1;
// Frees the list on the first object and the whole image on the second, both while FilterObjects
// is still walking that list. It returns 0 each time, so no object is rejected.
int32_t free_the_objects(const QzObjectReport* r) {
  if (r->number == 1) FreeObjects(g_victim);
  if (r->number == 2) FreeImage(g_victim);
  return 0;
}

TEST_F(ObjectExportsTest, ATestFunctionThatFreesTheObjectsDoesNotPullTheListAway) {
  g_victim = handle_of(page_of(kFlags));
  ASSERT_EQ(FindObjects(g_victim, 0), 0);
  const QzObjectFilter all{};
  uint32_t out[8] = {};
  // All four objects must still come through, although 3 and 4 are tested after the image has
  // gone. The list therefore has to last until the call ends, and the block check below shows that
  // it is released then.
  EXPECT_EQ(FilterObjects(static_cast<uint16_t>(g_victim), &all, out, 8, free_the_objects), 4);
  EXPECT_EQ(out[3], 4u);
  // Shows that the callback really freed the image; without this the test could pass with the free
  // refused.
  EXPECT_EQ(image_slot(g_victim), nullptr);
  EXPECT_EQ(work_blocks(), 0u);
}

// Frees the image on the first line and tries again on each later one, when the handle is already
// empty; the result is ignored.
int16_t free_on_the_first_line(int16_t level, const char* text) {
  if (level == 7) {
    g_lines += text;
    FreeImage(g_victim);
  }
  return 0;
}

TEST_F(ObjectExportsTest, AMessageFunctionThatFreesTheImageDoesNotPullTheListAway) {
  g_victim = handle_of(page_of(kThree));
  ASSERT_EQ(MsgFctn(7, free_on_the_first_line), 0);
  // The text for object 3 is sent after the image is gone, so the report, like the filter, needs a
  // list that outlives its image.
  EXPECT_EQ(FindObjects(g_victim, 1), 0);
  EXPECT_EQ(image_slot(g_victim), nullptr);
  EXPECT_NE(g_lines.find("OBJECT #3: X=3 Y=3"), std::string::npos);
  EXPECT_EQ(work_blocks(), 0u);
}

TEST_F(ObjectExportsTest, LargeObjectsMeasureHeightAsBottomMinusTop) {
  // Marks of 4 and of 5 lines, 3 wide, clear of the last line.
  const int16_t h = handle_of(page_of({
      "###.###.",
      "###.###.",
      "###.###.",
      "###.###.",
      "....###.",
      "........",
  }));
  // Least width 3, least height 4. The height compared is bottom minus top: the 4-line mark gives
  // 3 and drops out, the 5-line mark gives 4 and stays. The reported height is still the full 5
  // lines. Width is compared as it is, so 3 columns pass a limit of 3 and fail a limit of 4.
  ASSERT_EQ(FindLargeObjects(h, 3, 4, 0), 0);
  QzObjectReport r[2];
  const QzObjectFilter all{};
  ASSERT_EQ(LocateObjects(h, &all, nullptr, 0), 1);
  ASSERT_EQ(ReportObjects(h, nullptr, 0, r), 0);
  EXPECT_EQ(+r[0].left, 4);
  EXPECT_EQ(+r[0].height, 5);
  ASSERT_EQ(FindLargeObjects(h, 3, 3, 0), 0);
  EXPECT_EQ(LocateObjects(h, &all, nullptr, 0), 2);
  ASSERT_EQ(FindLargeObjects(h, 4, 0, 0), 0);
  EXPECT_EQ(LocateObjects(h, &all, nullptr, 0), 0);
}

TEST_F(ObjectExportsTest, ObjectsGoWithTheImageAndTheNextFind) {
  const NaivePage page = random_page(300, 120, 41, PageStyle::Text);
  // Taken before an image exists, so matching it later means that pixels and objects have both
  // been freed.
  const size_t blocks = mem_count_blocks();
  // Each way of freeing the image frees its objects.
  for (int way = 0; way < 4; ++way) {
    SCOPED_TRACE(way);
    const int16_t h = handle_of(page);
    ASSERT_EQ(FindObjects(h, 0), 0);
    // A reference into the image slot, to be used only before the switch below frees the image.
    const ImageObjects& o = image_slot(h)->object_state;
    ASSERT_GT(o.count, 1);
    EXPECT_EQ(mem_owner_id(o.list), kKeepId);
    // The working tables must have let go of the list, so that the image is its one holder.
    EXPECT_EQ(object_tables().list, nullptr);
    switch (way) {
      case 0: ASSERT_EQ(FreeImage(h), 0); break;
      case 1: ASSERT_EQ(FreeAllImages(), 0); break;
      case 2: ASSERT_EQ(TbDone(), 0); break;
      default:
        ASSERT_EQ(FreeObjects(h), 0);
        EXPECT_EQ(image_slot(h)->object_state.list, nullptr);
        ASSERT_EQ(FreeImage(h), 0);
    }
    EXPECT_EQ(mem_count_blocks(), blocks);
  }

  // A second find replaces the first: the image holds the blocks of one
  // result only, and the objects of the page as it is now.
  const int16_t h = handle_of(page);
  ASSERT_EQ(FindObjects(h, 0), 0);
  const int32_t rect[4] = {0, 0, 300, 60};
  ASSERT_EQ(BlackOut(h, rect), 0);
  // Measured after BlackOut, whose own effect on the image's blocks is then part of the base. One
  // is taken off for the list still held from the first find; there is no tall list yet, as the
  // next line checks.
  const size_t without = mem_count_blocks() - 1;  // the first find's list
  ASSERT_EQ(image_slot(h)->object_state.tall, nullptr);
  ASSERT_EQ(FindObjects(h, 0), 0);
  // The list and the tall list (the black band is 60 lines high).
  EXPECT_NE(image_slot(h)->object_state.tall, nullptr);
  EXPECT_EQ(mem_count_blocks(), without + 2);
  // A third find on the same page must leave the count where it was, which fails if the list or
  // the tall list of the previous find is left behind.
  ASSERT_EQ(FindObjects(h, 0), 0);
  EXPECT_EQ(mem_count_blocks(), without + 2);
  NaivePage now = page;
  for (uint32_t y = 0; y < 60; ++y) now.fill(y, 0, 300, true);
  QzImageStat stat{};
  ASSERT_EQ(ImageStat(h, &stat, 0), 0);
  EXPECT_EQ(stat.object_count, static_cast<int32_t>(naive_objects(now, false).size()));
  EXPECT_EQ(stat.last_object_id, 0);
  // A copy of the image has no objects.
  const int16_t copy = ImageDuplicate(h);
  ASSERT_EQ(ImageStat(copy, &stat, 0), 0);
  EXPECT_EQ(stat.object_count, 0);
  EXPECT_EQ(work_blocks(), 0u);
}

TEST_F(ObjectExportsTest, RandomPagesReportTheFloodFillObjects) {
  // Widths run from 60 to 313. Even seeds join diagonally and multiples of 3 use noise, so both
  // page styles meet both kinds of connectivity.
  for (uint64_t seed = 1; seed <= 12; ++seed) {
    const bool diagonal = seed % 2 == 0;
    const NaivePage page =
        random_page(37 + static_cast<uint32_t>(seed) * 23, 31, seed,
                    seed % 3 == 0 ? PageStyle::Noise : PageStyle::Mixed);
    const int16_t h = handle_of(page);
    StringOpt(diagonal ? "OBJ_DIAG=1" : nullptr, nullptr, 0);
    ASSERT_EQ(FindObjects(h, 0), 0);
    StringOpt(nullptr, nullptr, 0);
    const std::vector<NaiveObject> want = naive_objects(page, diagonal);
    // One spare record keeps the pointer non-null on a page without objects; a null output would
    // send text lines instead of filling records.
    std::vector<QzObjectReport> got(want.size() + 1);
    const QzObjectFilter all{};
    ASSERT_EQ(LocateObjects(h, &all, nullptr, 0), static_cast<int32_t>(want.size())) << seed;
    ASSERT_EQ(ReportObjects(h, nullptr, 0, got.data()), 0);
    std::vector<NaiveObject> found;
    for (size_t i = 0; i < want.size(); ++i) {
      const QzObjectReport& r = got[i];
      EXPECT_EQ(+r.number, i + 1);
      // The flood fill keeps the right edge exclusive and the bottom line inclusive, hence width
      // without and height with the -1. A box at 3, 3 of 5 x 1 becomes 3, 3, 8, 3.
      found.push_back({r.left, r.top, r.left + r.width, r.top + r.height - 1, 0, r.pixels,
                       r.longest_run});
    }
    std::vector<NaiveObject> expected = want;
    // Reports carry no seed, so it is zeroed on the expected side. Both lists are then sorted,
    // which leaves the order of numbering out of the comparison.
    for (NaiveObject& o : expected) o.seed = 0;
    std::sort(found.begin(), found.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected) << seed;
    ASSERT_EQ(FreeImage(h), 0);
  }
}

// ---- Against Leptonica ------------------------------------------------------

#ifdef QZ_HAVE_LEPTONICA
PIX* pix_of(const NaivePage& page) {
  PIX* pix = pixCreate(static_cast<l_int32>(page.width()), static_cast<l_int32>(page.height()), 1);
  l_uint32* data = pixGetData(pix);
  const l_int32 wpl = pixGetWpl(pix);
  for (uint32_t y = 0; y < page.height(); ++y) {
    const std::vector<uint8_t>& row = page.row(y);
    l_uint32* line = data + static_cast<size_t>(y) * static_cast<size_t>(wpl);
    for (uint32_t x = 0; x < page.width(); ++x) {
      // Leptonica packs 32 pixels to a word with the leftmost in the highest bit: x = 33 sets
      // 0x40000000 in word 1. pixCreate clears the image, so only black pixels need writing.
      if (row[x]) line[x >> 5] |= 0x80000000u >> (x & 31);
    }
  }
  return pix;
}

using Box4 = std::tuple<int, int, int, int>;  // left, top, width, height

class ObjectsLeptonicaTest : public ObjectExportsTest,
                             public testing::WithParamInterface<std::string> {};

TEST_P(ObjectsLeptonicaTest, SameBoxesAsPixConnComp) {
  const std::string file = page_file(GetParam());
  if (file.empty()) GTEST_SKIP() << "page missing";
  const NaivePage page = load_page(file);
  // Guards against a page that was found but could not be loaded.
  ASSERT_GT(page.width(), 0u);
  PIX* pix = pix_of(page);
  const int16_t h = handle_of(page);
  // Both rounds use the same handle; the second find replaces the objects of the first.
  for (int connectivity : {4, 8}) {
    SCOPED_TRACE(connectivity);
    StringOpt(connectivity == 8 ? "OBJ_DIAG=1" : nullptr, nullptr, 0);
    ASSERT_EQ(FindObjects(h, 0), 0);
    StringOpt(nullptr, nullptr, 0);
    const QzObjectFilter all{};
    const int32_t n = LocateObjects(h, &all, nullptr, 0);
    // At least one record, so that a page without objects still passes a non-null output.
    std::vector<QzObjectReport> records(static_cast<size_t>(std::max(n, 1)));
    ASSERT_EQ(ReportObjects(h, nullptr, 0, records.data()), 0);
    std::vector<Box4> ours;
    for (int32_t i = 0; i < n; ++i) {
      const QzObjectReport& r = records[static_cast<size_t>(i)];
      ours.emplace_back(r.left, r.top, r.width, r.height);
    }
    // The null second argument asks for the boxes alone, without an image of each component.
    BOXA* boxa = pixConnComp(pix, nullptr, connectivity);
    std::vector<Box4> theirs;
    for (l_int32 i = 0; i < boxaGetCount(boxa); ++i) {
      l_int32 x, y, w, hh;
      boxaGetBoxGeometry(boxa, i, &x, &y, &w, &hh);
      theirs.emplace_back(x, y, w, hh);
    }
    boxaDestroy(&boxa);
    // The two sides number components in their own order, so only the sorted sets of boxes can be
    // compared.
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    EXPECT_EQ(ours.size(), theirs.size());
    EXPECT_TRUE(ours == theirs);
  }
  pixDestroy(&pix);
}

INSTANTIATE_TEST_SUITE_P(Pages, ObjectsLeptonicaTest, testing::ValuesIn(all_pages()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           // GoogleTest needs these names to be unique and free of characters such
                           // as slashes, so the page name can't be used as it stands.
                           return page_test_name(info.param);
                         });
#endif

}  // namespace
}  // namespace qz::test
