// The table store: paths, typed values, fallbacks and defaults, listings,
// moves and renames, its codes, and the faults it must not have (duplicate
// names, reads past the recorded size, strings without NUL, typed writes
// onto other kinds, unchecked reads and writes, damaged files).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "forms/store_kit.h"
#include "lib/forms/store/table_store.h"

namespace qz::test {
namespace {

std::vector<std::string> names_of(const NameList& list) {
  std::vector<std::string> v;
  for (int32_t i = 0; i < list.count(); ++i) v.emplace_back(list[i].c_str());
  return v;
}

// A store whose fallback chain goes /Forms/F/... -> /Defaults/... and
// whose long default is 77 for any name ending in "Seven".
class FallbackStore : public TableStore {
 public:
  int created = 0;
  void OnFileCreated() override { ++created; }
  void NextFallbackPath(const GrowString& path, GrowString& next) override {
    std::string p = path.c_str();
    if (p.rfind("/Forms/F/", 0) == 0) {
      next.assign_text(("/Defaults/" + p.substr(9)).c_str());
    } else {
      next.assign_text("");
    }
  }
  int32_t DefaultLong(const GrowString& path, int32_t* value) override {
    std::string p = path.c_str();
    if (p.size() >= 6 && p.compare(p.size() - 6, 6, "Seven/") == 0) {
      *value = 77;
      return 1;
    }
    return 0;
  }
  int32_t DefaultStringBuffer(const GrowString&, char* buffer, int32_t length) override {
    std::snprintf(buffer, static_cast<size_t>(length), "dflt");
    return 1;
  }
};

class Store : public ::testing::Test {
 protected:
  ScratchFile file{"store"};
  TableStore store;
  void SetUp() override { store.OpenStore(file.c(), 1); }
};

TEST_F(Store, WriteCreatesMissingDirectoriesAndTheValue) {
  store.Write("/A/B/C", 5);
  EXPECT_EQ(store.ValueExists("/A/B/C"), 1);
  EXPECT_EQ(store.DirectoryExists("/A/B/C"), 0);
  EXPECT_EQ(store.DirectoryExists("/A/B"), 1);
  EXPECT_EQ(store.Read("/A/B/C"), 5);
  int32_t size = 0;
  store.engine().lookup("/A/B", nullptr, &size, nullptr);
  EXPECT_EQ(size, 56);  // made with one slot, which C took
  EXPECT_EQ(store.GetProperty(kStoreMode), 1);
  EXPECT_EQ(store.GetProperty(kStoreOpenFlag), 1);
  EXPECT_EQ(store.GetProperty(kStoreTraceLevel), 0);
  store.CloseStore();
  EXPECT_EQ(store.GetProperty(kStoreOpenFlag), 0);
  store.CloseStore();  // closing a closed store does nothing
}

TEST_F(Store, PathsResolveAgainstTheCurrentDirectory) {
  struct Case {
    const char* current;  // set through property 21 first ("" keeps "/")
    const char* path;
    const char* resolved;
  } cases[] = {
      {"", "/A/../../X", "/X/"},
      {"", "/A/./B", "/A/B/"},
      {"", "X", "/X/"},
      {"/TBX", "Forms/A", "/TBX/Forms/A/"},
      {"/TBX/", "../Y", "/Y/"},
      {"/TBX/Forms", "A/X", "/TBX/Forms/A/X/"},
  };
  for (const Case& c : cases) {
    store.SetProperty(kStoreCurrentDir, "/");
    if (*c.current) store.SetProperty(kStoreCurrentDir, c.current);
    EXPECT_STREQ(store.Resolve(c.path).c_str(), c.resolved) << c.current << " + " << c.path;
  }
  EXPECT_EQ(code_of([&] { store.Resolve("/../X"); }), 4408);

  // Relative names after property 21.
  store.SetProperty(kStoreCurrentDir, "/");
  store.CreateDirectory("/TBX", 1);
  store.SetProperty(kStoreCurrentDir, "/TBX/");
  store.SetProperty(kStoreCurrentDir, "Forms/A");
  EXPECT_STREQ(store.current_directory().c_str(), "/TBX/Forms/A/");
  store.Write("X", 3);
  EXPECT_EQ(store.Read("/TBX/Forms/A/X"), 3);
}

TEST_F(Store, StringsAndBlobsRoundTrip) {
  store.Write("/s", "a longer string");
  store.Write("/s", "short");
  GrowString text(kTextGrowStep);
  store.Read("/s", text);
  // The longer recorded size stays: the new string, its NUL, the old rest.
  EXPECT_EQ(text.length(), 16);
  EXPECT_STREQ(text.c_str(), "short");
  EXPECT_EQ(std::string(text.data(), 16), std::string("short\0er string\0", 16));

  GrowString blob(kTextGrowStep);
  blob.AssignBytes("0123456789", 10);
  store.WriteBytes("/b", blob);
  blob.AssignBytes("abc", 3);
  store.WriteBytes("/b", blob);  // exactly the array, not the old tail
  GrowString back(kTextGrowStep);
  store.ReadBytes("/b", back);
  EXPECT_EQ(back.length(), 3);
  EXPECT_EQ(std::string(back.data(), 3), "abc");
  blob.SetLength(0);
  store.WriteBytes("/b", blob);
  store.ReadBytes("/b", back);
  EXPECT_EQ(back.length(), 0);
  EXPECT_EQ(store.ValueProperty(kValueKind, "/b"), '4');
  EXPECT_EQ(store.ValueProperty(kValueKind, "/s"), '3');

  char out[8];
  std::memset(out, '#', sizeof out);
  EXPECT_EQ(store.Read("/b", out, 0, 8), 0);
  EXPECT_EQ(out[0], '#');
}

TEST_F(Store, StringIntoACallerBufferIsCutAndTerminated) {
  store.Write("/opt", "QZ_MAG=2 QZ_HREG=1");
  struct Case {
    int32_t length;
    const char* expected;
  } cases[] = {{64, "QZ_MAG=2 QZ_HREG=1"}, {19, "QZ_MAG=2 QZ_HREG=1"}, {9, "QZ_MAG=2"}, {1, ""}};
  for (const Case& c : cases) {
    char buffer[80];
    std::memset(buffer, '#', sizeof buffer);
    store.Read("/opt", buffer, c.length);
    EXPECT_STREQ(buffer, c.expected) << c.length;
    EXPECT_EQ(buffer[c.length], '#') << c.length;  // nothing past the buffer's size
    EXPECT_EQ(buffer[std::strlen(c.expected) + 1], '#') << c.length;  // only the text and its NUL
  }
  // A shorter string over a longer one reads as the shorter one.
  store.Write("/opt", "A=1");
  char buffer[64];
  store.Read("/opt", buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "A=1");
}

TEST_F(Store, ListingsAreSortedByBytes) {
  for (const char* n : {"B", "a", "A"}) store.Write((std::string("/L/") + n).c_str(), 1);
  for (const char* n : {"d2", "D1", "d1"}) store.CreateDirectory((std::string("/L/") + n).c_str(), 1);
  NameList values, dirs;
  store.ListValuesInDirectory("/L", values);
  store.ListDirectoriesInDirectory("/L", dirs);
  EXPECT_EQ(names_of(values), (std::vector<std::string>{"A", "B", "a"}));
  EXPECT_EQ(names_of(dirs), (std::vector<std::string>{"D1", "d1", "d2"}));
  NameList none;
  store.ListValuesInDirectory("/missing", none);
  EXPECT_EQ(none.count(), 0);

  GrowString name(kTextGrowStep);
  store.CreateDirectory("/M/Mark00000", 1);
  store.CreateDirectory("/M/Mark00001", 1);
  store.UniqueDirectoryName("/M", "Mark", "", name);
  EXPECT_STREQ(name.c_str(), "Mark00002");
  store.UniqueDirectoryName("/M", "Mark", ".x", name);
  EXPECT_STREQ(name.c_str(), "Mark00000.x");
}

TEST_F(Store, MovesAndRenames) {
  store.Write("/S/long", 12);
  store.Write("/S/str", "text");
  GrowString blob(kTextGrowStep);
  blob.AssignBytes("\x01\x02\x03", 3);
  store.WriteBytes("/S/sub/blob", blob);
  store.MoveValue("/S/long", "/S/long");  // onto itself: nothing
  EXPECT_EQ(store.Read("/S/long"), 12);
  store.MoveDirectory("/S", "/T/U");
  EXPECT_EQ(store.DirectoryExists("/S"), 0);
  EXPECT_EQ(store.Read("/T/U/long"), 12);
  GrowString text(kTextGrowStep);
  store.Read("/T/U/str", text);
  EXPECT_STREQ(text.c_str(), "text");
  GrowString back(kTextGrowStep);
  store.ReadBytes("/T/U/sub/blob", back);
  EXPECT_EQ(std::string(back.data(), 3), "\x01\x02\x03");

  // A longer BLOB at the destination is replaced exactly.
  blob.AssignBytes("0123456789", 10);
  store.WriteBytes("/V/blob", blob);
  store.MoveValue("/T/U/sub/blob", "/V/blob");
  store.ReadBytes("/V/blob", back);
  EXPECT_EQ(back.length(), 3);

  EXPECT_EQ(store.RenameDirectory("/T/U", "/ignored/W"), 0);
  EXPECT_EQ(store.Read("/T/W/long"), 12);
  store.Write("/T/X", 1);
  EXPECT_EQ(store.RenameDirectory("/T/X", "/T/W"), -1);  // W is used
  EXPECT_EQ(store.Read("/T/X"), 1);
  EXPECT_EQ(store.RenameDirectory("/T/missing", "/T/Y"), 0);

  // Into its own subtree: refused, nothing moved.
  EXPECT_EQ(code_of([&] { store.MoveDirectory("/T", "/T/W/deeper"); }), 4103);
  EXPECT_EQ(store.Read("/T/W/long"), 12);
  EXPECT_EQ(store.DirectoryExists("/T/W/deeper"), 0);
}

TEST_F(Store, DeleteDirectoryRemovesTheTreeAndFreesItsBlocks) {
  store.Write("/keep", 1);
  const int32_t ranges = store.engine().free_ranges();
  store.Write("/D/a", 1);
  store.Write("/D/b", "bee");
  store.Write("/D/E/c", "sea");
  store.DeleteDirectory("/D");
  EXPECT_EQ(store.DirectoryExists("/D"), 0);
  EXPECT_EQ(store.engine().free_ranges(), ranges);
  store.DeleteDirectory("/D");  // missing: nothing
  store.DeleteDirectory("/");
  EXPECT_EQ(store.ValueExists("/keep"), 0);
  store.Write("/again", 2);
  EXPECT_EQ(store.Read("/again"), 2);
}

TEST(StoreFallback, ReadsFollowTheChainThenTheDefault) {
  ScratchFile file("fallback");
  FallbackStore store;
  store.OpenStore(file.c(), 1);
  EXPECT_EQ(store.created, 1);
  store.Write("/Defaults/Growth", 4);
  store.Write("/Defaults/Name", "default name");
  EXPECT_EQ(store.Read("/Forms/F/Growth"), 4);
  store.Write("/Forms/F/Growth", 6);
  EXPECT_EQ(store.Read("/Forms/F/Growth"), 6);
  EXPECT_EQ(store.Read("/Forms/F/Seven"), 77);
  EXPECT_EQ(code_of([&] { store.Read("/Forms/F/Eight"); }), 4103);
  GrowString text(kTextGrowStep);
  store.Read("/Forms/F/Name", text);
  EXPECT_STREQ(text.c_str(), "default name");
  char buffer[16];
  store.Read("/Forms/F/Nothing", buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "dflt");
  store.CloseStore();
  FallbackStore again;
  again.OpenStore(file.c(), 0);
  EXPECT_EQ(again.created, 0);
  EXPECT_EQ(again.Read("/Forms/F/Growth"), 6);
  TableStore plain;
  plain.OpenStore(file.c(), 0);
  EXPECT_EQ(code_of([&] { plain.Read("/Forms/F/Name", text); }), 4103);
}

// Duplicate names: a value and a directory of one name would make the
// value unreadable and writes land in the wrong slot.
TEST_F(Store, NamesInUseAreRefused) {
  store.Write("/A/B", 5);
  EXPECT_EQ(code_of([&] { store.Write("/A/B/C", 1); }), 4103);
  EXPECT_EQ(store.Read("/A/B"), 5);
  EXPECT_EQ(code_of([&] { store.CreateDirectoryEntry("/A/B", 1); }), 4103);
  EXPECT_EQ(code_of([&] { store.CreateValueOfKind("/A/B", '3'); }), 4103);
  store.Write("/A/D", 6);
  EXPECT_EQ(store.RenameDirectory("/A/D", "/A/B"), -1);
  EXPECT_EQ(store.RenameDirectory("/A/D", "/"), -1);  // no name
  EXPECT_EQ(store.Read("/A/B"), 5);
  EXPECT_EQ(store.Read("/A/D"), 6);
  NameList values;
  store.ListValuesInDirectory("/A", values);
  EXPECT_EQ(names_of(values), (std::vector<std::string>{"B", "D"}));
}

// A typed write onto a value of another kind changes nothing, and a move
// onto one keeps its source.
TEST_F(Store, WritesOntoAnotherKindRaise4414) {
  store.Write("/s", "text");
  store.Write("/l", 3);
  EXPECT_EQ(code_of([&] { store.Write("/s", 1); }), 4414);
  EXPECT_EQ(code_of([&] { store.Write("/l", "x"); }), 4414);
  EXPECT_EQ(code_of([&] { store.Write("/l", "xyz", 0, 3); }), 4414);
  GrowString bytes(kTextGrowStep);
  bytes.AssignBytes("zz", 2);
  EXPECT_EQ(code_of([&] { store.WriteBytes("/l", bytes); }), 4414);
  EXPECT_EQ(store.Read("/l"), 3);
  GrowString text(kTextGrowStep);
  store.Read("/s", text);
  EXPECT_STREQ(text.c_str(), "text");
  EXPECT_EQ(code_of([&] { store.MoveValue("/l", "/s"); }), 4414);
  EXPECT_EQ(store.Read("/l"), 3);
  store.Write("/dir/x", 1);
  EXPECT_EQ(code_of([&] { store.MoveValue("/l", "/dir"); }), 4103);
  EXPECT_EQ(store.Read("/l"), 3);
}

TEST(StoreCodes, EachFailureHasItsCode) {
  ScratchFile file("codes");
  ScratchFile missing("missing");
  ScratchFile foreign("foreign");
  put_file_bytes(foreign.str(), std::vector<uint8_t>(2000, 'z'));
  TableStore store;
  store.OpenStore(file.c(), 1);
  store.Write("/s", "text");
  store.Write("/l", 1);
  struct Case {
    const char* what;
    std::function<void()> call;
    int32_t code;
  } cases[] = {
      {"negative size", [&] { GrowString t(kTextGrowStep); t.SetLength(-1); }, 4100},
      {"second OpenStore", [&] { store.OpenStore(file.c(), 1); }, 4102},
      {"read-only open of a missing file", [&] { TableStore s; s.OpenStore(missing.c(), 0); }, 4102},
      {"missing long without default", [&] { store.Read("/none"); }, 4103},
      {"unknown store property", [&] { store.GetProperty(77); }, 4103},
      {"unknown value property", [&] { store.ValueProperty(405, "/s"); }, 4103},
      {"file that cannot be created", [&] { TableStore s; s.OpenStore("/nonexistent-dir/x.tbl", 1); }, 4400},
      {"path above the root", [&] { store.Write("/../x", 1); }, 4408},
      {"handle on a missing value", [&] { store.OpenValue("/none", 0); }, 4411},
      {"handle on a directory", [&] { store.OpenValue("/", 0); }, 4411},
      {"DeleteValue of a missing value", [&] { store.DeleteValue("/none"); }, 4413},
      {"CreateValue of kind '5'", [&] { store.CreateValue("/new", '5'); }, 4414},
      {"long over a string", [&] { store.Write("/s", 2); }, 4414},
      {"not a store file", [&] { TableStore s; s.OpenStore(foreign.c(), 1); }, 4415},
  };
  for (const Case& c : cases) EXPECT_EQ(code_of(c.call), c.code) << c.what;
  EXPECT_EQ(store.ValueExists("/new"), 0);
  EXPECT_FALSE(std::ifstream(missing.str()).good());  // a read-only open creates nothing
}

// Reads and writes are checked: a file that gives fewer bytes, takes fewer
// or fails to close raises instead of losing data silently. Writes are
// taken at the commit (CloseStore): one the file refuses raises there and
// leaves the file as it was.
TEST(StoreCodes, FailedReadsWritesAndClosesRaise) {
  ScratchFile file("io");
  {
    TableStore store;
    store.OpenStore(file.c(), 1);
    store.Write("/s", "a string of some length");
  }
  FaultyLayer layer;
  LayerScope scope(&layer);
  {
    layer.short_reads = true;
    TableStore store;
    EXPECT_EQ(code_of([&] { store.OpenStore(file.c(), 0); }), 4415);
    layer.short_reads = false;
    store.OpenStore(file.c(), 1);
    layer.short_reads = true;
    GrowString text(kTextGrowStep);
    EXPECT_EQ(code_of([&] { store.Read("/s", text); }), 4412);
    layer.short_reads = false;
    store.Write("/t", 1);
    store.Write("/s", "changed");
    store.Read("/s", text);
    EXPECT_STREQ(text.c_str(), "changed");  // the session sees its own writes
    // Cut in the journal's header, in its record, in the store's block.
    for (int64_t budget : {int64_t{0}, int64_t{40}, int64_t{560}}) {
      layer.write_budget = budget;
      EXPECT_EQ(code_of([&] { store.CloseStore(); }), 4400) << budget;
      EXPECT_EQ(store.GetProperty(kStoreOpenFlag), 0);
      layer.write_budget = -1;
      store.OpenStore(file.c(), 1);
      store.Read("/s", text);
      EXPECT_STREQ(text.c_str(), "a string of some length") << budget;
      EXPECT_EQ(store.ValueExists("/t"), 0) << budget;
      store.Write("/s", "changed");
    }
    layer.failing_close = true;
    EXPECT_EQ(code_of([&] { store.CloseStore(); }), 4400);
    EXPECT_EQ(store.GetProperty(kStoreOpenFlag), 0);
    layer.failing_close = false;
  }
  EXPECT_FALSE(std::ifstream(store_journal_name(file.c())).good());
  {
    // A store destroyed by a failure (an exception unwinding) undoes its
    // writes.
    EXPECT_EQ(code_of([&] {
                TableStore store;
                store.OpenStore(file.c(), 1);
                store.Write("/u", 3);
                raise_error(4103);
              }),
              4103);
    TableStore store;
    store.OpenStore(file.c(), 0);
    EXPECT_EQ(store.ValueExists("/u"), 0);
  }
  // A file that exists but does not open for writing is not replaced by a
  // new one.
  const std::vector<uint8_t> before = file_bytes(file.str());
  layer.refuse_read_write = true;
  TableStore store;
  EXPECT_EQ(code_of([&] { store.OpenStore(file.c(), 1); }), 4400);
  EXPECT_EQ(file_bytes(file.str()), before);
  layer.refuse_read_write = false;
}

TEST(StoreCodes, DamageRaises4415) {
  ScratchFile file("damaged");
  {
    TableStore store;
    store.OpenStore(file.c(), 1);
    store.Write("/A/s", "text");
    store.Write("/A/l", 4);
  }
  // The run of /A's table marked freed.
  const uint32_t root = read32(file.str(), 12);
  const uint32_t a_table = read32(file.str(), root * 512u + 12 + 8);
  std::vector<uint8_t> bytes = file_bytes(file.str());
  std::memcpy(&bytes[a_table * 512u], "DEAD", 4);
  put_file_bytes(file.str(), bytes);
  TableStore store;
  store.OpenStore(file.c(), 1);
  GrowString text(kTextGrowStep);
  NameList names;
  EXPECT_EQ(code_of([&] { store.Read("/A/s", text); }), 4415);
  EXPECT_EQ(code_of([&] { store.Read("/A/l"); }), 4415);
  EXPECT_EQ(code_of([&] { store.ListValuesInDirectory("/A", names); }), 4415);
  EXPECT_EQ(code_of([&] { store.Write("/A/n", 1); }), 4415);
  EXPECT_EQ(code_of([&] { store.DeleteDirectory("/A"); }), 4415);
  EXPECT_EQ(store.DirectoryExists("/A"), 1);
}

// A free range that begins far past the file's end would have the next
// write land gigabytes out, leaving a hole later reads take for data.
TEST(StoreCodes, AFreeRangeFarPastTheEndIsDamageNotAHole) {
  ScratchFile file("far_range");
  {
    TableStore store;
    store.OpenStore(file.c(), 1);
    store.Write("/A/l", 4);
  }
  std::vector<uint8_t> bytes = file_bytes(file.str());
  const uint32_t free_block = read32(file.str(), 4);
  const uint32_t ranges = read32(file.str(), 8);
  ASSERT_GE(ranges, 1u);
  uint8_t* last = &bytes[free_block * 512u + 12 + (ranges - 1) * 12];
  put_le32(last + 4, uint32_t{1} << 22);  // 2 GiB out
  put_le32(last + 8, 1000);
  put_file_bytes(file.str(), bytes);
  {
    TableStore store;
    store.OpenStore(file.c(), 1);
    EXPECT_EQ(code_of([&] { store.Write("/B/n", 1); }), 4415);
    EXPECT_EQ(store.Read("/A/l"), 4);
  }
  EXPECT_EQ(file_bytes(file.str()), bytes);
}

TEST_F(Store, LoopingTreesAreRefusedBeforeAnythingChanges) {
  store.Write("/A/x", 1);
  store.Write("/B", 2);
  TableFile& t = store.engine();
  // /A's table made the root's own: /A/A/A/... never ends.
  ASSERT_EQ(t.set_entry("/A", t.root_block(), t.root_slots() * 56, 0), 0);
  EXPECT_EQ(code_of([&] { store.DeleteDirectory("/A"); }), 4415);
  EXPECT_EQ(code_of([&] { store.MoveDirectory("/A", "/C"); }), 4415);
  EXPECT_EQ(code_of([&] { store.DeleteDirectory("/"); }), 4415);
  EXPECT_EQ(store.Read("/B"), 2);
  EXPECT_EQ(store.DirectoryExists("/C"), 0);
  // The dump of the damaged store fails before its file is touched.
  ScratchFile out("dump_loop");
  put_file_bytes(out.str(), {'k', 'e', 'p', 't', '\n'});
  EXPECT_EQ(code_of([&] { store.Dump(out.c(), 1); }), 4415);
  EXPECT_EQ(file_bytes(out.str()), (std::vector<uint8_t>{'k', 'e', 'p', 't', '\n'}));
}

// A dump replaces its file whole or not at all: a write that fails (here
// a limit of file size) leaves the older file byte for byte and no
// temporary beside it; a link is written through.
TEST_F(Store, ADumpThatCannotBeWrittenLeavesTheOlderFile) {
  for (int i = 0; i < 200; ++i) store.Write(("/A/value" + std::to_string(i)).c_str(), i);
  ScratchDir dir("dump_whole");
  const std::string out = dir.str() + "/dump.txt";
  const std::vector<uint8_t> older(100, 'o');
  put_file_bytes(out, older);
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 1000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  store.Dump(out.c_str(), 1);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(file_bytes(out), older);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.str()), {}), 1);

  const std::string link = dir.str() + "/link.txt";
  std::filesystem::create_symlink("dump.txt", link);
  store.Dump(link.c_str(), 0);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  const std::vector<uint8_t> dumped = file_bytes(out);
  const std::string text(dumped.begin(), dumped.end());
  EXPECT_NE(text.find("    /A\n        Contains 200 values\n"), std::string::npos) << text;

  // A link that leads nowhere yet stays a link: the dump is made where it
  // leads.
  const std::string dangling = dir.str() + "/dangling.txt";
  std::filesystem::create_symlink("made.txt", dangling);
  store.Dump(dangling.c_str(), 0);
  EXPECT_TRUE(std::filesystem::is_symlink(dangling));
  EXPECT_EQ(file_bytes(dir.str() + "/made.txt"), dumped);
}

TEST_F(Store, DumpWritesTheTree) {
  store.Write("/A/x", 1);
  store.Write("/A/y", "t");
  store.Write("/A/B/z", 2);
  ScratchFile out("dump");
  store.Dump(out.c(), 1);
  std::ifstream in(out.str());
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(),
            "Beginning dump of structure of table file\n"
            "    /\n"
            "    /A\n"
            "        x\n"
            "        y\n"
            "    /A/B\n"
            "        z\n"
            "Dump complete\n");
  store.Dump(out.c(), 0);
  std::ifstream in2(out.str());
  std::stringstream counts;
  counts << in2.rdbuf();
  EXPECT_NE(counts.str().find("    /A\n        Contains 2 values\n"), std::string::npos);
}

}  // namespace
}  // namespace qz::test
