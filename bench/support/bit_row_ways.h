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

// Switches the read to clearing a word's flips when a flip falls in another
// word (the way before the read kept the xor of all the row's flips), for
// as long as it lives.
class ClearedFlips {
 public:
  explicit ClearedFlips(bool on) { qz::bit_page_clear_flips_for_tests(on); }
  ~ClearedFlips() { qz::bit_page_clear_flips_for_tests(false); }
  ClearedFlips(const ClearedFlips&) = delete;
  ClearedFlips& operator=(const ClearedFlips&) = delete;
};

// Switches the reads into rows of bits to taking every run alone (the way
// before they took whole runs in pairs), for as long as it lives.
class RunByRun {
 public:
  explicit RunByRun(bool on) { qz::bit_page_read_run_by_run_for_tests(on); }
  ~RunByRun() { qz::bit_page_read_run_by_run_for_tests(false); }
  RunByRun(const RunByRun&) = delete;
  RunByRun& operator=(const RunByRun&) = delete;
};

// Switches the widened and narrowed reads to taking every pair of runs in
// the loop that starts the row (the way before the pairs after it had a
// loop of their own), for as long as it lives.
class PairsUntightened {
 public:
  explicit PairsUntightened(bool on) { qz::bit_page_read_pairs_untightened_for_tests(on); }
  ~PairsUntightened() { qz::bit_page_read_pairs_untightened_for_tests(false); }
  PairsUntightened(const PairsUntightened&) = delete;
  PairsUntightened& operator=(const PairsUntightened&) = delete;
};

// Switches the widened and narrowed reads to keeping each word's flips in
// registers stored into the word (the way before they marked flips in a
// row of bytes), for as long as it lives.
class FlipsStored {
 public:
  explicit FlipsStored(bool on) { qz::bit_page_read_flips_stored_for_tests(on); }
  ~FlipsStored() { qz::bit_page_read_flips_stored_for_tests(false); }
  FlipsStored(const FlipsStored&) = delete;
  FlipsStored& operator=(const FlipsStored&) = delete;
};

}  // namespace bench_pages
