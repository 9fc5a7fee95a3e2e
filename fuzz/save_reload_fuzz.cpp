// libFuzzer target: pages saved and loaded back through files held in
// memory. The input makes a page (its size and a pattern: the input's own
// bits, runs, stripes, a checkerboard, noise or solid black), then a few
// saves, each with option letters from the input ("-t4", "-c", "-l1f",
// "-x" and any mix) and size options (QZLEN, BOUND, SIZE_MAX...), some of
// them appended to the file before them, some of a page loaded back into
// another format, some appended to a DCX file made of a PCX save. The
// saves and loads go through the caller file hooks to an in-memory file
// system, so no real file is touched. After every save:
// - the save succeeds (the hooks never fail) and the file loads again, but
//   for a raw fax page of fewer than 20 lines, which is refused with 4004
//   and leaves the file as it was, and LaserData without compression
//   (4002);
// - each page of the file reads back with the saved page's pixels (a raw
//   fax page at its fixed 1728 pixels, cut or filled with white);
// - a page loaded and saved again without letters keeps its format, its
//   pixels and, outside TIFF, its bytes;
// - with libtiff present, libtiff reads every TIFF file to the same pages;
// - at the end no file is open and no block of the library's is left.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fuzz/format_fuzz.h"
#include "fuzz/page_rows.h"
#include "lib/base/memory.h"
#include "qz40m32.h"

#ifdef QZ_HAVE_LIBTIFF
#include <tiffio.h>
#include <unistd.h>
#endif

namespace {

bool debug() {
  static const bool on = std::getenv("SAVE_RELOAD_DEBUG") != nullptr;
  return on;
}

// Stops the run on a broken rule, saying which with SAVE_RELOAD_DEBUG=1.
[[noreturn]] void fail(const char* why) {
  if (debug()) std::fprintf(stderr, "%s\n", why);
  __builtin_trap();
}

// ---- the files in memory ----

struct MemFile {
  std::vector<uint8_t> bytes;
};

struct Open {
  std::string name;
  long position = 0;
  bool in_use = false;
};

std::map<std::string, MemFile> g_files;
Open g_open[4];

constexpr int32_t kFirstHandle = 20;
constexpr long kMaxFile = 1L << 26;

Open* open_of(int32_t handle) {
  const int32_t i = handle - kFirstHandle;
  if (i < 0 || i >= 4 || !g_open[i].in_use) __builtin_trap();  // a handle never given, or closed
  return &g_open[i];
}

int32_t open_hook(const char* name, int32_t flags, int32_t) {
  if (!name) __builtin_trap();
  const bool writing = (flags & 0x0003) != 0;
  auto it = g_files.find(name);
  if (it == g_files.end()) {
    if (!writing || !(flags & 0x0100)) return -1;
    it = g_files.emplace(name, MemFile{}).first;
  } else if (writing && (flags & 0x0400) && (flags & 0x0100)) {
    return -1;  // exclusive create of a file that is there
  }
  if (writing && (flags & 0x0200)) it->second.bytes.clear();
  for (int i = 0; i < 4; ++i) {
    if (g_open[i].in_use) continue;
    g_open[i] = Open{name, (flags & 0x0008) ? long(it->second.bytes.size()) : 0, true};
    return kFirstHandle + i;
  }
  __builtin_trap();  // more files open at once than a save and a load need
}

int32_t close_hook(int32_t handle) {
  open_of(handle)->in_use = false;
  return 0;
}

int32_t read_hook(int32_t handle, void* buffer, int32_t count) {
  Open* o = open_of(handle);
  if (count < 0) __builtin_trap();
  const std::vector<uint8_t>& bytes = g_files[o->name].bytes;
  const long n = std::min<long>(count, std::max<long>(0, long(bytes.size()) - o->position));
  if (n > 0) std::memcpy(buffer, bytes.data() + o->position, size_t(n));
  o->position += n;
  return int32_t(n);
}

int32_t write_hook(int32_t handle, const void* data, int32_t count) {
  Open* o = open_of(handle);
  if (count < 0) __builtin_trap();
  std::vector<uint8_t>& bytes = g_files[o->name].bytes;
  if (o->position + count > kMaxFile) __builtin_trap();  // far more than any page of the input's size needs
  if (size_t(o->position + count) > bytes.size()) bytes.resize(size_t(o->position + count));
  if (count > 0) std::memcpy(bytes.data() + o->position, data, size_t(count));
  o->position += count;
  return count;
}

int32_t seek_hook(int32_t handle, int32_t offset, int32_t origin) {
  Open* o = open_of(handle);
  const long size = long(g_files[o->name].bytes.size());
  const long base = origin == 0 ? 0 : origin == 1 ? o->position : origin == 2 ? size : -1;
  if (base < 0 || base + offset < 0) return -1;
  o->position = base + offset;
  return int32_t(o->position);
}

bool setup() { return qz_fuzz::install_hooks(open_hook, close_hook, read_hook, write_hook, seek_hook); }

void check_closed() {
  for (const Open& o : g_open)
    if (o.in_use) __builtin_trap();  // the library left a file open
}

// ---- pages ----

// Packed rows, first pixel in the high bit, 1 black.
struct Rows {
  int w = 0, h = 0;
  std::vector<uint8_t> bytes;
  size_t stride() const { return (size_t(w) + 7) / 8; }
  bool at(int x, int y) const { return (bytes[size_t(y) * stride() + size_t(x / 8)] >> (7 - x % 8)) & 1; }
  void set(int x, int y) { bytes[size_t(y) * stride() + size_t(x / 8)] |= uint8_t(0x80 >> (x % 8)); }
  static Rows blank(int w, int h) { return Rows{w, h, std::vector<uint8_t>(((size_t(w) + 7) / 8) * size_t(h), 0)}; }
  bool operator==(const Rows& o) const { return w == o.w && h == o.h && bytes == o.bytes; }
};

// The page as a raw fax file holds it: 1728 pixels a line, cut or filled
// with white on the right.
Rows at_width(const Rows& r, int width) {
  Rows out = Rows::blank(width, r.h);
  for (int y = 0; y < r.h; ++y)
    for (int x = 0; x < std::min(width, r.w); ++x)
      if (r.at(x, y)) out.set(x, y);
  return out;
}

// The page's pixels through WriteImage, or false.
bool read_back(int16_t handle, Rows* out) {
  QzImageStat st{};
  if (ImageStat(handle, &st, 0) != 0) return false;
  const int w = uint16_t(st.width), h = uint16_t(st.height);
  QzWriteDescriptor d;
  std::vector<uint8_t> rows;
  if (qz_fuzz::rows_of_page(handle, &d, &rows) != 0) return false;
  const int padded = uint16_t(d.width);
  if (uint16_t(d.height) != h || padded < w || padded > (w + 7) / 8 * 8) __builtin_trap();
  if (rows.size() != ((size_t(padded) + 7) / 8) * size_t(h)) __builtin_trap();
  *out = Rows{w, h, std::move(rows)};
  // The padding past the width is white: cleared here, checked below.
  Rows clean = Rows::blank(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < padded; ++x)
      if (out->at(x, y)) {
        if (x >= w) __builtin_trap();
        clean.set(x, y);
      }
  *out = std::move(clean);
  return true;
}

struct Input : qz_fuzz::ProgramInput {};

Rows make_page(Input& in) {
  const uint8_t size_kind = in.byte();
  int w, h;
  switch (size_kind & 3) {
    case 0: w = 1 + in.byte() % 64; h = 1 + in.byte() % 64; break;
    case 1: w = 1 + uint16_t(in.i16()) % 2048; h = 1 + in.byte(); break;
    case 2: w = 1 + uint16_t(in.i16()) % 32760; h = 1 + in.byte() % 16; break;  // wide, few lines
    default: w = 1 + in.byte() % 32; h = 1 + uint16_t(in.i16()) % 4096; break;   // narrow, many lines
  }
  Rows r = Rows::blank(w, h);
  const uint8_t pattern = in.byte() % 6;
  const uint8_t p1 = in.byte(), p2 = in.byte();
  // The input's remaining bytes before the saves, cycled.
  const size_t wanted = size_t(in.byte()) + 1;
  const size_t take = std::min<size_t>(in.size - in.at, wanted);
  const uint8_t* src = in.data + in.at;
  in.at += take;
  uint32_t noise = 0x9E3779B9u ^ (uint32_t(p1) << 8 | p2);
  long run = 0;
  bool black = false;
  size_t k = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      bool on = false;
      switch (pattern) {
        case 0: on = take && ((src[(size_t(y) * w + x) / 8 % take] >> (x % 8)) & 1); break;
        case 1:  // runs of the input's lengths, across the lines
          if (run == 0) {
            run = 1 + (take ? long(src[k++ % take] % (p1 % 64 + 1)) : 0);
            black = !black;
          }
          on = black;
          --run;
          break;
        case 2: on = ((x / (p1 % 8 + 1)) & 1) != 0; break;                      // stripes down the page
        case 3: on = (((x / (p1 % 4 + 1)) + (y / (p2 % 4 + 1))) & 1) != 0; break;  // checkerboard
        case 4:
          noise = noise * 1664525u + 1013904223u;
          on = (noise >> 24) < uint32_t(p2);
          break;
        default: on = true; break;
      }
      if (on) r.set(x, y);
    }
  return r;
}

int16_t handle_of(Rows& r) { return qz_fuzz::page_of_rows(r.bytes, r.w, r.h); }

// The format the letters choose: the last format letter, or the page's own
// (TIFF for a page made in memory).
char format_of(const std::string& letters, char own) {
  char f = own;
  for (char c : letters)
    if (std::strchr("tlgrsxhbc", c)) f = c;
  return f;
}

constexpr char kLetters[] = "1234FfINSimtlgrsxhbc";

std::string letters_from(Input& in, int count) {
  std::string letters;
  for (; count > 0; --count) letters += kLetters[in.byte() % (sizeof kLetters - 1)];
  return letters;
}

// One page of a file as it must read back.
struct Saved {
  Rows page;
  char format;  // 'd' for a DCX page
};

#ifdef QZ_HAVE_LIBTIFF
// ---- libtiff reading our TIFF files from memory ----

// A TIFF file in memory for libtiff: read from, or written to when
// `written` is set.
struct TiffBytes {
  const std::vector<uint8_t>* bytes;
  std::vector<uint8_t>* written = nullptr;
  toff_t at = 0;
  const std::vector<uint8_t>& all() const { return written ? *written : *bytes; }
};

tmsize_t tiff_read(thandle_t h, void* buffer, tmsize_t n) {
  auto* t = static_cast<TiffBytes*>(h);
  const toff_t size = t->all().size();
  const toff_t count = t->at >= size ? 0 : std::min<toff_t>(toff_t(n), size - t->at);
  if (count) std::memcpy(buffer, t->all().data() + t->at, size_t(count));
  t->at += count;
  return tmsize_t(count);
}
tmsize_t tiff_write(thandle_t h, void* data, tmsize_t n) {
  auto* t = static_cast<TiffBytes*>(h);
  if (!t->written || n < 0) return 0;
  if (t->at + toff_t(n) > t->written->size()) t->written->resize(size_t(t->at + toff_t(n)));
  if (n) std::memcpy(t->written->data() + t->at, data, size_t(n));
  t->at += toff_t(n);
  return n;
}
toff_t tiff_seek(thandle_t h, toff_t offset, int whence) {
  auto* t = static_cast<TiffBytes*>(h);
  const toff_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? t->at : t->all().size();
  t->at = base + offset;
  return t->at;
}
int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t h) { return static_cast<TiffBytes*>(h)->all().size(); }
int tiff_map(thandle_t, void**, toff_t*) { return 0; }
void tiff_unmap(thandle_t, void*, toff_t) {}

TIFF* tiff_open(TiffBytes* bytes, const char* mode) {
  return TIFFClientOpen("saved", mode, bytes, tiff_read, tiff_write, tiff_seek, tiff_close, tiff_size, tiff_map,
                        tiff_unmap);
}

// The lines libtiff reads from the open directory are the page's; false at
// the first line that differs or cannot be read.
bool libtiff_lines_match(TIFF* tif, const Rows& page) {
  uint16_t photometric = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  std::vector<uint8_t> line(size_t(std::max<tmsize_t>(TIFFScanlineSize(tif), 1)));
  for (int y = 0; y < page.h; ++y) {
    if (TIFFReadScanline(tif, line.data(), uint32_t(y), 0) < 0) return false;
    for (int x = 0; x < page.w; ++x) {
      const bool bit = (line[size_t(x / 8)] >> (7 - x % 8)) & 1;
      if ((photometric == PHOTOMETRIC_MINISWHITE ? bit : !bit) != page.at(x, y)) return false;
    }
  }
  return true;
}

// Whether libtiff reads back its own coding of the page, made with the
// directory's compression, coding options, fill order and strips.
bool libtiff_reads_its_own(TIFF* ours, const Rows& page) {
  uint16_t compression = 1, fill = 1;
  uint32_t t4_options = 0, rows = uint32_t(page.h);
  TIFFGetFieldDefaulted(ours, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(ours, TIFFTAG_FILLORDER, &fill);
  TIFFGetFieldDefaulted(ours, TIFFTAG_ROWSPERSTRIP, &rows);
  if (compression == COMPRESSION_CCITTFAX3) TIFFGetFieldDefaulted(ours, TIFFTAG_GROUP3OPTIONS, &t4_options);
  std::vector<uint8_t> file;
  TiffBytes out{nullptr, &file};
  TIFF* tif = tiff_open(&out, "w");
  if (!tif) return false;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(page.w));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(page.h));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(tif, TIFFTAG_FILLORDER, fill);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows);
  if (compression == COMPRESSION_CCITTFAX3) TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, t4_options);
  std::vector<uint8_t> line(page.stride());
  bool written = true;
  for (int y = 0; y < page.h && written; ++y) {
    std::memcpy(line.data(), page.bytes.data() + size_t(y) * page.stride(), page.stride());
    written = TIFFWriteScanline(tif, line.data(), uint32_t(y), 0) >= 0;
  }
  TIFFClose(tif);
  if (!written) return false;
  TiffBytes in{&file};
  tif = tiff_open(&in, "rm");
  if (!tif) return false;
  const bool same = libtiff_lines_match(tif, page);
  TIFFClose(tif);
  return same;
}

// libtiff reads the file's every directory, each to its page's pixels, and
// finds no more. A page libtiff misreads counts against us only when libtiff
// reads back its own coding of it: its one-dimensional fax decoders hold no
// more runs a line than the width rounded up to 32 (a line that changes
// colour at every pixel of a page as wide as a multiple of 32 is refused),
// and its modified Huffman decoder loses the last line of some strips, from
// the same bytes as ours.
void check_with_libtiff(const std::vector<uint8_t>& file, const std::vector<Saved>& pages) {
  static const bool quiet = [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    return true;
  }();
  (void)quiet;
  if (debug()) {
    // The file beside the run, for tiffinfo and tiffcp.
    const char* dir = std::getenv("TMPDIR");
    const std::string path = std::string(dir && *dir ? dir : "/tmp") + "/save_reload_" + std::to_string(getpid()) + ".tif";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
      std::fwrite(file.data(), 1, file.size(), f);
      std::fclose(f);
      std::fprintf(stderr, "TIFF file written to %s\n", path.c_str());
    }
  }
  TiffBytes bytes{&file};
  TIFF* tif = tiff_open(&bytes, "rm");
  if (!tif) fail("libtiff does not open a TIFF file we wrote");
  for (size_t i = 0; i < pages.size(); ++i) {
    if (i > 0 && !TIFFReadDirectory(tif)) fail("libtiff finds fewer pages than were saved");
    const Rows& page = pages[i].page;
    uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    if (w != uint32_t(page.w) || h != uint32_t(page.h)) fail("libtiff reads another size");
    if (!libtiff_lines_match(tif, page) && libtiff_reads_its_own(tif, page)) fail("libtiff reads other pixels");
  }
  if (TIFFReadDirectory(tif)) fail("libtiff finds more pages than were saved");
  TIFFClose(tif);
}
#endif

// A page of the file loaded, or a stop.
int16_t load_page(const std::string& name, size_t number) {
  const std::string words = "FLEX_READ=1 QZPAGE=" + std::to_string(number);
  const int16_t back = TbLoadImage(name.c_str(), words.c_str());
  check_closed();
  if (back < 0 && debug()) {
    std::fprintf(stderr, "load of page %zu: error %d; the file's first bytes:", number, TbError());
    const std::vector<uint8_t>& b = g_files[name].bytes;
    for (size_t k = 0; k < std::min<size_t>(b.size(), 32); ++k) std::fprintf(stderr, " %02x", b[k]);
    std::fprintf(stderr, "\n");
  }
  if (back < 0) fail("a page just saved does not load");
  return back;
}

const Rows& wanted(const Saved& s, Rows& scratch) {
  if (s.format != 'h') return s.page;
  scratch = at_width(s.page, 1728);
  return scratch;
}

void check_file(const std::string& name, const std::vector<Saved>& pages) {
  for (size_t i = 0; i < pages.size(); ++i) {
    const int16_t back = load_page(name, i + 1);
    Rows got, scratch;
    if (!read_back(back, &got)) fail("a page loaded does not read back");
    const Rows& want = wanted(pages[i], scratch);
    if (!(got == want)) fail("the save and load changed the pixels");
    // Saved again without letters: its format, its pixels and (outside
    // TIFF, whose directory is rewritten) its bytes.
    if (pages.size() == 1) {
      const std::string again = name + ".again";
      if (SaveImage(back, again.c_str(), "FLEX_WRITE=1") != 0) fail("a loaded page does not save again");
      check_closed();
      if (pages[i].format != 't' && g_files[again].bytes != g_files[name].bytes) fail("saved again, the bytes changed");
      const int16_t second = TbLoadImage(again.c_str(), "FLEX_READ=1");
      check_closed();
      if (second < 0) fail("saved again, the page does not load");
      Rows got2;
      if (!read_back(second, &got2) || !(got2 == want)) fail("saved again, the pixels changed");
      FreeImage(second);
    }
    FreeImage(back);
  }
}

// Saves the page held by `handle` (whose pixels are `page`, whose own format
// is `own`) into `name` with the letters, appended when asked, and checks the
// answer: the formats' refusals leave the file as it was; a page saved is
// added to `pages` and the whole file read back. `compression_known` says
// whether the page's own compression is one LaserData holds (a page made in
// memory), so that only "-1" makes LaserData refuse.
void save_step(int16_t handle, const Rows& page, char own, bool compression_known, const std::string& name,
               const std::string& letters, bool append, std::vector<Saved>& pages, const std::string& extra = "") {
  const char format = format_of(letters, own);
  std::string words = "FLEX_IO=1" + extra;
  if (!letters.empty()) words += " -" + letters;
  if (append) words += " APPEND=1";
  const std::vector<uint8_t> before = g_files[name].bytes;
  const int16_t saved = SaveImage(handle, name.c_str(), words.c_str());
  if (debug())
    std::fprintf(stderr, "page %d x %d (%c), save to %s \"%s\": %d (error %d), %zu bytes\n", page.w, page.h, own,
                 name.c_str(), words.c_str(), saved, TbError(), g_files[name].bytes.size());
  check_closed();
  // LaserData holds modified Huffman, G3 and G4 only: no compression is
  // refused with 4002, the file as it was.
  const size_t last_compression = letters.find_last_of("1234");
  const bool uncompressed = last_compression != std::string::npos && letters[last_compression] == '1';
  if (format == 'l' && saved == -1 && (uncompressed || (!compression_known && last_compression == std::string::npos))) {
    if (TbError() != 4002) fail("LaserData without compression was refused with another code");
    if (g_files[name].bytes != before) fail("a refused save changed the file");
    return;
  }
  if (format == 'l' && uncompressed) fail("LaserData without compression was saved");
  if (format == 'h' && page.h < 20) {
    // A raw fax page of fewer than 20 lines would not read back: refused,
    // the file as it was.
    if (saved != -1 || TbError() != 4004) fail("a raw fax page too short to read back was saved");
    if (g_files[name].bytes != before) fail("a refused save changed the file");
    return;
  }
  if (saved != 0) fail("a save failed through hooks that do not fail");
  if (!append) pages.clear();
  pages.push_back(Saved{page, format});
  check_file(name, pages);
#ifdef QZ_HAVE_LIBTIFF
  if (format == 't') check_with_libtiff(g_files[name].bytes, pages);
#endif
}

// The save's size options, beside the page they make: QZLEN keeps the first
// lines, BOUND rounds the width up to a multiple (white on the right), the
// SIZE_MAX options cut the width and the lines.
struct Sizing {
  std::string words;
  long keep = 0, bound = 1, max = 0, max_w = 0, max_h = 0;

  void read(Input& in) {
    const uint8_t which = in.byte();
    auto value = [&] { return long((which & 0x80) ? uint16_t(in.i16()) : in.byte()); };
    if (which & 1) keep = value(), words += " QZLEN=" + std::to_string(keep);
    if (which & 2) bound = value(), words += " BOUND=" + std::to_string(bound);
    if (which & 4) max_w = value(), words += " SIZE_MAXW=" + std::to_string(max_w);
    if (which & 8) max_h = value(), words += " SIZE_MAXH=" + std::to_string(max_h);
    if (which & 16) max = value(), words += " SIZE_MAX=" + std::to_string(max);
  }

  // The page as saved; false when it is past the largest page (refused).
  bool apply(const Rows& page, Rows* out) const {
    long w = page.w, h = page.h;
    if (keep > 0 && keep < h) h = keep;
    if (bound > 1 && w % bound != 0) w = (w / bound + 1) * bound;
    for (long cap : {max, max_w})
      if (cap > 0) w = std::min(w, cap);
    for (long cap : {max, max_h})
      if (cap > 0) h = std::min(h, cap);
    if (w > 32767) return false;
    *out = Rows::blank(int(w), int(h));
    for (int y = 0; y < out->h; ++y)
      for (int x = 0; x < std::min(out->w, page.w); ++x)
        if (page.at(x, y)) out->set(x, y);
    return true;
  }
};

// The file `from` (one PCX page) as a DCX file of that one page: the magic,
// a table of 1024 offsets, the page at 4100.
std::vector<uint8_t> dcx_of_pcx(const std::vector<uint8_t>& pcx) {
  constexpr size_t kPageAt = 4100;
  std::vector<uint8_t> dcx(kPageAt + pcx.size(), 0);
  const uint8_t head[8] = {0xB1, 0x68, 0xDE, 0x3A, 0x04, 0x10, 0, 0};
  std::memcpy(dcx.data(), head, sizeof head);
  if (!pcx.empty()) std::memcpy(dcx.data() + kPageAt, pcx.data(), pcx.size());
  return dcx;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = setup();
  (void)ready;
  if (size < 4 || size > 4096) return 0;
  const size_t blocks_before = qz::mem_count_blocks();
  g_files.clear();
  Input in{{data, size}};
  Rows page = make_page(in);
  if (long(page.w) * page.h > (1L << 20)) return 0;
  const int16_t handle = handle_of(page);
  if (handle < 0) __builtin_trap();

  std::vector<Saved> pages;  // of the file "out"
  for (int step = 0; step < 4 && in.more(); ++step) {
    const uint8_t how = in.byte();
    const std::string letters = letters_from(in, how & 3);
    switch ((how >> 4) & 3) {
      case 0:
      case 1: {
        // The page made in memory, into "out"; appended only to a TIFF file
        // by a TIFF save.
        const bool append =
            (how & 4) && format_of(letters, 't') == 't' && !pages.empty() && pages.back().format == 't';
        Sizing sizing;
        if (how & 8) sizing.read(in);
        Rows sized;
        if (!sizing.apply(page, &sized)) {
          // Past the widest page no reader takes the file back: refused
          // before the output opens.
          const std::vector<uint8_t> before = g_files["out"].bytes;
          const std::string words = "FLEX_IO=1" + sizing.words + (letters.empty() ? "" : " -" + letters);
          if (SaveImage(handle, "out", words.c_str()) != -1 || TbError() != 4006) fail("a page too wide was saved");
          check_closed();
          if (g_files["out"].bytes != before) fail("a refused save changed the file");
          break;
        }
        save_step(handle, sized, 't', true, "out", letters, append, pages, sizing.words);
        break;
      }
      case 2: {
        // The first page of "out" loaded (its held header and its own
        // format and compression), saved with the letters into "cross".
        if (pages.empty()) break;
        const int16_t back = load_page("out", 1);
        Rows scratch;
        const Rows loaded = wanted(pages[0], scratch);
        std::vector<Saved> cross;
        save_step(back, loaded, pages[0].format, pages[0].format == 'l', "cross", letters, false, cross);
        FreeImage(back);
        break;
      }
      default: {
        // A PCX "out" made a DCX file, whose page is then appended to it
        // once to three times (its own format: DCX pages are added to the
        // file's table).
        if (pages.size() != 1 || pages[0].format != 'x') break;
        g_files["dcx"].bytes = dcx_of_pcx(g_files["out"].bytes);
        std::vector<Saved> dcx{Saved{pages[0].page, 'd'}};
        check_file("dcx", dcx);
        const int16_t back = load_page("dcx", 1);
        for (int n = 0; n <= (how & 3) % 3; ++n) save_step(back, pages[0].page, 'd', true, "dcx", "", true, dcx);
        FreeImage(back);
        break;
      }
    }
  }
  FreeImage(handle);
  check_closed();
  g_files.clear();
  if (qz::mem_count_blocks() != blocks_before) __builtin_trap();
  return 0;
}
