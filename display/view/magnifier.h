// The magnifier's lens while a button holds it: the window's context, kept
// for the lens's life; the screen under the save-under rectangle; the
// private view and the buffer it draws the magnified picture into; the four
// pens of the bevel and the crosshair. Freed in reverse order of making.
#pragma once

#include <memory>

#include "display/view/view_display.h"

namespace qzd {

struct ViewDisplay::Lens {
  WindowHost* host = nullptr;
  qz::gdi::GdiDc window{};
  qz::gdi::GdiDc save_dc{}, buffer_dc{};
  qz::gdi::GdiBitmap save{}, buffer{};
  qz::gdi::GdiObject save_old{}, buffer_old{};
  qz::gdi::GdiRect save_rect{}, lens_rect{};
  // Dark and light grey of the bevel, white and black of the crosshair.
  qz::gdi::GdiPen pens[4]{};
  std::unique_ptr<ViewDisplay> view;
  bool crosshair = false;
  int32_t buffer_width = 0, buffer_height = 0;
  unsigned bits = 0, planes = 1;

  Lens() = default;
  Lens(const Lens&) = delete;
  Lens& operator=(const Lens&) = delete;
  ~Lens();
};

}  // namespace qzd
