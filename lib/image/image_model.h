// The run-coded image model in one include: records, cursors, bit rows,
// the row builder, row edits, combiners, transposition and resizing.
#pragma once

#include "lib/image/bit_rows.h"
#include "lib/image/bitmap.h"
#include "lib/image/bitmap_resize.h"
#include "lib/image/line_cursor.h"
#include "lib/image/line_edit.h"
#include "lib/image/percent.h"
#include "lib/image/row_builder.h"
#include "lib/image/row_combine.h"
#include "lib/image/run_bytes.h"
#include "lib/image/span_paint.h"
#include "lib/image/transpose.h"
