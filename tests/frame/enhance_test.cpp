// The Enhance export over the clean-up pipeline: which steps a record and
// the option words switch on, the run's results 0, 1 and 2, the page a
// failed or interrupted run stores, and what a run leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "frame/handles_helpers.h"
#include "kit/naive_page.h"
#include "kit/page_regression.h"
#include "kit/random_page.h"
#include "lib/base/clock.h"
#include "lib/base/memory.h"
#include "lib/base/settings_record.h"
#include "lib/objects/black_objects.h"
#include "lib/clean/decode_settings.h"
#include "lib/clean/line_removal.h"
#include "qz40m32.h"

#ifdef QZ_HAVE_LIBTIFF
#include <tiffio.h>
#endif

namespace qz::test {
namespace {

// A settings record of the current layout, every field 0 until set.
struct Record {
  std::array<uint8_t, kSettingsRecordSize> bytes{};
  Record() { settings_reset(bytes.data()); }
  Record& set(SettingsKey key, int64_t value) {
    settings_set(bytes.data(), key, value);
    return *this;
  }
  const void* data() const { return bytes.data(); }
};

// The message callback of a test: every text at every level, and an
// answer the test can choose.
std::string g_messages;
std::function<int16_t(int16_t, const char*)> g_answer;
int16_t collect(int16_t level, const char* text) {
  g_messages += text;
  return g_answer ? g_answer(level, text) : 0;
}

class EnhanceTest : public NaivePageTest {
 protected:
  void SetUp() override {
    NaivePageTest::SetUp();
    g_messages.clear();
    g_answer = nullptr;
    MsgFctn(-1, collect);
  }
  void TearDown() override {
    g_answer = nullptr;
    FreeAllImages();
    NaivePageTest::TearDown();
  }
  bool said(const std::string& text) const { return g_messages.find(text) != std::string::npos; }
};

NaivePage text_page(uint32_t width, uint32_t height, uint64_t seed = 14) {
  return random_page(width, height, seed, PageStyle::Text);
}

TEST_F(EnhanceTest, AnAllZeroRecordLeavesThePageBitIdentical) {
  const NaivePage page = text_page(300, 120);
  const int16_t h = handle_of(page);
  EXPECT_EQ(Enhance(h, Record().data(), nullptr), 0) << g_messages;
  EXPECT_TRUE(same_page(page, page_of(h)));
  EXPECT_FALSE(said("RE-SIZING"));
  EXPECT_FALSE(said("MAGNIFYING"));
  EXPECT_FALSE(said("Clarvex failed!"));
  EXPECT_EQ(image_slot(h)->x_resolution, 300);
}

TEST_F(EnhanceTest, FewerThanTenLinesEndTheRunAsAFailure) {
  struct Case {
    uint32_t lines;
    int16_t result;
  };
  for (const Case c : {Case{9, 2}, Case{10, 0}, Case{1, 2}}) {
    g_messages.clear();
    const NaivePage page = text_page(64, c.lines, c.lines);
    const int16_t h = handle_of(page);
    EXPECT_EQ(Enhance(h, Record().set(SettingsKey::despeckhorizontal, 1).data(), nullptr),
              c.result)
        << c.lines;
    EXPECT_EQ(said("\nINSUFFICIENT IMAGE TO PROCESS"), c.result == 2) << c.lines;
    if (c.result == 2) {
      EXPECT_EQ(TbError(), QZ_ERR_BAD_ARGUMENT) << c.lines;
      EXPECT_TRUE(same_page(page, page_of(h)));
    }
    FreeImage(h);
  }
}

TEST_F(EnhanceTest, BadRecordsAreRefusedWithThePageUntouched) {
  const NaivePage page = text_page(80, 40);
  const int16_t h = handle_of(page);
  Record wrong;
  wrong.set(SettingsKey::textdeskew, 1);
  write_i16_le(wrong.bytes.data(), 209);
  EXPECT_EQ(Enhance(h, wrong.data(), nullptr), -1);
  EXPECT_EQ(TbError(), QZ_ERR_BAD_ARGUMENT);
  EXPECT_EQ(Enhance(h, nullptr, "QZ_MAG=2"), -1);
  EXPECT_EQ(TbError(), QZ_ERR_BAD_ARGUMENT);
  EXPECT_EQ(Enhance(999, Record().data(), nullptr), -1);
  EXPECT_EQ(TbError(), QZ_ERR_BAD_HANDLE);
  EXPECT_TRUE(same_page(page, page_of(h)));
}

TEST_F(EnhanceTest, MagnificationFactorsScaleTheSizeAndANegativeOneTheResolution) {
  struct Case {
    const char* options;
    uint32_t width, height;
    uint16_t x_resolution, y_resolution;
    bool horizontal_done;
  };
  const Case cases[] = {
      {"QZ_HMAG=-2", 200, 40, 400, 200, true},
      {"QZ_HMAG=2", 200, 40, 200, 200, true},
      {"QZ_MAG=1", 100, 40, 200, 200, false},
      {"QZ_MAG=2 QZ_VMAG=-0.5", 200, 20, 200, 100, true},
      {"QZ_VMAG=-3", 100, 120, 200, 600, false},
  };
  for (const Case& c : cases) {
    g_messages.clear();
    const int16_t h = handle_of(text_page(100, 40));
    image_slot(h)->x_resolution = 200;
    image_slot(h)->y_resolution = 200;
    ASSERT_EQ(Enhance(h, Record().data(), c.options), 0) << c.options << g_messages;
    const NaivePage out = page_of(h);
    EXPECT_EQ(out.width(), c.width) << c.options;
    EXPECT_EQ(out.height(), c.height) << c.options;
    EXPECT_EQ(image_slot(h)->x_resolution, c.x_resolution) << c.options;
    EXPECT_EQ(image_slot(h)->y_resolution, c.y_resolution) << c.options;
    EXPECT_TRUE(said("\nMAGNIFYING IMAGE...")) << c.options;
    EXPECT_EQ(said("HORZ DONE "), c.horizontal_done) << c.options;
    FreeImage(h);
  }
}

TEST_F(EnhanceTest, MagnificationOutsideTheLimitsFailsAndLeavesThePage) {
  const char* refused[] = {"QZ_HMAG=1000000", "QZ_VMAG=0.001", "QZ_MAG=-400",
                           "QZ_HMAG=nan",     "OUT_WIDTH=-4",  "OUT_LENGTH=40000",
                           "QZ_HMAG=-1e300"};
  for (const char* options : refused) {
    const NaivePage page = text_page(100, 40);
    const int16_t h = handle_of(page);
    EXPECT_EQ(Enhance(h, Record().data(), options), 2) << options;
    EXPECT_TRUE(same_page(page, page_of(h))) << options;
    EXPECT_EQ(image_slot(h)->x_resolution, 300) << options;
    EXPECT_EQ(image_slot(h)->y_resolution, 300) << options;
    EXPECT_EQ(TbError(), QZ_ERR_BAD_ARGUMENT) << options;
    FreeImage(h);
  }
}

TEST_F(EnhanceTest, MagnifyToSizeTakesTheRecordOrTheOutputOptions) {
  struct Case {
    int width, height;
    const char* options;
    uint32_t out_width, out_height;
  };
  const Case cases[] = {
      {150, 0, nullptr, 150, 40},
      {0, 80, nullptr, 100, 80},
      {150, 80, "OUT_WIDTH=50 OUT_LENGTH=20", 50, 20},
  };
  for (const Case& c : cases) {
    const int16_t h = handle_of(text_page(100, 40));
    Record r;
    r.set(SettingsKey::magnifywidth, c.width).set(SettingsKey::magnifyheight, c.height);
    ASSERT_EQ(Enhance(h, r.data(), c.options), 0) << g_messages;
    const NaivePage out = page_of(h);
    EXPECT_EQ(out.width(), c.out_width);
    EXPECT_EQ(out.height(), c.out_height);
    FreeImage(h);
  }
}

TEST_F(EnhanceTest, MarginChangesComeFromTheRecordOrFromReSize) {
  const NaivePage page = text_page(60, 30);
  {
    const int16_t h = handle_of(page);
    ASSERT_EQ(Enhance(h, Record().data(), "RE_SIZE=10,0,-5"), 0);
    EXPECT_TRUE(said("\nRE-SIZING to 10,0,-5,0"));
    EXPECT_TRUE(same_page(page.resized(10, 0, -5, 0, false), page_of(h)));
    FreeImage(h);
  }
  g_messages.clear();
  {
    // The record's fields win over the option.
    const int16_t h = handle_of(page);
    Record r;
    r.set(SettingsKey::changetop, -3).set(SettingsKey::changeright, 4);
    r.set(SettingsKey::changebottom, 2).set(SettingsKey::changeleft, 1);
    ASSERT_EQ(Enhance(h, r.data(), "RE_SIZE=10,0,-5"), 0);
    EXPECT_TRUE(said("\nRE-SIZING by -3,4,2,1"));
    EXPECT_FALSE(said("RE-SIZING to"));
    EXPECT_TRUE(same_page(page.resized(-3, 4, 2, 1, false), page_of(h)));
  }
}

TEST_F(EnhanceTest, ResolutionOptionsSetTheWorkingResolutions) {
  struct Case {
    const char* options;
    uint16_t x, y;
  };
  const Case cases[] = {
      {"SET_RES=150", 150, 150},
      {"SET_RES=150 SET_VRES=75", 150, 75},
      {"SET_HRES=400", 400, 300},
      {"SET_RES=0 SET_HRES=-5 SET_VRES=x", 300, 300},
  };
  for (const Case& c : cases) {
    const int16_t h = handle_of(text_page(40, 20));
    ASSERT_EQ(Enhance(h, Record().data(), c.options), 0);
    EXPECT_EQ(image_slot(h)->x_resolution, c.x) << c.options;
    EXPECT_EQ(image_slot(h)->y_resolution, c.y) << c.options;
    FreeImage(h);
  }
}

TEST_F(EnhanceTest, TurnsBeforeAndAfterAndTheTrackedPoint) {
  const NaivePage page = text_page(100, 50);
  const int16_t h = handle_of(page);
  ASSERT_EQ(Enhance(h, Record().set(SettingsKey::turnbefore, 1).data(), "CALC_X=10 CALC_Y=20"),
            0);
  EXPECT_TRUE(said("\nTracking: (10,20) -> (29,10)")) << g_messages;
  const NaivePage turned = page_of(h);
  ASSERT_EQ(turned.width(), 50u);
  ASSERT_EQ(turned.height(), 100u);
  // A quarter turn clockwise: pixel (x, y) goes to (height - 1 - y, x).
  for (uint32_t y = 0; y < page.height(); ++y) {
    for (uint32_t x = 0; x < page.width(); ++x) {
      ASSERT_EQ(turned.get(page.height() - 1 - y, x), page.get(x, y)) << x << "," << y;
    }
  }
  // turnafter 3 and TURN2 "2" then TURN "1" give the page back.
  Record back;
  back.set(SettingsKey::turnafter, 3);
  ASSERT_EQ(Enhance(h, back.data(), "TURN=2 TURN2=2"), 0);
  EXPECT_TRUE(same_page(page, page_of(h)));
}

TEST_F(EnhanceTest, DespeckleSizesFromTheRecordAndHfixVfix) {
  // 60 x 30: lone specks of 1 x 1 and 3 x 3 pixels and a 10 x 10 block.
  NaivePage page(60, 30);
  page.set(5, 5, true);
  for (uint32_t y = 10; y < 13; ++y) page.fill(y, 20, 23, true);
  for (uint32_t y = 12; y < 22; ++y) page.fill(y, 40, 50, true);
  NaivePage small_gone = page;
  small_gone.set(5, 5, false);
  NaivePage both_gone = small_gone;
  for (uint32_t y = 10; y < 13; ++y) both_gone.fill(y, 20, 23, false);
  struct Case {
    int h, v;
    const char* options;
    const NaivePage* expected;
  };
  const Case cases[] = {
      {1, 1, nullptr, &small_gone},
      {3, 1, nullptr, &both_gone},
      {1, 3, nullptr, &both_gone},
      {1, 1, "HFIX=3", &both_gone},
      {-3, 1, nullptr, &both_gone},
      {3, 3, "HFIX=0 VFIX=0", &page},
      {0, 0, "QZSPECK_AFTER= HFIX=3 VFIX=1", &both_gone},
  };
  for (const Case& c : cases) {
    g_messages.clear();
    const int16_t h = handle_of(page);
    Record r;
    r.set(SettingsKey::despeckhorizontal, c.h).set(SettingsKey::despeckvertical, c.v);
    ASSERT_EQ(Enhance(h, r.data(), c.options), 0);
    EXPECT_TRUE(same_page(*c.expected, page_of(h))) << c.h << " " << (c.options ? c.options : "");
    EXPECT_EQ(said("\nDETAILING ... "), c.expected != &page);
    FreeImage(h);
  }
}

// The border crop by convex hull runs as a nested export on the image
// Enhance works on: the result is the one the export gives on its own.
TEST_F(EnhanceTest, ImccropRunsTheHullCropOnTheEnhancedImage) {
  NaivePage page(200, 150, true);
  for (uint32_t y = 10; y < 140; ++y) page.fill(y, 12, 188, false);  // a white page in black
  for (uint32_t y = 40; y < 50; ++y) page.fill(y, 30, 170, true);
  for (uint32_t y = 70; y < 76; ++y) page.fill(y, 30, 120, true);
  const int16_t alone = handle_of(page);
  StringOpt("IMCCROP=2,0,0,0", nullptr, 0);
  ASSERT_EQ(ImageBorderCrop(alone), 0) << TbError();
  StringOpt(nullptr, nullptr, 0);
  const NaivePage expected = page_of(alone);
  ASSERT_FALSE(same_page(page, expected));  // the crop did something

  const int16_t h = handle_of(page);
  ASSERT_EQ(Enhance(h, Record().data(), "IMCCROP=2,0,0,0"), 0) << g_messages;
  EXPECT_TRUE(same_page(expected, page_of(h)));
}

// Isolated specks: a negative despeckisolated joins pixels that touch at a
// corner, so a pixel at the corner of a larger shape is part of it.
TEST_F(EnhanceTest, IsolatedSpecksWithANegativeHeightKeepCornerPixels) {
  NaivePage page(40, 20);
  for (uint32_t y = 5; y < 15; ++y) page.fill(y, 10, 20, true);  // a 10 x 10 block
  page.set(20, 15, true);                                         // at its corner
  page.set(30, 3, true);                                          // alone
  NaivePage lone_gone = page;
  lone_gone.set(30, 3, false);
  NaivePage both_gone = lone_gone;
  both_gone.set(20, 15, false);
  struct Case {
    int height;
    const NaivePage* expected;
  };
  for (const Case c : {Case{2, &both_gone}, Case{-2, &lone_gone}}) {
    const int16_t h = handle_of(page);
    Record r;
    r.set(SettingsKey::despeckisolated, c.height).set(SettingsKey::despeckisolatedwidth, 2);
    ASSERT_EQ(Enhance(h, r.data(), nullptr), 0);
    EXPECT_TRUE(same_page(*c.expected, page_of(h))) << c.height;
    EXPECT_TRUE(said("\nFINDING ISOLATED SPECKS ... "));
    FreeImage(h);
  }
  EXPECT_EQ(iso_speck_connectivity(), 0);  // nothing left for the next call
}

// QZ_HREG forces the registration with both register fields 0, and the
// target margins stay the record's (not the far margin of an axis that is
// off): the given references move to them.
TEST_F(EnhanceTest, ForcedRegistrationMovesTheContentToTheRecordsMargins) {
  NaivePage page(300, 200);
  const NaivePage text = text_page(180, 90, 5);
  for (uint32_t y = 0; y < text.height(); ++y) {
    for (uint32_t x = 0; x < text.width(); ++x) page.set(80 + x, 60 + y, text.get(x, y));
  }
  Record r;
  r.set(SettingsKey::resultantleftmargin, 20).set(SettingsKey::resulantuppermargin, 12);
  struct Bounds {
    uint32_t left = UINT32_MAX, top = UINT32_MAX;
  };
  auto bounds = [](const NaivePage& p) {
    Bounds b;
    for (uint32_t y = 0; y < p.height(); ++y) {
      for (uint32_t x = 0; x < p.width(); ++x) {
        if (p.get(x, y)) {
          b.left = std::min(b.left, x);
          b.top = std::min(b.top, y);
        }
      }
    }
    return b;
  };
  {
    const int16_t h = handle_of(page);
    ASSERT_EQ(Enhance(h, r.data(), nullptr), 0);
    EXPECT_FALSE(said("ADJUSTING TO MARGINS"));
    EXPECT_TRUE(same_page(page, page_of(h)));
    FreeImage(h);
  }
  const int16_t h = handle_of(page);
  ASSERT_EQ(Enhance(h, r.data(), "QZ_HREG=80 QZ_VREG=60"), 0) << g_messages;
  EXPECT_TRUE(said("\nADJUSTING TO MARGINS ..."));
  // The given references 80 and 60 go to the margins 20 and 12.
  EXPECT_TRUE(said("\nREGISTERING 48 & 60 ")) << g_messages;
  const Bounds before = bounds(page);
  const Bounds after = bounds(page_of(h));
  EXPECT_EQ(after.left, before.left - 60);
  EXPECT_EQ(after.top, before.top - 48);
}

// A page of ruled lines: the line passes run on the page as it stands
// after the steps before them (a quarter turn here), not on a transpose
// an earlier step left.
TEST_F(EnhanceTest, LinePassesScanThePageAsItStandsAfterATurn) {
  NaivePage page(300, 200);
  for (uint32_t y = 100; y < 103; ++y) page.fill(y, 20, 280, true);  // a horizontal line
  for (uint32_t y = 20; y < 60; ++y) page.fill(y, 150, 153, true);   // a short vertical one
  Record r;
  r.set(SettingsKey::horzlinemanage, 1).set(SettingsKey::horzminlinelength, 150);
  r.set(SettingsKey::horzmaxlinewidth, 5).set(SettingsKey::horzcleanwidth, 1);
  r.set(SettingsKey::vertlinemanage, 1).set(SettingsKey::vertminlinelength, 150);
  r.set(SettingsKey::vertmaxlinewidth, 5).set(SettingsKey::vertcleanwidth, 1);
  r.set(SettingsKey::turnbefore, 1);
  const int16_t h = handle_of(page);
  ASSERT_EQ(Enhance(h, r.data(), nullptr), 0) << g_messages;
  // Turned a quarter, the long line is vertical and goes in the vertical
  // pass; the short one stays (40 < 150).
  NaivePage expected(200, 300);
  for (uint32_t x = 20; x < 60; ++x) expected.fill(x, 199 - 152, 199 - 149, false);
  for (uint32_t y = 150; y < 153; ++y) expected.fill(y, 199 - 59, 199 - 19, true);
  EXPECT_TRUE(said("\nVERTICAL LINE DETECT ... "));
  EXPECT_TRUE(same_page(expected, page_of(h)));
}

TEST_F(EnhanceTest, AUserAbortAtAMessageEndsTheRunWithTwo) {
  const size_t blocks = mem_count_blocks();
  const NaivePage page = text_page(200, 100);
  const int16_t h = handle_of(page);
  g_answer = [](int16_t level, const char* text) -> int16_t {
    return level == 2 && std::string(text).find("FINDING SKEW") != std::string::npos ? -1 : 0;
  };
  Record r;
  r.set(SettingsKey::textdeskew, 1).set(SettingsKey::despeckhorizontal, 2);
  EXPECT_EQ(Enhance(h, r.data(), "QZ_FAXHDR=12"), 2);
  EXPECT_FALSE(said("Clarvex failed!"));
  EXPECT_FALSE(said("DETAILING"));
  // The band set aside went back on top: the page is whole again.
  EXPECT_TRUE(same_page(page, page_of(h)));
  // The abort is over: the next run works.
  g_answer = nullptr;
  EXPECT_EQ(Enhance(h, r.data(), "QZ_FAXHDR=12"), 0);
  ASSERT_EQ(FreeImage(h), 0);
  EXPECT_EQ(mem_count_blocks(), blocks);
}

// A user abort at a message of a nested export (the portrait check) ends
// the run like one at the pipeline's own messages.
TEST_F(EnhanceTest, AUserAbortInsideANestedExportEndsTheRunWithTwo) {
  NaivePage page = text_page(200, 100);
  const int16_t h = handle_of(page);
  g_answer = [](int16_t, const char* text) -> int16_t {
    return std::string(text).find("AUTOPORTRAIT") != std::string::npos ? -1 : 0;
  };
  Record r;
  r.set(SettingsKey::autoportrait, 1).set(SettingsKey::despeckisolated, 2);
  EXPECT_EQ(Enhance(h, r.data(), nullptr), 2);
  EXPECT_FALSE(said("FINDING ISOLATED SPECKS"));
  EXPECT_TRUE(same_page(page, page_of(h)));
  g_answer = nullptr;
  EXPECT_EQ(Enhance(h, r.data(), nullptr), 0);
}

// What one run keeps (the fax band, the despeckle list, the line sets, the
// older orientation steps' turns, the settings) ends with it: every run
// gives the same page whatever ran before it, in either order and after a
// run that failed with a band set aside and zones registered.
TEST_F(EnhanceTest, EachRunGivesItsPageWhateverRanBeforeIt) {
  NaivePage page = text_page(240, 160, 9);
  for (uint32_t y = 60; y < 63; ++y) page.fill(y, 10, 230, true);
  for (uint32_t y = 20; y < 150; ++y) page.fill(y, 200, 202, true);
  // A letter-size page at 100 dpi lying on its side: text lines of dashes
  // running down the page.
  NaivePage lying(1100, 850);
  for (uint32_t x = 40; x + 15 <= 1080; x += 40) {
    for (uint32_t y = 40; y < 810; y += 13) {
      for (uint32_t r = y; r < std::min(y + 10, 810u); ++r) lying.fill(r, x, x + 15, true);
    }
  }
  struct Run {
    const char* name;
    Record record;
    const char* options;
    const NaivePage* input;
  };
  using K = SettingsKey;
  const std::vector<Run> runs = {
      {"protected despeckle under a fax band",
       Record().set(K::despeckhorizontal, -2).set(K::despeckvertical, -2), "QZ_FAXHDR=15", &page},
      {"line passes and specks",
       Record()
           .set(K::horzlinemanage, 1).set(K::horzminlinelength, 100).set(K::horzmaxlinewidth, 5)
           .set(K::vertlinemanage, 1).set(K::vertminlinelength, 100).set(K::vertmaxlinewidth, 4)
           .set(K::horzcleanwidth, 1).set(K::despeckhorizontal, 1),
       "HFIX=2", &page},
      {"older orientation steps left unreverted",
       Record().set(K::autoportrait, 1).set(K::autoupright, 1), "OLD_ROTATE= SET_RES=100",
       &lying},
      {"automatic turns left unreverted", Record().set(K::autoportrait, 1), "SET_RES=100",
       &lying},
      {"a revert with nothing turned", Record().set(K::despeckvertical, 3),
       "OLD_ROTATE= UNROTATE=", &page},
      {"smoothing and a white crop", Record().set(K::smooth, 2).set(K::cropwhite, 1),
       "OUT_WIDTH=200", &page},
  };
  const Record failing = Record().set(K::despeckhorizontal, 3).set(K::horzlinemanage, 1);
  auto fail_a_run = [&] {
    const int16_t h = handle_of(page);
    g_answer = [](int16_t, const char* text) -> int16_t {
      return std::string(text).find("HORIZONTAL LINE DETECT") != std::string::npos ? -1 : 0;
    };
    EXPECT_EQ(Enhance(h, failing.data(), "QZ_FAXHDR=20 HFIX=4"), 2);
    g_answer = nullptr;
    EXPECT_EQ(page_of(h).height(), page.height());  // the band went back on top
    FreeImage(h);
  };
  auto result_of = [&](const Run& run) {
    const int16_t h = handle_of(*run.input);
    EXPECT_EQ(Enhance(h, run.record.data(), run.options), 0) << run.name;
    NaivePage out = page_of(h);
    FreeImage(h);
    return out;
  };
  std::vector<NaivePage> first;
  for (const Run& run : runs) first.push_back(result_of(run));
  for (size_t i = runs.size(); i-- > 0;) {
    EXPECT_TRUE(same_page(first[i], result_of(runs[i]))) << runs[i].name << ", in reverse";
    fail_a_run();
    EXPECT_TRUE(same_page(first[i], result_of(runs[i]))) << runs[i].name << ", after a failure";
  }
  EXPECT_FALSE(same_page(page, first[0]));
  EXPECT_FALSE(same_page(page, first[1]));
  // The pages lying on their side were turned upright.
  EXPECT_EQ(first[2].width(), lying.height());
  EXPECT_EQ(first[3].width(), lying.height());
}

// A negative clean width in the record (FindLines refuses one) counts as
// unset: the lines and the strokes across them come out as with 0. It used
// to turn the erase band inside out, reading rows above the page, and the
// most negative width did not end.
TEST_F(EnhanceTest, ANegativeCleanWidthCountsAsUnset) {
  NaivePage page = text_page(240, 160, 9);
  for (uint32_t y = 60; y < 63; ++y) page.fill(y, 10, 230, true);
  for (uint32_t y = 20; y < 150; ++y) page.fill(y, 200, 202, true);
  for (uint32_t y = 50; y < 75; ++y) page.fill(y, 100, 103, true);  // a stroke across the line
  using K = SettingsKey;
  auto result = [&](int16_t clean) {
    const Record r = Record()
                         .set(K::horzlinemanage, 1).set(K::horzminlinelength, 100).set(K::horzmaxlinewidth, 5)
                         .set(K::horzcleanwidth, clean).set(K::horzreconstructwidth, 53)
                         .set(K::vertlinemanage, 1).set(K::vertminlinelength, 100).set(K::vertmaxlinewidth, 71)
                         .set(K::vertmaxlinegap, 89).set(K::vertcleanwidth, clean).set(K::vertreconstructwidth, 53);
    const int16_t h = handle_of(page);
    EXPECT_EQ(Enhance(h, r.data(), nullptr), 0) << clean;
    NaivePage out = page_of(h);
    FreeImage(h);
    return out;
  };
  const NaivePage none = result(0);
  EXPECT_FALSE(same_page(page, none));
  for (const int16_t clean : {-1, -6, -100, -32768}) EXPECT_TRUE(same_page(none, result(clean))) << clean;
}

// A fax header band has no room above a page magnified to the most lines a
// page may have: the run fails and leaves that page, without the band. It
// used to put the band back and give a page of 32768 lines, which the
// 16-bit fields of the exports cannot tell.
TEST_F(EnhanceTest, AFaxHeaderWithoutRoomAboveAPageOfTheMostLinesFailsTheRun) {
  NaivePage page = text_page(71, 100, 9);
  using K = SettingsKey;
  const Record r = Record().set(K::magnifywidth, 71).set(K::magnifyheight, 32767);
  for (const char* words : {"", "QZ_FAXHDR=1"}) {
    const int16_t h = handle_of(page);
    EXPECT_EQ(Enhance(h, r.data(), words), words[0] ? 2 : 0) << words;
    QzImageStat st{};
    ASSERT_EQ(ImageStat(h, &st, 0), 0);
    EXPECT_EQ(st.width, 71) << words;
    EXPECT_EQ(st.height, 32767) << words;
    FreeImage(h);
  }
}

// An Enhance called from a message callback of a running Enhance is
// refused: it would take over the running one's working image. Both pages
// come out as they would without it.
TEST_F(EnhanceTest, EnhanceInsideARunIsRefused) {
  NaivePage outer(300, 200), inner(200, 120);
  for (uint32_t y = 20; y < 180; y += 10) outer.fill(y, 20, 280, true);
  for (uint32_t y = 20; y < 100; y += 7) inner.fill(y, 10, 150, true);
  Record r;
  r.set(SettingsKey::textdeskew, 1).set(SettingsKey::despeckisolated, 2);
  static int16_t other;
  static const void* record;
  static int16_t nested;
  static int32_t nested_error;
  other = handle_of(inner);
  record = r.data();
  nested = 99;
  g_answer = [](int16_t, const char* text) -> int16_t {
    if (nested == 99 && std::string(text).find("FINDING SKEW") != std::string::npos) {
      nested = Enhance(other, record, "QZ_FAXHDR=7");
      nested_error = TbError();
    }
    return 0;
  };
  const int16_t h = handle_of(outer);
  EXPECT_EQ(Enhance(h, r.data(), "QZ_FAXHDR=11"), 0);
  EXPECT_EQ(nested, -1);
  EXPECT_EQ(nested_error, QZ_ERR_NOT_SUPPORTED);
  EXPECT_TRUE(same_page(inner, page_of(other)));
  g_answer = nullptr;
  const int16_t alone = handle_of(outer);
  ASSERT_EQ(Enhance(alone, r.data(), "QZ_FAXHDR=11"), 0);
  EXPECT_TRUE(same_page(page_of(alone), page_of(h)));
  EXPECT_EQ(page_of(h).height(), 200u);
}

// Memory running out at any allocation of a run (and staying out): the
// call fails with 4001, the image holds a whole page, and no block is left
// once the image is freed.
TEST_F(EnhanceTest, RunningOutOfMemoryAnywhereLeavesAWholePageAndNoBlocks) {
  NaivePage page = text_page(160, 90, 3);
  for (uint32_t y = 40; y < 42; ++y) page.fill(y, 5, 155, true);
  Record r;
  r.set(SettingsKey::textdeskew, 1).set(SettingsKey::mindetectlength, 50);
  r.set(SettingsKey::maxacceptableskew, 250).set(SettingsKey::despeckhorizontal, 1);
  r.set(SettingsKey::despeckvertical, 1).set(SettingsKey::despeckisolated, -2);
  r.set(SettingsKey::horzlinemanage, 1).set(SettingsKey::horzminlinelength, 100);
  r.set(SettingsKey::horzmaxlinewidth, 4).set(SettingsKey::smooth, 1);
  r.set(SettingsKey::cropwhite, 2).set(SettingsKey::turnbefore, 2);
  const char* options = "QZ_FAXHDR=5 QZ_HMAG=1.5 CALC_X=3 CALC_Y=4";
  const size_t blocks = mem_count_blocks();
  for (long k = 0;; ++k) {
    const int16_t h = handle_of(page);
    mem_fail_after(k);
    const int16_t result = Enhance(h, r.data(), options);
    mem_fail_after(-1);
    ASSERT_TRUE(result == 0 || result == 2 || result == -1) << k;
    EXPECT_EQ(work_blocks(), 0u) << k;
    const NaivePage out = page_of(h);  // every row whole
    // Memory that stays exhausted also fails the check-in (-1) after the
    // run; the page the run left stays with the image all the same.
    if (result != 0) {
      EXPECT_EQ(TbError(), QZ_ERR_OUT_OF_MEMORY) << k;
    }
    ASSERT_EQ(FreeImage(h), 0);
    EXPECT_EQ(mem_count_blocks(), blocks) << k;
    if (result == 0) break;
    ASSERT_LT(k, 100000) << "never succeeds";
  }
}

// The time limit passing during deskew: the run ends with 1 after
// "\nClarvex failed!", and the page stored is whole, fax band included.
TEST_F(EnhanceTest, TheDeadlineDuringDeskewStoresAWholePage) {
  const std::string file = page_file("skew-plus-1.7");
  if (file.empty()) GTEST_SKIP() << "no corpus";
  const size_t blocks = mem_count_blocks();
  const int16_t h = TbLoadImage(file.c_str(), nullptr);
  ASSERT_GE(h, 0);
  const NaivePage page = page_of(h);
  static bool late;
  late = false;
  set_clock([] { return late ? uint64_t{1} << 40 : uint64_t{1000}; });
  g_answer = [](int16_t, const char* text) -> int16_t {
    if (std::string(text).find("FINDING SKEW") != std::string::npos) late = true;
    return 0;
  };
  Record r;
  r.set(SettingsKey::textdeskew, 1).set(SettingsKey::mindetectlength, 300);
  r.set(SettingsKey::maxacceptableskew, 250).set(SettingsKey::despeckhorizontal, 2);
  EXPECT_EQ(Enhance(h, r.data(), "QZTIME=60 QZ_FAXHDR=40"), 1);
  EXPECT_TRUE(said("\nClarvex failed!")) << g_messages;
  EXPECT_FALSE(said("DETAILING"));
  const NaivePage out = page_of(h);  // every row checked whole
  ASSERT_GE(out.height(), 40u);
  for (uint32_t y = 0; y < 40; ++y) {
    for (uint32_t x = 0; x < std::min(out.width(), page.width()); ++x) {
      ASSERT_EQ(out.get(x, y), page.get(x, y)) << x << "," << y;
    }
  }
  // The deadline went with the run.
  late = false;
  EXPECT_EQ(Enhance(h, Record().data(), nullptr), 0);
  ASSERT_EQ(FreeImage(h), 0);
  EXPECT_EQ(mem_count_blocks(), blocks);
}

// Rotation count 5: DetectPortrait turns the page a quarter (3), then
// DetectUpright finds it upside down and turns it half (2); the revert
// turns it by 3 more, back to where it came in.
TEST_F(EnhanceTest, AutomaticTurnsAreRevertedToThePageAsScanned) {
  const std::string file = page_file("turned-90");
  if (file.empty()) GTEST_SKIP() << "no corpus";
  const int16_t h = TbLoadImage(file.c_str(), nullptr);
  ASSERT_GE(h, 0);
  ASSERT_EQ(ImageFlip(h, 2), 0);  // lying the other way: portrait turn then half turn
  const NaivePage page = page_of(h);
  Record r;
  r.set(SettingsKey::autoportrait, 1).set(SettingsKey::autoupright, 1);
  ASSERT_EQ(Enhance(h, r.data(), nullptr), 0);
  EXPECT_TRUE(said("LANDSCAPE")) << g_messages;
  EXPECT_TRUE(said("UPSIDEDOWN")) << g_messages;
  const NaivePage upright = page_of(h);
  EXPECT_EQ(upright.width(), page.height());

  // The same with the revert: the page as it came in.
  ASSERT_EQ(FreeImage(h), 0);
  const int16_t again = TbLoadImage(file.c_str(), nullptr);
  ASSERT_EQ(ImageFlip(again, 2), 0);
  r.set(SettingsKey::autorevert, 1);
  ASSERT_EQ(Enhance(again, r.data(), nullptr), 0);
  EXPECT_TRUE(same_page(page, page_of(again)));
}

// The older orientation steps turn a landscape page with their own checks;
// UNROTATE gives the page back as it was scanned.
TEST_F(EnhanceTest, OldRotateWithUnrotateGivesThePageBackAsScanned) {
  const std::string file = page_file("turned-90");
  if (file.empty()) GTEST_SKIP() << "no corpus";
  const int16_t h = TbLoadImage(file.c_str(), nullptr);
  ASSERT_GE(h, 0);
  const NaivePage page = page_of(h);
  const Record r = Record().set(SettingsKey::autoportrait, 1);
  ASSERT_EQ(Enhance(h, r.data(), "OLD_ROTATE="), 0);
  ASSERT_TRUE(said(" LANDSCAPE")) << g_messages;
  EXPECT_EQ(page_of(h).width(), page.height());
  ASSERT_EQ(FreeImage(h), 0);

  const int16_t again = TbLoadImage(file.c_str(), nullptr);
  ASSERT_EQ(Enhance(again, r.data(), "OLD_ROTATE= UNROTATE="), 0);
  EXPECT_TRUE(same_page(page, page_of(again)));
}

#ifdef QZ_HAVE_LIBTIFF
TEST_F(EnhanceTest, TagsOfATiffInputReachTheSaveAfterEnhance) {
  const std::string dir = ::testing::TempDir();
  const std::string in = dir + "/enhance_tags_in.tif";
  const std::string out = dir + "/enhance_tags_out.tif";
  {
    TIFF* tif = TIFFOpen(in.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    const NaivePage page = text_page(64, 32);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 64);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 32);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 32);
    TIFFSetField(tif, TIFFTAG_ARTIST, "Enhance keeps me");
    TIFFSetField(tif, TIFFTAG_DOCUMENTNAME, "page one");
    for (uint32_t y = 0; y < 32; ++y) {
      std::vector<uint8_t> row(8, 0);
      for (uint32_t x = 0; x < 64; ++x) {
        if (page.get(x, y)) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      }
      ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, 0), 1);
    }
    TIFFClose(tif);
  }
  const int16_t h = TbLoadImage(in.c_str(), nullptr);
  ASSERT_GE(h, 0);
  ASSERT_EQ(Enhance(h, Record().set(SettingsKey::despeckhorizontal, 2).data(), nullptr), 0);
  ASSERT_EQ(SaveImage(h, out.c_str(), nullptr), 0) << TbError();
  TIFF* tif = TIFFOpen(out.c_str(), "r");
  ASSERT_NE(tif, nullptr);
  char* artist = nullptr;
  char* name = nullptr;
  EXPECT_EQ(TIFFGetField(tif, TIFFTAG_ARTIST, &artist), 1);
  EXPECT_EQ(TIFFGetField(tif, TIFFTAG_DOCUMENTNAME, &name), 1);
  EXPECT_STREQ(artist ? artist : "", "Enhance keeps me");
  EXPECT_STREQ(name ? name : "", "page one");
  TIFFClose(tif);
  std::filesystem::remove(in);
  std::filesystem::remove(out);
}
#endif

// The single-operation exports work on an image after an Enhance, and what
// they set for their own call does not reach the next Enhance.
TEST_F(EnhanceTest, SingleOperationExportsLeaveNothingForTheNextEnhance) {
  NaivePage page = text_page(400, 300, 7);
  for (uint32_t y = 150; y < 153; ++y) page.fill(y, 10, 390, true);
  Record r;
  r.set(SettingsKey::textdeskew, 1).set(SettingsKey::mindetectlength, 100);
  r.set(SettingsKey::maxacceptableskew, 250).set(SettingsKey::despeckhorizontal, 1);
  r.set(SettingsKey::despeckvertical, 1).set(SettingsKey::horzlinemanage, 1);
  r.set(SettingsKey::horzminlinelength, 150).set(SettingsKey::horzmaxlinewidth, 5);
  const char* options = "QZ_MAG=1";

  const int16_t first = handle_of(page);
  ASSERT_EQ(Enhance(first, r.data(), options), 0);
  const NaivePage before = page_of(first);

  const int16_t other = handle_of(page);
  // The random page shows no skew to measure (-1); what counts is that the
  // lengths it sets stay with this call.
  EXPECT_LE(ImageDeskew(other, 900, 30, 1), 0);
  EXPECT_EQ(ImageSmooth(other, 3), 0);
  EXPECT_EQ(ImageDespeck(other, 3, 3, 1 | 2 | 4 | 8), 0);
  EXPECT_EQ(FindLines(other, 100, 4, 2, 2, 3, 1 | 2 | 8, nullptr), 0);
  EXPECT_EQ(ImageWhiteCrop(other, 1, "QZWHITE=2,15"), 0);
  EXPECT_EQ(ImageBlackCrop(other, "QZBLACK=5"), 0);
  EXPECT_EQ(ImageMagnify(other, 300, 200), 0);
  EXPECT_EQ(ImageGrow(other, 2, 0), 0);
  EXPECT_EQ(ImageErode(other, 2, 0), 0);
  EXPECT_EQ(ImageFlip(other, 1), 0);

  const int16_t second = handle_of(page);
  ASSERT_EQ(Enhance(second, r.data(), options), 0);
  EXPECT_TRUE(same_page(before, page_of(second)));
}

}  // namespace
}  // namespace qz::test
