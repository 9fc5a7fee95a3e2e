// Corpus pages for the benchmarks: decoded once with libtiff (an independent
// decoder, so the library's own reader is not what is timed) and put into
// the working image as run-coded rows.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "lib/base/memory.h"
#include "lib/frame/session.h"
#include "lib/image/model/bit_rows.h"
#include "lib/image/model/bitmap_resize.h"
#include "lib/image/model/line_cursor.h"

#include "qz40m32.h"

#ifdef QZ_HAVE_LIBTIFF
#include <tiffio.h>
#endif
#ifdef QZ_HAVE_LEPTONICA
#include <leptonica/allheaders.h>
#endif

namespace bench_pages {

inline std::string page_path(const char* name) { return std::string(QZ_CORPUS_DIR) + "/" + name + ".tif"; }

// The page loaded by the library behind a handle, once per run (progress
// and warning messages off); -1 when it cannot be read.
inline int16_t page_handle(const char* name) {
  static std::map<std::string, int16_t> handles;
  auto it = handles.find(name);
  if (it == handles.end()) {
    MsgSkip(2);
    MsgSkip(3);
    it = handles.emplace(name, TbLoadImage(page_path(name).c_str(), nullptr)).first;
  }
  return it->second;
}

#ifdef QZ_HAVE_LEPTONICA
// The page read by Leptonica, once per run; null when it cannot be read.
inline PIX* leptonica_page(const char* name) {
  static std::map<std::string, PIX*> pages;
  auto it = pages.find(name);
  if (it == pages.end()) {
    setMsgSeverity(L_SEVERITY_NONE);
    it = pages.emplace(name, pixRead(page_path(name).c_str())).first;
  }
  return it->second;
}
#endif

struct PackedPage {
  uint32_t width = 0;
  uint32_t height = 0;
  int polarity = 0;  // the bit value that stands for white
  std::vector<std::vector<uint8_t>> rows;
};

#ifdef QZ_HAVE_LIBTIFF
inline bool decode_page(const std::string& path, PackedPage& page) {
  TIFFSetWarningHandler(nullptr);
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return false;
  uint16_t photometric = PHOTOMETRIC_MINISWHITE;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &page.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &page.height);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  page.polarity = photometric == PHOTOMETRIC_MINISWHITE ? 0 : 1;
  const tmsize_t size = TIFFScanlineSize(tif);
  page.rows.assign(page.height, std::vector<uint8_t>(static_cast<size_t>(size)));
  bool ok = true;
  for (uint32_t y = 0; y < page.height && ok; ++y) {
    ok = TIFFReadScanline(tif, page.rows[y].data(), y, 0) >= 0;
  }
  TIFFClose(tif);
  return ok;
}
#else
inline bool decode_page(const std::string&, PackedPage&) { return false; }
#endif

inline const PackedPage& corpus_page(const char* name) {
  static std::map<std::string, PackedPage> pages;
  auto it = pages.find(name);
  if (it == pages.end()) {
    PackedPage page;
    if (!decode_page(page_path(name), page)) page = PackedPage{};
    it = pages.emplace(name, std::move(page)).first;
  }
  return it->second;
}

inline void unload_working_image() {
  qz::free_bitmap_lines(qz::current_image);
  qz::free_bitmap_lines(qz::spare_image);
  *qz::current_image = qz::BitmapHeader{};
  *qz::spare_image = qz::BitmapHeader{};
}

// Puts the page into the working image; false when it could not be read.
inline bool load_working_image(const char* name) {
  const PackedPage& page = corpus_page(name);
  if (page.rows.empty()) return false;
  unload_working_image();
  qz::BitmapHeader* image = qz::current_image;
  image->height = page.height;
  image->width = page.width;
  image->transpose_stale = 1;
  image->lines = QZ_ALLOC_ARRAY(qz::LineRecord, page.height);
  for (uint32_t y = 0; y < page.height; ++y) {
    image->lines[y] = qz::LineRecord{};
    image->lines[y].runs = qz::encode_row_msb(page.rows[y].data(), page.width, page.polarity);
  }
  qz::line_cursor_rewind_all(image);
  return true;
}

}  // namespace bench_pages
