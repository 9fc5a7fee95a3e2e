/*
 * Paints fills, one-bit bands, deeper bands and inverted shapes onto the context whose id is an
 * LuDevice's target. A band goes through a memory context kept in the device record: prepare makes
 * or reuses its bitmap, then copy_band loads the bits and blits them. One-bit and multi-bit bands
 * keep separate records, so alternating between them rebuilds neither. Those objects outlive the
 * call and stay until lu_gdi_release frees both sets. Results are tested as plain integers
 * throughout, so kLuOk has to be zero.
 */
#include "platform/gdi/lu_gdi_output.h"

#include <algorithm>
#include <vector>

#include "platform/gdi/gdi.h"

namespace qz {
namespace {

using gdi::GdiDc;
using gdi::GdiObject;

// The records hold ids as pointer-sized integers while the device layer's ids have 32 bits, so
// narrowing loses nothing for an id that layer gave out.
GdiDc dc_of(uintptr_t id) { return GdiDc{uint32_t(id)}; }
GdiObject object_of(uintptr_t id) { return GdiObject{uint32_t(id)}; }

// Makes the output's memory context on first use, and its bitmap again
// when the band size changes (the previous one deleted).
int32_t prepare(const LuDevice& dev, LuDeviceOutput& out, int32_t bytes_per_row, int32_t rows,
                int32_t bits_per_pixel, int32_t planes) {
  if (!out.memory_dc) {
    GdiDc dc = gdi::CreateCompatibleDC(dc_of(dev.target));
    if (!dc) return kLuNoMemoryDc;
    out = LuDeviceOutput{};
    out.memory_dc = dc.id;
  }
  // The bitmap stays selected between calls, so a band of the same shape goes straight to loading
  // its bits.
  if (out.bitmap && out.bytes_per_row == bytes_per_row && out.rows == rows &&
      out.bits_per_pixel == bits_per_pixel) {
    return kLuOk;
  }
  // The width in pixels follows from the row bytes: 4 bytes give 32 pixels at 1 bit, and 6 bytes
  // give 2 pixels at 24 bits.
  GdiObject bitmap = gdi::CreateBitmap(bytes_per_row * 8 / bits_per_pixel, rows, unsigned(planes),
                                       unsigned(bits_per_pixel), nullptr);
  if (!bitmap) return kLuNoBitmap;
  // The new bitmap is selected before the old one is deleted, because DeleteObject refuses a
  // bitmap that is still selected. If selecting fails, the record still describes the old bitmap.
  GdiObject previous = gdi::SelectObject(dc_of(out.memory_dc), bitmap);
  if (!previous) {
    gdi::DeleteObject(bitmap);
    return kLuSelectFailed;
  }
  const uintptr_t old = out.bitmap;
  out.bitmap = bitmap.id;
  out.bytes_per_row = bytes_per_row;
  out.rows = rows;
  out.bits_per_pixel = bits_per_pixel;
  // The first replacement yields the context's own initial bitmap, which cannot be deleted; it is
  // kept so that release_output can select it back. Later replacements yield our previous bitmap.
  // If that cannot be deleted, its id goes to stale for release_output, while the record already
  // describes the new bitmap.
  if (!old) {
    out.replaced = previous.id;
  } else if (!gdi::DeleteObject(previous)) {
    out.stale = previous.id;
    return kLuDeleteFailed;
  }
  return kLuOk;
}

int32_t copy_band(const LuDevice& dev, const LuDeviceOutput& out, const void* bits, size_t bytes,
                  int32_t x, int32_t y, int32_t width, int32_t height, int32_t source_x,
                  int32_t source_y) {
  if (gdi::SetBitmapBits(object_of(out.bitmap), uint32_t(bytes), bits) == 0) return kLuBitsNotSet;
  if (!gdi::BitBlt(dc_of(dev.target), x, y, width, height, dc_of(out.memory_dc), source_x, source_y,
                   gdi::SRCCOPY)) {
    return kLuCopyFailed;
  }
  return kLuOk;
}

// Frees one record's objects and clears it even when a step fails, returning the first error met.
// Without a memory context there is nothing to free, so a second call does nothing.
int32_t release_output(LuDeviceOutput& out) {
  if (!out.memory_dc) return kLuOk;
  int32_t e = kLuOk;
  bool bitmap_gone = !out.bitmap;
  if (out.bitmap) {
    // Selecting the initial bitmap back frees ours for deletion. Should that fail, the deletion is
    // tried again once the context is gone.
    if (!gdi::SelectObject(dc_of(out.memory_dc), object_of(out.replaced))) e = kLuSelectFailed;
    if (gdi::DeleteObject(object_of(out.bitmap))) {
      bitmap_gone = true;
    } else if (!e) {
      e = kLuDeleteFailed;
    }
  }
  if (!gdi::DeleteDC(dc_of(out.memory_dc)) && !e) e = kLuDeleteFailed;
  if (out.stale) gdi::DeleteObject(object_of(out.stale));
  // A bitmap still selected when its context went is free now.
  if (!bitmap_gone) gdi::DeleteObject(object_of(out.bitmap));
  out = LuDeviceOutput{};
  return e;
}

// Inverts the part of the box that lies inside the clip; an empty overlap counts as success.
// Inverting twice restores the pixels, so a caller must cover each pixel once.
int32_t invert_rect(GdiDc dc, int64_t x0, int64_t y0, int64_t x1, int64_t y1, const LuRect& clip) {
  x0 = std::max<int64_t>(x0, clip.left);
  y0 = std::max<int64_t>(y0, clip.top);
  x1 = std::min<int64_t>(x1, clip.right);
  y1 = std::min<int64_t>(y1, clip.bottom);
  if (x1 <= x0 || y1 <= y0) return kLuOk;
  return gdi::PatBlt(dc, int(x0), int(y0), int(x1 - x0), int(y1 - y0), gdi::DSTINVERT) ? kLuOk
                                                                                     : kLuFillFailed;
}

int32_t draw_rectangle(GdiDc dc, const LuRect& b, const LuRect& clip) {
  const int64_t w = int64_t(b.right) - b.left, h = int64_t(b.bottom) - b.top;
  // Below 5 pixels a frame would have no inside left, and at a width of 3 the two side strips
  // would overlap and cancel out, so the whole box is inverted. At 5 x 5 the strips leave just the
  // centre pixel untouched.
  if (w < 5 || h < 5) return invert_rect(dc, b.left, b.top, b.right, b.bottom, clip);
  // Four 2-pixel strips that do not overlap.
  const int64_t strips[4][4] = {{b.left, b.top, b.right, b.top + 2},
                                {b.left, b.bottom - 2, b.right, b.bottom},
                                {b.left, b.top + 2, b.left + 2, b.bottom - 2},
                                {b.right - 2, b.top + 2, b.right, b.bottom - 2}};
  for (const auto& s : strips) {
    if (int32_t e = invert_rect(dc, s[0], s[1], s[2], s[3], clip)) return e;
  }
  return kLuOk;
}

bool inside(const LuRect& b, const LuRect& clip) {
  return b.left >= clip.left && b.top >= clip.top && b.right <= clip.right && b.bottom <= clip.bottom;
}

// Ellipses and arcs with the mix mode NOT, so drawing one twice restores
// what lay beneath. The device layer cannot clip them to a rectangle, so a
// shape that does not lie wholly inside the drawn rectangle is left out.
int32_t draw_curve(GdiDc dc, const LuShape& s, const LuRect& clip) {
  if (!inside(s.box, clip)) return kLuOk;
  // A mode of 0 means the query failed. R2_NOT is 6, and the table 5 (binary 0101) gives 1 for
  // destination 0 and 0 for destination 1 whatever the pen, so the selected colours do not matter.
  // An ellipse is inverted inside as well, an arc along its line only.
  const int saved = gdi::GetROP2(dc);
  if (!saved || !gdi::SetROP2(dc, gdi::R2_NOT)) return kLuFillFailed;
  const bool drawn = s.kind == kShapeEllipse
                         ? gdi::Ellipse(dc, s.box.left, s.box.top, s.box.right, s.box.bottom)
                         : gdi::Arc(dc, s.box.left, s.box.top, s.box.right, s.box.bottom, s.start_x,
                                    s.start_y, s.end_x, s.end_y);
  // The caller's mix mode is put back even when drawing failed, or later shapes on this context
  // would go on inverting.
  const bool restored = gdi::SetROP2(dc, saved) != 0;
  return drawn && restored ? kLuOk : kLuFillFailed;
}

// Joins the rectangles into one region, cuts it to the clip and inverts it once. Inverting them
// one by one would cancel out wherever two overlap. Rectangles beyond kShapeMaxRects are ignored,
// and a count of zero leaves an empty region.
int32_t draw_region(GdiDc dc, const LuShape& s, const LuRect& clip) {
  std::vector<GdiObject> made;
  // Deletes all regions made so far, so each exit after the first creation goes through here. A
  // failed deletion is reported only if there was no earlier error.
  auto cleanup = [&](int32_t e) {
    for (GdiObject o : made) {
      if (!gdi::DeleteObject(o) && !e) e = kLuDeleteFailed;
    }
    return e;
  };
  GdiObject region = gdi::CreateRectRgn(clip.left, clip.top, clip.left, clip.top);  // empty
  if (!region) return kLuNoBitmap;
  made.push_back(region);
  for (int32_t k = 0; k < s.rect_count && k < kShapeMaxRects; ++k) {
    const LuRect& r = s.rects[k];
    GdiObject part = gdi::CreateRectRgn(r.left, r.top, r.right, r.bottom);
    if (!part) return cleanup(kLuNoBitmap);
    made.push_back(part);
    if (gdi::CombineRgn(region, region, part, gdi::RGN_OR) == gdi::RGN_ERROR) return cleanup(kLuNoBitmap);
  }
  GdiObject window = gdi::CreateRectRgn(clip.left, clip.top, clip.right, clip.bottom);
  if (!window) return cleanup(kLuNoBitmap);
  made.push_back(window);
  if (gdi::CombineRgn(region, region, window, gdi::RGN_AND) == gdi::RGN_ERROR) return cleanup(kLuNoBitmap);
  // The inversion is evaluated as the argument, hence before cleanup deletes the region it needs.
  return cleanup(gdi::InvertRgn(dc, region) ? kLuOk : kLuFillFailed);
}

}  // namespace

int32_t lu_gdi_fill(void* device, int32_t x, int32_t y, int32_t width, int32_t height, int32_t code) {
  if (!device) return kLuNullPointer;
  const auto& dev = *static_cast<const LuDevice*>(device);
  uint32_t rop = 0;
  // 4600 and 4602 paint white, 4601 black; 4603 succeeds without touching the target.
  switch (code) {
    case 4600:
    case 4602: rop = gdi::WHITENESS; break;
    case 4601: rop = gdi::BLACKNESS; break;
    case 4603: return kLuOk;
    default: return kLuUnsupported;
  }
  return gdi::PatBlt(dc_of(dev.target), x, y, width, height, rop) ? kLuOk : kLuFillFailed;
}

int32_t lu_gdi_bitblt(void* device, int32_t x, int32_t y, int32_t width, int32_t rows,
                      const uint8_t* bits, int32_t bit_offset, int32_t stride) {
  if (!device || !bits) return kLuNullPointer;
  if (stride <= 0 || rows <= 0 || width <= 0 || bit_offset < 0) return kLuUnsupported;
  auto& dev = *static_cast<LuDevice*>(device);
  // Device bitmaps take rows padded to 16 bits, a 1 bit white.
  const int32_t padded = (stride + 1) / 2 * 2;
  if (int32_t e = prepare(dev, dev.mono, padded, rows, 1, 1)) return e;
  // The source has 1 for black, so its bytes are inverted. Starting from 0xFF leaves the added
  // padding byte white.
  std::vector<uint8_t> white_ones(size_t(padded) * size_t(rows), 0xFF);
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t k = 0; k < stride; ++k) {
      white_ones[size_t(r) * size_t(padded) + size_t(k)] = uint8_t(~bits[size_t(r) * size_t(stride) + size_t(k)]);
    }
  }
  // The bit offset becomes the source x of the blit, which skips the leading pixels without
  // shifting the data.
  return copy_band(dev, dev.mono, white_ones.data(), white_ones.size(), x, y, width, rows, bit_offset, 0);
}

int32_t lu_gdi_multi_bit(void* device, int32_t x, int32_t y, int32_t width, int32_t height,
                         const uint8_t* bits, int32_t source_x, int32_t source_y,
                         int32_t bytes_per_row, int32_t rows, int32_t bits_per_pixel, int32_t planes) {
  if (!device || !bits) return kLuNullPointer;
  if (bits_per_pixel != 8 && bits_per_pixel != 16 && bits_per_pixel != 24 && bits_per_pixel != 32) {
    return kLuBadWindowFormat;
  }
  if (planes != 1) return kLuBadWindowFormat;
  // Rows must already be padded to 16 bits, as they are passed on unchanged, and must hold whole
  // pixels: at 24 bits, 6 bytes pass but 4 (32 bits) do not.
  if (bytes_per_row <= 0 || bytes_per_row % 2 || rows <= 0 || bytes_per_row * 8 % bits_per_pixel) {
    return kLuUnsupported;
  }
  auto& dev = *static_cast<LuDevice*>(device);
  if (int32_t e = prepare(dev, dev.multi, bytes_per_row, rows, bits_per_pixel, planes)) return e;
  return copy_band(dev, dev.multi, bits, size_t(bytes_per_row) * size_t(rows), x, y, width, height,
                   source_x, source_y);
}

int32_t lu_gdi_shape(void* device, const LuShape* shape, const LuRect* clip) {
  if (!device || !shape || !clip) return kLuNullPointer;
  const GdiDc dc = dc_of(static_cast<const LuDevice*>(device)->target);
  switch (shape->kind) {
    case kShapeRectangle: return draw_rectangle(dc, shape->box, *clip);
    case kShapeEllipse:
    case kShapeArc: return draw_curve(dc, *shape, *clip);
    case kShapeRegion: return draw_region(dc, *shape, *clip);
    default: return kLuUnsupported;
  }
}

int32_t lu_gdi_release(void* device) {
  if (!device) return kLuOk;
  auto& dev = *static_cast<LuDevice*>(device);
  // Both records are released before either result is looked at, so a failure in the first does
  // not keep the second alive.
  int32_t e = release_output(dev.mono);
  int32_t m = release_output(dev.multi);
  return e ? e : m;
}

void lu_install_gdi_output() {
  LuPlatformOutput out;
  out.fill = lu_gdi_fill;
  out.bitblt = lu_gdi_bitblt;
  out.multi_bit = lu_gdi_multi_bit;
  out.shape = lu_gdi_shape;
  out.release = lu_gdi_release;
  lu_set_platform_output(&out);
}

void lu_uninstall_gdi_output() { lu_set_platform_output(nullptr); }

}  // namespace qz
