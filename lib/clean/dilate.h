// Dilation and erosion of the clean-up: thickens (grows)
// or thins (erodes) the black of a page horizontally and vertically by a
// number of pixels, on the run-coded rows.
//
// What each pass does to a black pixel at column x of row y:
//
//   grow_horizontal(n)   black over columns x - n / 2 .. x + (n - n / 2)
//   grow_vertical(m)     black over rows y - (m + 1) / 2 .. y + m / 2
//   erode_horizontal(n)  stays black when columns x - (n - n / 2) ..
//                        x + n / 2 are all black
//   erode_vertical(m)    stays black when rows y - m / 2 .. y + (m + 1) / 2
//                        are all black
//
// (integer halves). Growth takes everything outside the page as white, so
// nothing grows in from the border; erosion takes it as black, so a run
// that touches the border keeps that end. An amount of 0 or less does
// nothing. Growth by 2k is the dilation by a square of side 2k + 1 centred
// on the pixel, erosion by 2k the erosion by it (Leptonica's pixDilateBrick
// and, under SYMMETRIC_MORPH_BC, pixErodeBrick).
//
// Erosion is the growth of the inverted page (invert, grow, invert back),
// and a command string that erodes keeps the page inverted between its
// commands. Growth of the inverted page is exactly the erosion above (and
// erosion of the inverted page the growth), so no page is ever inverted
// here: the driver runs the pass that gives the same pixels on the page as
// it is.
//
// Every pass, and the driver over a whole command string, is all or
// nothing: the page is read once into black spans (16-bit columns on any
// page up to 65,535 wide), the passes work on the spans (a first
// horizontal pass as the rows are read), the last pass builds the new rows
// beside the page, each in a block exactly as long as its run bytes, and
// they are swapped in at the end (PageStager). Work buffers come from the
// tracked allocator and follow the page's size (no fixed line array that a
// tall page could overrun); running out of memory takes the fatal exit
// (4001) and leaves the page as it was.
#pragma once

#include <cstdint>
#include <string>

#include "lib/base/option_registry.h"
#include "lib/clean/decode_settings.h"
#include "lib/image/model/bitmap.h"

namespace qz {

// The single passes.
void grow_horizontal(BitmapHeader* page, int32_t n);
void erode_horizontal(BitmapHeader* page, int32_t n);
void grow_vertical(BitmapHeader* page, int32_t m);
// The erosion that invert, grow_vertical(m), invert gives.
void erode_vertical(BitmapHeader* page, int32_t m);

// Tests: true runs every step on spans, as pages too large for rows of
// bits are (the same pixels and bytes, another method).
void dilate_use_spans_only_for_tests(bool on);
// Tests: true runs a horizontal growth or erosion on rows of bits as a
// pass of its own after the page is read, as before it was taken into the
// read (the same bytes).
void dilate_horizontal_after_read_for_tests(bool on);
// Tests: true reads the whole page into rows of bits before a single
// vertical step, as before rows were read as the step reached them (the
// same bytes).
void dilate_bits_whole_page_for_tests(bool on);

// The driver. Runs, in this order: growth by grow (vertical, then
// horizontal) when grow > 0; erosion by erode (vertical, then horizontal);
// then the commands of the string from left to right. With grow < 0 the
// erosion comes first and the growth after it (and changes nothing).
//
// A command is a letter, optionally followed by a decimal number (blanks
// may stand before the number and between commands): H grows
// horizontally, h erodes horizontally, V grows vertically, v erodes
// vertically. A missing number or 0 means 1; a negative number skips the
// command. commands may be null (no commands).
//
// Returns 0, or -1 for a letter that is not a command: then
// "\nINVALID DIALATION PARAMETERS: <letter>\n" goes out at message level 3
// and the commands before it (and the grow and erode steps) have been
// applied.
int dilate_image(BitmapHeader* page, int32_t grow, int32_t erode, const char* commands);

// The step's parameters in the pipeline: the settings' dilation and
// erosion amounts and the text of the option QZ_DIALATE.
struct DilateParams {
  int32_t grow = 0;
  int32_t erode = 0;
  bool has_commands = false;
  std::string commands;
  // Whether the pipeline runs the step at all.
  bool active() const { return grow != 0 || erode != 0 || has_commands; }
};
DilateParams dilate_params(const CleanSettings& settings, const OptionValues& options);
// dilate_image with the parameters.
int dilate_image(BitmapHeader* page, const DilateParams& p);

}  // namespace qz
