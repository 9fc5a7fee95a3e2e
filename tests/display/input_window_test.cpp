#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "display/engine/codes.h"
#include "display/engine/frame.h"
#include "display/engine/input_window.h"
#include "display/engine/line_fetch.h"
#include "display/engine/test_hooks.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An in-memory file behind the replaceable read service: every read is
// logged, and reads past `end` come back short (the file ends there).
struct MemFile {
  Bytes bytes;
  int fail_code = 0;
  struct Read {
    int64_t offset;
    uint32_t length;
  };
  std::vector<Read> reads;
};

int mem_read(void* file, int64_t offset, void* buffer, uint32_t length, uint32_t* got) {
  auto* f = static_cast<MemFile*>(file);
  f->reads.push_back({offset, length});
  *got = 0;
  if (f->fail_code) return f->fail_code;
  int64_t size = static_cast<int64_t>(f->bytes.size());
  if (offset >= size) return 0;
  int64_t n = size - offset < length ? size - offset : length;
  std::memcpy(buffer, f->bytes.data() + offset, static_cast<size_t>(n));
  *got = static_cast<uint32_t>(n);
  return 0;
}

class DisplayInputWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    live_ = qzd::live_blocks();
    ASSERT_EQ(qzd::set_default_service(qzd::kSvcRead, reinterpret_cast<qzd::ServiceFn>(&mem_read)), 0);
    cx_ = qzd::begin_call();
    // File byte i is i mod 251, so every byte says where it came from.
    file_.bytes.resize(20000);
    for (size_t i = 0; i < file_.bytes.size(); ++i) file_.bytes[i] = static_cast<uint8_t>(i % 251);
  }
  void TearDown() override {
    EXPECT_EQ(qzd::clear_default_service(qzd::kSvcRead), 0);
    EXPECT_EQ(qzd::live_blocks(), live_) << "blocks leaked";
  }
  static uint8_t at(int64_t offset) { return static_cast<uint8_t>(offset % 251); }

  size_t live_ = 0;
  qzd::Context cx_{};
  MemFile file_;
};

TEST_F(DisplayInputWindow, SegmentsFormTheCodedDataInOrder) {
  // Three segments out of file order; the coded data is their contents.
  qzd::CodedData data;
  data.segments = {{300, 3}, {100, 4}, {5000, 6}};
  Bytes want;
  for (const qzd::Segment& s : data.segments)
    for (uint32_t i = 0; i < s.length; ++i) want.push_back(at(s.offset + i));
  // Every start position and count: mapped by summing lengths, reads going
  // on into the following segments.
  for (int64_t pos = 0; pos < 13; ++pos) {
    for (uint32_t count = 1; count + pos <= 13; ++count) {
      Bytes got(count, 0xEE);
      uint32_t n = 0;
      ASSERT_EQ(qzd::read_coded(cx_, &file_, data, pos, got.data(), count, &n), 0);
      ASSERT_EQ(n, count) << pos << "+" << count;
      EXPECT_EQ(got, Bytes(want.begin() + pos, want.begin() + pos + count)) << pos << "+" << count;
    }
  }
  // Past the last segment nothing is read.
  uint8_t b = 0;
  uint32_t n = 9;
  EXPECT_EQ(qzd::read_coded(cx_, &file_, data, 13, &b, 1, &n), 0);
  EXPECT_EQ(n, 0u);
  // A segment cut short by the file's end stops the read there.
  data.segments = {{19998, 4}, {0, 4}};
  Bytes got(8, 0);
  file_.reads.clear();
  EXPECT_EQ(qzd::read_coded(cx_, &file_, data, 0, got.data(), 8, &n), 0);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(file_.reads.size(), 1u);
}

TEST_F(DisplayInputWindow, ComplementedFirstSegmentAndInvertedData) {
  struct Case {
    bool complement_first, inverted;
    uint8_t first_xor, rest_xor;
  };
  const Case cases[] = {
      {false, false, 0x00, 0x00},
      {true, false, 0xFF, 0x00},  // file type 5112: only the first segment
      {false, true, 0xFF, 0xFF},  // the inverted mark: every byte
      {true, true, 0x00, 0xFF},
  };
  for (const Case& c : cases) {
    qzd::CodedData data;
    data.segments = {{40, 3}, {10, 3}};
    data.complement_first = c.complement_first;
    data.inverted = c.inverted;
    qzd::InputWindow w(16);
    ASSERT_EQ(qzd::refill_input(cx_, &file_, data, w, 48), 0);
    ASSERT_EQ(w.length, 6u);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(w.bytes[i], at(40 + i) ^ c.first_xor) << c.complement_first << c.inverted;
      EXPECT_EQ(w.bytes[3 + i], at(10 + i) ^ c.rest_xor) << c.complement_first << c.inverted;
    }
  }
  // Without segments the inverted mark complements the one read.
  qzd::CodedData data;
  data.offset = 7;
  data.expected = 4;
  data.inverted = true;
  qzd::InputWindow w(8);
  ASSERT_EQ(qzd::refill_input(cx_, &file_, data, w, 32), 0);
  ASSERT_EQ(w.length, 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(w.bytes[i], static_cast<uint8_t>(~at(7 + i)));
}

TEST_F(DisplayInputWindow, RefillDropsConsumedBytesAndKeepsTheBitOffset) {
  qzd::CodedData data;
  data.offset = 1000;
  qzd::InputWindow w(64);
  ASSERT_EQ(qzd::refill_input(cx_, &file_, data, w, 8), 0);
  ASSERT_EQ(w.length, 64u);
  EXPECT_EQ(w.bits, 512);
  // 10 bytes and 13 bits used: 11 whole bytes go, 5 bits stay.
  w.read = 10;
  w.bit = 13;
  // Enough held: nothing is read, the window only moves.
  file_.reads.clear();
  ASSERT_EQ(qzd::refill_input(cx_, &file_, data, w, 8), 0);
  EXPECT_TRUE(file_.reads.empty());
  EXPECT_EQ(w.position, 11);
  EXPECT_EQ(w.length, 53u);
  EXPECT_EQ(w.read, 0u);
  EXPECT_EQ(w.bit, 5u);
  EXPECT_EQ(w.bytes[0], at(1011));
  // Wanting more than held tops the window up from the next unread byte.
  w.read = 50;
  ASSERT_EQ(qzd::refill_input(cx_, &file_, data, w, 64), 0);
  ASSERT_EQ(file_.reads.size(), 1u);
  EXPECT_EQ(file_.reads[0].offset, 1000 + 61 + 3);
  EXPECT_EQ(w.position, 61);
  for (uint32_t i = 0; i < w.length; ++i) ASSERT_EQ(w.bytes[i], at(1061 + i)) << i;
  EXPECT_FALSE(data.ended);
}

TEST_F(DisplayInputWindow, ReadsKeepToFileSteps) {
  // The data starts at 4000: the first read ends at the 4096 step 8192,
  // later reads are whole steps, and the expected bytes end the last.
  qzd::CodedData data;
  data.offset = 4000;
  data.expected = 15000;
  qzd::InputWindow w(8192);
  int64_t total = 0;
  for (int i = 0; i < 6 && !data.ended; ++i) {
    ASSERT_EQ(qzd::refill_input(cx_, &file_, data, w, 8192 * 8), 0);
    total = w.position + w.length;
    w.read = w.length;
  }
  ASSERT_GE(file_.reads.size(), 3u);
  EXPECT_EQ(file_.reads[0].offset, 4000);
  EXPECT_EQ(file_.reads[0].length, 4192u);
  for (size_t i = 1; i + 1 < file_.reads.size(); ++i) {
    EXPECT_EQ(file_.reads[i].offset % 4096, 0) << i;
    EXPECT_EQ((file_.reads[i].offset + file_.reads[i].length) % 4096, 0) << i;
  }
  EXPECT_EQ(total, 15000);
  EXPECT_TRUE(data.ended);
  EXPECT_EQ(data.length, 15000);  // nothing more expected: the end, its length recorded
}

TEST_F(DisplayInputWindow, ShortReadEndsTheDataAndPastItReadsZero) {
  // 20000 bytes in the file, the data from 19990: 10 bytes.
  qzd::CodedData data;
  data.offset = 19990;
  qzd::InputWindow w(32);
  std::memset(w.bytes.data(), 0xAB, 32);  // stale bytes must not show through
  ASSERT_EQ(qzd::refill_input(cx_, &file_, data, w, 256), 0);
  EXPECT_TRUE(data.ended);
  EXPECT_EQ(data.length, 10);
  EXPECT_EQ(w.length, 10u);
  EXPECT_EQ(w.bits, 80);
  // Later refills read nothing: the window is full, zeros past the data.
  file_.reads.clear();
  w.read = 4;
  ASSERT_EQ(qzd::refill_input(cx_, &file_, data, w, 256), 0);
  EXPECT_TRUE(file_.reads.empty());
  EXPECT_EQ(w.length, 32u);
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(w.bytes[i], at(19994 + i));
  for (uint32_t i = 6; i < 32; ++i) ASSERT_EQ(w.bytes[i], 0) << i;
  // Up to the data's end the window may start; past it is 11037.
  w.read = 6;
  ASSERT_EQ(qzd::refill_input(cx_, &file_, data, w, 8), 0);
  EXPECT_EQ(w.position, 10);
  w.read = 1;
  EXPECT_EQ(qzd::refill_input(cx_, &file_, data, w, 8), 11037);
  // A length recorded before is kept, even when the end is met elsewhere.
  qzd::CodedData known;
  known.offset = 19990;
  known.length = 4;
  qzd::InputWindow v(32);
  ASSERT_EQ(qzd::refill_input(cx_, &file_, known, v, 8), 0);
  EXPECT_TRUE(known.ended);
  EXPECT_EQ(known.length, 4);
  v.read = 5;
  EXPECT_EQ(qzd::refill_input(cx_, &file_, known, v, 8), 11037);
}

TEST_F(DisplayInputWindow, FileLayerErrorsArePassedOn) {
  file_.fail_code = qzd::kReadError;
  qzd::CodedData data;
  qzd::InputWindow w(16);
  EXPECT_EQ(qzd::refill_input(cx_, &file_, data, w, 8), 10012);
  data.segments = {{0, 4}};
  EXPECT_EQ(qzd::refill_input(cx_, &file_, data, w, 8), 10012);
  EXPECT_FALSE(data.ended);
}

// ------------------------------------------------------------ decode buffers

TEST(DisplayDecodeBuffers, MadeOnceReleasedInOrder) {
  size_t live = qzd::live_blocks();
  qzd::Context cx = qzd::begin_call();
  qzd::DecodeBuffers b;
  ASSERT_EQ(qzd::make_decode_buffers(cx, b), 0);
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(b.handle[i], 0u);
    ASSERT_NE(b.data[i], nullptr);
    std::memset(b.data[i], i, qzd::kDecodeBufferBytes[i]);  // the whole size is usable
  }
  EXPECT_EQ(qzd::live_blocks(), live + 3);
  qzd::DecodeBuffers kept = b;
  EXPECT_EQ(qzd::make_decode_buffers(cx, b), 10023);  // they exist
  EXPECT_EQ(std::memcmp(&kept, &b, sizeof b), 0);
  EXPECT_EQ(qzd::release_decode_buffers(cx, b), 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(b.handle[i], 0u);
    EXPECT_EQ(b.data[i], nullptr);
  }
  EXPECT_EQ(qzd::live_blocks(), live);
  EXPECT_EQ(qzd::release_decode_buffers(cx, b), 10023);  // the third does not exist
  // Made again after the release.
  ASSERT_EQ(qzd::make_decode_buffers(cx, b), 0);
  EXPECT_EQ(qzd::release_decode_buffers(cx, b), 0);
  EXPECT_EQ(qzd::live_blocks(), live);
}

TEST(DisplayDecodeBuffers, FailedAllocationLeavesNothing) {
  size_t live = qzd::live_blocks();
  for (int fail = 1; fail <= 3; ++fail) {
    qzd::test_hooks::AllocationFault::arm(fail);
    qzd::Context cx = qzd::begin_call();
    qzd::DecodeBuffers b;
    EXPECT_EQ(qzd::make_decode_buffers(cx, b), 10003) << fail;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(b.handle[i], 0u) << fail;
    EXPECT_EQ(qzd::live_blocks(), live) << fail;
  }
  qzd::test_hooks::AllocationFault::disarm();
}

TEST(DisplayDecodeBuffers, DecodeStateReleasesWhatItHolds) {
  size_t live = qzd::live_blocks();
  {
    qzd::DecodeState s;
    qzd::Context cx = qzd::begin_call();
    ASSERT_EQ(qzd::make_decode_buffers(cx, s.buffers), 0);
  }
  EXPECT_EQ(qzd::live_blocks(), live);
}

}  // namespace
