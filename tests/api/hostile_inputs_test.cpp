// Hostile files and values through the exports: sizes of zero and of the
// 32-bit maximum, offsets past the end, directory and block chains that
// loop, a G4 stream that never finishes a line, a store whose free list
// points into itself, a fingerprint that claims 0x7FFFFFFF features, a
// control file of one 10 MB line and a 100,000-word option string, a pipe,
// a device and a directory given as a page. Each case
// ends in its result and code with a message, and a second round of the
// whole table holds no more memory than the first left.
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "qz40m32.h"

extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace {

using Bytes = std::vector<uint8_t>;

void put16(Bytes& b, size_t at, uint32_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8);
}
void put32(Bytes& b, size_t at, uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

void put32_raw(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

std::string tmp_path(const std::string& leaf) {
  return testing::TempDir() + "qz_hostile_inputs_" + std::to_string(::getpid()) + "_" + leaf;
}

void write_file(const std::string& name, const Bytes& bytes) {
  FILE* f = std::fopen(name.c_str(), "wb");
  ASSERT_NE(f, nullptr) << name;
  if (!bytes.empty()) {
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  }
  std::fclose(f);
}

// ---- A one-strip bilevel TIFF, field by field --------------------------

struct TiffFields {
  uint32_t width = 16;
  uint32_t height = 2;
  uint16_t compression = 1;   // 1 none, 4 G4
  uint32_t first_directory = 8;
  uint32_t next_directory = 0;
  uint32_t strip_count = 1;
  uint32_t strip_offset = 0;  // 0: where the data lies
  uint32_t strip_bytes = 0;   // 0: the data's length
  Bytes data = {0xF0, 0x0F, 0x00, 0xFF};
};

Bytes tiff_file(const TiffFields& f) {
  Bytes b = {'I', 'I', 42, 0};
  put32(b, 4, f.first_directory);
  const uint16_t entries = 9;
  const size_t data_at = 8 + 2 + 12 * entries + 4;
  put16(b, 8, entries);
  size_t at = 10;
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    put16(b, at, tag);
    put16(b, at + 2, type);
    put32(b, at + 4, count);
    put32(b, at + 8, value);
    at += 12;
  };
  entry(256, 4, 1, f.width);
  entry(257, 4, 1, f.height);
  entry(258, 3, 1, 1);
  entry(259, 3, 1, f.compression);
  entry(262, 3, 1, 0);
  entry(273, 4, f.strip_count, f.strip_offset ? f.strip_offset : uint32_t(data_at));
  entry(277, 3, 1, 1);
  entry(278, 4, 1, f.height);
  entry(279, 4, f.strip_count, f.strip_bytes ? f.strip_bytes : uint32_t(f.data.size()));
  put32(b, at, f.next_directory);
  b.insert(b.end(), f.data.begin(), f.data.end());
  return b;
}

// A G4 strip that never finishes its first line: horizontal mode with a
// white and a black run of length 0, over and over (001 00110101
// 0000110111: 21 bits), 4 KB of it.
Bytes endless_g4_line() {
  std::string bits;
  while (bits.size() < 4096 * 8) bits += "001001101010000110111";
  Bytes b(4096, 0);
  for (size_t i = 0; i < b.size() * 8; ++i)
    if (bits[i] == '1') b[i / 8] |= uint8_t(0x80 >> (i % 8));
  return b;
}

// ---- A one-bit BMP -------------------------------------------------------

Bytes bmp_file(uint32_t width, uint32_t height) {
  Bytes b = {'B', 'M'};
  put32(b, 2, 62 + 8);
  put32(b, 10, 62);
  put32(b, 14, 40);
  put32(b, 18, width);
  put32(b, 22, height);
  put16(b, 26, 1);
  put16(b, 28, 1);
  put32(b, 30, 0);
  put32(b, 34, 8);
  put32(b, 46, 2);
  put32(b, 58, 0x00FFFFFF);  // palette: black, white
  b.resize(70, 0x55);
  return b;
}

// ---- A store file ("BLB3") -----------------------------------------------

// A new store of `blocks` blocks: root table in block 1 (root_slots
// entries, its run going on to root_next), free list in block 2 (its run
// going on to free_next) holding the given ranges (first block, count).
struct StoreLayout {
  std::vector<std::pair<uint32_t, uint32_t>> ranges;  // none: the whole rest from block 3
  uint32_t free_next = 0;
  uint32_t free_count = 1;
  uint32_t root_next = 0;
  uint32_t root_slots = 1;
  size_t blocks = 3;
};

Bytes store_file(const StoreLayout& s) {
  std::vector<std::pair<uint32_t, uint32_t>> ranges = s.ranges;
  if (ranges.empty()) ranges.emplace_back(3u, 2147483392u);
  Bytes b(s.blocks * 512, 0);
  std::memcpy(b.data(), "BLB3", 4);
  put32(b, 4, 2);
  put32(b, 8, s.free_count);
  put32(b, 12, 1);
  put32(b, 16, s.root_slots);
  put32(b, 512, 1);  // root run (1, 1 block, next)
  put32(b, 516, 1);
  put32(b, 520, s.root_next);
  put32(b, 524, 1);  // one blank entry
  put32(b, 528, 1);
  std::memcpy(&b[540], "default empty block", 19);
  put32(b, 1024, 1);  // free-list run (1, 1 block, next)
  put32(b, 1028, 1);
  put32(b, 1032, s.free_next);
  for (size_t i = 0; i < ranges.size(); ++i) {
    put32(b, 1036 + 12 * i, 1);
    put32(b, 1040 + 12 * i, ranges[i].first);
    put32(b, 1044 + 12 * i, ranges[i].second);
  }
  return b;
}

// ---- Messages --------------------------------------------------------------

std::vector<std::string> g_messages;
int16_t keep_message(int16_t, const char* text) {
  g_messages.emplace_back(text ? text : "");
  return 0;
}

size_t heap_in_use() {
  if (__sanitizer_get_current_allocated_bytes) return __sanitizer_get_current_allocated_bytes();
  return mallinfo2().uordblks;
}

struct Case {
  std::string name;
  std::function<int16_t()> call;
  int16_t want;      // the result
  int16_t code;      // TbError after -1
  const char* message = nullptr;  // a text one of the messages holds
};

class HostileInputs : public testing::Test {
 protected:
  void TearDown() override {
    for (const auto& f : files_) std::remove(f.c_str());
    TbDone();
  }
  // Writes the file (again) and remembers it for removal.
  std::string file(const std::string& leaf, const Bytes& bytes) {
    const std::string name = tmp_path(leaf);
    if (std::find(files_.begin(), files_.end(), name) == files_.end()) files_.push_back(name);
    write_file(name, bytes);
    return name;
  }

  // The table; files are written afresh for every round.
  std::vector<Case> cases() {
    std::vector<Case> c;
    auto load = [this](const std::string& leaf, const Bytes& bytes, std::string words = "") {
      const std::string name = file(leaf, bytes);
      return [name, words] {
        const int16_t h = TbLoadImage(name.c_str(), words.c_str());
        if (h >= 0) FreeImage(h);
        return h < 0 ? h : int16_t{0};
      };
    };
    TiffFields t;
    auto with = [](TiffFields f, const std::function<void(TiffFields&)>& change) {
      change(f);
      return tiff_file(f);
    };
    c.push_back({"a well-formed TIFF loads", load("good.tif", tiff_file(t)), 0, 0});
    c.push_back({"an empty file", load("empty.tif", {}), -1, QZ_ERR_UNREADABLE});
    // Only a regular file is read: a pipe without a writer does not hold
    // the open up, a device that never ends (/dev/zero reads as endless
    // raw fax fill) is not read, a directory says it is one.
    auto load_path = [](const std::string& name) {
      return [name] {
        const int16_t h = TbLoadImage(name.c_str(), "");
        if (h >= 0) FreeImage(h);
        return h < 0 ? h : int16_t{0};
      };
    };
    const std::string pipe = tmp_path("pipe.tif");
    if (std::find(files_.begin(), files_.end(), pipe) == files_.end()) files_.push_back(pipe);
    std::remove(pipe.c_str());
    EXPECT_EQ(::mkfifo(pipe.c_str(), 0600), 0) << pipe;
    c.push_back({"a pipe without a writer", load_path(pipe), -1, QZ_ERR_UNREADABLE, "ILLEGAL SEEK"});
    c.push_back({"an endless device", load_path("/dev/zero"), -1, QZ_ERR_UNREADABLE, "ILLEGAL SEEK"});
    c.push_back({"a directory", load_path(testing::TempDir()), -1, QZ_ERR_UNREADABLE, "IS A DIRECTORY"});
    c.push_back({"TIFF width 0", load("w0.tif", with(t, [](auto& f) { f.width = 0; })), -1,
                 QZ_ERR_IMAGE_FORMAT});
    c.push_back({"TIFF width 2^32 - 1",
                 load("wmax.tif", with(t, [](auto& f) { f.width = 0xFFFFFFFFu; })), -1,
                 QZ_ERR_IMAGE_FORMAT});
    c.push_back({"TIFF height 2^32 - 1",
                 load("hmax.tif", with(t, [](auto& f) { f.height = 0xFFFFFFFFu; })), -1,
                 QZ_ERR_IMAGE_FORMAT});
    c.push_back({"TIFF of 0x7FFFFFFF strips",
                 load("strips.tif", with(t, [](auto& f) { f.strip_count = 0x7FFFFFFFu; })), -1,
                 QZ_ERR_UNREADABLE});
    c.push_back({"TIFF strip past the end",
                 load("stripoff.tif", with(t, [](auto& f) { f.strip_offset = 0x7FFFFFF0u; })), -1,
                 QZ_ERR_IMAGE_FORMAT});
    // The strip claims more bytes than the file holds, but those there
    // finish the page: it loads, and nothing of the claim is allocated.
    c.push_back({"TIFF strip of 2^32 - 1 bytes that the page does not need",
                 load("stripbytes.tif", with(t, [](auto& f) { f.strip_bytes = 0xFFFFFFFFu; })), 0, 0});
    c.push_back({"TIFF directory past the end",
                 load("ifdoff.tif", with(t, [](auto& f) { f.first_directory = 0xFFFFFFF0u; })), -1,
                 QZ_ERR_UNREADABLE});
    c.push_back({"TIFF directory chain that loops, page 3 asked",
                 load("loop.tif", with(t, [](auto& f) { f.next_directory = 8; }), "QZPAGE=3"), -1,
                 QZ_ERR_UNREADABLE});
    c.push_back({"G4 strip that never ends a line",
                 load("g4.tif", with(t,
                                     [](auto& f) {
                                       f.compression = 4;
                                       f.width = 1728;
                                       f.height = 100;
                                       f.data = endless_g4_line();
                                     })),
                 -1, QZ_ERR_IMAGE_FORMAT});
    c.push_back({"BMP width 0", load("w0.bmp", bmp_file(0, 1)), -1, QZ_ERR_IMAGE_FORMAT});
    c.push_back({"BMP width 2^31 - 1", load("wmax.bmp", bmp_file(0x7FFFFFFFu, 1)), -1,
                 QZ_ERR_IMAGE_FORMAT});
    c.push_back({"BMP height -2^31", load("hmin.bmp", bmp_file(16, 0x80000000u)), -1,
                 QZ_ERR_IMAGE_FORMAT});

    // Stores, read through a settings entry and written through one.
    uint8_t record[230] = {210, 0};
    auto load_settings = [this, record](const std::string& leaf, const Bytes& bytes) {
      const std::string name = " ##### " + file(leaf, bytes) + " ##### /Settings/S";
      return [name, record]() mutable {
        char options[64];
        return LoadControl(record, options, sizeof options, name.c_str());
      };
    };
    auto save_settings = [this, record](const std::string& leaf, const Bytes& bytes) {
      const std::string name = " ##### " + file(leaf, bytes) + " ##### /Settings/S";
      return [name, record] { return SaveControl(record, "A=1", name.c_str()); };
    };
    // 4415: not a store file, or a damaged one.
    constexpr int16_t kDamagedStore = 4415;
    StoreLayout root_loop;
    root_loop.root_next = 1;
    root_loop.root_slots = 20;
    root_loop.blocks = 8;
    StoreLayout free_loop;
    free_loop.free_next = 2;
    free_loop.free_count = 100;
    free_loop.blocks = 8;
    StoreLayout free_self;
    free_self.ranges.emplace_back(2u, 1u);
    free_self.ranges.emplace_back(3u, 2147483392u);
    free_self.free_count = 2;
    // The root table's run leads back to itself: damage, found before the
    // run's bytes are taken a second time.
    c.push_back({"store whose root table runs on into itself",
                 load_settings("rootloop.tbl", store_file(root_loop)), -1, kDamagedStore});
    c.push_back({"store whose free list runs on into itself, written",
                 save_settings("freeloop.tbl", store_file(free_loop)), -1, kDamagedStore});
    c.push_back({"store whose free list frees its own block, written",
                 save_settings("freeself.tbl", store_file(free_self)), -1, kDamagedStore});

    // 100,000 option words: in force for the session, then for one call.
    std::string words;
    for (int i = 0; i < 100000; ++i) words += "W" + std::to_string(i) + "=" + std::to_string(i) + " ";
    const std::string good = file("good100k.tif", tiff_file(t));
    c.push_back({"100,000-word option string",
                 [words, good] {
                   const uint8_t zero_settings[230] = {210, 0};
                   int16_t r = StringOpt(words.c_str(), nullptr, 0);
                   // A load under the words, then a clean-up run of a page
                   // large enough to be worked on, with the words again.
                   const int16_t loaded = TbLoadImage(good.c_str(), "");
                   const int16_t page = BlankImage(800, 600, 200, 200);
                   const int32_t box[4] = {100, 100, 300, 40};
                   BlackOut(page, box);
                   if (r == 0 && loaded >= 0) r = Enhance(page, zero_settings, words.c_str());
                   if (loaded >= 0) FreeImage(loaded);
                   FreeImage(page);
                   StringOpt(nullptr, nullptr, 0);
                   return loaded < 0 ? loaded : r;
                 },
                 0, 0});

    // A form whose stored fingerprint claims 0x7FFFFFFF features: the
    // fingerprint is refused before anything is allocated for it, and the
    // page matches no form (-2).
    const std::string forms = file("forms.tbl", {});
    std::remove(forms.c_str());
    c.push_back({"fingerprint whose count says 0x7FFFFFFF",
                 [forms] {
                   std::remove(forms.c_str());
                   const int16_t page = BlankImage(400, 300, 200, 200);
                   const int32_t boxes[3][4] = {{20, 20, 300, 6}, {20, 60, 6, 200}, {100, 100, 80, 40}};
                   for (const auto& b : boxes) BlackOut(page, b);
                   const int16_t id[2] = {0, 0};
                   uint8_t print[4096];
                   int16_t size = 0;
                   const bool made = FormMaster(page, forms.c_str(), nullptr, nullptr) == 0 &&
                                     SetFormId(page, forms.c_str(), 0, id) == 0 &&
                                     (size = FormInfo(forms.c_str(), 0, 0, 55, print, sizeof print)) > 20;
                   if (!made) {
                     FreeImage(page);
                     return int16_t{99};
                   }
                   put32_raw(print + 16, 0x7FFFFFFFu);
                   if (FormInfo(forms.c_str(), 0, 0, 55 | 0x200, print, size) != size) {
                     FreeImage(page);
                     return int16_t{98};
                   }
                   const int16_t r = FormId(page, forms.c_str(), 0);
                   FreeImage(page);
                   return r;
                 },
                 -2, 0, "FINGERPRINT VALUE IS MALFORMED"});

    // A control file of one 10 MB line: without the section it gives the
    // defaults and no options, inside it the options are cut to the buffer.
    const std::string line(10u << 20, 'x');
    const std::string with_section = "[Clarvex]\noptions=" + line;
    const std::string line_file = file("line.ini", Bytes(line.begin(), line.end()));
    const std::string options_file = file("options.ini", Bytes(with_section.begin(), with_section.end()));
    c.push_back({"control file of one 10 MB line",
                 [record, name = line_file]() mutable {
                   char options[64] = "?";
                   const int16_t r = LoadControl(record, options, sizeof options, name.c_str());
                   return r == 0 && options[0] == 0 && record[0] == 210 ? r : int16_t{99};
                 },
                 0, 0});
    c.push_back({"control file whose options line is 10 MB",
                 [record, name = options_file]() mutable {
                   char options[64];
                   const int16_t r = LoadControl(record, options, sizeof options, name.c_str());
                   return r == 0 && std::string(options) == std::string(63, 'x') ? r : int16_t{99};
                 },
                 0, 0});
    return c;
  }

  // Runs the table: each case's result and code, and a message.
  void run_table() {
    for (const Case& c : cases()) {
      SCOPED_TRACE(c.name);
      g_messages.clear();
      const int16_t r = c.call();
      EXPECT_EQ(r, c.want);
      if (c.want == -1) {
        EXPECT_EQ(TbError(), c.code);
        EXPECT_FALSE(g_messages.empty()) << "no message";
      }
      if (c.message) {
        bool found = false;
        for (const std::string& m : g_messages) found = found || m.find(c.message) != std::string::npos;
        EXPECT_TRUE(found) << "no message holds " << c.message;
      }
    }
  }

  std::vector<std::string> files_;
};

TEST_F(HostileInputs, EachEndsInItsCodeWithAMessageAndLeavesNothingBehind) {
  ASSERT_EQ(MsgSkip(-1), 0);
  ASSERT_EQ(MsgFctn(-1, keep_message), 0);
  // Outside the sanitizer the heap is malloc's own figure, which counts
  // blocks parked in its per-thread cache as in use (192 bytes after the
  // third round here): exact enough only with that cache off, as ctest
  // runs these tests.
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  const bool exact = __sanitizer_get_current_allocated_bytes != nullptr;
  if (!exact && (!tunables || !std::strstr(tunables, "glibc.malloc.tcache_count=0"))) {
    MsgFctn(-1, nullptr);
    GTEST_SKIP() << "the heap check needs GLIBC_TUNABLES=glibc.malloc.tcache_count=0";
  }
  run_table();
  run_table();
  const size_t after_first = heap_in_use();
  for (int i = 0; i < 2; ++i) run_table();
  const size_t after_second = heap_in_use();
  for (int i = 0; i < 2; ++i) run_table();
  const size_t after_third = heap_in_use();
  // Even then malloc's figure moves by up to 48 bytes between rounds that
  // hold the same blocks (a chunk handed out whole when its rest would be
  // too small to stand alone; which chunk depends on where the blocks of
  // the round before lay). A leak adds at least one 32-byte chunk in each
  // round, so both pairs of rounds grow by more than the slack; a block
  // the system's libraries keep once (seen on a loaded machine: a stream
  // buffer of about 4 KB) grows only one of them.
  const size_t slack = exact ? 0 : 48;
  const size_t grew_second = after_second > after_first ? after_second - after_first : 0;
  const size_t grew_third = after_third > after_second ? after_third - after_second : 0;
  EXPECT_LE(std::min(grew_second, grew_third), slack)
      << "grew by " << grew_second << " and then by " << grew_third;
  MsgFctn(-1, nullptr);
}

}  // namespace
