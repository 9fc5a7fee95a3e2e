// The display engine's reader table: each file type has one reader, and
// every reader opens a file of each type it lists (the seed files of the
// engine's fuzz target), selects its first page and decodes its rows.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "display/engine/detect.h"
#include "display/engine/frame.h"
#include "display/engine/readers.h"
#include "raster_writer.h"

namespace {

using qzd_test::Bytes;
using qzd_test::open_path;
using qzd_test::page_rows;
using qzd_test::write_temp;

TEST(ReaderTable, EachFileTypeHasOneReader) {
  std::set<int> types;
  std::set<std::string> names;
  for (const qzd::ReaderOps& r : qzd::readers()) {
    SCOPED_TRACE(r.name);
    EXPECT_TRUE(names.insert(r.name).second);
    EXPECT_NE(r.open, nullptr);
    ASSERT_NE(r.types[0], 0);
    for (int t : r.types) {
      if (t == 0) continue;
      EXPECT_GT(t, qzd::kFileUnknown);
      EXPECT_LE(t, qzd::kFileVector2);
      EXPECT_TRUE(types.insert(t).second) << t;
      EXPECT_EQ(qzd::reader_of(t), &r) << t;
    }
  }
  // Every detected type but these has a reader.
  for (int t : {qzd::kFileUnknown, qzd::kFileNoReader, qzd::kFileVector1, qzd::kFileVector2}) {
    EXPECT_EQ(qzd::reader_of(t), nullptr) << t;
    EXPECT_EQ(types.count(t), 0u) << t;
  }
  const size_t detected = qzd::kFileVector2 - qzd::kFileUnknown + 1;
  EXPECT_EQ(types.size(), detected - 4);
  EXPECT_EQ(qzd::reader_of(0), nullptr);
}

// A file no reader recognises is refused with the code of an unknown header.
TEST(ReaderTable, AFileOfNoReadersTypeIsRefused) {
  struct Case {
    std::vector<uint8_t> bytes;
    int code;
  };
  const Case cases[] = {
      {{'%', 'P', 'S'}, qzd::kUnknownHeader},  // nothing recognised
  };
  for (const Case& c : cases) {
    qzd::Handle h = 0;
    EXPECT_EQ(qzd::open_image_memory(c.bytes.data(), int64_t(c.bytes.size()), &h, nullptr), c.code);
    EXPECT_EQ(h, 0);
  }
}

TEST(ReaderTable, EveryReaderOpensAFileOfEachTypeItLists) {
  const std::filesystem::path seeds =
      std::filesystem::path(QZ_SOURCE_DIR) / "fuzz/seeds/display_rows_fuzz";
  const size_t live = qzd::live_blocks();
  std::map<int, std::string> opened;  // detected type -> a file that opened and decoded
  // The seed files, and each GIF89a seed again as GIF87a (no seed is one).
  std::vector<std::pair<std::string, Bytes>> files;
  for (const auto& entry : std::filesystem::directory_iterator(seeds)) {
    std::ifstream in(entry.path(), std::ios::binary);
    files.emplace_back(entry.path().filename().string(),
                       Bytes((std::istreambuf_iterator<char>(in)), {}));
    const Bytes& bytes = files.back().second;
    if (bytes.size() > 6 && std::string(bytes.begin(), bytes.begin() + 6) == "GIF89a") {
      Bytes older = bytes;
      older[4] = '7';
      files.emplace_back("87-" + files.back().first, older);
    }
  }
  for (const auto& [name, bytes] : files) {
    if (bytes.empty() || bytes.size() > 200000) continue;
    const std::string path = write_temp(name, bytes);
    qzd::Context cx = qzd::begin_call();
    int type = 0;
    if (qzd::detect_file_type(cx, path.c_str(), uint32_t(path.size()), &type) != 0 ||
        opened.count(type)) {
      std::remove(path.c_str());
      continue;
    }
    // A reader with a page select of its own selects the first page;
    // then the rows of the page decode.
    const qzd::ReaderOps* reader = qzd::reader_of(type);
    qzd::Handle h = 0;
    if (reader && open_path(path, &h) == 0) {
      int code = reader->select_page ? qzd::select_file_page(h, 0) : 0;
      if (code == 0) {
        const Bytes rows = page_rows(h, &code);
        if (code == 0 && !rows.empty()) opened[type] = name;
      }
      qzd::free_image(h);
    }
    std::remove(path.c_str());
  }
  for (const qzd::ReaderOps& r : qzd::readers()) {
    for (int t : r.types) {
      if (t == 0) continue;
      EXPECT_TRUE(opened.count(t)) << r.name << " type " << t << " opened no seed file";
    }
  }
  EXPECT_EQ(qzd::live_blocks(), live);
}

}  // namespace
