#include "lib/image/model/line_edit.h"

#include <cstring>

#include "lib/base/memory.h"
#include "lib/image/model/line_cursor.h"
#include "lib/image/model/run_bytes.h"

namespace qz {
namespace {

// Reads the run that starts at p; p ends on the run's last byte.
uint32_t read_run_at(uint8_t*& p) {
  uint32_t total = 0;
  while (*p == 255) {
    total += 255;
    ++p;
  }
  return total + *p;
}

// Bytes from p (the first byte of a run, or the terminator) up to the
// row's terminator, which is the first 0 that begins a run.
size_t bytes_to_terminator(const uint8_t* p) {
  size_t i = 0;
  while (p[i] != 0) {
    while (p[i] == 255) ++i;  // a long run goes on in the next byte
    ++i;                      // the byte that ends the run
  }
  return i;
}

}  // namespace

int line_absorb_next(LineRecord* line) {
  if (!line->runs || line->at_end || !line->cur) return -1;
  uint8_t* cur = line->cur;
  if (cur[1] == 0) return -1;
  uint8_t* first = cur;
  while (first > line->runs && first[-1] == 255) --first;
  uint32_t a = *cur + static_cast<uint32_t>(cur - first) * 255;
  uint8_t* p = cur + 1;
  const uint32_t b = read_run_at(p);
  if (p[1] == 0) {
    // The next run was the last: the row ends after the grown run.
    uint8_t* out = put_run(first, a + b);
    line->cur = out - 1;
    out[0] = 0;
    out[1] = 0;
    line->len += b;
    line->pos += b;
    line->at_end = 1;
    return -1;
  }
  ++p;
  const uint32_t c = read_run_at(p);
  uint8_t* rest = p + 1;
  const size_t rest_bytes = bytes_to_terminator(rest);
  uint8_t* out = put_run(first, a + b + c);
  line->cur = out - 1;
  std::memmove(out, rest, rest_bytes);
  out[rest_bytes] = 0;
  out[rest_bytes + 1] = 0;
  line->len += b + c;
  line->pos += b + c;
  return 0;
}

uint32_t line_find_span(LineRecord* line, uint32_t n, uint8_t mask, uint32_t gap) {
  if (line->at_end) return 0;
  const LineRecord start = *line;
  for (;;) {
    while (!(line->colour & mask)) {
      line_cursor_next(line);
      if (line->at_end) {
        *line = start;
        return 0;
      }
    }
    const LineRecord span_start = *line;
    uint64_t span = line->len;
    bool ended = false;
    for (;;) {
      line_cursor_next(line);
      if (line->at_end) {
        ended = true;
        break;
      }
      if (line->len > gap) break;
      const uint32_t between = line->len;
      line_cursor_next(line);
      if (line->at_end) {
        ended = true;
        break;
      }
      span += between + line->len;
    }
    if (span >= n) {
      *line = span_start;
      return static_cast<uint32_t>(span);
    }
    if (ended) {
      *line = start;
      return 0;
    }
  }
}

void line_drop_left(LineRecord* line, int32_t x) {
  if (!line->runs) return;
  line_cursor_rewind(line);
  if (x <= 0 || line->at_end) return;  // nothing to drop, or an empty row
  const uint32_t cut = static_cast<uint32_t>(x);
  while (!line->at_end && line->pos <= cut) line_cursor_next(line);
  uint8_t* runs = line->runs;
  if (line->at_end) {
    // Nothing is left: the empty first run and the two zeros (any row with
    // a pixel had at least three bytes).
    runs[0] = 0;
    runs[1] = 0;
    runs[2] = 0;
    line_cursor_rewind(line);
    return;
  }
  // The run that holds x keeps its part from x on; the bytes after it move
  // down behind that part (which never needs more bytes than it replaces).
  uint8_t* rest = line->cur + 1;
  const size_t rest_bytes = bytes_to_terminator(rest);
  uint8_t* out = runs;
  if (line->colour == kBlack) *out++ = 0;
  out = put_run(out, line->pos - cut);
  std::memmove(out, rest, rest_bytes);
  out[rest_bytes] = 0;
  out[rest_bytes + 1] = 0;
  line_cursor_rewind(line);
}

void line_truncate(LineRecord* line, int32_t width) {
  uint8_t* p = line->runs;
  if (!p || width < 0) return;
  uint32_t rest = static_cast<uint32_t>(width);
  for (size_t i = 0;; ++i) {
    const uint8_t v = p[i];
    if (i > 0 && v == 0 && p[i - 1] != 255) return;  // the row ends first
    if (v < rest) {
      rest -= v;
      continue;
    }
    p[i] = static_cast<uint8_t>(rest);
    if (rest == 255) {
      // 255 goes on in the next byte: a 0 ends the run, then the two zeros.
      p[i + 1] = 0;
      p[i + 2] = 0;
      p[i + 3] = 0;
    } else {
      p[i + 1] = 0;
      p[i + 2] = 0;
    }
    return;
  }
}

void free_line_block(LineRecord* line) {
  if (!line) return;
  mem_free(line->runs);
  mem_free(line);
}

}  // namespace qz
