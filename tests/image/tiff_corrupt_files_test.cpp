// Damaged and unsupported files: every one gives -1 with a code and a
// message, never a crash, a hang or a leaked block.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "kit/naive_page.h"
#include "kit/random_page.h"
#include "lib/image/io/image_table.h"
#include "qz40m32.h"
#include "tiff_test_files.h"

namespace qz::test {
namespace {

// Writes damaged, unsupported or oddly typed image files to disk, loads them through TbLoadImage
// and checks the returned handle, the code from TbError, the text gathered in shown and the count
// of work blocks. Files come from TiffMaker, which is then asked where a field lies so that the
// bytes can be patched, or from SaveImage, whose output parse_tiff takes apart for the same
// purpose. Where part of a page can be saved, the loaded rows are compared with those of the page
// that was written. The byte-counting test puts read hooks between the library and the real file.
class TiffCorruptFiles : public FileTest {};

// One row of the table. The file is built only when the loop reaches the row; options goes to
// TbLoadImage unchanged and may be null; message need only occur somewhere in the shown text, so a
// row can name the part that tells its refusal from others with the same code.
struct Damage {
  const char* name;
  std::function<std::vector<uint8_t>()> make;
  const char* options;
  int code;
  const char* message;
};

const NaivePage& sample() {
  // Built at the first call and then shared, so the page written and the page compared are the
  // same. Its size is built into numbers further down: 64 pixels are 8 bytes a row, a strip of 8
  // rows is 64 bytes, and 40 rows make 5 such strips.
  static const NaivePage page = random_page(64, 40, 77, PageStyle::Mixed);
  return page;
}

std::vector<uint8_t> plain(TiffMaker& m, uint32_t rows_per_strip = 0, std::vector<TiffTag> extra = {}) {
  // The maker comes from the caller because it is asked for directory and entry offsets after the
  // build. With rows_per_strip 0 the page is one strip, so its offset and byte count sit in the
  // directory entries themselves; with 8 there are 5 of each, 20 bytes, and the entries hold the
  // offset of a table instead.
  return m.build({m.raw_page(sample(), rows_per_strip, std::move(extra))});
}

// A sound G4 file written by the library itself.
std::vector<uint8_t> g4_file(const std::string& dir) {
  int16_t h = handle_of(sample());
  std::string file = dir + "/g4.tif";
  // EXPECT rather than ASSERT: a fatal assertion returns without a value, which a function with a
  // result cannot do.
  EXPECT_EQ(SaveImage(h, file.c_str(), "-t4N"), 0);
  FreeImage(h);
  return read_file(file);
}

TEST_F(TiffCorruptFiles, EachDamageIsRefusedWithACodeAndAMessage) {
  const std::vector<Damage> table = {
      {"bad magic", [] { return std::vector<uint8_t>{'X', 'Y', 42, 0, 8, 0, 0, 0}; }, nullptr, 4003,
       "IMAGE FILE TYPE UNKNOWN!"},
      {"empty file", [] { return std::vector<uint8_t>{}; }, nullptr, 4003, "IMAGE FILE TYPE UNKNOWN!"},
      {"header cut short", [] { return std::vector<uint8_t>{'I', 'I', 42}; }, nullptr, 4003, "UNABLE TO READ IMAGE"},
      {"directory past the end",
       [] {
         TiffMaker m;
         auto f = plain(m);
         // Bytes 4 to 7 of the header hold the offset of the first directory.
         m.put32(f, 4, static_cast<uint32_t>(f.size() + 1000));
         return f;
       },
       nullptr, 4003, "LIES OUTSIDE THE FILE"},
      {"huge entry count",
       [] {
         TiffMaker m;
         auto f = plain(m);
         // A directory begins with its 16-bit entry count. 65535 entries of 12 bytes would be
         // 786420 bytes, refused for the count itself, whereas the next row's 2000 passes that
         // limit and has to be caught against the file's length.
         m.put16(f, m.directory_offset(0), 0xFFFF);
         return f;
       },
       nullptr, 4003, "IS TOO LARGE"},
      {"entry count past the end",
       [] {
         TiffMaker m;
         auto f = plain(m);
         m.put16(f, m.directory_offset(0), 2000);
         return f;
       },
       nullptr, 4003, "REACHES PAST THE END"},
      {"huge value count",
       [] {
         TiffMaker m;
         auto f = plain(m, 8);
         // An entry is tag (2 bytes), type (2), count (4) and value or offset (4), so +4 is the
         // count. The wrapped product would be 4 bytes, which a check done in 32 bits would
         // accept.
         m.put32(f, m.entry_offset(f, 0, 273) + 4, 0x40000001);  // x 4 wraps in 32 bits
         return f;
       },
       nullptr, 4003, "REACH PAST THE END OF THE FILE"},
      {"values adding up past the file",
       [] {
         // Three values that each cover the whole file.
         TiffMaker m;
         std::vector<TiffTag> extra;
         // Five bytes do not fit the 4-byte value field, so each value is stored elsewhere and its
         // entry holds an offset that can be patched.
         for (uint16_t t = 60000; t < 60003; ++t) extra.push_back({t, 1, 5, {1, 2, 3, 4, 5}});
         auto f = plain(m, 0, extra);
         for (uint16_t t = 60000; t < 60003; ++t) {
           uint32_t e = m.entry_offset(f, 0, t);
           // Offset 0 with a count equal to the file size ends exactly at the end of the file, so
           // each entry passes on its own; the three together claim three times the file, and only
           // a running total can refuse them.
           m.put32(f, e + 4, static_cast<uint32_t>(f.size()));
           m.put32(f, e + 8, 0);
         }
         return f;
       },
       nullptr, 4003, "VALUES ADD UP TO MORE THAN THE"},
      {"value offset past the end",
       [] {
         TiffMaker m;
         auto f = plain(m, 8);
         // Five LONG offsets take 20 bytes, and 0xFFFFFFF0 + 20 is 0x100000004, which becomes 4 in
         // 32 bits: the end has to be computed without wrapping.
         m.put32(f, m.entry_offset(f, 0, 273) + 8, 0xFFFFFFF0);
         return f;
       },
       nullptr, 4003, "REACH PAST THE END OF THE FILE"},
      {"strip offset past the end",
       [] {
         TiffMaker m;
         auto f = plain(m);
         // With a single strip the value field is the strip offset itself. The directory is sound
         // here, so the failure comes only when the strip is read, and the code is 4014 instead of
         // 4003.
         m.put32(f, m.entry_offset(f, 0, 273) + 8, static_cast<uint32_t>(f.size() + 10));
         return f;
       },
       nullptr, 4014, "Unexpected end of file"},
      {"width 0",
       [] {
         TiffMaker m;
         return plain(m, 0, {m.longs(256, {0})});
       },
       nullptr, 4014, "IMAGE WIDTH OR LENGTH IS 0"},
      {"width too large",
       [] {
         TiffMaker m;
         return plain(m, 0, {m.longs(256, {40000})});
       },
       nullptr, 4014, "Image is too large."},
      {"no strips",
       [] {
         TiffMaker m;
         TiffPage p = m.raw_page(sample());
         // Leaves out both StripOffsets (273) and StripByteCounts (279), which other tests then
         // add by hand.
         p.add_strip_tags = false;
         return m.build({p});
       },
       nullptr, 4003, "\nINCOMPLETE HEADER"},
      {"repeated width",
       [] {
         TiffMaker m;
         TiffPage p = m.raw_page(sample());
         // The second width equals the first and the file is still refused. A repeated FillOrder,
         // by contrast, loads with a warning, as ARepeatedTagIsReadOnceAndSavedOnce shows.
         p.tags.push_back(m.longs(256, {64}));
         return m.build({p});
       },
       nullptr, 4003, "\nINCOMPLETE HEADER"},
      {"repeated width, the first of an unknown type",
       [] {
         TiffMaker m;
         TiffPage p = m.raw_page(sample());
         // Placed in front, so the entry with a usable type is the second one: skipping the
         // unreadable entry must not hide the repetition. The next row has the two the other way
         // round.
         p.tags.insert(p.tags.begin(), TiffTag{256, 13, 1, {1, 0, 0, 0}});
         return m.build({p});
       },
       nullptr, 4003, "\nINCOMPLETE HEADER"},
      {"repeated strip offsets, the second of an unknown type",
       [] {
         TiffMaker m;
         TiffPage p = m.raw_page(sample());
         p.tags.push_back(TiffTag{273, 0, 1, {8, 0, 0, 0}});
         return m.build({p});
       },
       nullptr, 4003, "\nINCOMPLETE HEADER"},
      {"no compression",
       [] {
         TiffMaker m;
         TiffPage p = m.raw_page(sample());
         // Removes by position, so it depends on the order in which raw_page lists its tags; a tag
         // added ahead of Compression there would shift the index.
         p.tags.erase(p.tags.begin() + 3);  // Compression
         return m.build({p});
       },
       nullptr, 4003, "COULDN'T FIND COMPRESSION TYPE"},
      {"LZW",
       [] {
         TiffMaker m;
         // Compression 5 in a file is LZW. This row and the next describe well-formed files of a
         // kind the library does not read, hence 4002 and not the 4003 of a bad directory.
         return plain(m, 0, {m.shorts(259, {5})});
       },
       nullptr, 4002, "NOT PRESENTLY SUPPORTED"},
      {"grey levels",
       [] {
         TiffMaker m;
         return plain(m, 0, {m.shorts(258, {8})});
       },
       nullptr, 4002, "BITS PER SAMPLE"},
      {"cyclic directory chain",
       [] {
         TiffMaker m;
         TiffPage p = m.raw_page(sample());
         auto f = m.build({p, p});
         // Page 2 points back at page 1.
         uint32_t d2 = m.directory_offset(1);
         // The offset of the next directory follows the last entry: 2 bytes of count plus 12 for
         // each entry. Page 30000 is asked for so that a walk that merely counted pages would go
         // round the two directories thousands of times before answering.
         m.put32(f, d2 + 2 + 12 * m.get16(f, d2), m.directory_offset(0));
         return f;
       },
       "QZPAGE=30000", 4003, "LOOPS BACK"},
      {"page past the last",
       [] {
         TiffMaker m;
         return plain(m);
       },
       "QZPAGE=2", 4003, "\nPAGE 2 NOT FOUND, 1 PAGES IN TIFF FILE "},
      {"BMP cut short", [] { return std::vector<uint8_t>{'B', 'M', 0, 0, 0, 0}; }, nullptr, 4014, "Error: Corrupt file header"},
      {"CALS", [] { return std::vector<uint8_t>{'s', 'r', 'c', 'd'}; }, nullptr, 4014, "Error: Corrupt file header"},
      {"raw fax", [] { return std::vector<uint8_t>{0, 0x40, 0, 0}; }, nullptr, 4014, "Error: Corrupt file header"},
      {"LaserData", [] { return std::vector<uint8_t>{0xDC, 0xDC, 0, 0}; }, nullptr, 4014, "Error: Corrupt file header"},
      {"Pixel Map", [] { return std::vector<uint8_t>{'T', 'C', 0, 0}; }, nullptr, 4014, "Error: Corrupt file header"},
      {"PCX cut short", [] { return std::vector<uint8_t>{0x0A, 5, 1, 1}; }, nullptr, 4014, "Error: Header corrupt"},
      {"DCX without a table", [] { return std::vector<uint8_t>{0xB1, 0x68, 0xDE, 0x3A}; }, nullptr, 4003,
       "\nPAGE 1 NOT FOUND IN DCX FILE "},
  };
  for (const Damage& d : table) {
    // Without this, a message left by an earlier row could satisfy the search for this one.
    shown.clear();
    // The BMP, PCX and other rows are written under the same .tif name, so their different
    // messages have to come from the bytes and not from the extension.
    std::string file = path("damaged.tif");
    write_file(file, d.make());
    EXPECT_EQ(TbLoadImage(file.c_str(), d.options), -1) << d.name;
    EXPECT_EQ(TbError(), d.code) << d.name;
    EXPECT_NE(shown.find(d.message), std::string::npos) << d.name << ": " << shown;
    EXPECT_EQ(work_blocks(), 0u) << d.name;
    // The test holds no image, so a valid handle among the first five would be a slot that the
    // failed load had taken and not given back.
    for (int h = 0; h < 5; ++h) EXPECT_FALSE(valid_handle(h)) << d.name;
  }
}

// Read hooks over the real file that count the bytes read.
long bytes_read = 0;
// Ignores the flags and mode it is given and opens for reading only, so this set of hooks serves
// loads and not saves.
int32_t counting_open(const char* name, int32_t, int32_t) { return ::open(name, O_RDONLY); }
int32_t counting_close(int32_t file) { return ::close(file); }
int32_t counting_read(int32_t file, void* buffer, int32_t count) {
  ssize_t n = ::read(file, buffer, static_cast<size_t>(count));
  // End of file (0) and errors (-1) are passed on to the library but kept out of the total, which
  // an error would otherwise lower.
  if (n > 0) bytes_read += n;
  return static_cast<int32_t>(n);
}
int32_t counting_seek(int32_t file, int32_t offset, int32_t origin) {
  return static_cast<int32_t>(::lseek(file, offset, origin));
}

TEST_F(TiffCorruptFiles, StripByteCountsClaimingTheWholeFileAreNotReadInFull) {
  // A G4 page in strips of one row, padded with 200000 bytes, whose every
  // strip claims to run to the end of the file: each strip still decodes,
  // and the load reads about the file once, not once per strip.
  int16_t h = handle_of(sample());
  ASSERT_EQ(SaveImage(h, path("rows.tif").c_str(), "-t4I"), 0);
  FreeImage(h);
  std::vector<uint8_t> f = read_file(path("rows.tif"));
  const auto d = parse_tiff(f).at(0);
  // One strip for each of the 40 rows; with fewer strips, repeated reading would add up to less
  // and the final bound would prove less.
  ASSERT_EQ(d.find(273)->count, sample().height());
  // The padding goes on at the end, so the offsets already in the file stay right.
  f.resize(f.size() + 200000, 0);
  TiffMaker m;
  size_t index = 0;
  while (d.entries.at(index).tag != 279) ++index;
  // Forty counts do not fit the value field, so it holds the offset of their table. The loop below
  // steps by 4 bytes, which needs the table to hold LONG values.
  const uint32_t counts = m.get32(f, d.offset + 2 + 12 * index + 8);
  for (uint32_t s = 0; s < d.find(273)->count; ++s) {
    // Offset plus count comes to the file size exactly, so no claim can be refused as reaching
    // past the end. Read in full, each of the 40 strips would cost over 200000 bytes, more than 8
    // million together, against a file of little more than 200000.
    m.put32(f, counts + 4 * s, static_cast<uint32_t>(f.size() - d.find(273)->numbers.at(s)));
  }
  write_file(path("claims.tif"), f);
  ASSERT_EQ(FlexOpenInit(counting_open), 0);
  ASSERT_EQ(FlexCloseInit(counting_close), 0);
  ASSERT_EQ(FlexReadInit(counting_read), 0);
  ASSERT_EQ(FlexLseekInit(counting_seek), 0);
  // The counter is shared by the whole file, so it is set to 0 just before the load that is
  // measured.
  bytes_read = 0;
  h = TbLoadImage(path("claims.tif").c_str(), "FLEX_READ=1");
  ASSERT_GE(h, 0) << shown;
  EXPECT_TRUE(same_page(sample(), page_of(h)));
  FreeImage(h);
  EXPECT_LT(bytes_read, static_cast<long>(f.size())) << "bytes read";
}

TEST_F(TiffCorruptFiles, DamagedCodedStripsKeepTheRowsBeforeTheDamage) {
  const std::vector<uint8_t> good = g4_file(dir);
  auto dirs = parse_tiff(good);
  ASSERT_EQ(dirs.size(), 1u);
  uint32_t strip = dirs[0].find(273)->numbers.at(0);
  uint32_t bytes = dirs[0].find(279)->numbers.at(0);
  // A third of the strip is kept below; the lower limit leaves at least 13 coded bytes (41 / 3),
  // so that there are rows before the cut.
  ASSERT_GT(bytes, 40u);

  // The strip's byte count says more than the file holds: same directory,
  // strip truncated.
  TiffMaker m;
  std::vector<uint8_t> truncated = good;
  truncated.resize(strip + bytes / 3);
  // Keep the directory readable: put it back after the cut strip.
  uint32_t dir_at = dirs[0].offset;
  // A directory that lies ahead of the strip survives the cut as it is; one behind it was cut off
  // and has to be appended again.
  if (dir_at >= truncated.size()) {
    // TIFF wants a directory at an even offset: a size of 301 becomes 302, and 300 stays.
    size_t at = truncated.size() + (truncated.size() & 1);
    truncated.resize(at);
    truncated.insert(truncated.end(), good.begin() + dir_at, good.end());
    // Data offsets of the directory move with it: only inline values are
    // needed beyond the strip tables, which stay inline for one strip.
    m.put32(truncated, 4, static_cast<uint32_t>(at));
  }
  write_file(path("cut.tif"), truncated);
  // The rows before the cut stay.
  const int16_t kept = TbLoadImage(path("cut.tif").c_str(), nullptr);
  ASSERT_GE(kept, 0) << shown;
  EXPECT_NE(shown.find("WARNING--BAD IMAGE DATA, TRUNCATING IMAGE!"), std::string::npos) << shown;
  const NaivePage part = page_of(kept);
  ASSERT_GT(part.height(), 0u);
  // Both bounds matter: above 0 the loop compares real rows, and below 40 the cut was in fact
  // reached.
  ASSERT_LT(part.height(), sample().height());
  for (uint32_t y = 0; y < part.height(); ++y) EXPECT_EQ(part.row(y), sample().row(y)) << y;
  FreeImage(kept);

  // Garbage in place of the coded rows.
  std::vector<uint8_t> garbage = good;
  // Only the coded bytes change; offset, count and directory stay right, so it is left to the
  // decoder to object. No row comes before the damage, so there is nothing to keep and the load
  // fails outright, unlike the cut strip above.
  for (uint32_t i = 0; i < bytes; ++i) garbage[strip + i] = 0x00;
  write_file(path("garbage.tif"), garbage);
  EXPECT_EQ(TbLoadImage(path("garbage.tif").c_str(), nullptr), -1);
  EXPECT_EQ(TbError(), 4014);
  EXPECT_EQ(work_blocks(), 0u);
}

// A strip whose data ends early keeps the lines before the end, in every
// coding; more than 10 lines short is reported with the counts; nothing is
// made from bytes past the strip's data.
TEST_F(TiffCorruptFiles, ShortStripsKeepTheLinesBeforeTheEnd) {
  // 8 bytes a row and 3000 rows, so the raw strip is 24000 bytes.
  const NaivePage page = random_page(64, 3000, 21, PageStyle::Text);
  struct Case {
    const char* name;
    const char* save;     // null: a hand-made file with raw strips
    double keep;          // share of the strip's bytes left
    uint32_t raw_lines;   // raw strips: the lines the cut strip holds
    bool reported;
  };
  // The two raw cases lie on either side of the ten-line limit: 500 lines missing is reported, 5
  // is not. For the coded cases raw_lines is 0, because how many lines a share of the bytes yields
  // is not known beforehand.
  const Case cases[] = {
      {"raw, 2500 of 3000 lines", nullptr, 0, 2500, true},
      {"raw, 2995 of 3000 lines", nullptr, 0, 2995, false},
      {"G4 cut at 80%", "-t4N", 0.8, 0, true},
      {"G3 cut at 80%", "-t3N", 0.8, 0, true},
      {"modified Huffman cut at half", "-t2N", 0.5, 0, true},
  };
  TiffMaker m;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shown.clear();
    std::vector<uint8_t> file;
    if (!c.save) {
      file = m.build({m.raw_page(page)});
      // 2500 lines become a count of 20000 bytes. The other 4000 stay in the file, so a loader
      // that read past the count would return lines that are not expected.
      m.put32(file, m.entry_offset(file, 0, 279) + 8, c.raw_lines * 8);
    } else {
      const int16_t h = handle_of(page);
      ASSERT_EQ(SaveImage(h, path("whole.tif").c_str(), c.save), 0);
      FreeImage(h);
      file = read_file(path("whole.tif"));
      const auto dirs = parse_tiff(file);
      ASSERT_EQ(dirs[0].find(279)->numbers.size(), 1u);
      const uint32_t bytes = dirs[0].find(279)->numbers[0];
      size_t entry = 0;
      while (dirs[0].entries[entry].tag != 279) ++entry;
      const size_t at = dirs[0].offset + 2 + 12 * entry + 8;
      // Makes sure the computed position really is the byte count before it is overwritten; with
      // one strip the count stands in the entry.
      ASSERT_EQ(m.get32(file, at), bytes);
      m.put32(file, at, static_cast<uint32_t>(bytes * c.keep));
    }
    write_file(path("short.tif"), file);
    const int16_t h = TbLoadImage(path("short.tif").c_str(), nullptr);
    ASSERT_GE(h, 0) << shown;
    const NaivePage got = page_of(h);
    FreeImage(h);
    if (c.raw_lines) {
      EXPECT_EQ(got.height(), c.raw_lines);
    }
    ASSERT_GT(got.height(), 0u);
    ASSERT_LT(got.height(), page.height());
    for (uint32_t y = 0; y < got.height(); ++y) ASSERT_EQ(got.row(y), page.row(y)) << "line " << y;
    const std::string length_message = "IMAGE LENGTH ERROR: READ " + std::to_string(got.height()) +
                                       " LINES OUT OF 3000";
    // Compared as two booleans, so the message must also be absent when only 5 lines are missing.
    EXPECT_EQ(shown.find(length_message) != std::string::npos, c.reported) << shown;
    // The warning belongs to coded data that breaks off; a raw strip that is merely short does not
    // give it.
    EXPECT_EQ(shown.find("WARNING--BAD IMAGE DATA, TRUNCATING IMAGE!") != std::string::npos,
              c.save != nullptr)
        << shown;
    EXPECT_EQ(work_blocks(), 0u);
  }
  // Two strips with one byte count: the second strip is read up to the end
  // of its data and the page is whole.
  std::vector<uint8_t> two = m.build({m.raw_page(page, 1500)});
  const uint32_t counts = m.entry_offset(two, 0, 279);
  // With a count of 1 the LONG value stands in the entry itself, so the next line replaces the
  // table's offset with the first strip's true size, 1500 x 8 = 12000. The second strip is left
  // without a count.
  m.put32(two, counts + 4, 1);
  m.put32(two, counts + 8, 1500 * 8);
  write_file(path("two.tif"), two);
  const int16_t h = TbLoadImage(path("two.tif").c_str(), nullptr);
  ASSERT_GE(h, 0) << shown;
  EXPECT_TRUE(same_page(page, page_of(h)));
}

TEST_F(TiffCorruptFiles, ALoopingChainEndsTheFileAtItsLastNewPage) {
  // Three pages, the third pointing back at the second: a caller reading
  // page after page while TbMorePages says so must stop after page 3, and
  // a page asked for beyond it is refused.
  std::vector<NaivePage> pages;
  std::vector<TiffPage> tiff_pages;
  TiffMaker m;
  for (uint32_t i = 0; i < 3; ++i) {
    // Widths 30, 31 and 32 differ, so a wrong page cannot pass for the right one.
    pages.push_back(random_page(30 + i, 12, 60 + i, PageStyle::Mixed));
    tiff_pages.push_back(m.raw_page(pages.back()));
  }
  auto f = m.build(tiff_pages);
  const uint32_t d3 = m.directory_offset(2);
  m.put32(f, d3 + 2 + 12 * m.get16(f, d3), m.directory_offset(1));
  write_file(path("loop.tif"), f);
  for (int n = 1; n <= 3; ++n) {
    std::string options = "QZPAGE=" + std::to_string(n);
    int16_t h = TbLoadImage(path("loop.tif").c_str(), options.c_str());
    ASSERT_GE(h, 0) << n << shown;
    EXPECT_TRUE(same_page(pages[n - 1], page_of(h))) << "page " << n;
    // Page 3 has a next-directory offset that is not 0, yet it leads to a page already seen and
    // must not count as more.
    EXPECT_EQ(TbMorePages(h), n < 3 ? 1 : 0) << "page " << n;
    FreeImage(h);
  }
  shown.clear();
  // Following the chain blindly would deliver page 2 again as page 4.
  EXPECT_EQ(TbLoadImage(path("loop.tif").c_str(), "QZPAGE=4"), -1);
  EXPECT_EQ(TbError(), 4003);
  EXPECT_NE(shown.find("LOOPS BACK"), std::string::npos) << shown;
  EXPECT_EQ(work_blocks(), 0u);

  // A single page whose next directory is itself has no more pages.
  auto one = m.build({tiff_pages[0]});
  const uint32_t d1 = m.directory_offset(0);
  m.put32(one, d1 + 2 + 12 * m.get16(one, d1), d1);
  write_file(path("self.tif"), one);
  int16_t h = TbLoadImage(path("self.tif").c_str(), nullptr);
  ASSERT_GE(h, 0) << shown;
  EXPECT_EQ(TbMorePages(h), 0);
  FreeImage(h);
}

TEST_F(TiffCorruptFiles, AShortStripTableKeepsTheLinesItHolds) {
  // 40 lines in strips of 8 (5 strips), but the table lists only 3.
  TiffMaker m;
  TiffPage p = m.raw_page(sample(), 8);
  p.add_strip_tags = false;
  // A probe build with the maker's own strip tables shows where the strips lie. The hand-made
  // table copies its first three offsets, which needs both builds to place the strips alike; the
  // row comparison at the end would show a difference.
  auto probe = m.build({m.raw_page(sample(), 8)});
  uint32_t at = m.get32(probe, m.entry_offset(probe, 0, 273) + 8);
  p.tags.push_back(m.longs(273, {m.get32(probe, at), m.get32(probe, at + 4), m.get32(probe, at + 8)}));
  p.tags.push_back(m.longs(279, {64, 64, 64}));
  write_file(path("short.tif"), m.build({p}));
  int16_t h = TbLoadImage(path("short.tif").c_str(), nullptr);
  ASSERT_GE(h, 0) << shown;
  // Three strips of 8 rows give 24 lines; being 16 short is over the ten-line limit, so it is
  // reported.
  EXPECT_NE(shown.find("IMAGE LENGTH ERROR: READ 24 LINES OUT OF 40"), std::string::npos) << shown;
  NaivePage got = page_of(h);
  ASSERT_EQ(got.height(), 24u);
  for (uint32_t y = 0; y < 24; ++y) EXPECT_EQ(got.row(y), sample().row(y));
  FreeImage(h);
}

TEST_F(TiffCorruptFiles, TagsOfUnexpectedTypesAreReadWithinTheirValues) {
  TiffMaker m;
  // Resolutions as LONG, PageNumber as ASCII, a 4-character Software text
  // without room for its terminator, strip tables as BYTE values.
  TiffTag software{305, 2, 4, {'A', 'B', 'C', 'D'}};
  TiffTag pages{297, 2, 2, {'1', 0}};
  write_file(path("odd.tif"), plain(m, 0, {m.longs(282, {200}), m.longs(283, {100}), pages, software}));
  int16_t h = TbLoadImage(path("odd.tif").c_str(), "QZ_ONCE=1");
  ASSERT_GE(h, 0) << shown;
  // A LONG is a single number, not the pair of a RATIONAL, so 200 has to be taken as it stands.
  EXPECT_EQ(image_slot(h)->x_resolution, 200);
  EXPECT_EQ(image_slot(h)->y_resolution, 100);
  EXPECT_TRUE(same_page(sample(), page_of(h)));
  FreeImage(h);

  TiffPage p = m.raw_page(sample());
  p.add_strip_tags = false;
  p.tags.push_back(TiffTag{273, 1, 1, {8}});
  write_file(path("byte-strips.tif"), m.build({p}));
  EXPECT_EQ(TbLoadImage(path("byte-strips.tif").c_str(), nullptr), -1);
  EXPECT_NE(shown.find("\nINCOMPLETE HEADER"), std::string::npos);
  EXPECT_EQ(work_blocks(), 0u);
}

TEST_F(TiffCorruptFiles, ARepeatedTagIsReadOnceAndSavedOnce) {
  // A second FillOrder entry (a RATIONAL 300) after the first: it once
  // travelled with the image and was written after the saver's own
  // FillOrder, so that the saved file did not read again.
  TiffMaker m;
  TiffPage p = m.raw_page(sample(), 0, {m.shorts(266, {1})});
  // Pushed onto the finished tag list so that it stands beside the first entry. A RATIONAL takes 8
  // bytes stored elsewhere, unlike the SHORT it repeats.
  p.tags.push_back(m.rational(266, 300, 1));
  write_file(path("twice.tif"), m.build({p}));
  int16_t h = TbLoadImage(path("twice.tif").c_str(), nullptr);
  ASSERT_GE(h, 0) << shown;
  EXPECT_NE(shown.find("TIFF TAG 266 APPEARS TWICE, THE FIRST IS KEPT"), std::string::npos) << shown;
  EXPECT_TRUE(same_page(sample(), page_of(h)));
  for (const char* options : {"-t4f", "-t3F", "-t1f"}) {
    ASSERT_EQ(SaveImage(h, path("once.tif").c_str(), options), 0) << options;
    auto d = parse_tiff(read_file(path("once.tif"))).at(0);
    int fill_orders = 0;
    // Counts over all entries, since find returns a single entry and could not show a second one.
    for (const ParsedEntry& e : d.entries) fill_orders += e.tag == 266;
    EXPECT_EQ(fill_orders, 1) << options;
    int16_t again = TbLoadImage(path("once.tif").c_str(), nullptr);
    ASSERT_GE(again, 0) << options << shown;
    EXPECT_TRUE(same_page(sample(), page_of(again))) << options;
    FreeImage(again);
  }
  FreeImage(h);
  EXPECT_EQ(work_blocks(), 0u);
}

TEST_F(TiffCorruptFiles, UnknownFieldTypesAreWarnedAboutAndKeptEmpty) {
  TiffMaker m;
  TiffTag odd{700, 13, 1, {1, 2, 3, 4}};
  write_file(path("odd.tif"), plain(m, 0, {odd}));
  int16_t h = TbLoadImage(path("odd.tif").c_str(), nullptr);
  ASSERT_GE(h, 0);
  EXPECT_NE(shown.find("WARNING:  UNRECOGNIZED TYPE IN HEADER(13)"), std::string::npos) << shown;
  ASSERT_EQ(SaveImage(h, path("odd-out.tif").c_str(), nullptr), 0);
  auto bytes = read_file(path("odd-out.tif"));
  auto d = parse_tiff(bytes).at(0);
  const ParsedEntry* e = d.find(700);
  ASSERT_NE(e, nullptr);
  // The four bytes of the unknown type are not passed on: the tag is saved with no values, and its
  // value field must be 0 and not an old offset.
  EXPECT_EQ(e->count, 0u);
  // find returns a pointer into d.entries, so the distance from the first element is the entry's
  // place in the directory.
  size_t index = static_cast<size_t>(e - &d.entries[0]);
  EXPECT_EQ(m.get32(bytes, d.offset + 2 + 12 * index + 8), 0u);
  FreeImage(h);

  // A directory of 2731 entries is more than one read takes.
  TiffPage big = m.raw_page(sample());
  // The two strip tags are added by the build, hence the + 2. Tag numbers start at 1000, so the
  // fillers differ from one another and from the page's own tags. The directory comes to 2731 x 12
  // = 32772 bytes.
  for (uint16_t t = 0; big.tags.size() + 2 < 2731; ++t) big.tags.push_back(m.shorts(static_cast<uint16_t>(1000 + t), {1}));
  write_file(path("big.tif"), m.build({big}));
  EXPECT_EQ(TbLoadImage(path("big.tif").c_str(), nullptr), -1);
  EXPECT_NE(shown.find("2731 ENTRIES IS TOO LARGE"), std::string::npos);
}

}  // namespace
}  // namespace qz::test
