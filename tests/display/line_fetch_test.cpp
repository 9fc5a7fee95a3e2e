/*
 * Checks how decoded image lines are handed out by number, with and without the cache that keeps
 * lines already passed. The fixture writes a small TIFF whose bytes give away their row and opens
 * it; a test then calls begin_decode() and asks fetch_lines() for a 1-based first line and a
 * count. The DecodeState remembers how far decoding has come, so the order of fetches within a
 * test matters. Parameters read back from the handle show what the cache holds. A test that opens
 * an image must free it, because TearDown() compares the count of live blocks.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unistd.h>

#include "display/engine/codes.h"
#include "display/engine/detect.h"
#include "display/engine/line_fetch.h"
#include "display/engine/rows.h"
#include "tiff_writer.h"

#ifdef QZ_HAVE_LIBTIFF
#include <tiffio.h>
#endif

namespace {

using qzd::Handle;
using qzd_test::Tag;
using qzd_test::TiffPage;
using qzd_test::TiffWriter;
using Bytes = std::vector<uint8_t>;

// Pages of 16 x 10 one-bit rows whose bytes say their row: row y is
// bytes (y, 255 - y); in strips of 4 rows, uncompressed or PackBits.
class DisplayLineFetch : public ::testing::Test {
 protected:
  void SetUp() override { live_ = qzd::live_blocks(); }
  void TearDown() override {
    for (const std::string& p : files_) std::remove(p.c_str());
    EXPECT_EQ(qzd::live_blocks(), live_) << "blocks leaked";
  }
  // Writes the page to a temporary file and opens it; the caller must free the handle. The file
  // name depends on the process id alone, so a second call in one test would write over the first
  // file.
  Handle page(bool packbits, const std::vector<int32_t>& params = {}) {
    TiffWriter w;
    std::vector<int> blocks;
    for (int s = 0; s < 3; ++s) {
      Bytes strip;
      for (int y = s * 4; y < s * 4 + 4 && y < 10; ++y) {
        // A PackBits count byte of 1 means that two literal bytes follow, so row 5 is stored as 1,
        // 5, 250.
        if (packbits) strip.push_back(1);
        strip.push_back(uint8_t(y));
        strip.push_back(uint8_t(255 - y));
      }
      blocks.push_back(w.block(strip));
    }
    w.page(TiffPage{{{256, 4, {16}, {}}, {257, 4, {10}, {}}, {258, 3, {1}, {}}, {259, 3, {packbits ? 32773u : 1u}, {}},
                     {262, 3, {0}, {}}, {273, 4, {0, 0, 0}, blocks}, {277, 3, {1}, {}}, {278, 4, {4}, {}}}});
    files_.push_back(::testing::TempDir() + "qzd_fetch_" + std::to_string(::getpid()) + ".tif");
    w.write(files_.back());
    std::vector<int32_t> list = params;
    // The list goes to open_image() without a length, so this value closes it, also when params is
    // empty.
    list.push_back(3999);
    Handle h = 0;
    EXPECT_EQ(qzd::open_image(files_.back().c_str(), uint32_t(files_.back().size()), &h, list.data()), 0);
    return h;
  }
  // Lines count from 1 and rows from 0: first = 9, count = 2 expects 8, 247, 9, 246. The size must
  // match exactly, so callers cut a larger buffer down. A failed ASSERT here leaves this helper,
  // not the test.
  static void expect_lines(const Bytes& got, int32_t first, int32_t count) {
    ASSERT_EQ(got.size(), size_t(count) * 2);
    for (int32_t i = 0; i < count; ++i) {
      EXPECT_EQ(got[size_t(i) * 2], first - 1 + i) << "line " << first + i;
      EXPECT_EQ(got[size_t(i) * 2 + 1], 255 - (first - 1 + i)) << "line " << first + i;
    }
  }
  size_t live_ = 0;
  std::vector<std::string> files_;
};

TEST_F(DisplayLineFetch, ForwardOnlyWithoutTheCache) {
  Handle h = page(true, {2046, 6501});
  {
    qzd::DecodeState s;
    ASSERT_EQ(qzd::begin_decode(h, &s), 0);
    Bytes buf(6);
    ASSERT_EQ(qzd::fetch_lines(s, buf.data(), 2, 3), 0);  // line 1 decoded and dropped
    expect_lines(buf, 2, 3);
    ASSERT_EQ(qzd::fetch_lines(s, buf.data(), 9, 2), 0);  // across strips
    expect_lines(Bytes(buf.begin(), buf.begin() + 4), 9, 2);
    EXPECT_EQ(qzd::fetch_lines(s, buf.data(), 3, 1), 11086);
    // The same request without a buffer gives another code: the null pointer is found before the
    // line order.
    EXPECT_EQ(qzd::fetch_lines(s, nullptr, 3, 1), 10000);
    // A first line of 0 only notes it: decoding starts over from line 1.
    ASSERT_EQ(qzd::fetch_lines(s, buf.data(), 0, 1), 0);
    ASSERT_EQ(qzd::fetch_lines(s, buf.data(), 1, 3), 0);
    expect_lines(buf, 1, 3);
    // Past the height: noted, nothing copied.
    ASSERT_EQ(qzd::fetch_lines(s, buf.data(), 11, 1), 0);
  }
  int32_t held = -1;
  ASSERT_EQ(qzd::get_parameter(h, 2401, &held), 0);
  EXPECT_EQ(held, 0);
  EXPECT_EQ(qzd::free_image(h), 0);
}

TEST_F(DisplayLineFetch, InvertedDataMarkComplementsEveryByteRead) {
  Handle h = page(false, {2046, 6501});
  {
    qzd::DecodeState s;
    ASSERT_EQ(qzd::begin_decode(h, &s), 0);
    Bytes buf(8);
    ASSERT_EQ(qzd::fetch_lines(s, buf.data(), 1, 4), 0);
    expect_lines(buf, 1, 4);
    // From the next strip on the coded bytes are taken complemented.
    s.inverted_data = true;
    ASSERT_EQ(qzd::fetch_lines(s, buf.data(), 5, 4), 0);
    for (int32_t i = 0; i < 4; ++i) {
      // Row 4 is stored as 4, 251 and must come back as 251, 4. The cast is needed because ~ works
      // on an int: ~4 is -5, which as a byte is 251.
      EXPECT_EQ(buf[size_t(i) * 2], uint8_t(~(4 + i))) << i;
      EXPECT_EQ(buf[size_t(i) * 2 + 1], uint8_t(~(255 - (4 + i)))) << i;
    }
  }
  EXPECT_EQ(qzd::free_image(h), 0);
}

qzd::Context g_plain_memory;  // the library's own memory services
uint32_t g_refused_size = 0;
// Fails requests of exactly g_refused_size bytes, with the handle set to 0. Others go on through
// g_plain_memory, a context that must be taken before this function is installed, so that the
// forwarded call does not come back here.
int refusing_alloc(uint32_t size, Handle* out) {
  *out = 0;
  if (size == g_refused_size) return qzd::kNoMemory;
  return qzd::mem_alloc(g_plain_memory, size, out);
}

TEST_F(DisplayLineFetch, PageRowsHoldTheWorkBuffersAndFailCleanlyWithoutThem) {
  Handle h = page(true);
  auto count = [](void* user, int32_t, const uint8_t*, uint32_t) {
    ++*static_cast<int*>(user);
    return 0;
  };
  g_plain_memory = qzd::begin_call();
  ASSERT_EQ(qzd::set_default_service(qzd::kSvcAlloc, reinterpret_cast<qzd::ServiceFn>(&refusing_alloc)), 0);
  for (uint32_t refused : {8192u, 4096u}) {
    g_refused_size = refused;
    int rows = 0;
    EXPECT_EQ(qzd::read_page_rows(h, count, &rows), 10003) << refused;
    EXPECT_EQ(rows, 0);
  }
  // The same handle must now deliver all ten rows, so the refused reads have to leave it usable.
  g_refused_size = 0;
  int rows = 0;
  EXPECT_EQ(qzd::read_page_rows(h, count, &rows), 0);
  EXPECT_EQ(rows, 10);
  EXPECT_EQ(qzd::clear_default_service(qzd::kSvcAlloc), 0);
  EXPECT_EQ(qzd::free_image(h), 0);
}

TEST_F(DisplayLineFetch, TheCacheServesLinesAlreadyPassed) {
  Handle h = page(false);
  qzd::DecodeState s;
  ASSERT_EQ(qzd::begin_decode(h, &s), 0);
  Bytes buf(20);
  ASSERT_EQ(qzd::fetch_lines(s, buf.data(), 1, 6), 0);
  int32_t held = 0, complete = 0;
  ASSERT_EQ(qzd::get_parameter(h, 2401, &held), 0);
  EXPECT_EQ(held, 20);  // one block for the whole page
  ASSERT_EQ(qzd::get_parameter(h, 2402, &complete), 0);
  EXPECT_EQ(complete, 5801);
  ASSERT_EQ(qzd::fetch_lines(s, buf.data(), 3, 2), 0);  // from the cache, no 11086
  expect_lines(Bytes(buf.begin(), buf.begin() + 4), 3, 2);
  ASSERT_EQ(qzd::fetch_lines(s, buf.data(), 5, 6), 0);  // 5, 6 cached, then decoded on
  expect_lines(Bytes(buf.begin(), buf.begin() + 12), 5, 6);
  ASSERT_EQ(qzd::get_parameter(h, 2402, &complete), 0);
  EXPECT_EQ(complete, 5800);
  // Switching the cache off frees it.
  ASSERT_EQ(qzd::set_parameter(h, 2046, 6501), 0);
  ASSERT_EQ(qzd::get_parameter(h, 2401, &held), 0);
  EXPECT_EQ(held, 0);
  EXPECT_EQ(qzd::fetch_lines(s, buf.data(), 2, 1), 11086);
  EXPECT_EQ(qzd::free_image(h), 0);
}

TEST_F(DisplayLineFetch, ASharedCacheTableIsFreedByItsLastHolder) {
  Handle h = page(false);
  qzd::DecodeState s;
  ASSERT_EQ(qzd::begin_decode(h, &s), 0);
  Bytes buf(20);
  ASSERT_EQ(qzd::fetch_lines(s, buf.data(), 1, 10), 0);
  const size_t with_cache = qzd::live_blocks();
  qzd::Context cx = qzd::begin_call();
  EXPECT_EQ(qzd::release_line_cache(cx, nullptr), 10000);
  {
    qzd::ImageLock lock(cx, h);
    ASSERT_EQ(lock.code(), 0);
    const Handle table = lock->line_cache_table;
    ASSERT_NE(table, 0u);
    // A second holder: this record's release only lets go of the table.
    ASSERT_EQ(qzd::ref_add(cx, lock->own, table, true), 0);
    EXPECT_EQ(qzd::release_line_cache(cx, lock.get()), 0);
    EXPECT_EQ(lock->line_cache_table, 0u);
    EXPECT_EQ(lock->cache_bytes, 0u);
    // The table still has a holder, so no block may be gone although this record's fields are
    // already cleared.
    EXPECT_EQ(qzd::live_blocks(), with_cache);
    EXPECT_EQ(qzd::release_line_cache(cx, lock.get()), 0);  // no cache: nothing
    // The other holder's release frees the blocks and the table.
    lock->line_cache_table = table;
    EXPECT_EQ(qzd::release_line_cache(cx, lock.get()), 0);
    EXPECT_EQ(lock->line_cache_table, 0u);
    // Two blocks go: the table and the single block with the page's 20 bytes of rows.
    EXPECT_EQ(qzd::live_blocks(), with_cache - 2);
  }
  int32_t held = -1, complete = 0;
  ASSERT_EQ(qzd::get_parameter(h, 2401, &held), 0);
  EXPECT_EQ(held, 0);
  ASSERT_EQ(qzd::get_parameter(h, 2402, &complete), 0);
  EXPECT_EQ(complete, 5801);
  EXPECT_EQ(qzd::free_image(h), 0);
}

TEST_F(DisplayLineFetch, ABudgetTooSmallSwitchesTheCacheOffQuietly) {
  // The page needs 10 rows of 2 bytes, 20 in all, twice the 10 allowed here.
  Handle h = page(false, {2400, 10});
  qzd::DecodeState s;
  ASSERT_EQ(qzd::begin_decode(h, &s), 0);
  Bytes buf(20);
  ASSERT_EQ(qzd::fetch_lines(s, buf.data(), 1, 10), 0);
  expect_lines(buf, 1, 10);
  int32_t use = 0, held = -1;
  ASSERT_EQ(qzd::get_parameter(h, 2046, &use), 0);
  // The test did not set this value: the fetch switched the cache off itself and still returned
  // the right lines.
  EXPECT_EQ(use, 6501);
  ASSERT_EQ(qzd::get_parameter(h, 2401, &held), 0);
  EXPECT_EQ(held, 0);
  EXPECT_EQ(qzd::free_image(h), 0);
}

TEST_F(DisplayLineFetch, CacheGeometry) {
  // The block limit of 16777216 bytes divided by the row size, rounded down: 2 gives 8388608.
  EXPECT_EQ(qzd::cache_lines_per_block(2), 8388608u);
  EXPECT_EQ(qzd::cache_lines_per_block(16777216), 1u);
  EXPECT_EQ(qzd::cache_lines_per_block(16777217), 0u);  // no cache rather than a division by 0
  EXPECT_EQ(qzd::cache_lines_per_block(0), 0u);
}

#ifdef QZ_HAVE_LIBTIFF
TEST_F(DisplayLineFetch, LzwStartsAgainForAnEarlierLine) {
  std::string path = ::testing::TempDir() + "qzd_fetch_lzw_" + std::to_string(::getpid()) + ".tif";
  files_.push_back(path);
  TIFF* t = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(t, nullptr);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 3);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 6);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 6);
  for (uint32_t y = 0; y < 6; ++y) {
    uint8_t row[3] = {uint8_t(y * 40), uint8_t(y * 40 + 1), uint8_t(255 - y)};
    TIFFWriteScanline(t, row, y, 0);
  }
  TIFFClose(t);
  const int32_t off[] = {2046, 6501, 3999};
  Handle h = 0;
  ASSERT_EQ(qzd::open_image(path.c_str(), uint32_t(path.size()), &h, off), 0);
  {
    qzd::DecodeState s;
    ASSERT_EQ(qzd::begin_decode(h, &s), 0);
    uint32_t row = 0;
    ASSERT_EQ(qzd::output_row_bytes(h, &row), 0);
    // Three pixels of four bytes each. The grey value follows a leading 0, so buf[1], buf[5] and
    // buf[9] below belong to the first, second and third pixel.
    ASSERT_EQ(row, 12u);
    Bytes buf(12);
    ASSERT_EQ(qzd::fetch_lines(s, buf.data(), 5, 1), 0);
    EXPECT_EQ(buf[1], 160);
    EXPECT_EQ(buf[5], 161);
    ASSERT_EQ(qzd::fetch_lines(s, buf.data(), 2, 1), 0);  // earlier: decoded again from the start
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[1], 40);
    EXPECT_EQ(buf[2], 40);
    EXPECT_EQ(buf[3], 40);
    EXPECT_EQ(buf[9], 254);
  }
  EXPECT_EQ(qzd::free_image(h), 0);
}
#endif

}  // namespace
