// Steps of today on the test pages: the page read and left as it is against
// its truth (what a clean-up starts from), a quarter turn of every page and
// the isolated-speck step on the specks page (and on every corpus page)
// against their golden results.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/page_regression.h"
#include "lib/clean/isolated_specks.h"
#include "lib/image/model/rotate.h"

namespace qz::test {
namespace {

// The pages as read, against their truth: what a clean-up starts from
// (clean-text is its truth). The figures are the scores of today, so a
// reader or scoring fault shows here first.
auto identity = [](WorkPage&) {};
QZ_PAGE_REGRESSION(Unchanged, identity,
                   {{"black-border", 224.5}, {"clean-text", 0.0}, {"dot-shading", 177.7},
                    {"inverse-band", 218.2}, {"messy-scan", 581.5}, {"ruled-lines", 210.2},
                    {"skew-minus-3.2", 173.1}, {"skew-plus-1.7", 162.1}, {"specks", 80.8},
                    {"turned-90", 190.1}, {"upside-down", 190.3}});

auto quarter_turn = [](BitmapHeader* page) { rotate_image(page, "1"); };
QZ_GOLDEN_REGRESSION(QuarterTurn, quarter_turn, (all_pages()));

auto iso_specks_3x3 = [](BitmapHeader* page) { isolated_specks(page, IsoSpeckParams{3, 3}); };
// Specks up to 3 x 3 go; so do 700 black pixels of the clean page's own.
QZ_PAGE_REGRESSION(IsoSpecks, iso_specks_3x3, {{"specks", 2.47}, {"clean-text", 0.51}});
QZ_GOLDEN_REGRESSION(IsoSpecks, iso_specks_3x3, {"specks"});
// Every corpus page, byte for byte as the hashes were taken when the
// specks and reaches were filed in a list per cell (now one array).
QZ_GOLDEN_REGRESSION(IsoSpecksPages, iso_specks_3x3, (corpus_pages()));

}  // namespace
}  // namespace qz::test
