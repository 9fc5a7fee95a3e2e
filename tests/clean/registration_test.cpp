// Registration to margins: the shift of the page, the references given by
// the caller, the text edge through the edge profiles and the histogram
// edge, the register-line searches and the older method.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "kit/naive_page.h"
#include "kit/random_page.h"
#include "lib/base/errors.h"
#include "lib/base/memory.h"
#include "lib/base/messages.h"
#include "lib/base/options.h"
#include "lib/clean/decode_settings.h"
#include "lib/clean/deskew.h"
#include "lib/clean/line_removal.h"
#include "lib/clean/registration.h"
#include "lib/image/model/bitmap_resize.h"
#include "lib/image/model/tracking.h"

namespace qz::test {
namespace {

class RegistrationTest : public NaivePageTest {
 protected:
  void SetUp() override {
    NaivePageTest::SetUp();
    option_store_clear();
  }
  void TearDown() override {
    option_store_clear();
    NaivePageTest::TearDown();
  }
};

// A page as the working image of a step: its header, an empty spare and
// the resolutions, with a track list to see the crop entries.
class StepPage {
 public:
  explicit StepPage(const NaivePage& page, uint16_t resolution = 40) {
    state_.x_resolution = state_.y_resolution = resolution;
    work_.image = page.to_bitmap();
    work_.spare = &spare_;
    work_.state = &state_;
    record_ = new (QZ_ALLOC(sizeof(ImageRecord))) ImageRecord{};
    EXPECT_EQ(start_tracks(record_, 8), 0);
    set_tracked_record(record_);
  }
  ~StepPage() {
    set_tracked_record(nullptr);
    free_tracks(record_);
    mem_free(record_);
    free_naive_bitmap(work_.image);
    free_bitmap_lines(&spare_);
  }
  StepPage(const StepPage&) = delete;
  StepPage& operator=(const StepPage&) = delete;

  WorkPage& work() { return work_; }
  BitmapHeader* image() { return work_.image; }
  const WorkingState& state() const { return state_; }
  NaivePage result() const { return NaivePage::from_bitmap(*work_.image); }
  int32_t track_count() const { return record_->track_count; }
  std::vector<int32_t> track(int32_t i) const {
    const Track& t = record_->tracks->entries[i];
    EXPECT_EQ(t.kind, TrackKind::Crop);
    return {t.data[0], t.data[1], t.data[2], t.data[3]};
  }

 private:
  BitmapHeader spare_;
  WorkingState state_;
  WorkPage work_;
  ImageRecord* record_;
};

// The page moved up by rows and left by columns, pixel by pixel; what
// comes in is white.
NaivePage shifted(const NaivePage& page, int32_t rows, int32_t columns) {
  const int64_t w = int64_t{page.width()} - columns;
  const int64_t h = int64_t{page.height()} - rows;
  NaivePage out(static_cast<uint32_t>(w), static_cast<uint32_t>(h));
  for (int64_t y = 0; y < h; ++y) {
    for (int64_t x = 0; x < w; ++x) {
      const int64_t sx = x + columns;
      const int64_t sy = y + rows;
      if (sx >= 0 && sy >= 0 && sx < page.width() && sy < page.height()) {
        out.set(static_cast<uint32_t>(x), static_cast<uint32_t>(y),
                page.get(static_cast<uint32_t>(sx), static_cast<uint32_t>(sy)));
      }
    }
  }
  return out;
}

void fill_rect(NaivePage& page, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
  for (int64_t y = y0; y < y1; ++y) page.fill(static_cast<uint32_t>(y), x0, x1, true);
}

// A 200 x 120 page with a text block (rows 30 to 89; columns 50 to 59 and
// 65 to 89). With borders: a dark band at columns 3 to 12 on every row
// (white at the very edge) and rows 2 to 6 black across.
NaivePage text_block_page(bool borders) {
  NaivePage page(200, 120);
  fill_rect(page, 50, 30, 60, 90);
  fill_rect(page, 65, 30, 90, 90);
  if (borders) {
    fill_rect(page, 3, 0, 13, 120);
    fill_rect(page, 0, 2, 200, 7);
  }
  return page;
}

// Parameters of the current method with both directions on.
RegisterParams text_params(int32_t left_margin, int32_t top_margin) {
  RegisterParams p;
  p.left.on = p.top.on = true;
  p.left.margin = left_margin;
  p.top.margin = top_margin;
  p.x_resolution = p.y_resolution = 40;
  return p;
}

// ---- shift_image --------------------------------------------------------------

TEST_F(RegistrationTest, ShiftImageCutsOrPadsTopAndLeft) {
  const NaivePage page = random_page(37, 23, 11);
  struct Case {
    int32_t rows, columns;
  };
  // Negative shifts grow the page, positive ones shrink it.
  for (const Case& c : {Case{0, 0}, Case{3, 0}, Case{0, 5}, Case{-4, 0}, Case{0, -6}, Case{2, -3},
                        Case{-2, 7}, Case{22, 36}, Case{-300, -400}}) {
    SCOPED_TRACE(::testing::Message() << c.rows << " & " << c.columns);
    BitmapHeader* b = page.to_bitmap();
    EXPECT_EQ(shift_image(b, c.rows, c.columns), 0);
    EXPECT_EQ(b->width, static_cast<uint32_t>(37 - c.columns));
    EXPECT_EQ(b->height, static_cast<uint32_t>(23 - c.rows));
    EXPECT_TRUE(same_page(shifted(page, c.rows, c.columns), NaivePage::from_bitmap(*b)));
    mem_verify_all();
    free_naive_bitmap(b);
  }
  EXPECT_EQ(shown.find("REGISTRATION SHIFT"), std::string::npos);
}

TEST_F(RegistrationTest, ShiftImageMatchesThePixelShiftOnRandomPages) {
  std::mt19937_64 rng(202);
  for (int round = 0; round < 40; ++round) {
    const uint32_t w = 1 + static_cast<uint32_t>(rng() % 700);
    const uint32_t h = 1 + static_cast<uint32_t>(rng() % 30);
    const NaivePage page = random_page(w, h, rng());
    const int32_t rows = static_cast<int32_t>(rng() % (2 * h)) - static_cast<int32_t>(h);
    const int32_t columns = static_cast<int32_t>(rng() % (2 * w)) - static_cast<int32_t>(w);
    BitmapHeader* b = page.to_bitmap(0);
    ASSERT_EQ(shift_image(b, rows, columns), 0);
    EXPECT_TRUE(same_page(shifted(page, rows, columns), NaivePage::from_bitmap(*b)))
        << w << "x" << h << " by " << rows << " & " << columns;
    free_naive_bitmap(b);
  }
}

TEST_F(RegistrationTest, ShiftsBeyondTheImageAreNotMade) {
  const NaivePage page = random_page(37, 23, 12);
  struct Case {
    int32_t rows, columns;  // asked
    int32_t made_rows, made_columns;
    const char* note;
  };
  const Case cases[] = {
      {23, 0, 0, 0, "\nREGISTRATION SHIFT OF 23 LINES IS BEYOND THE 23 LINES OF THE IMAGE"},
      {500, 4, 0, 4, "\nREGISTRATION SHIFT OF 500 LINES IS BEYOND THE 23 LINES OF THE IMAGE"},
      {3, 37, 3, 0, "\nREGISTRATION SHIFT OF 37 COLUMNS IS BEYOND THE 37 COLUMNS OF THE IMAGE"},
      {0, 9000, 0, 0, "\nREGISTRATION SHIFT OF 9000 COLUMNS IS BEYOND THE 37 COLUMNS OF THE IMAGE"},
      {-32745, 1, 0, 1, "\nREGISTRATION SHIFT OF -32745 LINES MAKES THE IMAGE TOO LARGE"},
      {2, -32731, 2, 0, "\nREGISTRATION SHIFT OF -32731 COLUMNS MAKES THE IMAGE TOO LARGE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rows << " & " << c.columns);
    shown.clear();
    BitmapHeader* b = page.to_bitmap();
    EXPECT_EQ(shift_image(b, c.rows, c.columns), 0);
    EXPECT_TRUE(same_page(shifted(page, c.made_rows, c.made_columns), NaivePage::from_bitmap(*b)));
    EXPECT_NE(shown.find(c.note), std::string::npos) << shown;
    free_naive_bitmap(b);
  }
  // The largest growth that fits is made.
  BitmapHeader* b = page.to_bitmap();
  EXPECT_EQ(shift_image(b, -(32767 - 23), -(32767 - 37)), 0);
  EXPECT_EQ(b->height, 32767u);
  EXPECT_EQ(b->width, 32767u);
  free_naive_bitmap(b);
}

TEST_F(RegistrationTest, ShiftImageUnderAnAbortLeavesThePage) {
  const NaivePage page = random_page(50, 20, 13);
  BitmapHeader* b = page.to_bitmap();
  set_abort_code(1);
  EXPECT_EQ(shift_image(b, 4, -6), -1);
  set_abort_code(0);
  EXPECT_TRUE(same_page(page, NaivePage::from_bitmap(*b)));
  free_naive_bitmap(b);
}

// ---- References given by the caller ---------------------------------------------

TEST_F(RegistrationTest, GivenReferencesSkipTheMeasuring) {
  const NaivePage page = text_block_page(true);
  struct Case {
    const char* options;
    int32_t left_margin, top_margin;
    int32_t rows, columns;
    const char* note;  // a level-3 note expected, or ""
  };
  const Case cases[] = {
      {"QZ_HREG=-1 QZ_VREG=-1", 25, 7, 0, 0, ""},
      // An absent one counts as 0: the top moves by its margin.
      {"QZ_HREG=30", 10, 5, -5, 20, ""},
      {"QZ_HREG=-1 QZ_VREG=12", 10, 2, 10, 0, ""},
      // Beyond the image: no shift that way.
      {"QZ_HREG=900 QZ_VREG=-1", 0, 0, 0, 0,
       "\nREGISTRATION SHIFT OF 900 COLUMNS IS BEYOND THE 200 COLUMNS OF THE IMAGE -- NOT "
       "SHIFTED"},
      {"QZ_HREG=-1 QZ_VREG=130", 0, 10, 0, 0,
       "\nREGISTRATION SHIFT OF 120 LINES IS BEYOND THE 120 LINES OF THE IMAGE -- NOT SHIFTED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    shown.clear();
    opts_apply(c.options);
    CleanSettings s;  // both switches off: the options force the step
    s.layout = 1;
    s.resultantleftmargin = c.left_margin;
    s.resulantuppermargin = c.top_margin;
    StepPage step(page);
    const RegisterParams p = register_params(s, OptionValues::from_store(), step.state());
    opts_undo();
    EXPECT_FALSE(p.older_method);
    EXPECT_EQ(register_run(step.work(), p), 0);
    const std::string text =
        "\nREGISTERING " + std::to_string(c.rows) + " & " + std::to_string(c.columns) + " ";
    EXPECT_NE(shown.find(text), std::string::npos) << shown;
    if (*c.note) {
      EXPECT_NE(shown.find(c.note), std::string::npos) << shown;
    } else {
      EXPECT_EQ(shown.find("REGISTRATION SHIFT"), std::string::npos) << shown;
    }
    EXPECT_TRUE(same_page(shifted(page, c.rows, c.columns), step.result()));
    ASSERT_EQ(step.track_count(), 1);
    EXPECT_EQ(step.track(0), (std::vector<int32_t>{-c.rows, 0, -c.columns, 0}));
  }
}

TEST_F(RegistrationTest, AnAbortAtTheShiftLeavesThePageUntracked) {
  const NaivePage page = text_block_page(false);
  StepPage step(page);
  set_show_hook([](const char* t) {
    if (std::string(t).find("REGISTERING") != std::string::npos) set_abort_code(1);
  });
  EXPECT_THROW(register_image(step.work(), text_params(20, 10)), LongJump);
  set_abort_code(0);
  EXPECT_TRUE(same_page(page, step.result()));
  EXPECT_EQ(step.track_count(), 0);
}

// ---- The text edge --------------------------------------------------------------

TEST_F(RegistrationTest, TextEdgeLandsAtTheMargins) {
  for (bool borders : {false, true}) {
    SCOPED_TRACE(borders ? "borders" : "plain");
    const NaivePage page = text_block_page(borders);
    StepPage step(page);
    RegisterParams p = text_params(20, 10);
    EXPECT_EQ(register_horizontal(step.work(), p), 50);
    EXPECT_EQ(register_vertical(step.work(), p), 30);
    shown.clear();
    EXPECT_EQ(register_image(step.work(), p), 0);
    EXPECT_NE(shown.find("\nREGISTERING 20 & 30 "), std::string::npos) << shown;
    EXPECT_TRUE(same_page(shifted(page, 20, 30), step.result()));
    EXPECT_EQ(step.track(0), (std::vector<int32_t>{-20, 0, -30, 0}));
  }
}

TEST_F(RegistrationTest, DirectionsOffAndCentralFocus) {
  // A stray mark high and left of the text, only in the outer quarters.
  NaivePage page = text_block_page(false);
  fill_rect(page, 20, 8, 40, 20);
  StepPage step(page);
  RegisterParams p = text_params(0, 0);
  EXPECT_EQ(register_horizontal(step.work(), p), 20);
  EXPECT_EQ(register_vertical(step.work(), p), 8);
  p.left.central_focus = true;  // rows 30 to 89 only
  EXPECT_EQ(register_horizontal(step.work(), p), 50);
  p.top.central_focus = true;  // columns 50 to 149 only
  EXPECT_EQ(register_vertical(step.work(), p), 30);
  p.left.on = false;
  p.top.on = false;
  EXPECT_EQ(register_horizontal(step.work(), p), -1);
  EXPECT_EQ(register_vertical(step.work(), p), -1);
  shown.clear();
  register_image(step.work(), p);
  EXPECT_NE(shown.find("\nREGISTERING 0 & 0 "), std::string::npos);
  EXPECT_TRUE(same_page(page, step.result()));
}

TEST_F(RegistrationTest, AddOnlyPadsButNeverCuts) {
  const NaivePage page = text_block_page(false);  // text at column 50, row 30
  struct Case {
    int32_t left_margin, top_margin;
    bool add_left, add_top;
    int32_t rows, columns;
  };
  const Case cases[] = {
      {20, 10, true, true, 0, 0},      // text right of and below the margins: not cut
      {20, 10, true, false, 20, 0},    // only the left is add-only
      {70, 45, true, true, -15, -20},  // text left of and above them: padded
      {70, 10, true, true, 0, -20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.left_margin << "," << c.top_margin);
    StepPage step(page);
    RegisterParams p = text_params(c.left_margin, c.top_margin);
    p.left.add_only = c.add_left;
    p.top.add_only = c.add_top;
    shown.clear();
    register_image(step.work(), p);
    const std::string text =
        "\nREGISTERING " + std::to_string(c.rows) + " & " + std::to_string(c.columns) + " ";
    EXPECT_NE(shown.find(text), std::string::npos) << shown;
    EXPECT_TRUE(same_page(shifted(page, c.rows, c.columns), step.result()));
  }
}

TEST_F(RegistrationTest, AFloorAboveAQuarterOfTheResolutionGivesNoEdge) {
  const NaivePage page = text_block_page(false);
  StepPage step(page);
  RegisterParams p = text_params(20, 10);  // 40 dpi: floors up to 10
  p.floor_min = 11;
  EXPECT_EQ(register_horizontal(step.work(), p), -1);
  EXPECT_EQ(register_vertical(step.work(), p), -1);
  register_image(step.work(), p);
  EXPECT_NE(shown.find("\nREGISTERING 0 & 0 "), std::string::npos);
  EXPECT_TRUE(same_page(page, step.result()));
  p.floor_min = 10;  // threshold 30: the text's 60 rows and 35 pixels pass
  EXPECT_EQ(register_horizontal(step.work(), p), 50);
  EXPECT_EQ(register_vertical(step.work(), p), 30);
}

TEST_F(RegistrationTest, APageBlackAllOverIsNotMoved) {
  // Every row black but for a short white break.
  NaivePage page(200, 120, true);
  for (uint32_t y = 0; y < 120; ++y) page.fill(y, (y * 7) % 190, (y * 7) % 190 + 3, false);
  StepPage step(page);
  const RegisterParams p = text_params(20, 10);
  EXPECT_EQ(register_horizontal(step.work(), p), -1);
  EXPECT_EQ(register_vertical(step.work(), p), -1);
  register_image(step.work(), p);
  EXPECT_NE(shown.find("\nREGISTERING 0 & 0 "), std::string::npos);
  EXPECT_TRUE(same_page(page, step.result()));
}

TEST_F(RegistrationTest, HistogramEdge) {
  RegisterParams p;
  p.x_resolution = 40;  // a floor above 10 gives no edge
  // Builds a histogram of 100 entries from (first, end, value) stretches
  // on a background.
  struct Stretch {
    int32_t first, end, value;
  };
  auto histogram = [](int32_t background, std::vector<Stretch> parts) {
    std::vector<int32_t> h(100, background);
    for (const Stretch& s : parts) {
      for (int32_t i = s.first; i < s.end; ++i) h[i] = s.value;
    }
    return h;
  };
  struct Case {
    const char* what;
    std::vector<int32_t> h;
    bool ignore_holes;
    int32_t edge;
  };
  const std::vector<Case> cases = {
      {"text at 30", histogram(0, {{30, 60, 20}}), false, 30},
      {"leading border skipped", histogram(0, {{0, 6, 50}, {30, 60, 20}}), false, 30},
      {"floor 10, threshold 30", histogram(10, {{40, 50, 31}}), false, 40},
      {"floor 11 above 40 / 4", histogram(11, {{40, 50, 60}}), false, -1},
      {"not above the threshold", histogram(0, {{30, 60, 9}}), false, -1},
      {"a band of 4 is too short", histogram(0, {{30, 34, 20}, {50, 55, 20}}), false, 50},
      {"band cut by the end", histogram(0, {{97, 100, 20}}), false, -1},
      {"band may dip to the threshold", histogram(0, {{30, 60, 20}, {31, 32, 9}}), false, 30},
      // Punch hole at 10 to 14, dip of 2, text from 17.
      {"hole kept without the flag", histogram(0, {{10, 15, 20}, {17, 60, 20}}), false, 10},
      {"hole passed over", histogram(0, {{10, 15, 20}, {17, 60, 20}}), true, 17},
      {"dip of the band width is no hole", histogram(0, {{10, 15, 20}, {20, 60, 20}}), true, 10},
      {"dip beyond one inch", histogram(0, {{10, 55, 20}, {57, 90, 20}}), true, 10},
      {"dip at one inch", histogram(0, {{10, 50, 20}, {52, 90, 20}}), true, 52},
      {"a dip at the threshold starts no stretch",
       histogram(0, {{10, 15, 20}, {15, 17, 9}, {17, 60, 20}}), true, 10},
      {"below the threshold then at it",
       histogram(0, {{10, 15, 20}, {15, 16, 0}, {16, 17, 9}, {17, 60, 20}}), true, 17},
      // After a passed-over hole the next edge is taken without the test.
      {"second hole kept", histogram(0, {{10, 15, 20}, {17, 22, 20}, {23, 60, 20}}), true, 17},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(histogram_edge(c.h.data(), 100, c.ignore_holes, p), c.edge) << c.what;
  }
  EXPECT_EQ(histogram_edge(nullptr, 0, false, p), -1);
  // "QZREG_MIN" and "QZREG_WIDTH".
  std::vector<int32_t> h = histogram(0, {{30, 33, 20}, {50, 60, 20}});
  EXPECT_EQ(histogram_edge(h.data(), 100, false, p), 50);
  p.band = 3;
  EXPECT_EQ(histogram_edge(h.data(), 100, false, p), 30);
  p.floor_min = 7;  // threshold 21
  EXPECT_EQ(histogram_edge(h.data(), 100, false, p), -1);
}

TEST_F(RegistrationTest, EdgeProfilesFollowTheDeskewMarginsAndTheSkip) {
  RegisterParams p;
  p.gap = 10;  // spikes: step 2
  // Left: row y black from 0 to 5 + y.
  NaivePage left(60, 10);
  for (uint32_t y = 0; y < 10; ++y) left.fill(y, 0, 6 + y, true);
  // Top: column x black from row 0 to 5 + x.
  NaivePage top(10, 60);
  for (uint32_t x = 0; x < 10; ++x) {
    for (uint32_t y = 0; y <= 5 + x; ++y) top.set(x, y, true);
  }
  BitmapHeader* l = left.to_bitmap();
  BitmapHeader* t = top.to_bitmap();
  std::vector<int32_t> out(10);
  struct Case {
    uint32_t from, to;  // the deskew margins at the two ends
    int32_t skip;
    std::vector<int32_t> left, top;
  };
  const Case cases[] = {
      {0, 0, 0, {6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
      {0, 20, 0, {6, 7, 8, 9, 10, 11, 12, 14, 16, 18}, {5, 6, 7, 8, 9, 10, 12, 14, 16, 18}},
      {0, 20, 9, {9, 9, 9, 9, 10, 11, 12, 14, 16, 18}, {9, 9, 9, 9, 9, 10, 12, 14, 16, 18}},
      // Past the page: no border found on the row; the column's start row.
      {70, 70, 0, std::vector<int32_t>(10, 60), std::vector<int32_t>(10, 70)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.from << " to " << c.to << " skip " << c.skip);
    p.skew_margins = SkewMargins{};
    p.skew_margins.top = c.from;
    p.skew_margins.bottom = c.to;
    left_edge_profile(l, 0, 10, c.skip, p, out.data());
    EXPECT_EQ(out, c.left);
    p.skew_margins = SkewMargins{};
    p.skew_margins.left = c.from;
    p.skew_margins.right = c.to;
    top_edge_profile(t, 0, 10, c.skip, p, out.data());
    EXPECT_EQ(out, c.top);
  }
  free_naive_bitmap(l);
  free_naive_bitmap(t);
}

TEST_F(RegistrationTest, ProfileSpikesAreLowered) {
  struct Case {
    const char* what;
    std::vector<int32_t> in, out;
  };
  // Gap 5: step 1, a spike rises more than 5 within five positions.
  const std::vector<Case> cases = {
      {"spike", {10, 10, 30, 30, 10, 10}, {10, 10, 10, 10, 10, 10}},
      {"to the lower side", {20, 40, 35, 5, 12}, {12, 12, 12, 12, 12}},
      {"up to the end", {10, 10, 40, 40}, {10, 10, 10, 10}},
      {"rise within five", {10, 12, 12, 12, 12, 16, 10}, {10, 10, 10, 10, 10, 10, 10}},
      {"too far", {10, 12, 12, 12, 12, 12, 16, 10}, {10, 12, 12, 12, 12, 12, 16, 10}},
      {"not high enough", {10, 14, 15, 14, 10}, {10, 14, 15, 14, 10}},
      {"below the base first", {10, 12, 9, 30, 10}, {10, 12, 9, 9, 9}},
      {"a step, not a spike",
       {10, 30, 30, 30, 30, 30, 30, 30, 30},
       {10, 30, 30, 30, 30, 30, 30, 30, 30}},
      {"ends where the rising line catches up", {10, 20, 13, 12, 14, 15}, {10, 10, 10, 12, 14, 15}},
  };
  for (const Case& c : cases) {
    std::vector<int32_t> v = c.in;
    smooth_profile_spikes(v.data(), static_cast<int32_t>(v.size()), 5);
    EXPECT_EQ(v, c.out) << c.what;
  }
}

// ---- Register lines ---------------------------------------------------------------

TEST_F(RegistrationTest, LineReportTakesTheFirstLineInTheBand) {
  struct Report {
    int32_t position;
    int16_t answer;
    int32_t found;
  };
  // Limit 100, skip 10.
  const std::vector<Report> reports = {
      {5, 0, 501},                         // inside the skip: go on
      {9, 0, 501},                         // its last position
      {40, -1, 40},                        // taken, the search stops
      {30, -1, 30},                        // a smaller one still wins
      {100, -1, 30},                       // at the limit
      {101, -1, 30},                       // beyond it: stop, nothing taken
      {65536 + 20, -1, 20},                // a 16-bit position
      {-5, 0, 20},
  };
  register_line_report_start(100, 10, 501);
  for (const Report& r : reports) {
    EXPECT_EQ(register_line_report(0, r.position, 600, 3), r.answer) << r.position;
    EXPECT_EQ(register_line_found(), r.found) << r.position;
  }
  register_line_report_start(100, 10, 501);
  EXPECT_EQ(register_line_report(0, 150, 600, 3), -1);
  EXPECT_EQ(register_line_found(), 501);  // the search's result is then 0
  EXPECT_EQ(register_line_report(0, 10, 600, 3), -1);
  EXPECT_EQ(register_line_found(), 10);
}

TEST_F(RegistrationTest, ALineNotFoundMovesTheContentByTheMargin) {
  const NaivePage page = text_block_page(false);
  StepPage step(page);
  RegisterParams p = text_params(15, 6);
  p.left.line_length = 100;
  p.top.line_length = 150;
  EXPECT_EQ(register_horizontal(step.work(), p), 0);
  EXPECT_NE(shown.find("\nREGISTER TO VERTICAL LINE..."), std::string::npos);
  EXPECT_EQ(register_vertical(step.work(), p), 0);
  EXPECT_NE(shown.find("\nREGISTER TO HORIZONTAL LINE..."), std::string::npos);
  shown.clear();
  register_image(step.work(), p);
  EXPECT_NE(shown.find("\nREGISTERING -6 & -15 "), std::string::npos) << shown;
  EXPECT_TRUE(same_page(shifted(page, -6, -15), step.result()));
}

// A 300 x 400 page of short text strokes (no run longer than 8).
NaivePage stroke_page(uint32_t width, uint32_t height) {
  NaivePage page(width, height);
  for (uint32_t y = 0; y < height; y += 3) {
    for (uint32_t x = (y * 5) % 17; x + 8 < width; x += 23) page.fill(y, x, x + 8, true);
  }
  return page;
}

TEST_F(RegistrationTest, GroupingFindsTheRowLine) {
  struct Case {
    const char* what;
    std::vector<std::vector<int32_t>> lines;  // x0, y0, x1, y1 rectangles
    int32_t skip;
    int32_t row;
  };
  // Length 120: runs over 12 count; a group must reach 120 across and the
  // scan go 33 rows past that; rows skip .. skip + 99 are scanned.
  const std::vector<Case> cases = {
      {"a line", {{50, 10, 180, 13}}, 0, 10},
      {"too short", {{50, 10, 160, 13}}, 0, 0},
      {"two pieces joined by a run below",
       {{0, 10, 60, 11}, {80, 10, 140, 11}, {40, 11, 100, 12}},
       0,
       10},
      {"reached too late", {{50, 70, 180, 73}}, 0, 0},
      {"the upper of two", {{10, 40, 200, 42}, {50, 20, 180, 22}}, 0, 20},
      {"inside the skip", {{50, 5, 180, 8}, {50, 30, 180, 32}}, 8, 30},
      {"skip past the page", {{50, 390, 180, 393}}, 1000, 0},
      {"skip near the end: the scan stops at the edge", {{50, 360, 180, 362}}, 350, 360},
  };
  for (const Case& c : cases) {
    NaivePage page = stroke_page(300, 400);
    for (const auto& r : c.lines) fill_rect(page, r[0], r[1], r[2], r[3]);
    BitmapHeader* b = page.to_bitmap();
    EXPECT_EQ(find_register_row_line(b, 120, c.skip), c.row) << c.what;
    // The same page turned: the column line.
    BitmapHeader* t = page.transposed().to_bitmap();
    EXPECT_EQ(find_register_column_line(t, 120, c.skip, 300), c.row) << c.what;
    free_naive_bitmap(b);
    free_naive_bitmap(t);
  }
  // The column search's shortest run is at most a quarter of the vertical
  // resolution: at 40 dpi runs over 10 count, so staggered pieces of 11
  // rows, each overlapping the one beside it, make one line.
  NaivePage page(300, 400);
  for (uint32_t x = 10; x < 30; ++x) {
    for (uint32_t k = 0; k < 11; ++k) page.set(x, 30 + (x - 10) * 9 + k, true);
  }
  BitmapHeader* b = page.to_bitmap();
  EXPECT_EQ(find_register_column_line(b, 120, 0, 40), 10);
  EXPECT_EQ(find_register_column_line(b, 120, 0, 300), 0);
  free_naive_bitmap(b);
}

TEST_F(RegistrationTest, OldRegLineRegistersToTheGroupedLines) {
  NaivePage page = stroke_page(300, 400);
  fill_rect(page, 50, 20, 250, 22);  // horizontal line at row 20
  fill_rect(page, 30, 40, 32, 380);  // vertical line at column 30
  StepPage step(page);
  RegisterParams p = text_params(10, 5);
  p.left.line_length = 300;
  p.top.line_length = 180;
  p.old_regline = true;
  register_image(step.work(), p);
  EXPECT_NE(shown.find("\nREGISTERING 15 & 20 "), std::string::npos) << shown;
  EXPECT_EQ(shown.find("LINE..."), std::string::npos);
  EXPECT_TRUE(same_page(shifted(page, 15, 20), step.result()));
}

// The same lines found by the line tracer: the horizontal pass on the page
// for the top line, the vertical pass on a transposed copy for the left
// one; the tracer's parameter sets and report slot are put back after. The
// tracer reports a line's position as the row above it (band top plus the
// clean width, 0 here), so the lines land one pixel past the margins.
TEST_F(RegistrationTest, TracedRegisterLines) {
  NaivePage page = stroke_page(300, 400);
  fill_rect(page, 50, 20, 250, 22);  // horizontal line at row 20
  fill_rect(page, 30, 40, 32, 380);  // vertical line at column 30
  StepPage step(page);
  RegisterParams p = text_params(10, 5);
  p.left.line_length = 300;
  p.top.line_length = 180;
  register_image(step.work(), p);
  EXPECT_NE(shown.find("\nREGISTER TO VERTICAL LINE..."), std::string::npos) << shown;
  EXPECT_NE(shown.find("\nREGISTER TO HORIZONTAL LINE..."), std::string::npos) << shown;
  EXPECT_NE(shown.find("\nREGISTERING 14 & 19 "), std::string::npos) << shown;
  EXPECT_TRUE(same_page(shifted(page, 14, 19), step.result()));
}

// ---- Older method ---------------------------------------------------------------

// A 400 x 1000 page whose lines 1 to 600 are busy: white runs of 90
// between black runs of 10 (no blank, rule or long white stretch).
NaivePage busy_page() {
  NaivePage page(400, 1000);
  for (uint32_t y = 0; y < 1000; ++y) {
    for (uint32_t x = 90; x < 400; x += 100) page.fill(y, x, x + 10, true);
  }
  return page;
}

void set_line(NaivePage& page, uint32_t y, std::vector<int32_t> runs) {
  page.fill(y, 0, page.width(), false);
  int64_t x = 0;
  bool black = false;
  for (int32_t r : runs) {
    page.fill(y, x, x + r, black);
    x += r;
    black = !black;
  }
}

TEST_F(RegistrationTest, OlderMethodMeasures) {
  const std::vector<int32_t> blank = {320, 80};         // white run over width - 100
  const std::vector<int32_t> rule = {100, 150, 150};    // black run over width / 4
  const std::vector<int32_t> dark = {150, 5, 150, 95};  // no white stretch of 200
  const std::vector<int32_t> joined = {150, 4, 150, 96};
  struct Case {
    const char* what;
    std::vector<std::pair<uint32_t, std::vector<int32_t>>> lines;
    int32_t margin, run_length;
    int32_t value;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, 0, 0, 0},
      {"first blank seen from line 500 up", {{300, blank}, {100, blank}}, 0, 0, 300},
      {"the margin taken off once", {{300, blank}}, 20, 0, 280},
      {"not below 0", {{10, blank}}, 20, 0, 0},
      {"lines past half the page are not looked at", {{501, blank}}, 0, 0, 0},
      {"smallest rule line", {{200, rule}, {50, rule}}, 0, 0, 50},
      {"rule above the blank", {{300, blank}, {50, rule}}, 0, 0, 50},
      {"blank above the rule", {{30, blank}, {50, rule}}, 0, 0, 30},
      {"the scan ends at 21 once a rule is found", {{10, blank}, {50, rule}}, 0, 0, 50},
      {"a rule at 21 is none", {{21, rule}, {10, blank}}, 0, 0, 10},
      {"dark line replaces", {{300, blank}, {50, rule}, {100, dark}, {40, dark}}, 0, 200, 40},
      {"breaks of 4 join", {{300, blank}, {100, joined}}, 0, 200, 300},
      {"dark only with a run length", {{300, blank}, {100, dark}}, 0, 0, 300},
      {"a dark line at 21 cancels", {{300, blank}, {100, dark}, {21, dark}}, 0, 200, 300},
      {"direction off", {{300, blank}}, kRegisterOff, 0, 0},
  };
  for (const Case& c : cases) {
    NaivePage page = busy_page();
    for (const auto& [y, runs] : c.lines) set_line(page, y, runs);
    // Busy lines have no white stretch of 200 either: with a run length,
    // keep them out of the dark-line test by a long white run.
    if (c.run_length > 0) {
      for (uint32_t y = 1; y <= 500; ++y) {
        bool listed = false;
        for (const auto& l : c.lines) listed = listed || l.first == y;
        if (!listed) set_line(page, y, {250, 50, 100});
      }
    }
    BitmapHeader* b = page.to_bitmap();
    EXPECT_EQ(register_measure_old(b, c.margin, c.run_length), c.value) << c.what;
    free_naive_bitmap(b);
  }
  // The run length is held to the width - 30: a white line has a stretch of 370.
  NaivePage white(400, 1000);
  set_line(white, 50, {375, 25});
  BitmapHeader* b = white.to_bitmap();
  EXPECT_EQ(register_measure_old(b, 0, 10000), 500);  // the blank line, no dark line
  free_naive_bitmap(b);
}

TEST_F(RegistrationTest, OlderMethodShiftsByTheMeasureOnly) {
  // A rule column at 60 (the left) and a rule line at 80 (the top).
  NaivePage page = busy_page();
  for (uint32_t y = 0; y < 1000; ++y) page.fill(y, 0, 400, false);
  fill_rect(page, 60, 100, 61, 700);
  fill_rect(page, 100, 80, 300, 81);
  struct Case {
    int32_t left_margin, top_margin;
    int32_t rows, columns;
  };
  const Case cases[] = {
      {10, 30, 50, 50},
      {kRegisterOff, 30, 50, 0},
      {10, kRegisterOff, 0, 50},
      // Both directions off: nothing is inserted.
      {kRegisterOff, kRegisterOff, 0, 0},
      {100, 100, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.left_margin << "," << c.top_margin);
    StepPage step(page);
    RegisterParams p;
    p.older_method = true;
    p.left.margin = c.left_margin;
    p.top.margin = c.top_margin;
    shown.clear();
    EXPECT_EQ(register_run(step.work(), p), 0);
    const std::string text =
        "\nREGISTERING " + std::to_string(c.rows) + " & " + std::to_string(c.columns) + " ";
    EXPECT_NE(shown.find(text), std::string::npos) << shown;
    EXPECT_TRUE(same_page(shifted(page, c.rows, c.columns), step.result()));
    EXPECT_EQ(step.track(0), (std::vector<int32_t>{-c.rows, 0, -c.columns, 0}));
  }
}

// ---- Small and empty pages ----------------------------------------------------------

TEST_F(RegistrationTest, TinyPagesAreMeasuredWithoutFault) {
  struct Size {
    uint32_t width, height;
  };
  for (const Size& size : {Size{1, 1}, Size{2, 3}, Size{1, 60}, Size{60, 1}, Size{7, 0}}) {
    for (uint64_t seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE(::testing::Message() << size.width << "x" << size.height << " seed " << seed);
      const NaivePage page = random_page(size.width, size.height, seed);
      for (int method = 0; method < 3; ++method) {
        StepPage step(page);
        RegisterParams p = text_params(1, 1);
        p.older_method = method == 1;
        if (method == 2) {
          p.old_regline = true;
          p.left.line_length = p.top.line_length = 2;
          p.left.skip = p.top.skip = 5;
        }
        EXPECT_EQ(register_run(step.work(), p), 0);
        const NaivePage after = step.result();
        EXPECT_LE(after.width(), size.width + 1);
        EXPECT_LE(after.height(), size.height + 1);
      }
    }
  }
}

// ---- Parameters ------------------------------------------------------------------

TEST_F(RegistrationTest, ParametersFromTheSettingsAndOptions) {
  CleanSettings s;
  s.layout = 1;
  s.horizontalregister = 1;
  s.resultantleftmargin = 40;
  s.horzcentralfocus = 1;
  s.horzignoreholes = 1;
  s.horzlineregister = 500;
  s.horzlineregwidth = 8;
  s.horzlinereggap = 3;
  s.horzregskip = 12;
  s.horzregmode = 5;
  s.resulantuppermargin = 30;  // vertical registration off
  s.vertaddonly = 1;
  s.vertregskip = 7;
  WorkingState state;
  state.x_resolution = 300;
  state.y_resolution = 200;

  RegisterParams p = register_params(s, OptionValues::from_store(), state);
  EXPECT_FALSE(p.older_method);
  EXPECT_FALSE(p.given);
  EXPECT_TRUE(p.left.on);
  EXPECT_EQ(p.left.margin, 40);
  EXPECT_TRUE(p.left.central_focus);
  EXPECT_FALSE(p.left.add_only);
  EXPECT_TRUE(p.left.ignore_holes);
  EXPECT_EQ(p.left.line_length, 500);
  EXPECT_EQ(p.left.line_width, 8);
  EXPECT_EQ(p.left.line_gap, 3);
  EXPECT_EQ(p.left.skip, 12);
  EXPECT_FALSE(p.top.on);
  EXPECT_EQ(p.top.margin, kRegisterOff);
  EXPECT_TRUE(p.top.add_only);
  EXPECT_EQ(p.top.line_width, 20);
  EXPECT_EQ(p.top.skip, 7);
  EXPECT_EQ(p.gap, 5);
  EXPECT_EQ(p.floor_min, 3);
  EXPECT_EQ(p.band, 5);
  EXPECT_FALSE(p.old_regline);
  EXPECT_EQ(p.x_resolution, 300);
  EXPECT_EQ(p.y_resolution, 200);

  struct Case {
    const char* options;
    int layout;
    std::function<void(const RegisterParams&)> check;
  };
  const std::vector<Case> cases = {
      {"", 0,
       [](const RegisterParams& q) {
         EXPECT_TRUE(q.older_method);
         EXPECT_EQ(q.left.old_run_length, 5);  // the mode word
       }},
      {"NEWREG=", 0, [](const RegisterParams& q) { EXPECT_FALSE(q.older_method); }},
      {"OLDREG=250", 1,
       [](const RegisterParams& q) {
         EXPECT_TRUE(q.older_method);
         EXPECT_EQ(q.left.old_run_length, 250);
         EXPECT_EQ(q.top.old_run_length, 250);
       }},
      {"NEWREG= OLDREG=250", 1, [](const RegisterParams& q) { EXPECT_TRUE(q.older_method); }},
      {"OLDREG=250 QZ_VREG=0", 0,
       [](const RegisterParams& q) {
         EXPECT_FALSE(q.older_method);
         EXPECT_FALSE(q.given);
         EXPECT_EQ(q.top.margin, 30);  // forced: the margin stays
       }},
      {"QZ_HREG=-1 QZ_VREG=-1", 1,
       [](const RegisterParams& q) {
         EXPECT_TRUE(q.given);
         EXPECT_EQ(q.given_column, -1);
         EXPECT_EQ(q.given_row, -1);
       }},
      {"QZREG_HLINE=0 QZREG_VLINE=90", 1,
       [](const RegisterParams& q) {
         EXPECT_EQ(q.left.line_length, 0);
         EXPECT_EQ(q.top.line_length, 90);
       }},
      {"QZ_REGSKIP=20", 1,
       [](const RegisterParams& q) {
         EXPECT_EQ(q.left.skip, 20);
         EXPECT_EQ(q.top.skip, 20);
       }},
      {"QZ_REGSKIP=20 QZ_REGSKIP_H=3 QZ_REGSKIP_V=-4", 1,
       [](const RegisterParams& q) {
         EXPECT_EQ(q.left.skip, 3);
         EXPECT_EQ(q.top.skip, 0);
       }},
      {"HREGLINE_THICK=6 HREGLINE_WIDTH=9 HREGLINE_GAP=2 VREGLINE_THICK=4 VREGLINE_GAP=1", 1,
       [](const RegisterParams& q) {
         EXPECT_EQ(q.left.line_width, 9);
         EXPECT_EQ(q.left.line_gap, 2);
         EXPECT_EQ(q.top.line_width, 4);
         EXPECT_EQ(q.top.line_gap, 1);
       }},
      {"QZREG_GAP=1 QZREG_MIN=0 QZREG_WIDTH=-3 OLD_REGLINE=", 1,
       [](const RegisterParams& q) {
         EXPECT_EQ(q.gap, 2);
         EXPECT_EQ(q.floor_min, 1);
         EXPECT_EQ(q.band, 1);
         EXPECT_TRUE(q.old_regline);
       }},
      {"QZREG_GAP=5000 QZREG_MIN=8 QZREG_WIDTH=9", 1,
       [](const RegisterParams& q) {
         EXPECT_EQ(q.gap, 300);  // at most the horizontal resolution
         EXPECT_EQ(q.floor_min, 8);
         EXPECT_EQ(q.band, 9);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    s.layout = c.layout;
    opts_apply(c.options);
    c.check(register_params(s, OptionValues::from_store(), state));
    opts_undo();
  }
  // A negative margin from the record counts as 0.
  s.layout = 1;
  s.resultantleftmargin = -25;
  EXPECT_EQ(register_params(s, OptionValues::from_store(), state).left.margin, 0);
  // The gap is at most the horizontal resolution.
  state.x_resolution = 3;
  EXPECT_EQ(register_params(s, OptionValues::from_store(), state).gap, 3);
}

}  // namespace
}  // namespace qz::test
