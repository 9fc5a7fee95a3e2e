// ReadImage, WriteImage and the preload slots: rows in caller memory.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kit/naive_page.h"
#include "kit/pbm.h"
#include "kit/random_page.h"
#include "lib/image/io/image_table.h"
#include "lib/base/memory.h"
#include "qz40m32.h"
#include "tiff_test_files.h"

namespace qz::test {
namespace {

// The caller's side: a page as packed rows in the layout of one
// orientation code, handed over in blocks.
struct Feeder {
  std::vector<uint8_t> rows;  // all rows, in the order they are handed over
  long row_bytes = 0;
  long per_block = 0;
  long sent = 0;
  long total = 0;
  std::vector<uint8_t> block;
};
Feeder* feeder = nullptr;
QzReadDescriptor* reading = nullptr;

int16_t feed_rows() {
  Feeder& f = *feeder;
  long n = std::min(f.per_block, f.total - f.sent);
  if (n <= 0) return 0;
  f.block.assign(f.rows.begin() + f.sent * f.row_bytes, f.rows.begin() + (f.sent + n) * f.row_bytes);
  reading->data = f.block.data();  // a new block each time: re-read by the library
  f.sent += n;
  return static_cast<int16_t>(n);
}

uint8_t reverse_byte(uint8_t b) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i) r |= ((b >> i) & 1) << (7 - i);
  return r;
}

// Packed rows of a page for an orientation code (bit 4: bottom line first).
std::vector<uint8_t> rows_for_code(const NaivePage& page, int code, long row_bytes) {
  std::vector<uint8_t> out;
  for (uint32_t i = 0; i < page.height(); ++i) {
    uint32_t y = (code & 4) ? page.height() - 1 - i : i;
    std::vector<uint8_t> row = pack_row_msb(page.row(y));  // 1 = black, MSB first
    row.resize(static_cast<size_t>(row_bytes), 0);
    for (uint8_t& b : row) {
      if ((code & 3) == 0 || (code & 3) == 2) b = static_cast<uint8_t>(~b);  // 0 = black
      if ((code & 3) >= 2) b = reverse_byte(b);
    }
    // Bits past the width are not part of the image.
    uint32_t tail = page.width() % 8;
    if (tail && row_bytes == static_cast<long>((page.width() + 7) / 8)) {
      uint8_t mask = static_cast<uint8_t>(0xFF << (8 - tail));
      if ((code & 3) >= 2) mask = reverse_byte(mask);
      row[row_bytes - 1] &= mask;
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

struct Sink {
  std::vector<uint8_t> received;
  std::vector<int32_t> calls;
  uint8_t* block = nullptr;
  int fail_on_call = -1;
};
Sink* sink = nullptr;

int16_t take_rows(int32_t count) {
  sink->calls.push_back(count);
  if (static_cast<int>(sink->calls.size()) == sink->fail_on_call) return 1;
  sink->received.insert(sink->received.end(), sink->block, sink->block + count);
  return 0;
}

class MemoryTransfer : public FileTest {
 protected:
  int16_t read_page(const NaivePage& page, int code, int16_t height, long per_block, long in_bound = 0) {
    Feeder f;
    f.row_bytes = in_bound ? ((page.width() + in_bound - 1) / in_bound * in_bound + 7) / 8 : (page.width() + 7) / 8;
    f.rows = rows_for_code(page, code, f.row_bytes);
    f.per_block = per_block;
    f.total = page.height();
    feeder = &f;
    QzReadDescriptor d{210, static_cast<int16_t>(page.width()), height, 300, 200, static_cast<int16_t>(code), nullptr,
                       feed_rows};
    reading = &d;
    int16_t h = ReadImage(&d);
    feeder = nullptr;
    reading = nullptr;
    return h;
  }
  std::vector<uint8_t> write_page(int16_t handle, int code, uint32_t block_size, Sink& s, int16_t* result,
                                  QzWriteDescriptor* out = nullptr) {
    std::vector<uint8_t> block(block_size);
    s.block = block.data();
    sink = &s;
    QzWriteDescriptor d{210, 0, 0, static_cast<int16_t>(code), block_size, block.data(), take_rows};
    *result = WriteImage(handle, &d);
    if (out) *out = d;
    sink = nullptr;
    return s.received;
  }
};

TEST_F(MemoryTransfer, EveryOrientationCodeRoundTripsWithAndWithoutBottomUpRows) {
  const NaivePage page = random_page(77, 41, 13, PageStyle::Mixed);
  for (int code = 0; code < 8; ++code) {
    int16_t h = read_page(page, code, static_cast<int16_t>(page.height()), 10);
    ASSERT_GE(h, 0) << code << " " << TbError() << shown;
    EXPECT_TRUE(same_page(page, page_of(h))) << "read, code " << code;
    ImageRecord* r = image_slot(h);
    EXPECT_EQ(r->file_type, 1);
    EXPECT_EQ(r->file_flags, 4);
    EXPECT_EQ(r->x_resolution, 300);
    EXPECT_EQ(r->y_resolution, 200);
    Sink s;
    int16_t result = 0;
    std::vector<uint8_t> got = write_page(h, code, 10 * 10 + 5, s, &result);
    EXPECT_EQ(result, 0) << code;
    // BOUND 8 (the default) pads the rows to 80 pixels.
    NaivePage padded = page.resized(0, 3, 0, 0, false);
    EXPECT_EQ(got, rows_for_code(padded, code, 10)) << "write, code " << code;
    EXPECT_TRUE(same_page(page, page_of(h))) << "the write changed the image, code " << code;
    EXPECT_EQ(work_blocks(), 0u);
    FreeImage(h);
  }
}

TEST_F(MemoryTransfer, OpenEndedAndOverlongInput) {
  const NaivePage page = random_page(50, 300, 14);
  int16_t h = read_page(page, 1, 0, 100);
  ASSERT_GE(h, 0);
  EXPECT_EQ(page_of(h).height(), 300u);
  EXPECT_EQ(shown.find("READ"), std::string::npos) << shown;
  FreeImage(h);

  h = read_page(page, 1, 250, 100);
  ASSERT_GE(h, 0);
  EXPECT_EQ(page_of(h).height(), 250u);
  EXPECT_NE(shown.find("\nMORE IMAGE RECEIVE THAN EXPECTED: READ 300 of 250 LINES"), std::string::npos) << shown;
  FreeImage(h);

  shown.clear();
  const NaivePage short_page = random_page(50, 120, 15);
  h = read_page(short_page, 1, 200, 100);
  ASSERT_GE(h, 0);
  EXPECT_EQ(page_of(h).height(), 120u);
  EXPECT_NE(shown.find("\nREAD FUNCTION INCOMPLETE: READ 120 OF 200 LINES"), std::string::npos);
  FreeImage(h);
}

TEST_F(MemoryTransfer, InBoundRowsAreRoundedUpToWholeBytes) {
  // 1001 pixels with IN_BOUND=1: 126 bytes a row (125.125 rounded up).
  const NaivePage page = random_page(1001, 12, 16, PageStyle::Noise);
  StringOpt("IN_BOUND=1", nullptr, 0);
  int16_t h = read_page(page, 1, 12, 5, 1);
  ASSERT_GE(h, 0);
  EXPECT_TRUE(same_page(page, page_of(h)));
  FreeImage(h);
  StringOpt("IN_BOUND=32", nullptr, 0);
  h = read_page(page, 3, 12, 5, 32);  // 1024-pixel rows
  ASSERT_GE(h, 0);
  EXPECT_TRUE(same_page(page, page_of(h)));
  FreeImage(h);
  StringOpt(nullptr, nullptr, 0);
}

TEST_F(MemoryTransfer, WriteBlocksAndCallbackFailures) {
  const NaivePage page = random_page(1000, 9, 17);
  int16_t h = handle_of(page);
  // A block of 2.5 rows goes back 2 rows at a time; BOUND=32 makes the rows
  // 1024 pixels (128 bytes).
  StringOpt("BOUND=32", nullptr, 0);
  Sink s;
  int16_t result = -1;
  QzWriteDescriptor d{};
  write_page(h, 1, 320, s, &result, &d);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(d.width, 1024);
  EXPECT_EQ(d.height, 9);
  EXPECT_EQ(s.calls, (std::vector<int32_t>{256, 256, 256, 256, 128, 0}));
  StringOpt(nullptr, nullptr, 0);

  Sink failing;
  failing.fail_on_call = 2;
  write_page(h, 1, 320, failing, &result);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(TbError(), 4004);
  EXPECT_NE(shown.find("WRITING FUNCTION RETURNED ERROR"), std::string::npos);

  Sink tiny;
  write_page(h, 1, 100, tiny, &result);  // not one row of 125 bytes
  EXPECT_EQ(result, -1);
  EXPECT_NE(shown.find("DATA BLOCK MUST BE ABLE TO HOLD A FULL LINE"), std::string::npos);

  Sink bad_code;
  write_page(h, 9, 1000, bad_code, &result);
  EXPECT_EQ(result, -1);
  EXPECT_NE(shown.find("ORIENTATION 9 NOT KNOWN"), std::string::npos);
  EXPECT_TRUE(same_page(page, page_of(h)));
  EXPECT_EQ(work_blocks(), 0u);

  // The short layout: 16-bit block size, block and callback right after it.
  std::vector<uint8_t> block(125 * 9);
  Sink narrow;
  narrow.block = block.data();
  sink = &narrow;
  QzWriteDescriptorShort w{7, 0, 0, 1, static_cast<uint16_t>(block.size()), block.data(), take_rows};
  EXPECT_EQ(WriteImage(h, &w), 0);
  sink = nullptr;
  EXPECT_EQ(w.width, 1000);
  EXPECT_EQ(narrow.calls, (std::vector<int32_t>{125 * 9, 0}));
  FreeImage(h);
}

TEST_F(MemoryTransfer, DescriptorsAreChecked) {
  QzReadDescriptor d{210, 0, 10, 300, 300, 1, nullptr, feed_rows};
  EXPECT_EQ(ReadImage(&d), -1);
  EXPECT_EQ(TbError(), 4006);
  d.width = 10;
  d.height = -5;
  EXPECT_EQ(ReadImage(&d), -1);
  EXPECT_EQ(TbError(), 4006);
  d.height = 10;
  d.read_rows = nullptr;
  EXPECT_EQ(ReadImage(&d), -1);
  EXPECT_EQ(ReadImage(nullptr), -1);
  d.read_rows = feed_rows;
  d.orientation = 9;
  EXPECT_EQ(ReadImage(&d), -1);
  EXPECT_EQ(TbError(), 4014);
  EXPECT_NE(shown.find("ORIENTATION 9 NOT KNOWN"), std::string::npos) << shown;
  EXPECT_EQ(WriteImage(0, nullptr), -1);
  EXPECT_EQ(work_blocks(), 0u);
}

TEST_F(MemoryTransfer, AlignmentOptionsThatNoRowCanHoldAreRefused) {
  // IN_BOUND near the top of a long once overflowed the row size.
  const NaivePage page = random_page(40, 6, 20);
  for (const char* in_bound : {"IN_BOUND=9223372036854775806", "IN_BOUND=32769"}) {
    shown.clear();
    StringOpt(in_bound, nullptr, 0);
    EXPECT_EQ(read_page(page, 1, 6, 6, 8), -1) << in_bound;
    EXPECT_EQ(TbError(), 4006) << in_bound;
    EXPECT_NE(shown.find("IS LARGER THAN ANY ROW"), std::string::npos) << shown;
  }
  StringOpt("IN_BOUND=32768", nullptr, 0);  // the largest: 4096-byte rows
  int16_t h = read_page(page, 1, 6, 6, 32768);
  ASSERT_GE(h, 0) << TbError() << shown;
  EXPECT_TRUE(same_page(page, page_of(h)));
  StringOpt(nullptr, nullptr, 0);

  // BOUND 2^32 (+5) once wrapped the rounded width to 0 (5) pixels.
  for (const char* bound : {"BOUND=4294967296", "BOUND=4294967301"}) {
    shown.clear();
    StringOpt(bound, nullptr, 0);
    Sink s;
    int16_t result = 0;
    write_page(h, 1, 4096, s, &result);
    EXPECT_EQ(result, -1) << bound;
    EXPECT_EQ(TbError(), 4006) << bound;
    EXPECT_NE(shown.find("INVALID IMAGE SIZE FOR THE DESCRIPTOR IN IMAGE DESCRIPTOR"), std::string::npos) << shown;
    EXPECT_TRUE(s.calls.empty()) << bound;
    EXPECT_TRUE(same_page(page, page_of(h))) << bound;
  }
  StringOpt(nullptr, nullptr, 0);
  EXPECT_EQ(work_blocks(), 0u);
  FreeImage(h);
}

TEST_F(MemoryTransfer, PreloadBuildsItsHandleFromTheSlotsRows) {
  const int16_t header[6] = {0, 40, 30, 200, 100, 1};
  EXPECT_EQ(PreLoadImage(header, 5), -1);  // no ReadImage yet: no data block
  EXPECT_EQ(TbError(), 4003);

  // A ReadImage names the data block the preload copies from.
  const NaivePage page = random_page(40, 30, 18);
  Feeder f;
  f.row_bytes = 5;
  f.rows = rows_for_code(page, 1, 5);
  f.per_block = 30;
  f.total = 30;
  feeder = &f;
  QzReadDescriptor d{210, 40, 30, 200, 100, 1, nullptr, feed_rows};
  reading = &d;
  int16_t first = ReadImage(&d);
  ASSERT_GE(first, 0);
  feeder = nullptr;
  reading = nullptr;
  FreeImage(first);

  // The data block now holds all 30 rows: preload them in two calls.
  int16_t a = PreLoadImage(header, 12);
  ASSERT_GE(a, 0) << TbError() << shown;
  NaivePage got = page_of(a);
  ASSERT_EQ(got.height(), 12u);
  for (uint32_t y = 0; y < 12; ++y) EXPECT_EQ(got.row(y), page.row(y));
  int16_t b = PreLoadImage(header, 12);
  ASSERT_GE(b, 0);
  got = page_of(b);
  ASSERT_EQ(got.height(), 24u);  // the slot's rows so far
  for (uint32_t y = 12; y < 24; ++y) EXPECT_EQ(got.row(y), page.row(y - 12));
  EXPECT_EQ(image_slot(b)->x_resolution, 200);
  EXPECT_EQ(image_slot(b)->y_resolution, 100);
  const int16_t bad[6] = {0, 40, 30, 200, 100, 7};
  EXPECT_EQ(PreLoadImage(bad, 1), -1);
  EXPECT_EQ(TbError(), 4014);
  EXPECT_EQ(work_blocks(), 0u);
  FreeImage(a);
  FreeImage(b);

  // Ending the library frees the slots: the next preload starts afresh.
  const size_t held = mem_count_blocks();
  ASSERT_EQ(TbDone(), 0);
  EXPECT_LT(mem_count_blocks(), held);
  int16_t c = PreLoadImage(header, 5);
  ASSERT_GE(c, 0) << TbError() << shown;
  got = page_of(c);
  ASSERT_EQ(got.height(), 5u);
  for (uint32_t y = 0; y < 5; ++y) EXPECT_EQ(got.row(y), page.row(y));
  FreeImage(c);
}

TEST_F(MemoryTransfer, LoadedFilesGoOutThroughWriteImage) {
  // A file read from disk comes back through caller memory unchanged.
  const NaivePage page = random_page(64, 20, 19);
  TiffMaker m;
  write_file(path("in.tif"), m.build({m.raw_page(page)}));
  int16_t h = TbLoadImage(path("in.tif").c_str(), nullptr);
  ASSERT_GE(h, 0);
  Sink s;
  int16_t result = -1;
  std::vector<uint8_t> rows = write_page(h, 1, 8 * 20, s, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(rows, packed_rows(page, 0, 20));
  FreeImage(h);
}

// A preloaded image: the page's rows through ReadImage's data block, then
// PreLoadImage (which remembers the page's size for SIZE_SAME). Preloads
// add to one slot until TbDone.
int16_t preload_page(const NaivePage& page) {
  Feeder f;
  f.row_bytes = (page.width() + 7) / 8;
  f.rows = rows_for_code(page, 1, f.row_bytes);
  f.per_block = page.height();
  f.total = page.height();
  feeder = &f;
  QzReadDescriptor d{210, static_cast<int16_t>(page.width()), static_cast<int16_t>(page.height()), 300, 300, 1,
                     nullptr, feed_rows};
  reading = &d;
  int16_t read = ReadImage(&d);
  feeder = nullptr;
  reading = nullptr;
  if (read < 0) return -1;
  FreeImage(read);
  // The preload copies its rows from the block the read left (f.block).
  const int16_t header[6] = {0, static_cast<int16_t>(page.width()), static_cast<int16_t>(page.height()), 300, 300, 1};
  return PreLoadImage(header, static_cast<int16_t>(page.height()));
}

TEST_F(MemoryTransfer, SizeSameTakesTheImagesOwnSizeNotAnEarlierPreloads) {
  const NaivePage small = random_page(16, 4, 30);
  TiffMaker m;
  write_file(path("small.tif"), m.build({m.raw_page(small)}));
  int16_t early = TbLoadImage(path("small.tif").c_str(), nullptr);
  ASSERT_GE(early, 0);

  // An unrelated 8 x 125 preload, already freed.
  int16_t p = preload_page(random_page(8, 125, 31));
  ASSERT_GE(p, 0) << TbError() << shown;
  FreeImage(p);
  int16_t late = TbLoadImage(path("small.tif").c_str(), nullptr);
  ASSERT_GE(late, 0);
  for (int16_t h : {early, late}) {
    ASSERT_EQ(SaveImage(h, path("same.tif").c_str(), "SIZE_SAME=1"), 0) << shown;
    int16_t back = TbLoadImage(path("same.tif").c_str(), nullptr);
    ASSERT_GE(back, 0);
    EXPECT_EQ(image_slot(back)->bitmap->width, 16u);
    EXPECT_EQ(image_slot(back)->bitmap->height, 4u);
    EXPECT_TRUE(same_page(small, page_of(back)));
    FreeImage(back);
    StringOpt("SIZE_SAME=1", nullptr, 0);
    Sink s;
    int16_t result = -1;
    QzWriteDescriptor out{};
    std::vector<uint8_t> rows = write_page(h, 1, 2 * 4, s, &result, &out);
    StringOpt(nullptr, nullptr, 0);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out.width, 16);
    EXPECT_EQ(out.height, 4);
    EXPECT_EQ(rows, packed_rows(small, 0, 4));
  }

  for (int16_t h : {early, late}) FreeImage(h);

  // A preloaded image keeps the size it was preloaded with, through a
  // quarter turn and a file read made meanwhile.
  ASSERT_EQ(TbDone(), 0);  // a fresh preload slot
  const NaivePage tall = random_page(8, 125, 32);
  int16_t q = preload_page(tall);
  ASSERT_GE(q, 0);
  ASSERT_EQ(ImageFlip(q, 1), 0);  // now 125 x 8
  int16_t meanwhile = TbLoadImage(path("small.tif").c_str(), nullptr);
  ASSERT_GE(meanwhile, 0);
  ASSERT_EQ(SaveImage(q, path("tall.tif").c_str(), "SIZE_SAME=1"), 0) << shown;
  int16_t back = TbLoadImage(path("tall.tif").c_str(), nullptr);
  ASSERT_GE(back, 0);
  EXPECT_EQ(image_slot(back)->bitmap->width, 8u);
  EXPECT_EQ(image_slot(back)->bitmap->height, 125u);
  // An image that was never preloaded keeps its size whatever came before.
  int16_t plain = handle_of(small);
  ASSERT_EQ(SaveImage(plain, path("plain.tif").c_str(), "SIZE_SAME=1"), 0) << shown;
  int16_t plain_back = TbLoadImage(path("plain.tif").c_str(), nullptr);
  ASSERT_GE(plain_back, 0);
  EXPECT_TRUE(same_page(small, page_of(plain_back)));
  for (int16_t h : {q, meanwhile, back, plain, plain_back}) FreeImage(h);
}

TEST_F(MemoryTransfer, BoundAndTheSizeOptionsAreCheckedBeforeAnythingIsBuilt) {
  // A 16 x 4 page that remembers 4 x 16: SIZE_SAMEH asks for 16 lines. A
  // BOUND that rounds the width to 2^32 - 1 once built 12 blank lines (and
  // then 16 fitted ones) that wide before refusing the width: hundreds of
  // megabytes and seconds for a page of 64 pixels.
  const NaivePage narrow = random_page(4, 16, 34);
  int16_t h = preload_page(narrow);
  ASSERT_GE(h, 0) << TbError() << shown;
  ASSERT_EQ(ImageFlip(h, 1), 0);
  ASSERT_EQ(image_slot(h)->bitmap->width, 16u);
  ASSERT_EQ(image_slot(h)->bitmap->height, 4u);
  const NaivePage turned = page_of(h);
  constexpr long kLittle = 64 * 1024;  // the page and its copies are far below this

  for (const char* options : {"BOUND=4294967295 SIZE_SAMEH=1", "BOUND=2147483648 SIZE_SAMEH=1",
                              "BOUND=40000 SIZE_SAMEH=1", "BOUND=4294967295 SIZE_MAXH=9",
                              "SIZE_SAMEH=1 BOUND=4294967296"}) {
    shown.clear();
    const long before = mem_in_use();
    mem_reset_peak();
    EXPECT_EQ(SaveImage(h, path("wide.tif").c_str(), options), -1) << options;
    EXPECT_EQ(TbError(), 4006) << options;
    EXPECT_LT(mem_peak() - before, kLittle) << options;
    EXPECT_NE(shown.find("MAKES THE WIDTH TOO LARGE"), std::string::npos) << shown;
    EXPECT_FALSE(std::filesystem::exists(path("wide.tif")));

    StringOpt(options, nullptr, 0);
    mem_reset_peak();
    Sink s;
    int16_t result = 0;
    write_page(h, 1, 4096, s, &result);
    StringOpt(nullptr, nullptr, 0);
    EXPECT_EQ(result, -1) << options;
    EXPECT_EQ(TbError(), 4006) << options;
    EXPECT_LT(mem_peak() - before, kLittle) << options;
    EXPECT_TRUE(s.calls.empty());
    EXPECT_TRUE(same_page(turned, page_of(h)));
    EXPECT_EQ(work_blocks(), 0u);
  }

  // When the size options bring the width back down the page is saved, and
  // the lines added are built at the final width.
  const long before = mem_in_use();
  mem_reset_peak();
  ASSERT_EQ(SaveImage(h, path("same.tif").c_str(), "BOUND=4294967295 SIZE_SAME=1"), 0) << shown;
  EXPECT_LT(mem_peak() - before, kLittle);
  int16_t back = TbLoadImage(path("same.tif").c_str(), nullptr);
  ASSERT_GE(back, 0);
  EXPECT_EQ(image_slot(back)->bitmap->width, 4u);
  EXPECT_EQ(image_slot(back)->bitmap->height, 16u);
  // A size option past 32 bits once wrapped to a small cap.
  StringOpt("SIZE_MAXW=4294967300", nullptr, 0);
  Sink s;
  int16_t result = -1;
  QzWriteDescriptor out{};
  write_page(h, 1, 4096, s, &result, &out);
  StringOpt(nullptr, nullptr, 0);
  EXPECT_EQ(result, 0) << shown;
  EXPECT_EQ(out.width, 16);
  FreeImage(back);
  FreeImage(h);
}

}  // namespace
}  // namespace qz::test
