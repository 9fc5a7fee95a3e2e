// Dot-shading removal: finds areas printed as a screen of small dots (the
// shading behind text in boxes) and registers them in the despeckle zone
// tables, so that the despeckle passes that follow remove the dots and keep
// the text:
//
//   despeck_init(pending, page->width, page->height);
//   find_shaded_zones(page, shade_params(settings, options, x_resolution), pending);
//   if (despeck_requested(pending)) {
//     despeck_horizontal(pending, page);
//     despeck_vertical(pending, page);
//     despeck_horizontal(pending, page);
//   }
//
// The finder cuts every line into stretches of short black runs separated
// by short white gaps (the dots of a screen and the gaps between them),
// chains stretches of neighbouring lines that overlap into zones, and keeps
// the zones wide and high enough whose dots it can count and whose dots
// are spread evenly (one grey, not a halftone picture or an engraving) and
// shade text (letters are left once they go, not a bare tint).
// Distances scale with the horizontal resolution r: a dot gap is r / 30
// pixels, a dot spacing r / 15, the largest gap between lines of a zone
// r / 60.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/base/option_registry.h"
#include "lib/clean/decode_settings.h"
#include "lib/clean/despeck.h"
#include "lib/image/model/bitmap.h"

namespace qz {

struct ShadeParams {
  int32_t resolution = 0;    // horizontal dots per inch
  int32_t y_resolution = 0;  // vertical dots per inch (0: as the horizontal)
  int32_t density = 0;       // > 0 narrows the gaps, < 0 widens them (tenths)
  int32_t dot_verify = 20000;  // zones taller than this are taken without counting dots
  int32_t min_height = 0;    // a zone spans more lines than this
  int32_t min_width = 0;     // and more columns than this
  int32_t max_speck = 0;     // largest dot, pixels
  int32_t horz_adjust = 0;   // added to the dot size for the zone's sizes
  int32_t vert_adjust = 0;
  int32_t protect = 0;       // bit 0 tags horizontal zones, bit 1 vertical ones
  bool report = false;       // report every zone registered
};

// From deshadeheight, deshadewidth, maxspecksize, horzadjust, vertadjust,
// protect (replaced by the option PROTECT when present) and
// deshadereportlocation, the options QZ_DENSITY and QZ_DOTVERIFY, and the
// page's resolutions (heights are measured at the vertical one; 0 takes the
// horizontal).
ShadeParams shade_params(const CleanSettings& settings, const OptionValues& options,
                         int32_t x_resolution, int32_t y_resolution = 0);

// One stretch of one line: columns x0 .. x1 - 1, its dot size (-1: not
// dots) and whether a chain took it.
struct ShadeSegment {
  int32_t line = 0;
  int32_t x0 = 0;
  int32_t x1 = 0;
  int32_t dot_size = -1;
  int32_t state = 0;
};

// A candidate zone: columns x0 .. x1 - 1, lines y0 .. y1, its dot size.
struct ShadeZone {
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  int32_t size = 0;
  friend bool operator==(const ShadeZone&, const ShadeZone&) = default;
};

// Finds the shaded zones of the page and registers them (despeck_init must
// have been called for the page). Below 15 dots per inch the dot spacing is
// 0 and nothing is found. Returns 0.
int find_shaded_zones(const BitmapHeader* page, const ShadeParams& p, DespeckList& pending);

// The stretches of the page's lines, in line order, and the candidate zones
// chained from them (before verification).
std::vector<ShadeSegment> shade_segments(const BitmapHeader* page, const ShadeParams& p);
std::vector<ShadeZone> shade_scan(const BitmapHeader* page, const ShadeParams& p);
// Tests: the finder copying each line's runs and making its counters
// anew for each stretch and zone, as first written.
void shade_rows_copied_for_tests(bool on);
// Tests: the chains reading every segment of the lines they search, the
// way before they passed over a line's segments outside their window.
void shade_chain_every_segment_for_tests(bool on);
// Tests: each line's runs read through the run range, the way before they
// were read from the run bytes directly.
void shade_rows_by_run_range_for_tests(bool on);
// Tests: a line's gaps looked for run by run, the way before only its
// white runs were read.
void shade_gaps_run_by_run_for_tests(bool on);

// Checks a candidate zone by counting its dots and registers it when there
// are enough, they are spread evenly over the zone, stand apart and shade
// text (zones taller than p.dot_verify are taken without counting). The
// zone's size may shrink to the height of the dots counted. True when the
// zone was registered.
bool shade_zone_verify(const BitmapHeader* page, const ShadeParams& p, ShadeZone zone,
                       DespeckList& pending);

}  // namespace qz
