/*
 * Shows the model's windows as Qt widgets and keeps the two in step. The model has the last word:
 * sync builds a Mirror for each visible window of a known kind and writes the model's state into
 * its widgets, with signals blocked where controls are written. User actions travel the other way
 * as queued functions, which idle runs before the next sync, so a sync does not overwrite fresh
 * input with old state. The queued functions hold window handles and look the window up again when
 * they run, since it may be gone by then.
 */
#include "platform/qt/qt_ui.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>

#include "platform/qt/qt_frame_window.h"
#include "platform/qt/qt_pane.h"
#include "platform/ui/command.h"
#include "platform/ui/dialog.h"
#include "platform/ui/property_sheet.h"
#include "platform/ui/strings.h"

namespace qz::qt {

using ui::ControlKind;
using ui::HWND;

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Dialog units to pixels by the average character of the widget's font.
struct DialogUnits {
  explicit DialogUnits(const QWidget* w) {
    QFontMetrics fm(w->font());
    bx = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 52.0;
    by = fm.height();
  }
  // Four horizontal units make one average character width and eight vertical units one character
  // height. With bx 7 and by 16, x(50) is 87.5 rounded to 88 and y(14) is 28. Adding 0.5 before
  // the cut rounds sizes and offsets that are not negative.
  int x(int du) const { return static_cast<int>(du * bx / 4 + 0.5); }
  int y(int du) const { return static_cast<int>(du * by / 8 + 0.5); }
  double bx, by;
};

// The owner-drawn tab strip: its own colours, the selected tab raised in
// white, the others in the face colour, each with its caption.
class OwnerTabBar : public QTabBar {
 public:
  using QTabBar::QTabBar;

 protected:
  // Draws the whole strip itself, without the style. The selected tab starts 2 pixels higher than
  // the others, and right and bottom shrink by one because drawRect's outline reaches one pixel
  // past the rectangle. An icon takes 20 pixels off the left, and the caption is centred in what
  // remains.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    for (int i = 0; i < count(); ++i) {
      QRect r = tabRect(i).adjusted(0, i == currentIndex() ? 0 : 2, -1, -1);
      p.fillRect(r, i == currentIndex() ? QColor(255, 255, 255) : QColor(212, 208, 200));
      p.setPen(QColor(64, 64, 64));
      p.drawRect(r);
      if (!tabIcon(i).isNull()) {
        tabIcon(i).paint(&p, QRect(r.left() + 3, r.top() + (r.height() - 16) / 2, 16, 16));
        r.setLeft(r.left() + 20);
      }
      p.setPen(isEnabled() ? QColor(0, 0, 0) : QColor(128, 128, 128));
      p.drawText(r, Qt::AlignCenter, tabText(i));
    }
  }
};

// Null when the window is gone or is of another type, which is what queued actions test before
// they use it.
template <class T>
T* model(ui::UiThread& t, HWND h) {
  return dynamic_cast<T*>(t.window(h));
}

}  // namespace

// The bitmap handle belongs to this function. It can be deleted at the end because image_of_bitmap
// copies the pixels into the image.
QPixmap resource_pixmap(int id, int size) {
  const char* dir = std::getenv("QZ_APP_RESOURCES");
  gdi::GdiBitmap b = ui::load_bitmap_resource(dir ? dir : "", static_cast<std::uint32_t>(id), size, size);
  QPixmap p = QPixmap::fromImage(image_of_bitmap(b));
  gdi::DeleteObject(b);
  return p;
}

// One mirrored model window with its widgets. The widgets are held by QPointer, since Qt deletes
// children along with their parent and the pointer then reads null instead of dangling. `pages`
// runs parallel to the tabs, with 0 for a page that has not been built. `widgets` also holds the
// sheet's Apply button, under a key that is no model window.
struct QtUi::Mirror {
  HWND hwnd = 0;
  enum Kind { Dialog, Sheet, Frame, Pane } kind = Dialog;
  QPointer<QWidget> top;
  std::map<HWND, QPointer<QWidget>> widgets;  // model window -> widget
  QPointer<QTabWidget> tabs;                  // sheets
  std::vector<HWND> pages;                    // sheets: the page windows built
  PixelFormat format;
  HWND embedded_in = 0;  // the view an embedded sheet sits in
};

QtUi::QtUi(ui::UiThread& thread) : t_(thread) {
  // Nothing is connected to the timer: its events serve to end the blocking wait in idle, so the
  // model gets a turn at least about every 15 ms.
  wake_ = new QTimer(this);
  wake_->setInterval(15);  // model timers fall due while Qt waits
  wake_->start();
}

QtUi::~QtUi() {
  // An embedded widget may already have gone with its host; its pointer is null by then and the
  // delete does nothing.
  for (auto& [h, m] : mirrors_) delete m->top.data();
  // The idle source holds `this` and must not be called after the front end is gone.
  if (t_.has_current()) t_.SetIdleSource(nullptr);
}

void QtUi::attach(std::function<bool()> inner) {
  inner_ = std::move(inner);
  t_.SetIdleSource([this] { return idle(); });
}

bool QtUi::apply_pending() {
  if (pending_.empty()) return false;
  std::vector<std::function<void()>> actions;
  // The batch is swapped out first, because an action may queue others while it runs. Those go
  // into the fresh pending_ and wait for the next call, and the vector being walked stays
  // unchanged.
  actions.swap(pending_);
  for (auto& a : actions) a();
  // A message, so that a pump whose end an action brought about sees it.
  t_.PostThreadMessage(ui::WM_NULL, 0, 0);
  return true;
}

// Returns true when the pump should look for messages again and false when nothing more can be
// expected. The order matters: queued user input first, then a sync, then one step of the inner
// source with a sync to show its effect. Waiting for Qt comes last, when none of these had work.
bool QtUi::idle() {
  if (apply_pending()) return true;
  sync();
  if (inner_ && inner_()) {
    sync();
    return true;
  }
  bool shown = false;
  for (auto& [h, m] : mirrors_) shown = shown || (m->top && m->top->isVisible());
  // With no window on the screen no user input can arrive, so waiting would not end.
  if (!shown) return false;
  QElapsedTimer waited;
  waited.start();
  QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  if (apply_pending()) {
    waited_ms_ = 0;
    return true;
  }
  // The waiting time adds up over calls and starts again from 0 only after user input. With a
  // limit of 1, waits adding up to 2 ms end the run; a limit of 0 means waiting for as long as it
  // takes.
  waited_ms_ += waited.elapsed();
  return !(wait_limit_ > 0 && waited_ms_ > wait_limit_);
}

QWidget* QtUi::widget(HWND h) const {
  for (auto& [top, m] : mirrors_) {
    if (top == h) return m->top;
    auto it = m->widgets.find(h);
    if (it != m->widgets.end()) return it->second;
  }
  return nullptr;
}

void QtUi::sync() {
  // Windows that went, or are hidden for good, lose their mirrors.
  for (auto it = mirrors_.begin(); it != mirrors_.end();) {
    // A mirror is also dropped when Qt has deleted its top widget. If the model's dialog, sheet or
    // frame is still visible, the loop below builds it anew in the same call.
    if (!t_.IsWindow(it->first) || !it->second->top) {
      delete it->second->top.data();
      std::erase(order_, it->first);
      it = mirrors_.erase(it);
    } else {
      ++it;
    }
  }
  for (HWND h : t_.windows()) {
    ui::Window* w = t_.window(h);
    // A window is mirrored when first seen visible. Hiding it later does not remove the mirror;
    // sync_window hides the widget instead.
    if (mirrors_.count(h) || !w->IsWindowVisible()) continue;
    bool embedded = false;
    QWidget* inside = embedding_host(h, &embedded);
    if (embedded && !inside) continue;  // built once its host is
    auto m = std::make_unique<Mirror>();
    m->hwnd = h;
    // A property page is a dialog by type too, but its controls are built into a tab of its sheet,
    // so it gets no mirror here. Windows of other kinds, such as the controls, are passed over.
    if (dynamic_cast<ui::PropertySheet*>(w)) m->kind = Mirror::Sheet;
    else if (dynamic_cast<ui::FrameWnd*>(w)) m->kind = Mirror::Frame;
    else if (dynamic_cast<ui::Dialog*>(w) && !dynamic_cast<ui::PropertyPage*>(w)) m->kind = Mirror::Dialog;
    else continue;
    if (embedded && m->kind == Mirror::Sheet) m->embedded_in = w->parent();
    build(*m, inside);
    // order_ keeps the order of building, so a host is synced before what is embedded in it, and
    // shot can search from the newest back. It must hold the same handles as mirrors_: the lookup
    // by [] below would insert an empty pointer for a missing one.
    order_.push_back(h);
    mirrors_[h] = std::move(m);
  }
  for (HWND h : order_) sync_window(*mirrors_[h]);
}

// ---- Building ----

void QtUi::embed(HWND view, HWND frame, int anchor) { embedded_[view] = Embedding{frame, anchor}; }

// Finds the widget that window h has to sit in. `embedded` false means a window of its own; true
// with a null result means that the host has no mirror yet, and sync tries again at its next call.
// A view sits in the upper row of its frame, and a sheet whose parent is such a view sits in the
// view's widget.
QWidget* QtUi::embedding_host(HWND h, bool* embedded) {
  auto mirrored = [this](HWND of) -> QWidget* {
    auto it = mirrors_.find(of);
    return it == mirrors_.end() ? nullptr : it->second->top.data();
  };
  *embedded = true;
  if (auto e = embedded_.find(h); e != embedded_.end()) {
    auto* frame = dynamic_cast<FrameWindow*>(mirrored(e->second.frame));
    return frame ? frame->upper_row() : nullptr;
  }
  ui::Window* w = t_.window(h);
  if (w && dynamic_cast<ui::PropertySheet*>(w) && embedded_.count(w->parent())) return mirrored(w->parent());
  *embedded = false;
  return nullptr;
}

void QtUi::build_tabs(QWidget* host, Mirror& m) {
  auto* v = new QVBoxLayout(host);
  if (m.embedded_in) v->setContentsMargins(0, 0, 0, 0);
  m.tabs = new QTabWidget(host);
  m.tabs->setObjectName(QStringLiteral("tabs"));
  v->addWidget(m.tabs);
  auto* sheet = model<ui::PropertySheet>(t_, m.hwnd);
  // The tabs start empty, as the model may not have made the page windows yet. sync_window fills
  // tab i when page i has a handle, so tabs and `pages` must keep the sheet's order.
  for (size_t i = 0; i < sheet->GetPageCount(); ++i) {
    auto* page = new QWidget;
    m.tabs->addTab(page, qs(sheet->GetPage(i)->dialog_template().caption));
    m.pages.push_back(0);
  }
  // Qt switches the tab by itself at the click. Should the model stay on its old page, sync_window
  // sets the tab back. A click beside the tabs comes with index -1.
  connect(m.tabs, &QTabWidget::tabBarClicked, this, [this, h = m.hwnd](int index) {
    if (index < 0) return;
    later([this, h, index] {
      if (auto* s = model<ui::PropertySheet>(t_, h)) s->SetActivePage(static_cast<size_t>(index));
    });
  });
}

void QtUi::build(Mirror& m, QWidget* inside) {
  ui::Window* w = t_.window(m.hwnd);
  if (m.kind == Mirror::Frame) {
    // The function keeps a reference to m. The Mirror lives on the heap, so its address stays the
    // same when its owner is moved into mirrors_ after building.
    m.top = new FrameWindow(*this, m.hwnd, [this, &m](HWND pane, QWidget* parent) {
      return make_pane(pane, m.format, parent, m);
    });
  } else if (inside) {
    // Inside its frame's upper row (a view) or inside its view (a sheet,
    // placed against the view's anchor control at each turn).
    m.top = new QWidget(inside);
    if (m.kind == Mirror::Sheet) {
      build_tabs(m.top, m);
    } else {
      // The row's layout is made by the first view put there; later views join it.
      if (!inside->layout()) {
        auto* fill = new QVBoxLayout(inside);
        fill->setContentsMargins(0, 0, 0, 0);
      }
      inside->layout()->addWidget(m.top);
      build_controls(m.top, m.hwnd, m);
    }
  } else {
    auto* dlg = new QDialog(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    m.top = dlg;
    // Closing the window is the model's WM_CLOSE (Cancel); Escape too.
    dlg->setAttribute(Qt::WA_DeleteOnClose, false);
    // Qt hides the dialog by itself when it is rejected. If the model does not close its window,
    // the next sync finds it still visible and shows the dialog again.
    connect(dlg, &QDialog::rejected, this, [this, h = m.hwnd] {
      later([this, h] { t_.PostMessage(h, ui::WM_CLOSE, 0, 0); });
    });
    if (m.kind == Mirror::Dialog) {
      build_controls(dlg, m.hwnd, m);
    } else {
      build_tabs(dlg, m);
      auto* sheet = model<ui::PropertySheet>(t_, m.hwnd);
      // The cast relies on build_tabs having given the dialog its vertical layout, so the tabs
      // must be built before the buttons.
      auto* v = static_cast<QVBoxLayout*>(dlg->layout());
      auto* buttons = new QHBoxLayout;
      buttons->addStretch();
      struct B {
        int id;
        const char* text;
      };
      std::vector<B> list = {{ui::IDOK, "OK"}, {ui::IDCANCEL, "Cancel"}};
      if (!sheet->apply_hidden()) list.push_back({ui::ID_APPLY_NOW, "&Apply"});
      list.push_back({ui::IDHELP, "Help"});
      for (const B& b : list) {
        auto* button = new QPushButton(b.text, dlg);
        button->setObjectName(QStringLiteral("sheet-%1").arg(b.id));
        // Push buttons in a dialog are automatic defaults unless told otherwise; turning this off
        // for the rest leaves Enter to OK.
        button->setAutoDefault(b.id == ui::IDOK);
        connect(button, &QPushButton::clicked, this, [this, h = m.hwnd, id = b.id] {
          later([this, h, id] { t_.PostMessage(h, ui::WM_COMMAND, ui::MAKEWPARAM(id, ui::BN_CLICKED), 0); });
        });
        buttons->addWidget(button);
        // Apply has no model window, so it is kept under a made-up key for sync_window to enable
        // and disable. The key must stay clear of real window handles; sync_controls skips an
        // entry whose key names no window.
        if (b.id == ui::ID_APPLY_NOW) m.widgets[0xFFFF0000u | ui::ID_APPLY_NOW] = button;
      }
      v->addLayout(buttons);
    }
  }
  m.top->setWindowTitle(qs(w->text()));
  m.top->setObjectName(QStringLiteral("hwnd-%1").arg(m.hwnd));
  m.top->show();
}

// Makes a widget for each control of the dialog and records it under the control's handle. With
// positions in the template the widgets are placed by converted dialog units; without any they go
// into a column holding a grid and a button row. A template counts as positioned as soon as one
// control has a left or top other than 0. The dialog's window must exist.
void QtUi::build_controls(QWidget* host, HWND dialog, Mirror& m) {
  auto* d = model<ui::Dialog>(t_, dialog);
  DialogUnits du(host);
  bool positioned = false;
  for (const ui::ControlTemplate& c : d->dialog_template().controls)
    positioned = positioned || c.rect.left != 0 || c.rect.top != 0;
  // Templates without positions are laid out: group boxes (with the
  // controls after them) side by side as the template's width allows,
  // other controls in rows of their own, the push buttons in a row below.
  QVBoxLayout* column = nullptr;
  QGridLayout* grid = nullptr;
  QHBoxLayout* buttons = nullptr;
  QVBoxLayout* group = nullptr;
  int columns = 1, cell = 0;
  // An embedded view takes the height its frame's row gives it.
  const bool view = embedded_.count(dialog) != 0;
  if (positioned && !view) {
    host->setMinimumSize(du.x(d->dialog_template().cx), du.y(d->dialog_template().cy));
  } else {
    int widest = 0;
    for (const ui::ControlTemplate& c : d->dialog_template().controls)
      if (c.kind == ControlKind::Group) widest = std::max(widest, c.rect.width());
    // A template 300 units wide whose widest group is 140 gives 300 / 140 = 2 columns. Without
    // groups, or with one wider than the template, there is one column.
    columns = widest > 0 ? std::max(1, d->dialog_template().cx / widest) : 1;
    column = new QVBoxLayout(host);
    grid = new QGridLayout;
    column->addLayout(grid);
    buttons = new QHBoxLayout;
  }
  // The next free row of the grid for a control outside a group.
  auto next_row = [&] {
    // Rounds up to the start of a row. With 2 columns, cell 3 becomes (3 + 1) / 2 * 2 = 4, which
    // is row 2; cell 4 already starts a row and stays.
    cell = (cell + columns - 1) / columns * columns;
    return cell / columns;
  };
  for (HWND ch : d->children()) {
    auto* c = model<ui::Control>(t_, ch);
    if (!c) continue;
    const ui::ControlTemplate& tp = c->tmpl();
    QString text = qs(c->text());
    // The click is handed to the model as a button release on the control, and the model decides
    // what it changes. Qt has toggled a check box already by then; sync_controls writes the
    // model's state over it.
    auto click = [this, ch] { later([this, ch] { t_.PostMessage(ch, ui::WM_LBUTTONUP, 0, 0); }); };
    QWidget* w = nullptr;
    switch (tp.kind) {
      case ControlKind::Static: {
        auto* l = new QLabel(text);
        // A text as tall as two lines wraps at its width.
        l->setWordWrap(tp.rect.height() >= 16);
        w = l;
        break;
      }
      case ControlKind::Picture: w = new QLabel; break;
      case ControlKind::Edit:
        // A character is 8 units high, so an edit with room for three lines or more becomes a
        // multi-line one.
        if (tp.rect.height() >= 24) {
          // Lines wrap at the edit's width, so only the vertical bar is
          // ever needed.
          auto* e = new QPlainTextEdit(text);
          e->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
          // textChanged also fires when the text is set by code, which is why sync_controls blocks
          // signals before writing. The text is read when the signal comes, so the action does not
          // need the widget later.
          connect(e, &QPlainTextEdit::textChanged, this, [this, ch, e] {
            later([this, ch, s = e->toPlainText().toStdString()] {
              if (auto* c = model<ui::Control>(t_, ch)) c->SetText(s);
            });
          });
          w = e;
        } else {
          auto* e = new QLineEdit(text);
          connect(e, &QLineEdit::textEdited, this, [this, ch](const QString& s) {
            later([this, ch, s = s.toStdString()] {
              if (auto* c = model<ui::Control>(t_, ch)) c->SetText(s);
            });
          });
          w = e;
        }
        break;
      case ControlKind::Button: {
        auto* b = new QPushButton(text);
        b->setAutoDefault(tp.id == ui::IDOK);
        connect(b, &QPushButton::clicked, this, click);
        w = b;
        break;
      }
      case ControlKind::BitmapButton: {
        auto* b = new QToolButton;
        if (view && !text.isEmpty()) {
          // The view's large buttons show their names, and stay down
          // while their sheet is shown (the model's check).
          b->setToolButtonStyle(Qt::ToolButtonTextOnly);
          b->setText(text);
          b->setCheckable(true);
        }
        connect(b, &QToolButton::clicked, this, click);
        w = b;
        break;
      }
      case ControlKind::Check: {
        auto* b = new QCheckBox(text);
        connect(b, &QCheckBox::clicked, this, click);
        w = b;
        break;
      }
      case ControlKind::Radio: {
        auto* b = new QRadioButton(text);
        b->setAutoExclusive(false);  // the model turns the group's others off
        connect(b, &QRadioButton::clicked, this, click);
        w = b;
        break;
      }
      case ControlKind::Group: {
        auto* g = new QGroupBox(text);
        if (grid) {
          // Groups fill the grid row by row: with 2 columns, cell 3 is row 1, column 1. The
          // controls that follow go into this box until a push button or the next group comes.
          grid->addWidget(g, cell / columns, cell % columns);
          ++cell;
          group = new QVBoxLayout(g);
        }
        w = g;
        break;
      }
      case ControlKind::Combo: {
        auto* b = new QComboBox;
        // activated comes from a choice by the user, not from a change of index made by code.
        connect(b, qOverload<int>(&QComboBox::activated), this, [this, ch](int i) {
          later([this, ch, i] {
            if (auto* c = model<ui::Control>(t_, ch)) c->Select(i);
          });
        });
        w = b;
        break;
      }
      case ControlKind::List: {
        auto* l = new QListWidget;
        l->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        connect(l, &QListWidget::itemClicked, this, [this, ch, l](QListWidgetItem* item) {
          later([this, ch, i = l->row(item)] {
            if (auto* c = model<ui::Control>(t_, ch)) c->Select(i);
          });
        });
        w = l;
        break;
      }
      case ControlKind::Slider:
      case ControlKind::Spin: {
        auto apply = [this, ch](int v) {
          later([this, ch, v] {
            if (auto* c = model<ui::Control>(t_, ch)) c->SetPos(v);
          });
        };
        if (tp.kind == ControlKind::Slider) {
          auto* s = new QSlider(Qt::Horizontal);
          connect(s, &QSlider::sliderMoved, this, apply);
          // Keys and clicks on the groove raise this signal before value() changes, so the new
          // place is read from sliderPosition(). SliderMove is left out because sliderMoved
          // already reports drags.
          connect(s, &QSlider::actionTriggered, this, [s, apply](int a) {
            if (a != QAbstractSlider::SliderMove) apply(s->sliderPosition());
          });
          w = s;
        } else {
          auto* s = new QSpinBox;
          connect(s, &QSpinBox::valueChanged, this, apply);
          w = s;
        }
        break;
      }
      case ControlKind::Tab: {
        auto* tb = new OwnerTabBar;
        connect(tb, &QTabBar::tabBarClicked, this, [this, ch](int i) {
          later([this, ch, i] {
            if (auto* c = model<ui::Control>(t_, ch)) c->Select(i);
          });
        });
        w = tb;
        break;
      }
    }
    w->setObjectName(QStringLiteral("ctl-%1").arg(tp.id));
    m.widgets[ch] = w;
    if (positioned) {
      // The widget was made without a parent. One added to a host already on the screen stays
      // hidden until it is shown, which sync_controls does by comparing with the model.
      w->setParent(host);
      w->setGeometry(du.x(tp.rect.left), du.y(tp.rect.top), du.x(tp.rect.width()), du.y(tp.rect.height()));
    } else if (tp.kind == ControlKind::Group) {
      // placed above
    } else if (tp.kind == ControlKind::Button || tp.kind == ControlKind::BitmapButton) {
      buttons->addWidget(w);
      // A push button ends the open group, so controls after it are not put into that box.
      group = nullptr;
    } else {
      if (tp.kind == ControlKind::Edit || tp.kind == ControlKind::Combo || tp.kind == ControlKind::List)
        w->setMinimumWidth(du.x(tp.rect.width()));
      if (group) {
        group->addWidget(w);
      } else {
        // A control outside a group spans the width of the grid, and the cell count moves on by a
        // full row.
        grid->addWidget(w, next_row(), 0, 1, columns);
        cell += columns;
      }
    }
  }
  if (column) {
    // The stretches take up the spare room: this one keeps the button row at the bottom, the next
    // pushes the buttons to the right. The row is added last because a box layout keeps the order
    // of insertion.
    column->addStretch();
    buttons->insertStretch(0);
    column->addLayout(buttons);
  }
}

// ---- Following the models ----

void QtUi::sync_window(Mirror& m) {
  ui::Window* w = t_.window(m.hwnd);
  if (!m.top || !w) return;
  // Title, visibility and enabling are written only when they differ, since this runs at every
  // sync and a write may cause a repaint or a new layout.
  if (m.top->windowTitle() != qs(w->text())) m.top->setWindowTitle(qs(w->text()));
  if (m.top->isVisible() != w->IsWindowVisible()) m.top->setVisible(w->IsWindowVisible());
  if (m.top->isEnabled() != w->IsWindowEnabled()) m.top->setEnabled(w->IsWindowEnabled());
  if (m.kind == Mirror::Sheet) {
    auto* sheet = model<ui::PropertySheet>(t_, m.hwnd);
    for (size_t i = 0; i < sheet->GetPageCount() && i < m.pages.size(); ++i) {
      ui::PropertyPage* page = sheet->GetPage(i);
      // A page is built once the model made its window (when first shown).
      if (page->handle() && m.pages[i] != page->handle()) {
        // Recording the handle keeps the page from being built again at the next sync.
        m.pages[i] = page->handle();
        build_controls(m.tabs->widget(static_cast<int>(i)), page->handle(), m);
        // The dialog was sized around empty tabs, so it is fitted again now that a page has its
        // controls.
        m.top->adjustSize();
      }
    }
    QSignalBlocker block(m.tabs);
    if (sheet->GetActiveIndex() >= 0 && m.tabs->currentIndex() != sheet->GetActiveIndex())
      m.tabs->setCurrentIndex(sheet->GetActiveIndex());
    if (auto it = m.widgets.find(0xFFFF0000u | ui::ID_APPLY_NOW); it != m.widgets.end() && it->second)
      it->second->setEnabled(sheet->apply_enabled());
  }
  if (m.kind == Mirror::Frame) static_cast<FrameWindow*>(m.top.data())->follow();
  // Placed again at every sync, because the host may have been resized since the last one.
  if (m.embedded_in) place_embedded_sheet(m);
  sync_controls(m);
}

// Puts the sheet to the right of its anchor control, 10 pixels away, and lets it fill the rest of
// the host but for 4 pixels at the right and 2 at the bottom. At x 210 in a host 800 wide the
// width is 800 - 210 - 4 = 586. The lower bound of 1 keeps the size positive in a small host. If
// no control has the anchor's id, the sheet starts at x 10, y 0.
void QtUi::place_embedded_sheet(Mirror& m) {
  auto* view = model<ui::Dialog>(t_, m.embedded_in);
  QWidget* host = m.top->parentWidget();
  auto e = embedded_.find(m.embedded_in);
  if (!view || !host || e == embedded_.end()) return;
  ui::Rect anchor{};
  for (const ui::ControlTemplate& c : view->dialog_template().controls)
    if (c.id == e->second.anchor) anchor = c.rect;
  DialogUnits du(host);
  const int x = du.x(anchor.right) + 10, y = du.y(anchor.top);
  const QRect r(x, y, std::max(host->width() - x - 4, 1), std::max(host->height() - y - 2, 1));
  if (m.top->geometry() != r) m.top->setGeometry(r);
}

void QtUi::sync_controls(Mirror& m) {
  for (auto& [h, qw] : m.widgets) {
    QWidget* w = qw;
    ui::Window* mw = t_.window(h);
    if (!w || !mw) continue;
    // Tested first: a pane follows its window by itself and has no control behind it to copy from.
    if (auto* pane = dynamic_cast<ImagePane*>(w)) {
      pane->follow();
      continue;
    }
    auto* c = dynamic_cast<ui::Control*>(mw);
    if (!c) continue;
    // Without this the writes below would raise valueChanged or textChanged and come back as if
    // the user had made them.
    QSignalBlocker block(w);
    QString text = qs(c->text());
    // Asks whether the widget would show if its parent did. isVisible() would be false for every
    // control on a tab in the background, and the model's state would be written again at each
    // sync.
    if (w->isVisibleTo(w->parentWidget()) != c->IsWindowVisible()) w->setVisible(c->IsWindowVisible());
    if (w->isEnabled() != c->IsWindowEnabled()) w->setEnabled(c->IsWindowEnabled());
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
      if (b->text() != text && !qobject_cast<QToolButton*>(w)) b->setText(text);
      if (auto* cb = qobject_cast<QCheckBox*>(w)) {
        // Qt shows the partial state properly only in a three-state box. Once a box has been made
        // one, it stays so.
        cb->setTristate(c->check == 2 || cb->isTristate());
        Qt::CheckState s = c->check == 2 ? Qt::PartiallyChecked : c->check ? Qt::Checked : Qt::Unchecked;
        if (cb->checkState() != s) cb->setCheckState(s);
      } else if (qobject_cast<QRadioButton*>(w)) {
        if (b->isChecked() != (c->check != 0)) b->setChecked(c->check != 0);
      } else if (auto* tb = qobject_cast<QToolButton*>(w)) {
        if (tb->isCheckable() && tb->isChecked() != (c->check != 0)) tb->setChecked(c->check != 0);
        // The widget remembers the id of the bitmap it shows, so the resource is loaded only on a
        // change. A property not yet set reads as 0, so a button with bitmap 0 loads nothing.
        if (tb->property("bitmap").toInt() != c->bitmap) {
          tb->setProperty("bitmap", c->bitmap);
          QPixmap p = resource_pixmap(c->bitmap, 32);
          tb->setIcon(QIcon(p));
          tb->setIconSize(p.size());
        }
      }
    } else if (auto* l = qobject_cast<QLabel*>(w)) {
      if (c->control_kind() == ControlKind::Picture) {
        // Drawn from the control's device-context bitmap when it has one,
        // else from its bitmap resource.
        gdi::GdiBitmap dc_bitmap = c->client_bitmap();
        QImage img = dc_bitmap ? image_of_bitmap(dc_bitmap) : resource_pixmap(c->bitmap, 48).toImage();
        // Compared by pixels, so an unchanged picture does not make the label repaint.
        if (l->pixmap().toImage() != img) l->setPixmap(QPixmap::fromImage(img));
      } else if (l->text() != text) {
        l->setText(text);
      }
    } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
      // setText moves the caret to the end. While the user types, the model already has the same
      // text by the time of the sync, so nothing is written and the caret stays.
      if (e->text() != text) e->setText(text);
      e->setReadOnly(c->read_only);
    } else if (auto* pe = qobject_cast<QPlainTextEdit*>(w)) {
      if (pe->toPlainText() != text) pe->setPlainText(text);
      pe->setReadOnly(c->read_only);
    } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
      if (g->title() != text) g->setTitle(text);
    } else if (auto* cb = qobject_cast<QComboBox*>(w)) {
      QStringList items;
      for (const auto& s : c->items) items << qs(s);
      QStringList have;
      for (int i = 0; i < cb->count(); ++i) have << cb->itemText(i);
      // Filling the list again loses the selection and, in a list box, the scroll place, so it is
      // done only when the items differ; the selection is restored after it.
      if (have != items) {
        cb->clear();
        cb->addItems(items);
      }
      if (cb->currentIndex() != c->selection) cb->setCurrentIndex(c->selection);
      if (c->dropped_width > 0) cb->view()->setMinimumWidth(c->dropped_width);
    } else if (auto* lw = qobject_cast<QListWidget*>(w)) {
      QStringList items;
      for (const auto& s : c->items) items << qs(s);
      QStringList have;
      for (int i = 0; i < lw->count(); ++i) have << lw->item(i)->text();
      if (have != items) {
        lw->clear();
        lw->addItems(items);
      }
      // The horizontal extent: items as wide as it, so the bar scrolls to it.
      for (int i = 0; i < lw->count() && c->horizontal_extent > 0; ++i)
        lw->item(i)->setSizeHint(QSize(c->horizontal_extent, lw->sizeHintForRow(0)));
      if (lw->currentRow() != c->selection) lw->setCurrentRow(c->selection);
    } else if (auto* s = qobject_cast<QAbstractSlider*>(w)) {
      // The range has to be set before the position, because Qt clamps a value to the range in
      // force.
      s->setRange(c->range_min, c->range_max);
      if (s->value() != c->pos) s->setValue(c->pos);
    } else if (auto* sp = qobject_cast<QSpinBox*>(w)) {
      sp->setRange(c->range_min, c->range_max);
      if (sp->value() != c->pos) sp->setValue(c->pos);
    } else if (auto* tb = qobject_cast<QTabBar*>(w)) {
      while (tb->count() > static_cast<int>(c->items.size())) tb->removeTab(tb->count() - 1);
      // Surplus tabs have been removed from the end by now, so each index here is either a tab to
      // rename or the next one to add.
      for (size_t i = 0; i < c->items.size(); ++i) {
        if (static_cast<int>(i) >= tb->count()) tb->addTab(qs(c->items[i]));
        else if (tb->tabText(static_cast<int>(i)) != qs(c->items[i])) tb->setTabText(static_cast<int>(i), qs(c->items[i]));
      }
      if (tb->currentIndex() != c->selection) tb->setCurrentIndex(c->selection);
    }
    // The focus is moved only inside the active window, so following the model does not disturb a
    // window that the user is working in.
    if (t_.GetFocus() == h && !w->hasFocus() && m.top && m.top->isActiveWindow()) w->setFocus();
  }
}

// ---- Panes and pictures ----

QWidget* QtUi::make_pane(HWND h, const PixelFormat& format, QWidget* parent, Mirror& m) {
  auto* p = new ImagePane(*this, h, format, parent);
  // Recorded among the widgets so that sync_controls reaches the pane and lets it follow its
  // window.
  m.widgets[h] = p;
  return p;
}

// Gives a window without a frame or dialog a pane of its own on the screen. Null for a window that
// does not exist; one already mirrored returns the widget it has. The pane is both the top widget
// and an entry in `widgets`, the latter being what gets it synced.
QWidget* QtUi::show_pane(HWND h, const PixelFormat& format) {
  if (!t_.IsWindow(h)) return nullptr;
  if (auto it = mirrors_.find(h); it != mirrors_.end()) return it->second->top;
  auto m = std::make_unique<Mirror>();
  m->hwnd = h;
  m->kind = Mirror::Pane;
  m->format = format;
  QWidget* p = make_pane(h, format, nullptr, *m);
  m->top = p;
  ui::Window* w = t_.window(h);
  p->resize(std::max(w->client_width(), 1), std::max(w->client_height(), 1));
  w->InvalidateRect(nullptr);  // painted for the screen it now has
  p->show();
  order_.push_back(h);
  mirrors_[h] = std::move(m);
  return p;
}

bool QtUi::shot(const std::string& path) {
  // Searched from the newest mirror back, so a dialog opened over a frame is taken before the
  // frame. False means that no window was visible or that the file could not be written.
  for (auto it = order_.rbegin(); it != order_.rend(); ++it) {
    QWidget* w = mirrors_[*it]->top;
    // (a view or sheet shown inside a frame is taken with its frame)
    if (w && w->isWindow() && w->isVisible()) return w->grab().save(qs(path), "PNG");
  }
  return false;
}

}  // namespace qz::qt
