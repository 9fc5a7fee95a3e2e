// The magnifier's lens in an image pane: while the left button is held in
// mode 11 the pane shows the lens exactly as the view draws it into a bare
// bitmap for the same press and move, with no cursor; after the release the
// pane is as it was before the press.
#include "qt_view_kit.h"

namespace qz::qt {
namespace {

TEST(QtLens, TheDragShowsTheViewsLensAndLeavesThePaneAsItWas) {
  // The same view and press drawn without windows.
  BareView bare_view;
  BareHost& bare = bare_view.bare;
  qzd::ViewDisplay& alone = bare_view.view;
  ASSERT_EQ(alone.set_mouse_mode(qzd::kButton1, qzd::kMouseMagnifierCross), 1);
  QImage page = picture_of(bare.bitmap, 800, 600);
  ASSERT_EQ(alone.mouse_down(&bare, 300, 250, qzd::kButton1), 1) << alone.last_error();
  QImage pressed = picture_of(bare.bitmap, 800, 600);
  ASSERT_EQ(alone.mouse_move(&bare, 520, 330, qzd::kButton1), 1) << alone.last_error();
  QImage moved = picture_of(bare.bitmap, 800, 600);
  ASSERT_EQ(alone.mouse_up(&bare, 520, 330, qzd::kButton1), 1);
  ASSERT_EQ(picture_of(bare.bitmap, 800, 600), page);
  ASSERT_NE(pressed, page);

  Fixture f;
  ASSERT_NE(f.pane, nullptr);
  QWidget* port = f.pane->viewport();
  Steps steps;
  steps.until([&] { return f.settled(); })
      .then([&] {
        EXPECT_EQ(grabbed(f.pane), page);
        f.pane->setFocus();
        QTest::keyClick(f.pane, Qt::Key_M);
      })
      .then([&] { QTest::mousePress(port, Qt::LeftButton, {}, {300, 250}); })
      .until([&] { return f.settled(); })
      .then([&] {
        EXPECT_TRUE(f.w.view().lens_shown());
        EXPECT_EQ(grabbed(f.pane), pressed);
        EXPECT_EQ(port->cursor().shape(), Qt::BlankCursor);
        QTest::mouseMove(port, {520, 330});
      })
      .until([&] { return f.settled() && f.w.view().lens_rect().left == 420; })
      .then([&] {
        EXPECT_EQ(grabbed(f.pane), moved);
        QTest::mouseRelease(port, Qt::LeftButton, {}, {520, 330});
      })
      .until([&] { return f.settled() && !f.w.view().lens_shown(); })
      .then([&] {
        EXPECT_EQ(grabbed(f.pane), page);
        EXPECT_NE(port->cursor().shape(), Qt::BlankCursor);
        EXPECT_EQ(f.t.GetCapture(), 0u);
        EXPECT_TRUE(f.errors.empty());
        f.t.PostQuitMessage(0);
      });
  f.run(steps);
}

}  // namespace
}  // namespace qz::qt
