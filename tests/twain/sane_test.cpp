// The manager over SANE's test backend, in a private configuration
// (dll.conf naming only "test"), checked against scanimage pixel for pixel.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "app/twain/twain_acquirer.h"
#include "platform/ui/dialog.h"

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

class SaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v scanimage >/dev/null && command -v convert >/dev/null") != 0)
      GTEST_SKIP() << "scanimage or ImageMagick missing";
    char tmpl[] = "/tmp/qztwain-saneXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    Configure("");
    setenv("SANE_CONFIG_DIR", dir_.c_str(), 1);
    setenv("QZ_TWAIN_DIR", QZ_TWAIN_LIB_DIR, 1);
  }
  void TearDown() override {
    if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  void Configure(const std::string& extra) {
    std::ofstream(dir_ + "/dll.conf") << "test\n";
    std::ofstream(dir_ + "/test.conf") << "number_of_devices 2\ntest-picture \"Grid\"\n" << extra;
  }
  // Runs a command in the private configuration (in its folder). Leaks of
  // SANE's backend are not looked for in these processes: it is unloaded
  // before they could be told from ours (the in-process tests look at ours).
  void Sh(const std::string& cmd) {
    std::system(("cd '" + dir_ + "' && ASAN_OPTIONS=detect_leaks=0 " + cmd + " 2>/dev/null").c_str());
  }
  // The same, giving its standard output.
  std::string Run(const std::string& cmd) {
    Sh(cmd + " > out.txt");
    return read_file(dir_ + "/out.txt");
  }
  // A scan whose read fails: the test backend then stops its reader thread
  // by an asynchronous cancel, which now and then lands inside malloc and
  // leaves the thread's arena locked, so the thread's own exit (and the
  // join in sane_cancel) waits forever. Each try is bounded; a try killed
  // by the bound (no output) is made again, up to three times.
  std::string RunFailingRead(const std::string& cmd) {
    std::string out;
    for (int attempt = 0; attempt < 3 && out.empty(); ++attempt) out = Run("timeout -k 2 20 " + cmd);
    return out;
  }
  std::string dir_;
};

TEST_F(SaneTest, ListsTheTestDevices) { EXPECT_EQ(Run(QZTWAIN_PATH " list"), "test:0\ntest:1\n"); }

TEST_F(SaneTest, PagesEqualScanimagesPixelForPixel) {
  struct Case {
    const char* type;
    const char* res;
    const char* scanimage;
    const char* format;
    const char* memory;
  } cases[] = {{"0", "300", "--depth 1", "pbm", ""},
               {"0", "300", "--depth 1", "pbm", " --memory"},
               {"1", "150", "--mode Gray", "pgm", ""},
               {"2", "150", "--mode Color", "ppm", " --memory"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + c.memory);
    EXPECT_EQ(Run(std::string(QZTWAIN_PATH " scan test:0 ours.bmp --res ") + c.res + " --type " + c.type + c.memory),
              "pages=1\n");
    Sh(std::string("scanimage -d test:0 --resolution ") + c.res + " " + c.scanimage + " > peer.pnm");
    Sh(std::string("convert ours.bmp ") + c.format + ":ours.pnm");
    // The same raster: the PNM headers differ only in comments.
    std::string ours = Run("pnmtopnm ours.pnm"), peer = Run("pnmtopnm peer.pnm");
    ASSERT_GT(peer.size(), 1000u);
    EXPECT_TRUE(ours == peer);
    if (c.type[0] == '0') {
      EXPECT_EQ(ours.compare(0, 12, "P4\n944 1181\n"), 0);
    }
  }
}

TEST_F(SaneTest, FeederRunsDryAfterTenPages) {
  EXPECT_EQ(Run(QZTWAIN_PATH " scan test:0 f.bmp --res 75 --feeder 20"), "pages=10\n");
  EXPECT_EQ(access((dir_ + "/f-10.bmp").c_str(), F_OK), 0);
  EXPECT_EQ(Run(QZTWAIN_PATH " scan test:0 g.bmp --res 75 --feeder 3"), "pages=3\n");
}

TEST_F(SaneTest, StatusesOfAReadBecomeCancelOrConditionCodes) {
  struct Case {
    const char* status;
    const char* expect;
  } cases[] = {{"SANE_STATUS_CANCELLED", "result -3\n"},
               {"SANE_STATUS_JAMMED", "error 10: TWCC_OPERATIONERROR\n"},
               {"SANE_STATUS_IO_ERROR", "error 10: TWCC_OPERATIONERROR\n"},
               {"SANE_STATUS_NO_MEM", "error 7: TWCC_LOWMEMORY\n"},
               {"SANE_STATUS_ACCESS_DENIED", "error 6: TWCC_BUMMER\n"}};
  for (const Case& c : cases) {
    Configure(std::string("read-status-code \"") + c.status + "\"\n");
    EXPECT_EQ(RunFailingRead(QZTWAIN_PATH " scan test:1 x.bmp --res 75"), c.expect) << c.status;
  }
}

// A program that never chose a source opens the default one (the first
// device), as the manager's MSG_GETDEFAULT names it.
TEST_F(SaneTest, AnUnnamedSourceOpensTheDefault) {
  qz::ui::UiThread thread;
  qz::ui::Window frame;
  frame.Create(0, "frame", 10, 10, false);
  qz::app::CTwainAcquirer acq;
  ASSERT_TRUE(acq.OpenSource(frame.handle())) << acq.error_text();
  EXPECT_STREQ(acq.source_identity().ProductName, "test:0");
  EXPECT_TRUE(acq.Unload(frame.handle()));
}

// In process: the acquirer's states around a feeder batch. (A cancel in
// process can hang in the test backend's reader; qztwain covers it.)
TEST_F(SaneTest, AcquirerStatesAroundAFeederBatch) {
  qz::ui::UiThread thread;
  qz::ui::Window frame;
  frame.Create(0, "frame", 10, 10, false);
  struct Run {
    qz::app::CTwainAcquirer acq;
    int pages = 0, last = 1;
  } run;
  thread.SetMessageHook([&](qz::ui::MSG& m, void*) { return run.acq.ProcessEvent(m) ? 1 : 0; }, nullptr);
  run.acq.SetTransferReadyCallback(
      [](void* arg) {
        auto* r = static_cast<Run*>(arg);
        r->last = r->acq.TransferToFile("");
        if (r->last == 1) ++r->pages;
        return r->last == 1 ? 1 : 0;
      },
      &run);
  int def;
  auto sources = run.acq.ListSources(frame.handle(), &def);
  ASSERT_EQ(sources.size(), 2u);
  ASSERT_TRUE(run.acq.MoveTo(2, frame.handle()));
  ASSERT_TRUE(run.acq.OpenNamedSource(sources[0]));
  ASSERT_TRUE(run.acq.SetPageCount(100));
  ASSERT_TRUE(run.acq.SetOneValue(ICAP_XRESOLUTION, TWTY_FIX32, 50));
  ASSERT_TRUE(run.acq.EnableWithoutInterface(frame.handle()));
  thread.PumpPending();
  EXPECT_EQ(run.pages, 10);
  EXPECT_EQ(run.acq.state(), 4);  // pending count 0: back to enabled
  TW_PENDINGXFERS px;
  px.Count = 99;
  EXPECT_TRUE(run.acq.PendingCount(&px));
  EXPECT_EQ(px.Count, 0);
  EXPECT_TRUE(run.acq.Unload(frame.handle()));
}

}  // namespace

namespace {

// The source's own dialog: Scan with the settings typed into it, or Cancel
// (a close request).
TEST_F(SaneTest, SourceDialogScansWithItsSettingsOrAsksToClose) {
  qz::ui::UiThread thread;
  qz::ui::Window frame;
  frame.Create(0, "frame", 10, 10, false);
  qz::app::CTwainAcquirer acq;
  thread.SetMessageHook([&](qz::ui::MSG& m, void*) { return acq.ProcessEvent(m) ? 1 : 0; }, nullptr);
  struct Run {
    qz::app::CTwainAcquirer* acq;
    int pages = 0, closes = 0;
  } run{&acq};
  acq.SetTransferReadyCallback(
      [](void* arg) {
        auto* r = static_cast<Run*>(arg);
        if (r->acq->TransferToFile("") == 1) ++r->pages;
        return 0;
      },
      &run);
  acq.SetCloseRequestCallback([](void* arg) { return ++static_cast<Run*>(arg)->closes; }, &run);
  bool click = true;
  // The user: types 75 dpi, picks grey and presses Scan (or nothing: the
  // dialog ends as Cancel).
  thread.SetIdleSource([&] {
    if (!click) return false;
    for (qz::ui::HWND h : thread.windows()) {
      auto* w = thread.window(h);
      if (!w || w->kind() != "dialog" || w->text() != "test:0") continue;
      auto* d = static_cast<qz::ui::Dialog*>(w);
      d->GetDlgItem(3011)->SetText("75");
      d->GetDlgItem(3012)->Select(1);
      d->GetDlgItem(qz::ui::IDOK)->Click();
      click = false;
      return true;
    }
    return false;
  });
  TW_IDENTITY id;
  twain::set_str32(id.ProductName, "test:0");
  ASSERT_TRUE(acq.MoveTo(2, frame.handle()));
  ASSERT_TRUE(acq.OpenNamedSource(id));
  ASSERT_TRUE(acq.EnableWithInterface(frame.handle()));
  thread.PumpPending();
  EXPECT_EQ(run.pages, 1);
  EXPECT_EQ(acq.last_image_info().PixelType, TWPT_GRAY);
  EXPECT_EQ(acq.last_image_info().XResolution.Whole, 75);
  EXPECT_EQ(acq.last_image_info().ImageWidth, 236);  // 80 mm at 75 dpi

  ASSERT_TRUE(acq.MoveTo(3, frame.handle()));
  ASSERT_TRUE(acq.EnableWithInterface(frame.handle()));  // nobody clicks: Cancel
  thread.PumpPending();
  EXPECT_EQ(run.closes, 1);
  EXPECT_EQ(acq.state(), 2);
  EXPECT_EQ(run.pages, 1);
}

}  // namespace
