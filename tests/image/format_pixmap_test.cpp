// Pixel Map: the three bodies (raw rows, transition list, T.6) in every
// photometric value and fill order the flags declare, the letters that
// choose the body, the transition-list rules, and damaged files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format_files.h"
#include "kit/handle_pages.h"
#include "kit/pbm.h"
#include "kit/random_page.h"
#include "qz40m32.h"

namespace qz::test {
namespace {

// Builds small files byte by byte with helpers that encode pixels on their own, then compares what
// the library loads and saves against them, so an error shared by its reader and writer still
// shows. Raw rows and transition lists come from those helpers; T.6 data has no independent
// encoder here and is taken from files the library writes. The usual path is page, body, header in
// front, file on disk, load, then a pixel comparison and often a second save checked by flags word
// or by bytes. Tests free the handles they open, and most end by expecting work_blocks() to be 0.
class PixelMapFormat : public FormatTest {};

// Ten bytes, five 16-bit words with the low byte first: magic, width, height, resolution, flags.
// The magic 0x4354 therefore lies in the file as the letters TC. One resolution word serves both
// axes, and no value is checked here, so tests can also build headers the load must refuse.
std::vector<uint8_t> header(uint32_t width, uint32_t height, uint32_t resolution, uint32_t flags) {
  std::vector<uint8_t> b(10);
  put_le16_at(b, 0, 0x4354);
  put_le16_at(b, 2, width);
  put_le16_at(b, 4, height);
  put_le16_at(b, 6, resolution);
  put_le16_at(b, 8, flags);
  return b;
}

// Bit k moves to bit 7 - k, so 0x01 becomes 0x80 and 0x03 becomes 0xC0.
uint8_t reversed(uint8_t b) {
  uint8_t r = 0;
  for (int k = 0; k < 8; ++k) r = static_cast<uint8_t>(r | (((b >> k) & 1) << (7 - k)));
  return r;
}

// Raw rows as the flags declare them, built without the library: bit 0 set
// means a 1 bit is black, clear a 0 bit; fill order 1 (bit 1 clear) stores
// the leftmost pixel in the low bit.
std::vector<uint8_t> raw_body(const NaivePage& page, uint32_t flags) {
  // A row of 8 pixels with only the leftmost black packs to 0x80. Flags 3 leave it so, flags 1
  // turn it into 0x01, flags 2 invert it to 0x7F, and flags 0 invert and reverse it to 0xFE.
  std::vector<uint8_t> out;
  for (uint32_t y = 0; y < page.height(); ++y) {
    std::vector<uint8_t> row = pack_row_msb(page.row(y));
    for (uint8_t& b : row) {
      if (!(flags & 1)) b = static_cast<uint8_t>(~b);
    }
    // Bits past the width are 0 in either polarity.
    if (page.width() % 8) row.back() = static_cast<uint8_t>(row.back() & (0xFF00 >> (page.width() % 8)));
    // Reversal has to come last: the mask above counts the valid pixels from the high bit. At
    // width 77 five pixels fall in the last byte, and 0xFF00 >> 5 leaves the low byte 0xF8.
    for (uint8_t& b : row) {
      if (!(flags & 2)) b = reversed(b);
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

// Transition words of a page: 0, the end column of every run (the first
// run white, 0 when it is empty), 0xFFFF.
std::vector<uint16_t> transition_words(const NaivePage& page) {
  std::vector<uint16_t> words;
  for (uint32_t y = 0; y < page.height(); ++y) {
    words.push_back(0);
    const auto& row = page.row(y);
    // Colours alternate from white, so a line that begins black needs an empty white run first.
    // Two black pixels and six white ones give 0, 0, 2, 8, 0xFFFF.
    if (!row.empty() && row[0]) words.push_back(0);
    // x goes one past the last pixel so that the final run is closed at the width. The end test
    // stands first in the condition, which keeps row[x] from being read out of range.
    for (uint32_t x = 1; x <= row.size(); ++x) {
      if (x == row.size() || row[x] != row[x - 1]) words.push_back(static_cast<uint16_t>(x));
    }
    words.push_back(0xFFFF);
  }
  return words;
}

// Low byte first whatever the byte order of the machine, as in the header: 0xFFFF gives FF FF and
// 3 gives 03 00.
std::vector<uint8_t> words_bytes(const std::vector<uint16_t>& words) {
  std::vector<uint8_t> out;
  for (uint16_t w : words) {
    out.push_back(static_cast<uint8_t>(w));
    out.push_back(static_cast<uint8_t>(w >> 8));
  }
  return out;
}

// The first vector is taken by value, so the caller's copy stays as it was and a header made in
// the call can be extended directly.
std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(PixelMapFormat, CorpusAndRandomPagesRoundTripInEachBody) {
  struct Source {
    std::string name;
    int16_t handle;
  };
  std::vector<Source> sources;
  for (const std::string& in : corpus_files()) sources.push_back({in, load(in)});
  uint64_t seed = 21;
  // 1, 8 and 9 lie around the first byte boundary; 32767 is one below the width the damage table
  // expects to be refused. That widest page gets 3 rows, the others 41.
  for (uint32_t width : {1u, 8u, 9u, 333u, 4096u, 32767u}) {
    const NaivePage page = random_page(width, width > 4096 ? 3 : 41, seed++, PageStyle::Mixed);
    // seed has already been advanced when it is tested here, so the flags alternate: width 1 sees
    // 22 and gets 1, width 8 sees 23 and gets 0x1C. Sources thus differ in compression,
    // photometric value and fill order.
    sources.push_back({"random " + std::to_string(width), handle_of(page, static_cast<uint16_t>(seed % 2 ? 0x18 | 4 : 1), 240)});
  }
  for (const Source& s : sources) {
    ASSERT_GE(s.handle, 0) << s.name;
    const NaivePage page = page_of(s.handle);
    for (const char* word : {"-g", "-r", "-s"}) {
      int16_t back = save_and_load(s.handle, path("p.pmp"), word);
      ASSERT_GE(back, 0) << s.name << " " << word;
      EXPECT_TRUE(same_page(page, page_of(back))) << s.name << " " << word;
      EXPECT_EQ(x_resolution_of(back), x_resolution_of(s.handle)) << s.name;
      // The source's x resolution is expected on both axes, because the header has room for only
      // one; a source with unequal resolutions loses its y value.
      EXPECT_EQ(y_resolution_of(back), x_resolution_of(s.handle)) << s.name;
      EXPECT_EQ(image_slot(back)->file_type, 5);
      const auto file = read_file(path("p.pmp"));
      const uint32_t body = word[1] == 'g' ? 0x10 : word[1] == 'r' ? 0x08 : 0;
      // The low two bits are 01 for each source, whatever flags its image had, so -g, -r and -s
      // must give 0x11, 0x09 and 0x01.
      EXPECT_EQ(le16_at(file, 8), 1u | body) << word;
      FreeImage(back);
    }
    FreeImage(s.handle);
  }
  EXPECT_EQ(work_blocks(), 0u);
}

TEST_F(PixelMapFormat, EveryBodyIsWrittenAsItsFlagsDeclare) {
  const NaivePage page = random_page(77, 31, 6, PageStyle::Mixed);
  // The T.6 strip of the page in each photometric value and fill order,
  // taken from a TIFF file the library writes (compression 4).
  auto t6_body = [&](uint32_t flags) {
    // The image flags express the same two choices with other bits, and the photometric one is
    // turned round: flags 1 give 4, while flags 2 give 4, 0x10 and 0x08 together, 0x1C.
    uint16_t image_flags = 4;
    if (!(flags & 1)) image_flags |= 0x10;  // photometric 1
    if (flags & 2) image_flags |= 0x08;     // fill order 2
    int16_t h = handle_of(page, image_flags, 300);
    // EXPECT and not ASSERT, since a fatal gtest assertion returns without a value and cannot
    // stand in a lambda that returns the vector.
    EXPECT_EQ(SaveImage(h, path("t6.tif").c_str(), "-t"), 0);
    FreeImage(h);
    const auto tif = read_file(path("t6.tif"));
    const auto dir = parse_tiff(tif).at(0);
    // Tags 273 and 279 are StripOffsets and StripByteCounts. Only their first entries are used, so
    // the page must be written as a single strip for the body to be complete.
    const uint32_t at = dir.find(273)->numbers.at(0), n = dir.find(279)->numbers.at(0);
    return std::vector<uint8_t>(tif.begin() + at, tif.begin() + at + n);
  };
  // Four values of the low bits times three bodies make twelve files. The transition list is the
  // same for all four values, as it holds columns and no pixel bits.
  for (uint32_t low = 0; low < 4; ++low) {
    for (uint32_t body : {0u, 0x08u, 0x10u}) {
      const uint32_t flags = low | body | 0x80;  // a bit of no meaning is kept
      std::vector<uint8_t> data = body == 0x10 ? t6_body(flags)
                                  : body == 0x08 ? words_bytes(transition_words(page))
                                                 : raw_body(page, flags);
      const auto file = concat(header(77, 31, 200, flags), data);
      write_file(path("in.pmp"), file);
      int16_t h = load(path("in.pmp"));
      ASSERT_GE(h, 0) << flags;
      EXPECT_TRUE(same_page(page, page_of(h))) << "flags " << flags;
      // Saved without letters: the held record and the same body, byte for byte.
      ASSERT_EQ(SaveImage(h, path("out.pmp").c_str(), nullptr), 0) << shown;
      EXPECT_EQ(read_file(path("out.pmp")), file) << "flags " << flags;
      FreeImage(h);
    }
  }
  // A new record: flags 1 (photometric 0, fill order 1), raw rows least
  // significant bit first with 1 bits black.
  int16_t h = handle_of(page, 0x10 | 0x08 | 1, 150);
  ASSERT_EQ(SaveImage(h, path("new.pmp").c_str(), "-s"), 0);
  // The image was made with photometric 1 and fill order 2, so this also shows that a new record
  // does not take those settings from the image.
  EXPECT_EQ(read_file(path("new.pmp")), concat(header(77, 31, 150, 1), raw_body(page, 1)));
  FreeImage(h);
  EXPECT_EQ(work_blocks(), 0u);
}

TEST_F(PixelMapFormat, LettersChooseTheBodyOfTheHeldRecord) {
  const NaivePage page = random_page(40, 22, 8, PageStyle::Text);
  struct Case {
    uint32_t held_flags;
    const char* letters;
    uint32_t written_flags;
  };
  // The low two bits of the held flags survive each change of body: 0x0B with -g drops 8, adds
  // 0x10 and keeps 3, giving 0x13. In these rows -s removes the transition list but leaves T.6 in
  // place, and of two letters the second decides.
  const Case cases[] = {{8, "-s", 0},    {9, "-s", 1},     {2, "-r", 0x0A}, {0x11, "-r", 0x09}, {0x0B, "-g", 0x13},
                        {0x11, "-s", 0x11}, {3, "-gr", 0x0B}, {2, "-rs", 2},     {1, nullptr, 1}};
  for (const Case& c : cases) {
    if (c.held_flags == 0x11) {
      // A T.6 file of a new record, written by the library.
      int16_t made = handle_of(page, 4, 300);
      ASSERT_EQ(SaveImage(made, path("in.pmp").c_str(), "-g"), 0);
      FreeImage(made);
    } else {
      write_file(path("in.pmp"), concat(header(40, 22, 300, c.held_flags),
                                        c.held_flags & 8 ? words_bytes(transition_words(page))
                                                         : raw_body(page, c.held_flags)));
    }
    // Checks the setup itself: the 0x11 file comes from the library, and a different flags word
    // there would make the case test something else.
    ASSERT_EQ(le16_at(read_file(path("in.pmp")), 8), c.held_flags);
    int16_t h = load(path("in.pmp"));
    ASSERT_GE(h, 0);
    int16_t back = save_and_load(h, path("out.pmp"), c.letters);
    ASSERT_GE(back, 0) << c.held_flags << " " << (c.letters ? c.letters : "");
    EXPECT_EQ(le16_at(read_file(path("out.pmp")), 8), c.written_flags) << c.held_flags << " " << (c.letters ? c.letters : "");
    // The image in memory must still hold the same pixels after it was saved in another body.
    EXPECT_TRUE(same_page(page, page_of(h))) << c.held_flags;
    EXPECT_TRUE(same_page(page, page_of(back))) << c.held_flags << " " << (c.letters ? c.letters : "");
    FreeImage(back);
    FreeImage(h);
  }
  EXPECT_EQ(work_blocks(), 0u);
}

TEST_F(PixelMapFormat, TransitionListEdgeCases) {
  struct Case {
    const char* name;
    std::vector<uint16_t> words;
    uint32_t height;  // in the header
    std::vector<std::string> rows;  // expected, '#' black
    const char* message;  // a level-3 message, or ""
  };
  // Header flags 9 select the transition list, and the width is 8. In 0, 2, 12, 20 the black run
  // from 2 to 12 ends at column 8, giving two white and six black pixels. Equal columns are
  // accepted only for the empty white run at the start of a line. A bad line ends the page, but
  // the lines before it are kept.
  const Case cases[] = {
      {"white and black lines", {0, 3, 5, 8, 0xFFFF, 0, 0, 8, 0xFFFF}, 2, {"...##...", "########"}, ""},
      {"columns beyond the width are clipped", {0, 2, 12, 20, 0xFFFF, 0, 0, 9, 0xFFFF}, 2,
       {"..######", "########"}, ""},
      {"a short line is filled white", {0, 1, 3, 0xFFFF}, 1, {".##....."}, ""},
      {"a decreasing column stops the body", {0, 2, 8, 0xFFFF, 0, 5, 3, 8, 0xFFFF}, 2, {"..######"},
       "\nINVALID COMPRESSION CODE, read 1 lines of 2"},
      {"an empty run inside a line stops the body", {0, 2, 8, 0xFFFF, 0, 2, 2, 8, 0xFFFF}, 2, {"..######"},
       "\nINVALID COMPRESSION CODE, read 1 lines of 2"},
      {"a line not starting with 0", {0, 8, 0xFFFF, 7, 8, 0xFFFF}, 2, {"........"},
       "\nINVALID COMPRESSION CODE, read 1 lines of 2"},
      {"a line cut by the end is dropped", {0, 4, 8, 0xFFFF, 0, 4}, 2, {"....####"}, ""},
      {"lines past the height are not read", {0, 8, 0xFFFF, 0, 0, 8, 0xFFFF}, 1, {"........"}, ""},
  };
  for (const Case& c : cases) {
    shown.clear();
    write_file(path("t.pmp"), concat(header(8, c.height, 300, 9), words_bytes(c.words)));
    int16_t h = load(path("t.pmp"));
    ASSERT_GE(h, 0) << c.name;
    const NaivePage got = page_of(h);
    // The height must be the number of lines kept, not the one in the header. It is fatal because
    // c.rows is indexed by the page's rows below.
    ASSERT_EQ(got.height(), c.rows.size()) << c.name;
    for (uint32_t y = 0; y < got.height(); ++y) {
      std::string text;
      for (uint32_t x = 0; x < got.width(); ++x) text += got.get(x, y) ? '#' : '.';
      EXPECT_EQ(text, c.rows[y]) << c.name << " row " << y;
    }
    // With an empty message nothing is asserted about the text shown.
    if (*c.message) {
      EXPECT_NE(shown.find(c.message), std::string::npos) << c.name << ": " << shown;
    }
    FreeImage(h);
  }
  EXPECT_EQ(work_blocks(), 0u);
}

TEST_F(PixelMapFormat, DamagedFilesAreRefusedWithACodeAndAMessage) {
  const NaivePage page = random_page(16, 12, 4, PageStyle::Mixed);
  struct Damage {
    const char* name;
    std::vector<uint8_t> bytes;
    int code;
    const char* message;
  };
  // The size rows carry no body and still expect the size message, not NO IMAGE, so the dimensions
  // have to be judged before missing data is reported.
  const Damage table[] = {
      {"header cut short", {'T', 'C', 16, 0, 12, 0, 0, 0, 1}, 4014, "Error: Corrupt file header"},
      {"magic CT", concat({'C', 'T', 16, 0, 12, 0, 44, 1, 1, 0}, raw_body(page, 1)), 4014,
       "Error: This image file is not in Quenmar Pixel Map format"},
      {"width 0", concat(header(0, 12, 300, 1), raw_body(page, 1)), 4014, "IMAGE WIDTH OR LENGTH IS 0"},
      {"height 0", header(16, 0, 300, 1), 4014, "IMAGE WIDTH OR LENGTH IS 0"},
      {"width 32768", header(32768, 12, 300, 1), 4014, "Image is too large."},
      {"height 65535", header(16, 65535, 300, 0x10), 4014, "Image is too large."},
      {"no rows", header(16, 12, 300, 1), 4014, "NO IMAGE"},
      {"no transitions", header(16, 12, 300, 9), 4014, "NO IMAGE"},
      {"T.6 body missing", header(16, 12, 300, 0x11), 4014, "Error: Unexpected end of file"},
      {"T.6 body of junk", concat(header(16, 12, 300, 0x11), std::vector<uint8_t>(40, 0)), 4014, "NO IMAGE"},
  };
  for (const Damage& d : table) {
    shown.clear();
    write_file(path("bad.pmp"), d.bytes);
    EXPECT_EQ(TbLoadImage(path("bad.pmp").c_str(), nullptr), -1) << d.name;
    EXPECT_EQ(TbError(), d.code) << d.name;
    EXPECT_NE(shown.find(d.message), std::string::npos) << d.name << ": " << shown;
    // Checked inside the loop, where there is no handle to free: a refused load has to release its
    // own blocks.
    EXPECT_EQ(work_blocks(), 0u) << d.name;
  }
}

TEST_F(PixelMapFormat, ShortRawBodyKeepsItsRowsAndResolutionZeroReadsAs300) {
  const NaivePage page = random_page(20, 40, 5, PageStyle::Mixed);
  auto body = raw_body(page, 3);
  // A row of 20 pixels takes 3 bytes, so 10 of the 120 bytes go and 110 remain: 108 for 36 rows,
  // and 2 that cannot make a row.
  body.erase(body.end() - (3 * 3 + 1), body.end());  // 36 whole rows and part of a row
  write_file(path("short.pmp"), concat(header(20, 40, 0, 3), body));
  shown.clear();
  int16_t h = load(path("short.pmp"));
  ASSERT_GE(h, 0);
  EXPECT_NE(shown.find("IMAGE LENGTH ERROR, 36 of 40 LINES READ"), std::string::npos) << shown;
  const NaivePage got = page_of(h);
  ASSERT_EQ(got.height(), 36u);
  for (uint32_t y = 0; y < 36; ++y) EXPECT_EQ(got.row(y), page.row(y)) << y;
  EXPECT_EQ(x_resolution_of(h), 300);
  EXPECT_EQ(y_resolution_of(h), 300);
  // Append onto a file is refused, the file unchanged.
  const auto before = read_file(path("short.pmp"));
  EXPECT_EQ(SaveImage(h, path("short.pmp").c_str(), "APPEND=1"), -1);
  EXPECT_EQ(TbError(), 4004);
  EXPECT_EQ(read_file(path("short.pmp")), before);
  FreeImage(h);
}

}  // namespace
}  // namespace qz::test
