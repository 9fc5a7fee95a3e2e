/*
 * Checks how decode_settings turns a 230-byte record and a set of option words into a
 * CleanSettings. The tests fill a record, work out the expected values from the same raw bytes
 * with byte_at and word_at, and compare them through pointers to members. The tag in the first two
 * bytes picks the layout: 210 gives the current one, while the other tags tried here (209, 211 and
 * 0) give an earlier one with its own offsets and no option overrides. Options reach the decoder
 * from the shared option store or from a text, so tests that fill the store rely on TearDown to
 * empty it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "frame/settings_test_layout.h"
#include "kit/frame_fixture.h"
#include "lib/clean/decode_settings.h"
#include "lib/base/options.h"

namespace qz::test {
namespace {

using namespace settings_kit;

using Member = int32_t CleanSettings::*;

// Every field of the record and the setting it lands in.
const std::map<std::string, Member>& members() {
  // Built once, on the first call. The keys must be spelled exactly as in kLayout, odd spellings
  // included, because the tests look them up with at(), which throws on an unknown key.
  static const std::map<std::string, Member> m = {
      {"textdeskew", &CleanSettings::textdeskew},
      {"mindetectlength", &CleanSettings::mindetectlength},
      {"maxacceptableskew", &CleanSettings::maxacceptableskew},
      {"deskewprotect", &CleanSettings::deskewprotect},
      {"horizontalregister", &CleanSettings::horizontalregister},
      {"resultantleftmargin", &CleanSettings::resultantleftmargin},
      {"horzcentralfocus", &CleanSettings::horzcentralfocus},
      {"horzaddonly", &CleanSettings::horzaddonly},
      {"horzignoreholes", &CleanSettings::horzignoreholes},
      {"horzlineregister", &CleanSettings::horzlineregister},
      {"horzlineregwidth", &CleanSettings::horzlineregwidth},
      {"horzlinereggap", &CleanSettings::horzlinereggap},
      {"horzregskip", &CleanSettings::horzregskip},
      {"verticalregister", &CleanSettings::verticalregister},
      {"resulantuppermargin", &CleanSettings::resulantuppermargin},
      {"vertcentralfocus", &CleanSettings::vertcentralfocus},
      {"vertaddonly", &CleanSettings::vertaddonly},
      {"vertlineregister", &CleanSettings::vertlineregister},
      {"vertlineregwidth", &CleanSettings::vertlineregwidth},
      {"vertlinereggap", &CleanSettings::vertlinereggap},
      {"vertregskip", &CleanSettings::vertregskip},
      {"horzlinemanage", &CleanSettings::horzlinemanage},
      {"horzminlinelength", &CleanSettings::horzminlinelength},
      {"horzmaxlinewidth", &CleanSettings::horzmaxlinewidth},
      {"horzmaxlinegap", &CleanSettings::horzmaxlinegap},
      {"horzcleanwidth", &CleanSettings::horzcleanwidth},
      {"horzreconstructwidth", &CleanSettings::horzreconstructwidth},
      {"horzreport", &CleanSettings::horzreport},
      {"vertlinemanage", &CleanSettings::vertlinemanage},
      {"vertminlinelength", &CleanSettings::vertminlinelength},
      {"vertmaxlinewidth", &CleanSettings::vertmaxlinewidth},
      {"vertmaxlinegap", &CleanSettings::vertmaxlinegap},
      {"vertcleanwidth", &CleanSettings::vertcleanwidth},
      {"vertreconstructwidth", &CleanSettings::vertreconstructwidth},
      {"vertreport", &CleanSettings::vertreport},
      {"fixwhitetext", &CleanSettings::fixwhitetext},
      {"invheight", &CleanSettings::invheight},
      {"invwidth", &CleanSettings::invwidth},
      {"invedge", &CleanSettings::invedge},
      {"invreportlocation", &CleanSettings::invreportlocation},
      {"deshade", &CleanSettings::deshade},
      {"deshadeheight", &CleanSettings::deshadeheight},
      {"deshadewidth", &CleanSettings::deshadewidth},
      {"maxspecksize", &CleanSettings::maxspecksize},
      {"horzadjust", &CleanSettings::horzadjust},
      {"vertadjust", &CleanSettings::vertadjust},
      {"protect", &CleanSettings::protect},
      {"deshadereportlocation", &CleanSettings::deshadereportlocation},
      {"subimage", &CleanSettings::subimage},
      {"subimagetopedge", &CleanSettings::subimagetopedge},
      {"subimagebottomedge", &CleanSettings::subimagebottomedge},
      {"subimageleftedge", &CleanSettings::subimageleftedge},
      {"subimagerightedge", &CleanSettings::subimagerightedge},
      {"subimagepad", &CleanSettings::subimagepad},
      {"despeckhorizontal", &CleanSettings::despeckhorizontal},
      {"despeckvertical", &CleanSettings::despeckvertical},
      {"turnbefore", &CleanSettings::turnbefore},
      {"turnafter", &CleanSettings::turnafter},
      {"despeckisolated", &CleanSettings::despeckisolated},
      {"despeckisolatedwidth", &CleanSettings::despeckisolatedwidth},
      {"smooth", &CleanSettings::smooth},
      {"autoportrait", &CleanSettings::autoportrait},
      {"autoupright", &CleanSettings::autoupright},
      {"autorevert", &CleanSettings::autorevert},
      {"cropblack", &CleanSettings::cropblack},
      {"cropwhite", &CleanSettings::cropwhite},
      {"dialation", &CleanSettings::dialation},
      {"erosion", &CleanSettings::erosion},
      {"magnifywidth", &CleanSettings::magnifywidth},
      {"magnifyheight", &CleanSettings::magnifyheight},
      {"changetop", &CleanSettings::changetop},
      {"changebottom", &CleanSettings::changebottom},
      {"changeleft", &CleanSettings::changeleft},
      {"changeright", &CleanSettings::changeright},
  };
  return m;
}

// A different byte at every offset (a permutation of 0..255), so that each
// decoded value tells where it was read from.
Record distinct_bytes(int tag) {
  Record r;
  // The factor 37 is odd, so i * 37 + 11 modulo 256 does not repeat within 256 offsets. Offset 2
  // holds 85 and offset 3 holds 122, so a field read one byte off gives another value.
  for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<uint8_t>((i * 37 + 11) & 0xFF);
  // The tag is stored low byte first and replaces the pattern in bytes 0 and 1 only. No field in
  // either layout starts below offset 2, so the fields keep their distinct bytes.
  r[0] = static_cast<uint8_t>(tag & 0xFF);
  r[1] = static_cast<uint8_t>(tag >> 8);
  return r;
}

// Switch bytes are signed: 0xFE reads as -2, not 254.
int byte_at(const Record& r, int at) { return static_cast<int8_t>(r[at]); }
int word_at(const Record& r, int at) {
  // Low byte first. The narrowing to 16 bits brings the sign back: 0xFF 0xFF gives -1, where the
  // plain int expression would give 65535.
  return static_cast<int16_t>(static_cast<uint16_t>(r[at] | (r[at + 1] << 8)));
}

void set_options(const std::vector<std::string>& words) {
  // Emptied first, so that the words of an earlier call cannot mix with the new ones.
  option_store_clear();
  for (const std::string& w : words) option_put(w.c_str());
}

// The option store outlives a single test, so it is emptied here before the base class tears down;
// otherwise words put in by one test would change what the next one decodes.
class SettingsDecodeTest : public LibraryTest {
 protected:
  void TearDown() override {
    option_store_clear();
    LibraryTest::TearDown();
  }
};

TEST_F(SettingsDecodeTest, CurrentLayoutDecodesEveryOffset) {
  // With equal sizes and a successful at() for each key below, no entry of members() is left out
  // of the comparison.
  ASSERT_EQ(members().size(), kLayout.size());
  const Record r = distinct_bytes(210);
  const CleanSettings s = decode_settings(r.data(), OptionValues::from_store());
  for (const LayoutField& f : kLayout) {
    const int raw = f.width == 1 ? byte_at(r, f.offset) : word_at(r, f.offset);
    int expected = raw;
    const std::string key = f.key;
    // The pattern reaches this floor: bytes 100 and 101 hold 127 and 164, which read as -23425, so
    // 1 is expected.
    if (key == "invedge" && raw < 1) expected = 1;
    if (key == "despeckisolated") expected = std::abs(raw);
    // A clean width of 0 or less with its line removal on counts as unset: 1.
    for (const char* side : {"horz", "vert"}) {
      // The switch byte belongs to the same side as the width. In this record both widths are
      // negative (-9033 at offset 60, -6720 at offset 81) and both switches are nonzero, so both
      // sides expect 1.
      const LayoutField& manage = layout(std::string(side) + "linemanage");
      if (key == std::string(side) + "cleanwidth" && raw < 1 && byte_at(r, manage.offset) != 0) expected = 1;
    }
    EXPECT_EQ(s.*members().at(key), expected) << key << " at " << f.offset;
  }
  // Three separate words are packed into one mode with weights 1, 2 and 4. They are not reduced to
  // 0 or 1 first: here 5359 + 2 x 24121 + 4 x -22397 = -35987, which no longer fits 16 bits. Flags
  // of 1, 1 and 0 would give 3.
  EXPECT_EQ(s.horzregmode, word_at(r, 20) + 2 * word_at(r, 22) + 4 * word_at(r, 24));
  // The vertical side has no word for holes, so only the weights 1 and 2 occur.
  EXPECT_EQ(s.vertregmode, word_at(r, 39) + 2 * word_at(r, 41));
  EXPECT_EQ(s.horzreconstruct, 1);
  EXPECT_EQ(s.vertreconstruct, 1);
  // 1 marks a record decoded by the current layout; the earlier layout reports 0.
  EXPECT_EQ(s.layout, 1);
  // From here on the values have no field in the record. They are the defaults that hold while no
  // option overrides them.
  EXPECT_EQ(s.landscape_limit, 20);
  EXPECT_EQ(s.upright_limit, 5);
  EXPECT_EQ(s.border_depth, 10);
  EXPECT_EQ(s.white_crop_block, 5);
  EXPECT_EQ(s.white_crop_sides, 15);
}

TEST_F(SettingsDecodeTest, CurrentLayoutFloorsAndSigns) {
  // All fields start at 0, so both clean widths are 0 and only the line removal switches set below
  // tell the two sides apart.
  Record r = tagged_record();
  put_field(r, layout("horzlinemanage"), 1);  // clean width 0 with removal on: 1
  put_field(r, layout("vertlinemanage"), 0);  // off: stays 0
  put_field(r, layout("invedge"), -4);
  put_field(r, layout("despeckisolated"), -3);
  put_field(r, layout("despeckisolatedwidth"), -2);  // stays signed
  // A snapshot: later changes to r do not reach s, so the checks on s further down still concern
  // this first decoding. Changed records are decoded again in place.
  const CleanSettings s = decode_settings(r.data(), OptionValues::from_store());
  EXPECT_EQ(s.horzcleanwidth, 1);
  EXPECT_EQ(s.vertcleanwidth, 0);
  // A negative clean width with removal on counts as unset too.
  put_field(r, layout("horzcleanwidth"), -5);
  EXPECT_EQ(decode_settings(r.data(), OptionValues::from_store()).horzcleanwidth, 1);
  // Puts the width back to 0 so that the decodings below differ from the first one only in the
  // field under test.
  put_field(r, layout("horzcleanwidth"), 0);
  EXPECT_EQ(s.invedge, 1);
  EXPECT_EQ(s.despeckisolated, 3);
  EXPECT_EQ(s.despeckisolatedwidth, -2);
  EXPECT_EQ(s.despeckisolated_diagonal, 1);  // the sign asks for diagonal connectivity
  EXPECT_EQ(s.horzreconstruct, 0);
  // The floor covers 0 as well as negative values.
  put_field(r, layout("invedge"), 0);
  EXPECT_EQ(decode_settings(r.data(), OptionValues::from_store()).invedge, 1);
  // 3 and -3 decode to the same size of 3; only the diagonal flag tells them apart.
  put_field(r, layout("despeckisolated"), 3);
  EXPECT_EQ(decode_settings(r.data(), OptionValues::from_store()).despeckisolated_diagonal, 0);
}

// The expected values are raw words and bytes at the earlier offsets. Whatever members() names but
// the earlier layout does not hold must come out as 0, not as a leftover or a current-layout
// value.
TEST_F(SettingsDecodeTest, EarlierLayoutDecodesItsOwnOffsetsAndResetsTheRest) {
  struct Earlier {
    // A member pointer instead of a key, because horzregmode and vertregmode have no entry in
    // members(): this layout stores each mode as one ready-made word.
    Member member;
    int offset;
    int width;
  };
  // The words at 10 and 15 are missing on purpose. They are the two margins, which are not taken
  // over raw and are checked on their own below.
  const std::vector<Earlier> table = {
      {&CleanSettings::textdeskew, 2, 1},          {&CleanSettings::mindetectlength, 3, 2},
      {&CleanSettings::maxacceptableskew, 5, 2},   {&CleanSettings::horizontalregister, 7, 1},
      {&CleanSettings::horzregmode, 8, 2},         {&CleanSettings::verticalregister, 12, 1},
      {&CleanSettings::vertregmode, 13, 2},        {&CleanSettings::horzlinemanage, 17, 1},
      {&CleanSettings::horzminlinelength, 18, 2},  {&CleanSettings::horzmaxlinewidth, 20, 2},
      {&CleanSettings::horzmaxlinegap, 22, 2},     {&CleanSettings::horzcleanwidth, 24, 2},
      {&CleanSettings::horzreconstructwidth, 26, 2}, {&CleanSettings::horzreport, 28, 2},
      {&CleanSettings::vertlinemanage, 30, 1},     {&CleanSettings::vertminlinelength, 31, 2},
      {&CleanSettings::vertmaxlinewidth, 33, 2},   {&CleanSettings::vertmaxlinegap, 35, 2},
      {&CleanSettings::vertcleanwidth, 37, 2},     {&CleanSettings::vertreconstructwidth, 39, 2},
      {&CleanSettings::vertreport, 41, 2},         {&CleanSettings::fixwhitetext, 43, 1},
      {&CleanSettings::invheight, 44, 2},          {&CleanSettings::invwidth, 46, 2},
      {&CleanSettings::invedge, 48, 2},            {&CleanSettings::invreportlocation, 50, 2},
      {&CleanSettings::deshade, 52, 1},            {&CleanSettings::deshadeheight, 53, 2},
      {&CleanSettings::deshadewidth, 55, 2},       {&CleanSettings::maxspecksize, 57, 2},
      {&CleanSettings::horzadjust, 59, 2},         {&CleanSettings::vertadjust, 61, 2},
      {&CleanSettings::deshadereportlocation, 63, 2}, {&CleanSettings::subimage, 70, 1},
      {&CleanSettings::subimageleftedge, 71, 2},   {&CleanSettings::subimagerightedge, 73, 2},
  };
  // First a current-layout record with every field set and options that
  // override: none of it may survive into the earlier-layout decoding.
  set_options({"QZLANDUP=30", "SMOOTH=4", "QZWHITECROP=2,8,9"});
  Record current = distinct_bytes(210);
  // Makes sure the first decoding really produced something that could leak; with smooth at 0 the
  // later checks for 0 would prove nothing.
  ASSERT_NE(decode_settings(current.data(), OptionValues::from_store()).smooth, 0);

  // The two neighbours of 210 and zero show that the tag is matched exactly, not as a minimum.
  for (int tag : {209, 211, 0}) {
    const Record r = distinct_bytes(tag);
    // The three options set above are still in the store during these decodings, so the default
    // limits below show that they are ignored.
    const CleanSettings s = decode_settings(r.data(), OptionValues::from_store());
    std::vector<Member> decoded;
    for (const Earlier& e : table) {
      const int raw = e.width == 1 ? byte_at(r, e.offset) : word_at(r, e.offset);
      // No floor is applied: the clean width at 24 reads -22397 with a nonzero switch at 17 and
      // must stay so, where the current layout would give 1.
      EXPECT_EQ(s.*e.member, raw) << "offset " << e.offset << " tag " << tag;
      decoded.push_back(e.member);
    }
    // The margins: negative becomes 0.
    EXPECT_EQ(s.resultantleftmargin, std::max(0, word_at(r, 10)));
    // The pattern meets both cases: the word at 10 is -23939 and becomes 0, the word at 15 is
    // 23350 and stays.
    EXPECT_EQ(s.resulantuppermargin, std::max(0, word_at(r, 15)));
    // Listed by hand, or the loop below would demand 0 for the margins too.
    decoded.push_back(&CleanSettings::resultantleftmargin);
    decoded.push_back(&CleanSettings::resulantuppermargin);
    for (const auto& [key, member] : members()) {
      // A linear search, since pointers to members can be compared for equality but have no order
      // for a sorted lookup.
      if (std::find(decoded.begin(), decoded.end(), member) == decoded.end()) {
        EXPECT_EQ(s.*member, 0) << key << " tag " << tag;
      }
    }
    EXPECT_EQ(s.horzreconstruct, 1);
    EXPECT_EQ(s.layout, 0);
    EXPECT_EQ(s.landscape_limit, 20);  // options are not read
    // QZWHITECROP=2,8,9 is still in the store and would make these 8 and 9 in the current layout.
    EXPECT_EQ(s.white_crop_block, 5);
    EXPECT_EQ(s.white_crop_sides, 15);
  }
  // Margins that are not negative stay; the floors of the current layout
  // do not apply.
  Record r{};
  // Written by number, because put_field with kLayout would use the current offsets. The high
  // bytes are 0, so each value is the whole word.
  r[0] = 209;
  r[10] = 44;
  r[15] = 33;
  r[17] = 1;  // line removal on, clean width 0
  const CleanSettings s = decode_settings(r.data(), OptionValues::from_store());
  EXPECT_EQ(s.resultantleftmargin, 44);
  EXPECT_EQ(s.resulantuppermargin, 33);
  EXPECT_EQ(s.horzcleanwidth, 0);
  EXPECT_EQ(s.invedge, 0);
}

// Each row gives the option words and the complete expected result, so a row also shows which
// settings an option must leave alone. The first row is the baseline to compare the others with.
TEST_F(SettingsDecodeTest, OptionOverridesAndTheirPrecedence) {
  struct Case {
    std::vector<std::string> options;
    // The rows are filled by position; moving a field here means moving the column in each row.
    int landscape, autoportrait, upright, autoupright, autorevert, smooth;
    int depth, cropblack, cropwhite, block, sides;
  };
  // When two options set the same value, one of them wins: QZPORTRAIT over QZLANDUP, QZUPRIGHT
  // over QZDOWNUP, SMOOTH over SMOOOTH, QZBLACK over QZCROP. The loser can still act as a switch:
  // QZLANDUP=30 with QZPORTRAIT=40 gives limit 40 and autoportrait 1. Text that is no number
  // counts as 0 but still switches on. QZWHITECROP is taken value by value: a leading 0 gives
  // cropwhite 1, missing values keep 5 and 15, and QZWHITE=6 replaces only the block of 2,8,9,
  // leaving 2, 6 and 9.
  const std::vector<Case> cases = {
      {{}, 20, 0, 5, 0, 0, 2, 10, 0, 9, 5, 15},
      {{"QZLANDUP=30"}, 30, 1, 5, 0, 0, 2, 10, 0, 9, 5, 15},
      {{"QZLANDUP=30", "QZPORTRAIT=40"}, 40, 1, 5, 0, 0, 2, 10, 0, 9, 5, 15},
      {{"QZPORTRAIT=40"}, 40, 0, 5, 0, 0, 2, 10, 0, 9, 5, 15},
      {{"QZLANDUP=abc"}, 0, 1, 5, 0, 0, 2, 10, 0, 9, 5, 15},
      {{"QZDOWNUP=7"}, 20, 0, 7, 1, 0, 2, 10, 0, 9, 5, 15},
      {{"QZUPRIGHT=8", "QZDOWNUP=7"}, 20, 0, 8, 1, 0, 2, 10, 0, 9, 5, 15},
      {{"QZUPRIGHT=8"}, 20, 0, 8, 0, 0, 2, 10, 0, 9, 5, 15},
      {{"UNROTATE=0"}, 20, 0, 5, 0, 1, 2, 10, 0, 9, 5, 15},
      {{"SMOOOTH=9", "SMOOTH=4"}, 20, 0, 5, 0, 0, 4, 10, 0, 9, 5, 15},
      {{"SMOOOTH=9"}, 20, 0, 5, 0, 0, 9, 10, 0, 9, 5, 15},
      {{"QZCROP=12"}, 20, 0, 5, 0, 0, 2, 12, 1, 9, 5, 15},
      {{"QZBLACK=3", "QZCROP=12"}, 20, 0, 5, 0, 0, 2, 3, 1, 9, 5, 15},
      {{"QZBLACK=3"}, 20, 0, 5, 0, 0, 2, 3, 0, 9, 5, 15},
      {{"QZWHITECROP=0,7,3"}, 20, 0, 5, 0, 0, 2, 10, 0, 1, 7, 3},
      {{"QZWHITECROP=4"}, 20, 0, 5, 0, 0, 2, 10, 0, 4, 5, 15},
      {{"QZWHITE=6", "QZWHITECROP=2,8,9"}, 20, 0, 5, 0, 0, 2, 10, 0, 2, 6, 9},
      {{"QZWHITE=6,2"}, 20, 0, 5, 0, 0, 2, 10, 0, 9, 6, 2},
      {{}, 20, 0, 5, 0, 0, 2, 10, 0, 9, 5, 15},  // defaults come back
  };
  Record r = tagged_record();
  // Nonzero values in the record, so that a row without a matching option shows the record's own 2
  // and 9 being kept.
  put_field(r, layout("smooth"), 2);
  put_field(r, layout("cropwhite"), 9);
  for (const Case& c : cases) {
    std::string label;
    // The label serves twice, as the option text handed to the decoder and as the message on
    // failure. The blank after each word keeps neighbours apart.
    for (const std::string& w : c.options) label += w + " ";
    // The words handed in, not the store, decide.
    const CleanSettings s = decode_settings(r.data(), OptionValues::from_text(label.c_str()));
    EXPECT_EQ(s.landscape_limit, c.landscape) << label;
    EXPECT_EQ(s.autoportrait, c.autoportrait) << label;
    EXPECT_EQ(s.upright_limit, c.upright) << label;
    EXPECT_EQ(s.autoupright, c.autoupright) << label;
    EXPECT_EQ(s.autorevert, c.autorevert) << label;
    EXPECT_EQ(s.smooth, c.smooth) << label;
    EXPECT_EQ(s.border_depth, c.depth) << label;
    EXPECT_EQ(s.cropblack, c.cropblack) << label;
    EXPECT_EQ(s.cropwhite, c.cropwhite) << label;
    EXPECT_EQ(s.white_crop_block, c.block) << label;
    EXPECT_EQ(s.white_crop_sides, c.sides) << label;
  }
}

}  // namespace
}  // namespace qz::test
