// The input window of the line decoders: a byte window over an image's coded
// data, refilled from the next unread byte. The coded data lies at one file
// offset, or in a table of segments whose contents together form it.
#pragma once

#include <cstdint>
#include <vector>

#include "display/engine/frame.h"

namespace qzd {

struct Segment {
  int64_t offset;   // file offset
  uint32_t length;  // bytes
};

// Where the coded data lies and what is known of its end.
struct CodedData {
  int64_t offset = 0;             // file offset of the data when there are no segments
  std::vector<Segment> segments;  // else the data, in order
  int64_t expected = -1;          // coded bytes still expected, -1 unknown
  int64_t length = -1;            // the data length, -1 while not recorded
  bool ended = false;             // a read came back short: the end of the data was met
  bool complement_first = false;  // the first segment is stored complemented (file type 5112)
  bool inverted = false;          // every byte read is complemented
};

constexpr int64_t kMaxWindowBits = 2147483632;

struct InputWindow {
  std::vector<uint8_t> bytes;  // its size is the window's capacity
  int64_t position = 0;        // coded-data position of bytes[0]
  uint32_t length = 0;         // bytes held
  uint32_t read = 0;           // whole bytes consumed
  uint32_t bit = 0;            // bits consumed past `read`
  int64_t bits = 0;            // bits available (held bytes x 8, capped)

  explicit InputWindow(uint32_t capacity = 8192) : bytes(capacity, 0) {}
  // Unread bits from the read position.
  int64_t bits_left() const { return int64_t(length - read) * 8 - bit; }
};

// Refills the window for a decoder that wants `bits_wanted` bits from the
// read position: drops the consumed bytes, then reads when fewer bytes than
// wanted are held. Reads keep to 4096-byte steps of the file where they
// can. Once the end of the data was met, the window is taken as full and
// its bytes past the data read as zero; a window that starts past the
// recorded data length is 11037. Any code of the file layer is passed on.
int refill_input(Context& cx, void* file, CodedData& data, InputWindow& w, uint64_t bits_wanted);

// Reads a whole strip or tile of `bytes` coded bytes into a window of that
// size, from its start: w.bytes[0 .. w.length) hold what the data has.
int read_whole(Context& cx, void* file, CodedData& data, InputWindow& w, uint64_t bytes);

// Reads up to `count` bytes at position `at` of the coded data (segments
// followed while each read comes back whole); complements as `data` says.
int read_coded(Context& cx, void* file, const CodedData& data, int64_t at, uint8_t* to, uint32_t count,
               uint32_t* got);

}  // namespace qzd
