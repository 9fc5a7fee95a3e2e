// Grouping and masking the objects kept with an image: GroupObjects on
// hand-made rows of marks, MaskObjects against the bit-per-pixel model on
// random pages, the codes of bad calls, and memory.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "../frame/handles_helpers.h"
#include "kit/random_page.h"
#include "lib/base/memory.h"
#include "lib/objects/object_groups.h"
#include "objects_kit.h"
#include "qz40m32.h"

namespace qz::test {
namespace {

// Finds the objects of small pages, joins them into groups or paints them into another image, and
// checks the outcome against hand-made lists or a per-pixel model. A page goes through handle_of
// to a handle, and FindObjects must run on it before GroupObjects or MaskObjects, which otherwise
// refuse with 4007. Results are read back through reports, page_of or the kept list in the image's
// slot. The tests share the option string, the image table and the memory counts, so options are
// reset and images freed after each test.
class GroupsTest : public ObjectsTest {
 protected:
  void TearDown() override {
    // A test that sets OBJ_DIAG can stop at a failed ASSERT before it takes the option back;
    // without this reset the next test would find its objects with the diagonal rule.
    StringOpt(nullptr, nullptr, 0);
    FreeAllImages();
    ObjectsTest::TearDown();
  }
  static std::vector<QzObjectReport> reports(int16_t h) {
    const QzObjectFilter all{};
    // The first call, without room for numbers, gives the count, and the vector is sized from it
    // because ReportObjects is not told how much room there is. A negative result, from a bad
    // handle for example, ends as an empty vector.
    const int32_t n = LocateObjects(h, &all, nullptr, 0);
    std::vector<QzObjectReport> r(static_cast<size_t>(n > 0 ? n : 0));
    if (n > 0) {
      EXPECT_EQ(ReportObjects(h, nullptr, 0, r.data()), 0);
    }
    return r;
  }
};

// 5 x 5 marks with their top left corners at the given points.
NaivePage marks(uint32_t width, uint32_t height, const std::vector<std::pair<int, int>>& at) {
  // The points are x, then y, and the caller must keep the marks on the page: a mark at x = 30
  // covers columns 30 to 34, which fits a width of 40.
  NaivePage page(width, height);
  for (auto [x, y] : at) {
    for (int r = 0; r < 5; ++r) page.fill(static_cast<uint32_t>(y + r), x, x + 5, true);
  }
  return page;
}

// The parts of a report that the grouping test compares. Group 0 means that the object belongs to
// no group.
struct Box {
  int left, top, width, height;
  uint32_t group;
  bool operator==(const Box&) const = default;
};
// Lets gtest print a readable box when a comparison fails. It is found through the type of its
// argument, so it has to stay in the namespace of Box.
std::ostream& operator<<(std::ostream& os, const Box& b) {
  return os << "(" << b.left << "," << b.top << " " << b.width << "x" << b.height << " g"
            << b.group << ")";
}

TEST_F(GroupsTest, MarksJoinWithinTheReaches) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> marks;
    int16_t h_reach, v_reach;
    // Object numbers, counted from 1; empty stands for all objects. The order given does not set
    // the group numbers: with {3, 1} the left mark still gets group 1 and the right one group 2.
    std::vector<uint32_t> selection;
    // A group's box encloses its members: marks at 0, 15 and 30 give left 0 and width 30 + 5 = 35.
    // A mark that joins nothing still gets a group of its own, so three marks out of reach make
    // six entries.
    std::vector<Box> objects;  // after grouping: the marks, then the groups
  } cases[] = {
      {"three 10 apart, reach 12",
       {{0, 1}, {15, 1}, {30, 1}},
       12, 0, {},
       {{0, 1, 5, 5, 1}, {15, 1, 5, 5, 1}, {30, 1, 5, 5, 1}, {0, 1, 35, 5, 1}}},
      {"three 10 apart, reach 8",
       {{0, 1}, {15, 1}, {30, 1}},
       8, 0, {},
       {{0, 1, 5, 5, 1}, {15, 1, 5, 5, 2}, {30, 1, 5, 5, 3},
        {0, 1, 5, 5, 1}, {15, 1, 5, 5, 2}, {30, 1, 5, 5, 3}}},
      {"without the middle mark, reach 12",
       {{0, 1}, {15, 1}, {30, 1}},
       12, 0, {3, 1},
       {{0, 1, 5, 5, 1}, {15, 1, 5, 5, 0}, {30, 1, 5, 5, 2}, {0, 1, 5, 5, 1}, {30, 1, 5, 5, 2}}},
      {"without the middle mark, reach 25",
       {{0, 1}, {15, 1}, {30, 1}},
       25, 0, {1, 3},
       {{0, 1, 5, 5, 1}, {15, 1, 5, 5, 0}, {30, 1, 5, 5, 1}, {0, 1, 35, 5, 1}}},
      // A mark 6 lines below the first's last line joins with a vertical
      // reach of 6, not of 5.
      {"below, vertical reach 6", {{0, 0}, {0, 10}}, 0, 6, {},
       {{0, 0, 5, 5, 1}, {0, 10, 5, 5, 1}, {0, 0, 5, 15, 1}}},
      {"below, vertical reach 5", {{0, 0}, {0, 10}}, 0, 5, {},
       {{0, 0, 5, 5, 1}, {0, 10, 5, 5, 2}, {0, 0, 5, 5, 1}, {0, 10, 5, 5, 2}}},
      // Leftward: a mark lower and 15 to the left of the seed.
      {"leftward within reach", {{20, 0}, {0, 2}}, 15, 2, {},
       {{20, 0, 5, 5, 1}, {0, 2, 5, 5, 1}, {0, 0, 25, 7, 1}}},
      {"leftward beyond reach", {{20, 0}, {0, 2}}, 14, 2, {},
       {{20, 0, 5, 5, 1}, {0, 2, 5, 5, 2}, {20, 0, 5, 5, 1}, {0, 2, 5, 5, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int16_t h = handle_of(marks(40, 20, c.marks));
    ASSERT_EQ(FindObjects(h, 0), 0);
    ASSERT_EQ(GroupObjects(h, c.h_reach, c.v_reach, c.selection.empty() ? nullptr : c.selection.data(),
                           static_cast<uint32_t>(c.selection.size()), 7),
              0);
    const std::vector<QzObjectReport> r = reports(h);
    std::vector<Box> got;
    for (const QzObjectReport& o : r) got.push_back({o.left, o.top, o.width, o.height, o.group});
    EXPECT_EQ(got, c.objects);
    const size_t marks_count = c.marks.size();
    std::set<uint32_t> groups;
    for (size_t i = marks_count; i < r.size(); ++i) {
      // The plus makes a plain value of the field, so gtest binds to a copy and prints a number. A
      // group entry shows 64 in its flags and no pixels or runs of its own.
      EXPECT_EQ(+r[i].flags, 64);
      EXPECT_EQ(+r[i].pixels, 0);
      EXPECT_EQ(+r[i].longest_run, 0);
      groups.insert(uint32_t{r[i].group});
    }
    QzImageStat stat{};
    ASSERT_EQ(ImageStat(h, &stat, 0), 0);
    // Marks and groups are counted together here, while last_object_id follows the groups: three
    // joined marks give 4 entries and the value 1.
    EXPECT_EQ(stat.object_count, static_cast<int32_t>(r.size()));
    EXPECT_EQ(stat.last_object_id, static_cast<int32_t>(groups.size()));
    // A second run finds every object grouped and makes no group.
    ASSERT_EQ(GroupObjects(h, 50, 50, c.selection.empty() ? nullptr : c.selection.data(),
                           static_cast<uint32_t>(c.selection.size()), 0),
              0);
    EXPECT_EQ(reports(h).size(), r.size());
    ASSERT_EQ(FreeImage(h), 0);
  }
}

TEST_F(GroupsTest, GroupingCodesAndMemory) {
  const NaivePage page = random_page(200, 80, 5, PageStyle::Text);
  // Taken before the image exists, so that the comparison at the end covers the image, its object
  // list and the groups.
  const size_t blocks = mem_count_blocks();
  const int16_t h = handle_of(page);
  EXPECT_EQ(GroupObjects(h, 3, 3, nullptr, 0, 0), -1);
  EXPECT_EQ(TbError(), 4007);
  ASSERT_EQ(FindObjects(h, 0), 0);
  // The state that every failed call below has to leave in place; it is read before the first
  // refused reach.
  const std::vector<QzObjectReport> before = reports(h);
  EXPECT_EQ(GroupObjects(h, -1, 3, nullptr, 0, 0), -1);
  EXPECT_EQ(TbError(), 4006);
  EXPECT_EQ(GroupObjects(h, 3, -1, nullptr, 0, 0), -1);
  EXPECT_EQ(TbError(), 4006);
  EXPECT_EQ(GroupObjects(-1, 3, 3, nullptr, 0, 0), -1);
  EXPECT_EQ(TbError(), 4005);
  // A failed allocation leaves the objects as they were.
  fail_each_allocation([&] { return GroupObjects(h, 4, 2, nullptr, 0, 0); },
                       [&](long k) {
                         const std::vector<QzObjectReport> now = reports(h);
                         EXPECT_EQ(now.size(), before.size()) << k;
                       });
  // More entries than before means that the run of failing allocations ended with a call that went
  // through and added the groups.
  EXPECT_GT(reports(h).size(), before.size());
  EXPECT_EQ(work_blocks(), 0u);
  ASSERT_EQ(FreeImage(h), 0);
  EXPECT_EQ(mem_count_blocks(), blocks);
}

// ---- Masks --------------------------------------------------------------------

// The model of MaskObjects: each listed object's box or its own pixels
// (its component in the page) in colour.
NaivePage naive_mask(NaivePage dest, const NaivePage& source, bool diagonal,
                     const std::vector<BlackObject>& list, const std::vector<uint32_t>& numbers,
                     int kind, bool black) {
  std::vector<int> labels;
  naive_objects(source, diagonal, &labels);
  for (uint32_t n : numbers) {
    const BlackObject& o = list[n];
    // Kind 5 paints an object's own pixels and kind 1 its box. Kind 4 decides for each object: its
    // pixels if bit 1 or bit 8 of the flags is set (the mask 9), its box otherwise.
    const bool shape = kind == 5 || (kind == 4 && (o.flags & 9));
    if (!shape) {
      // The bottom line of a record is inclusive but its right column is exclusive, so right goes
      // to fill unchanged.
      for (int y = std::max<int>(o.top, 0); y <= o.bottom && y < static_cast<int>(dest.height()); ++y) {
        dest.fill(static_cast<uint32_t>(y), o.left, o.right, black);
      }
      continue;
    }
    // The seed is a column in the object's top row that belongs to the object. The corner of the
    // box would not do, as it can be white or part of another object.
    const int label = labels[static_cast<size_t>(o.top) * source.width() + static_cast<size_t>(o.seed)];
    for (uint32_t y = 0; y < source.height(); ++y) {
      for (uint32_t x = 0; x < source.width(); ++x) {
        // Source coordinates are used in the destination as they are, so it must be at least as
        // large as the source.
        if (labels[static_cast<size_t>(y) * source.width() + x] == label) dest.set(x, y, black);
      }
    }
  }
  return dest;
}

TEST_F(GroupsTest, MasksAgreeWithTheModel) {
  for (uint64_t seed = 1; seed <= 8; ++seed) {
    const bool diagonal = seed % 2 == 0;
    const NaivePage page = random_page(150 + static_cast<uint32_t>(seed) * 9, 60, seed,
                                       seed % 3 == 0 ? PageStyle::Noise : PageStyle::Text);
    const int16_t src = handle_of(page);
    // The option matters while FindObjects runs, and the same flag goes to the model, so both join
    // pixels across corners or neither does.
    StringOpt(diagonal ? "OBJ_DIAG=1" : nullptr, nullptr, 0);
    ASSERT_EQ(FindObjects(src, 0), 0);
    StringOpt(nullptr, nullptr, 0);
    const ImageObjects& kept = image_slot(src)->object_state;
    const std::vector<BlackObject> list(kept.list, kept.list + kept.count);
    std::vector<uint32_t> all, some;
    // Entry 0 of the kept list is not an object, so numbers start at 1. The second list leaves out
    // 1, 4, 7 and so on, which shows that unlisted objects stay unpainted.
    for (uint32_t n = 1; n < list.size(); ++n) {
      all.push_back(n);
      if (n % 3 != 1) some.push_back(n);
    }
    // A destination larger than the source, partly black.
    NaivePage dest(page.width() + 7, page.height() + 3);
    // Every fourth row is black, so white painting shows on those rows and black painting on the
    // others.
    for (uint32_t y = 0; y < dest.height(); y += 4) dest.fill(y, 0, dest.width(), true);
    for (int kind : {1, 4, 5}) {
      for (bool white : {false, true}) {
        for (bool listed : {false, true}) {
          SCOPED_TRACE(testing::Message() << "seed " << seed << " mode " << kind << (white ? " white" : "")
                                          << (listed ? " listed" : " all"));
          const int16_t d = handle_of(dest);
          // 16 added to the kind paints in white: kind 5 becomes 21, the mode used below for the
          // image masked with itself.
          const uint16_t mode = static_cast<uint16_t>(kind | (white ? 16 : 0));
          ASSERT_EQ(MaskObjects(d, src, listed ? some.data() : nullptr,
                                listed ? static_cast<uint32_t>(some.size()) : 0, mode),
                    0);
          EXPECT_TRUE(same_page(naive_mask(dest, page, diagonal, list, listed ? some : all, kind, !white),
                                page_of(d)));
          ASSERT_EQ(FreeImage(d), 0);
        }
      }
    }
    // Into itself: white shapes take the objects out.
    ASSERT_EQ(MaskObjects(src, src, some.data(), static_cast<uint32_t>(some.size()), 21), 0);
    // The model takes its destination by value and reads the shapes from the untouched page. The
    // library has to give the same result although it paints into the image whose shapes it is
    // using.
    EXPECT_TRUE(same_page(naive_mask(page, page, diagonal, list, some, 5, false), page_of(src)));
    EXPECT_EQ(work_blocks(), 0u);
    ASSERT_EQ(FreeImage(src), 0);
  }
}

TEST_F(GroupsTest, MaskingAGroupTransfersItsMembers) {
  const NaivePage page = marks(40, 20, {{0, 1}, {15, 1}, {30, 1}, {0, 12}});
  const int16_t src = handle_of(page);
  ASSERT_EQ(FindObjects(src, 0), 0);
  ASSERT_EQ(GroupObjects(src, 12, 0, nullptr, 0, 0), 0);
  const int16_t d = handle_of(NaivePage(40, 20));
  const uint32_t first_group[] = {5};
  ASSERT_EQ(MaskObjects(d, src, first_group, 1, 5), 0);
  EXPECT_TRUE(same_page(marks(40, 20, {{0, 1}, {15, 1}, {30, 1}}), page_of(d)));
  ASSERT_EQ(MaskObjects(d, src, first_group, 1, 1), 0);
  NaivePage box(40, 20);
  for (uint32_t y = 1; y <= 5; ++y) box.fill(y, 0, 35, true);
  EXPECT_TRUE(same_page(box, page_of(d)));
}

TEST_F(GroupsTest, MaskCodesLeaveTheDestinationAsItWas) {
  const NaivePage page = random_page(120, 50, 9, PageStyle::Text);
  const int16_t src = handle_of(page);
  const int16_t bare = handle_of(page);
  ASSERT_EQ(FindObjects(src, 0), 0);
  // The count includes the unused entry 0, so the last valid number is count - 1 and count itself
  // is the first one refused.
  const int32_t count = image_slot(src)->object_state.count;
  const NaivePage before(120, 50);
  const int16_t d = handle_of(before);
  const int16_t small = handle_of(NaivePage(119, 50));
  const int16_t low = handle_of(NaivePage(120, 49));
  // A valid number comes before the bad one: the list has to be checked to its end before anything
  // is painted, or object 1 would show in the destination.
  const uint32_t beyond[] = {1, static_cast<uint32_t>(count)};
  struct Case {
    const char* name;
    int16_t dest, source;
    const uint32_t* numbers;
    uint32_t n;
    // Modes 0 and 16 name no kind and give 4006; 16 is the colour bit alone. Kinds other than 1, 4
    // and 5 give 4002, with the colour bit or without it (19 = 16 + 3).
    uint16_t mode;
    int code;
  } cases[] = {
      {"source without objects", d, bare, nullptr, 0, 1, 4007},
      {"narrower destination", small, src, nullptr, 0, 1, 4013},
      {"lower destination", low, src, nullptr, 0, 5, 4013},
      {"mode 0", d, src, nullptr, 0, 0, 4006},
      {"mode 16", d, src, nullptr, 0, 16, 4006},
      {"mode 2", d, src, nullptr, 0, 2, 4002},
      {"mode 3", d, src, nullptr, 0, 3, 4002},
      {"mode 6", d, src, nullptr, 0, 6, 4002},
      {"mode 19", d, src, nullptr, 0, 19, 4002},
      {"mode 65535", d, src, nullptr, 0, 65535, 4002},
      {"number not below the count", d, src, beyond, 2, 1, 4011},
      {"number far beyond", d, src, beyond + 1, 1, 5, 4011},
      {"bad destination", -1, src, nullptr, 0, 1, 4005},
      {"bad source", d, 1000, nullptr, 0, 1, 4005},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MaskObjects(c.dest, c.source, c.numbers, c.n, c.mode), -1);
    EXPECT_EQ(TbError(), c.code);
    EXPECT_TRUE(same_page(before, page_of(d)));
  }
  // Out of memory at any point leaves the destination as it was.
  fail_each_allocation([&] { return MaskObjects(d, src, nullptr, 0, 4); },
                       [&](long k) { EXPECT_TRUE(same_page(before, page_of(d))) << k; });
  // The last call of the run above had the memory it needed, so the destination is now painted.
  EXPECT_FALSE(page_of(d) == before);
  EXPECT_EQ(work_blocks(), 0u);
}

TEST_F(GroupsTest, DeletedRecordsAreSkippedAndPaintingIsClipped) {
  const NaivePage page = marks(40, 20, {{0, 1}, {15, 1}, {30, 12}});
  const int16_t src = handle_of(page);
  ASSERT_EQ(FindObjects(src, 0), 0);
  BlackObject& gone = image_slot(src)->object_state.list[2];
  // Marks object 2 as deleted directly in the kept list; its number stays in use, so the mark at
  // (30, 12) is still number 3.
  gone.left = gone.top = kDeletedMark;
  const int16_t d = handle_of(NaivePage(40, 20));
  for (uint16_t mode : {1, 4, 5}) {
    // The three modes paint into the same destination without clearing it. That works because the
    // marks are solid squares, for which box and pixels are the same.
    ASSERT_EQ(MaskObjects(d, src, nullptr, 0, mode), 0) << mode;
    EXPECT_TRUE(same_page(marks(40, 20, {{0, 1}, {30, 12}}), page_of(d))) << mode;
  }
  // The source becomes 8 columns narrower and 4 lines lower after the
  // find: the boxes reach beyond it and are painted only as far as the
  // image goes.
  NaivePage cut(32, 16);
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 0; x < 32; ++x) cut.set(x, y, page.get(x, y));
  }
  ImageRecord* record = image_slot(src);
  // The old bitmap is freed while the record still points to it; after the next line it could no
  // longer be reached.
  free_bitmap(record->bitmap, true);
  record->bitmap = cut.to_bitmap();
  set_bitmap_owner(record->bitmap, kKeepId);
  mem_set_owner_id(record->bitmap, kKeepId);
  const uint32_t last[] = {3};
  ASSERT_EQ(MaskObjects(src, src, last, 1, 1), 0);
  NaivePage want = marks(32, 16, {{0, 1}, {15, 1}});
  for (uint32_t y = 12; y < 16; ++y) want.fill(y, 30, 32, true);
  EXPECT_TRUE(same_page(want, page_of(src)));
  ASSERT_EQ(MaskObjects(src, src, last, 1, 5), 0);
  EXPECT_TRUE(same_page(want, page_of(src)));
}

TEST_F(GroupsTest, FreeingTheImageAfterGroupingLeavesNoBlock) {
  // Counted before the image is made; the same number after FreeImage shows that the object list
  // and the groups went with the image.
  const size_t blocks = mem_count_blocks();
  const int16_t h = handle_of(random_page(300, 90, 17, PageStyle::Text));
  ASSERT_EQ(FindObjects(h, 0), 0);
  ASSERT_EQ(GroupObjects(h, 6, 3, nullptr, 0, 0), 0);
  ASSERT_EQ(FreeImage(h), 0);
  EXPECT_EQ(mem_count_blocks(), blocks);
  EXPECT_EQ(work_blocks(), 0u);
}

}  // namespace
}  // namespace qz::test
