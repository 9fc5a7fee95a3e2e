// Line cursor walks, seeks and searches over hand-made rows and random rows.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "kit/naive_page.h"
#include "kit/random_page.h"
#include "lib/frame/session.h"
#include "lib/image/model/line_cursor.h"

namespace qz::test {
namespace {

using CursorTest = NaivePageTest;

// A line record over bytes held by the test (the cursor never writes).
struct Row {
  // line.runs points into this object's own bytes, so the bytes must outlive every use of the
  // cursor, and a copied Row would still read the original's bytes. The rewind leaves the cursor
  // on the first run that has pixels.
  explicit Row(std::vector<uint8_t> b) : bytes(std::move(b)) {
    line.runs = bytes.data();
    line_cursor_rewind(&line);
  }
  std::vector<uint8_t> bytes;
  LineRecord line;
};

// What the cursor reports for one run: pos is the column just past the run, not its start. In {5,
// 3, 12, 0, 0} the black run is {2, 8, 3}, covering pixels 5 to 7, or pos - len up to pos - 1.
struct Step {
  uint8_t colour;
  uint32_t pos;
  uint32_t len;
};

// Rewinds first, so the result does not depend on where the cursor stood. It leaves the cursor in
// the end state, which the caller goes on to check.
std::vector<Step> walk(LineRecord& line) {
  std::vector<Step> steps;
  line_cursor_rewind(&line);
  while (!line.at_end) {
    steps.push_back({line.colour, line.pos, line.len});
    line_cursor_next(&line);
  }
  return steps;
}

TEST_F(CursorTest, WalksTheRunsOfHandMadeRows) {
  struct Case {
    std::vector<uint8_t> bytes;
    std::vector<Step> steps;
    uint32_t width;
  };
  // A byte of 255 says that the run continues in the next byte, so a run of exactly 255 needs a 0
  // to close it: {255, 0, 3, 0, 0} is white 255, black 3. In {0, 255, 0, 255, 45, 0, 0} the first
  // 0 is an empty white run, which the walk does not report, then come black 255 and white 300,
  // ending at 555. An empty row gives no steps at all.
  const std::vector<Case> cases = {
      {{5, 3, 12, 8, 4, 0, 0}, {{1, 5, 5}, {2, 8, 3}, {1, 20, 12}, {2, 28, 8}, {1, 32, 4}}, 32},
      {{20, 0, 0}, {{1, 20, 20}}, 20},
      {{0, 20, 0, 0}, {{2, 20, 20}}, 20},
      {{5, 3, 12, 0, 0}, {{1, 5, 5}, {2, 8, 3}, {1, 20, 12}}, 20},
      {{255, 0, 3, 0, 0}, {{1, 255, 255}, {2, 258, 3}}, 258},
      {{255, 255, 0, 0, 0}, {{1, 510, 510}}, 510},
      {{254, 0, 0}, {{1, 254, 254}}, 254},
      {{0, 255, 0, 255, 45, 0, 0}, {{2, 255, 255}, {1, 555, 300}}, 555},
      {{0, 0, 0}, {}, 0},
  };
  for (const Case& c : cases) {
    Row row(c.bytes);
    const std::vector<Step> steps = walk(row.line);
    ASSERT_EQ(steps.size(), c.steps.size()) << ::testing::PrintToString(c.bytes);
    for (size_t i = 0; i < steps.size(); ++i) {
      EXPECT_EQ(steps[i].colour, c.steps[i].colour) << "run " << i;
      EXPECT_EQ(steps[i].pos, c.steps[i].pos) << "run " << i;
      EXPECT_EQ(steps[i].len, c.steps[i].len) << "run " << i;
    }
    // Past the end: len 0, pos the width; another step changes nothing.
    EXPECT_EQ(row.line.at_end, 1u);
    EXPECT_EQ(row.line.len, 0u);
    EXPECT_EQ(row.line.pos, c.width);
    // The copy includes cur, so the check also shows that a further step does not move the read
    // position past the end marker.
    const LineRecord before = row.line;
    line_cursor_next(&row.line);
    EXPECT_EQ(row.line.pos, before.pos);
    EXPECT_EQ(row.line.cur, before.cur);
    EXPECT_EQ(row.line.colour, before.colour);
  }
}

// With no runs to read, rewind sets at_end and leaves the rest alone, so pos, len and colour may
// be stale. A caller has to test at_end before it trusts them.
TEST_F(CursorTest, NullRowEndsAtOnceAndKeepsTheOtherFields) {
  LineRecord line;
  line.pos = 7;
  line.len = 9;
  line.colour = kBlack;
  line_cursor_rewind(&line);
  EXPECT_EQ(line.at_end, 1u);
  EXPECT_EQ(line.pos, 7u);
  EXPECT_EQ(line.len, 9u);
  EXPECT_EQ(line.colour, kBlack);
  EXPECT_EQ(line_cursor_seek(&line, 0), -1);
  EXPECT_EQ(line.at_end, 1u);
  EXPECT_EQ(line_cursor_split_at(&line, 0), -1);
}

// One cursor serves all the cases, so their order is part of the test: each seek starts from the
// state the last one left. Seeking 32, the width, fails with pos 32 and len 64000, and the
// following seek to 2 must recover from that end state.
TEST_F(CursorTest, SeekFindsTheRunHoldingAPixel) {
  Row row({5, 3, 12, 8, 4, 0, 0});
  struct Case {
    int x;
    int result;
    uint8_t colour;
    uint32_t pos;
    uint32_t len;
  };
  // Forward, backward by one run, back to the start, far jumps.
  const Case cases[] = {{0, 0, 1, 5, 5},   {4, 0, 1, 5, 5},    {31, 0, 1, 32, 4}, {6, 0, 2, 8, 3},
                        {7, 0, 2, 8, 3},   {20, 0, 2, 28, 8},  {19, 0, 1, 20, 12}, {8, 0, 1, 20, 12},
                        {30, 0, 1, 32, 4}, {1, 0, 1, 5, 5},    {27, 0, 2, 28, 8}, {21, 0, 2, 28, 8},
                        {5, 0, 2, 8, 3},   {32, -1, 0, 32, 64000}, {2, 0, 1, 5, 5}};
  // After a failed seek the colour is not checked, so the 0 in that table row is only a filler.
  for (const Case& c : cases) {
    EXPECT_EQ(line_cursor_seek(&row.line, c.x), c.result) << "x " << c.x;
    if (c.result == 0) {
      EXPECT_EQ(row.line.colour, c.colour) << "x " << c.x;
    }
    EXPECT_EQ(row.line.pos, c.pos) << "x " << c.x;
    EXPECT_EQ(row.line.len, c.len) << "x " << c.x;
    EXPECT_EQ(row.line.at_end, c.result == 0 ? 0u : 1u);
  }
  // Seeking 0 on a row that begins black gives the black run.
  Row black({0, 20, 0, 0});
  EXPECT_EQ(line_cursor_seek(&black.line, 0), 0);
  EXPECT_EQ(black.line.colour, kBlack);
  EXPECT_EQ(black.line.len, 20u);
  // A negative column is refused even though the cursor stands on a valid run.
  EXPECT_EQ(line_cursor_seek(&black.line, -1), -1);
}

// A split shortens len to the part from x onwards and leaves pos alone: at 17, len is 30 - 17 =
// 13. From then on pos - len is 17 and no longer the start of the run, so a seek back to 12 has to
// find the true start at 10 and report 20 again.
TEST_F(CursorTest, SeekBackwardsAfterSplitReportsTheWholeRun) {
  Row row({10, 20, 5, 0, 0});
  // The black run covers pixels 10 to 29.
  EXPECT_EQ(line_cursor_split_at(&row.line, 17), 0);
  EXPECT_EQ(row.line.pos, 30u);
  EXPECT_EQ(row.line.len, 13u);
  EXPECT_EQ(row.line.colour, kBlack);
  // Rereading restores the full length of the current run without moving the cursor.
  line_cursor_reread(&row.line);
  EXPECT_EQ(row.line.len, 20u);
  EXPECT_EQ(line_cursor_split_at(&row.line, 17), 0);
  EXPECT_EQ(line_cursor_seek(&row.line, 12), 0);
  EXPECT_EQ(row.line.len, 20u);
  // The row is 35 wide, so 35 is the first column outside it, and a failed split leaves the same
  // len of 64000 as a failed seek.
  EXPECT_EQ(line_cursor_split_at(&row.line, 35), -1);
  EXPECT_EQ(row.line.len, 64000u);
}

TEST_F(CursorTest, LastFindsTheFinalRun) {
  struct Case {
    std::vector<uint8_t> bytes;
    Step last;
  };
  // The zeros at the end need care, because a last run that is a multiple of 255 has a closing 0
  // of its own before the two that end the row. {255, 0, 1, 255, 255, 0, 0, 0} is white 255, black
  // 1, white 510, so the last run ends at 766.
  const std::vector<Case> cases = {
      {{5, 3, 12, 8, 4, 0, 0}, {1, 32, 4}},
      {{5, 255, 45, 0, 0}, {2, 305, 300}},
      {{3, 255, 0, 0, 0}, {2, 258, 255}},
      {{0, 255, 0, 0, 0}, {2, 255, 255}},
      {{20, 0, 0}, {1, 20, 20}},
      {{255, 0, 1, 255, 255, 0, 0, 0}, {1, 766, 510}},
  };
  for (const Case& c : cases) {
    Row row(c.bytes);
    line_cursor_last(&row.line);
    EXPECT_EQ(row.line.colour, c.last.colour) << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(row.line.pos, c.last.pos) << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(row.line.len, c.last.len) << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(row.line.at_end, 0u);
    line_cursor_next(&row.line);
    EXPECT_EQ(row.line.at_end, 1u) << "the last run is followed by the end";
  }
  // From the end state, last rewinds first.
  Row row({5, 3, 12, 0, 0});
  // The row is 20 wide, so this seek fails and puts the cursor in the end state.
  line_cursor_seek(&row.line, 40);
  line_cursor_last(&row.line);
  EXPECT_EQ(row.line.pos, 20u);
  EXPECT_EQ(row.line.len, 12u);
}

TEST_F(CursorTest, FindLongerAndShorter) {
  Row row({5, 3, 12, 8, 4, 0, 0});
  // The search passes white 5, black 3 and white 12 and stops at black 8, the first black run long
  // enough.
  EXPECT_EQ(line_cursor_find_longer(&row.line, 5, kBlack), 0);
  EXPECT_EQ(row.line.pos, 28u);
  EXPECT_EQ(row.line.len, 8u);
  // The current run is tested first.
  EXPECT_EQ(line_cursor_find_longer(&row.line, 5, kBlack), 0);
  EXPECT_EQ(row.line.pos, 28u);

  line_cursor_rewind(&row.line);
  const LineRecord before = row.line;
  // The white runs are 5, 12 and 4 long, so none qualifies, and a failed search must put the
  // cursor back where it was.
  EXPECT_EQ(line_cursor_find_shorter(&row.line, 3, kWhite), -1);
  EXPECT_EQ(row.line.pos, before.pos);
  EXPECT_EQ(row.line.len, before.len);
  EXPECT_EQ(row.line.cur, before.cur);
  EXPECT_EQ(row.line.colour, before.colour);
  EXPECT_EQ(row.line.at_end, 0u);

  // Shorter starts from the next run; both colours with mask 3.
  EXPECT_EQ(line_cursor_find_shorter(&row.line, 5, kWhite | kBlack), 0);
  EXPECT_EQ(row.line.pos, 8u);
  // Continues from black 3 at pos 8: white 12 and black 8 are too long, and white 4 is the match.
  // No step is needed between two calls, since the current run is not tested again.
  EXPECT_EQ(line_cursor_find_shorter(&row.line, 5, kWhite | kBlack), 0);
  EXPECT_EQ(row.line.pos, 32u);
  EXPECT_EQ(line_cursor_find_longer(&row.line, 100, kWhite | kBlack), -1);
  EXPECT_EQ(row.line.pos, 32u);
  line_cursor_next(&row.line);
  // In the end state there is no current run, so even a minimum of 0 in either colour finds
  // nothing.
  EXPECT_EQ(line_cursor_find_longer(&row.line, 0, 3), -1);
}

TEST_F(CursorTest, PrevStepsBackOneRun) {
  Row row({5, 3, 255, 0, 0, 0});
  line_cursor_seek(&row.line, 100);
  EXPECT_EQ(line_cursor_prev(&row.line), 0);
  EXPECT_EQ(row.line.colour, kBlack);
  EXPECT_EQ(row.line.pos, 8u);
  EXPECT_EQ(row.line.len, 3u);
  EXPECT_EQ(line_cursor_prev(&row.line), 0);
  EXPECT_EQ(row.line.colour, kWhite);
  EXPECT_EQ(row.line.pos, 5u);
  EXPECT_EQ(row.line.len, 5u);
  // On the first run prev fails and leaves the cursor in place.
  EXPECT_EQ(line_cursor_prev(&row.line), -1);
  EXPECT_EQ(row.line.pos, 5u);

  // Rewind skips the empty white run in front of a black start, but prev can step onto it. Code
  // that walks backwards must therefore expect a run of len 0 at pos 0.
  Row black({0, 4, 6, 0, 0});
  EXPECT_EQ(line_cursor_prev(&black.line), 0);  // onto the empty white run
  EXPECT_EQ(black.line.colour, kWhite);
  EXPECT_EQ(black.line.pos, 0u);
  EXPECT_EQ(black.line.len, 0u);
  EXPECT_EQ(line_cursor_prev(&black.line), -1);

  // prev does not step back from the end state; line_cursor_last is the way to the final run from
  // there.
  Row ended({4, 0, 0});
  line_cursor_next(&ended.line);
  EXPECT_EQ(line_cursor_prev(&ended.line), -1);
}

TEST_F(CursorTest, RewindAllHonoursTheAbortFlag) {
  Row a({5, 3, 12, 0, 0});
  Row b({0, 20, 0, 0});
  line_cursor_next(&a.line);
  line_cursor_next(&b.line);
  // These are copies of the records, but their runs still point into a and b, which must stay
  // alive.
  LineRecord lines[2] = {a.line, b.line};
  BitmapHeader header;
  header.height = 2;
  header.width = 20;
  header.lines = lines;
  set_abort_code(2);
  // The flag is tested before the first row is touched, so lines[0] still stands on its second run
  // at pos 8.
  EXPECT_THROW(line_cursor_rewind_all(&header), LongJump);
  EXPECT_EQ(lines[0].pos, 8u) << "nothing rewound once the flag is set";
  set_abort_code(0);
  line_cursor_rewind_all(&header);
  EXPECT_EQ(lines[0].pos, 5u);
  EXPECT_EQ(lines[1].pos, 20u);
  EXPECT_EQ(lines[1].colour, kBlack);
}

// The true run around pixel x of a 0/1 row.
void run_around(const std::vector<uint8_t>& pixels, uint32_t x, uint32_t& start, uint32_t& end) {
  // Gives the run as start up to but not including end, so end compares directly with the cursor's
  // pos and end - start with its len. x must lie inside the row. For 0 0 1 1 1 0 and x 3 the
  // result is 2 and 5.
  start = x;
  while (start > 0 && pixels[start - 1] == pixels[x]) --start;
  end = x;
  while (end < pixels.size() && pixels[end] == pixels[x]) ++end;
}

TEST_F(CursorTest, SeekAgreesWithTheNaiveRowInAnyOrder) {
  std::mt19937_64 rng(11);
  for (uint32_t width : {1u, 7u, 8u, 9u, 254u, 255u, 256u, 510u, 2550u, 32767u}) {
    for (uint64_t seed = 0; seed < 4; ++seed) {
      const std::vector<uint8_t> pixels = random_row(width, seed * 977 + width, PageStyle::Mixed);
      LineRecord line = tracked_row(runs_of_pixels(pixels));
      // The same cursor takes all 200 random columns, so every jump starts from an arbitrary
      // earlier state, including one whose len was cut by a split.
      for (int k = 0; k < 200; ++k) {
        const uint32_t x = static_cast<uint32_t>(rng() % width);
        uint32_t start = 0;
        uint32_t end = 0;
        run_around(pixels, x, start, end);
        // Every third step splits, which counts only from x to the end of the run; the seek after
        // it must report the whole run again.
        if (k % 3 == 0) {
          ASSERT_EQ(line_cursor_split_at(&line, static_cast<int32_t>(x)), 0);
          ASSERT_EQ(line.len, end - x);
        } else {
          ASSERT_EQ(line_cursor_seek(&line, static_cast<int32_t>(x)), 0) << "width " << width;
          ASSERT_EQ(line.len, end - start) << "width " << width << " x " << x;
        }
        ASSERT_EQ(line.pos, end) << "width " << width << " x " << x;
        ASSERT_EQ(line.colour, pixels[x] ? kBlack : kWhite);
      }
      line_cursor_last(&line);
      uint32_t start = 0;
      uint32_t end = 0;
      run_around(pixels, width - 1, start, end);
      EXPECT_EQ(line.pos, width);
      EXPECT_EQ(line.len, end - start);
      EXPECT_EQ(line_cursor_seek(&line, static_cast<int32_t>(width)), -1);
      free_row(line);
    }
  }
}

}  // namespace
}  // namespace qz::test
