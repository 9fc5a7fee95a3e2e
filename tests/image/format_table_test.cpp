// The table of file formats: each format once, detection by the first
// bytes exactly as the reader has always done it (every two-byte header
// against a model of the rules), and every row's save and read bringing a
// page back with its type and held header.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "format_files.h"
#include "kit/handle_pages.h"
#include "kit/random_page.h"
#include "lib/image/io/file_format.h"
#include "lib/image/io/format_table.h"
#include "lib/image/io/image_table.h"
#include "qz40m32.h"

namespace qz::test {
namespace {

// The reader's rules, as documented: the type by the first byte, raw fax
// by the first two.
int model_type(const uint8_t* b, int count) {
  if (count < 1) return 0;
  switch (b[0]) {
    case 'I':
    case 'M': return 1;
    case 0xDC: return 4;
    case 'C':
    case 'T': return 5;
    case 0x0A: return 6;
    case 0xB1: return 7;
    case 'B': return 9;
    case 's': return 11;
    case 0x00: return count >= 2 && (b[1] == 0x00 || b[1] == 0x40) ? 8 : 0;
    default: return 0;
  }
}

TEST(FormatTable, HoldsEachFormatOnceWithWhatTheDispatchNeeds) {
  std::set<int> types;
  std::set<std::string> names;
  std::set<char> letters;
  std::set<void**> globals;
  for (const FileFormatOps& f : file_formats()) {
    SCOPED_TRACE(f.name);
    EXPECT_TRUE(types.insert(f.type).second);
    EXPECT_TRUE(names.insert(f.name).second);
    EXPECT_EQ(file_format_of(f.type), &f);
    EXPECT_STREQ(file_type_name(f.type), f.name);
    ASSERT_NE(f.detect, nullptr);
    EXPECT_NE(f.read, nullptr);
    EXPECT_NE(f.write, nullptr);
    for (const char* l = f.letters; *l; ++l) {
      EXPECT_TRUE(letters.insert(*l).second) << *l;
      EXPECT_EQ(file_format_of_letter(*l), &f) << *l;
    }
    // A header global is one format's, or shared by a format and its
    // multi-page form (PCX and DCX pages have one header).
    if (f.held_header) globals.insert(f.held_header());
    EXPECT_EQ(f.free_header == nullptr, f.own_header == nullptr);
  }
  EXPECT_EQ(types, (std::set<int>{1, 4, 5, 6, 7, 8, 9, 11}));
  EXPECT_EQ(globals.size(), 6u);
  EXPECT_EQ(file_format_of(file_format_of_letter('x')->type)->held_header(),
            file_format_of(kFileDcx)->held_header());
  // The save's other letters choose no format.
  for (char c : std::string("1234FfINSim\0", 12)) EXPECT_EQ(file_format_of_letter(c), nullptr) << c;
  EXPECT_EQ(file_format_of(0), nullptr);
  EXPECT_EQ(file_format_of(2), nullptr);
  EXPECT_STREQ(file_type_name(3), "UNKNOWN");
}

TEST(FormatTable, DetectionOfEveryTwoByteHeaderIsTheReadersRules) {
  for (int first = 0; first < 256; ++first) {
    const uint8_t one[1] = {static_cast<uint8_t>(first)};
    ASSERT_EQ(detect_file_type(one, 1), model_type(one, 1)) << first;
    for (int second = 0; second < 256; ++second) {
      const uint8_t two[2] = {static_cast<uint8_t>(first), static_cast<uint8_t>(second)};
      ASSERT_EQ(detect_file_type(two, 2), model_type(two, 2)) << first << " " << second;
    }
  }
}

TEST(FormatTable, HeadersOfRealFilesCutAndAmbiguous) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int count;  // bytes the reader got (kAll: every byte given)
    int type;
  };
  constexpr int kAll = 1 << 20;
  const Case cases[] = {
      {"TIFF II", {'I', 'I', 42, 0}, kAll, kFileTiff},
      {"TIFF MM", {'M', 'M', 0, 42}, kAll, kFileTiff},
      {"'I' alone: a cut TIFF header", {'I'}, kAll, kFileTiff},
      {"'MZ' is taken for TIFF by its first byte", {'M', 'Z'}, kAll, kFileTiff},
      {"LaserData", {0xDC, 0xDC}, kAll, kFileLaserData},
      {"Pixel Map 'TC'", {0x54, 0x43}, kAll, kFilePixelMap},
      {"Pixel Map 'C'", {'C', 0}, kAll, kFilePixelMap},
      {"PCX", {0x0A, 5, 1, 1}, kAll, kFilePcx},
      {"DCX", {0xB1, 0x68, 0xDE, 0x3A}, kAll, kFileDcx},
      {"BMP", {'B', 'M'}, kAll, kFileBmp},
      {"OS/2 bitmap array 'BA'", {'B', 'A'}, kAll, kFileBmp},
      {"CALS", {'s', 'r', 'c', 'd'}, kAll, kFileCals},
      {"raw fax", {0, 0, 0, 0, 0, 0, 0, 0}, kAll, kFileRawFax},
      {"raw fax, fine", {0, 0x40}, kAll, kFileRawFax},
      {"raw fax cut to one byte", {0}, kAll, 0},
      {"raw fax's second byte read short", {0, 0}, 1, 0},
      {"zero then other", {0, 0x41}, kAll, 0},
      {"JPEG", {0xFF, 0xD8}, kAll, 0},
      {"GIF", {'G', 'I', 'F'}, kAll, 0},
      {"empty", {}, kAll, 0},
      {"a failed read", {'I', 'I'}, -1, 0},
  };
  for (const Case& c : cases) {
    const int count = c.count == kAll ? static_cast<int>(c.bytes.size()) : c.count;
    EXPECT_EQ(detect_file_type(c.bytes.empty() ? nullptr : c.bytes.data(), count), c.type)
        << c.what;
  }
}

class FormatRows : public FormatTest {};

TEST_F(FormatRows, EveryRowSavesAndReadsAPageBack) {
  const NaivePage page = random_page(203, 57, 31, PageStyle::Mixed);
  for (const FileFormatOps& f : file_formats()) {
    SCOPED_TRACE(f.name);
    int16_t h = handle_of(page, 4, 200);
    ASSERT_GE(h, 0);
    // A format with letters is chosen by its first; the others by the
    // image's own file type.
    std::string options;
    if (*f.letters) {
      options = std::string("-") + f.letters[0];
    } else {
      image_slot(h)->file_type = static_cast<uint16_t>(f.type);
    }
    const std::string file = path(std::string("page.") + std::to_string(f.type));
    int16_t back = save_and_load(h, file, options.empty() ? nullptr : options.c_str());
    ASSERT_GE(back, 0);
    const std::vector<uint8_t> bytes = read_file(file);
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(detect_file_type(bytes.data(), 2), f.type);
    const uint32_t width = f.type == kFileRawFax ? 1728 : page.width();
    EXPECT_TRUE(same_page(page_at_width(page, width), page_of(back)));
    const ImageRecord* r = image_slot(back);
    EXPECT_EQ(r->file_type, f.type);
    if (f.held_header) {
      EXPECT_EQ(r->reader_slot, f.held_header());
      EXPECT_NE(r->reader_block, nullptr);
    } else {
      EXPECT_EQ(r->reader_block, nullptr);
    }
    // Saved again without a letter, the page keeps its format (a TIFF page
    // then writes the directory its read held, so only its pixels are
    // compared).
    const std::string again = file + ".again";
    int16_t second = save_and_load(back, again, nullptr);
    ASSERT_GE(second, 0);
    EXPECT_EQ(image_slot(second)->file_type, f.type);
    EXPECT_TRUE(same_page(page_of(back), page_of(second)));
    if (f.type != kFileTiff) {
      EXPECT_EQ(read_file(again), bytes);
    }
    FreeImage(second);
    FreeImage(back);
    FreeImage(h);
    EXPECT_EQ(work_blocks(), 0u);
  }
}

}  // namespace
}  // namespace qz::test
