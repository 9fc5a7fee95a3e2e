// Annotation files: names, the record and header lines as written and
// read, per-page loading and saving beside the image, and the records of
// an image file's annotation tag.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "display/view/annotations.h"
#include "display/engine/detect.h"
#include "display/view/rect_list.h"
#include "tiff_writer.h"

namespace {

namespace fs = std::filesystem;
using qzd::AnnotationRecord;
using qzd::AnnotationSet;

// Annotations are attached to an image handle, so the tests need an image even when its pixels do
// not matter. EXPECT is used because ASSERT cannot stand in a function that returns a value.
qzd::Handle blank() {
  const int32_t params[] = {2010, 100, 2005, 100, 3999};
  qzd::Handle out = 0;
  EXPECT_EQ(qzd::create_image(qzd::kTypePlain3, 0, 0, &out, params), 0);
  return out;
}

// An image and its annotations, freed in order.
struct Annotated {
  // Members are initialised in the order they are declared, so the handle has to stand before the
  // set that is built on it.
  qzd::Handle h = blank();
  std::unique_ptr<AnnotationSet> set = std::make_unique<AnnotationSet>(h);
  // The set is reset by hand because members are destroyed after the destructor's body, which
  // would be after the image had been freed.
  ~Annotated() {
    set.reset();
    qzd::free_image(h);
  }
};

// mkdtemp writes the unique name over the X's in place, so it is given the string's own buffer.
// Tests running at the same time therefore get separate directories.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string t = (fs::temp_directory_path() / "qz_ann_XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  // remove_all takes away links themselves and does not follow them.
  ~TempDir() { fs::remove_all(path); }
};

// Binary mode keeps "\r\n" and control bytes as they are. A file that cannot be opened comes back
// as an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
// The stream is a temporary, so the file is flushed and closed by the end of the statement and can
// be read at once by the next step.
void spill(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

// The flags are 1, 0, 1 and the sizes and colours all differ, so two fields swapped by the writer
// or the reader show up in the comparisons.
AnnotationRecord rect_record() {
  AnnotationRecord r;
  r.kind = qzd::kAnnRectangle;
  r.name = "box";
  r.x = 10, r.y = 20, r.width = 30, r.height = 40;
  r.border_colour = 0x0000FF, r.border_width = 2, r.fill_colour = 0x00FFFF;
  r.link_kind = qzd::kLinkHyper, r.hyperlink = "http://x";
  r.transparent = 1, r.flag_three = 0, r.merge = 1;
  return r;
}

TEST(AnnotationNames, FileNameTable) {
  // The last extension of the last path part is replaced, so the dot in the directory "b.c" does
  // not count and "page.x.tif" keeps its ".x". A file prefix is matched in either case and taken
  // off, and "c|" becomes "c:". An http name has no annotation file and gives an empty string.
  const struct {
    const char* image;
    const char* ann;
  } cases[] = {
      {"C:/scans/page.tif", "C:/scans/page.ANN"},
      {"page", "page.ANN"},
      {"page.tif", "page.ANN"},
      {"/a/b.c/page", "/a/b.c/page.ANN"},
      {"/a/b.c/page.x.tif", "/a/b.c/page.x.ANN"},
      {"FILE:///c|/x/p.tif", "c:/x/p.ANN"},
      {"file:///tmp/p.tif", "tmp/p.ANN"},
      {"http://host/p.tif", ""},
      {"HTTP://host/p.tif", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(qzd::annotation_file_name(c.image), c.ann) << c.image;
}

// The writer's line of each kind, byte for byte.
TEST(AnnotationLines, WriterLinesExact) {
  AnnotationRecord b = rect_record();
  // The literals are split after each \x01 because a hex escape takes in the hex digits that
  // follow: "\x01A" would be the single byte 0x1A. The three letters after the link kind are
  // transparent, flag_three and merge, here T, F, T.
  EXPECT_EQ(qzd::record_line(b, '\x01'),
            "B\x01" "A\x01" "box\x01" "10\x01" "20\x01" "30\x01" "40\x01" "4100\x01" "255\x01" "2\x01" "65535\x01"
            "H\x01" "T\x01" "F\x01" "T\x01" "http://x\n");
  // The copy still holds the hyperlink, yet the last field comes out empty: the writer goes by
  // link_kind and not by which string is filled.
  AnnotationRecord e = b;
  e.kind = qzd::kAnnEllipse, e.state = 2, e.link_kind = qzd::kLinkNone, e.transparent = 0, e.merge = 0,
  e.flag_three = 1;
  EXPECT_EQ(qzd::record_line(e, '\x01'),
            "E\x01" "D\x01" "box\x01" "10\x01" "20\x01" "30\x01" "40\x01" "4100\x01" "255\x01" "2\x01" "65535\x01"
            "N\x01" "F\x01" "T\x01" "F\x01" "\n");
  // A line's width stands before its colour, the other way round from a rectangle's border. Arrows
  // 3 is written as SE, start and end, and the T after it is the link kind.
  AnnotationRecord l;
  l.kind = qzd::kAnnLine, l.name = "ln", l.x = 1, l.y = 2, l.width = 3, l.height = 4, l.orientation = 4101;
  l.line_width = 5, l.line_colour = 16711680, l.corner = qzd::kCornerBR, l.arrows = 3;
  l.link_kind = qzd::kLinkText, l.link_text = "see";
  EXPECT_EQ(qzd::record_line(l, '\x01'),
            "L\x01" "A\x01" "ln\x01" "1\x01" "2\x01" "3\x01" "4\x01" "4101\x01" "5\x01" "16711680\x01" "BR\x01"
            "SE\x01" "T\x01" "F\x01" "see\n");
  // The style letters come out as BUIS whatever the order in which the flags are set here. The
  // "\r\n" in the text becomes one \x0B, since a real line end would cut the record in two.
  AnnotationRecord t;
  t.kind = qzd::kAnnText, t.name = "tx", t.x = 5, t.y = 6, t.width = 70, t.height = 80, t.orientation = 4102;
  t.text_colour = 0, t.background_colour = 16777215, t.face = "Arial", t.font_size = 12;
  t.style = qzd::kStyleBold | qzd::kStyleItalic | qzd::kStyleUnderline | qzd::kStyleStrikeout;
  t.valign = 1, t.halign = 2, t.link_kind = qzd::kLinkNone, t.transparent = 0, t.text = "one\r\ntwo";
  EXPECT_EQ(qzd::record_line(t, '\x01'),
            "T\x01" "A\x01" "tx\x01" "5\x01" "6\x01" "70\x01" "80\x01" "4102\x01" "0\x01" "16777215\x01" "Arial\x01"
            "12\x01" "BUIS\x01" "C\x01" "R\x01" "N\x01" "F\x01" "one\x0Btwo\x01" "\n");
  // The header: tag, version, name, page, date, count, letters, two empty
  // strings, 0. The date is local time.
  std::time_t when = 1700000000;
  std::tm tm{};
  // The expected date goes through the same local time conversion as the header's, so the test
  // holds in whichever time zone it runs.
  localtime_r(&when, &tm);
  char date[32];
  std::strftime(date, sizeof date, "%m/%d/%Y,%H:%M:%S", &tm);
  EXPECT_EQ(qzd::header_line('\x01', "/d/p.tif", 3, when, 2),
            std::string("OHVN Annot\x01" "1.0\x01/d/p.tif\x01" "3\x01") + date + "\x01" "2\x01" "AVED\x01\x01\x01" "0\n");
}

// Empty fields take their defaults; each bad field its code.
TEST(AnnotationLines, ReaderDefaultsAndErrors) {
  AnnotationRecord r;
  // With its fields left empty, a line gets state 1, width 1, corner TL and no arrows, and its
  // link kind is text, not none.
  ASSERT_EQ(qzd::parse_record_line("L;;n;1;2;3;4;;;;;;;;", ';', &r), 0);
  EXPECT_EQ(r.kind, qzd::kAnnLine);
  EXPECT_EQ(r.state, 1);
  EXPECT_EQ(r.line_width, 1);
  EXPECT_EQ(r.corner, qzd::kCornerTL);
  EXPECT_EQ(r.arrows, 0);
  EXPECT_EQ(r.link_kind, qzd::kLinkText);
  EXPECT_EQ(r.line_colour, 0u);
  EXPECT_EQ(r.flag_three, 0);
  // The letter is accepted in lower case. Empty x and y and sizes of 0 pass; an empty width does
  // not, as the table below shows.
  ASSERT_EQ(qzd::parse_record_line("b;;;;;0;0;;;;;;;;;", ';', &r), 0);
  EXPECT_EQ(r.kind, qzd::kAnnRectangle);
  EXPECT_EQ(r.border_width, 1);
  EXPECT_EQ(r.transparent, 1);
  EXPECT_EQ(r.merge, 0);
  EXPECT_EQ(r.flag_three, 0);
  // The 0 is the text colour, the one field of a text's own that has no default; the same line
  // without it is among the bad ones below.
  ASSERT_EQ(qzd::parse_record_line("T;;;;;1;1;;0;;;;;;;;;;", ';', &r), 0);
  EXPECT_EQ(r.font_size, 10);
  EXPECT_EQ(r.valign, 0);
  EXPECT_EQ(r.halign, 0);
  EXPECT_EQ(r.transparent, 1);
  // F, T, F are transparent, flag_three and merge in the writer's order, so only flag_three comes
  // out set.
  ASSERT_EQ(qzd::parse_record_line("E;D;;;;1;1;;;;;H;F;T;F;http://l", ';', &r), 0);
  EXPECT_EQ(r.kind, qzd::kAnnEllipse);
  EXPECT_EQ(r.state, 2);
  EXPECT_EQ(r.hyperlink, "http://l");
  EXPECT_EQ(r.flag_three, 1);

  // Each line has one fault. The codes name the field: -4 state, -5 a size out of range, -6 a
  // missing, extra or unreadable field, -7 corner, -8 arrows, -9 either text alignment, -10
  // flag_three, -11 merge, -12 transparent, -13 link kind. Arrows have a fixed order, so ES is
  // refused where SE would pass.
  const struct {
    const char* line;
    int code;
  } bad[] = {
      {"B;X;;;;1;1;;;;;;;;;", -4},
      {"B;;;;;-1;1;;;;;;;;;", -5},
      {"B;;;;;1;-1;;;;;;;;;", -5},
      // Sizes past the 32-bit limit would be kept negative: written back,
      // the line could not be read, and the page's other records with it.
      {"B;;;;;2147483648;1;;;;;;;;;", -5},
      {"L;;;;;1;4294967295;;;;;;;;", -5},
      {"B;;;;;;1;;;;;;;;;", -6},        // no width
      {"B;;;;;1;1;;;;;;;;", -6},        // a field short
      {"Q;;;;;1;1;;;;;;;;;", -6},       // unknown letter
      {"B;;;;;x;1;;;;;;;;;", -6},       // not a number
      {"T;;;;;1;1;;;;;;;;;;;", -6},     // no text colour
      {"L;;;;;1;1;;;;XY;;;;", -7},
      {"L;;;;;1;1;;;;TL;ES;;;", -8},
      {"T;;;;;1;1;;0;;;;;X;;;;;", -9},
      {"T;;;;;1;1;;0;;;;;;Q;;;;", -9},
      {"B;;;;;1;1;;;;;;;X;;", -10},
      {"B;;;;;1;1;;;;;;;;X;", -11},
      {"B;;;;;1;1;;;;;;X;;;", -12},
      {"B;;;;;1;1;;;;;X;;;;", -13},
  };
  for (const auto& c : bad) EXPECT_EQ(qzd::parse_record_line(c.line, ';', &r), c.code) << c.line;
  // The largest 32-bit value is still accepted for both sizes, which puts the limit exactly one
  // below the refused 2147483648.
  ASSERT_EQ(qzd::parse_record_line("E;;;;;2147483647;2147483647;;;;;;;;;", ';', &r), 0);
  EXPECT_EQ(r.width, 2147483647);
  EXPECT_EQ(r.height, 2147483647);
  EXPECT_EQ(qzd::parse_record_line(std::string(5200, 'B'), ';', &r), -6);

  qzd::AnnotationHeader h;
  // The tag matches in either case, and the character right after it becomes the separator for the
  // rest of the header.
  EXPECT_EQ(qzd::parse_header_line("ohvn annot;2.5;n;7;d;3;AxVQ;;;0", &h), 0);
  EXPECT_EQ(h.separator, ';');
  EXPECT_EQ(h.major, 2);
  EXPECT_EQ(h.minor, 5);
  EXPECT_EQ(h.page, 7);
  EXPECT_EQ(h.count, 3);
  EXPECT_EQ(h.letters, 3);
  // A positive 1 says that the line is no header at all, as with a record line. A header that is
  // recognised but bad gives a negative code: -3 for a version below 1, and -1 for a bad page or
  // count or for missing fields.
  EXPECT_EQ(qzd::parse_header_line("B;A;...", &h), 1);
  EXPECT_EQ(qzd::parse_header_line("OHVN Annot;0.9;n;7;d;3;A;;;0", &h), -3);
  EXPECT_EQ(qzd::parse_header_line("OHVN Annot;1.0;n;x;d;3;A;;;0", &h), -1);
  EXPECT_EQ(qzd::parse_header_line("OHVN Annot;1.0;n;1;d;-3;A;;;0", &h), -1);
  EXPECT_EQ(qzd::parse_header_line("OHVN Annot;1.0;n;1;d;3", &h), -1);
}

// Random records survive writing and reading; names, texts and links
// holding control bytes and line ends choose another separator.
TEST(AnnotationLines, RandomRoundTrip) {
  // The fixed seed makes a failing round come back the same on the next run.
  std::mt19937 rng(7);
  // The length runs from 0 to n - 1, so empty strings occur too. One character in four on average
  // is a line end, \x01 or \x02, which keeps forcing the choice of another separator.
  auto str = [&](int n) {
    std::string s;
    for (int i = int(rng() % unsigned(n)); i > 0; --i) {
      unsigned k = rng() % 12;
      s.push_back(k == 0 ? '\n' : k == 1 ? '\x01' : k == 2 ? '\x02' : char('a' + rng() % 26));
    }
    return s;
  };
  for (int round = 0; round < 300; ++round) {
    AnnotationRecord a;
    a.kind = int32_t(1 + rng() % 4);
    a.state = int32_t(1 + rng() % 2);
    a.name = str(8);
    // x may be negative, from -100 up, but the sizes stay at 0 or more, as the reader refuses
    // negative ones with -5.
    a.x = int32_t(rng() % 5000) - 100, a.y = int32_t(rng() % 5000);
    a.width = int32_t(rng() % 900), a.height = int32_t(rng() % 900);
    a.orientation = int32_t(4100 + rng() % 4);
    a.border_width = int32_t(rng() % 6), a.line_width = int32_t(1 + rng() % 9);
    a.border_colour = rng() & 0xFFFFFF, a.fill_colour = rng() & 0xFFFFFF, a.line_colour = rng() & 0xFFFFFF;
    a.text_colour = rng() & 0xFFFFFF, a.background_colour = rng() & 0xFFFFFF;
    a.corner = int32_t(1 + rng() % 4), a.arrows = int32_t(rng() % 4);
    a.link_kind = int32_t(rng() % 3);
    // A record line has a single link field, so a string is given only to the kind that writes it.
    // A string set for another kind would be lost in the line and fail the comparison.
    if (a.link_kind == qzd::kLinkHyper) a.hyperlink = str(12);
    if (a.link_kind == qzd::kLinkText) a.link_text = str(12);
    a.transparent = int32_t(rng() % 2), a.merge = int32_t(rng() % 2), a.flag_three = int32_t(rng() % 2);
    // The style takes the even values from 0 to 30: four flags starting at bit 1, with bit 0 left
    // clear.
    a.face = str(6), a.text = str(30), a.font_size = int32_t(1 + rng() % 40), a.style = int32_t(rng() % 16) * 2;
    a.valign = int32_t(rng() % 3), a.halign = int32_t(rng() % 3);
    // The separator has to be absent from each string of the record and from the image name,
    // because a field is written without escaping it. A result of 0 would mean that none is free.
    char sep = qzd::choose_separator({&a}, "img");
    ASSERT_NE(sep, 0);
    std::string line = qzd::record_line(a, sep);
    ASSERT_EQ(line.back(), '\n');
    // The writer ends the line with its one line feed, and the reader takes the line without it.
    line.pop_back();
    ASSERT_EQ(line.find('\n'), std::string::npos);
    AnnotationRecord b;
    ASSERT_EQ(qzd::parse_record_line(line, sep, &b), 0) << line;
    EXPECT_EQ(b.kind, a.kind);
    EXPECT_EQ(b.state, a.state);
    EXPECT_EQ(b.name, a.name);
    EXPECT_EQ(b.x, a.x);
    EXPECT_EQ(b.y, a.y);
    EXPECT_EQ(b.width, a.width);
    EXPECT_EQ(b.height, a.height);
    EXPECT_EQ(b.orientation, a.orientation);
    EXPECT_EQ(b.link_kind, a.link_kind);
    EXPECT_EQ(b.hyperlink, a.hyperlink);
    EXPECT_EQ(b.link_text, a.link_text);
    // A line carries just the fields of its own kind, so the others come back as defaults and are
    // not compared.
    if (a.kind == qzd::kAnnLine) {
      EXPECT_EQ(b.line_width, a.line_width);
      EXPECT_EQ(b.line_colour, a.line_colour);
      EXPECT_EQ(b.corner, a.corner);
      EXPECT_EQ(b.arrows, a.arrows);
    } else if (a.kind == qzd::kAnnText) {
      EXPECT_EQ(b.text, a.text);
      EXPECT_EQ(b.face, a.face);
      EXPECT_EQ(b.font_size, a.font_size);
      EXPECT_EQ(b.style, a.style);
      EXPECT_EQ(b.valign, a.valign);
      EXPECT_EQ(b.halign, a.halign);
      EXPECT_EQ(b.text_colour, a.text_colour);
      EXPECT_EQ(b.background_colour, a.background_colour);
      EXPECT_EQ(b.transparent, a.transparent);
    } else {
      EXPECT_EQ(b.border_colour, a.border_colour);
      EXPECT_EQ(b.border_width, a.border_width);
      EXPECT_EQ(b.fill_colour, a.fill_colour);
      EXPECT_EQ(b.transparent, a.transparent);
      EXPECT_EQ(b.flag_three, a.flag_three);
      EXPECT_EQ(b.merge, a.merge);
    }
  }
}

TEST(AnnotationSetTest, AddAssignsItemsAndCounts) {
  Annotated a;
  AnnotationRecord r = rect_record();
  ASSERT_EQ(a.set->add(1, r), 0);
  r.kind = qzd::kAnnText;
  ASSERT_EQ(a.set->add(1, r), 0);
  // A record that came from the image keeps out of the count by kind and out of saved_count; it is
  // counted by from_image_count alone. That is why two texts give a text count of 1.
  r.from_image = 1;
  ASSERT_EQ(a.set->add(1, r), 0);
  EXPECT_EQ(a.set->count(qzd::kAnnRectangle), 1);
  EXPECT_EQ(a.set->count(qzd::kAnnText), 1);
  EXPECT_EQ(a.set->from_image_count(), 1);
  EXPECT_EQ(a.set->saved_count(), 2);
  EXPECT_TRUE(a.set->present());
  auto recs = a.set->records();
  ASSERT_EQ(recs.size(), 3u);
  // Items are numbered from 0 in the order of adding, across the kinds and whether or not they
  // came from the image.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(recs[size_t(i)]->item, i);
  int32_t words[qzd::kRectWords];
  // The key is the level and the item: level 1, item 1 is the first text. Its entry holds the
  // height, the kind and the link kind in words 5, 6 and 7.
  ASSERT_EQ(qzd::find_keyed_rectangle(a.h, 1, 1, words), 0);
  EXPECT_EQ(words[2], 10);
  EXPECT_EQ(words[5], 40);
  EXPECT_EQ(words[6], qzd::kAnnText);
  EXPECT_EQ(words[7], qzd::kLinkHyper);
  EXPECT_EQ(words[14], 5501);
  ASSERT_EQ(a.set->free_one(1, 1), 0);
  // After one record is freed the list is still there and merely lacks the key. After delete_all
  // the list itself is gone, which gives the other code below.
  EXPECT_EQ(qzd::find_keyed_rectangle(a.h, 1, 1, words), qzd::kRectNotFound);
  EXPECT_EQ(a.set->count(qzd::kAnnText), 0);
  ASSERT_EQ(a.set->delete_all(), 0);
  EXPECT_FALSE(a.set->present());
  EXPECT_EQ(qzd::find_keyed_rectangle(a.h, 1, 0, words), qzd::kNoRectList);
}

// Saving keeps the blocks of other pages as they were (their own
// separator too), replaces the page's block, and removes the file when no
// block is left; loading reads back what was saved.
TEST(AnnotationFile, SaveKeepsOtherPagesAndLoadsBack) {
  TempDir dir;
  std::string image = (dir.path / "page.tif").string();
  fs::path ann = dir.path / "page.ANN";
  // This block belongs to page 2 and uses \x02 as its separator; it must come through a save of
  // page 0 byte for byte.
  std::string other =
      "OHVN Annot\x02" "1.0\x02x\x02" "2\x02" "01/01/2000,00:00:00\x02" "1\x02" "AVED\x02\x02\x02" "0\n"
      "B\x02" "A\x02" "keep\x02" "1\x02" "1\x02" "5\x02" "5\x02" "4100\x02" "0\x02" "1\x02" "255\x02" "N\x02" "T\x02"
      "F\x02" "F\x02\n";
  std::string mine = "OHVN Annot;1.0;x;0;01/01/2000,00:00:00;1;AVED;;;0\nE;A;old;1;1;5;5;;;;;;;;;\n";
  // The block of page 0 stands first here. After the save the file begins with the other page's
  // block, so the new block has been put behind the ones that are kept.
  spill(ann, mine + other);
  {
    Annotated a;
    ASSERT_EQ(qzd::load_annotation_file(*a.set, image, 0), 0);
    auto recs = a.set->records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0]->name, "old");
    ASSERT_EQ(a.set->delete_all(), 0);
    AnnotationRecord r = rect_record();
    // A rectangle does not write its text, so the line end here matters for the second record
    // alone, once its kind is changed to text.
    r.text = "a\nb";
    ASSERT_EQ(a.set->add(1, r), 0);
    r.kind = qzd::kAnnText;
    r.name = "second";
    ASSERT_EQ(a.set->add(1, r), 0);
    r.from_image = 1;  // never written
    ASSERT_EQ(a.set->add(1, r), 0);
    ASSERT_EQ(qzd::save_annotation_file(*a.set, image, 0, 1700000000), 0);
  }
  std::string saved = slurp(ann);
  ASSERT_EQ(saved.substr(0, other.size()), other);
  // The header's count is 2 although three records were added: the one marked as coming from the
  // image is neither written nor counted.
  EXPECT_NE(saved.find("\x01" "2\x01" "AVED"), std::string::npos);
  {
    // Records are added last first: the rectangle list holds them in the
    // reverse of the file's order.
    Annotated a;
    ASSERT_EQ(qzd::load_annotation_file(*a.set, image, 0), 0);
    auto recs = a.set->records();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0]->name, "second");
    EXPECT_EQ(recs[1]->name, "box");
    // A second image loads page 2 of the same file, which shows that the page number picks the
    // block.
    Annotated b;
    ASSERT_EQ(qzd::load_annotation_file(*b.set, image, 2), 0);
    ASSERT_EQ(b.set->records().size(), 1u);
    EXPECT_EQ(b.set->records()[0]->name, "keep");
    // Page 2 emptied: only page 0's block is left.
    ASSERT_EQ(b.set->delete_all(), 0);
    // Saving an empty set takes the page's block out of the file. The file itself stays as long as
    // another page has a block, and goes with the last one, saved below.
    ASSERT_EQ(qzd::save_annotation_file(*b.set, image, 2), 0);
    EXPECT_EQ(slurp(ann).find("keep"), std::string::npos);
    ASSERT_EQ(a.set->delete_all(), 0);
    ASSERT_EQ(qzd::save_annotation_file(*a.set, image, 0), 0);
  }
  EXPECT_FALSE(fs::exists(ann));
  // Nothing to save and no file: nothing made.
  Annotated a;
  ASSERT_EQ(qzd::save_annotation_file(*a.set, image, 0), 0);
  EXPECT_FALSE(fs::exists(ann));
  // The directory is quite empty, so neither a temporary nor a lock file is left behind by the
  // saves.
  EXPECT_TRUE(fs::is_empty(dir.path));
}

// Processes saving the blocks of their own pages of one image at once:
// each save reads the file, keeps the other pages' blocks and replaces it,
// so a save between another's read and rename would drop a page. Every
// page's block is there at the end, also when half the processes reach the
// file through a link from another directory (the lock is taken where the
// file is replaced, not beside the link).
TEST(AnnotationFile, SavesOfOtherProcessesAreKept) {
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "through a link" : "one name");
    TempDir dir;
    const std::string image = (dir.path / "page.tif").string();
    std::string other = image;
    if (linked) {
      fs::create_directory(dir.path / "other");
      // The target is relative to the link's own directory, and page.ANN does not exist yet, so
      // the first save through the link has to create the file it points to.
      fs::create_symlink(fs::path("..") / "page.ANN", dir.path / "other" / "page.ANN");
      other = (dir.path / "other" / "page.tif").string();
    }
    // With several processes and many rounds, reads and renames overlap often enough for a lost
    // block to show. Odd processes use the second name and even ones the first.
    constexpr int kProcesses = 6;
    constexpr int kRounds = 100;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        // The child tells its result by exit code: 1 when adding failed, 2 when a save failed. It
        // leaves by _exit, which runs no destructors; otherwise its copy of TempDir would delete
        // the directory while the others still work in it.
        int status = 0;
        {
          // The inner scope frees the set and the image before _exit, which would not.
          Annotated a;
          AnnotationRecord r = rect_record();
          r.name = "page" + std::to_string(p);
          if (a.set->add(1, r) != 0) status = 1;
          const std::string& name = p % 2 ? other : image;
          for (int round = 0; round < kRounds && status == 0; ++round)
            if (qzd::save_annotation_file(*a.set, name, p, 1700000000) != 0) status = 2;
        }
        ::_exit(status);
      }
      children.push_back(child);
    }
    for (pid_t child : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    if (linked) {
      // The save replaces the file behind the link, so the link itself has to survive all the
      // rounds.
      EXPECT_TRUE(fs::is_symlink(dir.path / "other" / "page.ANN"));
    }
    for (int p = 0; p < kProcesses; ++p) {
      Annotated a;
      ASSERT_EQ(qzd::load_annotation_file(*a.set, image, p), 0);
      // Each process saved its page 100 times; a single record shows that a save replaces the
      // page's block and does not add another.
      ASSERT_EQ(a.set->records().size(), 1u) << "page " << p;
      EXPECT_EQ(a.set->records()[0]->name, "page" + std::to_string(p));
    }
  }
}

TEST(AnnotationFile, LoadErrors) {
  TempDir dir;
  std::string image = (dir.path / "p.tif").string();
  fs::path ann = dir.path / "p.ANN";
  // The last number is how many records have been added when the call returns. A header that
  // promises two records with one present gives -58 and adds none, so a block is added once it has
  // been read in full. A bad second block for the same page gives -5 but keeps the record of the
  // first.
  const struct {
    const char* text;
    int code;
    size_t added;
  } cases[] = {
      {"", 0, 0},
      {"junk\nOHVN Annot;1.0;x;1;d;1;A;;;0\nB;;;;;1;1;;;;;;;;;\n", 0, 0},  // another page
      {"OHVN Annot;1.0;x;0;d;2;A;;;0\nB;;;;;1;1;;;;;;;;;\n", -58, 0},
      {"OHVN Annot;1.0;x;0;d;1;A;;;0\nB;;;;;1;1;;;;;;;;;\r\nOHVN Annot;1.0;x;0;d;1;A;;;0\nB;;;;;1;-1;;;;;;;;;\n", -5, 1},
      {"OHVN Annot;1.0;x;zz;d;1;A;;;0\n", -1, 0},
      {"OHVN Annot;-1.0;x;0;d;1;A;;;0\n", -3, 0},
  };
  for (const auto& c : cases) {
    spill(ann, c.text);
    // Each case gets a new image, so records of an earlier case cannot count towards this one.
    Annotated a;
    EXPECT_EQ(qzd::load_annotation_file(*a.set, image, 0), c.code) << c.text;
    EXPECT_EQ(a.set->records().size(), c.added) << c.text;
  }
  fs::remove(ann);
  Annotated a;
  // A missing file is no error, as an image need not have annotations. An http name gives an empty
  // file name and is answered the same way.
  EXPECT_EQ(qzd::load_annotation_file(*a.set, image, 0), 0);
  EXPECT_EQ(qzd::load_annotation_file(*a.set, "http://h/p.tif", 0), 0);
  // A FIFO is not read (and does not block).
  ASSERT_EQ(::mkfifo(ann.c_str(), 0600), 0);
  // Opening a FIFO for reading normally waits for a writer, so a plain open would hang the test
  // here. Saving refuses it too and leaves it in place.
  EXPECT_EQ(qzd::load_annotation_file(*a.set, image, 0), qzd::kAnnOpenFailed);
  EXPECT_EQ(qzd::save_annotation_file(*a.set, image, 0), qzd::kAnnOpenFailed);
  EXPECT_TRUE(fs::is_fifo(ann));
}

// An annotation file that is a link to a file elsewhere is saved there
// and removed there: the link stays, and the page's annotations are what
// the link leads to.
TEST(AnnotationFile, ALinkedFileIsSavedWhereTheLinkLeads) {
  TempDir dir;
  fs::create_directory(dir.path / "kept");
  const fs::path real = dir.path / "kept" / "real.ANN";
  // Page 3's block keeps the file alive when page 0 is emptied below; without it the file would be
  // removed.
  const std::string other_page = "OHVN Annot;1.0;x;3;d;1;A;;;0\nB;;;;;1;1;;;;;;;;;\n";
  spill(real, other_page);
  const fs::path link = dir.path / "p.ANN";
  fs::create_symlink(fs::path("kept") / "real.ANN", link);
  const std::string image = (dir.path / "p.tif").string();
  {
    Annotated a;
    ASSERT_EQ(a.set->add(1, rect_record()), 0);
    ASSERT_EQ(qzd::save_annotation_file(*a.set, image, 0), 0);
  }
  EXPECT_TRUE(fs::is_symlink(link));
  const std::string saved = slurp(real);
  // rfind with position 0 can match at the very start only, so this asks whether the kept block
  // still opens the file.
  EXPECT_EQ(saved.rfind(other_page, 0), 0u) << saved;
  EXPECT_NE(saved.find("\x01" "box\x01"), std::string::npos) << saved;
  {
    Annotated a;
    ASSERT_EQ(qzd::load_annotation_file(*a.set, image, 0), 0);
    EXPECT_EQ(a.set->records().size(), 1u);
    ASSERT_EQ(a.set->delete_all(), 0);
    ASSERT_EQ(qzd::save_annotation_file(*a.set, image, 0), 0);
  }
  // The link stays after the page's block is taken out again, and the file behind it is back to
  // its first contents.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(slurp(real), other_page);
  for (const auto& e : fs::directory_iterator(dir.path / "kept")) EXPECT_EQ(e.path(), real) << "a temporary left";
}

// A failed save leaves the old file byte for byte and no temporary.
TEST(AnnotationFile, FailedSaveKeepsOldFile) {
  TempDir dir;
  std::string image = (dir.path / "p.tif").string();
  fs::path ann = dir.path / "p.ANN";
  std::string old = "OHVN Annot;1.0;x;3;d;1;A;;;0\nB;;;;;1;1;;;;;;;;;\n";
  spill(ann, old);
  Annotated a;
  AnnotationRecord r = rect_record();
  ASSERT_EQ(a.set->add(1, r), 0);
  // A file size limit makes the write fail part-way.
  struct rlimit saved {};
  // Only the soft limit is lowered; a process without privileges could not raise the hard limit
  // again.
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Writing past the limit raises SIGXFSZ, which ends the process by default. With the signal
  // ignored, the write returns an error that the save can report.
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // The kept block is 48 bytes long, so it fits and the limit falls inside the new block: the
  // write fails after part of the file is out.
  small.rlim_cur = 60;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The code is checked after the limit and the handler are restored, so that the test's own
  // output is not cut off by the limit.
  int code = qzd::save_annotation_file(*a.set, image, 0);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(code, qzd::kAnnWriteFailed);
  EXPECT_EQ(slurp(ann), old);
  // A record longer than a line is refused before anything is written.
  r.link_kind = qzd::kLinkText;
  r.link_text.assign(6000, 'x');
  ASSERT_EQ(a.set->add(1, r), 0);
  EXPECT_EQ(qzd::save_annotation_file(*a.set, image, 0), qzd::kAnnLineTooLong);
  EXPECT_EQ(slurp(ann), old);
  // The single entry is the annotation file, so neither failed save has left a temporary beside
  // it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
  // A file that does not hold a header where one is due is not rewritten.
  spill(ann, old + "stray\n");
  // The header counts one record, so a header is due where the stray line stands. Loading skips
  // lines ahead of a header, but a save would have to write the file anew and stops instead.
  EXPECT_EQ(qzd::save_annotation_file(*a.set, image, 0), qzd::kAnnMissingLine);
  EXPECT_EQ(slurp(ann), old + "stray\n");
}

// ---- the image file's tag ----

struct TagBuilder {
  // The tag comes in two forms: wide has 32-bit numbers in its marks, and the other has 16-bit
  // ones. The constructor writes the 8 bytes at the front, whose second word tells the reader
  // which form follows.
  bool wide;
  std::vector<uint8_t> bytes;
  explicit TagBuilder(bool w) : wide(w) {
    put32(0);
    put32(w ? 1 : 0);
  }
  void put32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(v >> (8 * i)));
  }
  // Stores the low bytes first, as put32 does, and cuts the value to the given width. The cast to
  // unsigned keeps a negative number's bits: -14 in two bytes is F2 FF. The caller has to make the
  // vector large enough.
  void put(std::vector<uint8_t>& to, size_t at, int32_t v, size_t width) {
    for (size_t i = 0; i < width; ++i) to[at + i] = uint8_t(uint32_t(v) >> (8 * i));
  }
  // A mark: type, bounds, colour 1 (r, g, b), highlighting, line size,
  // font height and weight, italic/underline/strikeout, face.
  void mark(int32_t type, int32_t l, int32_t t, int32_t r, int32_t b, uint32_t rgb, int32_t highlight,
            int32_t line, int32_t font_height = 0, int32_t weight = 0, int flags = 0, const char* face = "") {
    // f is the size of one number, and the later offsets follow from it: the type takes 4 bytes
    // and four bounds follow, so the colour starts at 4 + 16 = 20 in the wide form and at 4 + 8 =
    // 12 in the other.
    size_t size = wide ? 164 : 136, f = wide ? 4 : 2;
    std::vector<uint8_t> m(size, 0);
    put(m, 0, type, 4);
    put(m, 4, l, f), put(m, 4 + f, t, f), put(m, 4 + 2 * f, r, f), put(m, 4 + 3 * f, b, f);
    size_t c1 = wide ? 20 : 12;
    m[c1] = uint8_t(rgb >> 16), m[c1 + 1] = uint8_t(rgb >> 8), m[c1 + 2] = uint8_t(rgb);  // blue, green, red
    put(m, wide ? 28 : 20, highlight, f);
    put(m, wide ? 36 : 24, line, f);
    size_t font = wide ? 48 : 30;
    // The font is laid out as a Windows LOGFONT: the weight is the fifth number, the three style
    // bytes follow it, and the face starts 8 bytes after the first of them. The zero fill ends the
    // face string.
    put(m, font, font_height, f);
    put(m, font + 4 * f, weight, f);
    size_t fl = wide ? 68 : 40;
    // The flags are bits: 1 italic, 2 underline, 4 strikeout, so the 5 used below is italic with
    // strikeout.
    m[fl] = flags & 1, m[fl + 1] = (flags >> 1) & 1, m[fl + 2] = (flags >> 2) & 1;
    std::memcpy(&m[wide ? 76 : 48], face, std::strlen(face));
    put32(5);
    put32(uint32_t(size));
    bytes.insert(bytes.end(), m.begin(), m.end());
  }
  void named(uint32_t type, const char* name, const std::vector<uint8_t>& data) {
    put32(type);
    // The size covers what follows it: the 8 bytes of name, the data length, 4 more bytes in the
    // narrow form, and the data.
    put32(uint32_t(8 + 4 + (wide ? 0 : 4) + data.size()));
    // Exactly 8 bytes are copied, so a shorter name has to be padded by the caller, as "OiGroup\0"
    // is.
    bytes.insert(bytes.end(), name, name + 8);
    put32(uint32_t(data.size()));
    if (!wide) put32(0);
    bytes.insert(bytes.end(), data.begin(), data.end());
  }
  void text(int32_t orientation, const std::string& s) {
    std::vector<uint8_t> d(16 + s.size() + 1, 0);
    put(d, 0, orientation, 4);
    // The stored length includes the closing zero, which the vector's fill provides.
    put(d, 12, int32_t(s.size() + 1), 4);
    std::memcpy(&d[16], s.data(), s.size());
    named(6, "OiAnText", d);
  }
  void points(int32_t x, int32_t y) {
    size_t f = wide ? 4 : 2;
    std::vector<uint8_t> d(8 + 4 * f, 0);
    // Two points are announced; the first is written and the second stays at (0, 0). The
    // coordinates count from the mark's top left corner, so (0, 40) is the bottom left of a mark
    // 40 high.
    put(d, 0, 2, 4), put(d, 4, 2, 4);
    put(d, 8, x, f), put(d, 8 + f, y, f);
    named(6, "OiAnoDat", d);
  }
};

TEST(AnnotationTag, MarksInBothWidths) {
  for (bool wide : {true, false}) {
    SCOPED_TRACE(wide);
    TagBuilder t(wide);
    t.named(2, "OiGroup\0", std::vector<uint8_t>(10, 7));
    t.mark(3, 10, 20, 40, 60, 0x112233, 0, 30);
    t.points(0, 40);  // (left, bottom): corner BL
    t.mark(5, 0, 0, 8, 9, 0x0000FF, 0, 9);
    t.mark(6, 5, 5, 15, 25, 0x00FF00, 1, 3);
    t.mark(9, 0, 0, 1, 1, 0, 0, 1);  // not a kind we show
    t.text(0, "skipped");            // follows a skipped mark
    t.mark(7, 100, 100, 200, 150, 0xABCDEF, 0, 1, -14, 700, 5, "Courier");
    t.text(1800, "two\nlines");
    t.mark(7, 0, 0, 100, 50, 0, 0, 1);
    t.text(900, "turned");
    Annotated a;
    // The result counts the records made: of the six marks, the one of type 9 is passed over and
    // the text block behind it is dropped with it.
    ASSERT_EQ(qzd::read_annotation_tag(*a.set, t.bytes.data(), t.bytes.size()), 5);
    auto recs = a.set->records();
    ASSERT_EQ(recs.size(), 5u);
    const AnnotationRecord& line = *recs[0];
    EXPECT_EQ(line.kind, qzd::kAnnLine);
    EXPECT_EQ(line.name, "Wang0001");
    EXPECT_EQ(line.line_colour, 0x112233u);
    EXPECT_EQ(line.line_width, 10);
    EXPECT_EQ(line.corner, qzd::kCornerBL);
    EXPECT_EQ(line.x, 10);
    EXPECT_EQ(line.width, 30);
    EXPECT_EQ(line.height, 40);
    EXPECT_TRUE(line.from_image);
    const AnnotationRecord& hollow = *recs[1];
    // An unhighlighted hollow mark keeps its colour for the border. Its white fill is ANDed with
    // the picture, which changes nothing, so the inside shows the page.
    EXPECT_EQ(hollow.kind, qzd::kAnnRectangle);
    EXPECT_EQ(hollow.border_colour, 0x0000FFu);
    EXPECT_EQ(hollow.border_width, 5);
    EXPECT_EQ(hollow.fill_colour, 0xFFFFFFu);
    EXPECT_EQ(hollow.transparent, 1);
    const AnnotationRecord& filled = *recs[2];
    EXPECT_EQ(filled.fill_colour, 0x00FF00u);
    EXPECT_EQ(filled.border_colour, 0x00FF00u);
    EXPECT_EQ(filled.border_width, 0);
    EXPECT_EQ(filled.transparent, 1);
    const AnnotationRecord& text = *recs[3];
    EXPECT_EQ(text.kind, qzd::kAnnText);
    // The number in the name counts the records made, so this fifth mark of the tag is 0004: the
    // skipped mark has used up no number.
    EXPECT_EQ(text.name, "Wang0004");
    EXPECT_EQ(text.text, "two\nlines");
    EXPECT_EQ(text.line_width, 2);
    EXPECT_EQ(text.orientation, 4102);
    EXPECT_EQ(text.width, 118);  // 100 x 1.18: the width at 1800
    EXPECT_EQ(text.height, 50);
    EXPECT_EQ(text.face, "Courier");
    EXPECT_EQ(text.font_size, 14);
    EXPECT_EQ(text.style, qzd::kStyleBold | qzd::kStyleItalic | qzd::kStyleStrikeout);
    EXPECT_EQ(text.text_colour, 0xABCDEFu);
    EXPECT_EQ(text.valign, 1);
    const AnnotationRecord& turned = *recs[4];
    EXPECT_EQ(turned.width, 100);
    // At 900 the text runs along the height, so the extra 18 percent goes there and the width
    // stays at 100.
    EXPECT_EQ(turned.height, 59);  // 50 x 1.18 at 900
    EXPECT_EQ(a.set->from_image_count(), 5);
    EXPECT_EQ(a.set->saved_count(), 0);
  }
}

// A text mark's font height is a size either way; the most negative
// height of the wide form becomes the largest size.
TEST(AnnotationTag, FontHeightsOfEitherSign) {
  TagBuilder t(true);
  t.mark(7, 0, 0, 10, 10, 0, 0, 1, -12);
  t.mark(7, 0, 0, 10, 10, 0, 0, 1, 9);
  // INT32_MIN has no positive counterpart in 32 bits, and negating it would overflow, so this
  // value needs a case of its own.
  t.mark(7, 0, 0, 10, 10, 0, 0, 1, INT32_MIN);
  Annotated a;
  ASSERT_EQ(qzd::read_annotation_tag(*a.set, t.bytes.data(), t.bytes.size()), 3);
  auto recs = a.set->records();
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[0]->font_size, 12);
  EXPECT_EQ(recs[1]->font_size, 9);
  EXPECT_EQ(recs[2]->font_size, INT32_MAX);
}

// Sizes past the tag's end stop the reading; what was made is kept.
TEST(AnnotationTag, BoundedByTheTag) {
  TagBuilder t(true);
  t.mark(5, 0, 0, 8, 9, 0x0000FF, 0, 1);
  t.mark(7, 0, 0, 10, 10, 0, 0, 1);
  // Remembers where the text block begins, so that a byte inside it can be changed further down.
  size_t text_at = t.bytes.size();
  t.text(0, "hello");
  t.mark(5, 0, 0, 1, 1, 0, 0, 1);
  // Tries each length from nothing to the whole tag, so the cut falls once at each byte of the
  // headers, names and data. The tag holds three marks, which bounds the result.
  for (size_t cut = 0; cut <= t.bytes.size(); ++cut) {
    Annotated a;
    int n = qzd::read_annotation_tag(*a.set, t.bytes.data(), cut);
    EXPECT_GE(n, 0);
    EXPECT_LE(n, 3);
  }
  // A text length past its block.
  std::vector<uint8_t> bad = t.bytes;
  // In the wide form 20 bytes stand before the data: type, size, name and data length. The text
  // length is at offset 12 of the data, and it goes from 6 to 255, far past the block.
  bad[text_at + 20 + 12] = 0xFF;
  Annotated a;
  // Reading ends at the bad text: the two marks before it are kept, the second with empty text,
  // and the mark after it is not reached.
  EXPECT_EQ(qzd::read_annotation_tag(*a.set, bad.data(), bad.size()), 2);
  ASSERT_EQ(a.set->records().size(), 2u);
  EXPECT_EQ(a.set->records()[1]->text, "");
  // A block size past the end.
  std::vector<uint8_t> huge = t.bytes;
  // The first block's size stands at byte 12, after the 8 bytes of the tag's front and the block
  // type. It becomes 0x7FFFFFFF, so no mark is made at all.
  huge[12] = 0xFF, huge[13] = 0xFF, huge[14] = 0xFF, huge[15] = 0x7F;
  Annotated b;
  EXPECT_EQ(qzd::read_annotation_tag(*b.set, huge.data(), huge.size()), 0);
}

// A TIFF page's own tag and the page's annotation file load together; only
// the file's records are saved back.
TEST(AnnotationTag, PageLoadsFileAndTag) {
  TempDir dir;
  TagBuilder tag(true);
  tag.mark(6, 1, 2, 11, 12, 0xFF0000, 1, 1);
  qzd_test::TiffWriter w;
  // Sixteen rows of 16 one-bit pixels take 2 bytes each, which gives the 32 bytes stated in tag
  // 279.
  int strip = w.block(std::vector<uint8_t>(2 * 16, 0));
  qzd_test::TiffPage page;
  using qzd_test::Tag;
  page.tags = {Tag{256, 3, {16}, {}}, Tag{257, 3, {16}, {}}, Tag{258, 3, {1}, {}}, Tag{259, 3, {1}, {}},
               Tag{262, 3, {0}, {}}, Tag{273, 4, {0}, {strip}}, Tag{277, 3, {1}, {}}, Tag{278, 3, {16}, {}},
               Tag{279, 4, {32}, {}}};
  // TIFF type 1 is BYTE, so the tag's contents are passed as one value per byte.
  page.tags.push_back(Tag{qzd::kAnnotationTag, 1, std::vector<uint32_t>(tag.bytes.begin(), tag.bytes.end()), {}});
  w.page(page);
  std::string image = w.write((dir.path / "scan.tif").string());
  spill(dir.path / "scan.ANN", "OHVN Annot;1.0;x;0;d;1;A;;;0\nE;A;mine;1;1;5;5;;;;;;;;;\n");
  qzd::Handle h = 0;
  ASSERT_EQ(qzd::open_image(image.c_str(), uint32_t(image.size()), &h, nullptr), 0);
  {
    // The scope ends the set before the image is freed, the same order that Annotated keeps.
    AnnotationSet set(h);
    ASSERT_EQ(qzd::load_page_annotations(set), 0);
    auto recs = set.records();
    ASSERT_EQ(recs.size(), 2u);
    // The record from the annotation file comes first and the one from the tag after it.
    EXPECT_EQ(recs[0]->name, "mine");
    EXPECT_EQ(recs[1]->name, "Wang0001");
    EXPECT_EQ(recs[1]->fill_colour, 0xFF0000u);
    ASSERT_EQ(qzd::save_page_annotations(set, 1700000000), 0);
    std::string saved = slurp(dir.path / "scan.ANN");
    EXPECT_NE(saved.find("mine"), std::string::npos);
    // The tag's record stays out of the saved file; written there, it would appear twice at the
    // next load, once from each source.
    EXPECT_EQ(saved.find("Wang"), std::string::npos);
  }
  EXPECT_EQ(qzd::free_image(h), 0);
}

}  // namespace
