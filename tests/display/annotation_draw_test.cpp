// Drawing annotations: the fill operations of rectangles, ellipses through
// the mix modes, lines from their start corner under each view rotation
// with arrow heads, text by its recorded calls and ink kept inside the
// rectangle; through a paint; and every graphics call failing in turn.
#include <gtest/gtest.h>

#include <string>

#include "display/view/annotations.h"
#include "display/view/rect_list.h"
#if QZ_HAVE_FREETYPE_TEXT
#include "platform/gdi/text_freetype.h"
#endif
#include "view_kit.h"

namespace {

namespace gdi = qz::gdi;
using qzd::AnnotationRecord;
using view_test::Window;

// The mixed bits keep the fill operations apart: with the fill 0x0F0FF0, AND gives 0x030690 and OR
// gives 0x3F6FF9, and neither equals the background or the plain fill.
constexpr uint32_t kBack = 0x336699;

// PATCOPY overwrites whatever the window held, so a test can call this again to start afresh
// between drawings. The old brush goes back into the target before the new one is deleted, as GDI
// does not delete an object that is still selected.
void fill_back(Window& w) {
  gdi::GdiBrush brush = gdi::CreateSolidBrush(kBack);
  gdi::GdiObject old = gdi::SelectObject(w.target.target, brush);
  gdi::PatBlt(w.target.target, 0, 0, w.width, w.height, gdi::PATCOPY);
  gdi::SelectObject(w.target.target, old);
  gdi::DeleteObject(brush);
}

// The window as text: '.' the background, letters for the colours given.
std::string picture(const Window& w, const std::vector<std::pair<uint32_t, char>>& key) {
  std::string out;
  for (int32_t y = 0; y < w.height; ++y) {
    for (int32_t x = 0; x < w.width; ++x) {
      uint32_t p = uint32_t(w.pixel(x, y));
      // A colour that is neither the background nor in the key becomes '?', so a stray colour
      // breaks the comparison with a golden picture instead of passing for background.
      char c = p == kBack ? '.' : '?';
      for (const auto& [colour, letter] : key)
        if (p == colour) c = letter;
      out.push_back(c);
    }
    out.push_back('\n');
  }
  return out;
}

TEST(AnnotationDraw, RectangleFillModesAndBorder) {
  // Transparent ANDs the fill with the picture, merge ORs it, and with both off the fill replaces
  // the picture.
  const struct {
    int32_t transparent, merge;
    uint32_t inside;
  } cases[] = {
      {1, 0, kBack & 0x0F0FF0u},
      {1, 1, kBack & 0x0F0FF0u},  // transparent wins
      {0, 1, kBack | 0x0F0FF0u},
      {0, 0, 0x0F0FF0u},
  };
  for (const auto& c : cases) {
    Window w(12, 10, 32);
    fill_back(w);
    AnnotationRecord a;
    a.kind = qzd::kAnnRectangle;
    a.fill_colour = 0x0F0FF0, a.border_colour = 0x0000FF, a.border_width = 2;
    a.transparent = c.transparent, a.merge = c.merge;
    // The rectangle is given as x, y, width and height, and the last argument is the view's
    // orientation: 4100 is upright and 4101 to 4103 are the quarter turns.
    ASSERT_EQ(qzd::draw_annotation_record(w.target.target, a, 2, 1, 8, 7, 4100), 0);
    for (int32_t y = 0; y < 10; ++y)
      for (int32_t x = 0; x < 12; ++x) {
        bool in = x >= 2 && x < 10 && y >= 1 && y < 8;
        // The border lies inside the rectangle: with x from 2 to 9, y from 1 to 7 and a width of
        // 2, the fill is left with x 4 to 7 and y 3 to 5. The border is a plain copy in all four
        // modes; the mix touches the inside alone.
        bool border = in && (x < 4 || x >= 8 || y < 3 || y >= 6);
        uint32_t want = !in ? kBack : border ? 0x0000FFu : c.inside;
        ASSERT_EQ(uint32_t(w.pixel(x, y)), want) << x << "," << y << " t" << c.transparent << " m" << c.merge;
      }
  }
  // No border below width 1.
  Window w(6, 6, 32);
  fill_back(w);
  AnnotationRecord a;
  a.transparent = 0, a.border_width = 0, a.fill_colour = 0x111111;
  ASSERT_EQ(qzd::draw_annotation_record(w.target.target, a, 0, 0, 6, 6, 4100), 0);
  EXPECT_EQ(picture(w, {{0x111111, 'f'}}), "ffffff\nffffff\nffffff\nffffff\nffffff\nffffff\n");
}

TEST(AnnotationDraw, EllipseThroughMixModes) {
  Window w(11, 9, 32);
  fill_back(w);
  AnnotationRecord a;
  a.kind = qzd::kAnnEllipse;
  a.transparent = 0, a.fill_colour = 0x00FF00, a.border_colour = 0x0000FF, a.border_width = 1;
  // The box spans x 1 to 9 and y 1 to 7, so the outline has to touch each side of it and leave one
  // row or column of background around it.
  ASSERT_EQ(qzd::draw_annotation_record(w.target.target, a, 1, 1, 9, 7, 4100), 0);
  EXPECT_EQ(picture(w, {{0x00FF00, 'f'}, {0x0000FF, 'b'}}),
            "...........\n"
            "...bbbbb...\n"
            "..bfffffb..\n"
            ".bfffffffb.\n"
            ".bfffffffb.\n"
            ".bfffffffb.\n"
            "..bfffffb..\n"
            "...bbbbb...\n"
            "...........\n");
  // Transparent: ANDed with the picture; a border below 1 draws the
  // outline in the fill colour.
  fill_back(w);
  // The border colour is still 0x0000FF from before, so the outline pixel at (1, 4) tells which
  // colour was used: 0x006600 comes from the fill, while the border colour ANDed would give
  // 0x000099.
  a.transparent = 1, a.border_width = 0;
  ASSERT_EQ(qzd::draw_annotation_record(w.target.target, a, 1, 1, 9, 7, 4100), 0);
  EXPECT_EQ(uint32_t(w.pixel(5, 4)), kBack & 0x00FF00u);
  EXPECT_EQ(uint32_t(w.pixel(1, 4)), kBack & 0x00FF00u);
  EXPECT_EQ(uint32_t(w.pixel(0, 0)), kBack);
  // Merge: ORed.
  fill_back(w);
  // Transparent has to be cleared first, as it takes precedence over merge in the rectangle cases
  // above. The centre then becomes 0x33FF99.
  a.transparent = 0, a.merge = 1;
  ASSERT_EQ(qzd::draw_annotation_record(w.target.target, a, 1, 1, 9, 7, 4100), 0);
  EXPECT_EQ(uint32_t(w.pixel(5, 4)), kBack | 0x00FF00u);
}

// The start corner moves one step clockwise a quarter turn; arrow heads at
// the start, the end or both.
TEST(AnnotationDraw, LinesFollowTheViewRotation) {
  // A 7 x 5 box puts the corners at (0, 0) and (6, 4). The end point is left undrawn, and this gap
  // tells the direction: turn 0 starts at the top left and lacks (6, 4), while turn 2 covers the
  // same diagonal from the bottom right and lacks (0, 0).
  const char* goldens[4] = {
      "l.......\n"
      ".ll.....\n"
      "...l....\n"
      "....ll..\n"
      "........\n"
      "........\n",
      "......l.\n"
      "....ll..\n"
      "...l....\n"
      ".ll.....\n"
      "........\n"
      "........\n",
      "........\n"
      ".ll.....\n"
      "...l....\n"
      "....ll..\n"
      "......l.\n"
      "........\n",
      "........\n"
      "....ll..\n"
      "...l....\n"
      ".ll.....\n"
      "l.......\n"
      "........\n",
  };
  for (int turn = 0; turn < 4; ++turn) {
    Window w(8, 6, 32);
    fill_back(w);
    AnnotationRecord a;
    a.kind = qzd::kAnnLine;
    a.corner = qzd::kCornerTL, a.line_width = 1, a.line_colour = 0x00FFFF;
    ASSERT_EQ(qzd::draw_annotation_record(w.target.target, a, 0, 0, 7, 5, 4100 + turn), 0);
    EXPECT_EQ(picture(w, {{0x00FFFF, 'l'}}), goldens[turn]) << turn;
  }
  // A corner of BR under a half turn starts at TL again (a line ends
  // before its last point).
  Window w(8, 6, 32);
  fill_back(w);
  AnnotationRecord a;
  // Two steps clockwise from BR lead to TL, so the picture has to match that of corner TL in an
  // upright view, missing end point included.
  a.kind = qzd::kAnnLine, a.corner = qzd::kCornerBR, a.line_colour = 0x00FFFF;
  ASSERT_EQ(qzd::draw_annotation_record(w.target.target, a, 0, 0, 7, 5, 4102), 0);
  EXPECT_EQ(picture(w, {{0x00FFFF, 'l'}}), goldens[0]);
  // Arrow heads: a horizontal line of 40 with width 1: e = 5, head length
  // 2.5, half-width 1.5.
  Window h(48, 9, 32);
  // The bits of arrows are independent: 1 asks for a head at the start, 2 for one at the end, and
  // 3 for both.
  for (int arrows = 0; arrows < 4; ++arrows) {
    fill_back(h);
    // The record still has corner BR from the check above; without this line the start would be at
    // the right end and the two heads would change places.
    a.corner = qzd::kCornerTL, a.arrows = arrows;
    ASSERT_EQ(qzd::draw_annotation_record(h.target.target, a, 4, 4, 40, 0, 4100), 0);
    // The shaft is one pixel thick and stays in row 4, so ink in rows 3 and 5 near an end can come
    // from a head alone. The checks at x = 20 confirm that the shaft is there and no thicker.
    bool end_head = uint32_t(h.pixel(42, 3)) == 0x00FFFF && uint32_t(h.pixel(42, 5)) == 0x00FFFF;
    bool start_head = uint32_t(h.pixel(5, 3)) == 0x00FFFF && uint32_t(h.pixel(5, 5)) == 0x00FFFF;
    EXPECT_EQ(start_head, (arrows & 1) != 0) << arrows;
    EXPECT_EQ(end_head, (arrows & 2) != 0) << arrows;
    EXPECT_EQ(uint32_t(h.pixel(20, 4)), 0x00FFFFu);
    EXPECT_EQ(uint32_t(h.pixel(20, 3)), kBack);
  }
}

// A rasteriser that inks a large block around the origin, to show the
// clipping.
bool block_ink(const gdi::TextCall& call, gdi::TextInk* ink) {
  // The call's point is the middle of the block, so ink spills past the rectangle on two sides
  // whichever corner the text starts from, yet still reaches the rectangle's centre at (40, 40).
  ink->left = call.x - 50, ink->top = call.y - 50, ink->width = 100, ink->height = 100;
  ink->pixels.assign(100 * 100, 1);
  return true;
}

TEST(AnnotationDraw, TextCallsPerTurnAndInkInsideTheRectangle) {
  // Escapement is in tenths of a degree, counter-clockwise as in GDI, so 2700 is a quarter turn
  // clockwise. x0 and y0 place the first line; dx and dy lead to the next. At turn 1 the lines
  // start at (70, 20) and (40, 20), stepping left by the line height of 30.
  struct Expect {
    int escapement, x0, y0, dx, dy;
  };
  // Rectangle (10, 20, 60 x 40), two lines: the height is 40 / 2 upright
  // and 60 / 2 turned.
  const Expect expect[4] = {
      {0, 10, 20, 0, 20},
      {2700, 70, 20, -30, 0},
      {1800, 70, 60, 0, -20},
      {900, 10, 60, 30, 0},
  };
  for (int view = 0; view < 4; ++view) {
    for (int own = 0; own < 4; ++own) {
      // The record's own orientation is taken off the view's, and the 4 keeps the result from
      // going negative: view 0 with own 1 gives turn 3, an escapement of 900.
      int turn = (view - own + 4) % 4;
      Window w(90, 90, 32);
      fill_back(w);
      // Clearing the recorded calls here leaves just this drawing's calls to be read back below,
      // one for each line of the text; "\r\n" counts as a single break.
      gdi::gdi_reset_calls();
      gdi::set_text_rasteriser(block_ink);
      AnnotationRecord a;
      a.kind = qzd::kAnnText;
      a.text = "first\r\nsecond";
      a.face = "Arial";
      a.style = qzd::kStyleBold | qzd::kStyleUnderline;
      a.text_colour = 0x0000FF, a.background_colour = 0xFFFFFF, a.transparent = 1;
      a.orientation = 4100 + own;
      ASSERT_EQ(qzd::draw_annotation_record(w.target.target, a, 10, 20, 60, 40, 4100 + view), 0);
      gdi::set_text_rasteriser(nullptr);
      auto calls = gdi::gdi_test_text_calls();
      ASSERT_EQ(calls.size(), 2u);
      const Expect& e = expect[turn];
      for (int i = 0; i < 2; ++i) {
        const gdi::TextCall& c = calls[size_t(i)];
        EXPECT_EQ(c.text, i ? "second" : "first");
        EXPECT_EQ(c.face, "Arial");
        EXPECT_EQ(c.height, (turn & 1) ? 30 : 20);
        EXPECT_EQ(c.escapement, e.escapement);
        EXPECT_EQ(c.weight, 700);
        EXPECT_TRUE(c.underline);
        EXPECT_FALSE(c.italic);
        EXPECT_EQ(c.x, e.x0 + i * e.dx) << turn;
        EXPECT_EQ(c.y, e.y0 + i * e.dy) << turn;
        EXPECT_TRUE(c.clipped);
        // The clip's right and bottom are exclusive: 10 + 60 = 70 and 20 + 40 = 60. It is the same
        // for each turn, as the rectangle itself does not rotate here, just the text in it.
        EXPECT_EQ(c.clip, (gdi::GdiRect{10, 20, 70, 60}));
        EXPECT_EQ(c.color, 0x0000FFu);
        EXPECT_EQ(c.bk_mode, gdi::TRANSPARENT);
      }
      // Ink only inside; the background ANDed with white keeps the picture.
      for (int32_t y = 0; y < 90; ++y)
        for (int32_t x = 0; x < 90; ++x) {
          bool in = x >= 10 && x < 70 && y >= 20 && y < 60;
          uint32_t p = uint32_t(w.pixel(x, y));
          if (!in) {
            ASSERT_EQ(p, kBack) << x << "," << y;
          }
        }
      EXPECT_EQ(uint32_t(w.pixel(40, 40)), 0x0000FFu);
    }
  }
}

#if QZ_HAVE_FREETYPE_TEXT
// Text drawn by FreeType: ink in the text colour, never outside the
// rectangle, under every turn.
TEST(AnnotationDraw, FreeTypeInkStaysInside) {
  for (int view = 0; view < 4; ++view) {
    Window w(120, 120, 32);
    fill_back(w);
    gdi::install_freetype_text();
    AnnotationRecord a;
    a.kind = qzd::kAnnText;
    a.text = "Wide text that runs past its box\nand a second line";
    a.face = "Arial";
    a.style = qzd::kStyleItalic | qzd::kStyleUnderline | qzd::kStyleStrikeout | qzd::kStyleBold;
    // The background colour stays at its default, and the kBack check below relies on the AND with
    // it changing nothing.
    a.text_colour = 0x0000FF, a.transparent = 1;
    // The code is kept and checked after the rasteriser is taken out again, so a failed assertion
    // cannot leave FreeType installed for later tests.
    int code = qzd::draw_annotation_record(w.target.target, a, 30, 40, 50, 44, 4100 + view);
    gdi::set_text_rasteriser(nullptr);
    ASSERT_EQ(code, 0);
    int ink = 0;
    for (int32_t y = 0; y < 120; ++y)
      for (int32_t x = 0; x < 120; ++x) {
        uint32_t p = uint32_t(w.pixel(x, y));
        bool in = x >= 30 && x < 80 && y >= 40 && y < 84;
        if (p == 0x0000FF) {
          ++ink;
          ASSERT_TRUE(in) << view << ": " << x << "," << y;
        } else {
          // A pixel is either the full text colour or untouched background, so blended edge pixels
          // would fail here too.
          ASSERT_EQ(p, kBack) << x << "," << y;
        }
      }
    // Without a lower bound the loop would also pass when no text was drawn.
    EXPECT_GT(ink, 100) << view;
  }
}
#endif

TEST(AnnotationDraw, HiddenRecordsAreNotDrawn) {
  Window w(8, 8, 32);
  fill_back(w);
  AnnotationRecord a;
  // A hidden record answers 0, as a drawn one does. The opaque fill would show at (3, 3) if the
  // flag were ignored.
  a.transparent = 0, a.shown = 0;
  ASSERT_EQ(qzd::draw_annotation_record(w.target.target, a, 0, 0, 8, 8, 4100), 0);
  EXPECT_EQ(uint32_t(w.pixel(3, 3)), kBack);
}

// The service table takes one generic function type. A function cast this way may be called only
// after it is cast back to its real signature.
qzd::ServiceFn service(int (*f)(qzd::RectangleRecord*)) { return reinterpret_cast<qzd::ServiceFn>(f); }

// Annotations reach the window through the paint's rectangle pass.
TEST(AnnotationDraw, ThroughAPaint) {
  std::mt19937 rng(3);
  view_test::Opened img(view_test::tiff_of(view_test::random_page(rng, 40, 30, true), false));
  view_test::setup_window(img, 80, 60, 32);
  // At this scale the page is drawn at twice its size, so the record at (5, 6) of 10 x 4 has to
  // cover x 10 to 29 and y 12 to 19 of the window.
  img.set(qzd::kParScaleX, 4096);
  img.set(qzd::kParScaleY, 4096);
  Window w(80, 60, 32);
  {
    // The set lives in its own scope so that its destructor has run before the lookup at the end
    // of the test, while the image is still open.
    qzd::AnnotationSet set(img.h);
    AnnotationRecord a;
    a.x = 5, a.y = 6, a.width = 10, a.height = 4, a.transparent = 0, a.border_width = 0, a.fill_colour = 0x123456;
    ASSERT_EQ(set.add(qzd::kAnnotationLevel, a), 0);
    ASSERT_EQ(qzd::set_image_service(img.h, 3621, service(qzd::draw_annotation)), 0);
    ASSERT_EQ(qzd::draw_image(img.h, &w.target, 0, 0, 0, 0), 0);
    for (int32_t y = 0; y < 60; ++y)
      for (int32_t x = 0; x < 80; ++x) {
        bool in = x >= 10 && x < 30 && y >= 12 && y < 20;
        // The comparison works both ways: a pixel inside must have the fill colour, and one
        // outside must not.
        EXPECT_EQ(uint32_t(w.pixel(x, y)) == 0x123456u, in) << x << "," << y;
      }
  }
  // The set is gone and its entries with it.
  int32_t words[qzd::kRectWords];
  // kNoRectList means the image has no rectangle list at all, which is more than a list without
  // this key.
  EXPECT_EQ(qzd::find_keyed_rectangle(img.h, 1, 0, words), qzd::kNoRectList);
}

// Every graphics call of a drawing failing in turn: 10019, and every
// object made is released.
TEST(AnnotationDraw, EachGraphicsCallFailing) {
  Window w(40, 40, 32);
  gdi::set_text_rasteriser(block_ink);
  for (int kind = 1; kind <= 4; ++kind) {
    AnnotationRecord a;
    // Two arrow heads, a border, an opaque fill and two lines of text make each kind go through as
    // many of the listed calls as it can.
    a.kind = kind, a.transparent = 0, a.border_width = 2, a.arrows = 3, a.text = "a\nb";
    for (const char* name : {"CreateSolidBrush", "SelectObject", "PatBlt", "SetROP2", "CreatePen", "Ellipse",
                             "MoveToEx", "LineTo", "CreateFontA", "ExtTextOutA"}) {
      gdi::gdi_reset_calls();
      // A run without a failure counts how often this kind makes the call. A kind that does not
      // use it counts 0, and the inner loop is skipped.
      ASSERT_EQ(qzd::draw_annotation_record(w.target.target, a, 2, 3, 30, 20, 4100), 0);
      int calls = gdi::gdi_call_count(name);
      for (int n = 1; n <= calls; ++n) {
        int live = gdi::gdi_live_objects();
        // Counting starts again before the failure is set, so n means the n-th call within this
        // one drawing.
        gdi::gdi_reset_calls();
        gdi::gdi_fail_call(name, n);
        int code = qzd::draw_annotation_record(w.target.target, a, 2, 3, 30, 20, 4100);
        // A failed restoring selection or mix mode is not reported.
        if (code == 0) {
          // Restoring calls come after the drawing is done, so these two names may answer 0; a
          // failure of another name must give 10019.
          EXPECT_TRUE(std::string(name) == "SelectObject" || std::string(name) == "SetROP2") << name << n;
        } else {
          EXPECT_EQ(code, 10019) << name << " " << n;
        }
        gdi::gdi_reset_calls();
        EXPECT_EQ(gdi::gdi_live_objects(), live) << "kind " << kind << " " << name << " " << n;
      }
    }
  }
  // The rasteriser and the call counts are shared by the whole process, so they are put back for
  // the tests that follow.
  gdi::set_text_rasteriser(nullptr);
  gdi::gdi_reset_calls();
}

}  // namespace
