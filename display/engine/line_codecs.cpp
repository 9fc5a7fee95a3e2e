#include "display/engine/line_codecs.h"

#include <cstring>
#include <utility>
#include <vector>

#include "display/engine/codes.h"
#include "display/engine/test_hooks.h"
#include "lib/image/engine/fax_codes.h"

namespace qzd {
namespace {

// Lookup on 8-bit windows, built once from the T.4 code definitions: a
// code of up to 8 bits is found in the first table; a longer one through its
// first 8 bits in a second-level block indexed by the next 5 bits.
enum Kind : uint8_t { kNone = 0, kTerm, kMakeup, kSecond, kZeros };
struct Entry {
  uint16_t value;  // run, or second-level block
  uint8_t length;
  uint8_t kind;
};
constexpr int kSecondBits = 5;

struct RunTables {
  Entry first[2][256];
  Entry second[2][32][1 << kSecondBits];
  int blocks[2];
};

void add_code(RunTables& t, int colour, qz::fax::Code code, uint16_t run, Kind kind) {
  if (code.length == 0) return;
  if (code.length <= 8) {
    int spare = 8 - code.length;
    for (int s = 0; s < (1 << spare); ++s) t.first[colour][(code.bits << spare) | s] = {run, code.length, kind};
    return;
  }
  int rest = code.length - 8;
  int prefix = code.bits >> rest;
  Entry& e = t.first[colour][prefix];
  if (e.kind != kSecond) e = {static_cast<uint16_t>(t.blocks[colour]++), 8, kSecond};
  Entry* block = t.second[colour][e.value];
  int low = code.bits & ((1 << rest) - 1);
  int spare = kSecondBits - rest;
  for (int s = 0; s < (1 << spare); ++s) block[(low << spare) | s] = {run, code.length, kind};
}

__attribute__((noinline)) RunTables build_run_tables() {
  RunTables t;
  std::memset(&t, 0, sizeof t);
  const qz::fax::EncodeTables& enc = qz::fax::encode_tables();
  for (int c = 0; c < 2; ++c) {
    for (int run = 0; run < 64; ++run) add_code(t, c, enc.term[c][run], static_cast<uint16_t>(run), kTerm);
    for (int m = 1; m <= 40; ++m) add_code(t, c, enc.makeup[c][m], static_cast<uint16_t>(m * 64), kMakeup);
    t.first[c][0] = {0, 8, kZeros};  // end-of-line or fill
  }
  return t;
}

// (Built out of line, so that this check at each line's start inlines.)
inline const RunTables& run_tables() {
  static const RunTables tables = build_run_tables();
  return tables;
}

enum ModeKind : uint8_t { kModeNone = 0, kModePass, kModeHorizontal, kModeVertical, kModeEnd, kModeUncompressed };
struct ModeEntry {
  uint8_t kind;
  int8_t delta;
  uint8_t length;
};

struct ModeTable {
  ModeEntry e[256];
};

__attribute__((noinline)) ModeTable build_mode_table() {
  ModeTable t;
  std::memset(&t, 0, sizeof t);
  auto add = [&](qz::fax::Code code, ModeKind kind, int delta) {
    int spare = 8 - code.length;
    for (int s = 0; s < (1 << spare); ++s) {
      t.e[(code.bits << spare) | s] = {kind, static_cast<int8_t>(delta), code.length};
    }
  };
  add(qz::fax::kPassCode, kModePass, 0);
  add(qz::fax::kHorizontalCode, kModeHorizontal, 0);
  for (int i = 0; i < 7; ++i) add(qz::fax::kVerticalCodes[i], kModeVertical, i - 3);
  for (int w = 0; w <= 2; ++w) t.e[w] = {kModeEnd, 0, 0};  // seven zeros, or the extension prefix and 0
  t.e[3] = {kModeUncompressed, 0, 10};
  return t;
}

inline const ModeEntry* mode_tables() {
  static const ModeTable table = build_mode_table();
  return table.e;
}

// The bits from `bit` on, the first in the top bit of the word: at least
// 57 of them from eight bytes where eight remain, else the 24 of three
// bytes read one at a time (0 past the end).
inline uint32_t byte_at(const BitSource& in, uint64_t i) { return i < in.bytes ? in.data[i] : 0; }
inline uint64_t peek_word(const BitSource& in, uint64_t bit) {
  const uint64_t i = bit >> 3;
  uint64_t word;
  if (!in.bytewise && i < in.bytes && in.bytes - i >= 8) {
    std::memcpy(&word, in.data + i, 8);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    word = __builtin_bswap64(word);
#endif
  } else {
    word = uint64_t{byte_at(in, i)} << 56 | uint64_t{byte_at(in, i + 1)} << 48 | uint64_t{byte_at(in, i + 2)} << 40;
  }
  return word << (bit & 7);
}
inline uint32_t peek8(const BitSource& in, uint64_t bit) { return static_cast<uint32_t>(peek_word(in, bit) >> 56); }
inline uint32_t peek16(const BitSource& in, uint64_t bit) { return static_cast<uint32_t>(peek_word(in, bit) >> 48); }
inline bool past_end(const BitSource& in, uint64_t bit) { return bit > static_cast<uint64_t>(in.bytes) * 8; }

// The codes of a line read through a window of the stream kept in a
// register: the bits from a byte on, loaded again only once a code could
// reach past the bits it holds (every few codes where eight bytes remain,
// at each code near the end or when reading byte by byte).
class CodeReader {
 public:
  CodeReader(const BitSource& in, uint64_t start) : bit(start), in_(in) {}
  uint64_t bit;  // the next code's first bit

  uint32_t peek8() { return static_cast<uint32_t>(window() >> 56); }
  uint32_t peek16() { return static_cast<uint32_t>(window() >> 48); }
  bool past_end() const { return qzd::past_end(in_, bit); }

 private:
  // The bits from `bit` on, at least 16 of them, the first in the top bit.
  uint64_t window() {
    if (bit - base_ + 16 > valid_) {
      base_ = bit & ~uint64_t{7};
      const uint64_t i = base_ >> 3;
      valid_ = !in_.bytewise && i < in_.bytes && in_.bytes - i >= 8 ? 64 : 0;
      word_ = peek_word(in_, base_);
    }
    return word_ << (bit - base_);
  }
  const BitSource& in_;
  uint64_t base_ = 0;   // the window's first bit (a byte's first)
  uint64_t valid_ = 0;  // bits of the window that are the stream's (0: load at each code)
  uint64_t word_ = 0;
};

// One run of the given colour with its make-ups; -1 on a bad code.
int32_t read_run(CodeReader& in, int colour) {
  const RunTables& t = run_tables();
  int32_t run = 0;
  for (;;) {
    uint32_t w = in.peek16();
    Entry e = t.first[colour][w >> 8];
    if (e.kind == kSecond) e = t.second[colour][e.value][(w >> (8 - kSecondBits)) & ((1 << kSecondBits) - 1)];
    if (e.kind != kTerm && e.kind != kMakeup) return -1;
    in.bit += e.length;
    if (in.past_end()) return -1;
    run += e.value;
    if (e.kind == kTerm) return run;
    if (run > (1 << 28)) return -1;
  }
}

// Appends a change below the width; a change at the last one's place
// cancels it (a run of length 0 between them).
inline void put_change(int32_t* changes, int32_t* n, int32_t at, int32_t width) {
  if (at >= width) return;
  if (*n > kChangeListLead && changes[*n - 1] == at) {
    --*n;
    return;
  }
  changes[(*n)++] = at;
}

inline int32_t finish(int32_t* changes, int32_t n, int32_t width) {
  changes[n++] = width;
  changes[n++] = width;
  changes[n++] = width;
  changes[n++] = width;
  changes[n++] = width + 1;
  changes[n++] = width + 1;
  return n;
}

}  // namespace

int packbits_decode(const uint8_t* source, size_t source_bytes, uint8_t* to, size_t wanted, size_t* used) {
  size_t at = 0, got = 0;
  auto next = [&]() -> uint8_t { return at < source_bytes ? source[at++] : (++at, 0); };
  while (got < wanted) {
    uint8_t n = next();
    if (n < 128) {
      size_t count = size_t{n} + 1;
      if (count > wanted - got) {
        if (used) *used = at;
        return kDecompressionError;
      }
      if (at + count <= source_bytes) {
        std::memcpy(to + got, source + at, count);
        at += count;
        got += count;
      } else {
        for (size_t i = 0; i < count; ++i) to[got++] = next();
      }
    } else if (n > 128) {
      size_t count = 257 - size_t{n};
      if (count > wanted - got) {
        if (used) *used = at;
        return kDecompressionError;
      }
      std::memset(to + got, next(), count);
      got += count;
    }
  }
  if (used) *used = at;
  return kOk;
}

int32_t packed_to_changes(const uint8_t* packed, int32_t width, int32_t* changes) {
  // For a byte that differs from the carried colour: the first bit that
  // differs is found by counting leading zeros of byte ^ carried.
  int32_t n = 0;
  changes[n++] = 0;
  changes[n++] = 0;
  int32_t bytes = (width + 7) / 8;
  uint32_t carried = 0;  // 0x00 white, 0xFF black
  for (int32_t i = 0; i < bytes; ++i) {
    uint32_t b = packed[i];
    while (b != carried) {
      uint32_t diff = b ^ carried;
      int bitpos = __builtin_clz(diff) - 24;  // first differing bit, 0 = most significant
      int32_t at = i * 8 + bitpos;
      if (at >= width) break;
      changes[n++] = at;
      carried ^= 0xFF;
      // Bits before and at the change now agree with the carried colour.
      uint32_t mask = 0xFFu >> bitpos;
      b = (b & mask) | (carried & ~mask & 0xFF);
    }
  }
  changes[n++] = width;
  changes[n++] = width;
  changes[n++] = width + 1;
  return n;
}

constexpr uint64_t kAllBlack = ~uint64_t{0};

void changes_to_packed(const int32_t* changes, int32_t count, int32_t width, uint8_t* packed) {
  int32_t bytes = (width + 7) / 8;
  std::memset(packed, 0, static_cast<size_t>(bytes));
  for (int32_t i = kChangeListLead; i + 1 < count; i += 2) {
    int32_t from = changes[i], to = changes[i + 1];
    if (from >= width) break;
    if (to > width) to = width;
    if (to <= from) continue;
    // Black from `from` up to `to`: a first and a last partial byte and
    // whole bytes between.
    int32_t a = from >> 3, b = (to - 1) >> 3;
    uint8_t head = static_cast<uint8_t>(0xFF >> (from & 7));
    uint8_t tail = static_cast<uint8_t>(0xFF << (7 - ((to - 1) & 7)));
    if (a == b) {
      packed[a] |= head & tail;
    } else {
      packed[a] |= head;
      // Whole bytes eight at a time: most runs of a page are short, and a
      // call to memset for each costs more than the bytes.
      uint8_t* p = packed + a + 1;
      int32_t whole = b - a - 1;
      for (; whole >= 8; whole -= 8, p += 8) std::memcpy(p, &kAllBlack, 8);
      for (; whole > 0; --whole) *p++ = 0xFF;
      packed[b] |= tail;
    }
  }
}

int32_t white_changes(int32_t width, int32_t* changes) {
  changes[0] = 0;
  changes[1] = 0;
  return finish(changes, kChangeListLead, width);
}

bool decode_line_1d(const BitSource& in, int32_t* changes, int32_t width, uint64_t* bit, int32_t* count) {
  int32_t n = kChangeListLead;
  changes[0] = changes[1] = 0;
  int32_t pos = 0;
  int colour = 0;
  bool broken = false;
  CodeReader rd(in, *bit);
  while (pos < width) {
    int32_t run = read_run(rd, colour);
    if (run < 0 || run > width - pos) {
      broken = true;
      break;
    }
    pos += run;
    put_change(changes, &n, pos, width);
    colour ^= 1;
  }
  *bit = rd.bit;
  *count = finish(changes, n, width);
  return broken;
}

namespace {

// Uncompressed mode from its entry code on (0000001111, then pixel
// patterns up to an exit code), from `*pos` of the line; `*pos` and
// `*colour` follow the pixels read.
enum class Uncompressed { kBroken, kLineEnded, kGoOn };
Uncompressed read_uncompressed(CodeReader& rd, int32_t* changes, int32_t* n, int* colour, int32_t width,
                               int32_t* at) {
  if ((rd.peek16() >> 6) != 0xF) return Uncompressed::kBroken;
  rd.bit += 10;
  int32_t pos = *at;
  int c = *colour;
  bool done = false;
  bool broken = false;
  while (!done) {
    uint32_t w = rd.peek16();
    int zeros = w == 0 ? 16 : __builtin_clz(w) - 16;
    if (zeros < 5) {  // zeros white pixels then one black
      if (pos + zeros + 1 > width) { broken = true; break; }
      if (c) { put_change(changes, n, pos, width); c = 0; }
      pos += zeros;
      put_change(changes, n, pos, width);
      c = 1;
      pos += 1;
      rd.bit += zeros + 1;
    } else if (zeros == 5) {  // five white pixels
      if (pos + 5 > width) { broken = true; break; }
      if (c) { put_change(changes, n, pos, width); c = 0; }
      pos += 5;
      rd.bit += 6;
    } else if (zeros <= 10) {  // exit: zeros - 6 white pixels, then the next colour
      int whites = zeros - 6;
      if (pos + whites > width) { broken = true; break; }
      if (whites && c) { put_change(changes, n, pos, width); c = 0; }
      pos += whites;
      rd.bit += zeros + 1;
      int next = (rd.peek8() >> 7) & 1;
      rd.bit += 1;
      if (next != c) { put_change(changes, n, pos, width); c = next; }
      done = true;
    } else {
      broken = true;
      break;
    }
    if (rd.past_end()) { broken = true; break; }
  }
  *colour = c;
  *at = pos;
  if (broken) return Uncompressed::kBroken;
  return pos >= width ? Uncompressed::kLineEnded : Uncompressed::kGoOn;
}

// The two-dimensional line read one code at a time through CodeReader: the
// decoder before the register window, kept for the tests (and for sources
// read byte by byte).
bool decode_line_2d_plain(const BitSource& in, int32_t* changes, const int32_t* reference, int32_t width,
                          uint64_t* bit, int32_t* count) {
  const ModeEntry* modes = mode_tables();
  int32_t n = kChangeListLead;
  changes[0] = changes[1] = 0;
  int32_t a0 = -1;  // before the first pixel
  int colour = 0;
  int32_t r = kChangeListLead;  // index into the reference's changes
  bool broken = false;
  CodeReader rd(in, *bit);
  while (a0 < width) {
    // b1: the first reference change right of a0 to the colour opposite
    // a0's; changes at even offsets turn white to black.
    while (r > kChangeListLead && reference[r - 1] > a0) --r;
    while (reference[r] <= a0 && reference[r] < width) ++r;
    if (((r - kChangeListLead) & 1) != colour) ++r;
    int32_t b1 = reference[r];
    int32_t b2 = reference[r + 1];
    if (b1 > width) b1 = width;
    if (b2 > width) b2 = width;
    ModeEntry m = modes[rd.peek8()];
    if (m.kind == kModeNone || m.kind == kModeEnd) {
      broken = true;
      break;
    }
    int32_t start = a0 < 0 ? 0 : a0;
    if (m.kind == kModePass) {
      rd.bit += m.length;
      a0 = b2;
    } else if (m.kind == kModeVertical) {
      rd.bit += m.length;
      int32_t a1 = b1 + m.delta;
      if (a1 < start || a1 > width) {
        broken = true;
        break;
      }
      put_change(changes, &n, a1, width);
      a0 = a1;
      colour ^= 1;
    } else if (m.kind == kModeHorizontal) {
      rd.bit += m.length;
      int32_t r1 = read_run(rd, colour);
      int32_t r2 = r1 < 0 ? -1 : read_run(rd, colour ^ 1);
      if (r1 < 0 || r2 < 0 || r1 > width - start || r2 > width - start - r1) {
        broken = true;
        break;
      }
      put_change(changes, &n, start + r1, width);
      put_change(changes, &n, start + r1 + r2, width);
      a0 = start + r1 + r2;
    } else {
      int32_t pos = start;
      // (Through copies, so that the line's count and colour stay in
      // registers.)
      int32_t u_n = n;
      int u_colour = colour;
      Uncompressed u = read_uncompressed(rd, changes, &u_n, &u_colour, width, &pos);
      n = u_n;
      colour = u_colour;
      if (u == Uncompressed::kBroken) {
        broken = true;
        break;
      }
      a0 = pos;
      if (u == Uncompressed::kLineEnded) break;
    }
    if (rd.past_end()) {
      broken = true;
      break;
    }
  }
  *bit = rd.bit;
  *count = finish(changes, n, width);
  return broken;
}

// The two-dimensional line with the stream's bits kept in a register
// window: `w` holds them from the next code on, the first in the top bit,
// and `avail` counts how many of its bits are the stream's (the data, then
// the zeros past its end). It is loaded again only when a code could need
// more: at a mode code when fewer than 8 remain (the table's index; a mode
// code takes at most 7 of them: reloading only then, not every few codes,
// leaves the branch that decides it mostly untaken), at a run code when
// fewer than 13.
// The runs of a horizontal mode are read inline, one table lookup a code
// (two for the long ones). b1 is not searched for afresh after each code
// but moved from where it was by what the code did. Gives what
// decode_line_2d_plain gives, bit position and all, for a reference whose
// changes rise below the width (as every list made here does): only run
// codes can end past the data (every mode code ends in a 1 bit, which the
// zeros past the end cannot supply), so the end check is made after run
// codes alone.
bool decode_line_2d_registers(const BitSource& in, int32_t* changes, const int32_t* reference, int32_t width,
                              uint64_t* bit, int32_t* count) {
  // A white line under a white one is a single V0 code (a 1 bit): the
  // commonest line of a page of text, and most of the lines of its
  // margin tiles, taken here without setting up the window.
  if (reference[kChangeListLead] >= width) {
    const uint64_t i = *bit >> 3;
    if (i < in.bytes && (in.data[i] & (0x80u >> (*bit & 7))) != 0) {
      changes[0] = changes[1] = 0;
      *bit += 1;
      *count = finish(changes, kChangeListLead, width);
      return false;
    }
  }
  const ModeEntry* const modes = mode_tables();
  const RunTables& t = run_tables();
  const uint8_t* const data = in.data;
  const size_t bytes = in.bytes;
  const uint64_t total = static_cast<uint64_t>(bytes) * 8;
  uint64_t w = 0;
  int avail = 0;     // bits of w that are the stream's
  uint64_t end = 0;  // the stream position just past w's last bit
  int tail = 0;      // a code that leaves fewer than `tail` bits in w ended past the data
  auto load = [&](uint64_t at) __attribute__((always_inline)) {
    const uint64_t i = at >> 3;
    uint64_t word;
    if (i < bytes && bytes - i >= 8) {
      std::memcpy(&word, data + i, 8);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
      word = __builtin_bswap64(word);
#endif
    } else if (i < bytes && bytes >= 8) {
      // Within the last eight bytes: those eight, moved up past the bytes
      // before i (zeros come in from the right). A short tile's lines are
      // mostly here, and a loop over the bytes costs more than the line.
      std::memcpy(&word, data + bytes - 8, 8);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
      word = __builtin_bswap64(word);
#endif
      word <<= 8 * (i + 8 - bytes);
    } else {
      word = 0;
      for (uint64_t k = 0; k < 8; ++k) word = word << 8 | (i + k < bytes ? data[i + k] : 0);
    }
    w = word << (at & 7);
    avail = 64 - static_cast<int>(at & 7);
    end = i * 8 + 64;
    tail = end <= total ? 0 : end - total > 64 ? 65 : static_cast<int>(end - total);
  };
  auto take = [&](int bits) __attribute__((always_inline)) {
    w <<= bits;
    avail -= bits;
  };
  // One run of the colour with its make-ups; -1 on a bad code or a code
  // ending past the data.
  auto run_of = [&](int colour) __attribute__((always_inline)) -> int32_t {
    const Entry* first = t.first[colour];
    int32_t run = 0;
    for (;;) {
      if (avail < 13) load(end - static_cast<uint64_t>(avail));
      Entry e = first[w >> 56];
      if (e.kind == kSecond) e = t.second[colour][e.value][(w >> (64 - 8 - kSecondBits)) & ((1 << kSecondBits) - 1)];
      if (e.kind != kTerm && e.kind != kMakeup) return -1;
      take(e.length);
      if (avail < tail) return -1;
      run += e.value;
      if (e.kind == kTerm) return run;
      if (run > (1 << 28)) return -1;
    }
  };
  // The changes go to `out`, the list's next entry. Entry 1 holds -1 while
  // the line is read (0 again at its end), so that a change at 0 as the
  // line's first is never taken for one at the last change's place.
  int32_t* out = changes + kChangeListLead;
  changes[0] = 0;
  changes[1] = -1;
  auto put = [&](int32_t at) __attribute__((always_inline)) {
    if (at >= width) return;
    if (out[-1] == at) {
      --out;
      return;
    }
    *out++ = at;
  };

  // a0 starts at 0, not before the first pixel as in the code-by-code
  // decoder: the two differ only in where that decoder's search looks for
  // the first b1, and here the first b1 is the reference's first change,
  // as there.
  int32_t a0 = 0;
  int32_t r = kChangeListLead;  // index into the reference's changes
  // b1 is reference[r] (at most the width), b2 the one after it: the first
  // reference change right of a0 to the colour opposite a0's, that is the
  // first entry right of a0 at an offset of a0's colour's parity (the
  // reference's changes rise below the width, then its sentinels), so that
  // r's parity is a0's colour. After a code whose a0 follows from b1 it is
  // found from where it was (see below); after uncompressed mode by the
  // code-by-code decoder's search.
  auto search = [&](int colour) __attribute__((always_inline)) {
    while (r > kChangeListLead && reference[r - 1] > a0) --r;
    while (reference[r] <= a0 && reference[r] < width) ++r;
    if (((r - kChangeListLead) & 1) != colour) ++r;
  };
  // Past a0 at the same offset parity: the next entry of the parity that
  // lies right of a0 (none to the left of r can).
  auto skip_to_a0 = [&]() __attribute__((always_inline)) {
    while (reference[r] <= a0 && reference[r] < width) r += 2;
  };

  load(*bit);
  bool broken = false;
  while (a0 < width) {
    if (avail < 8) load(end - static_cast<uint64_t>(avail));
    const ModeEntry m = modes[w >> 56];
    if (m.kind == kModeVertical) {
      const int32_t b1 = reference[r] < width ? reference[r] : width;
      const int32_t a1 = b1 + m.delta;
      take(m.length);
      if (static_cast<uint32_t>(a1 - a0) > static_cast<uint32_t>(width - a0)) {
        broken = true;
        break;
      }
      put(a1);
      a0 = a1;
      // The new b1 is at the other parity. Left of r only r - 1 can lie
      // right of a1, after a VL code (r - 2 lies at or left of the old a0,
      // r - 3 left of that); else r + 1 lies right of b1, so of a1 after VL
      // and V0, and only a VR code may need more.
      if (m.delta < 0 && r > kChangeListLead && reference[r - 1] > a1) {
        --r;
      } else {
        ++r;
        if (m.delta > 0) skip_to_a0();
      }
    } else if (m.kind == kModePass) {
      take(m.length);
      a0 = reference[r + 1] < width ? reference[r + 1] : width;
      r += 2;  // the same parity, the entry after b2 (if b2 was the width, the line ends)
    } else if (m.kind == kModeHorizontal) {
      take(m.length);
      const int colour = (r - kChangeListLead) & 1;
      const int32_t r1 = run_of(colour);
      const int32_t r2 = r1 < 0 ? -1 : run_of(colour ^ 1);
      if (r1 < 0 || r2 < 0 || r1 > width - a0 || r2 > width - a0 - r1) {
        broken = true;
        break;
      }
      put(a0 + r1);
      put(a0 + r1 + r2);
      a0 += r1 + r2;
      skip_to_a0();
    } else if (m.kind == kModeUncompressed) {
      CodeReader rd(in, end - static_cast<uint64_t>(avail));
      int32_t pos = a0;
      int32_t u_n = static_cast<int32_t>(out - changes);
      int u_colour = (r - kChangeListLead) & 1;
      const Uncompressed u = read_uncompressed(rd, changes, &u_n, &u_colour, width, &pos);
      out = changes + u_n;
      load(rd.bit);
      if (u == Uncompressed::kBroken) {
        broken = true;
        break;
      }
      a0 = pos;
      if (u == Uncompressed::kLineEnded) break;
      if (rd.past_end()) {
        broken = true;
        break;
      }
      search(u_colour);
    } else {
      broken = true;  // end of line, end of the data, or no code
      break;
    }
  }
  changes[1] = 0;
  const int32_t n = static_cast<int32_t>(out - changes);
  *bit = end - static_cast<uint64_t>(avail);
  *count = finish(changes, n, width);
  return broken;
}

}  // namespace

bool decode_line_2d(const BitSource& in, int32_t* changes, const int32_t* reference, int32_t width, uint64_t* bit,
                    int32_t* count) {
  if (in.bytewise || test_hooks::plain_fax_lines_forced()) {
    return decode_line_2d_plain(in, changes, reference, width, bit, count);
  }
  return decode_line_2d_registers(in, changes, reference, width, bit, count);
}

bool skip_past_eol(const BitSource& in, uint64_t* bit) {
  uint64_t end = static_cast<uint64_t>(in.bytes) * 8;
  int zeros = 0;
  for (uint64_t b = *bit; b < end; ++b) {
    // Whole zero bytes at once.
    if ((b & 7) == 0 && zeros >= 0 && in.data[b >> 3] == 0 && b + 8 <= end) {
      zeros += 8;
      b += 7;
      continue;
    }
    int v = (in.data[b >> 3] >> (7 - (b & 7))) & 1;
    if (v) {
      if (zeros >= 11) {
        *bit = b + 1;
        return true;
      }
      zeros = 0;
    } else {
      ++zeros;
    }
  }
  *bit = end;
  return false;
}

int decode_fax_strip(int compression, const BitSource& in, int32_t width, int32_t rows, uint8_t* out,
                     size_t row_bytes) {
  bool after_eol = false;
  if (width < 1 || rows < 0) return kBadImageSize;
  std::vector<int32_t> a(change_list_capacity(width)), b(change_list_capacity(width));
  int32_t* line = a.data();
  int32_t* ref = b.data();
  int32_t ref_count = white_changes(width, ref);
  uint64_t bit = 0;
  for (int32_t y = 0; y < rows; ++y) {
    int32_t count = 0;
    bool broken;
    if (compression == kCompG4) {
      broken = decode_line_2d(in, line, ref, width, &bit, &count);
      if (broken) return kDecompressionError;
    } else if (compression == kCompMH) {
      bit = (bit + 7) & ~uint64_t{7};
      broken = decode_line_1d(in, line, width, &bit, &count);
      if (broken) return kDecompressionError;
    } else {
      // G3: an end-of-line code (with any fill before it) may start the
      // line; the two-dimensional coding has a tag bit after it.
      if (!after_eol) {
        uint32_t w = peek16(in, bit);
        int zeros = w == 0 ? 16 : __builtin_clz(w) - 16;
        if (zeros >= 11) {
          if (!skip_past_eol(in, &bit)) return kDecompressionError;
          after_eol = true;
        }
      }
      bool two_d = false;
      if (after_eol && compression == kCompG3TwoD) {
        two_d = ((peek8(in, bit) >> 7) & 1) == 0;
        ++bit;
      }
      broken = two_d ? decode_line_2d(in, line, ref, width, &bit, &count) : decode_line_1d(in, line, width, &bit, &count);
      after_eol = false;
      if (broken) {
        // Keep what was decoded and take up again after the next end of line.
        if (!skip_past_eol(in, &bit)) return kDecompressionError;
        after_eol = true;
      }
    }
    changes_to_packed(line, count, width, out + static_cast<size_t>(y) * row_bytes);
    std::swap(line, ref);
    ref_count = count;
  }
  (void)ref_count;
  return kOk;
}

void invert_row(uint8_t* row, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) row[i] = static_cast<uint8_t>(~row[i]);
}

}  // namespace qzd
