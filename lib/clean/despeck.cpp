#include "lib/clean/despeck.h"

#include <algorithm>
#include <map>

#include "lib/base/errors.h"
#include "lib/base/memory.h"
#include "lib/image/model/bit_rows.h"
#include "lib/image/model/page_stager.h"
#include "lib/image/model/row_stager.h"
#include "lib/image/model/run_bytes.h"
#include "lib/image/model/run_cursor.h"

namespace qz {
namespace {

const ZoneList kNoZones;

int16_t to_i16(int64_t v) {
  return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767));
}

// Inserts a .. b - 1 into every list of lines y0 .. y1 of a table. Lines
// whose list equals the line before's share its result.
void insert_lines(std::vector<ZoneList>& table, int32_t y0, int32_t y1, int32_t a, int32_t b,
                  int16_t size, int16_t tag) {
  ZoneList before, after;
  bool have = false;
  for (int32_t y = y0; y <= y1; ++y) {
    ZoneList& list = table[static_cast<size_t>(y)];
    if (have && list == before) {
      list = after;
      continue;
    }
    before = list;
    zone_list_insert(before, a, b, size, tag, after);
    list = after;
    have = true;
  }
}

// ---- Rows as bits ------------------------------------------------------------

// Rows of a page unpacked on demand (1 = black, MSB first), written back
// through a RowStager when they changed.
class BitWindow {
 public:
  explicit BitWindow(BitmapHeader* page) : page_(page), bytes_((page->width + 7) / 8) {}

  uint8_t* row(uint32_t y) {
    auto it = rows_.find(y);
    if (it == rows_.end()) {
      Row r;
      r.bits.assign(bytes_ + 1, 0);
      decode_row_msb(page_->lines[y].runs, r.bits.data(), page_->width, 0);
      it = rows_.emplace(y, std::move(r)).first;
    }
    return it->second.bits.data();
  }
  void mark_changed(uint32_t y) { rows_.at(y).changed = true; }
  // Writes back and forgets every row above line y.
  void release_above(uint32_t y) {
    while (!rows_.empty() && rows_.begin()->first < y) {
      flush(rows_.begin());
    }
  }
  void release_all() {
    while (!rows_.empty()) flush(rows_.begin());
  }
  void commit() { stager_.commit(); }

 private:
  struct Row {
    std::vector<uint8_t> bits;
    bool changed = false;
  };
  void flush(std::map<uint32_t, Row>::iterator it) {
    if (it->second.changed) {
      uint8_t* coded = encode_row_msb(it->second.bits.data(), page_->width, 0);
      stager_.stage(&page_->lines[it->first], coded, row_byte_size(coded), PageStager::kRowSpare);
      mem_free(coded);
    }
    rows_.erase(it);
  }

  BitmapHeader* page_;
  size_t bytes_;
  std::map<uint32_t, Row> rows_;
  RowStager stager_;
};

// Mask of the columns lo .. hi - 1 that fall in byte b.
uint8_t byte_mask(int32_t b, int32_t lo, int32_t hi) {
  uint8_t mask = 0xFF;
  if (b == (lo >> 3)) mask &= static_cast<uint8_t>(0xFF >> (lo & 7));
  if (b == ((hi - 1) >> 3)) mask &= static_cast<uint8_t>(0xFF << (7 - ((hi - 1) & 7)));
  return mask;
}

// Splits a tagged record into untagged pieces of its size over the columns
// not excluded, and of a third of its size over the excluded ones (when that
// third is at least 1).
void split_record(const SpeckZone& z, const std::vector<uint8_t>& excluded, ZoneList& out,
                  bool third_over_excluded) {
  const int16_t third = static_cast<int16_t>(z.size / 3);
  int32_t x = z.x0;
  while (x < z.x1) {
    const bool ex = excluded[static_cast<size_t>(x - z.x0)] != 0;
    int32_t e = x + 1;
    while (e < z.x1 && (excluded[static_cast<size_t>(e - z.x0)] != 0) == ex) ++e;
    if (!ex) {
      out.push_back({to_i16(x), to_i16(e), z.size, 0});
    } else if (third_over_excluded && z.size > 2 && third > 0) {
      out.push_back({to_i16(x), to_i16(e), third, 0});
    }
    x = e;
  }
}

// ---- The horizontal pass -----------------------------------------------------

// The line's list with tagged records split around the columns that a
// vertical stroke longer than 2s crosses (its black run reaching more than
// s above and below the line); fills the line's second-pass list with a
// third of each tagged size above 2.
void protect_strokes_horizontal(BitmapHeader* page, BitWindow& bits, uint32_t y,
                                const ZoneList& list, ZoneList& effective, ZoneList& second) {
  effective.clear();
  std::vector<uint8_t> excluded;
  for (const SpeckZone& z : list) {
    if (z.tag == 0 || z.size <= 0) {
      effective.push_back(z);
      continue;
    }
    if (z.size > 2) second.push_back({z.x0, z.x1, static_cast<int16_t>(z.size / 3), 0});
    excluded.assign(static_cast<size_t>(z.x1 - z.x0), 0);
    const int64_t top = int64_t{y} - z.size - 1;
    const int64_t bottom = int64_t{y} + z.size + 1;
    if (top >= 0 && bottom < page->height) {
      // Columns black on every line from top to bottom.
      const int32_t b0 = z.x0 >> 3;
      const int32_t b1 = (z.x1 - 1) >> 3;
      std::vector<uint8_t> all(static_cast<size_t>(b1 - b0 + 1), 0xFF);
      for (int64_t l = top; l <= bottom; ++l) {
        const uint8_t* r = bits.row(static_cast<uint32_t>(l));
        for (int32_t b = b0; b <= b1; ++b) all[static_cast<size_t>(b - b0)] &= r[b];
      }
      for (int32_t x = z.x0; x < z.x1; ++x) {
        excluded[static_cast<size_t>(x - z.x0)] =
            static_cast<uint8_t>((all[static_cast<size_t>((x >> 3) - b0)] >> (7 - (x & 7))) & 1);
      }
    }
    split_record(z, excluded, effective, false);
  }
}

// Rewrites one row by the records: black runs of at most s pixels that end
// after x0 and at or before x1 become white; records of negative size
// whiten their columns. False when nothing changed.
bool clean_row(const LineRecord& line, uint32_t width, const ZoneList& zones,
               std::vector<Run>& row, RunWriter& writer) {
  row.clear();
  for (Run r : runs(line)) row.push_back(r);
  bool changed = false;
  ZoneList clears;
  for (const SpeckZone& z : zones) {
    if (z.size < 0) {
      clears.push_back(z);
      continue;
    }
    auto it = std::partition_point(row.begin(), row.end(), [&](const Run& r) {
      return r.end() <= static_cast<uint32_t>(z.x0);
    });
    for (; it != row.end() && it->end() <= static_cast<uint32_t>(z.x1); ++it) {
      if (it->black() && it->length <= static_cast<uint32_t>(z.size)) {
        it->colour = kWhite;
        changed = true;
      }
    }
  }
  std::sort(clears.begin(), clears.end(),
            [](const SpeckZone& a, const SpeckZone& b) { return a.x0 < b.x0; });
  writer.reset();
  size_t c = 0;
  for (const Run& r : row) {
    if (!r.black()) {
      writer.add(kWhite, r.length);
      continue;
    }
    uint32_t pos = r.start;
    while (pos < r.end()) {
      while (c < clears.size() && static_cast<uint32_t>(clears[c].x1) <= pos) ++c;
      if (c < clears.size() && static_cast<uint32_t>(clears[c].x0) <= pos) {
        const uint32_t e = std::min<uint32_t>(r.end(), static_cast<uint32_t>(clears[c].x1));
        writer.add(kWhite, e - pos);
        changed = true;
        pos = e;
      } else {
        const uint32_t e = c < clears.size()
                               ? std::min<uint32_t>(r.end(), static_cast<uint32_t>(clears[c].x0))
                               : r.end();
        writer.add(kBlack, e - pos);
        pos = e;
      }
    }
  }
  writer.fill_to(width);
  writer.finish();
  return changed;
}

// ---- The vertical pass -------------------------------------------------------

// Splits the tagged records of line y around the interiors of horizontal
// black runs longer than 2s on lines y, y + 1 and y + 2: columns more than
// s inside such a run are cleaned with a third of the size only.
void protect_strokes_vertical(const BitmapHeader* page, uint32_t y, ZoneList& list) {
  bool tagged = false;
  for (const SpeckZone& z : list) tagged = tagged || (z.tag != 0 && z.size > 0);
  if (!tagged) return;
  ZoneList out;
  std::vector<uint8_t> excluded;
  for (const SpeckZone& z : list) {
    if (z.tag == 0 || z.size <= 0) {
      out.push_back(z);
      continue;
    }
    excluded.assign(static_cast<size_t>(z.x1 - z.x0), 0);
    for (uint32_t l = y; l < page->height && l <= y + 2; ++l) {
      for (Run r : black_runs(page->lines[l])) {
        if (r.length <= 2u * static_cast<uint32_t>(z.size)) continue;
        const int64_t lo = std::max<int64_t>(int64_t{r.start} + z.size, z.x0);
        const int64_t hi = std::min<int64_t>(int64_t{r.end()} - z.size, z.x1);
        for (int64_t x = lo; x < hi; ++x) excluded[static_cast<size_t>(x - z.x0)] = 1;
      }
    }
    split_record(z, excluded, out, true);
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const SpeckZone& a, const SpeckZone& b) { return a.x0 < b.x0; });
  list.swap(out);
}

}  // namespace

void zone_list_insert(const ZoneList& in, int32_t a, int32_t b, int16_t s, int16_t t,
                      ZoneList& out) {
  out.clear();
  out.reserve(in.size() + 3);
  size_t i = 0;
  // Records that end before the new interval.
  while (i < in.size() && in[i].x1 <= a) out.push_back(in[i++]);
  bool open = a < b;  // part of the new interval still to place
  bool have_tail = false;
  SpeckZone tail;
  while (open && i < in.size() && in[i].x0 < b) {
    const SpeckZone& r = in[i++];
    const bool old_wins = (r.size < 0 && s >= 0) || (s >= 0 && r.size > s);
    const bool same = r.size == s || (r.size < 0 && s < 0);
    if (old_wins) {
      if (a < r.x0) out.push_back({to_i16(a), r.x0, s, t});
      out.push_back(r);
      a = std::max<int32_t>(a, r.x1);
      if (a >= b) open = false;
    } else if (same) {
      a = std::min<int32_t>(a, r.x0);
      b = std::max<int32_t>(b, r.x1);
    } else {
      if (r.x0 < a) out.push_back({r.x0, to_i16(a), r.size, r.tag});
      if (r.x1 > b) {
        tail = {to_i16(b), r.x1, r.size, r.tag};
        have_tail = true;
      }
    }
  }
  if (open && a < b) out.push_back({to_i16(a), to_i16(b), s, t});
  if (have_tail) out.push_back(tail);
  while (i < in.size()) out.push_back(in[i++]);
}

void despeck_init(DespeckList& pending, uint32_t width, uint32_t height) {
  check_abort();
  pending = DespeckList{};
  pending.width = width;
  pending.height = height;
  pending.horizontal.assign(height, ZoneList{});
  pending.vertical.assign(height, ZoneList{});
}

void despeck_set_protect(DespeckList& pending, int mode) {
  pending.protect_horizontal = (mode & 1) != 0;
  pending.protect_vertical = (mode & 2) != 0;
}

void despeck_add_zone(DespeckList& pending, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                      int32_t hsize, int32_t vsize) {
  check_abort();
  const bool tag_h = pending.protect_horizontal;
  const bool tag_v = pending.protect_vertical;
  pending.protect_horizontal = pending.protect_vertical = false;
  if (pending.width == 0 || pending.height == 0) return;
  const int32_t w = static_cast<int32_t>(pending.width);
  const int32_t h = static_cast<int32_t>(pending.height);
  vsize = std::clamp(vsize, -kMaxVerticalSpeck, kMaxVerticalSpeck);
  if (vsize < 0) vsize = -1;
  if (hsize < 0) hsize = -1;
  hsize = std::min(hsize, 32767);
  // Columns half-open, clamped to the width; lines inclusive.
  x0 = std::clamp(x0, 0, w - 1);
  x1 = std::min(x1, w);
  if (x1 <= x0) x1 = x0 + 1;
  y0 = std::max(y0, 0);
  y1 = std::min(y1, h - 1);
  if (y1 < y0) {
    y1 = y0 + 1;
    if (y1 >= h) {
      y1 = h - 1;
      y0 = std::max(0, h - 2);
    }
  }
  pending.requested = true;
  pending.window = std::max(pending.window, vsize);
  if (tag_h || tag_v) pending.smart = true;
  if (hsize != 0) {
    insert_lines(pending.horizontal, y0, y1, x0, x1, static_cast<int16_t>(hsize), tag_h ? 1 : 0);
    pending.largest_horizontal = std::max(pending.largest_horizontal, hsize);
  }
  if (vsize != 0) {
    insert_lines(pending.vertical, y0, y1, x0, x1, static_cast<int16_t>(vsize), tag_v ? 1 : 0);
    pending.largest_vertical = std::max(pending.largest_vertical, vsize);
  }
}

void despeck_horizontal(DespeckList& pending, BitmapHeader* page) {
  check_abort();
  const uint32_t height = std::min<uint32_t>(page->height, static_cast<uint32_t>(pending.horizontal.size()));
  std::vector<ZoneList> second;
  bool made_second = false;
  RowStager stager;
  BitWindow bits(page);  // read only: the page as it was before the pass
  std::vector<Run> row;
  std::vector<uint8_t> bytes;
  RunWriter writer(bytes);
  ZoneList effective;
  for (uint32_t y = 0; y < height; ++y) {
    check_abort();
    const ZoneList& list = pending.horizontal[y];
    if (list.empty() || !page->lines[y].runs) continue;
    const ZoneList* zones = &list;
    if (pending.smart) {
      if (!made_second) {
        second.assign(pending.horizontal.size(), ZoneList{});
        made_second = true;
      }
      bits.release_above(y > 40 ? y - 40 : 0);
      protect_strokes_horizontal(page, bits, y, list, effective, second[y]);
      zones = &effective;
    }
    if (clean_row(page->lines[y], page->width, *zones, row, writer)) {
      stager.stage(&page->lines[y], bytes.data(), bytes.size(), PageStager::kRowSpare);
    }
  }
  stager.commit();
  bool any_second = false;
  for (const ZoneList& l : second) any_second = any_second || !l.empty();
  if (made_second && any_second) {
    pending.horizontal.swap(second);
  } else {
    for (ZoneList& l : pending.horizontal) ZoneList().swap(l);
  }
  yield_check();
}

void despeck_vertical(DespeckList& pending, BitmapHeader* page) {
  check_abort();
  const uint32_t height = std::min<uint32_t>(page->height, static_cast<uint32_t>(pending.vertical.size()));
  if (pending.smart) {
    for (uint32_t y = 0; y < height; ++y) {
      check_abort();
      if (!pending.vertical[y].empty()) protect_strokes_vertical(page, y, pending.vertical[y]);
    }
  }
  bitspeck_pass(pending, page);
  for (ZoneList& l : pending.vertical) ZoneList().swap(l);
  yield_check();
}

void bitspeck_pass(DespeckList& pending, BitmapHeader* page) {
  check_abort();
  const int64_t height = std::min<int64_t>(page->height, static_cast<int64_t>(pending.vertical.size()));
  const int64_t w = std::max(pending.window, 0);
  // Specks are looked for from line 1 (the line above decides) down to the
  // line whose window still lies inside the page.
  const int64_t speck_end = height - w - 3;
  BitWindow bits(page);
  uint8_t* window[kMaxVerticalSpeck + 2];
  for (int64_t y = 0; y < height; ++y) {
    if ((y & 63) == 0) {
      check_abort();
      if (y > 0) yield_check();
    }
    const ZoneList& list = pending.vertical[static_cast<size_t>(y)];
    if (list.empty()) continue;
    bits.release_above(static_cast<uint32_t>(y > 0 ? y - 1 : 0));
    const uint32_t line = static_cast<uint32_t>(y);
    for (const SpeckZone& z : list) {
      uint8_t* current = bits.row(line);
      if (z.size < 0) {
        for (int32_t b = z.x0 >> 3; b <= (z.x1 - 1) >> 3; ++b) {
          current[b] &= static_cast<uint8_t>(~byte_mask(b, z.x0, z.x1));
        }
        bits.mark_changed(line);
        continue;
      }
      if (z.size == 0 || y < 1 || y >= speck_end) continue;
      const int s = std::min<int>(z.size, kMaxVerticalSpeck);
      for (int r = 0; r <= s + 1; ++r) window[r] = bits.row(static_cast<uint32_t>(y - 1 + r));
      bool any = false;
      for (int32_t b = z.x0 >> 3; b <= (z.x1 - 1) >> 3; ++b) {
        // Tops of vertical black runs: black here, white above.
        uint8_t cand = static_cast<uint8_t>(~window[0][b] & window[1][b] & byte_mask(b, z.x0, z.x1));
        // The lowest white pixel within the next s lines ends the speck.
        for (int r = s + 1; r >= 2 && cand; --r) {
          const uint8_t white = static_cast<uint8_t>(cand & ~window[r][b]);
          if (!white) continue;
          for (int q = 1; q < r; ++q) window[q][b] &= static_cast<uint8_t>(~white);
          cand &= static_cast<uint8_t>(~white);
          any = true;
        }
      }
      if (any) {
        for (int r = 1; r <= s; ++r) bits.mark_changed(static_cast<uint32_t>(y - 1 + r));
      }
    }
  }
  bits.release_all();
  bits.commit();
}

bool zone_is_cleared(const DespeckList& pending, int32_t x, int32_t y) {
  if (y < 0 || static_cast<size_t>(y) >= pending.vertical.size()) return false;
  for (const SpeckZone& z : pending.vertical[static_cast<size_t>(y)]) {
    if (z.size < 0 && x >= z.x0 && x < z.x1) return true;
  }
  return false;
}

bool despeck_requested(const DespeckList& pending) { return pending.requested; }
void despeck_clear_requested(DespeckList& pending) { pending.requested = false; }

const ZoneList& horizontal_zones(const DespeckList& pending, int32_t y) {
  if (y < 0 || static_cast<size_t>(y) >= pending.horizontal.size()) return kNoZones;
  return pending.horizontal[static_cast<size_t>(y)];
}
const ZoneList& vertical_zones(const DespeckList& pending, int32_t y) {
  if (y < 0 || static_cast<size_t>(y) >= pending.vertical.size()) return kNoZones;
  return pending.vertical[static_cast<size_t>(y)];
}
int32_t despeck_window_height(const DespeckList& pending) { return pending.window; }

}  // namespace qz
