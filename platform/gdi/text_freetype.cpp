/*
 * Turns a recorded text call into ink: fontconfig finds a file for the face name, FreeType renders
 * each glyph in one bit, and the set pixels are gathered as points and packed into the smallest
 * box that holds them. Fonts and lookups are cached for the process behind one lock. That lock is
 * held for a whole call, since size, transform and glyph slot belong to the shared face.
 * install_freetype_text makes this the rasteriser of ExtTextOutA.
 */
#include "platform/gdi/text_freetype.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace qz::gdi {
namespace {

// The library and the faces loaded so far, by file, kept for the process.
struct Faces {
  FT_Library library = nullptr;
  std::map<std::string, FT_Face> by_file;
  std::map<std::string, std::string> file_of;  // face name -> file
  FcConfig* config = nullptr;  // our own, so that all of it is released
  std::mutex lock;
  ~Faces() {
    // Faces go before their library, because FT_Done_FreeType destroys the faces still open and
    // would leave these pointers dangling.
    for (auto& [file, face] : by_file) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
    if (config) {
      FcConfigDestroy(config);
      FcFini();
    }
  }
};

Faces& faces() {
  static Faces f;
  return f;
}

std::string match_file(Faces& f, const std::string& name) {
  std::string file;
  if (!f.config) f.config = FcInitLoadConfigAndFonts();
  if (!f.config) return file;
  // The name is read in fontconfig's pattern syntax, so a colon or a hyphen in it can introduce
  // properties or a size.
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(name.empty() ? "sans-serif" : name.c_str()));
  if (!pattern) return file;
  FcConfigSubstitute(f.config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* found = FcFontMatch(f.config, pattern, &result);
  FcChar8* path = nullptr;
  // The path points into the found pattern, so it is copied before that pattern is destroyed.
  if (found && FcPatternGetString(found, FC_FILE, 0, &path) == FcResultMatch && path)
    file = reinterpret_cast<const char*>(path);
  if (found) FcPatternDestroy(found);
  FcPatternDestroy(pattern);
  return file;
}

FT_Face face_for(Faces& f, const std::string& name) {
  if (!f.library && FT_Init_FreeType(&f.library) != 0) return nullptr;
  auto known = f.file_of.find(name);
  // An empty result is remembered too, so a name without a match is not searched for again.
  std::string file = known != f.file_of.end() ? known->second : (f.file_of[name] = match_file(f, name));
  if (file.empty()) return nullptr;
  // Names that resolve to one file share a face; the caller therefore sets size and transform on
  // every call.
  auto it = f.by_file.find(file);
  if (it != f.by_file.end()) return it->second;
  FT_Face face = nullptr;
  if (FT_New_Face(f.library, file.c_str(), 0, &face) != 0) return nullptr;
  f.by_file[file] = face;
  return face;
}

// Ink points gathered in window pixels.
struct Points {
  std::vector<std::pair<int, int>> at;
  void add(int x, int y) { at.emplace_back(x, y); }
};

}  // namespace

bool freetype_text_ink(const TextCall& call, TextInk* ink) {
  Faces& f = faces();
  std::lock_guard<std::mutex> guard(f.lock);
  FT_Face face = face_for(f, call.face);
  if (!face) return false;
  int height = call.height > 0 ? call.height : 16;
  if (FT_Set_Pixel_Sizes(face, 0, FT_UInt(height)) != 0) return false;
  const double angle = call.escapement / 10.0 * std::acos(-1.0) / 180.0;
  const double c = std::cos(angle), s = std::sin(angle);
  // Rotation counterclockwise (FreeType's y points up), with a shear for
  // italics.
  double shear = call.italic ? 0.2 : 0.0;
  FT_Matrix m;
  m.xx = FT_Fixed(std::lround(c * 65536));
  m.xy = FT_Fixed(std::lround((c * shear - s) * 65536));
  m.yx = FT_Fixed(std::lround(s * 65536));
  m.yy = FT_Fixed(std::lround((s * shear + c) * 65536));
  FT_Set_Transform(face, &m, nullptr);
  // The cell's top-left corner is the origin: the base line lies one
  // ascender below it, across the writing direction.
  double ascender = double(face->size->metrics.ascender) / 64.0;
  // At an escapement of 900, s is 1 and c is 0: the text runs up the screen and the cell's bottom
  // lies to the right, so the base line starts one ascender right of x.
  const double down_x = s, down_y = c;  // towards the cell's bottom on the screen
  double pen_x = call.x + ascender * down_x, pen_y = call.y + ascender * down_y;
  const double start_x = pen_x, start_y = pen_y;
  Points points;
  try {
    // Unsigned, so that bytes from 128 up give codes 128 to 255 and not negative ones.
    for (unsigned char ch : call.text) {
      FT_Int32 flags = FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_MONO;
      // A glyph that cannot be loaded or rendered is left out and does not move the pen.
      if (FT_Load_Char(face, ch, flags) != 0) continue;
      FT_GlyphSlot g = face->glyph;
      // The strength is in 64ths of a pixel: 64 (one pixel) at height 24, and never below 32. It
      // has to be applied before rendering.
      if (call.weight >= 700 && g->format == FT_GLYPH_FORMAT_OUTLINE)
        FT_Outline_Embolden(&g->outline, FT_Pos(std::max(height * 64 / 24, 32)));
      if (FT_Render_Glyph(g, FT_RENDER_MODE_MONO) != 0) continue;
      const FT_Bitmap& b = g->bitmap;
      // The pen keeps its fraction and only the glyph's position is rounded, so rounding errors do
      // not add up along the line.
      int left = int(std::lround(pen_x)) + g->bitmap_left, top = int(std::lround(pen_y)) - g->bitmap_top;
      for (unsigned r = 0; r < b.rows; ++r)
        for (unsigned k = 0; k < b.width; ++k)
          if (b.buffer[std::ptrdiff_t(r) * b.pitch + (k >> 3)] & (0x80 >> (k & 7))) points.add(left + int(k), top + int(r));
      // FreeType has already turned the advance by the transform. Its y points up and the screen's
      // down, hence the minus.
      pen_x += double(g->advance.x) / 64.0;
      pen_y -= double(g->advance.y) / 64.0;
    }
    // Underline below the base line, strikeout through the middle of the
    // lower-case letters.
    double length = std::hypot(pen_x - start_x, pen_y - start_y);
    int thickness = std::max(1, height / 14);
    auto rule = [&](double offset) {
      // Half-pixel steps keep slanted rules free of gaps; points hit twice do no harm, since a
      // pixel is just set to 1.
      for (int t = 0; t < thickness; ++t)
        for (double d = 0; d < length; d += 0.5) {
          double px = start_x + d * c + (offset + t) * down_x, py = start_y - d * s + (offset + t) * down_y;
          points.add(int(std::floor(px)), int(std::floor(py)));
        }
    };
    if (call.underline) rule(height / 10.0);
    if (call.strikeout) rule(-ascender / 3.0);
    // Text without ink, such as plain spaces, is a success with an empty box. Returning here also
    // protects the first-point access below.
    if (points.at.empty()) {
      *ink = TextInk{};
      return true;
    }
    int x0 = points.at[0].first, x1 = x0, y0 = points.at[0].second, y1 = y0;
    for (const auto& [x, y] : points.at) {
      x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
    // Built aside and moved at the end, so running out of memory leaves *ink as it was. Both edges
    // are inclusive: points from x 3 to 7 make a width of 5.
    TextInk out;
    out.left = x0, out.top = y0, out.width = x1 - x0 + 1, out.height = y1 - y0 + 1;
    out.pixels.assign(std::size_t(out.width) * std::size_t(out.height), 0);
    for (const auto& [x, y] : points.at) out.pixels[std::size_t(y - y0) * std::size_t(out.width) + std::size_t(x - x0)] = 1;
    *ink = std::move(out);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void install_freetype_text() { set_text_rasteriser(freetype_text_ink); }

}  // namespace qz::gdi
