// The decoder reads every code sequence libtiff's decoder reads without an
// error, to libtiff's pixels: hand-made strips for each variant (make-up
// codes in a row, extended make-up codes, zero-length runs in the
// reference row, runs past the row's end, EOLs with fill, junk before an
// EOL, EOFB and RTC), checked against the runs they stand for and, with
// libtiff, against libtiff; random code sequences that follow libtiff's
// reading, against libtiff; and a real G4 page from another vendor's
// encoder, loaded through the library, against libtiff.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "codec_helpers.h"
#include "kit/handle_pages.h"
#include "kit/pbm.h"
#include "lib/image/engine/fax_codes.h"
#include "qz40m32.h"
#include "tiff_test_files.h"

#ifdef QZ_HAVE_LIBTIFF
#include <tiffio.h>
#endif

namespace qz::test {
namespace {

const std::string kEol = "000000000001";

std::string repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

// Bytes of a '0'/'1' string (spaces ignored), padded with 0 bits.
std::vector<uint8_t> bits(const std::string& text) {
  std::vector<uint8_t> out;
  int n = 0;
  for (char c : text) {
    if (c == ' ') continue;
    if (n % 8 == 0) out.push_back(0);
    if (c == '1') out.back() |= uint8_t(0x80 >> (n % 8));
    ++n;
  }
  return out;
}

// A page from rows written as run lists, white first: {5, 3, 12} is W5 B3
// W12 (the runs must add up to the width).
NaivePage runs_page(uint32_t width, const std::vector<std::vector<uint32_t>>& rows) {
  NaivePage page(width, 0);
  for (const auto& runs : rows) {
    std::vector<uint8_t> pixels;
    for (size_t i = 0; i < runs.size(); ++i) pixels.insert(pixels.end(), runs[i], uint8_t(i & 1));
    EXPECT_EQ(pixels.size(), width) << "a row of the expected page is not " << width << " wide";
    pixels.resize(width, 0);
    page.add_row(pixels);
  }
  return page;
}

// Codes of the run-length tables, as '0'/'1' strings.
std::string code_string(const fax::Code& c) {
  std::string s;
  for (int i = c.length - 1; i >= 0; --i) s += (c.bits >> i) & 1 ? '1' : '0';
  return s;
}
std::string term(int colour, uint32_t run) {
  return code_string(fax::encode_tables().term[colour][run]);
}
std::string makeup(int colour, uint32_t run) {
  return code_string(fax::encode_tables().makeup[colour][run / 64]);
}

const std::string kPass = "0001";
const std::string kHoriz = "001";
const std::string kV0 = "1";
const std::string kVR1 = "011";
const std::string kVR2 = "000011";
const std::string kVL1 = "010";

struct HandCase {
  const char* what;
  int32_t mode;  // 3 G3 1-D, 5 G3 2-D, 4 G4
  uint32_t width;
  std::string strip;
  std::vector<std::vector<uint32_t>> rows;  // the pixels, as runs
};

std::vector<HandCase> hand_cases() {
  const int W = 0, B = 1;
  const std::string eofb = kEol + kEol;
  const std::string rtc = repeat(kEol, 6);
  const std::string rtc2d = repeat(kEol + "1", 6);
  return {
      // Several make-up codes before the terminating code: 1915 white as
      // 1728 + 128 + 59, then 85 black as 64 + 21, in one row of 2000.
      {"G3 1-D: make-ups 1728, 128 then 59", 3, 2000,
       kEol + makeup(W, 1728) + makeup(W, 128) + term(W, 59) + makeup(B, 64) + term(B, 21) + rtc,
       {{1915, 85}}},
      {"G3 1-D: twenty-nine make-ups of 64 then 59", 3, 2000,
       kEol + repeat(makeup(W, 64), 29) + term(W, 59) + makeup(B, 64) + term(B, 21) + rtc,
       {{1915, 85}}},
      // Extended make-up codes (shared by both colours), also one after
      // another and after a colour's own make-up code.
      {"G3 1-D: extended make-ups 1856, 2560 + 1792, 64 + 1984", 3, 8500,
       kEol + makeup(W, 1856) + term(W, 59) + makeup(B, 2560) + makeup(B, 1792) + term(B, 8) +
           makeup(W, 64) + makeup(W, 1984) + term(W, 13) + makeup(B, 128) + term(B, 36) + rtc,
       {{1915, 4360, 2061, 164}}},
      // The same runs in two-dimensional horizontal mode.
      {"G4: horizontal mode with make-ups 1728, 128 and extended 1792", 4, 4000,
       kHoriz + makeup(W, 1728) + makeup(W, 128) + term(W, 59) + makeup(B, 1792) + makeup(B, 64) +
           term(B, 0) + kV0 + eofb,
       {{1915, 1856, 229}}},
      {"G3 2-D: horizontal mode with 64 + 64 + 2560", 5, 3000,
       kEol + "0" + kHoriz + makeup(W, 64) + makeup(W, 64) + makeup(W, 2560) + term(W, 5) +
           term(B, 3) + kV0 + rtc2d,
       {{2693, 3, 304}}},
      // Zero-length runs are changing elements of the reference row: row 0
      // is H W0 B0, H W10 B5, then V0 to the end; row 1's pass mode passes
      // elements 0 and 1 (both at 0), not the first real changes (10, 15),
      // so H W3 B2 gives black at 3..5 and H W25 B0 ends the row (libtiff
      // reads it so, and encoders write it so).
      {"G4: H W0 B0 in the row above, then pass mode", 4, 30,
       kHoriz + term(W, 0) + term(B, 0) + kHoriz + term(W, 10) + term(B, 5) + kV0 + kPass +
           kHoriz + term(W, 3) + term(B, 2) + kHoriz + term(W, 25) + term(B, 0) + eofb,
       {{10, 5, 15}, {3, 2, 25}}},
      // A white run of no pixels inside a row: its element and the one
      // before are at one place and cancel (B3 and B4 make one run).
      {"G4: H W0 B4 after H W5 B3", 4, 20,
       kHoriz + term(W, 5) + term(B, 3) + kHoriz + term(W, 0) + term(B, 4) + kV0 + eofb,
       {{5, 7, 8}}},
      // A black run of no pixels after a pass: at a new place, so it
      // changes nothing (row 1 is V0, P to 12, H B0 W2, V0).
      {"G4: H B0 W2 after a pass", 4, 20,
       kHoriz + term(W, 5) + term(B, 3) + kHoriz + term(W, 4) + term(B, 2) + kV0 + kV0 + kPass +
           kHoriz + term(B, 0) + term(W, 2) + kV0 + eofb,
       {{5, 3, 4, 2, 6}, {5, 7, 2, 6}}},
      // A horizontal run past the row's end: libtiff drops the runs that
      // end past it, the last first, and fills the rest with white.
      {"G4: white run past the row's end", 4, 40,
       kHoriz + term(W, 10) + term(B, 5) + kHoriz + term(W, 20) + term(B, 10) + eofb,
       {{10, 5, 25}}},
      {"G4: black run past the row's end is dropped", 4, 40,
       kHoriz + term(W, 10) + term(B, 5) + kHoriz + term(W, 10) + term(B, 20) + eofb,
       {{10, 5, 25}}},
      {"G4: vertical code past the row's end", 4, 20,
       kHoriz + term(W, 4) + term(B, 4) + kVR2 + eofb,  // b1 = 20: a1 = 22
       {{4, 4, 12}}},
      {"G3 1-D: black run past the row's end is dropped", 3, 20,
       kEol + term(W, 12) + term(B, 10) + rtc, {{20}}},
      {"G3 1-D: white run past the row's end", 3, 20,
       kEol + term(W, 12) + term(B, 3) + term(W, 10) + rtc, {{12, 3, 5}}},
      {"G3 1-D: black make-up past the row's end", 3, 100,
       kEol + term(W, 50) + makeup(B, 128) + term(B, 0) + rtc, {{100}}},
      // A row ending at the width by a pass to b2 = width keeps its colour.
      {"G4: pass to the row's end", 4, 16,
       kHoriz + term(W, 4) + term(B, 12) + kV0 + kPass + eofb, {{4, 12}, {4, 12}}},
      // Fill before an EOL, junk after a row's end (skipped by the EOL
      // search, as libtiff skips it), and an RTC with fill between its EOLs.
      {"G3 1-D: fill, junk and a filled RTC", 3, 20,
       "0000" + kEol + term(W, 5) + term(B, 3) + term(W, 12) + "1101 0000000" + kEol +
           term(W, 20) + "1" + repeat("000" + kEol, 6),
       {{5, 3, 12}, {20}, {20}}},
      // EOL EOL with a row after it: a row without data (white), not RTC.
      {"G3 1-D: an EOL without data in the middle", 3, 8,
       kEol + term(W, 2) + term(B, 6) + kEol + kEol + term(W, 3) + term(B, 5) + rtc,
       {{2, 6}, {8}, {3, 5}}},
      // G3 2-D: 1-D and 2-D rows by the tag bit, a 2-D row referring to a
      // 1-D row with a zero-length run kept (W5 B0 W3 B4 W4: elements 5, 5,
      // 8, 12): the pass goes to the second 5, and V0 V0 V0 follow 8, 12,
      // 16 (read by the changes alone, the pass would go to 12).
      {"G3 2-D: tag bits, zero-length run in a 1-D reference row", 5, 16,
       kEol + "1" + term(W, 5) + term(B, 0) + term(W, 3) + term(B, 4) + term(W, 4) +
           kEol + "0" + kPass + kV0 + kV0 + kV0 + rtc2d,
       {{8, 4, 4}, {8, 4, 4}}},
      // A white and a black run of no pixels inside a 1-D row are dropped
      // (libtiff drops the pair): row 1's pass after V0 goes to 16.
      {"G3 2-D: W0 B0 pair inside a 1-D reference row", 5, 16,
       kEol + "1" + term(W, 5) + term(B, 3) + term(W, 0) + term(B, 0) + term(W, 8) +
           kEol + "0" + kV0 + kPass + kEol + "1" + term(W, 16) + rtc2d,
       {{5, 3, 8}, {5, 11}, {16}}},
      // EOFB with fill bits before it.
      {"G4: EOFB after fill bits", 4, 8, kHoriz + term(W, 2) + term(B, 6) + "00000" + eofb,
       {{2, 6}, {8}}},
      // An EOL inside a G4 row: libtiff completes the row with the colour
      // of a0 and reads no further rows.
      {"G4: EOL inside a row", 4, 20,
       kHoriz + term(W, 2) + term(B, 6) + kHoriz + term(W, 12) + term(B, 0) + kHoriz + term(W, 4) +
           term(B, 3) + kEol + "1111",
       {{2, 6, 12}, {4, 3, 13}, {20}}},
      // After a pass the row ends with the passed pixels in the other colour
      // (libtiff's run of width - a0 from the last change, then the pass).
      {"G4: EOL inside a row after a pass", 4, 20,
       kHoriz + term(W, 2) + term(B, 6) + kHoriz + term(W, 12) + term(B, 0) + kPass + kEol,
       {{2, 6, 12}, {12, 8}}},
  };
}

class CodecAcceptsTest : public NaivePageTest {};

// The strip as an input of the strip decoder's fuzz target: scheme index
// (G3 0, G3 2-D 1, G4 2; most significant bit first), width - 1 big-endian,
// rows - 1, then the coded bytes.
std::vector<uint8_t> fuzz_seed(const HandCase& c, const std::vector<uint8_t>& strip, uint32_t rows) {
  const uint8_t scheme = c.mode == 4 ? 2 : c.mode == 5 ? 1 : 0;
  std::vector<uint8_t> seed(4 + strip.size());
  seed[0] = scheme;
  seed[1] = static_cast<uint8_t>((c.width - 1) >> 8);
  seed[2] = static_cast<uint8_t>(c.width - 1);
  seed[3] = static_cast<uint8_t>(rows - 1);
  std::copy(strip.begin(), strip.end(), seed.begin() + 4);
  return seed;
}

TEST_F(CodecAcceptsTest, HandMadeStripsGiveTheirRuns) {
  // QZ_FUZZ_SEEDS=<folder> also writes each strip there as a fuzz seed
  // (fuzz/seeds/codec_decode_fuzz holds them).
  const char* seeds = std::getenv("QZ_FUZZ_SEEDS");
  int n = 0;
  for (const HandCase& c : hand_cases()) {
    NaivePage expected = runs_page(c.width, c.rows);
    int32_t code = -1;
    const std::vector<uint8_t> strip = bits(c.strip);
    NaivePage got = decode_page(strip, c.width, expected.height(), StripCoding{c.mode, 0, 1}, &code);
    EXPECT_EQ(code, 0) << c.what;
    EXPECT_TRUE(same_page(expected, got)) << c.what;
    if (seeds) {
      write_file(std::string(seeds) + "/hand-" + std::to_string(++n),
                 fuzz_seed(c, strip, expected.height()));
    }
  }
}

#ifdef QZ_HAVE_LIBTIFF

// What libtiff's decoder makes of one strip.
struct LibtiffResult {
  bool ok = false;    // decoded without an error report
  int warnings = 0;   // warnings (rows of a wrong length and the like)
  NaivePage page;
};

int g_errors = 0;
int g_warnings = 0;
void count_error(const char*, const char*, va_list) { ++g_errors; }
void count_warning(const char*, const char*, va_list) { ++g_warnings; }

class LibtiffDecoder {
 public:
  LibtiffDecoder() {
    old_error_ = TIFFSetErrorHandler(count_error);
    old_warning_ = TIFFSetWarningHandler(count_warning);
    path_ = std::filesystem::path(::testing::TempDir()) /
            ("codec_accepts_" + std::to_string(::getpid()) + ".tif");
  }
  ~LibtiffDecoder() {
    TIFFSetErrorHandler(old_error_);
    TIFFSetWarningHandler(old_warning_);
    std::filesystem::remove(path_);
  }

  // Decodes one strip of `mode` (2, 3, 4 or 5) into height rows of width,
  // minimum-is-white, most significant bit first. Rows libtiff leaves
  // alone (after an end code) are white.
  LibtiffResult decode(const std::vector<uint8_t>& strip, uint32_t width, uint32_t height,
                       int32_t mode) {
    LibtiffResult r;
    g_errors = g_warnings = 0;
    TIFF* tif = TIFFOpen(path_.c_str(), "w");
    if (!tif) return r;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION,
                 mode == 4 ? COMPRESSION_CCITTFAX4 : mode == 2 ? COMPRESSION_CCITTRLE : COMPRESSION_CCITTFAX3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
    if (mode == 3 || mode == 5) TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, mode == 5 ? 1u : 0u);
    TIFFWriteRawStrip(tif, 0, const_cast<uint8_t*>(strip.data()), tmsize_t(strip.size()));
    TIFFClose(tif);
    tif = TIFFOpen(path_.c_str(), "r");
    if (!tif) return r;
    const size_t row_bytes = (width + 7) / 8;
    std::vector<uint8_t> packed(row_bytes * height, 0);
    tmsize_t got = TIFFReadEncodedStrip(tif, 0, packed.data(), tmsize_t(packed.size()));
    TIFFClose(tif);
    r.ok = got == tmsize_t(packed.size()) && g_errors == 0;
    r.warnings = g_warnings;
    r.page = NaivePage(width, 0);
    for (uint32_t y = 0; y < height; ++y) r.page.add_row(unpack_row_msb(&packed[y * row_bytes], width));
    return r;
  }

 private:
  TIFFErrorHandler old_error_;
  TIFFErrorHandler old_warning_;
  std::filesystem::path path_;
};

TEST_F(CodecAcceptsTest, HandMadeStripsDecodeLikeLibtiff) {
  LibtiffDecoder libtiff;
  for (const HandCase& c : hand_cases()) {
    const uint32_t height = uint32_t(c.rows.size());
    LibtiffResult theirs = libtiff.decode(bits(c.strip), c.width, height, c.mode);
    EXPECT_TRUE(theirs.ok) << c.what;
    int32_t code = -1;
    NaivePage ours = decode_page(bits(c.strip), c.width, height, StripCoding{c.mode, 0, 1}, &code);
    EXPECT_EQ(code, 0) << c.what;
    EXPECT_TRUE(same_page(theirs.page, ours)) << c.what;
  }
}

// Writes codes bit by bit.
class BitWriter {
 public:
  void put(const std::string& code) {
    for (char c : code) put_bit(c == '1');
  }
  void put_code(const fax::Code& c) {
    for (int i = c.length - 1; i >= 0; --i) put_bit((c.bits >> i) & 1);
  }
  void put_bit(bool one) {
    if (count_ % 8 == 0) bytes_.push_back(0);
    if (one) bytes_.back() |= uint8_t(0x80 >> (count_ % 8));
    ++count_;
  }
  void align() {
    while (count_ % 8) put_bit(false);
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  uint64_t count_ = 0;
};

// Random strips of codes that follow libtiff's reading of T.4/T.6 (kept
// here as a model independent of the decoder's code): rows of random
// modes and runs, with runs written as any sum of make-up codes (extended
// ones included) and a terminating code, runs of no pixels, runs and
// vertical codes past the row's end, junk and fill before G3 EOLs, end
// codes or none, and in G4 now and then an EOL inside a row or an EOFB
// before the last row; MH rows are byte-aligned 1-D rows.
class StripMaker {
 public:
  StripMaker(uint64_t seed, int32_t mode, uint32_t width, uint32_t height)
      : rng_(seed), mode_(mode), width_(width), height_(height) {}

  std::vector<uint8_t> make() {
    for (uint32_t y = 0; y < height_; ++y) {
      if (mode_ == 4) {
        if (y > 0 && chance(3)) {  // EOFB before the last row
          out_.put(kEol + kEol);
          return out_.bytes();
        }
        if (!row_2d(y > 0 && chance(3))) return out_.bytes();
      } else if (mode_ == 2) {
        out_.align();
        row_1d();
      } else {
        g3_gap(y);
        bool one_d = mode_ == 3 || chance(40);
        if (mode_ == 5) out_.put(one_d ? "1" : "0");
        if (one_d) {
          row_1d();
        } else {
          row_2d(false);
        }
      }
    }
    if (mode_ == 4 && chance(50)) out_.put(kEol + kEol);
    if ((mode_ == 3 || mode_ == 5) && chance(50)) {
      for (int i = 0; i < 6; ++i) out_.put(kEol + (mode_ == 5 ? "1" : ""));
    }
    if (mode_ == 2) {
      // libtiff aligns MH rows by the bits it holds, which stop being whole
      // bytes once a look-up ran past the end of the data: two 0 bytes
      // after the last row keep its reading of the last rows aligned.
      out_.align();
      out_.put(std::string(16, '0'));
    }
    return out_.bytes();
  }

 private:
  bool chance(int percent) { return int(rng_() % 100) < percent; }
  uint32_t below(uint32_t n) { return n ? uint32_t(rng_() % n) : 0; }

  // Before a G3 row: junk after the row before (no 11 0 bits in it), fill,
  // then the EOL.
  void g3_gap(uint32_t y) {
    if (y > 0 && chance(15)) {
      int n = 1 + int(below(12));
      for (int i = 0; i < n; ++i) out_.put(chance(50) ? "1" : "01");
    }
    if (chance(20)) out_.put(std::string(below(20), '0'));
    out_.put(kEol);
  }

  // A random run length for a run starting at a0 (past the end now and
  // then).
  uint32_t pick_run(uint32_t a0) {
    const uint32_t left = width_ > a0 ? width_ - a0 : 0;
    int r = int(below(100));
    if (r < 12) return 0;
    if (r < 20) return left;
    if (r < 24) return left + 1 + below(300);  // past the row's end
    if (r < 60) return std::min(left, 1 + below(8));
    if (r < 85) return std::min(left, below(100));
    return std::min(left, below(5000));
  }

  // One run: make-up codes adding up to the run less its last 6 bits, in
  // random pieces of 64 .. 2560, then the terminating code.
  void put_run(int colour, uint32_t run) {
    const fax::EncodeTables& t = fax::encode_tables();
    uint32_t rest = run / 64;  // in 64s
    bool standard = chance(40);
    while (rest > 0) {
      uint32_t piece = standard ? std::min(rest, 40u) : 1 + below(std::min(rest, 40u));
      out_.put_code(t.makeup[colour][piece]);
      rest -= piece;
    }
    out_.put_code(t.term[colour][run % 64]);
  }

  // Element i of the reference row as libtiff sees it (0 before the first,
  // the width after the last).
  uint32_t ref(ptrdiff_t i) const {
    if (i < 0) return 0;
    return size_t(i) < ref_.size() ? ref_[size_t(i)] : width_;
  }

  // libtiff's clean-up of a row's elements (see the decoder). libtiff's
  // reference row holds them, one for pass-mode pixels at the row's end,
  // and one more at the width.
  void end_row(std::vector<uint32_t>& e, uint32_t a0) {
    const bool passed_to_end = a0 == width_ && (e.empty() ? 0 : e.back()) < a0;
    if (a0 != width_) {
      while (a0 > width_ && !e.empty()) {
        e.pop_back();
        a0 = e.empty() ? 0 : e.back();
      }
      if (a0 < width_) {
        if (e.size() & 1) e.push_back(a0);
        e.push_back(width_);
      }
    }
    ref_ = e;
    ref_len_ = e.size() + (passed_to_end ? 2 : 1);
  }

  void row_1d() {
    std::vector<uint32_t> e;
    uint32_t a0 = 0;
    while (a0 < width_) {
      int colour = int(e.size() & 1);
      uint32_t run = pick_run(a0);
      if (e.size() > 4 * size_t(width_) + 40) run = width_ - a0;
      put_run(colour, run);
      a0 += run;
      e.push_back(a0);
      size_t k = e.size();
      if (colour == 1 && a0 < width_ && e[k - 2] == a0 && (k > 2 ? e[k - 3] : 0) == a0) {
        e.resize(k - 2);
      }
    }
    end_row(e, a0);
  }

  // A two-dimensional row; with eol_inside, an EOL after a few codes ends
  // the strip. Returns false when the strip ended.
  bool row_2d(bool eol_inside) {
    std::vector<uint32_t> e;
    uint32_t a0 = 0;
    ptrdiff_t j = 0;
    int codes = 0;
    const int eol_after = eol_inside ? 1 + int(below(6)) : -1;
    while (a0 < width_) {
      if (codes++ == eol_after) {
        out_.put(kEol + (chance(50) ? kEol : ""));
        return false;
      }
      if (!e.empty()) {
        while (ref(j) <= a0 && ref(j) < width_) j += 2;
      }
      const uint32_t b1 = ref(j);
      int r = int(below(100));
      if (codes > 3 * int(width_) + 20) r = 99;  // make sure the row ends
      if (r < 45) {
        int d = int(below(7)) - 3;
        if (d < 0 && b1 < a0 + uint32_t(-d)) d = 0;
        if (d > 0 && b1 + uint32_t(d) > width_ && !chance(30)) d = 0;
        static const char* const kCodes[] = {"0000010", "000010", "010", "1", "011", "000011", "0000011"};
        out_.put(kCodes[d + 3]);
        a0 = b1 + uint32_t(d);  // d < 0 only when b1 >= a0 - d
        e.push_back(a0);
        j += d < 0 ? -1 : 1;
      } else if (r < 60 && size_t(j + 1) < ref_len_) {
        // (libtiff's pass from b1 at its last element reads past its
        // reference row, whatever an older row left there: not made.)
        out_.put(kPass);
        a0 = ref(j + 1);
        j += 2;
      } else if (r < 60) {
        out_.put(kV0);
        a0 = b1;
        e.push_back(a0);
        ++j;
      } else {
        out_.put(kHoriz);
        int colour = int(e.size() & 1);
        uint32_t r1 = pick_run(a0);
        uint32_t r2 = pick_run(a0 + r1);
        put_run(colour, r1);
        put_run(colour ^ 1, r2);
        a0 += r1;
        e.push_back(a0);
        a0 += r2;
        e.push_back(a0);
      }
    }
    end_row(e, a0);
    return true;
  }

  std::mt19937_64 rng_;
  int32_t mode_;
  uint32_t width_, height_;
  BitWriter out_;
  std::vector<uint32_t> ref_;  // reference row's elements, libtiff's way
  size_t ref_len_ = 2;         // the elements libtiff holds (first row: 2)
};

TEST_F(CodecAcceptsTest, RandomCodeSequencesDecodeLikeLibtiff) {
  LibtiffDecoder libtiff;
  const int32_t modes[] = {2, 3, 5, 4};
  for (int32_t mode : modes) {
    int accepted = 0, with_warnings = 0, cases = 0;
    for (uint64_t seed = 0; seed < 400; ++seed) {
      const uint32_t width = seed % 3 == 0    ? 1 + uint32_t(seed % 13)
                             : seed % 10 == 1 ? 1 + uint32_t((seed * 7919) % 9000)
                                              : 1 + uint32_t((seed * 7919) % 3000);
      const uint32_t height = 1 + uint32_t(seed % 9);
      std::vector<uint8_t> strip = StripMaker(seed * 10 + uint64_t(mode), mode, width, height).make();
      ++cases;
      LibtiffResult theirs = libtiff.decode(strip, width, height, mode);
      if (!theirs.ok) continue;
      ++accepted;
      if (theirs.warnings) ++with_warnings;
      int32_t code = -1;
      NaivePage ours = decode_page(strip, width, height, StripCoding{mode, 0, 1}, &code);
      ASSERT_EQ(code, 0) << "mode " << mode << " seed " << seed << " width " << width;
      ASSERT_TRUE(same_page(theirs.page, ours)) << "mode " << mode << " seed " << seed << " width " << width;
    }
    // The strips follow libtiff's reading: libtiff takes nearly all, and
    // many of them only with warnings (runs past the row's end).
    EXPECT_GE(accepted, cases * 9 / 10) << "mode " << mode;
    EXPECT_GE(with_warnings, cases / 10) << "mode " << mode;
  }
}

// A real G4 page written by another vendor's encoder (it codes runs of no
// pixels and relies on them in the next row), loaded through the library
// and compared pixel by pixel with libtiff's decoding.
class CodecAcceptsFileTest : public FileTest {};

TEST_F(CodecAcceptsFileTest, VendorG4PageLoadsLikeLibtiff) {
  std::string file = std::string(QZ_SOURCE_DIR) + "/../shared/real/testfax4.tiff";
  if (!std::filesystem::exists(file)) file = std::string(QZ_SOURCE_DIR) + "/tests/data/real/testfax4.tiff";
  if (!std::filesystem::exists(file)) GTEST_SKIP() << "no " << file;
  TIFFErrorHandler old_error = TIFFSetErrorHandler(count_error);
  TIFFErrorHandler old_warning = TIFFSetWarningHandler(count_warning);
  g_errors = g_warnings = 0;
  TIFF* tif = TIFFOpen(file.c_str(), "r");
  ASSERT_NE(tif, nullptr);
  uint32_t width = 0, height = 0;
  uint16_t photometric = PHOTOMETRIC_MINISWHITE, compression = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  EXPECT_EQ(compression, COMPRESSION_CCITTFAX4);
  NaivePage theirs(width, 0);
  std::vector<uint8_t> packed(size_t(TIFFScanlineSize(tif)));
  for (uint32_t y = 0; y < height; ++y) {
    ASSERT_EQ(TIFFReadScanline(tif, packed.data(), y, 0), 1) << "row " << y;
    std::vector<uint8_t> row = unpack_row_msb(packed.data(), width);
    if (photometric == PHOTOMETRIC_MINISBLACK) {
      for (uint8_t& p : row) p ^= 1;
    }
    theirs.add_row(row);
  }
  TIFFClose(tif);
  TIFFSetErrorHandler(old_error);
  TIFFSetWarningHandler(old_warning);
  EXPECT_EQ(g_errors, 0);
  EXPECT_EQ(g_warnings, 0);

  int16_t handle = TbLoadImage(file.c_str(), nullptr);
  ASSERT_GE(handle, 0) << "error " << TbError() << " " << shown;
  NaivePage ours = page_of(handle);
  FreeImage(handle);
  ASSERT_EQ(ours.width(), width);
  ASSERT_EQ(ours.height(), height);
  for (uint32_t y = 0; y < height; ++y) {
    ASSERT_EQ(ours.row(y), theirs.row(y)) << "row " << y;
  }
}

#endif  // QZ_HAVE_LIBTIFF

}  // namespace
}  // namespace qz::test
