// The settings record's layout against the list of fields as the library
// documents it (offset, width, key), and byte-exact field access.
#include <gtest/gtest.h>

#include <set>

#include "app/settings/settings_record.h"

namespace qz::app {
namespace {

// One row per field, offset and width in bytes. A row's position counts as well: it must equal
// both the field's place in record_fields() and the numeric value of its RecordKey.
struct Documented {
  int offset, width;
  const char* key;
};

// Copied from the library's description of the record, not from the code.
const Documented kDocumented[] = {
    {2, 1, "textdeskew"}, {3, 2, "mindetectlength"}, {5, 2, "maxacceptableskew"},
    {7, 2, "deskewprotect"}, {17, 1, "horizontalregister"}, {18, 2, "resultantleftmargin"},
    {20, 2, "horzcentralfocus"}, {22, 2, "horzaddonly"}, {24, 2, "horzignoreholes"},
    {26, 2, "horzlineregister"}, {28, 2, "horzlineregwidth"}, {30, 2, "horzlinereggap"},
    {32, 2, "horzregskip"}, {36, 1, "verticalregister"}, {37, 2, "resulantuppermargin"},
    {39, 2, "vertcentralfocus"}, {41, 2, "vertaddonly"}, {43, 2, "vertlineregister"},
    {45, 2, "vertlineregwidth"}, {47, 2, "vertlinereggap"}, {49, 2, "vertregskip"},
    {53, 1, "horzlinemanage"}, {54, 2, "horzminlinelength"}, {56, 2, "horzmaxlinewidth"},
    {58, 2, "horzmaxlinegap"}, {60, 2, "horzcleanwidth"}, {62, 2, "horzreconstructwidth"},
    {64, 2, "horzreport"}, {74, 1, "vertlinemanage"}, {75, 2, "vertminlinelength"},
    {77, 2, "vertmaxlinewidth"}, {79, 2, "vertmaxlinegap"}, {81, 2, "vertcleanwidth"},
    {83, 2, "vertreconstructwidth"}, {85, 2, "vertreport"}, {95, 1, "fixwhitetext"},
    {96, 2, "invheight"}, {98, 2, "invwidth"}, {100, 2, "invedge"},
    {102, 2, "invreportlocation"}, {112, 1, "deshade"}, {113, 2, "deshadeheight"},
    {115, 2, "deshadewidth"}, {117, 2, "maxspecksize"}, {119, 2, "horzadjust"},
    {121, 2, "vertadjust"}, {123, 2, "protect"}, {125, 2, "deshadereportlocation"},
    {135, 1, "subimage"}, {136, 2, "subimagetopedge"}, {138, 2, "subimagebottomedge"},
    {140, 2, "subimageleftedge"}, {142, 2, "subimagerightedge"}, {144, 2, "subimagepad"},
    {154, 2, "despeckhorizontal"}, {156, 2, "despeckvertical"}, {158, 2, "turnbefore"},
    {160, 2, "turnafter"}, {166, 2, "despeckisolated"}, {168, 2, "despeckisolatedwidth"},
    {176, 2, "smooth"}, {178, 2, "autoportrait"}, {180, 2, "autoupright"},
    {182, 2, "autorevert"}, {184, 2, "cropblack"}, {186, 2, "cropwhite"},
    {188, 2, "dialation"}, {190, 2, "erosion"}, {218, 2, "magnifywidth"},
    {220, 2, "magnifyheight"}, {222, 2, "changetop"}, {224, 2, "changebottom"},
    {226, 2, "changeleft"}, {228, 2, "changeright"},
};

TEST(SettingsRecordLayout, EqualsTheDocumentedList) {
  auto fields = record_fields();
  ASSERT_EQ(fields.size(), std::size(kDocumented));
  // Both lists are indexed by i here, so the size check above has to end the test on a mismatch
  // rather than just record it.
  for (size_t i = 0; i < fields.size(); ++i) {
    SCOPED_TRACE(kDocumented[i].key);
    EXPECT_EQ(static_cast<size_t>(fields[i].key), i);
    EXPECT_STREQ(fields[i].name, kDocumented[i].key);
    EXPECT_EQ(fields[i].offset, kDocumented[i].offset);
    EXPECT_EQ(fields[i].width, kDocumented[i].width);
    // The lookup must hand back the table's own entry, not a copy, hence the comparison of
    // addresses.
    EXPECT_EQ(find_record_field(kDocumented[i].key), &fields[i]);
  }
  // Lookup respects case, and the option words are kept outside the record, so neither name is a
  // field.
  EXPECT_EQ(find_record_field("TextDeskew"), nullptr);
  EXPECT_EQ(find_record_field("options"), nullptr);
}

// Each field owns exactly its bytes: writing every field leaves the tag and
// the gaps zero, and the bytes appear little-endian at the field's offset.
TEST(SettingsRecordLayout, FieldsWriteOnlyTheirOwnBytes) {
  // Bytes 0 and 1 hold the tag. Listing them as taken from the start makes a field that lands on
  // them fail like any other overlap.
  std::set<int> owned = {0, 1};
  for (const RecordField& f : record_fields()) {
    // A fresh record for each field, so that a stray byte can come from this field's write alone.
    SettingsRecord r;
    r.set(f.key, f.width == 1 ? 1 : -2);  // -2 = 0xFE 0xFF
    for (int b = 0; b < static_cast<int>(kRecordSize); ++b) {
      // The tag 210 fits in one byte, so with little-endian order byte 1 is expected to be zero.
      int expect = b == 0 ? 210 : 0;
      if (b == f.offset) expect = f.width == 1 ? 1 : 0xFE;
      if (f.width == 2 && b == f.offset + 1) expect = 0xFF;
      ASSERT_EQ(r.bytes()[static_cast<size_t>(b)], expect) << f.name << " byte " << b;
    }
    EXPECT_EQ(r.get(f.key), f.width == 1 ? 1 : -2);
    // insert() reports false for a byte already taken by the tag or an earlier field, which is how
    // an overlap shows up.
    for (int b = f.offset; b < f.offset + f.width; ++b) EXPECT_TRUE(owned.insert(b).second) << f.name;
  }
  // Fewer owned bytes than the record has are fine, because the layout leaves gaps: deskewprotect
  // ends at byte 8 and horizontalregister starts at 17.
  EXPECT_LE(owned.size(), kRecordSize);
}

TEST(SettingsRecordLayout, ValuesKeepTheirLowBitsSignExtended) {
  SettingsRecord r;
  EXPECT_EQ(r.tag(), 210);
  r.set(RecordKey::cropwhite, 32767);
  EXPECT_EQ(r.get(RecordKey::cropwhite), 32767);
  // 40000 is 0x9C40. Its top bit is set, so the 16 stored bits read back as a negative number;
  // set() does not refuse or limit the value.
  r.set(RecordKey::cropwhite, 40000);  // 40000 - 65536
  EXPECT_EQ(r.get(RecordKey::cropwhite), -25536);
  // -32768 is 0x8000: the low byte 0x00 goes to offset 228 and the high byte 0x80 to 229.
  r.set(RecordKey::changeright, -32768);
  EXPECT_EQ(r.bytes()[228], 0x00);
  EXPECT_EQ(r.bytes()[229], 0x80);
  r.set(RecordKey::deshade, 1);
  r.reset();
  // Comparing with a new record also proves that reset() puts the tag back instead of clearing
  // every byte.
  EXPECT_EQ(r, SettingsRecord());
  auto copy = SettingsRecord::from_bytes(std::span<const std::uint8_t, kRecordSize>(r.bytes()));
  EXPECT_EQ(copy, r);
}

}  // namespace
}  // namespace qz::app
