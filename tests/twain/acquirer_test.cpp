// The acquirer against the scripted manager: state walks triplet by
// triplet, condition codes, transfers and their failures, conversions.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "fake_manager.h"

namespace {

using qz::app::CTwainAcquirer;
using Log = std::vector<std::string>;

// Each test drives a real CTwainAcquirer whose loader hands it the fake entry point, so every
// triplet it sends lands in fm_ and can be read back from its log. The tests script a reply, run
// one acquirer call, then compare state, error and log. States count one below the TWAIN
// standard's: 1 library loaded, 2 manager open, 3 source open, 4 enabled, 5 transfer ready, 6
// transferring.
class AcquirerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qztwain-fakeXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // An empty file is enough, since the fake loader takes any path; but the file must exist, as
    // the test with the "/none" directory stops at state 0.
    std::ofstream(dir_ + "/libqztwain.so") << "";
    fake::current() = &fm_;
    acq_ = std::make_unique<CTwainAcquirer>(dir_, fake::loader(&paths_));
    TW_IDENTITY id;
    twain::set_str32(id.ProductName, "fake:0");
    acq_->SetSourceIdentity(id);
  }
  void TearDown() override {
    // The acquirer goes first, while the fake is still current: a triplet sent from its destructor
    // reaches fake::entry, which uses the pointer unchecked.
    acq_.reset();
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    fake::current() = nullptr;
    // Holds for every test of the fixture: a page block handed to the acquirer must have been
    // freed by now.
    EXPECT_EQ(qz::ui::global_live_handles(), live_at_start_);
  }
  // A transfer ready: up to state 4, then the source's event.
  void ReadyForTransfer() {
    // Enable walks to state 4, and the event answered with MSG_XFERREADY lifts it to 5. The answer
    // is then put back, so that later events are not the source's, and the log is cleared so a
    // test sees only the triplets of its own transfer.
    ASSERT_TRUE(acq_->Enable(7));
    fm_.event_answer = MSG_XFERREADY;
    acq_->ProcessEvent(qz::ui::MSG{});
    fm_.event_answer = MSG_NULL;
    ASSERT_EQ(acq_->state(), 5);
    fm_.calls.clear();
  }
  // Builds the block a native transfer hands over: a 40-byte header, 8 bytes of two-colour palette
  // and `extra` bytes of pixels, one plane of one bit. `image_size` is only what the header claims
  // and may differ from `extra`. The caller puts the handle in fm_.bitmap; freeing it is then the
  // acquirer's task.
  qz::ui::HGLOBAL MakeBitmap(int width, int height, std::uint32_t image_size, size_t extra) {
    size_t size = 40 + 8 + extra;
    qz::ui::HGLOBAL h = qz::ui::GlobalAlloc(size);
    auto* p = static_cast<std::uint8_t*>(qz::ui::GlobalLock(h));
    twain::put32(p, 40);
    twain::put32(p + 4, static_cast<std::uint32_t>(width));
    twain::put32(p + 8, static_cast<std::uint32_t>(height));
    twain::put16(p + 12, 1);
    twain::put16(p + 14, 1);
    twain::put32(p + 20, image_size);
    // Every pixel byte holds the low byte of its own offset, so a shifted copy would show.
    for (size_t i = 48; i < size; ++i) p[i] = static_cast<std::uint8_t>(i);
    qz::ui::GlobalUnlock(h);
    return h;
  }
  // Read when the fixture is constructed, before SetUp can allocate anything.
  int live_at_start_ = qz::ui::global_live_handles();
  std::string dir_;
  // The loader keeps a pointer to this list, so it is declared before acq_ and outlives it.
  std::vector<std::string> paths_;
  fake::Manager fm_;
  std::unique_ptr<CTwainAcquirer> acq_;
};

// From state 0 a move to 0 sends nothing. The way up and the way down are then compared as whole
// logs, so an extra, missing or swapped triplet fails the test.
TEST_F(AcquirerTest, WalksUpAndDownOneTripletAtATime) {
  EXPECT_TRUE(acq_->MoveTo(0, 7));
  EXPECT_TRUE(fm_.calls.empty());
  ASSERT_TRUE(acq_->Enable(7));
  EXPECT_EQ(paths_, Log{dir_ + "/libqztwain.so"});
  EXPECT_EQ(fm_.log(), (Log{"M:PARENT/OPENDSM", "M:IDENTITY/OPENDS", "S:CAPABILITY/SET", "S:UI/ENABLEDS"}));
  fm_.event_answer = MSG_XFERREADY;
  EXPECT_TRUE(acq_->ProcessEvent(qz::ui::MSG{}));
  fm_.calls.clear();
  ASSERT_EQ(acq_->state(), 5);
  fm_.bitmap = MakeBitmap(8, 1, 4, 4);
  // Two more pages wait after a successful ENDXFER, which is why the way down below needs a RESET.
  fm_.pending_after_end = 2;
  // A stuck transfer (state 6: ENDXFER refused once) walks down by ending
  // it first, then resetting, disabling, closing.
  fm_.reply(DAT_PENDINGXFERS, MSG_ENDXFER, TWRC_FAILURE);
  // Replies are used in order and the last one stays: the first ENDXFER is refused, each later one
  // succeeds.
  fm_.reply(DAT_PENDINGXFERS, MSG_ENDXFER, TWRC_SUCCESS);
  // The page itself arrived, so the result is 1 although the refused ENDXFER leaves the acquirer
  // in state 6.
  EXPECT_EQ(acq_->TransferToFile(""), 1);
  EXPECT_EQ(acq_->state(), 6);
  fm_.calls.clear();
  EXPECT_TRUE(acq_->MoveTo(0, 7));
  EXPECT_EQ(fm_.log(), (Log{"S:PENDING/ENDXFER", "S:PENDING/RESET", "S:UI/DISABLEDS", "M:IDENTITY/CLOSEDS",
                            "M:PARENT/CLOSEDSM"}));
  EXPECT_EQ(acq_->state(), 0);
}

// The state after a failure is the last one reached: a refused OPENDSM leaves 1 (library loaded),
// a refused OPENDS leaves 2 (manager open). Each case has its own manager and acquirer, so no
// reply or state carries over.
TEST_F(AcquirerTest, FailedStepsStopTheWalkWithTheirTexts) {
  struct Case {
    TW_UINT16 dat, msg;
    int state, code;
    const char* text;
  } cases[] = {{DAT_PARENT, MSG_OPENDSM, 1, 3, "Cannot open SourceManager."},
               {DAT_IDENTITY, MSG_OPENDS, 2, 5, "Cannot open Data Source."}};
  for (const Case& c : cases) {
    fake::Manager fm;
    fake::current() = &fm;
    // Declared after fm, so it is destroyed first, while the current manager still exists.
    CTwainAcquirer acq(dir_, fake::loader());
    fm.reply(c.dat, c.msg, TWRC_FAILURE);
    EXPECT_FALSE(acq.Enable(7));
    EXPECT_EQ(acq.state(), c.state);
    EXPECT_EQ(acq.error_code(), c.code);
    EXPECT_EQ(acq.error_text(), c.text);
  }
  // The last case's manager is gone, so the pointer must be set again before anything else sends a
  // triplet.
  fake::current() = &fm_;
  CTwainAcquirer missing(dir_ + "/none", fake::loader());
  EXPECT_FALSE(missing.Enable(7));
  EXPECT_EQ(missing.state(), 0);
  EXPECT_EQ(missing.error_text(), "Cannot load SourceManager.");
  // Without an open source the call fails with a text of its own, which replaces the loader's.
  EXPECT_EQ(missing.SourceCall(DG_CONTROL, DAT_STATUS, MSG_GET, nullptr), TWRC_FAILURE);
  EXPECT_EQ(missing.error_text(), "Data source not open.");
}

// A failed source call makes the acquirer ask for the status, and the condition found there sets
// code and text. Named conditions map to 0 and 6 to 18; unknown ones share 19 and carry their
// number in the text. The first case shows that TWCC_SUCCESS gives code 0 while the call still
// returns TWRC_FAILURE.
TEST_F(AcquirerTest, ConditionCodesBecomeCodesAndTexts) {
  struct Case {
    TW_UINT16 cc;
    int code;
    const char* text;
  } cases[] = {{TWCC_SUCCESS, 0, "TWCC_SUCCESS"},         {TWCC_BUMMER, 6, "TWCC_BUMMER"},
               {TWCC_LOWMEMORY, 7, "TWCC_LOWMEMORY"},     {TWCC_NODS, 8, "TWCC_NODS"},
               {TWCC_MAXCONNECTIONS, 9, "TWCC_MAXCONNECTIONS"}, {TWCC_OPERATIONERROR, 10, "TWCC_OPERATIONERROR"},
               {TWCC_BADCAP, 11, "TWCC_BADCAP"},          {TWCC_BADPROTOCOL, 12, "TWCC_BADPROTOCOL"},
               {TWCC_BADVALUE, 13, "TWCC_BADVALUE"},      {TWCC_SEQERROR, 14, "TWCC_SEQERROR"},
               {TWCC_BADDEST, 15, "TWCC_BADDEST"},        {TWCC_CAPUNSUPPORTED, 16, "TWCC_CAPUNSUPPORTED"},
               {TWCC_CAPBADOPERATION, 17, "TWCC_CAPBADOPERATION"}, {TWCC_CAPSEQERROR, 18, "TWCC_CAPSEQERROR"},
               {7, 19, "Unknown error; ConditionCode = 7."},  {99, 19, "Unknown error; ConditionCode = 99."}};
  ASSERT_TRUE(acq_->OpenSource(7));
  std::uint8_t layout[twain::kImageLayoutSize];
  for (const Case& c : cases) {
    fm_.condition = c.cc;
    // Each round adds one more failure to the queue; as the last reply is never removed, the call
    // fails in every round.
    fm_.reply(DAT_IMAGELAYOUT, MSG_SET, TWRC_FAILURE);
    EXPECT_EQ(acq_->SourceCall(DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, layout), TWRC_FAILURE);
    EXPECT_EQ(acq_->error_code(), c.code) << c.cc;
    EXPECT_EQ(acq_->error_text(), c.text);
  }
  // A failure whose status cannot be read is still a failure.
  fm_.status_fails = true;
  EXPECT_EQ(acq_->SourceCall(DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, layout), TWRC_FAILURE);
  EXPECT_EQ(acq_->error_code(), 19);
  EXPECT_EQ(acq_->error_text(), "Error occurred; cannot retrieve error message.");
}

// The list is walked once to count and once to fill. With one source the log has GETFIRST and
// GETNEXT (which meets the end), then a second GETFIRST to fill. The listing opened the manager
// itself, so it closes it too.
TEST_F(AcquirerTest, EnumerationCountsThenFills) {
  // Neither a valid index nor the -1 for "no default", so both results below must have been
  // written by the call.
  int def = -2;
  const auto& one = acq_->ListSources(7, &def);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(def, 0);
  EXPECT_EQ(fm_.log(), (Log{"M:PARENT/OPENDSM", "M:IDENTITY/GETDEFAULT", "M:IDENTITY/GETFIRST",
                            "M:IDENTITY/GETNEXT", "M:IDENTITY/GETFIRST", "M:PARENT/CLOSEDSM"}));
  fm_.sources = {"a", "b", "c"};
  const auto& three = acq_->ListSources(7, &def);
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(twain::str32(three[2].ProductName), "c");
  fm_.sources.clear();
  EXPECT_TRUE(acq_->ListSources(7, &def).empty());
  EXPECT_EQ(def, -1);
}

// Follows one acquirer through a finished page, a call made too early and a cancelled page. The
// results are 1, 0 and -3, and the states afterwards 4, 4 and 2.
TEST_F(AcquirerTest, TransferOutcomes) {
  ReadyForTransfer();
  fm_.bitmap = MakeBitmap(8, 1, 4, 4);
  EXPECT_EQ(acq_->TransferToFile(""), 1);  // XFERDONE, count 0 after ENDXFER
  EXPECT_EQ(acq_->state(), 4);
  // State 4 is one short of ready, so a second call without a new event is refused.
  EXPECT_EQ(acq_->TransferToFile(""), 0);
  EXPECT_EQ(acq_->error_text(), "Scanner not ready.");
  EXPECT_EQ(acq_->error_code(), 20);

  // A cancelled transfer ends with the source closed, the manager open.
  fm_.event_answer = MSG_XFERREADY;
  acq_->ProcessEvent(qz::ui::MSG{});
  // The pair 0xFFFF, 0xFFFF is the fake's key for the return code of the native transfer itself,
  // used after the handle has been handed over.
  fm_.reply(0xFFFF, 0xFFFF, TWRC_CANCEL);
  // A page still pending after ENDXFER makes the walk down include the RESET.
  fm_.pending_after_end = 1;
  fm_.calls.clear();
  EXPECT_EQ(acq_->TransferToFile(""), -3);
  EXPECT_EQ(acq_->state(), 2);
  EXPECT_EQ(fm_.log(), (Log{"S:IMAGEINFO/GET", "S:LAYOUT/GET", "S:NATIVEXFER/GET", "S:PENDING/ENDXFER",
                            "S:PENDING/RESET", "S:UI/DISABLEDS", "M:IDENTITY/CLOSEDS"}));
}

// The page is lost in two ways: the transfer returns failure, or it succeeds but its block cannot
// be locked. Both must free the block and clear the three pending pages, which brings the state
// from 5 back to 4, from where the source can be disabled and closed.
TEST_F(AcquirerTest, FailedTransferFreesTheHandleAndLeavesTheSourceDisablable) {
  for (bool unlockable : {false, true}) {
    ReadyForTransfer();
    fm_.pending_after_end = 3;
    fm_.bitmap = MakeBitmap(8, 1, 4, 4);
    // Set after MakeBitmap, which locks a block itself and would use up the failure.
    if (unlockable) qz::ui::global_fail_lock(1);
    else fm_.reply(0xFFFF, 0xFFFF, TWRC_FAILURE);
    // Counted with the page's block already allocated, so one less afterwards means that this
    // block was freed.
    int live = qz::ui::global_live_handles();
    EXPECT_EQ(acq_->TransferToFile(""), 0);
    EXPECT_EQ(qz::ui::global_live_handles(), live - 1);
    EXPECT_EQ(acq_->state(), 4);
    EXPECT_EQ(fm_.log().back(), "S:PENDING/RESET");
    EXPECT_TRUE(acq_->CloseSource(7));
    // The failure would otherwise stay as the last reply and spoil the next pass as well.
    fm_.replies.clear();
  }
}

// The file is a 14-byte file header, the 40-byte info header, 8 bytes of palette and the 8 pixel
// bytes really present: 70 in all, with the pixels at offset 62. A copy that believed the header's
// 4000 would read past the block.
TEST_F(AcquirerTest, BmpFileBoundedByTheBlockAndSizedFromImageInfo) {
  ReadyForTransfer();
  // Header claims 4000 bytes of image; the block holds 8.
  fm_.bitmap = MakeBitmap(40, 2, 4000, 8);
  std::string path = dir_ + "/p.bmp";
  EXPECT_EQ(acq_->TransferToFile(path), 1);
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)), {});
  ASSERT_EQ(file.size(), 14u + 40 + 8 + 8);
  EXPECT_EQ(twain::get32(file.data() + 2), file.size());
  EXPECT_EQ(twain::get32(file.data() + 10), 14u + 40 + 8);
  // 1-bit rows of 40 pixels x 2 lines are 16 bytes, not 4000: the size
  // comes from the image info (zero here, the fake reports none).
  EXPECT_EQ(twain::get32(file.data() + 14 + 4), 0u);
}

// A scanned page's file is written whole or not at all: through a link
// (which stays), under a name of 250 bytes, and never over the older file
// when the block is refused.
TEST_F(AcquirerTest, BmpFilesReplaceTheirTargetWhole) {
  // One-bit rows of 40 pixels take 5 bytes, padded to 8, so two rows fill the 16 bytes after
  // header and palette.
  std::vector<std::uint8_t> block(40 + 8 + 16, 0);
  twain::put32(block.data(), 40);
  twain::put32(block.data() + 4, 40);
  twain::put32(block.data() + 8, 2);
  block[12] = 1;
  block[14] = 1;
  twain::put32(block.data() + 20, 16);
  const std::string real = dir_ + "/real.bmp", link = dir_ + "/link.bmp";
  // The link is relative and its target does not exist yet; the first write has to create it.
  ASSERT_EQ(::symlink("real.bmp", link.c_str()), 0);
  ASSERT_TRUE(qz::app::write_bmp_file(link, block.data(), block.size()));
  char target[64] = {};
  // readlink adds no terminator, so one byte of the zeroed buffer is held back for it.
  ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ(target, "real.bmp");
  std::ifstream in(real, std::ios::binary);
  std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(file.size(), 14u + block.size());
  // 246 letters and ".bmp" make 250 bytes. Usual Linux file systems allow 255, so a temporary name
  // made by adding more than five bytes to this one would be refused.
  const std::string long_name = dir_ + "/" + std::string(246, 'n') + ".bmp";
  EXPECT_TRUE(qz::app::write_bmp_file(long_name, block.data(), block.size()));
  EXPECT_EQ(::access(long_name.c_str(), F_OK), 0);
  // A header larger than the block is refused; the file stays.
  twain::put32(block.data(), 4000);
  EXPECT_FALSE(qz::app::write_bmp_file(real, block.data(), block.size()));
  std::ifstream again(real, std::ios::binary);
  EXPECT_EQ(std::vector<unsigned char>((std::istreambuf_iterator<char>(again)), {}), file);
}

// Whole is rounded down and Frac is an unsigned count of 1/65536, so negative values have a
// positive fraction: -0.25 is -1 + 49152/65536, stored as -1 and 0xC000.
TEST(TwainConversions, Fix32AndUnits) {
  struct Case {
    double v;
    int whole;
    unsigned frac;
  } cases[] = {{-1.5, -2, 0x8000}, {1.5, 1, 0x8000}, {0, 0, 0}, {-0.25, -1, 0xC000}, {300, 300, 0}};
  for (const Case& c : cases) {
    TW_FIX32 f = qz::app::twain_fix32_from_float(c.v);
    EXPECT_EQ(f.Whole, c.whole) << c.v;
    EXPECT_EQ(f.Frac, c.frac) << c.v;
    EXPECT_DOUBLE_EQ(f.Whole + f.Frac / 65536.0, c.v);
  }
  // 2 + 32767/65536 is just under 2.5, yet it converts to 3, where plain rounding would give 2.
  TW_FIX32 nearly{2, 32767};
  EXPECT_EQ(qz::app::twain_fix32_to_int(nearly), 3);
  // Arguments are value, unit from, unit to and resolution. 600 pixels at resolution 0, taken as
  // 300, are 2 inches; one inch is 2.54 cm; 144 points are 2 inches, or 200 pixels at 100 dpi.
  EXPECT_DOUBLE_EQ(qz::app::twain_convert_units(600, 5, 0, 0), 2.0);
  EXPECT_DOUBLE_EQ(qz::app::twain_convert_units(1, 0, 1, 300), 2.54);
  EXPECT_DOUBLE_EQ(qz::app::twain_convert_units(144, 3, 5, 100), 200);
}

// TWAIN structures are packed without the compiler's padding, so fields are checked at byte
// offsets. In the image info, BitsPerSample starts at 18 and its last element, index 7, is at 18 +
// 2 * 7 = 32.
TEST(TwainCodec, PackedLayoutAtItsOffsets) {
  TW_IDENTITY id;
  id.Id = 0x01020304;
  id.SupportedGroups = 3;
  twain::set_str32(id.ProductName, "Clarvex 4.2 Application");
  std::uint8_t b[twain::kIdentitySize + 1];
  // A guard byte behind the buffer; it must survive pack, which may write exactly kIdentitySize
  // bytes.
  b[twain::kIdentitySize] = 0xEE;
  twain::pack(id, b);
  EXPECT_EQ(b[0], 4);
  EXPECT_EQ(twain::get32(b + 50), 3u);
  EXPECT_STREQ(reinterpret_cast<char*>(b + 122), "Clarvex 4.2 Application");
  EXPECT_EQ(b[twain::kIdentitySize], 0xEE);
  TW_IDENTITY back;
  twain::unpack(b, &back);
  EXPECT_EQ(back.Id, id.Id);
  TW_IMAGEINFO info;
  info.ImageWidth = 944;
  info.BitsPerSample[7] = 5;
  info.Compression = 0x1234;
  std::uint8_t i[twain::kImageInfoSize];
  twain::pack(info, i);
  EXPECT_EQ(twain::get32(i + 8), 944u);
  EXPECT_EQ(twain::get16(i + 32), 5u);
  EXPECT_EQ(twain::get16(i + 40), 0x1234u);
}

}  // namespace
