// The relation pass of the finder (touching and enclosing boxes, the tall
// list) against a plain reference: every earlier object still active is
// compared with the current one. Random pages of every style, hand-made
// pages where many boxes meet, and the corpus and real pages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/page_regression.h"
#include "kit/random_page.h"
#include "lib/base/options.h"
#include "objects_kit.h"

namespace qz::test {
namespace {

struct Relations {
  std::vector<int> flags;  // per object from 1
  std::vector<int32_t> tall;
  bool operator==(const Relations&) const = default;
};

// The reference: objects 1 .. count - 1 in list order, each compared with
// every earlier one whose last row is not above its first row - 1.
Relations reference_relations(std::vector<BlackObject> list) {
  Relations r;
  std::vector<size_t> active;
  for (size_t i = 1; i < list.size(); ++i) {
    list[i].flags &= static_cast<uint8_t>(~(kObjTouches | kObjEncloses));
  }
  auto encloses = [](const BlackObject& a, const BlackObject& b) {
    return a.left < b.left && a.top < b.top && a.right > b.right && a.bottom > b.bottom;
  };
  for (size_t i = 1; i < list.size(); ++i) {
    BlackObject& cur = list[i];
    if (cur.bottom - cur.top > kTallObjectLines) r.tall.push_back(static_cast<int32_t>(i));
    std::vector<size_t> still;
    for (size_t k : active) {
      BlackObject& other = list[k];
      if (other.bottom < cur.top - 1) continue;
      still.push_back(k);
      if (cur.left <= other.right && other.left <= cur.right) {
        cur.flags |= kObjTouches;
        other.flags |= kObjTouches;
        if (encloses(cur, other)) cur.flags |= kObjEncloses;
        if (encloses(other, cur)) other.flags |= kObjEncloses;
      }
    }
    still.push_back(i);
    active.swap(still);
  }
  for (size_t i = 1; i < list.size(); ++i) r.flags.push_back(list[i].flags);
  return r;
}

Relations found_relations() {
  const ObjectTables& t = object_tables();
  Relations r;
  for (int32_t i = 1; i < t.count; ++i) r.flags.push_back(t.list[i].flags);
  r.tall.assign(t.tall, t.tall + t.tall_count);
  return r;
}

class RelationsTest : public ObjectsTest {
 protected:
  // Finds the page's objects and checks the relations against the
  // reference; returns the number of objects.
  size_t check(const NaivePage& page, bool diagonal, const std::string& what) {
    if (diagonal) {
      option_put("OBJ_DIAG=1");
    } else {
      option_remove("OBJ_DIAG");
    }
    BitmapHeader* image = page.to_bitmap();
    find_objects(image, 0, nullptr);
    free_naive_bitmap(image);
    const ObjectTables& t = object_tables();
    const std::vector<BlackObject> list(t.list, t.list + t.count);
    const Relations want = reference_relations(list);
    const Relations got = found_relations();
    EXPECT_EQ(got.tall, want.tall) << what;
    EXPECT_EQ(got.flags.size(), want.flags.size()) << what;
    for (size_t i = 0; i < want.flags.size() && i < got.flags.size(); ++i) {
      if (got.flags[i] != want.flags[i]) {
        const BlackObject& o = list[i + 1];
        ADD_FAILURE() << what << ": object " << i + 1 << " at " << o.left << "," << o.top << " to "
                      << o.right << "," << o.bottom << " flags " << got.flags[i] << ", want "
                      << want.flags[i];
        break;
      }
    }
    return want.flags.size();
  }
};

TEST_F(RelationsTest, RandomPagesOfEveryStyle) {
  const PageStyle styles[] = {PageStyle::Text, PageStyle::Noise, PageStyle::LongRuns,
                              PageStyle::Mixed};
  uint64_t seed = 100;
  for (PageStyle style : styles) {
    for (uint32_t width : {1u, 7u, 64u, 65u, 200u, 1000u}) {
      ++seed;
      const NaivePage page = random_page(width, 90, seed, style);
      for (bool diagonal : {false, true}) {
        check(page, diagonal,
              "seed " + std::to_string(seed) + " width " + std::to_string(width) +
                  (diagonal ? " diagonal" : ""));
      }
    }
  }
}

TEST_F(RelationsTest, NestedFramesCombsAndLongBars) {
  // Frames inside frames, each holding a dot; combs whose teeth interleave;
  // bars that meet many small objects at once; boxes meeting only at a
  // corner or across one row.
  NaivePage page(260, 140);
  for (int k = 0; k < 6; ++k) {
    const int a = 4 * k, b = 100 - 4 * k;
    for (int x = a; x <= b; ++x) {
      page.set(static_cast<uint32_t>(x), static_cast<uint32_t>(a), true);
      page.set(static_cast<uint32_t>(x), static_cast<uint32_t>(b), true);
    }
    for (int y = a; y <= b; ++y) {
      page.set(static_cast<uint32_t>(a), static_cast<uint32_t>(y), true);
      page.set(static_cast<uint32_t>(b), static_cast<uint32_t>(y), true);
    }
  }
  page.set(50, 50, true);
  for (uint32_t y = 0; y < 40; ++y) {
    page.fill(y, 120 + (y % 2) * 3, 160, true);
    for (uint32_t x = 170 + (y % 3); x < 250; x += 3) page.set(x, y, true);
  }
  page.fill(41, 110, 260, true);
  for (uint32_t x = 110; x < 258; x += 2) page.set(x, 43, true);
  page.fill(44, 0, 260, true);
  for (uint32_t x = 0; x < 258; x += 4) {
    page.set(x, 120, true);
    page.set(x + 1, 121, true);
    page.set(x + 2, 122, true);
  }
  for (bool diagonal : {false, true}) check(page, diagonal, diagonal ? "diagonal" : "four");
}

class RelationsPages : public RelationsTest, public testing::WithParamInterface<std::string> {};

TEST_P(RelationsPages, SameAsTheReference) {
  const std::string file = page_file(GetParam());
  if (file.empty()) GTEST_SKIP() << "page missing";
  const NaivePage page = load_page(file);
  for (bool diagonal : {false, true}) {
    EXPECT_GT(check(page, diagonal, GetParam()), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Pages, RelationsPages, testing::ValuesIn(all_pages()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           return page_test_name(info.param);
                         });

}  // namespace
}  // namespace qz::test
