#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "display/engine/codes.h"
#include "display/engine/line_codecs.h"
#include "display/engine/test_hooks.h"
#include "lib/image/engine/fax_codes.h"

#ifdef QZ_HAVE_LIBTIFF
#include <tiffio.h>
#endif

namespace {

using Bytes = std::vector<uint8_t>;

struct PackBitsCase {
  const char* name;
  Bytes source;
  size_t wanted;
  int code;
  Bytes out;
  size_t used;
};

TEST(DisplayPackBits, CasesOfControlBytes) {
  Bytes literal128(129, 0x5A);
  literal128[0] = 127;
  const PackBitsCase cases[] = {
      {"literal", {2, 1, 2, 3}, 3, 0, {1, 2, 3}, 4},
      {"repeat", {0xFE, 9}, 3, 0, {9, 9, 9}, 2},
      {"repeat 128", {0x81, 7}, 128, 0, Bytes(128, 7), 2},
      {"128 is a no-op", {128, 128, 1, 4, 5}, 2, 0, {4, 5}, 5},
      {"literal 128", literal128, 128, 0, Bytes(128, 0x5A), 129},
      {"literal passes wanted", {3, 1, 2, 3, 4}, 3, 11037, {}, 1},
      {"repeat passes wanted", {0xFD, 1}, 3, 11037, {}, 1},
      {"past the end reads 0", {1, 6}, 2, 0, {6, 0}, 3},
      {"empty source: zeros", {}, 2, 0, {0, 0}, 4},
  };
  for (const PackBitsCase& c : cases) {
    Bytes out(c.wanted, 0xEE);
    size_t used = 0;
    EXPECT_EQ(qzd::packbits_decode(c.source.data(), c.source.size(), out.data(), c.wanted, &used), c.code) << c.name;
    if (c.code == 0) {
      EXPECT_EQ(out, c.out) << c.name;
    }
    EXPECT_EQ(used, c.used) << c.name;
  }
}

std::vector<int32_t> changes_of(const Bytes& packed, int32_t width) {
  std::vector<int32_t> c(qzd::change_list_capacity(width));
  c.resize(static_cast<size_t>(qzd::packed_to_changes(packed.data(), width, c.data())));
  return c;
}

TEST(DisplayChangeList, HandMadeLines) {
  struct Case {
    Bytes packed;
    int32_t width;
    std::vector<int32_t> want;
  };
  const Case cases[] = {
      {{0x00, 0x00}, 16, {0, 0, 16, 16, 17}},
      {{0xFF, 0xFF}, 16, {0, 0, 0, 16, 16, 17}},
      {{0x0F, 0xF0}, 16, {0, 0, 4, 12, 16, 16, 17}},
      {{0xA0}, 8, {0, 0, 0, 1, 2, 3, 8, 8, 9}},
      {{0x01, 0x80}, 9, {0, 0, 7, 9, 9, 10}},       // black to the end: no change at 9
      {{0x00, 0x7F}, 9, {0, 0, 9, 9, 10}},          // bits past the width are dropped
      {{0xFF, 0x00}, 8, {0, 0, 0, 8, 8, 9}},
  };
  for (const Case& c : cases) EXPECT_EQ(changes_of(c.packed, c.width), c.want) << c.width;
}

TEST(DisplayChangeList, RandomLinesMatchTheirPixels) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 300; ++trial) {
    int32_t width = 1 + static_cast<int32_t>(rng() % 300);
    Bytes packed(static_cast<size_t>((width + 7) / 8));
    int density = static_cast<int>(rng() % 4);
    for (auto& b : packed) {
      b = static_cast<uint8_t>(rng());
      if (density == 0) {
        b = (rng() % 8) ? 0 : b;
      } else if (density == 1) {
        b = (rng() % 8) ? 0xFF : b;
      }
    }
    std::vector<int32_t> c = changes_of(packed, width);
    // Naive: colour of each pixel from the bits, count the changes.
    std::vector<int32_t> want = {0, 0};
    int colour = 0;
    for (int32_t x = 0; x < width; ++x) {
      int px = (packed[static_cast<size_t>(x / 8)] >> (7 - x % 8)) & 1;
      if (px != colour) {
        want.push_back(x);
        colour = px;
      }
    }
    want.insert(want.end(), {width, width, width + 1});
    ASSERT_EQ(c, want) << "width " << width;
    // And back.
    Bytes back(packed.size());
    qzd::changes_to_packed(c.data(), static_cast<int32_t>(c.size()), width, back.data());
    for (int32_t x = 0; x < width; ++x) {
      ASSERT_EQ((back[static_cast<size_t>(x / 8)] >> (7 - x % 8)) & 1,
                (packed[static_cast<size_t>(x / 8)] >> (7 - x % 8)) & 1)
          << x;
    }
  }
}

// Bits given as a text of 0 and 1.
Bytes bits(const std::string& text) {
  Bytes out((text.size() + 7) / 8, 0);
  size_t i = 0;
  for (char ch : text) {
    if (ch == ' ') continue;
    if (ch == '1') out[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    ++i;
  }
  out.resize((i + 7) / 8);
  return out;
}

TEST(DisplayFaxLines, OneDimensionalHandMadeLines) {
  struct Case {
    const char* name;
    std::string code;
    int32_t width;
    bool broken;
    std::vector<int32_t> changes;  // without the lead and sentinels
    uint64_t bits_used;
  };
  const Case cases[] = {
      // white 3, black 2, white 5: ends at the width, no extra change.
      {"three runs", "1000 11 1100", 10, false, {3, 5}, 10},
      // white 0 then black 4: the line starts black.
      {"starts black", "00110101 011", 4, false, {0}, 11},
      // white 64 + 0 (make-up then terminating), black 1.
      {"make-up", "11011 00110101 010", 65, false, {64}, 16},
      {"run past the width", "1000 11 1100", 9, true, {3, 5}, 0},
      {"end-of-line inside", "1000 000000000001", 10, true, {3}, 0},
      {"stream runs out", "1000", 10, true, {3}, 0},
  };
  for (const Case& c : cases) {
    Bytes data = bits(c.code);
    qzd::BitSource in{data.data(), data.size()};
    std::vector<int32_t> out(qzd::change_list_capacity(c.width));
    uint64_t bit = 0;
    int32_t count = 0;
    EXPECT_EQ(qzd::decode_line_1d(in, out.data(), c.width, &bit, &count), c.broken) << c.name;
    std::vector<int32_t> got(out.begin() + 2, out.begin() + count - 6);
    EXPECT_EQ(got, c.changes) << c.name;
    EXPECT_EQ(std::vector<int32_t>(out.begin() + count - 6, out.begin() + count),
              (std::vector<int32_t>{c.width, c.width, c.width, c.width, c.width + 1, c.width + 1}))
        << c.name;
    if (!c.broken) {
      EXPECT_EQ(bit, c.bits_used) << c.name;
    }
  }
}

TEST(DisplayFaxLines, TwoDimensionalModesAgainstAReference) {
  // Reference: black 4..8 on width 16.
  std::vector<int32_t> ref = {0, 0, 4, 8, 16, 16, 16, 16, 17, 17};
  struct Case {
    const char* name;
    std::string code;
    bool broken;
    std::vector<int32_t> changes;
  };
  const Case cases[] = {
      {"V0 V0 V0", "1 1 1", false, {4, 8}},
      {"VR1 VL1 V0", "011 010 1", false, {5, 7}},
      {"VR3 VL3", "0000011 0000010", false, {7, 5}},  // a change before a0 is refused
      {"pass then V0 over the end", "0001 1", false, {}},
      {"horizontal white 2 black 3, V0", "001 0111 10 1", false, {2, 5}},
      {"ends early on zeros", "0000000 1", true, {}},
  };
  for (const Case& c : cases) {
    Bytes data = bits(c.code);
    qzd::BitSource in{data.data(), data.size()};
    std::vector<int32_t> out(qzd::change_list_capacity(16));
    uint64_t bit = 0;
    int32_t count = 0;
    bool broken = qzd::decode_line_2d(in, out.data(), ref.data(), 16, &bit, &count);
    if (std::string(c.name) == "VR3 VL3") {
      EXPECT_TRUE(broken) << c.name;
      continue;
    }
    EXPECT_EQ(broken, c.broken) << c.name;
    if (!c.broken) {
      EXPECT_EQ(std::vector<int32_t>(out.begin() + 2, out.begin() + count - 6), c.changes) << c.name;
    }
  }
}

TEST(DisplayFaxLines, EndOfLineSearch) {
  Bytes data = bits("1010 00000000000 1 11 0000000000000000000001 0");
  qzd::BitSource in{data.data(), data.size()};
  uint64_t bit = 0;
  ASSERT_TRUE(qzd::skip_past_eol(in, &bit));
  EXPECT_EQ(bit, 16u);
  ASSERT_TRUE(qzd::skip_past_eol(in, &bit));
  EXPECT_EQ(bit, 40u);
  EXPECT_FALSE(qzd::skip_past_eol(in, &bit));
  Bytes ten = bits("0000000000 1");  // ten zeros are not an end of line
  qzd::BitSource in2{ten.data(), ten.size()};
  bit = 0;
  EXPECT_FALSE(qzd::skip_past_eol(in2, &bit));
}

// Two-dimensional lines decoded by the register window and code by code
// from the same place against the same reference: the same broken flag,
// the same bit after the line, the same changes. Each line's reference is
// the line before (as decoded code by code); lines go on after a broken one
// from where it stopped, so that every state a stream reaches is compared.
struct LineDecode {
  bool broken;
  uint64_t bit;
  std::vector<int32_t> changes;
};

void decode_2d_with(bool plain, const Bytes& data, const std::vector<int32_t>& ref, int32_t width, uint64_t bit,
                    LineDecode* d) {
  qzd::test_hooks::force_plain_fax_lines(plain);
  d->changes.assign(qzd::change_list_capacity(width), -7);
  int32_t count = 0;
  d->broken = qzd::decode_line_2d(qzd::BitSource{data.data(), data.size()}, d->changes.data(), ref.data(), width,
                                  &bit, &count);
  qzd::test_hooks::force_plain_fax_lines(false);
  d->bit = bit;
  d->changes.resize(static_cast<size_t>(count));
}

// The first line is read against `first` (a white line when empty): its
// entries past its own are left as they come.
void expect_2d_lines_agree(const Bytes& data, int32_t width, int32_t rows, const std::string& what,
                           const std::vector<int32_t>& first = {}) {
  std::vector<int32_t> ref(qzd::change_list_capacity(width));
  if (first.empty()) {
    ref.resize(static_cast<size_t>(qzd::white_changes(width, ref.data())));
    ref.resize(qzd::change_list_capacity(width), width + 1);
  } else {
    ref = first;
  }
  uint64_t bit = 0;
  LineDecode plain, fast;
  for (int32_t y = 0; y < rows && bit <= data.size() * 8 + 64; ++y) {
    decode_2d_with(true, data, ref, width, bit, &plain);
    decode_2d_with(false, data, ref, width, bit, &fast);
    ASSERT_EQ(fast.broken, plain.broken) << what << " line " << y;
    ASSERT_EQ(fast.bit, plain.bit) << what << " line " << y;
    ASSERT_EQ(fast.changes, plain.changes) << what << " line " << y;
    std::copy(plain.changes.begin(), plain.changes.end(), ref.begin());
    // A broken line may end where it began: go on a code further.
    bit = plain.bit > bit ? plain.bit : bit + 1 + static_cast<uint64_t>(y % 7);
  }
}

// A stream of two-dimensional codes chosen at random, most of them sound
// (vertical, pass, horizontal with runs of both colours, make-ups up to
// 2560 and a few past the width), some not: uncompressed mode with its
// pixel patterns, other extensions, end-of-line codes and loose bits.
Bytes random_2d_codes(std::mt19937& rng, size_t codes) {
  const qz::fax::EncodeTables& enc = qz::fax::encode_tables();
  std::string text;
  auto put = [&](uint32_t value, int length) {
    for (int i = length - 1; i >= 0; --i) text += ((value >> i) & 1) ? '1' : '0';
  };
  auto put_run = [&](int colour, int run) {
    while (run >= 64) {
      int m = run / 64 > 40 ? 40 : run / 64;
      put(enc.makeup[colour][m].bits, enc.makeup[colour][m].length);
      run -= m * 64;
    }
    put(enc.term[colour][run].bits, enc.term[colour][run].length);
  };
  int colour = 0;
  for (size_t i = 0; i < codes; ++i) {
    const uint32_t pick = rng() % 100;
    if (pick < 45) {
      const int k = pick < 25 ? 3 : static_cast<int>(rng() % 7);
      put(qz::fax::kVerticalCodes[k].bits, qz::fax::kVerticalCodes[k].length);
      colour ^= 1;
    } else if (pick < 55) {
      put(qz::fax::kPassCode.bits, qz::fax::kPassCode.length);
    } else if (pick < 85) {
      put(qz::fax::kHorizontalCode.bits, qz::fax::kHorizontalCode.length);
      const uint32_t size = rng() % 10;
      put_run(colour, static_cast<int>(size < 7 ? rng() % 20 : size < 9 ? rng() % 300 : rng() % 3000));
      put_run(colour ^ 1, static_cast<int>(size < 8 ? rng() % 20 : rng() % 700));
    } else if (pick < 89) {
      put(0xF, 10);  // uncompressed mode, then patterns and an exit
      for (uint32_t p = rng() % 6; p > 0; --p) put(1, 1 + static_cast<int>(rng() % 6));
      put(1, 7 + static_cast<int>(rng() % 5));
      put(rng() & 1, 1);
    } else if (pick < 91) {
      put(0x8 | (rng() % 7), 10);  // another extension
    } else if (pick < 93) {
      put(0x001, 12);  // end of line
    } else {
      put(rng(), 1 + static_cast<int>(rng() % 12));
    }
  }
  return bits(text);
}

// A horizontal mode whose white run is four make-ups and a terminating
// code (52 bits with the mode), so that the black run's 13-bit make-up
// starts with 12 bits left of the first eight bytes: it is read whole.
TEST(DisplayFaxLines, AMakeUpCodeAcrossTheRegisterWindow) {
  const Bytes data = bits("001 000000011111 00000001000 00000001000 00000001000 0111 0000001101101 11");
  const int32_t width = 2560 + 3 * 1792 + 2 + 576 + 2;
  std::vector<int32_t> white(qzd::change_list_capacity(width));
  qzd::white_changes(width, white.data());
  for (bool plain : {false, true}) {
    LineDecode d;
    decode_2d_with(plain, data, white, width, 0, &d);
    EXPECT_FALSE(d.broken) << plain;
    EXPECT_EQ(d.bit, 67u) << plain;
    ASSERT_EQ(d.changes.size(), 9u) << plain;
    EXPECT_EQ(d.changes[2], 2560 + 3 * 1792 + 2) << plain;
  }
}

// A first reference line of the given width: a random row's changes (few,
// half the pixels, or most of them black; the first and last pixels black
// in some), as packed_to_changes lists them (three sentinels) or as a
// decoded line does (six); the entries past the list hold garbage, which
// neither decoder may read.
std::vector<int32_t> random_reference(std::mt19937& rng, int32_t width) {
  Bytes row(static_cast<size_t>((width + 7) / 8), 0);
  const uint32_t black = (rng() % 3) * 45 + 5;  // percent
  for (int32_t x = 0; x < width; ++x) {
    const bool edge = x < 2 || x >= width - 2;
    if (rng() % 100 < black || (edge && rng() % 3 == 0)) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
  }
  std::vector<int32_t> ref(qzd::change_list_capacity(width), -5);
  int32_t n = qzd::packed_to_changes(row.data(), width, ref.data());
  if (rng() % 2) {
    n -= 3;
    for (int32_t v : {width, width, width, width, width + 1, width + 1}) ref[static_cast<size_t>(n++)] = v;
  }
  return ref;
}

TEST(DisplayFaxLines, RegisterWindowReadsTwoDimensionalLinesAsCodeByCode) {
  std::mt19937 rng(54);
  for (int trial = 0; trial < 40; ++trial) {
    const int32_t width = trial % 5 == 0 ? 1 + static_cast<int32_t>(rng() % 16)
                                         : 1 + static_cast<int32_t>(rng() % (trial % 3 ? 600 : 4000));
    const Bytes data = random_2d_codes(rng, 20 + rng() % 400);
    const std::string what = "trial " + std::to_string(trial) + " width " + std::to_string(width);
    expect_2d_lines_agree(data, width, 40, what);
    // Against marked first lines: b1 followed from code to code over
    // changes at the first pixel, dense ones and ones at the right edge.
    for (int k = 0; k < 3; ++k) {
      expect_2d_lines_agree(data, width, 40, what + " reference " + std::to_string(k), random_reference(rng, width));
    }
    // Cut short: the last codes run into the zeros past the data, some of
    // them by a bit or a few.
    std::vector<size_t> cuts = {size_t{0}, size_t{1}, data.size() > 9 ? data.size() - 9 : 0};
    for (size_t k = 0; k < 16; ++k) cuts.push_back(data.size() / 2 + k);
    for (size_t cut : cuts) {
      if (cut > data.size()) continue;
      expect_2d_lines_agree(Bytes(data.begin(), data.begin() + static_cast<long>(cut)), width, 40,
                            what + " cut " + std::to_string(cut));
    }
  }
}

// Lines that start in the last eight bytes of a stream (where the window
// is those eight bytes moved up) at every bit, over a white reference (a
// 1 bit is a whole white line) and over one with changes: both decoders
// give the same line, bit and flag.
TEST(DisplayFaxLines, LinesStartingInTheLastEightBytes) {
  std::mt19937 rng(41);
  const int32_t width = 300;
  std::vector<int32_t> white(qzd::change_list_capacity(width)), marked(qzd::change_list_capacity(width));
  qzd::white_changes(width, white.data());
  Bytes line((width + 7) / 8, 0);
  line[3] = 0x0F, line[4] = 0xF0, line[20] = 0x81;
  qzd::packed_to_changes(line.data(), width, marked.data());
  for (size_t size = 8; size <= 24; ++size) {
    Bytes data = random_2d_codes(rng, 60);
    data.resize(size);
    for (size_t k = 0; k < size; k += 3) data[k] |= 0x80;  // white lines among the codes
    for (uint64_t bit = (size - 8) * 8; bit <= size * 8; ++bit) {
      for (const std::vector<int32_t>* ref : {&white, &marked}) {
        LineDecode plain, fast;
        decode_2d_with(true, data, *ref, width, bit, &plain);
        decode_2d_with(false, data, *ref, width, bit, &fast);
        const std::string what = "size " + std::to_string(size) + " bit " + std::to_string(bit);
        ASSERT_EQ(fast.broken, plain.broken) << what;
        ASSERT_EQ(fast.bit, plain.bit) << what;
        ASSERT_EQ(fast.changes, plain.changes) << what;
      }
    }
  }
}

#ifdef QZ_HAVE_LIBTIFF

struct Page {
  int32_t width, height;
  Bytes rows;  // packed, 1 black
};

Page random_page(std::mt19937& rng, int32_t width, int32_t height) {
  Page p{width, height, Bytes(static_cast<size_t>((width + 7) / 8) * static_cast<size_t>(height))};
  // Blocks and noise so that every mode turns up.
  size_t rb = static_cast<size_t>((width + 7) / 8);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      bool black = ((x / 13 + y / 7) % 3 == 0) != (rng() % 23 == 0);
      if (y % 17 == 5) black = false;
      if (black) {
        p.rows[static_cast<size_t>(y) * rb + static_cast<size_t>(x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
      }
    }
  }
  return p;
}

// The strip libtiff codes for a page, one strip.
Bytes libtiff_strip(const Page& p, int compression, uint32_t g3options) {
  std::string path = ::testing::TempDir() + "qzd_fax_" + std::to_string(::getpid()) + ".tif";
  TIFF* t = TIFFOpen(path.c_str(), "w");
  EXPECT_NE(t, nullptr);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, p.height);
  if (compression == COMPRESSION_CCITTFAX3) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, g3options);
  size_t rb = static_cast<size_t>((p.width + 7) / 8);
  for (int32_t y = 0; y < p.height; ++y) {
    Bytes row(p.rows.begin() + static_cast<long>(rb) * y, p.rows.begin() + static_cast<long>(rb) * (y + 1));
    TIFFWriteScanline(t, row.data(), static_cast<uint32_t>(y), 0);
  }
  TIFFClose(t);
  t = TIFFOpen(path.c_str(), "r");
  tmsize_t size = TIFFRawStripSize(t, 0);
  Bytes raw(static_cast<size_t>(size));
  TIFFReadRawStrip(t, 0, raw.data(), size);
  TIFFClose(t);
  std::remove(path.c_str());
  return raw;
}

TEST(DisplayFaxStrips, RandomPagesCodedByLibtiffDecodeToTheirPixels) {
  struct Case {
    const char* name;
    int tiff_compression;
    uint32_t options;
    int ours;
  };
  const Case cases[] = {
      {"G4", COMPRESSION_CCITTFAX4, 0, qzd::kCompG4},
      {"G3 1D", COMPRESSION_CCITTFAX3, 0, qzd::kCompG3},
      {"G3 1D fill", COMPRESSION_CCITTFAX3, GROUP3OPT_FILLBITS, qzd::kCompG3},
      {"G3 2D", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, qzd::kCompG3TwoD},
      {"G3 2D fill", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS, qzd::kCompG3TwoD},
      {"MH", COMPRESSION_CCITTRLE, 0, qzd::kCompMH},
  };
  std::mt19937 rng(11);
  TIFFSetWarningHandler(nullptr);
  for (int32_t width : {1, 7, 64, 200, 1731}) {
    Page p = random_page(rng, width, 37);
    for (const Case& c : cases) {
      Bytes raw = libtiff_strip(p, c.tiff_compression, c.options);
      Bytes out(p.rows.size(), 0xCC);
      qzd::BitSource in{raw.data(), raw.size()};
      size_t rb = static_cast<size_t>((width + 7) / 8);
      ASSERT_EQ(qzd::decode_fax_strip(c.ours, in, width, p.height, out.data(), rb), 0) << c.name << " " << width;
      // Compare pixels inside the width only.
      for (int32_t y = 0; y < p.height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
          size_t i = static_cast<size_t>(y) * rb + static_cast<size_t>(x / 8);
          int m = 0x80 >> (x % 8);
          ASSERT_EQ(out[i] & m, p.rows[i] & m) << c.name << " width " << width << " at " << x << "," << y;
        }
      }
    }
  }
}

// Codes read eight bytes at a time give what reading them a byte at a
// time gave, and two-dimensional lines read through the register window
// what reading them code by code gave: the same code and the same rows, on
// whole strips, strips cut short and strips with flipped bits (where a
// decoder stops matters there). Two-dimensional strips are also compared
// line by line (lines_too).
// (Reading a byte at a time selects the code-by-code two-dimensional
// decoder too; plain_too adds it with eight-byte reads.)
void expect_both_reads_agree(int compression, const Bytes& raw, int32_t width, int32_t rows,
                             const std::string& what, bool lines_too = false, bool plain_too = true) {
  const size_t rb = static_cast<size_t>((width + 7) / 8);
  Bytes fast(rb * static_cast<size_t>(rows), 0xCC), bytewise = fast, plain = fast;
  const int a = qzd::decode_fax_strip(compression, qzd::BitSource{raw.data(), raw.size()}, width, rows,
                                      fast.data(), rb);
  const int b = qzd::decode_fax_strip(compression, qzd::BitSource{raw.data(), raw.size(), true}, width, rows,
                                      bytewise.data(), rb);
  ASSERT_EQ(a, b) << what;
  ASSERT_TRUE(fast == bytewise) << what;
  if (plain_too) {
    qzd::test_hooks::force_plain_fax_lines(true);
    const int c = qzd::decode_fax_strip(compression, qzd::BitSource{raw.data(), raw.size()}, width, rows,
                                        plain.data(), rb);
    qzd::test_hooks::force_plain_fax_lines(false);
    ASSERT_EQ(a, c) << what;
    ASSERT_TRUE(fast == plain) << what;
  }
  if (lines_too) expect_2d_lines_agree(raw, width, rows, what + " by lines");
}

TEST(DisplayFaxStrips, EightByteReadsGiveTheBytesOfByteReads) {
  const struct {
    int tiff_compression;
    uint32_t options;
    int ours;
  } codings[] = {
      {COMPRESSION_CCITTFAX4, 0, qzd::kCompG4},
      {COMPRESSION_CCITTFAX3, GROUP3OPT_FILLBITS, qzd::kCompG3},
      {COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, qzd::kCompG3TwoD},
      {COMPRESSION_CCITTRLE, 0, qzd::kCompMH},
  };
  std::mt19937 rng(41);
  TIFFSetWarningHandler(nullptr);
  for (int32_t width : {1, 9, 300, 1731}) {
    Page p = random_page(rng, width, 29);
    for (const auto& c : codings) {
      const Bytes raw = libtiff_strip(p, c.tiff_compression, c.options);
      const std::string what = std::to_string(c.ours) + " width " + std::to_string(width);
      const bool g4 = c.ours == qzd::kCompG4;
      expect_both_reads_agree(c.ours, raw, width, p.height, what, g4);
      for (size_t cut : {raw.size() / 2, raw.size() - 1, raw.size() - 7, size_t{3}}) {
        if (cut >= raw.size()) continue;
        expect_both_reads_agree(c.ours, Bytes(raw.begin(), raw.begin() + static_cast<long>(cut)), width,
                                p.height, what + " cut at " + std::to_string(cut), g4);
      }
      for (int flip = 0; flip < 6; ++flip) {
        Bytes broken = raw;
        const size_t bit = rng() % (broken.size() * 8);
        broken[bit / 8] ^= static_cast<uint8_t>(0x80 >> (bit % 8));
        expect_both_reads_agree(c.ours, broken, width, p.height, what + " bit " + std::to_string(bit), g4);
      }
    }
  }
}

TEST(DisplayFaxStrips, EveryCorpusPageReadsTheSameEightBytesAtATime) {
  TIFFSetWarningHandler(nullptr);
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(QZ_CORPUS_DIR)) {
    if (entry.path().extension() != ".tif") continue;
    TIFF* t = TIFFOpen(entry.path().c_str(), "r");
    ASSERT_NE(t, nullptr) << entry.path();
    uint32_t width = 0, height = 0;
    uint16_t compression = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(t, TIFFTAG_COMPRESSION, &compression);
    if (compression == COMPRESSION_CCITTFAX4 && TIFFNumberOfStrips(t) == 1) {
      Bytes raw(static_cast<size_t>(TIFFRawStripSize(t, 0)));
      TIFFReadRawStrip(t, 0, raw.data(), static_cast<tmsize_t>(raw.size()));
      expect_both_reads_agree(qzd::kCompG4, raw, static_cast<int32_t>(width), static_cast<int32_t>(height),
                              entry.path().filename().string(), false, false);
      ++seen;
    }
    TIFFClose(t);
  }
  EXPECT_GT(seen, 0);
}

#endif  // QZ_HAVE_LIBTIFF

TEST(DisplayFaxStrips, BrokenStripsGiveACode) {
  Bytes junk = bits("0000000 1 0000000 1 0000000 1");
  qzd::BitSource in{junk.data(), junk.size()};
  Bytes out(16);
  EXPECT_EQ(qzd::decode_fax_strip(qzd::kCompG4, in, 16, 4, out.data(), 2), 11037);
  // A G4 line that never ends: runs of white that never reach the width.
  Bytes endless(64, 0);
  qzd::BitSource in2{endless.data(), endless.size()};
  EXPECT_EQ(qzd::decode_fax_strip(qzd::kCompG4, in2, 100000, 4, std::vector<uint8_t>(50000).data(), 12500), 11037);
  EXPECT_EQ(qzd::decode_fax_strip(qzd::kCompG3, in2, 100, 4, out.data(), 13), 11037);
  EXPECT_EQ(qzd::decode_fax_strip(qzd::kCompMH, in2, 100, 1, out.data(), 13), 11037);
}

}  // namespace
