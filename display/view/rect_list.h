// The rectangle list kept by level and item: entries in ascending order of
// level, then item, added with the next free item on request, deleted by
// key, enumerated in either order; and the text parameters read back.
#pragma once

#include <cstdint>
#include <functional>

#include "display/engine/frame.h"
#include "display/view/extras.h"

namespace qzd {

// Enumeration orders and the level that matches every level.
constexpr int kEnumFirstToLast = 5600;
constexpr int kEnumLastToFirst = 5601;
constexpr int32_t kEveryLevel = 1000000001;

// Adds an entry at (level, *item) with `words` (or zeros) for its other
// words and pass 5500 unless `words` gives one: *item -1 takes one more
// than the largest item of the level (0 for a new level).
int add_keyed_rectangle(Handle h, int32_t level, int32_t* item, const int32_t* words = nullptr);
int delete_keyed_rectangle(Handle h, int32_t level, int32_t item);
// The words of the entry at (level, item).
int find_keyed_rectangle(Handle h, int32_t level, int32_t item, int32_t words[kRectWords]);

// Visits the matching entries (a copy of each, so the visitor may delete
// or add entries): level kEveryLevel matches all; x -1 (and y -1) match
// every x (y), else entries whose x lies in [x, x + width). The first
// non-zero result of the visitor stops the run and is returned.
using RectVisitor = std::function<int(const int32_t words[kRectWords])>;
int enumerate_rectangles(Handle h, int order, int32_t level, int32_t x, int32_t width, int32_t y, int32_t height,
                         const RectVisitor& visit);

// Reads a text parameter (2002 the file name, 11024 when the image has
// none; 2008 the second text, 11038): at most size - 1 bytes and a zero
// into `buffer`, the full length into *length.
int read_text_parameter(Handle h, int number, char* buffer, uint32_t size, uint32_t* length);

}  // namespace qzd
