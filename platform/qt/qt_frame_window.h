// The mirror of a model frame window (`ui::FrameWnd`): a main window with
// the frame's menu bar, toolbar, status bar panes and splitter.
//
// The splitter follows the model's: with one row the frame's image panes
// side by side; with two rows an upper row (the strip the frame keeps for
// its form view, as high as the model's first row) above an inner splitter
// holding the panes, whose widths are the model's column widths. What a
// person chooses (a menu item, a toolbar button) is posted to the frame as
// WM_COMMAND at the model pump; the size of the splitter's area becomes the
// frame's client size, so the frame lays itself out as it would anywhere.
#pragma once

#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QSplitter>
#include <QToolBar>

#include <functional>
#include <string>
#include <vector>

#include "platform/qt/qt_ui.h"

namespace qz::ui {
struct Menu;
class FrameWnd;
}  // namespace qz::ui

namespace qz::qt {

class FrameWindow : public QMainWindow {
 public:
  // Makes the widget of one of the frame's child windows (an image pane).
  using PaneMaker = std::function<QWidget*(ui::HWND child, QWidget* parent)>;

  FrameWindow(QtUi& ui, ui::HWND frame, const PaneMaker& make_pane);
  ~FrameWindow() override;

  ui::HWND frame() const { return hwnd_; }
  // Brings the menu bar, toolbar, status panes and splitter in line with
  // the model (after running the frame's idle update handlers).
  void follow();

  // The splitter holding the image panes, and the upper row (null while
  // the model has one row).
  QSplitter* pane_splitter() const { return inner_; }
  QWidget* upper_row() const { return upper_; }
  // The status bar's pane labels, in the model's order.
  std::vector<QLabel*> status_panes() const;

 protected:
  // Closing the window is the frame's WM_CLOSE: the model decides.
  void closeEvent(QCloseEvent* e) override;
  // The splitter's area resized: the frame's client size.
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  ui::FrameWnd* model() const;
  void fill_menu(QMenu* q, ui::Menu* menu, bool popup);
  void follow_menu(ui::FrameWnd& f);
  void follow_toolbar(ui::FrameWnd& f);
  void follow_status(ui::FrameWnd& f);
  void follow_splitter(ui::FrameWnd& f);
  void post_command(std::uint32_t id);

  QtUi& ui_;
  ui::HWND hwnd_;
  std::string menu_shape_;  // the menu as last built
  QPointer<QToolBar> toolbar_;
  std::vector<QPointer<QLabel>> panes_;
  QPointer<QSplitter> outer_;  // rows
  QPointer<QSplitter> inner_;  // the image panes
  QPointer<QWidget> upper_;
};

}  // namespace qz::qt
