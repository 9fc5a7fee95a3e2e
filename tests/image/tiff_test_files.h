// Hand-made TIFF files for the reader and writer tests: pages with raw
// (uncompressed) strips, any tags, either byte order, built byte by byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kit/frame_fixture.h"
#include "kit/handle_pages.h"
#include "kit/naive_page.h"

namespace qz::test {

struct TiffTag {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  std::vector<uint8_t> value;  // the value's bytes in the file's byte order
};

struct TiffPage {
  std::vector<TiffTag> tags;                // written in this order
  std::vector<std::vector<uint8_t>> strips; // StripOffsets / StripByteCounts added
  bool add_strip_tags = true;
};

class TiffMaker {
 public:
  explicit TiffMaker(bool big_endian = false) : big_(big_endian) {}
  bool big() const { return big_; }

  // Value encoders in this file's byte order.
  TiffTag shorts(uint16_t tag, std::vector<uint32_t> values) const;
  TiffTag longs(uint16_t tag, std::vector<uint32_t> values) const;
  TiffTag rational(uint16_t tag, uint32_t numerator, uint32_t denominator) const;
  TiffTag ascii(uint16_t tag, const std::string& text) const;

  // A bitonal page with raw strips of rows_per_strip rows (0: one strip):
  // width, length, compression 1, photometric 0 (1 bits black), fill order
  // 1, resolution 300 dpi, plus the extra tags.
  TiffPage raw_page(const NaivePage& page, uint32_t rows_per_strip = 0,
                    std::vector<TiffTag> extra = {}) const;

  // The file: pages chained in order. Directory i's offset is recorded.
  std::vector<uint8_t> build(const std::vector<TiffPage>& pages);
  uint32_t directory_offset(size_t page) const { return directories_.at(page); }
  // Offset of the 12-byte entry of a tag in page's directory (0 if none).
  uint32_t entry_offset(const std::vector<uint8_t>& file, size_t page, uint16_t tag) const;

  void put16(std::vector<uint8_t>& b, size_t at, uint32_t v) const;
  void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) const;
  uint32_t get16(const std::vector<uint8_t>& b, size_t at) const;
  uint32_t get32(const std::vector<uint8_t>& b, size_t at) const;

 private:
  bool big_;
  std::vector<uint32_t> directories_;
};

// Packed MSB-first rows of a page, 1 = black.
std::vector<uint8_t> packed_rows(const NaivePage& page, uint32_t first, uint32_t count);

std::vector<uint8_t> read_file(const std::string& path);
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);
// A fresh empty directory for a test's files.
std::string test_directory(const std::string& name);

// Fixture of the file tests: a fresh library and fresh file-layer state
// (hooks, preloaded chain, page cache, preload slots), and a directory of
// its own for the test's files.
class FileTest : public LibraryTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string path(const std::string& name) const { return dir + "/" + name; }
  std::string dir;
};

// A handle holding the page (file type 1, flags as given); page_of reads it
// back.
int16_t handle_of(const NaivePage& page, uint16_t flags = 4, uint16_t resolution = 300);

// Values of one directory entry of a TIFF file, read independently of the
// library (for checks of written files).
struct ParsedEntry {
  uint16_t tag, type;
  uint32_t count;
  std::vector<uint32_t> numbers;  // SHORT / LONG items, RATIONAL pairs
  std::string text;               // ASCII
};
struct ParsedDirectory {
  uint32_t offset = 0;
  uint32_t next = 0;
  std::vector<ParsedEntry> entries;
  const ParsedEntry* find(uint16_t tag) const;
};
// Every directory of the chain (at most 100).
std::vector<ParsedDirectory> parse_tiff(const std::vector<uint8_t>& file);

}  // namespace qz::test
