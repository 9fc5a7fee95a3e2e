// CCITT T.4 / T.6 code tables: the run-length codes of both colours (with
// the extended make-up codes shared by both) and the two-dimensional modes,
// and the lookup tables the decoder is built on.
#include "lib/image/engine/fax_codes.h"

namespace qz::fax {
namespace {

struct RunCode {
  int32_t run;
  uint16_t bits;
  uint8_t length;
};

constexpr RunCode kWhiteCodes[] = {
    {0, 0x0035, 8},
    {1, 0x0007, 6},
    {2, 0x0007, 4},
    {3, 0x0008, 4},
    {4, 0x000b, 4},
    {5, 0x000c, 4},
    {6, 0x000e, 4},
    {7, 0x000f, 4},
    {8, 0x0013, 5},
    {9, 0x0014, 5},
    {10, 0x0007, 5},
    {11, 0x0008, 5},
    {12, 0x0008, 6},
    {13, 0x0003, 6},
    {14, 0x0034, 6},
    {15, 0x0035, 6},
    {16, 0x002a, 6},
    {17, 0x002b, 6},
    {18, 0x0027, 7},
    {19, 0x000c, 7},
    {20, 0x0008, 7},
    {21, 0x0017, 7},
    {22, 0x0003, 7},
    {23, 0x0004, 7},
    {24, 0x0028, 7},
    {25, 0x002b, 7},
    {26, 0x0013, 7},
    {27, 0x0024, 7},
    {28, 0x0018, 7},
    {29, 0x0002, 8},
    {30, 0x0003, 8},
    {31, 0x001a, 8},
    {32, 0x001b, 8},
    {33, 0x0012, 8},
    {34, 0x0013, 8},
    {35, 0x0014, 8},
    {36, 0x0015, 8},
    {37, 0x0016, 8},
    {38, 0x0017, 8},
    {39, 0x0028, 8},
    {40, 0x0029, 8},
    {41, 0x002a, 8},
    {42, 0x002b, 8},
    {43, 0x002c, 8},
    {44, 0x002d, 8},
    {45, 0x0004, 8},
    {46, 0x0005, 8},
    {47, 0x000a, 8},
    {48, 0x000b, 8},
    {49, 0x0052, 8},
    {50, 0x0053, 8},
    {51, 0x0054, 8},
    {52, 0x0055, 8},
    {53, 0x0024, 8},
    {54, 0x0025, 8},
    {55, 0x0058, 8},
    {56, 0x0059, 8},
    {57, 0x005a, 8},
    {58, 0x005b, 8},
    {59, 0x004a, 8},
    {60, 0x004b, 8},
    {61, 0x0032, 8},
    {62, 0x0033, 8},
    {63, 0x0034, 8},
    {64, 0x001b, 5},
    {128, 0x0012, 5},
    {192, 0x0017, 6},
    {256, 0x0037, 7},
    {320, 0x0036, 8},
    {384, 0x0037, 8},
    {448, 0x0064, 8},
    {512, 0x0065, 8},
    {576, 0x0068, 8},
    {640, 0x0067, 8},
    {704, 0x00cc, 9},
    {768, 0x00cd, 9},
    {832, 0x00d2, 9},
    {896, 0x00d3, 9},
    {960, 0x00d4, 9},
    {1024, 0x00d5, 9},
    {1088, 0x00d6, 9},
    {1152, 0x00d7, 9},
    {1216, 0x00d8, 9},
    {1280, 0x00d9, 9},
    {1344, 0x00da, 9},
    {1408, 0x00db, 9},
    {1472, 0x0098, 9},
    {1536, 0x0099, 9},
    {1600, 0x009a, 9},
    {1664, 0x0018, 6},
    {1728, 0x009b, 9},
};

constexpr RunCode kBlackCodes[] = {
    {0, 0x0037, 10},
    {1, 0x0002, 3},
    {2, 0x0003, 2},
    {3, 0x0002, 2},
    {4, 0x0003, 3},
    {5, 0x0003, 4},
    {6, 0x0002, 4},
    {7, 0x0003, 5},
    {8, 0x0005, 6},
    {9, 0x0004, 6},
    {10, 0x0004, 7},
    {11, 0x0005, 7},
    {12, 0x0007, 7},
    {13, 0x0004, 8},
    {14, 0x0007, 8},
    {15, 0x0018, 9},
    {16, 0x0017, 10},
    {17, 0x0018, 10},
    {18, 0x0008, 10},
    {19, 0x0067, 11},
    {20, 0x0068, 11},
    {21, 0x006c, 11},
    {22, 0x0037, 11},
    {23, 0x0028, 11},
    {24, 0x0017, 11},
    {25, 0x0018, 11},
    {26, 0x00ca, 12},
    {27, 0x00cb, 12},
    {28, 0x00cc, 12},
    {29, 0x00cd, 12},
    {30, 0x0068, 12},
    {31, 0x0069, 12},
    {32, 0x006a, 12},
    {33, 0x006b, 12},
    {34, 0x00d2, 12},
    {35, 0x00d3, 12},
    {36, 0x00d4, 12},
    {37, 0x00d5, 12},
    {38, 0x00d6, 12},
    {39, 0x00d7, 12},
    {40, 0x006c, 12},
    {41, 0x006d, 12},
    {42, 0x00da, 12},
    {43, 0x00db, 12},
    {44, 0x0054, 12},
    {45, 0x0055, 12},
    {46, 0x0056, 12},
    {47, 0x0057, 12},
    {48, 0x0064, 12},
    {49, 0x0065, 12},
    {50, 0x0052, 12},
    {51, 0x0053, 12},
    {52, 0x0024, 12},
    {53, 0x0037, 12},
    {54, 0x0038, 12},
    {55, 0x0027, 12},
    {56, 0x0028, 12},
    {57, 0x0058, 12},
    {58, 0x0059, 12},
    {59, 0x002b, 12},
    {60, 0x002c, 12},
    {61, 0x005a, 12},
    {62, 0x0066, 12},
    {63, 0x0067, 12},
    {64, 0x000f, 10},
    {128, 0x00c8, 12},
    {192, 0x00c9, 12},
    {256, 0x005b, 12},
    {320, 0x0033, 12},
    {384, 0x0034, 12},
    {448, 0x0035, 12},
    {512, 0x006c, 13},
    {576, 0x006d, 13},
    {640, 0x004a, 13},
    {704, 0x004b, 13},
    {768, 0x004c, 13},
    {832, 0x004d, 13},
    {896, 0x0072, 13},
    {960, 0x0073, 13},
    {1024, 0x0074, 13},
    {1088, 0x0075, 13},
    {1152, 0x0076, 13},
    {1216, 0x0077, 13},
    {1280, 0x0052, 13},
    {1344, 0x0053, 13},
    {1408, 0x0054, 13},
    {1472, 0x0055, 13},
    {1536, 0x005a, 13},
    {1600, 0x005b, 13},
    {1664, 0x0064, 13},
    {1728, 0x0065, 13},
};

constexpr RunCode kExtendedMakeup[] = {
    {1792, 0x0008, 11},
    {1856, 0x000c, 11},
    {1920, 0x000d, 11},
    {1984, 0x0012, 12},
    {2048, 0x0013, 12},
    {2112, 0x0014, 12},
    {2176, 0x0015, 12},
    {2240, 0x0016, 12},
    {2304, 0x0017, 12},
    {2368, 0x001c, 12},
    {2432, 0x001d, 12},
    {2496, 0x001e, 12},
    {2560, 0x001f, 12},
};

template <class Table>
void fill_encode(const Table& codes, Code* term, Code* makeup) {
  for (const RunCode& c : codes) {
    if (c.run < 64) {
      term[c.run] = {c.bits, c.length};
    } else {
      makeup[c.run / 64] = {c.bits, c.length};
    }
  }
}

EncodeTables build_encode_tables() {
  EncodeTables t{};
  fill_encode(kWhiteCodes, t.term[0], t.makeup[0]);
  fill_encode(kBlackCodes, t.term[1], t.makeup[1]);
  for (int colour = 0; colour < 2; ++colour) {
    fill_encode(kExtendedMakeup, t.term[colour], t.makeup[colour]);
  }
  return t;
}

// Places one code into the two-level tables of a colour.
void place(DecodeTables& t, int colour, int& blocks_used, uint32_t bits, int length,
           uint16_t value, uint8_t kind) {
  constexpr int kAll = kFirstBits + kSecondBits;
  uint32_t full = bits << (kAll - length);  // code left-aligned in 13 bits
  if (length <= kFirstBits) {
    uint32_t first = full >> kSecondBits;
    uint32_t span = 1u << (kFirstBits - length);
    for (uint32_t i = 0; i < span; ++i) t.first[colour][first + i] = {value, uint8_t(length), kind};
    return;
  }
  DecodeEntry& head = t.first[colour][full >> kSecondBits];
  if (head.kind != kSecondLevel) head = {uint16_t(blocks_used++), kFirstBits, kSecondLevel};
  DecodeEntry* block = &t.second[colour][head.value << kSecondBits];
  uint32_t low = full & ((1u << kSecondBits) - 1);
  uint32_t span = 1u << (kAll - length);
  for (uint32_t i = 0; i < span; ++i) block[low + i] = {value, uint8_t(length), kind};
}

template <class Table>
void place_all(DecodeTables& t, int colour, int& blocks, const Table& codes) {
  for (const RunCode& c : codes) {
    place(t, colour, blocks, c.bits, c.length, uint16_t(c.run),
          c.run < 64 ? kTerminating : kMakeup);
  }
}

DecodeTables build_decode_tables() {
  DecodeTables t{};
  for (int colour = 0; colour < 2; ++colour) {
    int blocks = 0;
    place_all(t, colour, blocks, colour ? kBlackCodes : kWhiteCodes);
    place_all(t, colour, blocks, kExtendedMakeup);
    place(t, colour, blocks, kEolBits, kEolLength, 0, kEol);
  }
  return t;
}

struct ModeTable {
  ModeEntry e[128];
};

ModeTable build_mode_table() {
  ModeTable t{};
  auto put = [&](uint32_t bits, int length, uint8_t mode, int8_t delta) {
    uint32_t first = bits << (7 - length);
    for (uint32_t i = 0; i < (1u << (7 - length)); ++i) t.e[first + i] = {mode, delta, uint8_t(length)};
  };
  put(kPassCode.bits, kPassCode.length, kModePass, 0);
  put(kHorizontalCode.bits, kHorizontalCode.length, kModeHorizontal, 0);
  for (int d = -3; d <= 3; ++d) {
    const Code& c = kVerticalCodes[d + 3];
    put(c.bits, c.length, kModeVertical, int8_t(d));
  }
  put(0x1, 7, kModeExtension, 0);
  return t;
}

}  // namespace

const EncodeTables& encode_tables() {
  static const EncodeTables t = build_encode_tables();
  return t;
}

const DecodeTables& decode_tables() {
  static const DecodeTables t = build_decode_tables();
  return t;
}

const ModeEntry* mode_table() {
  static const ModeTable t = build_mode_table();
  return t.e;
}

}  // namespace qz::fax
