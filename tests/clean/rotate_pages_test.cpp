// Turns, flips, inversion and doubling of the working image against the
// naive page, on hand-made rows and seeded random pages.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "kit/alloc_failure.h"
#include "kit/naive_page.h"
#include "kit/page_regression.h"
#include "kit/random_page.h"
#include "lib/image/model/rotate.h"
#include "lib/image/model/row_turns.h"
#include "lib/image/model/tracking.h"
#include "lib/base/memory.h"
#include "lib/frame/session.h"
#include "lib/image/model/bitmap_resize.h"

namespace qz::test {
namespace {

// The naive meaning of each letter.
NaivePage naive_letter(const NaivePage& p, char letter) {
  const uint32_t w = p.width();
  const uint32_t h = p.height();
  switch (letter) {
    case '1': {  // clockwise: the top row is the left column read upwards
      NaivePage r(h, w);
      for (uint32_t y = 0; y < w; ++y)
        for (uint32_t x = 0; x < h; ++x) r.set(x, y, p.get(y, h - 1 - x));
      return r;
    }
    case '3': {
      NaivePage r(h, w);
      for (uint32_t y = 0; y < w; ++y)
        for (uint32_t x = 0; x < h; ++x) r.set(x, y, p.get(w - 1 - y, x));
      return r;
    }
    case '2': return naive_letter(naive_letter(p, 'U'), 'M');
    case 'U': {
      NaivePage r(w, h);
      for (uint32_t y = 0; y < h; ++y) r.row(y) = p.row(h - 1 - y);
      return r;
    }
    case 'M': {
      NaivePage r(w, h);
      for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) r.set(x, y, p.get(w - 1 - x, y));
      return r;
    }
    case 'I': {
      NaivePage r(w, h);
      for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) r.set(x, y, !p.get(x, y));
      return r;
    }
    case 'D': {
      NaivePage r(2 * w, 2 * h);
      for (uint32_t y = 0; y < 2 * h; ++y)
        for (uint32_t x = 0; x < 2 * w; ++x) r.set(x, y, p.get(x / 2, y / 2));
      return r;
    }
    default: return p;
  }
}

NaivePage naive_letters(NaivePage p, const std::string& letters) {
  for (char c : letters) p = naive_letter(p, c);
  return p;
}

// Applies a row edit that undoes itself to a copy of row with no spare byte
// (growth must be asked for): once gives want, twice gives the row again.
void expect_self_undoing(void (*edit)(LineRecord*), const std::vector<uint8_t>& row,
                         const std::vector<int>& want) {
  LineRecord line = tracked_row(row, 0);
  edit(&line);
  EXPECT_EQ(row_ints(line.runs), want) << ::testing::PrintToString(row);
  edit(&line);
  EXPECT_EQ(row_ints(line.runs), std::vector<int>(row.begin(), row.end()));
  mem_verify_all();
  free_row(line);
}

class RotateTest : public NaivePageTest {
 protected:
  void SetUp() override {
    NaivePageTest::SetUp();
    ASSERT_EQ(start_tracks(&record_, kDefaultTrackCapacity), 0);
    set_tracked_record(&record_);
  }
  void TearDown() override {
    set_tracked_record(nullptr);
    free_tracks(&record_);
    unload();
    NaivePageTest::TearDown();
  }
  // Rotation codes recorded for the working image since the last clear.
  std::vector<int32_t> tracked_codes() const {
    std::vector<int32_t> codes;
    for (int32_t i = 0; i < record_.track_count; ++i) {
      const Track& t = record_.tracks->entries[i];
      codes.push_back(t.kind == TrackKind::Rotate ? t.data[0] : -1);
    }
    return codes;
  }
  void clear_codes() { clear_tracks(&record_); }
  // Puts the page into the working image (rows with `spare` bytes after
  // their two zeros; 0 makes any overrun trip the allocator's guard).
  void load(const NaivePage& page, size_t spare = 7) {
    unload();
    page.fill_header(current_image, spare);
    *spare_image = BitmapHeader{};
  }
  NaivePage working() {
    mem_verify_all();
    return NaivePage::from_bitmap(*current_image);
  }
  ImageRecord record_;
  void unload() {
    free_bitmap_lines(current_image);
    free_bitmap_lines(spare_image);
    *current_image = BitmapHeader{};
    *spare_image = BitmapHeader{};
  }
};

TEST_F(RotateTest, MirrorsHandMadeRows) {
  struct Case {
    std::vector<uint8_t> row;
    uint32_t width;
    std::vector<int> mirrored;
  };
  const std::vector<Case> cases = {
      {{20, 0, 0}, 20, {20, 0, 0}},                      // all white stays one run
      {{0, 20, 0, 0}, 20, {0, 20, 0, 0}},                // all black
      {{0, 5, 15, 0, 0}, 20, {15, 5, 0, 0}},             // starts black, ends white
      {{15, 5, 0, 0}, 20, {0, 5, 15, 0, 0}},             // starts white, ends black
      {{5, 3, 12, 0, 0}, 20, {12, 3, 5, 0, 0}},
      {{255, 0, 45, 0, 0}, 300, {0, 45, 255, 0, 0, 0}},  // 255 white then 45 black
      {{10, 255, 255, 0, 0, 0}, 520, {0, 255, 255, 0, 10, 0, 0}},
      {{1, 255, 255, 3, 254, 0, 0}, 1022, {254, 255, 255, 3, 1, 0, 0}},
  };
  for (const Case& c : cases) expect_self_undoing(mirror_row, c.row, c.mirrored);
}

TEST_F(RotateTest, InvertsHandMadeRows) {
  struct Case {
    std::vector<uint8_t> row;
    std::vector<int> inverted;
  };
  const std::vector<Case> cases = {
      {{20, 0, 0}, {0, 20, 0, 0}},
      {{0, 20, 0, 0}, {20, 0, 0}},
      {{5, 3, 12, 0, 0}, {0, 5, 3, 12, 0, 0}},
      {{255, 0, 0, 0}, {0, 255, 0, 0, 0}},
      {{0, 0, 0}, {0, 0, 0}},  // width 0 has nothing to invert
  };
  for (const Case& c : cases) expect_self_undoing(invert_row, c.row, c.inverted);
}

TEST_F(RotateTest, QuarterTurnPutsTheLeftColumnOnTop) {
  // 3 x 2: row 0 = B W W, row 1 = W W B.
  NaivePage page(3, 2);
  page.set(0, 0, true);
  page.set(2, 1, true);
  load(page);
  rotate_image(current_image, "1");
  const NaivePage turned = working();
  ASSERT_EQ(turned.width(), 2u);
  ASSERT_EQ(turned.height(), 3u);
  // Top row: the old left column read from the bottom up: W (row 1), B (row 0).
  EXPECT_EQ(describe_runs(turned.row(0)), describe_runs({0, 1}));
  EXPECT_EQ(describe_runs(turned.row(2)), describe_runs({1, 0}));
  EXPECT_EQ(tracked_codes(), std::vector<int32_t>{1});
}

TEST_F(RotateTest, EveryLetterAgreesWithTheNaivePage) {
  const uint32_t widths[] = {1, 2, 7, 8, 9, 254, 255, 256, 511, 1000, 2550};
  const std::string letters[] = {"1", "2", "3", "U", "M", "I", "D"};
  uint64_t seed = 1;
  for (uint32_t w : widths) {
    for (uint32_t h : {1u, 2u, 5u, 17u}) {
      const NaivePage page = random_page(w, h, seed++);
      for (const std::string& l : letters) {
        load(page, 0);
        rotate_image(current_image, l.c_str());
        EXPECT_TRUE(same_page(naive_letters(page, l), working())) << l << " " << w << "x" << h;
      }
    }
  }
}

TEST_F(RotateTest, WidestRowsAndBusiestRows) {
  for (PageStyle style : {PageStyle::Noise, PageStyle::LongRuns, PageStyle::Text}) {
    const NaivePage page = random_page(32767, 3, 77, style);
    for (const std::string l : {"M", "I", "1", "3", "2"}) {
      load(page, 0);
      rotate_image(current_image, l.c_str());
      EXPECT_TRUE(same_page(naive_letters(page, l), working())) << l;
    }
    // Doubling would make a page wider than any the library holds: the
    // page stays as it is.
    load(page, 0);
    shown.clear();
    rotate_image(current_image, "D");
    EXPECT_TRUE(same_page(page, working()));
    EXPECT_EQ(shown, "\nDOUBLING TO 65534 x 6 REFUSED: THE NEW SIZE IS ABOVE 32767");
  }
}

TEST_F(RotateTest, RestoringPairsGiveBackTheImage) {
  const NaivePage page = random_page(300, 40, 5);
  for (const std::string l : {"13", "31", "22", "UU", "MM", "II", "1111", "I1I3"}) {
    load(page);
    rotate_image(current_image, l.c_str());
    EXPECT_TRUE(same_page(page, working())) << l;
  }
}

TEST_F(RotateTest, LetterStringsAgreeWithStepByStep) {
  std::mt19937_64 rng(2024);
  const char alphabet[] = "123UMIx";
  for (int n = 0; n < 150; ++n) {
    const uint32_t w = 1 + static_cast<uint32_t>(rng() % 300);
    const uint32_t h = 1 + static_cast<uint32_t>(rng() % 30);
    const NaivePage page = random_page(w, h, rng());
    std::string l;
    for (size_t k = 1 + rng() % 6; k > 0; --k) l += alphabet[rng() % 7];
    if (rng() % 8 == 0) l.insert(l.begin() + static_cast<long>(rng() % (l.size() + 1)), 'D');
    load(page, rng() % 2 ? 0 : 7);
    clear_codes();
    rotate_image(current_image, l.c_str());
    EXPECT_TRUE(same_page(naive_letters(page, l), working())) << l;
    // One track per turn or flip letter, in letter order.
    std::vector<int32_t> want;
    for (char c : l) {
      if (c >= '1' && c <= '3') want.push_back(c - '0');
      if (c == 'U') want.push_back(100);
      if (c == 'M') want.push_back(200);
      if (c == 'D') want.push_back(-1);  // a magnify track
    }
    EXPECT_EQ(tracked_codes(), want) << l;
  }
}

TEST_F(RotateTest, AllOrNothingGivesTheSameImage) {
  std::mt19937_64 rng(7);
  const char alphabet[] = "123UMI";
  for (int n = 0; n < 60; ++n) {
    const NaivePage page = random_page(1 + static_cast<uint32_t>(rng() % 200),
                                       1 + static_cast<uint32_t>(rng() % 20), rng());
    std::string l;
    for (size_t k = 1 + rng() % 5; k > 0; --k) l += alphabet[rng() % 6];
    load(page, 0);
    rotate_image_all_or_nothing(current_image, l.c_str());
    EXPECT_TRUE(same_page(naive_letters(page, l), working())) << l;
  }
}

// The inversion of a whole page (each row's end found once, room made
// before any row changes) gives the bytes of making room for every row and
// then inverting row by row, on random pages of every style, rows with and
// without spare bytes, and every corpus page.
TEST_F(RotateTest, WholePageInversionGivesTheBytesOfRowByRow) {
  auto check = [&](const NaivePage& page, size_t spare, const std::string& what) {
    load(page, spare);
    BitmapHeader* other = page.to_bitmap(spare);
    invert_bitmap_rows(current_image);
    ensure_bitmap_room(other, 1);
    for (uint32_t y = 0; y < other->height; ++y) invert_row(&other->lines[y]);
    ASSERT_EQ(current_image->height, other->height) << what;
    for (uint32_t y = 0; y < other->height; ++y) {
      ASSERT_EQ(row_bytes(current_image->lines[y].runs), row_bytes(other->lines[y].runs))
          << what << " row " << y;
    }
    free_naive_bitmap(other);
    unload();  // the working image is free for the next page's load
  };
  std::mt19937_64 rng(41);
  for (int n = 0; n < 80; ++n) {
    const auto style = static_cast<PageStyle>(n % 4);
    const NaivePage page = random_page(1 + static_cast<uint32_t>(rng() % (n % 3 ? 300 : 3000)),
                                       1 + static_cast<uint32_t>(rng() % 20), rng(), style);
    check(page, n % 2 ? 0 : 7, "random " + std::to_string(n));
  }
  // The corpus pages that are here (a clone alone has the sample pages only).
  for (const std::string& id : present_corpus_pages()) check(load_page(page_file(id)), 7, id);
}

TEST_F(RotateTest, AllOrNothingFailsBeforeChangingAnything) {
  const NaivePage page = random_page(150, 40, 11);
  for (const std::string l : {"M", "I", "1", "3", "2", "MU1", "I3", "UI", "IU"}) {
    for (long k = 0;; ++k) {
      mem_set_id(kKeepId);
      load(page, 0);
      const bool failed =
          fails_after_allocations(k, [&] { rotate_image_all_or_nothing(current_image, l.c_str()); });
      if (!failed) {
        EXPECT_TRUE(same_page(naive_letters(page, l), working())) << l;
        break;
      }
      EXPECT_TRUE(same_page(page, working())) << l << " failing after " << k;
      // What a teardown would do: free the work blocks, empty the spare.
      mem_free_current();
      *spare_image = BitmapHeader{};
    }
    mem_set_id(kKeepId);
  }
}

TEST_F(RotateTest, TurnCodes) {
  const NaivePage page = random_page(40, 9, 3);
  const std::pair<int, std::string> codes[] = {{1, "1"},   {2, "2"},   {3, "3"},  {10, "I"},
                                               {11, "I1"}, {12, "I2"}, {13, "I3"}};
  for (const auto& [code, letters] : codes) {
    load(page);
    turn_step(current_image, code);
    EXPECT_TRUE(same_page(naive_letters(page, letters), working())) << code;
  }
  for (int bad : {0, 4, 5, 9, 14, -1}) {
    load(page);
    shown.clear();
    turn_step(current_image, bad);
    EXPECT_TRUE(same_page(page, working())) << bad;
    EXPECT_EQ(shown, "\nINVALID TURN REQUEST " + std::to_string(bad));
  }
}

TEST_F(RotateTest, DoublingMasks) {
  const NaivePage page = random_page(300, 7, 8, PageStyle::LongRuns);
  for (int mask : {0, 1, 2, 3}) {
    load(page, 0);
    clear_codes();
    double_image(current_image, mask);
    if (mask == 0) {
      EXPECT_EQ(record_.track_count, 0);
    } else {
      ASSERT_EQ(record_.track_count, 1);
      const Track& t = record_.tracks->entries[0];
      EXPECT_EQ(t.kind, TrackKind::Magnify);
      EXPECT_EQ(t.data[0], static_cast<int32_t>(current_image->width));
      EXPECT_EQ(t.data[1], static_cast<int32_t>(current_image->height));
    }
    NaivePage want(page.width() * ((mask & 2) ? 2 : 1), page.height() * ((mask & 1) ? 2 : 1));
    for (uint32_t y = 0; y < want.height(); ++y)
      for (uint32_t x = 0; x < want.width(); ++x)
        want.set(x, y, page.get((mask & 2) ? x / 2 : x, (mask & 1) ? y / 2 : y));
    EXPECT_TRUE(same_page(want, working())) << mask;
  }
}

TEST_F(RotateTest, EmptyAndUnknownLettersChangeNothing) {
  const NaivePage page = random_page(50, 5, 4);
  for (const char* l : {static_cast<const char*>(""), "xyz", "0", static_cast<const char*>(nullptr)}) {
    load(page);
    clear_codes();
    rotate_image(current_image, l);
    EXPECT_TRUE(same_page(page, working()));
    EXPECT_TRUE(tracked_codes().empty());
  }
}

TEST_F(RotateTest, AbortFlagLeavesBeforeAnyChange) {
  const NaivePage page = random_page(50, 5, 4);
  load(page);
  set_abort_code(2);
  EXPECT_THROW(rotate_image(current_image, "M"), LongJump);
  set_abort_code(0);
  EXPECT_TRUE(same_page(page, working()));
}

}  // namespace
}  // namespace qz::test
