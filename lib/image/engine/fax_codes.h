// CCITT T.4 / T.6 codes: encoder tables indexed by run length and decoder
// lookup tables indexed by the next bits of the coded data.
#pragma once

#include <cstdint>

namespace qz::fax {

struct Code {
  uint16_t bits;   // right-aligned code bits
  uint8_t length;  // code length in bits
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
