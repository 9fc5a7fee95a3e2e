#include "app/doc/engine_image.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/settings/settings_record.h"
#include "display/engine/codes.h"
#include "display/engine/detect.h"
#include "display/engine/frame.h"
#include "display/view/paint.h"
#include "display/view/scale.h"
#include "include/qz40m32.h"

namespace qz::app {

namespace {

// The conversion in progress: the library is single-threaded and the
// display library's band output carries no pointer-sized user value, so
// the one object converting is kept here for the callback.
EngineImage* g_converting = nullptr;
// Rows handed to ReadImage in one block: the whole buffer.
int16_t g_rows = 0;

int band_output(qzd::BitbltRecord* b) {
  if (b->mode == qzd::kOutputDraw && g_converting && b->bits)
    g_converting->CopyBand(b->dest_x, b->dest_y, b->bits, b->stride, b->rows);
  return 0;
}

// The tile query's answer for an image stored in strips.
constexpr int kStripsAnswer = 11049;

int16_t deliver_rows() { return g_rows; }

int32_t display_value(qzd::Handle h, int number) {
  int32_t v = 0;
  if (qzd::get_parameter(h, number, &v)) return 0;
  return v;
}

// The decimal number after `word` in `options`; `absent` without it.
long option_number(const char* options, const char* word, long absent) {
  if (!options) return absent;
  const char* p = std::strstr(options, word);
  if (!p) return absent;
  return std::strtol(p + std::strlen(word), nullptr, 10);
}

}  // namespace

class EngineImage::Guard {
 public:
  explicit Guard(EngineImage& e) : e_(e), lock_(e.lock_) {
    if (e_.busy_) return;
    e_.busy_ = true;
    held_ = true;
  }
  ~Guard() {
    if (held_) e_.busy_ = false;
  }
  bool refused() const { return !held_; }

 private:
  EngineImage& e_;
  std::lock_guard<std::recursive_mutex> lock_;
  bool held_ = false;
};

EngineImage::EngineImage(const char* file, const char* options) {
  if (file) Load(file, options, 7000);
}

EngineImage::~EngineImage() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (handle_ != kNone) FreeImage(handle_);
}

void EngineImage::Release() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (busy_) return;
  drawn_ = drawn_more_ = false;
  if (handle_ == kNone) return;
  FreeImage(handle_);
  handle_ = kNone;
}

void EngineImage::StatSize() {
  QzImageStat stat{};
  if (handle_ != kNone && ImageStat(handle_, &stat, 0) == 0) {
    width_ = stat.width;
    height_ = stat.height;
  }
}

int16_t EngineImage::Load(const char* file, const char* options, int32_t method) {
  Release();
  Guard guard(*this);
  if (guard.refused() || !file) return -1;
  qzd::Handle shown = 0;
  if (qzd::open_image(file, static_cast<uint32_t>(std::strlen(file)), &shown, nullptr) != 0) {
    via_ = "library";
    handle_ = TbLoadImage(file, options);
  } else {
    int32_t bits = 0;
    bool untile = false;
    if (qzd::get_parameter(shown, qzd::kParBits, &bits) != 0) {
      // The display image is closed on this way out too.
      qzd::free_image(shown);
      return -1;
    }
    if (bits == 1) {
      // A one-bit image is untiled exactly when it is stored in tiles;
      // strips need no untiling and go to the library's own reader.
      int32_t type = 0;
      {
        qzd::Context cx = qzd::begin_call();
        qzd::ImageLock lock(cx, shown);
        if (lock.code() == 0) type = lock->type;
      }
      int32_t item = 0;
      untile = (type == qzd::kTypeTiled || type == qzd::kTypeTiled2) &&
               qzd::tile_query(shown, 0, 0, qzd::kTileValue32, &item) != kStripsAnswer;
      if (!untile) {
        via_ = "library";
        handle_ = TbLoadImage(file, options);
      }
    }
    if (handle_ == kNone) {
      handle_ = Convert(shown, untile, options, method);
      // The library's image of a drawn page has no file behind it: whether
      // more pages follow is asked of the display library, so a run does
      // not stop after the first page of a multi-page file it had to draw.
      drawn_ = handle_ != kNone;
      const long page = option_number(options, "QZPAGE=", 1);
      drawn_more_ = drawn_ && page >= 1 && qzd::select_file_page(shown, int32_t(page)) == 0;
    }
    qzd::free_image(shown);
  }
  if (handle_ == kNone) return -1;
  StatSize();
  return handle_;
}

void EngineImage::CopyBand(int32_t dest_x, int32_t dest_y, const uint8_t* bits, int32_t stride, int32_t rows) {
  // The paint widens its rectangle: only lines inside the buffer and bytes
  // inside the row are kept.
  if (dest_x < 0 || stride <= 0) return;
  int32_t first_byte = dest_x / 8;
  if (first_byte >= row_bytes_) return;
  int32_t n = std::min(stride, row_bytes_ - first_byte);
  for (int32_t k = 0; k < rows; ++k) {
    int32_t line = dest_y + k;
    if (line < 0 || line >= rows_) continue;
    std::memcpy(row_buffer_.data() + size_t(line) * size_t(row_bytes_) + size_t(first_byte),
                bits + size_t(k) * size_t(stride), size_t(n));
  }
}

int16_t EngineImage::Convert(qzd::Handle h, bool untile, const char* options, int32_t method) {
  via_ = untile ? "untile" : "convert";
  MsgSend(2, untile ? "Untiling image..." : "Converting image to bitonal...");
  long page = option_number(options, "QZPAGE=", 0);
  if (page > 0 && qzd::select_file_page(h, int32_t(page - 1)) != 0) return kNone;
  const std::pair<int, int32_t> first[] = {{2106, 1}, {2107, 1}, {2104, 100}, {2105, 100}, {2101, 8}};
  for (auto [number, v] : first)
    if (qzd::set_parameter(h, number, v)) return kNone;
  int32_t width = display_value(h, qzd::kParWidth), height = display_value(h, qzd::kParHeight);
  if (width <= 0 || height <= 0 || width > 32767 || height > 32767) return kNone;
  int32_t xres = display_value(h, qzd::kParXRes), yres = display_value(h, qzd::kParYRes);
  const std::pair<int, int32_t> second[] = {{2103, width}, {2102, height}, {2211, method}, {2048, 6801}, {2118, 6801}};
  for (auto [number, v] : second)
    if (qzd::set_parameter(h, number, v)) return kNone;
  // Rows must arrive unrotated: the stored orientation is put back on the
  // library's image afterwards.
  int32_t mirror = display_value(h, qzd::kParMirrorH), flip = display_value(h, qzd::kParMirrorV);
  int32_t rotation = display_value(h, qzd::kParRotation);
  const std::pair<int, int32_t> plain[] = {{qzd::kParMirrorH, 3800}, {qzd::kParMirrorV, 3807}, {qzd::kParRotation, 4100}};
  for (auto [number, v] : plain)
    if (qzd::set_parameter(h, number, v)) return kNone;
  // The window is the image's own size: the fit is 1:1.
  if (qzd::fit_image(h, 3403)) return kNone;
  if (qzd::set_image_service(h, qzd::kSlotBitblt + 1, reinterpret_cast<qzd::ServiceFn>(&band_output))) return kNone;
  row_bytes_ = (width + 7) / 8;
  rows_ = height;
  row_buffer_.assign(size_t(row_bytes_) * size_t(height), 0xFF);
  g_converting = this;
  qzd::WindowTarget window;
  int code = qzd::draw_image(h, &window, 0, 0, width, height);
  g_converting = nullptr;
  int16_t made = code == 0 ? ReadRows(row_buffer_.data(), width, height, xres, yres, 0) : kNone;
  if (made != kNone) {
    // The display library's 2020 = 3801 turns the page top to bottom and
    // 2021 = 3808 left to right (as its drawing reads them): the first is
    // restored with the library's upside-down code 100, the second with
    // its mirror code 200.
    if (flip == 3808) ImageFlip(made, 200);
    if (mirror == 3801) ImageFlip(made, 100);
    if (rotation >= 4101 && rotation <= 4103) ImageFlip(made, int16_t(rotation - 4100));
  }
  row_buffer_.clear();
  row_buffer_.shrink_to_fit();
  return made;
}

int16_t EngineImage::ReadRows(const uint8_t* rows, int32_t width, int32_t height, int32_t xres, int32_t yres,
                              int16_t flags) {
  QzReadDescriptor d{};
  d.marker = 210;
  d.width = int16_t(width);
  d.height = int16_t(height);
  d.x_resolution = int16_t(xres);
  d.y_resolution = int16_t(yres);
  d.orientation = flags;
  d.data = const_cast<uint8_t*>(rows);
  d.read_rows = deliver_rows;
  g_rows = int16_t(height);
  int16_t made = ReadImage(&d);
  g_rows = 0;
  return made;
}

namespace {

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  put16(p, v);
  put16(p + 2, v >> 16);
}

// The fields of a bitmap's information header that the load needs, checked
// against the bytes it came in: every part it names lies inside them.
struct BitmapLayout {
  uint32_t header = 0;
  int32_t width = 0, height = 0;  // height < 0: rows top-down
  uint32_t bits = 0, planes = 0, compression = 0;
  uint32_t colours = 0;           // colour table entries (completed)
  uint32_t image_size = 0;        // bytes of the rows (completed)
  uint32_t bits_offset = 0;       // from the start of the information header
  uint32_t stride = 0;            // bytes of one uncompressed row
  int32_t xres = 0, yres = 0;     // dots per inch

  bool parse(const uint8_t* dib, size_t size) {
    if (!dib || size < 40) return false;
    header = le32(dib);
    if (header < 40 || header > size) return false;
    width = int32_t(le32(dib + 4));
    height = int32_t(le32(dib + 8));
    planes = le16(dib + 12);
    bits = le16(dib + 14);
    compression = le32(dib + 16);
    image_size = le32(dib + 20);
    colours = le32(dib + 32);
    if (width <= 0 || width > 32767 || height == 0 || height < -32767 || height > 32767) return false;
    if (planes == 0 || bits == 0 || bits > 32 || planes * bits > 32) return false;
    if (colours == 0 && bits < 16) colours = 1u << bits;
    // Rows are padded to 32 bits each: the size is a row's bytes times the
    // rows (not the whole image's bits rounded once, which loses rows).
    uint64_t row = (uint64_t(bits) * planes * uint64_t(width) + 31) / 32 * 4;
    stride = uint32_t(row);
    uint64_t rows_size = row * uint64_t(height < 0 ? -int64_t(height) : height);
    // A 40-byte header of a bit-field bitmap is followed by its three masks.
    uint64_t masks = header == 40 && compression == 3 ? 12 : 0;
    uint64_t offset = uint64_t(header) + masks + 4 * uint64_t(colours);
    if (offset > size) return false;
    bits_offset = uint32_t(offset);
    if (image_size == 0) {
      if (compression == 0 || compression == 3) {
        if (rows_size > 0xFFFFFFFFu) return false;
        image_size = uint32_t(rows_size);
      } else {
        image_size = uint32_t(size - offset);
      }
    }
    if (uint64_t(image_size) > size - offset) return false;
    if ((compression == 0 || compression == 3) && image_size < rows_size) return false;
    xres = resolution(int32_t(le32(dib + 24)));
    yres = resolution(int32_t(le32(dib + 28)));
    if (xres == 0) xres = yres;
    if (xres == 0) xres = yres = 300;
    if (yres == 0) yres = xres;
    return true;
  }

  // Pixels per metre as dots per inch, rounded half away from zero; 0 for
  // what no image has.
  static int32_t resolution(int32_t per_metre) {
    long dpi = std::lround(double(per_metre) * 0.0254);
    return dpi > 0 && dpi <= 32767 ? int32_t(dpi) : 0;
  }
};

// The bitmap being converted, seen by the display library as a BMP file:
// the 14-byte file header and a completed copy of the information header
// are served from here, the colour table and rows from the caller's bytes.
struct VirtualBitmap {
  std::vector<uint8_t> head;  // file header + information header
  const uint8_t* rest = nullptr;  // the caller's bytes after the information header
  uint64_t total = 0;             // bytes of the whole file
};

VirtualBitmap* g_bitmap = nullptr;
constexpr const char* kBitmapName = "bitmap:%llx";

int bitmap_open(void* block) {
  auto* b = static_cast<qzd::ExtOpen*>(block);
  unsigned long long address = 0;
  // Only the bitmap of the load in progress is served.
  if (!b->name || std::sscanf(b->name, kBitmapName, &address) != 1 || !g_bitmap ||
      address != reinterpret_cast<uintptr_t>(g_bitmap))
    return qzd::kOpenFailed;
  *b->file = g_bitmap;
  return qzd::kOk;
}

int bitmap_size(void* block) {
  auto* b = static_cast<qzd::ExtSize*>(block);
  *b->size = int64_t(static_cast<VirtualBitmap*>(b->file)->total);
  return qzd::kOk;
}

int bitmap_read(void* block) {
  auto* b = static_cast<qzd::ExtRead*>(block);
  const VirtualBitmap& v = *static_cast<VirtualBitmap*>(b->file);
  *b->got = 0;
  if (b->offset < 0) return qzd::kSeekError;
  uint64_t at = uint64_t(b->offset);
  uint8_t* out = static_cast<uint8_t*>(b->buffer);
  uint32_t served = 0;
  while (served < b->count && at < v.total) {
    uint64_t n;
    if (at < v.head.size()) {
      n = std::min<uint64_t>(v.head.size() - at, b->count - served);
      std::memcpy(out + served, v.head.data() + at, size_t(n));
    } else {
      n = std::min<uint64_t>(v.total - at, b->count - served);
      std::memcpy(out + served, v.rest + (at - v.head.size()), size_t(n));
    }
    served += uint32_t(n);
    at += n;
  }
  *b->got = served;
  return qzd::kOk;
}

int bitmap_close(void*) { return qzd::kOk; }

// The four file services of the in-memory bitmap, in the process-wide
// template while the conversion runs.
constexpr int kBitmapServices[] = {qzd::kSvcOpen + 1, qzd::kSvcSize + 1, qzd::kSvcRead + 1, qzd::kSvcClose + 1};

bool install_bitmap_services() {
  const qzd::ExtFn fns[] = {&bitmap_open, &bitmap_size, &bitmap_read, &bitmap_close};
  for (size_t i = 0; i < 4; ++i) {
    if (qzd::set_default_service(kBitmapServices[i], reinterpret_cast<qzd::ServiceFn>(fns[i])) != 0) {
      for (size_t k = 0; k < i; ++k) qzd::clear_default_service(kBitmapServices[k]);
      return false;
    }
  }
  return true;
}

void remove_bitmap_services() {
  for (int number : kBitmapServices) qzd::clear_default_service(number);
}

}  // namespace

int16_t EngineImage::LoadBitmap(const uint8_t* dib, size_t size) {
  Release();
  Guard guard(*this);
  if (guard.refused()) return -1;
  BitmapLayout b;
  if (!b.parse(dib, size)) return -1;
  if (b.bits * b.planes == 1) {
    // One bit: the rows go to the library directly, repacked to whole bytes
    // of the true width. A lighter colour 0 means a 1 bit is black.
    if (b.compression != 0 || b.colours < 2) return -1;
    const uint8_t* table = dib + b.header;
    int16_t flags = table[2] >= table[4 + 2] ? 1 : 0;
    if (b.height > 0) flags |= 4;
    int32_t rows = b.height < 0 ? -b.height : b.height;
    size_t packed = (size_t(b.width) + 7) / 8;
    std::vector<uint8_t> buffer(packed * size_t(rows));
    for (int32_t y = 0; y < rows; ++y)
      std::memcpy(buffer.data() + size_t(y) * packed, dib + b.bits_offset + size_t(y) * b.stride, packed);
    via_ = "bitmap";
    handle_ = ReadRows(buffer.data(), b.width, rows, b.xres, b.yres, flags);
  } else {
    VirtualBitmap v;
    v.head.assign(14 + b.header, 0);
    std::memcpy(v.head.data() + 14, dib, b.header);
    put32(v.head.data() + 14 + 20, b.image_size);
    put32(v.head.data() + 14 + 32, b.colours);
    v.total = 14 + uint64_t(b.bits_offset) + b.image_size;
    v.head[0] = 'B';
    v.head[1] = 'M';
    put32(v.head.data() + 2, uint32_t(v.total));
    put32(v.head.data() + 10, 14 + b.bits_offset);
    v.rest = dib + b.header;
    if (!install_bitmap_services()) return -1;
    g_bitmap = &v;
    char name[48];
    std::snprintf(name, sizeof name, kBitmapName, static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&v)));
    qzd::Handle shown = 0;
    if (qzd::open_image(name, static_cast<uint32_t>(std::strlen(name)), &shown, nullptr) == 0) {
      handle_ = Convert(shown, false, "", 7000);
      qzd::free_image(shown);
    }
    g_bitmap = nullptr;
    remove_bitmap_services();
  }
  if (handle_ == kNone) return -1;
  StatSize();
  return handle_;
}

int16_t EngineImage::EnhanceImage(const void* record, const char* options) {
  Guard guard(*this);
  if (guard.refused()) return -1;
  return Enhance(handle_, record, options);
}

int16_t EngineImage::MorePages() {
  Guard guard(*this);
  if (guard.refused()) return -1;
  if (drawn_) return drawn_more_ ? 1 : 0;
  return TbMorePages(handle_);
}

int16_t EngineImage::Save(const char* file, const char* options, int32_t width, int32_t height) {
  Guard guard(*this);
  if (guard.refused() || !file) return -1;
  if (options && std::strstr(options, "QZ_NOSAVE=ON")) return 0;
  CenterLocked(options, width, height);
  if (SaveImage(handle_, file, options) == 0) return 0;
  MakeDirectoryPath(file);
  return SaveImage(handle_, file, options) == 0 ? 0 : -1;
}

int16_t EngineImage::CenterOnPage(const char* options, int32_t width, int32_t height) {
  Guard guard(*this);
  if (guard.refused()) return -1;
  return CenterLocked(options, width, height);
}

int16_t EngineImage::CenterLocked(const char* options, int32_t W, int32_t H) {
  const char* centering = options ? std::strstr(options, "CENTERING") : nullptr;
  if (!centering && W == 0 && H == 0) return 0;
  SettingsRecord record;
  QzImageStat stat{};
  if (ImageStat(handle_, &stat, 0) != 0) return -1;
  int32_t w = stat.width, h = stat.height;
  if (W == 0 && H == 0) {
    std::string text(centering, std::min<size_t>(std::strlen(centering), 512));
    if (text.size() < 10) return 0;
    text = text.substr(10);
    if (text.compare(0, 2, "ON") == 0) {
      W = width_;
      H = height_;
    } else {
      size_t c1 = text.find(',');
      if (c1 == std::string::npos || c1 == 0) return 0;
      size_t c2 = text.find_first_of(", ", c1 + 1);
      if (c2 == std::string::npos || c2 == c1 + 1) return 0;
      double x = std::atof(text.substr(0, c1).c_str()), y = std::atof(text.substr(c1 + 1, c2 - c1 - 1).c_str());
      size_t u = text.find_first_not_of(' ', c2 + 1);
      if (u == std::string::npos) return 0;
      if (text[u] == 'I') {
        W = int32_t(x * stat.x_resolution);
        H = int32_t(y * stat.y_resolution);
      } else {
        W = int32_t(x);
        H = int32_t(y);
      }
    }
  }
  // A zero target axis keeps the image's own extent.
  if (W <= 0) W = w;
  if (H <= 0) H = h;
  if (W > 20000 || H > 20000) return -1;
  int16_t result = 0;
  if (W < w || H < h) {
    double sx = double(W) / w, sy = double(H) / h;
    double s = sx < sy ? sx : sy;
    record.set(RecordKey::magnifywidth, int32_t(w * s));
    record.set(RecordKey::magnifyheight, int32_t(h * s));
    result = Enhance(handle_, record.bytes().data(), "");
    if (result < 0 || ImageStat(handle_, &stat, 0) != 0) return result < 0 ? result : -1;
    w = stat.width;
    h = stat.height;
    record.set(RecordKey::magnifywidth, 0);
    record.set(RecordKey::magnifyheight, 0);
  }
  int32_t top = (H - h) / 2, left = (W - w) / 2;
  record.set(RecordKey::changetop, top);
  record.set(RecordKey::changebottom, H - top - h);
  record.set(RecordKey::changeleft, left);
  record.set(RecordKey::changeright, W - left - w);
  return Enhance(handle_, record.bytes().data(), "");
}

int EngineImage::MakeDirectoryPath(const char* file) {
  if (!file) return 0;
  std::string path(file);
  for (char& c : path)
    if (c == '\\') c = '/';
  size_t cut = path.rfind('/');
  if (cut == std::string::npos) return 1;
  path.resize(cut);
  // Each component in turn, from the first; an existing one is entered.
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    std::string part = path.substr(0, at);
    if (part.empty()) continue;
    if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return 0;
    struct stat st {};
    if (::stat(part.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
  }
  return 1;
}

}  // namespace qz::app
