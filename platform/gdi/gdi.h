// In-memory graphics device layer: device contexts, bitmaps, raster
// operations, simple shapes and rectangle regions, kept in this process.
//
// The drawing code of the display path calls these functions by their usual
// names; here they act on bitmaps held in memory, so that drawings can be read
// back pixel by pixel and every call can be counted or made to fail.
//
// Conventions:
//  - Handles are opaque ids; 0 is the null handle.
//  - Bitmaps have one plane of 1, 8, 16, 24 or 32 bits per pixel, or 1 bit
//    in 2, 4 or 8 planes (a pixel's value takes bit p from plane p; the rows
//    of the planes are exchanged one after the other for each row). Rows are
//    stored and exchanged padded to a multiple of 16 bits. In a 1-bit bitmap
//    a 1 bit is white; in deeper bitmaps all bits set is white.
//  - Contexts start with the stock white brush and black pen; solid brushes
//    and pens are selected into any context (bitmaps into memory contexts
//    only). A colour is 0x00BBGGRR; in a 24- or 32-bit bitmap it is that
//    value, in other depths white when all three channels are 255, else
//    black.
//  - Every operation clips to the bitmap it writes (and reads).
//  - Raster operations are applied from the truth table held in their code,
//    bit by bit over the pixel: three-operand codes index bit
//    (pattern << 2 | source << 1 | destination) of bits 16..23; mix modes
//    index bit (pen << 1 | destination) of (mode - 1).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qz::gdi {

struct GdiDc {
  std::uint32_t id = 0;
  explicit operator bool() const { return id != 0; }
  friend bool operator==(GdiDc, GdiDc) = default;
};

// Any object that can be selected or deleted: bitmaps, regions, brushes
// and pens.
struct GdiObject {
  std::uint32_t id = 0;
  explicit operator bool() const { return id != 0; }
  friend bool operator==(GdiObject, GdiObject) = default;
};
using GdiBitmap = GdiObject;
using GdiRgn = GdiObject;
using GdiBrush = GdiObject;
using GdiPen = GdiObject;
using GdiFont = GdiObject;
using GdiPalette = GdiObject;

struct GdiRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  friend bool operator==(const GdiRect&, const GdiRect&) = default;
};

constexpr std::uint32_t rgb(int red, int green, int blue) {
  return std::uint32_t(red & 0xFF) | std::uint32_t(green & 0xFF) << 8 | std::uint32_t(blue & 0xFF) << 16;
}

// Three-operand raster operations (truth table in bits 16..23).
constexpr std::uint32_t SRCCOPY = 0x00CC0020;
constexpr std::uint32_t WHITENESS = 0x00FF0062;
constexpr std::uint32_t BLACKNESS = 0x00000042;
constexpr std::uint32_t DSTINVERT = 0x00550009;
constexpr std::uint32_t SRCAND = 0x008800C6;
constexpr std::uint32_t SRCINVERT = 0x00660046;
constexpr std::uint32_t PATCOPY = 0x00F00021;
constexpr std::uint32_t DPa = 0x00A000C9;  // pattern AND destination
constexpr std::uint32_t DPo = 0x00FA0089;  // pattern OR destination

// Pen styles.
constexpr int PS_SOLID = 0;

// Mix modes for shapes.
constexpr int R2_NOT = 6;
constexpr int R2_MASKPEN = 9;
constexpr int R2_COPYPEN = 13;
constexpr int R2_MERGEPEN = 15;

// Background modes of text.
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;
// ExtTextOutA options.
constexpr unsigned ETO_CLIPPED = 4;

// Region combination modes and results.
constexpr int RGN_AND = 1;
constexpr int RGN_OR = 2;
constexpr int RGN_XOR = 3;
constexpr int RGN_DIFF = 4;
constexpr int RGN_COPY = 5;
constexpr int RGN_ERROR = 0;
constexpr int NULLREGION = 1;
constexpr int SIMPLEREGION = 2;
constexpr int COMPLEXREGION = 3;

// Device contexts. A memory context starts with a 1 x 1 one-bit bitmap of
// its own selected; `like` may be null.
GdiDc CreateCompatibleDC(GdiDc like);
bool DeleteDC(GdiDc dc);

// Bitmaps. `bits`, when not null, holds rows padded to 16 bits.
GdiBitmap CreateBitmap(int width, int height, unsigned planes, unsigned bits_per_pixel,
                       const void* bits);
// Copies up to `count` bytes of rows padded to 16 bits; returns the bytes
// copied, 0 on failure.
long SetBitmapBits(GdiBitmap bitmap, std::uint32_t count, const void* bits);

// Selects a bitmap into a memory context, or a brush or pen into any
// context; returns the object of that kind it replaces (a stock brush or
// pen the first time), null on failure (a bitmap into a window context, a
// bitmap selected elsewhere).
GdiObject SelectObject(GdiDc dc, GdiObject object);
// Fails for unknown objects, a bitmap selected into a context and the
// contexts' own initial bitmaps.
bool DeleteObject(GdiObject object);

GdiBrush CreateSolidBrush(std::uint32_t color);
// A pen of style PS_SOLID; width 0 draws as 1. Lines of a wider pen are
// drawn with a square of that width centred on each point of the line.
GdiPen CreatePen(int style, int width, std::uint32_t color);
// Moves the current position; the old one goes to *old_x, *old_y when
// given.
bool MoveToEx(GdiDc dc, int x, int y, int* old_x, int* old_y);
// A line with the selected pen through the context's mix mode from the
// current position up to, not including, (x, y), which becomes the current
// position.
bool LineTo(GdiDc dc, int x, int y);

bool BitBlt(GdiDc dest, int x, int y, int width, int height, GdiDc src, int src_x, int src_y,
            std::uint32_t rop);
// Paints with the context's selected brush through a raster operation
// that takes no source.
bool PatBlt(GdiDc dc, int x, int y, int width, int height, std::uint32_t rop);

int GetROP2(GdiDc dc);
// Returns the previous mode, 0 on failure.
int SetROP2(GdiDc dc, int mode);

// Shapes in the box [left, right) x [top, bottom): the outline (as wide as
// the selected pen, inside the box) in the pen's colour, the inside
// (Ellipse and Rectangle) in the brush's colour, both through the context's
// mix mode; every pixel is touched once. The arc runs counterclockwise from
// the ray towards the start point to the ray towards the end point.
bool Ellipse(GdiDc dc, int left, int top, int right, int bottom);
bool Rectangle(GdiDc dc, int left, int top, int right, int bottom);
bool Arc(GdiDc dc, int left, int top, int right, int bottom, int start_x, int start_y, int end_x,
         int end_y);

GdiRgn CreateRectRgn(int left, int top, int right, int bottom);
// Combines two regions into `dest` (an existing region); returns the kind
// of region made or RGN_ERROR.
int CombineRgn(GdiRgn dest, GdiRgn src1, GdiRgn src2, int mode);
bool InvertRgn(GdiDc dc, GdiRgn region);

// Fonts: the height in pixels of a line, the escapement in tenths of a
// degree counterclockwise (0, 900, 1800 or 2700), the weight (0 the
// default, 700 bold), the face name. Selected into a context like a pen.
GdiFont CreateFontA(int height, int escapement, int weight, bool italic, bool underline, bool strikeout,
                    const char* face);
// Returns the previous colour.
std::uint32_t SetTextColor(GdiDc dc, std::uint32_t color);
// Returns the previous mode, 0 on failure.
int SetBkMode(GdiDc dc, int mode);
// Draws `count` bytes of text with the selected font, its cell's top-left
// corner (turned by the escapement) at (x, y); with ETO_CLIPPED nothing is
// drawn outside `clip`. The call is recorded; its ink comes from the text
// rasteriser when one is installed (none draws no ink).
bool ExtTextOutA(GdiDc dc, int x, int y, unsigned options, const GdiRect* clip, const char* text, unsigned count,
                 const int* dx);

// What one text call asked for.
struct TextCall {
  std::string text, face;
  int height = 0, escapement = 0, weight = 0;
  bool italic = false, underline = false, strikeout = false;
  int x = 0, y = 0;
  bool clipped = false;
  GdiRect clip;
  std::uint32_t color = 0;
  int bk_mode = OPAQUE;
};
// The ink of a text call: `width` x `height` bytes (1 ink, 0 none) with
// their top-left pixel at (left, top) of the context's bitmap.
struct TextInk {
  int left = 0, top = 0, width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
};
using TextRasteriser = bool (*)(const TextCall& call, TextInk* ink);
// Installs the rasteriser ExtTextOutA draws with (null for none).
void set_text_rasteriser(TextRasteriser rasteriser);

// Device capabilities.
constexpr int RASTERCAPS = 38;
constexpr int BITSPIXEL = 12;
constexpr int PLANES = 14;
constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;
constexpr int SIZEPALETTE = 104;
constexpr int NUMCOLORS = 24;
constexpr int RC_BITBLT = 1;
constexpr int RC_PALETTE = 0x100;
// A context's capabilities come from its bitmap (bits and planes; blits;
// a palette device at 8 bits or less with 2 to the bits colours; 96
// pixels an inch); a test may set any of them (gdi_test_set_caps).
int GetDeviceCaps(GdiDc dc, int index);
// Sets a pixel to the nearest value of a colour; in 16-bit bitmaps by the
// bit masks set for them (gdi_test_set_16bit_masks; 5-6-5 at start).
// Returns the colour set, 0xFFFFFFFF on failure.
std::uint32_t SetPixel(GdiDc dc, int x, int y, std::uint32_t color);
// Copies up to `count` bytes of the bitmap's rows (padded to 16 bits);
// returns the bytes copied, 0 on failure.
long GetBitmapBits(GdiBitmap bitmap, long count, void* bits);

// Palettes: colours 0x00BBGGRR. A context's palette starts as the stock
// default palette. Realising maps the selected palette into the system
// palette (256 entries; the first and last 10 fixed) and returns the number
// of system entries that changed.
GdiPalette CreatePalette(const std::vector<std::uint32_t>& colors);
GdiPalette SelectPalette(GdiDc dc, GdiPalette palette, bool background);
int RealizePalette(GdiDc dc);
// Copies system palette entries; returns the number copied (0 on failure).
int GetSystemPaletteEntries(GdiDc dc, int start, int count, std::uint32_t* colors);
// The colour a context shows for `color`: the nearest system palette entry
// on a palette device, black or white at 1 bit, else the colour.
std::uint32_t GetNearestColor(GdiDc dc, std::uint32_t color);

bool OffsetRgn(GdiRgn region, int dx, int dy);
// Paints a region with a brush (copy).
bool FillRgn(GdiDc dc, GdiRgn region, GdiBrush brush);
// The bounding box of a region; its kind.
int GetRgnBox(GdiRgn region, GdiRect* box);

// ---- Test services ----

// Overrides a capability of a context.
void gdi_test_set_caps(GdiDc dc, int index, int value);
// The bit masks of red, green and blue of 16-bit pixels.
void gdi_test_set_16bit_masks(std::uint16_t red, std::uint16_t green, std::uint16_t blue);
// The system palette (256 entries).
std::vector<std::uint32_t> gdi_test_system_palette();

// The text calls since the last reset, in order.
std::vector<TextCall> gdi_test_text_calls();

// A window context drawing straight into `bitmap` (which stays owned by the
// caller); deleted with DeleteDC.
GdiDc gdi_test_window_dc(GdiBitmap bitmap);
// The raw value of a pixel (1 = white for one bit), or -1 outside.
long gdi_test_pixel(GdiBitmap bitmap, int x, int y);
// The pixel values of a bitmap row by row (width values a row), empty for
// an unknown bitmap.
std::vector<std::uint32_t> gdi_test_pixels(GdiBitmap bitmap);
// The stored rows of a one-plane bitmap (padded to 16 bits, `*stride`
// bytes a row), empty for an unknown or planar bitmap.
std::vector<std::uint8_t> gdi_test_bits(GdiBitmap bitmap, std::size_t* stride);
// The bitmap selected into a context (a window context's target).
GdiBitmap gdi_test_selected_bitmap(GdiDc dc);
// A one-plane bitmap's stored rows in place, for a screen to show without
// copying: size, bits per pixel, and row 0 with the rows `stride` bytes
// apart (padded to 16 bits; a 1 bit is white; 24 and 32 bits low byte
// red). The pointer holds until the bitmap is deleted. False (and `*view`
// left as it was) for an unknown or planar bitmap.
struct GdiBitmapView {
  int width = 0, height = 0;
  unsigned bits_per_pixel = 0;
  std::size_t stride = 0;
  const std::uint8_t* rows = nullptr;
};
bool gdi_bitmap_view(GdiBitmap bitmap, GdiBitmapView* view);
// Number of calls of `name` since the last reset.
int gdi_call_count(const std::string& name);
// Makes the n-th call of `name` (counted from the last reset, from 1) fail.
void gdi_fail_call(const std::string& name, int nth);
// Clears counts, recorded text calls and planned failures (objects stay).
void gdi_reset_calls();
// Contexts, bitmaps, regions, brushes and pens alive (stock objects aside), the contexts' initial bitmaps aside.
int gdi_live_objects();

}  // namespace qz::gdi
