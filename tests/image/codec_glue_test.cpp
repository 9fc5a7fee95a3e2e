// The glue: strips coded from line records through a caller's write
// function, and strips decoded into line records through a caller's read
// and seek functions, with the engine's slots restored on every exit.
#include <gtest/gtest.h>

#include <cstring>

#include "codec_helpers.h"
#include "kit/random_page.h"
#include "lib/base/memory.h"
#include "lib/frame/session.h"
#include "lib/image/engine/lu_bitbl.h"
#include "lib/image/engine/lu_engine.h"

namespace qz::test {
namespace {

// A file in memory that the glue reads and writes through the caller's
// functions (the context word is its address).
struct MemoryFile {
  // Writes append at the end of bytes whatever position says; only read and seek use position.
  std::vector<uint8_t> bytes;
  int64_t position = 0;
  int32_t write_limit = -1;  // total bytes accepted before writes come up short
  // Holds the count asked for by each read, not the count delivered, so a test can bound the size
  // of the requests themselves.
  std::vector<int32_t> read_sizes;
  // Borrowed, not owned: compress points it at a bitmap that it frees before returning, so row
  // must not be called after that.
  const BitmapHeader* rows = nullptr;

  static MemoryFile& of(intptr_t context) { return *reinterpret_cast<MemoryFile*>(context); }
  static int32_t write(intptr_t context, const void* data, int32_t count) {
    MemoryFile& f = of(context);
    int32_t take = count;
    // With a limit of 5000 and 4990 bytes held, a write of 100 takes 10 and returns 10; the next
    // one takes 0.
    if (f.write_limit >= 0) take = std::min<int32_t>(count, f.write_limit - int32_t(f.bytes.size()));
    // A limit below the bytes already held gives a negative count here, and p + take would then
    // lie before p.
    if (take < 0) take = 0;
    const auto* p = static_cast<const uint8_t*>(data);
    f.bytes.insert(f.bytes.end(), p, p + take);
    return take;
  }
  static int32_t read(intptr_t context, void* buffer, int32_t count) {
    MemoryFile& f = of(context);
    f.read_sizes.push_back(count);
    int64_t left = int64_t(f.bytes.size()) - f.position;
    // A seek past the end makes left negative; the read then delivers 0 bytes, as at the end of a
    // file.
    int32_t take = int32_t(std::max<int64_t>(0, std::min<int64_t>(count, left)));
    if (take) std::memcpy(buffer, f.bytes.data() + f.position, size_t(take));
    f.position += take;
    return take;
  }
  static int64_t seek(intptr_t context, int64_t offset, int32_t origin) {
    MemoryFile& f = of(context);
    // Origin 2 counts from the end; any other origin is taken as an absolute offset, so a seek
    // relative to the current position is not modelled.
    f.position = origin == 2 ? int64_t(f.bytes.size()) + offset : offset;
    return f.position;
  }
  // Returns the line's stored run bytes in place and leaves the buffer it is offered unused, so
  // the bitmap must outlive the coding call.
  static const uint8_t* row(intptr_t context, int32_t index, uint8_t*, int32_t, int32_t) {
    return of(context).rows->lines[index].runs;
  }
  intptr_t context() { return reinterpret_cast<intptr_t>(this); }
};

class CodecGlueTest : public NaivePageTest {
 protected:
  void TearDown() override {
    // Checked after each test of the fixture, so engine objects left behind on a failure path fail
    // the test that left them.
    EXPECT_EQ(lu_live_objects(), 0u);
    NaivePageTest::TearDown();
  }

  // Codes a page through lu_compress_image.
  int compress(const NaivePage& page, int32_t mode, int photometric, int fill, MemoryFile& file) {
    BitmapHeader* bitmap = page.to_bitmap();
    file.rows = bitmap;
    int result = lu_compress_image(int32_t(page.height()), int32_t(page.width()), 300, 300, mode,
                                   photometric, fill, file.context(), MemoryFile::write,
                                   MemoryFile::seek, MemoryFile::row);
    free_naive_bitmap(bitmap);
    return result;
  }

  // Decodes a strip at offset through lu_draw_image into a new bitmap.
  int draw(MemoryFile& file, int64_t offset, uint32_t width, uint32_t height, int32_t mode,
           int photometric, int fill, BitmapHeader** out) {
    BitmapHeader* bitmap = empty_bitmap(width, height);
    LineRecord* cursor = bitmap->lines;
    int result = lu_draw_image(int32_t(height), int32_t(width), 300, 300, offset, mode, photometric,
                               fill, file.context(), MemoryFile::read, MemoryFile::seek, &cursor);
    // The cursor moves past the whole strip or not at all: a failed draw leaves it on the first
    // line even when some rows were filled, and so does a mode whose draw scheme is 0.
    const bool adds_rows = result == 0 && draw_scheme_for_mode(mode) != 0;
    EXPECT_EQ(cursor, bitmap->lines + (adds_rows ? height : 0));
    *out = bitmap;
    return result;
  }
};

TEST_F(CodecGlueTest, CompressWritesWhatTheMemoryCoderWrites) {
  NaivePage page = random_page(1728, 40, 11);
  for (int32_t mode : {1, 2, 3, 4, 5}) {
    for (int fill : {1, 2}) {
      for (int photometric : {0, 1}) {
        MemoryFile file;
        ASSERT_EQ(compress(page, mode, photometric, fill, file), 0);
        // The memory coder is the reference, so the bytes written through the callbacks must match
        // it exactly, not merely decode to the same page.
        EXPECT_EQ(file.bytes, encode_page(page, StripCoding{mode, photometric, fill}))
            << "mode " << mode << " fill " << fill << " photometric " << photometric;
      }
    }
  }
}

TEST_F(CodecGlueTest, DrawDecodesEveryModeAtAnOffsetInTheFile) {
  NaivePage page = random_page(2550, 70, 12);
  for (int32_t mode : {2, 3, 4, 5, 32773}) {
    for (int fill : {1, 2}) {
      for (int photometric : {0, 1}) {
        MemoryFile file;
        // A draw that ignored the offset would start decoding in this filler instead of the strip.
        file.bytes.assign(123, 0xAB);  // bytes before the strip
        std::vector<uint8_t> strip = encode_page(page, StripCoding{mode, photometric, fill});
        file.bytes.insert(file.bytes.end(), strip.begin(), strip.end());
        BitmapHeader* bitmap = nullptr;
        ASSERT_EQ(draw(file, 123, 2550, 70, mode, photometric, fill, &bitmap), 0);
        EXPECT_TRUE(same_page(page, NaivePage::from_bitmap(*bitmap))) << "mode " << mode;
        free_naive_bitmap(bitmap);
        for (int32_t size : file.read_sizes) EXPECT_LE(size, 32000);
      }
    }
  }
}

TEST_F(CodecGlueTest, RawModeAddsNoRows) {
  MemoryFile file;
  file.bytes.assign(100, 0);
  BitmapHeader* bitmap = nullptr;
  EXPECT_EQ(draw(file, 0, 16, 4, 1, 0, 1, &bitmap), 0);
  // empty_bitmap starts each line with null runs, so null here shows that the draw stored nothing.
  for (uint32_t y = 0; y < 4; ++y) EXPECT_EQ(bitmap->lines[y].runs, nullptr);
  EXPECT_TRUE(file.read_sizes.empty());
  free_naive_bitmap(bitmap);
}

TEST_F(CodecGlueTest, RowsAfterTheEndOfPageAreWhite) {
  NaivePage page = random_page(300, 5, 13);
  MemoryFile file;
  file.bytes = encode_page(page, StripCoding{4, 0, 1});  // ends with EOFB after 5 rows
  BitmapHeader* bitmap = nullptr;
  // Nine rows are asked of a strip that codes five; the call still succeeds and the last four come
  // out white.
  ASSERT_EQ(draw(file, 0, 300, 9, 4, 0, 1, &bitmap), 0);
  NaivePage expected = page;
  for (int i = 0; i < 4; ++i) expected.add_row(std::vector<uint8_t>(300, 0));
  EXPECT_TRUE(same_page(expected, NaivePage::from_bitmap(*bitmap)));
  // One white run of the full width: 255 + 45 = 300, followed by zeros.
  EXPECT_EQ(row_ints(bitmap->lines[8].runs), (std::vector<int>{255, 45, 0, 0}));
  free_naive_bitmap(bitmap);
}

TEST_F(CodecGlueTest, TruncatedStripFailsAndKeepsTheRowsDecoded) {
  NaivePage page = random_page(800, 30, 14, PageStyle::Text);
  std::vector<uint8_t> strip = encode_page(page, StripCoding{4, 0, 1});
  MemoryFile file;
  file.bytes.assign(strip.begin(), strip.begin() + strip.size() / 2);
  // A callback of the test's own, so that restoring the slot can be told from merely clearing it:
  // the failed draw must put back this very value.
  LuProc before = lu_proc(+[](void*, int32_t, int32_t, int32_t, const uint32_t*, int32_t, int32_t) {
    return int32_t(0);
  });
  ASSERT_EQ(LuSetCallback(kCbDrawRuns, before), 0);
  BitmapHeader* bitmap = nullptr;
  EXPECT_EQ(draw(file, 0, 800, 30, 4, 0, 1, &bitmap), -1);
  EXPECT_NE(shown.find("\nLuDrawImage: 11038"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\nWARNING--BAD IMAGE DATA, TRUNCATING IMAGE!"), std::string::npos);
  // The rows before the damage are there and correct; the rest are empty.
  uint32_t decoded = 0;
  while (decoded < 30 && bitmap->lines[decoded].runs) ++decoded;
  // At least one row must have survived, or the comparison below would check nothing; fewer than
  // 30 shows that the cut was felt.
  EXPECT_GT(decoded, 0u);
  EXPECT_LT(decoded, 30u);
  for (uint32_t y = 0; y < decoded; ++y) {
    EXPECT_EQ(row_bytes(bitmap->lines[y].runs), runs_of_pixels(page.row(y))) << y;
  }
  LuProc after = nullptr;
  LuGetCallback(kCbDrawRuns, &after);
  EXPECT_EQ(after, before);
  // LeavingThroughAnErrorExitCleansUpToo expects this slot to read null, so the callback must not
  // stay in it.
  LuResetCallback(kCbDrawRuns);
  free_naive_bitmap(bitmap);
}

TEST_F(CodecGlueTest, ShortWriteFailsWith4004AndRestoresTheSlots) {
  // The page must code to more than the 5000 bytes the file accepts, or no write would come up
  // short; noise over 2000 by 200 pixels compresses badly.
  NaivePage page = random_page(2000, 200, 15, PageStyle::Noise);
  MemoryFile file;
  file.write_limit = 5000;
  set_last_error(0);
  EXPECT_EQ(compress(page, 4, 0, 1, file), -1);
  EXPECT_EQ(last_error(), 4004);
  for (int32_t id : {kCbWrite, kCbFileOpen, kCbFileClose}) {
    // A non-null start value, so that the null expected below must have been stored by
    // LuGetCallback.
    LuProc p = reinterpret_cast<LuProc>(1);
    LuGetCallback(id, &p);
    EXPECT_EQ(p, nullptr) << id;
  }
}

TEST_F(CodecGlueTest, RefusedParametersFailWith4004) {
  NaivePage page(10, 2);
  struct Case {
    int32_t mode;
    // Null means that no message is checked for the case.
    const char* message;
  } cases[] = {{4206, nullptr}, {32773, "LuSetCompressionParm(mode) failed\n"},
               {4208, "LuSetCompressionParm(mode) failed\n"}};
  for (const Case& c : cases) {
    MemoryFile file;
    // The last two cases expect the same text, so a message left from one would satisfy the other.
    shown.clear();
    set_last_error(0);
    EXPECT_EQ(compress(page, c.mode, 0, 1, file), -1) << c.mode;
    EXPECT_EQ(last_error(), 4004);
    EXPECT_TRUE(file.bytes.empty());
    if (c.message) {
      EXPECT_NE(shown.find(c.message), std::string::npos) << shown;
    }
  }
}

TEST_F(CodecGlueTest, WidthOutOfRangeIsRefused) {
  MemoryFile file;
  BitmapHeader* bitmap = empty_bitmap(1, 1);
  file.rows = bitmap;
  EXPECT_EQ(lu_compress_image(1, 100001, 300, 300, 4, 0, 1, file.context(), MemoryFile::write,
                              MemoryFile::seek, MemoryFile::row),
            -1);
  EXPECT_NE(shown.find("LuSetCompressionParm(width) failed\n"), std::string::npos);
  free_naive_bitmap(bitmap);
}

TEST_F(CodecGlueTest, LeavingThroughAnErrorExitCleansUpToo) {
  // Out of memory while the glue stores decoded rows, and in the caller's
  // row function while coding: the frame's long jump passes through the
  // glue, which still destroys its engine objects and restores the slots.
  NaivePage page = random_page(600, 40, 16);
  MemoryFile file;
  file.bytes = encode_page(page, StripCoding{4, 0, 1});
  BitmapHeader* bitmap = empty_bitmap(600, 40);
  LineRecord* cursor = bitmap->lines;
  // Armed only after encode_page and empty_bitmap, which allocate too; the strip is whole, so the
  // failure comes from memory and not from the data.
  mem_fail_after(5);
  // Called directly rather than through draw, because the exception would skip draw's handing over
  // of the bitmap and it could not be freed here.
  EXPECT_THROW(lu_draw_image(40, 600, 300, 300, 0, 4, 0, 1, file.context(), MemoryFile::read,
                             MemoryFile::seek, &cursor),
               LongJump);
  // Switched off before anything else allocates.
  mem_fail_after(-1);
  EXPECT_EQ(cursor, bitmap->lines);
  EXPECT_EQ(lu_live_objects(), 0u);
  LuProc slot = reinterpret_cast<LuProc>(1);
  LuGetCallback(kCbDrawRuns, &slot);
  EXPECT_EQ(slot, nullptr);
  free_naive_bitmap(bitmap);

  auto throwing_row = [](intptr_t, int32_t index, uint8_t*, int32_t, int32_t) -> const uint8_t* {
    // The jump comes from inside the caller's own function, with the engine's coding under way and
    // its slots in use.
    if (index == 3) long_jump(2);
    return nullptr;
  };
  MemoryFile out;
  EXPECT_THROW(lu_compress_image(10, 64, 300, 300, 4, 0, 1, out.context(), MemoryFile::write,
                                 MemoryFile::seek, throwing_row),
               LongJump);
  EXPECT_EQ(lu_live_objects(), 0u);
  for (int32_t id : {kCbWrite, kCbFileOpen, kCbFileClose}) {
    // Set again on each pass, since the pass before left null in it.
    slot = reinterpret_cast<LuProc>(1);
    LuGetCallback(id, &slot);
    EXPECT_EQ(slot, nullptr) << id;
  }
}

}  // namespace
}  // namespace qz::test
