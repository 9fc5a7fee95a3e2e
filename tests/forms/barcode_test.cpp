// The barcode reader on hand-drawn symbols, on the real pages, and against
// ZBar on zint renders.
#include "lib/forms/barcode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "kit/naive_page.h"
#include "kit/page_regression.h"
#include "lib/base/errors.h"

namespace qz::test {
namespace {

// Element patterns (b s b s b s b s b, w = wide) of the Code 39 characters,
// written independently of the reader's table.
const std::map<char, std::string>& code39_patterns() {
  static const std::map<char, std::string> table = {
      {'0', "nnnwwnwnn"}, {'1', "wnnwnnnnw"}, {'2', "nnwwnnnnw"}, {'3', "wnwwnnnnn"},
      {'4', "nnnwwnnnw"}, {'5', "wnnwwnnnn"}, {'6', "nnwwwnnnn"}, {'7', "nnnwnnwnw"},
      {'8', "wnnwnnwnn"}, {'9', "nnwwnnwnn"}, {'A', "wnnnnwnnw"}, {'E', "wnnnwwnnn"},
      {'H', "wnnnnwwnn"}, {'S', "nnwnnnwwn"}, {'T', "nnnnwnwwn"}, {'-', "nwnnnnwnw"},
      {'*', "nwnnwnwnn"}, {'$', "nwnwnwnnn"}, {'%', "nnnwnwnwn"},
  };
  return table;
}

// Element widths (bar first) of a Code 39 text, characters separated by
// narrow gaps.
std::vector<int> code39_elements(const std::string& chars, int narrow, int wide) {
  std::vector<int> e;
  for (size_t i = 0; i < chars.size(); ++i) {
    if (i > 0) e.push_back(narrow);
    for (char p : code39_patterns().at(chars[i])) e.push_back(p == 'w' ? wide : narrow);
  }
  return e;
}

// Element widths of an Interleaved 2 of 5 digit string (even length).
std::vector<int> interleaved_elements(const std::string& digits, int narrow, int wide) {
  static const char* kDigits[10] = {"nnwwn", "wnnnw", "nwnnw", "wwnnn", "nnwnw",
                                    "wnwnn", "nwwnn", "nnnww", "wnnwn", "nwnwn"};
  std::vector<int> e = {narrow, narrow, narrow, narrow};
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    const char* a = kDigits[digits[i] - '0'];
    const char* b = kDigits[digits[i + 1] - '0'];
    for (int k = 0; k < 5; ++k) {
      e.push_back(a[k] == 'w' ? wide : narrow);
      e.push_back(b[k] == 'w' ? wide : narrow);
    }
  }
  e.push_back(wide);
  e.push_back(narrow);
  e.push_back(narrow);
  return e;
}

// A page with the elements drawn on rows top .. top + rows - 1 from column
// left, white everywhere else.
NaivePage draw(const std::vector<int>& elements, uint32_t width, uint32_t height, int left,
               int top, int rows) {
  NaivePage page(width, height);
  for (int y = top; y < top + rows; ++y) {
    int x = left;
    for (size_t i = 0; i < elements.size(); ++i) {
      if (i % 2 == 0) page.fill(static_cast<uint32_t>(y), x, x + elements[i], true);
      x += elements[i];
    }
  }
  return page;
}

std::vector<int> reversed(std::vector<int> e) { return {e.rbegin(), e.rend()}; }

struct Read {
  int rc;
  int32_t error;
  std::string text;
};

Read read(const NaivePage& page, int x, int y, int w, int h, uint16_t flags) {
  BitmapHeader* bitmap = page.to_bitmap();
  char text[kBarcodeTextSize];
  std::memset(text, 'x', sizeof text);
  set_last_error(0);
  const int rc = read_barcode(bitmap, x, y, w, h, flags, text);
  Read r{rc, rc == 0 ? 0 : last_error(), text};
  free_naive_bitmap(bitmap);
  return r;
}

struct Case {
  const char* name;
  std::vector<int> elements;
  uint16_t flags;
  int rc;
  int32_t error;
  std::string text;
};

TEST(BarcodeReader, HandDrawnSymbols) {
  auto c39 = [](const std::string& s) { return code39_elements(s, 2, 5); };
  auto i25 = [](const std::string& s) { return interleaved_elements(s, 2, 5); };
  // 51 characters are 509 elements: more than a row may hold.
  const std::string long_text = "*" + std::string(49, '0') + "*";
  // 50 characters (499 elements) still fit.
  const Case cases[] = {
      {"code 39", c39("*TEST-1*"), 1, 0, 0, "]A0TEST-1"},
      {"code 39 with both flags", c39("*09$%*"), 3, 0, 0, "]A009$%"},
      {"code 39 start and stop only", c39("**"), 1, 0, 0, "]A0"},
      {"code 39 wide 3:1", code39_elements("*HASTE*", 3, 9), 1, 0, 0, "]A0HASTE"},
      {"code 39 right to left", reversed(c39("*TEST*")), 257, 0, 0, "-]A0TEST"},
      {"code 39 right to left without 256", reversed(c39("*TEST*")), 1, -1, 4008, ""},
      {"code 39 stop missing", c39("*TEST"), 1, -1, 4009, ""},
      {"code 39 start missing", c39("TEST*"), 1, -1, 4008, ""},
      {"code 39 asked as 2 of 5", c39("*TEST*"), 2, -1, 4008, ""},
      {"code 39 over 500 elements", code39_elements(long_text, 1, 3), 1, -1, 4008, ""},
      {"code 39 of 50 characters", code39_elements("*" + std::string(48, '0') + "*", 1, 3), 1, 0, 0,
       "]A0" + std::string(48, '0')},
      {"2 of 5", i25("1234567890"), 2, 0, 0, "]I01234567890"},
      {"2 of 5 with both flags", i25("0042"), 3, 0, 0, "]I00042"},
      {"2 of 5 start and stop only", i25(""), 2, 0, 0, "]I0"},
      {"2 of 5 right to left", reversed(i25("8642")), 258, 0, 0, "-]I08642"},
      {"2 of 5 right to left without 256", reversed(i25("8642")), 2, -1, 4008, ""},
      {"2 of 5 asked as code 39", i25("1234"), 1, -1, 4008, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int length = 0;
    for (int e : c.elements) length += e;
    const NaivePage page = draw(c.elements, static_cast<uint32_t>(length + 80), 30, 40, 5, 20);
    const Read r = read(page, 10, 5, length + 60, 20, c.flags);
    EXPECT_EQ(r.rc, c.rc);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.text, c.text);
  }
}

TEST(BarcodeReader, InterleavedPairsMustFitBeforeTheStop) {
  // A start, one digit's bars and spaces and a stop: three bars short of a
  // pair. Reading must not take the stop's bars for digits.
  std::vector<int> e = {2, 2, 2, 2};
  for (char p : std::string("nnwwnnnwwn")) e.push_back(p == 'w' ? 5 : 2);
  e.resize(e.size() - 4);  // cut into the pair
  e.insert(e.end(), {5, 2, 2});
  int length = 0;
  for (int v : e) length += v;
  const NaivePage page = draw(e, static_cast<uint32_t>(length + 60), 20, 30, 2, 16);
  const Read r = read(page, 0, 2, length + 60, 16, 2);
  EXPECT_EQ(r.rc, -1);
  EXPECT_EQ(r.error, 4009);
  EXPECT_EQ(r.text, "");
}

TEST(BarcodeReader, WindowAndRows) {
  const std::vector<int> e = code39_elements("*E9*", 2, 6);
  int length = 0;
  for (int v : e) length += v;
  const NaivePage page = draw(e, 400, 40, 50, 10, 20);
  // Height below 2 and width 0 or less: nothing is scanned.
  for (const auto& [w, h] : {std::pair{300, 1}, {300, 0}, {300, -5}, {0, 20}, {-1, 20}}) {
    const Read r = read(page, 20, 10, w, h, 1);
    EXPECT_EQ(r.rc, -1) << w << " x " << h;
    EXPECT_EQ(r.error, 4008) << w << " x " << h;
  }
  // The window may reach far past the symbol: the white counts to its edge.
  EXPECT_EQ(read(page, 0, 10, 400, 20, 1).text, "]A0E9");
  // It must reach to within 25 pixels of the symbol's end.
  EXPECT_EQ(read(page, 0, 10, 50 + length + 24, 20, 1).text, "]A0E9");
  EXPECT_EQ(read(page, 0, 10, 50 + length + 26, 20, 1).text, "]A0E9");
  // A window ending 26 pixels past the last copied run is not used: the
  // symbol cut short has no stop character either.
  EXPECT_EQ(read(page, 0, 10, 50 + length - 20, 20, 1).rc, -1);
  // Rows: height 2 reads only the row y + 1.
  // The symbol covers rows 10 .. 29.
  EXPECT_EQ(read(page, 0, 8, 400, 2, 1).rc, -1);
  EXPECT_EQ(read(page, 0, 9, 400, 2, 1).rc, 0);
  EXPECT_EQ(read(page, 0, 28, 400, 2, 1).rc, 0);
  EXPECT_EQ(read(page, 0, 29, 400, 2, 1).rc, -1);
  // Height 3 reads only the row y + 1 as well; height 4 the rows y + 2
  // and y + 1.
  EXPECT_EQ(read(page, 0, 7, 400, 3, 1).rc, -1);
  EXPECT_EQ(read(page, 0, 6, 400, 4, 1).rc, -1);
  EXPECT_EQ(read(page, 0, 7, 400, 4, 1).rc, 0);
}

TEST(BarcodeReader, DamagedRowsAreNotMixedIn) {
  const std::vector<int> e = code39_elements("*TEST*", 2, 5);
  NaivePage page = draw(e, 300, 40, 40, 0, 40);
  // The middle rows (first visited) carry a speck in a wide space, which
  // splits it: their element count differs from the others.
  for (uint32_t y = 18; y <= 21; ++y) page.set(40 + 2 + 1 + 2, y, true);
  const Read r = read(page, 0, 0, 300, 40, 1);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.text, "]A0TEST");
}

TEST(BarcodeReader, UnevenRowsAreAveraged) {
  // Every row a little different (one pixel more or less on bars): the
  // sums over rows still split cleanly.
  const std::vector<int> e = code39_elements("*AS*", 3, 8);
  NaivePage page(300, 16);
  for (uint32_t y = 0; y < 16; ++y) {
    int x = 30;
    for (size_t i = 0; i < e.size(); ++i) {
      const int grow = (i % 2 == 0 && (y + i) % 3 == 0) ? 1 : 0;
      if (i % 2 == 0) page.fill(y, x, x + e[i] + grow, true);
      x += e[i];
    }
  }
  EXPECT_EQ(read(page, 0, 0, 300, 16, 1).text, "]A0AS");
}

TEST(BarcodeReader, TextIsNoSymbol) {
  const std::string file = page_file("clean-text.tif");
  if (file.empty()) GTEST_SKIP() << "no corpus";
  const NaivePage page = load_page(file);
  for (uint16_t flags : {1, 2, 3, 257, 258, 259}) {
    const int w = std::min<int>(static_cast<int>(page.width()) - 100, 1500);
    const Read r = read(page, 100, 200, w, 600, flags);
    EXPECT_EQ(r.rc, -1) << flags;
    EXPECT_EQ(r.text, "") << flags;
  }
}

// A page turned 180 degrees, and a window turned with it.
NaivePage turned(const NaivePage& page) {
  NaivePage out(page.width(), page.height());
  for (uint32_t y = 0; y < page.height(); ++y) {
    for (uint32_t x = 0; x < page.width(); ++x) {
      out.set(page.width() - 1 - x, page.height() - 1 - y, page.get(x, y));
    }
  }
  return out;
}

TEST(BarcodeReader, RealPages) {
  struct RealCase {
    const char* page;
    int x, y, w, h;
    uint16_t flags;
    const char* text;
  };
  const RealCase cases[] = {
      {"real/barcode-39-300.tif", 40, 60, 756, 125, 1, "]A0TEST-SHEET"},
      {"real/barcode-39-300.tif", 40, 60, 756, 125, 3, "]A0TEST-SHEET"},
      {"real/barcode-i2of5-300.tif", 45, 50, 397, 140, 2, "]I01234567890"},
      {"real/barcode-i2of5-300.tif", 45, 50, 397, 140, 3, "]I01234567890"},
  };
  for (const RealCase& c : cases) {
    SCOPED_TRACE(std::string(c.page) + " flags " + std::to_string(c.flags));
    const std::string file = page_file(c.page);
    if (file.empty()) GTEST_SKIP() << "no real pages";
    const NaivePage page = load_page(file);
    const Read r = read(page, c.x, c.y, c.w, c.h, c.flags);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.text, c.text);
    // Turned: read right to left only with 256.
    const NaivePage t = turned(page);
    const int tx = static_cast<int>(page.width()) - c.x - c.w;
    const int ty = static_cast<int>(page.height()) - c.y - c.h;
    const Read back = read(t, tx, ty, c.w, c.h, static_cast<uint16_t>(c.flags | 256));
    EXPECT_EQ(back.rc, 0);
    EXPECT_EQ(back.text, "-" + std::string(c.text));
    const Read no = read(t, tx, ty, c.w, c.h, c.flags);
    EXPECT_EQ(no.rc, -1);
    EXPECT_EQ(no.error, 4008);
  }
  // The other symbology is not read.
  const std::string file = page_file("real/barcode-39-300.tif");
  if (!file.empty()) {
    const Read r = read(load_page(file), 40, 60, 756, 125, 2);
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.text, "");
  }
}

// ---- Against ZBar on zint renders ---------------------------------------

bool have(const char* tool) {
  const std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[256];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST(BarcodeReader, ZintRendersReadAsZbarReadsThem) {
  if (!have("zint") || !have("zbarimg") || !have("convert")) {
    GTEST_SKIP() << "zint, zbarimg or convert missing";
  }
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("qz_barcode_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  struct Symbol {
    int type;  // zint symbology number
    const char* data;
    uint16_t flags;
    const char* prefix;
    const char* zbar_name;
  };
  const Symbol symbols[] = {
      {8, "TEST-SHEET", 1, "]A0", "code39"},
      {8, "A1 $/+%.Z", 1, "]A0", "code39"},
      {3, "1234567890", 2, "]I0", "i25"},
      {3, "0099887766", 2, "]I0", "i25"},
  };
  int n = 0;
  for (const Symbol& s : symbols) {
    for (const char* scale : {"1", "1.5", "2", "3"}) {
      SCOPED_TRACE(std::string(s.data) + " at scale " + scale);
      const std::string png = (dir / ("s" + std::to_string(n) + ".png")).string();
      const std::string tif = (dir / ("s" + std::to_string(n++) + ".tif")).string();
      const std::string make = "zint -b " + std::to_string(s.type) + " --scale=" + scale +
                               " --notext --whitesp=10 --vwhitesp=4 -d '" + s.data + "' -o " +
                               png + " >/dev/null 2>&1 && convert " + png +
                               " -threshold 50% -type bilevel -compress Group4 " + tif +
                               " >/dev/null 2>&1";
      ASSERT_EQ(std::system(make.c_str()), 0);
      const std::string zbar = run("zbarimg --quiet --raw -S" + std::string(s.zbar_name) +
                                   ".enable " + png + " 2>/dev/null");
      ASSERT_FALSE(zbar.empty()) << "zbar read nothing";
      const NaivePage page = load_page(tif);
      const Read r = read(page, 0, 0, static_cast<int>(page.width()),
                          static_cast<int>(page.height()), s.flags);
      EXPECT_EQ(r.rc, 0);
      EXPECT_EQ(r.text, s.prefix + zbar);
      const Read back = read(turned(page), 0, 0, static_cast<int>(page.width()),
                             static_cast<int>(page.height()), static_cast<uint16_t>(s.flags | 256));
      EXPECT_EQ(back.text, "-" + std::string(s.prefix) + zbar);
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qz::test
