/*
 * Decodes JPEG streams through the display engine and checks codes and pixels against references:
 * djpeg's float output, hand-written streams with known block values, the exact inverse DCT, and
 * the engine's own alternative paths. decode_bytes opens a stream from memory, decode_handle has
 * read_page_rows hand the rows to collect, and the resulting Picture goes to compare or a byte
 * check. Tests on the DisplayJpeg fixture also require the count of live blocks to return to its
 * starting value. Alternative paths are chosen with test hooks that stay set until cleared, so
 * whoever sets one must clear it again.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "display/engine/codes.h"
#include "display/engine/detect.h"
#include "display/engine/frame.h"
#include "display/engine/jpeg.h"
#include "display/engine/line_fetch.h"
#include "display/engine/page_decoder.h"
#include "display/engine/rows.h"
#include "display/engine/test_hooks.h"
#include "jpeg_writer.h"
#include "tiff_writer.h"

namespace {

using qzd::Handle;
using qzd_test::JpegComp;
using qzd_test::JpegWriter;
using Bytes = std::vector<uint8_t>;

// The process id keeps test processes that run at the same time from overwriting each other's
// files. Within one process the name alone tells files apart.
std::string temp_path(const std::string& name) {
  return ::testing::TempDir() + "qzdj_" + std::to_string(::getpid()) + "_" + name;
}

// A file that cannot be opened gives an empty vector and no error, so callers that depend on a
// fixture check for emptiness themselves.
Bytes slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void spill(const std::string& path, const Bytes& b) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// The shell's command -v exits with 0 only when it finds the name, so the exit status is the whole
// answer and its output is dropped.
bool have_tool(const char* name) {
  std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

bool run(const std::string& cmd) { return std::system((cmd + " 2>/dev/null").c_str()) == 0; }

// An RGB picture: width, height, 3 bytes a pixel.
struct Picture {
  // Rows run from the top without padding: channel c of pixel (x, y) is at (y * width + x) * 3 +
  // c.
  int32_t width = 0, height = 0;
  Bytes rgb;
};

// A PPM or PGM file (grey widened to RGB).
Picture read_pnm(const std::string& path) {
  Bytes d = slurp(path);
  Picture p;
  size_t i = 0;
  // Reads one header word: skips whitespace, takes the bytes up to the next whitespace, and leaves
  // i on that whitespace byte. Header comments are not recognised.
  auto field = [&]() {
    while (i < d.size() && std::isspace(d[i])) ++i;
    size_t j = i;
    while (j < d.size() && !std::isspace(d[j])) ++j;
    std::string s(d.begin() + static_cast<long>(i), d.begin() + static_cast<long>(j));
    i = j;
    return s;
  };
  std::string magic = field();
  p.width = std::atoi(field().c_str());
  p.height = std::atoi(field().c_str());
  // The fourth word is the maximum sample value. It is read only to move past it, because the
  // samples are taken as 0 to 255 unscaled.
  field();
  // Exactly one whitespace byte parts the header from the samples. Skipping more would swallow
  // leading samples whose value happens to be a whitespace code, such as 10 or 32.
  ++i;
  size_t n = static_cast<size_t>(p.width) * p.height;
  p.rgb.resize(n * 3);
  for (size_t k = 0; k < n; ++k) {
    for (int c = 0; c < 3; ++c) {
      // P5 holds one byte a pixel, so the three channels read the same byte; otherwise pixel k
      // starts at i + 3k.
      size_t at = magic == "P5" ? i + k : i + k * 3 + c;
      // Samples missing from a short file become 0 instead of being read past the end of d.
      p.rgb[k * 3 + c] = at < d.size() ? d[at] : 0;
    }
  }
  return p;
}

void write_ppm(const std::string& path, const Picture& p) {
  // For a 203 x 151 picture the header is P6, 203 151 and 255, each followed by a newline, which
  // is the layout read_pnm takes apart.
  std::string head = "P6\n" + std::to_string(p.width) + " " + std::to_string(p.height) + "\n255\n";
  Bytes b(head.begin(), head.end());
  b.insert(b.end(), p.rgb.begin(), p.rgb.end());
  spill(path, b);
}

// A test picture: gradients, a sharp-edged block, rings and noise.
Picture synthetic(int32_t width, int32_t height, uint32_t seed) {
  Picture p{width, height, Bytes(static_cast<size_t>(width) * height * 3)};
  // A fixed seed gives the same picture on each run. The standard leaves the distribution's
  // algorithm to the library, so another standard library may give other noise; the tests compare
  // against a reference made from the same picture and do not depend on exact values.
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(-24, 24);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      double r = std::sqrt(double(x - width / 2) * (x - width / 2) + double(y - height / 3) * (y - height / 3));
      // Red rises from 0 at the left edge to 255 at the right, green likewise from top to bottom.
      // The conditions avoid dividing by zero when a side is 1 pixel, as in the 1x1 case.
      int v[3] = {x * 255 / (width > 1 ? width - 1 : 1), y * 255 / (height > 1 ? height - 1 : 1),
                  static_cast<int>(128 + 100 * std::sin(r / 5.0))};
      bool block = x > width / 4 && x < width / 2 && y > height / 4 && y < height * 3 / 4;
      for (int c = 0; c < 3; ++c) {
        // The block is a flat 230, 20, 20 and draws no noise, so its borders stay sharp. Elsewhere
        // noise of up to 24 either way can leave the byte range, hence the clamp on the next line.
        int s = block ? (c == 0 ? 230 : 20) : v[c] + noise(rng);
        p.rgb[(static_cast<size_t>(y) * width + x) * 3 + c] = static_cast<uint8_t>(s < 0 ? 0 : s > 255 ? 255 : s);
      }
    }
  }
  return p;
}

// Decodes page 0 of an image through read_page_rows (0, R, G, B rows).
struct Decoded {
  // -1 stands until the result of an open or a read replaces it.
  int code = -1;
  Picture pic;
};

// Row callback for read_page_rows. The Picture behind user must already have its width and full
// rgb size, since the row number, counted from 0, is used directly as an index into it.
int collect(void* user, int32_t row, const uint8_t* data, uint32_t bytes) {
  Picture& p = *static_cast<Picture*>(user);
  EXPECT_EQ(bytes, static_cast<uint32_t>(p.width) * 4);
  for (int32_t x = 0; x < p.width; ++x) {
    EXPECT_EQ(data[x * 4], 0);
    // Each pixel arrives as 4 bytes, the first of them 0; the three after it are copied as red,
    // green and blue.
    std::memcpy(&p.rgb[(static_cast<size_t>(row) * p.width + x) * 3], data + x * 4 + 1, 3);
  }
  return 0;
}

// Sizes the picture from the handle's current width and height before reading, because collect
// writes into it by row number. The handle stays with the caller, so another page can be selected
// and decoded afterwards.
Decoded decode_handle(Handle h) {
  Decoded d;
  int32_t w = 0, hh = 0;
  qzd::get_parameter(h, qzd::kParWidth, &w);
  qzd::get_parameter(h, qzd::kParHeight, &hh);
  d.pic = Picture{w, hh, Bytes(static_cast<size_t>(w) * hh * 3)};
  d.code = qzd::read_page_rows(h, collect, &d.pic);
  return d;
}

// Opens, decodes and frees in one step. A refused open ends up in the same code field as a failed
// read, with an empty picture; a caller that must tell the two apart passes open_code.
Decoded decode_bytes(const Bytes& b, const int32_t* params = nullptr, int* open_code = nullptr) {
  Handle h = 0;
  int code = qzd::open_image_memory(b.data(), static_cast<int64_t>(b.size()), &h, params);
  if (open_code) *open_code = code;
  Decoded d;
  if (code) {
    d.code = code;
    return d;
  }
  d = decode_handle(h);
  EXPECT_EQ(qzd::free_image(h), 0);
  return d;
}

// Reports the result of the open alone. No rows are read, so a code seen here was given for the
// headers and not for the coded data.
int open_code(const Bytes& b) {
  Handle h = 0;
  int code = qzd::open_image_memory(b.data(), static_cast<int64_t>(b.size()), &h, nullptr);
  if (!code) qzd::free_image(h);
  return code;
}

// Differences against a reference, per channel.
struct Bounds {
  int max = 0;
  // Share of samples, not pixels, that differ by 8 or less: one channel that is off counts once
  // out of three.
  double within8 = 1.0;
  double mean[3] = {0, 0, 0};
};
// b is indexed by a's size, so callers first assert that width and height agree. Empty pictures
// give a share of 1 and means of 0 instead of dividing by zero.
Bounds compare(const Picture& a, const Picture& b) {
  Bounds r;
  size_t n = a.rgb.size(), close = 0;
  double sum[3] = {0, 0, 0};
  for (size_t i = 0; i < n; ++i) {
    int d = std::abs(int(a.rgb[i]) - int(b.rgb[i]));
    if (d > r.max) r.max = d;
    if (d <= 8) ++close;
    // The samples are interleaved, so i % 3 is the channel.
    sum[i % 3] += d;
  }
  r.within8 = n ? double(close) / double(n) : 1.0;
  for (int c = 0; c < 3; ++c) r.mean[c] = n ? sum[c] / double(n / 3) : 0;
  return r;
}

// Takes the count of live blocks before each test and expects the same count after it. A handle or
// decode state that a test leaves behind shows up here as a failure.
class DisplayJpeg : public ::testing::Test {
 protected:
  void SetUp() override { live_ = qzd::live_blocks(); }
  void TearDown() override { EXPECT_EQ(qzd::live_blocks(), live_); }
  size_t live_ = 0;
};

// ------------------------------------------------------------ peers

struct PeerCase {
  // The name labels a failure and, in some tests, forms part of the temporary file names, so it
  // must be unique among cases that use it that way.
  const char* name;
  int32_t width, height;
  const char* options;  // cjpeg's
};

// Streams written by cjpeg decode as djpeg's float transform decodes them,
// without smoothing: every sample within 24, 99.9 % within 8, the mean
// absolute difference at most 1.5 a channel (the first two only for the
// tiny pictures).
TEST_F(DisplayJpeg, DecodesAsTheFloatReferenceDoes) {
  if (!have_tool("cjpeg") || !have_tool("djpeg")) GTEST_SKIP() << "cjpeg/djpeg missing";
  // 203 x 151 is a multiple of neither 8 nor 16 (203 = 25 * 8 + 3, 151 = 18 * 8 + 7), so blocks at
  // the right and bottom edges are only partly shown. A restart value ending in B counts MCUs;
  // without it, cjpeg counts MCU rows.
  const PeerCase cases[] = {
      {"grey", 203, 151, "-grayscale -quality 75"},
      {"444", 203, 151, "-sample 1x1 -quality 75"},
      {"422", 203, 151, "-sample 2x1 -quality 75"},
      {"420", 203, 151, "-sample 2x2 -quality 75"},
      {"q50", 160, 120, "-quality 50"},
      {"q60", 160, 120, "-quality 60"},
      {"q70", 160, 120, "-quality 70"},
      {"q80", 160, 120, "-quality 80"},
      {"q90", 160, 120, "-quality 90"},
      {"restart1", 203, 151, "-restart 1 -quality 80"},
      {"restart3B", 203, 151, "-restart 3B -quality 80"},
      {"restart3B444", 203, 151, "-restart 3B -sample 1x1 -quality 85"},
      {"1x1", 1, 1, "-quality 75"},
      {"17x9", 17, 9, "-quality 75"},
      {"1001x3", 1001, 3, "-quality 75"},
      {"grey-restart", 99, 41, "-grayscale -restart 2B -quality 90"},
  };
  // Raised for each case, so the pictures differ in their noise as well as in size.
  uint32_t seed = 1;
  for (const PeerCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string src = temp_path(std::string(c.name) + ".ppm"), jpg = temp_path(std::string(c.name) + ".jpg"),
                ref = temp_path(std::string(c.name) + ".ref.pnm");
    write_ppm(src, synthetic(c.width, c.height, seed++));
    ASSERT_TRUE(run("cjpeg " + std::string(c.options) + " -outfile " + jpg + " " + src));
    // Smooth chroma upsampling is turned off because it would change samples near colour edges,
    // and the comparison would then measure the upsampling and not the transform.
    ASSERT_TRUE(run("djpeg -dct float -nosmooth -outfile " + ref + " " + jpg));
    Decoded d = decode_bytes(slurp(jpg));
    ASSERT_EQ(d.code, 0);
    Picture want = read_pnm(ref);
    ASSERT_EQ(d.pic.width, want.width);
    ASSERT_EQ(d.pic.height, want.height);
    Bounds b = compare(d.pic, want);
    EXPECT_LE(b.max, 24);
    EXPECT_GE(b.within8, 0.999);
    // Only 1x1 and 17x9 (153 pixels) fall below 1000; 1001x3 has 3003. In so few pixels a handful
    // of larger differences would dominate the mean.
    if (c.width * c.height >= 1000) {
      for (double m : b.mean) EXPECT_LE(m, 1.5);
    }
    std::remove(src.c_str());
    std::remove(jpg.c_str());
    std::remove(ref.c_str());
  }
}

// Scanned pages, scaled down, in colour and grey.
TEST_F(DisplayJpeg, CorpusPagesDecodeAsTheFloatReferenceDoes) {
  if (!have_tool("cjpeg") || !have_tool("djpeg") || !have_tool("convert")) GTEST_SKIP() << "peer tools missing";
  const char* pages[] = {"messy-scan.tif", "dot-shading.tif"};
  // Paired with the pages by index: the first page is coded in colour, the second in grey with a
  // restart marker every 5 MCU rows.
  const char* options[] = {"-quality 75", "-grayscale -quality 60 -restart 5"};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(pages[i]);
    std::string page = std::string(QZ_CORPUS_DIR) + "/" + pages[i];
    // A skip returns from the whole test, so one absent page also ends the check of any page after
    // it.
    if (!std::ifstream(page).good()) GTEST_SKIP() << "corpus missing";
    std::string src = temp_path("page.ppm"), jpg = temp_path("page.jpg"), ref = temp_path("page.ref.pnm");
    ASSERT_TRUE(run("convert " + page + " -resize 30% -type TrueColor " + src));
    ASSERT_TRUE(run("cjpeg " + std::string(options[i]) + " -outfile " + jpg + " " + src));
    ASSERT_TRUE(run("djpeg -dct float -nosmooth -outfile " + ref + " " + jpg));
    Decoded d = decode_bytes(slurp(jpg));
    ASSERT_EQ(d.code, 0);
    Picture want = read_pnm(ref);
    ASSERT_EQ(d.pic.width, want.width);
    ASSERT_EQ(d.pic.height, want.height);
    Bounds b = compare(d.pic, want);
    EXPECT_LE(b.max, 24);
    EXPECT_GE(b.within8, 0.999);
    for (double m : b.mean) EXPECT_LE(m, 1.5);
    std::remove(src.c_str());
    std::remove(jpg.c_str());
    std::remove(ref.c_str());
  }
}

// The record a JPEG open sets up, its density rules and its refusals.
TEST_F(DisplayJpeg, OpenSetsTheRecordAndRefusesOtherCodings) {
  if (!have_tool("cjpeg")) GTEST_SKIP() << "cjpeg missing";
  std::string src = temp_path("open.ppm"), jpg = temp_path("open.jpg");
  write_ppm(src, synthetic(40, 24, 7));
  ASSERT_TRUE(run("cjpeg -quality 80 -outfile " + jpg + " " + src));
  Bytes plain = slurp(jpg);
  Handle h = 0;
  ASSERT_EQ(qzd::open_image(jpg.c_str(), static_cast<uint32_t>(jpg.size()), &h, nullptr), 0);
  // The resolutions are 100 because cjpeg writes a density without a real unit here, the same
  // situation as the units 0 case further down.
  const std::pair<int, int32_t> want[] = {
      {qzd::kParFileType, qzd::kFileJpeg}, {qzd::kParCompression, qzd::kCompJpeg}, {qzd::kParWidth, 40},
      {qzd::kParHeight, 24}, {qzd::kParBits, 24}, {qzd::kParPlanes, 1}, {qzd::kParDirection, qzd::kReverse},
      {qzd::kParXRes, 100}, {qzd::kParYRes, 100}, {qzd::kParPageCount, 1},
  };
  for (auto [number, value] : want) {
    int32_t v = 0;
    EXPECT_EQ(qzd::get_parameter(h, number, &v), 0) << number;
    EXPECT_EQ(v, value) << number;
  }
  // Pages are numbered from 0 and this stream holds one, so 1 and -1 lie just outside the range on
  // either side.
  EXPECT_EQ(qzd::jpeg_select_page(h, 1), qzd::kInternalError);
  EXPECT_EQ(qzd::jpeg_select_page(h, -1), qzd::kInternalError);
  EXPECT_EQ(qzd::jpeg_select_page(h, 0), 0);
  EXPECT_EQ(qzd::free_image(h), 0);

  // JFIF density: 0 reads 100; dots per inch as written; per centimetre
  // converted. The JFIF segment follows the start of image.
  ASSERT_EQ(plain[2], 0xFF);
  // Confirms that the APP0 segment starts at byte 2, since the density bytes are patched at fixed
  // offsets below.
  ASSERT_EQ(plain[3], 0xE0);
  struct Density {
    uint8_t units;
    uint16_t x, y;
    int32_t want_x, want_y;
  };
  // 118 dots per centimetre is 118 * 2.54 = 299.7, which rounds to 300. Units 0 gives only an
  // aspect ratio, so 1 x 1 reads as the default 100 and not as 1.
  for (const Density& c : {Density{1, 0, 0, 100, 100}, Density{1, 300, 150, 300, 150}, Density{2, 118, 118, 300, 300},
                           Density{0, 1, 1, 100, 100}}) {
    Bytes b = plain;
    // Offsets from the start of the file: marker at 2, length at 4, the JFIF name at 6 to 10,
    // version at 11 and 12, units at 13, then the two densities as 16-bit numbers with the high
    // byte first.
    b[13] = c.units;
    b[14] = static_cast<uint8_t>(c.x >> 8);
    b[15] = static_cast<uint8_t>(c.x);
    b[16] = static_cast<uint8_t>(c.y >> 8);
    b[17] = static_cast<uint8_t>(c.y);
    Handle d = 0;
    ASSERT_EQ(qzd::open_image_memory(b.data(), static_cast<int64_t>(b.size()), &d, nullptr), 0);
    int32_t x = 0, y = 0;
    qzd::get_parameter(d, qzd::kParXRes, &x);
    qzd::get_parameter(d, qzd::kParYRes, &y);
    EXPECT_EQ(x, c.want_x) << int(c.units) << " " << c.x;
    EXPECT_EQ(y, c.want_y) << int(c.units) << " " << c.y;
    qzd::free_image(d);
  }

  // Progressive and arithmetic coding are refused.
  for (const char* opt : {"-progressive", "-arithmetic"}) {
    std::string other = temp_path("other.jpg");
    ASSERT_TRUE(run("cjpeg " + std::string(opt) + " -outfile " + other + " " + src));
    // The refusal has to come from the open itself, before a row is asked for.
    EXPECT_EQ(open_code(slurp(other)), qzd::kBadJpeg) << opt;
    std::remove(other.c_str());
  }
  std::remove(src.c_str());
  std::remove(jpg.c_str());
}

// Streams ImageMagick writes decode as djpeg's float transform decodes them.
TEST_F(DisplayJpeg, ImageMagickStreamsDecodeAsTheFloatReferenceDoes) {
  if (!have_tool("convert") || !have_tool("djpeg")) GTEST_SKIP() << "peer tools missing";
  std::string src = temp_path("im.ppm"), jpg = temp_path("im.jpg"), ref = temp_path("im.ref.pnm");
  write_ppm(src, synthetic(181, 97, 21));
  // The rounds share the same file names, each overwriting the last, so the files are removed only
  // after the loop. For the grey stream djpeg writes one byte a pixel, which read_pnm widens.
  for (const char* opt : {"-quality 85 -sampling-factor 2x2", "-quality 70 -sampling-factor 2x1",
                          "-quality 90 -sampling-factor 1x1", "-quality 80 -colorspace Gray"}) {
    SCOPED_TRACE(opt);
    ASSERT_TRUE(run("convert " + src + " " + opt + " " + jpg));
    ASSERT_TRUE(run("djpeg -dct float -nosmooth -outfile " + ref + " " + jpg));
    Decoded d = decode_bytes(slurp(jpg));
    ASSERT_EQ(d.code, 0);
    Picture want = read_pnm(ref);
    ASSERT_EQ(d.pic.width, want.width);
    ASSERT_EQ(d.pic.height, want.height);
    Bounds b = compare(d.pic, want);
    EXPECT_LE(b.max, 24);
    EXPECT_GE(b.within8, 0.999);
    for (double m : b.mean) EXPECT_LE(m, 1.5);
  }
  std::remove(src.c_str());
  std::remove(jpg.c_str());
  std::remove(ref.c_str());
}

TEST_F(DisplayJpeg, DensityFromImageMagick) {
  if (!have_tool("convert")) GTEST_SKIP() << "convert missing";
  std::string src = temp_path("dens.ppm"), jpg = temp_path("dens.jpg");
  write_ppm(src, synthetic(16, 16, 3));
  ASSERT_TRUE(run("convert " + src + " -density 300 -units PixelsPerInch " + jpg));
  Handle h = 0;
  ASSERT_EQ(qzd::open_image(jpg.c_str(), static_cast<uint32_t>(jpg.size()), &h, nullptr), 0);
  int32_t x = 0, y = 0;
  qzd::get_parameter(h, qzd::kParXRes, &x);
  qzd::get_parameter(h, qzd::kParYRes, &y);
  EXPECT_EQ(x, 300);
  EXPECT_EQ(y, 300);
  qzd::free_image(h);
  std::remove(src.c_str());
  std::remove(jpg.c_str());
}

// ------------------------------------------------------------ hand-made streams

// A grey stream of `width` x `height` with quantisation 1 and the writer's
// tables, up to its scan.
JpegWriter grey_stream(int width, int height, int hv = 0x11, int interval = 0) {
  // Callers append the blocks with dc, ac and eob and then finish with eoi. hv packs the
  // horizontal factor in the high four bits and the vertical one in the low four, so 0x22 is 2x2.
  JpegWriter w;
  w.soi();
  w.dqt(0);
  w.sof(width, height, {{1, hv, 0}});
  w.standard_tables();
  // The restart interval has to stand before the scan it governs. An interval of 0 writes no
  // segment at all.
  if (interval) w.dri(interval);
  w.sos({1});
  return w;
}

// The grey value of each 8 x 8 block of a decoded picture (its top-left sample).
std::vector<int> block_values(const Picture& p) {
  // Reads one red sample a block, which stands for the whole block only when the block is flat and
  // grey. Blocks come in raster order, and a partial block at an edge counts too.
  std::vector<int> v;
  for (int32_t by = 0; by < p.height; by += 8) {
    for (int32_t bx = 0; bx < p.width; bx += 8) v.push_back(p.rgb[(static_cast<size_t>(by) * p.width + bx) * 3]);
  }
  return v;
}

TEST_F(DisplayJpeg, HandMadeStreamsDecodeToTheirBlocks) {
  // Quantisation 1: a DC value of 8 d gives the flat block 128 + d.
  {
    SCOPED_TRACE("flat blocks, predictor carried");
    JpegWriter w = grey_stream(16, 8);
    // dc writes a difference from the previous block's value. 80 gives 80 / 8 = 10 above 128, so
    // 138; the next block's -80 gives 118.
    w.dc(80);
    w.eob();
    w.dc(-160);  // 80 - 160 = -80
    w.eob();
    w.eoi();
    Decoded d = decode_bytes(w.out);
    ASSERT_EQ(d.code, 0);
    EXPECT_EQ(block_values(d.pic), (std::vector<int>{138, 118}));
  }
  {
    // Every restart marker starts the DC predictor again at 0.
    SCOPED_TRACE("restart interval 1");
    JpegWriter w = grey_stream(24, 8, 0x11, 1);
    for (int i = 0; i < 3; ++i) {
      // The marker numbers start at 0 with the one between the first and second block. If the
      // predictor were carried across markers, the three blocks would come out as 138, 148 and
      // 158.
      if (i) w.restart(i - 1);
      w.dc(80);
      w.eob();
    }
    w.eoi();
    Decoded d = decode_bytes(w.out);
    ASSERT_EQ(d.code, 0);
    EXPECT_EQ(block_values(d.pic), (std::vector<int>{138, 138, 138}));
  }
  {
    // A one-component scan has one block an MCU whatever the factors say:
    // blocks come in raster order of the component.
    SCOPED_TRACE("one component sampled 2x2");
    // 24 x 16 is 3 by 2 blocks. Each difference of 8 raises the grey value by one, so the values
    // show the order of decoding: 129 to 131 in the upper row and 132 to 134 below. Grouping the
    // blocks 2x2 would put the third one in the lower row.
    JpegWriter w = grey_stream(24, 16, 0x22);
    for (int i = 0; i < 6; ++i) {
      w.dc(8);
      w.eob();
    }
    w.eoi();
    Decoded d = decode_bytes(w.out);
    ASSERT_EQ(d.code, 0);
    EXPECT_EQ(block_values(d.pic), (std::vector<int>{129, 130, 131, 132, 133, 134}));
  }
  {
    // Zero runs that end exactly at coefficient 63 are whole blocks.
    SCOPED_TRACE("runs to the last coefficient");
    JpegWriter w = grey_stream(8, 8);
    w.dc(0);
    // Each 0xF0 skips 16 coefficients, so three of them cover 1 to 48. The 14 zeros that follow
    // cover 49 to 62 and the value lands on 63. The block is then full, and no end-of-block code
    // may follow.
    for (int i = 0; i < 3; ++i) w.ac(0xF0);  // 48 zeros: up to 48
    w.ac(0xE1, 1);                          // 14 zeros, then coefficient 63
    w.eoi();
    EXPECT_EQ(decode_bytes(w.out).code, 0);
  }
}

TEST_F(DisplayJpeg, DamagedCodedDataGivesInvalidSymbol) {
  struct Case {
    const char* name;
    // The lambdas capture nothing, so they convert to this plain function pointer.
    void (*code)(JpegWriter&);
  };
  const Case cases[] = {
      {"run past 63", [](JpegWriter& w) {
         w.dc(0);
         for (int i = 0; i < 3; ++i) w.ac(0xF0);
         // The zeros cover 49 to 63, which would put the value at coefficient 64.
         w.ac(0xF1, 1);  // 15 zeros from 49 pass 63
       }},
      {"zero runs past the end", [](JpegWriter& w) {
         w.dc(0);
         // Four runs are 64 zeros, but after the DC value only 63 coefficients are left.
         for (int i = 0; i < 4; ++i) w.ac(0xF0);
       }},
      {"DC size 16", [](JpegWriter& w) { w.bits(12, 4); }},
      {"code not in the table", [](JpegWriter& w) { w.bits(0xFFFF, 16); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JpegWriter w = grey_stream(8, 8);
    c.code(w);
    w.eoi();
    // No strict parameter is passed: a wrong symbol is an error by default, whereas coded data
    // that merely stops early is tolerated, as the test of truncated files shows.
    EXPECT_EQ(decode_bytes(w.out).code, qzd::kInvalidSymbol);
  }
}

// Header fields the decoder cannot honour, by code.
TEST_F(DisplayJpeg, HeadersThatAreRefused) {
  // Builds an otherwise valid stream around the given components, so that the field under test is
  // the one thing to refuse. One block is written whatever the number of components, which is
  // enough because open_code reads no rows.
  auto frame = [](std::vector<JpegComp> comps, int precision = 8, int width = 8, int height = 8) {
    JpegWriter w;
    w.soi();
    w.dqt(0);
    w.sof(width, height, comps, 0xC0, precision);
    w.standard_tables();
    std::vector<int> ids;
    for (const JpegComp& c : comps) ids.push_back(c.id);
    w.sos(ids);
    w.dc(0);
    w.eob();
    w.eoi();
    return w.out;
  };
  const JpegComp y{1, 0x11, 0}, cb{2, 0x11, 0}, cr{3, 0x11, 0};
  struct Case {
    const char* name;
    Bytes bytes;
    int code;
  };
  // Factors are written as horizontal then vertical digit. 0x44 beside two 0x11 makes 16 + 1 + 1 =
  // 18 blocks an MCU, over the limit of 10. Table number 4 is outside 0 to 3 and gives kBadJpeg,
  // while number 2 is a valid number with no table behind it and gives kInternalError.
  std::vector<Case> cases = {
      {"sampling factor 0", frame({{1, 0x10, 0}, cb, cr}), qzd::kBadJpeg},
      {"sampling factor 5", frame({{1, 0x51, 0}, cb, cr}), qzd::kBadJpeg},
      {"factor 3 beside 2", frame({{1, 0x31, 0}, {2, 0x21, 0}, cr}), qzd::kBadJpeg},
      {"more than 10 blocks", frame({{1, 0x44, 0}, cb, cr}), qzd::kBadJpeg},
      {"table number 4", frame({{1, 0x11, 4}, cb, cr}), qzd::kBadJpeg},
      {"repeated id", frame({y, {1, 0x11, 0}, cr}), qzd::kBadJpeg},
      {"two components", frame({y, cb}), qzd::kBadJpeg},
      {"precision 12", frame({y}, 12), qzd::kBadJpeg},
      {"width 0", frame({y}, 8, 0), qzd::kBadJpeg},
      {"quantisation table never defined", frame({{1, 0x11, 2}}), qzd::kInternalError},
  };
  {
    // A scan of one component of three (non-interleaved).
    JpegWriter w;
    w.soi();
    w.dqt(0);
    w.sof(8, 8, {y, cb, cr});
    w.standard_tables();
    // The frame declares three components but the scan names only the first.
    w.sos({1});
    w.eoi();
    cases.push_back({"non-interleaved scan", w.out, qzd::kBadJpeg});
  }
  // Ends the stream right after the Huffman table, so the code has to come from reading the table.
  // The body is a byte 0x00 (DC class, table 0), sixteen counts for code lengths 1 to 16, then the
  // symbols, all 0.
  auto with_dht = [&](std::vector<uint8_t> counts, size_t symbols) {
    JpegWriter w;
    w.soi();
    w.dqt(0);
    w.sof(8, 8, {y});
    std::vector<uint8_t> body = {0x00};
    body.insert(body.end(), counts.begin(), counts.end());
    body.insert(body.end(), symbols, 0);
    w.segment(0xC4, body);
    return w.out;
  };
  std::vector<uint8_t> overfull(16, 0), full(16, 0), many(16, 0);
  // One bit has room for only two codes.
  overfull[0] = 3;  // three 1-bit codes
  full[0] = 2;      // the 1-bit code of all ones
  // 200 codes of 15 bits and 100 of 16 take 500 of the 65536 possible 16-bit patterns, so the
  // lengths themselves fit and only the total of 300 is wrong.
  many[14] = 200;   // 15 bits
  many[15] = 100;   // 16 bits: 300 codes
  cases.push_back({"over-full lengths", with_dht(overfull, 3), qzd::kBadJpeg});
  cases.push_back({"all-ones code", with_dht(full, 2), qzd::kBadJpeg});
  cases.push_back({"more than 256 codes", with_dht(many, 300), qzd::kBadJpeg});
  {
    JpegWriter w;
    w.soi();
    // No quantisation table or scan is written, so the type of the frame marker alone must lead to
    // the refusal.
    w.sof(8, 8, {y}, 0xC2);
    cases.push_back({"progressive frame", w.out, qzd::kBadJpeg});
  }
  {
    JpegWriter w;
    w.soi();
    w.sof(8, 8, {y}, 0xC9);
    cases.push_back({"arithmetic frame", w.out, qzd::kBadJpeg});
  }
  {
    JpegWriter w;
    w.soi();
    w.marker(0x05);
    cases.push_back({"marker 0x05", w.out, qzd::kUnknownJpegMarker});
  }
  {
    JpegWriter w;
    w.soi();
    // One component needs 6 + 3 = 9 bytes after the length; the last 0 is one too many.
    w.segment(0xC0, {8, 0, 8, 0, 8, 1, 1, 0x11, 0, 0});  // 10 bytes after the length
    cases.push_back({"frame length not 8 + 3n", w.out, qzd::kReadError});
  }
  {
    JpegWriter w;
    w.soi();
    w.dqt(0);
    w.sof(8, 8, {y});
    // Class 1 is AC, so the scan asks for DC table 0, which has not been defined.
    w.dht(1, 0, JpegWriter::ac_symbols(), 8);
    w.sos({1});
    cases.push_back({"no DC table", w.out, qzd::kInternalError});
  }
  {
    JpegWriter w;
    w.soi();
    w.dqt(0);
    // The segment's length field still states the full size, so the reader runs out of bytes
    // inside it.
    w.out.resize(w.out.size() - 10);
    cases.push_back({"stream ends in a segment", w.out, qzd::kReadError});
  }
  {
    JpegWriter w;
    w.soi();
    // In a JFXX segment the code 0x10 announces a thumbnail that is itself a JPEG stream. That
    // would have to begin with FF D8, but 12 34 stands there.
    w.segment(0xE0, {'J', 'F', 'X', 'X', 0, 0x10, 0x12, 0x34});
    cases.push_back({"JPEG thumbnail without its start", w.out, qzd::kReadError});
  }
  for (const Case& c : cases) {
    EXPECT_EQ(open_code(c.bytes), c.code) << c.name;
  }
}

// A file cut inside the coded data decodes to its full height by default
// and gives 11037 when 2022 is 5300.
TEST_F(DisplayJpeg, TruncatedFiles) {
  if (!have_tool("cjpeg")) GTEST_SKIP() << "cjpeg missing";
  std::string src = temp_path("cut.ppm"), jpg = temp_path("cut.jpg");
  write_ppm(src, synthetic(120, 96, 11));
  for (const char* opt : {"-quality 80", "-quality 80 -restart 1"}) {
    SCOPED_TRACE(opt);
    ASSERT_TRUE(run("cjpeg " + std::string(opt) + " -outfile " + jpg + " " + src));
    Bytes whole = slurp(jpg);
    Decoded full = decode_bytes(whole);
    ASSERT_EQ(full.code, 0);
    // Keeps the first 60 % of the file, which leaves the headers whole and ends inside the coded
    // data.
    Bytes cut(whole.begin(), whole.begin() + static_cast<long>(whole.size() * 6 / 10));
    Decoded lenient = decode_bytes(cut);
    ASSERT_EQ(lenient.code, 0);
    ASSERT_EQ(lenient.pic.height, 96);
    // The rows before the cut are the whole file's.
    EXPECT_TRUE(std::equal(lenient.pic.rgb.begin(), lenient.pic.rgb.begin() + 120 * 3 * 16, full.pic.rgb.begin()));
    // Parameters are pairs of number and value, closed by kParListEnd.
    const int32_t strict[] = {qzd::kParChecksum, qzd::kChecksumOn, qzd::kParListEnd};
    EXPECT_EQ(decode_bytes(cut, strict).code, qzd::kDecompressionError);
    // Without its end of image the whole data still decodes, strict or not.
    Bytes no_end(whole.begin(), whole.end() - 2);
    // Only the two bytes of the end marker are gone, so each block is still present and even the
    // strict setting has nothing to report.
    Decoded complete = decode_bytes(no_end, strict);
    EXPECT_EQ(complete.code, 0);
    EXPECT_EQ(complete.pic.rgb, full.pic.rgb);
  }
  std::remove(src.c_str());
  std::remove(jpg.c_str());
}

// Lines by number: the last line first entropy-decodes every MCU row and
// records each; line 1 then resumes at the first entry, and a line in the
// middle at its own row, each decoding one row.
TEST_F(DisplayJpeg, LineFetchReusesTheMcuRowIndex) {
  if (!have_tool("cjpeg")) GTEST_SKIP() << "cjpeg missing";
  std::string src = temp_path("index.ppm"), jpg = temp_path("index.jpg");
  write_ppm(src, synthetic(70, 150, 5));  // 4:2:0: MCU rows of 16, 10 rows
  ASSERT_TRUE(run("cjpeg -quality 75 -restart 2 -outfile " + jpg + " " + src));
  Bytes bytes = slurp(jpg);
  Decoded whole = decode_bytes(bytes);
  ASSERT_EQ(whole.code, 0);
  Handle h = 0;
  // Caching is turned off on this handle so that the counts below come from the decoder's own work
  // for each fetch.
  const int32_t no_cache[] = {qzd::kParUseCache, qzd::kCacheOff, qzd::kParListEnd};
  ASSERT_EQ(qzd::open_image_memory(bytes.data(), static_cast<int64_t>(bytes.size()), &h, no_cache), 0);
  {
    qzd::DecodeState s;
    ASSERT_EQ(qzd::begin_decode(h, &s), 0);
    std::vector<uint8_t> line(70 * 4);
    // fetch_lines counts lines from 1 and the picture counts rows from 0, hence n - 1. Each output
    // pixel has 4 bytes, of which the last three are compared.
    auto check = [&](int32_t n) {
      ASSERT_EQ(qzd::fetch_lines(s, line.data(), n, 1), 0);
      for (int x = 0; x < 70; ++x) {
        ASSERT_EQ(0, std::memcmp(line.data() + x * 4 + 1, &whole.pic.rgb[(static_cast<size_t>(n - 1) * 70 + x) * 3], 3))
            << "line " << n << " x " << x;
      }
    };
    qzd::JpegSourceStats st;
    check(150);
    ASSERT_EQ(qzd::jpeg_source_stats(s.decoder->source.get(), &st), 0);
    EXPECT_EQ(st.rows_decoded, 10);
    EXPECT_EQ(st.rows_indexed, 10);
    EXPECT_EQ(st.bands_made, 1);  // transformed once, for the row asked for
    check(1);
    ASSERT_EQ(qzd::jpeg_source_stats(s.decoder->source.get(), &st), 0);
    EXPECT_EQ(st.rows_decoded, 11);
    check(16);  // the same MCU row: served from the strip
    check(17);  // the next row: the live state goes on
    check(100);
    ASSERT_EQ(qzd::jpeg_source_stats(s.decoder->source.get(), &st), 0);
    EXPECT_EQ(st.rows_decoded, 13);
    EXPECT_EQ(st.bands_made, 4);
  }
  {
    // The index stays with the image: a new decoding state resumes at the
    // row of the line it asks for.
    qzd::DecodeState s;
    ASSERT_EQ(qzd::begin_decode(h, &s), 0);
    std::vector<uint8_t> line(70 * 4);
    ASSERT_EQ(qzd::fetch_lines(s, line.data(), 140, 1), 0);
    qzd::JpegSourceStats st;
    ASSERT_EQ(qzd::jpeg_source_stats(s.decoder->source.get(), &st), 0);
    EXPECT_EQ(st.rows_decoded, 1);
    EXPECT_EQ(0, std::memcmp(line.data() + 4 * 33 + 1, &whole.pic.rgb[(139 * 70 + 33) * 3], 3));
  }
  // Every MCU row resumed from its entry with a fresh window, last first:
  // rows that begin at a restart marker and rows inside an interval.
  for (int32_t band = 9; band >= 0; --band) {
    qzd::DecodeState s;
    ASSERT_EQ(qzd::begin_decode(h, &s), 0);
    std::vector<uint8_t> line(70 * 4);
    int32_t n = band * 16 + 1 + band % 6;  // within the 150 lines
    ASSERT_EQ(qzd::fetch_lines(s, line.data(), n, 1), 0);
    for (int x = 0; x < 70; ++x) {
      ASSERT_EQ(0, std::memcmp(line.data() + x * 4 + 1, &whole.pic.rgb[(static_cast<size_t>(n - 1) * 70 + x) * 3], 3))
          << "line " << n << " x " << x;
    }
  }
  qzd::free_image(h);
  std::remove(src.c_str());
  std::remove(jpg.c_str());
}

// Two streams one after the other: two pages.
TEST_F(DisplayJpeg, PagesOfConcatenatedStreams) {
  JpegWriter a = grey_stream(16, 8);
  a.dc(80);
  a.eob();
  // A difference of 0 repeats the value before it, so both blocks of the first page are 138; in
  // the second stream both are 118.
  a.dc(0);
  a.eob();
  a.eoi();
  JpegWriter b = grey_stream(8, 16);
  b.dc(-80);
  b.eob();
  b.dc(0);
  b.eob();
  b.eoi();
  Bytes both = a.out;
  both.insert(both.end(), b.out.begin(), b.out.end());
  Handle h = 0;
  ASSERT_EQ(qzd::open_image_memory(both.data(), static_cast<int64_t>(both.size()), &h, nullptr), 0);
  int32_t pages = 0, w = 0;
  qzd::get_parameter(h, qzd::kParPageCount, &pages);
  EXPECT_EQ(pages, 2);
  EXPECT_EQ(block_values(decode_handle(h).pic), (std::vector<int>{138, 138}));
  // Selecting a page replaces the handle's width and height, so the decode_handle call after it
  // sizes its picture for the second stream, 8 wide and 16 high.
  ASSERT_EQ(qzd::jpeg_select_page(h, 1), 0);
  qzd::get_parameter(h, qzd::kParWidth, &w);
  EXPECT_EQ(w, 8);
  EXPECT_EQ(block_values(decode_handle(h).pic), (std::vector<int>{118, 118}));
  EXPECT_EQ(qzd::jpeg_select_page(h, 2), qzd::kInternalError);
  qzd::free_image(h);
}

// Damaged copies of real streams (bytes changed at random, headers
// included): a code or success, never a crash, nothing left allocated;
// lines fetched out of order on the way.
TEST_F(DisplayJpeg, DamagedStreamsNeverCrash) {
  const std::string seeds = std::string(QZ_SOURCE_DIR) + "/fuzz/seeds/display_rows_fuzz/";
  // The fixed seed repeats the same damage on each run, so a failing trial can be reproduced.
  std::mt19937 rng(2026);
  for (const char* name : {"jpeg-420-restart.jpg", "jpeg-grey.jpg", "jpeg-cut.jpg"}) {
    Bytes good = slurp(seeds + name);
    ASSERT_FALSE(good.empty()) << name;
    for (int trial = 0; trial < 150; ++trial) {
      Bytes b = good;
      // In each third trial any byte after the two-byte start marker may change, headers included.
      // The other trials spare the first third of the file, so more of them get past the open and
      // reach the coded data.
      std::uniform_int_distribution<size_t> at(trial % 3 == 0 ? 2 : good.size() / 3, good.size() - 1);
      int changes = 1 + trial % 4;
      for (int i = 0; i < changes; ++i) b[at(rng)] = static_cast<uint8_t>(rng());
      Handle h = 0;
      if (qzd::open_image_memory(b.data(), static_cast<int64_t>(b.size()), &h, nullptr) != 0) continue;
      // The code is ignored because either outcome is allowed, but collect still checks the length
      // and the leading zero bytes of the rows it is given.
      decode_handle(h);
      qzd::DecodeState s;
      uint32_t row = 0;
      if (qzd::begin_decode(h, &s) == 0 && qzd::output_row_bytes(h, &row) == 0) {
        std::vector<uint8_t> line(row);
        int32_t height = 0;
        qzd::get_parameter(h, qzd::kParHeight, &height);
        // Last line, then first, then middle: this makes the decoder run to the end, go back, and
        // jump into the data of a damaged stream. For heights of 1 and 2 the middle line is 1 and
        // 2, still within the image.
        qzd::fetch_lines(s, line.data(), height, 1);
        qzd::fetch_lines(s, line.data(), 1, 1);
        qzd::fetch_lines(s, line.data(), height / 2 + 1, 1);
      }
      EXPECT_EQ(qzd::free_image(h), 0);
    }
  }
}

// ------------------------------------------------------------ TIFF

// A TIFF page of compression 6 whose JPEGInterchangeFormat points at a
// stream decodes as that stream; compression 7 is refused at open.
TEST_F(DisplayJpeg, JpegInTiff) {
  if (!have_tool("cjpeg")) GTEST_SKIP() << "cjpeg missing";
  std::string src = temp_path("tif.ppm"), jpg = temp_path("tif.jpg");
  write_ppm(src, synthetic(50, 33, 9));
  for (bool grey : {false, true}) {
    SCOPED_TRACE(grey ? "grey" : "colour");
    ASSERT_TRUE(run(std::string("cjpeg ") + (grey ? "-grayscale " : "") + "-quality 80 -outfile " + jpg + " " + src));
    Bytes stream = slurp(jpg);
    Decoded want = decode_bytes(stream);
    ASSERT_EQ(want.code, 0);
    qzd_test::TiffWriter tw;
    // block returns the number by which tags refer to these bytes; the tags that hold offsets name
    // it instead of a value.
    int block = tw.block(stream);
    uint32_t samples = grey ? 1 : 3;
    std::vector<qzd_test::Tag> tags = {
        {256, 4, {50}, {}},
        {257, 4, {33}, {}},
        {258, 3, grey ? std::vector<uint32_t>{8} : std::vector<uint32_t>{8, 8, 8}, {}},
        {259, 3, {6}, {}},
        {262, 3, {grey ? 1u : 6u}, {}},
        {273, 4, {0}, {block}},
        {277, 3, {samples}, {}},
        {278, 4, {33}, {}},
        {279, 4, {static_cast<uint32_t>(stream.size())}, {}},
        {513, 4, {0}, {block}},
        {514, 4, {static_cast<uint32_t>(stream.size())}, {}},
    };
    tw.page({tags});
    Bytes tif = tw.bytes();
    Decoded got = decode_bytes(tif);
    ASSERT_EQ(got.code, 0);
    EXPECT_EQ(got.pic.rgb, want.pic.rgb);
    // A stream that is not the image the page describes.
    {
      std::vector<qzd_test::Tag> other = tags;
      // The page now claims a width of 51 while the stream inside it is 50 wide.
      other[0].values = {51};
      qzd_test::TiffWriter wide;
      // The copied tags still carry the block number given by the first writer. The stream must
      // therefore be the first block here as well, or the number would point at something else.
      wide.block(stream);
      wide.page({other});
      EXPECT_EQ(decode_bytes(wide.bytes()).code, qzd::kCorruptHeader);
    }
    // Without JPEGInterchangeFormat there is nothing this reader decodes.
    tags.erase(tags.end() - 2);
    qzd_test::TiffWriter bare;
    bare.block(stream);
    bare.page({tags});
    EXPECT_EQ(decode_bytes(bare.bytes()).code, qzd::kNotSupported);
  }
  // Runs only where both tools exist. tiffcp writes JPEG as compression 7, the form that must be
  // refused at the open.
  if (have_tool("tiffcp") && have_tool("convert")) {
    std::string tif = temp_path("plain.tif"), jtif = temp_path("jpeg7.tif");
    ASSERT_TRUE(run("convert " + src + " -compress none " + tif));
    ASSERT_TRUE(run("tiffcp -c jpeg " + tif + " " + jtif));
    EXPECT_EQ(open_code(slurp(jtif)), qzd::kCorruptHeader);
    std::remove(tif.c_str());
    std::remove(jtif.c_str());
  }
  std::remove(src.c_str());
  std::remove(jpg.c_str());
}

// ------------------------------------------------------------ transform

// The scaled integer transform against the exact inverse DCT on random
// blocks: at most 2 apart, 1 on average at most.
TEST(DisplayJpegTransform, ScaledIntegerTransformAgainstTheExactOne) {
  std::mt19937 rng(42);
  uint16_t quant[64];
  for (uint16_t& q : quant) q = 1;
  int32_t scaled[64];
  qzd::jpeg_scale_quant(quant, scaled);
  // With a quantisation of 1 the table shows the bare scale factors: 256 for DC, 256 * 1.387 = 355
  // for the first term across or down, and 256 * 1.387 * 1.387 = 493 for both together, where
  // 1.387 is the square root of 2 times cos(pi / 16).
  EXPECT_EQ(scaled[0], 256);
  EXPECT_EQ(scaled[1], 355);
  EXPECT_EQ(scaled[8], 355);
  EXPECT_EQ(scaled[9], 493);
  int worst = 0;
  double total = 0;
  int samples = 0;
  for (int trial = 0; trial < 400; ++trial) {
    int16_t coef[64] = {};
    std::uniform_int_distribution<int> dc(-1000, 1000), ac(-120, 120), pick(0, 63);
    coef[0] = static_cast<int16_t>(dc(rng));
    // From the DC value alone up to 19 further draws. Draws may hit the same position twice, or
    // position 0, where they replace the DC value.
    int n = trial % 20;
    for (int i = 0; i < n; ++i) coef[pick(rng)] = static_cast<int16_t>(ac(rng));
    uint8_t out[64];
    qzd::jpeg_idct(coef, scaled, out, 8);
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        double s = 0;
        for (int v = 0; v < 8; ++v) {
          for (int u = 0; u < 8; ++u) {
            double cu = u ? 1.0 : std::sqrt(0.5), cv = v ? 1.0 : std::sqrt(0.5);
            // Direct sum over the 64 terms. The coefficients are in row order, v * 8 + u, and not
            // in zigzag order.
            s += cu * cv * coef[v * 8 + u] * std::cos((2 * x + 1) * u * M_PI / 16) * std::cos((2 * y + 1) * v * M_PI / 16);
          }
        }
        // The division by 4 completes the normalisation of the 8 x 8 transform, and 128 undoes the
        // level shift of JPEG samples. The result is rounded and clamped before the comparison
        // because the transform under test delivers bytes.
        double exact = s / 4 + 128;
        int e = static_cast<int>(std::lround(exact < 0 ? 0 : exact > 255 ? 255 : exact));
        int d = std::abs(e - out[y * 8 + x]);
        worst = std::max(worst, d);
        total += d;
        ++samples;
      }
    }
  }
  EXPECT_LE(worst, 2);
  EXPECT_LE(total / samples, 1.0);
  // Extreme coefficients of a damaged stream stay in range.
  int16_t wild[64];
  // Products of the size 32767 * 255 * 493, about 4.1 thousand million, exceed 32 bits. No sample
  // is compared afterwards; the call only has to cope with such input and return.
  for (int i = 0; i < 64; ++i) wild[i] = static_cast<int16_t>(i % 2 ? 32767 : -32768);
  uint16_t big[64];
  for (uint16_t& q : big) q = 255;
  qzd::jpeg_scale_quant(big, scaled);
  uint8_t out[64];
  qzd::jpeg_idct(wild, scaled, out, 8);
}

// ------------------------------------------------------------ vector forms

// Scalar and vector decoding of one stream, switched by the test hook.
struct BothPaths {
  Decoded scalar, vector;
};
// The hook goes back to false before the second decode, which also leaves the vector path selected
// for whatever runs next.
BothPaths decode_both(const Bytes& b) {
  BothPaths r;
  qzd::test_hooks::force_scalar_jpeg(true);
  r.scalar = decode_bytes(b);
  qzd::test_hooks::force_scalar_jpeg(false);
  r.vector = decode_bytes(b);
  return r;
}

// The vector transform gives the scalar one's bytes on random blocks of
// every kind: sparse and dense, only in the first four rows and columns or
// anywhere, small and huge coefficients, gentle and
// 16-bit quantisation tables; blocks out of its range are left to the
// scalar one and must not be written.
TEST(DisplayJpegVector, TransformGivesTheScalarBytes) {
  if (!qzd::jpeg_vector_usable()) GTEST_SKIP() << "no vector forms on this CPU";
  std::mt19937 rng(4141);
  int taken = 0, left = 0, low_terms = 0;
  for (int trial = 0; trial < 6000; ++trial) {
    uint16_t quant[64];
    // The remainders by 6, 5, 4, 3 and 64 vary independently of one another for the most part, so
    // table sizes, coefficient sizes, positions and counts meet in many combinations.
    const int qmax[] = {1, 16, 99, 255, 4000, 65535};
    std::uniform_int_distribution<int> q(0, qmax[trial % 6]);
    // One trial in six has a table of ones. In the others 1 is added so that entries are normally
    // not 0, except where the trial number is a multiple of 7; 65535 + 1 also wraps to 0 in 16
    // bits.
    for (uint16_t& v : quant) v = static_cast<uint16_t>(trial % 6 == 0 ? 1 : q(rng) + (trial % 7 != 0));
    int32_t scaled[64];
    uint16_t limits[64];
    qzd::jpeg_scale_quant(quant, scaled);
    qzd::jpeg_idct_limits(scaled, limits);
    const int cmax[] = {2, 60, 1100, 4000, 32767};
    std::uniform_int_distribution<int> c(-cmax[trial % 5], cmax[trial % 5]), pick(0, 63);
    int16_t coef[64] = {};
    int n = 1 + trial % 64;
    for (int i = 0; i < n; ++i) {
      // Each third trial fills the first n positions in order and gives dense blocks; the rest
      // scatter their values and may hit a position twice.
      int at = trial % 3 ? pick(rng) : i;
      // Keeps the low two bits of column and row: position 45 (row 5, column 5) becomes 9 (row 1,
      // column 1).
      if (trial % 4 == 1) at = (at & 3) | (at >> 3 & 3) << 3;  // within the first four rows and columns
      coef[at] = static_cast<int16_t>(c(rng));
    }
    // -32768 has no positive counterpart in 16 bits, which breaks a plain absolute value. The
    // distribution above stops at -32767 and cannot produce it.
    if (trial % 97 == 0) coef[pick(rng)] = -32768;
    // Rows are 11 bytes apart but only 8 are samples. The 3 bytes between rows keep 0xA5, and as
    // whole buffers are compared, a store that runs past the eighth column shows up.
    uint8_t want[8 * 11], got[8 * 11], full[8 * 11];
    std::memset(want, 0xA5, sizeof want);
    std::memset(got, 0xA5, sizeof got);
    std::memset(full, 0xA5, sizeof full);
    qzd::jpeg_idct(coef, scaled, want, 11);
    // The shorter passes for blocks of low terms and the full passes.
    const bool full_taken = qzd::jpeg_idct_vector(coef, scaled, limits, full, 11, false);
    // The result says whether the block was taken. The shorter and the full passes must agree on
    // that as well as on the bytes.
    if (qzd::jpeg_idct_vector(coef, scaled, limits, got, 11)) {
      ++taken;
      low_terms += trial % 4 == 1;
      ASSERT_TRUE(full_taken) << "trial " << trial;
      ASSERT_EQ(0, std::memcmp(want, got, sizeof want)) << "trial " << trial;
      ASSERT_EQ(0, std::memcmp(want, full, sizeof want)) << "trial " << trial;
    } else {
      ++left;
      ASSERT_FALSE(full_taken) << "trial " << trial;
      // A block that is declined must leave the output untouched.
      for (uint8_t v : got) ASSERT_EQ(v, 0xA5) << "trial " << trial;
      for (uint8_t v : full) ASSERT_EQ(v, 0xA5) << "trial " << trial;
    }
  }
  // Both kinds met, blocks of low terms among those taken.
  EXPECT_GT(taken, 1000);
  EXPECT_GT(left, 100);
  EXPECT_GT(low_terms, 250);
}

// The vector colour conversion against the JFIF equations in fixed point,
// for every width up to 70 (the tails) and chroma by 1 and 2 across, and
// for every pair of chroma values beside luma of every value.
TEST(DisplayJpegVector, ColourRowsMatchTheFixedPointEquations) {
  if (!qzd::jpeg_vector_usable()) GTEST_SKIP() << "no vector forms on this CPU";
  std::mt19937 rng(7);
  auto clamp = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
  // Reference in fixed point with 16 fraction bits; 32768 is one half and rounds. Green sums both
  // products before its single rounding, so rounding them one by one could differ by 1. With both
  // chroma values at 128 the products vanish and all three channels equal the luma.
  auto pixel = [&](int yy, int cb, int cr) {
    int xb = cb - 128, xr = cr - 128;
    return std::vector<int>{0, clamp(yy + ((qzd::kYccCrR * xr + 32768) >> 16)),
                            clamp(yy + ((-qzd::kYccCbG * xb + 32768 - qzd::kYccCrG * xr) >> 16)),
                            clamp(yy + ((qzd::kYccCbB * xb + 32768) >> 16))};
  };
  for (int shift = 0; shift <= 1; ++shift) {
    // With chroma halved across, twice the width is needed for x >> shift to reach all 256 values
    // of the second chroma row.
    const size_t width = size_t{256} << shift;
    for (int cb = 0; cb < 256; ++cb) {
      Bytes y(width), cbs(256, static_cast<uint8_t>(cb)), crs(256), out(width * 4);
      // 37 is odd, so x * 37 modulo 256 takes each of the 256 luma values once in 256 pixels.
      // Adding cb shifts which luma meets which chroma pair from round to round.
      for (size_t x = 0; x < width; ++x) y[x] = static_cast<uint8_t>(x * 37 + static_cast<size_t>(cb));
      for (size_t x = 0; x < 256; ++x) crs[x] = static_cast<uint8_t>(x);
      ASSERT_EQ(qzd::jpeg_ycc_row_vector(y.data(), cbs.data(), crs.data(), shift, static_cast<int32_t>(width),
                                         out.data()),
                static_cast<int32_t>(width));
      for (size_t x = 0; x < width; ++x) {
        ASSERT_EQ((std::vector<int>{out[4 * x], out[4 * x + 1], out[4 * x + 2], out[4 * x + 3]}),
                  pixel(y[x], cb, crs[x >> shift]))
            << "shift " << shift << " cb " << cb << " x " << x;
      }
    }
  }
  for (int shift = 0; shift <= 1; ++shift) {
    for (int32_t width = 1; width <= 70; ++width) {
      Bytes y(static_cast<size_t>(width) + 8), cb(y.size()), cr(y.size());
      for (Bytes* b : {&y, &cb, &cr}) {
        for (uint8_t& v : *b) v = static_cast<uint8_t>(rng());
      }
      // Fixed values at the ends of the range, so that the clamps at 0 and 255 are exercised
      // whatever the random bytes are.
      y[0] = 0, cb[0] = 0, cr[0] = 255, y[1] = 255, cb[1] = 255, cr[1] = 0;  // the extremes
      Bytes out(static_cast<size_t>(width) * 4 + 4, 0xEE), grey = out;
      int32_t done = qzd::jpeg_ycc_row_vector(y.data(), cb.data(), cr.data(), shift, width, out.data());
      // The vector form works in groups of 8 pixels and returns how many it has done: 8 for a
      // width of 13 and 0 for a width of 7. The tail is left to the caller.
      ASSERT_EQ(done, width / 8 * 8);
      ASSERT_EQ(qzd::jpeg_grey_row_vector(y.data(), width, grey.data()), done);
      for (int32_t x = 0; x < done; ++x) {
        int yy = y[x];
        const uint8_t* px = &out[4 * static_cast<size_t>(x)];
        ASSERT_EQ((std::vector<int>{px[0], px[1], px[2], px[3]}), pixel(yy, cb[x >> shift], cr[x >> shift]))
            << "shift " << shift << " width " << width << " x " << x;
        const uint8_t* gx = &grey[4 * static_cast<size_t>(x)];
        ASSERT_EQ((std::vector<int>{gx[0], gx[1], gx[2], gx[3]}), (std::vector<int>{0, yy, yy, yy}));
      }
      // For a width of 13 the output has 56 bytes, and bytes 32 to 55 must still hold the filler:
      // nothing beyond the reported pixels may be written.
      for (size_t i = 4 * static_cast<size_t>(done); i < out.size(); ++i) {
        ASSERT_EQ(out[i], 0xEE);
        ASSERT_EQ(grey[i], 0xEE);
      }
    }
  }
}

// Whole streams decode to the same bytes (and the same codes) on both
// paths: every JPEG fixture, damaged copies of them, and cjpeg's streams of
// each sampling, odd sizes and extreme qualities.
TEST_F(DisplayJpeg, VectorAndScalarPathsGiveTheSameBytes) {
  if (!qzd::jpeg_vector_usable()) GTEST_SKIP() << "no vector forms on this CPU";
  std::vector<std::pair<std::string, Bytes>> streams;
  const std::string seeds = std::string(QZ_SOURCE_DIR) + "/fuzz/seeds/display_rows_fuzz/";
  for (const char* name : {"jpeg-420-restart.jpg", "jpeg-grey.jpg", "jpeg-cut.jpg", "jpeg-progressive.jpg",
                           "jpeg-huffman-never-ends.jpg", "jpeg-in-tiff.tif"}) {
    Bytes good = slurp(seeds + name);
    ASSERT_FALSE(good.empty()) << name;
    streams.emplace_back(name, good);
    // Seeded again for each fixture, so the damage done to one file does not depend on the files
    // before it in the list.
    std::mt19937 rng(41);
    for (int trial = 0; trial < 6; ++trial) {
      Bytes b = good;
      std::uniform_int_distribution<size_t> at(good.size() / 3, good.size() - 1);
      for (int i = 0; i <= trial % 3; ++i) b[at(rng)] = static_cast<uint8_t>(rng());
      streams.emplace_back(std::string(name) + " damaged " + std::to_string(trial), b);
    }
  }
  // These streams are an addition: without cjpeg the fixtures and their damaged copies are still
  // compared.
  if (have_tool("cjpeg")) {
    const PeerCase cases[] = {
        {"444", 203, 151, "-sample 1x1 -quality 75"}, {"422", 203, 151, "-sample 2x1 -quality 75"},
        {"420", 203, 151, "-sample 2x2 -quality 75"}, {"411", 203, 151, "-sample 4x1 -quality 75"},
        {"grey", 77, 33, "-grayscale -quality 90"},   {"q100", 61, 45, "-quality 100"},
        {"q1", 61, 45, "-quality 1"},                 {"17x9", 17, 9, "-quality 75 -restart 1"},
    };
    uint32_t seed = 11;
    for (const PeerCase& c : cases) {
      std::string src = temp_path(std::string("vec") + c.name + ".ppm"),
                  jpg = temp_path(std::string("vec") + c.name + ".jpg");
      write_ppm(src, synthetic(c.width, c.height, seed++));
      ASSERT_TRUE(run("cjpeg " + std::string(c.options) + " -outfile " + jpg + " " + src));
      streams.emplace_back(c.name, slurp(jpg));
      std::remove(src.c_str());
      std::remove(jpg.c_str());
    }
  }
  int decoded = 0;
  for (const auto& [name, bytes] : streams) {
    SCOPED_TRACE(name);
    BothPaths both = decode_both(bytes);
    ASSERT_EQ(both.scalar.code, both.vector.code);
    ASSERT_EQ(both.scalar.pic.width, both.vector.pic.width);
    ASSERT_EQ(both.scalar.pic.height, both.vector.pic.height);
    // Compared even when the code is an error: rows delivered before the failure must match too.
    // After a refused open both pictures are empty.
    EXPECT_TRUE(both.scalar.pic.rgb == both.vector.pic.rgb);
    decoded += both.scalar.code == 0;
  }
  // Refused streams compare two empty pictures and prove little, so a minimum of streams that
  // really decode is required.
  EXPECT_GE(decoded, 6);
}


// ------------------------------------------------------------ coded data

// One stream decoded with the coded data read eight bytes at a time and
// codes taken with their magnitude bits (with the marker bit below the bits
// held, and with the count of bits held kept after each code), and a byte
// and a code at a time: the same code, and the same bytes when it decodes.
void expect_same_on_both_huffman_paths(const std::string& name, const Bytes& bytes, const int32_t* params) {
  // Decodes three times, with each hook cleared before the next run, so the last run uses neither
  // and serves as the yardstick. A fatal assertion returns only from this helper; the calling loop
  // goes on with the next stream.
  SCOPED_TRACE(name);
  qzd::test_hooks::force_bytewise_jpeg_huffman(true);
  Decoded old_path = decode_bytes(bytes, params);
  qzd::test_hooks::force_bytewise_jpeg_huffman(false);
  qzd::test_hooks::force_counted_jpeg_bits(true);
  Decoded counted = decode_bytes(bytes, params);
  qzd::test_hooks::force_counted_jpeg_bits(false);
  Decoded fast = decode_bytes(bytes, params);
  ASSERT_EQ(old_path.code, fast.code);
  ASSERT_EQ(counted.code, fast.code);
  EXPECT_TRUE(old_path.pic.rgb == fast.pic.rgb);
  EXPECT_TRUE(counted.pic.rgb == fast.pic.rgb);
}

// Every JPEG fixture, damaged and cut copies of them (lenient and strict),
// and cjpeg streams of each sampling, with and without restart markers and
// optimised tables, from noisy pictures whose coded data is full of
// stuffed 0xFF bytes.
TEST_F(DisplayJpeg, WholeByteRefillsAndCombinedLookupsGiveTheBytewiseResults) {
  std::vector<std::pair<std::string, Bytes>> streams;
  const std::string seeds = std::string(QZ_SOURCE_DIR) + "/fuzz/seeds/display_rows_fuzz/";
  for (const char* name : {"jpeg-420-restart.jpg", "jpeg-grey.jpg", "jpeg-cut.jpg", "jpeg-progressive.jpg",
                           "jpeg-huffman-never-ends.jpg", "jpeg-in-tiff.tif"}) {
    streams.emplace_back(name, slurp(seeds + name));
    ASSERT_FALSE(streams.back().second.empty()) << name;
  }
  if (have_tool("cjpeg")) {
    const PeerCase cases[] = {
        {"444 restart 1", 67, 41, "-sample 1x1 -quality 95 -restart 1"},
        {"422 optimised", 130, 37, "-sample 2x1 -quality 60 -optimize"},
        {"420 restart 3", 203, 151, "-sample 2x2 -quality 75 -restart 3B"},
        {"411", 91, 26, "-sample 4x1 -quality 85"},
        {"grey restart 2", 77, 33, "-grayscale -quality 90 -restart 2B"},
        {"q100 optimised", 95, 45, "-quality 100 -optimize"},
        {"q1", 61, 45, "-quality 1"},
        {"1x1", 1, 1, "-quality 75"},
    };
    uint32_t seed = 23;
    for (const PeerCase& c : cases) {
      std::string src = temp_path("huff.ppm"), jpg = temp_path("huff.jpg");
      write_ppm(src, synthetic(c.width, c.height, seed++));
      ASSERT_TRUE(run("cjpeg " + std::string(c.options) + " -outfile " + jpg + " " + src));
      streams.emplace_back(c.name, slurp(jpg));
      std::remove(src.c_str());
      std::remove(jpg.c_str());
    }
  }
  // Taken before the loop appends to the same vector. Testing against the growing size would
  // damage the damaged copies in turn and not end.
  const size_t whole = streams.size();
  std::mt19937 rng(4949);
  for (size_t i = 0; i < whole; ++i) {
    // A copy and not a reference, because emplace_back below may move the vector's elements.
    const Bytes good = streams[i].second;
    std::uniform_int_distribution<size_t> at(good.size() / 4, good.size() - 1);
    for (int trial = 0; trial < 5; ++trial) {
      Bytes b = good;
      // Changed bytes, among them 0xFF (a marker or fill inside the data).
      for (int k = 0; k <= trial % 3; ++k) b[at(rng)] = trial % 2 ? 0xFF : static_cast<uint8_t>(rng());
      streams.emplace_back(streams[i].first + " damaged " + std::to_string(trial), b);
      // The cut point comes from the same range as the changes, so at least the first quarter of
      // the stream is kept.
      streams.emplace_back(streams[i].first + " cut " + std::to_string(trial),
                           Bytes(good.begin(), good.begin() + static_cast<long>(at(rng))));
    }
  }
  const int32_t strict[] = {qzd::kParChecksum, qzd::kChecksumOn, qzd::kParListEnd};
  for (const auto& [name, bytes] : streams) {
    expect_same_on_both_huffman_paths(name, bytes, nullptr);
    // The spaces around the word keep the fixture jpeg-cut.jpg and its damaged copies out; only
    // copies cut in the loop above match.
    if (name.find(" cut ") != std::string::npos) expect_same_on_both_huffman_paths(name + " strict", bytes, strict);
  }
}

// The MCU-row index one path records serves the other: lines of every MCU
// row fetched, last first, from the index the whole page left.
TEST_F(DisplayJpeg, EitherHuffmanPathResumesAtTheOthersRowIndex) {
  if (!have_tool("cjpeg")) GTEST_SKIP() << "cjpeg missing";
  std::string src = temp_path("resume.ppm"), jpg = temp_path("resume.jpg");
  write_ppm(src, synthetic(70, 150, 9));
  for (const char* opt : {"-quality 90", "-quality 75 -restart 1"}) {
    SCOPED_TRACE(opt);
    ASSERT_TRUE(run("cjpeg " + std::string(opt) + " -outfile " + jpg + " " + src));
    Bytes bytes = slurp(jpg);
    Decoded whole = decode_bytes(bytes);
    ASSERT_EQ(whole.code, 0);
    for (bool bytewise_first : {true, false}) {
      Handle h = 0;
      const int32_t no_cache[] = {qzd::kParUseCache, qzd::kCacheOff, qzd::kParListEnd};
      ASSERT_EQ(qzd::open_image_memory(bytes.data(), static_cast<int64_t>(bytes.size()), &h, no_cache), 0);
      std::vector<uint8_t> line(70 * 4);
      // The first path records the index by fetching the last line, then the hook is turned over
      // and the other path reads from that index. The outer loop runs both orders.
      qzd::test_hooks::force_bytewise_jpeg_huffman(bytewise_first);
      {
        qzd::DecodeState s;
        ASSERT_EQ(qzd::begin_decode(h, &s), 0);
        ASSERT_EQ(qzd::fetch_lines(s, line.data(), 150, 1), 0);  // records every row
      }
      qzd::test_hooks::force_bytewise_jpeg_huffman(!bytewise_first);
      for (int32_t band = 9; band >= 0; --band) {
        // A fresh state for each line, so that nothing but the index kept with the image can tell
        // the decoder where to resume.
        qzd::DecodeState s;
        ASSERT_EQ(qzd::begin_decode(h, &s), 0);
        int32_t n = band * 16 + 1 + band % 7;
        ASSERT_EQ(qzd::fetch_lines(s, line.data(), n, 1), 0);
        qzd::JpegSourceStats st;
        ASSERT_EQ(qzd::jpeg_source_stats(s.decoder->source.get(), &st), 0);
        // One decoded row shows that the fetch resumed at the recorded entry and did not run
        // through the rows before it.
        EXPECT_EQ(st.rows_decoded, 1);
        for (int x = 0; x < 70; ++x) {
          ASSERT_EQ(0, std::memcmp(line.data() + x * 4 + 1, &whole.pic.rgb[(static_cast<size_t>(n - 1) * 70 + x) * 3], 3))
              << "line " << n << " x " << x << " bytewise first " << bytewise_first;
        }
      }
      // Turned off again whichever order was tested, so that the next round and later tests start
      // on the default path.
      qzd::test_hooks::force_bytewise_jpeg_huffman(false);
      qzd::free_image(h);
    }
  }
  std::remove(src.c_str());
  std::remove(jpg.c_str());
}

}  // namespace
