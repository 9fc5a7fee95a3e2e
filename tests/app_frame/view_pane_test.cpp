// The image panes: opening, the key table, the status panes after mouse and
// keys, the partner pane under synchronise, pages, the context menu, the
// image information, dropped files and printing.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <vector>

#include "app/frame/qz32_view.h"
#include "display/view/entries.h"
#include "display/view/geometry.h"
#include "display/view/scale.h"
#include "platform/ui/dialog_service.h"
#include "ui_test_kit.h"
#include "view_test_pages.h"

namespace qz::app {
namespace {

using namespace qz::ui;
using qz::app::testing::write_pages;

constexpr std::uint32_t WM_RBUTTONUP = 0x0205;

class FakeFrame : public ViewFrameSide {
 public:
  void set_status_pane(std::uint32_t id, const std::string& text) override {
    panes[id] = text;
    log.push_back(std::to_string(id) + " " + text);
  }
  CQz32View* partner_of(const CQz32View& view) override { return &view == left ? right : left; }
  bool synchronise() const override { return sync; }
  bool filter_mode() const override { return filter; }
  // Resource 526: one submenu of 18 items, "&Scale to Gray" (104) the
  // fourth; the others 1000 + their position.
  std::unique_ptr<Menu> load_context_menu() override {
    auto menu = std::make_unique<Menu>();
    Menu& sub = menu->AppendSub("Image");
    for (std::uint32_t i = 0; i < 18; ++i) sub.Append(i == 3 ? 104 : 1000 + i, "item");
    sub.CheckMenuItem(104, gray_ticked);
    return menu;
  }
  std::uint32_t track_popup(Menu& menu, int, int) override {
    shown.clear();
    for (const Menu::Item& item : menu.items) shown.push_back(item.id);
    gray_shown = menu.find(104) && menu.find(104)->checked;
    return choose;
  }
  void run_command(std::uint32_t id) override { commands.push_back(id); }
  void open_dropped(const std::string& path) override { dropped.push_back(path); }

  std::map<std::uint32_t, std::string> panes;
  std::vector<std::string> log;
  CQz32View* left = nullptr;
  CQz32View* right = nullptr;
  bool sync = false, filter = false, gray_ticked = false, gray_shown = false;
  std::vector<std::uint32_t> shown;
  std::vector<std::string> dropped;
  std::uint32_t choose = 0;
  std::vector<std::uint32_t> commands;
};

class Panes : public ::testing::Test {
 protected:
  void SetUp() override {
    set_dialog_service(&boxes);
    frame.left = &left;
    frame.right = &right;
    ASSERT_TRUE(left.Create(0, "left", 200, 150));
    ASSERT_TRUE(right.Create(0, "right", 200, 150));
    two_pages = dir.file("two.tif");
    one_page = dir.file("one.tif");
    write_pages(two_pages, 2);
    write_pages(one_page, 1);
  }
  void TearDown() override { set_dialog_service(nullptr); }

  static std::int32_t param(CQz32View& v, int number) {
    std::int32_t value = 0;
    v.view().wrapper().get(number, &value);
    return value;
  }
  static std::string point(const char* format, std::int32_t x, std::int32_t y) {
    char text[64];
    std::snprintf(text, sizeof text, format, static_cast<int>(x), static_cast<int>(y));
    return text;
  }
  static std::pair<std::int32_t, std::int32_t> image_point(CQz32View& v, int x, int y) {
    std::int32_t ix = 0, iy = 0;
    v.view().wrapper().convert_point(qzd::kWindowToImage, x, y, &ix, &iy);
    return {ix, iy};
  }
  static void key(CQz32View& v, std::uint32_t vk) { ui::SendMessage(v.handle(), WM_KEYDOWN, vk, 0); }
  static void mouse(CQz32View& v, std::uint32_t msg, int x, int y) { ui::SendMessage(v.handle(), msg, 0, MAKELPARAM(x, y)); }
  // Zoomed in and centred, so every direction has room to scroll.
  static void zoomed(CQz32View& v) {
    for (int i = 0; i < 4; ++i) v.zoom_in();
    v.view().position(&v.host(), qzd::kPosCentre, qzd::kPosCentre);
  }

  UiThread t;
  ScriptDialogService boxes;
  ui::testing::TempDir dir;
  FakeFrame frame;
  CQz32View left{frame}, right{frame};
  std::string two_pages, one_page;
};

TEST_F(Panes, OpenShowsTheFileAndAnEmptyNameClearsThePane) {
  frame.gray_ticked = true;
  ASSERT_EQ(left.open(two_pages), 1);
  EXPECT_TRUE(left.has_image());
  EXPECT_EQ(left.text(), two_pages);
  EXPECT_TRUE(left.scale_to_gray());  // from the tick of 104 in the menu
  EXPECT_FALSE(left.arrow_key_mode());

  EXPECT_NE(left.open(dir.file("missing.tif")), 1);
  EXPECT_FALSE(left.has_image());
  ASSERT_EQ(left.open(two_pages), 1);
  EXPECT_EQ(left.open(""), 1);
  EXPECT_FALSE(left.has_image());
  EXPECT_EQ(left.text(), "");
  // Without an image the commands and keys do nothing and write nothing.
  left.zoom_in();
  left.next_page();
  key(left, 34);
  mouse(left, WM_LBUTTONDOWN, 5, 5);
  EXPECT_TRUE(frame.panes.empty());
  EXPECT_TRUE(boxes.boxes().empty());
}

// Each key of the table moves the view the way it names; keypad 7 is Home
// and keypad 1 End, keypad 5 the measuring point.
TEST_F(Panes, TheKeyTableScrollsAndZoomsAsNamed) {
  enum Move { kUp, kDown, kLeft, kRight, kIn, kOut };
  struct Case {
    std::uint32_t vk;
    Move move;
  } cases[] = {{33, kUp},    {105, kUp},    {34, kDown},  {99, kDown},  {36, kLeft}, {103, kLeft},
               {35, kRight}, {97, kRight},  {37, kLeft},  {100, kLeft}, {38, kUp},   {104, kUp},
               {39, kRight}, {102, kRight}, {40, kDown},  {98, kDown},  {107, kIn},  {187, kIn},
               {109, kOut},  {189, kOut}};
  ASSERT_EQ(left.open(two_pages), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vk);
    zoomed(left);
    std::int32_t x = param(left, qzd::kParScrollX), y = param(left, qzd::kParScrollY),
                 scale = param(left, qzd::kParScaleX);
    key(left, c.vk);
    std::int32_t nx = param(left, qzd::kParScrollX), ny = param(left, qzd::kParScrollY),
                 nscale = param(left, qzd::kParScaleX);
    switch (c.move) {
      case kUp: EXPECT_TRUE(ny < y && nx == x && nscale == scale); break;
      case kDown: EXPECT_TRUE(ny > y && nx == x && nscale == scale); break;
      case kLeft: EXPECT_TRUE(nx < x && ny == y && nscale == scale); break;
      case kRight: EXPECT_TRUE(nx > x && ny == y && nscale == scale); break;
      case kIn: EXPECT_GT(nscale, scale); break;
      case kOut: EXPECT_LT(nscale, scale); break;
    }
    left.fit_whole();
  }
  // Page keys move by a page, the arrows by a line.
  zoomed(left);
  std::int32_t y0 = param(left, qzd::kParScrollY);
  key(left, 40);
  std::int32_t line = param(left, qzd::kParScrollY) - y0;
  key(left, 34);
  EXPECT_GT(param(left, qzd::kParScrollY) - y0 - line, line);
  // A key outside the table changes nothing.
  std::int32_t x = param(left, qzd::kParScrollX), y = param(left, qzd::kParScrollY);
  frame.panes.clear();
  key(left, 106);
  key(left, 'Q');
  EXPECT_EQ(param(left, qzd::kParScrollX), x);
  EXPECT_EQ(param(left, qzd::kParScrollY), y);
  EXPECT_TRUE(frame.panes.empty());
}

TEST_F(Panes, MouseAndKeysWriteTheStatusPanes) {
  ASSERT_EQ(left.open(two_pages), 1);
  left.set_mouse_mode(CQz32View::kModePointer);
  zoomed(left);
  auto [px, py] = image_point(left, 10, 20);
  mouse(left, WM_LBUTTONDOWN, 10, 20);
  EXPECT_EQ(frame.panes[118], point("X:%4i Y:%4i", px, py));
  EXPECT_EQ(frame.panes[119], "DX:   0 DY:   0");
  EXPECT_EQ(left.last_x(), px);
  auto [mx, my] = image_point(left, 40, 70);
  mouse(left, WM_MOUSEMOVE, 40, 70);
  EXPECT_EQ(frame.panes[121], point("X:%4i Y:%4i", mx, my));
  EXPECT_EQ(frame.panes[119], point("DX:%4i DY:%4i", mx - px, my - py));
  EXPECT_NE(mx - px, 0);
  mouse(left, WM_LBUTTONUP, 40, 70);

  // A key writes the point under the cursor as a move does; keypad 5 makes
  // it the measuring point.
  t.SetCursorPos(30, 30);
  auto [cx, cy] = image_point(left, 30, 30);
  key(left, 101);
  EXPECT_EQ(frame.panes[118], point("X:%4i Y:%4i", cx, cy));
  EXPECT_EQ(frame.panes[119], "DX:   0 DY:   0");
  t.SetCursorPos(50, 30);
  key(left, 37);  // scrolls left: the cursor's image point moves
  auto [kx, ky] = image_point(left, 50, 30);
  EXPECT_EQ(frame.panes[121], point("X:%4i Y:%4i", kx, ky));
  EXPECT_EQ(frame.panes[119], point("DX:%4i DY:%4i", kx - cx, ky - cy));
}

// 1:1 enters arrow-key mode: the arrows move the cursor by a pixel and the
// view stays; a release of the button or a zoom command leaves it.
TEST_F(Panes, ArrowKeyModeMovesTheCursor) {
  ASSERT_EQ(left.open(two_pages), 1);
  left.one_to_one();
  ASSERT_TRUE(left.arrow_key_mode());
  t.SetCursorPos(20, 20);
  std::int32_t x = param(left, qzd::kParScrollX), y = param(left, qzd::kParScrollY);
  for (std::uint32_t vk : {39u, 102u, 40u, 38u, 37u, 98u}) key(left, vk);
  EXPECT_EQ(t.cursor_x(), 21);
  EXPECT_EQ(t.cursor_y(), 21);
  EXPECT_EQ(param(left, qzd::kParScrollX), x);
  EXPECT_EQ(param(left, qzd::kParScrollY), y);
  mouse(left, WM_LBUTTONUP, 0, 0);
  EXPECT_FALSE(left.arrow_key_mode());
  left.one_to_one();
  left.zoom_out();
  EXPECT_FALSE(left.arrow_key_mode());
}

// With synchronise on, the partner takes each scroll, zoom, mouse action
// and key first, by the same step; off, it stays.
TEST_F(Panes, SynchroniseAppliesEachActionToThePartnerFirst) {
  ASSERT_EQ(left.open(two_pages), 1);
  ASSERT_EQ(right.open(two_pages), 1);
  for (CQz32View* v : {&left, &right}) v->set_mouse_mode(CQz32View::kModePointer);
  zoomed(left);
  zoomed(right);
  right.zoom_in();  // a different view, so the two panes' points differ
  auto state = [&](CQz32View& v) {
    return std::vector<std::int32_t>{param(v, qzd::kParScaleX), param(v, qzd::kParScrollX),
                                     param(v, qzd::kParScrollY)};
  };

  std::vector<std::int32_t> before = state(right);
  key(left, 107);
  EXPECT_EQ(state(right), before);  // synchronise off
  frame.sync = true;
  std::int32_t left_scale = param(left, qzd::kParScaleX), right_scale = param(right, qzd::kParScaleX);
  key(left, 107);
  EXPECT_EQ(param(right, qzd::kParScaleX) * 1000 / right_scale, param(left, qzd::kParScaleX) * 1000 / left_scale);
  EXPECT_GT(param(right, qzd::kParScaleX), right_scale);
  before = state(right);
  key(left, 34);
  EXPECT_GT(state(right)[2], before[2]);
  before = state(right);
  ui::SendMessage(left.handle(), WM_HSCROLL, 1 /* line right */, 0);
  EXPECT_GT(state(right)[1], before[1]);

  // The partner's panes are written before the pane's own (the two are
  // scrolled apart first, so their points differ).
  right.view().position(&right.host(), qzd::kPosLeft, qzd::kPosTop);
  left.view().position(&left.host(), qzd::kPosRight, qzd::kPosBottom);
  auto right_point = image_point(right, 10, 20), left_point = image_point(left, 10, 20);
  ASSERT_NE(right_point, left_point);
  frame.log.clear();
  mouse(left, WM_LBUTTONDOWN, 10, 20);
  ASSERT_EQ(frame.log.size(), 4u);
  EXPECT_EQ(frame.log[0], "118 " + point("X:%4i Y:%4i", right_point.first, right_point.second));
  EXPECT_EQ(frame.log[2], "118 " + point("X:%4i Y:%4i", left_point.first, left_point.second));
  EXPECT_EQ(right.last_x(), right_point.first);
  mouse(left, WM_LBUTTONUP, 10, 20);

  // In arrow-key mode the arrows stay with the pane.
  left.one_to_one();
  before = state(right);
  key(left, 39);
  EXPECT_EQ(state(right), before);
}

TEST_F(Panes, PagesStepWithinTheFileAndABadNumberIsRefused) {
  ASSERT_EQ(left.open(two_pages), 1);
  EXPECT_EQ(left.page_count(), 2);
  left.previous_page();  // on the first page: nothing
  EXPECT_EQ(left.current_page(), 0);
  zoomed(left);
  std::int32_t scale = param(left, qzd::kParScaleX), x = param(left, qzd::kParScrollX);
  left.next_page();
  EXPECT_EQ(left.current_page(), 1);
  EXPECT_EQ(param(left, qzd::kParScaleX), scale);  // the zoom position is kept
  EXPECT_EQ(param(left, qzd::kParScrollX), x);
  left.next_page();  // on the last page: nothing
  EXPECT_EQ(left.current_page(), 1);
  left.go_to_page(0);
  EXPECT_EQ(left.current_page(), 0);
  EXPECT_TRUE(boxes.boxes().empty());

  ASSERT_EQ(left.open(one_page), 1);
  left.go_to_page(0);
  EXPECT_EQ(left.current_page(), 0);
  EXPECT_TRUE(boxes.boxes().empty());
  for (std::int32_t bad : {1, -1}) {
    boxes.answer(IDOK);
    left.go_to_page(bad);
  }
  ASSERT_EQ(boxes.boxes().size(), 2u);
  for (const auto& box : boxes.boxes()) {
    EXPECT_EQ(box.text, "Invalid page number.");
    EXPECT_EQ(box.caption, "Image");
  }
  EXPECT_EQ(left.current_page(), 0);
  EXPECT_TRUE(boxes.failures().empty());
}

TEST_F(Panes, TheContextMenuLosesTheFilterItemsAndTicksScaleToGray) {
  ASSERT_EQ(left.open(two_pages), 1);
  mouse(left, WM_RBUTTONUP, 5, 5);
  EXPECT_EQ(frame.shown.size(), 18u);
  EXPECT_FALSE(frame.gray_shown);
  left.set_scale_to_gray(true);
  frame.filter = true;
  mouse(left, WM_RBUTTONUP, 5, 5);
  EXPECT_TRUE(frame.gray_shown);
  std::vector<std::uint32_t> kept = {1000, 1001, 1002, 104, 1004, 1005, 1009, 1010, 1014};
  EXPECT_EQ(frame.shown, kept);
  // The chosen item goes to the frame's commands; none chosen, nothing.
  EXPECT_TRUE(frame.commands.empty());
  frame.choose = 1009;
  mouse(left, WM_RBUTTONUP, 5, 5);
  EXPECT_EQ(frame.commands, std::vector<std::uint32_t>{1009});
}

TEST_F(Panes, ImageInformationAndDroppedFiles) {
  ImageInfo none = left.image_info();
  EXPECT_EQ(none.file_name, "No Image Open");
  EXPECT_EQ(none.file_size, 0);
  EXPECT_EQ(none.width + none.height + none.pages + none.xres, 0);

  ASSERT_EQ(left.open(two_pages), 1);
  left.next_page();
  ImageInfo info = left.image_info();
  EXPECT_EQ(info.file_name, two_pages);
  EXPECT_EQ(info.file_size, static_cast<std::int64_t>(ui::testing::read_file(two_pages).size()));
  EXPECT_EQ(info.width, 160);
  EXPECT_EQ(info.height, 240);
  EXPECT_EQ(info.xres, 200);
  EXPECT_EQ(info.yres, 200);
  EXPECT_EQ(info.pages, 2);
  EXPECT_EQ(info.current_page, 1);

  ui::SendMessage(left.handle(), WM_DROPFILES, make_drop({one_page, two_pages}), 0);
  EXPECT_EQ(frame.dropped, std::vector<std::string>{one_page});
}

// Each image page is one printed page, drawn on the paper.
TEST_F(Panes, PrintingGivesOnePrintedPagePerImagePage) {
  ASSERT_EQ(left.open(two_pages), 1);
  zoomed(left);
  std::int32_t scale = param(left, qzd::kParScaleX);
  PrinterContext printer(100, 150);
  ASSERT_TRUE(left.print(printer, "two"));
  ASSERT_EQ(printer.pages().size(), 2u);
  for (gdi::GdiBitmap page : printer.pages()) {
    std::size_t stride = 0;
    std::vector<std::uint8_t> bits = gdi::gdi_test_bits(page, &stride);
    std::size_t inked = 0;
    for (std::uint8_t b : bits) inked += b != 0xFF && b != 0x00;
    EXPECT_GT(inked, 0u);
  }
  // The pane keeps its own view.
  EXPECT_EQ(param(left, qzd::kParScaleX), scale);
  EXPECT_EQ(left.current_page(), 0);
}

}  // namespace
}  // namespace qz::app
