// The other bitonal formats and the drawing engine, ours beside a peer on
// the same page, in one run.
//
// - Load and save of a corpus page as BMP, PCX and CALS, all in memory: ours
//   through TbLoadImage / SaveImage with the caller file hooks over a byte
//   vector, MagickCore through BlobToImage / ImageToBlob of the same format.
//   Both load the same bytes (the file our writer made).
// - The G4 page drawn at 1:4 into a 1-bit device context by LuDrawImage
//   (decoding included, no row cache), beside Leptonica's pixReadMemTiff and
//   pixScaleBySampling(0.25) of the same file.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "bench_pages.h"
#include "lib/image/engine/lu_engine.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/lu_gdi_output.h"

#include "peers/magick_blob.h"

namespace {

// Both sides work from this one corpus page, so their times can be compared.
constexpr const char* kPage = "messy-scan";

// ---- Files in memory behind the caller file hooks --------------------------
std::map<std::string, std::vector<uint8_t>> g_files;
// Holds the file's name, not its bytes, so each read, write or seek looks the vector up again in
// g_files and sees its current size.
struct OpenFile {
  std::string name;
  long position = 0;
};
// Each open handle has its own position, even when two handles name the same file.
std::map<int32_t, OpenFile> g_open;
int32_t g_next = 10;

// Opening a missing name fails with -1 unless flag bit 0x0100 is set, which creates an empty
// entry. For an existing name, bit 0x0200 empties it.
int32_t mem_open(const char* name, int32_t flags, int32_t) {
  auto it = g_files.find(name);
  if (it == g_files.end()) {
    if (!(flags & 0x0100)) return -1;
    g_files[name];
  } else if (flags & 0x0200) {
    it->second.clear();
  }
  // Handles come from a counter that only goes up, so a closed handle's number is not given out
  // again.
  g_open[g_next] = {name, 0};
  return g_next++;
}
// Only the handle goes away. The bytes stay in g_files, which is how our_file can hand them out
// after a save. An unknown handle gives -1.
int32_t mem_close(int32_t file) { return g_open.erase(file) ? 0 : -1; }
int32_t mem_read(int32_t file, void* buffer, int32_t count) {
  OpenFile& o = g_open.at(file);
  const std::vector<uint8_t>& bytes = g_files[o.name];
  // Clamps the read to what is left: in a file of 100 bytes at position 90, a request for 64 gives
  // 10. At or past the end it gives 0.
  long n = std::max<long>(0, std::min<long>(count, long(bytes.size()) - o.position));
  std::memcpy(buffer, bytes.data() + o.position, size_t(n));
  o.position += n;
  return int32_t(n);
}
int32_t mem_write(int32_t file, const void* data, int32_t count) {
  OpenFile& o = g_open.at(file);
  std::vector<uint8_t>& bytes = g_files[o.name];
  // Grows the file only when the write passes its end, so rewriting earlier bytes does not shorten
  // it. With 10 bytes held, writing 4 at position 20 makes it 24 long, with bytes 10 to 19 zero.
  if (bytes.size() < size_t(o.position + count)) bytes.resize(size_t(o.position + count));
  std::memcpy(bytes.data() + o.position, data, size_t(count));
  o.position += count;
  return count;
}
int32_t mem_lseek(int32_t file, int32_t offset, int32_t origin) {
  OpenFile& o = g_open.at(file);
  // Origin 0 counts from the start, 1 from the current position, and other values from the end:
  // offset -10 from the end of 100 bytes gives 90.
  long base = origin == 0 ? 0 : origin == 1 ? o.position : long(g_files[o.name].size());
  o.position = base + offset;
  return int32_t(o.position);
}

// Installs the hooks once per process. It must run before the first save or load with FLEX_IO=1;
// the benchmarks get this by calling our_file first.
void use_memory_files() {
  static bool done = false;
  if (done) return;
  FlexOpenInit(mem_open);
  FlexCloseInit(mem_close);
  FlexReadInit(mem_read);
  FlexWriteInit(mem_write);
  FlexLseekInit(mem_lseek);
  done = true;
}

struct Format {
  const char* name;  // MagickCore's name too
  const char* flag;
};
// The benchmark argument indexes this table, so the DenseRange(0, 2) registrations must change
// with its length.
const Format kFormats[] = {{"BMP", "-b"}, {"PCX", "-x"}, {"CALS", "-c"}};

std::string file_name(const Format& f) { return std::string("page.") + f.name; }

// The page saved by us in the format, once.
const std::vector<uint8_t>* our_file(const Format& f) {
  use_memory_files();
  const std::string name = file_name(f);
  // The entry in g_files doubles as the cache: later benchmarks find page.BMP, for example, and do
  // not save it again.
  if (!g_files.count(name)) {
    const int16_t h = bench_pages::page_handle(kPage);
    if (h < 0) return nullptr;
    const std::string options = std::string("FLEX_IO=1 ") + f.flag;
    if (SaveImage(h, name.c_str(), options.c_str()) != 0) return nullptr;
  }
  // The pointer stays good while other files are added, because a std::map does not move its
  // elements on insertion.
  return &g_files[name];
}

void BM_OursSave(benchmark::State& state) {
  const Format& f = kFormats[state.range(0)];
  const int16_t h = bench_pages::page_handle(kPage);
  // The call to our_file also installs the hooks that the timed saves below depend on.
  if (h < 0 || !our_file(f)) {
    state.SkipWithError("page not available");
    return;
  }
  // Saves go to a name of their own, leaving the page file that the load benchmarks read
  // untouched.
  const std::string name = std::string("out.") + f.name;
  const std::string options = std::string("FLEX_IO=1 ") + f.flag;
  for (auto _ : state) {
    if (SaveImage(h, name.c_str(), options.c_str()) != 0) state.SkipWithError("save failed");
  }
  state.SetLabel(f.name);
  state.counters["bytes"] = double(g_files[name].size());
}

void BM_OursLoad(benchmark::State& state) {
  const Format& f = kFormats[state.range(0)];
  if (!our_file(f)) {
    state.SkipWithError("page not available");
    return;
  }
  const std::string name = file_name(f);
  for (auto _ : state) {
    int16_t h = TbLoadImage(name.c_str(), "FLEX_IO=1");
    if (h < 0) {
      state.SkipWithError("load failed");
      break;
    }
    // Freeing is part of the timed loop, as destroy is in BM_MagickLoad; without it every
    // iteration would leave an image behind.
    FreeImage(h);
  }
  state.SetLabel(f.name);
}

BENCHMARK(BM_OursSave)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursLoad)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_MagickLoad(benchmark::State& state) {
  const Format& f = kFormats[state.range(0)];
  const std::vector<uint8_t>* bytes = our_file(f);
  // One untimed load shows whether the peer can read the format at all, before any timing starts.
  void* probe = bytes ? magick_blob::load(f.name, *bytes) : nullptr;
  if (!probe) {
    state.SkipWithError(magick_blob::available() ? "MagickCore cannot read the page" : "no MagickCore");
    return;
  }
  magick_blob::destroy(probe);
  for (auto _ : state) {
    void* image = magick_blob::load(f.name, *bytes);
    benchmark::DoNotOptimize(image);
    magick_blob::destroy(image);
  }
  state.SetLabel(f.name);
}

void BM_MagickSave(benchmark::State& state) {
  const Format& f = kFormats[state.range(0)];
  const std::vector<uint8_t>* bytes = our_file(f);
  void* image = bytes ? magick_blob::load(f.name, *bytes) : nullptr;
  if (!image) {
    state.SkipWithError(magick_blob::available() ? "MagickCore cannot read the page" : "no MagickCore");
    return;
  }
  // Done once before the loop, so neither the load nor this step counts towards the save time.
  magick_blob::make_bilevel(image);
  size_t length = 0;
  for (auto _ : state) {
    length = magick_blob::save(f.name, image);
    if (!length) {
      state.SkipWithError("MagickCore cannot write the page");
      break;
    }
  }
  state.SetLabel(f.name);
  state.counters["bytes"] = double(length);
  magick_blob::destroy(image);
}

BENCHMARK(BM_MagickSave)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MagickLoad)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// ---- Drawing at 1:4 -----------------------------------------------------------
std::vector<uint8_t> file_bytes(const std::string& path) {
  // Opened as binary to keep the bytes as they are. A file that cannot be opened gives an empty
  // vector.
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

#ifdef QZ_HAVE_LIBTIFF
// The page's single G4 strip, its size and resolution.
struct G4Page {
  std::vector<uint8_t> strip;
  uint32_t width = 0, height = 0;
  int resolution = 300;
};

bool g4_page(G4Page& page) {
  TIFFSetWarningHandler(nullptr);
  TIFF* tif = TIFFOpen(bench_pages::page_path(kPage).c_str(), "r");
  if (!tif) return false;
  uint16_t compression = 0;
  // Stays at 300 when the file has no resolution tag, since TIFFGetField then leaves the variable
  // alone.
  float xres = 300;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &page.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &page.height);
  TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
  TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres);
  page.resolution = int(xres);
  // The draw hooks serve one block of G4 data, so a page in several strips or another compression
  // is refused.
  bool ok = compression == COMPRESSION_CCITTFAX4 && TIFFNumberOfStrips(tif) == 1;
  if (ok) {
    uint64_t* counts = nullptr;
    // The array belongs to libtiff and goes with TIFFClose, so the count is used before the close.
    TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts);
    page.strip.resize(size_t(counts[0]));
    // Reads the strip still compressed, leaving the decoding to the timed draw. A short read
    // counts as failure.
    ok = TIFFReadRawStrip(tif, 0, page.strip.data(), tmsize_t(page.strip.size())) == tmsize_t(page.strip.size());
  }
  TIFFClose(tif);
  return ok;
}

// The callbacks take no pointer to the page, so they find the strip here. It must be set before
// drawing.
const std::vector<uint8_t>* g_strip = nullptr;
int32_t strip_open(const char*, int32_t, int32_t, intptr_t* file) {
  *file = 1;
  return 0;
}
int32_t strip_close(intptr_t) { return 0; }
// Every read brings its own offset, so no position is kept. With a strip of 1000 bytes, 64 asked
// for at offset 960 gives 40, and at 1000 gives 0.
int32_t strip_read(intptr_t, int64_t offset, void* buffer, int32_t count, int32_t* got) {
  int64_t left = int64_t(g_strip->size()) - offset;
  *got = int32_t(std::max<int64_t>(0, std::min<int64_t>(count, left)));
  if (*got) std::memcpy(buffer, g_strip->data() + offset, size_t(*got));
  return 0;
}

void BM_OursDrawQuarter(benchmark::State& state) {
  static G4Page page;
  // Static, so the page is read once even when the library calls this function several times to
  // settle the iteration count.
  static bool ok = g4_page(page);
  if (!ok) {
    state.SkipWithError("page not available");
    return;
  }
  g_strip = &page.strip;
  qz::lu_install_gdi_output();
  const int32_t w = int32_t(page.width), h = int32_t(page.height), r = page.resolution;
  // Keys and values alternate. Window sizes round up so that a partial last group of pixels keeps
  // its place: a width of 2550 gives 2553 / 4 = 638.
  const int32_t pairs[] = {qz::kIpImageWidth, w, qz::kIpImageHeight, h, qz::kIpImageXRes, r,
                           qz::kIpImageYRes, r, qz::kIpImageMode, qz::kSchemeG4,
                           qz::kIpWindowWidth, (w + 3) / 4, qz::kIpWindowHeight, (h + 3) / 4,
                           qz::kIpWindowXRes, r, qz::kIpWindowYRes, r, qz::kIpCache, 0, 2999};
  qz::LuHandle im = 0;
  qz::LuCreateImage(3500, 0, 0, &im, pairs);
  qz::LuSetImageString(im, qz::kIsImageName, "page", 4);
  qz::LuSetImageCallback(im, qz::kCbFileOpen, qz::lu_proc(strip_open));
  qz::LuSetImageCallback(im, qz::kCbFileRead, qz::lu_proc(strip_read));
  qz::LuSetImageCallback(im, qz::kCbFileClose, qz::lu_proc(strip_close));
  qz::LuSetScaling(im, 4, 1);
  // Uses the same rounding as the window size above; the two must agree.
  qz::gdi::GdiBitmap target = qz::gdi::CreateBitmap((w + 3) / 4, (h + 3) / 4, 1, 1, nullptr);
  qz::gdi::GdiDc window = qz::gdi::gdi_test_window_dc(target);
  qz::LuDevice device;
  device.target = window.id;
  for (auto _ : state) {
    if (qz::LuDrawImage(im, &device, 0, 0, 0, 0) != 0) {
      state.SkipWithError("draw failed");
      break;
    }
  }
  // Also reached after a failed draw. The context goes before the bitmap it was made over, and the
  // output is uninstalled last.
  qz::LuDestroy(im);
  qz::gdi::DeleteDC(window);
  qz::gdi::DeleteObject(target);
  qz::lu_uninstall_gdi_output();
}
BENCHMARK(BM_OursDrawQuarter)->Unit(benchmark::kMillisecond);
#endif

#ifdef QZ_HAVE_LEPTONICA
void BM_LeptonicaReadScaleQuarter(benchmark::State& state) {
  // File reading stays outside the timing; decoding from memory is inside it, as in our draw.
  static std::vector<uint8_t> bytes = file_bytes(bench_pages::page_path(kPage));
  setMsgSeverity(L_SEVERITY_NONE);
  for (auto _ : state) {
    PIX* pix = pixReadMemTiff(bytes.data(), bytes.size(), 0);
    if (!pix) {
      state.SkipWithError("Leptonica cannot read the page");
      break;
    }
    PIX* small = pixScaleBySampling(pix, 0.25f, 0.25f);
    benchmark::DoNotOptimize(small);
    pixDestroy(&small);
    pixDestroy(&pix);
  }
}
BENCHMARK(BM_LeptonicaReadScaleQuarter)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
