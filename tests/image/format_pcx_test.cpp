// PCX and DCX files: pages saved with "-x" and as DCX pages (new and
// appended) and read back, hand-made files of the layouts the reader takes
// (runs across row ends, padded rows, pages not at (0, 0), data that end
// early), tables of damaged headers, netpbm both ways and ImageMagick's
// page listing of our DCX files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kit/frame_fixture.h"
#include "kit/naive_page.h"
#include "kit/page_regression.h"
#include "kit/pbm.h"
#include "kit/random_page.h"
#include "lib/base/memory.h"
#include "lib/image/io/flex_io.h"
#include "lib/image/io/format_pcx.h"
#include "lib/image/io/image_table.h"
#include "qz40m32.h"
#include "tiff_test_files.h"

namespace qz::test {
namespace {

void put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b.at(at) = static_cast<uint8_t>(v);
  b.at(at + 1) = static_cast<uint8_t>(v >> 8);
}
// Low byte first: 4100 (0x1004) is stored as 04 10 00 00.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get16(const std::vector<uint8_t>& b, size_t at) { return b.at(at) | (b.at(at + 1) << 8); }
// The top byte is made unsigned before its shift: as an int, a byte of 0x80 or more moved up by 24
// would reach the sign bit.
uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
  return b.at(at) | (b.at(at + 1) << 8) | (b.at(at + 2) << 16) | (static_cast<uint32_t>(b.at(at + 3)) << 24);
}

// A one-bit PCX of the page built byte by byte (a 1 bit is white).
struct PcxLayout {
  uint16_t xmin = 0, ymin = 0;
  uint16_t x_dpi = 300, y_dpi = 300;
  uint32_t extra_bytes_per_line = 0;  // padding bytes after each row
  bool runs_across_rows = false;      // one run may code the end of a row and the next row
};

// Packs the page into plain rows first and codes them after, so that the same run coder serves
// rows coded alone and runs that cross row ends. Apart from building files for the reader, its
// output is compared byte for byte with the rows SaveImage writes.
std::vector<uint8_t> pcx_rows(const NaivePage& page, const PcxLayout& s) {
  // A width of 83 needs 11 bytes; with 3 extra bytes a row takes 14. make_pcx must put this same
  // number in the header, or the reader would split the rows in the wrong places.
  const uint32_t bpl = (page.width() + 7) / 8 + s.extra_bytes_per_line;
  std::vector<uint8_t> plain;
  for (uint32_t y = 0; y < page.height(); ++y) {
    // White pixels set bits, so the unused bits of the last byte and the padding bytes stay 0, the
    // value of black. A reader that took them for pixels would show black at the right edge.
    std::vector<uint8_t> row(bpl, 0);
    for (uint32_t x = 0; x < page.width(); ++x) {
      if (!page.get(x, y)) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
    plain.insert(plain.end(), row.begin(), row.end());
  }
  std::vector<uint8_t> coded;
  // Runs coded over the rows (as some writers do) or within each row.
  const size_t span = s.runs_across_rows ? plain.size() : bpl;
  for (size_t start = 0; start < plain.size(); start += span) {
    const size_t end = std::min(plain.size(), start + span);
    for (size_t i = start; i < end;) {
      // A run stops at 63, the most that the six low bits of a count byte hold, so 100 equal bytes
      // become runs of 63 and 37.
      size_t run = 1;
      while (i + run < end && run < 63 && plain[i + run] == plain[i]) ++run;
      // Bytes with both top bits set mark a count, so a lone value of 0xC0 or more needs a count
      // of 1 before it: FF is coded as C1 FF, a lone 12 as itself, three of them as C3 12.
      if (run > 1 || plain[i] >= 0xC0) coded.push_back(static_cast<uint8_t>(0xC0 | run));
      coded.push_back(plain[i]);
      i += run;
    }
  }
  return coded;
}

// Gives a header of 128 bytes, then the coded rows. With the default layout it makes a file that
// the reader takes, and the damage tests start from that and spoil a field or the length.
std::vector<uint8_t> make_pcx(const NaivePage& page, const PcxLayout& s = {}) {
  std::vector<uint8_t> b(128, 0);
  b[0] = 10;
  b[1] = 5;
  b[2] = 1;
  b[3] = 1;
  put16(b, 4, s.xmin);
  put16(b, 6, s.ymin);
  // The corners are inclusive: width 83 at xmin 100 gives an xmax of 182.
  put16(b, 8, s.xmin + page.width() - 1);
  put16(b, 10, s.ymin + page.height() - 1);
  put16(b, 12, s.x_dpi);
  put16(b, 14, s.y_dpi);
  // The second palette entry, bytes 19 to 21, becomes white and the first stays black, in keeping
  // with 1 bits being white.
  b[16 + 3] = b[16 + 4] = b[16 + 5] = 255;
  b[65] = 1;
  put16(b, 66, (page.width() + 7) / 8 + s.extra_bytes_per_line);
  const std::vector<uint8_t> rows = pcx_rows(page, s);
  b.insert(b.end(), rows.begin(), rows.end());
  return b;
}

// A DCX file of the given PCX pages (table entries 1 to n).
std::vector<uint8_t> make_dcx(const std::vector<std::vector<uint8_t>>& pages) {
  // Four bytes of magic and 1024 entries of four bytes make 4100; entries left at 0 hold no page.
  std::vector<uint8_t> b(4100, 0);
  b[0] = 0xB1;
  b[1] = 0x68;
  b[2] = 0xDE;
  b[3] = 0x3A;
  for (size_t i = 0; i < pages.size(); ++i) {
    // The offset is the size before the page is added, so it has to be stored ahead of the insert.
    // The first page lands at 4100.
    put32(b, 4 + 4 * i, static_cast<uint32_t>(b.size()));
    b.insert(b.end(), pages[i].begin(), pages[i].end());
  }
  return b;
}

bool have_tool(const char* name) {
  const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

class PcxFiles : public FileTest {
 protected:
  // Saves the handle with the options, loads the file back (page `page`
  // of a DCX file) and checks pixels, size and resolution.
  void round_trip(int16_t h, const std::string& file, const char* options, int type, const std::string& label,
                  int page = 1) {
    const ImageRecord* r = image_slot(h);
    // An ASSERT that fails in here returns from this helper alone; the calling test carries on
    // with its next step.
    ASSERT_EQ(SaveImage(h, file.c_str(), options), 0) << label << " " << TbError() << shown;
    const std::string load_options = "QZPAGE=" + std::to_string(page);
    int16_t back = TbLoadImage(file.c_str(), load_options.c_str());
    ASSERT_GE(back, 0) << label << " " << TbError() << shown;
    EXPECT_TRUE(same_page(page_of(h), page_of(back))) << label;
    EXPECT_EQ(image_slot(back)->x_resolution, r->x_resolution) << label;
    EXPECT_EQ(image_slot(back)->y_resolution, r->y_resolution) << label;
    EXPECT_EQ(image_slot(back)->file_type, type) << label;
    FreeImage(back);
    // The image behind h is still held at this point, so a count of 0 shows that held images are
    // not work blocks and that save and load released theirs.
    EXPECT_EQ(work_blocks(), 0u) << label;
  }

  // Writes the bytes under one fixed name, whatever they hold: DCX data also go to in.pcx, so the
  // reader has to know the format by its content. A refusal comes back as a negative handle
  // without failing the test, which the damage tables rely on.
  int16_t load(const std::vector<uint8_t>& bytes, const char* options = nullptr) {
    const std::string file = path("in.pcx");
    write_file(file, bytes);
    return TbLoadImage(file.c_str(), options);
  }

  // For callers that need the pixels and not the handle, which is freed here. A failed load fails
  // the test and gives an empty page, so the caller's comparison still runs.
  NaivePage load_page(const std::vector<uint8_t>& bytes, const char* options = nullptr) {
    int16_t h = load(bytes, options);
    EXPECT_GE(h, 0) << TbError() << shown;
    if (h < 0) return NaivePage();
    NaivePage page = page_of(h);
    FreeImage(h);
    return page;
  }
};

// ---- PCX -------------------------------------------------------------------

TEST_F(PcxFiles, RandomPagesRoundTripWithTheirResolution) {
  struct Case {
    uint32_t width, height;
    uint16_t x_dpi, y_dpi;
    PageStyle style;
  };
  // Noise makes bytes of 0xC0 and more standing alone; long runs make runs
  // of more than 63 bytes; 200 x 100 is kept as it is.
  const Case cases[] = {{1, 1, 300, 300, PageStyle::Mixed},      {7, 5, 200, 200, PageStyle::Noise},
                        {8, 9, 200, 100, PageStyle::Noise},      {9, 40, 204, 196, PageStyle::LongRuns},
                        {505, 64, 600, 600, PageStyle::Mixed},   {2000, 30, 72, 72, PageStyle::LongRuns},
                        {32767, 4, 400, 400, PageStyle::Noise},  {4099, 50, 300, 300, PageStyle::Text}};
  for (const Case& c : cases) {
    const NaivePage page = random_page(c.width, c.height, c.width * 17 + c.height, c.style);
    int16_t h = handle_of(page);
    image_slot(h)->x_resolution = c.x_dpi;
    image_slot(h)->y_resolution = c.y_dpi;
    const std::string label = std::to_string(c.width) + "x" + std::to_string(c.height);
    round_trip(h, path("page.pcx"), "-x", 6, label);
    const std::vector<uint8_t> f = read_file(path("page.pcx"));
    ASSERT_GT(f.size(), 128u) << label;
    EXPECT_EQ(f[0], 10) << label;
    EXPECT_EQ(f[1], 5) << label;
    EXPECT_EQ(f[2], 1) << label;
    EXPECT_EQ(f[3], 1) << label;
    EXPECT_EQ(f[65], 1) << label;
    EXPECT_EQ(get16(f, 4), 0u) << label;
    EXPECT_EQ(get16(f, 8), c.width - 1) << label;
    EXPECT_EQ(get16(f, 10), c.height - 1) << label;
    EXPECT_EQ(get16(f, 12), c.x_dpi) << label;
    EXPECT_EQ(get16(f, 14), c.y_dpi) << label;
    // The row length is not rounded up to an even number: width 1 gives 1 byte and width 4099
    // gives 513.
    EXPECT_EQ(get16(f, 66), (c.width + 7) / 8) << label;
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 16, f.begin() + 22), (std::vector<uint8_t>{0, 0, 0, 255, 255, 255}))
        << label;
    // Every row is coded on its own: the rows are our hand coder's.
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 128, f.end()), pcx_rows(page, {})) << label;
    FreeImage(h);
  }
}

TEST_F(PcxFiles, HeaderResolutionsAsATable) {
  struct Case {
    int h, v, x, y;
  };
  // Equal values stay as they are and two zeros read as 300. Unequal ones become 75 x 75 unless
  // they lie near 200 x 100: 190 x 90 and 210 x 110 still pass, 211 x 100 and 200 x 111 do not.
  const Case cases[] = {{300, 300, 300, 300}, {300, 100, 75, 75},   {200, 100, 200, 100}, {200, 200, 200, 200},
                        {190, 90, 190, 90},   {210, 110, 210, 110}, {211, 100, 75, 75},   {200, 111, 75, 75},
                        {200, 150, 75, 75},   {0, 0, 300, 300},     {0, 300, 75, 75},     {72, 72, 72, 72}};
  const NaivePage page = random_page(20, 6, 1, PageStyle::Mixed);
  for (const Case& c : cases) {
    int x = 0, y = 0;
    pcx_resolution(c.h, c.v, &x, &y);
    EXPECT_EQ(x, c.x) << c.h << " x " << c.v;
    EXPECT_EQ(y, c.y) << c.h << " x " << c.v;
    // Read from a file, and saved back: the header's own values stay when
    // they read as the image's resolution.
    PcxLayout s;
    s.x_dpi = static_cast<uint16_t>(c.h);
    s.y_dpi = static_cast<uint16_t>(c.v);
    int16_t h = load(make_pcx(page, s));
    ASSERT_GE(h, 0) << shown;
    EXPECT_EQ(image_slot(h)->x_resolution, c.x);
    EXPECT_EQ(image_slot(h)->y_resolution, c.y);
    // 300 x 100 is a telling row: the image says 75 x 75 and the reload agrees, yet the header
    // checked next must still hold 300 and 100.
    round_trip(h, path("again.pcx"), nullptr, 6, "resolution " + std::to_string(c.h) + " x " + std::to_string(c.v));
    const std::vector<uint8_t> f = read_file(path("again.pcx"));
    EXPECT_EQ(get16(f, 12), static_cast<uint32_t>(c.h));
    EXPECT_EQ(get16(f, 14), static_cast<uint32_t>(c.v));
    FreeImage(h);
  }
}

TEST_F(PcxFiles, CorpusPagesRoundTripAsPcxAndAsDcxPages) {
  const std::string dcx = path("corpus.dcx");
  int pages = 0;
  // The loaded pages stay open to the end, to be compared with the finished DCX file once later
  // appends have had their chance to disturb earlier pages.
  std::vector<int16_t> handles;
  if (present_corpus_pages().empty()) GTEST_SKIP() << kNoSharedPages;
  for (const std::string& id : present_corpus_pages()) {
    int16_t h = TbLoadImage(page_file(id).c_str(), nullptr);
    ASSERT_GE(h, 0) << id << shown;
    round_trip(h, path("corpus.pcx"), "-x", 6, id);
    // Each page joins the DCX file as the next page.
    image_slot(h)->file_type = 7;
    ++pages;
    round_trip(h, dcx, "APPEND=1", 7, id + " as DCX page", pages);
    handles.push_back(h);
  }
  // Every page is still where it was put.
  const std::vector<uint8_t> f = read_file(dcx);
  for (int p = 1; p <= pages; ++p) {
    const std::string options = "QZPAGE=" + std::to_string(p);
    int16_t back = TbLoadImage(dcx.c_str(), options.c_str());
    ASSERT_GE(back, 0) << p << shown;
    EXPECT_TRUE(same_page(page_of(handles[p - 1]), page_of(back))) << p;
    EXPECT_EQ(TbMorePages(back), p < pages ? 1 : 0) << p;
    FreeImage(back);
    // The table starts at byte 4, so page p has its entry at 4 + 4 * (p - 1), which is 4 * p.
    EXPECT_NE(get32(f, 4 * p), 0u);
  }
  // The entry after the last page stays 0 and so ends the list.
  EXPECT_EQ(get32(f, 4 * (pages + 1)), 0u);
  for (int16_t h : handles) FreeImage(h);
}

TEST_F(PcxFiles, LayoutsOfTheReaderAsATable) {
  // 83 pixels leave 5 unused bits in the eleventh byte, so these layouts also test that bits
  // beyond the width are ignored.
  const NaivePage page = random_page(83, 29, 12, PageStyle::LongRuns);
  PcxLayout across;
  across.runs_across_rows = true;
  PcxLayout padded;
  padded.extra_bytes_per_line = 3;
  PcxLayout padded_across = padded;
  padded_across.runs_across_rows = true;
  PcxLayout offset;
  offset.xmin = 100;
  offset.ymin = 7;
  const struct {
    const char* name;
    PcxLayout layout;
  } cases[] = {{"rows coded alone", {}},
               {"runs across row ends", across},
               {"rows padded to more bytes", padded},
               {"padded rows, runs across row ends", padded_across},
               {"page at (100, 7)", offset}};
  for (const auto& c : cases) {
    int16_t h = load(make_pcx(page, c.layout));
    ASSERT_GE(h, 0) << c.name << shown;
    EXPECT_TRUE(same_page(page, page_of(h))) << c.name;
    EXPECT_EQ(image_slot(h)->file_type, 6) << c.name;
    // Saved back with the header it came with: the page starts at (0, 0)
    // and keeps its size.
    round_trip(h, path("back.pcx"), nullptr, 6, c.name);
    FreeImage(h);
  }
  // A lone white page (all bytes 0xFF, runs of 63 crossing every row).
  const NaivePage white(1000, 50);
  // A row is 125 bytes of 0xFF with no spare bits, 6250 in all. Coded across the rows they become
  // 99 runs of 63 and one of 13, and since 125 is not a multiple of 63 the runs keep ending at
  // different places in the rows.
  PcxLayout s;
  s.runs_across_rows = true;
  EXPECT_TRUE(same_page(white, load_page(make_pcx(white, s))));
}

TEST_F(PcxFiles, DataThatEndEarlyEndThePageWithTheRowsRead) {
  const NaivePage page = random_page(64, 40, 8, PageStyle::Noise);
  const std::vector<uint8_t> whole = make_pcx(page);
  // Cut after the bytes of 25 rows plus part of the 26th: 25 rows stay.
  size_t at = 128;
  size_t rows = 0;
  std::vector<uint8_t> row_ends;
  {
    // Walks the coded bytes as a reader would, adding up decoded bytes without storing them, 8 to
    // a row. Runs stop at row ends in this layout, so the walk halts exactly where row 26 begins.
    std::vector<uint8_t> coded(whole.begin() + 128, whole.end());
    size_t produced = 0, i = 0;
    while (i < coded.size() && rows < 25) {
      if ((coded[i] & 0xC0) == 0xC0) {
        produced += coded[i] & 0x3F;
        i += 2;
      } else {
        ++produced;
        ++i;
      }
      rows = produced / 8;
    }
    at += i;
  }
  ASSERT_EQ(rows, 25u);
  // The extra bytes begin row 26 without completing it, and a row begun is not kept.
  for (size_t extra : {size_t{0}, size_t{1}, size_t{3}}) {
    std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(at + extra));
    shown.clear();
    NaivePage want(64, 0);
    for (uint32_t y = 0; y < 25; ++y) want.add_row(page.row(y));
    EXPECT_TRUE(same_page(want, load_page(cut))) << extra;
    EXPECT_NE(shown.find("IMAGE LENGTH ERROR: READ 25 LINES OUT OF 40"), std::string::npos) << shown;
  }
  // A count byte at the very end, its value missing: the byte reader's end
  // of data is not a byte of 0xFF.
  std::vector<uint8_t> dangling(whole.begin(), whole.begin() + static_cast<long>(at));
  dangling.push_back(0xC5);
  NaivePage want(64, 0);
  for (uint32_t y = 0; y < 25; ++y) want.add_row(page.row(y));
  EXPECT_TRUE(same_page(want, load_page(dangling)));
  // Fewer than 10 rows short: kept without a message.
  std::vector<uint8_t> one_short = make_pcx(random_page(8, 12, 2, PageStyle::Noise));
  one_short.pop_back();
  shown.clear();
  EXPECT_EQ(load_page(one_short).height(), 11u);
  EXPECT_EQ(shown.find("IMAGE LENGTH ERROR"), std::string::npos) << shown;
}

TEST_F(PcxFiles, DamagedHeadersAreRefusedWithCodeAndText) {
  const NaivePage page = random_page(40, 10, 3, PageStyle::Mixed);
  const std::vector<uint8_t> good = make_pcx(page);
  auto with = [&](auto change) {
    std::vector<uint8_t> b = good;
    change(b);
    return b;
  };
  struct Damage {
    const char* name;
    std::vector<uint8_t> bytes;
    int code;
    const char* text;
  };
  // Width 32768 comes with 4096 bytes per line, enough for it, so the refusal is about the size.
  // An xmax or ymax of 65535 from an origin of 0 makes 65536, which a 16-bit sum would turn into
  // 0. The corner rows raise xmin to 50 above an xmax of 39, and ymin to 10 above a ymax of 9; 4
  // bytes per line hold 32 of the 40 pixels.
  const std::vector<Damage> table = {
      {"first 16 bytes cut", std::vector<uint8_t>(good.begin(), good.begin() + 15), 4014, "Error: Header corrupt"},
      {"palette cut", std::vector<uint8_t>(good.begin(), good.begin() + 40), 4014,
       "Error: Unable to read complete header"},
      {"header end cut", std::vector<uint8_t>(good.begin(), good.begin() + 127), 4014,
       "Error: Unable to read complete header"},
      {"2 bits a pixel", with([](auto& b) { b[3] = 2; }), 4014, "Error: This image has more than 2 colors"},
      {"8 bits a pixel", with([](auto& b) { b[3] = 8; }), 4014, "Error: This image has more than 2 colors"},
      {"4 planes", with([](auto& b) { b[65] = 4; }), 4014, "Error: This image has more than 2 colors"},
      {"xmax below xmin", with([](auto& b) { put16(b, 4, 50); }), 4014, "Error: Header corrupt"},
      {"ymax below ymin", with([](auto& b) { put16(b, 6, 10); }), 4014, "Error: Header corrupt"},
      {"bytes per line below the width", with([](auto& b) { put16(b, 66, 4); }), 4014, "Error: Header corrupt"},
      {"bytes per line 0", with([](auto& b) { put16(b, 66, 0); }), 4014, "Error: Header corrupt"},
      {"width 32768", with([](auto& b) { put16(b, 8, 32767); put16(b, 66, 4096); }), 4014, "Image is too large."},
      {"width 65536", with([](auto& b) { put16(b, 8, 65535); put16(b, 66, 65535); }), 4014, "Image is too large."},
      {"height 65536", with([](auto& b) { put16(b, 10, 65535); }), 4014, "Image is too large."},
      {"no rows", std::vector<uint8_t>(good.begin(), good.begin() + 128), 4014, "NO IMAGE"},
      {"a count without its byte", with([](auto& b) { b.resize(128); b.push_back(0xC3); }), 4014, "NO IMAGE"},
  };
  for (const Damage& d : table) {
    shown.clear();
    EXPECT_EQ(load(d.bytes), -1) << d.name;
    EXPECT_EQ(TbError(), d.code) << d.name;
    EXPECT_NE(shown.find(d.text), std::string::npos) << d.name << ": " << shown;
    EXPECT_EQ(work_blocks(), 0u) << d.name;
    // The first handles must be free after a refusal: a load that failed late could otherwise
    // leave an image taken.
    for (int h = 0; h < 5; ++h) EXPECT_FALSE(valid_handle(h)) << d.name;
  }
}

TEST_F(PcxFiles, AFailedSaveLeavesTheOldFileAndAppendIsRefused) {
  const NaivePage page = random_page(300, 80, 4, PageStyle::Noise);
  int16_t h = handle_of(page), o = handle_of(random_page(50, 20, 5, PageStyle::Text));
  const std::string target = path("old.pcx");
  ASSERT_EQ(SaveImage(o, target.c_str(), "-x"), 0);
  const std::vector<uint8_t> old_bytes = read_file(target);
  // The counts lie around the 128 bytes of the header and, with 2000, among the rows, whose 80 x
  // 38 bytes come to 3040 before coding. The old file is thus checked against failures early, near
  // the header's end and in the data.
  for (long n : {0L, 10L, 127L, 128L, 129L, 2000L}) {
    flex_fail_writes_after(n);
    EXPECT_EQ(SaveImage(h, target.c_str(), "-x"), -1) << n;
    // Turned off before anything else is done. The check above is an EXPECT, which goes on after a
    // failure, so the setting does not leak into later saves.
    flex_fail_writes_after(-1);
    EXPECT_EQ(TbError(), 4004) << n;
    EXPECT_EQ(read_file(target), old_bytes) << n;
  }
  shown.clear();
  EXPECT_EQ(SaveImage(h, target.c_str(), "APPEND=1 -x"), -1);
  EXPECT_EQ(TbError(), 4004);
  EXPECT_NE(shown.find("A PCX FILE HOLDS ONE PAGE"), std::string::npos) << shown;
  EXPECT_EQ(read_file(target), old_bytes);
  EXPECT_TRUE(same_page(page, page_of(h)));
  FreeImage(h);
  FreeImage(o);
}

TEST_F(PcxFiles, NetpbmReadsOursAndWeReadItsPcx) {
  if (!have_tool("pcxtoppm") || !have_tool("ppmtopcx")) GTEST_SKIP() << "netpbm is not installed";
  for (uint32_t width : {1u, 13u, 64u, 1001u}) {
    const NaivePage page = random_page(width, 37, width, PageStyle::Mixed);
    int16_t h = handle_of(page);
    ASSERT_EQ(SaveImage(h, path("ours.pcx").c_str(), "-x"), 0);
    FreeImage(h);
    // pgmtopbm dithers unless told otherwise; -threshold makes each gray value plain black or
    // white, so the pixels can be compared one for one.
    const std::string to_pbm = "pcxtoppm '" + path("ours.pcx") + "' 2>/dev/null | ppmtopgm | pgmtopbm -threshold > '" +
                               path("ours.pbm") + "'";
    ASSERT_EQ(std::system(to_pbm.c_str()), 0);
    NaivePage seen;
    std::string why;
    ASSERT_TRUE(read_pbm(path("ours.pbm"), seen, &why)) << why;
    EXPECT_TRUE(same_page(page, seen)) << "pcxtoppm's reading of our PCX, width " << width;

    ASSERT_TRUE(write_pbm(path("page.pbm"), page, &why)) << why;
    const std::string to_pcx = "ppmtopcx '" + path("page.pbm") + "' > '" + path("netpbm.pcx") + "' 2>/dev/null";
    ASSERT_EQ(std::system(to_pcx.c_str()), 0);
    EXPECT_TRUE(same_page(page, load_page(read_file(path("netpbm.pcx"))))) << "our reading of ppmtopcx, width " << width;
  }
}

// Read hooks over the real file (one descriptor per open).
int32_t hook_open(const char* name, int32_t, int32_t) { return ::open(name, O_RDONLY); }
int32_t hook_close(int32_t file) { return ::close(file); }
int32_t hook_read(int32_t file, void* buffer, int32_t count) {
  return static_cast<int32_t>(::read(file, buffer, static_cast<size_t>(count)));
}
int32_t hook_seek(int32_t file, int32_t offset, int32_t origin) {
  return static_cast<int32_t>(::lseek(file, offset, origin));
}

TEST_F(PcxFiles, PagesReadFromCallerMemoryAndThroughTheCallerHooks) {
  // The rows are read through the reader's own open file, whatever it
  // reaches: the preloaded blocks or the caller's hooks.
  const NaivePage p1 = random_page(77, 30, 1, PageStyle::Mixed);
  const NaivePage p2 = random_page(120, 44, 2, PageStyle::Noise);
  const std::vector<uint8_t> pcx = make_pcx(p2);
  const std::vector<uint8_t> dcx = make_dcx({make_pcx(p1), make_pcx(p2)});
  // Both inputs are asked for page 2. In the DCX file that is p2; the PCX file holds p2 alone and
  // the number makes no difference, so one expectation serves both.
  for (const auto* bytes : {&pcx, &dcx}) {
    ASSERT_EQ(PreFlexImage(bytes->data(), static_cast<int32_t>(bytes->size())), 0);
    int16_t h = TbLoadImage("preloaded", "PREFLEX=1 QZPAGE=2");
    ASSERT_GE(h, 0) << TbError() << shown;
    EXPECT_TRUE(same_page(p2, page_of(h)));
    FreeImage(h);
  }
  FlexOpenInit(hook_open);
  FlexCloseInit(hook_close);
  FlexReadInit(hook_read);
  FlexLseekInit(hook_seek);
  write_file(path("hooked.dcx"), dcx);
  int16_t h = TbLoadImage(path("hooked.dcx").c_str(), "FLEX_READ=1 QZPAGE=2");
  ASSERT_GE(h, 0) << TbError() << shown;
  EXPECT_TRUE(same_page(p2, page_of(h)));
  FreeImage(h);
}

TEST_F(PcxFiles, HeldHeadersGoWithTheirImages) {
  // Each image keeps the header of its file; freeing the images, saving in
  // another format and failing loads leave no block behind.
  const NaivePage page = random_page(60, 20, 4, PageStyle::Mixed);
  int16_t t = handle_of(page);
  ASSERT_EQ(SaveImage(t, path("p.bmp").c_str(), "-b"), 0);
  ASSERT_EQ(SaveImage(t, path("p.pcx").c_str(), "-x"), 0);
  FreeImage(t);
  write_file(path("p.dcx"), make_dcx({make_pcx(page), make_pcx(page)}));
  // Taken once the temporary image is gone, as the level the count must come back to at the end.
  const size_t kept_before = mem_count_blocks_with_id(kKeepId);
  std::vector<int16_t> handles;
  // PCX and BMP come twice and all five images are open at once, so headers of one format and of
  // different ones exist side by side.
  for (const char* name : {"p.bmp", "p.pcx", "p.dcx", "p.bmp", "p.pcx"}) {
    int16_t h = TbLoadImage(path(name).c_str(), nullptr);
    ASSERT_GE(h, 0) << name << shown;
    handles.push_back(h);
  }
  // Saved in another format and back: each save writes the page it holds.
  ASSERT_EQ(SaveImage(handles[0], path("q.pcx").c_str(), "-x"), 0);
  ASSERT_EQ(SaveImage(handles[1], path("q.bmp").c_str(), "-b"), 0);
  ASSERT_EQ(SaveImage(handles[2], path("q.tif").c_str(), "-t4"), 0);
  ASSERT_EQ(SaveImage(handles[2], path("q.dcx").c_str(), "-t4"), 0);  // a TIFF named .dcx
  // Both inputs start with a known format's mark and stop at once, at 3 and at 2 bytes, so the
  // load gives up early with five images still held.
  EXPECT_EQ(load(std::vector<uint8_t>{'B', 'M', 1}), -1);
  EXPECT_EQ(load(std::vector<uint8_t>{0x0A, 5}), -1);
  for (const char* name : {"q.pcx", "q.bmp", "q.tif", "q.dcx"}) {
    int16_t h = TbLoadImage(path(name).c_str(), nullptr);
    ASSERT_GE(h, 0) << name << shown;
    EXPECT_TRUE(same_page(page, page_of(h))) << name;
    FreeImage(h);
  }
  for (int16_t h : handles) FreeImage(h);
  EXPECT_EQ(mem_count_blocks_with_id(kKeepId), kept_before);
}

// ---- DCX -------------------------------------------------------------------

TEST_F(PcxFiles, DcxPagesAreFoundByNumberWithTheMorePagesWord) {
  const NaivePage p1 = random_page(90, 30, 1, PageStyle::Mixed);
  const NaivePage p2 = random_page(45, 61, 2, PageStyle::Noise);
  const NaivePage p3 = random_page(300, 5, 3, PageStyle::Text);
  const std::vector<uint8_t> f = make_dcx({make_pcx(p1), make_pcx(p2), make_pcx(p3)});
  // No option, 0 and a negative number all read page 1. The more-pages word is 1 while a page
  // follows, so page 3 gives 0.
  const struct {
    const char* options;
    const NaivePage* page;
    int more;
  } cases[] = {{nullptr, &p1, 1},         {"QZPAGE=0", &p1, 1}, {"QZPAGE=-4", &p1, 1},
               {"QZPAGE=1", &p1, 1},      {"QZPAGE=2", &p2, 1}, {"QZPAGE=3", &p3, 0}};
  for (const auto& c : cases) {
    shown.clear();
    int16_t h = load(f, c.options);
    ASSERT_GE(h, 0) << (c.options ? c.options : "none") << shown;
    EXPECT_TRUE(same_page(*c.page, page_of(h)));
    EXPECT_EQ(TbMorePages(h), c.more) << (c.options ? c.options : "none");
    EXPECT_EQ(image_slot(h)->file_type, 7);
    FreeImage(h);
  }
  // Page 2 of 2: the last page, no more pages.
  int16_t last = load(make_dcx({make_pcx(p1), make_pcx(p2)}), "QZPAGE=2");
  ASSERT_GE(last, 0) << shown;
  EXPECT_TRUE(same_page(p2, page_of(last)));
  EXPECT_EQ(TbMorePages(last), 0);
  FreeImage(last);
  // Past the last page, and past what any table holds (silently).
  shown.clear();
  EXPECT_EQ(load(f, "QZPAGE=4"), -1);
  EXPECT_EQ(TbError(), 4003);
  EXPECT_NE(shown.find("\nPAGE 4 NOT FOUND IN DCX FILE "), std::string::npos) << shown;
  shown.clear();
  // The table has 1024 entries and the last one stays 0 as the end mark, so 1023 is the highest
  // page there can be. Number 1024 gets the same code but no message.
  EXPECT_EQ(load(f, "QZPAGE=1024"), -1);
  EXPECT_EQ(TbError(), 4003);
  EXPECT_EQ(shown.find("NOT FOUND"), std::string::npos) << shown;
  // A TIFF read after it does not take its more-pages word, nor the other
  // way round.
  int16_t t = handle_of(p1);
  ASSERT_EQ(SaveImage(t, path("one.tif").c_str(), "-t4"), 0);
  FreeImage(t);
  // The DCX image stays open while the TIFF is loaded, so a more-pages word shared between them
  // would show up as 1 for the TIFF.
  int16_t h = load(f, "QZPAGE=2");
  EXPECT_EQ(TbMorePages(h), 1);
  int16_t single = TbLoadImage(path("one.tif").c_str(), nullptr);
  EXPECT_EQ(TbMorePages(single), 0);
  FreeImage(single);
  FreeImage(h);
}

TEST_F(PcxFiles, AppendedDcxPagesFillTheTableInOrder) {
  const NaivePage pages[] = {random_page(100, 20, 1, PageStyle::Mixed), random_page(33, 70, 2, PageStyle::Noise),
                             random_page(700, 9, 3, PageStyle::LongRuns)};
  const std::string target = path("three.dcx");
  // The file does not exist at first: the first append creates it with its table and the next two
  // add to it.
  for (const NaivePage& p : pages) {
    int16_t h = handle_of(p);
    image_slot(h)->file_type = 7;
    ASSERT_EQ(SaveImage(h, target.c_str(), "APPEND=1"), 0) << shown;
    FreeImage(h);
  }
  const std::vector<uint8_t> f = read_file(target);
  ASSERT_GE(f.size(), 4100u);
  EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + 4), (std::vector<uint8_t>{0xB1, 0x68, 0xDE, 0x3A}));
  EXPECT_EQ(get32(f, 4), 4100u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(get32(f, 4 + 4 * i), 0u) << i;
    EXPECT_EQ(f.at(get32(f, 4 + 4 * i)), 10) << i;  // a PCX header begins there
  }
  for (int i = 3; i < 1024; ++i) ASSERT_EQ(get32(f, 4 + 4 * i), 0u) << i;
  for (int n = 1; n <= 3; ++n) {
    const std::string options = "QZPAGE=" + std::to_string(n);
    EXPECT_TRUE(same_page(pages[n - 1], load_page(f, options.c_str()))) << n;
  }
  // Without APPEND the file is a new one of one page.
  int16_t h = handle_of(pages[1]);
  image_slot(h)->file_type = 7;
  ASSERT_EQ(SaveImage(h, target.c_str(), nullptr), 0);
  const std::vector<uint8_t> single = read_file(target);
  EXPECT_EQ(get32(single, 4), 4100u);
  EXPECT_EQ(get32(single, 8), 0u);
  // ImageMagick lists the pages and their sizes.
  if (have_tool("identify")) {
    // The save above left a single page at this path, so the three-page bytes are put back for
    // identify to list.
    write_file(path("three.dcx"), f);
    const std::string command = "identify -format '%w %h\\n' '" + path("three.dcx") + "' > '" + path("list.txt") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::vector<uint8_t> list = read_file(path("list.txt"));
    EXPECT_EQ(std::string(list.begin(), list.end()), "100 20\n33 70\n700 9\n");
  }
  FreeImage(h);
}

TEST_F(PcxFiles, AFullDcxTableRefusesThePageAndLeavesTheFile) {
  const NaivePage page = random_page(20, 4, 1, PageStyle::Mixed);
  const std::vector<uint8_t> one = make_pcx(page);
  // Entries 1 to n all name the same page.
  auto table_of = [&](int used) {
    std::vector<uint8_t> f = make_dcx({one});
    for (int i = 0; i < used; ++i) put32(f, 4 + 4 * i, 4100);
    return f;
  };
  int16_t h = handle_of(random_page(31, 7, 9, PageStyle::Noise));
  image_slot(h)->file_type = 7;
  const std::string target = path("full.dcx");
  // 1023 used entries leave entry 1024 as the end mark, so there is no room although one entry is
  // still 0.
  write_file(target, table_of(1023));
  const std::vector<uint8_t> before = read_file(target);
  shown.clear();
  EXPECT_EQ(SaveImage(h, target.c_str(), "APPEND=1"), -1);
  EXPECT_EQ(TbError(), 4004);
  EXPECT_NE(shown.find("\nTHE DCX FILE HOLDS 1023 PAGES: NO PAGE CAN BE ADDED"), std::string::npos) << shown;
  EXPECT_EQ(read_file(target), before);
  // With one entry free the page becomes page 1023, which the reader finds;
  // the last entry stays 0.
  write_file(target, table_of(1022));
  ASSERT_EQ(SaveImage(h, target.c_str(), "APPEND=1"), 0) << shown;
  const std::vector<uint8_t> f = read_file(target);
  // Byte 4092 is the entry of page 1023; the new page begins where the old file ended.
  EXPECT_EQ(get32(f, 4 + 4 * 1022), before.size());
  EXPECT_EQ(get32(f, 4 + 4 * 1023), 0u);
  int16_t back = load(f, "QZPAGE=1023");
  ASSERT_GE(back, 0) << shown;
  EXPECT_TRUE(same_page(page_of(h), page_of(back)));
  EXPECT_EQ(TbMorePages(back), 0);
  FreeImage(back);
  FreeImage(h);
}

TEST_F(PcxFiles, AppendingToWhatIsNotADcxFileIsRefusedAndAFailedAppendIsUndone) {
  const NaivePage page = random_page(64, 16, 6, PageStyle::Mixed);
  int16_t h = handle_of(page);
  ASSERT_EQ(SaveImage(h, path("page.tif").c_str(), "-t4"), 0);
  image_slot(h)->file_type = 7;
  std::vector<uint8_t> short_dcx = make_dcx({make_pcx(page)});
  short_dcx.resize(4099);
  // The 5000 zero bytes are long enough for a table, which leaves the missing magic as the reason
  // to refuse them.
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {{"a TIFF file", read_file(path("page.tif"))},
               {"a PCX file", make_pcx(page)},
               {"the DCX magic and a cut table", short_dcx},
               {"a table without the magic", std::vector<uint8_t>(5000, 0)}};
  for (const auto& c : cases) {
    const std::string target = path("not.dcx");
    write_file(target, c.bytes);
    shown.clear();
    EXPECT_EQ(SaveImage(h, target.c_str(), "APPEND=1"), -1) << c.name;
    EXPECT_EQ(TbError(), 4004) << c.name;
    EXPECT_NE(shown.find("IT IS NOT A DCX FILE"), std::string::npos) << c.name << ": " << shown;
    EXPECT_EQ(read_file(target), c.bytes) << c.name;
  }
  // A write that fails half way leaves the old DCX file byte for byte.
  const std::string target = path("two.dcx");
  write_file(target, make_dcx({make_pcx(page), make_pcx(page)}));
  const std::vector<uint8_t> before = read_file(target);
  // Counts of 0 and 1 fail near the start; the new page is 128 bytes of header and 16 rows of 8
  // bytes before coding, so 128 and 200 fail further into it.
  for (long n : {0L, 1L, 128L, 200L}) {
    flex_fail_writes_after(n);
    EXPECT_EQ(SaveImage(h, target.c_str(), "APPEND=1"), -1) << n;
    flex_fail_writes_after(-1);
    EXPECT_EQ(TbError(), 4004) << n;
    EXPECT_EQ(read_file(target), before) << n;
  }
  ASSERT_EQ(SaveImage(h, target.c_str(), "APPEND=1"), 0);
  EXPECT_TRUE(same_page(page, load_page(read_file(target), "QZPAGE=3")));
  FreeImage(h);
}

TEST_F(PcxFiles, DamagedDcxFilesAreRefusedWithCodeAndText) {
  const NaivePage page = random_page(40, 10, 3, PageStyle::Mixed);
  const std::vector<uint8_t> good = make_dcx({make_pcx(page)});
  auto with = [&](auto change) {
    std::vector<uint8_t> b = good;
    change(b);
    return b;
  };
  struct Damage {
    const char* name;
    std::vector<uint8_t> bytes;
    int code;
    const char* text;
  };
  // The cuts run down the file: 7 bytes end inside the first table entry, 4160 inside the page's
  // header, and 4228 right after it. An entry of 0 reads as no page with code 4003, while an entry
  // beyond the end of the file is a damaged header with code 4014.
  const std::vector<Damage> table = {
      {"magic only", std::vector<uint8_t>(good.begin(), good.begin() + 4), 4003, "\nPAGE 1 NOT FOUND IN DCX FILE "},
      {"table cut", std::vector<uint8_t>(good.begin(), good.begin() + 7), 4003, "\nPAGE 1 NOT FOUND IN DCX FILE "},
      {"no first page", with([](auto& b) { put32(b, 4, 0); }), 4003, "\nPAGE 1 NOT FOUND IN DCX FILE "},
      {"page past the end", with([](auto& b) { put32(b, 4, 0x7FFFFFF0u); }), 4014, "Error: Header corrupt"},
      {"page header cut", std::vector<uint8_t>(good.begin(), good.begin() + 4100 + 60), 4014,
       "Error: Unable to read complete header"},
      {"page of 8 bits", with([](auto& b) { b[4100 + 3] = 8; }), 4014, "Error: This image has more than 2 colors"},
      {"page too wide", with([](auto& b) { put16(b, 4100 + 8, 40000); put16(b, 4100 + 66, 5000); }), 4014,
       "Image is too large."},
      {"page without rows", std::vector<uint8_t>(good.begin(), good.begin() + 4100 + 128), 4014, "NO IMAGE"},
  };
  for (const Damage& d : table) {
    shown.clear();
    EXPECT_EQ(load(d.bytes), -1) << d.name;
    EXPECT_EQ(TbError(), d.code) << d.name;
    EXPECT_NE(shown.find(d.text), std::string::npos) << d.name << ": " << shown;
    EXPECT_EQ(work_blocks(), 0u) << d.name;
    for (int h = 0; h < 5; ++h) EXPECT_FALSE(valid_handle(h)) << d.name;
  }
}

}  // namespace
}  // namespace qz::test
