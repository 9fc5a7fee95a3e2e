/*
 * Keeps a Qt main window in step with a model frame that is known only by its handle. State flows
 * from model to widgets through follow(), which rebuilds menus and toolbar buttons only when their
 * make-up changes and otherwise refreshes what they show. Input flows the other way: commands,
 * closing and resizing are queued with QtUi::later and reach the model from there, not from inside
 * the Qt event. Each use looks the frame up again, since it may be gone by then.
 */
#include "platform/qt/qt_frame_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QCursor>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QResizeEvent>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>

#include "platform/ui/command.h"
#include "platform/ui/dialog.h"
#include "platform/ui/property_sheet.h"
#include "platform/ui/strings.h"

namespace qz::qt {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The menu's ids and texts, to see when the menu bar must be rebuilt.
void menu_shape(const ui::Menu& m, std::string& shape) {
  // A "File" submenu with id 0 holding item 5 "Open" gives "0:File{5:Open;}". Checked and enabled
  // states are left out, because the submenus read them afresh whenever they open.
  for (const auto& i : m.items) {
    shape += std::to_string(i.id) + ":" + i.text + (i.sub ? "{" : ";");
    if (i.sub) menu_shape(*i.sub, shape), shape += "}";
  }
}

}  // namespace

// The handle must name a living FrameWnd here, as the constructor reads its splitter, children and
// size.
FrameWindow::FrameWindow(QtUi& ui, ui::HWND frame, const PaneMaker& make_pane) : ui_(ui), hwnd_(frame) {
  ui::FrameWnd* f = model();
  // Context menus: the frame asks its chooser, which shows a QMenu.
  f->set_popup_chooser([this](ui::Menu& menu) -> std::uint32_t {
    QMenu q;
    // Filled as a popup, so that the items post nothing themselves: the chosen id is returned to
    // the frame, or 0 when the menu is dismissed.
    fill_menu(&q, &menu, true);
    QAction* a = q.exec(QCursor::pos());
    return a ? a->data().toUInt() : 0;
  });
  toolbar_ = addToolBar(QStringLiteral("toolbar"));
  toolbar_->setObjectName(QStringLiteral("toolbar"));
  outer_ = new QSplitter(Qt::Vertical, this);
  outer_->setObjectName(QStringLiteral("rows"));
  outer_->setChildrenCollapsible(false);
  inner_ = new QSplitter(Qt::Horizontal, outer_);
  inner_->setObjectName(QStringLiteral("panes"));
  if (f->splitter.rows > 1) {
    // The strip kept for the form view above the panes.
    upper_ = new QWidget(outer_);
    upper_->setObjectName(QStringLiteral("upper-row"));
    // The strip goes in front of the inner splitter made earlier, so index 0 is the strip and
    // index 1 the panes, both here and in follow_splitter. The stretch factors give extra height
    // to the panes.
    outer_->insertWidget(0, upper_);
    outer_->setStretchFactor(0, 0);
    outer_->setStretchFactor(1, 1);
  }
  setCentralWidget(outer_);
  outer_->installEventFilter(this);
  for (ui::HWND c : f->children()) {
    ui::Window* w = ui_.thread().window(c);
    // Dialogs and property sheets among the children get no pane.
    if (w && !dynamic_cast<ui::Dialog*>(w) && !dynamic_cast<ui::PropertySheet*>(w))
      inner_->addWidget(make_pane(c, inner_));
  }
  resize(std::max(f->client_width(), 320), std::max(f->client_height(), 240));
}

FrameWindow::~FrameWindow() {
  // The chooser captures this window, so a frame that outlives it must not keep the chooser.
  if (ui::FrameWnd* f = model()) f->set_popup_chooser(nullptr);
}

// Null when the window is gone or is not a frame, which is why callers test it.
ui::FrameWnd* FrameWindow::model() const { return dynamic_cast<ui::FrameWnd*>(ui_.thread().window(hwnd_)); }

std::vector<QLabel*> FrameWindow::status_panes() const {
  std::vector<QLabel*> labels;
  for (const auto& p : panes_) labels.push_back(p);
  return labels;
}

void FrameWindow::post_command(std::uint32_t id) {
  QtUi* u = &ui_;
  // The lambda holds the handle and the QtUi pointer but not this window, so it can still run
  // after the window is destroyed.
  u->later([u, h = hwnd_, id] { u->thread().PostMessage(h, ui::WM_COMMAND, ui::MAKEWPARAM(id, 0), 0); });
}

void FrameWindow::closeEvent(QCloseEvent* e) {
  // Ignoring the event keeps the Qt window open until the model has dealt with WM_CLOSE.
  e->ignore();
  QtUi* u = &ui_;
  u->later([u, h = hwnd_] { u->thread().PostMessage(h, ui::WM_CLOSE, 0, 0); });
}

bool FrameWindow::eventFilter(QObject* watched, QEvent* e) {
  if (watched == outer_ && e->type() == QEvent::Resize) {
    QSize s = static_cast<QResizeEvent*>(e)->size();
    QtUi* u = &ui_;
    u->later([u, h = hwnd_, s] {
      ui::Window* w = u->thread().window(h);
      // By now the frame may be gone or already have this size; the test spares it a needless
      // layout.
      if (w && (w->client_width() != s.width() || w->client_height() != s.height()))
        w->SetClientSize(s.width(), s.height());
    });
  }
  return QMainWindow::eventFilter(watched, e);
}

// The items of a model menu into a Qt menu; submenus run the update
// handlers before they show.
void FrameWindow::fill_menu(QMenu* q, ui::Menu* menu, bool popup) {
  for (ui::Menu::Item& i : menu->items) {
    if (i.sub) {
      QMenu* sub = q->addMenu(qs(i.text));
      ui::Menu* model_sub = i.sub.get();
      // The submenu starts empty and is filled on each opening, after the update handlers, so its
      // texts and checks are current. `popup` is handed down so that nested items of a context
      // menu do not post either.
      connect(sub, &QMenu::aboutToShow, this, [this, sub, model_sub, popup] {
        if (ui::FrameWnd* f = model()) f->UpdateMenu(*model_sub);
        sub->clear();
        fill_menu(sub, model_sub, popup);
      });
      continue;
    }
    if (!i.id && i.text.empty()) {
      q->addSeparator();
      continue;
    }
    QAction* a = q->addAction(qs(i.text));
    a->setData(i.id);
    // Checkable only while checked in the model, so clicking an unchecked item does not make Qt
    // tick it by itself.
    a->setCheckable(i.checked);
    a->setChecked(i.checked);
    a->setEnabled(i.enabled);
    if (!popup) connect(a, &QAction::triggered, this, [this, id = i.id] { post_command(id); });
  }
}

void FrameWindow::follow() {
  ui::FrameWnd* f = model();
  if (!f) return;
  follow_menu(*f);
  // Runs before the toolbar and status bar are read, so that what the handlers change shows in the
  // same pass. Menus do not depend on this, as they update when opened.
  f->OnIdle();
  follow_toolbar(*f);
  follow_status(*f);
  follow_splitter(*f);
}

void FrameWindow::follow_menu(ui::FrameWnd& f) {
  std::string shape;
  menu_shape(f.menu, shape);
  if (shape == menu_shape_) return;
  menu_shape_ = shape;
  menuBar()->clear();
  for (ui::Menu::Item& i : f.menu.items) {
    // An entry without a submenu gets no place in the menu bar.
    if (!i.sub) continue;
    QMenu* sub = menuBar()->addMenu(qs(i.text));
    ui::Menu* model_sub = i.sub.get();
    connect(sub, &QMenu::aboutToShow, this, [this, sub, model_sub] {
      if (ui::FrameWnd* fr = model()) fr->UpdateMenu(*model_sub);
      sub->clear();
      fill_menu(sub, model_sub, false);
    });
  }
}

void FrameWindow::follow_toolbar(ui::FrameWnd& f) {
  // Actions are made again only when the number of buttons changes; a pass with the same number
  // just refreshes their states.
  if (toolbar_->actions().size() != static_cast<qsizetype>(f.toolbar.buttons.size())) {
    toolbar_->clear();
    for (const ui::ToolBar::Button& b : f.toolbar.buttons) {
      // A button without a string resource shows its id as text.
      const char* tip = ui::string_resource(b.id);
      QAction* a = toolbar_->addAction(QIcon(resource_pixmap(static_cast<int>(b.id), 16)),
                                       tip ? QString::fromUtf8(tip) : QString::number(b.id));
      a->setData(b.id);
      connect(a, &QAction::triggered, this, [this, id = b.id] { post_command(id); });
    }
  }
  // One action was added per button, in order, so the same index fits both lists.
  auto actions = toolbar_->actions();
  for (size_t i = 0; i < f.toolbar.buttons.size(); ++i) {
    const auto& b = f.toolbar.buttons[i];
    QAction* a = actions[static_cast<qsizetype>(i)];
    a->setEnabled(b.enabled);
    a->setCheckable(b.checked);
    a->setChecked(b.checked);
  }
  toolbar_->setVisible(f.toolbar.visible);
}

void FrameWindow::follow_status(ui::FrameWnd& f) {
  while (panes_.size() < f.status.panes.size()) {
    auto* l = new QLabel;
    l->setObjectName(QStringLiteral("status-%1").arg(panes_.size()));
    // The first pane stretches; the others keep the model's width.
    statusBar()->addWidget(l, panes_.empty() ? 1 : 0);
    panes_.push_back(l);
  }
  for (size_t i = 0; i < f.status.panes.size(); ++i) {
    // The labels are guarded pointers, null once Qt has deleted the label.
    if (!panes_[i]) continue;
    const ui::StatusBar::Pane& p = f.status.panes[i];
    if (panes_[i]->text() != qs(p.text)) panes_[i]->setText(qs(p.text));
    if (p.width > 0) panes_[i]->setMinimumWidth(p.width);
  }
  statusBar()->setVisible(f.status.visible);
}

void FrameWindow::follow_splitter(ui::FrameWnd& f) {
  QList<int> columns;
  for (int cw : f.splitter.col_widths) columns << cw;
  // Widths are applied only when there is one for each pane and none is 0, since a size of 0 would
  // hide a pane.
  if (columns.size() == inner_->count() && !columns.contains(0) && inner_->sizes() != columns)
    inner_->setSizes(columns);
  if (upper_ && !f.splitter.row_heights.empty() && f.splitter.row_heights[0] > 0) {
    const int top = f.splitter.row_heights[0];
    QList<int> rows = outer_->sizes();
    // The strip takes its height from the panes and the total stays the same: rows of 30 and 570
    // with a top of 80 become 80 and 520. Without more than `top` in all, nothing would be left
    // for the panes, so the sizes stay.
    if (rows.size() == 2 && rows[0] != top && rows[0] + rows[1] > top) {
      const int total = rows[0] + rows[1];
      outer_->setSizes({top, total - top});
    }
  }
}

}  // namespace qz::qt
