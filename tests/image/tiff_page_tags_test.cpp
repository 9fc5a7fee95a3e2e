// The tags of a page being saved: the page's own directory entries under
// the values the writer sets, which stay with the tags and leave the
// directory as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "lib/base/bytes.h"
#include "lib/image/io/tiff_directory.h"

namespace qz::test {
namespace {

TEST(PageTags, WriterValuesOverTheDirectoryLeaveItAsItWasAndSurviveTheTableGrowing) {
  TiffDirectory* dir = nullptr;
  tiff_new_directory(&dir);
  tiff_set_short(dir, 300, 7);
  const char* text = "the page's own text, longer than eight bytes";
  tiff_set_ascii(dir, 301, text);
  const uint8_t* own_short = tiff_find_entry(dir, 300)->data;
  {
    PageTags tags(dir);
    EXPECT_EQ(tiff_find_entry(&tags, 301)->data, tiff_find_entry(dir, 301)->data);  // borrowed
    tiff_set_short(&tags, 300, 9);
    // Far more tags than the room kept for the writer's: the table moves.
    for (uint16_t t = 1000; t < 1200; ++t) {
      if (t % 2) {
        tiff_set_short(&tags, t, t);
      } else {
        const uint32_t longs[3] = {t, 1u * t * t, 5};
        tiff_set_longs(&tags, t, longs, 3);
      }
    }
    tiff_remove_entry(&tags, 301);
    tiff_set_rational(&tags, 1001, 300, 1);
    EXPECT_EQ(tags.present().size(), 201u);
    EXPECT_EQ(tiff_find_entry(&tags, 301), nullptr);
    EXPECT_EQ(tiff_entry_number(tiff_find_entry(&tags, 300)), 9u);
    for (uint16_t t = 1000; t < 1200; ++t) {
      const TiffEntry* e = tiff_find_entry(&tags, t);
      ASSERT_NE(e, nullptr) << t;
      if (t == 1001) {
        EXPECT_EQ(e->type, kTiffRational);
        EXPECT_EQ(get_le32(e->data), 300u);
        EXPECT_EQ(get_le32(e->data + 4), 1u);
      } else if (t % 2) {
        EXPECT_EQ(e->type, kTiffShort);
        EXPECT_EQ(tiff_entry_number(e), t) << t;
      } else {
        EXPECT_EQ(e->count, 3u);
        EXPECT_EQ(tiff_entry_number(e, 1), 1u * t * t) << t;
      }
    }
  }
  // The directory kept its own entries and values.
  ASSERT_EQ(dir->entry_count, 2);
  EXPECT_EQ(tiff_find_entry(dir, 300)->data, own_short);
  EXPECT_EQ(tiff_entry_number(tiff_find_entry(dir, 300)), 7u);
  EXPECT_STREQ(reinterpret_cast<const char*>(tiff_find_entry(dir, 301)->data), text);
  tiff_free_directory(&dir);
}

}  // namespace
}  // namespace qz::test
