// Every step's parameter function is a function of what it is handed: the
// same option words give the same parameters whatever the option store
// holds. Each row hands a string of words and checks the fields they set;
// the store holds contrary words throughout.
#include <gtest/gtest.h>

#include <functional>

#include "lib/base/option_registry.h"
#include "lib/base/options.h"
#include "lib/objects/black_objects.h"
#include "lib/clean/border_crop.h"
#include "lib/clean/crop.h"
#include "lib/clean/deskew.h"
#include "lib/clean/dilate.h"
#include "lib/clean/dot_shading.h"
#include "lib/clean/fax_header.h"
#include "lib/clean/inverse_text.h"
#include "lib/clean/isolated_specks.h"
#include "lib/clean/line_removal.h"
#include "lib/clean/magnify.h"
#include "lib/clean/orientation.h"
#include "lib/clean/rect_crop.h"
#include "lib/clean/registration.h"
#include "lib/clean/smooth.h"

namespace qz {
namespace {

// Words that would change every row's result if a parameter function read
// the store.
constexpr const char* kStoreWords =
    "QZ_BORDER=9,9,9,9,9 SHOWHIST= QZ_RMBLOB=77,10 QZHCROP=99 QZVCROP=98 QZFACTOR=33 "
    "QZ_SEESKEW= DESKEW_BLACK= SHOW_EXTREME= QZ_DIALATE=X QZ_DENSITY=-9 QZ_DOTVERIFY=1 "
    "PROTECT=3 QZ_FAXHDR=999 QZINV_DENSITY=1 ISO_WIDTH=55 ISO_OR=66 LINE_HEAVY= NOTOP= "
    "NOBOTTOM= NOJEP= OLD_MAGNIFY= UPNOENVELOPE= OLD_ROTATE= UNROTATE= RECTCROP=44 "
    "QZ_DOUBLE=1 OBJ_DIAG= INVMASK= QZ_HREG=5 QZ_VREG=6 OLDREG=7 QZREG_GAP=40 QZREG_MIN=9 "
    "QZREG_WIDTH=9 QZ_REGSKIP=12 HREGLINE_WIDTH=31 VREGLINE_THICK=32 OLD_REGLINE=";

// Every test here runs with the contrary words already in the option store, while each row parses
// its own words into a separate OptionValues. A parameter function that looked in the store would
// therefore return the store's value and fail its row.
class StepParams : public ::testing::Test {
 protected:
  void SetUp() override {
    // Cleared before the words go in, so that the count checked in TearDown covers only what
    // opts_apply added.
    option_store_clear();
    opts_apply(kStoreWords);
  }
  void TearDown() override {
    opts_undo();
    // SetUp began from an empty store, so undoing must bring the count back to zero; a word left
    // over would leak into the next test.
    EXPECT_EQ(option_store_count(), 0u);
  }
};

// One line of a table: words is the option text to parse, and check receives the parsed values and
// makes the expectations itself.
struct Row {
  const char* words;
  std::function<void(const OptionValues&)> check;
};

void check_rows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    // Tags a failure inside the lambda with the row's words, since the line number alone does not
    // show which text was parsed.
    SCOPED_TRACE(row.words);
    // The parsed values are a temporary that lives until check returns, so a check must not keep a
    // reference to them.
    row.check(OptionValues::from_text(row.words));
  }
}

// Builds a default record with just the two isolated-speck fields set, so that rows can weigh the
// record against the ISO words.
CleanSettings settings_with_isolated(int32_t height, int32_t width) {
  CleanSettings s;
  s.despeckisolated = height;
  s.despeckisolatedwidth = width;
  return s;
}

// The fax header rows at the end show three readings of one word at resolution 200: a plain 40
// stays 40 lines, I50 becomes 100, and a negative count becomes 0.
TEST_F(StepParams, CropsAndBordersFollowTheirWords) {
  check_rows({
      {"", [](const OptionValues& o) {
         const BorderCropParams b = border_crop_params(o);
         // With no border word the result is unusable, although the store holds five numbers for
         // it.
         EXPECT_FALSE(b.usable);
         EXPECT_FALSE(b.show_histograms);
         const CropParams c = crop_params(CleanSettings{}, o, 300);
         // The store asks for 99 and 98 here, so zeros prove that the crops came from the empty
         // text.
         EXPECT_EQ(c.hcrop, 0);
         EXPECT_EQ(c.vcrop, 0);
         EXPECT_FALSE(c.blobs.present);
         EXPECT_FALSE(rect_crop_params(o, 300, 200).on);
         EXPECT_EQ(faxhdr_params(o, 200).lines, 0);
       }},
      {"QZ_BORDER=200,300,8,4,5,2 SHOWHIST=", [](const OptionValues& o) {
         const BorderCropParams b = border_crop_params(o);
         EXPECT_TRUE(b.usable);
         EXPECT_EQ(b.column_level, 200u);
         EXPECT_EQ(b.row_level, 300u);
         EXPECT_EQ(b.bin_size, 8u);
         // The sixth number of the word is the edge skip; the row below gives five numbers.
         EXPECT_EQ(b.edge_skip, 2);
         EXPECT_TRUE(b.show_histograms);
       }},
      {"QZ_BORDER=200,300,8,2,5", [](const OptionValues& o) {
         EXPECT_FALSE(border_crop_params(o).usable);  // a divisor of 2 leaves no window
       }},
      {"QZHCROP=12 QZVCROP=-4 QZ_RMBLOB=30", [](const OptionValues& o) {
         const CropParams c = crop_params(CleanSettings{}, o, 200);
         EXPECT_EQ(c.hcrop, 12);
         EXPECT_EQ(c.vcrop, -4);
         EXPECT_TRUE(c.blobs.valid);
         // A single number is enough for a valid blob word.
         EXPECT_EQ(c.blobs.min_pixels, 30);
         EXPECT_EQ(c.x_resolution, 200);
       }},
      {"QZ_RMBLOB=0", [](const OptionValues& o) {
         const BlobParams b = blob_params(o);
         // Present and valid are separate answers: a value of 0 means the word was given, but
         // gives no usable pixel count.
         EXPECT_TRUE(b.present);
         EXPECT_FALSE(b.valid);
       }},
      {"RECTCROP=15x", [](const OptionValues& o) {
         const RectCropParams r = rect_crop_params(o, 300, 200);
         EXPECT_TRUE(r.on);
         // The number is read up to the first character that is not a digit, so 15x gives 15.
         EXPECT_EQ(r.margin, 15);
         // The resolutions passed differ, 300 and 200, so this shows that the last argument is the
         // one kept as the vertical resolution.
         EXPECT_EQ(r.y_resolution, 200);
       }},
      {"QZ_FAXHDR=40", [](const OptionValues& o) { EXPECT_EQ(faxhdr_params(o, 200).lines, 40); }},
      {"QZ_FAXHDR=I50", [](const OptionValues& o) { EXPECT_EQ(faxhdr_params(o, 200).lines, 100); }},
      {"QZ_FAXHDR=-5", [](const OptionValues& o) { EXPECT_EQ(faxhdr_params(o, 200).lines, 0); }},
  });
}

// The first row pins the defaults used when no word is given, the next two set the words, and the
// remaining rows cover range limits and precedence.
TEST_F(StepParams, CleaningStepsFollowTheirWords) {
  check_rows({
      {"", [](const OptionValues& o) {
         const CleanSettings s;
         EXPECT_FALSE(dilate_params(s, o).has_commands);
         const ShadeParams d = shade_params(s, o, 300);
         EXPECT_EQ(d.density, 0);
         EXPECT_EQ(d.dot_verify, 20000);
         // Without a word the protect level is the settings record's own, whatever its default is;
         // the store's 3 must not show up.
         EXPECT_EQ(d.protect, s.protect);
         EXPECT_EQ(inverse_text_params(s, o).density, 200);
         const LineRemovalParams l = line_removal_params(LineSets{}, o, true, 300);
         // The flags are joined with "or", so the expectation holds only when all four are off.
         EXPECT_FALSE(l.heavy || l.no_top || l.no_bottom || l.no_jep);
         // Neither the words nor the line sets decide this field here: it follows the third
         // argument, which is true in this row.
         EXPECT_TRUE(l.vertical);
         EXPECT_FALSE(magnify_params(o).old_method);
         // The default mask is 3. The QZ_DOUBLE rows further down show that 2 is accepted as it
         // stands, while 4 and -1 fall back to 3.
         EXPECT_EQ(double_params(o).mask, 3);
         const ObjectScan scan = object_scan_options(o);
         EXPECT_FALSE(scan.diagonal || scan.invert_mask);
       }},
      {"QZ_DIALATE=H2V1 QZ_DENSITY=-3 QZ_DOTVERIFY=400 PROTECT=2 QZINV_DENSITY=150",
       [](const OptionValues& o) {
         const CleanSettings s;
         const DilateParams d = dilate_params(s, o);
         EXPECT_TRUE(d.has_commands);
         EXPECT_EQ(d.commands, "H2V1");
         const ShadeParams sh = shade_params(s, o, 300);
         EXPECT_EQ(sh.density, -3);
         EXPECT_EQ(sh.dot_verify, 400);
         EXPECT_EQ(sh.protect, 2);
         EXPECT_EQ(inverse_text_params(s, o).density, 150);
       }},
      {"LINE_HEAVY= NOTOP=1 NOBOTTOM= NOJEP= OLD_MAGNIFY= OBJ_DIAG= INVMASK=",
       [](const OptionValues& o) {
         const LineRemovalParams l = line_removal_params(LineSets{}, o, false, 200);
         // NOTOP has a value and the other words have none, yet all of them switch their flag on:
         // being present is what counts.
         EXPECT_TRUE(l.heavy && l.no_top && l.no_bottom && l.no_jep);
         EXPECT_EQ(l.resolution, 200);
         EXPECT_TRUE(magnify_params(o).old_method);
         const ObjectScan scan = object_scan_options(o);
         EXPECT_TRUE(scan.diagonal && scan.invert_mask);
       }},
      {"QZ_DOUBLE=2", [](const OptionValues& o) { EXPECT_EQ(double_params(o).mask, 2); }},
      {"QZ_DOUBLE=4", [](const OptionValues& o) { EXPECT_EQ(double_params(o).mask, 3); }},
      {"QZ_DOUBLE=-1", [](const OptionValues& o) { EXPECT_EQ(double_params(o).mask, 3); }},
      // Isolated specks: the record's width, then ISO_WIDTH, then ISO_OR.
      {"", [](const OptionValues& o) {
         // A record width of 0 means "same as the height", so 4 and 0 give a width of 4.
         EXPECT_EQ(iso_speck_params(settings_with_isolated(4, 0), o).width, 4);
         EXPECT_EQ(iso_speck_params(settings_with_isolated(4, 6), o).width, 6);
         // The fallback does not work the other way: a height of 0 stays 0 even when a width is
         // given.
         EXPECT_EQ(iso_speck_params(settings_with_isolated(0, 6), o).height, 0);
       }},
      {"ISO_WIDTH=9", [](const OptionValues& o) {
         // The word beats the record's 6.
         EXPECT_EQ(iso_speck_params(settings_with_isolated(4, 6), o).width, 9);
       }},
      {"ISO_WIDTH=-9", [](const OptionValues& o) {
         // The sign of the word is dropped, so -9 acts as 9; the record's -6 plays no part.
         EXPECT_EQ(iso_speck_params(settings_with_isolated(4, -6), o).width, 9);
       }},
      {"ISO_WIDTH=9 ISO_OR=2", [](const OptionValues& o) {
         // With all three sources present the last in the order wins: ISO_OR's 2 over ISO_WIDTH's
         // 9 and the record's 6.
         EXPECT_EQ(iso_speck_params(settings_with_isolated(4, 6), o).width, 2);
       }},
  });
}

TEST_F(StepParams, OrientationDeskewAndRegistrationFollowTheirWords) {
  // Captured by reference in the rows below, which is sound because check_rows runs them all
  // before it returns. The two resolutions differ so that a result shows which of them was used.
  WorkingState state;
  state.x_resolution = 300;
  state.y_resolution = 200;
  check_rows({
      {"", [&](const OptionValues& o) {
         const CleanSettings s;
         const OrientationParams p = orientation_params(s, o, state);
         EXPECT_FALSE(p.no_envelope || p.old_rotate || p.revert);
         EXPECT_EQ(p.deskew.factor, 70u);  // 300 x 70 / 300
         EXPECT_FALSE(p.deskew.see_skew || p.deskew.black || p.deskew.show_extreme);
         const RegisterParams r = register_params(s, o, state);
         EXPECT_FALSE(r.given);
         // The defaults for gap, floor and band; the store would have made them 40, 9 and 9.
         EXPECT_EQ(r.gap, 5);
         EXPECT_EQ(r.floor_min, 3);
         EXPECT_EQ(r.band, 5);
         EXPECT_EQ(r.left.line_width, 20);
         EXPECT_FALSE(r.old_regline);
         EXPECT_FALSE(r.line_pass.heavy);
       }},
      {"UPNOENVELOPE= OLD_ROTATE= UNROTATE= QZFACTOR=9 QZ_SEESKEW= DESKEW_BLACK= SHOW_EXTREME=",
       [&](const OptionValues& o) {
         const OrientationParams p = orientation_params(CleanSettings{}, o, state);
         EXPECT_TRUE(p.no_envelope && p.old_rotate && p.revert);
         EXPECT_EQ(p.deskew.factor, 9u);
         EXPECT_TRUE(p.deskew.see_skew && p.deskew.black && p.deskew.show_extreme);
       }},
      {"QZFACTOR=1", [&](const OptionValues& o) {
         // Factor 1 is raised to the minimum of 2.
         EXPECT_EQ(deskew_params(CleanSettings{}, o, state).factor, 2u);
       }},
      {"QZFACTOR=-5", [&](const OptionValues& o) {
         // A negative factor is not clamped to 2 but ignored, which brings back the default of 70
         // from the first row.
         EXPECT_EQ(deskew_params(CleanSettings{}, o, state).factor, 70u);
       }},
      {"QZ_HREG=40 QZREG_GAP=1 QZREG_MIN=0 QZREG_WIDTH=-2 HREGLINE_THICK=7 VREGLINE_WIDTH=8 "
       "VREGLINE_THICK=9 QZ_REGSKIP=4 QZ_REGSKIP_V=6 LINE_HEAVY=",
       [&](const OptionValues& o) {
         const RegisterParams r = register_params(CleanSettings{}, o, state);
         // Giving a position with QZ_HREG does not select the older method; the OLDREG row below
         // does.
         EXPECT_FALSE(r.older_method);
         EXPECT_TRUE(r.given);
         EXPECT_EQ(r.given_column, 40);
         // Only the column was given, so the row stays 0 while given is still true.
         EXPECT_EQ(r.given_row, 0);
         EXPECT_EQ(r.gap, 2);        // at least 2
         EXPECT_EQ(r.floor_min, 1);  // at least 1
         // A band width of -2 is raised to 1.
         EXPECT_EQ(r.band, 1);
         // The HREG words feed the left side and the VREG words the top. With no HREGLINE_WIDTH in
         // the text, the THICK word supplies the 7.
         EXPECT_EQ(r.left.line_width, 7);
         EXPECT_EQ(r.top.line_width, 8);  // WIDTH before THICK
         EXPECT_EQ(r.left.skip, 4);
         // The top has its own skip word here, so the 4 from QZ_REGSKIP applies to the left side
         // alone.
         EXPECT_EQ(r.top.skip, 6);
         EXPECT_TRUE(r.line_pass.heavy);
       }},
      {"OLDREG=12 QZREG_GAP=900", [&](const OptionValues& o) {
         const RegisterParams r = register_params(CleanSettings{}, o, state);
         EXPECT_TRUE(r.older_method);
         // The one number after OLDREG serves as the run length for both sides.
         EXPECT_EQ(r.left.old_run_length, 12);
         EXPECT_EQ(r.top.old_run_length, 12);
         // The cap is 300 and not 200, which tells the horizontal resolution from the vertical
         // one.
         EXPECT_EQ(r.gap, 300);  // at most the horizontal resolution
       }},
  });
}

}  // namespace
}  // namespace qz
