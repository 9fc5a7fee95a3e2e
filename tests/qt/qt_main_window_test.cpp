// The program's main frame in Qt: the window mirrors the frame model. Its
// menus carry the update handlers' enable and tick states, the toolbar its
// buttons', the status bar the model's five panes as they change, the
// splitter the upper row above the two panes, and a pane shows the pixels
// the view draws for the page.
//
// (The view's headers come before Qt's: they use `slots` as a name.)
#include "app/frame/main_frame.h"
#include "qt_view_kit.h"

// clang-format off
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSplitter>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>
// clang-format on

#include <fstream>

#include "app/shell/small_dialogs.h"
#include "platform/qt/qt_frame_window.h"

namespace qz::qt {
namespace {

using app::CMainFrame;
namespace cmd = app::cmd;

// The program's main frame with its two panes, as the document template
// makes it.
struct MainWindow {
  UiThread t;
  QtUi qt{t};
  app::CQz32Doc doc{nullptr};
  CMainFrame frame{doc};
  app::CQz32View& left = frame.left_pane();
  app::CQz32View& right = frame.right_pane();
  Steps steps;
  MainWindow() {
    qt.set_wait_limit(5000);
    doc.ResetToDefaults();
    EXPECT_TRUE(frame.Create("QZ32"));
  }
  FrameWindow* window() { return dynamic_cast<FrameWindow*>(find("hwnd-" + QString::number(frame.handle()))); }
  ImagePane* pane(const app::CQz32View& p) { return dynamic_cast<ImagePane*>(find("pane-" + QString::number(p.handle()))); }
  void run() {
    qt.attach(std::ref(steps));
    EXPECT_EQ(t.Run(), 0);
    EXPECT_TRUE(steps.done());
  }
};

// Every item of the window's menus, opened as a person opens them (the
// update handlers run), against the model's item after the same update.
void expect_menus_mirror_the_model(FrameWindow* win, CMainFrame& frame, const std::string& when) {
  int compared = 0;
  QList<QAction*> bar = win->menuBar()->actions();
  ASSERT_EQ(bar.size(), static_cast<qsizetype>(frame.menu.items.size())) << when;
  for (qsizetype m = 0; m < bar.size(); ++m) {
    QMenu* q = bar[m]->menu();
    ASSERT_NE(q, nullptr);
    emit q->aboutToShow();
    ui::Menu& model = *frame.menu.items[static_cast<size_t>(m)].sub;
    frame.UpdateMenu(model);
    QList<QAction*> items = q->actions();
    ASSERT_EQ(items.size(), static_cast<qsizetype>(model.items.size())) << when;
    for (qsizetype i = 0; i < items.size(); ++i) {
      const ui::Menu::Item& item = model.items[static_cast<size_t>(i)];
      SCOPED_TRACE(when + ": " + item.text);
      EXPECT_EQ(items[i]->text().toStdString(), item.text);
      EXPECT_EQ(items[i]->data().toUInt(), item.id);
      EXPECT_EQ(items[i]->isEnabled(), item.enabled);
      EXPECT_EQ(items[i]->isChecked(), item.checked);
      ++compared;
    }
  }
  EXPECT_GT(compared, 20);
  QList<QAction*> tools = win->findChild<QToolBar*>("toolbar")->actions();
  ASSERT_EQ(tools.size(), static_cast<qsizetype>(frame.toolbar.buttons.size()));
  for (qsizetype i = 0; i < tools.size(); ++i) {
    const ui::ToolBar::Button& b = frame.toolbar.buttons[static_cast<size_t>(i)];
    EXPECT_EQ(tools[i]->data().toUInt(), b.id) << when;
    EXPECT_EQ(tools[i]->isEnabled(), b.enabled) << when << " button " << b.id;
    EXPECT_EQ(tools[i]->isChecked(), b.checked) << when << " button " << b.id;
  }
}

QAction* menu_item(FrameWindow* win, std::uint32_t id) {
  for (QAction* top : win->menuBar()->actions()) {
    emit top->menu()->aboutToShow();
    for (QAction* a : top->menu()->actions())
      if (a->data().toUInt() == id) return a;
  }
  return nullptr;
}

TEST(QtMainWindow, MenusAndToolbarFollowTheFramesUpdateHandlers) {
  MainWindow f;
  f.steps
      .until([&] { return f.window() != nullptr; })
      .then([&] {
        FrameWindow* win = f.window();
        expect_menus_mirror_the_model(win, f.frame, "no image");
        // Without an image the view commands are off.
        EXPECT_FALSE(menu_item(win, cmd::kZoomIn)->isEnabled());
        EXPECT_FALSE(menu_item(win, cmd::kImageInfo)->isEnabled());
        f.frame.ShowImage(kPage);
      })
      .then([&] {
        FrameWindow* win = f.window();
        expect_menus_mirror_the_model(win, f.frame, "a one-page image");
        EXPECT_TRUE(menu_item(win, cmd::kZoomIn)->isEnabled());
        EXPECT_FALSE(menu_item(win, cmd::kGoToPage)->isEnabled());  // one page
        EXPECT_FALSE(menu_item(win, cmd::kSaveFixed)->isEnabled());  // nothing fixed yet
        EXPECT_FALSE(menu_item(win, cmd::kSynchronize)->isChecked());
        // Chosen in the window, the command reaches the frame.
        menu_item(win, cmd::kSynchronize)->trigger();
      })
      .until([&] { return !f.qt.has_pending(); })
      .then([&] {
        EXPECT_TRUE(f.frame.synchronize());
        FrameWindow* win = f.window();
        EXPECT_TRUE(menu_item(win, cmd::kSynchronize)->isChecked());
        expect_menus_mirror_the_model(win, f.frame, "synchronised");
        f.t.PostQuitMessage(0);
      });
  f.run();
}

TEST(QtMainWindow, StatusPanesAndSplitterFollowTheModel) {
  MainWindow f;
  int total = 0;
  f.steps
      .until([&] { return f.window() != nullptr; })
      .then([&] {
        FrameWindow* win = f.window();
        ASSERT_EQ(win->status_panes().size(), 5u);
        for (QLabel* l : win->status_panes()) EXPECT_EQ(l->text(), "");
        // The upper row above an inner splitter of the two panes.
        ASSERT_NE(win->upper_row(), nullptr);
        QSplitter* rows = win->findChild<QSplitter*>("rows");
        ASSERT_NE(rows, nullptr);
        EXPECT_EQ(rows->orientation(), Qt::Vertical);
        EXPECT_EQ(rows->widget(0), win->upper_row());
        EXPECT_EQ(rows->widget(1), win->pane_splitter());
        ASSERT_EQ(win->pane_splitter()->count(), 2);
        EXPECT_EQ(win->pane_splitter()->widget(0), f.pane(f.left));
        EXPECT_EQ(win->pane_splitter()->widget(1), f.pane(f.right));
        f.frame.ShowImage(kPage);
        f.frame.status.SetPaneText(1, "X:  12 Y:  34");
        f.frame.status.SetPaneText(2, "DX:   0 DY:   0");
        // The model's column widths become the panes' widths.
        QList<int> sizes = win->pane_splitter()->sizes();
        total = sizes[0] + sizes[1];
        f.frame.splitter.SetColumnInfo(0, total / 3);
        f.frame.splitter.SetColumnInfo(1, total - total / 3);
      })
      .then([&] {
        std::vector<QLabel*> panes = f.window()->status_panes();
        EXPECT_EQ(panes[0]->text().toStdString(), app::status_path(kPage));
        EXPECT_EQ(panes[1]->text(), "X:  12 Y:  34");
        EXPECT_EQ(panes[2]->text(), "DX:   0 DY:   0");
        EXPECT_EQ(panes[3]->text(), "");
        EXPECT_EQ(f.window()->pane_splitter()->sizes(), QList<int>({total / 3, total - total / 3}));
        f.frame.OnCloseImages();
      })
      .then([&] {
        for (QLabel* l : f.window()->status_panes()) EXPECT_EQ(l->text(), "");
        f.t.PostQuitMessage(0);
      });
  f.run();
}

TEST(QtMainWindow, TheLeftPaneShowsThePageAsTheViewDrawsIt) {
  MainWindow f;
  ImagePane* pane = nullptr;
  f.steps
      .until([&] {
        pane = f.pane(f.left);
        // The window is laid out and the view window has the pane's size.
        return pane && !f.qt.has_pending() && pane->viewport()->width() > 100 &&
               f.left.client_width() == pane->viewport()->width() &&
               f.left.client_height() == pane->viewport()->height();
      })
      .then([&] {
        // As the file-open worker answers: command 721 shows its pick. The
        // pane is invalidated and painted before the front end looks again.
        f.frame.SetChosenImage(kPage);
        f.t.PostMessage(f.frame.handle(), ui::WM_COMMAND, cmd::kShowChosenImage, 0);
      })
      .until([&] {
        return !f.left.has_invalid() && !f.qt.has_pending() && !pane->picture().isNull() &&
               grabbed(pane).size() == QSize(f.left.client_width(), f.left.client_height()) &&
               grabbed(pane) == picture_of(f.left.client_bitmap(), f.left.client_width(),
                                           f.left.client_height());
      })
      .then([&] {
        // The same page fitted into a bare bitmap of the pane's size.
        const int width = f.left.client_width(), height = f.left.client_height();
        BareHost bare(width, height);
        qzd::ViewDisplay view;
        ASSERT_EQ(view.open_file(kPage.c_str(), &bare), 1) << view.error_text();
        ASSERT_EQ(view.fit(&bare, 3403), 1);
        for (int number = 2113; number <= 2115; ++number)
          qzd::set_parameter(view.wrapper().handle(), number, app::kViewBackgroundGrey);
        ASSERT_EQ(view.paint(&bare), 1);
        QImage expected = picture_of(bare.bitmap, width, height);
        EXPECT_EQ(grabbed(pane), expected);
        // Page pixels, black among them, not only the background.
        int black = 0;
        for (int y = 0; y < height; ++y)
          for (int x = 0; x < width; ++x) black += expected.pixel(x, y) == qRgb(0, 0, 0);
        EXPECT_GT(black, 100);
        // The right pane, cleared, is the background grey.
        const int grey = app::kViewBackgroundGrey;
        EXPECT_EQ(grabbed(f.pane(f.right)).pixel(10, 10), qRgb(grey, grey, grey));
        f.t.PostQuitMessage(0);
      });
  f.run();
}

// ---- The Open dialog's custom area ----

TEST(QtOpenDialog, ShowsTheOutputNameOfTheSelectionAndItsPictureButton) {
  UiThread t;
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string folder = dir.path().toStdString();
  for (const char* name : {"a.tif", "b.tif"}) std::ofstream(folder + "/" + name) << "x";
  QtDialogService boxes;
  ui::set_dialog_service(&boxes);
  app::CustomFileDialog dialog(
      0, [](const std::string& path) { return "/out" + path.substr(path.rfind('/')) + ".fix"; },
      [](const std::string&, const std::string&) {});
  ui::FileDialogRequest request;
  request.title = "Open Image";
  request.filter = "TIFF Files (*.tif)|*.tif||";
  request.initial_dir = folder;
  QString shown_a, shown_b;
  int state = -1, bitmap_shown = 0;
  when_shown<QFileDialog>([&](QFileDialog* d) {
    auto* label = d->findChild<QLabel*>("ctl-427");
    auto* button = d->findChild<QToolButton*>("ctl-187");
    ASSERT_NE(label, nullptr);
    ASSERT_NE(button, nullptr);
    d->selectFile(QString::fromStdString(folder + "/a.tif"));
    shown_a = label->text();
    button->click();
    state = dialog.button_state();
    bitmap_shown = button->icon().isNull() ? 0 : dialog.button_bitmap();
    d->selectFile(QString::fromStdString(folder + "/b.tif"));
    shown_b = label->text();
    d->reject();
  });
  EXPECT_FALSE(dialog.Run(request));  // cancelled
  EXPECT_EQ(shown_a, "/out/a.tif.fix");
  EXPECT_EQ(shown_b, "/out/b.tif.fix");
  EXPECT_EQ(dialog.output_name(), "/out/b.tif.fix");
  EXPECT_EQ(state, 1);
  EXPECT_EQ(bitmap_shown, 253);
  ui::set_dialog_service(nullptr);
}

}  // namespace
}  // namespace qz::qt
