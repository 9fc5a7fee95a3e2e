// Random pages through every scheme of the memory coder and back, checked
// against the naive page model at widths from 1 to 32,767.
#include <gtest/gtest.h>

#include "codec_helpers.h"
#include "kit/random_page.h"

namespace qz::test {
namespace {

// Codes pages in memory with encode_page, decodes the bytes with decode_page under the same
// StripCoding, and compares the result with the source page. The first test crosses the modes with
// both fill orders and both photometric values; the other two keep fill order 1 and photometric 0
// and vary the content instead.
class CodecRoundTripTest : public NaivePageTest {};

struct ModeCase {
  int32_t mode;
  const char* name;
};
constexpr ModeCase kModes[] = {{1, "raw"},   {2, "MH"},       {3, "G3"},
                               {4, "G4"},    {5, "G3 2-D"},   {32773, "PackBits"}};

TEST_F(CodecRoundTripTest, EveryModeFillOrderAndPhotometricAtManyWidths) {
  // The widths sit around byte edges (7, 8, 9), the first make-up code (63, 64, 65) and the
  // longest one: 2623 is 2560 + 63, while 2624 needs a second make-up code for the remaining 64.
  const uint32_t widths[] = {1,    2,    7,    8,    9,    63,   64,    65,    255,
                             256,  511,  1728, 2560, 2623, 2624, 2625,  3000,  5185,
                             8191, 14500, 20011, 32767};
  uint64_t seed = 1;
  for (uint32_t width : widths) {
    const uint32_t height = width > 10000 ? 5 : 9;
    NaivePage page = random_page(width, height, seed++);
    for (const ModeCase& m : kModes) {
      for (int fill : {1, 2}) {
        for (int photometric : {0, 1}) {
          StripCoding coding{m.mode, photometric, fill};
          std::vector<uint8_t> data = encode_page(page, coding);
          NaivePage back = decode_page(data, width, height, coding);
          ASSERT_TRUE(same_page(page, back)) << m.name << " width " << width << " fill "
                                              << fill << " photometric " << photometric;
        }
      }
    }
  }
}

TEST_F(CodecRoundTripTest, BusiestRowsAtTheWidestWidth) {
  // Colour changes at nearly every pixel: the coded rows are several times
  // larger than the packed ones.
  NaivePage page = random_page(32767, 4, 77, PageStyle::Noise);
  for (const ModeCase& m : kModes) {
    StripCoding coding{m.mode, 0, 1};
    std::vector<uint8_t> data = encode_page(page, coding);
    ASSERT_TRUE(same_page(page, decode_page(data, 32767, 4, coding))) << m.name;
  }
}

TEST_F(CodecRoundTripTest, LongRunsAndSolidRows) {
  for (PageStyle style : {PageStyle::LongRuns, PageStyle::Text}) {
    NaivePage page = random_page(5000, 12, 5, style);
    // These full-width rows, one black and one white, bring the 12 rows to the 14 given to
    // decode_page. A run of 5000 exceeds 2560, so it takes more than one make-up code.
    page.add_row(std::vector<uint8_t>(5000, 1));
    page.add_row(std::vector<uint8_t>(5000, 0));
    for (const ModeCase& m : kModes) {
      StripCoding coding{m.mode, 0, 1};
      ASSERT_TRUE(same_page(page, decode_page(encode_page(page, coding), 5000, 14, coding)))
          << m.name;
    }
  }
}

}  // namespace
}  // namespace qz::test
