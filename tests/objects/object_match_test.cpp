// Object services: sorting by key (placeholder and tall list kept right),
// snapshots, matching an object against an image (hand-made pages and
// random pages against a naive matcher) and the proximity of objects
// (hand-made rows and random boxes against a naive neighbour search).
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <vector>

#include "kit/random_page.h"
#include "lib/base/errors.h"
#include "lib/base/memory.h"
#include "lib/objects/object_match.h"
#include "objects_kit.h"

namespace qz::test {
namespace {

BlackObject box(int left, int top, int right, int bottom, uint32_t group = 0) {
  BlackObject o;
  o.left = static_cast<int16_t>(left);
  o.top = static_cast<int16_t>(top);
  o.right = static_cast<int16_t>(right);
  o.bottom = static_cast<int16_t>(bottom);
  o.group = group;
  o.pixels = 1;
  return o;
}

// The group is the largest unsigned value, so a sort by group that took this record in would carry
// it to the end. That makes key 0 the case that shows whether index 0 is really left out of the
// sort.
BlackObject placeholder() {
  BlackObject p = box(-1, -1, 0, 0, 0xFFFFFFFFu);
  return p;
}

class ObjectMatchTest : public ObjectsTest {
 protected:
  // The snapshot slots must be emptied first: some tests end with slots still filled, and the base
  // class then checks that no block is left.
  void TearDown() override {
    objects_snapshots_free();
    ObjectsTest::TearDown();
  }
};

// ---- Sorting --------------------------------------------------------------

TEST_F(ObjectMatchTest, SortsByEachKeyKeepingPlaceholderAndTallList) {
  struct Case {
    int key;
    std::vector<int> order;  // expected lefts after sorting
  };
  // (left, top, group): lefts are unique so the order can be named by them.
  const std::vector<std::tuple<int, int, uint32_t>> items = {
      {50, 10, 2}, {10, 30, 1}, {30, 20, 2}, {20, 5, 3}, {40, 25, 1}};
  // Key 0 orders by group then top, key 1 by top, key 2 by group then left, key 3 by left. For key
  // 2, group 1 gives 10, 40, group 2 gives 30, 50 and group 3 gives 20.
  const Case cases[] = {
      {0, {40, 10, 50, 30, 20}},  // group 1: tops 25, 30; group 2: tops 10, 20; group 3
      {1, {20, 50, 30, 40, 10}},
      {2, {10, 40, 30, 50, 20}},
      {3, {10, 20, 30, 40, 50}},
  };
  for (const Case& c : cases) {
    std::vector<BlackObject> list = {placeholder()};
    for (auto [left, top, group] : items) list.push_back(box(left, top, left + 5, top + 5, group));
    // The tall list names the objects at 50 and 20.
    std::vector<int32_t> tall = {1, 4};
    // The tall list holds indices, so the sort has to rewrite them as the records move. With key 0
    // the objects at 50 and 20 go from indices 1 and 4 to 3 and 5.
    sort_objs(list.data(), static_cast<int32_t>(list.size()), tall.data(), 2, c.key);
    EXPECT_EQ(list[0].left, -1) << "key " << c.key;
    std::vector<int> lefts;
    for (size_t i = 1; i < list.size(); ++i) lefts.push_back(list[i].left);
    EXPECT_EQ(lefts, c.order) << "key " << c.key;
    // Each tall entry follows its own object and the entries are not put in order themselves: with
    // key 3 the list becomes {5, 2}.
    EXPECT_EQ(list[tall[0]].left, 50) << "key " << c.key;
    EXPECT_EQ(list[tall[1]].left, 20) << "key " << c.key;
  }
  // Signed coordinates: a negative top sorts first; the group compares
  // unsigned.
  std::vector<BlackObject> plain = {box(0, 5, 1, 6, 0x80000000u), box(1, -3, 2, 0, 1)};
  // This call has no placeholder rule: index 0 takes part in the sort like the other record.
  sort_object_array(plain.data(), 2, 1);
  EXPECT_EQ(plain[0].top, -3);
  sort_object_array(plain.data(), 2, 0);
  // The record with group 1 already stands first here, so the order must stay. A signed compare
  // would read 0x80000000 as negative and swap the two.
  EXPECT_EQ(plain[1].group, 0x80000000u);
}

TEST_F(ObjectMatchTest, BadSortKeyLeavesThroughTheErrorExit) {
  // The records start in descending order of left and top, so a sort by either before the key is
  // refused would show in list[0].
  std::vector<BlackObject> list = {box(3, 3, 4, 4), box(1, 1, 2, 2)};
  // -1 and 4 lie just outside the valid keys 0..3.
  for (int key : {-1, 4, 99}) {
    EXPECT_THROW(sort_object_array(list.data(), 2, key), LongJump);
    clear_abort_state();
    EXPECT_THROW(sort_objs(list.data(), 2, nullptr, 0, key), LongJump);
    clear_abort_state();
    EXPECT_EQ(list[0].left, 3);  // unchanged
  }
  EXPECT_NE(shown.find("BAD VALUE TO sort_objs"), std::string::npos) << shown;
}

// ---- Snapshots ------------------------------------------------------------

TEST_F(ObjectMatchTest, SnapshotsCopyAndHandBackTheLists) {
  std::vector<BlackObject> list = {placeholder(), box(1, 2, 3, 4), box(5, 6, 7, 8)};
  std::vector<int32_t> tall = {2};
  // A null list or a count of zero is refused and uses up no slot, which is why the first good
  // snapshot below still gets slot 0.
  EXPECT_EQ(objects_snapshot(nullptr, 3, nullptr, 0), -1);
  EXPECT_EQ(objects_snapshot(list.data(), 0, nullptr, 0), -1);
  const int slot = objects_snapshot(list.data(), 3, tall.data(), 1);
  ASSERT_EQ(slot, 0);
  list[1].left = 99;  // the copy does not follow its source
  ObjectListsCopy copy;
  // Three slots that cannot be restored: an empty one, a negative one and one past the last. Each
  // returns -1 and leaves the caller's copy untouched, so records is still null afterwards.
  EXPECT_EQ(objects_restore(slot + 1, copy), -1);
  EXPECT_EQ(objects_restore(-1, copy), -1);
  EXPECT_EQ(objects_restore(kSnapshotSlots, copy), -1);
  EXPECT_EQ(copy.records, nullptr);
  ASSERT_EQ(objects_restore(slot, copy), 0);
  ASSERT_NE(copy.records, nullptr);
  EXPECT_EQ(copy.count, 3);
  EXPECT_EQ(copy.capacity, 3);
  EXPECT_EQ(copy.records[1].left, 1);
  EXPECT_EQ(copy.records[2].bottom, 8);
  ASSERT_EQ(copy.tall_count, 1);
  EXPECT_EQ(copy.tall[0], 2);
  // The restored blocks now belong to the caller and carry the keep id. Both records and tall have
  // to be released with mem_free.
  EXPECT_EQ(mem_owner_id(copy.records), kKeepId);
  // Restoring empties the slot, so a second try fails. It must also leave copy alone, since its
  // two pointers are freed right after.
  EXPECT_EQ(objects_restore(slot, copy), -1);  // given back once
  mem_free(copy.records);
  mem_free(copy.tall);

  // Twenty slots, then none; a restored slot is free again.
  for (int i = 0; i < kSnapshotSlots; ++i) EXPECT_EQ(objects_snapshot(list.data(), 3, nullptr, 0), i);
  // With every slot taken the call returns -1 instead of overwriting an older snapshot.
  EXPECT_EQ(objects_snapshot(list.data(), 3, nullptr, 0), -1);
  EXPECT_EQ(objects_snapshots_used(), kSnapshotSlots);
  ObjectListsCopy again;
  ASSERT_EQ(objects_restore(7, again), 0);
  // A snapshot made without a tall list comes back with a null pointer and a zero count, so only
  // records needs freeing.
  EXPECT_EQ(again.tall, nullptr);
  EXPECT_EQ(again.tall_count, 0);
  mem_free(again.records);
  // Slot 7 is the only free one at this point, so the new snapshot must land there.
  EXPECT_EQ(objects_snapshot(list.data(), 3, nullptr, 0), 7);
  // The rest go with objects_snapshots_free (TearDown checks no block is left).
}

// ---- Matching -------------------------------------------------------------

// The objects of a page, found by the landed finder.
struct Found {
  // Index 0 is the finder's placeholder. Real objects start at 1, so a vector index is also the
  // object number that match_object takes.
  std::vector<BlackObject> list;
};
Found find_on(const NaivePage& page) {
  BitmapHeader* image = page.to_bitmap();
  find_objects(image, 0, nullptr);
  free_naive_bitmap(image);
  Found f;
  const ObjectTables& t = object_tables();
  // The records are copied out because the finder's tables are shared: the next find_on would
  // replace what they hold.
  f.list.assign(t.list, t.list + t.count);
  return f;
}

// The matcher written out pixel by pixel, straight from its definition.
MatchResult naive_match(const NaivePage& a, const BlackObject& o, const NaivePage& b, int x, int y,
                        int r, int t, int64_t total) {
  // Columns outside b are white, but lines outside it repeat the first or last line. The height
  // test must come before the clamp, whose upper bound would otherwise be -1, below its lower
  // bound.
  auto black_b = [&](int64_t col, int64_t line) {
    if (b.height() == 0 || col < 0 || col >= b.width()) return false;
    line = std::clamp<int64_t>(line, 0, b.height() - 1);
    return b.get(static_cast<uint32_t>(col), static_cast<uint32_t>(line));
  };
  // A pixel earns t + 1 on black and one less for each step to the nearest black in a straight
  // line along its row or column. With t = 3, black underneath gives 4 and black two columns away
  // gives 2; black that is only diagonal to it gives 0.
  auto cell = [&](int64_t col, int64_t line) -> int64_t {
    if (black_b(col, line)) return t + 1;
    for (int d = 1; d <= t; ++d)
      if (black_b(col - d, line) || black_b(col + d, line) || black_b(col, line - d) ||
          black_b(col, line + d))
        return t + 1 - d;
    return 0;
  };
  // Every black pixel of page a inside the object's box is counted, even one that belongs to
  // another object lying in that box. The sum can therefore exceed what the object's own pixels
  // could earn.
  auto score = [&](int dx, int dy) {
    int64_t s = 0;
    for (int row = o.top; row <= o.bottom && row < static_cast<int>(a.height()); ++row)
      for (int col = o.left; col < o.right; ++col)
        if (a.get(col, row)) s += cell(x + (col - o.left) + dx, y + (row - o.top) + dy);
    return s;
  };
  int64_t best = score(0, 0);
  int bx = 0, by = 0;
  // Climbs one axis while the other stays at its current best, and stops at the first offset that
  // is not strictly better. An equal score does not move the place, and a better one beyond a dip
  // is not found.
  auto walk = [&](bool along_x, int start, int dir) {
    bool moved = false;
    // The range is measured from the place the caller gave, not from the best offset so far, so
    // the result stays within r on each axis.
    for (int v = start; v >= -r && v <= r; v += dir) {
      const int64_t s = along_x ? score(v, by) : score(bx, v);
      if (s <= best) break;
      best = s;
      (along_x ? bx : by) = v;
      moved = true;
    }
    return moved;
  };
  // The order is part of the result, because each walk starts from what the last one found: right,
  // else left; up, else down; then columns once more with left tried first. Changing it can end on
  // another local best. With r = 0 only the given place is scored.
  if (r > 0) {
    if (!walk(true, 1, 1)) walk(true, -1, -1);
    if (!walk(false, -1, -1)) walk(false, 1, 1);
    // The second column pass starts beside the column already reached, since the change of line
    // may have made a neighbouring column better.
    const int from = bx;
    if (!walk(true, from - 1, -1)) walk(true, from + 1, 1);
  }
  MatchResult m;
  m.x = static_cast<int16_t>(x + bx);
  m.y = static_cast<int16_t>(y + by);
  // Full marks are total * (t + 1), and the division rounds down: 5 points for 8 pixels with t = 3
  // give 500 / 32 = 15. The cap is needed because the sum may exceed full marks.
  m.score = static_cast<int16_t>(std::min<int64_t>(100, best * 100 / (total * (t + 1))));
  return m;
}

// Returns match_object's result code. Both images are built and freed here on each call, so a test
// that needs a null image or list has to call match_object itself.
int match(MatchResult& m, const NaivePage& a, const Found& f, int64_t number, const NaivePage& b,
          int x, int y, int r, int t) {
  BitmapHeader* ia = a.to_bitmap();
  BitmapHeader* ib = b.to_bitmap();
  const int rc = match_object(m, ia, f.list.data(), static_cast<int32_t>(f.list.size()), number,
                              ib, x, y, r, t);
  free_naive_bitmap(ia);
  free_naive_bitmap(ib);
  return rc;
}

TEST_F(ObjectMatchTest, ObjectFindsItsOwnPlaceInAnIdenticalImage) {
  const NaivePage page = page_of({
      "..........................",
      "..###.........#####.......",
      "..#.#.........#...#.......",
      "..###.........#####.......",
      "...........##.............",
      "...........##.............",
      "..........................",
  });
  const Found f = find_on(page);
  ASSERT_EQ(f.list.size(), 4u);
  for (size_t n = 1; n < f.list.size(); ++n) {
    const BlackObject& o = f.list[n];
    // The pairs cover no search at all, ordinary values and tolerances far wider than the page.
    // The object's own place must win with full marks in each.
    for (auto [r, t] : {std::pair{0, 0}, {3, 1}, {5, 4}, {2, 127}, {1, 300}}) {
      MatchResult m;
      ASSERT_EQ(match(m, page, f, static_cast<int64_t>(n), page, o.left, o.top, r, t), 0);
      EXPECT_EQ(m.x, o.left) << "object " << n << " r " << r << " t " << t;
      EXPECT_EQ(m.y, o.top) << "object " << n << " r " << r << " t " << t;
      EXPECT_EQ(m.score, 100) << "object " << n << " r " << r << " t " << t;
    }
  }
}

TEST_F(ObjectMatchTest, SearchMovesToTheShiftedObjectWithinRange) {
  const NaivePage a = page_of({
      "..........",
      "..####....",
      "..####....",
      "..........",
      "..........",
      "..........",
  });
  NaivePage b(10, 6);
  for (uint32_t yy = 3; yy <= 4; ++yy) b.fill(yy, 5, 9, true);  // moved by (3, 2)
  const Found f = find_on(a);
  ASSERT_EQ(f.list.size(), 2u);
  MatchResult m;
  // By the scoring in naive_match, the start earns 5 of 32 points. Steps to the right give 10, 15
  // and 20, and a fourth drops to 15; up is worse, then two steps down give 28 and 32.
  ASSERT_EQ(match(m, a, f, 1, b, 2, 1, 4, 3), 0);
  EXPECT_EQ(m.x, 5);
  EXPECT_EQ(m.y, 3);
  EXPECT_EQ(m.score, 100);
  // Range 0 scores only the place given: the object lies 3 columns off.
  ASSERT_EQ(match(m, a, f, 1, b, 2, 1, 0, 3), 0);
  EXPECT_EQ(m.x, 2);
  EXPECT_EQ(m.y, 1);
  EXPECT_LT(m.score, 100);
  // Tolerance 0: only black on black counts; the object half on it.
  ASSERT_EQ(match(m, a, f, 1, b, 3, 3, 0, 0), 0);
  // The object covers columns 3..6 and b is black in 5..8, so 4 of its 8 pixels count.
  EXPECT_EQ(m.score, 50);
}

TEST_F(ObjectMatchTest, ColumnsOutsideImageBAreWhite) {
  // b is black only in its last column; the map reaches past b's right
  // edge, where nothing may count as black.
  const NaivePage a = page_of({"##...", "##..."});
  NaivePage b(4, 2);
  b.set(3, 0, true);
  b.set(3, 1, true);
  const Found f = find_on(a);
  MatchResult m;
  // One column to the left, columns 2 and 3 also put two of the four pixels on black and score 50.
  // The place stays at 3 because an equal score does not move it.
  ASSERT_EQ(match(m, a, f, 1, b, 3, 0, 3, 0), 0);
  // At (3, 0) one column of two falls on black: 50; to the right lies
  // nothing but white, to the left white too.
  EXPECT_EQ(m.x, 3);
  EXPECT_EQ(m.score, 50);
  // Lines above and below b repeat its first and last line.
  ASSERT_EQ(match(m, a, f, 1, b, 2, -5, 0, 0), 0);
  EXPECT_EQ(m.score, 50);
}

TEST_F(ObjectMatchTest, LargeObjectScoresAtMostHundred) {
  // 300 x 300 black: 90000 pixels, beyond the record's saturated count.
  NaivePage page(310, 310);
  for (uint32_t yy = 5; yy < 305; ++yy) page.fill(yy, 5, 305, true);
  const Found f = find_on(page);
  ASSERT_EQ(f.list.size(), 2u);
  // Measured against this saturated count a perfect fit would come to 90000 * 100 / 65535 = 137,
  // so the score must be capped.
  EXPECT_EQ(f.list[1].pixels, 65535);
  MatchResult m;
  ASSERT_EQ(match(m, page, f, 1, page, 5, 5, 1, 2), 0);
  EXPECT_EQ(m.x, 5);
  EXPECT_EQ(m.y, 5);
  EXPECT_EQ(m.score, 100);
}

TEST_F(ObjectMatchTest, RandomPagesAgreeWithTheNaiveMatcher) {
  std::mt19937_64 rng(77);
  for (int round = 0; round < 30; ++round) {
    const NaivePage a = random_page(40, 30, 1000 + round, PageStyle::Text);
    // Page b is smaller than page a, and the start is shifted by up to 3 either way, so objects
    // near the edges also reach past b's borders.
    const NaivePage b = random_page(36, 28, 2000 + round, round % 2 ? PageStyle::Text : PageStyle::Noise);
    const Found f = find_on(a);
    // A list with only the placeholder leaves nothing to pick, and the range 1..0 would be invalid
    // for the distribution.
    if (f.list.size() < 2) continue;
    std::uniform_int_distribution<size_t> pick(1, f.list.size() - 1);
    std::uniform_int_distribution<int> rr(0, 4), tt(0, 5), off(-3, 3);
    for (int k = 0; k < 5; ++k) {
      const size_t n = pick(rng);
      const BlackObject& o = f.list[n];
      const int r = rr(rng), t = tt(rng), x = o.left + off(rng), y = o.top + off(rng);
      MatchResult m;
      ASSERT_EQ(match(m, a, f, static_cast<int64_t>(n), b, x, y, r, t), 0);
      // The total is the record's own pixel count, while the score sums the black pixels in the
      // whole box.
      const MatchResult want = naive_match(a, o, b, x, y, r, t, o.pixels);
      EXPECT_EQ(m.x, want.x) << "round " << round << " object " << n << " r " << r << " t " << t;
      EXPECT_EQ(m.y, want.y) << "round " << round << " object " << n << " r " << r << " t " << t;
      EXPECT_EQ(m.score, want.score) << "round " << round << " object " << n;
    }
  }
}

TEST_F(ObjectMatchTest, BadArgumentsGiveCodesAndLeaveTheResult) {
  const NaivePage page = page_of({"##..", "##..", "...#"});
  Found f = find_on(page);
  ASSERT_EQ(f.list.size(), 3u);
  // A record counts as deleted with the mark in both left and top. It keeps its index, so number 2
  // is within the list but must still be refused.
  f.list[2].left = f.list[2].top = kDeletedMark;
  struct Case {
    int64_t number;
    int r, t;
    int32_t code;
  };
  const Case cases[] = {
      {0, 1, 1, kErrObjectNumber},   {3, 1, 1, kErrObjectNumber},
      {-1, 1, 1, kErrObjectNumber},  {2, 1, 1, kErrObjectNumber},  // deleted
      {1, -1, 1, QZ_ERR_BAD_ARGUMENT}, {1, 1, -1, QZ_ERR_BAD_ARGUMENT},
      {1, 40000, 0, QZ_ERR_BAD_ARGUMENT}, {1, 20000, 20000, QZ_ERR_BAD_ARGUMENT},
  };
  for (const Case& c : cases) {
    // A new result with a marker in x for each case shows that a failing call writes nothing
    // there. The last error is cleared as well, so the code read afterwards comes from this call.
    MatchResult m;
    m.x = 7;
    set_last_error(0);
    EXPECT_EQ(match(m, page, f, c.number, page, 0, 0, c.r, c.t), -1) << c.number;
    EXPECT_EQ(last_error(), c.code) << c.number << " " << c.r << " " << c.t;
    EXPECT_EQ(m.x, 7);
  }
  MatchResult m;
  BitmapHeader* image = page.to_bitmap();
  EXPECT_EQ(match_object(m, image, f.list.data(), 3, 1, nullptr, 0, 0, 1, 1), -1);
  EXPECT_EQ(last_error(), QZ_ERR_BAD_HANDLE);
  EXPECT_EQ(match_object(m, image, nullptr, 3, 1, image, 0, 0, 1, 1), -1);
  free_naive_bitmap(image);
}

// ---- Proximity ------------------------------------------------------------

TEST_F(ObjectMatchTest, ProximityFindsNeighboursAndDistances) {
  // Row: A [0,10) B [20,30) C [35,50) on lines 0..9; D below B on lines
  // 20..29, columns 22..27; E far right on lines 40..45 (shares no line).
  std::vector<BlackObject> objs = {box(0, 0, 10, 9), box(20, 0, 30, 9), box(35, 2, 50, 7),
                                   box(22, 20, 28, 29), box(100, 40, 110, 45)};
  const int32_t n = static_cast<int32_t>(objs.size());
  struct Case {
    int32_t flags;
    std::vector<ProximityResult> want;  // left, right, up, down
  };
  constexpr int32_t X = kProxNone;
  // One row per query A..E. For B with flags 0 the left neighbour is A (0), the right C (2) and
  // the one below D (3). A gets B and not C on its right because B is nearer.
  const Case cases[] = {
      {0, {{X, 1, X, X}, {0, 2, X, 3}, {1, X, X, X}, {X, X, 1, X}, {X, X, X, X}}},
      {kProxFromOne, {{X, 2, X, X}, {1, 3, X, 4}, {2, X, X, X}, {X, X, 2, X}, {X, X, X, X}}},
      // Edge distances: left q.left - n.left, right n.right - q.right, up
      // q.top - n.top, down n.bottom - q.bottom.
      {kProxEdge, {{X, 20, X, X}, {20, 20, X, 20}, {15, X, X, X}, {X, X, 20, X}, {X, X, X, X}}},
      // Gap distances: left q.left - n.right, and so on.
      {kProxGap, {{X, 10, X, X}, {10, 5, X, 11}, {5, X, X, X}, {X, X, 11, X}, {X, X, X, X}}},
      {kProxGap | kProxEdge,
       {{X, 10, X, X}, {10, 5, X, 11}, {5, X, X, X}, {X, X, 11, X}, {X, X, X, X}}},
      {kProxSkipLeftRight, {{X, X, X, X}, {X, X, X, 3}, {X, X, X, X}, {X, X, 1, X}, {X, X, X, X}}},
      {kProxSkipUpDown | kProxGap,
       {{X, 10, X, X}, {10, 5, X, X}, {5, X, X, X}, {X, X, X, X}, {X, X, X, X}}},
  };
  for (const Case& c : cases) {
    // The call writes number into the records of both arrays, so each case starts from new copies.
    std::vector<BlackObject> cand = objs, query = objs;
    std::vector<ProximityResult> res(static_cast<size_t>(n));
    object_proximity(cand.data(), n, query.data(), n, res.data(), c.flags);
    for (int32_t i = 0; i < n; ++i) {
      const ProximityResult& g = res[static_cast<size_t>(i)];
      const ProximityResult& w = c.want[static_cast<size_t>(i)];
      EXPECT_EQ(std::vector<int32_t>({g.left, g.right, g.up, g.down}),
                std::vector<int32_t>({w.left, w.right, w.up, w.down}))
          << "flags " << c.flags << " query " << i;
    }
    // kProxFromOne shifts the candidates' numbers along with the reported ones, while the queries
    // keep counting from 0.
    EXPECT_EQ(cand[2].number, (c.flags & kProxFromOne) ? 3 : 2);
    EXPECT_EQ(query[2].number, 2);
  }
  // One array as both lists.
  std::vector<ProximityResult> res(static_cast<size_t>(n));
  object_proximity(objs.data(), n, objs.data(), n, res.data(), kProxGap);
  // Right is exclusive and bottom inclusive, so the two gaps are built differently: 35 - 30 = 5 is
  // the number of columns between B and C, but 20 - 9 = 11 is one more than the lines between B
  // and D.
  EXPECT_EQ(res[1].right, 5);
  EXPECT_EQ(res[1].down, 11);
}

TEST_F(ObjectMatchTest, ProximityGapIsZeroForOverlappingBoxes) {
  // The candidate reaches into the query's columns from the left.
  std::vector<BlackObject> cand = {box(0, 0, 15, 5)}, query = {box(10, 3, 20, 8)};
  std::vector<ProximityResult> res(1);
  // The candidate's right, 15, is not left of the query, but its left, 0, is, so it still counts
  // as a left neighbour. The gap 10 - 15 is negative and is reported as 0.
  object_proximity(cand.data(), 1, query.data(), 1, res.data(), kProxGap);
  EXPECT_EQ(res[0].left, 0);
  EXPECT_EQ(res[0].right, kProxNone);
  object_proximity(cand.data(), 1, query.data(), 1, res.data(), 0);
  EXPECT_EQ(res[0].left, 0);  // its number
  object_proximity(cand.data(), 1, query.data(), 1, res.data(), kProxEdge);
  // The edge distance compares the two left edges, 10 - 0, so the overlap does not reduce it.
  EXPECT_EQ(res[0].left, 10);
}

// The nearest neighbour by its key, computed over every pair: left key is
// the candidate's right when that lies left of the query, else its left
// when that does; the largest key wins (right: the smallest).
TEST_F(ObjectMatchTest, RandomBoxesAgreeWithTheNaiveNeighbours) {
  std::mt19937_64 rng(4242);
  std::uniform_int_distribution<int> pos(0, 400), size(1, 40);
  for (int round = 0; round < 20; ++round) {
    std::vector<BlackObject> cand, query;
    for (int i = 0; i < 60; ++i) {
      const int l = pos(rng), t = pos(rng);
      cand.push_back(box(l, t, l + size(rng), t + size(rng)));
    }
    for (int i = 0; i < 40; ++i) {
      const int l = pos(rng), t = pos(rng);
      query.push_back(box(l, t, l + size(rng), t + size(rng)));
    }
    // The expected neighbours are worked out from copies taken before the call, because it writes
    // into both arrays.
    const std::vector<BlackObject> c0 = cand, q0 = query;
    std::vector<ProximityResult> res(query.size());
    object_proximity(cand.data(), 60, query.data(), 40, res.data(), 0);
    for (size_t qi = 0; qi < q0.size(); ++qi) {
      const BlackObject& q = q0[qi];
      // Horizontal: share lines; vertical: share columns (axes exchanged).
      auto best = [&](bool horizontal, bool low) {
        int best_key = low ? INT_MIN : INT_MAX;
        for (const BlackObject& a : c0) {
          const int af = horizontal ? a.top : a.left, al = horizontal ? a.bottom : a.right;
          const int qf = horizontal ? q.top : q.left, ql = horizontal ? q.bottom : q.right;
          // Both ends are compared as if inclusive. Columns [0, 10) and [10, 20) thus count as
          // shared although right is exclusive, since 10 < 10 is false.
          if (af > ql || al < qf) continue;
          const int an = horizontal ? a.left : a.top, ax = horizontal ? a.right : a.bottom;
          const int qn = horizontal ? q.left : q.top, qx = horizontal ? q.right : q.bottom;
          int key;
          if (low) {
            // For a query from 10 to 20, a candidate [0, 8) has key 8 and an overlapping [5, 15)
            // has key 5, so the one that ends before the query wins. INT_MIN means the candidate
            // is not on this side.
            key = ax < qn ? ax : (an < qn ? an : INT_MIN);
            best_key = std::max(best_key, key);
          } else {
            // The mirror case: for the same query, [25, 30) has key 25 and an overlapping [15, 28)
            // has key 28, and the smallest wins.
            key = qx < an ? an : (qx < ax ? ax : INT_MAX);
            best_key = std::min(best_key, key);
          }
        }
        return best_key;
      };
      // Keys are compared instead of candidate numbers because two candidates can share the best
      // key, and either is then a right answer.
      auto key_of = [&](int32_t number, bool horizontal, bool low) {
        // Having no neighbour maps to the value best() starts from, so the two agree only if no
        // candidate qualifies.
        if (number == kProxNone) return low ? INT_MIN : INT_MAX;
        const BlackObject& a = c0.at(static_cast<size_t>(number));
        const int an = horizontal ? a.left : a.top, ax = horizontal ? a.right : a.bottom;
        const int qn = horizontal ? q.left : q.top, qx = horizontal ? q.right : q.bottom;
        if (low) return ax < qn ? ax : an;
        return qx < an ? an : ax;
      };
      EXPECT_EQ(key_of(res[qi].left, true, true), best(true, true)) << round << " " << qi;
      EXPECT_EQ(key_of(res[qi].right, true, false), best(true, false)) << round << " " << qi;
      EXPECT_EQ(key_of(res[qi].up, false, true), best(false, true)) << round << " " << qi;
      EXPECT_EQ(key_of(res[qi].down, false, false), best(false, false)) << round << " " << qi;
    }
  }
}

}  // namespace
}  // namespace qz::test
