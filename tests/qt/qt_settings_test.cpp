// Every advanced and novice settings page shown by the Qt front end: the
// page draws something, and each text it holds has the room it needs.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QSet>

#include <string>

#include "app/settings/novice_pages.h"
#include "app/settings/settings_sheet.h"
#include "platform/qt/qt_ui.h"
#include "platform/ui/dialog_service.h"

namespace qz::qt {
namespace {

using namespace qz::ui;

// The widgets of the page shown in `top` (the visible tab): none blank,
// every label, check box and radio at least as wide as its text asks.
void expect_page_readable(QWidget* top, const std::string& name) {
  SCOPED_TRACE(name);
  ASSERT_NE(top, nullptr);
  QApplication::processEvents();
  QImage img = top->grab().toImage();
  ASSERT_FALSE(img.isNull());
  QSet<QRgb> colours;
  for (int y = 0; y < img.height(); y += 2)
    for (int x = 0; x < img.width(); x += 2) colours.insert(img.pixel(x, y));
  EXPECT_GT(colours.size(), 8);  // text, frames, controls: not one flat colour
  int texts = 0;
  for (QWidget* w : top->findChildren<QWidget*>()) {
    if (!w->isVisible()) continue;
    QString text;
    if (auto* l = qobject_cast<QLabel*>(w)) text = l->text();
    else if (auto* b = qobject_cast<QAbstractButton*>(w)) text = b->text();
    else continue;
    if (text.isEmpty()) continue;
    ++texts;
    EXPECT_GE(w->width(), w->sizeHint().width()) << text.toStdString();
    EXPECT_GE(w->height(), w->fontMetrics().height()) << text.toStdString();
  }
  EXPECT_GT(texts, 4);  // the page's own texts and the sheet's buttons
}

TEST(QtSettings, EveryPageShowsItsTextsWithRoomForThem) {
  UiThread t;
  ScriptDialogService boxes;
  set_dialog_service(&boxes);
  {
    QtUi qt(t);
    app::CQZSetPS sheet;
    for (int i = 0; i < app::kAdvancedPageCount; ++i) sheet.add_page(i);
    ASSERT_TRUE(sheet.Create(0));
    for (int i = 0; i < app::kAdvancedPageCount; ++i) {
      ASSERT_TRUE(sheet.SetActivePage(static_cast<size_t>(i)));
      t.PumpPending();
      qt.sync();
      expect_page_readable(qt.widget(sheet.handle()), app::advanced_page_spec(i).name);
    }
    sheet.DestroyWindow();
    qt.sync();
  }
  for (int i = 0; i < app::kNovicePageCount; ++i) {
    QtUi qt(t);
    Window form;
    form.Create(0, "form", 400, 300);
    app::PlainNoviceHost host;
    host.main = form.handle();
    auto page = app::make_novice_page(i, host);
    PropertySheet sheet(page->spec().caption);
    sheet.AddPage(page.get());
    ASSERT_TRUE(sheet.Create(form.handle()));
    t.PumpPending();
    qt.sync();
    expect_page_readable(qt.widget(sheet.handle()), app::novice_page_name(i));
    sheet.DestroyWindow();
    form.DestroyWindow();
    qt.sync();
  }
  set_dialog_service(nullptr);
}

}  // namespace
}  // namespace qz::qt
