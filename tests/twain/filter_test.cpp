// The window endpoints and the filter frame, with this test as the filter:
// its own endpoint, its own shared memory block, the frame in process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "app/twain/twain_filter_frame.h"
#include "fake_manager.h"

namespace {

using qz::app::CTWAINFilterFrame;
namespace ipc = qz::ipc;

// Checks the fixed layout byte by byte: four bytes of magic, target at 4, sender at 8, zeros at
// 12, the name in 64 bytes from 16, wparam at 80 and lparam at 88. Both ends must agree on it, so
// a change here breaks the exchange with a filter built for the old layout.
TEST(WindowMessages, NinetySixLittleEndianBytes) {
  ipc::Message m;
  m.target = 0x00010002;
  m.sender = 0x0A0B0C0D;
  m.name = "Ostrahaven TWAIN filter action request";
  m.wparam = 32769;
  m.lparam = 0x1122334455667788ull;
  std::uint8_t b[ipc::kMessageSize];
  ASSERT_TRUE(ipc::encode(m, b));
  const std::uint8_t head[] = {0x46, 0x51, 0x57, 0x31, 0x02, 0x00, 0x01, 0x00,
                               0x0D, 0x0C, 0x0B, 0x0A, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(b, head, 16), 0);
  EXPECT_STREQ(reinterpret_cast<char*>(b + 16), m.name.c_str());
  EXPECT_EQ(b[16 + m.name.size()], 0);
  EXPECT_EQ(b[79], 0);
  // 32769 is 0x8001, low byte first.
  EXPECT_EQ(b[80], 0x01);
  EXPECT_EQ(b[81], 0x80);
  EXPECT_EQ(b[88], 0x88);
  EXPECT_EQ(b[95], 0x11);
  ipc::Message back;
  ASSERT_TRUE(ipc::decode(b, sizeof b, &back));
  EXPECT_EQ(back.name, m.name);
  EXPECT_EQ(back.lparam, m.lparam);
  // Wrong size, wrong magic, unterminated name, too long a name.
  EXPECT_FALSE(ipc::decode(b, 95, &back));
  std::uint8_t bad[ipc::kMessageSize];
  std::memcpy(bad, b, sizeof b);
  bad[0] ^= 1;
  EXPECT_FALSE(ipc::decode(bad, sizeof bad, &back));
  std::memcpy(bad, b, sizeof b);
  // Fills the whole name field, which leaves no terminating zero in it.
  std::memset(bad + 16, 'x', 64);
  EXPECT_FALSE(ipc::decode(bad, sizeof bad, &back));
  // 63 characters are the most that fit, as the 64th byte is the zero.
  m.name = std::string(64, 'y');
  EXPECT_FALSE(ipc::encode(m, b));
}

// The frame and peer_, which plays the filter, each open an endpoint under the same temporary
// runtime directory and talk through it, while the shared memory block carries the data. A test
// prepares the block or the hand-over file, sends a request with Send, then looks at the block, at
// the frame or at what Posted returns.
class FilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qz-filterXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::ofstream(dir_ + "/libqztwain.so") << "";
    // Sends the endpoints to the test's own directory and reports every other variable as unset.
    // The directory is captured by copy, because the returned pointer points into the function's
    // own string.
    env_ = [dir = dir_](const char* name) -> const char* {
      return std::strcmp(name, "XDG_RUNTIME_DIR") == 0 ? dir.c_str() : nullptr;
    };
    // The process id keeps test runs side by side from sharing a block.
    shm_name_ = "/qz-filter-test-" + std::to_string(getpid());
    fake::current() = &fm_;
    frame_ = std::make_unique<CTWAINFilterFrame>(dir_, fake::loader(), env_);
    ASSERT_TRUE(frame_->Create(0, "QZ32", 100, 100));
    // Memory name and file paths are set before the endpoint opens, so no request can meet the
    // defaults.
    frame_->SetMemoryName(shm_name_);
    frame_->SetHandoverFile(dir_ + "/handover.bmp");
    frame_->SetScanFile(dir_ + "/scan.bmp");
    ASSERT_TRUE(frame_->OpenEndpoint());
    ASSERT_TRUE(peer_.Open(kPeer, env_));
  }
  void TearDown() override {
    // The frame goes first, while its manager is still current, since closing down may send
    // triplets.
    frame_.reset();
    shm_unlink(shm_name_.c_str());
    peer_.Close();
    std::system(("rm -rf '" + dir_ + "'").c_str());
    fake::current() = nullptr;
  }
  // The filter's block, made at `size` bytes and filled with 0xAB.
  void MakeBlock(size_t size) {
    shm_unlink(shm_name_.c_str());
    int fd = shm_open(shm_name_.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The mapping stays valid after the descriptor is closed.
    close(fd);
    ASSERT_NE(p, MAP_FAILED);
    // A byte that still reads 0xAB later was not written by the frame; the tests use this to check
    // how far an answer reached.
    std::memset(p, 0xAB, size);
    block_.assign(static_cast<std::uint8_t*>(p), static_cast<std::uint8_t*>(p) + size);
    munmap(p, size);
  }
  // Copies the first `size` bytes as they are now; `size` must not exceed what MakeBlock made.
  std::vector<std::uint8_t> Block(size_t size) {
    int fd = shm_open(shm_name_.c_str(), O_RDWR, 0);
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    std::vector<std::uint8_t> out(static_cast<std::uint8_t*>(p), static_cast<std::uint8_t*>(p) + size);
    munmap(p, size);
    return out;
  }
  void PutBlock(size_t offset, const std::vector<std::uint8_t>& bytes) {
    int fd = shm_open(shm_name_.c_str(), O_RDWR, 0);
    // Mapped from the start and not from `offset`, because mmap takes only page-aligned offsets.
    auto* p = static_cast<std::uint8_t*>(mmap(nullptr, offset + bytes.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    close(fd);
    std::memcpy(p + offset, bytes.data(), bytes.size());
    munmap(p, offset + bytes.size());
  }
  // The filter sends a request and waits for its answer while the frame
  // pumps.
  std::uint64_t Send(const char* name, std::uint64_t wparam, std::uint64_t lparam = 0) {
    ipc::Message m;
    m.target = frame_->handle();
    m.name = name;
    m.wparam = wparam;
    m.lparam = lparam;
    std::uint64_t result = 0;
    bool answered = false;
    std::thread filter([&] { answered = peer_.Send(m, 5000, &result, [&](const ipc::Message& other) {
                               from_frame_.push_back(other);
                             }); });
    // Each pump waits up to 50 ms; the loop ends once the frame has handled a message or the
    // answer is in.
    while (frame_->PumpFilterMessages(50) == 0 && !answered) {
    }
    // The other thread fills from_frame_ and `result`, so both are used only after the join.
    filter.join();
    EXPECT_TRUE(answered);
    return result;
  }
  // Messages the frame posted to the filter.
  std::vector<std::uint64_t> Posted() {
    ipc::Message m;
    while (peer_.Receive(&m, 0)) from_frame_.push_back(m);
    std::vector<std::uint64_t> out;
    for (const ipc::Message& x : from_frame_) {
      EXPECT_EQ(x.name, qz::app::kFilterAction);
      EXPECT_EQ(x.sender, 0u);
      out.push_back(x.wparam);
    }
    from_frame_.clear();
    return out;
  }
  // Writes the two headers only, 14 + 40 bytes, without palette or pixels. Offsets count from the
  // start of the file; the resolutions at 38 and 42 are in pixels per metre, and 0 means that none
  // is given.
  void WriteBmp(int width, int height, int bits, std::uint32_t ppm_x, std::uint32_t ppm_y) {
    std::vector<std::uint8_t> f(54, 0);
    f[0] = 'B';
    f[1] = 'M';
    twain::put32(&f[14], 40);
    twain::put32(&f[18], static_cast<std::uint32_t>(width));
    twain::put32(&f[22], static_cast<std::uint32_t>(height));
    twain::put16(&f[26], 1);
    twain::put16(&f[28], static_cast<std::uint16_t>(bits));
    twain::put32(&f[38], ppm_x);
    twain::put32(&f[42], ppm_y);
    std::ofstream(dir_ + "/handover.bmp", std::ios::binary).write(reinterpret_cast<char*>(f.data()), 54);
  }
  static constexpr std::uint32_t kPeer = 0x7777;
  // Declared before the frame, so it is created first and destroyed after it.
  qz::ui::UiThread thread_;
  std::string dir_, shm_name_;
  ipc::Getenv env_;
  fake::Manager fm_;
  std::unique_ptr<CTWAINFilterFrame> frame_;
  ipc::Endpoint peer_;
  std::vector<ipc::Message> from_frame_;
  std::vector<std::uint8_t> block_;
};

// The first hello is taken by Receive, so the single one in Posted can only be the repeat. The
// answer 0x12345 is what the tests expect for a request the frame has taken.
TEST_F(FilterTest, HelloWithTheFramesHandleAndAgainOnRequest) {
  frame_->SetFilterWindow(kPeer);
  ipc::Message m;
  ASSERT_TRUE(peer_.Receive(&m, 1000));
  EXPECT_EQ(m.wparam, qz::app::kActionHello);
  EXPECT_EQ(m.lparam, frame_->handle());
  EXPECT_EQ(Send(qz::app::kFilterAction, qz::app::kActionHelloAgain), 0x12345u);
  EXPECT_EQ(Posted(), std::vector<std::uint64_t>{qz::app::kActionHello});
}

// Two requests in a row: the first reads the block into the frame, the second overwrites its start
// with a layout computed from those values. In inches, left is 300 / 300 = 1, top 150 / 150 = 1,
// right 900 / 300 = 3 and bottom 1200 / 150 = 8.
TEST_F(FilterTest, SettingsBlockThenLayoutFromIt) {
  MakeBlock(qz::app::kSettingsBlockSize);
  std::vector<std::uint8_t> b(54, 0);
  std::memcpy(b.data(), "kept text", 9);
  twain::put32(&b[32], 150);   // top
  twain::put32(&b[36], 300);   // left
  twain::put32(&b[40], 900);   // right
  twain::put32(&b[44], 1200);  // bottom
  twain::put16(&b[48], 0);     // inches
  twain::put16(&b[50], 300);
  twain::put16(&b[52], 150);
  PutBlock(0, b);
  EXPECT_EQ(Send(qz::app::kFilterAction, qz::app::kActionReadSettings), 0x12345u);
  EXPECT_EQ(frame_->block_text(), "kept text");
  EXPECT_EQ(frame_->right(), 900);
  EXPECT_EQ(frame_->y_resolution(), 150);
  // No hand-over file: the frame comes from the block, in its unit.
  EXPECT_EQ(Send(qz::app::kFilterGet, DAT_IMAGELAYOUT), 0x12345u);
  TW_IMAGELAYOUT l;
  twain::unpack(Block(28).data(), &l);
  EXPECT_EQ(l.Frame.Left.Whole, 1);
  EXPECT_EQ(l.Frame.Top.Whole, 1);
  EXPECT_EQ(l.Frame.Right.Whole, 3);
  EXPECT_EQ(l.Frame.Bottom.Whole, 8);
  // Bytes 32 to 35 still hold the top value put in above, beyond the end of the layout.
  EXPECT_EQ(twain::get32(Block(36).data() + 32), 150u);  // exactly 28 bytes written
}

// Depths of 4 and 8 bits count as one palette sample, 24 bits as three samples of 8, and 1 bit as
// black and white.
TEST_F(FilterTest, ImageInfoFromTheHandoverFile) {
  MakeBlock(64);
  struct Case {
    int bits;
    int samples, pixel_type;
  } cases[] = {{1, 1, 0}, {8, 1, 3}, {4, 1, 3}, {24, 3, 2}};
  for (const Case& c : cases) {
    // 11811 pixels per metre times 0.0254 is 299.9994, so Whole is 300 only if the value is
    // rounded before it is split; cutting it off would give 299.
    WriteBmp(100, 50, c.bits, 11811, 3937);  // 300 and 100 dpi
    EXPECT_EQ(Send(qz::app::kFilterGet, DAT_IMAGEINFO), 0x12345u);
    std::vector<std::uint8_t> b = Block(43);
    TW_IMAGEINFO info;
    twain::unpack(b.data(), &info);
    EXPECT_EQ(info.XResolution.Whole, 300);
    EXPECT_EQ(info.YResolution.Whole, 100);
    EXPECT_EQ(info.ImageWidth, 100);
    EXPECT_EQ(info.ImageLength, 50);
    EXPECT_EQ(info.SamplesPerPixel, c.samples) << c.bits;
    EXPECT_EQ(info.PixelType, c.pixel_type) << c.bits;
    EXPECT_EQ(info.BitsPerSample[0], c.bits == 24 ? 8 : c.bits);
    EXPECT_EQ(info.BitsPerPixel, c.bits);
    // The image info takes 42 bytes; the one behind it keeps its fill.
    EXPECT_EQ(b[42], 0xAB);
  }
}

// The block's resolution is used because the file has none, and its 0 for the vertical direction
// counts as 300: 400 / 200 and 600 / 300 are both 2 inches.
TEST_F(FilterTest, LayoutFromTheFileStartsAtLeftAndTop) {
  MakeBlock(qz::app::kSettingsBlockSize);
  std::vector<std::uint8_t> b(54, 0);
  twain::put16(&b[50], 200);  // block resolution for a file without one
  twain::put16(&b[52], 0);    // "0 = 300"
  PutBlock(0, b);
  Send(qz::app::kFilterAction, qz::app::kActionReadSettings);
  // Last layout of the acquirer starts at 0,0; a file of 400 x 600 pixels
  // without resolution is 2 x 2 inches at the block's 200 and 300 dpi.
  WriteBmp(400, 600, 1, 0, 0);
  Send(qz::app::kFilterGet, DAT_IMAGELAYOUT);
  TW_IMAGELAYOUT l;
  twain::unpack(Block(28).data(), &l);
  EXPECT_EQ(l.Frame.Right.Whole, 2);
  EXPECT_EQ(l.Frame.Bottom.Whole, 2);
  // Leaves room for a conversion remainder of less than 10/65536 inch.
  EXPECT_LT(l.Frame.Bottom.Frac, 10u);
}

// The filter gets the same answer whether or not data was written, so only the block tells the
// difference. In 20 bytes the 42 of an image info do not fit, and nothing of it may appear; the 6
// of the pending count do.
TEST_F(FilterTest, TooSmallOrMissingBlockAnswersNothing) {
  WriteBmp(100, 50, 8, 11811, 11811);
  EXPECT_EQ(Send(qz::app::kFilterGet, DAT_IMAGEINFO), 0x12345u);  // no block at all
  MakeBlock(20);
  EXPECT_EQ(Send(qz::app::kFilterGet, DAT_IMAGEINFO), 0x12345u);
  EXPECT_EQ(Send(qz::app::kFilterGet, DAT_PENDINGXFERS), 0x12345u);  // 6 bytes fit
  std::vector<std::uint8_t> b = Block(20);
  EXPECT_EQ(b[0], 0);
  // Bytes 6 to 19 keep the fill, so the refused image info did not leave even a part behind.
  EXPECT_EQ(b[6], 0xAB);
  EXPECT_EQ(b[19], 0xAB);
}

// A second start while the filter is active must not enable the source again, hence exactly one
// ENABLEDS in the log. The offer state goes to 5 with an offered page and back to 4 when the next
// page is asked for and none is pending.
TEST_F(FilterTest, StartOnceAndNextPageWithNothingPending) {
  frame_->ReleaseHold();  // not active yet: nothing happens
  EXPECT_TRUE(fm_.calls.empty());
  Send(qz::app::kFilterAction, qz::app::kActionStart);
  Send(qz::app::kFilterAction, qz::app::kActionStart);
  EXPECT_TRUE(frame_->filter_active());
  int enables = 0;
  for (const std::string& c : fm_.log()) enables += c == "S:UI/ENABLEDS";
  EXPECT_EQ(enables, 1);
  frame_->OfferPage();
  EXPECT_EQ(frame_->offer_state(), 5);
  Send(qz::app::kFilterAction, qz::app::kActionNextPage);
  EXPECT_EQ(frame_->offer_state(), 4);
}

// A close request that arrives inside a native transfer is only noted, because the acquirer is
// still on the call stack. It has to be carried out once the transfer returns, whether the page is
// done, cancelled or failed.
TEST_F(FilterTest, CloseDuringATransferWaitsForItOnEveryWayOut) {
  struct Case {
    TW_UINT16 rc;
  } cases[] = {{TWRC_XFERDONE}, {TWRC_CANCEL}, {TWRC_FAILURE}};
  for (const Case& c : cases) {
    fake::Manager fm;
    fake::current() = &fm;
    CTWAINFilterFrame frame(dir_, fake::loader(), env_);
    ASSERT_TRUE(frame.Create(0, "QZ32", 10, 10));
    frame.SetScanFile(dir_ + "/scan.bmp");
    frame.SetHandoverFile(dir_ + "/handover.bmp");
    qz::ui::ScriptDialogService boxes;
    // Answers the message box whose text has "EXE failed", which would otherwise need a user.
    boxes.answer(qz::ui::IDOK, "EXE failed");
    qz::ui::set_dialog_service(&boxes);
    std::uint32_t action = qz::ui::RegisterWindowMessage(qz::app::kFilterAction);
    // Runs inside the fake's transfer. SendMessage returns after the frame has handled the close,
    // so the checks see a frame that has noted the request but still shows its window.
    fm.during_transfer = [&] {
      qz::ui::SendMessage(frame.handle(), action, qz::app::kActionClose, 0);
      EXPECT_TRUE(frame.close_requested());
      EXPECT_TRUE(frame.IsWindowVisible());
    };
    fm.bitmap = qz::ui::GlobalAlloc(64);
    fm.reply(0xFFFF, 0xFFFF, c.rc);
    frame.ReleaseHold();
    qz::ui::SendMessage(frame.handle(), action, qz::app::kActionStart, 0);
    ASSERT_EQ(frame.acquirer().state(), 4);
    fm.event_answer = MSG_XFERREADY;
    qz::ui::MSG msg;
    msg.hwnd = frame.handle();
    // The whole transfer runs within this call: the event is answered with MSG_XFERREADY, and the
    // hook above fires before it returns.
    frame.PreTranslateMessage(msg);
    EXPECT_FALSE(frame.close_requested()) << c.rc;
    EXPECT_FALSE(frame.transferring());
    // `boxes` is local to this pass, so the service must be unset before it goes.
    qz::ui::set_dialog_service(nullptr);
    // Set while `frame` still exists, so triplets from its destructor go to the fixture's manager.
    fake::current() = &fm_;
  }
}

// 33 bits need 5 bytes, padded to 8, so four rows take 32. With no image size in the header the
// length has to come from width and height; one computed without the padding would lose the end of
// the block, which holds the bottom-up bitmap's top rows.
TEST_F(FilterTest, PageInMemoryKeepsTheBottomRows) {
  // 1-bit, 33 pixels wide (8 bytes a padded row), 4 rows, no image size.
  const size_t size = 40 + 8 + 32;
  qz::ui::HGLOBAL h = qz::ui::GlobalAlloc(size);
  auto* p = static_cast<std::uint8_t*>(qz::ui::GlobalLock(h));
  twain::put32(p, 40);
  twain::put32(p + 4, 33);
  twain::put32(p + 8, 4);
  twain::put16(p + 12, 1);
  twain::put16(p + 14, 1);
  for (size_t i = 48; i < size; ++i) p[i] = static_cast<std::uint8_t>(i);
  qz::ui::GlobalUnlock(h);
  int live = qz::ui::global_live_handles();
  frame_->PageInMemory(h);
  // PageInMemory takes over the handle and frees it.
  EXPECT_EQ(qz::ui::global_live_handles(), live - 1);
  std::ifstream in(dir_ + "/handover.bmp", std::ios::binary);
  std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)), {});
  ASSERT_EQ(file.size(), 14u + 40 + 8 + 32);
  // The last pixel byte holds its own offset, 79, so finding it at the end proves that nothing was
  // cut off.
  EXPECT_EQ(file.back(), static_cast<unsigned char>(size - 1));
}

}  // namespace

namespace {

// The single-image page over the frame's scanner list.
class PageTest : public FilterTest {};

// Notes each WM_COMMAND before the normal handling, so tests can see what the page forwards.
struct MainWindow : qz::ui::Window {
  std::vector<std::pair<qz::ui::WPARAM, qz::ui::LPARAM>> commands;
  qz::ui::LRESULT WindowProc(std::uint32_t msg, qz::ui::WPARAM wp, qz::ui::LPARAM lp) override {
    if (msg == qz::ui::WM_COMMAND) commands.emplace_back(wp, lp);
    return qz::ui::Window::WindowProc(msg, wp, lp);
  }
};

// The windows nest as main, form, sheet, page. The page's buttons must reach the main window as
// commands that carry the form's handle, two levels above the page, and not the handle of the page
// or the sheet.
TEST_F(PageTest, ScannerChoiceAndForwardedButtons) {
  using qz::app::CImageFilePage;
  fm_.sources = {"fake:0", "a scanner name of 33 characters.."};
  MainWindow main;
  ASSERT_TRUE(main.Create(0, "main", 100, 100));
  qz::ui::Window form, sheet;
  ASSERT_TRUE(form.Create(main.handle(), "form", 50, 50));
  ASSERT_TRUE(sheet.Create(form.handle(), "sheet", 50, 50));
  CImageFilePage page(*frame_, main.handle());
  ASSERT_TRUE(page.CreateIndirect(sheet.handle()));
  qz::ui::SendMessage(page.handle(), qz::ui::WM_INITDIALOG, 0, 0);
  qz::ui::Control* combo = page.GetDlgItem(CImageFilePage::kScanner);
  EXPECT_EQ(combo->items.size(), 2u);
  EXPECT_EQ(combo->selection, 0);
  EXPECT_TRUE(page.GetDlgItem(CImageFilePage::kScan)->IsWindowEnabled());
  // The list opens wide enough for the longest name, here 33 characters, plus 20 for the edges.
  EXPECT_EQ(combo->dropped_width, 33 * CImageFilePage::kCharWidth + 16 + 4);
  fm_.calls.clear();
  combo->Select(1);
  // State 3: choosing a scanner opens that source but does not enable it.
  EXPECT_EQ(frame_->acquirer().state(), 3);
  EXPECT_EQ(twain::str32(frame_->acquirer().source_identity().ProductName), fm_.sources[1]);
  page.GetDlgItem(CImageFilePage::kOpenFile)->Click();
  page.GetDlgItem(CImageFilePage::kScan)->Click();
  ASSERT_EQ(main.commands.size(), 2u);
  EXPECT_EQ(main.commands[0], std::make_pair(qz::ui::WPARAM{191}, static_cast<qz::ui::LPARAM>(form.handle())));
  EXPECT_EQ(main.commands[1].first, 138u);
  qz::ui::SendMessage(page.handle(), qz::ui::WM_HELP, 0, 0);
  EXPECT_EQ(thread_.help_requests().back(), 0x20000u + 775);
}

// With an empty list there is nothing to scan from, so the button must stay disabled after the
// dialog's start.
TEST_F(PageTest, NoSourceLeavesScanDisabled) {
  fm_.sources.clear();
  qz::app::CImageFilePage page(*frame_, frame_->handle());
  ASSERT_TRUE(page.CreateIndirect(frame_->handle()));
  qz::ui::SendMessage(page.handle(), qz::ui::WM_INITDIALOG, 0, 0);
  EXPECT_TRUE(page.GetDlgItem(qz::app::CImageFilePage::kScanner)->items.empty());
  EXPECT_FALSE(page.GetDlgItem(qz::app::CImageFilePage::kScan)->IsWindowEnabled());
}

}  // namespace

namespace {

// Both templates give each control a rectangle (left, top, right, bottom)
// of its own inside the window: none empty, outside or over another.
TEST_F(PageTest, TemplatesPlaceEveryControlApart) {
  qz::app::CTwainFilterSettingsDialog settings(*frame_, frame_->handle());
  qz::app::CImageFilePage page(*frame_, frame_->handle());
  for (const qz::ui::DialogTemplate* t : {&settings.dialog_template(), &page.dialog_template()}) {
    SCOPED_TRACE(t->caption);
    for (size_t i = 0; i < t->controls.size(); ++i) {
      const qz::ui::Rect& r = t->controls[i].rect;
      EXPECT_FALSE(r.empty()) << t->controls[i].caption;
      EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= t->cx && r.bottom <= t->cy) << t->controls[i].caption;
      // Only earlier controls are compared, so each pair is checked once.
      for (size_t k = 0; k < i; ++k) {
        const qz::ui::Rect& o = t->controls[k].rect;
        // Right and bottom lie just outside a rectangle, so two controls that share an edge count
        // as apart.
        const bool apart = r.right <= o.left || o.right <= r.left || r.bottom <= o.top || o.bottom <= r.top;
        EXPECT_TRUE(apart) << t->controls[i].caption << " over " << t->controls[k].caption;
      }
    }
  }
}

}  // namespace
