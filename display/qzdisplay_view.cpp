// qzdisplay's drawing commands: render, point, rect and palette (see
// qzdisplay.cpp for the command line).
#include "display/qzdisplay_view.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "display/engine/codes.h"
#include "display/engine/detect.h"
#include "display/engine/frame.h"
#include "display/engine/rows.h"
#include "display/engine/tiff.h"
#include "display/view/convert.h"
#include "display/view/extras.h"
#include "display/view/geometry.h"
#include "display/view/paint.h"
#include "display/view/palettes.h"
#include "display/view/rects.h"
#include "display/view/scale.h"
#include "examples/file_beside.h"
#include "platform/gdi/gdi.h"

namespace {
namespace gdi = qz::gdi;

// Gives 2, which qzdisplay.cpp passes on as the exit status; a 1 would make it print the usage
// text.
int fail(int code) {
  const char* text = qzd::code_text(code);
  std::printf("error %d: %s\n", code, text ? text : "Unknown error");
  return 2;
}

// Comma-separated integers ("1,2,3"); `sep` between them.
bool numbers(const char* s, std::vector<long long>* out, size_t count, char sep = ',') {
  // Cleared first, so one vector can serve option after option. After a failure it may hold the
  // numbers read so far and should not be used.
  out->clear();
  const char* p = s;
  for (size_t i = 0; i < count; ++i) {
    char* end = nullptr;
    long long v = std::strtoll(p, &end, 10);
    if (end == p || v < INT32_MIN || v > INT32_MAX) return false;
    out->push_back(v);
    // Between numbers the separator must follow directly, and after the last one the word must
    // end. With count 2, "1,2" passes, while "1", "1,2,3" and "1:2" fail; with a colon as the
    // separator "1:2" passes.
    if (i + 1 < count) {
      if (*end != sep) return false;
      p = end + 1;
    } else if (*end) {
      return false;
    }
  }
  return true;
}

struct Image {
  qzd::Handle h = 0;
  ~Image() {
    if (h) qzd::free_image(h);
  }
  // The handle is set before the page is selected, so when the selection fails the destructor
  // still frees the image.
  int open(const char* name, long page) {
    int code = qzd::open_image(name, static_cast<uint32_t>(std::strlen(name)), &h, nullptr);
    if (code || page == 0) return code;
    return qzd::select_file_page(h, static_cast<int32_t>(page));
  }
};

// Drops the engine's code and starts from 0, so it suits parameters for which 0 is a harmless or
// separately tested answer.
int32_t value(qzd::Handle h, int number) {
  int32_t v = 0;
  qzd::get_parameter(h, number, &v);
  return v;
}

// Window values not given default to the image's shown size and
// resolutions; scales not given to 1:1.
int default_window(qzd::Handle h) {
  // Works on the locked image directly, so the shown size is read and the defaults are written
  // under one lock.
  qzd::Context cx = qzd::begin_call();
  qzd::ImageLock lock(cx, h);
  if (lock.code()) return lock.code();
  qzd::ShownImage s = qzd::shown_image(*lock);
  const std::pair<int, int32_t> defaults[] = {{qzd::kParWindowWidth, s.width},  {qzd::kParWindowHeight, s.height},
                                              {qzd::kParWindowXRes, s.xres},    {qzd::kParWindowYRes, s.yres},
                                              {qzd::kParScaleX, 2048},          {qzd::kParScaleY, 2048}};
  for (auto [number, v] : defaults) {
    // Replaces values of 0 or less and leaves positive ones, so a window size or scale set with -P
    // survives.
    if (qzd::get_value(*lock, number) <= 0) qzd::put_value(*lock, number, v);
  }
  // Ends the lock here and passes on the code it gives, which the destructor could not return.
  return lock.release();
}

struct Log {
  bool on = false;
};

void log_band(void*, const qzd::BitbltRecord& b, int mode, int resample) {
  std::printf("band mode=%d resample=%d x=%d y=%d width=%d height=%d stride=%d rows=%d\n", mode, resample, b.dest_x,
              b.dest_y, b.width, b.height, b.stride, b.rows);
}

// The window's pixel as red, green, blue.
void pixel_rgb(long v, const qzd::WindowFormat& f, const std::vector<qzd::Rgb>& palette, uint8_t out[3]) {
  // Turns a pixel value into three bytes by the window's format. b0 is the lowest byte of the
  // value throughout.
  uint32_t u = static_cast<uint32_t>(v);
  if (f.format == 6105 && f.bits == 32) {
    // Two switches give four layouts. Take 0x00112233: in the low layout with 6108 red is 0x11 and
    // blue 0x33, and without 6108 they change places. With byte order 7301 the colours are taken
    // from the upper three bytes, b1 to b3.
    bool high = f.byte_order == 7301, bgr = f.extra == 6108;
    uint8_t b0 = u & 255, b1 = (u >> 8) & 255, b2 = (u >> 16) & 255, b3 = (u >> 24) & 255;
    if (!high && bgr) out[0] = b2, out[1] = b1, out[2] = b0;
    else if (!high) out[0] = b0, out[1] = b1, out[2] = b2;
    else if (bgr) out[0] = b1, out[1] = b2, out[2] = b3;
    else out[0] = b3, out[1] = b2, out[2] = b1;
  } else if (f.format == 6105) {
    uint8_t b0 = u & 255, b1 = (u >> 8) & 255, b2 = (u >> 16) & 255;
    if (f.byte_order == 7301) out[0] = b0, out[1] = b1, out[2] = b2;
    else out[0] = b2, out[1] = b1, out[2] = b0;
  } else if (f.format >= 6100 && f.format <= 6104) {
    // Byte order 7301 swaps the two bytes before the fields are cut out, so the code below sees a
    // single layout.
    uint32_t x = f.byte_order == 7301 ? ((u & 255) << 8 | (u >> 8 & 255)) : (u & 0xFFFF);
    int rb = 5, gb = 5, bb = 5;
    if (f.format == 6101) rb = 6;
    if (f.format == 6102) gb = 6;
    if (f.format == 6103) bb = 6;
    if (f.format == 6104) rb = 6, gb = 6, bb = 4;
    // Blue has the lowest bits, green the next and red those above. With 6102, which has six bits
    // of green, 0xF81F gives blue 31, green 0 and red 31.
    uint32_t b = x & ((1u << bb) - 1), g = (x >> bb) & ((1u << gb) - 1), r = (x >> (bb + gb)) & ((1u << rb) - 1);
    // Widens to eight bits by repeating the top bits in the gap, so full strength becomes 255: a
    // 5-bit 31 gives 248 | 7 and a 6-bit 63 gives 252 | 3. For 4-bit blue both arms of the choice
    // below shift by 0, and 15 gives 240 | 15.
    out[0] = static_cast<uint8_t>(r << (8 - rb) | r >> (2 * rb - 8));
    out[1] = static_cast<uint8_t>(g << (8 - gb) | g >> (2 * gb - 8));
    out[2] = static_cast<uint8_t>(b << (8 - bb) | (bb > 4 ? b >> (2 * bb - 8) : b << (8 - 2 * bb)));
  } else {
    // An index past the palette shows entry 0. With no palette at all, 0 is black and other values
    // are white.
    size_t i = u < palette.size() ? u : 0;
    if (palette.empty()) {
      out[0] = out[1] = out[2] = static_cast<uint8_t>(u ? 255 : 0);
    } else {
      out[0] = palette[i].r, out[1] = palette[i].g, out[2] = palette[i].b;
    }
  }
}

// Writes the window's bitmap as PBM, as PPM, or raw in the window's own pixel layout, and gives an
// engine code. A 1-bit window takes the short path over whole bytes; the other cases go pixel by
// pixel.
int write_window(const char* path, gdi::GdiBitmap bitmap, int32_t w, int32_t h, const qzd::WindowFormat& f,
                 const std::vector<qzd::Rgb>& palette, bool raw) {
  qz_tools::OutputFile output(path);
  std::FILE* out = output.file();
  if (!out) return qzd::kOpenFailed;
  bool pbm = f.bits == 1 && f.planes == 1;
  if (!raw) std::fprintf(out, "%s\n%d %d\n%s", pbm ? "P4" : "P6", w, h, pbm ? "" : "255\n");
  std::vector<uint8_t> row;
  bool ok = true;
  if (pbm && !raw) {
    // The window's 1 is white, PBM's 1 black.
    size_t stride = 0, bytes = size_t(w + 7) / 8;
    // Rows lie stride bytes apart, which can be more than the bytes a PBM row needs, so each row
    // is cut to its own length. The size is tested before iterators are formed from it.
    std::vector<uint8_t> bits = gdi::gdi_test_bits(bitmap, &stride);
    ok = bits.size() >= stride * size_t(h);
    for (int32_t y = 0; y < h && ok; ++y) {
      row.assign(bits.begin() + std::ptrdiff_t(stride * size_t(y)), bits.begin() + std::ptrdiff_t(stride * size_t(y) + bytes));
      for (uint8_t& b : row) b = static_cast<uint8_t>(~b);
      // The inversion turns clear padding bits into ones; the mask clears them, keeping 0xC0 of
      // the last byte for width 10. When the width is a multiple of 8 there is no padding and the
      // mask would be 0.
      if (w % 8) row.back() &= static_cast<uint8_t>(0xFF00 >> (w % 8));
      ok = std::fwrite(row.data(), 1, row.size(), out) == row.size();
    }
    // Skips the pixel path below: no pixels are fetched, the size test compares 0 with 0, the loop
    // does not run, and control reaches the commit.
    h = 0;
  }
  std::vector<uint32_t> all = h ? gdi::gdi_test_pixels(bitmap) : std::vector<uint32_t>{};
  // The loop indexes by w and h, so a bitmap with another number of pixels must stop here.
  ok = ok && all.size() == size_t(w) * size_t(h);
  for (int32_t y = 0; y < h && ok; ++y) {
    // Zeroed for each row, because the packed cases below only set bits with an OR and would
    // otherwise keep those of the row before.
    row.assign(raw ? qzd::window_row_bytes(f, w) : pbm ? size_t((w + 7) / 8) : size_t(w) * 3, 0);
    for (int32_t x = 0; x < w; ++x) {
      long v = long(all[size_t(y) * size_t(w) + size_t(x)]);
      if (raw && f.planes > 1) {
        // The planes of a row follow one another, (w + 7) / 8 bytes each. With w 16, pixel 9 of
        // plane 2 is in byte 2 * 2 + 1 = 5 under the mask 0x40.
        for (int32_t p = 0; p < f.planes; ++p)
          if (v >> p & 1) row[size_t(p) * ((w + 7) / 8) + (x >> 3)] |= static_cast<uint8_t>(0x80 >> (x & 7));
      } else if (pbm) {
        // The window's 1 is white; PBM's 1 is black.
        if (!(v & 1)) row[size_t(x) >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        // Raw output keeps the window's own sense: a 1 is set here, and the next line takes back
        // the bit that the PBM rule above set for a 0.
        if (raw && (v & 1)) row[size_t(x) >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        if (raw && !(v & 1)) row[size_t(x) >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
      } else if (raw && f.bits < 8) {
        // The first pixel takes the top bits of its byte. With 4 bits there are two to a byte:
        // pixel 2 is shifted by 4 in byte 1, and pixel 3 by 0.
        int per = 8 / f.bits;
        row[size_t(x / per)] |= static_cast<uint8_t>((v & ((1 << f.bits) - 1)) << (8 - f.bits * (x % per + 1)));
      } else if (raw) {
        // Lowest byte first, so a 24-bit 0x112233 is stored as 33 22 11.
        for (int32_t k = 0; k < f.bits / 8; ++k) row[size_t(x) * (f.bits / 8) + k] = static_cast<uint8_t>(v >> (8 * k));
      } else {
        pixel_rgb(v, f, palette, &row[size_t(x) * 3]);
      }
    }
    ok = std::fwrite(row.data(), 1, row.size(), out) == row.size();
  }
  // Unless every row was written the new file is dropped and OUT kept.
  if (!ok) return qzd::kCannotWriteFile;
  if (!output.commit()) return qzd::kCannotFinishWrite;
  return qzd::kOk;
}

// An empty result covers both a window without a palette and a failed read; pixel_rgb then falls
// back to black and white.
std::vector<qzd::Rgb> window_palette(qzd::Handle h) {
  std::vector<qzd::Rgb> out;
  int32_t n = value(h, qzd::kParWindowPaletteSize);
  if (n <= 0) return out;
  std::vector<int32_t> rgb(size_t(n) * 3);
  if (qzd::get_window_palette_entries(h, 0, n, rgb.data(), 6700)) return out;
  for (int32_t i = 0; i < n; ++i)
    out.push_back(qzd::Rgb{uint8_t(rgb[3 * i]), uint8_t(rgb[3 * i + 1]), uint8_t(rgb[3 * i + 2])});
  return out;
}

// Applies the options to the image in the order given, then makes a bitmap to match the window,
// draws, adds the selections and writes OUT. The options thus act on one another: a --scroll after
// a --zoom works on the zoomed state.
int render(int argc, char** argv) {
  if (argc < 4) return 1;
  const char* file = argv[2];
  const char* out = argv[3];
  int i = 4;
  long page = 0;
  if (i < argc && argv[i][0] != '-') {
    char* end = nullptr;
    page = std::strtol(argv[i], &end, 10);
    if (*end || page < 0) return 1;
    ++i;
  }
  Image img;
  if (int code = img.open(file, page)) return fail(code);
  qzd::install_view_hooks();
  // Comes before the options, so that they start from a window that has a size, resolutions and a
  // scale.
  if (int code = default_window(img.h)) return fail(code);
  std::vector<long long> n;
  std::vector<std::vector<long long>> selections;
  long long rect[4] = {0, 0, 0, 0};
  bool log = false, state = false, raw = false;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    bool more = i + 1 < argc;
    int code = 0;
    // The name was copied to a, so when the numbers turn out bad, the later branches still compare
    // the option and not the word that ++i moved to; it ends as a usage error.
    if (a == "--scale" && more && numbers(argv[++i], &n, 2)) {
      qzd::set_parameter(img.h, qzd::kParScaleX, int32_t(n[0]));
      qzd::set_parameter(img.h, qzd::kParScaleY, int32_t(n[1]));
      code = qzd::apply_scale(img.h);
    } else if (a == "--fit" && more && numbers(argv[++i], &n, 1)) {
      code = qzd::fit_image(img.h, int(n[0]));
    } else if (a == "--zoom" && more && numbers(argv[++i], &n, 2, ':')) {
      code = qzd::set_zoom_ratio(img.h, int32_t(n[0]), int32_t(n[1]));
    } else if (a == "--zoomrect" && more && numbers(argv[++i], &n, 4)) {
      code = qzd::zoom_to_rect(img.h, int32_t(n[0]), int32_t(n[1]), int32_t(n[2]), int32_t(n[3]));
    } else if (a == "--scroll" && more && numbers(argv[++i], &n, 2)) {
      qzd::set_parameter(img.h, qzd::kParScrollX, int32_t(n[0]));
      code = qzd::set_parameter(img.h, qzd::kParScrollY, int32_t(n[1]));
    } else if (a == "--rect" && more && numbers(argv[++i], &n, 4)) {
      // Kept for the drawing call, so the last --rect counts. Selections are collected instead and
      // applied in order.
      for (int k = 0; k < 4; ++k) rect[k] = n[size_t(k)];
    } else if (a == "--select" && more && numbers(argv[++i], &n, 5)) {
      selections.push_back(n);
    } else if (a == "--log-bands") {
      log = true;
    } else if (a == "--print-state") {
      state = true;
    } else if (a == "--raw") {
      raw = true;
    } else {
      return 1;
    }
    // An option that fails ends the command before the output is created, so OUT is not touched.
    if (code) return fail(code);
  }
  // Read after the options, since both the bitmap and the written file have to match the window as
  // it now stands.
  qzd::WindowFormat f;
  f.bits = value(img.h, qzd::kParWindowBits);
  f.planes = value(img.h, qzd::kParWindowPlanes);
  f.format = value(img.h, qzd::kParWindowColorFormat);
  f.byte_order = value(img.h, 2119);
  {
    // This field is read from the image itself and so needs the lock. The block gives the lock up
    // before the calls below use the handle again.
    qzd::Context cx = qzd::begin_call();
    qzd::ImageLock lock(cx, img.h);
    if (lock.code()) return fail(lock.code());
    f.extra = lock->window_extra_format;
  }
  // A palette window with no palette given gets table A.
  if ((f.format == 6106 || (f.format == 6107 && f.planes > 1)) && value(img.h, qzd::kParWindowPaletteSize) == 0) {
    if (int code = qzd::set_parameter(img.h, 2108, 513)) return fail(code);
  }
  int32_t ww = value(img.h, qzd::kParWindowWidth), wh = value(img.h, qzd::kParWindowHeight);
  gdi::GdiBitmap bitmap = gdi::CreateBitmap(ww, wh, unsigned(f.planes), unsigned(f.bits), nullptr);
  if (!bitmap) return fail(qzd::kNoMemory);
  qzd::WindowTarget window;
  window.target = gdi::gdi_test_window_dc(bitmap);
  qzd::DrawRequest req;
  if (log) req.band_log = log_band;
  int code = qzd::draw_image(img.h, &window, int32_t(rect[0]), int32_t(rect[1]), int32_t(rect[2]), int32_t(rect[3]),
                             &req);
  // Selections go onto the finished drawing in the same window, each set and then updated. The
  // first failure skips the rest.
  for (const auto& s : selections) {
    if (code) break;
    code = qzd::set_next_selection(img.h, int32_t(s[0]), int32_t(s[1]), int32_t(s[2]), int32_t(s[3]), int32_t(s[4]));
    if (!code) code = qzd::update_selection(img.h, &window);
  }
  // The code is carried along instead of returned at once, so that the two deletions below happen
  // on failure too. The device context goes before the bitmap it draws on.
  if (!code) code = write_window(out, bitmap, ww, wh, f, window_palette(img.h), raw);
  gdi::DeleteDC(window.target);
  gdi::DeleteObject(bitmap);
  if (code) return fail(code);
  // Reached only once OUT has been written whole, so the state line is not printed for a failed
  // render.
  if (state)
    std::printf("scale=%d,%d scroll=%d,%d\n", value(img.h, qzd::kParScaleX), value(img.h, qzd::kParScaleY),
                value(img.h, qzd::kParScrollX), value(img.h, qzd::kParScrollY));
  return 0;
}

int convert(int argc, char** argv, bool is_rect) {
  // TYPE and two or four coordinates follow the file. For point, 3 + 3 gives the argc of 6 that
  // includes the program and command words.
  size_t want = is_rect ? 5 : 3;
  if (argc != int(3 + want)) return 1;
  std::vector<long long> n;
  // The words are all parsed before the image is opened, so a bad one is a usage error even when
  // the file cannot be read.
  for (int k = 3; k < argc; ++k) {
    std::vector<long long> one;
    if (!numbers(argv[k], &one, 1)) return 1;
    n.push_back(one[0]);
  }
  Image img;
  if (int code = img.open(argv[2], 0)) return fail(code);
  // The conversion is set against a window of the image's shown size at 1:1, apart from positive
  // values already set with -P.
  if (int code = default_window(img.h)) return fail(code);
  if (is_rect) {
    int32_t out[4];
    if (int code = qzd::convert_rect(img.h, int(n[0]), int32_t(n[1]), int32_t(n[2]), int32_t(n[3]), int32_t(n[4]), out))
      return fail(code);
    std::printf("%d %d %d %d\n", out[0], out[1], out[2], out[3]);
  } else {
    int32_t x = 0, y = 0;
    if (int code = qzd::convert_point(img.h, int(n[0]), int32_t(n[1]), int32_t(n[2]), &x, &y)) return fail(code);
    std::printf("%d %d\n", x, y);
  }
  return 0;
}

// Row callback of palette cut. It counts pixels by colour cell, taking the three bytes after the
// first of each four.
int histogram_row(void* user, int32_t, const uint8_t* data, uint32_t bytes) {
  auto& hist = *static_cast<std::vector<uint16_t>*>(user);
  for (uint32_t x = 0; x + 3 < bytes; x += 4) {
    uint16_t& c = hist[qzd::cube_cell(data[x + 1], data[x + 2], data[x + 3])];
    // Stops at 65535, since a 16-bit counter would go back to 0 and make the commonest colour look
    // rare.
    if (c < 65535) ++c;
  }
  return 0;
}

int palette(int argc, char** argv) {
  std::vector<qzd::Rgb> colours;
  std::vector<long long> n;
  std::string which = argc >= 3 ? argv[2] : "";
  // The cut form has one word more than the others. N must be from 1 to 65536 in both; a form that
  // does not fit falls through to the usage status.
  if (which == "cut" && argc == 5 && numbers(argv[4], &n, 1) && n[0] > 0 && n[0] <= 65536) {
    Image img;
    if (int code = img.open(argv[3], 0)) return fail(code);
    // histogram_row expects four-byte pixels, so pages of 1 or 2 bits are refused before a row is
    // read. A depth that reads as 0 is refused with them.
    if (value(img.h, qzd::kParBits) <= 2) return fail(qzd::kImageBits);
    std::vector<uint16_t> hist(qzd::kCubeCells, 0);
    if (int code = qzd::read_page_rows(img.h, histogram_row, &hist)) return fail(code);
    colours = qzd::median_cut(hist.data(), int32_t(n[0]));
  } else if (argc == 4 && numbers(argv[3], &n, 1) && n[0] > 0 && n[0] <= 65536) {
    if (which == "A") colours = qzd::default_palette(0, int32_t(n[0]));
    else if (which == "B") colours = qzd::default_palette(1, int32_t(n[0]));
    else if (which == "grey") colours = qzd::grey_ramp(int32_t(n[0]));
    else return 1;
  } else {
    return 1;
  }
  // Prints as many lines as the palette has entries, going by the result and not by N.
  for (const qzd::Rgb& c : colours) std::printf("%d %d %d\n", c.r, c.g, c.b);
  return 0;
}

}  // namespace

// The -1 for a foreign command lets qzdisplay.cpp try the annotation commands next; 0, 1 and 2 end
// the search there.
int qzdisplay_view_command(int argc, char** argv) {
  std::string cmd = argc >= 2 ? argv[1] : "";
  if (cmd == "render") return render(argc, argv);
  if (cmd == "point") return convert(argc, argv, false);
  if (cmd == "rect") return convert(argc, argv, true);
  if (cmd == "palette") return palette(argc, argv);
  return -1;
}
