// Regression checks of clean-up steps on real pages.
//
// A page is named by an id: "clean-text" is <corpus>/clean-text.tif (the
// corpus is QZ_CORPUS_DIR, its clean pages in truth/ beside them), and
// "real/feyn" is <checkout>/../shared/real/feyn.tif (".tiff" also found).
// The page is read with the library's own reader (TbLoadImage), the step
// runs on it as the working image inside an export frame, and the result
// is checked one of two ways:
//
//  - against the truth page: the score is the fewest pixels that differ
//    over every shift of the result against the truth by up to 64 pixels
//    each way, in percent of the truth's black pixels; it must be at most
//    the case's figure. Every score is printed and recorded as a test
//    property.
//  - against a golden hash: FNV-1a 64 of the result's pixels (see
//    page_hash), kept in tests/golden/<Name>.txt as lines "<page> <hash>".
//    With QZ_UPDATE_GOLDEN=1 in the environment the file takes the hashes
//    the step gives now instead of being checked.
//
// A page, a truth page or the shared folder that is missing skips the test.
//
// Declaring cases (one test per page, so ctest runs them side by side):
//
//   QZ_PAGE_REGRESSION(IsoSpecks, iso_step, {{"specks", 2.5}, {"clean-text", 0.0}});
//   QZ_GOLDEN_REGRESSION(QuarterTurn, turn_step, {"clean-text", "real/feyn"});
//
// The step is anything callable as step(WorkPage&) or step(BitmapHeader*).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "kit/frame_fixture.h"
#include "kit/naive_page.h"
#include "lib/image/model/bitmap.h"
#include "lib/image/model/work_page.h"

namespace qz::test {

// ---- Pages ---------------------------------------------------------------

// The file of a page id, or "" when there is none.
std::string page_file(const std::string& page);
// The truth page of a corpus page id, or "" when there is none.
std::string truth_file(const std::string& page);

// The page ids of the corpus and of the real pages, as they stand today.
const std::vector<std::string>& corpus_pages();
const std::vector<std::string>& real_pages();
// Both, corpus first.
const std::vector<std::string>& all_pages();
// The corpus page ids whose files are here: all of them with the shared
// test pages beside the checkout (../shared/corpus), else the sample pages
// of examples/pages that the corpus holds too. A test over them skips with
// kNoSharedPages when there is none.
const std::vector<std::string>& present_corpus_pages();
extern const char kNoSharedPages[];

// Reads a TIFF page with the library's reader. Fails the test (and gives
// an empty page) when the library cannot read it.
NaivePage load_page(const std::string& file);

// ---- Steps ---------------------------------------------------------------

using PageStep = std::function<void(WorkPage&)>;

// A step taking the page's header or the whole work page, as a PageStep.
template <class Step>
PageStep as_page_step(Step step) {
  if constexpr (std::is_invocable_v<Step&, WorkPage&>) {
    return PageStep(std::move(step));
  } else {
    static_assert(std::is_invocable_v<Step&, BitmapHeader*>,
                  "a page step is callable with WorkPage& or BitmapHeader*");
    return [step = std::move(step)](WorkPage& page) mutable { step(page.image); };
  }
}

// Loads the file, runs the step on it as the working image inside an
// export frame (under call id Enhance, checked out of its handle as the
// exports do) and gives the result. False, with the test failed, when the
// page cannot be read or the step leaves through an error exit.
bool run_step_on_file(const std::string& file, const PageStep& step, NaivePage& result);

// ---- Score against the truth -----------------------------------------------

struct PageScore {
  double percent = 0;       // differing / truth_black * 100
  uint64_t differing = 0;   // differing pixels at the best shift
  uint64_t truth_black = 0;
  int dx = 0, dy = 0;       // the best shift: result pixel (x, y) lies on truth (x+dx, y+dy)
  int shifts_tried = 0;
};

// The fewest differing pixels over every shift within reach (pixels
// outside a page count as white). The pages are packed in 64-bit words, and
// differing = black(result) + black(truth) - 2 * common, so only the pages'
// overlap is counted. The search is coarse to fine: every shift of the
// pages reduced 4 x 4 (a coarse pixel is black when any of its 16 is), then
// the fine shifts within 5 pixels of the 16 best coarse ones, within 2 of
// no shift and of the alignments of the black bounding boxes (corners and
// centres), then steps to a better neighbouring shift while there is one.
// About a thousand fine shifts instead of 129 x 129, some 0.1 s for a full
// page; on every corpus page as read it finds the count that trying every
// shift finds (fewer coarse shifts did not, on the pages with no clear
// alignment). QZ_SCORE_EVERY_SHIFT=1 in the environment makes the checks
// try every shift (1 to 2 s a page).
PageScore page_score(const NaivePage& result, const NaivePage& truth, int reach = 64);
// Pixels that differ with the result shifted by (dx, dy) against the truth.
uint64_t differing_pixels(const NaivePage& result, const NaivePage& truth, int dx, int dy);
// Every shift within reach (the definition itself; for small pages).
PageScore page_score_exhaustive(const NaivePage& result, const NaivePage& truth, int reach = 64);

// ---- Golden hashes ---------------------------------------------------------

// FNV-1a 64 over the width and height (4 bytes each, low byte first) and
// then every row's canonical run bytes (runs_of_pixels: the first run white,
// 255 bytes continuing a run, two zeros at the end). Canonical bytes, so a
// step that codes the same pixels another way keeps its hash.
uint64_t page_hash(const NaivePage& page);
std::string hash_text(uint64_t hash);  // 16 lower-case hex digits

// tests/golden/<name>.txt in the checkout.
std::string golden_file(const std::string& name);
// The lines "<page> <hash>" of a golden file ('#' lines and blank lines
// skipped); empty when the file is missing.
std::vector<std::pair<std::string, std::string>> read_golden(const std::string& file);
// Sets one page's hash in the file (the others kept, pages in order), under
// a lock on its folder so that tests running side by side do not lose each
// other's lines.
void update_golden(const std::string& file, const std::string& page, const std::string& hash);
bool updating_golden();  // QZ_UPDATE_GOLDEN=1

// ---- Cases -----------------------------------------------------------------

struct PageCase {
  const char* page;
  double max_score;  // percent, as page_score
};

// Fixture of the regression tests: a fresh library and file layer for
// every page.
class PageRegressionTest : public LibraryTest {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// The checks behind the two macros; they skip the test when the page (or
// its truth) is missing.
void check_page_against_truth(const PageCase& c, const PageStep& step);
void check_page_against_golden(const std::string& name, const std::string& page,
                               const PageStep& step);

// Test-name text of a page id ("real/feyn" -> "real_feyn").
std::string page_test_name(const std::string& page);

}  // namespace qz::test

// One test per case: Name/PageRegression.Truth/<page>.
#define QZ_PAGE_REGRESSION(Name, step, ...)                                                   \
  class Name##PageRegression : public ::qz::test::PageRegressionTest,                         \
                               public ::testing::WithParamInterface<::qz::test::PageCase> {}; \
  TEST_P(Name##PageRegression, Truth) {                                                       \
    ::qz::test::check_page_against_truth(GetParam(), ::qz::test::as_page_step(step));         \
  }                                                                                           \
  INSTANTIATE_TEST_SUITE_P(                                                                   \
      Name, Name##PageRegression,                                                             \
      ::testing::ValuesIn(std::vector<::qz::test::PageCase> __VA_ARGS__),                     \
      [](const ::testing::TestParamInfo<::qz::test::PageCase>& info) {                        \
        return ::qz::test::page_test_name(info.param.page);                                   \
      })

// One test per page, checked against tests/golden/<Name>.txt:
// Name/GoldenRegression.Hash/<page>.
#define QZ_GOLDEN_REGRESSION(Name, step, ...)                                                   \
  class Name##GoldenRegression : public ::qz::test::PageRegressionTest,                         \
                                 public ::testing::WithParamInterface<std::string> {};          \
  TEST_P(Name##GoldenRegression, Hash) {                                                        \
    ::qz::test::check_page_against_golden(#Name, GetParam(), ::qz::test::as_page_step(step));   \
  }                                                                                             \
  INSTANTIATE_TEST_SUITE_P(Name, Name##GoldenRegression,                                        \
                           ::testing::ValuesIn(std::vector<std::string> __VA_ARGS__),           \
                           [](const ::testing::TestParamInfo<std::string>& info) {              \
                             return ::qz::test::page_test_name(info.param);                     \
                           })
