// The engine objects: parameter checks and codes, partial compression,
// minimum row length, strips, the record checksum, and drawing with run
// output through file and run callbacks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "codec_helpers.h"
#include "kit/pbm.h"
#include "kit/random_page.h"
#include "lib/image/engine/lu_engine.h"

namespace qz::test {
namespace {

// Output of a compression object, gathered through the process-wide slots.
std::vector<uint8_t> g_written;
// Gives out a fixed number instead of a real descriptor, so capture_write can check that the
// handle from open comes back unchanged with each write.
int32_t capture_open(const char*, int32_t, int32_t, intptr_t* file) {
  *file = 42;
  return 0;
}
int32_t capture_close(intptr_t) { return 0; }
// Accepts only output without gaps or rewrites: each offset must equal the number of bytes
// gathered so far. After a 10-byte write, for instance, the next one has to arrive at offset 10.
// The whole count is reported as written, so short writes are not exercised here.
int32_t capture_write(intptr_t file, int64_t offset, const void* data, int32_t count, int32_t* written) {
  EXPECT_EQ(file, 42);
  EXPECT_EQ(offset, int64_t(g_written.size()));
  const auto* p = static_cast<const uint8_t*>(data);
  g_written.insert(g_written.end(), p, p + count);
  *written = count;
  return 0;
}

// Fixture for the engine tests. The callback slots and g_written are process-wide, so both ends of
// a test reset the library, and teardown then expects a live object count of zero. A test that
// creates a handle is therefore expected to destroy it as well.
class CodecEngineTest : public NaivePageTest {
 protected:
  void SetUp() override {
    NaivePageTest::SetUp();
    // The reset has to come before the LuSetCallback calls below, because it clears the
    // process-wide slots and would drop the capture functions.
    lu_reset_for_tests();
    g_written.clear();
    LuSetCallback(kCbFileOpen, lu_proc(capture_open));
    LuSetCallback(kCbFileClose, lu_proc(capture_close));
    LuSetCallback(kCbWrite, lu_proc(capture_write));
  }
  void TearDown() override {
    lu_reset_for_tests();
    EXPECT_EQ(lu_live_objects(), 0u);
    NaivePageTest::TearDown();
  }

  // A raw-data compression object with an output name.
  LuHandle compression(int32_t scheme, int32_t width, int32_t height) {
    // Parameters travel as id and value pairs, closed by the id 22999 with no value after it.
    // kCpInvert 3103 turns off the complementing a new object does by default, so the output can
    // be compared directly with encode_page of the same page.
    const int32_t pairs[] = {kCpScheme, scheme, kCpWidth, width, kCpHeight, height,
                             kCpInvert, 3103, 22999};
    LuHandle h = 0;
    EXPECT_EQ(LuCreateCompression(kKindRawData, 0, 0, &h, pairs), 0);
    EXPECT_EQ(LuSetCompressionString(h, kCsOutputName, "out", 3), 0);
    return h;
  }

  // Joins the rows with nothing between them, so the stride to pass along is the size of one
  // packed row: 8 bytes at 64 pixels, 38 at 300 (37.5 rounded up).
  static std::vector<uint8_t> packed(const NaivePage& page) {
    std::vector<uint8_t> out;
    for (uint32_t y = 0; y < page.height(); ++y) {
      std::vector<uint8_t> row = pack_row_msb(page.row(y));
      out.insert(out.end(), row.begin(), row.end());
    }
    return out;
  }
};

TEST_F(CodecEngineTest, CompressionParameterCodes) {
  LuHandle h = compression(kSchemeRaw, 100, 10);
  // The cases run in order on one object. Each refused value returns its own code and must not
  // stop later values from being accepted, as the three zero codes at the end show.
  const struct {
    int32_t id, value, code;
  } cases[] = {
      {22001, 0, 12002},      {22009, 0, 12002},     {kCpPhotometric, 3105, 12022},
      {kCpBitOrder, 3202, 12023}, {kCpG4Variant, 3300, 12021}, {kCpG4Variant, 3302, 12021},
      {kCpHeight, 0, 12024},  {kCpHeight, 100001, 12024}, {kCpWidth, 0, 12024},
      {kCpScheme, 4208, 12002}, {kCpScheme, 4199, 12003}, {kCpPagePlacement, 5, 12042},
      {kCpInvert, 1, 12022},  {22034, 0, 12003},     {21999, 0, 12003},
      {kCpPhotometric, 3101, 0}, {kCpXRes, 0, 0},     {kCpByteOrder, 23400, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LuSetCompressionParm(h, c.id, c.value), c.code) << c.id << " = " << c.value;
  }
  EXPECT_EQ(LuSetCompressionString(h, 22015, "x", 1), 12002);
  EXPECT_EQ(LuSetCompressionString(h, 22018, "x", 1), 12003);
  EXPECT_EQ(LuDestroyCompression(h), 0);

  int local = 0;
  EXPECT_EQ(LuSetCompressionParm(0, kCpWidth, 8), 12008);
  // A readable address that no create call returned must be refused just like a zero handle.
  EXPECT_EQ(LuSetCompressionParm(reinterpret_cast<LuHandle>(&local), kCpWidth, 8), 12008);
  EXPECT_EQ(LuDestroyCompression(h), 12008);  // already destroyed
  LuHandle none = 0;
  EXPECT_EQ(LuCreateCompression(kKindRawData, 0, 0, nullptr, nullptr), 12006);
  for (int32_t kind : {25103, 25105, 25108, 25109, 25110, 25112}) {
    EXPECT_EQ(LuCreateCompression(kind, 0, 0, &none, nullptr), 12028) << kind;
  }
  EXPECT_EQ(LuCreateCompression(99, 0, 0, &none, nullptr), 12007);
  // A bad value inside the creation list fails the whole call with the code that setting it alone
  // would give, and the caller's handle stays 0, leaving nothing to destroy.
  const int32_t bad_pairs[] = {kCpWidth, 0, 22999};
  EXPECT_EQ(LuCreateCompression(kKindRawData, 0, 0, &none, bad_pairs), 12024);
  EXPECT_EQ(none, 0u);
}

TEST_F(CodecEngineTest, PartialCompressChecksItsArguments) {
  NaivePage page = random_page(64, 4, 41);
  std::vector<uint8_t> rows = packed(page);
  LuHandle h = compression(kSchemeG4, 64, 4);
  // These five refusals must leave the object as it was: row 0 is still the next row expected
  // afterwards, and nothing may have reached the output. Among them are a width of 63 against the
  // declared 64, a start at row 1 before row 0, and 5 rows for an image of 4.
  EXPECT_EQ(LuCompressPartialImage(h, rows.data(), 1, 0, 0, 0, 64, 1, 8), 12025);
  EXPECT_EQ(LuCompressPartialImage(h, rows.data(), 0, 0, 0, 0, 63, 1, 8), 12027);
  EXPECT_EQ(LuCompressPartialImage(h, rows.data(), 0, 1, 0, 0, 64, 1, 8), 12026);
  EXPECT_EQ(LuCompressPartialImage(h, rows.data(), 0, 0, 4, 0, 64, 1, 8), 12040);
  EXPECT_EQ(LuCompressPartialImage(h, rows.data(), 0, 0, 0, 0, 64, 5, 8), 12025);
  // Two calls that follow on code what one call codes.
  ASSERT_EQ(LuCompressPartialImage(h, rows.data(), 0, 0, 0, 0, 64, 3, 8), 0);
  EXPECT_EQ(LuSetCompressionParm(h, kCpWidth, 32), 12002);  // coding has begun
  // Row 3 starts at bit 24 * 8 of the same buffer: three rows of 8 bytes make 24 bytes, or 192
  // bits. The first row number must carry on from the 3 rows already coded.
  ASSERT_EQ(LuCompressPartialImage(h, rows.data(), 0, 3, 24 * 8, 0, 64, 1, 8), 0);
  ASSERT_EQ(LuDestroyCompression(h), 0);
  // The reference line has to survive between the two calls. Were it reset to white at row 3, the
  // bytes would differ from a page coded in one go.
  EXPECT_EQ(g_written, encode_page(page, StripCoding{4, 0, 1}));
}

TEST_F(CodecEngineTest, NoNameAndThePcxSchemeFailInsteadOfWritingNothing) {
  LuHandle h = 0;
  const int32_t pairs[] = {kCpWidth, 8, kCpHeight, 1, 22999};
  ASSERT_EQ(LuCreateCompression(kKindRawData, 0, 0, &h, pairs), 0);
  uint8_t row = 0;
  // The pairs above are valid, so creation succeeds; the absent output name is reported only when
  // rows arrive.
  EXPECT_EQ(LuCompressPartialImage(h, &row, 0, 0, 0, 0, 8, 1, 1), 12020);
  EXPECT_EQ(LuDestroyCompression(h), 0);
  h = compression(kSchemePcx, 8, 1);
  EXPECT_EQ(LuCompressPartialImage(h, &row, 0, 0, 0, 0, 8, 1, 1), 10002);
  EXPECT_EQ(LuDestroyCompression(h), 0);
  EXPECT_TRUE(g_written.empty());
}

TEST_F(CodecEngineTest, DefaultInversionComplementsTheRows) {
  // A new object complements rows unless told otherwise: 0 bits are black.
  LuHandle h = 0;
  const int32_t pairs[] = {kCpScheme, kSchemeG4, kCpWidth, 16, kCpHeight, 1, 22999};
  ASSERT_EQ(LuCreateCompression(kKindRawData, 0, 0, &h, pairs), 0);
  ASSERT_EQ(LuSetCompressionString(h, kCsOutputName, "o", 1), 0);
  const uint8_t row[2] = {0xFF, 0x0F};  // W8 B4 W4 once complemented
  ASSERT_EQ(LuCompressPartialImage(h, row, 0, 0, 0, 0, 16, 1, 2), 0);
  ASSERT_EQ(LuDestroyCompression(h), 0);
  NaivePage expected(16, 1);
  // The complement of 0xFF 0x0F is 0x00 0xF0, so pixels 8 to 11 are black. The end position given
  // to fill is exclusive.
  expected.fill(0, 8, 12, true);
  EXPECT_EQ(g_written, encode_page(expected, StripCoding{4, 0, 1}));
}

TEST_F(CodecEngineTest, MinimumRowBitsPadEveryRow) {
  LuHandle h = compression(kSchemeG3, 8, 3);
  ASSERT_EQ(LuSetCompressionParm(h, kCpMinRowBits, 96), 0);
  const uint8_t rows[3] = {0, 0, 0};
  ASSERT_EQ(LuCompressPartialImage(h, rows, 0, 0, 0, 0, 8, 3, 1), 0);
  ASSERT_EQ(LuDestroyCompression(h), 0);
  // Each row is the 12-bit EOL and the 5-bit code for eight white pixels, 17 bits, followed by 79
  // zeros to reach 96. The zeros come after the row's data, where a reader takes them as fill
  // before the next EOL.
  std::string row = "000000000001" "10011" + std::string(96 - 17, '0');
  std::string expected = row + row + row;
  // Six EOLs in a row close Group 3 data. They are not padded to the minimum: 3 * 96 + 72 gives
  // 360 bits, exactly 45 bytes.
  for (int i = 0; i < 6; ++i) expected += "000000000001";
  while (expected.size() % 8) expected += '0';
  EXPECT_EQ(bit_string(g_written), expected);
}

TEST_F(CodecEngineTest, StripsEndWithTheirCodeAndRestartTheReference) {
  NaivePage page = random_page(300, 5, 42);
  LuHandle h = compression(kSchemeG4, 300, 5);
  ASSERT_EQ(LuSetCompressionParm(h, kCpRowsPerStrip, 2), 0);
  std::vector<uint8_t> rows = packed(page);
  ASSERT_EQ(LuCompressPartialImage(h, rows.data(), 0, 0, 0, 0, 300, 5, 38), 0);
  ASSERT_EQ(LuDestroyCompression(h), 0);
  // Strips of 2, 2 and 1 rows, each coded on its own and ended with EOFB.
  std::vector<uint8_t> expected;
  // Starts at rows 0, 2 and 4; the min cuts the last strip to row 4 alone. Every encode_page call
  // begins with a fresh white reference and returns whole bytes, so the comparison also requires
  // each strip to start on a byte boundary.
  for (uint32_t first = 0; first < 5; first += 2) {
    NaivePage part(300, 0);
    for (uint32_t y = first; y < std::min(first + 2, 5u); ++y) part.add_row(page.row(y));
    std::vector<uint8_t> strip = encode_page(part, StripCoding{4, 0, 1});
    expected.insert(expected.end(), strip.begin(), strip.end());
  }
  EXPECT_EQ(g_written, expected);
}

TEST_F(CodecEngineTest, ImageParameterCodes) {
  LuHandle im = 0;
  EXPECT_EQ(LuCreateImage(3504, 0, 0, &im, nullptr), 11000);
  EXPECT_EQ(LuCreateImage(3500, 0, 0, nullptr, nullptr), 10007);
  ASSERT_EQ(LuCreateImage(3500, 0, 0, &im, nullptr), 0);
  const struct {
    int32_t id, value, code;
  } cases[] = {
      {2999, 0, 11007},         {kIpImageWidth, 0, 11002},   {kIpImageHeight, 100001, 11002},
      {kIpImageXRes, 0, 11003}, {kIpImageDebug, 5, 11061},   {kIpDrawRuns, 6002, 11086},
      {kIpImageColor, 3105, 11001}, {kIpWindowColor, 3100, 11001}, {kIpBitLsbFirst, 3, 11006},
      {kIpWindowWidth, 0, 11004}, {kIpWindowXRes, 100001, 11005}, {kIpImageColor, 3101, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(LuSet(im, c.id, c.value), c.code) << c.id;
  // The zero window width in the table was refused, so it does not count as a window. The loop
  // below sets all eight sizes and resolutions, after which LuSetScaling gets as far as checking
  // the ratio itself.
  EXPECT_EQ(LuSetScaling(im, 1, 1), 11080);  // no window yet
  for (int32_t id : {kIpImageWidth, kIpImageHeight, kIpImageXRes, kIpImageYRes, kIpWindowWidth,
                     kIpWindowHeight, kIpWindowXRes, kIpWindowYRes}) {
    ASSERT_EQ(LuSet(im, id, 8), 0);
  }
  EXPECT_EQ(LuSetScaling(im, 0, 1), 11041);
  EXPECT_EQ(LuSetScaling(im, 1, 40000), 11042);
  EXPECT_EQ(LuSetImageString(im, 0, "x", 1), 10002);
  EXPECT_EQ(LuSetImageString(im, 2107, "x", 1), 11007);
  EXPECT_EQ(LuSetImageString(im, kIsColorTable, "abc", 3), 11030);
  EXPECT_EQ(LuSetImageCallback(im, kCbAllocate, lu_proc(capture_close)), 10001);
  EXPECT_EQ(LuSetImageCallback(im, kCbFileClose, nullptr), 10007);
  EXPECT_EQ(LuSetImageCallback(0, kCbFileClose, lu_proc(capture_close)), 11009);
  EXPECT_EQ(LuDrawImage(im, nullptr, 0, 0, 0, 0), 10002);  // run output off, no display output
  // Turning run output on moves the failure from the missing display output to the missing
  // callback. The fixture installs no process-wide DRAW_RUNS that could stand in for the image's
  // own.
  ASSERT_EQ(LuSet(im, kIpDrawRuns, 6000), 0);
  EXPECT_EQ(LuDrawImage(im, nullptr, 0, 0, 0, 0), 11085);  // no DRAW_RUNS
  EXPECT_EQ(LuDestroy(im), 0);
  EXPECT_EQ(LuDestroy(im), 11009);
  EXPECT_EQ(LuSetCallback(3620, lu_proc(capture_close)), 10001);
  EXPECT_EQ(LuSetCallback(kCbWrite, nullptr), 10007);
}

TEST_F(CodecEngineTest, ChangedRecordIsRefusedUnlessItsDebugWordIsSet) {
  LuHandle im = 0;
  ASSERT_EQ(LuCreateImage(3500, 0, 0, &im, nullptr), 0);
  // Without an allocation slot the handle is the record's address.
  auto* record = reinterpret_cast<uint8_t*>(im);
  // Flipping one bit makes the record disagree with its checksum, and flipping it again restores
  // it. The debug word has to be set while the record is intact, since LuSet refuses a changed one
  // with 11060. Once it is set, both LuSet and LuDestroy work with the bit still flipped.
  record[40] ^= 1;
  EXPECT_EQ(LuSet(im, kIpImageWidth, 8), 11060);
  record[40] ^= 1;
  ASSERT_EQ(LuSet(im, kIpImageDebug, 5301), 0);
  record[40] ^= 1;
  EXPECT_EQ(LuSet(im, kIpImageWidth, 8), 0);
  EXPECT_EQ(LuDestroy(im), 0);
}

// Drawing reads the coded data through the image's file slots and hands
// rows to DRAW_RUNS.
struct DrawCapture {
  // Borrowed, not copied: the vector must outlive the draw that reads it.
  const std::vector<uint8_t>* file = nullptr;
  std::vector<std::vector<uint32_t>> rows;
  // Row count of each draw_runs call, in order of arrival.
  std::vector<int32_t> bands;
};
DrawCapture g_draw;
// Serves reads from memory. A request running past the end is cut short and one starting there
// gets 0 bytes, both with a success code: with 12 bytes in the file, 64 asked for at offset 10
// yield 2. Signed arithmetic keeps an offset beyond the end from wrapping to a huge count.
int32_t draw_read(intptr_t, int64_t offset, void* buffer, int32_t count, int32_t* got) {
  int64_t left = int64_t(g_draw.file->size()) - offset;
  *got = int32_t(std::max<int64_t>(0, std::min<int64_t>(count, left)));
  if (*got) std::memcpy(buffer, g_draw.file->data() + offset, size_t(*got));
  return 0;
}
// Unpacks a band in which each row is a count n, then n transition positions, then three copies of
// the width. A 16-pixel row black from 4 to 11 reads 2, 4, 12, 16, 16, 16, and an all-white one 0,
// 16, 16, 16. Only the positions are kept. Bands must arrive in order and without gaps, so g_draw
// has to be replaced before each draw.
int32_t draw_runs(void*, int32_t, int32_t first_row, int32_t row_count, const uint32_t* list,
                  int32_t width, int32_t orientation) {
  EXPECT_EQ(first_row, int32_t(g_draw.rows.size()));
  EXPECT_EQ(orientation, 4100);
  g_draw.bands.push_back(row_count);
  for (int32_t i = 0; i < row_count; ++i) {
    uint32_t n = *list++;
    g_draw.rows.emplace_back(list, list + n);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(list[n + uint32_t(k)], uint32_t(width));
    // The count was already stepped over when it was read, so this skips the positions and the
    // three closing widths to land on the next row's count.
    list += n + 3;
  }
  return 0;
}

TEST_F(CodecEngineTest, DrawHandsEveryRowToDrawRunsInBands) {
  NaivePage page = random_page(500, 150, 43);
  // Ten leading bytes stand before the strip, so the draw succeeds only if kIpFileOffset 10 is
  // added to the read position.
  std::vector<uint8_t> file(10, 0);
  std::vector<uint8_t> strip = encode_page(page, StripCoding{4, 0, 2});
  file.insert(file.end(), strip.begin(), strip.end());
  g_draw = DrawCapture{&file, {}, {}};
  LuHandle im = 0;
  const int32_t pairs[] = {kIpImageWidth, 500, kIpImageHeight, 150, kIpImageXRes, 300,
                           kIpImageYRes, 300, kIpImageMode, kSchemeG4, kIpDrawRuns, 6000,
                           kIpFileOffset, 10, kIpWindowWidth, 500, kIpWindowHeight, 150,
                           kIpWindowXRes, 300, kIpWindowYRes, 300, kIpBitLsbFirst, 3200, 2999};
  ASSERT_EQ(LuCreateImage(3500, 0, 0, &im, pairs), 0);
  ASSERT_EQ(LuSetImageCallback(im, kCbDrawRuns, lu_proc(draw_runs)), 0);
  // The failed draw must leave the image usable: the same handle draws successfully once it has a
  // name and its callbacks.
  EXPECT_EQ(LuDrawImage(im, nullptr, 0, 0, 0, 0), 11011);  // no name to open
  ASSERT_EQ(LuSetImageString(im, kIsImageName, "in", 2), 0);
  ASSERT_EQ(LuSetImageCallback(im, kCbFileOpen, lu_proc(capture_open)), 0);
  ASSERT_EQ(LuSetImageCallback(im, kCbFileRead, lu_proc(draw_read)), 0);
  ASSERT_EQ(LuDrawImage(im, nullptr, 0, 0, 0, 0), 0);
  EXPECT_EQ(LuDestroy(im), 0);
  ASSERT_EQ(g_draw.rows.size(), 150u);
  // 150 rows come as two full bands of 64 and a remainder of 22.
  EXPECT_EQ(g_draw.bands, (std::vector<int32_t>{64, 64, 22}));
  for (uint32_t y = 0; y < 150; ++y) {
    std::vector<uint32_t> expected;
    const std::vector<uint8_t>& row = page.row(y);
    for (uint32_t x = 0; x < 500; ++x) {
      // The pixel before the row counts as white, so a row starting black has a transition at 0. A
      // black run touching the right edge adds no closing entry.
      if (row[x] != (x ? row[x - 1] : 0)) expected.push_back(x);
    }
    ASSERT_EQ(g_draw.rows[y], expected) << y;
  }
}

// A descriptor the caller opened itself: the image's open callback hands it
// out and no close callback is installed anywhere.
int g_caller_fd = -1;
int32_t open_caller_fd(const char*, int32_t, int32_t, intptr_t* file) {
  *file = g_caller_fd;
  return 0;
}

TEST_F(CodecEngineTest, AFileTheCallersOpenGaveIsNotClosedByTheDefaultClose) {
  // The fixture's capture_close would otherwise take the close call, and the default close would
  // not be tested.
  lu_reset_for_tests();  // no process-wide callbacks: the defaults are in force
  NaivePage page = random_page(64, 20, 7);
  std::vector<uint8_t> file = encode_page(page, StripCoding{4, 0, 2});
  g_draw = DrawCapture{&file, {}, {}};
  // A duplicate of standard output is a real descriptor that can be tested and closed without
  // affecting the original. Its content doesn't matter, since draw_read supplies the data.
  g_caller_fd = ::dup(1);
  ASSERT_GE(g_caller_fd, 0);
  LuHandle im = 0;
  const int32_t pairs[] = {kIpImageWidth, 64, kIpImageHeight, 20, kIpImageXRes, 300,
                           kIpImageYRes, 300, kIpImageMode, kSchemeG4, kIpDrawRuns, 6000,
                           kIpWindowWidth, 64, kIpWindowHeight, 20, kIpWindowXRes, 300,
                           kIpWindowYRes, 300, kIpBitLsbFirst, 3200, 2999};
  ASSERT_EQ(LuCreateImage(3500, 0, 0, &im, pairs), 0);
  ASSERT_EQ(LuSetImageString(im, kIsImageName, "in", 2), 0);
  ASSERT_EQ(LuSetImageCallback(im, kCbFileOpen, lu_proc(open_caller_fd)), 0);
  ASSERT_EQ(LuSetImageCallback(im, kCbFileRead, lu_proc(draw_read)), 0);
  ASSERT_EQ(LuSetImageCallback(im, kCbDrawRuns, lu_proc(draw_runs)), 0);
  EXPECT_EQ(LuDrawImage(im, nullptr, 0, 0, 0, 0), 0);
  // The descriptor is checked after this call, so neither drawing nor destroying the image may
  // close it.
  EXPECT_EQ(LuDestroy(im), 0);
  EXPECT_EQ(g_draw.rows.size(), 20u);
  // Still open: the descriptor was the caller's to close.
  EXPECT_NE(::fcntl(g_caller_fd, F_GETFD), -1);
  ::close(g_caller_fd);
}

// Draws coded bytes with the given scheme; returns the engine's code and the
// rows as transition lists.
int32_t draw_bytes(const std::vector<uint8_t>& data, int32_t scheme, int32_t width, int32_t height,
                   std::vector<std::vector<uint32_t>>* rows) {
  // Keeps a pointer to data, which need only live until the call returns; later draws set g_draw
  // again. Callers can therefore pass a temporary list of bytes.
  g_draw = DrawCapture{&data, {}, {}};
  LuHandle im = 0;
  const int32_t pairs[] = {kIpImageWidth, width, kIpImageHeight, height, kIpImageXRes, 200,
                           kIpImageYRes, 200, kIpImageMode, scheme, kIpDrawRuns, 6000,
                           kIpWindowWidth, width, kIpWindowHeight, height, kIpWindowXRes, 200,
                           kIpWindowYRes, 200, 2999};
  EXPECT_EQ(LuCreateImage(3500, 0, 0, &im, pairs), 0);
  LuSetImageString(im, kIsImageName, "in", 2);
  LuSetImageCallback(im, kCbFileOpen, lu_proc(capture_open));
  LuSetImageCallback(im, kCbFileRead, lu_proc(draw_read));
  LuSetImageCallback(im, kCbDrawRuns, lu_proc(draw_runs));
  // The code is returned rather than checked, because some callers expect a failure. The image is
  // destroyed either way, and the rows handed over are whatever draw_runs received.
  int32_t code = LuDrawImage(im, nullptr, 0, 0, 0, 0);
  EXPECT_EQ(LuDestroy(im), 0);
  *rows = g_draw.rows;
  return code;
}

TEST_F(CodecEngineTest, OnlyTheFirstRowOneDimensionalRoundTrips) {
  // Scheme 4204: row 0 behind EOL + 1, row 1 behind EOL + 0, later rows
  // without EOL, EOFB at the end.
  NaivePage page(8, 3);
  page.fill(1, 2, 8, true);
  LuHandle h = compression(kSchemeG3_2DOnce, 8, 3);
  std::vector<uint8_t> rows = packed(page);
  ASSERT_EQ(LuCompressPartialImage(h, rows.data(), 0, 0, 0, 0, 8, 3, 1), 0);
  ASSERT_EQ(LuDestroyCompression(h), 0);
  // Row 1 compares with an all-white row, so b1 is 8 while its first change is at 2, too far apart
  // for a vertical code. Row 2 has its change at 8 against b1 at 2, again too far, and b2 at 8
  // does not lie before it, which rules out pass mode. The bits total 84, padded with four zeros
  // to 11 bytes.
  std::string expected = "0000000000011" "10011"          // W8
                         "0000000000010" "001" "0111" "0010"  // H W2 B6
                         "001" "10011" "0000110111"        // H W8 B0 (b1 is 2)
                         "000000000001000000000001";
  while (expected.size() % 8) expected += '0';
  EXPECT_EQ(bit_string(g_written), expected);
  std::vector<std::vector<uint32_t>> decoded;
  ASSERT_EQ(draw_bytes(g_written, kSchemeG3_2DOnce, 8, 3, &decoded), 0);
  EXPECT_EQ(decoded, (std::vector<std::vector<uint32_t>>{{}, {2}, {}}));
}

TEST_F(CodecEngineTest, ByteSchemesAndPlainWindowsDraw) {
  std::vector<std::vector<uint32_t>> rows;
  // PCX, 16 pixels (2 bytes) a row: a repeat of two 0xFF, then two literals.
  EXPECT_EQ(draw_bytes({0xC2, 0xFF, 0x0F, 0xC1, 0xF0}, kSchemePcx, 16, 2, &rows), 0);
  // 0xC2 repeats the next byte twice, filling row 0 with black. 0x0F stands for itself, but 0xF0
  // has both top bits set and would read as a count, so it is written as a run of one behind 0xC1.
  // Row 1 is then 0x0F 0xF0, black from 4 to 11.
  EXPECT_EQ(rows, (std::vector<std::vector<uint32_t>>{{0}, {4, 12}}));
  // A repeat count of zero has its own code, while a repeat of three bytes overruns the two-byte
  // row and gives the general decompression code.
  EXPECT_EQ(draw_bytes({0xC0, 0xFF}, kSchemePcx, 16, 1, &rows), 11055);
  EXPECT_EQ(draw_bytes({0xC3, 0xFF}, kSchemePcx, 16, 1, &rows), 11038);
  // Raw rows, and the schemes that draw white or black without reading.
  EXPECT_EQ(draw_bytes({0x80, 0x01}, kSchemeRaw, 16, 1, &rows), 0);
  // Only the first and last pixels are black: the row turns black at 0, white at 1 and black again
  // at 15.
  EXPECT_EQ(rows, (std::vector<std::vector<uint32_t>>{{0, 1, 15}}));
  EXPECT_EQ(draw_bytes({}, kSchemeWhite, 16, 2, &rows), 0);
  EXPECT_EQ(rows, (std::vector<std::vector<uint32_t>>{{}, {}}));
  EXPECT_EQ(draw_bytes({}, kSchemeBlack, 16, 1, &rows), 0);
  EXPECT_EQ(rows, (std::vector<std::vector<uint32_t>>{{0}}));
}

}  // namespace
}  // namespace qz::test
