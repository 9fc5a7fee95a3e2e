// Byte formats of repository values: settings record, zone list,
// thresholds record, image (compressed and the older run-coded form) and
// the rectangle split.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kit/naive_page.h"
#include "kit/page_regression.h"
#include "kit/random_page.h"
#include "lib/base/bytes.h"
#include "lib/base/memory.h"
#include "lib/base/settings_record.h"
#include "lib/base/tb_exception.h"
#include "lib/forms/repository/qi_blob.h"
#include "lib/image/io/image_table.h"
#include "lib/image/model/bitmap_resize.h"
#include "qz40m32.h"

#ifdef QZ_HAVE_LIBTIFF
#include <unistd.h>
#include <tiffio.h>
#endif

#include "kit/tb_values.h"

namespace qz::test {
namespace {

// ---- Primitives -------------------------------------------------------------

TEST(QiBlobPrimitives, WritesAreLittleEndianAndReadsStopAtTheEnd) {
  GrowString b(10);
  put_u8(b, 0xAB);
  put_u16(b, 0x1234);
  put_u32(b, 0x89ABCDEFu);
  EXPECT_EQ(bytes_of(b), (std::vector<uint8_t>{0xAB, 0x34, 0x12, 0xEF, 0xCD, 0xAB, 0x89}));
  int32_t at = 0;
  EXPECT_EQ(get_u8(b, at), 0xAB);
  EXPECT_EQ(get_u16(b, at), 0x1234);
  EXPECT_EQ(get_u32(b, at), 0x89ABCDEFu);
  EXPECT_EQ(at, 7);
  // Nothing is read past the end; the position stays.
  EXPECT_EQ(code_of([&] { get_u8(b, at); }), kErrBadValue);
  // One byte is left at position 6, too few for 16 bits; at position 4 three are left, one short
  // of 32 bits.
  at = 6;
  EXPECT_EQ(code_of([&] { get_u16(b, at); }), kErrBadValue);
  at = 4;
  EXPECT_EQ(code_of([&] { get_u32(b, at); }), kErrBadValue);
  EXPECT_EQ(at, 4);
  // A negative position is refused like one past the end, not used as an index.
  at = -1;
  EXPECT_EQ(code_of([&] { get_u8(b, at); }), kErrBadValue);
  // Setting the position also cuts the contents: seven bytes become two.
  set_position(b, 2);
  EXPECT_EQ(b.length(), 2);
}

// ---- Settings record ------------------------------------------------------------

// Where the stored fields land: value offset, byte count, record position.
struct SettingsRow {
  int value_offset;
  int bytes;
  int record_position;
};
// The value offsets run on without holes, but the record positions do not. The row {3, 6, 3} ends
// before record byte 9 and the next one starts at 17, so record bytes 9 to 16 are not stored. The
// last row ends at 130 + 12 = 142, the length of the value.
constexpr SettingsRow kSettingsLayout[] = {
    {0, 2, 0},     {2, 1, 2},     {3, 6, 3},     {9, 1, 17},    {10, 16, 18},  {26, 1, 36},
    {27, 14, 37},  {41, 1, 53},   {42, 12, 54},  {54, 1, 74},   {55, 12, 75},  {67, 1, 95},
    {68, 8, 96},   {76, 1, 112},  {77, 14, 113}, {91, 1, 135},  {92, 10, 136}, {102, 8, 154},
    {110, 4, 166}, {114, 16, 176}, {130, 12, 218},
};

TEST(QiBlobSettings, TagAndZerosGiveTheTagThen140ZeroBytes) {
  uint8_t record[kSettingsRecordSize];
  settings_reset(record);
  GrowString b(10);
  encode_settings_blob(b, record);
  std::vector<uint8_t> expected(142, 0);
  // The record's first two bytes are stored first, so the tag's low byte 0xD2 is value byte 0 and
  // everything after it is zero.
  expected[0] = 0xD2;
  EXPECT_EQ(bytes_of(b), expected);
  EXPECT_EQ(b.grow_step(), kRecordGrowStep);
}

TEST(QiBlobSettings, StoredFieldsLandAtTheirValueOffsetsAndReadBackAlone) {
  uint8_t record[kSettingsRecordSize];
  // Multiplying by an odd number modulo 256 gives different bytes at any 256 consecutive
  // positions, so a field copied from a nearby wrong position shows up.
  for (size_t i = 0; i < kSettingsRecordSize; ++i) record[i] = static_cast<uint8_t>(i * 7 + 1);
  GrowString b(10);
  put_u8(b, 0x5A);  // the record is appended after what the buffer holds
  encode_settings_blob(b, record);
  const std::vector<uint8_t> v = bytes_of(b);
  ASSERT_EQ(v.size(), 143u);
  int covered = 0;
  for (const SettingsRow& row : kSettingsLayout) {
    for (int k = 0; k < row.bytes; ++k) {
      // The extra 1 skips the 0x5A byte that was in the buffer before the record; decoding below
      // starts at position 1 for the same reason.
      EXPECT_EQ(v[1 + row.value_offset + k], record[row.record_position + k])
          << "value offset " << row.value_offset + k;
    }
    // Each row must begin where the previous one ended, which rules out gaps and overlaps in the
    // stored value.
    EXPECT_EQ(row.value_offset, covered);
    covered += row.bytes;
  }
  EXPECT_EQ(covered, 142);

  uint8_t target[kSettingsRecordSize];
  // The filler marks the bytes that decoding does not write. Those outside the layout must still
  // be 0xEE afterwards, so a caller has to fill them in some other way.
  std::memset(target, 0xEE, sizeof target);
  int32_t at = 1;
  decode_settings_blob(b, at, target);
  EXPECT_EQ(at, 143);
  std::vector<bool> stored(kSettingsRecordSize, false);
  for (const SettingsRow& row : kSettingsLayout) {
    for (int k = 0; k < row.bytes; ++k) stored[row.record_position + k] = true;
  }
  for (size_t i = 0; i < kSettingsRecordSize; ++i) {
    EXPECT_EQ(target[i], stored[i] ? record[i] : 0xEE) << "record byte " << i;
  }
}

TEST(QiBlobSettings, EveryKeyedFieldIsStored) {
  std::vector<bool> stored(kSettingsRecordSize, false);
  for (const SettingsRow& row : kSettingsLayout) {
    for (int k = 0; k < row.bytes; ++k) stored[row.record_position + k] = true;
  }
  // A field listed by settings_fields() but outside the layout would lose its value when a record
  // is stored and read back. A new keyed field therefore needs a place in the stored form and in
  // this table.
  for (const SettingsField& f : settings_fields()) {
    for (int k = 0; k < f.width; ++k) EXPECT_TRUE(stored[f.offset + k]) << f.key;
  }
}

TEST(QiBlobSettings, AShortValueRaises4108AndLeavesTheRecord) {
  // One byte fewer than the 142 a record needs. The target must stay untouched, so the fields
  // cannot be copied one by one until the bytes run out.
  GrowString b = value_of(std::vector<uint8_t>(141, 0x11));
  uint8_t target[kSettingsRecordSize];
  std::memset(target, 0xEE, sizeof target);
  int32_t at = 0;
  EXPECT_EQ(code_of([&] { decode_settings_blob(b, at, target); }), kErrBadValue);
  EXPECT_EQ(at, 0);
  for (uint8_t byte : target) ASSERT_EQ(byte, 0xEE);
}

// ---- Thresholds record ------------------------------------------------------------

TEST(QiBlobThresholds, SecondFieldFirst) {
  struct Case {
    uint16_t first, second;
    std::vector<uint8_t> bytes;
  };
  // The stored order is the reverse of the struct order: first 80 and second 50 give 32 00 and
  // then 50 00.
  const Case cases[] = {
      {1, 2, {0x02, 0x00, 0x01, 0x00}},
      {80, 50, {0x32, 0x00, 0x50, 0x00}},
      {0xFFFF, 0x1234, {0x34, 0x12, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    GrowString b(10);
    encode_point(b, {c.first, c.second});
    EXPECT_EQ(bytes_of(b), c.bytes);
    FormIdThresholds back;
    int32_t at = 0;
    decode_point(b, at, back);
    EXPECT_EQ(back.first, c.first);
    EXPECT_EQ(back.second, c.second);
    EXPECT_EQ(at, 4);
  }
  // Three bytes hold the field that is stored first but only half of the other; neither may reach
  // the caller's struct.
  GrowString shorter = value_of({1, 0, 2});
  FormIdThresholds kept{7, 8};
  int32_t at = 0;
  EXPECT_EQ(code_of([&] { decode_point(shorter, at, kept); }), kErrBadValue);
  EXPECT_EQ(kept.first, 7);
  EXPECT_EQ(kept.second, 8);
}

// ---- Zone list ------------------------------------------------------------------

std::vector<uint8_t> zone_block(int16_t count, int records) {
  // The count and the number of allocated records are separate arguments, so a block can claim
  // less room than it has, as zone_block(1, 3) does. The 0xCC filler makes unwritten records
  // visible.
  std::vector<uint8_t> block(2 + kZoneRecordSize * records, 0xCC);
  put_le16(block.data(), static_cast<uint16_t>(count));
  return block;
}

void set_zone(std::vector<uint8_t>& block, int i, int16_t x, int16_t y, int16_t w, int16_t h,
              uint16_t mark, int32_t group) {
  // In memory a record is 14 bytes with the mark at 8 and the group at 10; the stored form swaps
  // these two. The block must have been allocated with more than i records.
  uint8_t* r = block.data() + 2 + kZoneRecordSize * i;
  put_le16(r, static_cast<uint16_t>(x));
  put_le16(r + 2, static_cast<uint16_t>(y));
  put_le16(r + 4, static_cast<uint16_t>(w));
  put_le16(r + 6, static_cast<uint16_t>(h));
  put_le16(r + 8, mark);
  put_le32(r + 10, static_cast<uint32_t>(group));
}

TEST(QiBlobZones, EmptyListIsTwoZeroBytesAndSetsTheCallersCount) {
  std::vector<uint8_t> empty = zone_block(0, 0);
  GrowString b(10);
  encode_zone_array(b, empty.data());
  EXPECT_EQ(bytes_of(b), (std::vector<uint8_t>{0, 0}));
  EXPECT_EQ(b.grow_step(), kRecordGrowStep);
  // The block's count says how many records fit when decoding starts and how many were read when
  // it ends, so 3 becomes 0 here.
  std::vector<uint8_t> target = zone_block(3, 3);
  int32_t at = 0;
  decode_zone_array(b, at, target.data());
  EXPECT_EQ(get_le16(target.data()), 0);
  EXPECT_EQ(at, 2);
}

TEST(QiBlobZones, RecordsAreStoredLastFirstWithTheGroupBeforeTheMark) {
  std::vector<uint8_t> list = zone_block(2, 2);
  set_zone(list, 0, 1, 2, 3, 4, 5, 6);
  set_zone(list, 1, -10, 20, 300, 4000, 0xBEEF, -2);
  GrowString b(10);
  encode_zone_array(b, list.data());
  // Record 1 comes first: -10 is F6 FF, 300 is 2C 01 and 4000 is A0 0F. Its group -2 takes four
  // bytes and precedes the mark 0xBEEF.
  const std::vector<uint8_t> expected = {
      0x02, 0x00,                                                  // count
      0xF6, 0xFF, 0x14, 0x00, 0x2C, 0x01, 0xA0, 0x0F,              // record 1: x, y, w, h
      0xFE, 0xFF, 0xFF, 0xFF, 0xEF, 0xBE,                          // group, mark
      0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0x00,              // record 0
      0x06, 0x00, 0x00, 0x00, 0x05, 0x00,
  };
  EXPECT_EQ(bytes_of(b), expected);
  EXPECT_EQ(zone_blob_count(b), 2);

  std::vector<uint8_t> target = zone_block(5, 5);
  int32_t at = 0;
  decode_zone_array(b, at, target.data());
  // Two count bytes and two records of 14 bytes make 30.
  EXPECT_EQ(at, 30);
  EXPECT_EQ(get_le16(target.data()), 2);
  // Although the value holds the records last first, decoding puts them back in the original
  // order.
  EXPECT_TRUE(std::equal(list.begin() + 2, list.end(), target.begin() + 2));
  EXPECT_EQ(target[2 + 2 * kZoneRecordSize], 0xCC);  // records past the count untouched
}

TEST(QiBlobZones, BadListValuesLeaveTheCallersBlock) {
  std::vector<uint8_t> two = zone_block(2, 2);
  set_zone(two, 0, 1, 1, 1, 1, 0, 0);
  set_zone(two, 1, 2, 2, 2, 2, 0, 0);
  GrowString good(10);
  encode_zone_array(good, two.data());
  std::vector<uint8_t> cut = bytes_of(good);
  // Without its last byte the value still claims two records but has only 29 of the 30 bytes they
  // need.
  cut.pop_back();
  struct Case {
    const char* what;
    std::vector<uint8_t> value;
    int16_t room;
    int32_t code;
  };
  const Case cases[] = {
      {"more records than the block holds", bytes_of(good), 1, kErrBadSelector},
      {"one byte", {0x01}, 3, kErrBadValue},
      {"nothing", {}, 3, kErrBadValue},
      {"count the value cannot hold", cut, 3, kErrBadValue},
      {"negative count", {0xFF, 0xFF}, 3, kErrBadValue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GrowString v = value_of(c.value);
    // The target really has memory for three records, but its count carries the room from the
    // case. With room 1 the two-record value must be refused because of that count alone.
    std::vector<uint8_t> target = zone_block(c.room, 3);
    const std::vector<uint8_t> before = target;
    int32_t at = 0;
    EXPECT_EQ(code_of([&] { decode_zone_array(v, at, target.data()); }), c.code);
    EXPECT_EQ(target, before);
    EXPECT_EQ(at, 0);
  }
  EXPECT_EQ(code_of([] { zone_blob_count(value_of({0x01})); }), kErrBadValue);
  std::vector<uint8_t> negative = zone_block(-1, 0);
  GrowString b(10);
  // A negative count has a different code when encoding than when decoding, where it is a bad
  // value.
  EXPECT_EQ(code_of([&] { encode_zone_array(b, negative.data()); }), QZ_ERR_NEGATIVE_SIZE);
}

// ---- Image ----------------------------------------------------------------------

class QiBlobImage : public NaivePageTest {
 protected:
  // An image record over a copy of the page.
  static ImageRecord record_of(const NaivePage& page) {
    ImageRecord r;
    r.x_resolution = 300;
    r.y_resolution = 200;
    r.file_type = 7;
    r.file_flags = 0x8001;
    // The record gets a bitmap of its own, which the calling test has to release with free_bitmap.
    r.bitmap = page.to_bitmap();
    return r;
  }
  static NaivePage decoded(const GrowString& value, ImageRecord* out = nullptr) {
    ImageRecord r;
    int32_t at = 0;
    decode_image(value, r, at);
    // The decoder must consume the value to its last byte, so leftover data counts as a failure
    // too.
    EXPECT_EQ(at, value.length());
    NaivePage page = NaivePage::from_bitmap(*r.bitmap);
    if (out) {
      *out = r;
      // The copied record would otherwise keep a pointer to the bitmap freed just below; callers
      // get only the plain fields.
      out->bitmap = nullptr;
    }
    free_bitmap(r.bitmap, true);
    return page;
  }
};

TEST_F(QiBlobImage, CompressedValueHoldsTheHeaderAndTheMarker) {
  NaivePage page(10, 3);
  page.fill(1, 2, 6, true);
  ImageRecord r = record_of(page);
  GrowString b(10);
  encode_image(b, r);
  const std::vector<uint8_t> v = bytes_of(b);
  ASSERT_GT(v.size(), 20u);
  const std::vector<uint8_t> head(v.begin(), v.begin() + 20);
  // The first eight bytes are 300, 200, 7 and 0x8001 as 16-bit values. The 32-bit word after them
  // is FFFFFFFF in the compressed form, where the older form has its height. Then come height 3
  // and width 10, and the packed rows start at byte 20.
  EXPECT_EQ(head, (std::vector<uint8_t>{0x2C, 0x01, 0xC8, 0x00, 0x07, 0x00, 0x01, 0x80, 0xFF, 0xFF,
                                        0xFF, 0xFF, 0x03, 0, 0, 0, 0x0A, 0, 0, 0}));
  EXPECT_EQ(b.grow_step(), kImageGrowStep);
  ImageRecord back;
  EXPECT_EQ(decoded(b, &back), page);
  EXPECT_EQ(back.x_resolution, 300);
  EXPECT_EQ(back.y_resolution, 200);
  EXPECT_EQ(back.file_type, 7);
  EXPECT_EQ(back.file_flags, 0x8001);
  free_bitmap(r.bitmap, true);
}

TEST_F(QiBlobImage, RandomPagesRoundTrip) {
  struct Size {
    uint32_t width, height;
  };
  // 32767 is the largest width the encoder is shown to accept, as 32768 is refused in the next
  // test. 255 and 256 lie on either side of the largest run a single byte can express.
  const Size sizes[] = {{1, 1}, {7, 3}, {255, 2}, {256, 9}, {1000, 40}, {32767, 2}, {3, 600}};
  // The seed moves on with each page, so no two pages share one, yet each run of the test sees the
  // same pages.
  uint64_t seed = 17;
  for (const Size& s : sizes) {
    for (PageStyle style : {PageStyle::Noise, PageStyle::Mixed, PageStyle::LongRuns}) {
      SCOPED_TRACE(std::to_string(s.width) + " x " + std::to_string(s.height));
      const NaivePage page = random_page(s.width, s.height, seed++, style);
      ImageRecord r = record_of(page);
      GrowString b(10);
      encode_image(b, r);
      EXPECT_EQ(decoded(b), page);
      free_bitmap(r.bitmap, true);
    }
  }
}

TEST_F(QiBlobImage, EncodeRefusesImagesWithoutBitmapOrOutOfSize) {
  ImageRecord none;
  GrowString b(10);
  EXPECT_EQ(code_of([&] { encode_image(b, none); }), kErrBadSelector);
  // One pixel wider than a signed 16-bit number can hold; the refusal has the same code as a
  // record without a bitmap.
  NaivePage wide(32768, 1);
  ImageRecord r = record_of(wide);
  EXPECT_EQ(code_of([&] { encode_image(b, r); }), kErrBadSelector);
  free_bitmap(r.bitmap, true);
}

// The older run-coded form: header, height, width, then the lines last
// first, each its byte count and its run bytes reversed.
std::vector<uint8_t> old_value(uint32_t height, uint32_t width,
                               const std::vector<std::vector<uint8_t>>& rows) {
  // The fixed header means resolution 400 both ways (0x0190), file type 2 and no flags.
  std::vector<uint8_t> v = {0x90, 0x01, 0x90, 0x01, 0x02, 0x00, 0x00, 0x00};
  auto put32 = [&](uint32_t n) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(n >> (8 * i)));
  };
  // The height is written as given and not taken from the number of rows, so a test can build a
  // value that promises more lines than it holds.
  put32(height);
  put32(width);
  // Testing before decrementing lets the unsigned index count down to 0 and stop, and an empty
  // list of rows is skipped altogether.
  for (size_t k = rows.size(); k-- > 0;) {
    put32(static_cast<uint32_t>(rows[k].size()));
    v.insert(v.end(), rows[k].rbegin(), rows[k].rend());
  }
  return v;
}

TEST_F(QiBlobImage, OldRunCodedValueReadsTheSameImage) {
  // 10 pixels: white; W2 B4 W4; B10; and a row that starts black and runs
  // past the width (fitted to 10).
  NaivePage expected(10, 4);
  expected.fill(1, 2, 6, true);
  expected.fill(2, 0, 10, true);
  expected.fill(3, 0, 3, true);
  expected.fill(3, 8, 10, true);
  // Run lengths alternate between white and black, starting with white, so a row that begins black
  // has a leading 0. In the last row 3 black and 5 white reach pixel 8, and the black run of 255
  // is cut to the 2 pixels left of the 10.
  const std::vector<std::vector<uint8_t>> rows = {
      {10, 0, 0}, {2, 4, 4, 0, 0}, {0, 10, 0}, {0, 3, 5, 255, 0, 0}};
  GrowString v = value_of(old_value(4, 10, rows));
  ImageRecord back;
  EXPECT_EQ(decoded(v, &back), expected);
  EXPECT_EQ(back.x_resolution, 400);
  EXPECT_EQ(back.file_type, 2);

  // The same image compressed reads the same.
  ImageRecord r = record_of(expected);
  GrowString c(10);
  encode_image(c, r);
  EXPECT_EQ(decoded(c), expected);
  free_bitmap(r.bitmap, true);
}

TEST_F(QiBlobImage, BadValuesRaise4108AndLeaveTheRecord) {
  NaivePage small(5, 2);
  small.fill(0, 1, 3, true);
  ImageRecord src = record_of(small);
  GrowString good(10);
  encode_image(good, src);
  free_bitmap(src.bitmap, true);
  std::vector<uint8_t> truncated = bytes_of(good);
  // The 20 header bytes stay intact and only one byte of packed rows remains, so the failure has
  // to come from the rows.
  truncated.resize(21);
  std::vector<uint8_t> garbage = bytes_of(good);
  garbage.resize(20);
  garbage.insert(garbage.end(), 40, 0x00);  // no valid G4 code

  struct Case {
    const char* what;
    std::vector<uint8_t> value;
  };
  // The first eight cases fail on the header or on the size fields; the rest have a plausible size
  // and fail in the line data. Height 0xFFFFFFFF does not appear as an old-form case because that
  // word marks the compressed form.
  const Case cases[] = {
      {"header only", {1, 0, 1, 0, 0, 0, 0, 0}},
      {"short height", {1, 0, 1, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0}},
      {"height 0", old_value(0, 10, {})},
      {"height 32768", old_value(32768, 10, {})},
      {"width 0", old_value(1, 0, {{0, 0}})},
      {"huge width", old_value(2, 0xFFFFFFFFu, {})},
      {"huge height compressed",
       {1, 0, 1, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 5, 0, 0, 0}},
      {"truncated rows", truncated},
      {"rows that do not decode", garbage},
      {"line without end mark", old_value(1, 10, {{10}})},
      {"line of 255 bytes only", old_value(1, 10, {{4, 255, 255}})},
      {"empty line", old_value(1, 10, {{}})},
      {"fewer lines than the height", old_value(3, 10, {{10, 0, 0}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImageRecord r = record_of(small);
    // Set to 9 so that it differs from every file type in the case values; a header copied into
    // the record too early would be noticed.
    r.file_type = 9;
    BitmapHeader* kept = r.bitmap;
    const size_t blocks = mem_count_blocks();
    GrowString v = value_of(c.value);
    int32_t at = 0;
    EXPECT_EQ(code_of([&] { decode_image(v, r, at); }), kErrBadValue);
    // Some cases fail after decoding has begun, so whatever was allocated for the new bitmap has
    // to be released before the error leaves the decoder.
    EXPECT_EQ(mem_count_blocks(), blocks);
    // The record must keep the same bitmap pointer, and the pixel comparison below shows that its
    // contents were not overwritten either.
    EXPECT_EQ(r.bitmap, kept);
    EXPECT_EQ(r.x_resolution, 300);
    EXPECT_EQ(r.file_type, 9);
    EXPECT_EQ(at, 0);
    EXPECT_EQ(NaivePage::from_bitmap(*r.bitmap), small);
    free_bitmap(r.bitmap, true);
  }
}

TEST_F(QiBlobImage, DecodeReplacesTheRecordsBitmapKeepingItsAllocationId) {
  NaivePage first(4, 4, true);
  NaivePage second = random_page(30, 7, 3, PageStyle::Noise);
  ImageRecord src = record_of(second);
  GrowString v(10);
  encode_image(v, src);
  free_bitmap(src.bitmap, true);

  ImageRecord r = record_of(first);
  const int32_t old_id = mem_set_id(kKeepId);
  // The old bitmap is tagged kKeepId, and then the current id is switched to kWorkId. New blocks
  // would normally carry kWorkId, so finding kKeepId afterwards shows that the decoder took the id
  // over from the bitmap it replaced.
  mem_set_owner_id(r.bitmap, kKeepId);
  mem_set_id(kWorkId);
  int32_t at = 0;
  decode_image(v, r, at);
  EXPECT_EQ(NaivePage::from_bitmap(*r.bitmap), second);
  EXPECT_EQ(mem_owner_id(r.bitmap), kKeepId);
  EXPECT_EQ(mem_owner_id(r.bitmap->lines), kKeepId);
  // The id has to reach the nested blocks too: the line table and the runs of a line, not just the
  // bitmap header.
  EXPECT_EQ(mem_owner_id(r.bitmap->lines[0].runs), kKeepId);
  // The id current before the test is put back, since it is state shared beyond this record.
  mem_set_id(old_id);
  free_bitmap(r.bitmap, true);
}

#ifdef QZ_HAVE_LIBTIFF
// The strip of an image value, put into a TIFF file as it is and read back
// by libtiff, gives the page's pixels.
TEST_F(QiBlobImage, LibtiffDecodesTheStripOfAnImageValue) {
  const NaivePage page = random_page(1234, 57, 99, PageStyle::Mixed);
  ImageRecord r = record_of(page);
  GrowString v(10);
  encode_image(v, r);
  free_bitmap(r.bitmap, true);
  // The process id in the name keeps test processes running at the same time from writing to the
  // same file.
  const std::string file = ::testing::TempDir() + "qz_value_strip_" + std::to_string(getpid()) + ".tif";
  TIFFSetWarningHandler(nullptr);
  TIFF* out = TIFFOpen(file.c_str(), "w");
  ASSERT_NE(out, nullptr);
  TIFFSetField(out, TIFFTAG_IMAGEWIDTH, page.width());
  TIFFSetField(out, TIFFTAG_IMAGELENGTH, page.height());
  TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  // With this setting a 1 bit is black, which matches the 1 that the rows below use for a black
  // pixel.
  TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  // All rows go into one strip, because the value holds the page as a single block of packed data.
  TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, page.height());
  // Only the bytes after the value's header are written, since the TIFF tags above already give
  // the size and the compression.
  ASSERT_GE(TIFFWriteRawStrip(out, 0, v.data() + kImageBlobHeaderSize, v.length() - kImageBlobHeaderSize), 0);
  TIFFClose(out);
  TIFF* in = TIFFOpen(file.c_str(), "r");
  ASSERT_NE(in, nullptr);
  std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize(in)));
  // It starts with no rows and grows by one for each scanline read.
  NaivePage read(page.width(), 0);
  for (uint32_t y = 0; y < page.height(); ++y) {
    ASSERT_EQ(TIFFReadScanline(in, line.data(), y, 0), 1) << "row " << y;
    std::vector<uint8_t> row(page.width());
    // The leftmost pixel is the highest bit of a byte: pixel 10 is in byte 1 and is shifted down
    // by 5.
    for (uint32_t x = 0; x < page.width(); ++x) row[x] = (line[x / 8] >> (7 - x % 8)) & 1;
    read.add_row(row);
  }
  TIFFClose(in);
  std::remove(file.c_str());
  EXPECT_EQ(read, page);
}
#endif

TEST_F(QiBlobImage, CorpusPagesRoundTripAsImageValues) {
  const std::vector<std::string>& pages = present_corpus_pages();
  // Without corpus pages the test is reported as skipped, not as passed.
  if (pages.empty()) GTEST_SKIP() << kNoSharedPages;
  for (const std::string& id : pages) {
    SCOPED_TRACE(id);
    const int16_t h = TbLoadImage(page_file(id).c_str(), "");
    ASSERT_GE(h, 0);
    // This record belongs to the loaded image, so it may be used only until FreeImage at the end
    // of the loop. The decoded bitmap is separate and is freed on its own.
    const ImageRecord* loaded = image_slot(h);
    ASSERT_TRUE(loaded && loaded->bitmap);
    GrowString v(10);
    encode_image(v, *loaded);
    ImageRecord back;
    int32_t at = 0;
    decode_image(v, back, at);
    EXPECT_EQ(back.x_resolution, loaded->x_resolution);
    EXPECT_EQ(back.y_resolution, loaded->y_resolution);
    EXPECT_EQ(back.file_type, loaded->file_type);
    EXPECT_EQ(back.file_flags, loaded->file_flags);
    EXPECT_TRUE(NaivePage::from_bitmap(*back.bitmap) == NaivePage::from_bitmap(*loaded->bitmap));
    free_bitmap(back.bitmap, true);
    FreeImage(h);
  }
}

// ---- Rectangle split --------------------------------------------------------------

struct PiecePool {
  // The lists point into this vector, so it must not be resized, and the pool must not be copied
  // while they are in use.
  std::vector<RectPiece> nodes = std::vector<RectPiece>(8);
  RectPiece* free_list = nullptr;
  RectPiece* output = nullptr;
  PiecePool() {
    for (RectPiece& n : nodes) {
      // Each node is pushed to the front, so pieces are handed out from the last node backwards.
      // Eight are enough, as one split makes at most four.
      n.next = free_list;
      free_list = &n;
    }
  }
  // Output pieces in the order they were made (the list holds the newest first).
  std::vector<std::vector<int32_t>> made() const {
    std::vector<std::vector<int32_t>> out;
    for (const RectPiece* p = output; p; p = p->next) {
      // Inserting at the front turns the newest-first list round, so the cases can name pieces in
      // the order they were made.
      out.insert(out.begin(), {p->edges.top, p->edges.bottom, p->edges.left, p->edges.right, p->tag});
    }
    return out;
  }
};

TEST(QiBlobSplit, CutterInsideEqualApartAndAcrossAnEdge) {
  struct Case {
    const char* what;
    EdgeRect cutter;
    std::vector<std::vector<int32_t>> pieces;  // top, bottom, left, right, tag
    EdgeRect left_of_piece;
  };
  // Edges are top, bottom, left and right, and both ends belong to the rectangle.
  const EdgeRect p{10, 50, 100, 200};
  // Cutting 20-30 by 120-150 out of the middle gives a left strip ending at column 119 and a right
  // strip starting at 151, both at full height. The strips above and below span only columns 120
  // to 150, so no pieces overlap. The piece itself shrinks to the part it shares with the cutter.
  // If they share nothing, it stays as it was and a full copy goes to the output.
  const Case cases[] = {
      {"inside",
       {20, 30, 120, 150},
       {{10, 50, 100, 119, 9}, {10, 50, 151, 200, 9}, {10, 19, 120, 150, 9}, {31, 50, 120, 150, 9}},
       {20, 30, 120, 150}},
      {"equal", p, {}, p},
      {"apart", {60, 70, 100, 200}, {{10, 50, 100, 200, 9}}, p},
      {"over the top left corner", {0, 20, 90, 150}, {{10, 50, 151, 200, 9}, {21, 50, 100, 150, 9}},
       {10, 20, 100, 150}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PiecePool pool;
    // The tag 9 has to appear on each piece made, so cut-off parts keep the tag of their source.
    RectPiece piece{p, 9, nullptr};
    split_rectangle(&piece, c.cutter, &pool.free_list, &pool.output);
    EXPECT_EQ(pool.made(), c.pieces);
    EXPECT_EQ(piece.edges.top, c.left_of_piece.top);
    EXPECT_EQ(piece.edges.bottom, c.left_of_piece.bottom);
    EXPECT_EQ(piece.edges.left, c.left_of_piece.left);
    EXPECT_EQ(piece.edges.right, c.left_of_piece.right);
  }
}

TEST(QiBlobSplit, AnEmptyFreeListRaisesKeepingWhatWasMade) {
  RectPiece one;
  RectPiece* free_list = &one;
  RectPiece* output = nullptr;
  RectPiece piece{{0, 10, 0, 10}, 1, nullptr};
  // The cutter lies inside on all sides and would need four pieces, but only one node is free. The
  // first strip takes it and the second raises the error.
  EXPECT_EQ(code_of([&] { split_rectangle(&piece, {2, 3, 2, 3}, &free_list, &output); }), kErrPieceLists);
  // The strip already made stays in the output list, so a caller that catches the error still has
  // that node to give back.
  EXPECT_EQ(output, &one);
  EXPECT_EQ(free_list, nullptr);
}

}  // namespace
}  // namespace qz::test
