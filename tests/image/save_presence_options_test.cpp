// Options that act by being present ("QZ_NOTAG=", "APPEND=",
// "TIFF_PAGENUMS=") through the SaveImage export, and option strings of
// 100,000 words through the load and save exports.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "kit/frame_fixture.h"
#include "kit/naive_page.h"
#include "kit/random_page.h"
#include "lib/base/options.h"
#include "qz40m32.h"
#include "tiff_test_files.h"

#ifdef QZ_HAVE_LIBTIFF
#include <tiffio.h>
#endif

namespace qz::test {
namespace {

class SavePresenceOptions : public FileTest {};

// The Software text of the first directory as libtiff reads it, or
// "<none>"; "<no libtiff>" when the tests are built without it.
std::string libtiff_software(const std::string& file) {
#ifdef QZ_HAVE_LIBTIFF
  TIFFSetWarningHandler(nullptr);
  TIFF* tif = TIFFOpen(file.c_str(), "r");
  if (!tif) return "<unreadable>";
  char* text = nullptr;
  std::string software = TIFFGetField(tif, TIFFTAG_SOFTWARE, &text) == 1 && text ? text : "<none>";
  TIFFClose(tif);
  return software;
#else
  (void)file;
  return "<no libtiff>";
#endif
}

TEST_F(SavePresenceOptions, QzNotagWithAnEmptyValueDropsTheSoftwareTag) {
  const NaivePage page = random_page(48, 20, 3, PageStyle::Text);
  int16_t h = handle_of(page);
  ASSERT_GE(h, 0);
  struct Case {
    const char* persistent;  // StringOpt
    const char* words;       // SaveImage's own
    bool tagged;
  } cases[] = {
      {nullptr, "-t4", true},
      {nullptr, "-t4 QZ_NOTAG=", false},
      {nullptr, "QZ_NOTAG= -t4", false},
      {nullptr, "-t4 QZ_NOTAG=1", false},
      {"QZ_NOTAG=", "-t4", false},
      // The save's own "QZ_NOTAG=" removes the persistent word for the save.
      {"QZ_NOTAG=1", "-t4 QZ_NOTAG=", true},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(StringOpt(c.persistent, nullptr, 0), 0);
    const std::string file = path("notag.tif");
    ASSERT_EQ(SaveImage(h, file.c_str(), c.words), 0) << c.words << " " << TbError() << shown;
    auto dirs = parse_tiff(read_file(file));
    ASSERT_EQ(dirs.size(), 1u) << c.words;
    const ParsedEntry* software = dirs[0].find(305);
    EXPECT_EQ(software != nullptr, c.tagged) << c.words;
    if (software) {
      EXPECT_EQ(software->text, "Clarvex(TM) Enhanced") << c.words;
    }
    const std::string seen = libtiff_software(file);
    if (seen != "<no libtiff>") {
      EXPECT_EQ(seen, c.tagged ? "Clarvex(TM) Enhanced" : "<none>") << c.words;
    }
    // The page itself is saved whole.
    int16_t back = TbLoadImage(file.c_str(), nullptr);
    ASSERT_GE(back, 0) << shown;
    EXPECT_TRUE(same_page(page, page_of(back))) << c.words;
    FreeImage(back);
  }
  ASSERT_EQ(StringOpt(nullptr, nullptr, 0), 0);
  // The save's words are gone when it returns.
  EXPECT_EQ(lookup_option("QZ_NOTAG"), nullptr);
  FreeImage(h);
}

TEST_F(SavePresenceOptions, AppendAndPageNumbersWithEmptyValuesAct) {
  std::vector<NaivePage> pages;
  for (uint32_t i = 0; i < 2; ++i) pages.push_back(random_page(40 + i, 16 + i, 70 + i, PageStyle::Text));
  const std::string file = path("book.tif");
  for (uint32_t i = 0; i < 2; ++i) {
    int16_t h = handle_of(pages[i]);
    ASSERT_EQ(SaveImage(h, file.c_str(), i == 0 ? "-t4" : "-t4 APPEND= TIFF_PAGENUMS="), 0) << TbError() << shown;
    FreeImage(h);
  }
  auto dirs = parse_tiff(read_file(file));
  ASSERT_EQ(dirs.size(), 2u);
  ASSERT_NE(dirs[0].find(297), nullptr);
  EXPECT_EQ(dirs[0].find(297)->numbers, (std::vector<uint32_t>{0, 2}));
  EXPECT_EQ(dirs[1].find(297)->numbers, (std::vector<uint32_t>{1, 2}));
}

// 100,000 distinct words given to StringOpt (re-applied at the entry of
// every export) and to a load and a save as their own words: the page comes
// back whole and no word stays behind.
TEST_F(SavePresenceOptions, HundredThousandWordsGoThroughALoadAndASave) {
  std::string words;
  for (int i = 0; i < 100000; ++i) words.append("W").append(std::to_string(i)).append("=1 ");
  const NaivePage page = random_page(32, 12, 9, PageStyle::Text);
  int16_t h = handle_of(page);
  const std::string file = path("small.tif");
  ASSERT_EQ(StringOpt(words.c_str(), nullptr, 0), 0);
  ASSERT_EQ(SaveImage(h, file.c_str(), "-t4"), 0) << TbError();
  int16_t back = TbLoadImage(file.c_str(), nullptr);
  ASSERT_GE(back, 0);
  FreeImage(back);
  ASSERT_EQ(StringOpt(nullptr, nullptr, 0), 0);
  const std::string own = words + "-t4";
  ASSERT_EQ(SaveImage(h, file.c_str(), own.c_str()), 0) << TbError();
  back = TbLoadImage(file.c_str(), words.c_str());
  ASSERT_GE(back, 0);
  EXPECT_TRUE(same_page(page, page_of(back)));
  EXPECT_EQ(lookup_option("W0"), nullptr);
  FreeImage(back);
  FreeImage(h);
}

}  // namespace
}  // namespace qz::test
