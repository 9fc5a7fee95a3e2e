// Object masks: run-coded images that start all white, in which rectangles
// are painted, and that erase from an image every pixel they leave white.
// Rows with many runs are edited through a small cache of unpacked bit rows
// (most significant bit first, a set bit is black), written back as run
// bytes when they leave the cache.
#pragma once

#include <cstdint>

#include "lib/image/model/bitmap.h"

namespace qz {

// A new bitmap of the image's size, flag word copied, every row white.
BitmapHeader* mask_create(const BitmapHeader* image);
inline BitmapHeader* mask_blank(const BitmapHeader* image) { return mask_create(image); }

// Makes rows first .. last white rows of the image's width (first raised
// to 0, last lowered to the last row; nothing when none is left), with
// their cursors rewound. Each row's new bytes take the owner id of the
// bytes they replace. Clears a work mask between uses.
void fill_rows(BitmapHeader* image, int32_t first, int32_t last);

// Swaps black and white of every row in place.
void mask_invert(BitmapHeader* mask);

// Paints white every pixel of the image that is white in the mask, for the
// rows both have.
void mask_apply(BitmapHeader* image, BitmapHeader* mask);

// Clips a rectangle to an image of the given size: a negative x or y moves
// the near edge to 0 (the far edge stays), the far edges are limited to
// the image. False when nothing of it is left.
bool clip_rect_to_image(int32_t& x, int32_t& y, int32_t& w, int32_t& h, uint32_t width,
                        uint32_t height);

// Paints columns x .. x + w - 1 of rows y .. y + h - 1 in colour (kWhite
// clears, anything else blackens), clipped to the image; nothing when w or
// h is 0 or negative.
void mask_fill_rect(BitmapHeader* image, int32_t x, int32_t y, int32_t w, int32_t h, int colour);

// Paints the rectangle (clipped as above) all or nothing: each row is
// painted in a copy, and the rows are replaced only once every copy is
// ready, so an out-of-memory exit leaves the image as it was.
void paint_rect_all_or_nothing(BitmapHeader* image, int32_t x, int32_t y, int32_t w, int32_t h,
                               int colour);

// The row cache (one at a time).
// Writes back and closes any open cache, then opens an empty one.
void mask_cache_open(BitmapHeader* image, int slots);
// Writes back every occupied slot and frees the cache.
void mask_cache_close();
// Makes slots 0 .. count - 1 hold rows first .. first + count - 1 (count
// limited to the slots). Another image or width closes the cache instead
// (the caller then edits the rows directly).
void mask_cache_target(BitmapHeader* image, int32_t first, int32_t count);
// Sets (colour other than kWhite) or clears bits x0 .. x1 - 1 of the slot.
void mask_cache_span(int slot, int32_t x0, int32_t x1, int colour);
// Introspection: the row a slot holds (-1 empty or no cache), and how many
// rows were unpacked since the cache was opened.
int32_t mask_cache_slot_line(int slot);
long mask_cache_unpack_count();

}  // namespace qz
