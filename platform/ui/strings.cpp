/*
 * Finds message texts by number in a constant table and makes one-bit bitmaps from PBM files.
 * LoadString copies what string_resource finds into the caller's buffer. load_bitmap_resource
 * first tries read_pbm, whose rows are already laid out as CreateBitmap takes them, and otherwise
 * draws a framed box holding the id, so that a missing picture still shows which one it is.
 */
#include "platform/ui/strings.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace qz::ui {
namespace {

// The texts are string literals, so the pointers string_resource returns stay valid for the whole
// run. Those with %s are patterns for the caller to fill, and entry 756 takes two names.
struct Entry {
  std::uint32_t id;
  const char* text;
};

// Sorted by id.
constexpr Entry kStrings[] = {
    {126, "Open Settings"},
    {128, "Untitled"},
    {531, "Cannot close the application while the Status dialog is paused.  Click Cancel or "
          "Continue, then try closing the application again."},
    {534, "Cannot rewind the tips file."},
    {697, "Open Image"},
    {701, "The string options could not be retrieved."},
    {705, "The string options could not be set."},
    {708, "Some or all of the parameters could not be set."},
    {710, "An unknown error has occurred"},
    {714, "TIFF Files (*.tif)|*.tif||"},
    // The image file commands of the main frame (751, 752, 755).
    {751, "Are you sure you want to delete the image file %s?"},
    {752, "%s was deleted."},
    {753, "%s could not be deleted."},
    {754, "%s already exists.  Choose another name."},
    {755, "%s could not be renamed."},
    {756, "%s was renamed to %s."},
    {757, "Replace the original image %s with the fixed image?"},
    {758, "%s was replaced by the fixed image."},
    {759, "%s could not be replaced by the fixed image; the original is unchanged."},
    {760, "The new name must not name another folder."},
    {761, "Image File"},
    {763, "An error occurred in the Clarvex engine, and the engine may now be unstable.  It is "
          "reccommended that you save your settings immediately, exit the program, and restart "
          "it."},
    {2012, "4.27"},
};

// 3 x 5 digits for the placeholder's label, a row per byte (bits 2..0).
constexpr unsigned char kDigits[10][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7}};

// Reads a PBM file into rows of 16-bit padded bits with 1 = white.
bool read_pbm(const std::string& path, int* w, int* h, std::vector<unsigned char>* rows) {
  // w, h and rows may be partly written when this returns false, so they count only after true.
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string magic;
  in >> magic;
  // Header numbers may be separated by blanks and by comment lines starting with '#', several in a
  // row; both are skipped before the number is read.
  auto number = [&in](int* v) {
    for (;;) {
      in >> std::ws;
      if (in.peek() != '#') break;
      std::string skip;
      std::getline(in, skip);
    }
    return static_cast<bool>(in >> *v);
  };
  if ((magic != "P1" && magic != "P4") || !number(w) || !number(h)) return false;
  // The limits are checked before any memory is sized from these numbers.
  if (*w < 1 || *h < 1 || *w > 4096 || *h > 4096) return false;
  // Output rows are rounded up to 16 bits while raw PBM rows are rounded up to 8, so the two
  // strides can differ: a width of 17 gives 4 bytes here and 3 in the file.
  size_t stride = static_cast<size_t>((*w + 15) / 16 * 2);
  // PBM marks black with 1 and the result marks it with 0. So rows start all white and put_black
  // clears single bits, leftmost pixel in the highest bit: x = 10 clears 0x20 of byte 1. Padding
  // bits stay white.
  rows->assign(stride * static_cast<size_t>(*h), 0xFF);
  auto put_black = [&](int x, int y) {
    (*rows)[static_cast<size_t>(y) * stride + static_cast<size_t>(x / 8)] &=
        static_cast<unsigned char>(~(0x80 >> (x % 8)));
  };
  if (magic == "P4") {
    // Left unread, this byte would become the first pixel byte and shift the whole picture.
    in.get();  // the single blank after the height
    size_t in_stride = static_cast<size_t>((*w + 7) / 8);
    std::vector<unsigned char> row(in_stride);
    for (int y = 0; y < *h; ++y) {
      // A file that ends early is refused as a whole, and the caller falls back to the
      // placeholder.
      if (!in.read(reinterpret_cast<char*>(row.data()), static_cast<std::streamsize>(in_stride))) return false;
      for (int x = 0; x < *w; ++x)
        if (row[static_cast<size_t>(x / 8)] & (0x80 >> (x % 8))) put_black(x, y);
    }
    return true;
  }
  for (int y = 0; y < *h; ++y)
    for (int x = 0; x < *w; ++x) {
      char c;
      // Plain PBM digits may stand with or without blanks between them, so they are read one
      // character at a time and not as numbers.
      do {
        if (!in.get(c)) return false;
      } while (c != '0' && c != '1');
      if (c == '1') put_black(x, y);
    }
  return true;
}

}  // namespace

const char* string_resource(std::uint32_t id) {
  for (const Entry& e : kStrings)
    if (e.id == id) return e.text;
  return nullptr;
}

std::uint32_t LoadString(std::uint32_t id, char* out, std::uint32_t size) {
  const char* text = string_resource(id);
  if (!out || size == 0) return 0;
  if (!text) {
    out[0] = '\0';
    return 0;
  }
  size_t len = std::strlen(text);
  // One byte is kept for the terminator: "Untitled" with size 8 is cut to "Untitle" and returns 7.
  std::uint32_t n = len < size ? static_cast<std::uint32_t>(len) : size - 1;
  std::memcpy(out, text, n);
  out[n] = '\0';
  return n;
}

gdi::GdiBitmap load_bitmap_resource(const std::string& dir, std::uint32_t id, int width,
                                    int height, bool* placeholder) {
  int w = 0, h = 0;
  std::vector<unsigned char> rows;
  if (read_pbm(dir + "/" + std::to_string(id) + ".pbm", &w, &h, &rows)) {
    if (placeholder) *placeholder = false;
    // The file's own size is used; the width and height asked for matter only to the placeholder.
    return gdi::CreateBitmap(w, h, 1, 1, rows.data());
  }
  if (placeholder) *placeholder = true;
  // The smallest box, 16 by 9, holds three digits (columns 2 to 12) and their five rows (2 to 6)
  // clear of the frame.
  w = width < 16 ? 16 : width;
  h = height < 9 ? 9 : height;
  gdi::GdiBitmap bmp = gdi::CreateBitmap(w, h, 1, 1, nullptr);
  if (!bmp) return bmp;
  gdi::GdiDc dc = gdi::gdi_test_window_dc(bmp);
  if (!dc) return bmp;
  gdi::PatBlt(dc, 0, 0, w, h, gdi::WHITENESS);
  gdi::PatBlt(dc, 0, 0, w, 1, gdi::BLACKNESS);
  gdi::PatBlt(dc, 0, h - 1, w, 1, gdi::BLACKNESS);
  gdi::PatBlt(dc, 0, 0, 1, h, gdi::BLACKNESS);
  gdi::PatBlt(dc, w - 1, 0, 1, h, gdi::BLACKNESS);
  // The id in 3 x 5 digits, one pixel apart, from (2, 2).
  std::string label = std::to_string(id);
  for (size_t k = 0; k < label.size(); ++k) {
    int x0 = 2 + static_cast<int>(k) * 4;
    // Digits that would reach the right frame are left out. At the default width of 48 there is
    // room for 11, more than the 10 a 32-bit id can have.
    if (x0 + 3 > w - 1) break;
    const unsigned char* glyph = kDigits[label[k] - '0'];
    // Bit 4 is the left column, 2 the middle and 1 the right, so the top row of "1", which is 2,
    // blackens the middle pixel only.
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 3; ++x)
        if (glyph[y] & (4 >> x)) gdi::PatBlt(dc, x0 + x, 2 + y, 1, 1, gdi::BLACKNESS);
  }
  gdi::DeleteDC(dc);
  return bmp;
}

}  // namespace qz::ui
