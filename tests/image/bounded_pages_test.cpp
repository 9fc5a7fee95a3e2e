// Work bounded by the bytes of the file: a page whose runs would take
// more memory than its limit is refused before the memory is taken, and
// pages of every format the library reads load in a bounded peak. Each
// case runs in a child process that reports its peak resident memory.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "image/format_files.h"
#include "image/tiff_test_files.h"
#include "kit/random_page.h"
#include "lib/image/model/page_runs.h"
#include "qz40m32.h"
#include "tests/kit/child_peak.h"

namespace qz::test {
namespace {

class BoundedPagesTest : public FileTest {
 protected:
  void write(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream(path(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                      static_cast<std::streamsize>(bytes.size()));
  }
};

// A PackBits TIFF of side x side pixels of one-pixel vertical stripes: each
// row is 128-byte runs of 0x55 (2 bytes each), the smallest coding of the
// busiest rows there are (a run a pixel, eight times the packed bytes).
std::vector<uint8_t> stripes_tiff(uint32_t side) {
  const uint32_t row_bytes = (side + 7) / 8;
  std::vector<uint8_t> row;
  for (uint32_t left = row_bytes; left > 0;) {
    const uint32_t n = left < 128 ? left : 128;
    row.push_back(static_cast<uint8_t>(257 - n));
    row.push_back(0x55);
    left -= n;
  }
  std::vector<uint8_t> strip;
  strip.reserve(row.size() * side);
  for (uint32_t y = 0; y < side; ++y) strip.insert(strip.end(), row.begin(), row.end());
  TiffMaker m;
  TiffPage page;
  page.tags = {m.longs(256, {side}), m.longs(257, {side}), m.shorts(259, {32773}), m.shorts(262, {0}),
               m.longs(278, {side})};
  page.strips = {strip};
  return m.build({page});
}

TEST_F(BoundedPagesTest, RunsPastThePageLimitAreRefusedBeforeTheMemoryIsTaken) {
  EXPECT_EQ(page_run_limit(32767, 32767), uint64_t{4096} * 32767);
  EXPECT_EQ(page_run_limit(100, 100), kPageRunFloorBytes);
  struct Case {
    uint32_t side;
    int16_t loaded;  // 0: the page loads; -1: refused with 4014
  };
  // 4,096 square: 16 MB of runs, under the floor; 32,767 square: a 2 MB
  // file whose runs would take 1 GB.
  for (const Case c : {Case{4096, 0}, Case{32767, -1}}) {
    const std::string file = path("stripes-" + std::to_string(c.side) + ".tif");
    write("stripes-" + std::to_string(c.side) + ".tif", stripes_tiff(c.side));
    const std::string out = path("out.tif");
    const qz_test::ChildPeak run = qz_test::run_in_child([&] {
      const int16_t h = TbLoadImage(file.c_str(), "");
      if (h < 0) return TbError() == QZ_ERR_IMAGE_FORMAT ? -1 : -2;
      if (SaveImage(h, out.c_str(), "-t4") != 0) return -3;
      return FreeImage(h) == 0 ? 0 : -4;
    });
    ASSERT_TRUE(run.ran) << c.side;
    EXPECT_EQ(run.result, c.loaded) << c.side;
    EXPECT_LT(run.peak_growth, qz_test::kPeakAllowance) << c.side;
  }
  // A page under the limit loads whole.
  const int16_t h = TbLoadImage(path("stripes-4096.tif").c_str(), "");
  ASSERT_GE(h, 0);
  const NaivePage back = page_of(h);
  EXPECT_EQ(back.width(), 4096u);
  EXPECT_EQ(back.height(), 4096u);
  EXPECT_TRUE(back.get(1, 4095) && !back.get(0, 4095) && back.get(4093, 0));
  FreeImage(h);
}

// A page of print in every format the library writes and reads, loaded in
// a child: each comes back in a peak far below the allowance.
TEST_F(BoundedPagesTest, EveryFormatLoadsInABoundedPeak) {
  const NaivePage page = random_page(2480, 3508, 29, PageStyle::Text);
  const int16_t h = handle_of(page);
  struct Format {
    const char* name;
    const char* options;
  };
  for (const Format f : {Format{"g4.tif", "-t4"}, Format{"raw.tif", "-t1"}, Format{"page.bmp", "-b"},
                         Format{"page.pcx", "-x"}, Format{"page.cal", "-c"}, Format{"page.fax", "-h"},
                         Format{"page.pmp", "-g"}, Format{"page.ld", "-l4"}}) {
    const std::string file = path(f.name);
    ASSERT_EQ(SaveImage(h, file.c_str(), f.options), 0) << f.name;
    const qz_test::ChildPeak run = qz_test::run_in_child([&] {
      const int16_t loaded = TbLoadImage(file.c_str(), "");
      return loaded >= 0 ? FreeImage(loaded) : -1;
    });
    ASSERT_TRUE(run.ran) << f.name;
    EXPECT_EQ(run.result, 0) << f.name;
    EXPECT_LT(run.peak_growth, qz_test::kPeakAllowance / 4) << f.name;
  }
  FreeImage(h);
}

}  // namespace
}  // namespace qz::test
