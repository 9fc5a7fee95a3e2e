// The Qt 6 Widgets front end of the platform models: real windows that
// mirror the models of `platform/ui` and follow their changes.
//
// The models stay the one source of truth. Widgets keep no state the models
// lack: after every turn of the model pump the front end reads the models
// again and brings the widgets in line (`sync`), and what a person does to
// a widget is turned into what the script driver would do (a click posted
// to the control, an edit's text set, an item selected, a command posted)
// and applied at the model pump, never inside a Qt callback. So a script
// gives the same dump with or without Qt.
//
// The event loop: the front end is the thread's idle source. Whenever a
// model pump (the main loop, a modal dialog, a pause) runs dry it applies
// what the widgets gathered, mirrors the models, gives an inner source (a
// script) its turn, and otherwise waits in `QCoreApplication::processEvents`
// for Qt's next event; model timers are woken by a short `QTimer`.
#pragma once

#include <QImage>
#include <QPixmap>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/dialog_service.h"
#include "platform/ui/window.h"

namespace qz::ui {
struct Menu;
}

namespace qz::qt {

// How 8- and 16-bit pixels become colours: a palette for 8 bits (a grey
// ramp when empty), channel masks for 16 bits.
struct PixelFormat {
  std::vector<std::uint32_t> palette;  // 0x00RRGGBB
  std::uint32_t masks[3] = {0xF800, 0x07E0, 0x001F};
};

// The picture of a device-context bitmap (1 bit: a 1 is white; 8 bits with
// its palette; 16 bits with its masks; 24 and 32 bits as 0x00BBGGRR).
// A null image for an unknown or planar bitmap. `reuse`, when of the same
// size and kind, is written over instead of making a new picture.
QImage image_of_bitmap(gdi::GdiBitmap bitmap, const PixelFormat& format = {}, QImage reuse = {});

// The bitmap resource `id` as an icon of `size` pixels (the resource
// folder from QZ_APP_RESOURCES).
QPixmap resource_pixmap(int id, int size);

// The virtual-key number of a Qt key (the keypad by Qt::KeypadModifier:
// keypad Home is VK_NUMPAD7, 103); 0 for a key without one.
unsigned virtual_key(int qt_key, Qt::KeyboardModifiers modifiers);

// "Desc|*.ext|Desc 2|*.a;*.b||" as Qt's name filters ("Desc (*.ext)").
QStringList qt_name_filters(const std::string& filter);

class QtUi : public QObject {
 public:
  explicit QtUi(ui::UiThread& thread);
  ~QtUi() override;

  // Becomes the thread's idle source; `inner` (the script driver's step, a
  // test's steps) has its turn before Qt is waited on.
  void attach(std::function<bool()> inner = nullptr);
  // Waiting in Qt for longer than `ms` with nothing done ends the wait as
  // "nothing more can arrive" (tests); 0 waits for ever.
  void set_wait_limit(int ms) { wait_limit_ = ms; }

  // One turn of the idle source; false when nothing more can arrive.
  bool idle();
  // Brings every widget in line with its model, making and dropping
  // windows as the models come and go.
  void sync();
  // A person's action, applied at the model pump.
  void later(std::function<void()> action) { pending_.push_back(std::move(action)); }
  bool has_pending() const { return !pending_.empty(); }

  // The widget mirroring a model window or control (null when none).
  QWidget* widget(ui::HWND h) const;
  // Shows the model dialog `view` inside the upper row of the frame window
  // `frame` instead of as a window of its own, and the property sheets made
  // as its children inside it, right of its control `anchor` (10 pixels
  // from that control's right edge, level with its top), without the
  // buttons of a sheet of its own.
  void embed(ui::HWND view, ui::HWND frame, int anchor);
  // Shows a plain model window as an image pane of its own.
  QWidget* show_pane(ui::HWND h, const PixelFormat& format = {});
  // Grabs the topmost mirrored window into a PNG file.
  bool shot(const std::string& path);

  ui::UiThread& thread() const { return t_; }

 private:
  struct Mirror;
  bool apply_pending();
  void sync_window(Mirror& m);
  void build(Mirror& m, QWidget* inside);
  void build_tabs(QWidget* host, Mirror& m);
  void build_controls(QWidget* host, ui::HWND dialog, Mirror& m);
  // The widget an embedded window is built in: the frame's upper row or its
  // view's widget; null while that is not built yet (or not embedded).
  QWidget* embedding_host(ui::HWND h, bool* embedded);
  void place_embedded_sheet(Mirror& m);
  void sync_controls(Mirror& m);
  QWidget* make_pane(ui::HWND h, const PixelFormat& format, QWidget* parent, Mirror& m);

  ui::UiThread& t_;
  std::function<bool()> inner_;
  std::vector<std::function<void()>> pending_;
  std::map<ui::HWND, std::unique_ptr<Mirror>> mirrors_;
  std::vector<ui::HWND> order_;  // mirrors in the order they were made
  struct Embedding {
    ui::HWND frame;
    int anchor;
  };
  std::map<ui::HWND, Embedding> embedded_;  // views shown in a frame's upper row
  int wait_limit_ = 0;
  std::int64_t waited_ms_ = 0;
  class QTimer* wake_ = nullptr;
};

// Message boxes, file dialogs and the folder chooser as Qt dialogs. The
// checks of a file dialog stay the common ones; asked from another thread,
// the dialog is queued to the GUI thread while the caller waits, so no
// widget is made off it.
class QtDialogService : public ui::DialogService {
 public:
  int MessageBox(const std::string& text, const std::string& caption, unsigned type) override;
  bool ChooseDirectory(const std::string& title, const std::string& initial,
                       std::string* folder) override;

 protected:
  std::optional<std::string> PickFile(const ui::FileDialogRequest& request) override;
};

}  // namespace qz::qt
