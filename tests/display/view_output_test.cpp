// Band output, fills, callbacks, rectangles, selections, progress and the
// run-based path of a paint; graphics failures give their codes and leave
// nothing behind.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "display/view/extras.h"
#include "display/view/paint.h"
#include "display/view/rects.h"
#include "display/view/scale.h"
#include "view_kit.h"

namespace {

using namespace view_test;
namespace gdi = qz::gdi;

template <typename F>
qzd::ServiceFn fn(F f) {
  return reinterpret_cast<qzd::ServiceFn>(f);
}

// Records of the extended band output.
std::vector<qzd::BitbltRecord> g_bands;
std::vector<std::vector<uint8_t>> g_band_bits;
int keep_band(qzd::BitbltRecord* b) {
  g_bands.push_back(*b);
  if (b->mode == qzd::kOutputDraw)
    g_band_bits.emplace_back(b->bits, b->bits + size_t(b->stride) * size_t(b->rows));
  return 0;
}
int g_standard_calls = 0;
int standard_band(qzd::WindowTarget*, int32_t, int32_t, int32_t, int32_t, const uint8_t*, int32_t, int32_t, int32_t) {
  ++g_standard_calls;
  return 0;
}

Page colour_page(int32_t w, int32_t h) {
  std::mt19937 rng(1);
  return random_page(rng, w, h, true);
}

TEST(ViewOutput, PixelRowBandsFollowTheBandLimit) {
  struct Case {
    int32_t width, bits, code, rows, stride;
  } cases[] = {{1000, 32, 0, 16, 4000}, {16376, 24, 0, 1, 49128}, {16376, 32, 11004, 0, 0}, {16377, 24, 11004, 0, 0}};
  for (const Case& c : cases) {
    Opened img(tiff_of(colour_page(c.width, 20), false));
    setup_window(img, c.width, 20, c.bits);
    img.set(qzd::kParScaleX, 2048);
    img.set(qzd::kParScaleY, 2048);
    ASSERT_EQ(qzd::set_image_service(img.h, 3601, fn(keep_band)), 0);
    g_bands.clear();
    qzd::WindowTarget w;
    EXPECT_EQ(qzd::draw_image(img.h, &w, 0, 0, 0, 0), c.code) << c.width;
    if (c.code) continue;
    ASSERT_GE(g_bands.size(), 3u);
    EXPECT_EQ(g_bands.front().mode, qzd::kOutputInit);
    EXPECT_EQ(g_bands.back().mode, qzd::kOutputRelease);
    EXPECT_EQ(g_bands[1].rows, c.rows);
    EXPECT_EQ(g_bands[1].stride, c.stride);
    EXPECT_EQ(g_bands[1].size, sizeof(qzd::BitbltRecord));
  }
}

TEST(ViewOutput, StandardCallbackSeesDrawnBandsOnly) {
  Opened img(tiff_of(colour_page(40, 30), false));
  setup_window(img, 40, 30, 32);
  img.set(qzd::kParScaleX, 2048);
  img.set(qzd::kParScaleY, 2048);
  ASSERT_EQ(qzd::set_image_service(img.h, 3600, fn(standard_band)), 0);
  g_standard_calls = 0;
  qzd::WindowTarget w;
  ASSERT_EQ(qzd::draw_image(img.h, &w, 0, 0, 0, 0), 0);
  EXPECT_EQ(g_standard_calls, 1);  // one band of 30 rows; 6200 and 6202 not passed
}

TEST(ViewOutput, DisplayModeByScalesAndWindow) {
  std::mt19937 rng(2);
  Page p = random_page(rng, 64, 48, false);
  Opened img(tiff_of(p, false));
  struct Case {
    int32_t method, scale, bits, mode;
  } cases[] = {{5008, 3000, 8, 5006}, {5008, 3000, 32, 5007}, {5008, 5000, 32, 5005}, {5006, 1024, 16, 5007}, {5008, 1024, 32, 5008},
               {5008, 1024, 1, 5005}};
  for (const Case& c : cases) {
    setup_window(img, 40, 30, c.bits);
    if (c.bits == 16) img.set(2116, 6102);
    if (c.bits == 8) img.set(2108, 513);
    img.set(2208, c.method);
    img.set(qzd::kParScaleX, c.scale);
    img.set(qzd::kParScaleY, c.scale);
    int mode = 0;
    qzd::DrawRequest req;
    req.log_user = &mode;
    req.band_log = [](void* user, const qzd::BitbltRecord&, int m, int) { *static_cast<int*>(user) = m; };
    Window win(40, 30, unsigned(c.bits));
    ASSERT_EQ(qzd::draw_image(img.h, &win.target, 0, 0, 0, 0, &req), 0);
    EXPECT_EQ(mode, c.mode) << c.method << " at " << c.scale << " into " << c.bits;
  }
}

// Grey from 5008 at 1:4: five sub-samples of source columns 0, 0, 1, 2, 3
// on source rows 0, 1, 2; each sub-row adds 17 x its white sub-samples.
TEST(ViewOutput, ScaleToGrayCountsSubSamples) {
  Page p;
  p.width = 8, p.height = 8;
  p.black.assign(64, 0);
  p.black[0] = 1;                                                 // pixel (0, 0)
  for (int y = 0; y < 4; ++y) for (int x = 4; x < 8; ++x) p.black[size_t(y) * 8 + x] = 1;  // block right
  Opened img(tiff_of(p, false));
  setup_window(img, 2, 2, 32);
  img.set(2208, 5008);
  img.set(qzd::kParScaleX, 512);
  img.set(qzd::kParScaleY, 512);
  Window win(2, 2, 32);
  ASSERT_EQ(qzd::draw_image(img.h, &win.target, 0, 0, 0, 0), 0);
  EXPECT_EQ(win.pixel(0, 0) & 0xFF, 17 * 13);  // column 0 counted twice, on row 0
  EXPECT_EQ(win.pixel(1, 0) & 0xFF, 0);        // all fifteen black
  EXPECT_EQ(win.pixel(0, 1) & 0xFF, 255);
}

// Interpolation along a row at 2:1: step 0.5, positions -0.5, 0, 0.5, 1
// (f = 0 takes the left pixel, f = 8 the mean, past the end the last).
TEST(ViewOutput, InterpolatedRowsAgainstHandValues) {
  Page p;
  p.width = 2, p.height = 2, p.colour = true;
  p.rgb = {0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 255, 255};
  Opened img(tiff_of(p, false));
  setup_window(img, 4, 4, 32);
  img.set(2210, 6901);
  img.set(qzd::kParScaleX, 4096);
  img.set(qzd::kParScaleY, 4096);
  Window win(4, 4, 32);
  ASSERT_EQ(qzd::draw_image(img.h, &win.target, 0, 0, 0, 0), 0);
  const long want[4] = {0, 0, 127, 255};
  for (int x = 0; x < 4; ++x) EXPECT_EQ(win.pixel(x, 0) & 0xFF, want[x]) << x;
  // 6902 blends rows too: row weight 8 between a black and a white row.
  p.rgb = {0, 0, 0, 0, 0, 0, 255, 255, 255, 255, 255, 255};
  Opened rows(tiff_of(p, false));
  setup_window(rows, 4, 4, 32);
  rows.set(2210, 6902);
  rows.set(qzd::kParScaleX, 4096);
  rows.set(qzd::kParScaleY, 4096);
  Window w2(4, 4, 32);
  ASSERT_EQ(qzd::draw_image(rows.h, &w2.target, 0, 0, 0, 0), 0);
  const long column[4] = {0, 127, 255, 255};  // p = 0, 8, 16, 24 sixteenths
  for (int y = 0; y < 4; ++y) EXPECT_EQ(w2.pixel(0, y) & 0xFF, column[y]) << y;
}

TEST(ViewOutput, OneBandBitmapPerSizeReleasedAtTheEnd) {
  std::mt19937 rng(4);
  Page p = random_page(rng, 300, 500, false);
  Opened img(tiff_of(p, false));
  setup_window(img, 300, 500, 1);
  img.set(qzd::kParScaleX, 2048);
  img.set(qzd::kParScaleY, 2048);
  Window win(300, 500, 1);
  int live = gdi::gdi_live_objects();
  gdi::gdi_reset_calls();
  qzd::WindowTarget& t = win.target;
  ASSERT_EQ(qzd::draw_image(img.h, &t, 0, 0, 0, 0), 0);
  EXPECT_EQ(gdi::gdi_call_count("CreateBitmap"), 1);
  EXPECT_GT(gdi::gdi_call_count("BitBlt"), 1);
  EXPECT_EQ(gdi::gdi_live_objects(), live);
  EXPECT_FALSE(t.memory);
  EXPECT_FALSE(t.band);
}

TEST(ViewOutput, GraphicsFailuresGiveTheirCodesAndLeakNothing) {
  std::mt19937 rng(6);
  Page p = random_page(rng, 100, 80, false);
  Opened img(tiff_of(p, false));
  setup_window(img, 120, 90, 1);
  img.set(qzd::kParScaleX, 2048);
  img.set(qzd::kParScaleY, 2048);
  img.set(qzd::kParScrollX, -10);  // margins to fill
  struct Case {
    const char* call;
    int nth;
    int code;
    int32_t grey;
  } cases[] = {{"BitBlt", 1, 10019, 255},        {"CreateCompatibleDC", 1, 10019, 255}, {"CreateBitmap", 1, 10019, 255},
               {"SelectObject", 1, 10019, 255}, {"SetBitmapBits", 1, 10019, 255},    {"PatBlt", 1, 10014, 255},
               {"CreateSolidBrush", 1, 10014, 128}, {"PatBlt", 1, 10014, 128}};
  for (const Case& c : cases) {
    for (int n : {2113, 2114, 2115}) img.set(n, c.grey);
    Window win(120, 90, 1);
    int live = gdi::gdi_live_objects();
    gdi::gdi_reset_calls();
    gdi::gdi_fail_call(c.call, c.nth);
    EXPECT_EQ(qzd::draw_image(img.h, &win.target, 0, 0, 0, 0), c.code) << c.call;
    gdi::gdi_reset_calls();
    EXPECT_EQ(gdi::gdi_live_objects(), live) << c.call;
  }
}

TEST(ViewOutput, FillFlagsAndFillCallbacks) {
  Opened img(tiff_of(colour_page(10, 10), false));
  img.set(2048, 6801);
  qzd::Context cx = qzd::begin_call();
  qzd::ImageLock lock(cx, img.h);
  ASSERT_EQ(lock.code(), 0);
  Window win(10, 10, 1);
  qzd::DrawRequest req;
  gdi::gdi_reset_calls();
  EXPECT_EQ(qzd::fill_area(&cx, *lock, img.h, &win.target, 0, 0, 5, 5, 255, 255, 255, qzd::kFillImage, req), 0);
  EXPECT_EQ(gdi::gdi_call_count("PatBlt"), 0);
  EXPECT_EQ(qzd::fill_area(nullptr, *lock, img.h, &win.target, 0, 0, 5, 5, 0, 0, 0, qzd::kFillMargin, req), 10000);
  ASSERT_EQ(qzd::fill_area(&cx, *lock, img.h, &win.target, 0, 0, 5, 5, 255, 255, 255, qzd::kFillMargin, req), 0);
  EXPECT_EQ(win.pixel(4, 4), 1);
  EXPECT_EQ(win.pixel(5, 5), 0);
}

// Rectangles: handed to the callback in the passes their pass value asks
// for, converted to window coordinates; none without a callback is 11072.
// The records an extended callback was given, by record type.
template <typename R>
std::vector<R> g_records;
template <typename R>
int keep(R* r) {
  g_records<R>.push_back(*r);
  return 0;
}
std::vector<qzd::RectangleRecord>& g_rects = g_records<qzd::RectangleRecord>;

TEST(ViewOutput, RectanglePasses) {
  Opened img(tiff_of(colour_page(50, 40), false));
  setup_window(img, 100, 80, 32);
  img.set(qzd::kParScaleX, 4096);
  img.set(qzd::kParScaleY, 4096);
  Window win(100, 80, 32);
  ASSERT_EQ(qzd::draw_image(img.h, &win.target, 0, 0, 0, 0), 0);  // no rectangles: no callback needed
  int32_t words[16] = {1, 7, 5, 6, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5501, 5503};
  ASSERT_EQ(qzd::add_rectangle(img.h, words), 0);
  img.set(2038, 5503);
  EXPECT_EQ(qzd::draw_image(img.h, &win.target, 0, 0, 0, 0), 11072);
  ASSERT_EQ(qzd::set_image_service(img.h, 3621, fn(keep<qzd::RectangleRecord>)), 0);
  g_rects.clear();
  ASSERT_EQ(qzd::draw_image(img.h, &win.target, 0, 0, 0, 0), 0);
  ASSERT_EQ(g_rects.size(), 2u);  // both passes
  const qzd::RectangleRecord& r = g_rects[0];
  EXPECT_EQ(r.x, 10);
  EXPECT_EQ(r.y, 12);
  EXPECT_EQ(r.width, 20);
  EXPECT_EQ(r.height, 0);  // zero height stays zero
  EXPECT_EQ(r.item, 7);
  EXPECT_EQ(r.rotation, 4100);
  // A rectangle not displayed (word 14) is passed over; one outside the
  // update rectangle too.
  words[14] = 5500;
  ASSERT_EQ(qzd::add_rectangle(img.h, words), 0);
  g_rects.clear();
  ASSERT_EQ(qzd::draw_image(img.h, &win.target, 60, 60, 10, 10), 0);
  EXPECT_TRUE(g_rects.empty());
}

// One entry handed over on its own: the record without the paint form's
// zero word, the standard form told the display flag too; the rectangle
// in window pixels with the origin, under the view's turn.
std::vector<qzd::RectangleEntryRecord> g_entries;
int keep_entry(qzd::RectangleEntryRecord* r) {
  g_entries.push_back(*r);
  return r->item == 99 ? 11065 : 0;
}
std::vector<std::vector<int32_t>> g_entry_args;
int standard_entry(qzd::WindowTarget*, int32_t level, int32_t item, int32_t x, int32_t y, int32_t w, int32_t h,
                   int32_t word6, int32_t word7, int32_t word11, int32_t word12, int32_t word13, int32_t rotation,
                   int32_t mirroring, int32_t display) {
  g_entry_args.push_back({level, item, x, y, w, h, word6, word7, word11, word12, word13, rotation, mirroring, display});
  return 0;
}

TEST(ViewOutput, RectangleEntryForm) {
  Opened img(tiff_of(colour_page(50, 40), false));
  setup_window(img, 100, 80, 32);
  img.set(qzd::kParScaleX, 4096);
  img.set(qzd::kParScaleY, 4096);
  img.set(qzd::kParWindowOriginX, 3);
  img.set(qzd::kParWindowOriginY, 4);
  set_orientation(img, 4);  // a quarter turn
  const int32_t words[16] = {2, 7, 5, 6, 10, 0, 61, 71, 81, 91, 101, 111, 121, 131, 5500, 5501};
  EXPECT_EQ(qzd::draw_rectangle_entry(img.h, nullptr, words, 1, 2), 11072);
  ASSERT_EQ(qzd::set_image_service(img.h, 3621, fn(keep_entry)), 0);
  g_entries.clear();
  ASSERT_EQ(qzd::draw_rectangle_entry(img.h, nullptr, words, 17, 18), 0);
  ASSERT_EQ(g_entries.size(), 1u);
  const qzd::RectangleEntryRecord& e = g_entries[0];
  EXPECT_EQ(e.size, sizeof(qzd::RectangleEntryRecord));
  EXPECT_EQ(e.image, img.h);
  // Image (5, 6), 10 x 0, turned: x = (H - 6) x 2, the extents exchanged.
  EXPECT_EQ(e.x, (40 - 6) * 2 + 3);
  EXPECT_EQ(e.y, 5 * 2 + 4);
  EXPECT_EQ(e.width, 0);
  EXPECT_EQ(e.height, 20);
  const int32_t got[] = {e.level, e.item, e.word6, e.display, e.word7, e.word8, e.word9, e.word10, e.rotation,
                         e.mirroring, e.word11, e.word12, e.word13, e.user1, e.user2};
  const int32_t want[] = {2, 7, 61, 5500, 71, 81, 91, 101, 4101, 3807, 111, 121, 131, 17, 18};
  for (size_t i = 0; i < std::size(want); ++i) EXPECT_EQ(got[i], want[i]) << i;
  int32_t failing[16];
  std::copy(words, words + 16, failing);
  failing[1] = 99;
  EXPECT_EQ(qzd::draw_rectangle_entry(img.h, nullptr, failing, 0, 0), 11065);  // the callback's result
  ASSERT_EQ(qzd::set_image_service(img.h, 3620, fn(standard_entry)), 11094);
  ASSERT_EQ(qzd::clear_image_service(img.h, 3621), 0);
  ASSERT_EQ(qzd::set_image_service(img.h, 3620, fn(standard_entry)), 0);
  g_entry_args.clear();
  ASSERT_EQ(qzd::draw_rectangle_entry(img.h, nullptr, words, 0, 0), 0);
  ASSERT_EQ(g_entry_args.size(), 1u);
  EXPECT_EQ(g_entry_args[0], (std::vector<int32_t>{2, 7, (40 - 6) * 2 + 3, 14, 0, 20, 61, 71, 111, 121, 131, 4101,
                                                   3807, 5500}));
}

TEST(ViewOutput, SelectionsInvertAndRemoveThemselves) {
  Opened img(tiff_of(colour_page(30, 30), false));
  setup_window(img, 60, 60, 1);
  Window win(60, 60, 1);
  auto snapshot = [&] {
    std::vector<long> px;
    for (int y = 0; y < 60; ++y) for (int x = 0; x < 60; ++x) px.push_back(win.pixel(x, y));
    return px;
  };
  auto before = snapshot();
  for (int shape = 4901; shape <= 4905; ++shape) {
    ASSERT_EQ(qzd::set_next_selection(img.h, shape, 5, 6, 30, 20), 0);
    ASSERT_EQ(qzd::update_selection(img.h, &win.target), 0);
    EXPECT_NE(snapshot(), before) << shape;
    // The same selection again: old and new drawn, nothing changes.
    ASSERT_EQ(qzd::update_selection(img.h, &win.target), 0);
    EXPECT_NE(snapshot(), before) << shape;
    ASSERT_EQ(qzd::set_next_selection(img.h, 4900, 0, 0, 0, 0), 0);
    ASSERT_EQ(qzd::update_selection(img.h, &win.target), 0);
    EXPECT_EQ(snapshot(), before) << shape;
  }
  // A frame 3 pixels wide is inverted whole; a negative width covers the
  // mirror rectangle.
  ASSERT_EQ(qzd::set_next_selection(img.h, 4902, 10, 10, 3, 8), 0);
  ASSERT_EQ(qzd::update_selection(img.h, &win.target), 0);
  for (int y = 10; y < 18; ++y) for (int x = 10; x < 13; ++x) EXPECT_EQ(win.pixel(x, y), 1) << x << "," << y;
  ASSERT_EQ(qzd::set_next_selection(img.h, 4900, 0, 0, 0, 0), 0);
  ASSERT_EQ(qzd::update_selection(img.h, &win.target), 0);
  ASSERT_EQ(qzd::set_next_selection(img.h, 4901, 20, 10, -6, 5), 0);
  ASSERT_EQ(qzd::update_selection(img.h, &win.target), 0);
  for (int x = 10; x < 25; ++x) EXPECT_EQ(win.pixel(x, 12), (x >= 15 && x <= 20) ? 1 : 0) << x;
  // A paint leaves a shown selection shown once: taking it away afterwards
  // gives the paint without it.
  img.set(qzd::kParScaleX, 2048);
  img.set(qzd::kParScaleY, 2048);
  ASSERT_EQ(qzd::draw_image(img.h, &win.target, 0, 0, 0, 0), 0);
  ASSERT_EQ(qzd::set_next_selection(img.h, 4900, 0, 0, 0, 0), 0);
  ASSERT_EQ(qzd::update_selection(img.h, &win.target), 0);
  auto removed = snapshot();
  ASSERT_EQ(qzd::draw_image(img.h, &win.target, 0, 0, 0, 0), 0);
  EXPECT_EQ(snapshot(), removed);
}

// The selection callbacks: one call with both rectangles for the same
// shape; for a change of shape the shown one alone as the old rectangle,
// then the next alone as the new one (the missing one all zero); window
// origin added.
std::vector<qzd::SelectionRecord>& g_selections = g_records<qzd::SelectionRecord>;
int standard_selection(qzd::WindowTarget* w, int32_t shape, int32_t ox, int32_t oy, int32_t ow, int32_t oh,
                       int32_t nx, int32_t ny, int32_t nw, int32_t nh) {
  g_selections.push_back(qzd::SelectionRecord{0, w, shape, ox, oy, ow, oh, nx, ny, nw, nh});
  return 0;
}

TEST(ViewOutput, SelectionCallbacksGetTheOldAndTheNewRectangle) {
  Opened img(tiff_of(colour_page(30, 30), false));
  setup_window(img, 60, 60, 1);
  img.set(qzd::kParWindowOriginX, 100);
  img.set(qzd::kParWindowOriginY, 200);
  Window win(60, 60, 1);
  ASSERT_EQ(qzd::set_image_service(img.h, 3623, fn(keep<qzd::SelectionRecord>)), 0);
  EXPECT_EQ(qzd::set_image_service(img.h, 3622, fn(standard_selection)), 11094);
  g_selections.clear();
  ASSERT_EQ(qzd::set_next_selection(img.h, 4902, 5, 6, 30, -20), 0);
  ASSERT_EQ(qzd::update_selection(img.h, &win.target), 0);
  ASSERT_EQ(qzd::set_next_selection(img.h, 4902, 7, 8, 9, 10), 0);
  ASSERT_EQ(qzd::update_selection(img.h, &win.target), 0);
  ASSERT_EQ(qzd::set_next_selection(img.h, 4905, 1, 2, -3, 4), 0);
  ASSERT_EQ(qzd::update_selection(img.h, &win.target), 0);
  using Row = std::vector<int32_t>;
  const Row want[] = {
      {4902, 0, 0, 0, 0, 105, 206, 30, -20},      // shown from none: the new one alone
      {4902, 105, 206, 30, -20, 107, 208, 9, 10},  // the same shape: both
      {4902, 107, 208, 9, 10, 0, 0, 0, 0},         // another shape: the shown one removed alone,
      {4905, 0, 0, 0, 0, 101, 202, -3, 4},         // then the next one alone
  };
  ASSERT_EQ(g_selections.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    const qzd::SelectionRecord& r = g_selections[i];
    EXPECT_EQ(r.size, sizeof(qzd::SelectionRecord));
    EXPECT_EQ(r.window, &win.target);
    EXPECT_EQ((Row{r.shape, r.old_x, r.old_y, r.old_w, r.old_h, r.new_x, r.new_y, r.new_w, r.new_h}), want[i]) << i;
  }
  // The standard form gets the same ten values; nothing is drawn by the
  // library meanwhile.
  ASSERT_EQ(qzd::clear_image_service(img.h, 3623), 0);
  ASSERT_EQ(qzd::set_image_service(img.h, 3622, fn(standard_selection)), 0);
  g_selections.clear();
  const long corner = win.pixel(1, 2);
  ASSERT_EQ(qzd::set_next_selection(img.h, 4905, 1, 2, 5, 5), 0);
  ASSERT_EQ(qzd::update_selection(img.h, &win.target), 0);
  ASSERT_EQ(g_selections.size(), 1u);
  const qzd::SelectionRecord& r = g_selections[0];
  EXPECT_EQ((Row{r.shape, r.old_x, r.old_y, r.old_w, r.old_h, r.new_x, r.new_y, r.new_w, r.new_h}),
            (Row{4905, 101, 202, -3, 4, 101, 202, 5, 5}));
  EXPECT_EQ(win.pixel(1, 2), corner);
}

// Progress after each band; a non-zero answer ends the drawing with it.
std::vector<qzd::ProgressRecord> g_progress;
int progress(qzd::ProgressRecord* p) {
  g_progress.push_back(*p);
  return g_progress.size() == 2 ? 77 : 0;
}

TEST(ViewOutput, ProgressAfterEachBand) {
  std::mt19937 rng(8);
  Page p = random_page(rng, 64, 256, false);
  Opened img(tiff_of(p, false));
  setup_window(img, 64, 256, 1);
  img.set(qzd::kParScaleX, 2048);
  img.set(qzd::kParScaleY, 2048);
  ASSERT_EQ(qzd::set_image_service(img.h, 3636, fn(progress)), 0);
  Window win(64, 256, 1);
  g_progress.clear();
  EXPECT_EQ(qzd::draw_image(img.h, &win.target, 0, 0, 0, 0), 77);
  ASSERT_EQ(g_progress.size(), 2u);
  EXPECT_EQ(g_progress[0].size, 32u);
  EXPECT_EQ(g_progress[0].progress, 250);  // band 1 of 4
  EXPECT_EQ(g_progress[1].progress, 500);
  EXPECT_EQ(g_progress[0].total, 1000);
  EXPECT_EQ(g_progress[0].image, img.h);
}

// The run-based path: records decoded back give the model's pixels.
struct RunsSeen {
  std::vector<std::vector<int>> rows;  // per window row, 0/1 a pixel
  int32_t width = 0, height = 0;
  int32_t numerator = 0, denominator = 0;
};
RunsSeen g_runs;
int keep_runs(qzd::DrawRunsRecord* r) {
  g_runs.numerator = r->numerator, g_runs.denominator = r->denominator;
  for (int32_t k = 0; k < r->line_count; ++k) {
    const uint16_t* line = r->lines[k];
    std::vector<int> px;
    int colour = 0;  // white first
    int32_t at = 0;
    while (at < r->source_width) {
      uint16_t n = *line++;
      px.insert(px.end(), n, colour);
      at += n;
      colour ^= 1;
    }
    EXPECT_EQ(*line, r->source_width);
    size_t y = size_t(r->dest_y + k);
    if (g_runs.rows.size() <= y) g_runs.rows.resize(y + 1);
    g_runs.rows[y] = px;
  }
  return 0;
}

TEST(ViewOutput, DrawRunsRecordsDecodeToThePage) {
  std::mt19937 rng(10);
  Page p = random_page(rng, 77, 150, false);
  Opened img(tiff_of(p, false));
  setup_window(img, 77, 150, 1);
  img.set(qzd::kParScaleX, 2048);
  img.set(qzd::kParScaleY, 2048);
  img.set(2112, 6000);
  Window win(77, 150, 1);
  EXPECT_EQ(qzd::draw_image(img.h, &win.target, 0, 0, 0, 0), 11082);
  ASSERT_EQ(qzd::set_image_service(img.h, 3619, fn(keep_runs)), 0);
  g_runs = RunsSeen{};
  ASSERT_EQ(qzd::draw_image(img.h, &win.target, 0, 0, 0, 0), 0);
  ASSERT_EQ(g_runs.rows.size(), 150u);
  for (int32_t y = 0; y < 150; ++y)
    for (int32_t x = 0; x < 77; ++x) ASSERT_EQ(g_runs.rows[size_t(y)][size_t(x)], int(p.is_black(x, y))) << x << "," << y;
  int32_t n = 0, d = 0;
  qzd::scale_fraction(3000, &n, &d);
  EXPECT_EQ(n, 22);
  EXPECT_EQ(d, 15);
}

}  // namespace
