// The page stepper of a processing run: which page of a multi-page file
// comes after page p, given the page-selection words of the run's option
// string ("QZPAGE=", "QZ_PAGEFROM=", "QZ_PAGETO=", "QZ_SKIP=",
// "QZ_SKIPFROM=", "QZ_SKIPTO=", pages counted from 1).
#pragma once

namespace qz::app {

// The page to process after page `p` (0 before the first page), or 0 when
// no page follows. An option string of seven characters or fewer selects
// every page in turn.
int next_page(const char* options, int p);

}  // namespace qz::app
