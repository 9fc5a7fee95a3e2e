#include "lib/image/model/row_turns.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "lib/base/memory.h"
#include "lib/base/errors.h"
#include "lib/base/test_hooks.h"
#include "lib/image/model/line_cursor.h"

namespace qz {
namespace {

// Spare bytes a grown block keeps behind the terminating zeros.
constexpr size_t kSpare = 5;

size_t block_capacity(const uint8_t* runs) {
  const long size = mem_block_size(runs);
  return size < 0 ? 0 : static_cast<size_t>(size);
}

// Moves the row into a block of at least `need` bytes (plus the spare).
// A tracked block grows in place of the old one and keeps its owner; an
// untracked one (not ours to free) is copied.
void grow_row(LineRecord* line, size_t need) {
  uint8_t* old = line->runs;
  const size_t used = row_end(old) + 2;
  uint8_t* grown = nullptr;
  if (mem_block_size(old) >= 0) {
    grown = static_cast<uint8_t*>(mem_realloc(old, need + kSpare));
    if (!grown) fatal_out_of_memory();
  } else {
    grown = static_cast<uint8_t*>(QZ_ALLOC(need + kSpare));
    std::memcpy(grown, old, used);
  }
  std::memset(grown + used, 0, need + kSpare - used);
  line->runs = grown;
}

// The row's end within a block of the given size (-1: not known).
size_t row_end_in(const uint8_t* runs, long block) {
  // The terminator is the first 0 after the first byte that does not
  // follow a 255 (a 0 after 255 ends a run of a multiple of 255 pixels).
  // Zeros are rare inside a row, so they are looked for with memchr, within
  // the block when its size is known.
  const uint8_t* p = runs + 1;
  if (block > 1) {
    const uint8_t* end = runs + block;
    while (p < end) {
      const auto* zero = static_cast<const uint8_t*>(std::memchr(p, 0, static_cast<size_t>(end - p)));
      if (!zero) break;
      if (zero[-1] != 255) return static_cast<size_t>(zero - runs);
      p = zero + 1;
    }
  }
  size_t i = 1;
  while (runs[i] != 0 || runs[i - 1] == 255) ++i;
  return i;
}

// Inverts a row whose end e is known and whose block has room for one
// byte more than the row holds.
void invert_row_at(LineRecord* line, size_t e) {
  uint8_t* p = line->runs;
  if (p[0] == 0) {
    if (e <= 1) return;  // width 0
    std::memmove(p, p + 1, e);
    p[e] = 0;
  } else {
    std::memmove(p + 1, p, e);
    p[0] = 0;
    p[e + 1] = 0;
    p[e + 2] = 0;
  }
  line_cursor_rewind(line);
}

// Rows in blocks of at least this many bytes are mirrored by reversing
// their bytes: for shorter ones the searches for the row's end and for
// the 255s cost more than the walk run by run.
constexpr long kBytesReversedFrom = 96;

// mirror_row by reversing the row's bytes in place: a run of one byte is
// the same reversed; one of several (k bytes of 255 and a last byte x)
// comes out as x and the 255s, and is put right by moving x behind them.
void mirror_row_bytes(LineRecord* line, long block) {
  uint8_t* p = line->runs;
  const size_t e = row_end_in(p, block);
  const bool starts_black = p[0] == 0;
  const size_t first = starts_black ? 1 : 0;
  if (e <= first) return;  // no runs
  const size_t body = e - first;
  // Every byte but a 255 ends a run.
  size_t long_bytes = 0;
  for (const uint8_t* q = p + first; (q = static_cast<const uint8_t*>(std::memchr(q, 255, p + e - q))); ++q) {
    ++long_bytes;
  }
  const size_t runs = body - long_bytes;
  // Run k is black when k is even for a row that starts black, odd for
  // one that starts white.
  const bool ends_black = ((runs - 1) % 2 == 0) == starts_black;
  if (!starts_black && ends_black && block_capacity(p) < e + 3) {
    grow_row(line, e + 3);
    p = line->runs;
  }
  std::reverse(p + first, p + e);
  if (long_bytes) {
    uint8_t* const end = p + e;
    for (uint8_t* q = p + first; (q = static_cast<uint8_t*>(std::memchr(q, 255, static_cast<size_t>(end - q))));) {
      uint8_t* const from = q;  // the 255s, after the run's last byte
      while (q < end && *q == 255) ++q;
      const uint8_t last = from[-1];
      from[-1] = 255;
      q[-1] = last;
    }
  }
  const size_t lead = ends_black ? 1 : 0;
  if (lead != first) std::memmove(p + lead, p + first, body);
  if (lead) p[0] = 0;
  p[lead + body] = 0;
  p[lead + body + 1] = 0;
  line_cursor_rewind(line);
}

}  // namespace

size_t row_end(const uint8_t* runs) { return row_end_in(runs, mem_block_size(runs)); }

void ensure_row_room(LineRecord* line, size_t extra) {
  if (!line->runs) return;
  const size_t need = row_end(line->runs) + 2 + extra;
  if (block_capacity(line->runs) < need) grow_row(line, need);
}

void ensure_bitmap_room(BitmapHeader* header, size_t extra) {
  if (!header->lines) return;
  for (uint32_t y = 0; y < header->height; ++y) ensure_row_room(&header->lines[y], extra);
}

void mirror_row(LineRecord* line) {
  uint8_t* p = line->runs;
  if (!p) return;
  const long block = mem_block_size(p);
  if (block >= kBytesReversedFrom && !test_hooks().mirror_run_by_run) {
    mirror_row_bytes(line, block);
    return;
  }
  const bool starts_black = p[0] == 0;
  const size_t first = starts_black ? 1 : 0;
  // The runs are read forwards and their bytes laid down from the back of
  // a work area, so the area ends up holding them in reverse order (each
  // run's own bytes staying in order).
  static std::vector<uint8_t> mirrored;
  const size_t room = block >= 0 ? static_cast<size_t>(block) : row_end(p) + 2;
  if (mirrored.size() < room) mirrored.resize(room);
  uint8_t* back = mirrored.data() + room;
  size_t i = first;
  size_t runs = 0;
  while (p[i] != 0) {
    size_t j = i;
    while (p[j] == 255) ++j;
    ++j;
    if (j - i == 1) {
      *--back = p[i];
    } else {
      back -= j - i;
      std::memcpy(back, p + i, j - i);
    }
    i = j;
    ++runs;
  }
  const size_t e = i;
  if (runs == 0) return;
  // Run k is black when k is even for a row that starts black, odd for
  // one that starts white.
  const bool ends_black = ((runs - 1) % 2 == 0) == starts_black;
  if (!starts_black && ends_black && block_capacity(p) < e + 3) {
    grow_row(line, e + 3);
    p = line->runs;
  }
  const size_t body = e - first;
  const size_t lead = ends_black ? 1 : 0;
  p[0] = 0;
  std::memcpy(p + lead, back, body);
  p[lead + body] = 0;
  p[lead + body + 1] = 0;
  line_cursor_rewind(line);
}

void invert_row(LineRecord* line) {
  uint8_t* p = line->runs;
  if (!p) return;
  const long block = mem_block_size(p);
  const size_t e = row_end_in(p, block);
  if (p[0] != 0 && (block < 0 || static_cast<size_t>(block) < e + 3)) grow_row(line, e + 3);
  invert_row_at(line, e);
}

void mirror_run_by_run_for_tests(bool on) { test_hooks().mirror_run_by_run = on; }

void invert_bitmap_rows(BitmapHeader* header) {
  if (!header->lines) return;
  // First every row's end, and room for the rows that gain a byte: the
  // only step that can fail. Then the inversion, which cannot.
  std::vector<size_t> ends(header->height);
  for (uint32_t y = 0; y < header->height; ++y) {
    LineRecord* line = &header->lines[y];
    const uint8_t* p = line->runs;
    if (!p) continue;
    const long block = mem_block_size(p);
    const size_t e = row_end_in(p, block);
    ends[y] = e;
    if (p[0] != 0 && (block < 0 || static_cast<size_t>(block) < e + 3)) grow_row(line, e + 3);
  }
  for (uint32_t y = 0; y < header->height; ++y) {
    if (header->lines[y].runs) invert_row_at(&header->lines[y], ends[y]);
  }
}

}  // namespace qz
