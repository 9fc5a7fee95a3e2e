// The run-coded image model in one include: records, cursors, bit rows,
// the row builder, row edits, combiners, transposition and resizing.
#pragma once

#include "lib/image/model/bit_rows.h"
#include "lib/image/model/bitmap.h"
#include "lib/image/model/bitmap_resize.h"
#include "lib/image/model/line_cursor.h"
#include "lib/image/model/line_edit.h"
#include "lib/image/model/percent.h"
#include "lib/image/model/row_builder.h"
#include "lib/image/model/row_combine.h"
#include "lib/image/model/run_bytes.h"
#include "lib/image/model/span_paint.h"
#include "lib/image/model/transpose.h"
