// CCITT T.4 / T.6 code tables: the run-length codes of both colours (with
// the extended make-up codes shared by both) and the two-dimensional modes,
// and the lookup tables the decoder is built on.
#include "lib/image/engine/fax_codes.h"

namespace qz::fax {
namespace {

// Terminating codes go in the slot of their run and make-up codes in slot run / 64, so run 1728
// lands in slot 27 and run 2560 in slot 40, the last one the array has.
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

// The shared make-up codes are copied into both colours, so an encoder can index by colour alone.
// Make-up slot 0 gets no code and keeps length 0.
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
  // A white run of 2 (0x7, 4 bits) fills first-level entries 224 to 255, since the 5 bits after it
  // can be anything. A black run of 18 (0x8, 10 bits) gives full = 64, so it goes through
  // first-level entry 4 and fills entries 0 to 7 of that block.
  uint32_t full = bits << (kAll - length);  // code left-aligned in 13 bits
  if (length <= kFirstBits) {
    uint32_t first = full >> kSecondBits;
    uint32_t span = 1u << (kFirstBits - length);
    for (uint32_t i = 0; i < span; ++i) t.first[colour][first + i] = {value, uint8_t(length), kind};
    return;
  }
  DecodeEntry& head = t.first[colour][full >> kSecondBits];
  // The first long code with a given 9-bit prefix claims the next block; later codes with that
  // prefix share it.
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
    // EOL sits behind first-level entry 0, at entries 2 and 3 of its block.
    place(t, colour, blocks, kEolBits, kEolLength, 0, kEol);
  }
  return t;
}

struct ModeTable {
  ModeEntry e[128];
};

// Each code fills every 7-bit index that begins with it: horizontal (001) takes 16 to 31. Index 0
// is left zeroed, which reads as kModeInvalid.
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
