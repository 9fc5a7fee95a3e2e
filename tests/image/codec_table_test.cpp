// Exact coded bits of small hand-made rows, and the decoder's handling of
// the G3 resynchronisation, repair and end-of-page cases.
#include <gtest/gtest.h>

#include <string>

#include "codec_helpers.h"
#include "lib/image/engine/transitions.h"

namespace qz::test {
namespace {

class CodecTableTest : public NaivePageTest {};

// A page from rows written as "W5 B3 W12" style run lists.
NaivePage page_of(uint32_t width, std::initializer_list<std::vector<std::pair<char, int>>> rows) {
  NaivePage page(width, 0);
  for (const auto& runs : rows) {
    std::vector<uint8_t> pixels;
    for (auto [colour, length] : runs) pixels.insert(pixels.end(), size_t(length), colour == 'B');
    page.add_row(pixels);
  }
  return page;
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

std::string padded(std::string s) {
  std::string t;
  for (char c : s) {
    if (c != ' ') t += c;
  }
  while (t.size() % 8) t += '0';
  return t;
}

const std::string kEol = "000000000001";
std::string repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

struct ExactCase {
  const char* what;
  int32_t mode;
  NaivePage page;
  std::string expected;
};

// Run bytes to the coders' transition lists: clipped to the width, padded
// with white, never two changes at one place.
TEST_F(CodecTableTest, RunBytesBecomeTransitions) {
  struct Case {
    std::vector<uint8_t> runs;
    uint32_t width;
    std::vector<uint32_t> transitions;
  } cases[] = {
      {{5, 3, 12, 0, 0}, 20, {5, 8}},          // full row
      {{0, 3, 17, 0, 0}, 20, {0, 3}},          // starts black
      {{5, 3, 0, 0}, 20, {5, 8}},              // short, ends black
      {{5, 3, 4, 0, 0}, 20, {5, 8}},           // short, ends white
      {{5, 0, 0}, 20, {}},                     // one short white run
      {{0, 3, 0, 0}, 20, {0, 3}},              // one short black run
      {{5, 3, 255, 10, 0, 0}, 20, {5, 8}},     // clipped inside a run
      {{5, 15, 0, 0}, 20, {5}},                // black to the end
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> out(fax::transition_capacity(c.width));
    out.resize(fax::runs_to_transitions(c.runs.data(), c.width, out.data()));
    EXPECT_EQ(out, c.transitions) << "case of " << c.runs.size() << " bytes, first " << int(c.runs[0]);
  }
}

TEST_F(CodecTableTest, HandMadeRowsGiveExactBits) {
  const std::string eofb = kEol + kEol;
  const std::string rtc = repeat(kEol, 6);
  const ExactCase cases[] = {
      {"G4 white row: V0, EOFB", 4, page_of(8, {{{'W', 8}}}), "1" + eofb},
      {"MH 3000 white: make-up 2560, make-up 384, 56", 2, page_of(3000, {{{'W', 3000}}}),
       "000000011111 00110111 01011001"},
      {"G3 W5 B3 W12", 3, page_of(20, {{{'W', 5}, {'B', 3}, {'W', 12}}}),
       kEol + "1100 10 001000" + rtc},
      {"G3 row starting black: W0 B4 W4", 3, page_of(8, {{{'B', 4}, {'W', 4}}}),
       kEol + "00110101 011 1011" + rtc},
      {"G3 black make-up 64 and extended 1792", 3, page_of(1900, {{{'W', 1}, {'B', 1856}, {'W', 43}}}),
       kEol + "000111 00000001100 0000110111 00101100" + rtc},
      {"G4 horizontal then V0", 4, page_of(16, {{{'W', 5}, {'B', 5}, {'W', 6}}}),
       "001 1100 0011 1" + eofb},
      {"G4 pass mode", 4, page_of(16, {{{'W', 4}, {'B', 4}, {'W', 8}}, {{'W', 16}}}),
       "001 1011 011 1" + std::string("0001 1") + eofb},
      {"G4 VR1 VR2 VL3 VL1", 4,
       page_of(16, {{{'W', 4}, {'B', 4}, {'W', 8}},
                    {{'W', 5}, {'B', 5}, {'W', 6}},
                    {{'W', 2}, {'B', 7}, {'W', 7}}}),
       "001 1011 011 1" + std::string("011 000011 1") + "0000010 010 1" + eofb},
      {"G3 2-D, K 4: tags 1, 0, 0, 0, 1", 5, NaivePage(8, 5),
       kEol + "1 10011" + repeat(kEol + "0 1", 3) + kEol + "1 10011" + repeat(kEol + "1", 6)},
  };
  for (const ExactCase& c : cases) {
    std::vector<uint8_t> data = encode_page(c.page, StripCoding{c.mode, 0, 1});
    EXPECT_EQ(bit_string(data), padded(c.expected)) << c.what;
    EXPECT_TRUE(same_page(c.page, decode_page(data, c.page.width(), c.page.height(),
                                              StripCoding{c.mode, 0, 1})))
        << c.what;
  }
}

TEST_F(CodecTableTest, PackBitsPackets) {
  // Bytes: 130 zeros, then 0xFF, 0x0F, 0x0F, then 129 x 0xAA.
  std::vector<uint8_t> row(130, 0x00);
  row.insert(row.end(), {0xFF, 0x0F, 0x0F});
  row.insert(row.end(), 129, 0xAA);
  NaivePage page(uint32_t(row.size() * 8), 0);
  std::vector<uint8_t> pixels;
  for (uint8_t b : row) {
    for (int i = 7; i >= 0; --i) pixels.push_back((b >> i) & 1);
  }
  page.add_row(pixels);
  const std::vector<uint8_t> expected = {129, 0x00, 0xFF, 0x00,  // 128 + 2
                                         0x00, 0xFF,             // literal
                                         0xFF, 0x0F,             // 2 x 0x0F
                                         129, 0xAA, 0x00, 0xAA};  // 128 + 1 as a literal
  std::vector<uint8_t> data = encode_page(page, StripCoding{32773, 0, 1});
  EXPECT_EQ(data, expected);
  // A header of 128 is a no-op: inserted anywhere it changes nothing.
  std::vector<uint8_t> with_noops = {128};
  for (size_t i = 0; i < data.size(); i += 2) {
    with_noops.insert(with_noops.end(), {data[i], data[i + 1], 128});
  }
  EXPECT_TRUE(same_page(page, decode_page(with_noops, page.width(), 1, StripCoding{32773, 0, 1})));
}

TEST_F(CodecTableTest, LeastSignificantBitFirstReversesEveryByteIncludingRtc) {
  NaivePage page = page_of(20, {{{'W', 5}, {'B', 3}, {'W', 12}}, {{'B', 20}}});
  for (int32_t mode : {2, 3, 4, 5}) {
    std::vector<uint8_t> msb = encode_page(page, StripCoding{mode, 0, 1});
    std::vector<uint8_t> lsb = encode_page(page, StripCoding{mode, 0, 2});
    ASSERT_EQ(msb.size(), lsb.size());
    for (size_t i = 0; i < msb.size(); ++i) {
      uint8_t r = 0;
      for (int bit = 0; bit < 8; ++bit) {
        if (msb[i] & (1 << bit)) r |= uint8_t(0x80 >> bit);
      }
      EXPECT_EQ(lsb[i], r) << "mode " << mode << " byte " << i;
    }
  }
}

TEST_F(CodecTableTest, G3FindsTheFirstEolAfterFillAndJunk) {
  // Junk bits and fill before the first EOL are skipped by the EOL search.
  std::string strip = "1011 0000 0000 0000" + kEol + "1100 10 001000" + kEol + "000111 00001100111";
  NaivePage page = decode_page(bits(strip), 20, 2, StripCoding{3, 0, 1});
  EXPECT_TRUE(same_page(page_of(20, {{{'W', 5}, {'B', 3}, {'W', 12}}, {{'W', 1}, {'B', 19}}}), page));
}

TEST_F(CodecTableTest, G3RowCutShortKeepsItsStartAndTakesTheRestFromAbove) {
  // Row 1: W5 B3 W4 B2 W6. Row 2 starts W6 (1 pixel off row 1, kept), then
  // an invalid code: the rest of row 2 comes from row 1 (B from 8, W from
  // 12 ...). Row 3 decodes normally after the EOL.
  std::string strip = kEol + "1100 10 1011 11 1110" +  // W5 B3 W4 B2 W6
                      kEol + "1110 000000001" +        // W6, then junk
                      kEol + "0100111 11";             // W18 B2
  NaivePage page = decode_page(bits(strip), 20, 3, StripCoding{3, 0, 1});
  NaivePage expected = page_of(20, {{{'W', 5}, {'B', 3}, {'W', 4}, {'B', 2}, {'W', 6}},
                                    {{'W', 6}, {'B', 2}, {'W', 4}, {'B', 2}, {'W', 6}},
                                    {{'W', 18}, {'B', 2}}});
  EXPECT_TRUE(same_page(expected, page));
}

TEST_F(CodecTableTest, G3TwoDimensionalBadRowIsWhiteUntilAOneDimensionalRow) {
  // Row 0 (1-D) W2 B6, row 1 (2-D) broken, row 2 (2-D) refused while the
  // error stands, row 3 (1-D) W8 clears it.
  std::string strip = kEol + "1 0111 0010" +      // tag 1: W2 B6
                      kEol + "0 0000000 11" +     // tag 0: seven 0 bits: bad
                      kEol + "0 1" +              // tag 0: V0, refused
                      kEol + "1 10011";           // tag 1: W8
  NaivePage page = decode_page(bits(strip), 8, 4, StripCoding{5, 0, 1});
  NaivePage expected = page_of(8, {{{'W', 2}, {'B', 6}}, {{'W', 8}}, {{'W', 8}}, {{'W', 8}}});
  EXPECT_TRUE(same_page(expected, page));
}

TEST_F(CodecTableTest, UncompressedModeIsDecoded) {
  // Pixels B, WB, WWWWW, then the exit after one white pixel with the next
  // run white; the row ends with three white pixels.
  const std::string pixels = "1 01 000001 00000001 0";
  NaivePage expected = page_of(12, {{{'B', 1}, {'W', 1}, {'B', 1}, {'W', 9}}});
  // Two-dimensional: extension 0000001 111, then V0 for the end of the row.
  std::string g4 = "0000001 111 " + pixels + " 1" + kEol + kEol;
  EXPECT_TRUE(same_page(expected, decode_page(bits(g4), 12, 1, StripCoding{4, 0, 1})));
  // One-dimensional: 000000001111 in place of the first white run, then W3.
  std::string mh = "000000001111 " + pixels + " 1000";
  EXPECT_TRUE(same_page(expected, decode_page(bits(mh), 12, 1, StripCoding{2, 0, 1})));
  // W W B, then the exit after two white pixels with the next run black: B7.
  std::string to_black = "000000001111 001 0000000011 00011";
  EXPECT_TRUE(same_page(page_of(12, {{{'W', 2}, {'B', 1}, {'W', 2}, {'B', 7}}}),
                        decode_page(bits(to_black), 12, 1, StripCoding{2, 0, 1})));
  // A two-dimensional row that ends inside uncompressed mode, then a V0 row.
  std::string at_end = "0000001 111 01 001 0000001 0  1111" + kEol + kEol;
  EXPECT_TRUE(same_page(page_of(5, {{{'W', 1}, {'B', 1}, {'W', 2}, {'B', 1}},
                                    {{'W', 1}, {'B', 1}, {'W', 2}, {'B', 1}}}),
                        decode_page(bits(at_end), 5, 2, StripCoding{4, 0, 1})));
}

TEST_F(CodecTableTest, EndOfPageCodesLeaveTheRestWhite) {
  // G4: EOFB after one row, junk after it is never read.
  std::string g4 = "001 0111 0010" + kEol + kEol + "1111 1111";  // H W2 B6
  NaivePage page = decode_page(bits(g4), 8, 3, StripCoding{4, 0, 1});
  EXPECT_TRUE(same_page(page_of(8, {{{'W', 2}, {'B', 6}}, {{'W', 8}}, {{'W', 8}}}), page));
  // G3: RTC after one row.
  std::string g3 = kEol + "0111 0010" + repeat(kEol, 6) + "1111";
  page = decode_page(bits(g3), 8, 3, StripCoding{3, 0, 1});
  EXPECT_TRUE(same_page(page_of(8, {{{'W', 2}, {'B', 6}}, {{'W', 8}}, {{'W', 8}}}), page));
}

}  // namespace
}  // namespace qz::test
