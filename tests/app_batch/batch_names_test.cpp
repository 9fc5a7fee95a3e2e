// Masks and names of the batch runs: wildcard groups matched and put into
// output masks, and the numbered names of a scan batch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/batch/batch_run.h"

namespace qz::app {
namespace {

TEST(BatchMasks, GroupsMatchedAndPutInPlace) {
  struct Row {
    const char* mask;
    const char* name;
    bool match;
    std::vector<std::string> groups;
    const char* out_mask;
    const char* out;
  } rows[] = {
      {"*.tif", "page1.tif", true, {"page1"}, "*.fix", "page1.fix"},
      {"*.TIF", "page1.tif", true, {"page1"}, "x*", "xpage1"},  // case ignored
      {"a??b*.tif", "a12b-rest.tif", true, {"12", "-rest"}, "*_*.tif", "12_-rest.tif"},
      {"*_*.tif", "a_b_c.tif", true, {"a", "b_c"}, "*-*", "a-b_c"},  // the first group takes the least
      {"*", "", true, {""}, "o*", "o"},
      {"?.tif", "ab.tif", false, {}, "", ""},
      {"*.tif", "page.tiff", false, {}, "", ""},
      {"*1.tif", "a1.tif", true, {"a"}, "**.tif", "a.tif"},  // a second '*' with no group stays empty
      {"name.tif", "NAME.TIF", true, {}, "all.tif", "all.tif"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.mask) + " " + r.name);
    std::vector<std::string> groups;
    ASSERT_EQ(match_mask(r.mask, r.name, &groups), r.match);
    if (!r.match) continue;
    EXPECT_EQ(groups, r.groups);
    EXPECT_EQ(apply_output_mask(r.out_mask, groups), r.out);
  }
  EXPECT_TRUE(is_multipage_mask("all.tif"));
  EXPECT_FALSE(is_multipage_mask("*.tif"));
}

// Many stars against a long name that does not match end in time: the
// matcher remembers the positions it has tried.
TEST(BatchMasks, WorkIsBoundedByTheLengths) {
  const std::string mask = std::string(40, '*') + "x";
  const std::string name(250, 'a');
  EXPECT_FALSE(match_mask(mask, name, nullptr));
}

TEST(ScanBatchNames, NumberedFromStartPageByIncrement) {
  struct Row {
    const char* dir;
    const char* mask;
    int start, increment, n;
    const char* scanned;
    const char* fixed_mask;
    const char* fixed;
  } rows[] = {
      {"/s", "image*.tif", 1, 2, 1, "/s/image1.tif", "*.fix", "/o/image1.fix"},
      {"/s", "image*.tif", 1, 2, 2, "/s/image3.tif", "*.fix", "/o/image3.fix"},
      {"/s/", "p???.tif", 7, 1, 3, "/s/p009.tif", "f*.tif", "/o/fp009.tif"},
      {"\\s", "p??.tif", 99, 1, 2, "", "*.fix", ""},  // 100 is wider than two digits
      {"/s", "all.tif", 1, 1, 5, "/s/all.tif", "*.fix", "/o/all.fix"},  // no number: one file
      {"/s", "*", -3, 1, 1, "", "*", ""},  // a negative number fails
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.mask) + " #" + std::to_string(r.n));
    ScanBatchJob job;
    job.scanned_dir = r.dir;
    job.scanned_mask = r.mask;
    job.start_page = r.start;
    job.increment = r.increment;
    job.fixed_dir = "/o";
    job.fixed_mask = r.fixed_mask;
    EXPECT_EQ(scanned_page_name(job, r.n), r.scanned);
    const BatchScanJob b = batch_scan_job(job);
    EXPECT_EQ(b.next_name(r.n), r.fixed);
    EXPECT_EQ(b.scan_name(r.n), r.scanned);
  }
  ScanBatchJob collect;
  collect.scanned_mask = "all.tif";
  EXPECT_FALSE(batch_scan_job(collect).page_per_file);
  ScanBatchJob numbered;
  numbered.scanned_mask = "img*.tif";
  numbered.ini_list = {"/a.ini", kCurrentSettingsEntry};
  numbered.number_pages = 4;
  const BatchScanJob b = batch_scan_job(numbered);
  EXPECT_TRUE(b.page_per_file);
  EXPECT_EQ(b.page_limit, 4);
  EXPECT_EQ(b.settings_files, (std::vector<std::string>{"/a.ini", ""}));
}

}  // namespace
}  // namespace qz::app
