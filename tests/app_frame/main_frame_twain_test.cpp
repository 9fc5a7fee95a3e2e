// The main frame's scanning and filter side against the scripted data
// source manager, with this test as the filter (its own endpoint): the
// filter start, accept (818) with its bitmap file checked by netpbm, the
// unattended page from transfer to offer, acquire (138) and acquire and
// fix (139) outside filter mode, source selection (140) in and outside
// filter mode, and the filter's close with its 10-second timer.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/frame/filter_bitmap.h"
#include "app/frame/main_frame.h"
#include "fake_manager.h"
#include "platform/ui/dialog_service.h"
#include "platform/ui/script.h"
#include "platform/ui/services.h"
#include "ui_test_kit.h"

namespace qz::app {
namespace {

std::string corpus(const std::string& name) { return std::string(QZ_CORPUS_DIR) + "/" + name; }

// A netpbm conversion's output, or "" when it failed.
std::string netpbm(const std::string& tool, const std::string& path) {
  std::string out;
  if (FILE* p = popen((tool + " '" + path + "' 2>/dev/null").c_str(), "r")) {
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (pclose(p) != 0) out.clear();
  }
  return out;
}

std::uint32_t le32(const std::string& s, size_t at) {
  return std::uint32_t(std::uint8_t(s[at])) | std::uint32_t(std::uint8_t(s[at + 1])) << 8 |
         std::uint32_t(std::uint8_t(s[at + 2])) << 16 | std::uint32_t(std::uint8_t(s[at + 3])) << 24;
}

TEST(FilterBitmap, RowsAsNetpbmReadsThemAndBitmapsCopied) {
  if (std::system("command -v bmptopnm tifftopnm >/dev/null") != 0) GTEST_SKIP() << "netpbm missing";
  ui::testing::TempDir dir;
  for (const char* page : {"specks.tif", "ruled-lines.tif", "turned-90.tif"}) {
    SCOPED_TRACE(page);
    const std::string bmp = dir.file("out.bmp");
    ASSERT_EQ(write_filter_bitmap(corpus(page), bmp), 0);
    const std::string ours = netpbm("bmptopnm", bmp), theirs = netpbm("tifftopnm", corpus(page));
    ASSERT_FALSE(theirs.empty());
    EXPECT_TRUE(ours == theirs) << "pixels differ";
    const std::string head = ui::testing::read_file(bmp);
    EXPECT_EQ(head.substr(0, 2), "BM");
    EXPECT_EQ(le32(head, 2), head.size());
    EXPECT_EQ(le32(head, 10), 14u + 40 + 8);  // two colours
    EXPECT_EQ(head.substr(54, 8), std::string("\0\0\0\0\xFF\xFF\xFF\0", 8));  // black, white
    // A bitmap is copied byte for byte.
    const std::string copy = dir.file("copy.bmp");
    ASSERT_EQ(write_filter_bitmap(bmp, copy), 0);
    EXPECT_EQ(ui::testing::read_file(copy), head);
  }
  // 300 dpi: 11811 pixels per metre.
  ASSERT_EQ(write_filter_bitmap(corpus("specks.tif"), dir.file("res.bmp")), 0);
  const std::string b = ui::testing::read_file(dir.file("res.bmp"));
  const std::string info = netpbm("tiffinfo", corpus("specks.tif"));
  if (info.find("Resolution: 300, 300") != std::string::npos) {
    EXPECT_EQ(le32(b, 38), 11811u);
    EXPECT_EQ(le32(b, 42), 11811u);
  }
}

TEST(FilterBitmap, AFailureLeavesTheTargetAsItWas) {
  ui::testing::TempDir dir;
  const std::string target = dir.file("handover.bmp");
  ui::testing::write_file(target, "the filter's own");
  ui::testing::write_file(dir.file("junk.tif"), "II*\0 not a TIFF after all");
  EXPECT_NE(write_filter_bitmap(dir.file("missing.tif"), target), 0);
  EXPECT_NE(write_filter_bitmap(dir.file("junk.tif"), target), 0);
  EXPECT_EQ(ui::testing::read_file(target), "the filter's own");
  EXPECT_NE(write_filter_bitmap(corpus("specks.tif"), dir.file("no/such/dir.bmp")), 0);
  // Nothing else left beside the target.
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.file(""))) files += e.is_regular_file();
  EXPECT_EQ(files, 2);
}

// A one-bit device-independent bitmap in global memory: 40-byte header,
// black and white, a black frame around white (SANE's 1 is black, the
// table here says 0 is black).
ui::HGLOBAL make_dib(int width, int height) {
  const std::uint32_t stride = (width + 31) / 32 * 4;
  const size_t size = 40 + 8 + stride * height;
  ui::HGLOBAL h = ui::GlobalAlloc(size);
  auto* p = static_cast<std::uint8_t*>(ui::GlobalLock(h));
  std::memset(p, 0, size);
  twain::put32(p, 40);
  twain::put32(p + 4, static_cast<std::uint32_t>(width));
  twain::put32(p + 8, static_cast<std::uint32_t>(height));
  twain::put16(p + 12, 1);
  twain::put16(p + 14, 1);
  twain::put32(p + 20, stride * height);
  twain::put32(p + 24, 11811);
  twain::put32(p + 28, 11811);
  twain::put32(p + 32, 2);
  std::memset(p + 44, 0xFF, 3);
  for (int y = 8; y < height - 8; ++y)
    for (int x = 8; x < width - 8; ++x) p[48 + y * stride + x / 8] |= std::uint8_t(0x80 >> (x % 8));
  ui::GlobalUnlock(h);
  return h;
}

// A frame on the scripted manager; the test stands for the filter.
class FrameTwainTest : public ::testing::Test {
 protected:
  static constexpr ui::HWND kFilter = 0x7F000042;
  void SetUp() override {
    setenv("XDG_RUNTIME_DIR", dir.file("").c_str(), 1);
    ui::testing::write_file(dir.file("libqztwain.so"), "");  // the manager's file is looked for
    memory = "/qz-frame-twain-" + std::to_string(getpid());
    fake::current() = &fm;
    ui::set_dialog_service(&boxes);
    frame = std::make_unique<CMainFrame>(doc, dir.file(""), fake::loader());
    ASSERT_TRUE(frame->Create("QZ32"));
    frame->SetMemoryName(memory);
    ASSERT_TRUE(filter.Open(kFilter));
  }
  void TearDown() override {
    frame.reset();
    ui::set_dialog_service(nullptr);
    fake::current() = nullptr;
    unsetenv("XDG_RUNTIME_DIR");
  }
  // The actions the frame posted to the filter so far.
  std::vector<std::uint64_t> Posted() {
    std::vector<std::uint64_t> out;
    ipc::Message m;
    while (filter.Receive(&m, 0)) out.push_back(m.wparam);
    return out;
  }
  void StartFilter() {
    frame->SetHandoverFile(dir.file("handover.bmp"));
    ASSERT_TRUE(frame->StartFilter(kFilter, ""));
  }
  std::uint32_t action() const { return ui::RegisterWindowMessage(kFilterAction); }
  void Process(const std::string& page) {
    ASSERT_TRUE(frame->ShowImage(page));
    ASSERT_TRUE(frame->OnProcess(false));
  }

  ui::UiThread t;
  ui::testing::TempDir dir;
  std::string memory;
  fake::Manager fm;
  ui::ScriptDialogService boxes;
  CQz32Doc doc{nullptr};
  std::unique_ptr<CMainFrame> frame;
  ipc::Endpoint filter;
};

TEST_F(FrameTwainTest, FilterStartSaysHelloAndTrimsTheFrame) {
  frame->SetFilterOptions({"Acquire from file", 1, 0, 0});
  StartFilter();
  ipc::Message hello;
  ASSERT_TRUE(filter.Receive(&hello, 1000));
  EXPECT_EQ(hello.name, kFilterAction);
  EXPECT_EQ(hello.wparam, kActionHello);
  EXPECT_EQ(hello.lparam, frame->handle());
  EXPECT_TRUE(frame->filter_mode());
  EXPECT_TRUE(frame->emulate_feeder());
  EXPECT_EQ(frame->driver().scan_state() & 0x0C, 0x0Cu);
  // No printing or batch jobs in the file menu; the listed buttons off.
  ASSERT_NE(frame->menu.GetSubMenu(0), nullptr);
  EXPECT_EQ(frame->menu.GetSubMenu(0)->find(cmd::kPrint), nullptr);
  EXPECT_NE(frame->menu.GetSubMenu(0)->find(cmd::kOpenImage), nullptr);
  for (size_t b = 0; b < frame->toolbar.buttons.size(); ++b) {
    const bool off = b <= 3 || b == 7 || (b >= 11 && b <= 16) || b == 20 || b == 21;
    EXPECT_EQ(frame->toolbar.buttons[b].enabled, !off) << b;
  }
  // Acquire from file: the start takes no scanner; with nothing to take,
  // the open dialog (cancelled here) is all.
  fm.calls.clear();
  frame->ReleaseHold();
  t.SendMessage(frame->handle(), action(), kActionStart, 0);
  EXPECT_TRUE(fm.calls.empty());
}

TEST_F(FrameTwainTest, AcceptWritesTheBitmapAndOffersIt) {
  const std::string fixed_page = corpus("specks.tif");
  // Outside filter mode, and set up only: nothing at all.
  Process(fixed_page);
  frame->OnCmdMsg(cmd::kFilterAccept, nullptr);
  StartFilter();
  Posted();
  frame->SetSetupOnly(true);
  frame->OnCmdMsg(cmd::kFilterAccept, nullptr);
  EXPECT_TRUE(Posted().empty());
  EXPECT_FALSE(std::filesystem::exists(dir.file("handover.bmp")));
  frame->SetSetupOnly(false);
  // Without a fixed image: the box.
  boxes.answer(ui::IDNO, "Would you like to save the current fixed image?");
  frame->OnCloseImages();
  boxes.answer(ui::IDOK, "No image to accept!");
  frame->OnCmdMsg(cmd::kFilterAccept, nullptr);
  EXPECT_FALSE(boxes.pending());
  // A hand-over file that cannot be written: the box, no offer.
  Process(fixed_page);
  frame->SetHandoverFile(dir.file("no/such/handover.bmp"));
  boxes.answer(ui::IDOK, "Cannot save");
  frame->OnCmdMsg(cmd::kFilterAccept, nullptr);
  EXPECT_FALSE(boxes.pending());
  EXPECT_TRUE(Posted().empty());
  // The fixed image as a bitmap, then page ready (once while offered).
  frame->SetHandoverFile(dir.file("handover.bmp"));
  frame->OnCmdMsg(cmd::kFilterAccept, nullptr);
  frame->OnCmdMsg(cmd::kFilterAccept, nullptr);
  EXPECT_EQ(Posted(), std::vector<std::uint64_t>{kActionPageReady});
  const std::string ours = netpbm("bmptopnm", dir.file("handover.bmp"));
  const std::string theirs = netpbm("tifftopnm", frame->fixed_path());
  EXPECT_FALSE(ours.empty());
  EXPECT_TRUE(ours == theirs);
  EXPECT_TRUE(boxes.failures().empty()) << boxes.failures().front();
}

TEST_F(FrameTwainTest, UnattendedPageGoesFromTransferToOffer) {
  frame->SetFilterOptions({"fake:0", 0, 0, 0});
  frame->StartUnattended();
  StartFilter();
  EXPECT_FALSE(frame->IsWindowVisible());
  t.SendMessage(frame->handle(), action(), kActionStart, 0);
  ASSERT_EQ(frame->acquirer().state(), 4);
  fm.bitmap = make_dib(200, 120);
  fm.event_answer = MSG_XFERREADY;
  ui::MSG msg;
  msg.hwnd = frame->handle();
  frame->PreTranslateMessage(msg);  // the source's event: the page arrives
  fm.event_answer = MSG_NULL;
  t.PumpPending();  // the accept the run asked for
  EXPECT_EQ(Posted(), (std::vector<std::uint64_t>{kActionHello, kActionPageReady}));
  EXPECT_EQ(frame->offer_state(), 5);
  // The offered page is the processed one, read back as netpbm reads it.
  const std::string ours = netpbm("bmptopnm", dir.file("handover.bmp"));
  EXPECT_FALSE(ours.empty());
  // The fixed image kept the scan's own format, a bitmap: copied as it is.
  EXPECT_EQ(ui::testing::read_file(dir.file("handover.bmp")), ui::testing::read_file(frame->fixed_path()));
  EXPECT_EQ(ours.substr(0, 11), "P4\n200 120\n");
  // Next page: nothing pending, the offer ends.
  t.SendMessage(frame->handle(), action(), kActionNextPage, 0);
  EXPECT_EQ(frame->offer_state(), 4);
  EXPECT_TRUE(boxes.failures().empty()) << boxes.failures().front();
}

TEST_F(FrameTwainTest, AcquireOutsideFilterModeSavesOrFixesTheScan) {
  struct Case {
    std::uint32_t command;
    bool fixed;
  } cases[] = {{cmd::kTwainAcquire, false}, {cmd::kTwainFix, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string scan = dir.file("scan-" + std::to_string(c.command) + ".tif");
    boxes.choose(scan);
    frame->OnCmdMsg(c.command, nullptr);
    ASSERT_EQ(frame->acquirer().state(), 4);
    fm.bitmap = make_dib(96, 64);
    fm.event_answer = MSG_XFERREADY;
    ui::MSG msg;
    msg.hwnd = frame->handle();
    frame->PreTranslateMessage(msg);
    fm.event_answer = MSG_NULL;
    EXPECT_EQ(frame->acquirer().state(), 2);  // the source closed after its page
    // The scanned page as libtiff reads it: the DIB's frame, black on white.
    const std::string pnm = netpbm("tifftopnm", scan);
    ASSERT_FALSE(pnm.empty()) << scan << " " << std::filesystem::exists(scan) << " " << frame->input_path() << " state " << frame->driver().scan_state() << " " << frame->acquirer().error_text() << " " << boxes.boxes().size();
    EXPECT_EQ(pnm.substr(0, 9), "P4\n96 64\n");
    EXPECT_EQ(frame->input_path(), scan);
    EXPECT_EQ(frame->image_loaded(), true);
    EXPECT_EQ(!frame->fixed_path().empty(), c.fixed);
  }
  // A source that cannot be opened.
  fm.reply(DAT_IDENTITY, MSG_OPENDS, TWRC_FAILURE);
  boxes.choose(dir.file("never.tif"));
  boxes.answer(ui::IDOK, "Cannot open TWAIN device");
  frame->OnCmdMsg(cmd::kTwainAcquire, nullptr);
  EXPECT_FALSE(boxes.pending());
  EXPECT_FALSE(std::filesystem::exists(dir.file("never.tif")));
  EXPECT_TRUE(boxes.failures().empty());
}

TEST_F(FrameTwainTest, SelectSourceInAndOutsideFilterMode) {
  fm.reply(DAT_IDENTITY, MSG_USERSELECT, TWRC_CANCEL);
  boxes.answer(ui::IDOK, "Cannot open TWAIN Data Source Manager");
  frame->OnCmdMsg(cmd::kTwainSelect, nullptr);
  EXPECT_FALSE(boxes.pending());
  // In filter mode: the filter's settings, listing the sources but the
  // filter itself, then the files.
  fm.sources = {"fake:0", "Clarvex TWAIN Filter", "fake:1"};
  StartFilter();
  std::ostringstream out;
  ui::ScriptDriver script(t, boxes, out);
  script.set_main_window(frame->handle());
  std::string error;
  ASSERT_TRUE(script.load_text("dump\nselect 839 2\nset 930 1\nset 845 1\nclick 1\n", &error)) << error;
  script.attach();
  frame->OnCmdMsg(cmd::kTwainSelect, nullptr);
  EXPECT_TRUE(script.finished());
  const std::string shown = out.str();
  EXPECT_NE(shown.find("\"TWAIN Filter settings\""), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Clarvex TWAIN Filter"), std::string::npos) << shown;
  EXPECT_EQ(frame->filter_options().data_source, "Acquire from file");
  EXPECT_EQ(frame->filter_options().emulate_adf, 1);
  EXPECT_EQ(frame->filter_options().auto_process, 1);
  EXPECT_EQ(frame->filter_options().auto_accept, 0);
}

// A user who leaves the box up: the clock moves on while it is shown.
struct SlowUser : ui::ScriptDialogService {
  ui::UiThread& t;
  ui::HWND watched = 0;
  bool alive_after_9999 = false, alive_after_10000 = true;
  explicit SlowUser(ui::UiThread& thread) : t(thread) {}
  int MessageBox(const std::string& text, const std::string& caption, unsigned type) override {
    auto& clock = static_cast<ui::VirtualClock&>(t.clock());
    clock.advance(9999);
    t.PumpPending();
    alive_after_9999 = t.IsWindow(watched);
    clock.advance(1);
    t.PumpPending();
    alive_after_10000 = t.IsWindow(watched);
    return ui::ScriptDialogService::MessageBox(text, caption, type);
  }
};

TEST_F(FrameTwainTest, FilterCloseAsksThenWaitsTenSeconds) {
  StartFilter();
  Posted();
  t.SendMessage(frame->handle(), ui::WM_CLOSE, 0, 0);
  EXPECT_EQ(Posted(), std::vector<std::uint64_t>{kActionClose});
  ASSERT_NE(frame->handle(), 0u);
  EXPECT_FALSE(frame->closed());
  SlowUser user(t);
  user.watched = frame->handle();
  user.answer(ui::IDOK, "Waiting for application to respond; filter will close automatically in 10 seconds, or "
                        "press OK to close immediately.");
  ui::set_dialog_service(&user);
  t.SendMessage(frame->handle(), ui::WM_CLOSE, 0, 0);
  ui::set_dialog_service(&boxes);
  EXPECT_TRUE(user.alive_after_9999);
  EXPECT_FALSE(user.alive_after_10000);  // the timer closed it under the box
  EXPECT_TRUE(frame->closed());
  EXPECT_TRUE(user.failures().empty());
}

TEST_F(FrameTwainTest, FilterCloseActionAndOkCloseAtOnce) {
  StartFilter();
  // The filter's close action closes.
  t.SendMessage(frame->handle(), action(), kActionClose, 0);
  EXPECT_TRUE(frame->closed());
  // A second frame: two user closes, OK on the box.
  CMainFrame other(doc, dir.file(""), fake::loader());
  ASSERT_TRUE(other.Create("QZ32"));
  other.SetHandoverFile(dir.file("handover.bmp"));
  ASSERT_TRUE(other.StartFilter(kFilter, ""));
  t.SendMessage(other.handle(), ui::WM_CLOSE, 0, 0);
  boxes.answer(ui::IDOK, "Waiting for application to respond");
  t.SendMessage(other.handle(), ui::WM_CLOSE, 0, 0);
  EXPECT_TRUE(other.closed());
  EXPECT_EQ(other.handle(), 0u);
}

}  // namespace
}  // namespace qz::app
