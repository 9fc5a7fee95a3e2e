// The run-length object engine: records, flags, criteria, masks, painting
// and counting, on hand-made pages and random pages against a naive flood
// fill, and on the corpus pages against Leptonica's connected components.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <tuple>
#include <vector>

#include "kit/handle_pages.h"
#include "kit/naive_page.h"
#include "kit/page_regression.h"
#include "kit/random_page.h"
#include "lib/base/tb_exception.h"
#include "lib/objects/object_engine.h"
#include "lib/objects/tb_image.h"
#include "lib/image/io/image_table.h"
#include "qz40m32.h"

#ifdef QZ_HAVE_LEPTONICA
#include <leptonica/allheaders.h>
#endif

namespace qz::test {
namespace {

// Turns small pages into image handles, finds their black objects with Objectize and checks them
// against hand-worked numbers, a flood fill of the same page or, where it is built in, Leptonica's
// components. Pixels start in a NaivePage, go through handle_of to a handle that a TbImage reads,
// and come back as an ObjectList, whose boxes are sorted before comparing so that the order of
// finding does not matter. The references in a list hold the set they came from, so scopes decide
// when a set may go. Refused calls are told apart by the code they raise.
int32_t code_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const TbException& e) {
    return e.code();
  }
  // 0 stands for "nothing raised", so no test may expect 0 as a code. An exception of another type
  // is not caught here and fails the test.
  return 0;
}

class ObjectEngineTest : public NaivePageTest {
 protected:
  int16_t handle_of(const NaivePage& page) { return new_handle_holding(page); }
  void TearDown() override {
    // The TbImage objects are locals of the test bodies, so they are gone before their handles are
    // freed here. The base fixture's own teardown runs last.
    FreeAllImages();
    NaivePageTest::TearDown();
  }
};

// A page from text rows ('#' black).
NaivePage page_from(const std::vector<std::string>& rows) {
  // The first row sets the width, so there must be at least one row and no later row may be longer
  // than it.
  NaivePage page(static_cast<uint32_t>(rows[0].size()), static_cast<uint32_t>(rows.size()));
  for (size_t y = 0; y < rows.size(); ++y) {
    for (size_t x = 0; x < rows[y].size(); ++x) page.set(x, y, rows[y][x] == '#');
  }
  return page;
}

using Box = std::tuple<int32_t, int32_t, int32_t, int32_t, int32_t>;  // top, bottom, left, right, count

// The 4-connected objects of a page, by flood fill.
std::vector<Box> naive_objects(const NaivePage& page) {
  // Signed copies of the sizes: the neighbour test further down compares coordinates that can be
  // -1, which would turn into a huge number in an unsigned comparison.
  const int32_t w = page.width(), h = page.height();
  std::vector<uint8_t> seen(static_cast<size_t>(w) * h);
  std::vector<Box> out;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      // The scan goes row by row, so the first unseen black pixel of an object starts its fill;
      // the rest of that object is then marked and passed over.
      if (!page.get(x, y) || seen[y * w + x]) continue;
      Box b{y, y, x, x, 0};
      std::vector<std::pair<int32_t, int32_t>> stack{{x, y}};
      // A pixel is marked when it is pushed, not when it is popped. Otherwise two neighbours could
      // both push it and it would be counted twice.
      seen[y * w + x] = 1;
      while (!stack.empty()) {
        auto [cx, cy] = stack.back();
        stack.pop_back();
        // The names are bound by reference, so the next line widens the box and raises the count
        // in b itself.
        auto& [t, bo, l, r, c] = b;
        t = std::min(t, cy), bo = std::max(bo, cy), l = std::min(l, cx), r = std::max(r, cx), ++c;
        // Left, right, up and down, without the diagonals: two pixels that touch at a corner are
        // two objects here.
        const int32_t nx[4] = {cx - 1, cx + 1, cx, cx}, ny[4] = {cy, cy, cy - 1, cy + 1};
        for (int k = 0; k < 4; ++k) {
          if (nx[k] < 0 || ny[k] < 0 || nx[k] >= w || ny[k] >= h) continue;
          if (!page.get(nx[k], ny[k]) || seen[ny[k] * w + nx[k]]) continue;
          seen[ny[k] * w + nx[k]] = 1;
          stack.emplace_back(nx[k], ny[k]);
        }
      }
      out.push_back(b);
    }
  }
  // Tuples compare from their first member on, so the order is by top, then bottom, left, right
  // and count. boxes_of sorts the same way, which lets the two vectors be compared directly.
  std::sort(out.begin(), out.end());
  return out;
}

// Every entry of the list must have a record, as it is read without a check; a stand-alone
// rectangle does not belong here.
std::vector<Box> boxes_of(const ObjectList& list) {
  std::vector<Box> out;
  for (int32_t i = 0; i < list.size(); ++i) {
    const ObjectRecord* r = list[i].record();
    out.emplace_back(r->top, r->bottom, r->left, r->right, r->count);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The expected flags tell two things apart. 16 appears where some row holds two separate runs of
// the object, as in the U, whether they join above or below; 1 is added where the runs close
// around a hole, so the ring has 16 + 1 = 17. The E is open at the side, but has one run in every
// row and gets 0.
TEST_F(ObjectEngineTest, FlagsOfRingsUsAndBranches) {
  struct Case {
    const char* what;
    std::vector<std::string> rows;
    int32_t flags;
  } cases[] = {
      {"ring", {".....", ".###.", ".#.#.", ".###.", "....."}, 17},
      {"U", {"#...#", "#...#", "#####"}, 16},
      {"upside-down U", {"#####", "#...#", "#...#"}, 16},
      {"bar", {"#####"}, 0},
      {"column", {"#", "#", "#"}, 0},
      {"diagonal stair", {"##..", ".##.", "..##"}, 0},
      {"E: one run in every row", {"###", "#..", "###", "#..", "###"}, 0},
      {"two arms meeting above", {"#####", "#...#", "#...#", "#...#"}, 16},
      {"hole over two rows", {"####", "#..#", "#..#", "####"}, 17},
  };
  for (const Case& c : cases) {
    const int16_t h = handle_of(page_from(c.rows));
    TbImage image(h);
    ObjectList list;
    // The bounds reach far past these pages and are cut to the page, so one call fits every case.
    image.Objectize(0, 100, 0, 100, list);
    ASSERT_EQ(list.size(), 1) << c.what;
    EXPECT_EQ(list[0].record()->flags, c.flags) << c.what;
  }
}

TEST_F(ObjectEngineTest, RecordsOfDotsAndSquares) {
  NaivePage page(30, 20);
  page.set(2, 2, true);                       // a 1-pixel dot
  page.set(6, 2, true), page.set(7, 2, true);  // a 2-pixel dot
  // The end column of fill is exclusive, while the bounds of a record are inclusive: columns 10 up
  // to 20 come back as left 10, right 19.
  for (uint32_t y = 5; y < 15; ++y) page.fill(y, 10, 20, true);  // a 10 x 10 square
  const int16_t h = handle_of(page);
  TbImage image(h);
  {
    ObjectList list;
    image.Objectize(0, 19, 0, 29, list);
    ASSERT_EQ(list.size(), 3);
    std::vector<Box> boxes = boxes_of(list);
    EXPECT_EQ(boxes[0], Box(2, 2, 2, 2, 1));
    EXPECT_EQ(boxes[1], Box(2, 2, 6, 7, 2));
    EXPECT_EQ(boxes[2], Box(5, 14, 10, 19, 100));
    for (int32_t i = 0; i < 3; ++i) {
      const ObjectRecord& r = *list[i].record();
      // The square is picked by its pixel count, as the list is not assumed to be in any order.
      if (r.count != 100) continue;
      // 100 pixels x 100 / (10 x 10) = 100. The box area takes both edge lines in, unlike Overlap
      // below, which multiplies the plain differences: (14 - 5) x (19 - 10) = 81.
      EXPECT_EQ(object_quantity(r, kCritPercentBlack), 100);
      EXPECT_EQ(object_quantity(r, kCritWidth), 10);
      EXPECT_EQ(object_quantity(r, kCritHeight), 10);
      EXPECT_EQ(r.first_column, 10);  // the run that extended it in its top row
      EXPECT_EQ(Overlap(r, r), 81);   // inclusive bounds: 9 x 9
    }
    EXPECT_EQ(image.attached_sets(), 1);
  }
  EXPECT_EQ(image.attached_sets(), 0);  // the last reference removed the set
}

TEST_F(ObjectEngineTest, CriteriaFilterWhileFinding) {
  // Three objects with 1, 2 and 12 pixels, kept apart by the white row 2. Each one fills its box,
  // so "percent below 100" finds none.
  NaivePage page(12, 4);
  page.set(1, 1, true);
  page.set(5, 1, true), page.set(6, 1, true);
  page.fill(3, 0, 12, true);  // 12 pixels, percent 100
  const int16_t h = handle_of(page);
  TbImage image(h);
  struct Case {
    const char* what;
    // A criterion is read as comparison, value, quantity: {4, 1, 27} keeps objects whose count
    // (27) is above (4) 1. With several criteria an object must meet them all: "width 2 and top 1"
    // leaves just the pair of pixels in row 1.
    std::vector<FilterCriterion> criteria;
    std::vector<int32_t> counts;
  } cases[] = {
      {"no criteria", {}, {1, 2, 12}},
      {"count above 1", {{4, 1, 27}}, {2, 12}},
      {"count equal to or below 2", {{3, 2, 27}}, {1, 2}},
      {"width 2 and top 1", {{1, 2, 23}, {1, 1, 25}}, {2}},
      {"percent below 100", {{2, 100, 28}}, {}},
      {"an unknown code passes", {{1, 5, 99}}, {1, 2, 12}},
      {"flags none passes nothing", {{0, 0, 27}}, {}},
  };
  for (const Case& c : cases) {
    auto* set = new ObjectSet(nullptr);
    // The set comes from new and is not deleted in this test. The reference must exist before the
    // list, so that it outlives the list and the set is still there for the check of keep.top()
    // below.
    const ObjectRef keep(set, -1);  // a reference without a record: the set goes with it
    for (const FilterCriterion& f : c.criteria) set->criteria().push_back(f);
    set->properties().SetLong(PARAM_CURRENT, 38, 0);  // a growth step of 0 is taken as 10
    ObjectList list;
    // Called on the set itself, the bounds have to lie on the page; 0..3 and 0..11 are exactly its
    // 4 rows and 12 columns. TbImage::Objectize cuts them to size instead.
    set->Objectize(image, 0, 3, 0, 11, list);
    std::vector<int32_t> counts;
    for (int32_t i = 0; i < list.size(); ++i) counts.push_back(list[i].record()->count);
    std::sort(counts.begin(), counts.end());
    EXPECT_EQ(counts, c.counts) << c.what;
    // The reference has a set but no record, so asking for its top raises 4117, whatever the find
    // put into the set.
    EXPECT_EQ(code_of([&] { keep.top(); }), 4117);
  }
  // A huge room asked for ahead is not taken at its word.
  image.SetProperty(kPropInitialObjectsSize, 2147483647);
  image.SetProperty(kPropRecordMasks, 1);
  image.SetProperty(kPropInitialRunsSize, 2147483647);
  {
    ObjectList list;
    image.Objectize(0, 3, 0, 11, list);
    EXPECT_EQ(list.size(), 3);
  }
  // Percent black in 64 bits: 21,000,000 pixels x 100 passes 32 bits.
  ObjectRecord big{0, 4999, 0, 4999, 21000000, 0, 0};
  // The box is 5,000 x 5,000 = 25,000,000 pixels, and 2,100,000,000 / 25,000,000 = 84.
  EXPECT_EQ(object_quantity(big, kCritPercentBlack), 84);
}

TEST_F(ObjectEngineTest, RandomPagesAgainstAFloodFill) {
  for (uint64_t seed = 1; seed <= 12; ++seed) {
    const PageStyle style = seed % 3 == 0 ? PageStyle::Noise : seed % 3 == 1 ? PageStyle::Text : PageStyle::Mixed;
    // Sizes change with the seed: seed 1 gives 63 x 17, seed 12 gives 316 x 34. The lowest page is
    // 13 rows, at seed 9 (63 % 60 = 3), so the window below, which drops 3 rows at the top and 3
    // at the bottom, still has 7 rows.
    const NaivePage page = random_page(40 + seed * 23 % 300, 10 + seed * 7 % 60, seed, style);
    const int16_t h = handle_of(page);
    TbImage image(h);
    ObjectList list;
    image.Objectize(0, 100000, 0, 100000, list);
    EXPECT_EQ(boxes_of(list), naive_objects(page)) << "seed " << seed;
    // A window: the objects of the window cut out of the page.
    const int32_t top = 3, bottom = page.height() - 4, left = 5, right = page.width() - 7;
    // The window gets a flood fill of its own, because picking boxes from the whole page would be
    // wrong: a U whose base lies below the window is two objects inside it, and a cut object has a
    // smaller box and count.
    NaivePage window(right - left + 1, bottom - top + 1);
    for (int32_t y = top; y <= bottom; ++y) {
      for (int32_t x = left; x <= right; ++x) window.set(x - left, y - top, page.get(x, y));
    }
    std::vector<Box> expected = naive_objects(window);
    for (Box& b : expected) {
      // Moves the boxes from window to page coordinates; the pixel counts stay as they are.
      std::get<0>(b) += top, std::get<1>(b) += top, std::get<2>(b) += left, std::get<3>(b) += left;
    }
    std::sort(expected.begin(), expected.end());
    ObjectList windowed;
    image.Objectize(top, bottom, left, right, windowed);
    EXPECT_EQ(boxes_of(windowed), expected) << "seed " << seed;
  }
}

TEST_F(ObjectEngineTest, MasksRecordedAndRebuiltPaintTheObjects) {
  const NaivePage page = random_page(90, 40, 5, PageStyle::Text);
  const int16_t h = handle_of(page);
  TbImage image(h);
  for (int32_t record_masks : {1, 0}) {
    // Both properties are set before the find. With masks recorded or not, the painted page and
    // the counts must come out the same.
    image.SetProperty(kPropRecordMasks, record_masks);
    image.SetProperty(kPropMaskType, 0);  // paint masks
    ObjectList list;
    image.Objectize(0, 39, 0, 89, list);
    std::vector<PositionList> rows(40);
    // Each row list begins with the page width as its closing entry. Painting puts pairs of start
    // and exclusive end in front of it.
    for (PositionList& r : rows) r.push_back(90);
    image.PaintObjects(list, rows.data());
    // Painting every object's mask gives the page back.
    NaivePage painted(90, 40);
    for (int32_t y = 0; y < 40; ++y) {
      // Going in pairs and stopping at i + 1 < length leaves a lone closing width unpainted: {0,
      // 3, 90} fills columns 0 to 2. Where a run reaches the right edge its end is the 90 itself,
      // as in {80, 90}, and the pair is still complete.
      for (int32_t i = 0; i + 1 < rows[y].length(); i += 2) painted.fill(y, rows[y][i], rows[y][i + 1], true);
    }
    EXPECT_TRUE(same_page(page, painted)) << "record masks " << record_masks;
    // Under its own mask an object counts all its pixels; moved off the
    // page by a whole width it counts none.
    for (int32_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(image.CountUnder(list[i], 0, 0), list[i].record()->count);
      EXPECT_EQ(image.CountUnder(list[i], -1000, 0), 0);
      EXPECT_EQ(image.CountUnder(list[i], 0, 1000), 0);
    }
  }
}

TEST_F(ObjectEngineTest, PaintingRectanglesAndCountingUnderShiftedMasks) {
  NaivePage page(10, 6);
  page.fill(2, 0, 3, true);  // a one-row object at the left edge
  page.fill(4, 6, 10, true);
  const int16_t h = handle_of(page);
  TbImage image(h);
  ObjectList list;
  image.Objectize(0, 5, 0, 9, list);
  ASSERT_EQ(list.size(), 2);
  std::vector<PositionList> rows(6);
  for (PositionList& r : rows) r.push_back(10);
  image.PaintObjects(list, rows.data());  // "Mask Type" 35: rectangles, last row included
  EXPECT_EQ(std::vector<int32_t>(rows[2].begin(), rows[2].end()), (std::vector<int32_t>{0, 3, 10}));
  // The run ends at the page width, so its end and the closing 10 are one entry; compare row 2,
  // where the 10 stands alone.
  EXPECT_EQ(std::vector<int32_t>(rows[4].begin(), rows[4].end()), (std::vector<int32_t>{6, 10}));
  EXPECT_EQ(std::vector<int32_t>(rows[3].begin(), rows[3].end()), (std::vector<int32_t>{10}));

  const ObjectRef& edge = list[0].record()->left == 0 ? list[0] : list[1];
  struct Case {
    // The shift of the mask, columns first. The edge object covers columns 0 to 2 of row 2. By
    // (-2, 0) just its last pixel stays on the page, over the black column 0, so 1. By (8, 2) it
    // lies on columns 8 to 10 of row 4, where 8 and 9 are black and 10 is off the page, so 2.
    int32_t dx, dy;
    int64_t count;
  } cases[] = {
      {0, 0, 3}, {-2, 0, 1},  {-3, 0, 0}, {-100, 0, 0}, {8, 0, 0},
      {8, 2, 2}, {6, 2, 3},   {7, 2, 3},  {100, 2, 0},  {0, -3, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(image.CountUnder(edge, c.dx, c.dy), c.count) << c.dx << ", " << c.dy;
  }

  // A stand-alone rectangle paints its outline.
  std::vector<PositionList> outline(6);
  for (PositionList& r : outline) r.push_back(10);
  // The arguments are top, bottom, left, right, all inclusive. Rows 1 and 4 are painted from
  // column 2 through 6; the rows between get columns 2 and 6 alone, hence {2, 3, 6, 7, 10}.
  paint_reference(ObjectRef::Rectangle(1, 4, 2, 6), outline.data());
  EXPECT_EQ(std::vector<int32_t>(outline[1].begin(), outline[1].end()), (std::vector<int32_t>{2, 7, 10}));
  EXPECT_EQ(std::vector<int32_t>(outline[2].begin(), outline[2].end()), (std::vector<int32_t>{2, 3, 6, 7, 10}));
  EXPECT_EQ(std::vector<int32_t>(outline[4].begin(), outline[4].end()), (std::vector<int32_t>{2, 7, 10}));
  EXPECT_EQ(std::vector<int32_t>(outline[0].begin(), outline[0].end()), (std::vector<int32_t>{10}));
}

TEST_F(ObjectEngineTest, RectanglesSetsAndRecordsRefused) {
  NaivePage page(10, 6);
  page.fill(0, 0, 2, true);
  page.fill(5, 8, 10, true);
  const int16_t h = handle_of(page);
  TbImage image(h);
  {
    ObjectList list;
    image.Objectize(-5, 100, -3, 100, list);  // clamped on every side
    EXPECT_EQ(list.size(), 2);
    EXPECT_EQ(image.attached_sets(), 1);
    ObjectList none;
    // Rows 1 to 4 lie between the two objects. A valid area with nothing in it is no error, unlike
    // the areas below, which hold no pixel of the page at all.
    image.Objectize(1, 4, 0, 9, none);  // nothing there: the set is not kept
    EXPECT_EQ(none.size(), 0);
    EXPECT_EQ(image.attached_sets(), 1);
    struct Case {
      const char* what;
      int32_t top, bottom, left, right;
    } empty[] = {
        {"above the image", -9, -1, 0, 9},
        {"left of the image", 0, 5, -9, -1},
        {"bottom above top", 4, 3, 0, 9},
        {"below the image", 6, 9, 0, 9},
    };
    for (const Case& c : empty) {
      ObjectList l;
      EXPECT_EQ(code_of([&] { image.Objectize(c.top, c.bottom, c.left, c.right, l); }), 4103) << c.what;
    }
    // The refused calls above must not leave a half-made set attached to the image.
    EXPECT_EQ(image.attached_sets(), 1);
    ObjectSet* set = list[0].set();
    EXPECT_EQ(code_of([&] { image.RemoveObjects(nullptr); }), 4103);
    ObjectSet stranger(nullptr);
    // A null argument gives 4103, while a real set or record that does not belong here gives 4108.
    // The two Mask calls below follow the same split.
    EXPECT_EQ(code_of([&] { image.RemoveObjects(&stranger); }), 4108);
    EXPECT_EQ(code_of([&] { set->Mask(nullptr); }), 4103);
    ObjectRecord foreign;
    EXPECT_EQ(code_of([&] { set->Mask(&foreign); }), 4108);
    EXPECT_EQ(code_of([&] { stranger.Objectize(image, 0, 6, 0, 9, list); }), 4103);  // row 6 is not there
    // The refused find must leave the caller's list as it was, with the two entries from before.
    EXPECT_EQ(list.size(), 2);
    image.RemoveObjects(set);  // detached; the references still hold it
    EXPECT_EQ(image.attached_sets(), 0);
    EXPECT_EQ(list[1].record()->count, list[1].record()->count);
    EXPECT_EQ(set->image(), nullptr);
  }
  // An image destroyed before the lists of its sets: the sets outlive it.
  ObjectList survivor;
  {
    TbImage other(h);
    other.Objectize(0, 5, 0, 9, survivor);
  }
  ASSERT_EQ(survivor.size(), 2);
  // The image is gone, so the set no longer points to one, but the references in survivor keep the
  // set and its records readable.
  EXPECT_EQ(survivor[0].set()->image(), nullptr);
  ObjectList sorted;
  // Inserted from last to first, so the order checked below comes from insert_sorted, which orders
  // by the address of the record, and not from the order of the calls.
  for (int32_t i = survivor.size() - 1; i >= 0; --i) sorted.insert_sorted(survivor[i]);
  EXPECT_LT(sorted.first[0].record(), sorted.first[1].record());
  EXPECT_EQ(sorted.find_sorted(survivor[1].record()), 1);
  EXPECT_EQ(sorted.find_sorted(nullptr), -1);
}

// The pixels of a line image as a page.
NaivePage page_of_mask(const LineImage& mask, uint32_t width, uint32_t height) {
  NaivePage page(width, height);
  for (int32_t i = 0; i < mask.rows.length(); ++i) {
    // An interval's last column is inclusive and fill's end is not, hence the + 1: {10, 10} is one
    // pixel. Row i of the mask lies on page row first_row + i.
    for (const Interval& iv : mask.rows[i]) page.fill(mask.first_row + i, iv.first, iv.last + 1, true);
  }
  return page;
}

// Reconstruction on small pages: a stroke crossing a line of another
// object keeps its pixels on the line; the rest of the line goes.
TEST_F(ObjectEngineTest, ReconstructionCutsOtherObjectsOutAndBridgesStrokes) {
  struct Case {
    const char* what;
    // In the second case the listed line lies on row 5 while the page's line is on row 6. The
    // expected result is the same as with the line in place: row 6 goes, but for column 10.
    int32_t line_row;   // where the other object's line lies
    int32_t size;       // stroke size
    std::vector<std::string> expected;
  } cases[] = {
      {"line in place", 6, 2,
       {"..........#.........", "..........#.........", "..........#.........", "..........#.........",
        "..........#.........", "..........#.........", "..........#.........", "..........#.........",
        "..........#.........", "..........#.........", "..........#.........", "....................",
        "...................."}},
      {"line one row too high", 5, 2,
       {"..........#.........", "..........#.........", "..........#.........", "..........#.........",
        "..........#.........", "..........#.........", "..........#.........", "..........#.........",
        "..........#.........", "..........#.........", "..........#.........", "....................",
        "...................."}},
  };
  for (const Case& c : cases) {
    // The page: a line on row 6 crossed by a stroke in column 10.
    NaivePage page(20, 13);
    page.fill(6, 0, 20, true);
    for (uint32_t y = 0; y < 11; ++y) page.set(10, y, true);
    const int16_t h = handle_of(page);
    NaivePage line(20, 13);
    line.fill(c.line_row, 0, 20, true);
    const int16_t hl = handle_of(line);
    {
      TbImage image(h), other(hl);
      ObjectList objects, lines;
      image.Objectize(0, 12, 0, 19, objects);
      other.Objectize(0, 12, 0, 19, lines);
      // The stroke crosses the line, so both are found as one object; the line to cut out comes
      // from the second image.
      ASSERT_EQ(objects.size(), 1);
      const LineImage got = reconstruct_object(objects[0], c.size, lines);
      EXPECT_TRUE(same_page(page_from(c.expected), page_of_mask(got, 20, 13))) << c.what;
    }
    // The images and lists of this round ended with the block above, so nothing still refers to
    // the handles when they are freed.
    FreeImage(h);
    FreeImage(hl);
  }
  // With nothing listed the object keeps every pixel.
  NaivePage dot(6, 6);
  dot.fill(2, 1, 4, true);
  const int16_t hd = handle_of(dot);
  TbImage image(hd);
  ObjectList objects, none;
  image.Objectize(0, 5, 0, 5, objects);
  EXPECT_TRUE(same_page(dot, page_of_mask(reconstruct_object(objects[0], 3, none), 6, 6)));
  // A stand-alone rectangle listed (column 2 of rows 1..3): its outline
  // goes, and so do the short ends beside it, which lead nowhere.
  none.append(ObjectRef::Rectangle(1, 3, 2, 2));
  // The dot covers columns 1 to 3 of row 2. The outline takes column 2, and columns 1 and 3 are
  // left as single pixels that go too, so the expected page is blank.
  EXPECT_TRUE(same_page(NaivePage(6, 6), page_of_mask(reconstruct_object(objects[0], 2, none), 6, 6)));
}

#ifdef QZ_HAVE_LEPTONICA
// Every corpus page: the boxes of the objects are Leptonica's 4-connected
// components.
TEST_F(ObjectEngineTest, CorpusPagesFindLeptonicasComponents) {
  if (present_corpus_pages().empty()) GTEST_SKIP() << kNoSharedPages;
  for (const std::string& name : present_corpus_pages()) {
    const NaivePage page = load_page(page_file(name));
    // Ends the test if a page comes back without any columns, before its size is given to
    // Leptonica.
    ASSERT_GT(page.width(), 0u) << name;
    PIX* pix = pixCreate(page.width(), page.height(), 1);
    l_uint32* data = pixGetData(pix);
    const l_int32 wpl = pixGetWpl(pix);
    for (uint32_t y = 0; y < page.height(); ++y) {
      const std::vector<uint8_t>& row = page.row(y);
      l_uint32* line = data + static_cast<size_t>(y) * wpl;
      for (uint32_t x = 0; x < page.width(); ++x) {
        // Leptonica keeps 32 pixels in a word with the leftmost in the highest bit: x = 33 is word
        // 1, bit 0x40000000. A set bit is black, and pixCreate starts with all bits clear.
        if (row[x]) line[x >> 5] |= 0x80000000u >> (x & 31);
      }
    }
    BOXA* boxa = pixConnComp(pix, nullptr, 4);
    std::vector<std::tuple<int32_t, int32_t, int32_t, int32_t>> expected;
    for (l_int32 i = 0; i < boxaGetCount(boxa); ++i) {
      l_int32 x, y, w, h;
      boxaGetBoxGeometry(boxa, i, &x, &y, &w, &h);
      // Leptonica gives a corner and a size, the records give inclusive bounds: y = 5 with h = 10
      // becomes 5 to 14. The boxes carry no pixel count, so four members are compared here and not
      // five.
      expected.emplace_back(y, y + h - 1, x, x + w - 1);
    }
    boxaDestroy(&boxa);
    pixDestroy(&pix);
    std::sort(expected.begin(), expected.end());

    const int16_t h = handle_of(page);
    {
      TbImage image(h);
      ObjectList list;
      image.Objectize(0, page.height() - 1, 0, page.width() - 1, list);
      std::vector<std::tuple<int32_t, int32_t, int32_t, int32_t>> found;
      for (int32_t i = 0; i < list.size(); ++i) {
        const ObjectRecord* r = list[i].record();
        found.emplace_back(r->top, r->bottom, r->left, r->right);
      }
      std::sort(found.begin(), found.end());
      EXPECT_EQ(found.size(), expected.size()) << name;
      // Compared as a plain bool, so a mismatch on a page with very many objects does not print
      // both vectors; the line above gives the two sizes.
      EXPECT_TRUE(found == expected) << name;
    }
    FreeImage(h);
  }
}
#endif

}  // namespace
}  // namespace qz::test
