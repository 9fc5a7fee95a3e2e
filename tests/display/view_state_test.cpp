// Scale and scroll state, coordinate conversion, row conversion and the
// display palettes, against the values worked out by hand.
#include <gtest/gtest.h>

#include <vector>

#include "display/engine/frame.h"
#include "display/view/convert.h"
#include "display/view/geometry.h"
#include "display/view/palettes.h"
#include "display/view/scale.h"

namespace {

// A plain image record with the given size, a 400 x 300 window at 100 dpi.
struct Blank {
  qzd::Handle h = 0;
  Blank(int32_t w, int32_t hgt) {
    const int32_t params[] = {2010, w, 2005, hgt, 2011, 100, 2012, 100, qzd::kParWindowWidth, 400,
                              qzd::kParWindowHeight, 300, qzd::kParWindowXRes, 100, qzd::kParWindowYRes, 100, 3999};
    EXPECT_EQ(qzd::create_image(qzd::kTypePlain3, 0, 0, &h, params), 0);
  }
  ~Blank() { qzd::free_image(h); }
  int32_t get(int n) const {
    int32_t v = 0;
    EXPECT_EQ(qzd::get_parameter(h, n, &v), 0);
    return v;
  }
  void set(int n, int32_t v) const { ASSERT_EQ(qzd::set_parameter(h, n, v), 0) << n; }
};

TEST(ViewScale, NormalisingKeepsProportionsWithinTheLimits) {
  struct Case {
    int32_t in_x, in_y, out_x, out_y;
  } cases[] = {{40000, 20000, 32768, 16384}, {8, 80, 16, 160},     {40000, 40000, 32768, 32768},
               {4, 4, 16, 16},               {2048, 1024, 2048, 1024}, {80, 8, 160, 16}};
  Blank b(100, 100);
  for (const Case& c : cases) {
    b.set(qzd::kParScaleX, c.in_x);
    b.set(qzd::kParScaleY, c.in_y);
    ASSERT_EQ(qzd::apply_scale(b.h), 0);
    EXPECT_EQ(b.get(qzd::kParScaleX), c.out_x) << c.in_x << "," << c.in_y;
    EXPECT_EQ(b.get(qzd::kParScaleY), c.out_y) << c.in_x << "," << c.in_y;
  }
}

TEST(ViewScale, FitMethodsAndGravity) {
  Blank b(800, 1200);  // window 400 x 300
  struct Case {
    int method;
    int32_t x, y;
  } cases[] = {{3404, 1024, 1024}, {3402, 512, 512}, {3403, 512, 512}, {3405, 1024, 512}, {3400, 1024, 1024}};
  for (const Case& c : cases) {
    ASSERT_EQ(qzd::fit_image(b.h, c.method), 0);
    EXPECT_EQ(b.get(qzd::kParScaleX), c.x) << c.method;
    EXPECT_EQ(b.get(qzd::kParScaleY), c.y) << c.method;
  }
  EXPECT_EQ(qzd::fit_image(b.h, 3401), 11010);
  // Narrower than the window, centred by gravity 4401: half the difference.
  b.set(qzd::kParStateBounds, 4800);
  ASSERT_EQ(qzd::fit_image(b.h, 3402), 0);  // 200 x 300 shown
  EXPECT_EQ(b.get(qzd::kParScrollX), -100);
  EXPECT_EQ(b.get(qzd::kParScrollY), 0);
  b.set(qzd::kParGravityH, 4402);
  ASSERT_EQ(qzd::apply_scale(b.h), 0);
  EXPECT_EQ(b.get(qzd::kParScrollX), -200);
}

TEST(ViewScale, ZoomsRefuseBadArgumentsAndKeepTheCentre) {
  Blank b(1000, 1000);
  b.set(qzd::kParScaleX, 2048);
  b.set(qzd::kParScaleY, 2048);
  EXPECT_EQ(qzd::zoom_to_rect(b.h, 10, 10, 0, 5), 11025);
  EXPECT_EQ(qzd::zoom_to_rect(b.h, 10, 10, 5, 0), 11026);
  EXPECT_EQ(b.get(qzd::kParScaleX), 2048);
  EXPECT_EQ(qzd::set_zoom_ratio(b.h, 0, 1), 11040);
  EXPECT_EQ(qzd::set_zoom_ratio(b.h, 1, 40000), 11041);
  // 1:2 keeps the image point under the window's centre (200, 150) there.
  ASSERT_EQ(qzd::set_zoom_ratio(b.h, 1, 2), 0);
  EXPECT_EQ(b.get(qzd::kParScaleX), 4096);
  int32_t x = 0, y = 0;
  ASSERT_EQ(qzd::convert_point(b.h, qzd::kWindowToImage, 200, 150, &x, &y), 0);
  EXPECT_EQ(x, 200);
  EXPECT_EQ(y, 150);
  // A rectangle of 100 x 75 window pixels fills the 400 x 300 window.
  ASSERT_EQ(qzd::zoom_to_rect(b.h, 0, 0, 100, 75), 0);
  EXPECT_EQ(b.get(qzd::kParScaleX), 16384);
  // Its centre (50, 37) was image point (125, 93).
  ASSERT_EQ(qzd::convert_point(b.h, qzd::kWindowToImage, 200, 150, &x, &y), 0);
  EXPECT_EQ(x, 125);
  EXPECT_EQ(y, 93);
}

TEST(ViewGeometry, PointsBetweenImageWindowAndInches) {
  qzd::ViewState v;
  v.width = 100, v.height = 50, v.xres = v.yres = 300;
  int32_t x = 0, y = 0;
  v.origin_x = 7, v.origin_y = 9;
  ASSERT_EQ(qzd::convert_point_on(v, qzd::kImageToWindow, 10, 20, &x, &y), 0);
  EXPECT_EQ(x, 17);
  EXPECT_EQ(y, 29);
  ASSERT_EQ(qzd::convert_point_on(v, qzd::kWindowToImage, x, y, &x, &y), 0);
  EXPECT_EQ(x, 10);
  EXPECT_EQ(y, 20);
  v.origin_x = v.origin_y = 0;
  v.orient.turns = 1;
  ASSERT_EQ(qzd::convert_point_on(v, qzd::kImageToWindow, 0, 0, &x, &y), 0);
  EXPECT_EQ(x, 50);
  EXPECT_EQ(y, 0);
  ASSERT_EQ(qzd::convert_point_on(v, qzd::kImageToInches, 150, 30, &x, &y), 0);
  EXPECT_EQ(x, 500);
  EXPECT_EQ(y, 100);
  EXPECT_EQ(qzd::convert_point_on(v, 3006, 0, 0, &x, &y), 11010);
  ASSERT_EQ(qzd::convert_point_on(v, qzd::kConvertNone, 4, 5, &x, &y), 0);
  EXPECT_EQ(x, 4);
  // Mirror flags 3 with a half turn is no change (codes 11 and 0).
  v.orient = qzd::Orientation{3, 2};
  ASSERT_EQ(qzd::convert_point_on(v, qzd::kImageToWindow, 13, 17, &x, &y), 0);
  EXPECT_EQ(x, 13);
  EXPECT_EQ(y, 17);
  v.orient.turns = 4;
  EXPECT_EQ(qzd::convert_point_on(v, qzd::kImageToWindow, 1, 1, &x, &y), 10023);
}

// Rectangles convert their far edge, so that a rectangle covers the same
// pixels under every orientation and scale: a one-pixel rectangle in the
// image's corner stays inside the window's image area, and a rectangle at
// 2:1 covers twice its width.
TEST(ViewGeometry, RectanglesStayOnTheirPixelsUnderEveryOrientation) {
  qzd::ViewState v;
  v.width = 100, v.height = 50;
  for (int code = 0; code < 16; ++code) {
    for (int32_t scale : {2048, 4096, 3000}) {
      v.orient = qzd::Orientation{code & 3, code >> 2};
      v.scale_x = v.scale_y = scale;
      bool odd = code & 4;
      int64_t sw = int64_t(odd ? 50 : 100) * scale / 2048, sh = int64_t(odd ? 100 : 50) * scale / 2048;
      int32_t out[4];
      for (auto [x, y, w, h] : {std::array<int32_t, 4>{0, 0, 1, 1}, {99, 49, 1, 1}, {10, 5, 20, 7}}) {
        ASSERT_EQ(qzd::convert_rect_on(v, qzd::kImageToWindow, x, y, w, h, out), 0);
        EXPECT_GE(out[0], 0) << code;
        EXPECT_GE(out[1], 0) << code;
        EXPECT_LE(out[0] + out[2], sw) << code << " scale " << scale;
        EXPECT_LE(out[1] + out[3], sh) << code << " scale " << scale;
        int32_t ew = odd ? h : w, eh = odd ? w : h;
        // Whole at 1:1 and 2:1; within a pixel of the scaled extent at 3000.
        int32_t want_w = std::max<int32_t>(1, int32_t(int64_t(ew) * scale / 2048));
        int32_t want_h = std::max<int32_t>(1, int32_t(int64_t(eh) * scale / 2048));
        int32_t slack = scale % 2048 ? 1 : 0;
        EXPECT_GE(out[2], want_w) << code;
        EXPECT_LE(out[2], want_w + slack) << code;
        EXPECT_GE(out[3], want_h) << code;
        EXPECT_LE(out[3], want_h + slack) << code;
      }
      // A zero extent stays zero, exchanged under an odd turn.
      ASSERT_EQ(qzd::convert_rect_on(v, qzd::kImageToWindow, 5, 5, 0, 3, out), 0);
      EXPECT_EQ(odd ? out[3] : out[2], 0) << code;
      EXPECT_GT(odd ? out[2] : out[3], 0) << code;
    }
  }
}

TEST(ViewGeometry, TraversalPairsAndBandHeight) {
  for (int code = 0; code < 8; ++code) {
    qzd::Traversal a = qzd::traversal_of(code), b = qzd::traversal_of(code < 4 ? 11 - code : 19 - code);
    EXPECT_EQ(a.band_turn, b.band_turn);
    EXPECT_EQ(a.row_step, b.row_step);
    EXPECT_EQ(a.column_step, b.column_step);
    EXPECT_EQ(a.bottom_up, b.bottom_up);
  }
  EXPECT_EQ(qzd::traversal_of(5).band_turn, 3);
  EXPECT_TRUE(qzd::traversal_of(5).bottom_up);
  // A 1-bit window: groups of 32 pixels, 2 groups a band: 64 rows.
  EXPECT_EQ(qzd::bitonal_band_height(32, 4, 2000, 5005, 0), 64);
  // A 32-bit window in grey mode 5008 over a very wide band: lowered until
  // the pixel buffer stays under 16,776,960 bytes.
  EXPECT_EQ(qzd::bitonal_band_height(1, 4, 100000, 5008, 0), 40);
}

TEST(ViewConvert, SixteenBitAndTrueColourLayouts) {
  const uint8_t red[4] = {0, 255, 0, 0}, white[4] = {0, 255, 255, 255}, mixed[4] = {0, 10, 20, 30};
  uint8_t out[4] = {};
  qzd::WindowFormat f;
  f.bits = 16, f.format = 6102, f.byte_order = 7301;
  ASSERT_EQ(qzd::convert_true_rows(red, 4, out, 4, f, 1, 1), 0);
  EXPECT_EQ(out[0], 0xF8);
  EXPECT_EQ(out[1], 0x00);
  f.byte_order = 7300;
  ASSERT_EQ(qzd::convert_true_rows(red, 4, out, 4, f, 1, 1), 0);
  EXPECT_EQ(out[0], 0x00);
  EXPECT_EQ(out[1], 0xF8);
  f.format = 6100;
  ASSERT_EQ(qzd::convert_true_rows(white, 4, out, 4, f, 1, 1), 0);
  EXPECT_EQ(out[0] | out[1] << 8, 32767);
  struct Case {
    int32_t bits, order, extra;
    uint8_t b[4];
  } cases[] = {{24, 7300, 0, {30, 20, 10}},    {24, 7301, 0, {10, 20, 30}},     {32, 7300, 6108, {30, 20, 10, 0}},
               {32, 7300, 0, {10, 20, 30, 0}}, {32, 7301, 6108, {0, 10, 20, 30}}, {32, 7301, 0, {0, 30, 20, 10}}};
  for (const Case& c : cases) {
    f.format = 6105, f.bits = c.bits, f.byte_order = c.order, f.extra = c.extra;
    ASSERT_EQ(qzd::convert_true_rows(mixed, 4, out, 4, f, 1, 1), 0);
    for (int k = 0; k < c.bits / 8; ++k) EXPECT_EQ(out[k], c.b[k]) << c.bits << " " << c.order << " " << c.extra;
  }
  f.bits = 16;
  EXPECT_EQ(qzd::convert_true_rows(mixed, 4, out, 4, f, 1, 1), 11084);
  f.format = 6100, f.planes = 2;
  EXPECT_EQ(qzd::convert_true_rows(mixed, 4, out, 4, f, 1, 1), 11046);
}

TEST(ViewConvert, IndexesPackedByDepthAndPlanes) {
  const uint16_t idx[10] = {1, 2, 3, 0, 15, 5, 6, 7, 8, 9};
  uint8_t out[16] = {};
  qzd::WindowFormat f;
  f.format = 6106, f.bits = 4;
  ASSERT_EQ(qzd::pack_index_rows(idx, 10, out, 16, f, 4, 1), 0);
  EXPECT_EQ(out[0], 0x12);
  EXPECT_EQ(out[1], 0x30);
  f.bits = 2;
  ASSERT_EQ(qzd::pack_index_rows(idx, 10, out, 16, f, 4, 1), 0);
  EXPECT_EQ(out[0], 0x6C);  // 01 10 11 00
  // Four planes: bit p of each index in plane p's row.
  f.bits = 1, f.planes = 4;
  ASSERT_EQ(qzd::pack_index_rows(idx, 10, out, 16, f, 10, 1), 0);
  EXPECT_EQ(out[0], 0xAD);  // bit 0 of 1 2 3 0 15 5 6 7
  EXPECT_EQ(out[1], 0x40);  // bit 0 of 8 9
  EXPECT_EQ(out[2], 0x6B);  // bit 1 of 1 2 3 0 15 5 6 7 = 0 1 1 0 1 0 1 1
  f.bits = 8, f.planes = 8;
  EXPECT_EQ(qzd::pack_index_rows(idx, 10, out, 16, f, 4, 1), 11046);
  f.format = 6105, f.planes = 1;
  EXPECT_EQ(qzd::pack_index_rows(idx, 10, out, 16, f, 4, 1), 11084);
}

TEST(ViewConvert, ReductionIntoABitonalWindow) {
  // Greys 200, 100, 127, 128 in a row.
  std::vector<uint8_t> row;
  for (int g : {200, 100, 127, 128}) row.insert(row.end(), {0, uint8_t(g), uint8_t(g), uint8_t(g)});
  uint16_t out[4];
  qzd::Reducer nearest;
  nearest.method = 7000;
  nearest.reduce(row.data(), 4, out);
  EXPECT_EQ(std::vector<uint16_t>(out, out + 4), (std::vector<uint16_t>{1, 0, 0, 1}));
  // Ordered dither, row 0: thresholds 114, 43, 24, 4.
  qzd::Reducer dither;
  dither.method = 7002;
  dither.reduce(row.data(), 4, out);
  EXPECT_EQ(std::vector<uint16_t>(out, out + 4), (std::vector<uint16_t>{1, 1, 1, 1}));
  // Error diffusion: 200 -> white, carry (200 - 255) / 2 ...
  qzd::Reducer diffuse;
  diffuse.method = 7001;
  diffuse.reduce(row.data(), 4, out);
  // 200: white, v = -55, error -27, carry -28; 100 - 28 = 72: black, error
  // 36, carry 36; 127 + 36 = 163: white, v = -92, carry -46; 128 - 46 = 82.
  EXPECT_EQ(std::vector<uint16_t>(out, out + 4), (std::vector<uint16_t>{1, 0, 1, 0}));
  qzd::Reducer bad;
  bad.method = 7003;
  EXPECT_EQ(bad.check(), 10002);
  qzd::Reducer no_table;
  no_table.bitonal = false;
  EXPECT_EQ(no_table.check(), 11048);
}

TEST(ViewPalettes, FixedTablesAndDefaultPalettes) {
  const qzd::Rgb* a = qzd::fixed_table(0);
  const qzd::Rgb* b = qzd::fixed_table(1);
  EXPECT_EQ(a[0], (qzd::Rgb{49, 49, 49}));
  EXPECT_EQ(a[15], (qzd::Rgb{235, 235, 235}));
  EXPECT_EQ(a[16], (qzd::Rgb{9, 58, 9}));
  EXPECT_EQ(a[17], (qzd::Rgb{12, 78, 12}));
  EXPECT_EQ(a[18], (qzd::Rgb{15, 98, 15}));
  EXPECT_EQ(a[19], (qzd::Rgb{18, 117, 18}));
  EXPECT_EQ(a[236], (qzd::Rgb{255, 255, 255}));
  EXPECT_EQ(a[255], (qzd::Rgb{0, 128, 128}));
  const qzd::Rgb red_shades[10] = {{255, 0, 0},   {255, 170, 170}, {189, 0, 0}, {189, 126, 126}, {129, 0, 0},
                                   {129, 86, 86}, {104, 0, 0},     {104, 69, 69}, {79, 0, 0},    {79, 53, 53}};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(b[10 + i], red_shades[i]) << i;
  EXPECT_EQ(b[9], (qzd::Rgb{128, 128, 128}));
  EXPECT_EQ(b[250], (qzd::Rgb{51, 51, 51}));
  EXPECT_EQ(b[255], (qzd::Rgb{255, 255, 255}));

  auto p259 = qzd::default_palette(0, 259);
  ASSERT_EQ(p259.size(), 259u);
  EXPECT_EQ(p259[256], (qzd::Rgb{255, 10, 10}));
  EXPECT_EQ(p259[257], (qzd::Rgb{15, 255, 15}));
  EXPECT_EQ(p259[258], (qzd::Rgb{10, 10, 255}));
  auto p16 = qzd::default_palette(0, 16);
  for (int j = 0; j < 16; ++j) EXPECT_EQ(p16[size_t(j)], a[j * 15]);
  // 257 and 258 entries: the empty ramps are left out (no division by 0),
  // the last ramp takes the remainder.
  auto p257 = qzd::default_palette(0, 257);
  ASSERT_EQ(p257.size(), 257u);
  EXPECT_EQ(p257[256], (qzd::Rgb{10, 10, 255}));
  auto p258 = qzd::default_palette(1, 258);
  ASSERT_EQ(p258.size(), 258u);
  EXPECT_EQ(p258[256], (qzd::Rgb{10, 10, 255}));
  EXPECT_EQ(p258[257], (qzd::Rgb{132, 132, 133}));  // steps of 245 / 2 = 122
}

TEST(ViewPalettes, GreyRampStaysWithinTheByte) {
  auto g4 = qzd::grey_ramp(4);  // s = 64: 64, 192, then 128, 256 -> 255
  ASSERT_EQ(g4.size(), 4u);
  EXPECT_EQ(g4[0].g, 64);
  EXPECT_EQ(g4[1].g, 192);
  EXPECT_EQ(g4[2].g, 128);
  EXPECT_EQ(g4[3], (qzd::Rgb{255, 255, 255}));
  auto g1 = qzd::grey_ramp(1);
  EXPECT_EQ(g1[0].g, 255);
  auto g600 = qzd::grey_ramp(600);  // s = 1
  EXPECT_EQ(g600[0].g, 1);
  EXPECT_EQ(g600[299].g, 255);
}

TEST(ViewPalettes, MedianCutAndInverseTable) {
  std::vector<uint16_t> hist(qzd::kCubeCells, 0);
  hist[qzd::cube_cell(200, 40, 40)] = 9;
  auto one = qzd::median_cut(hist.data(), 4);
  ASSERT_EQ(one.size(), 4u);
  EXPECT_EQ(one[0], (qzd::Rgb{204, 42, 40}));  // the cell's centre
  EXPECT_EQ(one[1], qzd::fixed_table(0)[0]);   // the rest from table A
  // Colours are cell centres; near greys become the exact grey of their
  // green value: centre (100, 102, 104) is grey 102, (100, 106, 104) is not.
  std::vector<uint16_t> g(qzd::kCubeCells, 0);
  g[qzd::cube_cell(100, 101, 101)] = 1;
  EXPECT_EQ(qzd::median_cut(g.data(), 1)[0], (qzd::Rgb{102, 102, 102}));
  g.assign(qzd::kCubeCells, 0);
  g[qzd::cube_cell(100, 104, 101)] = 1;
  EXPECT_EQ(qzd::median_cut(g.data(), 1)[0], (qzd::Rgb{100, 106, 104}));
  // Two clusters split into two entries.
  std::vector<uint16_t> two(qzd::kCubeCells, 0);
  two[qzd::cube_cell(0, 0, 0)] = 5;
  two[qzd::cube_cell(255, 255, 255)] = 5;
  auto cut = qzd::median_cut(two.data(), 2);
  EXPECT_EQ(cut[0], (qzd::Rgb{4, 2, 8}));
  EXPECT_EQ(cut[1], (qzd::Rgb{252, 254, 248}));
  std::vector<uint16_t> table(qzd::kCubeCells);
  qzd::build_inverse_table(cut.data(), 2, table.data());
  EXPECT_EQ(table[qzd::cube_cell(10, 10, 10)], 0);
  EXPECT_EQ(table[qzd::cube_cell(240, 250, 230)], 1);
}

}  // namespace

namespace {

TEST(ViewPalettes, ImagePaletteTypesAndTheWindowPaletteFromEntries) {
  Blank b(10, 10);
  b.set(2034, 8);
  int32_t rgb[12] = {};
  EXPECT_EQ(qzd::get_image_palette(b.h, 0, 1, 516, rgb, 6700), 11090);
  EXPECT_EQ(qzd::get_image_palette(b.h, -1, 1, 513, rgb, 6700), 11062);
  EXPECT_EQ(qzd::get_image_palette(b.h, 0, 0, 513, rgb, 6700), 11062);
  EXPECT_EQ(qzd::get_image_palette(b.h, 0, 1, 513, rgb, 6701), 11091);
  ASSERT_EQ(qzd::get_image_palette(b.h, 236, 1, 513, rgb, 6700), 0);
  EXPECT_EQ(rgb[0] + rgb[1] + rgb[2], 765);
  ASSERT_EQ(qzd::get_image_palette(b.h, 1, 1, 514, rgb, 6700), 0);
  EXPECT_EQ(rgb[0], 255);
  EXPECT_EQ(rgb[1], 0);
  // An image palette of two colours: type 515 puts it after 16 system
  // colours; a window palette of two entries is derived from it.
  b.set(qzd::kParPaletteSize, 2);
  b.set(qzd::kParWindowPaletteSize, 2);
  const int32_t two[6] = {250, 10, 10, 10, 10, 250};
  ASSERT_EQ(qzd::set_image_palette_entries(b.h, 0, 2, two, 6700), 0);
  ASSERT_EQ(qzd::get_image_palette(b.h, 16, 2, 515, rgb, 6700), 0);
  EXPECT_EQ(std::vector<int32_t>(rgb, rgb + 6), std::vector<int32_t>(two, two + 6));
  int32_t window[6] = {};
  ASSERT_EQ(qzd::get_window_palette_entries(b.h, 0, 2, window, 6700), 0);
  EXPECT_EQ(window[0], 12);  // the blue cluster's cell centre
  EXPECT_EQ(window[2], 248);
  EXPECT_EQ(window[3], 252);  // the red one
  // 2108 gives a fixed table, kept when the image palette changes.
  b.set(2108, 514);
  EXPECT_EQ(qzd::set_parameter(b.h, 2108, 600), 11095);
  const int32_t other[6] = {0, 200, 0, 0, 0, 0};
  ASSERT_EQ(qzd::set_image_palette_entries(b.h, 0, 2, other, 6700), 0);
  ASSERT_EQ(qzd::get_window_palette_entries(b.h, 1, 1, window, 6700), 0);
  EXPECT_EQ(window[0], 255);
  EXPECT_EQ(window[1], 0);
}

}  // namespace
