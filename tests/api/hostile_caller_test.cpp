// A hostile caller's view of every export, through the shared library only:
// bad handles, missing pointers, absurd sizes, garbage codes, very long
// strings, calls outside a session and calls from inside a message
// callback. Each case must end in its documented result and error code;
// none may crash, hang, leak or touch images it was not asked to change.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qz40m32.h"

// Being weak, the symbol has a null address when no sanitizer runtime is linked in. heap_in_use()
// and the leak test check that address before calling it and otherwise go by malloc's figures, so
// one source builds and runs both ways.
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));
#include <malloc.h>
#include <unistd.h>

namespace {

// The two markers sit at the top of the int16_t range and are compared with Case::want before any
// plain result. A case therefore can't expect exactly 32767 or 32766. Inside the lambdas 98 and 99
// serve as further private results, meaning that a step within the case went wrong.
constexpr int16_t kAny = 0x7FFF;  // any result; only "no crash, nothing spoilt"
constexpr int16_t kHandle = 0x7FFE;  // a new image handle (freed by the runner)
// A settings record with every switch off.
const uint8_t kZeroSettings[230] = {210, 0};

// A string copied into a heap block of exactly its length plus the
// terminator: a read past the terminator is caught by the sanitizer.
class Exact {
 public:
  // The length is that of the std::string plus one, and c_str() has its terminator at that place,
  // so the copy is complete: "abc" fills a block of 4 bytes. The initializers run in the order in
  // which the members are declared, whatever order is written here.
  explicit Exact(const std::string& s) : size_(s.size() + 1), p_(new char[size_]) {
    std::memcpy(p_.get(), s.c_str(), size_);
  }
  const char* c() const { return p_.get(); }

 private:
  // Must stay declared ahead of p_, because the allocation of p_ reads it during construction.
  size_t size_;
  std::unique_ptr<char[]> p_;
};

// ---- Pixels of an image, taken through WriteImage ----------------------

std::vector<uint8_t> g_written;
// One block of 65536 bytes shared by shoot(), the bad-handle table and the write road of the
// callback test. Its contents last only until the next WriteImage into it, which is why
// collect_rows copies the rows out at once.
std::vector<uint8_t> g_block(1 << 16);
// Appends the first count bytes of g_block to g_written and answers 0 to go on. It does no
// checking of its own: count has to lie between 0 and the size of g_block, so a descriptor using
// this callback must name g_block as its data and no larger block size.
int16_t collect_rows(int32_t count) {
  g_written.insert(g_written.end(), g_block.begin(), g_block.begin() + count);
  return 0;
}

// A picture of one image at one moment: the result of taking it, its stat record and its rows as
// written. Two shots are equal only when all three agree, so a changed resolution counts as much
// as a changed pixel.
struct Shot {
  int16_t rc = -1;
  QzImageStat stat{};
  std::vector<uint8_t> pixels;
  bool operator==(const Shot& o) const {
    // The record is compared as raw bytes, which takes in each field without naming it. The stat
    // starts zeroed in every Shot so that a failed ImageStat doesn't bring in stray values.
    return rc == o.rc && std::memcmp(&stat, &o.stat, sizeof stat) == 0 && pixels == o.pixels;
  }
};

Shot shoot(int16_t handle) {
  Shot s;
  s.rc = ImageStat(handle, &s.stat, 0);
  // For a handle without an image the shot ends here, with the failing result and no pixels. Two
  // such shots can compare equal, so a caller that needs a real picture must look at rc first, as
  // run() does for the witness.
  if (s.rc != 0) return s;
  QzWriteDescriptor d{};
  d.marker = 210;
  // The whole of g_block is offered, 65536 bytes, far more than one row of the small pages used
  // here: the 77 pixels of make_page() need 10 bytes.
  d.block_size = static_cast<uint32_t>(g_block.size());
  d.data = g_block.data();
  d.write_rows = collect_rows;
  // collect_rows only ever appends, so rows of an earlier shot would end up in front of this one
  // if the buffer weren't emptied.
  g_written.clear();
  // Replaces the result of ImageStat, which was 0 to get this far; an rc of 0 in the finished shot
  // therefore means that both calls worked.
  s.rc = WriteImage(handle, &d);
  s.pixels = g_written;
  return s;
}

// A small page with some black on it.
int16_t make_page(int16_t width = 77, int16_t height = 45) {
  // The default width of 77 is no multiple of 8, so each row ends in a partly used byte (9 * 8 +
  // 5), a place where row handling can go wrong unnoticed on rounder sizes. The two resolutions
  // differ as well, so that an exchange of them would show in the stat record.
  int16_t h = BlankImage(width, height, 200, 300);
  const int32_t a[4] = {3, 4, 20, 9};
  const int32_t b[4] = {50, 30, 40, 40};
  // A refused page is handed back as its negative result without drawing; callers that depend on
  // the page check the handle themselves.
  if (h >= 0) {
    BlackOut(h, a);
    BlackOut(h, b);
  }
  return h;
}

// ---- The case tables ---------------------------------------------------

struct Case {
  // Shown through SCOPED_TRACE when a check fails. Many cases come from loops and share a source
  // line, so the name has to carry the values that tell them apart.
  std::string name;
  // Runs later than it is built, inside run(). Whatever a lambda holds by reference must still
  // exist then: tables built in a test body may use [&] for the locals of that body, but loop
  // variables and parameters have to be captured by value or be static.
  std::function<int16_t()> call;
  int16_t want;      // result, kAny or kHandle
  int16_t code = 0;  // TbError after a -1 (0: not looked at)
};

// Puts the process id into the name so that several test processes can share one temporary
// directory.
std::string tmp_path(const std::string& leaf) {
  return testing::TempDir() + "qz_hostile_" + std::to_string(::getpid()) + "_" + leaf;
}

// Gives each test two live pages. The witness is one that no failing or succeeding case may alter,
// the scratch page is the one that cases may work on. run() photographs both around each call, and
// TearDown() ends the library and removes the files that were registered through file().
class Hostile : public testing::Test {
 protected:
  void SetUp() override {
    // Level -1 addresses all levels at once. Whatever routing an earlier test in the process left
    // behind is dropped before the first page is made.
    ASSERT_EQ(MsgSkip(-1), 0);
    witness_ = make_page();
    scratch_ = make_page(40, 30);
    ASSERT_GE(witness_, 0);
    ASSERT_GE(scratch_, 0);
  }
  void TearDown() override {
    // Ends the library with whatever images the cases left. run() frees only the handles of
    // kHandle cases, so an image that a kAny case created stays until here.
    EXPECT_EQ(TbDone(), 0);
    for (const auto& f : files_) std::remove(f.c_str());
  }

  // Registers a name for removal in TearDown() and deletes a file of that name at once, so the
  // test starts without it. Asking for one name several times, as the handle loops do, registers
  // it several times; the surplus removals find nothing and their result isn't looked at.
  std::string file(const std::string& leaf) {
    files_.push_back(tmp_path(leaf));
    std::remove(files_.back().c_str());
    return files_.back();
  }

  // Runs each case and checks its result, its code, and that the witness
  // image (never a case's target) is untouched, and the scratch image too
  // when the case failed.
  void run(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // Taken anew for every case, since an earlier case that succeeded may have changed the
      // scratch page for good. Only a change within the single call below counts.
      const Shot witness_before = shoot(witness_);
      const Shot scratch_before = shoot(scratch_);
      // Without a readable witness the comparison after the call would prove nothing, so the table
      // stops here.
      ASSERT_EQ(witness_before.rc, 0);
      const int16_t r = c.call();
      // A case that promises a new image has it freed at once, which keeps long tables from
      // filling up the slots. The two fixture pages are spared in case an export hands back a
      // handle that is already in use.
      if (c.want == kHandle) {
        EXPECT_GE(r, 0) << TbError();
        if (r >= 0 && r != witness_ && r != scratch_) {
          EXPECT_EQ(FreeImage(r), 0);
        }
      } else if (c.want != kAny) {
        EXPECT_EQ(r, c.want);
        // The code is read straight after the call, before the pictures below run further exports
        // that could replace it. A wanted code of 0 leaves it unread.
        if (r == -1 && c.code != 0) {
          EXPECT_EQ(TbError(), c.code);
        }
      }
      // A case may leave options or routing behind; the pictures are taken
      // without them.
      StringOpt(nullptr, nullptr, 0);
      // Routing goes back to silence before the pictures are taken, because shoot() calls exports
      // itself and their messages would otherwise reach the file or callback which the case set
      // up.
      MsgSkip(-1);
      EXPECT_TRUE(shoot(witness_) == witness_before);
      // Only -1 is taken as a failure that must leave the scratch page alone. With any other
      // result, the 2 of Enhance included, the page isn't compared, as a call that worked is
      // allowed to change it.
      if (r == -1) {
        EXPECT_TRUE(shoot(scratch_) == scratch_before);
      }
    }
  }

  // Both are -1 until SetUp() has made the pages. Tables copy the handles when they are built, so
  // a test that replaces the pages has to store the new handles here before it builds its next
  // table.
  int16_t witness_ = -1;
  int16_t scratch_ = -1;
  // Full paths handed out by file(), removed after TbDone so that the library has ended by then.
  std::vector<std::string> files_;
};

// ---- Handles ------------------------------------------------------------

std::vector<Case> bad_handle_cases(int16_t h, int16_t good, const std::string& save_to) {
  // This and the other shared arguments are static because the finished table leaves the function.
  // A [=] lambda refers to a static instead of copying it, whereas a pointer to an ordinary local
  // would dangle by the time run() makes the call.
  static const int32_t rect[4] = {0, 0, 5, 5};
  static QzImageStat stat{300, 300, 1, 4, 0, 0, 0, 0};
  static int32_t nx, ny;
  static QzWriteDescriptor wd{210, 0, 0, 0, 4096, g_block.data(), collect_rows};
  // An all-zero filter, given so that the call has its required argument and the bad handle is the
  // only thing left to refuse.
  static const QzObjectFilter no_filter{};
  static QzProximity prox[4];
  static int16_t matched[3];
  // Serves both as a pattern for RmPattern and as the fourth argument of ZoneExtract and third of
  // MarkSense. The handle has to be refused before any of them makes use of the bytes.
  static const uint8_t pattern[14] = {2, 0, 5, 0, 2, 0, 5, 0, 8, 0, 16, 0, 0, 0};
  // A list of one zone: a 2-byte count and one record of 14 bytes, 16 in all. With a count of 0 a
  // call could be refused for its empty list, and the handle check would go untested.
  static const uint8_t one_zone[16] = {1, 0, 0, 0, 0, 0, 8, 0, 8, 0, 0, 0, 1, 0, 0, 0};
  const std::string tag = " on handle " + std::to_string(h);
  // Exports that take two images appear twice, with the bad handle once in each place and a good
  // one in the other, so neither check can hide behind the other. TbMorePages is the one entry
  // that answers 0; all others want -1 with code 4005.
  return {
      {"ImageDuplicate" + tag, [=] { return ImageDuplicate(h); }, -1, 4005},
      {"SubImage" + tag, [=] { return SubImage(h, 0, 0, 8, 8, 1); }, -1, 4005},
      {"FreeImage" + tag, [=] { return FreeImage(h); }, -1, 4005},
      {"ImageFlip" + tag, [=] { return ImageFlip(h, 1); }, -1, 4005},
      {"ImbedImage target" + tag, [=] { return ImbedImage(h, good, 0, 0, 1); }, -1, 4005},
      {"ImbedImage source" + tag, [=] { return ImbedImage(good, h, 0, 0, 1); }, -1, 4005},
      {"BlackOut" + tag, [=] { return BlackOut(h, rect); }, -1, 4005},
      {"ImageGrow" + tag, [=] { return ImageGrow(h, 2, 0); }, -1, 4005},
      {"ReadBarcode" + tag,
       [=] {
         static char text[128];
         return ReadBarcode(h, 0, 0, 8, 8, 1, text);
       },
       -1, 4005},
      {"Enhance" + tag, [=] { return Enhance(h, kZeroSettings, nullptr); }, -1, 4005},
      {"ImageResize" + tag, [=] { return ImageResize(h, 1, 1, 1, 1, 0); }, -1, 4005},
      {"ImageErode" + tag, [=] { return ImageErode(h, 2, 3); }, -1, 4005},
      {"ImageBorderCrop" + tag, [=] { return ImageBorderCrop(h); }, -1, 4005},
      {"FindLines" + tag, [=] { return FindLines(h, 150, 5, 0, 2, 3, 3, nullptr); }, -1, 4005},
      {"ImageWhiteCrop" + tag, [=] { return ImageWhiteCrop(h, 0, "QZWHITE=1,15"); }, -1, 4005},
      {"ImageBlackCrop" + tag, [=] { return ImageBlackCrop(h, "QZ_RMBLOB=10"); }, -1, 4005},
      {"ImageMagnify" + tag, [=] { return ImageMagnify(h, 10, 10); }, -1, 4005},
      {"ImageSmooth" + tag, [=] { return ImageSmooth(h, 2); }, -1, 4005},
      {"ImageStat" + tag, [=] { return ImageStat(h, &stat, 0); }, -1, 4005},
      {"ImageStat set" + tag, [=] { return ImageStat(h, &stat, 1); }, -1, 4005},
      {"SaveImage" + tag,
       [=] {
         // The refusal has to come before the output is opened: if the file exists afterwards, the
         // case answers 99. This needs a path with no file at the start, which file() sees to. The
         // [=] capture copies the string itself, though the parameter is a reference.
         int16_t r = SaveImage(h, save_to.c_str(), "-t4");
         return std::filesystem::exists(save_to) ? int16_t{99} : r;
       },
       -1, 4005},
      {"WriteImage" + tag, [=] { return WriteImage(h, &wd); }, -1, 4005},
      {"DebugImgStats" + tag, [=] { return DebugImgStats(h); }, -1, 4005},
      {"TbStartTracking" + tag, [=] { return TbStartTracking(h); }, -1, 4005},
      {"TbStopTracking" + tag, [=] { return TbStopTracking(h); }, -1, 4005},
      {"TbFreeTracks" + tag, [=] { return TbFreeTracks(h); }, -1, 4005},
      {"TbTrackPoint" + tag, [=] { return TbTrackPoint(h, 1, 1, &nx, &ny); }, -1, 4005},
      {"TbMorePages" + tag, [=] { return TbMorePages(h); }, 0},
      {"FindObjects" + tag, [=] { return FindObjects(h, 0); }, -1, 4005},
      {"FindLargeObjects" + tag, [=] { return FindLargeObjects(h, 3, 3, 0); }, -1, 4005},
      {"FreeObjects" + tag, [=] { return FreeObjects(h); }, -1, 4005},
      {"GroupObjects" + tag, [=] { return GroupObjects(h, 5, 5, nullptr, 0, 0); }, -1, 4005},
      {"MaskObjects destination" + tag, [=] { return MaskObjects(h, good, nullptr, 0, 1); }, -1,
       4005},
      {"MaskObjects source" + tag, [=] { return MaskObjects(good, h, nullptr, 0, 1); }, -1, 4005},
      {"ReportObjects" + tag, [=] { return ReportObjects(h, nullptr, 0, nullptr); }, -1, 4005},
      {"LocateObjects" + tag,
       [=] { return static_cast<int16_t>(LocateObjects(h, &no_filter, nullptr, 0)); }, -1, 4005},
      {"FilterObjects" + tag,
       [=] {
         // The handle goes in as unsigned here, so -1 arrives as 65535 and -32768 as 32768. Both
         // must still be refused as handles with 4005.
         return static_cast<int16_t>(
             FilterObjects(static_cast<uint16_t>(h), &no_filter, nullptr, 0, obj_is_char));
       },
       -1, 4005},
      {"DetectPortrait" + tag, [=] { return DetectPortrait(h); }, -1, 4005},
      {"DetectUpright" + tag, [=] { return DetectUpright(h); }, -1, 4005},
      {"Proximity" + tag,
       [=] { return Proximity(h, nullptr, 0xFFFFFFFFu, nullptr, 0xFFFFFFFFu, prox, 0); }, -1,
       4005},
      {"MatchObject image a" + tag, [=] { return MatchObject(h, 1, good, 0, 0, 2, 1, matched); },
       -1, 4005},
      {"MatchObject image b" + tag, [=] { return MatchObject(good, 1, h, 0, 0, 2, 1, matched); },
       -1, 4005},
      {"RmPattern" + tag, [=] { return RmPattern(h, nullptr, pattern, 0); }, -1, 4005},
      {"ZoneObjectize" + tag, [=] { return ZoneObjectize(h, one_zone, 0); }, -1, 4005},
      {"AlignImage" + tag, [=] { return AlignImage(h, good, one_zone, nullptr, one_zone, 2); }, -1,
       4005},
      {"AlignImage reference" + tag,
       [=] { return AlignImage(good, h, one_zone, nullptr, one_zone, 2); }, -1, 4005},
      {"FormId" + tag, [=] { return FormId(h, "none.tbl", 0); }, -1, 4005},
      {"FormExtract" + tag, [=] { return FormExtract(h, 0, "none.tbl", nullptr, nullptr, nullptr, 0); }, -1, 4005},
      {"ZoneExtract template" + tag, [=] { return ZoneExtract(h, good, one_zone, pattern, nullptr, 0, 0); }, -1,
       4005},
      {"ZoneExtract page" + tag, [=] { return ZoneExtract(good, h, one_zone, pattern, nullptr, 0, 0); }, -1, 4005},
      {"MarkSense template" + tag,
       [=] {
         // A writable list of the case's own, apart from the const one_zone, so that nothing this
         // call might store reaches the other entries.
         static uint8_t zones[16] = {1, 0, 0, 0, 0, 0, 8, 0, 8, 0, 0, 0, 1, 0, 0, 0};
         return MarkSense(h, good, pattern, "", zones, 30, 60, 0);
       },
       -1, 4005},
      {"MarkSense page" + tag,
       [=] {
         static uint8_t zones[16] = {1, 0, 0, 0, 0, 0, 8, 0, 8, 0, 0, 0, 1, 0, 0, 0};
         return MarkSense(good, h, pattern, "", zones, 30, 60, 0);
       },
       -1, 4005},
  };
}

TEST_F(Hostile, BadHandlesAreRefusedByEveryExportThatTakesOne) {
  // Made and freed at once, this gives a handle that was valid a moment ago and now names an empty
  // slot, which differs from a number that never named an image.
  const int16_t freed = make_page();
  ASSERT_EQ(FreeImage(freed), 0);
  // The values cover both ends of int16_t, -1, the 999 that other cases here call an empty slot,
  // the 1000 after it, and the freed handle.
  for (int16_t h : {int16_t{-1}, int16_t{1000}, int16_t{32767}, int16_t{-32768}, int16_t{999},
                    freed}) {
    // Calling file() on each pass removes the output again, so the check for an existing file
    // inside the SaveImage case starts from nothing for each handle.
    run(bad_handle_cases(h, scratch_, file("bad_handle.tif")));
  }
}

TEST_F(Hostile, HandlesEmptiedByFreeAllImagesAreRefused) {
  const int16_t a = make_page();
  const int16_t b = make_page();
  // Gives one of the two pages tracking data, so that FreeAllImages has to empty a slot which
  // holds more than just an image.
  ASSERT_EQ(TbStartTracking(b), 0);
  ASSERT_EQ(FreeAllImages(), 0);
  // New pages take the lowest slots, which were the old witness and
  // scratch; a and b stay empty.
  witness_ = make_page();
  scratch_ = make_page(40, 30);
  // Shows that the new pages really went into other slots. Had one of them landed on a or b, the
  // handle would be live again and the refusals below would fail for the wrong reason.
  ASSERT_LT(witness_, a);
  ASSERT_LT(scratch_, a);
  for (int16_t h : {a, b}) run(bad_handle_cases(h, scratch_, file("after_free_all.tif")));
  // Called twice on purpose: the second call finds no images at all and must still answer 0.
  EXPECT_EQ(FreeAllImages(), 0);
  EXPECT_EQ(FreeAllImages(), 0);
  // Leaves the fixture with live pages again, as it was after SetUp().
  witness_ = make_page();
  scratch_ = make_page(40, 30);
}

// ---- Missing pointers and empty strings -----------------------------------

int16_t one_row_reader() { return 1; }
// Any non-zero answer refuses. It is paired below with a descriptor whose block size is 0, so that
// the write fails in the callback.
int16_t failing_writer(int32_t) { return 1; }

TEST_F(Hostile, MissingPointersAndEmptyNamesGiveAnErrorCode) {
  const std::string tif = file("page.tif");
  // A real one-page file for the load cases. The options and page numbers are what these cases try
  // out, so the file itself has to be readable.
  ASSERT_EQ(SaveImage(witness_, tif.c_str(), "-t4"), 0);
  const std::string align = file("align.bin");
  const std::string control = file("control.ini");
  // Apart from three small bytes all zero. One of the cases below counts on this record having no
  // inverse, while others use it merely as an argument that isn't null.
  uint8_t transform[20] = {1, 2, 3};
  // The first two bytes are the count, so this zeroed list names no zones, yet it has room for
  // four records of 14 bytes should a call store something in it.
  uint8_t zones[2 + 14 * 4] = {};
  // Carries 210 in its first byte, as kZeroSettings does, so the control-file cases are refused
  // for the argument they leave out and not for the record.
  uint8_t record[230] = {210};
  char options[64];
  static uint8_t data[64];
  static int16_t header[6] = {0, 16, 4, 200, 200, 0};
  int32_t nx = 0, ny = 0;
  const int32_t whole[4] = {0, 0, 100, 100};
  // Each of these descriptors is complete but for one or two fields, so that a refusal can be
  // traced to the field which is empty.
  QzReadDescriptor no_reader{210, 16, 4, 200, 200, 0, data, nullptr};
  QzReadDescriptor no_data{210, 16, 4, 200, 200, 0, nullptr, one_row_reader};
  QzWriteDescriptor no_writer{210, 0, 0, 0, 64, data, nullptr};
  QzWriteDescriptor no_block{210, 0, 0, 0, 64, nullptr, collect_rows};
  QzWriteDescriptorShort short_no_block{7, 0, 0, 0, 64, nullptr, collect_rows};
  QzWriteDescriptor refusing{210, 0, 0, 0, 0, data, failing_writer};
  // Plain copies of the handles. Naming the members inside a [=] lambda would capture the fixture
  // pointer and read whatever they hold at the time of the call.
  const int16_t w = witness_;
  const int16_t s = scratch_;
  // The order of this table matters. The control file has to be absent for the missing-file case
  // and is then written by the SaveControl case, whose file the LoadControl cases after it read.
  // In the same way SaveAlignInfo first creates its file, then is refused because it exists, and
  // GetAlignInfo reads it afterwards.
  run({
      {"ImageStat without a record", [=] { return ImageStat(w, nullptr, 0); }, -1, 4006},
      {"ImageStat set without a record", [=] { return ImageStat(w, nullptr, 1); }, -1, 4006},
      {"BlackOut without a rectangle", [=] { return BlackOut(w, nullptr); }, -1, 4006},
      {"LocateObjects without a filter",
       [=] { return static_cast<int16_t>(LocateObjects(w, nullptr, nullptr, 0)); }, -1, 4006},
      {"LocateObjects without an output",
       [=] {
         static const QzObjectFilter all{};
         return static_cast<int16_t>(LocateObjects(w, &all, nullptr, 5));
       },
       -1, 4006},
      {"ReportObjects of a number without objects",
       [=] {
         // Names object number 1 on a page whose objects were never searched for. The code is then
         // 4011, not the 4007 which Proximity gives when no objects are there to work on.
         static const uint32_t one[] = {1};
         return ReportObjects(w, one, 1, nullptr);
       },
       -1, 4011},
      {"obj_is_char without a record", [] { return static_cast<int16_t>(obj_is_char(nullptr)); },
       -1},
      {"Proximity without results",
       [=] { return Proximity(w, nullptr, 0xFFFFFFFFu, nullptr, 0xFFFFFFFFu, nullptr, 0); }, -1,
       4006},
      {"Proximity without objects",
       [=] {
         static QzProximity out[2];
         return Proximity(w, nullptr, 0xFFFFFFFFu, nullptr, 0xFFFFFFFFu, out, 0);
       },
       -1, 4007},
      {"MatchObject without a result", [=] { return MatchObject(w, 1, w, 0, 0, 2, 1, nullptr); },
       -1, 4006},
      {"MatchObject without objects",
       [=] {
         static int16_t out[3];
         return MatchObject(w, 1, w, 0, 0, 2, 1, out);
       },
       -1, 4011},
      {"RmPattern without a pattern", [=] { return RmPattern(s, nullptr, nullptr, 0); }, -1, 4006},
      {"ZoneObjectize without zones", [=] { return ZoneObjectize(s, nullptr, 0); }, -1, 4006},
      {"ReadBarcode without a text", [=] { return ReadBarcode(w, 0, 0, 20, 20, 3, nullptr); }, -1,
       4006},
      {"AlignImage flags 0", [&] { return AlignImage(w, s, zones, transform, zones, 0); }, -1,
       4006},
      {"AlignImage flags 3", [&] { return AlignImage(w, s, zones, transform, zones, 3); }, -1,
       4006},
      {"FormId without a repository", [=] { return FormId(w, nullptr, 0); }, -1, 4006},
      {"SetFormId without a repository", [=] { return SetFormId(-2, nullptr, 0, header); }, -1, 4006},
      {"SetFormId without a record", [=] { return SetFormId(-2, "forms.tbl", 0, nullptr); }, -1, 4006},
      {"GetFormId without a repository", [=] { return GetFormId(nullptr, 0, header); }, -1, 4006},
      {"GetFormId without a record", [=] { return GetFormId("forms.tbl", 0, nullptr); }, -1, 4006},
      {"FormDelete without a repository", [=] { return FormDelete(nullptr, 0, 0, 0); }, -1, 4006},
      {"FormSearch without a repository", [=] { return FormSearch(nullptr, nullptr, 0, 0); }, -1, 4006},
      {"FormSearch without a list", [=] { return FormSearch("forms.tbl", nullptr, 2, 0); }, -1, 4006},
      {"FormSearch", [=] { return FormSearch("forms.tbl", nullptr, 0, 0); }, -1, 4002},
      {"FormStyle", [=] { return FormStyle(0, 0, 0, nullptr, 0); }, -1, 4002},
      {"TbGetListOfExtractZones without a list address",
       [=] { return TbGetListOfExtractZones("forms.tbl", 0, nullptr); }, -1, 4103},
      {"TbGetListOfMarkSenseZones without a list address",
       [=] { return TbGetListOfMarkSenseZones("forms.tbl", 0, nullptr); }, -1, 4103},
      {"TbGetExtractZone without a record", [=] { return TbGetExtractZone("forms.tbl", 0, 0, nullptr); }, -1,
       4006},
      {"TbSetMarkSenseZone without a record", [=] { return TbSetMarkSenseZone("forms.tbl", 0, 0, nullptr); },
       -1, 4006},
      {"TbCreateExtractZone without a record",
       [=] { return static_cast<int16_t>(TbCreateExtractZone("forms.tbl", 0, "", nullptr)); }, -1, 4006},
      {"TbCreateMarkSenseZone with a path for a name",
       [=] { return static_cast<int16_t>(TbCreateMarkSenseZone("forms.tbl", 0, "../x", "", zones)); }, -1,
       4103},
      {"TbDeleteExtractZone without a repository", [=] { return TbDeleteExtractZone(nullptr, 0, 0); }, -1, 4103},
      {"TbGetExtractZoneLong without a value",
       [=] { return TbGetExtractZoneLong("forms.tbl", 0, 0, 6002, nullptr); }, -1, 4006},
      {"TbGetMarkSenseZoneLong group without a value",
       [=] { return TbGetMarkSenseZoneLong("forms.tbl", 0, 0, 7005, nullptr); }, -1, 4006},
      {"TbGetMarkSenseGroupLong without a value",
       [=] { return TbGetMarkSenseGroupLong("forms.tbl", 0, 0, 5002, nullptr); }, -1, 4006},
      {"FindAnchor on an empty slot", [=] { return FindAnchor(999, nullptr, w, nullptr, 0); }, -1, 4005},
      {"FindAnchor page on an empty slot", [=] { return FindAnchor(w, nullptr, 999, nullptr, 0); }, -1, 4005},
      {"FindAnchor page on handle 1000", [=] { return FindAnchor(-1, nullptr, 1000, nullptr, 0); }, -1, 4005},
      {"SetFormId on an empty slot", [=] { return SetFormId(999, "forms.tbl", 0, header); }, -1, 4005},
      {"FormInfo without a repository", [=] { return FormInfo(nullptr, 0, 0, 1, header, 2); }, -1, 4006},
      {"FormInfo without a buffer", [=] { return FormInfo("forms.tbl", 0, 0, 1, nullptr, 2); }, -1, 4006},
      {"FormMaster without a repository", [=] { return FormMaster(-1, nullptr, nullptr, nullptr); }, -1, 4006},
      {"FormMaster on an empty slot", [=] { return FormMaster(999, "forms.tbl", nullptr, nullptr); }, -1, 4005},
      {"FormArea without a repository", [=] { return FormArea(-1, nullptr, 0, nullptr, zones, 0); }, -1, 1},
      {"FormArea without a list", [=] { return FormArea(-1, "forms.tbl", 0, zones, nullptr, 0); }, -1, 3},
      {"FormArea on an empty slot", [=] { return FormArea(999, "forms.tbl", 0, nullptr, zones, 0); }, -1, 4005},
      {"FormMarks without a repository", [=] { return FormMarks(-1, nullptr, 0, 0, zones, 0, 0, 0); }, -1, 4006},
      {"FormMarks without a list", [=] { return FormMarks(-1, "forms.tbl", 0, 0, nullptr, 0, 0, 0); }, -1, 4006},
      {"FormMarks on an empty slot", [=] { return FormMarks(999, "forms.tbl", 0, 0, zones, 0, 0, 0); }, -1, 4005},
      {"FormExtract without a repository", [=] { return FormExtract(w, 0, nullptr, nullptr, nullptr, nullptr, 0); },
       -1, 4006},
      {"ZoneExtract without zones", [&] { return ZoneExtract(w, s, nullptr, transform, nullptr, 0, 0); }, -1, 4103},
      {"ZoneExtract without a transform", [&] { return ZoneExtract(w, s, zones, nullptr, nullptr, 0, 0); }, -1, 4103},
      {"MarkSense without names",
       [&] {
         // One zone with valid sides, so the absent name string is the only ground for a refusal.
         // The alignment case below uses the same list for the same reason.
         static uint8_t list[16] = {1, 0, 0, 0, 0, 0, 8, 0, 8, 0, 0, 0, 1, 0, 0, 0};
         return MarkSense(w, s, transform, nullptr, list, 30, 60, 0);
       },
       -1, 4006},
      {"MarkSense without zones", [&] { return MarkSense(w, s, transform, "", nullptr, 30, 60, 0); }, -1, 4006},
      {"MarkSense without an alignment record",
       [&] {
         static uint8_t list[16] = {1, 0, 0, 0, 0, 0, 8, 0, 8, 0, 0, 0, 1, 0, 0, 0};
         return MarkSense(w, s, nullptr, "", list, 30, 60, 0);
       },
       -1, 4006},
      {"MarkSense with no zone",
       [&] {
         // A count of 0 and nothing after it: the shortest list there is. A read of a first record
         // would run past these two bytes.
         static uint8_t list[2] = {0, 0};
         return MarkSense(w, s, transform, "", list, 30, 60, 0);
       },
       -1, 4006},
      {"FindAnchor mode 3", [=] { return FindAnchor(w, nullptr, s, nullptr, 3); }, -1, 4405},
      {"AlignImage without a transform",
       [&] { return AlignImage(w, -1, nullptr, nullptr, nullptr, 1); }, -1, 4006},
      {"AlignImage with a transform that has no inverse",
       [&] { return AlignImage(w, -1, nullptr, transform, nullptr, 1); }, -1, 4006},
      {"AlignImage without destination zones",
       [&] { return AlignImage(w, s, nullptr, transform, zones, 2); }, -1, 4006},
      {"AlignImage without source zones",
       [&] { return AlignImage(w, s, zones, transform, nullptr, 0x82); }, -1, 4006},
      {"AlignImage with zone counts that differ",
       [&] {
         // Counts 1 zone where the other list counts 0, so the two can't be paired. With two lists
         // of 0 zones, as in the next case, the call is expected to succeed.
         static const uint8_t one[16] = {1, 0, 0, 0, 0, 0, 8, 0, 8, 0};
         return AlignImage(w, s, one, nullptr, zones, 2);
       },
       -1, 4006},
      {"AlignImage of no zones", [&] { return AlignImage(w, s, zones, nullptr, zones, 2); },
       kHandle},
      {"AlignImage by the identity without a reference",
       [&] {
         static const uint8_t identity[20] = {0, 0, 0, 0, 0, 0, 0x80, 0x3F, 0, 0,
                                              0, 0, 0, 0, 0, 0, 0x80, 0x3F, 0, 0};
         return AlignImage(w, -1, nullptr, identity, nullptr, 1);
       },
       kHandle},
      {"ExtrapolateZones without zones",
       [&] { return ExtrapolateZones(nullptr, transform, zones); }, -1, 4006},
      {"ExtrapolateZones without a transform",
       [&] { return ExtrapolateZones(zones, nullptr, zones); }, -1, 4006},
      {"ExtrapolateZones without an output",
       [&] { return ExtrapolateZones(zones, transform, nullptr); }, -1, 4006},
      {"TbLoadImage without a name", [] { return TbLoadImage(nullptr, nullptr); }, -1, 4003},
      {"TbLoadImage with an empty name", [] { return TbLoadImage("", "QZPAGE=2"); }, -1, 4003},
      {"TbLoadImage of a directory",
       [] { return TbLoadImage(testing::TempDir().c_str(), nullptr); }, -1, 4003},
      {"TbLoadImage empty options", [&] { return TbLoadImage(tif.c_str(), ""); }, kHandle},
      {"TbLoadImage page 0", [&] { return TbLoadImage(tif.c_str(), "QZPAGE=0"); }, kAny},
      {"TbLoadImage page -7", [&] { return TbLoadImage(tif.c_str(), "QZPAGE=-7"); }, kAny},
      {"TbLoadImage page 99", [&] { return TbLoadImage(tif.c_str(), "QZPAGE=99"); }, -1},
      {"SaveImage without a name", [=] { return SaveImage(w, nullptr, nullptr); }, -1, 4004},
      {"SaveImage with an empty name", [=] { return SaveImage(w, "", "-t4"); }, -1, 4004},
      {"SaveImage into a directory",
       [=] { return SaveImage(w, testing::TempDir().c_str(), "-t4"); }, -1, 4004},
      {"ReadImage without a descriptor", [] { return ReadImage(nullptr); }, -1, 4006},
      {"ReadImage without a reader", [&] { return ReadImage(&no_reader); }, -1},
      {"ReadImage without a data block", [&] { return ReadImage(&no_data); }, -1},
      {"WriteImage without a descriptor", [=] { return WriteImage(w, nullptr); }, -1, 4006},
      {"WriteImage without a writer", [&] { return WriteImage(s, &no_writer); }, -1},
      {"WriteImage without a data block", [&] { return WriteImage(s, &no_block); }, -1},
      {"WriteImage short descriptor without a data block",
       [&] { return WriteImage(s, &short_no_block); }, -1},
      {"WriteImage whose writer refuses the size call", [&] { return WriteImage(s, &refusing); },
       -1},
      {"PreFlexImage without bytes", [] { return PreFlexImage(nullptr, 10); }, -1, 4003},
      {"PreFlexImage of 0 bytes", [&] { return PreFlexImage(data, 0); }, -1, 4003},
      {"PreFlexImage of -1 bytes", [&] { return PreFlexImage(data, -1); }, -1, 4003},
      {"PreFlexImage of INT32_MIN bytes", [&] { return PreFlexImage(data, INT32_MIN); }, -1,
       4003},
      {"PreLoadImage before any ReadImage", [] { return PreLoadImage(header, 1); }, kAny},
      {"PreLoadImage without a header", [] { return PreLoadImage(nullptr, 1); }, -1},
      {"PreLoadImage of 0 rows", [] { return PreLoadImage(header, 0); }, -1},
      {"PreLoadImage of -5 rows", [] { return PreLoadImage(header, -5); }, -1},
      {"MsgFile without a name", [] { return MsgFile(3, nullptr); }, -1, 4004},
      {"MsgFile with an empty name", [] { return MsgFile(-1, ""); }, -1, 4004},
      {"MsgFile into a directory", [] { return MsgFile(2, testing::TempDir().c_str()); }, -1,
       4004},
      {"MsgSend without a text", [] { return MsgSend(3, nullptr); }, 0},
      {"MsgSend an empty text", [] { return MsgSend(3, ""); }, 0},
      {"MsgFctn without a callback, then a send",
       [] {
         // Setting no callback is accepted; the failure is expected only from the send that
         // follows. An answer of 99 tells a refused MsgFctn apart from the -1 that the case is
         // after.
         if (MsgFctn(2, nullptr) != 0) return int16_t{99};
         return MsgSend(2, "x");
       },
       -1},
      {"StringOpt with nothing", [] { return StringOpt(nullptr, nullptr, 0); }, 0},
      {"StringOpt with a size and no buffer", [] { return StringOpt("A=1", nullptr, 40); }, 0},
      {"StringOpt into a buffer of size -5",
       [&] {
         // A marker in the first byte shows whether anything was stored. With a negative size not
         // even a terminator may be written, so both the result 0 and the untouched byte are
         // needed.
         options[0] = 'q';
         int16_t r = StringOpt(nullptr, options, -5);
         return options[0] == 'q' ? r : int16_t{99};
       },
       0},
      {"StringOpt of an empty string", [] { return StringOpt("", nullptr, 0); }, 0},
      {"StringOpt of blanks only", [] { return StringOpt("    ", nullptr, 0); }, 0},
      {"StringOpt of = words", [] { return StringOpt("= == =1 A= =B", nullptr, 0); }, 0},
      {"LoadControl without a record",
       [&] { return LoadControl(nullptr, options, 64, control.c_str()); }, -1, 4006},
      // An unreadable control file is reported, and the record is left as
      // it was.
      {"LoadControl of a missing file",
       [&] {
         // One byte is changed to 77 so that filling the record with defaults, or clearing it,
         // would be noticed as well as loading into it.
         record[5] = 77;
         int16_t r = LoadControl(record, options, 64, control.c_str());
         return record[5] == 77 ? r : int16_t{99};
       },
       -1, 4003},
      {"LoadControl without a name", [&] { return LoadControl(record, options, 64, nullptr); },
       -1, 4006},
      {"LoadControl with an empty name", [&] { return LoadControl(record, options, 64, ""); },
       -1, 4003},
      {"ConvertTable without a name", [] { return ConvertTable(nullptr, 0); }, -1, 4003},
      {"ConvertTable with an empty name", [] { return ConvertTable("", 0xFFFFFFFFu); }, -1, 4003},
      {"ConvertTable of a directory", [] { return ConvertTable("/", 0); }, -1, 4003},
      {"SaveControl without a record", [&] { return SaveControl(nullptr, "", control.c_str()); },
       -1, 4006},
      {"SaveControl without options", [&] { return SaveControl(record, nullptr, control.c_str()); },
       0},
      {"LoadControl without a buffer",
       [&] { return LoadControl(record, nullptr, 64, control.c_str()); }, 0},
      {"LoadControl with a buffer of size -3",
       [&] {
         // Same marker as in the StringOpt case, but here the file exists by now, written by the
         // SaveControl case above. The load itself must succeed and only the text stays unstored.
         options[0] = 'q';
         int16_t r = LoadControl(record, options, -3, control.c_str());
         return options[0] == 'q' ? r : int16_t{99};
       },
       0},
      {"SaveControl without a name", [&] { return SaveControl(record, "", nullptr); }, -1, 4006},
      {"SaveControl with an empty name", [&] { return SaveControl(record, "", ""); }, -1, 4004},
      {"SaveAlignInfo without a transform",
       [&] { return SaveAlignInfo(nullptr, zones, align.c_str()); }, -1, 4006},
      {"SaveAlignInfo without a name", [&] { return SaveAlignInfo(transform, zones, nullptr); },
       -1},
      {"SaveAlignInfo", [&] { return SaveAlignInfo(transform, nullptr, align.c_str()); }, 0},
      {"SaveAlignInfo onto an existing file",
       [&] { return SaveAlignInfo(transform, nullptr, align.c_str()); }, -1, 4004},
      {"GetAlignInfo without a transform",
       [&] { return GetAlignInfo(zones, nullptr, align.c_str()); }, -1, 4006},
      {"GetAlignInfo without zones", [&] { return GetAlignInfo(nullptr, transform, align.c_str()); },
       0},
      {"GetAlignInfo without a name", [&] { return GetAlignInfo(zones, transform, nullptr); }, -1,
       4003},
      {"GetAlignInfo with an empty name", [&] { return GetAlignInfo(zones, transform, ""); }, -1,
       4003},
      // Outputs not given are not stored.
      {"TbTrackPoint into nowhere",
       [=] {
         // Starts the tracks which the following case goes on using, so these two have to stay
         // together and in this order.
         if (TbStartTracking(s) != 0) return int16_t{99};
         return TbTrackPoint(s, 1, 1, nullptr, nullptr);
       },
       0},
      {"TbTrackPoint into one place",
       [&] { return TbTrackPoint(s, 1, 1, &nx, nullptr); }, 0},
      {"TbTrackPoint without tracks",
       [&] {
         // Removes the tracks first. The call then fails with the same point and handle that
         // worked just before, which leaves the lack of tracks as the cause.
         TbFreeTracks(s);
         return TbTrackPoint(s, 1, 1, &nx, &ny);
       },
       -1},
      {"FlexOpenInit empty", [] { return FlexOpenInit(nullptr); }, -1, 4006},
      {"FlexCloseInit empty", [] { return FlexCloseInit(nullptr); }, -1, 4006},
      {"FlexReadInit empty", [] { return FlexReadInit(nullptr); }, -1, 4006},
      {"FlexWriteInit empty", [] { return FlexWriteInit(nullptr); }, -1, 4006},
      {"FlexLseekInit empty", [] { return FlexLseekInit(nullptr); }, -1, 4006},
      {"Load through empty hooks", [&] { return TbLoadImage(tif.c_str(), "FLEX_IO=1"); }, -1},
      {"Save through empty hooks", [&] { return SaveImage(s, tif.c_str(), "FLEX_IO=1 -t4"); },
       -1},
      {"Load from an empty preloaded chain", [&] { return TbLoadImage(tif.c_str(), "PREFLEX=1"); },
       -1},
      {"ImbedImage whole page into itself", [=] { return ImbedImage(s, s, 3, 2, 2); }, kAny},
      {"BlackOut the whole scratch page", [&] { return BlackOut(s, whole); }, 0},
  });
}

// ---- Sizes, counts, codes -------------------------------------------------

int16_t g_rows_left = 0;
// How many rows the reader claims per call. A case sets it together with g_rows_left just before
// ReadImage, since the callback takes no arguments through which a test could pass them.
int16_t g_rows_per_call = 1;
// Answers the smaller of the rows per call and the rows left, and 0 once none are left. With 8
// rows and 4 per call the answers are 4, 4, 0. It never fills the data block, so the library sees
// the same prepared bytes on every call.
int16_t counted_reader() {
  if (g_rows_left <= 0) return 0;
  int16_t n = g_rows_per_call < g_rows_left ? g_rows_per_call : g_rows_left;
  g_rows_left = static_cast<int16_t>(g_rows_left - n);
  return n;
}

TEST_F(Hostile, AbsurdSizesAndCodesAreRefusedOrServed) {
  const int16_t w = witness_;
  const int16_t s = scratch_;
  std::vector<Case> cases = {
      {"BlankImage width -1", [] { return BlankImage(-1, 10, 200, 200); }, -1, 4006},
      {"BlankImage height -1", [] { return BlankImage(10, -1, 200, 200); }, -1, 4006},
      {"BlankImage -32768 square", [] { return BlankImage(-32768, -32768, 200, 200); }, -1, 4006},
      {"BlankImage without pixels", [] { return BlankImage(0, 0, 200, 200); }, kHandle},
      {"BlankImage without lines", [] { return BlankImage(100, 0, 200, 200); }, kHandle},
      {"BlankImage widest line", [] { return BlankImage(32767, 2, 200, 200); }, kHandle},
      {"BlankImage tallest", [] { return BlankImage(3, 32767, 200, 200); }, kHandle},
      {"BlankImage largest", [] { return BlankImage(32767, 32767, 1, 1); }, kHandle},
      {"BlankImage resolution 0", [] { return BlankImage(8, 8, 0, 0); }, kHandle},
      {"BlankImage negative resolution", [] { return BlankImage(8, 8, -1, -32768); }, kHandle},
      {"SubImage width 0", [=] { return SubImage(w, 0, 0, 0, 5, 0); }, -1, 4006},
      {"SubImage width -1", [=] { return SubImage(w, 0, 0, -1, 5, 0); }, -1, 4006},
      {"SubImage height -1", [=] { return SubImage(w, 0, 0, 5, -1, 0); }, -1, 4006},
      {"SubImage pad -1", [=] { return SubImage(w, 0, 0, 5, 5, -1); }, -1, 4006},
      {"SubImage -32768 everything",
       [=] { return SubImage(w, -32768, -32768, -32768, -32768, -32768); }, -1, 4006},
      {"SubImage far outside", [=] { return SubImage(w, 32767, 32767, 10, 10, 2); }, kHandle},
      {"SubImage far before", [=] { return SubImage(w, -32768, -32768, 10, 10, 0); }, kHandle},
      {"SubImage height 0", [=] { return SubImage(w, 1, 1, 10, 0, 0); }, kHandle},
      {"SubImage too wide with pad", [=] { return SubImage(w, 0, 0, 32767, 1, 32767); }, -1,
       4006},
      {"SubImage tall with pad", [=] { return SubImage(w, 0, 0, 1, 32767, 32767); }, kAny},
      {"SubImage widest", [=] { return SubImage(w, -5, -5, 32767, 3, 0); }, kAny},
      {"ImbedImage column too far", [=] { return ImbedImage(s, w, 32767, 0, 1); }, -1, 4006},
  };
  // Mode 7 is one past the 6 that other cases here use, and the negative and extreme values must
  // not be cut down to a valid one. The loop variable is captured by value, because it is gone
  // when run() makes the call.
  for (int16_t mode : {3, 7, 8, -1, 32767, -32768}) {
    cases.push_back({"ImbedImage mode " + std::to_string(mode),
                     [=] { return ImbedImage(s, w, 1, 1, mode); }, -1, 4006});
  }
  // Next to negative and extreme values the list has the gaps around codes that are used elsewhere
  // in these tests, such as 102 and 303, so a check by range alone wouldn't be enough.
  for (int16_t code : {-1, -32768, 4, 5, 9, 14, 99, 104, 199, 214, 250, 314, 32767}) {
    cases.push_back({"ImageFlip code " + std::to_string(code),
                     [=] { return ImageFlip(s, code); }, -1, 4006});
  }
  // Enhance: a record that is not a settings record is refused; factors and
  // targets outside the page limits fail the run (2) and change nothing.
  static uint8_t wrong_tag[230] = {209, 0};
  // The null record and the one tagged 209, one below the accepted 210, are both refused with -1,
  // whereas bad option words further down give 2.
  cases.push_back({"Enhance null record", [=] { return Enhance(w, nullptr, nullptr); }, -1, 4006});
  cases.push_back({"Enhance record tag 209", [=] { return Enhance(w, wrong_tag, nullptr); }, -1,
                   4006});
  for (const char* words : {"QZ_HMAG=1e9", "QZ_VMAG=-40000", "QZ_MAG=0.00001", "OUT_WIDTH=99999",
                            "OUT_LENGTH=-1", "RE_SIZE=40000,0,0,0"}) {
    // rfind with position 0 is a starts-with test. It picks the RE_SIZE entry, for which 0 is
    // wanted, from the others, for which 2 is. As 2 isn't a handle or -1, run() checks just the
    // result and looks at no error code.
    cases.push_back({std::string("Enhance ") + words,
                     [=] { return Enhance(s, kZeroSettings, words); },
                     static_cast<int16_t>(std::string(words).rfind("RE_SIZE", 0) == 0 ? 0 : 2)});
  }
  for (uint16_t mode : {4, 5, 100, 32768, 65535}) {
    // Modes 0 to 3 are the ones accepted, as the size loop further down shows; these start at 4.
    // Taken as signed 16-bit numbers 32768 and 65535 are negative, so a check of the upper bound
    // alone would let them pass.
    cases.push_back({"ImageGrow mode " + std::to_string(mode), [=] { return ImageGrow(s, 2, mode); },
                     -1, 4006});
    cases.push_back({"ImageErode mode " + std::to_string(mode),
                     [=] { return ImageErode(s, 2, mode); }, -1, 4006});
  }
  // ReadBarcode on the 40 x 30 scratch page: the window must lie on the
  // page and the flags be made of 1, 2 and 256; a window of no width or
  // less than 2 lines finds nothing (4008), and neither does this page
  // (nor flags 256 alone, which names no symbology).
  {
    // Static, since the lambdas run after this block has ended and hold only the address of the
    // array.
    static char text[128];
    const std::pair<std::array<int16_t, 5>, int16_t> windows[] = {
        {{-1, 0, 10, 10, 1}, 4006},     {{0, -1, 10, 10, 1}, 4006},
        {{31, 0, 10, 10, 1}, 4006},     {{0, 21, 10, 10, 1}, 4006},
        {{0, 0, 41, 30, 1}, 4006},      {{0, 0, 40, 31, 1}, 4006},
        {{32767, 0, 1, 1, 1}, 4006},    {{0, 0, 32767, 2, 1}, 4006},
        {{-32768, 0, 10, 10, 1}, 4006}, {{0, 0, 10, 10, 0}, 4006},
        {{0, 0, 10, 10, 4}, 4006},      {{0, 0, 10, 10, 0x100}, 4008},
        {{0, 0, 10, 10, 0x203}, 4006},  {{0, 0, 10, 10, -1}, 4006},
        {{0, 0, 40, 30, 0x103}, 4008},  {{0, 0, 0, 30, 3}, 4008},
        {{0, 0, -5, 30, 3}, 4008},      {{0, 0, 40, 1, 3}, 4008},
        {{0, 0, 40, -30, 3}, 4008},     {{39, 29, 1, 1, 257}, 4008}};
    for (const auto& [v, code] : windows) {
      // Spells out the five numbers, as a failure would otherwise not say which window it was.
      std::string name = "ReadBarcode";
      for (int16_t a : v) name += " " + std::to_string(a);
      cases.push_back({name, [=] { return ReadBarcode(s, v[0], v[1], v[2], v[3], v[4], text); },
                       -1, code});
    }
  }
  for (int16_t side : {-32768, 20001, 32767}) {
    const std::string at = " " + std::to_string(side);
    // Only one side at a time is out of range while the rest stay 0, so the refusal belongs to
    // that side. The first and the fourth side argument are tried, with flags 0 and 1.
    cases.push_back({"ImageResize left" + at, [=] { return ImageResize(s, side, 0, 0, 0, 0); }, -1, 4006});
    cases.push_back({"ImageResize bottom" + at, [=] { return ImageResize(s, 0, 0, 0, side, 1); }, -1, 4006});
  }
  cases.push_back({"ImageResize nothing", [=] { return ImageResize(s, 0, 0, 0, 0, 0); }, 0});
  // Cuts from the sides succeed (the resize's own result is negative then).
  cases.push_back({"ImageResize cut",
                   [] {
                     // Works on a page of its own, as a cut that succeeds changes the size and the
                     // later cases count on a scratch page of 40 x 30.
                     const int16_t h = make_page();
                     int16_t r = ImageResize(h, -1, 0, 0, 0, 0);
                     // The sides come as left, right, top, bottom. From 77 x 45 the first call
                     // leaves 76 columns; this one takes 3 + 4 from the width and 5 + 6 from the
                     // height, which leaves 69 x 34.
                     r |= ImageResize(h, -3, -4, -5, -6, 1);
                     QzImageStat st{};
                     ImageStat(h, &st, 0);
                     FreeImage(h);
                     // Packs both dimensions into the one result a case may have: 69 * 100 + 34 =
                     // 6934. A failed resize is handed back as it is.
                     return r != 0 ? r : static_cast<int16_t>(st.width * 100 + st.height);
                   },
                   69 * 100 + 34});
  // The border crop refuses images without size (4117) and, as the
  // class-based layer does, images over 20000 pixels either way (4107).
  const std::pair<std::array<int16_t, 2>, int16_t> refused[] = {
      {{0, 10}, 4117}, {{10, 0}, 4117}, {{0, 0}, 4117}, {{10, 20001}, 4107}, {{20001, 2}, 4107},
      {{32767, 32767}, 4107}};
  for (const auto& [size, code] : refused) {
    cases.push_back({"ImageBorderCrop " + std::to_string(size[0]) + " x " + std::to_string(size[1]),
                     [=] {
                       const int16_t h = BlankImage(size[0], size[1], 200, 200);
                       // A page that can't even be made gives 99, so the wanted -1 can come only
                       // from the crop.
                       if (h < 0) return int16_t{99};
                       const int16_t r = ImageBorderCrop(h);
                       // run() reads TbError only after this free, so the case counts on a
                       // successful FreeImage leaving the code of the crop in place.
                       FreeImage(h);
                       return r;
                     },
                     -1, code});
  }
  // With no side to change, flags of -1 are accepted. The flags are thus not checked here the way
  // the sides are.
  cases.push_back({"ImageResize flags -1", [=] { return ImageResize(s, 0, 0, 0, 0, -1); }, 0});
  // Sizes of 0, below 0 and far beyond the page are all served with 0, unlike the bad modes above.
  // The cases work on one scratch page in turn, so later ones meet whatever earlier ones left of
  // the picture.
  for (int16_t size : {-32768, -1, 0, 32767}) {
    for (uint16_t mode : {0, 1, 2, 3}) {
      const std::string at = " size " + std::to_string(size) + " mode " + std::to_string(mode);
      cases.push_back({"ImageGrow" + at, [=] { return ImageGrow(s, size, mode); }, 0});
      cases.push_back({"ImageErode" + at, [=] { return ImageErode(s, size, mode); }, 0});
    }
  }
  // Makes each of the five measures negative in turn. The length of 9 and width of 5 are good
  // values, as the flags loop below reuses them with the flags as the only fault.
  for (int16_t bad : {-1, -32768}) {
    const std::string at = " " + std::to_string(bad);
    const std::pair<std::string, std::array<int16_t, 5>> sizes[] = {
        {"length", {bad, 5, 0, 0, 0}}, {"width", {9, bad, 0, 0, 0}},
        {"gap", {9, 5, bad, 0, 0}},    {"clean", {9, 5, 0, bad, 0}},
        {"reconstruct", {9, 5, 0, 0, bad}}};
    for (const auto& [name, v] : sizes) {
      cases.push_back({"FindLines " + name + at,
                       [=] { return FindLines(s, v[0], v[1], v[2], v[3], v[4], 3, nullptr); }, -1,
                       4006});
    }
  }
  // 16 is the first flag value past those accepted below, where 0 to 15 is sampled with 15 as the
  // highest.
  for (int16_t flags : {16, 32, -1, -32768}) {
    cases.push_back({"FindLines flags " + std::to_string(flags),
                     [=] { return FindLines(s, 9, 5, 0, 0, 0, flags, nullptr); }, -1, 4006});
  }
  // The same size is used for all five measures, from 0 up to the int16_t maximum, and must be
  // served without an error in every combination with the flags.
  for (int16_t size : {0, 1, 4, 32767}) {
    for (int16_t flags : {0, 3, 7, 11, 15}) {
      const std::string at = " size " + std::to_string(size) + " flags " + std::to_string(flags);
      cases.push_back(
          {"FindLines" + at,
           [=] { return FindLines(s, size, size, size, size, size, flags, nullptr); }, 0});
    }
  }
  // A magnification target outside 0..32767 is refused whole, not cut to
  // its low 16 bits (70000 would become 4464).
  for (int32_t width : {70000, -1, 32768, INT32_MIN, INT32_MAX}) {
    cases.push_back({"ImageMagnify width " + std::to_string(width),
                     [=] { return ImageMagnify(s, width, 0); }, -1, 4006});
  }
  // The height is passed unsigned where the width is signed, so what would be -1 and INT32_MIN
  // appear as 0xFFFFFFFF and 0x80000000. They have to be refused for being above 32767.
  for (uint32_t height : {70000u, 32768u, 0xFFFFFFFFu, 0x80000000u}) {
    cases.push_back({"ImageMagnify height " + std::to_string(height),
                     [=] { return ImageMagnify(s, 0, height); }, -1, 4006});
  }
  // Zero in both places is a valid request and keeps the size, so 0 mustn't be caught by the range
  // check.
  cases.push_back({"ImageMagnify to its own size", [=] { return ImageMagnify(s, 0, 0); }, 0});
  for (int16_t amount : {-32768, -1, 0, 1, 32767}) {
    cases.push_back({"ImageSmooth amount " + std::to_string(amount),
                     [=] { return ImageSmooth(s, amount); }, 0});
  }
  static const int32_t rects[][4] = {
      {0, 0, 0, 0},           {0, 0, -5, -5},         {1000, 1000, 10, 10},
      {-100, -100, 10, 10},   {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN},
      {0x10000 + 100, 0, 5, 5}, {40, 0, 1, 1},         {0, 30, 1, 1}};
  for (const auto& r : rects) {
    cases.push_back({"BlackOut outside " + std::to_string(r[0]) + "," + std::to_string(r[1]) + "," +
                         std::to_string(r[2]) + "," + std::to_string(r[3]),
                     [=] { return BlackOut(s, r); }, -1, 4006});
  }
  // These reach over an edge or have huge numbers, and the result is left open. In the last one
  // the low 16 bits would read 2, 3, 4, 5, a rectangle on the page, so cutting the values down
  // would draw there. What is checked is that the call returns and the witness stays as it was.
  static const int32_t clipped[][4] = {{-5, -5, 10, 10},
                                       {30, 20, 32767, 32767},
                                       {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},
                                       {0x10000 + 2, 0x20000 + 3, 0x10000 + 4, 5}};
  for (const auto& r : clipped) {
    cases.push_back({"BlackOut clipped", [=] { return BlackOut(s, r); }, kAny});
  }
  // Last, as they grow the scratch page.
  cases.push_back({"ImbedImage column -32768", [=] { return ImbedImage(s, w, -32768, 0, 1); }, kAny});
  // Placing the witness so far away can stretch the scratch page to a great height. Cases that
  // rely on 40 x 30, such as the barcode windows, must all come before this.
  cases.push_back({"ImbedImage line -32768", [=] { return ImbedImage(s, w, 0, -32768, 1); }, kAny});
  cases.push_back({"ImbedImage line 32767", [=] { return ImbedImage(s, w, 0, 32767, 2); }, kAny});
  cases.push_back({"ImbedImage self far", [=] { return ImbedImage(s, s, 500, 500, 6); }, kAny});
  run(cases);
}

// ---- Memory descriptors ---------------------------------------------------

TEST_F(Hostile, MemoryDescriptorsWithAbsurdFieldsAreRefusedOrServed) {
  // Rows live in blocks of exactly the size a descriptor names.
  static std::vector<uint8_t> rows;
  // Builds a case body for one set of fields. The inner lambda copies the five values, so each
  // table entry keeps its own, and it returns what ReadImage returned.
  auto reader = [](int16_t width, int16_t height, int16_t orientation, int16_t rows_left,
                   int16_t per_call) {
    return [=] {
      // Pixels are rounded up to whole bytes: a width of 13 gives 2, 32767 gives 4096. Widths of 0
      // and below get 1 byte so that there is a block to point to even where the descriptor must
      // be refused.
      const size_t row_bytes = width > 0 ? (static_cast<size_t>(width) + 7) / 8 : 1;
      // Holds exactly as many rows as one callback claims, for example 2 bytes * 2 rows = 4 for
      // the open-ended case. A per_call of 0 or less would still get one row.
      rows.assign(row_bytes * static_cast<size_t>(per_call > 0 ? per_call : 1), 0x5A);
      QzReadDescriptor d{210, width, height, 200, 200, orientation, rows.data(), counted_reader};
      // The counters are globals which every reading case shares, so they are set again right
      // before each call.
      g_rows_left = rows_left;
      g_rows_per_call = per_call;
      return ReadImage(&d);
    };
  };
  // The counterpart for WriteImage: a block of exactly the given size and a callback that checks
  // the byte counts instead of keeping the rows. short_form chooses which of the two descriptor
  // types is passed.
  auto writer = [](int16_t handle, uint32_t block, int16_t orientation, bool short_form) {
    return [=] {
      std::vector<uint8_t> exact(block);
      static uint8_t* data;
      data = exact.data();
      // The writer copies out of the exact block.
      static std::vector<uint8_t>* sink;
      // The callback has to convert to a plain function pointer and so can't capture. The static
      // pointer gives it this call's block; it is set again on each call, because the block ends
      // with the call.
      sink = &exact;
      int16_t (*cb)(int32_t) = [](int32_t count) -> int16_t {
        // A count below 0 or beyond the block is answered with 1, which makes the write fail and
        // so turns a wrong count into a wrong result for the case.
        return count >= 0 && static_cast<size_t>(count) <= sink->size() ? 0 : 1;
      };
      if (short_form) {
        // The block size is only 16 bits wide in this form, which is why the largest one tried is
        // 65535. The marker is 1 here and 7 in another test, in contrast to the 210 of the long
        // form.
        QzWriteDescriptorShort d{1, 0, 0, orientation, static_cast<uint16_t>(block), data, cb};
        return WriteImage(handle, &d);
      }
      QzWriteDescriptor d{210, 0, 0, orientation, block, data, cb};
      return WriteImage(handle, &d);
    };
  };
  const int16_t s = scratch_;
  std::vector<Case> cases = {
      {"ReadImage width 0", reader(0, 4, 0, 4, 1), -1},
      {"ReadImage width -9", reader(-9, 4, 0, 4, 1), -1},
      {"ReadImage width -32768", reader(-32768, 4, 0, 4, 1), -1},
      {"ReadImage height -1", reader(16, -1, 0, 4, 1), -1},
      {"ReadImage height -32768", reader(16, -32768, 0, 4, 1), -1},
      {"ReadImage open-ended", reader(16, 0, 0, 5, 2), kHandle},
      {"ReadImage no rows at all", reader(16, 0, 0, 0, 1), kAny},
      {"ReadImage more rows than declared", reader(16, 3, 0, 8, 4), kHandle},
      {"ReadImage fewer rows than declared", reader(16, 300, 0, 8, 4), kHandle},
      {"ReadImage beyond the open-ended limit", reader(8, 0, 0, 5000, 1000), kHandle},
      {"ReadImage widest rows", reader(32767, 2, 1, 2, 2), kHandle},
      {"ReadImage bottom-up LSB", reader(13, 5, 7, 5, 5), kHandle},
  };
  for (int16_t o : {8, 12, -1, -32768, 32767}) {
    // Orientations from 0 to 7 are used successfully elsewhere in this test, so 8 is the first
    // refused. Only the reading side has its code checked; the writing case below passes 0 and
    // looks at the result alone.
    cases.push_back({"ReadImage orientation " + std::to_string(o), reader(16, 4, o, 4, 1), -1,
                     4014});
    cases.push_back({"WriteImage orientation " + std::to_string(o), writer(s, 4096, o, false), -1,
                     0});
  }
  // A scratch row of 40 pixels takes 5 bytes, so 4 is one byte too few, and 5 in the case after
  // the next is just enough.
  cases.push_back({"WriteImage block smaller than a row", writer(s, 4, 0, false), -1, 4006});
  cases.push_back({"WriteImage short block smaller than a row", writer(s, 4, 0, true), -1, 4006});
  cases.push_back({"WriteImage block of exactly one row", writer(s, 5, 0, false), 0});
  // 13 bytes hold two rows of 5 and leave 3 unused. Rows must not be split to fill the rest.
  cases.push_back({"WriteImage block of 2.5 rows", writer(s, 13, 4, true), 0});
  cases.push_back({"WriteImage short block 65535", writer(s, 65535, 3, true), 0});
  run(cases);
}

// ---- Very long strings ------------------------------------------------------

TEST_F(Hostile, HundredKilobyteStringsAndManyWordsAreSafe) {
  // 102400 characters are more than an int16_t length can express and longer than any path the
  // system accepts.
  const std::string kb100(100 * 1024, 'a');
  // Exact copies put the end of each string at the end of a heap block, so reading on past the
  // terminator is seen. The option and dash words below get the same treatment.
  const Exact long_name(testing::TempDir() + kb100);
  const Exact long_option("QZ_MAG=" + kb100);
  const Exact long_dash("-" + kb100);
  std::string words;
  // Gives K0=0 up to K1999=1999, all different keys, so the library can't merge them into a few
  // entries.
  for (int i = 0; i < 2000; ++i) words += "K" + std::to_string(i) + "=" + std::to_string(i) + " ";
  const Exact many_words(words);
  std::string dashes;
  for (int i = 0; i < 200; ++i) dashes += "-t4 ";
  const Exact many_dashes(dashes);
  const Exact long_text(kb100);
  const std::string tif = file("long.tif");
  const std::string control = file("long.ini");
  const std::string msgs = file("long.msg");
  ASSERT_EQ(SaveImage(witness_, tif.c_str(), "-t4"), 0);
  uint8_t record[230] = {210};
  uint8_t transform[20] = {};
  uint8_t zones[2] = {};
  static std::string received;
  // Static so that the callback, which may not capture anything, can store into it.
  static size_t received_length = 0;
  QzMsgCallback keep = [](int16_t, const char* text) -> int16_t {
    received_length = std::strlen(text);
    return 0;
  };
  const int16_t s = scratch_;
  std::vector<Case> cases = {
      {"StringOpt of a 100 KB option", [&] { return StringOpt(long_option.c(), nullptr, 0); }, 0},
      {"StringOpt of a 100 KB word", [&] { return StringOpt(long_text.c(), nullptr, 0); }, 0},
      {"StringOpt of 2000 words, then a flip",
       [&] {
         // Puts all 2000 words into force and then runs an ordinary export under them. 99 tells a
         // refused option string apart from a failed flip.
         if (StringOpt(many_words.c(), nullptr, 0) != 0) return int16_t{99};
         return ImageFlip(s, 2);
       },
       0},
      {"StringOpt hands back a 100 KB string truncated",
       [&] {
         StringOpt(long_option.c(), nullptr, 0);
         // 32767 is the largest size the int16_t parameter can name. The string of more than 100
         // KB has to be cut to 32766 characters with the terminator in the last place.
         std::vector<char> back(32767);
         StringOpt(nullptr, back.data(), 32767);
         return static_cast<int16_t>(std::strlen(back.data()) == 32766 ? 0 : 99);
       },
       0},
      {"TbLoadImage of a 100 KB name", [&] { return TbLoadImage(long_name.c(), nullptr); }, -1,
       4003},
      {"TbLoadImage with a 100 KB option", [&] { return TbLoadImage(tif.c_str(), long_option.c()); },
       kAny},
      {"TbLoadImage with a 100 KB dash word",
       [&] { return TbLoadImage(tif.c_str(), long_dash.c()); }, kAny},
      {"TbLoadImage with 2000 option words",
       [&] { return TbLoadImage(tif.c_str(), many_words.c()); }, kHandle},
      {"TbLoadImage with 200 dash words", [&] { return TbLoadImage(tif.c_str(), many_dashes.c()); },
       kAny},
      {"TbLoadImage under 2000 persistent words",
       [&] {
         // Combines the two long lists: the persistent words are set beforehand and the dash words
         // come with the call. run() clears the persistent ones before it takes its pictures.
         StringOpt(many_words.c(), nullptr, 0);
         return TbLoadImage(tif.c_str(), many_dashes.c());
       },
       kAny},
      {"SaveImage to a 100 KB name", [&] { return SaveImage(s, long_name.c(), "-t4"); }, -1, 4004},
      {"SaveImage with a 100 KB option", [&] { return SaveImage(s, tif.c_str(), long_option.c()); },
       kAny},
      {"SaveImage with a 100 KB dash word",
       [&] { return SaveImage(s, tif.c_str(), long_dash.c()); }, kAny},
      {"SaveImage with 200 dash words", [&] { return SaveImage(s, tif.c_str(), many_dashes.c()); },
       kAny},
      {"SaveImage with 2000 option words",
       [&] { return SaveImage(s, tif.c_str(), many_words.c()); }, kAny},
      {"MsgFile to a 100 KB name", [&] { return MsgFile(3, long_name.c()); }, -1, 4004},
      {"ConvertTable of a 100 KB name", [&] { return ConvertTable(long_name.c(), 0); }, -1, 4003},
      {"MsgSend of 100 KB to a file",
       [&] {
         if (MsgFile(3, msgs.c_str()) != 0) return int16_t{99};
         int16_t r = MsgSend(3, long_text.c());
         // Takes the levels off the file before its size is read. The size has to equal the text
         // exactly, 102400 bytes, so nothing may be cut off or added around it; 98 reports a
         // difference.
         MsgSkip(-1);
         return std::filesystem::file_size(msgs) == kb100.size() ? r : int16_t{98};
       },
       0},
      {"MsgSend of 100 KB to a callback",
       [&] {
         MsgFctn(4, keep);
         int16_t r = MsgSend(4, long_text.c());
         // The length comes from strlen inside the callback, so it also shows that the text
         // arrived with its terminator in the right place.
         return received_length == kb100.size() ? r : int16_t{99};
       },
       0},
      {"LoadControl of a 100 KB name",
       [&] { return LoadControl(record, nullptr, 0, long_name.c()); }, -1, 4003},
      {"SaveControl to a 100 KB name", [&] { return SaveControl(record, "", long_name.c()); }, -1,
       4004},
      {"SaveControl of a 100 KB option string",
       [&] { return SaveControl(record, long_option.c(), control.c_str()); }, kAny},
      {"LoadControl after a 100 KB option string",
       [&] {
         // 600 bytes against an option string of over 100 KB from the case before. The result is
         // left open, as the save before it may have been refused too; writing beyond the block is
         // what would show.
         std::vector<char> exact(600);
         return LoadControl(record, exact.data(), static_cast<int16_t>(exact.size()),
                            control.c_str());
       },
       kAny},
      {"SaveAlignInfo to a 100 KB name",
       [&] { return SaveAlignInfo(transform, zones, long_name.c()); }, -1, 4004},
      {"GetAlignInfo of a 100 KB name", [&] { return GetAlignInfo(zones, transform, long_name.c()); },
       -1, 4003},
      {"Store name of a load", [&] { return TbLoadImage(" ##### ", nullptr); }, -1},
      {"Store name of a save where no store can be made",
       [&] { return SaveImage(s, " ##### /nonexistent-qz-dir/a ##### b", nullptr); }, -1, 4400},
      {"Store name of a save with one marker", [&] { return SaveImage(s, " ##### a", nullptr); }, -1, 4006},
      {"Store name of LoadControl", [&] { return LoadControl(record, nullptr, 0, " ##### x"); },
       -1, 4006},
      {"Store name of SaveControl", [&] { return SaveControl(record, "", " ##### "); }, -1,
       4006},
  };
  run(cases);
  // The control file read back into buffers of exact sizes: never more
  // than size - 1 characters and a terminator.
  ASSERT_EQ(SaveControl(record, "QZ_MAG=2 QZTIME=3", control.c_str()), 0);
  // The string has 17 characters, so 17 is one too small, 18 fits it with the terminator and 19
  // leaves one byte over.
  for (int16_t size : {1, 2, 5, 17, 18, 19}) {
    // Filled with x and not with zeros, so that a missing terminator isn't covered up by the
    // buffer's own contents.
    std::vector<char> exact(static_cast<size_t>(size), 'x');
    ASSERT_EQ(LoadControl(record, exact.data(), size, control.c_str()), 0);
    EXPECT_LT(std::strlen(exact.data()), static_cast<size_t>(size));
  }
  for (int16_t size : {1, 2, 17, 18}) {
    StringOpt("QZ_MAG=2 QZTIME=3", nullptr, 0);
    std::vector<char> exact(static_cast<size_t>(size), 'x');
    ASSERT_EQ(StringOpt(nullptr, exact.data(), size), 0);
    // The cut is exact: size 2 gives "Q", size 1 the empty string, size 17 all but the last
    // character, and size 18 the whole.
    EXPECT_EQ(std::string(exact.data()), std::string("QZ_MAG=2 QZTIME=3").substr(0, size - 1));
  }
}

// ---- Message levels and debug modes ---------------------------------------

int16_t quiet(int16_t, const char*) { return 0; }

TEST_F(Hostile, MessageLevelsOutsideTheTableAreRefused) {
  const std::string msgs = file("levels.msg");
  std::vector<Case> cases;
  // Levels 0 to 7, plus -1 for all of them together, are what the routing calls take; -2 and 8 are
  // the nearest values outside.
  for (int16_t level : {-2, 8, 32767, -32768}) {
    const std::string at = " level " + std::to_string(level);
    cases.push_back({"MsgShow" + at, [=] { return MsgShow(level); }, -1, 4006});
    cases.push_back({"MsgSkip" + at, [=] { return MsgSkip(level); }, -1, 4006});
    cases.push_back({"MsgFile" + at, [=] { return MsgFile(level, msgs.c_str()); }, -1, 4006});
    cases.push_back({"MsgFctn" + at, [=] { return MsgFctn(level, quiet); }, -1, 4006});
    // No code is asked for here, in contrast to the four routing calls above, which must give
    // 4006.
    cases.push_back({"MsgSend" + at, [=] { return MsgSend(level, "x"); }, -1});
  }
  // -1 stands for all levels when routing is set, but a text has to be sent at one particular
  // level.
  cases.push_back({"MsgSend level -1", [] { return MsgSend(-1, "x"); }, -1});
  // Debug modes: garbage values switch the trace on; exports traced with
  // missing and overlong arguments still work.
  const int16_t s = scratch_;
  for (int16_t mode : {-1, 1, 2, 32767, -32768}) {
    cases.push_back({"Trace mode " + std::to_string(mode),
                     [=] {
                       // Sends the trace output to a callback that drops it, so it doesn't clutter
                       // the test output, while the text of each trace is still produced and
                       // delivered.
                       MsgFctn(-1, quiet);
                       int16_t r = TbDebug(mode);
                       // The wanted failures are turned into 0 and collected with |=, so a single
                       // step that behaves differently makes the whole case non-zero.
                       r |= static_cast<int16_t>(ImageStat(s, nullptr, 0) != -1);
                       r |= static_cast<int16_t>(TbLoadImage(nullptr, nullptr) != -1);
                       // The temporary string lives to the end of this full expression, so the
                       // pointer stays valid for the whole call.
                       r |= static_cast<int16_t>(StringOpt(std::string(5000, 'b').c_str(),
                                                           nullptr, 0));
                       r |= static_cast<int16_t>(SaveAlignInfo(nullptr, nullptr, nullptr) != -1);
                       // Tracing goes off inside the case, since run() resets options and routing
                       // but not the debug mode.
                       r |= TbDebug(0);
                       return r;
                     },
                     0});
  }
  cases.push_back({"TbDebug 4 checks memory", [] { return TbDebug(4); }, 0});
  run(cases);
}

// ---- Outside a session ------------------------------------------------------

TEST(HostileSession, ExportsWorkBeforeInitializeAndAfterDone) {
  // The rounds repeat the same expectations on a library that has been ended in between, so
  // anything surviving TbDone, such as an occupied slot, shows from the second round on.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(MsgSkip(-1), 0);
    EXPECT_EQ(ImageFlip(0, 1), -1);
    EXPECT_EQ(TbError(), 4005);
    EXPECT_EQ(FreeImage(0), -1);
    EXPECT_EQ(TbTrackPoint(0, 0, 0, nullptr, nullptr), -1);
    EXPECT_EQ(TbMorePages(0), 0);
    EXPECT_EQ(FreeAllImages(), 0);
    int16_t h = BlankImage(10, 10, 200, 200);
    // The first image made takes slot 0. In later rounds this also shows that the images of the
    // round before are gone.
    EXPECT_EQ(h, 0);
    EXPECT_EQ(TbDone(), 0);
    // Ending the library a second time in a row finds nothing to do and still succeeds.
    EXPECT_EQ(TbDone(), 0);
    EXPECT_EQ(ImageStat(h, nullptr, 0), -1);
    // Both the handle and the record are bad in this call. The code is 4005, so the handle is
    // checked first; with a live handle the same null record gives 4006.
    EXPECT_EQ(TbError(), 4005);
    EXPECT_EQ(MsgSkip(-1), 0);
    EXPECT_EQ(TbInitialize(nullptr), 0);
    EXPECT_EQ(TbInitialize(std::string(100 * 1024, 'n').c_str()), 0);
    EXPECT_EQ(BlankImage(4, 4, 1, 1), 0);
    // Initializing again while an image is live must be accepted, and the TbDone after it has to
    // clear up both.
    EXPECT_EQ(TbInitialize("again"), 0);
    EXPECT_EQ(TbDone(), 0);
  }
}

// ---- From inside a message callback ----------------------------------------

std::function<int16_t()> g_inner;
// What the inner call returned, kept here because the callback's own return value goes to the
// library.
int16_t g_inner_result = 0;
int g_inner_runs = 0;
int16_t run_inner(int16_t level, const char*) {
  // Only the first text at level 3 starts the inner call. Exports can send messages themselves,
  // which come back through this same callback, so without the run count the inner call could
  // start itself again without end.
  if (level != 3 || !g_inner || g_inner_runs > 0) return 0;
  // Counted before the call, so that messages sent during g_inner() already find the count above
  // 0.
  ++g_inner_runs;
  g_inner_result = g_inner();
  return 0;
}

int16_t g_progress_calls = 0;
std::function<void()> g_on_progress;
int16_t progress_hook(int16_t level, const char*) {
  // The counter rises before the action starts, which keeps progress texts caused by the action
  // from starting it again. It counts only level 2 texts that arrive while an action is set, so
  // the test can tell from it that the moment was reached.
  if (level == 2 && g_on_progress && g_progress_calls++ == 0) g_on_progress();
  return 0;
}

// The two results are kept apart because they are independent: most inner failures leave the outer
// send at 0, but sending at the bad level 9 from inside makes the outer one -1.
struct Nested {
  std::string name;
  std::function<int16_t()> inner;
  int16_t inner_want;  // kAny: not looked at
  int16_t outer_want;  // result of the MsgSend that ran the callback
};

TEST_F(Hostile, ExportsCalledFromInsideACallbackRunNested) {
  const std::string tif = file("nested.tif");
  const std::string control = file("nested.ini");
  const std::string saved = file("nested_out.tif");
  // Written before any callback is installed, so the nested load has a file to read.
  ASSERT_EQ(SaveImage(witness_, tif.c_str(), "-t4"), 0);
  uint8_t record[230] = {210};
  const int16_t s = scratch_;
  const int16_t w = witness_;
  // The entries that free the scratch page, then all images, and then restart or end the library
  // must stay last. The flip, save, crop and align entries before them need the page alive.
  const std::vector<Nested> table = {
      {"BlankImage and FreeImage",
       [] {
         int16_t h = BlankImage(5, 5, 1, 1);
         // A handle received inside the callback is freed there as well, so 0 means that both
         // making and freeing worked while the outer send was still running.
         return h >= 0 ? FreeImage(h) : h;
       },
       0, 0},
      {"bad handle", [] { return ImageFlip(1000, 1); }, -1, 0},
      {"flip", [=] { return ImageFlip(s, 102); }, 0, 0},
      {"load", [&] {
         int16_t h = TbLoadImage(tif.c_str(), "QZPAGE=1");
         return h >= 0 ? FreeImage(h) : h;
       }, 0, 0},
      {"failed load", [] { return TbLoadImage("/nonexistent/x.tif", nullptr); }, -1, 0},
      {"save", [&] { return SaveImage(s, saved.c_str(), "-t4"); }, 0, 0},
      {"control file", [&] { return SaveControl(record, "A=1", control.c_str()); }, 0, 0},
      {"string options", [] { return StringOpt("QZ_MAG=2", nullptr, 0); }, 0, 0},
      {"reroute every level", [] { return MsgSkip(-1); }, 0, 0},
      {"send at a bad level", [] { return MsgSend(9, "x"); }, kAny, -1},
      {"send nested", [] { return MsgSend(2, "inner"); }, 0, 0},
      {"TbDebug", [] { return static_cast<int16_t>(TbDebug(2) | TbDebug(0)); }, 0, 0},
      {"crops with options of their own",
       [=] {
         // The results are joined with |, so 0 is reported only when both crops gave 0.
         return static_cast<int16_t>(ImageBlackCrop(s, "QZ_RMBLOB=5 QZBLACK=3") |
                                     ImageWhiteCrop(s, 0, "QZWHITE=1,15"));
       },
       0, 0},
      {"border crop", [=] { return ImageBorderCrop(s); }, 0, 0},
      {"align by zones and by the identity",
       [=] {
         static const uint8_t zone[16] = {1, 0, 2, 0, 2, 0, 20, 0, 10, 0};
         static const uint8_t identity[20] = {0, 0, 0, 0, 0, 0, 0x80, 0x3F, 0, 0,
                                              0, 0, 0, 0, 0, 0, 0x80, 0x3F, 0, 0};
         const int16_t a = AlignImage(s, s, zone, nullptr, zone, 0x82);
         const int16_t b = AlignImage(s, -1, nullptr, identity, nullptr, 1);
         // The verdict is reached before the frees, whose results are ignored. When one alignment
         // failed, the other image is still freed.
         const int16_t r = a >= 0 && b >= 0 ? 0 : int16_t{-1};
         FreeImage(a);
         FreeImage(b);
         return r;
       },
       0, 0},
      {"free the scratch page", [=] { return FreeImage(s); }, 0, 0},
      {"FreeAllImages", [] { return FreeAllImages(); }, 0, 0},
      {"TbInitialize", [] { return TbInitialize("inner"); }, 0, 0},
      {"TbDone", [] { return TbDone(); }, 0, 0},
  };
  for (const Nested& n : table) {
    SCOPED_TRACE(n.name);
    // Set again for every entry, because the end of each pass, and some inner calls too, take the
    // routing away.
    ASSERT_EQ(MsgFctn(-1, run_inner), 0);
    g_inner = n.inner;
    g_inner_runs = 0;
    g_inner_result = 0;
    // Level 3 is the one run_inner acts on; a send at another level would leave the run count at
    // 0.
    const int16_t outer = MsgSend(3, "go");
    g_inner = nullptr;
    // Exactly one run shows two things: the callback was reached, and messages from the inner call
    // didn't start it over.
    EXPECT_EQ(g_inner_runs, 1);
    if (n.outer_want != kAny) {
      EXPECT_EQ(outer, n.outer_want);
    }
    if (n.inner_want != kAny) {
      EXPECT_EQ(g_inner_result, n.inner_want) << TbError();
    }
    MsgSkip(-1);
    StringOpt(nullptr, nullptr, 0);
  }
  (void)w;
  // A callback of a running load frees every image, ends the library, or
  // frees the page being loaded into: the load ends cleanly either way.
  const std::vector<std::pair<std::string, std::function<void()>>> during_load = {
      {"FreeAllImages", [] { FreeAllImages(); }},
      {"TbDone", [] { TbDone(); }},
      {"TbInitialize", [] { TbInitialize(nullptr); }},
      {"StringOpt", [] { StringOpt("QZPAGE=3 FLEX_IO=1", nullptr, 0); }},
      {"FreeImage 0", [] { FreeImage(0); }},
      {"MsgShow", [] { MsgShow(-1); }},
  };
  for (const auto& [name, action] : during_load) {
    SCOPED_TRACE(name);
    ASSERT_EQ(MsgFctn(-1, progress_hook), 0);
    // All images are gone at this point in each pass, so this page gets slot 0. The FreeImage 0
    // action therefore takes this page away, and the comparison at the end of the pass has to
    // allow for that.
    const int16_t keep = make_page();
    const Shot before = shoot(keep);
    g_on_progress = action;
    g_progress_calls = 0;
    const int16_t h = TbLoadImage(tif.c_str(), nullptr);
    // Disarmed before the checks, which call exports of their own that might send progress texts.
    g_on_progress = nullptr;
    // Without a single progress text the action would never have run and the rest of the pass
    // would prove nothing.
    EXPECT_GT(g_progress_calls, 0);
    MsgSkip(-1);
    StringOpt(nullptr, nullptr, 0);
    // The load may fail or succeed after such an interruption. If it gives a handle, that has to
    // name a live image with the width of the witness that was saved to the file.
    if (h >= 0) {
      QzImageStat st{};
      EXPECT_EQ(ImageStat(h, &st, 0), 0);
      // The unary plus makes a plain value of the field, so the macro gets no reference into the
      // record.
      EXPECT_EQ(+st.width, 77);
    }
    // The page made before the load survives unless the callback freed it.
    const Shot after = shoot(keep);
    if (after.rc == 0) {
      EXPECT_TRUE(after == before);
    }
    FreeAllImages();
  }
  // The table and the loop above have freed the fixture's pages; new ones put it back as SetUp()
  // left it.
  witness_ = make_page();
  scratch_ = make_page(40, 30);
}

// ---- No leaks -------------------------------------------------------------

size_t heap_in_use() {
  // Tests the address of the weak function: null means that no sanitizer is linked and malloc's
  // count of bytes in use has to serve.
  if (__sanitizer_get_current_allocated_bytes) return __sanitizer_get_current_allocated_bytes();
  return mallinfo2().uordblks;
}

// A mix of failing calls of every family, then TbDone: after the first
// rounds, each round leaves the heap where it found it.
void hostile_round(const std::string& dir) {
  // dir is a prefix and not a directory: the caller passes a temporary path ending in leak_, to
  // which the leaf is added directly.
  const std::string tif = dir + "round.tif";
  const std::string ini = dir + "round.ini";
  const std::string aln = dir + "round.aln";
  // SaveAlignInfo refuses a file that exists. Without this removal the second and later rounds
  // would take another path than the first and their heap figures couldn't be compared.
  std::remove(aln.c_str());
  MsgSkip(-1);
  int16_t h = BlankImage(50, 50, 200, 200);
  int16_t g = ImageDuplicate(h);
  const int32_t rect[4] = {1, 1, 10, 10};
  BlackOut(h, rect);
  // The results are ignored all through this round. What counts is that calls which fail halfway,
  // like the ones below, give back what they had taken.
  SaveImage(h, tif.c_str(), "-t4");
  TbLoadImage(tif.c_str(), "QZPAGE=5");
  TbLoadImage("/nonexistent", nullptr);
  SaveImage(h, "/nonexistent/dir/x.tif", "-t4");
  ImageFlip(h, 5);
  ImbedImage(h, g, 32767, 0, 1);
  ImbedImage(h, g, 10, 10, 6);
  SubImage(h, 0, 0, -1, 1, 0);
  // The new handle is dropped on purpose, as are those of some other calls here, so that TbDone
  // has images to clear away.
  SubImage(g, 5, 5, 20, 20, 3);
  StringOpt("QZ_MAG=2 A=1 B=2", nullptr, 0);
  ImageFlip(g, 303);
  TbStartTracking(g);
  ImageFlip(g, 1);
  int32_t x, y;
  // Asked after a flip while tracking is on, so the tracks hold a recorded step when the round
  // ends.
  TbTrackPoint(g, 3, 3, &x, &y);
  uint8_t record[230] = {210};
  char opts[16];
  SaveControl(record, "QZ_MAG=2", ini.c_str());
  LoadControl(record, opts, sizeof opts, ini.c_str());
  LoadControl(record, opts, sizeof opts, "/nonexistent/x.ini");
  uint8_t t[20] = {};
  SaveAlignInfo(t, nullptr, aln.c_str());
  GetAlignInfo(nullptr, t, aln.c_str());
  const uint8_t zone[16] = {1, 0, 2, 0, 2, 0, 30, 0, 20, 0};
  const uint8_t no_zones[2] = {};
  // Frees whatever came back; after a failed alignment this is one more call with a bad handle.
  FreeImage(AlignImage(h, g, zone, nullptr, zone, 0x82));
  AlignImage(h, g, zone, nullptr, no_zones, 2);
  AlignImage(h, g, zone, t, zone, 3);
  // The file stays in place for the messages of the rest of the round, so closing it is left to
  // TbDone.
  MsgFile(-1, (dir + "round.msg").c_str());
  MsgSend(3, "text");
  MsgFile(9, "x");
  MsgSend(11, "x");
  // Just the 8-byte header of a little-endian TIFF file. It puts the first directory at offset 8,
  // which is right behind the last byte, so the load through PREFLEX fails once the bytes have
  // been taken over.
  uint8_t bytes[8] = {'I', 'I', 42, 0, 8, 0, 0, 0};
  PreFlexImage(bytes, sizeof bytes);
  TbLoadImage("x", "PREFLEX=1");
  TbLoadImage(tif.c_str(), "FLEX_READ=1");
  int16_t empty = BlankImage(0, 10, 200, 200);
  ImageBorderCrop(empty);
  int16_t tall = BlankImage(5, 20001, 200, 200);
  ImageBorderCrop(tall);
  // Put in force as a persistent option because ImageBorderCrop takes no option string; it is
  // cleared again two lines on.
  StringOpt("IMCCROP=2,1,1,1", nullptr, 0);
  ImageBorderCrop(g);
  StringOpt(nullptr, nullptr, 0);
  FreeImage(h);
  // Has to release everything left: the images never freed, the tracks, the preloaded bytes and
  // the message file.
  TbDone();
}

TEST(HostileLeaks, RepeatedHostileRoundsHoldNoMoreMemory) {
  // Outside the sanitizer the heap is read from malloc's own figures, which
  // count blocks parked in its per-thread cache as in use: only exact with
  // the cache off (ctest runs these tests so).
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  // Skips only where neither exact source is there: no sanitizer, and malloc's per-thread cache
  // not switched off. The address test has to come first, as the settings don't matter under the
  // sanitizer.
  if (!__sanitizer_get_current_allocated_bytes &&
      (!tunables || !std::strstr(tunables, "glibc.malloc.tcache_count=0")))
    GTEST_SKIP() << "needs GLIBC_TUNABLES=glibc.malloc.tcache_count=0";
  const std::string dir = tmp_path("leak_");
  // The first rounds settle the capacities of the library's long-lived
  // strings and lists; after that a leak shows as growth in every round.
  for (int i = 0; i < 4; ++i) hostile_round(dir);
  // Read between rounds, when TbDone has run, so both figures describe the library at rest.
  const size_t settled = heap_in_use();
  for (int i = 0; i < 6; ++i) hostile_round(dir);
  const size_t later = heap_in_use();
  // malloc's figure is not exact: it hands out a whole free chunk when the
  // rest would be too small to be a chunk of its own, so that rounds holding
  // exactly the same blocks can differ by 16 bytes, as the heap happens to
  // lie. A leak adds at least a minimum chunk (32 bytes) in every round, so
  // six rounds of it still exceed the slack. The sanitizer's figure is exact.
  const size_t slack = __sanitizer_get_current_allocated_bytes ? 0 : 32;
  // The difference is unsigned and would wrap if the heap had shrunk, but it is printed only when
  // the check fails, and then later is the larger one.
  EXPECT_LE(later, settled + slack) << "grew by " << (later - settled) << " bytes";
  for (const char* leaf : {"round.tif", "round.ini", "round.aln", "round.msg"}) {
    std::remove((dir + leaf).c_str());
  }
}

}  // namespace

// ---- Caller callbacks that call back in -------------------------------------

namespace fight {

// An in-memory file behind the caller hooks.
std::vector<uint8_t> file_bytes;
// One position for the one file. All opens share it, so a nested load or save from within a hook
// moves it under the outer one, which is part of what the test puts the library through.
long position = 0;
// Stays 0 except around the loads at the end of the test, where read_hook adds it to the count it
// reports.
int32_t read_surplus = 0;  // a read hook that claims more than it was asked
enum Where { kReader, kWriter, kHookOpen, kHookRead, kHookWrite, kHookSeek, kHookClose };
// Names the callback in which the action is to start; the others then only do their ordinary work.
Where where = kReader;
// The call to make from inside the library. While it is empty the hooks behave as plain file
// functions, which the test uses to write its input.
std::function<void()> action;
int fired = 0;
void maybe_fire(Where here) {
  // Counts each pass through the chosen hook while an action is set, but starts the action on the
  // first only. The count goes up before the call, so an action that comes back through the same
  // hook doesn't recurse.
  if (here == where && action && fired++ == 0) action();
}

int32_t open_hook(const char*, int32_t flags, int32_t) {
  maybe_fire(kHookOpen);
  // Bit 0x0200 in the flags empties the file, as needed when a save replaces a longer one. The
  // position returns to the start on each open, and the descriptor is always 3 because there is
  // only one file.
  if (flags & 0x0200) file_bytes.clear();
  position = 0;
  return 3;
}
int32_t close_hook(int32_t) {
  maybe_fire(kHookClose);
  return 0;
}
int32_t read_hook(int32_t, void* buffer, int32_t count) {
  maybe_fire(kHookRead);
  long n = std::min<long>(count, static_cast<long>(file_bytes.size()) - position);
  // After a seek beyond the end the rest is negative; it is taken as 0, which reads as the end of
  // the file.
  if (n < 0) n = 0;
  std::memcpy(buffer, file_bytes.data() + position, static_cast<size_t>(n));
  position += n;
  // The surplus is added to the report only, never copied: with 10 bytes asked, 4 left and a
  // surplus of 1000, 4 bytes are stored and 1004 reported. At the end the answer stays 0, so the
  // caller still gets to see that the file is finished.
  return static_cast<int32_t>(n) + (n > 0 ? read_surplus : 0);
}
int32_t write_hook(int32_t, const void* data, int32_t count) {
  maybe_fire(kHookWrite);
  auto* p = static_cast<const uint8_t*>(data);
  // Grows the file only as far as the write reaches: 4 bytes at position 8 of a 10-byte file make
  // it 12. If a seek went beyond the end, resize fills the gap with zeros.
  if (static_cast<size_t>(position) + count > file_bytes.size()) file_bytes.resize(position + count);
  std::memcpy(file_bytes.data() + position, p, static_cast<size_t>(count));
  position += count;
  return count;
}
int32_t seek_hook(int32_t, int32_t offset, int32_t origin) {
  maybe_fire(kHookSeek);
  // Origin 0 counts from the start, 1 from the present position, and anything else from the end.
  // The new position isn't held within the file; read_hook and write_hook deal with one beyond the
  // end.
  long base = origin == 0 ? 0 : origin == 1 ? position : static_cast<long>(file_bytes.size());
  position = base + offset;
  return static_cast<int32_t>(position);
}

// Four rows of 8 bytes, enough for the 60 pixels that the reading road declares: (60 + 7) / 8 = 8.
uint8_t rows[8 * 4];
int16_t rows_left = 0;
int16_t reader() {
  maybe_fire(kReader);
  if (rows_left <= 0) return 0;
  // Rows are handed out four at a time, matching the size of the block. The road starts with 12,
  // so the answers are 4, 4, 4 and then 0.
  rows_left = static_cast<int16_t>(rows_left - 4);
  return 4;
}
// Takes any count and always agrees, so a write can fail only through what the action did.
int16_t writer(int32_t) {
  maybe_fire(kWriter);
  return 0;
}

}  // namespace fight

TEST(HostileCallbacks, CallbacksThatCallBackInLeaveTheLibraryWhole) {
  using namespace fight;
  ASSERT_EQ(MsgSkip(-1), 0);
  const std::string tif = tmp_path("fight.tif");
  const std::string out = tmp_path("fight_out.tif");
  // All five hooks are needed together: a load or save asked to go through them opens, reads or
  // writes, seeks and closes on the same in-memory file.
  ASSERT_EQ(FlexOpenInit(open_hook), 0);
  ASSERT_EQ(FlexCloseInit(close_hook), 0);
  ASSERT_EQ(FlexReadInit(read_hook), 0);
  ASSERT_EQ(FlexWriteInit(write_hook), 0);
  ASSERT_EQ(FlexLseekInit(seek_hook), 0);
  // Static so that the actions can name it without capturing. They read its value when they fire,
  // and so find the page made for the present pass.
  static int16_t target = -1;
  static const int32_t rect[4] = {1, 1, 5, 5};
  const std::vector<std::pair<std::string, std::function<void()>>> actions = {
      {"TbDone", [] { TbDone(); }},
      {"FreeAllImages", [] { FreeAllImages(); }},
      {"FreeImage of the target", [] { FreeImage(target); }},
      {"ImageFlip of the target", [] { ImageFlip(target, 1); }},
      {"BlackOut of the target", [] { BlackOut(target, rect); }},
      {"BlankImage", [] { BlankImage(9, 9, 1, 1); }},
      {"ReadImage", [] {
         static uint8_t block[2 * 3];
         // A reader that ends at once, so the nested ReadImage of an open outer one stays short
         // and doesn't disturb the rows counted for the outer.
         QzReadDescriptor d{210, 10, 3, 1, 1, 0, block, [] { return int16_t{0}; }};
         ReadImage(&d);
       }},
      {"WriteImage of the target", [] { shoot(target); }},
      {"TbLoadImage", [&] { TbLoadImage(tif.c_str(), nullptr); }},
      {"SaveImage of the target", [&] { SaveImage(target, out.c_str(), "-t4"); }},
      {"StringOpt", [] { StringOpt("FLEX_IO=1 QZ_MAG=2 BOUND=3", nullptr, 0); }},
      {"TbInitialize", [] { TbInitialize(nullptr); }},
  };
  // One way into the library: the callback it leads through and the call that gets there. Name and
  // hook must match, or the action never fires and the check on fired fails.
  struct Road {
    std::string name;
    Where where;
    std::function<int16_t()> run;
  };
  const std::vector<Road> roads = {
      {"read rows", kReader,
       [] {
         // Refilled on each run, as the reader counts it down to 0. The height in the descriptor
         // is 0, so the number of rows is decided by the reader alone.
         rows_left = 12;
         QzReadDescriptor d{210, 60, 0, 200, 200, 0, rows, reader};
         return ReadImage(&d);
       }},
      {"write rows", kWriter,
       [] {
         QzWriteDescriptor d{210, 0, 0, 0, 4096, g_block.data(), writer};
         return WriteImage(target, &d);
       }},
      {"open hook of a load", kHookOpen, [&] { return TbLoadImage(tif.c_str(), "FLEX_READ=1"); }},
      {"read hook of a load", kHookRead, [&] { return TbLoadImage(tif.c_str(), "FLEX_READ=1"); }},
      {"seek hook of a load", kHookSeek, [&] { return TbLoadImage(tif.c_str(), "FLEX_READ=1"); }},
      {"close hook of a load", kHookClose, [&] { return TbLoadImage(tif.c_str(), "FLEX_READ=1"); }},
      {"write hook of a save", kHookWrite,
       [&] { return SaveImage(target, tif.c_str(), "FLEX_WRITE=1 -t4"); }},
      {"close hook of a save", kHookClose,
       [&] { return SaveImage(target, tif.c_str(), "FLEX_WRITE=1 -t4"); }},
  };
  for (const Road& road : roads) {
    for (const auto& [name, act] : actions) {
      SCOPED_TRACE(road.name + ": " + name);
      MsgSkip(-1);
      // The action of the pass before may have freed the page or ended the library, so every
      // pairing of road and action starts with a new one.
      target = make_page();
      ASSERT_GE(target, 0);
      // A file for the loads, written through the hooks.
      action = nullptr;
      // Runs with no action set, so the hooks only store the file. The load roads need it in
      // file_bytes, whatever the pass before left there.
      ASSERT_EQ(SaveImage(target, tif.c_str(), "FLEX_WRITE=1 -t4"), 0);
      where = road.where;
      action = act;
      // Reset only after the preparing save, so that the count covers the road alone.
      fired = 0;
      // The result isn't looked at: the image may have been freed in mid-call, and then failing is
      // as good as succeeding. What is judged is the state of the library afterwards.
      road.run();
      action = nullptr;
      // Proves that the road led through its hook. More than 1 is normal, since a hook is called
      // again for further rows or blocks.
      EXPECT_GE(fired, 1);
      // The library serves the next caller as if nothing had happened.
      StringOpt(nullptr, nullptr, 0);
      MsgSkip(-1);
      ASSERT_EQ(FreeAllImages(), 0);
      const int16_t a = make_page();
      const int16_t b = make_page();
      EXPECT_GE(a, 0);
      // Two pages drawn the same way must look the same, which they wouldn't if an interrupted
      // call had left an option, a lock on a slot or stray rows behind.
      EXPECT_TRUE(shoot(a) == shoot(b));
      EXPECT_EQ(FreeAllImages(), 0);
    }
  }
  // A read hook that claims more bytes than it was asked for.
  for (int32_t surplus : {1, 1000, 100000}) {
    SCOPED_TRACE(surplus);
    target = make_page();
    ASSERT_EQ(SaveImage(target, tif.c_str(), "FLEX_WRITE=1 -t4"), 0);
    // Raised only for the load and put back right after it, since the save at the top of the next
    // pass uses the same hooks and must write a sound file.
    read_surplus = surplus;
    // No result is demanded: refusing the count and going on with the real bytes both pass.
    // Believing it and reading beyond the buffer is what the sanitizer would report.
    TbLoadImage(tif.c_str(), "FLEX_READ=1");
    read_surplus = 0;
    EXPECT_EQ(FreeAllImages(), 0);
  }
  // With the hooks still registered, the library has to end normally.
  EXPECT_EQ(TbDone(), 0);
  std::remove(tif.c_str());
  std::remove(out.c_str());
}

// ---- Option values out of every range ---------------------------------------

TEST_F(Hostile, OptionValuesOutOfRangeAreSafe) {
  const std::string tif = file("values.tif");
  // A name full of conversion marks. Should it reach a formatter as the format, %s and %n would
  // make it read or write through arguments that don't exist.
  const std::string format_name = file("%s%n%s%d%x%p.tif");
  ASSERT_EQ(SaveImage(witness_, tif.c_str(), "-t4"), 0);
  const int16_t s = scratch_;
  // The two int32_t limits, a number of twenty nines that overflows even 64 bits, and two texts
  // that aren't numbers.
  static const char* const numbers[] = {"0",          "-1",          "1",  "3",
                                        "2147483647", "-2147483648", "99999999999999999999",
                                        "abc",        "%s%n"};
  // Together with the values above this gives 12 * 9 = 108 words, each used in a save, a load, a
  // write and a read: 432 cases.
  static const char* const keys[] = {"BOUND",     "IN_BOUND", "OUTPUT_BUFFER", "SIZE_MAX",
                                     "SIZE_MAXW", "SIZE_MAXH", "QZLEN",        "SET_PHOTO",
                                     "IMAGECOLOR", "QZPAGE",  "QZTIME",        "QZTIFF_F"};
  std::vector<Case> cases;
  for (const char* key : keys) {
    for (const char* value : numbers) {
      const std::string word = std::string(key) + "=" + value;
      // Each save goes to the file which the load after it reads, so the pair tries the word on
      // the way out and on the way in. The result is left open, because some values are quite
      // valid for some keys.
      cases.push_back({"save with " + word,
                       [=] { return SaveImage(s, tif.c_str(), (word + " -t4").c_str()); }, kAny});
      cases.push_back({"load with " + word,
                       [=] { return TbLoadImage(tif.c_str(), word.c_str()); }, kAny});
      cases.push_back({"write with " + word,
                       [=] {
                         // WriteImage has no option argument, so the word is made persistent for
                         // the call. run() clears it right after the case, before it pictures the
                         // pages.
                         StringOpt(word.c_str(), nullptr, 0);
                         std::vector<uint8_t> block(4096);
                         static std::vector<uint8_t>* sink;
                         // Same device as in the descriptor test: the callback can't capture, so
                         // the static pointer leads it to the block whose size it checks the count
                         // against.
                         sink = &block;
                         QzWriteDescriptor d{210, 0, 0, 0, 4096, block.data(),
                                             [](int32_t n) -> int16_t {
                                               return n >= 0 && static_cast<size_t>(n) <=
                                                                    sink->size()
                                                          ? 0
                                                          : 1;
                                             }};
                         return WriteImage(s, &d);
                       },
                       kAny});
      cases.push_back({"read with " + word,
                       [=] {
                         StringOpt(word.c_str(), nullptr, 0);
                         static std::vector<uint8_t> block;
                         // 64 bytes per row though 30 pixels need only 4, since a word such as
                         // BOUND may make the library expect wider rows than the descriptor alone
                         // would.
                         block.assign(64 * 4, 0x33);
                         g_rows_left = 4;
                         g_rows_per_call = 4;
                         QzReadDescriptor d{210, 30, 4, 1, 1, 0, block.data(), counted_reader};
                         return ReadImage(&d);
                       },
                       kAny});
    }
  }
  // The crops' option words, each on a page of its own (a crop changes
  // the page's size).
  static const char* const crop_keys[] = {"QZWHITE", "QZBLACK", "QZHCROP", "QZVCROP",
                                          "QZ_RMBLOB", "RECTCROP", "QZ_BORDER"};
  // Too few numbers, too many, negative and overflowing ones, and one text without a number. All
  // of them want the result 0, so a crop has to cope with its words and not fail for them.
  static const char* const crop_values[] = {"0",     "-1",    "1,0",    "5,-3",
                                            "32767", "-2147483648,99999999999", "1,1,1,1,1",
                                            "500,500,10,4,4", "%s%n"};
  for (const char* key : crop_keys) {
    for (const char* value : crop_values) {
      const std::string word = std::string(key) + "=" + value;
      cases.push_back({"ImageWhiteCrop with " + word,
                       [=] {
                         const int16_t h = make_page();
                         // The page is made and freed within the case, and a failed make_page
                         // would show here as a result other than 0.
                         const int16_t r = ImageWhiteCrop(h, -1, word.c_str());
                         FreeImage(h);
                         return r;
                       },
                       0});
      cases.push_back({"ImageBlackCrop with " + word,
                       [=] {
                         const int16_t h = make_page();
                         const int16_t r = ImageBlackCrop(h, word.c_str());
                         FreeImage(h);
                         return r;
                       },
                       0});
    }
  }
  for (const char* value : crop_values) {
    const std::string word = std::string("IMCCROP=") + value;
    cases.push_back({"ImageBorderCrop with " + word,
                     [=] {
                       const int16_t h = make_page();
                       // The border crop gets its word through the persistent options, unlike the
                       // white and black crops, which take it as an argument.
                       StringOpt(word.c_str(), nullptr, 0);
                       const int16_t r = ImageBorderCrop(h);
                       // Cleared before the free, so the word acts on the crop alone.
                       StringOpt(nullptr, nullptr, 0);
                       FreeImage(h);
                       return r;
                     },
                     0});
  }
  // Texts that look like formats reach no formatter as a format.
  cases.push_back({"load of a format-like name",
                   [&] { return TbLoadImage(format_name.c_str(), "%s%n=%s"); }, -1, 4003});
  cases.push_back({"save to a format-like name",
                   [&] { return SaveImage(s, format_name.c_str(), "%s%n=%s -%s%n"); }, kAny});
  cases.push_back({"send a format-like text", [] { return MsgSend(3, "%s%n%s%n"); }, 0});
  cases.push_back({"traced format-like arguments",
                   [&] {
                     // With tracing on the arguments themselves become part of message texts,
                     // which is one more way for them to meet a formatter.
                     TbDebug(2);
                     int16_t r = TbLoadImage("%s%n%s", "%n%s=%n");
                     // Switched off within the case, as run() doesn't reset it. The wanted code
                     // 4003 is read after this call, so switching the trace off has to leave the
                     // last error standing.
                     TbDebug(0);
                     return r;
                   },
                   -1, 4003});
  cases.push_back({"message file with a format-like name",
                   [&] {
                     int16_t r = MsgFile(3, format_name.c_str());
                     // Writes a format-like text to a file with a format-like name. Only the
                     // result of MsgFile decides the case; the routing is taken back by run().
                     MsgSend(3, "%s%n");
                     return r;
                   },
                   0});
  cases.push_back({"StringOpt with appending options",
                   [&] {
                     StringOpt("APPEND=1 TIFF_PAGENUMS=1", nullptr, 0);
                     int16_t r = SaveImage(s, tif.c_str(), "-t4");
                     // Appends a second page in another format to the file that the first save
                     // extended. Both results are joined, so either failure shows.
                     r |= SaveImage(s, tif.c_str(), "-t3");
                     // The appending options end here, so the load below runs with its page number
                     // as its only option.
                     StringOpt(nullptr, nullptr, 0);
                     int16_t h = TbLoadImage(tif.c_str(), "QZPAGE=3");
                     // Whether a third page is there depends on what the earlier saves left in the
                     // file, so the load may fail; a page that does come back is freed here
                     // because run() sees only r.
                     if (h >= 0) FreeImage(h);
                     return r;
                   },
                   0});
  run(cases);
}
