// ConvertTable through the shared library: -1 always, the code telling the
// table's kind, and the file left byte for byte as it was.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qz40m32.h"

namespace {

std::string scratch(const char* tag) {
  // The process id in the name keeps test processes running at once off each other's file.
  return (std::filesystem::temp_directory_path() /
          (std::string("qz_convert_") + tag + "_" + std::to_string(getpid()) + ".tbl"))
      .string();
}

std::vector<char> bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const std::string& path, const std::vector<char>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Lays out a 176-byte header, with the magic at 0 and the count and entry size little-endian at 6
// and 8, then count entries of entry_size + 10 bytes. For 4 and 6 that is 176 + 4 * 16 = 240
// bytes.
std::vector<char> table(const char* magic, int16_t count, int16_t entry_size) {
  std::vector<char> b(176, 0);
  std::memcpy(b.data(), magic, 4);
  b[6] = static_cast<char>(count & 0xFF);
  b[7] = static_cast<char>((count >> 8) & 0xFF);
  b[8] = static_cast<char>(entry_size & 0xFF);
  b[9] = static_cast<char>((entry_size >> 8) & 0xFF);
  // A negative count gives a negative bound, -2 * 12 = -24, so such a table is the header alone.
  // The running value makes a moved or altered byte show.
  for (int i = 0; i < count * (entry_size + 10); ++i) b.push_back(static_cast<char>(i * 7));
  return b;
}

TEST(ConvertTableApi, ReturnsMinusOneAndLeavesEveryTableAsItWas) {
  struct Case {
    const char* what;
    std::vector<char> bytes;
    int16_t error;
  } cases[] = {
      {"BLB2 table", table("BLB2", 4, 6), 4003},
      {"BLOB table", table("BLOB", 3, 2), 4020},
      {"BLOB table with a negative count", table("BLOB", -2, 2), 4020},
      {"store file", table("BLB3", 1, 1), 4003},
      {"empty file", {}, 4003},
  };
  for (const Case& c : cases) {
    const std::string path = scratch("table");
    write_bytes(path, c.bytes);
    EXPECT_EQ(ConvertTable(path.c_str(), 0), -1) << c.what;
    EXPECT_EQ(TbError(), c.error) << c.what;
    // The file is read back from disk and compared whole, so a rewrite of the same length is
    // noticed as well.
    EXPECT_EQ(bytes_of(path), c.bytes) << c.what;
    std::remove(path.c_str());
  }
  EXPECT_EQ(ConvertTable("/nonexistent-dir/t.tbl", 0), -1);
  EXPECT_EQ(TbError(), 4003);
  EXPECT_EQ(ConvertTable(nullptr, 0xFFFFFFFFu), -1);
  EXPECT_EQ(TbError(), 4003);
}

}  // namespace
