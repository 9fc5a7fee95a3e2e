// The form view's settings rules on plain records: the history ring (with
// the oldest entry kept after an Undo), the blob-removal word, the record
// brought to the novice pages with and without simplifying, and a novice
// page's change carried back.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "app/batch/form_settings.h"

namespace qz::app {
namespace {

using K = RecordKey;

// Differs from other records in one field only, so two records made with the same number compare
// equal and two with different numbers do not; that is what lets the history tests choose when a
// store counts as a change.
SettingsRecord numbered(int n) {
  SettingsRecord r;
  r.set(K::mindetectlength, n);
  return r;
}

// The state number doubles as its place in time. With ten slots, state 0 goes to slot 0, state 9
// to slot 9, and states 10 and 11 wrap onto slots 0 and 1, replacing states 0 and 1.
TEST(SettingsHistory, ElevenStatesKeepTenAndNineUndosReachTheOldest) {
  SettingsHistory h;
  h.start(numbered(0), "", 1);
  EXPECT_FALSE(h.store(numbered(0), "", 1));  // unchanged: nothing stored
  EXPECT_FALSE(h.can_undo());
  for (int i = 1; i <= 11; ++i) EXPECT_TRUE(h.store(numbered(i), "", 1));
  // Eleven stores from slot 0 end on slot 11 - 10 = 1, and the oldest survivor is the slot right
  // after it, holding state 2.
  EXPECT_EQ(h.current_index(), 1);
  EXPECT_EQ(h.oldest_index(), 2);
  for (int step = 1; step <= 9; ++step) {
    ASSERT_TRUE(h.undo());
    // The first step back shows state 10 and the ninth shows state 2, which is the content of the
    // oldest slot.
    EXPECT_EQ(h.current().record, numbered(11 - step));
    EXPECT_EQ(h.can_undo(), step < 9) << step;  // the ninth step reaches the oldest
  }
  // A refused undo must leave the current entry where it is, so state 2 is still current
  // afterwards.
  EXPECT_FALSE(h.undo());  // nothing older to go back to
  EXPECT_EQ(h.current().record, numbered(2));
}

TEST(SettingsHistory, AnEnhanceAfterUndoKeepsTheOldest) {
  // Oldest 2, current 0 after an Undo: the next new state lands on 1 and
  // must not push the oldest on (each Enhance would drop an undo state).
  SettingsHistory h;
  h.start(numbered(0), "", 1);
  // Brings the ring to current 1 and oldest 2, with every slot in use; the Undo below then frees
  // slot 1 for reuse.
  for (int i = 1; i <= 11; ++i) h.store(numbered(i), "", 1);
  ASSERT_TRUE(h.undo());
  ASSERT_EQ(h.current_index(), 0);
  ASSERT_EQ(h.oldest_index(), 2);
  // State 100 overwrites state 11 in slot 1. Slot 2 still holds state 2, so nine undo steps are
  // available again, as before the Undo.
  EXPECT_TRUE(h.store(numbered(100), "", 1));
  EXPECT_EQ(h.current_index(), 1);
  EXPECT_EQ(h.oldest_index(), 2);
  // Only landing on the oldest moves it.
  EXPECT_TRUE(h.store(numbered(101), "", 1));
  // This store lands on slot 2, where state 2 was, so the oldest mark has to step on to slot 3;
  // otherwise it would point at the newest entry.
  EXPECT_EQ(h.current_index(), 2);
  EXPECT_EQ(h.oldest_index(), 3);
  // The option string counts as a change on its own.
  EXPECT_TRUE(h.store(numbered(101), "PROTECT=1", 1));
}

// The string is rebuilt in two steps: the old blob word is taken out wherever it stands, then a
// new one is appended if removal is on and the size is not 0. For "A QZ_RMBLOB=300 B" with size 60
// the cut leaves "A B", and the new word goes to the end.
TEST(NoviceNoise, OptionStringRebuilt) {
  struct Case {
    const char* before;
    bool on;
    int size;
    const char* after;
  };
  // Rows with removal off still give a size of 0, and the rows that cut a word also pin the
  // blanks: no doubled blank in the middle and none left at either end.
  const Case cases[] = {
      {"", true, 1000, "QZ_RMBLOB=1000"},
      {"", false, 0, ""},
      {"PROTECT=1", false, 0, "PROTECT=1"},               // a string without "QZ" is kept
      {"PROTECT=1", true, 500, "PROTECT=1 QZ_RMBLOB=500"},
      {"QZTIME=5", true, 1000, "QZTIME=5 QZ_RMBLOB=1000"},  // one blank between the words
      {"QZTIME=5 ", true, 1000, "QZTIME=5 QZ_RMBLOB=1000"},
      {"QZTIME=5 QZ_RMBLOB=300", true, 1000, "QZTIME=5 QZ_RMBLOB=1000"},  // a word at the end is cut
      {"QZTIME=5 QZ_RMBLOB=300", false, 0, "QZTIME=5"},
      {"QZ_RMBLOB=300 QZTIME=5", false, 0, "QZTIME=5"},
      {"A QZ_RMBLOB=300 B", false, 0, "A B"},
      {"A QZ_RMBLOB=300 B", true, 60, "A B QZ_RMBLOB=60"},
      {"QZ_RMBLOB=300", true, 0, ""},  // on without a size adds nothing
      {"XQZ_RMBLOB=3", false, 0, "XQZ_RMBLOB=3"},  // only a whole word is the blob word
  };
  for (const Case& c : cases)
    EXPECT_EQ(rebuild_noise_options(c.before, c.on, c.size), c.after) << c.before << " " << c.on << " " << c.size;
}

// The size is read from the option string, not from the record. In these rows 50 and 20000 are
// shown as given, while 30 and 20001 are out of range and shown as 1000; without the word the size
// is 0 and the Noise tab stays dark.
TEST(NoviceNoise, BlobSizeShown) {
  struct Case {
    const char* options;
    int shown;
    bool active;
  };
  const Case cases[] = {{"QZ_RMBLOB=30", 1000, true},     {"QZ_RMBLOB=20000", 20000, true},
                        {"QZ_RMBLOB=20001", 1000, true},  {"QZ_RMBLOB=50 PROTECT=1", 50, true},
                        {"PROTECT=1", 0, false},          {"", 0, false}};
  for (const Case& c : cases) {
    NoviceState s;
    s.options = c.options;
    // With simplifying off the call only fills the page values and the tab states, so a size of 30
    // is shown as 1000 while the string still says 30.
    record_to_novice(s, false);
    EXPECT_EQ(s.kept.blob_size, c.shown) << c.options;
    EXPECT_EQ(s.blob_active, c.active) << c.options;
    EXPECT_EQ(s.tabs[kTabNoise], c.active) << c.options;
    EXPECT_EQ(s.options, c.options);  // without simplifying the string stays
  }
}

// One row of the simplifying table: a record set up, what simplifying must
// give, and the tab it lights.
struct SimplifyRow {
  const char* name;
  // Runs on a default record, so a row states only the fields that matter to it.
  std::function<void(SettingsRecord&)> setup;
  // Only the fields listed here are compared after simplifying; a change to a field left out goes
  // unnoticed by the row.
  std::vector<std::pair<K, int>> expect;
  // The single tab that must be lit; all the others below the advanced one must be dark.
  int tab;
};

// Each row is run twice from the same start, once with simplifying to see the fixed values and
// once without to see that the record is left alone. A new row therefore needs a setup that lights
// exactly one tab.
TEST(NoviceCopy, EachSimplifyingRow) {
  const std::vector<SimplifyRow> rows = {
      {"skew", [](SettingsRecord& r) { r.set(K::textdeskew, 1); r.set(K::mindetectlength, 77); r.set(K::deskewprotect, 1); },
       {{K::mindetectlength, 300}, {K::maxacceptableskew, 250}, {K::deskewprotect, 0}}, kTabSkew},
      {"rotate", [](SettingsRecord& r) { r.set(K::autoupright, 1); r.set(K::autorevert, 1); },
       {{K::autoportrait, 1}, {K::autoupright, 1}, {K::autorevert, 0}}, kTabRotate},
      {"margins", [](SettingsRecord& r) { r.set(K::cropwhite, 6000); }, {{K::cropwhite, 100}}, kTabMargins},
      {"noise", [](SettingsRecord& r) { r.set(K::despeckisolatedwidth, 12); r.set(K::despeckisolated, 5); },
       {{K::despeckisolatedwidth, 3}, {K::despeckisolated, 3}}, kTabNoise},
      {"shading", [](SettingsRecord& r) { r.set(K::deshade, 1); r.set(K::horzadjust, 2); r.set(K::protect, 3); },
       {{K::deshadeheight, 50}, {K::deshadewidth, 300}, {K::maxspecksize, 5}, {K::horzadjust, 0}, {K::protect, 0}},
       kTabShading},
      {"lines both, gaps differ",
       [](SettingsRecord& r) {
         // Both directions share one gap choice on the page, so gaps of 4 and 5, which disagree,
         // both fall back to 1.
         r.set(K::horzlinemanage, 1), r.set(K::vertlinemanage, 1);
         r.set(K::horzmaxlinegap, 4), r.set(K::vertmaxlinegap, 5);
         // The lengths are pulled to the nearer limit: 10 rises to 50 and 9000 drops to 3200.
         r.set(K::horzminlinelength, 10), r.set(K::vertminlinelength, 9000), r.set(K::horzreport, 1);
       },
       {{K::horzmaxlinegap, 1}, {K::vertmaxlinegap, 1}, {K::horzminlinelength, 50}, {K::vertminlinelength, 3200},
        {K::horzmaxlinewidth, 22}, {K::vertmaxlinewidth, 20}, {K::horzreport, 0}, {K::horzcleanwidth, 2},
        {K::vertreconstructwidth, 20}},
       kTabLines},
      {"lines both, same gap 8",
       [](SettingsRecord& r) {
         // An agreed gap is moved to one of the page's choices, here 8 to 10. With vertical lines
         // alone, further down, 6 becomes 2, and the horizontal length of 10 stays because that
         // direction is off.
         r.set(K::horzlinemanage, 1), r.set(K::vertlinemanage, 1), r.set(K::horzmaxlinegap, 8), r.set(K::vertmaxlinegap, 8);
       },
       {{K::horzmaxlinegap, 10}, {K::vertmaxlinegap, 10}}, kTabLines},
      {"lines both, same gap 3",
       [](SettingsRecord& r) {
         // The lower counterpart of the row above: an agreed gap of 3 goes to 2, not to the
         // fallback of 1.
         r.set(K::horzlinemanage, 1), r.set(K::vertlinemanage, 1), r.set(K::horzmaxlinegap, 3), r.set(K::vertmaxlinegap, 3);
       },
       {{K::horzmaxlinegap, 2}, {K::vertmaxlinegap, 2}}, kTabLines},
      {"lines vertical only, gap 6", [](SettingsRecord& r) { r.set(K::vertlinemanage, 1), r.set(K::vertmaxlinegap, 6), r.set(K::horzminlinelength, 10); },
       {{K::vertmaxlinegap, 2}, {K::horzminlinelength, 10}}, kTabLines},
      {"lines horizontal only, gap 0", [](SettingsRecord& r) { r.set(K::horzlinemanage, 1), r.set(K::horzmaxlinegap, 0); },
       {{K::horzmaxlinegap, 1}}, kTabLines},
      {"text, inverse", [](SettingsRecord& r) { r.set(K::fixwhitetext, 1), r.set(K::invedge, 3), r.set(K::invreportlocation, 1); },
       {{K::invheight, 50}, {K::invwidth, 300}, {K::invedge, 10}, {K::invreportlocation, 0}}, kTabText},
      {"text, odd smoothing", [](SettingsRecord& r) { r.set(K::dialation, 3); },
       {{K::dialation, 2}, {K::erosion, 2}}, kTabText},
      {"others cleared",
       [](SettingsRecord& r) {
         // All of these are set, but the expected list samples only some of them; smooth, for one,
         // is set and not compared.
         for (K k : {K::horizontalregister, K::verticalregister, K::subimage, K::despeckhorizontal, K::despeckvertical,
                     K::turnafter, K::smooth, K::magnifywidth, K::magnifyheight, K::changetop, K::changebottom,
                     K::changeleft, K::changeright})
           r.set(k, 1);
         // Unlike the fields above, this one is not cleared but brought from 12 to 2. A turn is
         // thus still in force, and that is why the Rotate tab is the one lit.
         r.set(K::turnbefore, 12);
       },
       {{K::horizontalregister, 0}, {K::subimage, 0}, {K::turnafter, 0}, {K::magnifyheight, 0}, {K::changeright, 0},
        {K::turnbefore, 2}},
       kTabRotate},
  };
  for (const SimplifyRow& row : rows) {
    SCOPED_TRACE(row.name);
    NoviceState s;
    row.setup(s.record);
    // Copied before the call, since simplifying rewrites the record in place and the second half
    // of the test needs the original.
    SettingsRecord before = s.record;
    record_to_novice(s, true);
    for (auto [key, value] : row.expect) EXPECT_EQ(s.record.get(key), value) << record_field(key).name;
    // The loop stops short of the advanced tab, whose state this test does not look at.
    for (int t = 0; t < kTabAdvanced; ++t)
      EXPECT_EQ(s.tabs[static_cast<size_t>(t)], t == row.tab) << "tab " << t;
    // Without simplifying only an out-of-reach white crop changes.
    NoviceState plain;
    plain.record = before;
    record_to_novice(plain, false);
    // Applies the one permitted change to the expected copy: the margins row's 6000 becomes 100.
    // Comparing whole records then catches any other field the call might touch.
    if (before.get(K::cropwhite) > 5000) before.set(K::cropwhite, 100);
    EXPECT_EQ(plain.record, before);
  }
}

// The pair of growth and erosion is turned into one choice: 2,0 is 1, 1,0 is 2, 2,2 is 3 and 1,1
// is 4. Any other pair here leaves the dot matrix box off with choice 3 preset, unless simplifying
// first turns it into 2,2, as it does with 3,1.
TEST(NoviceCopy, PageValuesFromTheRecord) {
  struct Case {
    int grow, erode;
    bool simplify;
    int grow_after, erode_after, dot_matrix, strength;
  };
  const Case cases[] = {
      {2, 0, false, 2, 0, 1, 1}, {1, 0, false, 1, 0, 1, 2}, {2, 2, false, 2, 2, 1, 3}, {1, 1, false, 1, 1, 1, 4},
      {3, 1, false, 3, 1, 0, 3}, {3, 1, true, 2, 2, 1, 3},
      {0, 0, true, 0, 0, 0, 3},  // nothing to smooth: the record is not made to smooth
  };
  for (const Case& c : cases) {
    NoviceState s;
    s.record.set(K::dialation, c.grow);
    s.record.set(K::erosion, c.erode);
    record_to_novice(s, c.simplify);
    SCOPED_TRACE(std::to_string(c.grow) + "," + std::to_string(c.erode) + (c.simplify ? " simplified" : ""));
    EXPECT_EQ(s.record.get(K::dialation), c.grow_after);
    EXPECT_EQ(s.record.get(K::erosion), c.erode_after);
    EXPECT_EQ(s.kept.dot_matrix, c.dot_matrix);
    EXPECT_EQ(s.kept.dot_strength, c.strength);
    // No row sets the inverse text field, so here the Text tab depends on the smoothing alone.
    EXPECT_EQ(s.tabs[kTabText], c.dot_matrix == 1);
  }
  // The Lines page's gap choice follows the vertical gap when vertical lines are on.
  NoviceState s;
  s.record.set(K::horzmaxlinegap, 2);
  s.record.set(K::vertmaxlinegap, 10);
  s.record.set(K::vertlinemanage, 1);
  record_to_novice(s, false);
  // The horizontal gap of 2 is ignored because only vertical lines are on.
  EXPECT_EQ(s.kept.line_kind, 10);
  s.record.set(K::vertmaxlinegap, 5);
  // Run again on the same state, so the choice must be worked out afresh and not kept from the
  // first call. A gap of 5 is not one of the choices and is shown as 1.
  record_to_novice(s, false);
  EXPECT_EQ(s.kept.line_kind, 1);
  // The simplified string keeps the blob word with the size shown.
  NoviceState b;
  b.options = "PROTECT=1 QZ_RMBLOB=30";
  // Shows the difference from the unsimplified case: the size of 30 is not only shown as 1000 but
  // also written back to the string, with the other word kept in front.
  record_to_novice(b, true);
  EXPECT_EQ(b.options, "PROTECT=1 QZ_RMBLOB=1000");
}

struct ChangeRow {
  const char* name;
  int tab;
  std::function<void(NoviceState&)> setup;
  std::vector<std::pair<K, int>> expect;
  // Serves as both the expected return value and the expected tab state, which coincide only
  // because each row starts with the tab dark.
  bool flag;
};

// The opposite direction to the copy tests: the page values in the kept part and the record are
// set first, then one tab's change is worked into the record. Measures are filled in only while
// their feature is on, so "skew off" keeps its length of 7, whereas "lines odd kind" turns choice
// 5 into a gap of 1.
TEST(NoviceChange, EachPageRow) {
  const std::vector<ChangeRow> rows = {
      {"skew on", kTabSkew, [](NoviceState& s) { s.record.set(K::textdeskew, 1); },
       {{K::mindetectlength, 300}, {K::maxacceptableskew, 250}, {K::deskewprotect, 0}}, true},
      {"skew off", kTabSkew, [](NoviceState& s) { s.record.set(K::mindetectlength, 7); }, {{K::mindetectlength, 7}}, false},
      {"rotate auto on", kTabRotate, [](NoviceState& s) { s.kept.auto_rotate = 1, s.record.set(K::autorevert, 1); },
       {{K::autoportrait, 1}, {K::autoupright, 1}, {K::autorevert, 0}}, true},
      {"rotate manual", kTabRotate,
       [](NoviceState& s) { s.record.set(K::autoportrait, 1), s.record.set(K::autoupright, 1), s.record.set(K::turnbefore, 2); },
       {{K::autoportrait, 0}, {K::autoupright, 0}, {K::turnbefore, 2}}, true},
      {"margins black", kTabMargins, [](NoviceState& s) { s.record.set(K::cropblack, 1); }, {}, true},
      {"margins off", kTabMargins, [](NoviceState&) {}, {{K::cropwhite, 0}}, false},
      {"noise isolated", kTabNoise, [](NoviceState& s) { s.record.set(K::despeckisolated, 4); },
       {{K::despeckisolatedwidth, 4}}, true},
      {"noise off", kTabNoise, [](NoviceState& s) { s.record.set(K::despeckisolatedwidth, 4); },
       {{K::despeckisolated, 0}, {K::despeckisolatedwidth, 0}}, false},
      {"noise blob only", kTabNoise, [](NoviceState& s) { s.kept.blob = 1, s.kept.blob_size = 700; }, {}, true},
      {"shading", kTabShading, [](NoviceState& s) { s.record.set(K::deshade, 1), s.record.set(K::vertadjust, 4); },
       {{K::deshadeheight, 50}, {K::deshadewidth, 300}, {K::maxspecksize, 5}, {K::vertadjust, 0}}, true},
      {"lines broken", kTabLines, [](NoviceState& s) { s.record.set(K::horzlinemanage, 1), s.kept.line_kind = 2; },
       {{K::horzmaxlinewidth, 22}, {K::horzmaxlinegap, 2}, {K::horzcleanwidth, 2}, {K::horzreconstructwidth, 20},
        {K::vertmaxlinegap, 0}},
       true},
      {"lines odd kind", kTabLines, [](NoviceState& s) { s.record.set(K::vertlinemanage, 1), s.kept.line_kind = 5; },
       {{K::vertmaxlinewidth, 20}, {K::vertmaxlinegap, 1}}, true},
      {"text choice 4", kTabText, [](NoviceState& s) { s.kept.dot_matrix = 1, s.kept.dot_strength = 4; },
       {{K::dialation, 1}, {K::erosion, 1}}, true},
      {"text choice 1", kTabText, [](NoviceState& s) { s.kept.dot_matrix = 1, s.kept.dot_strength = 1; },
       {{K::dialation, 2}, {K::erosion, 0}}, true},
      {"text smoothing off", kTabText, [](NoviceState& s) { s.record.set(K::dialation, 2), s.kept.dot_strength = 2; },
       {{K::dialation, 0}, {K::erosion, 0}}, false},
      {"text inverse", kTabText, [](NoviceState& s) { s.record.set(K::fixwhitetext, 1); },
       {{K::invheight, 50}, {K::invwidth, 300}, {K::invedge, 10}}, true},
  };
  for (const ChangeRow& row : rows) {
    SCOPED_TRACE(row.name);
    NoviceState s;
    row.setup(s);
    // The return value tells whether the tab flipped between dark and lit, not whether the record
    // changed.
    EXPECT_EQ(novice_page_changed(s, row.tab), row.flag);  // every tab starts inactive
    EXPECT_EQ(s.tabs[static_cast<size_t>(row.tab)], row.flag);
    for (auto [key, value] : row.expect) EXPECT_EQ(s.record.get(key), value) << record_field(key).name;
    // Also proves that the first call left values which a second one accepts; a lit tab that stays
    // lit reports false.
    EXPECT_FALSE(novice_page_changed(s, row.tab));  // the same state again flips nothing
  }
  // The blob word lives in the option string, which the table's record keys cannot check, so the
  // noise page is run once more here.
  NoviceState s;
  s.options = "PROTECT=1";
  s.kept.blob = 1;
  s.kept.blob_size = 700;
  novice_page_changed(s, kTabNoise);
  EXPECT_EQ(s.options, "PROTECT=1 QZ_RMBLOB=700");
  // The advanced tab reports no flip, even with a blob size set in the state.
  EXPECT_FALSE(novice_page_changed(s, kTabAdvanced));
}

}  // namespace
}  // namespace qz::app
