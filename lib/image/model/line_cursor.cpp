#include "lib/image/model/line_cursor.h"

#include "lib/base/errors.h"

namespace qz {
namespace {

constexpr uint32_t kSeekPastEnd = 64000;

inline uint8_t toggled(uint8_t colour) { return static_cast<uint8_t>(~colour & 3); }

// Reads the run that starts at cur + 1: cur ends on the run's last byte.
// Returns the run's length.
inline uint32_t read_run_after(uint8_t*& cur) {
  uint32_t v = *++cur;
  if (v != 255) return v;
  uint32_t total = 255;
  while ((v = *++cur) == 255) total += 255;
  return total + v;
}

// Length of the run whose last byte is at last (255 bytes before it
// continue it, never before the row's first byte); first receives the
// run's first byte.
inline uint32_t run_ending_at(const uint8_t* runs, uint8_t* last, uint8_t** first) {
  uint32_t total = *last;
  uint8_t* p = last;
  while (p > runs && p[-1] == 255) {
    total += 255;
    --p;
  }
  if (first) *first = p;
  return total;
}

// Steps to the next run as line_cursor_next does; returns false when the
// terminator was met (at_end set, len 0).
inline bool step(LineRecord* line) {
  line->colour = toggled(line->colour);
  uint8_t* p = line->cur;
  if (p[1] == 0) {
    line->cur = p + 1;
    line->at_end = 1;
    line->len = 0;
    return false;
  }
  const uint32_t length = read_run_after(p);
  line->cur = p;
  line->len = length;
  line->pos += length;
  return true;
}

}  // namespace

void line_cursor_rewind(LineRecord* line) {
  if (!line->runs) {
    line->at_end = 1;
    return;
  }
  line->at_end = 0;
  line->colour = kWhite;
  uint8_t* p = line->runs;
  uint32_t first = *p;
  if (first == 255) {
    uint32_t v;
    while ((v = *++p) == 255) first += 255;
    first += v;
  }
  line->cur = p;
  line->len = first;
  line->pos = first;
  if (first == 0) {
    // The row begins black: report the black run first.
    step(line);
  }
}

void line_cursor_next(LineRecord* line) {
  if (line->at_end) return;
  step(line);
}

void line_cursor_rewind_all(BitmapHeader* header) {
  check_abort();
  if (!header->lines) return;
  for (uint32_t y = 0; y < header->height; ++y) line_cursor_rewind(&header->lines[y]);
}

int line_cursor_seek(LineRecord* line, int32_t x) {
  if (x < 0) return -1;
  const uint32_t target = static_cast<uint32_t>(x);
  if (line->at_end || !line->cur) {
    line_cursor_rewind(line);
    if (line->at_end) {
      line->len = kSeekPastEnd;
      return -1;
    }
  }
  while (line->pos > target) {
    uint8_t* first_byte = nullptr;
    line->len = run_ending_at(line->runs, line->cur, &first_byte);
    const uint32_t start = line->pos - line->len;
    if (start == 0) {
      // The row's first non-empty run holds every pixel before its end.
      line_cursor_rewind(line);
      return 0;
    }
    if (start <= target) return 0;
    if (start > 2 * static_cast<uint64_t>(target)) {
      line_cursor_rewind(line);
      break;
    }
    // Step back one run: the byte before this run ends the previous one.
    line->pos = start;
    line->colour = toggled(line->colour);
    line->cur = first_byte - 1;
  }
  while (line->pos <= target) {
    if (!step(line)) {
      line->len = kSeekPastEnd;
      return -1;
    }
  }
  return 0;
}

int line_cursor_split_at(LineRecord* line, int32_t x) {
  line_cursor_seek(line, x);
  if (line->at_end || x < 0) return -1;
  line->len = line->pos - static_cast<uint32_t>(x);
  return 0;
}

void line_cursor_last(LineRecord* line) {
  if (line->at_end) {
    line_cursor_rewind(line);
    if (line->at_end) return;
  }
  uint8_t* p = line->cur;
  if (p[1] == 0) return;
  uint8_t colour = toggled(line->colour);
  uint32_t pos = line->pos;
  for (;;) {
    const uint8_t v = *++p;
    pos += v;
    if (v != 255) {
      if (p[1] == 0) break;
      colour = toggled(colour);
    }
  }
  line->cur = p;
  line->pos = pos;
  line->colour = colour;
  line->len = run_ending_at(line->runs, p, nullptr);
}

void line_cursor_reread(LineRecord* line) {
  line->len = run_ending_at(line->runs, line->cur, nullptr);
}

int line_cursor_prev(LineRecord* line) {
  if (line->at_end || !line->runs || line->cur == line->runs) return -1;
  uint8_t* first_byte = nullptr;
  const uint32_t length = run_ending_at(line->runs, line->cur, &first_byte);
  if (first_byte == line->runs) return -1;  // the row's first (white) run
  line->pos -= length;
  line->cur = first_byte - 1;
  line->len = run_ending_at(line->runs, line->cur, nullptr);
  line->colour = toggled(line->colour);
  return 0;
}

int line_cursor_find_longer(LineRecord* line, uint32_t n, uint8_t mask) {
  if (line->at_end) return -1;
  LineRecord copy = *line;
  for (;;) {
    if ((copy.colour & mask) && copy.len > n) {
      *line = copy;
      return 0;
    }
    if (!step(&copy)) return -1;
  }
}

int line_cursor_find_shorter(LineRecord* line, uint32_t n, uint8_t mask) {
  if (line->at_end) return -1;
  LineRecord copy = *line;
  for (;;) {
    if (!step(&copy)) return -1;
    if ((copy.colour & mask) && copy.len < n) {
      *line = copy;
      return 0;
    }
  }
}

}  // namespace qz
