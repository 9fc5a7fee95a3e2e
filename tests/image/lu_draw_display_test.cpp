// The engine's display path drawn into the in-memory device layer: turned,
// scaled and clipped drawings against a naive pixel model of the row and
// column maps, the device calls made per band size, the code of every
// failing device call, gray output, shapes and the decoded-row cache.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "codec_helpers.h"
#include "kit/random_page.h"
#include "lib/image/engine/lu_engine.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/lu_gdi_output.h"

#if defined(QZ_HAVE_LEPT) && defined(QZ_HAVE_LIBTIFF)
#include <leptonica/allheaders.h>
#include <tiffio.h>
#endif

namespace qz::test {
namespace {

using namespace qz::gdi;

// The coded file the image reads, and how often it was read.
const std::vector<uint8_t>* g_file = nullptr;
int g_reads = 0;
// Hands out the fixed handle 7. file_close accepts no other value and returns 10010 for anything
// else, so an engine that closes the wrong handle gets an error code instead of passing unnoticed.
int32_t file_open(const char*, int32_t, int32_t, intptr_t* file) {
  *file = 7;
  return 0;
}
int32_t file_close(intptr_t file) { return file == 7 ? 0 : 10010; }
int32_t file_read(intptr_t, int64_t offset, void* buffer, int32_t count, int32_t* got) {
  ++g_reads;
  // A read at or past the end is no error: it returns 0 with fewer bytes in got, and the engine
  // learns of the end from that count. In a 100-byte file, 64 bytes asked at offset 90 give 10; at
  // offset 120 left is -20 and got is 0. The copy is then skipped.
  int64_t left = int64_t(g_file->size()) - offset;
  *got = int32_t(std::max<int64_t>(0, std::min<int64_t>(count, left)));
  if (*got) std::memcpy(buffer, g_file->data() + offset, size_t(*got));
  return 0;
}

// One drawing set-up, handed to the engine by image() and to the model by naive_window(), so both
// sides work from the same numbers. The defaults give a 1:1 drawing with no turn. The test tables
// name fields with designated initializers, which C++ accepts only in the order declared here.
struct Geometry {
  int32_t x_res = 200, y_res = 200;              // image
  int32_t window_x_res = 200, window_y_res = 200;
  // Only DrawingsEqualTheModelOfTheMaps replaces a 0 here by the size of the turned page. image(),
  // device() and matches() use the fields as they stand, so any other test has to give both sizes
  // itself.
  int32_t window_w = 0, window_h = 0;            // 0: the image's size
  int32_t divisor = 1, multiplier = 1;
  int32_t orientation = 4100, window_orientation = 4100;
  int32_t left = 0, top = 0;                     // window origin on the device
};

// ---- Naive model ----------------------------------------------------------

// The page turned by one code, pixel by pixel: where each source pixel lands.
NaivePage turned(const NaivePage& p, int32_t code) {
  const uint32_t w = p.width(), h = p.height();
  // These three codes exchange the axes, so the result is h columns by w rows. With 4101 a 33 x 21
  // page becomes 21 x 33: source pixel (0, 0) lands at (20, 0), the top right corner, and (32, 20)
  // at (0, 32).
  const bool swap = code == 4101 || code == 4103 || code == 4106;
  NaivePage out(swap ? h : w, swap ? w : h);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint32_t dx = x, dy = y;
      // A code without a case, such as the default 4100, keeps dx = x and dy = y, so the result is
      // a plain copy of the page.
      switch (code) {
        case 4101: dx = h - 1 - y, dy = x; break;          // clockwise
        case 4102: dx = w - 1 - x, dy = h - 1 - y; break;
        case 4103: dx = y, dy = w - 1 - x; break;          // counterclockwise
        case 4104: dx = w - 1 - x; break;
        case 4105: dy = h - 1 - y; break;
        case 4106: dx = y, dy = x; break;
      }
      out.set(dx, dy, p.get(x, y));
    }
  }
  return out;
}

// Scale factors in 2048ths along the axes of the turned page: 2048 is 1:1, 1024 halves, 4096
// doubles.
struct Factors {
  int64_t fx, fy;
};

Factors naive_factors(const Geometry& g, bool swapped) {
  // After a turn that exchanges the axes, the image's vertical resolution lies along the window's
  // columns, so the two resolutions change places before they are compared with the window's.
  const int64_t xr = swapped ? g.y_res : g.x_res, yr = swapped ? g.x_res : g.y_res;
  // Half the divisor is added to round to the nearest: 2:3 gives (4096 + 1) / 3 = 1365, and 1:2
  // gives (2048 + 1) / 2 = 1024.
  const int64_t f = (int64_t(g.multiplier) * 2048 + g.divisor / 2) / g.divisor;
  // The factor goes to the direction of the smaller window / image ratio.
  const double rx = double(g.window_x_res) / double(xr), ry = double(g.window_y_res) / double(yr);
  Factors out{f, f};
  // The other direction gets the factor times the quotient of the two ratios, so shapes keep their
  // proportions. An image of 200 x 100 dpi in a 200 x 200 window has rx = 1 and ry = 2: fx stays
  // 2048 and fy becomes 4096, each source row giving two output rows.
  if (rx <= ry) {
    out.fy = (f * g.window_y_res * xr + g.window_x_res * yr / 2) / (g.window_x_res * yr);
  } else {
    out.fx = (f * g.window_x_res * yr + g.window_y_res * xr / 2) / (g.window_y_res * xr);
  }
  // At most 16 times: the larger factor is cut to 32768, the other in proportion.
  const int64_t top = std::max(out.fx, out.fy);
  // At 16:1 with twice the vertical window resolution the factors are 32768 and 65536. The cut
  // makes them 16384 and 32768, that is 8 times across and 16 times down. top is taken before
  // either factor changes, so both are cut by the same ratio.
  if (top > 32768) {
    out.fx = out.fx * 32768 / top;
    out.fy = out.fy * 32768 / top;
  }
  return out;
}

// Source rows of output row r: from the first s with s * f / 2048 >= r up
// to the row before the first that maps to r + 1 (at least one row).
std::pair<int64_t, int64_t> naive_rows(int64_t r, int64_t f, int64_t h) {
  // Finds the first source row that maps to the target row or beyond it, and gives h when none
  // does. It searches row by row on purpose of the plain definition, with no division whose
  // rounding would have to agree with the engine's.
  auto first = [&](int64_t target) {
    int64_t s = 0;
    while (s < h && s * f < target * 2048) ++s;
    return s;
  };
  int64_t a = first(r), b = first(r + 1);
  // In an enlargement several output rows fall on one source row and the range comes out empty;
  // the row before it is then repeated. With f = 4096, row 0 gives {0, 1}, row 1 finds a = b = 1
  // and gives {0, 1} again, and row 2 gives {1, 2}.
  if (b <= a) return {std::max<int64_t>(a - 1, 0), std::max<int64_t>(a - 1, 0) + 1};
  return {a, b};
}

// The expected window: -1 where the drawing must not touch (outside the
// rectangle), else 1 black / 0 white.
std::vector<std::vector<int>> naive_window(const NaivePage& page, const Geometry& g, int64_t rx,
                                           int64_t ry, int64_t rw, int64_t rh, bool whole) {
  // The image's own turn comes first and the window's second. The order matters, because a quarter
  // turn and a mirroring give different pages when they are exchanged.
  const NaivePage o = turned(turned(page, g.orientation), g.window_orientation);
  auto swaps = [](int32_t code) { return code == 4101 || code == 4103 || code == 4106; };
  // Two turns that each exchange the axes cancel out: 4101 followed by 4101 leaves the width along
  // the window's columns, so the resolutions are not swapped.
  const bool swapped = swaps(g.orientation) != swaps(g.window_orientation);
  const Factors f = naive_factors(g, swapped);
  // The scaled size is rounded up, so a partly covered last pixel still belongs to the image: 61
  // columns at 1024 are 30.5 and give 31.
  const int64_t sw = (int64_t(o.width()) * f.fx + 2047) / 2048;
  const int64_t sh = (int64_t(o.height()) * f.fy + 2047) / 2048;
  std::vector<std::vector<int>> win(size_t(g.window_h), std::vector<int>(size_t(g.window_w), -1));
  for (int64_t y = 0; y < g.window_h; ++y) {
    for (int64_t x = 0; x < g.window_w; ++x) {
      // The rectangle is in device coordinates, not window ones, so the window's origin is added
      // before the test. With left = 7, a rectangle of 30 columns from 0 reaches window columns 0
      // to 22 only.
      const int64_t dx = x + g.left, dy = y + g.top;
      if (!whole && (dx < rx || dy < ry || dx >= rx + rw || dy >= ry + rh)) continue;
      // White is the value for the window beyond the scaled image. Those pixels are drawn, unlike
      // the -1 pixels outside the rectangle, which have to keep what the device held.
      int v = 0;
      if (x < sw && y < sh) {
        // Columns are sampled and rows are merged. At 1:2, output column 1 shows source column 2
        // and the odd columns never appear, while output row 1 is black where source row 2 or 3 is
        // black. A thin horizontal line therefore survives a reduction and a thin vertical one may
        // not.
        const int64_t col = std::min<int64_t>(x * 2048 / f.fx, o.width() - 1);
        auto [s0, s1] = naive_rows(y, f.fy, o.height());
        for (int64_t s = s0; s < s1; ++s) v |= o.get(uint32_t(col), uint32_t(s)) ? 1 : 0;
      }
      win[size_t(y)][size_t(x)] = v;
    }
  }
  return win;
}

// ---- Fixture ----------------------------------------------------------------

class LuDrawDisplayTest : public NaivePageTest {
 protected:
  void SetUp() override {
    NaivePageTest::SetUp();
    lu_reset_for_tests();
    lu_install_gdi_output();
    gdi_reset_calls();
    // The count is taken before a test makes its bitmap and window, so TearDown can require the
    // same number and notice any device object a draw left behind.
    gdi_objects_ = gdi_live_objects();
    g_reads = 0;
  }
  void TearDown() override {
    for (LuHandle im : images_) EXPECT_EQ(LuDestroy(im), 0);
    // The window context goes before its bitmap, since GDI does not delete a bitmap that a context
    // still holds. Tests that run several cases delete both themselves and set the members to {},
    // which makes these two blocks skip them.
    if (window_) {
      EXPECT_TRUE(DeleteDC(window_));
    }
    if (target_) {
      EXPECT_TRUE(DeleteObject(target_));
    }
    lu_uninstall_gdi_output();
    lu_reset_for_tests();
    EXPECT_EQ(lu_live_objects(), 0u);
    EXPECT_EQ(gdi_live_objects(), gdi_objects_);
    gdi_reset_calls();
    NaivePageTest::TearDown();
  }

  // An image object over page coded as G4, drawn with run output off.
  LuHandle image(const NaivePage& page, const Geometry& g) {
    // The read callback reaches these bytes through g_file, which points at this one member. A
    // second call replaces the data for the earlier images too, so only the newest image can be
    // expected to decode from the file.
    file_ = encode_page(page, StripCoding{4, 0, 1});
    g_file = &file_;
    // A flat list of id and value pairs. The closing 2999 stands where the next id would be and
    // has no value after it; a new pair has to go before it.
    const int32_t pairs[] = {kIpImageWidth, int32_t(page.width()), kIpImageHeight, int32_t(page.height()),
                             kIpImageXRes, g.x_res, kIpImageYRes, g.y_res, kIpImageMode, kSchemeG4,
                             kIpWindowWidth, g.window_w, kIpWindowHeight, g.window_h,
                             kIpWindowXRes, g.window_x_res, kIpWindowYRes, g.window_y_res,
                             kIpOrientation, g.orientation, kIpWindowOrientation, g.window_orientation,
                             kIpWindowLeft, g.left, kIpWindowTop, g.top, 2999};
    LuHandle im = 0;
    // EXPECT and not ASSERT, because the function returns a handle and ASSERT may only be used in
    // functions returning void. A failed step is reported and the test goes on with whatever
    // handle it has.
    EXPECT_EQ(LuCreateImage(3500, 0, 0, &im, pairs), 0);
    EXPECT_EQ(LuSetImageString(im, kIsImageName, "page", 4), 0);
    EXPECT_EQ(LuSetImageCallback(im, kCbFileOpen, lu_proc(file_open)), 0);
    EXPECT_EQ(LuSetImageCallback(im, kCbFileRead, lu_proc(file_read)), 0);
    EXPECT_EQ(LuSetImageCallback(im, kCbFileClose, lu_proc(file_close)), 0);
    EXPECT_EQ(LuSetScaling(im, g.divisor, g.multiplier), 0);
    images_.push_back(im);
    return im;
  }

  // A device of width x height pixels (bits per pixel as asked), black and
  // white in stripes so that untouched pixels show.
  void device(int width, int height, unsigned bpp = 1) {
    // Overwrites both handles without deleting the old ones. A test that calls this twice has to
    // delete the first window and bitmap before the second call, or the object count in TearDown
    // no longer fits.
    target_ = CreateBitmap(width, height, 1, bpp, nullptr);
    ASSERT_TRUE(target_);
    window_ = gdi_test_window_dc(target_);
    ASSERT_TRUE(window_);
    for (int y = 0; y < height; y += 3) ASSERT_TRUE(PatBlt(window_, 0, y, width, 1, WHITENESS));
    // Taken after the stripes are painted, so before_ is exactly what a draw finds. The call
    // counters are reset last, which keeps the PatBlt calls of the stripes out of the counts a
    // test checks.
    before_ = pixels();
    record_ = LuDevice{};
    record_.target = window_.id;
    gdi_reset_calls();
  }

  // The size is not stored anywhere: a negative value from gdi_test_pixel marks the end of a row,
  // and a negative first pixel the end of the bitmap.
  std::vector<std::vector<long>> pixels() const {
    std::vector<std::vector<long>> out;
    for (int y = 0; gdi_test_pixel(target_, 0, y) >= 0; ++y) {
      out.emplace_back();
      for (int x = 0; gdi_test_pixel(target_, x, y) >= 0; ++x) out.back().push_back(gdi_test_pixel(target_, x, y));
    }
    return out;
  }

  // Compares the device with the model (pixel 1 of a 1-bit device is white).
  ::testing::AssertionResult matches(const std::vector<std::vector<int>>& model, const Geometry& g) {
    // Goes over the whole device and not just the window, so a draw that spills over an edge fails
    // as well. A pixel outside the window, or one the model marks -1, must still equal before_;
    // the first difference ends the comparison.
    const auto now = pixels();
    for (size_t y = 0; y < now.size(); ++y) {
      for (size_t x = 0; x < now[y].size(); ++x) {
        const int64_t wx = int64_t(x) - g.left, wy = int64_t(y) - g.top;
        int want = -1;
        if (wx >= 0 && wy >= 0 && wx < g.window_w && wy < g.window_h) want = model[size_t(wy)][size_t(wx)];
        const long expected = want < 0 ? before_[y][x] : (want ? 0 : 1);
        if (now[y][x] != expected) {
          return ::testing::AssertionFailure()
                 << "device pixel " << x << "," << y << " is " << now[y][x] << ", expected " << expected;
        }
      }
    }
    return ::testing::AssertionSuccess();
  }

  std::vector<uint8_t> file_;
  std::vector<LuHandle> images_;
  GdiBitmap target_;
  GdiDc window_;
  LuDevice record_;
  std::vector<std::vector<long>> before_;
  int gdi_objects_ = 0;
};

// ---- Maps, orientations and clipping against the model ----------------------

TEST_F(LuDrawDisplayTest, DrawingsEqualTheModelOfTheMaps) {
  struct Case {
    const char* name;
    uint32_t w, h;
    Geometry g;
    int32_t rx, ry, rw, rh;  // all 0: the whole window
  };
  // The rows grow from plain scaling to turns, then both together, then clipping. A window size
  // left out is filled in from the page in the loop below.
  const Case cases[] = {
      {"1:1", 61, 37, {}, 0, 0, 0, 0},
      {"1:1 window larger than the image", 40, 30, {.window_w = 55, .window_h = 41}, 0, 0, 0, 0},
      {"1:2", 61, 37, {.divisor = 2}, 0, 0, 0, 0},
      {"2:3", 61, 37, {.divisor = 3, .multiplier = 2}, 0, 0, 0, 0},
      {"2:1", 23, 17, {.multiplier = 2}, 0, 0, 0, 0},
      {"3:1 in a smaller window", 23, 17, {.window_w = 50, .window_h = 30, .multiplier = 3}, 0, 0, 0, 0},
      {"image 200x100 dpi, window 200x200", 40, 30, {.y_res = 100, .window_w = 40, .window_h = 60}, 0, 0, 0, 0},
      {"image 300 dpi, window 100x50", 90, 60, {.x_res = 300, .y_res = 300, .window_x_res = 100, .window_y_res = 50, .window_w = 40, .window_h = 20}, 0, 0, 0, 0},
      {"16:1 with twice the window's vertical resolution: 8 x 16", 5, 4, {.window_y_res = 400, .window_w = 45, .window_h = 70, .multiplier = 16}, 0, 0, 0, 0},
      {"4101", 33, 21, {.orientation = 4101}, 0, 0, 0, 0},
      {"4102", 33, 21, {.orientation = 4102}, 0, 0, 0, 0},
      {"4103", 33, 21, {.orientation = 4103}, 0, 0, 0, 0},
      {"4104", 33, 21, {.orientation = 4104}, 0, 0, 0, 0},
      {"4105", 33, 21, {.orientation = 4105}, 0, 0, 0, 0},
      {"4106", 33, 21, {.orientation = 4106}, 0, 0, 0, 0},
      {"4101 at 2:3, unequal resolutions", 47, 29, {.x_res = 200, .y_res = 100, .window_w = 40, .window_h = 40, .divisor = 3, .multiplier = 2, .orientation = 4101}, 0, 0, 0, 0},
      {"4103 then 4104 in the window", 33, 21, {.orientation = 4103, .window_orientation = 4104}, 0, 0, 0, 0},
      {"4101 then 4101 is a half turn", 33, 21, {.orientation = 4101, .window_orientation = 4101}, 0, 0, 0, 0},
      {"4106 then 4105, 1:2", 40, 26, {.divisor = 2, .orientation = 4106, .window_orientation = 4105}, 0, 0, 0, 0},
      {"rectangle inside", 61, 37, {}, 10, 5, 20, 9},
      {"rectangle past the window's right and bottom", 61, 37, {}, 50, 30, 40, 40},
      {"rectangle from before the window", 61, 37, {}, -15, -4, 30, 20},
      {"rectangle with the window moved on the device", 61, 37, {.left = 7, .top = 3}, 0, 0, 30, 25},
      {"whole window moved on the device, 2:3, 4102", 61, 37, {.divisor = 3, .multiplier = 2, .orientation = 4102, .left = 5, .top = 4}, 0, 0, 0, 0},
      {"rectangle beyond the image in a larger window", 20, 10, {.window_w = 40, .window_h = 30}, 15, 5, 20, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NaivePage page = random_page(c.w, c.h, 1000 + c.w * 7 + c.h, PageStyle::Text);
    page.set(0, 0, true);  // corners tell the turns apart
    page.set(c.w - 1, c.h - 1, true);
    Geometry g = c.g;
    // Comparing the two answers with != is an exclusive or: a 33 x 21 page turned by 4103 and then
    // 4104 needs a 21 x 33 window, while 4101 twice needs 33 x 21 again.
    const bool swap = (g.orientation == 4101 || g.orientation == 4103 || g.orientation == 4106) !=
                      (g.window_orientation == 4101 || g.window_orientation == 4103 ||
                       g.window_orientation == 4106);
    if (!g.window_w) g.window_w = int32_t(swap ? c.h : c.w);
    if (!g.window_h) g.window_h = int32_t(swap ? c.w : c.h);
    LuHandle im = image(page, g);
    // Six columns and five rows more than the window needs, so that matches() has pixels to the
    // right and below that must stay untouched.
    device(g.window_w + g.left + 6, g.window_h + g.top + 5);
    // Four zeros ask for the whole window wherever it lies on the device; they are not an empty
    // rectangle at the origin.
    const bool whole = !c.rx && !c.ry && !c.rw && !c.rh;
    ASSERT_EQ(LuDrawImage(im, &record_, c.rx, c.ry, c.rw, c.rh), 0);
    EXPECT_TRUE(matches(naive_window(page, g, c.rx, c.ry, c.rw, c.rh, whole), g));
    EXPECT_EQ(record_.mono.memory_dc, 0u);  // released at the end of the draw
    EXPECT_TRUE(DeleteDC(window_));
    EXPECT_TRUE(DeleteObject(target_));
    window_ = {};
    target_ = {};
  }
}

TEST_F(LuDrawDisplayTest, OneToOneShowsEverySourceColumnAtItsOwnColumn) {
  NaivePage page(16, 2);
  page.set(3, 0, true);
  // The end column is not included: 9, 10 and 11 turn black, the three X in the second row of the
  // expected text.
  page.fill(1, 9, 12, true);
  Geometry g{.window_w = 16, .window_h = 2};
  LuHandle im = image(page, g);
  device(16, 2);
  ASSERT_EQ(LuDrawImage(im, &record_, 0, 0, 0, 0), 0);
  std::string shown;
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 16; ++x) shown += gdi_test_pixel(target_, x, y) ? '.' : 'X';
    shown += '|';
  }
  EXPECT_EQ(shown, "...X............|.........XXX....|");
}

TEST_F(LuDrawDisplayTest, LargeRandomPageAtOneToFourMatchesTheModel) {
  NaivePage page = random_page(1203, 977, 77, PageStyle::Mixed);
  Geometry g{.window_w = 301, .window_h = 245, .divisor = 4, .orientation = 4103};
  // The sizes above are those of the page before its turn: 1203 / 4 rounds up to 301 and 977 / 4
  // to 245. Code 4103 exchanges the axes, so the window does too.
  std::swap(g.window_w, g.window_h);
  LuHandle im = image(page, g);
  device(g.window_w, g.window_h);
  ASSERT_EQ(LuDrawImage(im, &record_, 0, 0, 0, 0), 0);
  EXPECT_TRUE(matches(naive_window(page, g, 0, 0, 0, 0, true), g));
}

// ---- Device calls -------------------------------------------------------------

TEST_F(LuDrawDisplayTest, OneBitmapPerBandSizeAndEverythingReleased) {
  // 4000 columns make 500-byte rows: bands of 131 rows, 131 + 131 + 38.
  NaivePage page = random_page(4000, 300, 5, PageStyle::Text);
  Geometry g{.window_w = 4000, .window_h = 300};
  LuHandle im = image(page, g);
  device(4000, 300);
  ASSERT_EQ(LuDrawImage(im, &record_, 0, 0, 0, 0), 0);
  // Three bands need two bitmaps, because the 131-row one serves twice and the last band of 38
  // rows gets its own. Each band costs one SetBitmapBits and one BitBlt. PatBlt stays at 0 since
  // the page covers the window and leaves nothing to fill.
  const struct {
    const char* call;
    int count;
  } expected[] = {{"CreateCompatibleDC", 1}, {"CreateBitmap", 2}, {"SelectObject", 3},
                  {"SetBitmapBits", 3},      {"BitBlt", 3},       {"DeleteObject", 2},
                  {"DeleteDC", 1},           {"PatBlt", 0}};
  for (const auto& e : expected) EXPECT_EQ(gdi_call_count(e.call), e.count) << e.call;
  EXPECT_EQ(gdi_live_objects(), gdi_objects_ + 2);  // the device's bitmap and window only
  EXPECT_EQ(record_.mono.memory_dc, 0u);
  EXPECT_TRUE(matches(naive_window(page, g, 0, 0, 0, 0, true), g));
  // A second draw makes its objects again.
  ASSERT_EQ(LuDrawImage(im, &record_, 0, 0, 0, 0), 0);
  // The counters run on from the first draw, so 2 means one context for each draw.
  EXPECT_EQ(gdi_call_count("CreateCompatibleDC"), 2);
  EXPECT_EQ(gdi_call_count("DeleteDC"), 2);
}

TEST_F(LuDrawDisplayTest, EveryFailingDeviceCallGivesItsCode) {
  NaivePage page = random_page(4000, 300, 9, PageStyle::Text);
  Geometry g{.window_w = 4100, .window_h = 300};  // a strip right of the image is filled
  // Each row lets the nth call of that name fail and gives the code the draw has to return.
  // DeleteDC must stay the last row: its context stays alive, and a case after it would find one
  // object more than the count in live.
  const struct {
    const char* call;
    int nth;
    int32_t code;
  } cases[] = {
      {"PatBlt", 1, 10014},       {"CreateCompatibleDC", 1, 10015}, {"CreateBitmap", 1, 10016},
      {"CreateBitmap", 2, 10016}, {"SelectObject", 1, 10017},       {"SelectObject", 3, 10017},
      {"SetBitmapBits", 2, 10018}, {"BitBlt", 3, 10019},            {"DeleteObject", 1, 10020},
      {"DeleteObject", 2, 10020}, {"DeleteDC", 1, 10020},
  };
  LuHandle im = image(page, g);
  device(4100, 300);
  const int live = gdi_live_objects();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " " + std::to_string(c.nth));
    // Starts the counts again, so nth means the nth call of this draw and not of the whole test.
    // Image and device are shared by the cases, so each failed draw also has to leave them fit for
    // the next one.
    gdi_reset_calls();
    gdi_fail_call(c.call, c.nth);
    EXPECT_EQ(LuDrawImage(im, &record_, 0, 0, 0, 0), c.code);
    EXPECT_EQ(record_.mono.memory_dc, 0u);
    // A context whose deletion failed is the only thing left behind.
    if (std::string(c.call) == "DeleteDC") {
      EXPECT_EQ(gdi_live_objects(), live + 1);
      // The leftover context is the stand-in's to keep; nothing else stayed.
      gdi_objects_ += 1;
    } else {
      EXPECT_EQ(gdi_live_objects(), live);
    }
  }
  gdi_reset_calls();
  EXPECT_EQ(LuDrawImage(im, &record_, 0, 0, 0, 0), 0);
}

TEST_F(LuDrawDisplayTest, OutputSlotsAndTheirAbsence) {
  NaivePage page = random_page(30, 20, 3);
  Geometry g{.window_w = 30, .window_h = 20};
  LuHandle im = image(page, g);
  // The order shows how an output is chosen. With neither a platform output nor a callback the
  // draw gives 10002; with the platform output it needs a device record; with the image's own
  // callback, set below, a null record is accepted.
  lu_uninstall_gdi_output();
  EXPECT_EQ(LuDrawImage(im, nullptr, 0, 0, 0, 0), 10002);  // no output anywhere
  lu_install_gdi_output();
  EXPECT_EQ(LuDrawImage(im, nullptr, 0, 0, 0, 0), 10007);  // the platform needs a device record
  // A caller's BITBLT gets black-is-1 rows of the visible part.
  static std::vector<std::vector<uint8_t>> got;
  // The vector is static because the lambda must capture nothing to become a plain function
  // pointer for lu_proc. Being static, it would keep its rows if the test ran again in the same
  // process, hence the clear.
  got.clear();
  auto bitblt = [](void*, int32_t x, int32_t y, int32_t width, int32_t rows, const uint8_t* bits,
                   int32_t bit_offset, int32_t stride) -> int32_t {
    EXPECT_EQ(x, 0);
    // Bands have to arrive from top to bottom without a gap or overlap: the next y is the number
    // of rows received so far.
    EXPECT_EQ(y, int32_t(got.size()));
    EXPECT_EQ(bit_offset, 0);
    for (int32_t r = 0; r < rows; ++r) {
      got.emplace_back();
      // The leftmost pixel is the highest bit of its byte: column 10 is bit 5 of byte 1.
      for (int32_t c = 0; c < width; ++c) got.back().push_back((bits[r * stride + c / 8] >> (7 - c % 8)) & 1);
    }
    return 0;
  };
  ASSERT_EQ(LuSetImageCallback(im, kCbBitblt, lu_proc(+bitblt)), 0);
  gdi_reset_calls();
  ASSERT_EQ(LuDrawImage(im, nullptr, 0, 0, 0, 0), 0);
  ASSERT_EQ(got.size(), 20u);
  for (uint32_t y = 0; y < 20; ++y) EXPECT_EQ(got[y], page.row(y)) << y;
  // No memory context was made, so the caller's slot took the place of the platform output and did
  // not run beside it.
  EXPECT_EQ(gdi_call_count("CreateCompatibleDC"), 0);
  // A failing caller's slot ends the draw with its code.
  auto failing = [](void*, int32_t, int32_t, int32_t, int32_t, const uint8_t*, int32_t, int32_t) -> int32_t {
    return 4242;
  };
  ASSERT_EQ(LuSetImageCallback(im, kCbBitblt, lu_proc(+failing)), 0);
  EXPECT_EQ(LuDrawImage(im, nullptr, 0, 0, 0, 0), 4242);
}

TEST_F(LuDrawDisplayTest, PlatformOutputCodes) {
  device(8, 4);
  const struct {
    int32_t code, result;
    long pixel;  // pixel 1,1 afterwards; -2: as before
  } fills[] = {{4600, 0, 1}, {4601, 0, 0}, {4602, 0, 1}, {4603, 0, -2}, {4599, 10002, -2}, {4604, 10002, -2}};
  for (const auto& f : fills) {
    // Each round starts from black, so a code that leaves the pixels alone (4603, or a refused
    // one) reads back 0 and cannot be mistaken for one that fills white.
    ASSERT_EQ(lu_gdi_fill(&record_, 0, 0, 8, 4, 4601), 0);
    const long before = gdi_test_pixel(target_, 1, 1);
    EXPECT_EQ(lu_gdi_fill(&record_, 0, 0, 8, 4, f.code), f.result) << f.code;
    EXPECT_EQ(gdi_test_pixel(target_, 1, 1), f.pixel == -2 ? before : f.pixel) << f.code;
  }
  EXPECT_EQ(lu_gdi_fill(nullptr, 0, 0, 8, 4, 4600), 10007);
  const uint8_t band[8] = {};
  // The last two arguments are the bits per pixel and the planes. 4 bits and 2 planes are refused
  // with 11084, the code LuSet gives for the same values of kIpWindowFormat and kIpWindowPlanes.
  EXPECT_EQ(lu_gdi_multi_bit(&record_, 0, 0, 2, 1, band, 0, 0, 2, 1, 4, 1), 11084);
  EXPECT_EQ(lu_gdi_multi_bit(&record_, 0, 0, 2, 1, band, 0, 0, 2, 1, 8, 2), 11084);
  EXPECT_EQ(lu_gdi_multi_bit(&record_, 0, 0, 2, 1, band, 0, 0, 3, 1, 8, 1), 10002);  // rows not padded
  EXPECT_EQ(lu_gdi_bitblt(&record_, 0, 0, 8, 1, nullptr, 0, 2), 10007);
  EXPECT_EQ(lu_gdi_release(&record_), 0);
}

TEST_F(LuDrawDisplayTest, ParameterCodes) {
  NaivePage page(10, 10);
  Geometry g{.window_w = 10, .window_h = 10};
  LuHandle im = image(page, g);
  // Values just outside a range are paired with accepted ones. The accepted values stay set on the
  // image, so the draws further down run with orientation 4106, a 32-bit window format and the
  // window's left edge at -40.
  const struct {
    int32_t id, value, code;
  } cases[] = {
      {kIpOrientation, 4099, 11019},   {kIpOrientation, 4107, 11019}, {kIpWindowOrientation, 4107, 11019},
      {kIpOrientation, 4106, 0},       {kIpWindowFormat, 4, 11084},   {kIpWindowFormat, 32, 0},
      {kIpWindowPlanes, 2, 11084},     {kIpGrayBits, 3, 11044},       {kIpGrayBits, 2, 0},
      {kIpScaleMode, 5002, 11047},     {kIpScaleMode, 5000, 0},       {kIpBitonalMode, 5403, 11048},
      {kIpBitonalMode, 5401, 0},       {kIpWindowLeft, -40, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(LuSet(im, c.id, c.value), c.code) << c.id << " " << c.value;
  // 1 / 32768 rounds to a factor of 0.
  ASSERT_EQ(LuSetScaling(im, 32768, 1), 0);
  device(10, 10);
  // LuSetScaling accepts the ratio and only the draw reports it: (1 * 2048 + 16384) / 32768 is 0
  // in whole numbers, and nothing can be mapped with a factor of 0.
  EXPECT_EQ(LuDrawImage(im, &record_, 0, 0, 0, 0), 11008);
  // A rectangle wholly outside the window draws nothing.
  ASSERT_EQ(LuSetScaling(im, 1, 1), 0);
  EXPECT_EQ(LuDrawImage(im, &record_, 100, 100, 5, 5), 0);
  EXPECT_EQ(LuDrawImage(im, &record_, 0, 0, -5, 5), 0);
  // The return code is 0 for an empty drawing too, so the calls and the pixels are checked to show
  // that nothing reached the device.
  EXPECT_EQ(gdi_call_count("BitBlt"), 0);
  EXPECT_EQ(pixels(), before_);
}

// ---- Gray output and gray to one bit --------------------------------------------

TEST_F(LuDrawDisplayTest, GrayBandsGoToTheMultiBitSlot) {
  // Halving: each output pixel counts the black of a 2 x 2 block.
  NaivePage page(8, 4);
  page.fill(0, 0, 2, true);
  page.fill(1, 0, 2, true);  // block (0, 0): 4 of 4 black
  page.set(2, 0, true);      // block (1, 0): 1 of 4
  page.fill(2, 4, 8, true);
  page.fill(3, 4, 6, true);  // blocks (2, 1): 4 of 4, (3, 1): 2 of 4
  Geometry g{.window_w = 4, .window_h = 2, .divisor = 2};
  LuHandle im = image(page, g);
  ASSERT_EQ(LuSet(im, kIpScaleMode, 5000), 0);
  ASSERT_EQ(LuSet(im, kIpWindowFormat, 8), 0);
  // One black pixel of four gives 255 - (255 + 2) / 4 = 191, and two give 255 - (510 + 2) / 4 =
  // 127, the same rounding as in the model of the next test.
  device(4, 2, 8);
  ASSERT_EQ(LuDrawImage(im, &record_, 0, 0, 0, 0), 0);
  // 255 white, less by a quarter for each black pixel (rounded).
  EXPECT_EQ(pixels(), (std::vector<std::vector<long>>{{0, 191, 255, 255}, {255, 255, 0, 127}}));
  EXPECT_EQ(gdi_call_count("BitBlt"), 1);
  EXPECT_EQ(gdi_call_count("CreateBitmap"), 1);
  // 2 bits per sample: levels 0..3, spread over the 8-bit pixel.
  ASSERT_EQ(LuSet(im, kIpGrayBits, 2), 0);
  // With four levels a step is 85 on the 8-bit pixel. The former 191 and 127 become levels 2 and
  // 1, shown as 170 and 85; full black and full white stay at 0 and 255.
  ASSERT_EQ(LuDrawImage(im, &record_, 0, 0, 0, 0), 0);
  EXPECT_EQ(pixels(), (std::vector<std::vector<long>>{{0, 170, 255, 255}, {255, 255, 0, 85}}));
  // 32-bit pixels carry the level in every byte.
  ASSERT_EQ(LuSet(im, kIpGrayBits, 8), 0);
  ASSERT_EQ(LuSet(im, kIpWindowFormat, 32), 0);
  // The pixel depth belongs to the bitmap, so a 32-bit drawing needs a new device. The old pair is
  // deleted first because device() overwrites both handles.
  ASSERT_EQ(DeleteDC(window_), true);
  ASSERT_EQ(DeleteObject(target_), true);
  device(4, 2, 32);
  ASSERT_EQ(LuDrawImage(im, &record_, 0, 0, 0, 0), 0);
  // 0xBF is 191, the level this pixel had in the first drawing, now repeated in all four bytes.
  EXPECT_EQ(gdi_test_pixel(target_, 1, 0), 0xBFBFBFBFL);
  EXPECT_EQ(gdi_test_pixel(target_, 2, 0), 0xFFFFFFFFL);
}

TEST_F(LuDrawDisplayTest, GrayDrawingsEqualTheModelOfBlockCounts) {
  // Output pixel (x, y) counts the black of the source rows of y and the
  // source columns of x: from x * 2048 / f up to (x + 1) * 2048 / f, at
  // least one.
  const struct {
    const char* name;
    uint32_t w, h;
    Geometry g;
    int32_t rx, ry, rw, rh;
  } cases[] = {
      {"1:2", 61, 37, {.window_w = 31, .window_h = 19, .divisor = 2}, 0, 0, 0, 0},
      {"2:3", 61, 37, {.window_w = 41, .window_h = 25, .divisor = 3, .multiplier = 2}, 0, 0, 0, 0},
      {"1:3, 4101", 50, 31, {.window_w = 11, .window_h = 17, .divisor = 3, .orientation = 4101}, 0, 0, 0, 0},
      {"3:1", 9, 7, {.window_w = 27, .window_h = 21, .multiplier = 3}, 0, 0, 0, 0},
      {"1:2, rectangle", 61, 37, {.window_w = 31, .window_h = 19, .divisor = 2}, 7, 3, 15, 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NaivePage page = random_page(c.w, c.h, 500 + c.w, PageStyle::Noise);
    const Geometry& g = c.g;
    LuHandle im = image(page, g);
    ASSERT_EQ(LuSet(im, kIpScaleMode, 5000), 0);
    ASSERT_EQ(LuSet(im, kIpWindowFormat, 8), 0);
    device(g.window_w, g.window_h, 8);
    ASSERT_EQ(LuDrawImage(im, &record_, c.rx, c.ry, c.rw, c.rh), 0);
    const NaivePage o = turned(page, g.orientation);
    // A changed width is taken as the sign that the turn exchanged the axes. This holds because no
    // page in the table is square; a square page with a quarter turn and unequal resolutions would
    // need the test by code.
    const Factors f = naive_factors(g, o.width() != page.width());
    const auto now = pixels();
    for (int64_t y = 0; y < g.window_h; ++y) {
      for (int64_t x = 0; x < g.window_w; ++x) {
        const bool whole = !c.rx && !c.ry && !c.rw && !c.rh;
        long want = before_[size_t(y)][size_t(x)];
        if (whole || (x >= c.rx && y >= c.ry && x < c.rx + c.rw && y < c.ry + c.rh)) {
          // Unlike the one-bit path, a gray pixel covers a range of columns. At 2:3 the factor is
          // 1365: x = 0 covers column 0 alone, x = 1 covers columns 1 and 2. At 3:1 the range for
          // x = 0 is empty and is widened to one column.
          const int64_t c0 = std::min<int64_t>(x * 2048 / f.fx, o.width() - 1);
          int64_t c1 = std::min<int64_t>((x + 1) * 2048 / f.fx, o.width());
          if (c1 <= c0) c1 = c0 + 1;
          auto [s0, s1] = naive_rows(y, f.fy, o.height());
          int64_t black = 0;
          for (int64_t s = s0; s < s1; ++s) {
            for (int64_t col = c0; col < c1; ++col) black += o.get(uint32_t(col), uint32_t(s));
          }
          // The number of source pixels varies from one output pixel to the next when the ratio is
          // not whole, so the black is weighed against this pixel's own area. It is at least 1,
          // since both ranges hold at least one entry.
          const int64_t area = (s1 - s0) * (c1 - c0);
          want = 255 - (black * 255 + area / 2) / area;
          if (x >= (int64_t(o.width()) * f.fx + 2047) / 2048 || y >= (int64_t(o.height()) * f.fy + 2047) / 2048) {
            want = 255;  // the window beyond the image
          }
        }
        ASSERT_EQ(now[size_t(y)][size_t(x)], want) << x << "," << y;
      }
    }
    EXPECT_TRUE(DeleteDC(window_));
    EXPECT_TRUE(DeleteObject(target_));
    window_ = {};
    target_ = {};
  }
}

TEST_F(LuDrawDisplayTest, GrayToOneBit) {
  // A checkerboard halved is 50 % gray everywhere.
  NaivePage page(40, 40);
  // Each 2 x 2 block holds two black pixels wherever it lies, so all 400 output pixels have level
  // 127 and the results below depend on the bitonal mode alone.
  for (uint32_t y = 0; y < 40; ++y) {
    for (uint32_t x = 0; x < 40; ++x) page.set(x, y, (x + y) % 2 == 1);
  }
  Geometry g{.window_w = 20, .window_h = 20, .divisor = 2};
  LuHandle im = image(page, g);
  ASSERT_EQ(LuSet(im, kIpScaleMode, 5000), 0);
  device(20, 20);
  auto black_count = [&] {
    int n = 0;
    for (const auto& row : pixels()) {
      for (long v : row) n += v == 0;
    }
    return n;
  };
  // Top bit: level 127 of 255 has its top bit clear, so all black.
  ASSERT_EQ(LuDrawImage(im, &record_, 0, 0, 0, 0), 0);
  EXPECT_EQ(black_count(), 400);
  // Ordered dither: 13 of the 25 thresholds are at or above 127.
  ASSERT_EQ(LuSet(im, kIpBitonalMode, 5401), 0);
  ASSERT_EQ(LuDrawImage(im, &record_, 0, 0, 0, 0), 0);
  // The 25 thresholds form a 5 x 5 pattern, which fits 16 times into 20 x 20 pixels: 16 * 13 = 208
  // black.
  EXPECT_EQ(black_count(), 16 * 13);
  // Error diffusion keeps the mean.
  ASSERT_EQ(LuSet(im, kIpBitonalMode, 5402), 0);
  ASSERT_EQ(LuDrawImage(im, &record_, 0, 0, 0, 0), 0);
  // Half of the 400 pixels should be black. The margin of 20 leaves room for error lost at the
  // edges, which makes the exact count depend on the way the error is spread.
  EXPECT_NEAR(black_count(), 200, 20);
  // The count covers all three draws since device(), one bitmap for each.
  EXPECT_EQ(gdi_call_count("CreateBitmap"), 3);  // 1-bit bands through BITBLT
}

// ---- Window colour ---------------------------------------------------------------

TEST_F(LuDrawDisplayTest, ReversedWindowExchangesBlackAndWhite) {
  NaivePage page = random_page(30, 20, 11);
  Geometry g{.window_w = 36, .window_h = 20};
  LuHandle im = image(page, g);
  ASSERT_EQ(LuSet(im, kIpWindowColor, 3104), 0);
  device(36, 20);
  ASSERT_EQ(LuDrawImage(im, &record_, 0, 0, 0, 0), 0);
  for (uint32_t y = 0; y < 20; ++y) {
    for (uint32_t x = 0; x < 36; ++x) {
      // The exchange covers more than the image: black page pixels come out as 1 (white), and the
      // six columns to its right, otherwise filled white, come out as 0.
      const long want = x < 30 ? (page.get(x, y) ? 1 : 0) : 0;  // the rest filled black
      ASSERT_EQ(gdi_test_pixel(target_, int(x), int(y)), want) << x << "," << y;
    }
  }
}

// ---- Shapes ---------------------------------------------------------------------------

TEST_F(LuDrawDisplayTest, NotShapesDrawnTwiceRestoreTheBitmap) {
  device(60, 40);
  const auto start = pixels();
  LuShape ellipse;
  ellipse.kind = kShapeEllipse;
  ellipse.box = {5, 4, 41, 30};
  LuShape arc = ellipse;
  arc.kind = kShapeArc;
  // The two points need not lie on the curve. As in GDI's Arc they give directions from the centre
  // of the box, here (23, 17): the start straight to the right, the end straight up.
  arc.start_x = 50, arc.start_y = 17, arc.end_x = 23, arc.end_y = 0;
  const LuRect clip{0, 0, 60, 40};
  for (const LuShape* s : {&ellipse, &arc}) {
    ASSERT_EQ(lu_gdi_shape(&record_, s, &clip), 0);
    EXPECT_NE(pixels(), start);
    ASSERT_EQ(lu_gdi_shape(&record_, s, &clip), 0);
    EXPECT_EQ(pixels(), start);
  }
  // Two shapes drawn twice are four calls, each setting the mode twice and asking for it once. The
  // counts are checked before the test's own GetROP2 below, which would raise the second one.
  EXPECT_EQ(gdi_call_count("SetROP2"), 8);  // NOT, then the saved mode back
  EXPECT_EQ(gdi_call_count("GetROP2"), 4);
  EXPECT_EQ(GetROP2(window_), R2_COPYPEN);
}

TEST_F(LuDrawDisplayTest, RectanglesAndRegionsInvertTheirPixelsInsideTheClip) {
  device(30, 20);
  const auto start = pixels();
  // rect and small leave kind at the default of LuShape, which is drawn as a rectangle: an outline
  // two pixels wide, inverted.
  LuShape rect;
  rect.box = {2, 3, 12, 11};  // 10 x 8: four 2-pixel strips
  LuShape small;
  // Strips of two pixels from opposite sides meet in the middle here and leave no hole, so the box
  // is inverted in one piece.
  small.box = {20, 2, 24, 6};  // 4 x 4: inverted whole
  LuShape region;
  region.kind = kShapeRegion;
  region.rect_count = 2;
  region.rects[0] = {14, 12, 20, 16};
  // The common part is columns 17 to 19 of rows 14 and 15. Inverting the rectangles one after the
  // other would turn it back to its old colour; joined in one region it changes once.
  region.rects[1] = {17, 14, 29, 19};  // overlaps the first: inverted once
  const LuRect clip{0, 0, 26, 20};     // cuts the region at column 26
  for (const LuShape* s : {&rect, &small, &region}) ASSERT_EQ(lu_gdi_shape(&record_, s, &clip), 0);
  auto in = [](const LuRect& r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; };
  const auto now = pixels();
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 30; ++x) {
      const bool outline = in(rect.box, x, y) && !in(LuRect{4, 5, 10, 9}, x, y);
      const bool flipped = outline || in(small.box, x, y) ||
                           ((in(region.rects[0], x, y) || in(region.rects[1], x, y)) && x < 26);
      ASSERT_EQ(now[size_t(y)][size_t(x)], flipped ? 1 - start[size_t(y)][size_t(x)] : start[size_t(y)][size_t(x)])
          << x << "," << y;
    }
  }
  // Four strips for rect and one block for small. The strips must not overlap at the corners,
  // since a pixel inverted twice would look untouched.
  EXPECT_EQ(gdi_call_count("PatBlt"), 5);
  EXPECT_EQ(gdi_call_count("InvertRgn"), 1);
  EXPECT_EQ(gdi_live_objects(), gdi_objects_ + 2);  // the regions are gone
}

TEST_F(LuDrawDisplayTest, ShapesOfTheImageFollowItsTurnAndScale) {
  NaivePage page(40, 20);
  Geometry g{.window_w = 10, .window_h = 20, .divisor = 2, .orientation = 4101};
  LuHandle im = image(page, g);
  LuShape rect;
  rect.kind = kShapeRectangle;
  rect.box = {0, 0, 4, 6};  // image top-left corner: after a clockwise turn, top right
  // The box is given in pixels of the unturned image; the draw carries it through the same turn
  // and scale as the page. The two refused shapes below must add nothing, which the check of every
  // pixel confirms.
  ASSERT_EQ(lu_add_shape(im, &rect), 0);
  EXPECT_EQ(lu_add_shape(im, nullptr), 10007);
  LuShape bad;
  bad.kind = 9;
  EXPECT_EQ(lu_add_shape(im, &bad), 10002);
  device(10, 20);
  ASSERT_EQ(LuDrawImage(im, &record_, 0, 0, 0, 0), 0);
  // Turned: x in [20 - 6, 20 - 0) -> scaled [7, 10); y in [0, 4) -> [0, 2).
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 10; ++x) {
      const bool inside = x >= 7 && y < 2;
      ASSERT_EQ(gdi_test_pixel(target_, x, y), inside ? 0 : 1) << x << "," << y;
    }
  }
  // The inverted corner lives on the device and not in the image, so it takes another draw, which
  // paints the page over it, to show that the shape is gone.
  ASSERT_EQ(lu_clear_shapes(im), 0);
  ASSERT_EQ(LuDrawImage(im, &record_, 0, 0, 0, 0), 0);
  EXPECT_EQ(gdi_test_pixel(target_, 9, 0), 1);
}

// ---- Row cache ---------------------------------------------------------------------------

struct CacheCalls {
  // live is allocated less freed, the number of blocks the engine holds at that moment.
  int allocated = 0, freed = 0, live = 0;
};
CacheCalls g_cache;
int32_t cache_allocate(size_t size, LuHandle* h, LuHandle image) {
  EXPECT_NE(image, 0u);
  // The handle given back is the address of the zeroed block itself, which is why cache_free can
  // turn it into a pointer again. The image passed in must be a real one, as the blocks are kept
  // on behalf of an image.
  ++g_cache.allocated;
  ++g_cache.live;
  *h = reinterpret_cast<LuHandle>(std::calloc(1, size));
  return *h ? 0 : 10003;
}
int32_t cache_free(LuHandle h, LuHandle) {
  ++g_cache.freed;
  --g_cache.live;
  std::free(reinterpret_cast<void*>(h));
  return 0;
}

int32_t cache_lock_fails(LuHandle, void** address, LuHandle) {
  *address = nullptr;
  return 10003;
}

TEST_F(LuDrawDisplayTest, DecodedRowsAreCachedWithinTheBudget) {
  // The counters are global, so whatever an earlier run left has to be cleared before the
  // callbacks are set.
  g_cache = {};
  ASSERT_EQ(LuSetCallback(kCbCacheAllocate, lu_proc(cache_allocate)), 0);
  ASSERT_EQ(LuSetCallback(kCbCacheFree, lu_proc(cache_free)), 0);
  NaivePage page = random_page(500, 400, 21, PageStyle::Noise);
  Geometry g{.window_w = 250, .window_h = 200, .divisor = 2};
  LuHandle im = image(page, g);
  device(250, 200);
  ASSERT_EQ(LuDrawImage(im, &record_, 0, 0, 0, 0), 0);
  const int reads = g_reads;
  EXPECT_GT(reads, 0);
  EXPECT_GT(g_cache.allocated, 1);
  // The 200 output rows draw on 400 source rows, so at most 50 allocations means that rows are
  // kept many to a block and not one by one.
  EXPECT_LE(g_cache.allocated, 50);
  const auto first = pixels();
  // Drawn again from the cache: no reading, the same pixels.
  ASSERT_EQ(LuDrawImage(im, &record_, 0, 0, 0, 0), 0);
  EXPECT_EQ(g_reads, reads);
  EXPECT_EQ(pixels(), first);
  // A changed image decodes again.
  ASSERT_EQ(LuSet(im, kIpImageColor, 3101), 0);
  ASSERT_EQ(LuDrawImage(im, &record_, 0, 0, 0, 0), 0);
  EXPECT_GT(g_reads, reads);
  // Setting a property again, even to the value it has, must leave the image drawable, and the
  // drawing still has to equal the model.
  ASSERT_EQ(LuSet(im, kIpImageColor, 3101), 0);
  ASSERT_EQ(LuDrawImage(im, &record_, 0, 0, 0, 0), 0);
  EXPECT_TRUE(matches(naive_window(page, g, 0, 0, 0, 0, true), g));
  // Blocks that cannot be locked are dropped; the rows are decoded again.
  ASSERT_EQ(LuSetCallback(kCbCacheLock, lu_proc(cache_lock_fails)), 0);
  const int before_failure = g_reads;
  ASSERT_EQ(LuDrawImage(im, &record_, 0, 0, 0, 0), 0);
  EXPECT_GT(g_reads, before_failure);
  // Every block that failed to lock was freed, and no new one was kept during the draw. The pixels
  // are the same because the cache only saves work; the rows can be had from the file again.
  EXPECT_EQ(g_cache.live, 0);
  EXPECT_EQ(pixels(), first);
  ASSERT_EQ(LuResetCallback(kCbCacheLock), 0);
  ASSERT_EQ(LuDrawImage(im, &record_, 0, 0, 0, 0), 0);
  EXPECT_GT(g_cache.live, 0);
  // A budget below the rows' size drops them and keeps none.
  ASSERT_EQ(LuSet(im, kIpCache, 1000), 0);
  // The blocks go as soon as the budget is set and do not wait for the next draw.
  EXPECT_EQ(g_cache.live, 0);
  const int allocated = g_cache.allocated;
  ASSERT_EQ(LuDrawImage(im, &record_, 0, 0, 0, 0), 0);
  // The unchanged count shows that no block was even asked for, not just that blocks were freed
  // again after use.
  EXPECT_EQ(g_cache.allocated, allocated);
  // Destroying the image frees what it kept.
  ASSERT_EQ(LuSet(im, kIpCache, 1000000), 0);
  ASSERT_EQ(LuDrawImage(im, &record_, 0, 0, 0, 0), 0);
  EXPECT_GT(g_cache.live, 0);
  ASSERT_EQ(LuDestroy(im), 0);
  // The image is already destroyed, so it leaves the list; TearDown would otherwise destroy the
  // same handle again and expect 0.
  images_.clear();
  EXPECT_EQ(g_cache.live, 0);
}

TEST_F(LuDrawDisplayTest, BadCodedDataEndsTheDrawAndReleasesTheDevice) {
  NaivePage page = random_page(64, 40, 4);
  Geometry g{.window_w = 64, .window_h = 40};
  LuHandle im = image(page, g);
  // Cutting the data after the image was created works because file_read goes through g_file to
  // this vector and takes its size on each call. Reads past the new end then return fewer bytes
  // than asked.
  file_.resize(file_.size() / 3);  // data ending before the last row
  device(64, 40);
  EXPECT_EQ(LuDrawImage(im, &record_, 0, 0, 0, 0), 11038);
  // The draw stopped on an error, yet the memory context had to be released on that way out too.
  EXPECT_EQ(record_.mono.memory_dc, 0u);
}

// ---- Peer: Leptonica turns a corpus page the same way --------------------------------
#if defined(QZ_HAVE_LEPT) && defined(QZ_HAVE_LIBTIFF)

// The single G4 strip of a corpus page (empty when it is not one).
std::vector<uint8_t> corpus_strip(const std::string& path, uint32_t* width, uint32_t* height) {
  // The strip stays empty when the file does not open, is not G4, has several strips or gives
  // fewer bytes than its count says. The caller treats all of these alike and skips the test.
  std::vector<uint8_t> strip;
  TIFFSetWarningHandler(nullptr);
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return strip;
  uint16_t compression = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
  if (compression == COMPRESSION_CCITTFAX4 && TIFFNumberOfStrips(tif) == 1) {
    uint64_t* counts = nullptr;
    TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts);
    // The raw read returns the strip still coded, so its byte count is the size needed. The engine
    // then decodes the page itself, while Leptonica reads the same file on its own way.
    strip.resize(size_t(counts[0]));
    if (TIFFReadRawStrip(tif, 0, strip.data(), tmsize_t(strip.size())) != tmsize_t(strip.size())) strip.clear();
  }
  TIFFClose(tif);
  return strip;
}

TEST_F(LuDrawDisplayTest, TurnedCorpusPageMatchesLeptonica) {
  const std::string path = std::string(QZ_CORPUS_DIR) + "/clean-text.tif";
  uint32_t w = 0, h = 0;
  file_ = corpus_strip(path, &w, &h);
  if (file_.empty()) GTEST_SKIP() << "no single-strip G4 page at " << path;
  setMsgSeverity(L_SEVERITY_NONE);
  PIX* page = pixRead(path.c_str());
  ASSERT_NE(page, nullptr);
  // Set by hand because image() is not used here: it would code a page anew, while this test has
  // to feed the strip as it stands in the file.
  g_file = &file_;
  // pixRotateOrth counts clockwise quarter turns, so 3 of them are the counterclockwise turn of
  // 4103. The flips get a null destination and return a new picture, which leaves page unchanged
  // for the next case.
  const struct {
    int32_t code;
    PIX* (*turn)(PIX*);
  } cases[] = {
      {4101, [](PIX* p) { return pixRotateOrth(p, 1); }},
      {4103, [](PIX* p) { return pixRotateOrth(p, 3); }},
      {4104, [](PIX* p) { return pixFlipLR(nullptr, p); }},
      {4105, [](PIX* p) { return pixFlipTB(nullptr, p); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    PIX* want = c.turn(page);
    ASSERT_NE(want, nullptr);
    const int32_t ww = int32_t(pixGetWidth(want)), wh = int32_t(pixGetHeight(want));
    const int32_t pairs[] = {kIpImageWidth, int32_t(w), kIpImageHeight, int32_t(h), kIpImageXRes, 300,
                             kIpImageYRes, 300, kIpImageMode, kSchemeG4, kIpWindowWidth, ww,
                             kIpWindowHeight, wh, kIpWindowXRes, 300, kIpWindowYRes, 300,
                             kIpOrientation, c.code, 2999};
    LuHandle im = 0;
    ASSERT_EQ(LuCreateImage(3500, 0, 0, &im, pairs), 0);
    // Listed before the checks that follow, so that TearDown still destroys the image when one of
    // them ends the test early.
    images_.push_back(im);
    ASSERT_EQ(LuSetImageString(im, kIsImageName, "page", 4), 0);
    ASSERT_EQ(LuSetImageCallback(im, kCbFileOpen, lu_proc(file_open)), 0);
    ASSERT_EQ(LuSetImageCallback(im, kCbFileRead, lu_proc(file_read)), 0);
    ASSERT_EQ(LuSetImageCallback(im, kCbFileClose, lu_proc(file_close)), 0);
    device(ww, wh);
    ASSERT_EQ(LuDrawImage(im, &record_, 0, 0, 0, 0), 0);
    int64_t differ = 0;
    for (int32_t y = 0; y < wh; ++y) {
      for (int32_t x = 0; x < ww; ++x) {
        l_uint32 black = 0;
        pixGetPixel(want, x, y, &black);
        // Black is 0 on the device and 1 in Leptonica's one-bit picture, so each side is turned
        // into a yes or no before they are compared. Differences are summed and checked once,
        // which gives one number instead of a message for each pixel.
        differ += (gdi_test_pixel(target_, x, y) == 0) != (black != 0);
      }
    }
    EXPECT_EQ(differ, 0);
    pixDestroy(&want);
    EXPECT_TRUE(DeleteDC(window_));
    EXPECT_TRUE(DeleteObject(target_));
    window_ = {};
    target_ = {};
  }
  pixDestroy(&page);
}

#endif

}  // namespace
}  // namespace qz::test
