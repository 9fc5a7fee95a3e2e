// Orientation on the test pages: the landscape and upside-down steps as
// the pipeline runs them with "OLD_ROTATE" bring the turned pages back
// upright (against their truth); with "UNROTATE" the page ends as it was
// scanned; and what they decide on every page.
#include <gtest/gtest.h>

#include <string>

#include "kit/page_regression.h"
#include "lib/base/options.h"
#include "lib/clean/decode_settings.h"
#include "lib/clean/orientation.h"
#include "lib/image/model/rotate.h"

#ifdef QZ_HAVE_LEPT
#include <leptonica/allheaders.h>
#endif

namespace qz::test {
namespace {

// Both automatic turns on, the older checks chosen, and the revert when
// asked for; the orientation state of the run (its quarter turns) is left in
// turns for the caller.
void orientation_steps(WorkPage& page, bool unrotate, int32_t& turns) {
  option_put("OLD_ROTATE=1");
  if (unrotate) option_put("UNROTATE=1");
  CleanSettings settings;
  settings.autoportrait = 1;
  settings.autoupright = 1;
  const OrientationParams p = orientation_params(settings, OptionValues::from_store(), *page.state);
  ASSERT_TRUE(p.old_rotate);
  landscape_step(page.image, p, turns);
  upside_down_step(page.image, p, turns);
  option_remove("OLD_ROTATE");
  option_remove("UNROTATE");
}

auto upright = [](WorkPage& page) {
  int32_t turns = 0;
  orientation_steps(page, false, turns);
};
QZ_PAGE_REGRESSION(OldRotate, upright,
                   {{"turned-90", 0.0}, {"upside-down", 0.0}, {"clean-text", 0.0}});

// A skewed page fed upside down: turned back and deskewed again (with the
// deskew settings of the ImageDeskew tests), it meets its truth as a
// deskewed upright page does.
void upside_down_then_deskew(WorkPage& page, bool turn_first) {
  CleanSettings settings;
  settings.autoupright = 1;
  settings.textdeskew = 1;
  settings.mindetectlength = 300;
  settings.maxacceptableskew = 600;
  const OrientationParams p = orientation_params(settings, OptionValues::from_store(), *page.state);
  if (turn_first) {
    rotate_image(page.image, "2");
    int32_t turns = 0;
    upside_down_step(page.image, p, turns);
    EXPECT_EQ(turns, 2);
  } else {
    deskew_page(page.image, p.deskew);
  }
}
auto turned_and_deskewed = [](WorkPage& page) { upside_down_then_deskew(page, true); };
auto deskewed = [](WorkPage& page) { upside_down_then_deskew(page, false); };
QZ_PAGE_REGRESSION(UpsideDownDeskew, turned_and_deskewed, {{"skew-plus-1.7", 38.1}});
QZ_PAGE_REGRESSION(UprightDeskew, deskewed, {{"skew-plus-1.7", 38.1}});

// What the steps decide on every page: the texts they send. The corpus
// pages are upright but for turned-90 (turned a quarter) and upside-down.
// Of the real pages the barcodes and the inverted-text snippet are under an
// inch high; the forms are too small for either count; testfax4, a ruled
// form whose cells' right edges line up, is left as it is (flush right ends
// alone turn no page).
struct Decision {
  const char* page;
  const char* texts;  // newlines written as '|'
};
void PrintTo(const Decision& d, std::ostream* os) { *os << d.page; }
class OrientationDecisionTest : public PageRegressionTest,
                                public ::testing::WithParamInterface<Decision> {};

TEST_P(OrientationDecisionTest, Texts) {
  const std::string file = page_file(GetParam().page);
  if (file.empty()) GTEST_SKIP() << "no page " << GetParam().page;
  NaivePage result;
  ASSERT_TRUE(run_step_on_file(
      file,
      [&](WorkPage& page) {
        shown.clear();
        upright(page);
      },
      result));
  std::string texts = shown;
  for (char& ch : texts) {
    if (ch == '\n') ch = '|';
  }
  EXPECT_EQ(texts, GetParam().texts);
}

constexpr const char* kUpright =
    "|CHECKING FOR LANDSCAPE ... PORTRAIT|UPSIDEDOWN DETECTION: ... OK";
constexpr const char* kPortraitUnsure =
    "|CHECKING FOR LANDSCAPE ... PORTRAIT|UPSIDEDOWN DETECTION: ... UNSURE";
constexpr const char* kTooShort =
    "|CHECKING FOR LANDSCAPE ... |TECH_UP has unreasonable valueFAILED"
    "|UPSIDEDOWN DETECTION: ... UNSURE";
constexpr const char* kUndecided =
    "|CHECKING FOR LANDSCAPE ... |PROCESSING ... (0,0)|UPSIDEDOWN DETECTION: ... UNSURE";
constexpr const char* kTurned =
    "|CHECKING FOR LANDSCAPE ... PORTRAIT|UPSIDEDOWN DETECTION: ... TURNING ... DONE";

INSTANTIATE_TEST_SUITE_P(
    Orientation, OrientationDecisionTest,
    ::testing::Values(Decision{"black-border", kUpright}, Decision{"clean-text", kUpright},
                      Decision{"dot-shading", kUpright}, Decision{"inverse-band", kUpright},
                      Decision{"messy-scan", kPortraitUnsure}, Decision{"ruled-lines", kUpright},
                      Decision{"skew-minus-3.2", kUpright}, Decision{"skew-plus-1.7", kUpright},
                      Decision{"specks", kPortraitUnsure},
                      Decision{"turned-90",
                               "|CHECKING FOR LANDSCAPE ... |PROCESSING ...  LANDSCAPE 1"
                               "|UPSIDEDOWN DETECTION: ... OK"},
                      Decision{"upside-down", kTurned}, Decision{"real/barcode-39-300", kTooShort},
                      Decision{"real/barcode-i2of5-300", kTooShort},
                      Decision{"real/feyn", kPortraitUnsure}, Decision{"real/form1", kUndecided},
                      Decision{"real/form2", kUndecided}, Decision{"real/invertedtext", kTooShort},
                      Decision{"real/lucasta.1.300", kPortraitUnsure},
                      Decision{"real/pageseg2", kPortraitUnsure},
                      Decision{"real/table.15", kPortraitUnsure},
                      Decision{"real/tel_3", kPortraitUnsure}, Decision{"real/testfax4", kPortraitUnsure},
                      Decision{"real/arabic", kPortraitUnsure}, Decision{"real/boismort.15", kPortraitUnsure},
                      Decision{"real/cavalerie.11", kPortraitUnsure}, Decision{"real/copernicus", kPortraitUnsure},
                      Decision{"real/lion-page.00016", kPortraitUnsure}, Decision{"real/pedante.079", kPortraitUnsure},
                      Decision{"real/tribune-page-4x", kUpright}, Decision{"real/underline2", kPortraitUnsure},
                      Decision{"real/zanotti-78", kPortraitUnsure}),
    [](const ::testing::TestParamInfo<Decision>& info) { return page_test_name(info.param.page); });

class UnrotateTest : public PageRegressionTest,
                     public ::testing::WithParamInterface<std::pair<const char*, int32_t>> {};

// The turns the steps make are undone at the end: the page as scanned.
TEST_P(UnrotateTest, PageEndsAsScanned) {
  const std::string file = page_file(GetParam().first);
  if (file.empty()) GTEST_SKIP() << "no page " << GetParam().first;
  const NaivePage scanned = load_page(file);
  NaivePage result, reverted;
  int32_t state = -1;
  int32_t turns = 0;
  ASSERT_TRUE(run_step_on_file(
      file,
      [&](WorkPage& page) {
        orientation_steps(page, true, turns);
        state = turns;
        CleanSettings settings;
        option_put("UNROTATE=1");
        const OrientationParams p = orientation_params(settings,
            OptionValues::from_store(), *page.state);
        option_remove("UNROTATE");
        ASSERT_TRUE(p.revert);
        revert_orientation(page.image, p, turns);
      },
      result));
  EXPECT_EQ(state, GetParam().second);
  EXPECT_EQ(turns, 0);
  EXPECT_TRUE(same_page(scanned, result));
}
INSTANTIATE_TEST_SUITE_P(Orientation, UnrotateTest,
                         ::testing::Values(std::pair<const char*, int32_t>{"turned-90", 1},
                                           std::pair<const char*, int32_t>{"upside-down", 2},
                                           std::pair<const char*, int32_t>{"clean-text", 0}),
                         [](const auto& info) { return page_test_name(info.param.first); });

#ifdef QZ_HAVE_LEPT
// Leptonica's text orientation of a page: L_TEXT_ORIENT_UP, _LEFT, _DOWN,
// _RIGHT, or _UNKNOWN when it is not confident (its default thresholds).
int leptonica_orientation(const NaivePage& page) {
  PIX* pix = pixCreate(static_cast<int>(page.width()), static_cast<int>(page.height()), 1);
  for (uint32_t y = 0; y < page.height(); ++y) {
    for (uint32_t x = 0; x < page.width(); ++x) {
      if (page.get(x, y)) pixSetPixel(pix, static_cast<int>(x), static_cast<int>(y), 1);
    }
  }
  const l_int32 severity = setMsgSeverity(L_SEVERITY_ERROR);
  l_float32 up = 0, left = 0;
  l_int32 orient = L_TEXT_ORIENT_UNKNOWN;
  if (pixOrientDetect(pix, &up, &left, 0, 0) == 0) makeOrientDecision(up, left, 0, 0, &orient, 0);
  setMsgSeverity(severity);
  pixDestroy(&pix);
  return orient;
}

class OrientationLeptonicaTest : public PageRegressionTest,
                                 public ::testing::WithParamInterface<std::string> {};

// Leptonica never finds a page that the steps left sideways or upside
// down, and a page it finds upright the steps leave as it is. (Where it is
// confident, on the pages of today, it and the steps agree: it finds
// turned-90 turned and the steps' result upright.)
TEST_P(OrientationLeptonicaTest, AgreesWithLeptonica) {
  const std::string file = page_file(GetParam());
  if (file.empty()) GTEST_SKIP() << "no page " << GetParam();
  const NaivePage scanned = load_page(file);
  NaivePage result;
  ASSERT_TRUE(run_step_on_file(file, upright, result));
  const int before = leptonica_orientation(scanned);
  const int after = leptonica_orientation(result);
  std::printf("%s: Leptonica %d before, %d after\n", GetParam().c_str(), before, after);
  EXPECT_TRUE(after == L_TEXT_ORIENT_UP || after == L_TEXT_ORIENT_UNKNOWN) << after;
  if (before == L_TEXT_ORIENT_UP) {
    EXPECT_TRUE(same_page(scanned, result));
  }
}
INSTANTIATE_TEST_SUITE_P(Orientation, OrientationLeptonicaTest, ::testing::ValuesIn(all_pages()),
                         [](const auto& info) { return page_test_name(info.param); });
#endif

}  // namespace
}  // namespace qz::test
