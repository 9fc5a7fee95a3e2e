// A page as rows of bits, for steps that look at every pixel of dense
// pages: there a word of 64 pixels costs one operation, where the run
// model costs one per run.
//
// Bit i of word k of a row is column 64k + i; a set bit is black. The bits
// past the width of a row are clear. Rows lie one after another, words()
// words each, in one tracked block of the allocation id current when the
// page is made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "lib/image/model/bitmap.h"

namespace qz {

class BlockCarver;

// count zeroed words in a tracked block, freed with the object.
class TrackedWords {
 public:
  explicit TrackedWords(size_t count);
  ~TrackedWords();
  TrackedWords(const TrackedWords&) = delete;
  TrackedWords& operator=(const TrackedWords&) = delete;
  uint64_t* data() { return p_; }
  const uint64_t* data() const { return p_; }

 private:
  uint64_t* p_;
};

class BitPage {
 public:
  // The largest page served as bits: 32 MiB of words.
  static constexpr size_t kMaxWords = size_t{1} << 22;
  static bool fits(uint32_t width, uint32_t height) {
    const size_t words = (size_t{width} + 63) / 64;
    return words * height <= kMaxWords;
  }

  // An all-white page; out of memory takes the fatal exit.
  BitPage(uint32_t width, uint32_t height);

  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  size_t words() const { return words_; }
  uint64_t* row(uint32_t y) { return bits_.data() + y * words_; }
  const uint64_t* row(uint32_t y) const { return bits_.data() + y * words_; }

  // Paints the black runs of the header's rows (of the page's size; null
  // rows white, pixels past the width dropped). Tests the abort flag.
  // plain (when given, one entry a row) receives for each row whose runs
  // add up to the width the count of its bytes up to its first terminating
  // zero: those bytes and a zero are what encode_bit_row would write for
  // it. Other rows get 0.
  void read(const BitmapHeader& page, uint32_t* plain = nullptr);
  // Paints the header's black runs as read() does, each widened by left
  // columns before it and right columns after it (cut at the borders):
  // the page grown horizontally as it is read, with no pass of its own.
  // Empty black runs paint nothing. Tests the abort flag.
  void read_widened(const BitmapHeader& page, uint64_t left, uint64_t right);
  // Paints the header's black runs as read() does, each run of black
  // pixels narrowed by lead columns at its start and trail at its end,
  // where an end at a border of the row stays (the border counts as
  // black), and left out when nothing remains: the page eroded
  // horizontally as it is read. Tests the abort flag.
  void read_narrowed(const BitmapHeader& page, uint64_t lead, uint64_t trail);

 private:
  enum class Flips { Stored, Cleared, InWords, Gather };
  // read_widened (before and after: the columns added) or read_narrowed
  // (the columns taken off), each row the fast way where the processor has it.
  void read_spread(const BitmapHeader& page, uint64_t before, uint64_t after, bool narrowed);
  template <Flips How>
  void read_rows(const BitmapHeader& page, uint32_t* plain);

  uint32_t width_;
  uint32_t height_;
  size_t words_;
  TrackedWords bits_;
};

// Reads the rows of a page one at a time into rows of bits, widened or
// narrowed as BitPage::read_widened (before = left, after = right) and
// read_narrowed (before = lead, after = trail) read them, for a step
// that keeps only a few rows at once. Holds the work space of the read.
// The header must outlive the reader.
class BitRowReader {
 public:
  BitRowReader(const BitmapHeader& page, uint64_t before, uint64_t after, bool narrowed);
  size_t words() const { return words_; }
  // Row y into r (words() words): every word written when clear is true,
  // else r must be all clear (a row of a new BitPage). Null rows and a
  // header without rows read white. Rows are best read in order: the
  // fast way starts on the next row with each.
  void read(uint32_t y, uint64_t* r, bool clear);

 private:
  // The fast way marks the flips of a row in bytes when the row before it
  // took more than this many bytes a word (runs a word, near enough):
  // rows of fewer runs are read with the flips in registers, which costs
  // nothing for a word without flips, where the bytes cost a few steps a
  // word.
  static constexpr size_t kDenseBytesPerWord = 3;
  // Whether the next row is read the dense way (every row, where the
  // tests ask for it).
  bool dense() const;
  // What flip_row marked for a row.
  enum class Marked { NullRow, NoFlips, Flips };
  // Marks row y's flips in f.
  Marked flip_row(uint32_t y, uint8_t* f);

  const BitmapHeader& page_;
  uint64_t before_;
  uint64_t after_;
  bool narrowed_;
  size_t words_;
  uint64_t past_;  // the bits past the width in the last word
  // The fast way's two rows of flip bytes, 64-byte aligned in the block
  // (null where the processor lacks it), and the row whose flips are
  // marked in row ahead_slot_ of them ahead of its read (-1: none), and
  // what was marked.
  std::optional<TrackedWords> flip_block_;
  // The fast way's work space where the flips are listed (the newer
  // processors' way; then flip_block_ is not made).
  std::optional<TrackedWords> list_block_;
  uint8_t* flips_[2] = {nullptr, nullptr};
  int64_t ahead_ = -1;
  int ahead_slot_ = 0;
  Marked ahead_marked_ = Marked::NullRow;
  size_t last_bytes_ = 0;  // the bytes of the last row read
};

// The run bytes of a row of bits width pixels wide (the bits past it
// clear), as RunWriter writes them, in a new tracked block with
// PageStager::kRowSpare zero bytes after the two terminating zeros,
// carved by carver when one is given (a page stager's, for its new rows).
// scratch holds at least encode_bit_row_scratch(width) bytes.
uint8_t* encode_bit_row(const uint64_t* row, uint32_t width, uint8_t* scratch,
                        BlockCarver* carver = nullptr);
// The row's bytes (at most width + 3) and room for the coder to store a
// vector of 64 bytes past them.
inline size_t encode_bit_row_scratch(uint32_t width) { return size_t{width} + 72; }
// Tests: encode_bit_row codes into the scratch and copies the bytes into
// a new block even when given a carver, as before it coded straight into
// the carved block (the same bytes and block).
void bit_rows_code_in_scratch_for_tests(bool on);
// Tests: encode_bit_row codes the row a word at a time with a branch on
// each word, as before the words with changes were found eight at a time
// (the same bytes).
void bit_rows_code_before_for_tests(bool on);

// Tests: read() gathers each word's flips in a register before storing
// them, as it first did, to hold the way it reads now to the same bits.
void bit_page_gather_flips_for_tests(bool on);
// Tests: read() keeps only the flips of the word being flipped in a
// register, cleared when a flip falls in another word, as it did before it
// kept the xor of all the row's flips (the same bits).
void bit_page_clear_flips_for_tests(bool on);
// Tests: read() stores each flip straight into its word, as it did before
// (the same bits).
void bit_page_flips_in_words_for_tests(bool on);
// Tests: read(), read_widened() and read_narrowed() take every run one at
// a time, as before they took whole runs in pairs (the same bits).
void bit_page_read_run_by_run_for_tests(bool on);
// Tests: read_widened() and read_narrowed() take every pair of runs in
// the loop that also starts the row, as before the pairs after it had a
// loop of their own (the same bits).
void bit_page_read_pairs_untightened_for_tests(bool on);
// Tests: read_widened() and read_narrowed() (and BitRowReader) keep each
// word's flips in registers stored into the word at every flip, as
// before they marked flips in a row of bytes (the same bits).
void bit_page_read_flips_stored_for_tests(bool on);
// Tests: read_widened() and read_narrowed() (and BitRowReader), marking
// flips in bytes, take the pairs of whole runs one at a time, as before
// they took up to 32 in vectors (the same bits).
void bit_page_read_pairs_without_vectors_for_tests(bool on);
// Tests: read_widened() (and BitRowReader widening), marking flips in
// bytes, takes no pairs of runs in vectors, as before it took them with
// the stores a loop of a fixed count (the same bits).
void bit_page_read_pairs_stored_by_count_for_tests(bool on);
// Tests: the reads that keep a row's flips in registers make its words
// into colours one word at a time, as before they took eight at a time
// (the same bits).
void bit_page_colours_word_by_word_for_tests(bool on);
// Tests: BitRowReader lists the flips of every row (or marks them in
// bytes), whatever the runs of the row before (where the processor has
// the fast way).
void bit_page_read_bytes_every_row_for_tests(bool on);
// Tests: BitRowReader marks the flips of rows of many runs in a row of
// bytes, as before it listed them (the same bits).
void bit_page_read_flips_in_bytes_for_tests(bool on);
// Tests: read_widened() and read_narrowed() (and BitRowReader) take pairs
// of runs in vectors only where they start short of a pair's reach from
// the width, as before the vectors took them up to the width (the same
// bits).
void bit_page_vector_pairs_short_of_width_for_tests(bool on);
// Tests: rows are read and coded without the instructions the run-time
// check of the processor would allow (the same bits and bytes): rows of
// bits are then coded one change of colour at a time, as before.
void bit_rows_baseline_cpu_for_tests(bool on);

// Transposes a block of 64 words of 64 bits in place: bit j of word i
// becomes bit i of word j.
void transpose_bits_64(uint64_t* block);

}  // namespace qz
