/*
 * Feeds the fuzz seeds and damaged copies of them to the display engine and checks codes, rows and
 * leftover allocations. Two tests install file services that serve bytes from memory and remove
 * them at the end, which matters because the last test also opens files by path. One test pins
 * each seed's code, one compares the plain and the fast fax line decoder through what_is_read, and
 * one compares opening from a buffer with opening the file on disk.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "display/engine/frame.h"
#include "display/engine/test_hooks.h"
#include "fuzz/display_rows_input.h"

namespace {

// Reads the whole file in binary mode; the empty braces are the end-of-stream iterator. A file
// that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The fuzz target's seeds, read through the engine's file services from
// memory: each gives its code and leaves nothing allocated.
TEST(DisplayHostileFiles, SeedsGiveTheirCodes) {
  // Expected codes by file name, 0 being success. A seed in the directory but not in this table is
  // still run whole and cut, with only its allocations checked.
  const std::map<std::string, int> want = {
      {"g4.tif", 0},           {"g4-lsb.tif", 0},      {"g3-1d.tif", 0},          {"g3-2d-fill.tif", 0},
      {"mh.tif", 0},           {"packbits-be.tif", 0}, {"tiles.tif", 0},          {"grey-lzw.tif", 0},
      {"pal-lzw.tif", 0},      {"rgb-packbits.tif", 0}, {"strips-short.tif", 0},  {"width-10m.tif", 0},
      {"loop.tif", 0},           {"offset-past-end.tif", 0},         {"zero-size.tif", 11002}, {"g4-cut.tif", 11037},   {"g4-endless.tif", 11037},
      {"tiff-array-count-huge.tif", 11027}, {"bmp-declared-140g-pixels.bmp", 11002}, {"jpeg-declared-65535-square.jpg", 11002},
      {"jpeg-huffman-never-ends.jpg", 11053},
      {"raw-declared-65535x49151.tif", 11002}, {"jpeg-declared-65535x49151.jpg", 11002},
      {"gif-declared-23170-square.gif", 11002}, {"pcx-declared-65535x49151.pcx", 11002},
      {"bmp-rle8-blank-20000-square.bmp", 11002}, {"two-image-declared-65528x49151.bin", 11002},
      {"cals.cal", 0},         {"cals-type2.cal", 11028},
      {"maker.ohv", 0},        {"maker-offgrid.ohv", 11028}, {"maker-in.tif", 0},
      {"records.bin", 0},      {"records-cut.bin", 11027}, {"pda.bin", 0},         {"pda-noeol.bin", 11074},
      {"header512.bin", 0},    {"banded.bin", 0},        {"banded-zero.bin", 11027}, {"chain.bin", 0},
      {"chain-text.bin", 0},   {"two-image.bin", 0},
      {"pcx_rgb.pcx", 0},      {"pcx_pal.pcx", 0},      {"pcx_planes4.pcx", 0},    {"pcx_runs_past_end.pcx", 0},
      {"pcx_line_short.pcx", 11027}, {"dcx_two.dcx", 0}, {"dcx_no_end.dcx", 11027}, {"bmp_1bit.bmp", 0},
      {"bmp_4bit.bmp", 0},     {"bmp_rle8.bmp", 0},     {"bmp_rle4.bmp", 0},       {"bmp_os2.bmp", 0},
      {"bmp_masks16.bmp", 0},  {"bmp_array.bmp", 0},    {"bmp_array_loop.bmp", 11027}, {"bmp_huge_palette.bmp", 11027},
      {"gif_interlaced.gif", 0}, {"gif_frames.gif", 0}, {"gif_bad_codes.gif", 0},  {"gif_no_trailer.gif", 10013},
      {"jpeg-420-restart.jpg", 0}, {"jpeg-grey.jpg", 0}, {"jpeg-cut.jpg", 0}, {"jpeg-in-tiff.tif", 0}, {"jpeg-progressive.jpg", 11088},
  };
  std::filesystem::path dir = std::filesystem::path(QZ_SOURCE_DIR) / "fuzz/seeds/display_rows_fuzz";
  size_t live = qzd::live_blocks();
  qzd_fuzz::install_memory_files();
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::vector<uint8_t> bytes = slurp(entry.path());
    std::string name = entry.path().filename().string();
    int code = qzd_fuzz::run_one(bytes.data(), bytes.size());
    auto it = want.find(name);
    if (it != want.end()) {
      EXPECT_EQ(code, it->second) << name;
      ++seen;
    }
    // Every cut of the file: a code or success, never a crash.
    for (size_t cut : {size_t{0}, size_t{1}, size_t{7}, size_t{9}, bytes.size() / 3, bytes.size() / 2, bytes.size() - 1}) {
      // Lengths beyond the file are skipped. A 5-byte seed skips 7 and 9, and for an empty one
      // size() - 1 wraps to a huge value that this test drops too.
      if (cut <= bytes.size()) qzd_fuzz::run_one(bytes.data(), cut);
    }
    // Checked after each seed and its cuts, so a leak is reported under the name of the seed that
    // caused it.
    EXPECT_EQ(qzd::live_blocks(), live) << name;
  }
  qzd_fuzz::remove_memory_files();
  // Fails when a listed seed is absent from the directory, which the loop alone would not notice.
  EXPECT_EQ(seen, static_cast<int>(want.size()));
}

// What the engine reads of a file in memory: the open's code, then for
// pages 0 to 2 the page select's code, read_page_rows' code with a hash of
// its rows (the first 4 MB), and the bitonal page's lines fetched as runs
// (codes and changes of the first 2048; `bitonal` is set when a page
// has them).
std::vector<uint64_t> what_is_read(const std::vector<uint8_t>& bytes, bool* bitonal) {
  // Set before the open, which reads these bytes through the installed services. The caller must
  // have installed them first.
  qzd_fuzz::g_memory = qzd_fuzz::Memory{bytes.data(), bytes.size()};
  std::vector<uint64_t> got;
  qzd::Handle h = 0;
  got.push_back(static_cast<uint64_t>(qzd::open_image("memory", 6, &h, nullptr)));
  // A refused file yields just its code, so two readings of it are compared by that alone.
  if (got.back() != 0) return got;
  struct Rows {
    uint64_t hash = 1469598103934665603ull, bytes = 0;
  };
  for (int32_t page = 0; page < 3; ++page) {
    if (page > 0) {
      // Page 0 is current after the open and needs no selection. The first page that cannot be
      // selected ends the loop, with its code kept in the result.
      got.push_back(static_cast<uint64_t>(qzd::select_file_page(h, page)));
      if (got.back() != 0) break;
    }
    Rows rows;
    got.push_back(static_cast<uint64_t>(qzd::read_page_rows(
        h,
        [](void* user, int32_t, const uint8_t* data, uint32_t n) {
          Rows& r = *static_cast<Rows*>(user);
          // Each byte is mixed in by xor and then multiplied, so the hash depends on the order of
          // the bytes as well as on their values.
          for (uint32_t i = 0; i < n; ++i) r.hash = (r.hash ^ data[i]) * 1099511628211ull;
          r.bytes += n;
          // The limit is tested after the rows are added, so the block that crosses 4 MB is still
          // part of the hash and the byte count.
          return r.bytes > (uint64_t{4} << 20) ? 1 : 0;
        },
        &rows)));
    got.push_back(rows.hash);
    got.push_back(rows.bytes);
    qzd::RunState runs;
    got.push_back(static_cast<uint64_t>(qzd::begin_runs(h, 1 << 16, &runs)));
    // A page that cannot be fetched as runs leaves its code in the result, and the next page is
    // tried.
    if (got.back() != 0) continue;
    *bitonal = true;
    for (int32_t y = 0; y < runs.height && y < 2048; ++y) {
      const int code = qzd::fetch_run_line(runs, y);
      got.push_back(static_cast<uint64_t>(code));
      if (code != 0) break;
      // Only the first current_count entries are taken, and they are copied before the next fetch.
      // A failing line adds its code and ends the page.
      got.insert(got.end(), runs.current, runs.current + runs.current_count);
    }
  }
  qzd::free_image(h);
  return got;
}

// The two-dimensional line decoder through its register window reads every
// seed of the display readers (bitonal rasters, TIFF strips and tiles) as
// code by code did: whole, cut short, and with bits flipped in their data.
// Two seeds whose pages are a few huge white or bitmap rows (seconds of
// work, no two-dimensional code) are left out.
TEST(DisplayHostileFiles, SeedsReadTheSameThroughTheRegisterWindow) {
  std::filesystem::path dir = std::filesystem::path(QZ_SOURCE_DIR) / "fuzz/seeds/display_rows_fuzz";
  qzd_fuzz::install_memory_files();
  int fax = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::vector<uint8_t> whole = slurp(entry.path());
    const std::string name = entry.path().filename().string();
    if (name == "width-10m.tif" || name == "bmp-early-stride-32767.bmp") continue;
    std::vector<std::vector<uint8_t>> inputs = {whole};
    // The list grows inside the loop, so it is walked by index and its size read again each turn;
    // a push may move the elements and would break iterators. A bitonal seed ends up with six
    // inputs: whole, cut and four flipped.
    for (size_t i = 0; i < inputs.size(); ++i) {
      bool bitonal = false, unused = false;
      // The switch stays in force until it is changed, so it is turned off again before the fast
      // reading and before the assertion that can leave the test.
      qzd::test_hooks::force_plain_fax_lines(true);
      const std::vector<uint64_t> plain = what_is_read(inputs[i], &bitonal);
      qzd::test_hooks::force_plain_fax_lines(false);
      const std::vector<uint64_t> fast = what_is_read(inputs[i], &unused);
      ASSERT_EQ(fast, plain) << name << " input " << i;
      // A bitonal file also cut short and with bits flipped in its data.
      if (i == 0 && bitonal && whole.size() > 64) {
        ++fax;
        inputs.emplace_back(whole.begin(), whole.begin() + static_cast<long>(whole.size() * 2 / 3));
        for (size_t k = 1; k <= 4; ++k) {
          std::vector<uint8_t> flipped = whole;
          // The flips fall between the middle and the end, away from the start of the file. For
          // 900 bytes they hit offsets 799, 699, 599 and 499, with masks 0x20, 0x40, 0x80 and
          // 0x10.
          flipped[whole.size() - whole.size() * k / 9 - 1] ^= static_cast<uint8_t>(0x10 << (k % 4));
          inputs.push_back(std::move(flipped));
        }
      }
    }

  }
  qzd_fuzz::remove_memory_files();
  // Guards against passing without having compared enough bitonal files, for instance if the seeds
  // were missing.
  EXPECT_GT(fax, 10);
}

}  // namespace

namespace {

// Collects the rows of the current page; the callback returns 0 to go on to the end. If reading
// fails, the rows delivered before the failure are still returned, so the code has to be checked
// as well.
std::vector<uint8_t> all_rows(qzd::Handle h, int* code) {
  std::vector<uint8_t> out;
  *code = qzd::read_page_rows(
      h,
      [](void* user, int32_t, const uint8_t* data, uint32_t bytes) {
        auto* o = static_cast<std::vector<uint8_t>*>(user);
        o->insert(o->end(), data, data + bytes);
        return 0;
      },
      &out);
  return out;
}

TEST(DisplayMemoryFiles, AFileInMemoryReadsLikeTheFile) {
  std::filesystem::path dir = std::filesystem::path(QZ_SOURCE_DIR) / "fuzz/seeds/display_rows_fuzz";
  size_t live = qzd::live_blocks();
  for (const char* name : {"g4.tif", "tiles.tif", "pal-lzw.tif", "packbits-be.tif", "pcx_rgb.pcx", "dcx_two.dcx",
                           "bmp_rle8.bmp", "bmp_array.bmp", "gif_interlaced.gif"}) {
    std::string path = (dir / name).string();
    // This buffer outlives from_memory, which goes back to it for the second reading below.
    std::vector<uint8_t> bytes = slurp(dir / name);
    qzd::Handle from_file = 0, from_memory = 0;
    ASSERT_EQ(qzd::open_image(path.c_str(), uint32_t(path.size()), &from_file, nullptr), 0) << name;
    // The options go to the memory open alone, and the rows must still equal those of the plain
    // open by path.
    const int32_t close_each_call[] = {2039, 5701, 3999};
    ASSERT_EQ(qzd::open_image_memory(bytes.data(), int64_t(bytes.size()), &from_memory, close_each_call), 0) << name;
    int a = -1, b = -1;
    std::vector<uint8_t> want = all_rows(from_file, &a);
    std::vector<uint8_t> got = all_rows(from_memory, &b);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(got, want) << name;
    got = all_rows(from_memory, &b);  // the file is opened again from memory
    EXPECT_EQ(got, want) << name;
    EXPECT_EQ(qzd::free_image(from_file), 0);
    EXPECT_EQ(qzd::free_image(from_memory), 0);
  }
  // The handle starts nonzero so that the later comparison with 0 shows a failed open clearing it.
  qzd::Handle h = 7;
  const uint8_t bmp[] = {'B', 'M', 0, 0};
  const uint8_t junk[] = {'h', 'e', 'l', 'l', 'o'};
  // Null data, zero length and a null handle each have a code of their own.
  EXPECT_EQ(qzd::open_image_memory(nullptr, 4, &h, nullptr), 11029);
  EXPECT_EQ(qzd::open_image_memory(bmp, 0, &h, nullptr), 11030);
  EXPECT_EQ(qzd::open_image_memory(bmp, 4, nullptr, nullptr), 11031);
  EXPECT_EQ(qzd::open_image_memory(bmp, 4, &h, nullptr), 11027);  // a bitmap cut inside its header
  EXPECT_EQ(h, 0u);
  EXPECT_EQ(qzd::open_image_memory(junk, 5, &h, nullptr), 11054);
  // A little-endian TIFF header that puts the first directory at offset 8, where one byte is left
  // of the two-byte entry count. It gives the same code as the cut bitmap.
  const uint8_t cut_tiff[] = {'I', 'I', 42, 0, 8, 0, 0, 0, 1};
  EXPECT_EQ(qzd::open_image_memory(cut_tiff, 9, &h, nullptr), 11027);
  EXPECT_EQ(qzd::live_blocks(), live);
}

}  // namespace
