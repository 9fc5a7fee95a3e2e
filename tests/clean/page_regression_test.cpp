// Steps of today on the test pages: the page read and left as it is against
// its truth (what a clean-up starts from), a quarter turn of every page and
// the isolated-speck step on the specks page against their golden results.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/page_regression.h"
#include "lib/clean/isolated_specks.h"
#include "lib/image/model/rotate.h"

namespace qz::test {
namespace {

// Reading leaves the page as the file holds it: clean-text is its truth.
auto identity = [](WorkPage&) {};
QZ_PAGE_REGRESSION(Unchanged, identity,
                   {{"black-border", 1000}, {"clean-text", 0.0}, {"dot-shading", 1000},
                    {"inverse-band", 1000}, {"messy-scan", 1000}, {"ruled-lines", 1000},
                    {"skew-minus-3.2", 1000}, {"skew-plus-1.7", 1000}, {"specks", 1000},
                    {"turned-90", 1000}, {"upside-down", 1000}});

// Every page but testfax4, which the reader does not decode yet (its G4
// data stops decoding at row 236).
std::vector<std::string> readable_pages() {
  std::vector<std::string> pages;
  for (const std::string& page : all_pages())
    if (page != "real/testfax4") pages.push_back(page);
  return pages;
}

auto quarter_turn = [](BitmapHeader* page) { rotate_image(page, "1"); };
QZ_GOLDEN_REGRESSION(QuarterTurn, quarter_turn, (readable_pages()));

auto iso_specks_3x3 = [](BitmapHeader* page) { isolated_specks(page, IsoSpeckParams{3, 3}); };
QZ_PAGE_REGRESSION(IsoSpecks, iso_specks_3x3, {{"specks", 100.0}, {"clean-text", 100.0}});
QZ_GOLDEN_REGRESSION(IsoSpecks, iso_specks_3x3, {"specks"});

}  // namespace
}  // namespace qz::test
