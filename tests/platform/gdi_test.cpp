// The in-memory graphics device layer: bitmaps, raster operations against a
// per-pixel truth table, row padding, clipping, shapes, regions, call counts
// and injected failures, and that nothing is left alive.

#include "platform/gdi/gdi.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

using namespace qz::gdi;

namespace {

// Draws through the device layer with known input, reads the pixels back and compares them with
// results worked out in the test itself. The helpers turn a grid of 0s and 1s into bitmap bytes
// and back, and Mem ties such a bitmap to a memory context for one scope. Tests on the Gdi fixture
// start from cleared call records and a count of live objects, and have to end with the same
// count, so whatever they create must be deleted on every path. The two GdiTools tests at the end
// run without the fixture and put their tools and bitmaps away themselves.
class Gdi : public ::testing::Test {
 protected:
  void SetUp() override {
    gdi_reset_calls();
    live_ = gdi_live_objects();
  }
  void TearDown() override {
    gdi_reset_calls();
    // The count is compared with the one from SetUp and not with zero, so objects that were alive
    // before the test do not matter.
    EXPECT_EQ(gdi_live_objects(), live_) << "objects left alive";
  }
  int live_ = 0;
};

// Rows padded to 16 bits for a 1-bit bitmap, from a pixel grid (1 = white).
std::vector<std::uint8_t> pack1(const std::vector<std::vector<int>>& px) {
  // The width comes from the first row, so the grid needs at least one row and all rows must be
  // equally long.
  int h = int(px.size()), w = int(px[0].size());
  // Rounds up to whole 16-bit words: 16 pixels give 31 / 16 = 1 word or 2 bytes, 17 give 32 / 16 =
  // 2 words or 4 bytes.
  int stride = (w + 15) / 16 * 2;
  std::vector<std::uint8_t> out(std::size_t(stride) * h, 0);
  // The leftmost pixel goes into the highest bit: x = 9 sets 0x80 >> 1 = 0x40 in the second byte
  // of its row. Padding bits stay 0.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (px[y][x]) out[std::size_t(y) * stride + x / 8] |= std::uint8_t(0x80 >> (x % 8));
  return out;
}

std::vector<std::vector<int>> random_grid(int w, int h, unsigned seed) {
  // A fixed seed makes the grid the same on every run, so a failing pixel can be found again.
  std::mt19937 rng(seed);
  std::vector<std::vector<int>> g(h, std::vector<int>(w));
  for (auto& row : g)
    for (int& v : row) v = int(rng() & 1);
  return g;
}

std::vector<std::vector<int>> read_back(GdiBitmap b, int w, int h) {
  std::vector<std::vector<int>> g(h, std::vector<int>(w));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) g[y][x] = int(gdi_test_pixel(b, x, y));
  return g;
}

// A 1-bit bitmap with a given grid, and a memory context holding it.
struct Mem {
  GdiDc dc;
  GdiBitmap bmp, old;
  // The context's former bitmap is kept in `old`, because the destructor needs it to free `bmp`.
  // The checks here are EXPECTs, so a failed step is reported and construction goes on.
  Mem(const std::vector<std::vector<int>>& g) {
    dc = CreateCompatibleDC({});
    bmp = CreateBitmap(int(g[0].size()), int(g.size()), 1, 1, nullptr);
    auto bits = pack1(g);
    EXPECT_EQ(SetBitmapBits(bmp, std::uint32_t(bits.size()), bits.data()), long(bits.size()));
    old = SelectObject(dc, bmp);
    EXPECT_TRUE(old);
  }
  // The order matters: a selected bitmap cannot be deleted, so the old one goes back first.
  // SelectObject returning `bmp` also shows that nothing else was selected in the meantime.
  ~Mem() {
    EXPECT_EQ(SelectObject(dc, old), bmp);
    EXPECT_TRUE(DeleteObject(bmp));
    EXPECT_TRUE(DeleteDC(dc));
  }
};

// Naive truth: bit (p << 2 | s << 1 | d) of bits 16..23 of the code.
int truth(std::uint32_t rop, int p, int s, int d) { return (rop >> (16 + (p << 2 | s << 1 | d))) & 1; }

}  // namespace

TEST_F(Gdi, SetBitmapBitsReadsRowsPaddedTo16BitsAndOneIsWhite) {
  // The widths lie on both sides of the 16-pixel step, where the row length jumps from 2 to 4
  // bytes.
  struct Case {
    int width;
    int stride;
  } cases[] = {{1, 2}, {8, 2}, {15, 2}, {16, 2}, {17, 4}, {33, 6}};
  for (auto c : cases) {
    auto g = random_grid(c.width, 3, unsigned(c.width));
    auto bits = pack1(g);
    // Checks pack1 against the strides written out by hand, since the other tests lean on it.
    ASSERT_EQ(bits.size(), std::size_t(c.stride) * 3);
    GdiBitmap b = CreateBitmap(c.width, 3, 1, 1, nullptr);
    ASSERT_TRUE(b);
    // More bytes than the bitmap holds: only its own are taken.
    bits.resize(bits.size() + 5, 0xAB);
    // The result is the number of bytes taken, not offered: at width 17 the buffer has 12 + 5 = 17
    // bytes and 12 are used.
    EXPECT_EQ(SetBitmapBits(b, std::uint32_t(bits.size()), bits.data()), long(c.stride) * 3);
    EXPECT_EQ(read_back(b, c.width, 3), g) << "width " << c.width;
    // One column past the right edge reads as -1, which cannot be mistaken for a pixel of 0 or 1.
    EXPECT_EQ(gdi_test_pixel(b, c.width, 0), -1);
    EXPECT_TRUE(DeleteObject(b));
  }
  // All-ones bytes are a white page.
  std::uint8_t ones[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  GdiBitmap b = CreateBitmap(10, 2, 1, 1, ones);
  EXPECT_EQ(gdi_test_pixel(b, 9, 1), 1);
  EXPECT_TRUE(DeleteObject(b));
}

TEST_F(Gdi, CreateBitmapTakesKnownDepthsAndOneBitPlanes) {
  // Several planes go with one bit per pixel, in counts of 2, 4 or 8; 3 planes, or 2 planes of 8
  // bits, are refused. The last case would need 2^40 pixels of 4 bytes each and has to fail
  // cleanly.
  struct Case {
    int w, h;
    unsigned planes, bpp;
    bool ok;
  } cases[] = {{4, 4, 1, 1, true},  {4, 4, 1, 8, true},   {4, 4, 1, 16, true}, {4, 4, 1, 24, true},
               {4, 4, 1, 32, true}, {4, 4, 1, 4, false},  {4, 4, 2, 1, true},  {4, 4, 4, 1, true},
               {4, 4, 8, 1, true},  {4, 4, 3, 1, false},  {4, 4, 2, 8, false}, {0, 4, 1, 1, false},
               {4, -1, 1, 1, false}, {1 << 20, 1 << 20, 1, 32, false}};
  for (auto c : cases) {
    GdiBitmap b = CreateBitmap(c.w, c.h, c.planes, c.bpp, nullptr);
    EXPECT_EQ(bool(b), c.ok) << c.w << "x" << c.h << " planes " << c.planes << " bpp " << c.bpp;
    if (b) {
      EXPECT_TRUE(DeleteObject(b));
    }
  }
}

TEST_F(Gdi, MultiBitPixelsKeepTheirBytes) {
  for (unsigned bpp : {8u, 16u, 24u, 32u}) {
    // Three 24-bit pixels are 72 bits, so a row takes 87 / 16 = 5 words or 10 bytes, the last of
    // them padding.
    int w = 3, stride = (w * int(bpp) + 15) / 16 * 2;
    std::vector<std::uint8_t> bits(std::size_t(stride) * 2);
    // The longest buffer is 24 bytes, so the values run up to 23 * 7 + 1 = 162 without wrapping.
    // Every byte differs, and a swapped or shifted one shows.
    for (std::size_t i = 0; i < bits.size(); ++i) bits[i] = std::uint8_t(i * 7 + 1);
    GdiBitmap b = CreateBitmap(w, 2, 1, bpp, bits.data());
    ASSERT_TRUE(b);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < w; ++x) {
        std::uint32_t v = 0;
        // The first byte in memory is the lowest of the value: bytes 1, 8, 15 of a 24-bit pixel
        // read as 0x0F0801.
        for (unsigned i = 0; i < bpp / 8; ++i) v |= std::uint32_t(bits[y * stride + x * (bpp / 8) + i]) << (8 * i);
        EXPECT_EQ(gdi_test_pixel(b, x, y), long(v)) << bpp;
      }
    EXPECT_TRUE(DeleteObject(b));
  }
}

TEST_F(Gdi, BlitsMatchTheTruthTableWithClipping) {
  // A width of 21 is no multiple of 8 or 16, so rows end in a part byte followed by padding.
  const int W = 21, H = 13;
  auto src = random_grid(W, H, 1), dst = random_grid(W, H, 2);
  struct Case {
    std::uint32_t rop;
    int x, y, w, h, sx, sy;
  } cases[] = {
      {SRCCOPY, 0, 0, W, H, 0, 0},      {SRCCOPY, 3, 2, 9, 5, 1, 4},    {SRCCOPY, -4, -3, 10, 8, 2, 1},
      {SRCCOPY, 15, 9, 20, 20, 0, 0},   {SRCCOPY, 2, 2, 10, 10, -3, 8}, {SRCCOPY, 0, 0, 0, 5, 0, 0},
      {SRCCOPY, 40, 0, 5, 5, 0, 0},     {WHITENESS, 3, 1, 30, 4, 0, 0}, {BLACKNESS, -2, -2, 7, 7, 0, 0},
      {DSTINVERT, 5, 6, 100, 100, 0, 0}, {DSTINVERT, 0, 0, W, H, 0, 0},
      // Columns lined up on bytes: whole bytes and a part byte are copied.
      {SRCCOPY, 8, 1, 11, 5, 8, 3},     {SRCCOPY, 16, 0, 5, 4, 0, 2},   {SRCCOPY, 0, 3, 16, 2, 8, 0},
  };
  for (auto c : cases) {
    // Both bitmaps are made afresh for each case, so no case sees what an earlier one drew.
    Mem s(src), d(dst);
    bool pat = c.rop != SRCCOPY;
    // A blit of zero width and one wholly outside the target must still report success; they just
    // change nothing.
    ASSERT_TRUE(pat ? PatBlt(d.dc, c.x, c.y, c.w, c.h, c.rop)
                    : BitBlt(d.dc, c.x, c.y, c.w, c.h, s.dc, c.sx, c.sy, c.rop));
    auto got = read_back(d.bmp, W, H);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        // The expected pixel starts as the old one and is replaced only inside the rectangle.
        int want = dst[y][x];
        int u = x - c.x, v = y - c.y;
        if (u >= 0 && v >= 0 && u < c.w && v < c.h) {
          int sx = c.sx + u, sy = c.sy + v;
          bool in_src = sx >= 0 && sy >= 0 && sx < W && sy < H;
          // A copied pixel whose source lies outside the source bitmap leaves the target alone.
          // With x = 2 and sx = -3, column 4 asks for source column -1 and stays, and column 5
          // takes source column 0. The pattern codes used here depend on neither pattern nor
          // source, so the values passed for those are of no account.
          if (pat || in_src) want = truth(c.rop, 1, in_src ? src[sy][sx] : 0, dst[y][x]);
        }
        ASSERT_EQ(got[y][x], want) << std::hex << c.rop << std::dec << " at " << x << "," << y;
      }
  }
}

TEST_F(Gdi, MonochromeBandIntoDeeperWindowIsBlackAndWhite) {
  for (unsigned bpp : {8u, 16u, 24u, 32u}) {
    GdiBitmap screen = CreateBitmap(6, 2, 1, bpp, nullptr);
    GdiDc win = gdi_test_window_dc(screen);
    Mem band({{1, 0, 1, 1, 0, 0}, {0, 0, 0, 1, 1, 1}});
    ASSERT_TRUE(BitBlt(win, 0, 0, 6, 2, band.dc, 0, 0, SRCCOPY));
    // White is every bit of the pixel set, such as 255 for 8 bits. The 32-bit value is written out
    // because shifting a long by 32 is undefined where long has 32 bits.
    long white = bpp == 32 ? 0xFFFFFFFFL : (1L << bpp) - 1;
    EXPECT_EQ(gdi_test_pixel(screen, 0, 0), white);
    EXPECT_EQ(gdi_test_pixel(screen, 1, 0), 0);
    EXPECT_EQ(gdi_test_pixel(screen, 5, 1), white);
    // A window context does not take bitmaps.
    EXPECT_FALSE(SelectObject(win, band.bmp));
    EXPECT_TRUE(DeleteDC(win));
    EXPECT_TRUE(DeleteObject(screen));
  }
}

TEST_F(Gdi, SelectAndDeleteFollowOwnership) {
  GdiDc a = CreateCompatibleDC({}), b = CreateCompatibleDC(a);
  GdiBitmap bmp = CreateBitmap(8, 8, 1, 1, nullptr);
  // The first selection gives back the bitmap the context was created with. It belongs to that
  // context: it can be selected there again but neither moved to another one nor deleted.
  GdiBitmap first = SelectObject(a, bmp);
  ASSERT_TRUE(first);
  EXPECT_FALSE(SelectObject(b, bmp)) << "selected elsewhere";
  EXPECT_FALSE(SelectObject(b, first)) << "another context's own bitmap";
  EXPECT_FALSE(DeleteObject(bmp)) << "still selected";
  EXPECT_FALSE(DeleteObject(first)) << "a context's own bitmap";
  EXPECT_EQ(SelectObject(a, first), bmp);
  EXPECT_TRUE(DeleteObject(bmp));
  EXPECT_FALSE(DeleteObject(bmp)) << "deleted twice";
  EXPECT_FALSE(CreateCompatibleDC(GdiDc{999999}));
  EXPECT_TRUE(DeleteDC(a));
  EXPECT_TRUE(DeleteDC(b));
  EXPECT_FALSE(DeleteDC(b));
}

TEST_F(Gdi, CallsAreCountedAndFailOnTheirNthUse) {
  const char* names[] = {"CreateCompatibleDC", "CreateBitmap", "SelectObject", "SetBitmapBits",
                         "BitBlt", "PatBlt", "DeleteObject"};
  // One band drawn as the display path does, with call `fail` failing on its
  // second use (or none).
  auto draw = [](const char* fail) -> bool {
    // Each run starts its counts from zero, so "second use" means the second use within this run.
    gdi_reset_calls();
    // The first DeleteObject is the old band bitmap's; the second use of the
    // others is inside the drawing.
    if (fail) gdi_fail_call(fail, std::string(fail) == "DeleteObject" ? 1 : 2);
    GdiBitmap screen = CreateBitmap(16, 4, 1, 1, nullptr);
    GdiDc win = gdi_test_window_dc(screen);
    bool ok = true;
    GdiDc mem = CreateCompatibleDC(win);
    GdiBitmap bmp, old;
    std::uint8_t bits[8] = {0xF0, 0x0F, 0xF0, 0x0F, 0xF0, 0x0F, 0xF0, 0x0F};
    for (int round = 0; round < 2 && mem; ++round) {
      GdiBitmap next = CreateBitmap(16, 4, 1, 1, nullptr);
      ok = ok && next;
      GdiBitmap prev = next ? SelectObject(mem, next) : GdiBitmap{};
      ok = ok && prev;
      // In the first round `prev` is the context's own bitmap, kept for the end. In the second it
      // is the previous band, which nothing else refers to and which must be deleted here.
      if (!old) old = prev;
      else if (prev && !DeleteObject(prev)) {
        ok = false;
        // The injected failure hits a single use, so trying again succeeds. The same holds for the
        // other retry loops, which keep the cleanup complete wherever the failure lands.
        while (!DeleteObject(prev)) {}
      }
      // A bitmap that could not be selected is dropped at once, while `bmp` goes on naming the one
      // still in the context.
      if (next && !prev) {
        while (!DeleteObject(next)) {}
      }
      if (prev) bmp = next;
      // Once `ok` is false the drawing calls are skipped, but the loop still keeps track of its
      // bitmaps.
      ok = ok && SetBitmapBits(bmp, 8, bits) == 8;
      ok = ok && PatBlt(win, 0, 0, 16, 4, WHITENESS);
      ok = ok && BitBlt(win, 0, 0, 16, 4, mem, 0, 0, SRCCOPY);
    }
    ok = ok && mem;
    if (mem) {
      if (bmp) {
        while (!SelectObject(mem, old)) {}
        while (!DeleteObject(bmp)) {}
      }
      while (!DeleteDC(mem)) {}
    }
    while (!DeleteDC(win)) {}
    while (!DeleteObject(screen)) {}
    return ok;
  };
  ASSERT_TRUE(draw(nullptr));
  EXPECT_EQ(gdi_call_count("CreateCompatibleDC"), 1);
  // One bitmap for the screen and one for each of the two rounds.
  EXPECT_EQ(gdi_call_count("CreateBitmap"), 3);
  EXPECT_EQ(gdi_call_count("BitBlt"), 2);
  EXPECT_EQ(gdi_call_count("Ellipse"), 0);
  for (const char* name : names) {
    int live = gdi_live_objects();
    // The drawing uses this call once, so a failure set for the second use would never come up. It
    // is tried directly on its first use.
    if (std::string(name) == "CreateCompatibleDC") {
      gdi_reset_calls();
      gdi_fail_call(name, 1);
      EXPECT_FALSE(CreateCompatibleDC({}));
      // A call that fails counts as a use too.
      EXPECT_EQ(gdi_call_count(name), 1);
      continue;
    }
    EXPECT_FALSE(draw(name)) << name;
    EXPECT_EQ(gdi_live_objects(), live) << name;
  }
}

TEST_F(Gdi, InvertingShapesDrawnTwiceRestoreTheBitmap) {
  const int W = 40, H = 30;
  auto page = random_grid(W, H, 7);
  struct Case {
    bool arc;
    int l, t, r, b, sx, sy, ex, ey;
  } cases[] = {{false, 2, 3, 30, 20, 0, 0, 0, 0},  {false, -10, -5, 15, 12, 0, 0, 0, 0},
               {false, 35, 25, 60, 50, 0, 0, 0, 0}, {false, 5, 5, 6, 6, 0, 0, 0, 0},
               {true, 2, 3, 30, 20, 40, 11, 16, 0}, {true, 2, 3, 30, 20, 0, 11, 0, 11},
               {true, -8, 10, 20, 44, 20, 10, 0, 40}};
  for (auto c : cases) {
    Mem m(page);
    int saved = GetROP2(m.dc);
    // R2_NOT inverts what is there and takes no account of pen or brush colour, which is why the
    // same shape drawn again undoes itself.
    ASSERT_EQ(SetROP2(m.dc, R2_NOT), saved);
    for (int pass = 0; pass < 2; ++pass) {
      ASSERT_TRUE(c.arc ? Arc(m.dc, c.l, c.t, c.r, c.b, c.sx, c.sy, c.ex, c.ey)
                        : Ellipse(m.dc, c.l, c.t, c.r, c.b));
      auto got = read_back(m.bmp, W, H);
      int changed = 0;
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          // The right and bottom edges do not belong to the box: the case 5, 5, 6, 6 can touch the
          // single pixel (5, 5), and has to.
          bool inside_box = x >= c.l && x < c.r && y >= c.t && y < c.b;
          if (!inside_box) {
            ASSERT_EQ(got[y][x], page[y][x]) << "outside the box";
          }
          // Both passes are compared with the original page, so the first must differ somewhere
          // and the second nowhere.
          changed += got[y][x] != page[y][x];
        }
      if (pass == 0) {
        EXPECT_GT(changed, 0);
      } else {
        EXPECT_EQ(changed, 0);
      }
    }
    EXPECT_EQ(SetROP2(m.dc, saved), R2_NOT);
    EXPECT_EQ(GetROP2(m.dc), saved);
  }
}

TEST_F(Gdi, EllipseDrawsABlackOutlineAroundAWhiteInside) {
  Mem m(std::vector<std::vector<int>>(20, std::vector<int>(20, 0)));
  ASSERT_TRUE(Ellipse(m.dc, 0, 0, 20, 20));
  EXPECT_EQ(gdi_test_pixel(m.bmp, 10, 10), 1);  // inside: white brush
  EXPECT_EQ(gdi_test_pixel(m.bmp, 10, 0), 0);   // outline: black pen
  EXPECT_EQ(gdi_test_pixel(m.bmp, 0, 0), 0);    // corner untouched
  int white = 0;
  for (int x = 0; x < 20; ++x) white += int(gdi_test_pixel(m.bmp, x, 10));
  // Row 10 has 20 pixels. A one-pixel outline at both ends leaves 18 white ones, and 16 allows for
  // two pixels at each end.
  EXPECT_GE(white, 16);
  EXPECT_LE(white, 18);
  EXPECT_FALSE(Ellipse(m.dc, 5, 5, 5, 9)) << "empty box";
}

TEST_F(Gdi, RegionsCombineAndInvertWithinTheBitmap) {
  const int W = 24, H = 16;
  auto page = random_grid(W, H, 9);
  auto in_rect = [](int x, int y, int l, int t, int r, int b) { return x >= l && x < r && y >= t && y < b; };
  struct Case {
    int mode, kind;
  } cases[] = {{RGN_OR, COMPLEXREGION}, {RGN_AND, SIMPLEREGION}, {RGN_DIFF, COMPLEXREGION},
               {RGN_COPY, SIMPLEREGION}, {RGN_XOR, COMPLEXREGION}};
  for (auto c : cases) {
    Mem m(page);
    // Both rectangles reach beyond the 24 x 16 bitmap and overlap in (8, 6) to (14, 10). That
    // overlap is one rectangle, hence SIMPLEREGION for RGN_AND, while joining or subtracting
    // leaves a stepped outline. `d` starts empty and receives the result.
    GdiRgn a = CreateRectRgn(-3, 2, 14, 10), b = CreateRectRgn(8, 6, 40, 30), d = CreateRectRgn(0, 0, 0, 0);
    ASSERT_EQ(CombineRgn(d, a, b, c.mode), c.kind) << c.mode;
    ASSERT_TRUE(InvertRgn(m.dc, d));
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        bool ia = in_rect(x, y, -3, 2, 14, 10), ib = in_rect(x, y, 8, 6, 40, 30);
        bool in = c.mode == RGN_OR    ? (ia || ib)
                  : c.mode == RGN_AND ? (ia && ib)
                  : c.mode == RGN_DIFF ? (ia && !ib)
                  : c.mode == RGN_XOR ? (ia != ib)
                                      : ia;
        ASSERT_EQ(gdi_test_pixel(m.bmp, x, y), in ? 1 - page[y][x] : page[y][x]) << c.mode << " " << x << "," << y;
      }
    EXPECT_TRUE(DeleteObject(a));
    EXPECT_TRUE(DeleteObject(b));
    EXPECT_TRUE(DeleteObject(d));
  }
  GdiRgn a = CreateRectRgn(0, 0, 4, 4), b = CreateRectRgn(10, 10, 12, 12);
  // The target is also one of the sources here, and the two rectangles do not meet, so `a` becomes
  // empty.
  EXPECT_EQ(CombineRgn(a, a, b, RGN_AND), NULLREGION);
  EXPECT_EQ(CombineRgn(a, a, b, 6), RGN_ERROR) << "unsupported mode";
  EXPECT_TRUE(DeleteObject(a));
  EXPECT_TRUE(DeleteObject(b));
}

namespace qz::gdi {
namespace {

// Solid brushes paint PATCOPY in window and memory contexts; the old brush
// comes back from SelectObject and a selected brush cannot be deleted.
TEST(GdiTools, SolidBrushesPensAndLines) {
  GdiBitmap bmp = CreateBitmap(8, 4, 1, 32, nullptr);
  GdiDc win = gdi_test_window_dc(bmp);
  // Counted after the bitmap and its context exist, so the check near the end covers just the
  // brush and the pen.
  int live = gdi_live_objects();
  GdiBrush red = CreateSolidBrush(rgb(255, 0, 0));
  ASSERT_TRUE(red);
  GdiObject old = SelectObject(win, red);
  ASSERT_TRUE(old);
  EXPECT_FALSE(DeleteObject(red)) << "selected";
  ASSERT_TRUE(PatBlt(win, 1, 1, 2, 2, PATCOPY));
  // Red sits in the lowest byte of the pixel.
  EXPECT_EQ(gdi_test_pixel(bmp, 1, 1), 0x0000FF);
  EXPECT_EQ(gdi_test_pixel(bmp, 3, 1), 0);
  EXPECT_EQ(SelectObject(win, old), red);
  EXPECT_FALSE(DeleteObject(old)) << "stock";
  EXPECT_TRUE(DeleteObject(red));
  // The stock white brush paints white (all bits).
  ASSERT_TRUE(PatBlt(win, 0, 3, 8, 1, PATCOPY));
  EXPECT_EQ(gdi_test_pixel(bmp, 5, 3), 0xFFFFFFFFL);
  // A white pen through R2_NOT inverts a line, the end point left out.
  GdiPen pen = CreatePen(PS_SOLID, 1, rgb(255, 255, 255));
  ASSERT_TRUE(pen);
  EXPECT_FALSE(CreatePen(PS_SOLID + 1, 1, 0));
  GdiObject old_pen = SelectObject(win, pen);
  SetROP2(win, R2_NOT);
  int ox = -1, oy = -1;
  ASSERT_TRUE(MoveToEx(win, 0, 0, &ox, &oy));
  ASSERT_TRUE(LineTo(win, 4, 0));
  for (int x = 0; x < 8; ++x) EXPECT_EQ(gdi_test_pixel(bmp, x, 0), x < 4 ? 0xFFFFFFFFL : 0) << x;
  SelectObject(win, old_pen);
  EXPECT_TRUE(DeleteObject(pen));
  EXPECT_EQ(gdi_live_objects(), live);
  DeleteDC(win);
  DeleteObject(bmp);
}

// Planar bitmaps take their rows plane after plane; a blit into a 1-bit
// window keeps white (all planes set) white.
TEST(GdiTools, PlanarBitmapsTakePlaneRows) {
  // Two pixels wide, one row, four planes: plane rows of 2 bytes each.
  const std::uint8_t bits[8] = {0x80, 0, 0xC0, 0, 0x40, 0, 0xC0, 0};
  GdiBitmap planar = CreateBitmap(2, 1, 4, 1, bits);
  ASSERT_TRUE(planar);
  // The first plane gives the lowest bit. Pixel 0 is the top bit of 0x80, 0xC0, 0x40, 0xC0, that
  // is 1, 1, 0, 1 from plane 0 up, or 0b1011.
  EXPECT_EQ(gdi_test_pixel(planar, 0, 0), 0b1011);
  EXPECT_EQ(gdi_test_pixel(planar, 1, 0), 0b1110);
  // 0x40 in each plane sets pixel 1 in all four and leaves pixel 0 at zero, one white and one
  // black pixel for the blit below.
  const std::uint8_t white[8] = {0x40, 0, 0x40, 0, 0x40, 0, 0x40, 0};
  ASSERT_EQ(SetBitmapBits(planar, 8, white), 8);
  EXPECT_EQ(gdi_test_pixel(planar, 1, 0), 15);
  GdiBitmap target = CreateBitmap(2, 1, 1, 1, nullptr);
  GdiDc win = gdi_test_window_dc(target);
  GdiDc mem = CreateCompatibleDC(win);
  GdiObject old = SelectObject(mem, planar);
  ASSERT_TRUE(BitBlt(win, 0, 0, 2, 1, mem, 0, 0, SRCCOPY));
  EXPECT_EQ(gdi_test_pixel(target, 0, 0), 0);
  EXPECT_EQ(gdi_test_pixel(target, 1, 0), 1);
  SelectObject(mem, old);
  DeleteDC(mem);
  DeleteDC(win);
  DeleteObject(planar);
  DeleteObject(target);
}

}  // namespace
}  // namespace qz::gdi
