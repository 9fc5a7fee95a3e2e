// Switches the reading of pages into rows of bits and their coding back to
// the ways before the word-wide paths, for as long as it lives, so that a
// benchmark times the before and after in one run.
#pragma once

#include "lib/image/model/bit_page.h"

namespace bench_pages {

class BitRowWays {
 public:
  explicit BitRowWays(bool before) { set(before); }
  ~BitRowWays() { set(false); }
  BitRowWays(const BitRowWays&) = delete;
  BitRowWays& operator=(const BitRowWays&) = delete;

 private:
  static void set(bool before) {
    qz::bit_page_flips_in_words_for_tests(before);
    qz::bit_rows_baseline_cpu_for_tests(before);
  }
};

}  // namespace bench_pages
