/*
 * Builds small TIFF files in memory for tests, in either byte order, and parses TIFF bytes back
 * into plain directories that a test can inspect. raw_page turns a bitmap page into tags and
 * strips, and build lays the pages out as one file and remembers where each directory landed,
 * which entry_offset then relies on. parse_tiff reads through the same get16 and get32 that
 * entry_offset uses. The remaining helpers move bytes to and from disk, give each test its own
 * directory and put a page into an image slot.
 */
#include "tiff_test_files.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "kit/pbm.h"
#include "lib/image/io/image_table.h"
#include "lib/base/memory.h"
#include "lib/frame/working_image.h"
#include "lib/image/io/flex_io.h"
#include "lib/image/io/memory_transfer.h"
#include "lib/image/io/reader.h"
#include "lib/image/io/tiff_directory.h"

namespace qz::test {

// Grows the buffer when the write would run past its end, so values can be built up from an empty
// vector. In big order 42 is stored as 0, 42; otherwise as 42, 0. Bits above the low 16 are
// dropped.
void TiffMaker::put16(std::vector<uint8_t>& b, size_t at, uint32_t v) const {
  if (b.size() < at + 2) b.resize(at + 2);
  if (big_) {
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
  } else {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
  }
}

void TiffMaker::put32(std::vector<uint8_t>& b, size_t at, uint32_t v) const {
  if (b.size() < at + 4) b.resize(at + 4);
  for (int i = 0; i < 4; ++i) {
    int shift = big_ ? 24 - 8 * i : 8 * i;
    b[at + i] = static_cast<uint8_t>(v >> shift);
  }
}

// The checked at() throws std::out_of_range on a short buffer, so a truncated file stops the test
// instead of reading stray memory.
uint32_t TiffMaker::get16(const std::vector<uint8_t>& b, size_t at) const {
  return big_ ? (b.at(at) << 8 | b.at(at + 1)) : (b.at(at) | b.at(at + 1) << 8);
}

uint32_t TiffMaker::get32(const std::vector<uint8_t>& b, size_t at) const {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    int shift = big_ ? 24 - 8 * i : 8 * i;
    v |= static_cast<uint32_t>(b.at(at + i)) << shift;
  }
  return v;
}

// The count is in values, not bytes: three values give count 3 and six bytes, which build then
// stores outside the entry.
TiffTag TiffMaker::shorts(uint16_t tag, std::vector<uint32_t> values) const {
  TiffTag t{tag, 3, static_cast<uint32_t>(values.size()), {}};
  for (size_t i = 0; i < values.size(); ++i) put16(t.value, 2 * i, values[i]);
  return t;
}

TiffTag TiffMaker::longs(uint16_t tag, std::vector<uint32_t> values) const {
  TiffTag t{tag, 4, static_cast<uint32_t>(values.size()), {}};
  for (size_t i = 0; i < values.size(); ++i) put32(t.value, 4 * i, values[i]);
  return t;
}

TiffTag TiffMaker::rational(uint16_t tag, uint32_t numerator, uint32_t denominator) const {
  TiffTag t{tag, 5, 1, {}};
  put32(t.value, 0, numerator);
  put32(t.value, 4, denominator);
  return t;
}

// The closing zero byte is part of the count, so "abc" has count 4 and still fits inside the
// entry.
TiffTag TiffMaker::ascii(uint16_t tag, const std::string& text) const {
  TiffTag t{tag, 2, static_cast<uint32_t>(text.size() + 1), {}};
  t.value.assign(text.begin(), text.end());
  t.value.push_back(0);
  return t;
}

// Stops at the page's last row, so a final strip may be shorter than count.
std::vector<uint8_t> packed_rows(const NaivePage& page, uint32_t first, uint32_t count) {
  std::vector<uint8_t> out;
  for (uint32_t y = first; y < first + count && y < page.height(); ++y) {
    std::vector<uint8_t> row = pack_row_msb(page.row(y));
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

TiffPage TiffMaker::raw_page(const NaivePage& page, uint32_t rows_per_strip,
                             std::vector<TiffTag> extra) const {
  TiffPage p;
  p.tags.push_back(longs(256, {page.width()}));
  p.tags.push_back(longs(257, {page.height()}));
  p.tags.push_back(shorts(258, {1}));
  p.tags.push_back(shorts(259, {1}));
  p.tags.push_back(shorts(262, {0}));
  p.tags.push_back(shorts(277, {1}));
  // Zero rows per strip means one strip for the whole page. With height 10 and 4 rows, the strips
  // hold 4, 4 and 2 rows.
  uint32_t r = rows_per_strip == 0 ? page.height() : rows_per_strip;
  p.tags.push_back(longs(278, {r}));
  p.tags.push_back(rational(282, 300, 1));
  p.tags.push_back(rational(283, 300, 1));
  p.tags.push_back(shorts(296, {2}));
  // An extra tag replaces the one with the same number in place, otherwise it is appended.
  // Replacing 278 changes only the recorded number; the strips are still cut by r.
  for (TiffTag& t : extra) {
    bool replaced = false;
    for (TiffTag& have : p.tags) {
      if (have.tag == t.tag) {
        have = t;
        replaced = true;
      }
    }
    if (!replaced) p.tags.push_back(t);
  }
  for (uint32_t y = 0; y < page.height(); y += r) p.strips.push_back(packed_rows(page, y, r));
  return p;
}

// Each page is written as its strips, its directory, then the values too long for their entries.
// Forgets the directory offsets of the previous build.
std::vector<uint8_t> TiffMaker::build(const std::vector<TiffPage>& pages) {
  std::vector<uint8_t> f(8, 0);
  f[0] = f[1] = big_ ? 'M' : 'I';
  put16(f, 2, 42);
  directories_.clear();
  size_t link = 4;  // where the offset of the next directory goes
  for (const TiffPage& page : pages) {
    std::vector<TiffTag> tags = page.tags;
    std::vector<uint32_t> offsets, counts;
    // Offsets are taken before each strip is appended, so they point at its first byte.
    for (const auto& s : page.strips) {
      offsets.push_back(static_cast<uint32_t>(f.size()));
      counts.push_back(static_cast<uint32_t>(s.size()));
      f.insert(f.end(), s.begin(), s.end());
    }
    if (page.add_strip_tags) {
      tags.push_back(longs(273, offsets));
      tags.push_back(longs(279, counts));
    }
    // Pads to an even offset, as TIFF wants directories on a word boundary.
    if (f.size() & 1) f.push_back(0);
    size_t dir = f.size();
    directories_.push_back(static_cast<uint32_t>(dir));
    // Fills in the link left by the header or by the previous directory. The last link keeps its
    // zero, which ends the chain.
    put32(f, link, static_cast<uint32_t>(dir));
    size_t n = tags.size();
    // The whole table is reserved before any long value is appended, so those values land behind
    // it. Twelve entries take 2 + 144 + 4 = 150 bytes.
    f.resize(dir + 2 + 12 * n + 4, 0);
    put16(f, dir, static_cast<uint32_t>(n));
    for (size_t i = 0; i < n; ++i) {
      const TiffTag& t = tags[i];
      size_t e = dir + 2 + 12 * i;
      put16(f, e, t.tag);
      put16(f, e + 2, t.type);
      put32(f, e + 4, t.count);
      // Up to four bytes sit in the entry itself, from its first value byte on, with the rest left
      // zero; longer values leave an offset there.
      if (t.value.size() <= 4) {
        for (size_t k = 0; k < t.value.size(); ++k) f[e + 8 + k] = t.value[k];
      } else {
        size_t at = f.size();
        f.insert(f.end(), t.value.begin(), t.value.end());
        put32(f, e + 8, static_cast<uint32_t>(at));
      }
    }
    link = dir + 2 + 12 * n;
  }
  return f;
}

// The file must come from the latest build, whose directory offsets are used. Zero means the tag
// is absent, and no entry can start there because the header does.
uint32_t TiffMaker::entry_offset(const std::vector<uint8_t>& file, size_t page, uint16_t tag) const {
  uint32_t dir = directories_.at(page);
  uint32_t n = get16(file, dir);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t e = dir + 2 + 12 * i;
    if (get16(file, e) == tag) return e;
  }
  return 0;
}

// A file that can't be opened gives an empty vector.
std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The process id keeps test runs in parallel processes apart, and anything left under the same
// name is deleted first.
std::string test_directory(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() / ("qz_tiff_" + name + "_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir.string();
}

void FileTest::SetUp() {
  LibraryTest::SetUp();
  reset_file_layer();
  dir = test_directory(::testing::UnitTest::GetInstance()->current_test_info()->name());
}

void FileTest::TearDown() {
  reset_file_layer();
  std::filesystem::remove_all(dir);
  LibraryTest::TearDown();
}

int16_t handle_of(const NaivePage& page, uint16_t flags, uint16_t resolution) {
  int h = alloc_image_slot();
  ImageRecord* r = image_slot(h);
  // The bitmap is made under kKeepId, and the earlier id is put back right after.
  int32_t id = mem_set_id(kKeepId);
  r->bitmap = page.to_bitmap();
  mem_set_id(id);
  r->x_resolution = r->y_resolution = resolution;
  r->file_type = 1;
  r->file_flags = flags;
  return static_cast<int16_t>(h);
}

// Returns the first match, or null; the pointer lasts only as long as entries is unchanged.
const ParsedEntry* ParsedDirectory::find(uint16_t tag) const {
  for (const ParsedEntry& e : entries) {
    if (e.tag == tag) return &e;
  }
  return nullptr;
}

std::vector<ParsedDirectory> parse_tiff(const std::vector<uint8_t>& file) {
  std::vector<ParsedDirectory> dirs;
  if (file.size() < 8) return dirs;
  TiffMaker m(file[0] == 'M');
  uint32_t at = m.get32(file, 4);
  // The limit of 100 directories ends a chain that loops back on itself.
  while (at != 0 && dirs.size() < 100 && at + 2 <= file.size()) {
    ParsedDirectory d;
    d.offset = at;
    uint32_t n = m.get16(file, at);
    for (uint32_t i = 0; i < n; ++i) {
      size_t e = at + 2 + 12 * i;
      ParsedEntry pe{static_cast<uint16_t>(m.get16(file, e)), static_cast<uint16_t>(m.get16(file, e + 2)),
                     m.get32(file, e + 4), {}, {}};
      // Other types get size 0: the entry is kept with its tag, type and count, but without
      // values.
      int size = pe.type == 3 ? 2 : pe.type == 4 ? 4 : pe.type == 5 ? 8 : pe.type == 2 ? 1 : 0;
      size_t bytes = static_cast<size_t>(size) * pe.count;
      size_t where = bytes <= 4 ? e + 8 : m.get32(file, e + 8);
      // A value reaching past the end of the file is treated as empty, so the entry itself can
      // still be examined.
      if (where + bytes > file.size()) bytes = 0;
      if (pe.type == 3) {
        for (size_t k = 0; k * 2 < bytes; ++k) pe.numbers.push_back(m.get16(file, where + 2 * k));
      } else if (pe.type == 4 || pe.type == 5) {
        // A rational gives two numbers, numerator first: 300/1 becomes 300, 1.
        for (size_t k = 0; k * 4 < bytes; ++k) pe.numbers.push_back(m.get32(file, where + 4 * k));
      } else if (pe.type == 2 && bytes > 0) {
        // Leaves out the last byte, the closing zero that ascii adds.
        pe.text.assign(file.begin() + static_cast<long>(where), file.begin() + static_cast<long>(where + bytes - 1));
      }
      d.entries.push_back(pe);
    }
    d.next = m.get32(file, at + 2 + 12 * n);
    dirs.push_back(d);
    at = d.next;
  }
  return dirs;
}

}  // namespace qz::test
