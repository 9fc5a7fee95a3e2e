#include "lib/image/engine/transitions.h"

#include <bit>
#include <cstring>

#include "lib/base/bit_io.h"

namespace qz::fax {

uint32_t runs_to_transitions(const uint8_t* runs, uint32_t width, uint32_t* out) {
  if (!runs || width == 0) return 0;
  uint32_t n = 0;
  uint32_t pos = 0;
  bool first = true;
  bool black = false;  // colour of the run being read
  const uint8_t* p = runs;
  for (;;) {
    uint32_t len = 0;
    uint8_t b = *p++;
    if (b == 0 && !first) break;  // terminator
    while (b == 255) {
      len += 255;
      b = *p++;
    }
    len += b;
    first = false;
    pos += len;
    if (pos >= width) {
      // Clip: the row ends inside (or at the end of) this run.
      return n;
    }
    if (len > 0 || n == 0) {
      out[n++] = pos;
    } else if (n > 0) {
      // A zero-length run inside the row cancels the change before it.
      --n;
    }
    black = !black;
  }
  // The runs fell short of the width: the rest of the row is white. After a
  // white run the last change recorded turns black at its end; drop it
  // rather than close it with a second change at the same place.
  if (black && n > 0) --n;
  return n;
}

uint32_t packed_to_transitions(const uint8_t* row, uint32_t width, uint32_t* out) {
  uint32_t n = 0;
  uint64_t colour = 0;  // all ones while inside a black run
  uint32_t whole = width / 64;
  uint32_t base = 0;
  auto scan = [&](uint64_t w, uint32_t limit) {
    uint64_t x = w ^ colour;
    uint32_t done = 0;  // bits of the word already passed
    while (x) {
      uint32_t k = uint32_t(std::countl_zero(x));
      if (k >= limit) return;
      out[n++] = base + k;
      colour = ~colour;
      done = k + 1;
      x = done >= 64 ? 0 : ((w ^ colour) & (~0ull >> done));
    }
  };
  for (uint32_t i = 0; i < whole; ++i, base += 64) scan(load_be64(row + size_t(i) * 8), 64);
  uint32_t rest = width - base;
  if (rest) {
    uint8_t tail[8] = {};
    std::memcpy(tail, row + size_t(whole) * 8, (rest + 7) / 8);
    scan(load_be64(tail), rest);
  }
  return n;
}

void transitions_to_packed(const uint32_t* t, uint32_t n, uint32_t width, uint8_t* row) {
  size_t bytes = (size_t(width) + 7) / 8;
  std::memset(row, 0, bytes);
  for (uint32_t i = 0; i < n; i += 2) {
    uint32_t a = t[i];
    uint32_t b = i + 1 < n ? t[i + 1] : width;
    if (b > width) b = width;
    if (a >= b) continue;
    uint32_t fa = a >> 3, fb = b >> 3;
    uint8_t head = uint8_t(0xFF >> (a & 7));
    uint8_t tailmask = uint8_t(0xFF00 >> (b & 7));
    if (fa == fb) {
      row[fa] |= head & tailmask;
      continue;
    }
    row[fa] |= head;
    if (fb > fa + 1) std::memset(row + fa + 1, 0xFF, fb - fa - 1);
    if (b & 7) row[fb] |= tailmask;
  }
}

size_t transitions_to_runs(const uint32_t* t, uint32_t n, uint32_t width, uint8_t* out) {
  uint8_t* p = out;
  uint32_t prev = 0;
  auto put = [&p](uint32_t len) {
    while (len >= 255) {
      *p++ = 255;
      len -= 255;
    }
    *p++ = uint8_t(len);
  };
  for (uint32_t i = 0; i < n; ++i) {
    put(t[i] - prev);
    prev = t[i];
  }
  if (width > prev || n == 0) put(width - prev);
  *p++ = 0;
  *p++ = 0;
  return size_t(p - out);
}

uint32_t invert_transitions(uint32_t* t, uint32_t n) {
  if (n > 0 && t[0] == 0) {
    std::memmove(t, t + 1, size_t(n - 1) * sizeof *t);
    return n - 1;
  }
  std::memmove(t + 1, t, size_t(n) * sizeof *t);
  t[0] = 0;
  return n + 1;
}

}  // namespace qz::fax
