// Message boxes, file dialogs and the folder chooser as Qt dialogs.
#include <QApplication>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QThread>

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>

#include "platform/qt/qt_ui.h"

namespace qz::qt {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Runs `fn` on the GUI thread: at once there, else queued to the GUI
// thread's event loop while the caller waits. The hand-over goes through a
// mutex of ours both ways, so what the caller wrote before is seen by `fn`
// and the result by the caller.
template <class F>
auto on_gui_thread(F fn) -> decltype(fn()) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || QThread::currentThread() == app->thread()) return fn();
  decltype(fn()) result{};
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::unique_lock hold(m);
  QMetaObject::invokeMethod(app, [&] {
    { std::lock_guard seen(m); }
    auto r = fn();
    std::lock_guard l(m);
    result = std::move(r);
    done = true;
    cv.notify_one();
  }, Qt::QueuedConnection);
  cv.wait(hold, [&] { return done; });
  return result;
}

// The custom area of a file dialog, in a row below it: a picture button
// for a control with a bitmap, else a label with the control's text; each
// read again from the hooks after a selection or a click.
void add_custom_area(QFileDialog& dlg, const ui::FileDialogRequest& request) {
  auto* grid = qobject_cast<QGridLayout*>(dlg.layout());
  if (!grid) return;
  ui::FileDialogHooks* hooks = request.hooks;
  auto* row = new QWidget(&dlg);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  std::vector<std::pair<int, QPointer<QWidget>>> controls;
  for (int id : request.custom_controls) {
    QWidget* w;
    if (hooks->CustomBitmap(id)) {
      w = new QToolButton(row);
    } else {
      auto* l = new QLabel(row);
      l->setTextInteractionFlags(Qt::TextSelectableByMouse);
      w = l;
    }
    w->setObjectName(QStringLiteral("ctl-%1").arg(id));
    line->addWidget(w, qobject_cast<QLabel*>(w) ? 1 : 0);
    controls.emplace_back(id, w);
  }
  auto read_again = [hooks, controls] {
    for (const auto& [id, w] : controls) {
      if (auto* b = qobject_cast<QToolButton*>(w.data())) {
        b->setIcon(QIcon(resource_pixmap(hooks->CustomBitmap(id), 32)));
        b->setIconSize(QSize(32, 32));
      } else if (auto* l = qobject_cast<QLabel*>(w.data())) {
        l->setText(qs(hooks->CustomText(id)));
      }
    }
  };
  for (const auto& [id, w] : controls)
    if (auto* b = qobject_cast<QToolButton*>(w.data()))
      QObject::connect(b, &QToolButton::clicked, row, [hooks, id = id, read_again] {
        hooks->OnCustomClick(id);
        read_again();
      });
  auto selected = [hooks, read_again](const QString& path) {
    hooks->OnSelectionChange(path.toStdString());
    read_again();
  };
  QObject::connect(&dlg, &QFileDialog::currentChanged, row, selected);
  // A name typed or set in the file name box is a selection too (the list
  // reports its own only once the folder is read).
  if (auto* name = dlg.findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
    QObject::connect(name, &QLineEdit::textChanged, row, [&dlg, selected](const QString& text) {
      if (!text.isEmpty() && !text.contains('"')) selected(dlg.directory().absoluteFilePath(text));
    });
  read_again();
  grid->addWidget(row, grid->rowCount(), 0, 1, grid->columnCount());
}

}  // namespace

QStringList qt_name_filters(const std::string& filter) {
  QStringList out;
  for (const auto& [desc, patterns] : ui::parse_filter(filter))
    out << qs(desc) + " (" + qs(patterns).replace(';', ' ') + ")";
  return out;
}

int QtDialogService::MessageBox(const std::string& text, const std::string& caption, unsigned type) {
  return on_gui_thread([&] {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (type & 0xF0) {
      case ui::MB_ICONHAND: icon = QMessageBox::Critical; break;
      case ui::MB_ICONQUESTION: icon = QMessageBox::Question; break;
      case ui::MB_ICONEXCLAMATION: icon = QMessageBox::Warning; break;
      case ui::MB_ICONINFORMATION: icon = QMessageBox::Information; break;
      default: break;
    }
    QMessageBox box(icon, qs(caption), qs(text));
    std::map<QAbstractButton*, int> ids;
    std::vector<int> buttons = ui::box_buttons(type);
    for (int id : buttons) {
      QMessageBox::ButtonRole role = id == ui::IDCANCEL || id == ui::IDNO || id == ui::IDABORT
                                         ? QMessageBox::RejectRole
                                         : QMessageBox::AcceptRole;
      QPushButton* b = box.addButton(QString::fromUtf8(ui::button_name(id)), role);
      b->setObjectName(QStringLiteral("button-%1").arg(id));
      ids[b] = id;
      if (id == ui::default_button(type)) box.setDefaultButton(b);
      if (id == ui::IDCANCEL) box.setEscapeButton(b);
    }
    box.exec();
    auto it = ids.find(box.clickedButton());
    // Closed without a button: Cancel where the box has one, else its default.
    if (it != ids.end()) return it->second;
    for (int id : buttons)
      if (id == ui::IDCANCEL) return id;
    return ui::default_button(type);
  });
}

std::optional<std::string> QtDialogService::PickFile(const ui::FileDialogRequest& request) {
  return on_gui_thread([&]() -> std::optional<std::string> {
    QFileDialog dlg(nullptr, qs(request.title), qs(request.initial_dir));
    dlg.setObjectName(QStringLiteral("file-dialog"));
    // The common checks ask about missing files and overwriting.
    dlg.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::DontConfirmOverwrite |
                   (request.hide_read_only ? QFileDialog::ReadOnly : QFileDialog::Options()));
    dlg.setAcceptMode(request.open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    dlg.setFileMode(request.multiple ? QFileDialog::ExistingFiles : QFileDialog::AnyFile);
    QStringList filters = qt_name_filters(request.filter);
    if (!filters.isEmpty()) {
      dlg.setNameFilters(filters);
      if (request.filter_index >= 1 && request.filter_index <= filters.size())
        dlg.selectNameFilter(filters[request.filter_index - 1]);
    }
    if (request.hooks && !request.custom_controls.empty()) add_custom_area(dlg, request);
    if (!request.file_name.empty()) dlg.selectFile(qs(request.file_name));
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return std::nullopt;
    return dlg.selectedFiles().join('|').toStdString();
  });
}

bool QtDialogService::ChooseDirectory(const std::string& title, const std::string& initial,
                                      std::string* folder) {
  std::optional<std::string> pick = on_gui_thread([&]() -> std::optional<std::string> {
    QFileDialog dlg(nullptr, qs(title), qs(initial));
    dlg.setObjectName(QStringLiteral("folder-dialog"));
    dlg.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::ShowDirsOnly);
    dlg.setFileMode(QFileDialog::Directory);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return std::nullopt;
    return dlg.selectedFiles().front().toStdString();
  });
  if (!pick) return false;
  *folder = *pick;
  return true;
}

}  // namespace qz::qt
