// System services: private temporaries, launching without a shell, global
// memory with a failing lock, dropped files, the printer context, events;
// the string table and bitmap resources with their placeholder.
#include "platform/ui/services.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "platform/ui/strings.h"
#include "ui_test_kit.h"

namespace qz::ui {
namespace {

TEST(Services, TemporariesOnlyInThePrivateDirectory) {
  // Kept as a copy of the path, to be checked again after the directory has been removed.
  const std::string dir = private_temp_dir();
  ASSERT_FALSE(dir.empty());
  struct stat st;
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The file is made together with its name, which keeps the second call with the same prefix from
  // returning the same one.
  std::string a = GetTempFileName("~tmp");
  std::string b = GetTempFileName("~tmp");
  EXPECT_NE(a, b);
  EXPECT_EQ(a.rfind(dir + "/~tmp", 0), 0u);
  EXPECT_TRUE(std::filesystem::exists(a));
  // A prefix with a path in it could lead out of the private directory, so it gives an empty name
  // and no file.
  EXPECT_EQ(GetTempFileName("../escape"), "");
  remove_private_temp_dir();
  EXPECT_FALSE(std::filesystem::exists(dir));
  EXPECT_FALSE(std::filesystem::exists(a));
  // A later use makes a fresh one.
  std::string again = private_temp_dir();
  EXPECT_NE(again, "");
  remove_private_temp_dir();
}

TEST(Services, LaunchingPassesWordsWithoutAShell) {
  std::vector<std::vector<std::string>> runs;
  // Stands in for starting programs: it records the words and returns a number above 0, which the
  // callers take as success.
  set_spawner([&](const std::vector<std::string>& argv) {
    runs.push_back(argv);
    return 1234;
  });
  EXPECT_TRUE(ShellExecute("open", "mailto:sales@example.com"));
  // The program named in the line is replaced by the editor given. Everything after the first
  // blank stays one word, so the ";" and the blanks in the file name neither split it nor start a
  // second command.
  EXPECT_TRUE(WinExec("notepad.exe /tmp/report; rm -rf x.txt", "mousepad"));
  // Neither this verb nor the editor call without a replacement program may reach the spawner; the
  // recorded list below holds just the two runs before them.
  EXPECT_FALSE(ShellExecute("print", "x"));
  EXPECT_FALSE(WinExec("notepad.exe"));
  // The spawner refers to the local list of runs, so it must not stay set after the test.
  set_spawner(nullptr);
  EXPECT_EQ(runs, (std::vector<std::vector<std::string>>{
                      {"xdg-open", "mailto:sales@example.com"},
                      {"mousepad", "/tmp/report; rm -rf x.txt"}}));
  // The real spawner runs a program by name, and fails for a missing one.
  EXPECT_GT(spawn_program({"true"}), 0);
  EXPECT_EQ(spawn_program({"/no/such/program-qz"}), 0);
}

TEST(Services, GlobalMemoryWithAFailingLock) {
  // Only the difference counts, so handles held elsewhere do not disturb the check at the end.
  int before = global_live_handles();
  HGLOBAL h = GlobalAlloc(40);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(GlobalSize(h), 40u);
  // The number picks which lock from now on fails: the first works, the second returns null, and
  // the third works again.
  global_fail_lock(2);
  EXPECT_NE(GlobalLock(h), nullptr);
  EXPECT_EQ(GlobalLock(h), nullptr);  // the planned failure
  EXPECT_NE(GlobalLock(h), nullptr);
  EXPECT_TRUE(GlobalUnlock(h));
  // Success is 0 and failure returns the handle itself, so freeing it a second time gives h back.
  EXPECT_EQ(GlobalFree(h), 0u);
  EXPECT_EQ(GlobalFree(h), h);
  EXPECT_EQ(GlobalLock(h), nullptr);
  EXPECT_EQ(global_live_handles(), before);
}

TEST(Services, DroppedFilesAreCutToTheBuffer) {
  HDROP d = make_drop({"/scans/page1.tif", "/scans/p2.tif"});
  // The index 0xFFFFFFFF asks for the number of files, not for a name.
  EXPECT_EQ(DragQueryFile(d, 0xFFFFFFFF, nullptr, 0), 2u);
  // Without a buffer the call gives the length of the name less its closing zero:
  // "/scans/page1.tif" has 16 characters. A buffer of 8 then holds 7 of them.
  EXPECT_EQ(DragQueryFile(d, 0, nullptr, 0), 16u);
  char small[8];
  EXPECT_EQ(DragQueryFile(d, 0, small, sizeof small), 7u);
  EXPECT_STREQ(small, "/scans/");
  EXPECT_EQ(DragQueryFile(d, 5, small, sizeof small), 0u);
  DragFinish(d);
  // A finished drop no longer has any files, so the count is 0.
  EXPECT_EQ(DragQueryFile(d, 0xFFFFFFFF, nullptr, 0), 0u);
}

TEST(Services, PrinterPagesAt300Dpi) {
  // The block below ends the printer context before the count is compared, so its pages and
  // drawing contexts must all be released by then.
  int live = gdi::gdi_live_objects();
  {
    PrinterContext p;
    // A letter page of 8.5 by 11 inches at 300 dots per inch: 8.5 x 300 = 2550 and 11 x 300 =
    // 3300.
    EXPECT_EQ(p.page_width(), 2550);
    EXPECT_EQ(p.page_height(), 3300);
    EXPECT_FALSE(p.StartPage());  // no document
    ASSERT_TRUE(p.StartDoc("report"));
    gdi::GdiDc dc = p.StartPage();
    ASSERT_TRUE(dc);
    gdi::PatBlt(dc, 300, 300, 10, 10, gdi::BLACKNESS);  // one inch in
    // The refusal changes nothing: the page can still be ended and a second one started before the
    // document closes.
    EXPECT_FALSE(p.EndDoc());  // a page is open
    EXPECT_TRUE(p.EndPage());
    ASSERT_TRUE(p.StartPage());
    EXPECT_TRUE(p.EndPage());
    EXPECT_TRUE(p.EndDoc());
    ASSERT_EQ(p.pages().size(), 2u);
    // 0 is black and 1 is white. The square covers 300 to 309, so 305 lies inside and 299 just
    // outside; the second page is white at the same place because each page starts blank.
    EXPECT_EQ(gdi::gdi_test_pixel(p.pages()[0], 305, 305), 0);
    EXPECT_EQ(gdi::gdi_test_pixel(p.pages()[0], 299, 305), 1);
    EXPECT_EQ(gdi::gdi_test_pixel(p.pages()[1], 305, 305), 1);
  }
  EXPECT_EQ(gdi::gdi_live_objects(), live);
}

TEST(Services, EventsAndCriticalSections) {
  // The flag chooses manual reset. Both events start unset, so the first short wait runs out and
  // returns false.
  Event manual(true), automatic(false);
  EXPECT_FALSE(automatic.Wait(1));
  CriticalSection cs;
  int counter = 0;
  std::thread worker([&] {
    for (int i = 0; i < 1000; ++i) {
      cs.Enter();
      ++counter;
      cs.Leave();
    }
    // Set only after the loop, so a wait that succeeds also means the counting is over.
    automatic.Set();
    manual.Set();
  });
  EXPECT_TRUE(automatic.Wait(5000));
  EXPECT_FALSE(automatic.Wait(1));  // reset by the wait
  EXPECT_TRUE(manual.Wait(5000));
  EXPECT_TRUE(manual.Wait(1));  // stays set
  worker.join();
  // The second Enter on the same thread must not block, and each Enter needs its own Leave.
  cs.Enter();
  cs.Enter();  // re-entrant on one thread
  EXPECT_EQ(counter, 1000);
  cs.Leave();
  cs.Leave();
}

TEST(Strings, TableTextsAndCutting) {
  EXPECT_STREQ(string_resource(534), "Cannot rewind the tips file.");
  EXPECT_STREQ(string_resource(714), "TIFF Files (*.tif)|*.tif||");
  EXPECT_STREQ(string_resource(2012), "4.27");
  // An unknown number gives null here, while LoadString below returns 0 and leaves an empty string
  // in the buffer.
  EXPECT_EQ(string_resource(9999), nullptr);
  char buf[6];
  // Six bytes hold five characters and the closing zero, so the text is cut to "Untit".
  EXPECT_EQ(LoadString(128, buf, sizeof buf), 5u);
  EXPECT_STREQ(buf, "Untit");
  EXPECT_EQ(LoadString(9999, buf, sizeof buf), 0u);
  EXPECT_STREQ(buf, "");
}

TEST(Strings, BitmapFromFileOrLabelledPlaceholder) {
  testing::TempDir dir;
  testing::write_file(dir.file("7.pbm"), "P1\n# two by two\n3 2\n1 0 0\n0 0 1\n");
  // Starts as true, so that false afterwards can only have been set by the call.
  bool placeholder = true;
  // The 48 by 48 is used only for a placeholder. The file's own 3 by 2 pixels decide the real
  // bitmap, which is why x = 3 below is already outside and gives -1.
  gdi::GdiBitmap b = load_bitmap_resource(dir.path(), 7, 48, 48, &placeholder);
  ASSERT_TRUE(b);
  EXPECT_FALSE(placeholder);
  EXPECT_EQ(gdi::gdi_test_pixel(b, 0, 0), 0);  // PBM 1 is black
  EXPECT_EQ(gdi::gdi_test_pixel(b, 1, 0), 1);
  EXPECT_EQ(gdi::gdi_test_pixel(b, 2, 1), 0);
  EXPECT_EQ(gdi::gdi_test_pixel(b, 3, 0), -1);
  gdi::DeleteObject(b);
  // The width is far too large and no pixels follow, so the file is refused and a 20 by 12
  // placeholder is drawn with the number 8 as its label.
  testing::write_file(dir.file("8.pbm"), "P1\n99999 2\n");
  gdi::GdiBitmap p = load_bitmap_resource(dir.path(), 8, 20, 12, &placeholder);
  ASSERT_TRUE(p);
  EXPECT_TRUE(placeholder);
  EXPECT_EQ(gdi::gdi_test_pixel(p, 0, 0), 0);    // frame
  EXPECT_EQ(gdi::gdi_test_pixel(p, 19, 11), 0);
  EXPECT_EQ(gdi::gdi_test_pixel(p, 1, 1), 1);
  EXPECT_EQ(gdi::gdi_test_pixel(p, 2, 2), 0);    // the 8's top row
  EXPECT_EQ(gdi::gdi_test_pixel(p, 3, 3), 1);    // the 8's hollow
  gdi::DeleteObject(p);
}

TEST(Strings, ShippedBitmapsReadAlikeRawAndPlain) {
  // Each bitmap of the program's resources, and the raw copy netpbm makes of
  // it, read into the same pixels.
  const std::string resources = QZ_SOURCE_DIR "/app/resources";
  // Only the last command decides the status: command -v succeeds when the program is in the path.
  bool have_netpbm = std::system("pnmtopnm </dev/null >/dev/null 2>&1; command -v pnmtopnm >/dev/null") == 0;
  testing::TempDir raw;
  for (std::uint32_t id : {163u, 251u, 253u, 769u}) {
    SCOPED_TRACE(id);
    bool placeholder = true;
    gdi::GdiBitmap plain = load_bitmap_resource(resources, id, 8, 8, &placeholder);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(placeholder);
    if (have_netpbm) {
      std::string cmd = "pnmtopnm '" + resources + "/" + std::to_string(id) + ".pbm' > '" +
                        raw.file(std::to_string(id) + ".pbm") + "'";
      ASSERT_EQ(std::system(cmd.c_str()), 0);
      // Makes sure the copy really is in the packed form; otherwise the comparison would test the
      // plain reader against itself.
      ASSERT_EQ(testing::read_file(raw.file(std::to_string(id) + ".pbm")).substr(0, 2), "P4");
      gdi::GdiBitmap packed = load_bitmap_resource(raw.path(), id, 8, 8, &placeholder);
      ASSERT_TRUE(packed);
      EXPECT_FALSE(placeholder);
      int differ = 0, black = 0;
      // Places outside a bitmap read as -1, so within this range a difference in size counts as a
      // difference too. The count of black pixels guards against two bitmaps that agree only
      // because both are blank.
      for (int y = 0; y < 70; ++y)
        for (int x = 0; x < 70; ++x) {
          differ += gdi::gdi_test_pixel(plain, x, y) != gdi::gdi_test_pixel(packed, x, y);
          black += gdi::gdi_test_pixel(plain, x, y) == 0;
        }
      EXPECT_EQ(differ, 0);
      EXPECT_GT(black, 10);
      gdi::DeleteObject(packed);
    }
    gdi::DeleteObject(plain);
  }
  // Skipped only at the end, so the plain files have been checked even without netpbm.
  if (!have_netpbm) GTEST_SKIP() << "netpbm not installed: raw copies not checked";
}

}  // namespace
}  // namespace qz::ui
