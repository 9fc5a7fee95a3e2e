// The isolated-speck step of the clean-up: removes small black objects
// that touch nothing else, when the settings or options ask for it.
#pragma once

#include <cstdint>

#include "lib/base/option_registry.h"
#include "lib/clean/decode_settings.h"
#include "lib/image/model/bitmap.h"

namespace qz {

// The step's parameters, resolved from the settings and the option words
// when the step starts. height is despeckisolated (0: the step does
// nothing). The speck width is despeckisolated, replaced by the export's
// width when given, by the option ISO_WIDTH when present, made positive
// when the export's width is negative, and replaced by the option ISO_OR
// when present. export_width is the speck width the despeckle export gives
// for its call (0 = none, as in a clean-up run; a negative width asks for
// the width's magnitude).
struct IsoSpeckParams {
  int32_t height = 0;
  int16_t width = 0;
};
IsoSpeckParams iso_speck_params(const CleanSettings& settings, const OptionValues& options,
                                int16_t export_width = 0);

// Removes every object of the page at most p.width wide and p.height high,
// but for the marks of characters: a speck above, below or beside a
// character, within a third of its height, at least a sixth of its height
// in size and with no other speck within four speck heights, stays (the
// dots of i and j, full stops, commas and accents of low-resolution pages).
// Beside a character a mark lies in its top or foot third. Above or below
// a character joined to taller ones (a word of Arabic script), a dot of at
// least a speck height, within half the character's height, is measured
// against the character's black in the dot's columns. With a speck
// height of one pixel (75 to 150 dpi) each length allows a pixel of
// rounding and a pair of specks still counts as alone; there a speck also
// stays when the cells around it hold many specks among strokes that stay
// (the stipple of an engraving, told from scanner noise by its strokes).
// On finer pages a speck stays when the cells around it hold many more
// specks among a picture's own shapes, black that is neither characters,
// lines, sparse frames nor a border along the page's edge (the light end of
// a halftone's grey).
void isolated_specks(BitmapHeader* page, const IsoSpeckParams& p);

// Tests only: finds the objects the step measures in a whole table first,
// as before it took each object as soon as it was complete (same boxes).
void isolated_specks_use_whole_table_for_tests(bool on);
// Tests: the masks painted box by box, the old way (the same pixels).
void isolated_specks_paint_box_by_box_for_tests(bool on);
// Tests: the removed pixels, the text's black and the put-back done with
// whole-page logic over every row, the old way (the same pixels).
void isolated_specks_whole_page_logic_for_tests(bool on);
// Tests: the page before the pass kept as a whole copy, the old way (the
// same pixels).
void isolated_specks_copy_before_for_tests(bool on);
// Tests: the specks found through the general object finder and its table
// of every object of the page, the old way (the same pixels).
void isolated_specks_by_object_finder_for_tests(bool on);
// Tests: the characters beside the specks found among all the page's
// objects, the old way (the same pixels).
void isolated_specks_characters_whole_page_for_tests(bool on);

}  // namespace qz
