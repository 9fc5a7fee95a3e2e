// An image pane: a widget that shows a model window's device-context client
// bitmap pixel for pixel and feeds the model its mouse, wheel, keys, size,
// focus and scroll bars.
#pragma once

#include <QAbstractScrollArea>
#include <QImage>

#include "platform/qt/qt_ui.h"

namespace qz::qt {

class ImagePane : public QAbstractScrollArea {
 public:
  ImagePane(QtUi& ui, ui::HWND window, const PixelFormat& format, QWidget* parent = nullptr);
  ui::HWND window() const { return hwnd_; }
  // Follows the model: scroll bars, cursor, capture, and the picture once
  // the model has painted what was invalid.
  void follow();
  // The picture shown (the client bitmap as last taken).
  const QImage& picture() const { return picture_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void wheelEvent(QWheelEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void keyReleaseEvent(QKeyEvent*) override;
  void focusInEvent(QFocusEvent*) override;
  void focusOutEvent(QFocusEvent*) override;
  bool viewportEvent(QEvent*) override;

 private:
  void post(std::uint32_t msg, ui::WPARAM wp, ui::LPARAM lp);
  void mouse_button(QMouseEvent* e, bool down);
  void scrolled(int bar, int action);
  QtUi& ui_;
  ui::HWND hwnd_;
  PixelFormat format_;
  QImage picture_;
  gdi::GdiBitmap shown_bitmap_;
  unsigned shown_drawn_ = 0;
  bool stale_ = true;
  bool grabbed_ = false;
};

}  // namespace qz::qt
