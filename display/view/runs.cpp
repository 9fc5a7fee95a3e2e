/*
 * Encodes the visible part of a bitonal image as run lengths and passes it to the caller's
 * callback in bands of up to 64 lines. The area is first filled with white, then the axis maps
 * tell which image rows and columns are needed, and RowSource delivers the rows. A band's records
 * and pointer table are reused for the next band, so the callback may use them just during its
 * call. A non-zero callback result ends the drawing and is returned.
 */
#include "display/view/runs.h"

#include <cstdlib>
#include <vector>

#include "display/engine/rows.h"
#include "display/view/band_fill.h"
#include "display/view/extras.h"

namespace qzd {
namespace {

constexpr int32_t kBandLines = 64;

// The starting values are already the answer for scale 0, for which the search finds no numerator
// and leaves 1/1.
struct FractionCache {
  int32_t scale = 0, numerator = 1, denominator = 1;
};

}  // namespace

void scale_fraction(int32_t scale, int32_t* numerator, int32_t* denominator) {
  static FractionCache cache;
  if (cache.scale == scale) {
    *numerator = cache.numerator;
    *denominator = cache.denominator;
    return;
  }
  int32_t best_n = 1, best_d = 1;
  int64_t best_error = -1;
  // Tries denominators upwards with the nearest numerator, both below 32, and keeps the smallest
  // error, the earlier one on a tie. For scale 3072, 2/1 is off by 1024 and 3/2 is exact, which
  // ends the search.
  for (int32_t d = 1; d <= 31; ++d) {
    int32_t n = static_cast<int32_t>((int64_t(d) * scale + 1024) / 2048);
    if (n >= 32) break;
    if (n < 1) continue;
    int64_t error = std::llabs((int64_t(n) * 2048 + d / 2) / d - scale);
    if (best_error < 0 || error < best_error) {
      best_error = error;
      best_n = n;
      best_d = d;
    }
    if (error == 0) break;
  }
  cache = FractionCache{scale, best_n, best_d};
  *numerator = best_n;
  *denominator = best_d;
}

int draw_runs(Context& cx, const ImageRecord& r, Handle h, WindowTarget* window, const ViewState& v, int32_t x,
              int32_t y, int32_t w, int32_t hgt, const DrawRequest& req) {
  auto ext = slot_fn<DrawRunsExtFn>(cx, kSlotDrawRuns, true);
  auto std_fn = slot_fn<DrawRunsFn>(cx, kSlotDrawRuns, false);
  if (!ext && !std_fn) return kNoDrawRuns;
  if (ext && std_fn) return kBothForms;
  if (int code = fill_area(&cx, r, h, window, x + v.origin_x, y + v.origin_y, w, hgt, 255, 255, 255, kFillImage, req))
    return code;
  ViewMaps m = view_maps(v);
  // Under a quarter turn an image row appears as a window column, so lines are counted along x and
  // the pixels of a run along y.
  const bool lines_on_x = m.x.source_rows;
  const AxisMap& line_axis = lines_on_x ? m.x : m.y;
  const AxisMap& pixel_axis = lines_on_x ? m.y : m.x;
  int32_t line_first = lines_on_x ? x : y, lines = lines_on_x ? w : hgt;
  int32_t pixel_first = lines_on_x ? y : x, pixels = lines_on_x ? hgt : w;
  if (lines <= 0 || pixels <= 0) return kOk;
  // The source columns the visible pixels cover.
  int32_t a0 = 0, a1 = 0, b0 = 0, b1 = 0;
  // Both end pixels are mapped because a reversed axis puts the higher source columns first; the
  // outer limits of the two ranges give col0 and col1.
  pixel_axis.range(pixel_first, 1, 0, &a0, &a1);
  pixel_axis.range(int64_t(pixel_first) + pixels - 1, 1, 0, &b0, &b1);
  int32_t col0 = a0 < b0 ? a0 : b0, col1 = a1 > b1 ? a1 : b1, width = col1 - col0;
  int32_t numerator = 1, denominator = 1;
  scale_fraction(lines_on_x ? v.scale_y : v.scale_x, &numerator, &denominator);
  uint32_t row_bytes = 0;
  if (int code = output_row_bytes(h, &row_bytes)) return code;
  RowSource rows;
  if (int code = rows.open(h, row_bytes)) return code;
  bool black_is_one = (get_value(r, kParColor) == kColorInverted) == (get_value(r, 2201) != kColorNormal);
  bool start_black = get_value(r, kParColor) != get_value(r, 2201);
  int32_t bands = (lines + kBandLines - 1) / kBandLines;
  std::vector<std::vector<uint16_t>> records;
  std::vector<const uint16_t*> table;
  for (int32_t k = 0; k < bands; ++k) {
    // On a reversed axis bands and lines are both walked backwards, so source rows are requested
    // in rising order: of 100 lines, 99 down to 64 come first. Records are still stored by window
    // position.
    int32_t band = line_axis.reversed ? bands - 1 - k : k;
    int32_t first = band * kBandLines, count = std::min<int32_t>(kBandLines, lines - first);
    records.assign(size_t(count), {});
    for (int32_t n = 0; n < count; ++n) {
      int32_t line = line_axis.reversed ? count - 1 - n : n;
      int32_t src = 0, unused = 0;
      line_axis.range(int64_t(line_first) + first + line, 1, 0, &src, &unused);
      const uint8_t* row = nullptr;
      if (int code = rows.row(src, &row)) return code;
      std::vector<uint16_t>& rec = records[size_t(line)];
      bool colour_black = start_black;
      int32_t run = 0;
      for (int32_t c = col0; c < col1; ++c) {
        bool black = (((row[c >> 3] >> (7 - (c & 7))) & 1) != 0) == black_is_one;
        // A run stops at 65535 and a zero run of the other colour follows, so the colour carries
        // on: 70000 black pixels on a line starting white give 0, 65535, 0, 4465.
        if (black != colour_black || run == 0xFFFF) {
          rec.push_back(static_cast<uint16_t>(run));
          if (run == 0xFFFF) rec.push_back(0);
          else colour_black = !colour_black;
          run = 0;
          // If the colour changes exactly at the limit, one more zero run is needed to keep the
          // alternation in step.
          if (black != colour_black) {
            rec.push_back(0);
            colour_black = !colour_black;
          }
        }
        ++run;
      }
      rec.push_back(static_cast<uint16_t>(run));
      rec.push_back(static_cast<uint16_t>(width));
    }
    // Pointers are taken after the whole band is encoded, since a record may move in memory while
    // it grows.
    table.clear();
    for (const auto& rec : records) table.push_back(rec.data());
    int32_t dx = lines_on_x ? line_first + first : pixel_first, dy = lines_on_x ? pixel_first : line_first + first;
    int32_t dw = lines_on_x ? count : pixels, dh = lines_on_x ? pixels : count;
    int32_t orientation = 4100 + v.orient.turns;
    DrawRunsRecord rec{sizeof(DrawRunsRecord), window, dx + v.origin_x, dy + v.origin_y, dw, dh, table.data(), 0,
                       count, table.empty() ? nullptr : table[0], width, 1, 1, numerator, denominator, orientation};
    int code = ext ? ext(&rec)
                   : std_fn(window, rec.dest_x, rec.dest_y, dw, dh, table.data(), 0, count, rec.first_line, width, 1,
                            1, numerator, denominator, orientation);
    if (code) return code;
  }
  return kOk;
}

}  // namespace qzd
