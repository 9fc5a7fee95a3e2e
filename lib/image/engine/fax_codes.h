// CCITT T.4 / T.6 codes: encoder tables indexed by run length and decoder
// lookup tables indexed by the next bits of the coded data.
#pragma once

#include <cstdint>

namespace qz::fax {

struct Code {
  uint16_t bits;   // right-aligned code bits
  uint8_t length;  // code length in bits
};

// The run-length codes themselves, from which the tables are built (here
// so that a decoder can build tables of its own at compile time): white
// and black codes by run, terminating (0..63) then make-up, and the
// extended make-up codes both colours share.
struct RunCode {
  int32_t run;
  uint16_t bits;
  uint8_t length;
};

inline constexpr RunCode kWhiteCodes[] = {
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

inline constexpr RunCode kBlackCodes[] = {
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

inline constexpr RunCode kExtendedMakeup[] = {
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

constexpr uint32_t kEolBits = 0x001;  // EOL: eleven 0 bits and a 1
constexpr int kEolLength = 12;

// Run-length codes by colour (0 white, 1 black): terminating codes for runs
// 0..63 and make-up codes for multiples of 64 (index run / 64, 1..40; the
// codes from 1792 on are shared by both colours).
struct EncodeTables {
  Code term[2][64];
  Code makeup[2][41];
};
const EncodeTables& encode_tables();

// Two-dimensional mode codes.
constexpr Code kPassCode{0x1, 4};
constexpr Code kHorizontalCode{0x1, 3};
// Vertical codes indexed by a1 - b1 + 3 (VL3 .. VR3).
constexpr Code kVerticalCodes[7] = {{0x2, 7}, {0x2, 6}, {0x2, 3}, {0x1, 1},
                                    {0x3, 3}, {0x3, 6}, {0x3, 7}};

// Decoder: a first-level table indexed by the next 9 bits and, for codes
// longer than 9 bits, a second-level table indexed by the 4 bits after them.
enum EntryKind : uint8_t { kInvalidCode = 0, kTerminating, kMakeup, kEol, kSecondLevel };
struct DecodeEntry {
  uint16_t value;  // run length, or the second-level block index
  uint8_t length;  // bits the code takes (counted from the code's first bit)
  uint8_t kind;
};
constexpr int kFirstBits = 9;
constexpr int kSecondBits = 4;
constexpr int kSecondBlocks = 16;

struct DecodeTables {
  DecodeEntry first[2][1 << kFirstBits];
  DecodeEntry second[2][kSecondBlocks << kSecondBits];
};
const DecodeTables& decode_tables();

// Two-dimensional modes by the next 7 bits.
enum Mode : uint8_t {
  kModeInvalid = 0,  // 0000000: EOL (or a bad code) follows
  kModePass,
  kModeHorizontal,
  kModeVertical,
  kModeExtension,  // 0000001: extension code, three more bits follow
};
struct ModeEntry {
  uint8_t mode;
  int8_t delta;  // a1 - b1 for vertical modes
  uint8_t length;
};
const ModeEntry* mode_table();  // 128 entries

}  // namespace qz::fax
