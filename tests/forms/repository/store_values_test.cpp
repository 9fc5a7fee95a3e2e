// Single repository values by name, store references, and the exports that
// take store references (TbLoadImage, SaveImage, LoadControl, SaveControl).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "forms/store_kit.h"
#include "kit/handle_pages.h"
#include "kit/page_regression.h"
#include "kit/random_page.h"
#include "lib/base/errors.h"
#include "lib/base/settings_record.h"
#include "lib/forms/repository/repository_tree.h"
#include "lib/forms/repository/store_values.h"
#include "qz40m32.h"

namespace qz::test {
namespace {

class StoreValuesTest : public NaivePageTest {
 protected:
  ScratchFile file{"values"};
  // The value functions take a file name and not an open store. Where a test needs a
  // RepositoryStore of its own, it keeps it in an inner block, so that it is closed before the
  // next call by name.
  const char* f() const { return file.c(); }
};

TEST_F(StoreValuesTest, StoreReferencesSplitAndJoin) {
  const char* key = "/TBX/Forms/Form00000/Template/Image.Compressed";
  ASSERT_EQ(std::strlen(key), 46u);
  // The separator " ##### " has 7 characters, so the length is 7 + 9 + 7 + 46, plus 1 for the
  // terminating null, which makes 70. A buffer of 69 therefore fails below.
  EXPECT_EQ(store_reference_length("forms.dat", key), 70);
  char text[70];
  EXPECT_EQ(make_store_reference("forms.dat", key, text, 69), -1);
  EXPECT_EQ(last_error(), kErrBadSelector);
  ASSERT_EQ(make_store_reference("forms.dat", key, text, 70), 0);
  EXPECT_EQ(std::string(text), std::string(" ##### forms.dat ##### ") + key);

  struct Case {
    const char* what;
    std::string text;
    // Sizes include the null: "forms.dat" needs 10 and the key 47.
    int32_t store_size, key_size;
    int result;
    int32_t code;  // last error on -1
    const char* store_part;
    const char* key_part;
  };
  // There are two kinds of failure. Text without two separators is a bad argument, and the whole
  // text is handed back as the key part so that a caller can use it as a plain file name. A buffer
  // that is too small is a bad selector and leaves both parts empty, even for a plain path:
  // "abcdef" needs 7 bytes and gets 6.
  const Case cases[] = {
      {"reference", text, 10, 47, 0, 0, "forms.dat", key},
      {"one separator", " ##### forms.dat", 64, 64, -1, QZ_ERR_BAD_ARGUMENT, "", " ##### forms.dat"},
      {"plain path", "c:\\images\\page.tif", 64, 64, -1, QZ_ERR_BAD_ARGUMENT, "", "c:\\images\\page.tif"},
      {"key too long", text, 10, 46, -1, kErrBadSelector, "", ""},
      {"store name too long", text, 9, 64, -1, kErrBadSelector, "", ""},
      {"plain path too long", "abcdef", 64, 6, -1, kErrBadSelector, "", ""},
      {"empty parts", " #####  ##### ", 1, 1, 0, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<char> store(static_cast<size_t>(c.store_size), '\0');
    std::vector<char> k(static_cast<size_t>(c.key_size), '\0');
    // Reset for each case, so a code left by the case before can't pass for this one's.
    set_last_error(0);
    EXPECT_EQ(split_store_reference(c.text.c_str(), store.data(), c.store_size, k.data(), c.key_size), c.result);
    if (c.result != 0) {
      EXPECT_EQ(last_error(), c.code);
    }
    EXPECT_STREQ(store.data(), c.store_part);
    EXPECT_STREQ(k.data(), c.key_part);
  }
}

TEST_F(StoreValuesTest, ShortLongStringAndThresholdValues) {
  ASSERT_EQ(write_short_value(f(), "/TBX/Short", 0x1234), 0);
  uint8_t raw[4] = {0, 0, 0, 0};
  // A short is stored as a two-byte blob, low byte first, so 0x1234 becomes 0x34, 0x12.
  EXPECT_EQ(blob_value_size(f(), "/TBX/Short"), 2);
  EXPECT_EQ(read_blob_value(f(), "/TBX/Short", raw, 2), 2);
  EXPECT_EQ(raw[0], 0x34);
  EXPECT_EQ(raw[1], 0x12);
  uint16_t s = 0;
  ASSERT_EQ(read_short_value(f(), "/TBX/Short", &s), 0);
  EXPECT_EQ(s, 0x1234);

  // Fewer than two bytes.
  ASSERT_EQ(write_blob_value(f(), "/TBX/One", raw, 1), 0);
  // A marker value: a failed read must not write to the caller's variable.
  s = 7;
  EXPECT_EQ(read_short_value(f(), "/TBX/One", &s), -1);
  EXPECT_EQ(last_error(), kErrBadValue);
  EXPECT_EQ(s, 7);

  ASSERT_EQ(write_long_value(f(), "/TBX/Long", -5), 0);
  int32_t l = 0;
  ASSERT_EQ(read_long_value(f(), "/TBX/Long", &l), 0);
  EXPECT_EQ(l, -5);

  ASSERT_EQ(write_string_value(f(), "/TBX/Text", "abc"), 0);
  // Three characters and the null. The next line gets 1 for a text that was never stored, since
  // the length also follows the fallback to the empty default.
  EXPECT_EQ(string_value_length(f(), "/TBX/Text"), 4);
  EXPECT_EQ(string_value_length(f(), "/TBX/Forms/F/FormDefaultParameters/OldFormat/StringOptions"), 1);
  char buffer[3];
  // Three bytes hold "ab" and a null. Cutting the text short counts as success here, unlike for
  // form names, where a small buffer is refused.
  ASSERT_EQ(read_string_value(f(), "/TBX/Text", buffer, 3), 0);
  EXPECT_STREQ(buffer, "ab");

  // A missing value without default.
  EXPECT_EQ(read_long_value(f(), "/TBX/Nothing", &l), -1);
  EXPECT_EQ(last_error(), kErrStoreMissing);

  FormIdThresholds t;
  ASSERT_EQ(read_form_id_record(f(), "/FormID/Fingerprints/P/Parameters/OldFormat/Thresholds", &t), 0);
  // The default bytes hold 50 and then 80, yet first is 80: the stored order is the reverse of the
  // struct's. A round trip alone wouldn't show this, because a swap made in both directions
  // cancels out.
  EXPECT_EQ(t.first, 80);
  EXPECT_EQ(t.second, 50);
  ASSERT_EQ(write_form_id_record(f(), "/FormID/Fingerprints/P/Parameters/OldFormat/Thresholds", {1, 2}), 0);
  ASSERT_EQ(read_form_id_record(f(), "/FormID/Fingerprints/P/Parameters/OldFormat/Thresholds", &t), 0);
  EXPECT_EQ(t.first, 1);
  EXPECT_EQ(t.second, 2);
  EXPECT_EQ(count_forms(f()), 0);
}

TEST_F(StoreValuesTest, ZoneListValues) {
  // Puts an unrelated value into the file, so the count below is about a missing list in an
  // existing repository.
  EXPECT_EQ(write_long_value(f(), "/TBX/Other", 1), 0);
  set_last_error(0);
  EXPECT_EQ(zone_list_count(f(), "/TBX/Forms/F/OldFormat/Extract/Zones"), 0);
  // A missing list counts as no zones and sets no error, whereas reading a missing long fails.
  EXPECT_EQ(last_error(), 0);
  // A list is a two-byte count followed by entries of 14 bytes, here 30 bytes in all, with the
  // entries starting at offsets 2 and 16.
  std::vector<uint8_t> list(2 + 14 * 2, 0);
  list[0] = 2;
  list[2] = 9;
  list[2 + 14] = 8;
  // No length is passed: the count at the start decides how many bytes are taken, so it must match
  // the buffer.
  ASSERT_EQ(write_zone_list(f(), "/TBX/Forms/F/OldFormat/Extract/Zones", list.data()), 0);
  EXPECT_EQ(zone_list_count(f(), "/TBX/Forms/F/OldFormat/Extract/Zones"), 2);
  std::vector<uint8_t> small(2 + 14, 0);
  // For a read, the caller sets the count to the number of entries the buffer can hold. Room for 1
  // is refused when 2 are stored.
  small[0] = 1;
  EXPECT_EQ(read_zone_list(f(), "/TBX/Forms/F/OldFormat/Extract/Zones", small.data()), -1);
  EXPECT_EQ(last_error(), kErrBadSelector);
  std::vector<uint8_t> back(2 + 14 * 3, 0);
  back[0] = 3;
  // On success the stored count replaces the capacity: the comparison below covers the first byte,
  // which must have changed from 3 to 2.
  ASSERT_EQ(read_zone_list(f(), "/TBX/Forms/F/OldFormat/Extract/Zones", back.data()), 0);
  EXPECT_TRUE(std::equal(list.begin(), list.end(), back.begin()));

  uint8_t one = 5;
  // One byte can't hold the count, so the value is reported as bad. A value with no bytes, as
  // created further down, is taken as an empty list.
  ASSERT_EQ(write_blob_value(f(), "/TBX/Forms/F/OldFormat/MarkSense/Zones", &one, 1), 0);
  EXPECT_EQ(zone_list_count(f(), "/TBX/Forms/F/OldFormat/MarkSense/Zones"), -1);
  EXPECT_EQ(last_error(), kErrBadValue);
  {
    RepositoryStore store(f(), 1);
    store.CreateValue("/TBX/Forms/F/PreProcessing/Anchoring/OldFormat/Zones", '4');
  }
  EXPECT_EQ(zone_list_count(f(), "/TBX/Forms/F/PreProcessing/Anchoring/OldFormat/Zones"), 0);
}

TEST_F(StoreValuesTest, PreprocessingRecordsRoundTripAndBadTagsAreRefused) {
  uint8_t record[kSettingsRecordSize];
  settings_reset(record);
  settings_set(record, SettingsKey::maxspecksize, 7);
  ASSERT_EQ(write_preprocessing(f(), "/TBX/Forms/F/PreProcessing/Clarvex", record, "QZ_MAG=2"), 0);
  uint8_t back[kSettingsRecordSize];
  std::memset(back, 0, sizeof back);
  char options[16];
  ASSERT_EQ(read_preprocessing(f(), "/TBX/Forms/F/PreProcessing/Clarvex", back, options, 16), 0);
  EXPECT_EQ(std::memcmp(back, record, sizeof back), 0);
  EXPECT_STREQ(options, "QZ_MAG=2");

  // A form without its own settings reads the repository default.
  ASSERT_EQ(read_preprocessing(f(), "/TBX/Forms/G/PreProcessing/Clarvex", back, options, 16), 0);
  // The 210 is the tag of the built-in record, which form G gets because nothing is stored for it.
  EXPECT_EQ(settings_tag(back), 210);
  EXPECT_EQ(settings_get(back, SettingsKey::maxspecksize), 0);

  uint8_t bad[kSettingsRecordSize];
  settings_reset(bad);
  // Spoils just the tag of an otherwise reset record. Writing accepts it, and a null option text
  // too; the check is made on reading.
  write_i16_le(bad, 211);
  ASSERT_EQ(write_preprocessing(f(), "/TBX/Forms/F/PreProcessing/Clarvex", bad, nullptr), 0);
  uint8_t kept[kSettingsRecordSize];
  // Both outputs are filled with known contents, because a refused record must leave the settings
  // and the options alone. The tag therefore has to be checked before anything is copied out.
  std::memset(kept, 0x5A, sizeof kept);
  std::strcpy(options, "kept");
  EXPECT_EQ(read_preprocessing(f(), "/TBX/Forms/F/PreProcessing/Clarvex", kept, options, 16), -1);
  EXPECT_EQ(last_error(), kErrBadValue);
  for (uint8_t b : kept) ASSERT_EQ(b, 0x5A);
  EXPECT_STREQ(options, "kept");
}

TEST_F(StoreValuesTest, TemplateImagesThroughHandles) {
  {
    RepositoryStore store(f(), 1);
    create_form_directory(store, "Form00000");
  }
  const char* key = "/TBX/Forms/Form00000/Template/Image.Compressed";
  // The new form already has an image value, but an empty one, so the error is "no template image"
  // and not "missing value".
  EXPECT_EQ(load_template_image(f(), key), -1);
  EXPECT_EQ(last_error(), kErrNoTemplateImage);

  const NaivePage page = random_page(300, 40, 5);
  const int16_t h = BlankImage(300, 40, 200, 200);
  ASSERT_GE(h, 0);
  // The blank image's lines are freed before fill_header sets up the same bitmap; the other way
  // round, the new lines would be the ones freed.
  free_bitmap_lines(image_slot(h)->bitmap);
  page.fill_header(image_slot(h)->bitmap);
  ASSERT_EQ(store_template_image(f(), key, h), 0);
  const int loaded = load_template_image(f(), key);
  ASSERT_GE(loaded, 0);
  EXPECT_EQ(page_of(static_cast<int16_t>(loaded)), page);
  EXPECT_EQ(image_slot(loaded)->x_resolution, 200);
  EXPECT_EQ(store_template_image(f(), key, 999), -1);
  EXPECT_EQ(last_error(), QZ_ERR_BAD_HANDLE);
  // Loading gave a second image with a handle of its own, so both must be freed.
  FreeImage(h);
  FreeImage(static_cast<int16_t>(loaded));
}

TEST_F(StoreValuesTest, FormDisplayNames) {
  {
    RepositoryStore store(f(), 1);
    create_form_directory(store, "Form00000");
    create_form_directory(store, "Form00001");
  }
  char buffer[16] = "untouched";
  // A size of 0 asks for the length needed, null included, and leaves the buffer alone.
  EXPECT_EQ(read_form_name(f(), 1, buffer, 0), 1);  // created empty
  EXPECT_STREQ(buffer, "untouched");
  EXPECT_EQ(read_form_name(f(), 1, buffer, 16), 1);
  EXPECT_STREQ(buffer, "");
  ASSERT_EQ(write_form_name(f(), 1, "Invoice"), 0);
  EXPECT_EQ(read_form_name(f(), 1, buffer, 0), 8);
  std::strcpy(buffer, "untouched");
  // "Invoice" needs 8 bytes. With 7 the call fails and writes nothing, where read_string_value
  // would have cut the text.
  EXPECT_EQ(read_form_name(f(), 1, buffer, 7), -1);
  EXPECT_EQ(last_error(), kErrBadSelector);
  EXPECT_STREQ(buffer, "untouched");
  EXPECT_EQ(read_form_name(f(), 1, buffer, 8), 8);
  EXPECT_STREQ(buffer, "Invoice");
  // A shorter name over a longer one reads as the shorter.
  ASSERT_EQ(write_form_name(f(), 1, "Tax"), 0);
  EXPECT_EQ(read_form_name(f(), 1, buffer, 16), 4);
  EXPECT_STREQ(buffer, "Tax");
  // Two forms have the indexes 0 and 1, so 2 is the first one refused.
  EXPECT_EQ(read_form_name(f(), 2, buffer, 16), -1);
  EXPECT_EQ(last_error(), kErrBadSelector);
  EXPECT_EQ(write_form_name(f(), -1, "x"), -1);
  EXPECT_EQ(last_error(), kErrBadSelector);
}

// ---- Exports ------------------------------------------------------------------------

TEST_F(StoreValuesTest, CorpusPageThroughSaveImageAndTbLoadImage) {
  const std::vector<std::string>& pages = present_corpus_pages();
  if (pages.empty()) GTEST_SKIP() << kNoSharedPages;
  const std::string name = std::string(kStoreSeparator) + file.str() + kStoreSeparator +
                           "/TBX/Forms/Form00000/Template/Image.Compressed";
  const int16_t h = TbLoadImage(page_file(pages.front()).c_str(), "");
  ASSERT_GE(h, 0);
  // Form00000 hasn't been created in this file; saving through a store reference makes the levels
  // it needs.
  ASSERT_EQ(SaveImage(h, name.c_str(), ""), 0);
  const int16_t back = TbLoadImage(name.c_str(), "");
  ASSERT_GE(back, 0);
  // Comparing inside EXPECT_TRUE keeps a failure from printing two whole pages.
  EXPECT_TRUE(page_of(back) == page_of(h));
  EXPECT_EQ(image_slot(back)->x_resolution, image_slot(h)->x_resolution);
  EXPECT_EQ(image_slot(back)->file_type, image_slot(h)->file_type);

  const std::string missing = std::string(kStoreSeparator) + file.str() + kStoreSeparator + "/TBX/Missing";
  EXPECT_EQ(TbLoadImage(missing.c_str(), ""), -1);
  EXPECT_EQ(TbError(), 4103);
  // With a single separator the text isn't a store reference, so loading and saving both report
  // 4006, not the 4103 of a missing value.
  const std::string one = std::string(kStoreSeparator) + file.str();
  EXPECT_EQ(TbLoadImage(one.c_str(), ""), -1);
  EXPECT_EQ(TbError(), 4006);
  EXPECT_EQ(SaveImage(h, one.c_str(), ""), -1);
  EXPECT_EQ(TbError(), 4006);
  FreeImage(h);
  FreeImage(back);
}

TEST_F(StoreValuesTest, DamagedImageValuesFailTbLoadImageCleanly) {
  const std::vector<std::vector<uint8_t>> values = {
      {1, 0, 1, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 5, 0, 0, 0},  // huge height
      {1, 0, 1, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 4, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0},  // no G4 rows
      {1, 0, 1, 0},                                                                          // short
  };
  const std::string name = std::string(kStoreSeparator) + file.str() + kStoreSeparator + "/TBX/Bad";
  // Counted once before the loop: a failed load must give back what it allocated, and checking
  // after each value shows which one leaked.
  const size_t blocks = mem_count_blocks();
  for (const auto& v : values) {
    {
      RepositoryStore store(f(), 1);  // the value becomes exactly these bytes
      GrowString exact(kTextGrowStep);
      // The size is passed because the values contain null bytes.
      exact.assign_bytes(v.data(), static_cast<int32_t>(v.size()));
      store.WriteBytes("/TBX/Bad", exact);
    }
    EXPECT_EQ(TbLoadImage(name.c_str(), ""), -1);
    EXPECT_EQ(TbError(), 4108);
    EXPECT_EQ(mem_count_blocks(), blocks);
    EXPECT_EQ(work_blocks(), 0u);
  }
}

TEST_F(StoreValuesTest, ControlThroughAStoreName) {
  const std::string name = std::string(kStoreSeparator) + file.str() + kStoreSeparator + "/FormID/PreProcessing/Clarvex";
  uint8_t record[kSettingsRecordSize];
  settings_reset(record);
  settings_set(record, SettingsKey::deshadeheight, 12);
  settings_set(record, SettingsKey::cropblack, 1);
  ASSERT_EQ(SaveControl(record, "A=1 B=2", name.c_str()), 0);
  uint8_t back[kSettingsRecordSize] = {};
  char options[32];
  ASSERT_EQ(LoadControl(back, options, sizeof options, name.c_str()), 0);
  EXPECT_EQ(std::memcmp(back, record, sizeof back), 0);
  EXPECT_STREQ(options, "A=1 B=2");
  // Four bytes are offered and the fifth is a guard. The seven-character text is cut to "A=1" and
  // a null, the call still succeeds, and the settings record is loaded as usual.
  char four[5] = {'x', 'x', 'x', 'x', 'x'};
  ASSERT_EQ(LoadControl(back, four, 4, name.c_str()), 0);
  // The explicit length of 4 brings the terminating null into the comparison.
  EXPECT_EQ(std::string(four, 4), std::string("A=1\0", 4));
  EXPECT_EQ(four[4], 'x');
}

}  // namespace
}  // namespace qz::test
