// The clean-up's memory bound: with the full clean-up settings, the most
// heap Enhance has in use at once stays within twice the unpacked page plus
// 4 MiB. Every malloc of this test program is counted (a program of its
// own, so the counting allocator touches no other test). The pages are the
// corpus's busiest for the steps that keep tables of objects or runs: a
// page of specks, a messy scan and dot shading; and a real page whose
// halftone picture joins into one object of some 200,000 runs, which the
// isolated-speck step once listed twice over (8.6 MiB against a bound of
// 6 MiB). Sanitizer builds replace
// the allocator and count nothing: there the test is skipped.
#include <gtest/gtest.h>

#include <string>

#include "qz40m32.h"
#include "support/cleanup_peak.h"
#include "support/heap_count.h"

namespace {

class CleanupPeakTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qz_bench::heap_counting()) GTEST_SKIP() << "the heap is not counted in this build";
    TbInitialize("cleanup_peak_test");
  }
  void TearDown() override {
    if (qz_bench::heap_counting()) TbDone();
  }
};

// The forms profile on the page of specks: rows that a step replaces a few
// at a time must give their memory back as they go (rows of the page
// carved from shared chunks once held those chunks, 6.5 MB against a
// bound of 6.3). It comes first: chunks kept from an earlier page would
// hide what this page needs.
TEST_F(CleanupPeakTest, TheFormsProfileStaysWithinTheBoundToo) {
  const qz_bench::CleanupPeak m =
      qz_bench::measure_cleanup_peak(std::string(QZ_CORPUS_DIR) + "/specks.tif", 1,
                                     std::string(QZ_SOURCE_DIR) + "/examples/settings/forms.ini");
  ASSERT_TRUE(m.error.empty()) << m.error;
  EXPECT_LE(m.peak, m.bound()) << "peak " << m.peak << " bytes, page " << m.unpacked;
}

TEST_F(CleanupPeakTest, StaysWithinTwiceThePagePlusFourMiB) {
  const std::string corpus = std::string(QZ_CORPUS_DIR) + "/";
  const std::string real = std::string(QZ_SOURCE_DIR) + "/tests/data/real/";
  for (const std::string& name :
       {corpus + "specks.tif", corpus + "messy-scan.tif", corpus + "dot-shading.tif", real + "pageseg2.tif"}) {
    const qz_bench::CleanupPeak m = qz_bench::measure_cleanup_peak(name, 1);
    ASSERT_TRUE(m.error.empty()) << name << ": " << m.error;
    EXPECT_GT(m.peak, 0) << name;
    EXPECT_LE(m.peak, m.bound()) << name << ": peak " << m.peak << " bytes, page " << m.unpacked;
  }
}

}  // namespace
