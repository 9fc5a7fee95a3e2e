/*
 * Runs small bodies through framed() and checks what the frame leaves behind: the return value,
 * the session owner, the allocation id, the working headers, the deadline and the held images.
 * Nesting is provoked through messages: collect() is installed as the callback, a body sends a
 * level 3 text, and on_text then calls back into the library while the outer export is still
 * running. Texts and levels land in globals that the fixture resets, so a test reads them after
 * the call. The later tests cover initialization, shutdown and the marker file, which work on the
 * same slot table and message path.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kit/frame_fixture.h"
#include "lib/base/clock.h"
#include "lib/image/io/image_table.h"
#include "lib/base/memory.h"
#include "lib/base/messages.h"
#include "lib/base/options.h"
#include "lib/frame/session.h"
#include "lib/base/tb_exception.h"
#include "lib/frame/working_image.h"

namespace qz::test {
namespace {

// texts and levels grow together, one entry per message, so the same index in both describes one
// message.
std::vector<std::string> texts;
std::vector<int> levels;
// A plain function pointer, so the lambdas assigned to it can't capture; they reach library state
// through globals.
int16_t (*on_text)(int16_t, const char*) = nullptr;
int16_t collect(int16_t level, const char* text) {
  texts.push_back(text);
  levels.push_back(level);
  return on_text ? on_text(level, text) : 0;
}

class FrameTest : public LibraryTest {
 protected:
  // The message globals outlive a test, so they are cleared here; otherwise an earlier test's hook
  // or texts would show up in the next one.
  void SetUp() override {
    LibraryTest::SetUp();
    texts.clear();
    levels.clear();
    on_text = nullptr;
  }
  void TearDown() override {
    // Drops the hook before the base teardown, so that a message sent from there can't run a
    // finished test's code.
    on_text = nullptr;
    LibraryTest::TearDown();
  }
};

// An export called from a message callback runs nested: it neither claims
// nor tears down, and leaves the allocation id as it found it.
TEST_F(FrameTest, NestedExportDoesNotTearDown) {
  MsgFctn(-1, collect);
  on_text = [](int16_t level, const char*) -> int16_t {
    // Reacting to level 3 alone keeps the level 1 text sent below from setting off the hook again.
    if (level == 3) {
      EXPECT_EQ(session_owner(), call::ImageStat);
      EXPECT_EQ(MsgSend(1, "nested"), 0);
      EXPECT_EQ(session_owner(), call::ImageStat);
    }
    return 0;
  };
  void* kept = nullptr;
  int16_t r = framed(call::ImageStat, [] {}, [&] {
    mem_set_id(kWorkId);
    kept = QZ_ALLOC(64);
    msg_level3("outer");
    // The block allocated before the nested call is still alive.
    EXPECT_EQ(mem_block_size(kept), 64);
    EXPECT_EQ(mem_current_id(), kWorkId);
    return 5;
  });
  EXPECT_EQ(r, 5);
  EXPECT_EQ(session_owner(), 0);
  // The body never frees its 64 bytes; the outer export's teardown does, once the nested one has
  // left them alone.
  EXPECT_EQ(work_blocks(), 0u);
}

// A nested export that swaps the working headers, changes them and moves the
// allocation id leaves all three as the outer export had them.
TEST_F(FrameTest, NestedExportRestoresTheWorkingImageAndAllocationId) {
  MsgFctn(-1, collect);
  on_text = [](int16_t level, const char*) -> int16_t {
    if (level != 3) return 0;
    int16_t r = framed(call::ImageFlip, [] {}, [] {
      // After this swap the nested current header is the outer spare one, and the reverse. The 77
      // written below therefore lands in the width of the outer current header, which must read 6
      // again after the return.
      swap_working_images();
      current_image->height = 99;
      spare_image->width = 77;
      mem_set_id(kHeldId);
      return 0;
    });
    EXPECT_EQ(r, 0);
    return 0;
  };
  int16_t r = framed(call::ImageStat, [] {}, [] {
    mem_set_id(kWorkId);
    swap_working_images();  // the outer call works on header b
    BitmapHeader* before_current = current_image;
    BitmapHeader* before_spare = spare_image;
    current_image->height = 5;
    current_image->width = 6;
    spare_image->height = 0;
    spare_image->width = 0;
    msg_level3("outer");
    EXPECT_EQ(current_image, before_current);
    EXPECT_EQ(spare_image, before_spare);
    EXPECT_EQ(current_image->height, 5u);
    EXPECT_EQ(current_image->width, 6u);
    EXPECT_EQ(spare_image->width, 0u);
    EXPECT_EQ(mem_current_id(), kWorkId);
    EXPECT_EQ(session_owner(), call::ImageStat);
    return 0;
  });
  EXPECT_EQ(r, 0);
  // The outer body ended on header b, so this shows that the end of the outermost export puts
  // header a back.
  EXPECT_EQ(current_image, &working_header_a());
}

// A jump inside a nested export fails the outer export.
TEST_F(FrameTest, NestedFailureFailsTheOuterExport) {
  MsgFctn(-1, collect);
  on_text = [](int16_t level, const char*) -> int16_t {
    if (level == 3) {
      // The nested export answers -1 and control comes back here normally; the failure stays
      // pending until the outer body reaches check_abort(), which doesn't return.
      EXPECT_EQ(MsgSend(42, "bad level"), -1);
    }
    return 0;
  };
  bool finished = false;
  int16_t r = framed(call::ImageStat, [] {}, [&] {
    msg_level3("outer");
    check_abort();
    finished = true;
    return 0;
  });
  EXPECT_EQ(r, -1);
  EXPECT_FALSE(finished);
  EXPECT_EQ(session_owner(), 0);
  EXPECT_EQ(abort_code(), 0);
}

TEST_F(FrameTest, BadHandlesAre4005) {
  for (int h : {1000, -1, 0, 999}) {
    // Cleared on each pass, so a 4005 left by the previous handle can't satisfy the check.
    set_last_error(0);
    EXPECT_EQ(check_handle(h, call::ImageStat), -1) << h;
    EXPECT_EQ(TbError(), 4005) << h;
  }
}

// QZTIME with an injected clock: the deadline passes at the first check
// point after the time is up, and the next export runs without one.
TEST_F(FrameTest, ProcessingDeadlineFromQzTime) {
  uint64_t now = 1'000'000;
  set_clock([&] { return now; });
  int checks = 0;
  int16_t r = framed(call::ImageStat, [] {}, [&] {
    apply_call_options("QZTIME=1");
    deadline_set_from_options();
    // The loop has no exit of its own and ends by the jump out of a check. One second is 1000
    // ticks: the checks at +0 to +900 pass, which makes ten, and the one at +1000 fails the
    // export.
    for (;;) {
      yield_check();
      check_abort();
      ++checks;
      now += 100;
    }
    return 0;
  });
  EXPECT_EQ(r, -1);
  EXPECT_EQ(checks, 10);
  EXPECT_FALSE(deadline_active());
  r = framed(call::ImageStat, [] {}, [&] {
    // Far beyond the old deadline, so a return of 0 proves that it did not carry over.
    now += 1'000'000;
    yield_check();
    check_abort();
    return 0;
  });
  EXPECT_EQ(r, 0);
}

TEST_F(FrameTest, DeadlineDoesNotWrapOnALargeClock) {
  // The low 32 bits are 0xFFFFFFFD, three ticks short of a wrap, so the 2000 tick deadline below
  // lies across it. At +1999 it has not passed, at +2000 it has.
  uint64_t now = 0xFFFF'FFFFull * 3;  // far past where a 32-bit tick wraps
  set_clock([&] { return now; });
  deadline_set(2);
  EXPECT_FALSE(deadline_passed());
  now += 1999;
  EXPECT_FALSE(deadline_passed());
  now += 1;
  EXPECT_TRUE(deadline_passed());
  deadline_set(0);  // "QZTIME=0": the first check raises the time limit
  EXPECT_TRUE(deadline_passed());
  // The deadline was set outside an export, so no frame clears it.
  deadline_clear();
}

// The exception's code becomes the last error, its text goes out at level 5, and the export
// returns -1.
TEST_F(FrameTest, TbexceptionBecomesTheLastError) {
  MsgFctn(-1, collect);
  int16_t r = framed(call::ImageStat, [] {}, []() -> int { throw TbException(4117, "no image"); });
  EXPECT_EQ(r, -1);
  EXPECT_EQ(TbError(), 4117);
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(), "no image");
  EXPECT_EQ(levels.back(), 5);
}

// Allocates both the record and its header under kKeepId, so that counting the blocks with that id
// shows whether both were freed. The caller's id is put back before returning.
ImageRecord* make_record() {
  int32_t old = mem_set_id(kKeepId);
  auto* r = static_cast<ImageRecord*>(QZ_ALLOC(sizeof(ImageRecord)));
  *r = ImageRecord{};
  r->bitmap = static_cast<BitmapHeader*>(QZ_ALLOC(sizeof(BitmapHeader)));
  *r->bitmap = BitmapHeader{};
  mem_set_id(old);
  return r;
}

TEST_F(FrameTest, TbDoneNamesAndFreesEveryImage) {
  MsgFctn(-1, collect);
  set_image_slot(3, make_record());
  set_image_slot(17, make_record());
  ASSERT_EQ(TbDone(), 0);
  std::vector<std::string> notices;
  // Keeps the level 2 notices, as other messages may be sent during the call. They are expected in
  // slot order, 3 before 17.
  for (size_t i = 0; i < texts.size(); ++i)
    if (levels[i] == 2) notices.push_back(texts[i]);
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0], "\nImage 3 will be freed by TbDone().");
  EXPECT_EQ(notices[1], "\nImage 17 will be freed by TbDone().");
  EXPECT_FALSE(valid_handle(3));
  EXPECT_FALSE(valid_handle(17));
  EXPECT_EQ(mem_count_blocks_with_id(kKeepId), 0u);
}

TEST_F(FrameTest, TbInitializeFreesHeldImagesAndSendsTheBanner) {
  MsgFctn(-1, collect);
  set_image_slot(5, make_record());
  ASSERT_EQ(TbInitialize("caller"), 0);
  EXPECT_FALSE(valid_handle(5));
  EXPECT_EQ(mem_count_blocks_with_id(kKeepId), 0u);
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(levels[0], 0);
  EXPECT_NE(texts[0].find("4.15"), std::string::npos);
}

// TbInitialize from a callback frees the idle images but leaves the one the
// running export has checked out, which goes back to its handle.
TEST_F(FrameTest, NestedTbInitializeLeavesTheCheckedOutImage) {
  const int16_t busy = BlankImage(40, 3, 300, 300);
  const int16_t idle = BlankImage(8, 1, 300, 300);
  ASSERT_GE(busy, 0);
  ASSERT_GE(idle, 0);
  MsgFctn(-1, collect);
  on_text = [](int16_t level, const char*) -> int16_t {
    if (level == 3) {
      EXPECT_EQ(TbInitialize("nested"), 0);
    }
    return 0;
  };
  int16_t r = framed(call::ImageFlip, [] {}, [&] {
    // While checked out, the image belongs to the running export, so the nested TbInitialize must
    // pass it over; check_in() then returns it to its handle.
    WorkingImageCheckout out(busy, 0);
    EXPECT_TRUE(out.ok());
    msg_level3("working");
    return out.check_in();
  });
  // The hook would run TbInitialize again on any later level 3 text, and by then the image is back
  // in its slot and would be freed.
  on_text = nullptr;
  EXPECT_EQ(r, 0);
  EXPECT_FALSE(valid_handle(idle));
  ASSERT_TRUE(valid_handle(busy));
  QzImageStat stat{};
  ASSERT_EQ(ImageStat(busy, &stat, 0), 0);
  EXPECT_EQ(stat.width, 40);
  EXPECT_EQ(stat.height, 3);
}

TEST_F(FrameTest, MarkerFileCollectsEveryLevel) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / "qz_marker_test";
  fs::create_directories(dir);
  fs::path old = fs::current_path();
  // The marker file is looked for in the current directory, so the test works in one of its own.
  fs::current_path(dir);
  { std::ofstream("qH3tRw9ZpLm2KcVx7NbYd4FsJgE") << "old contents"; }
  ASSERT_EQ(TbInitialize("x"), 0);
  MsgSend(7, "|seven");
  MsgShow(-1);
  std::stringstream s;
  s << std::ifstream("qH3tRw9ZpLm2KcVx7NbYd4FsJgE").rdbuf();
  // Leaves the directory before removing it, since some platforms refuse to delete the current
  // one. The file's text is already held in s.
  fs::current_path(old);
  fs::remove_all(dir);
  EXPECT_EQ(s.str().find("old contents"), std::string::npos);
  EXPECT_NE(s.str().find("4.15"), std::string::npos);
  EXPECT_NE(s.str().find("|seven"), std::string::npos);
}

}  // namespace
}  // namespace qz::test
