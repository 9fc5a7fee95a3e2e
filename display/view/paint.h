// Drawing an image into a window: the paint request (background, margins,
// rectangle passes, the image band by band, overlays, the selection), the
// band output through a caller's callback or the graphics device, and the
// fill of areas.
#pragma once

#include <cstdint>

#include "display/engine/frame.h"
#include "platform/gdi/gdi.h"

namespace qzd {

// The window output record, owned by the caller and kept between paints.
// The cached memory context and bitmaps live for one paint request.
struct WindowTarget {
  uint32_t setup[3] = {0, 0, 0};  // the window set-up's own words
  qz::gdi::GdiDc target;          // the window's device context
  qz::gdi::GdiDc memory;
  qz::gdi::GdiBitmap band;
  qz::gdi::GdiObject previous;  // selected into `memory` before `band`
  qz::gdi::GdiBitmap mask;
  int32_t width = 0, height = 0;  // of the cached bitmaps
};

// Output modes of a band.
enum OutputMode : int32_t { kOutputInit = 6200, kOutputDraw = 6201, kOutputRelease = 6202 };

// Fill kinds: which of the image's fill flags must be on for a fill to
// draw (4605 the image area, 4604 the margins, 4606 a third).
enum FillKind : int32_t { kFillMargin = 4604, kFillImage = 4605, kFillThird = 4606 };

// Callback slots (standard, extended): band output 3600/3601, fill
// 3608/3609, DRAW_RUNS 3618/3619, rectangles 3620/3621, selection
// 3622/3623; progress 3636 (frame.h).
enum DrawSlot : int {
  kSlotBitblt = 3600,
  kSlotFill = 3608,
  kSlotDrawRuns = 3618,
  kSlotRectangle = 3620,
  kSlotSelection = 3622,
};

struct BitbltRecord {
  uint32_t size;  // sizeof(BitbltRecord)
  Handle image;
  int32_t dest_x, dest_y, width, height;
  WindowTarget* window;
  const uint8_t* bits;
  int32_t source_x, source_y, stride, rows, bits_per_pixel, planes, color_format, mode;
  int32_t user1, user2;
  const uint8_t* mask;
};
using BitbltExtFn = int (*)(BitbltRecord* record);
using BitbltFn = int (*)(WindowTarget* window, int32_t dest_x, int32_t dest_y, int32_t width, int32_t height,
                         const uint8_t* bits, int32_t source_x, int32_t stride, int32_t rows);

struct FillRecord {
  uint32_t size;  // sizeof(FillRecord)
  Handle image;
  int32_t x, y, width, height;
  WindowTarget* window;
  int32_t red, green, blue, kind, user1, user2;
};
using FillExtFn = int (*)(FillRecord* record);
using FillFn = int (*)(WindowTarget* window, int32_t x, int32_t y, int32_t width, int32_t height, int32_t kind);

// One band of runs of the run-based path. Line k of the band is
// `lines[k]`: 16-bit run lengths alternating from white (or black when
// the image's photometric differs from the display's), ending with the
// line's width.
struct DrawRunsRecord {
  uint32_t size;  // sizeof(DrawRunsRecord)
  WindowTarget* window;
  int32_t dest_x, dest_y, width, height;
  const uint16_t* const* lines;
  int32_t zero;
  int32_t line_count;
  const uint16_t* first_line;
  int32_t source_width, one_a, one_b, numerator, denominator, orientation;
};
using DrawRunsExtFn = int (*)(DrawRunsRecord* record);
using DrawRunsFn = int (*)(WindowTarget* window, int32_t dest_x, int32_t dest_y, int32_t width, int32_t height,
                           const uint16_t* const* lines, int32_t zero, int32_t line_count, const uint16_t* first_line,
                           int32_t source_width, int32_t one_a, int32_t one_b, int32_t numerator, int32_t denominator,
                           int32_t orientation);

// Request values passed through to the callbacks.
struct DrawRequest {
  int32_t user1 = 0, user2 = 0;
  // Called once per band output with the band's geometry (for logging).
  void (*band_log)(void* user, const BitbltRecord& record, int display_mode, int resample) = nullptr;
  void* log_user = nullptr;
  // Nothing leaves the request: no band output, fill, rectangle, selection,
  // overlay or progress call (the image's rows are still fetched, and
  // counted when colours are collected).
  bool silent = false;
};

// Draws the image into the window: the rectangle (x, y, width, height) is
// in window coordinates; all zero means the whole window. The window
// settings (2102-2107, 2116, 2119, 2101), scales (4099, 4100) and scroll
// (4101, 4102) come from the image.
int draw_image(Handle h, WindowTarget* window, int32_t x, int32_t y, int32_t width, int32_t height,
               const DrawRequest* request = nullptr);

// Outputs a band (mode 6200, 6201 or 6202) through the callbacks of `cx`
// or the graphics device.
int output_band(Context& cx, BitbltRecord& record);
// Fills an area: the kind's fill flag of the image must be on.
int fill_area(Context* cx, const ImageRecord& r, Handle h, WindowTarget* window, int32_t x, int32_t y,
              int32_t width, int32_t height, int32_t red, int32_t green, int32_t blue, int32_t kind,
              const DrawRequest& request);

// The scale approximated by n / d (d 1 to 31) for the run-based path.
void scale_fraction(int32_t scale, int32_t* numerator, int32_t* denominator);

}  // namespace qzd
