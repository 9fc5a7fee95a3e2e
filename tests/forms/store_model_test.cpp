// Random sequences of writes, renames, moves and deletes on a store and on
// an in-memory tree, with the store closed and reopened between runs: every
// listing and value must agree, and the file's blocks must add up (the
// free list sorted, disjoint and exactly the blocks not in use).
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "forms/store_checker.h"
#include "forms/store_kit.h"
#include "lib/forms/store/table_store.h"

namespace qz::test {
namespace {

// Names carry their kind in the first letter (d directory, l long,
// s string, b BLOB), so that kinds never meet at one path.
struct Node {
  char kind = 'd';
  int32_t number = 0;
  std::string bytes;  // a string without its NUL, or a BLOB
  std::map<std::string, Node> children;
};

class Model {
 public:
  Node root;

  // The directory at parts (created when make is set), or null.
  Node* dir(const std::vector<std::string>& parts, size_t count, bool make) {
    Node* at = &root;
    for (size_t i = 0; i < count; ++i) {
      auto it = at->children.find(parts[i]);
      if (it == at->children.end()) {
        if (!make) return nullptr;
        it = at->children.emplace(parts[i], Node{}).first;
      }
      at = &it->second;
    }
    return at;
  }
};

std::vector<std::string> split(const std::string& path) {
  std::vector<std::string> parts;
  size_t i = 1;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    if (j > i) parts.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

void expect_same(TableStore& store, const Node& node, const std::string& path, const std::string& where) {
  NameList values, dirs;
  store.ListValuesInDirectory(path.c_str(), values);
  store.ListDirectoriesInDirectory(path.c_str(), dirs);
  std::vector<std::string> want_values, want_dirs, got_values, got_dirs;
  for (const auto& [name, child] : node.children) (child.kind == 'd' ? want_dirs : want_values).push_back(name);
  for (int32_t i = 0; i < values.count(); ++i) got_values.emplace_back(values[i].c_str());
  for (int32_t i = 0; i < dirs.count(); ++i) got_dirs.emplace_back(dirs[i].c_str());
  ASSERT_EQ(got_values, want_values) << where << " values of " << path;
  ASSERT_EQ(got_dirs, want_dirs) << where << " directories of " << path;
  for (const auto& [name, child] : node.children) {
    const std::string full = (path == "/" ? "/" : path + "/") + name;
    if (child.kind == 'd') {
      expect_same(store, child, full, where);
    } else if (child.kind == 'l') {
      ASSERT_EQ(store.Read(full.c_str()), child.number) << where << " " << full;
    } else if (child.kind == 's') {
      GrowString text(kTextGrowStep);
      store.Read(full.c_str(), text);
      ASSERT_EQ(std::string(text.c_str()), child.bytes) << where << " " << full;
    } else {
      GrowString bytes(kTextGrowStep);
      store.ReadBytes(full.c_str(), bytes);
      ASSERT_EQ(std::string(bytes.data() ? bytes.data() : "", static_cast<size_t>(bytes.length())), child.bytes)
          << where << " " << full;
    }
  }
}

class Runner {
 public:
  Runner(uint32_t seed, const std::string& file) : rng_(seed), file_(file) {}

  std::string dir_path() {
    std::string p;
    const int depth = pick(0, 3);
    for (int i = 0; i < depth; ++i) p += "/d" + std::to_string(pick(0, 3));
    return p;
  }
  std::string value_path(char kind) { return dir_path() + "/" + kind + std::to_string(pick(0, 4)); }
  std::string text() {
    std::string s(static_cast<size_t>(pick(0, 2) == 0 ? pick(0, 12) : pick(400, 1300)), 'x');
    for (char& c : s) c = static_cast<char>('a' + pick(0, 25));
    return s;
  }

  void step(TableStore& store, const std::string& where) {
    const int op = pick(0, 11);
    const char kinds[] = {'l', 's', 'b'};
    const char kind = kinds[pick(0, 2)];
    if (op <= 3) {  // write
      const std::string path = value_path(kind);
      const std::vector<std::string> parts = split(path);
      Node& parent = *model_.dir(parts, parts.size() - 1, true);
      Node& v = parent.children[parts.back()];
      v.kind = kind;
      if (kind == 'l') {
        v.number = static_cast<int32_t>(rng_());
        store.Write(path.c_str(), v.number);
      } else if (kind == 's') {
        std::string t = text();
        v.bytes = t;
        store.Write(path.c_str(), t.c_str());
      } else {
        std::string t = text();
        for (char& c : t) c = static_cast<char>(c ^ (pick(0, 1) ? 0x80 : 0));
        v.bytes = t;
        GrowString bytes(kTextGrowStep);
        bytes.AssignBytes(t.data(), static_cast<int32_t>(t.size()));
        store.WriteBytes(path.c_str(), bytes);
      }
    } else if (op == 4) {  // delete a value
      const std::string path = value_path(kind);
      const std::vector<std::string> parts = split(path);
      Node* parent = model_.dir(parts, parts.size() - 1, false);
      const bool present = parent && parent->children.count(parts.back());
      if (present) {
        parent->children.erase(parts.back());
        store.DeleteValue(path.c_str());
      } else {
        ASSERT_EQ(code_of([&] { store.DeleteValue(path.c_str()); }), 4413) << where << " " << path;
      }
    } else if (op == 5) {  // delete a directory
      const std::string path = dir_path();
      const std::vector<std::string> parts = split(path);
      if (parts.empty()) {
        if (pick(0, 3) != 0) return;  // the root only now and then
        model_.root.children.clear();
      } else if (Node* parent = model_.dir(parts, parts.size() - 1, false)) {
        parent->children.erase(parts.back());
      }
      store.DeleteDirectory(path.c_str());
    } else if (op == 6 || op == 7) {  // rename in place
      const bool directory = op == 6;
      const std::string path = directory ? dir_path() : value_path(kind);
      const std::vector<std::string> parts = split(path);
      if (parts.empty()) return;
      const std::string new_name = directory ? "d" + std::to_string(pick(0, 3))
                                             : std::string(1, kind) + std::to_string(pick(0, 4));
      Node* parent = model_.dir(parts, parts.size() - 1, false);
      int expected = parent ? 0 : -1;  // a missing parent fails, a missing name does not
      if (parent && parent->children.count(parts.back()) && new_name != parts.back()) {
        if (parent->children.count(new_name)) {
          expected = -1;
        } else {
          Node moved = parent->children[parts.back()];
          parent->children.erase(parts.back());
          parent->children[new_name] = moved;
        }
      }
      ASSERT_EQ(store.RenameDirectory(path.c_str(), ("/elsewhere/" + new_name).c_str()), expected)
          << where << " rename " << path << " to " << new_name;
    } else if (op == 8 || op == 9) {  // move a value
      const std::string from = value_path(kind), to = value_path(kind);
      const std::vector<std::string> fp = split(from), tp = split(to);
      Node* fparent = model_.dir(fp, fp.size() - 1, false);
      if (from != to && (!fparent || !fparent->children.count(fp.back()))) {
        ASSERT_EQ(code_of([&] { store.MoveValue(from.c_str(), to.c_str()); }), 4411) << where;
        return;
      }
      if (from != to) {
        Node moved = fparent->children[fp.back()];
        Node& tparent = *model_.dir(tp, tp.size() - 1, true);
        Node& target = tparent.children[tp.back()];
        // A string moved onto a longer one keeps the text; the model keeps
        // only the text.
        target = moved;
        fparent = model_.dir(fp, fp.size() - 1, false);
        fparent->children.erase(fp.back());
      }
      store.MoveValue(from.c_str(), to.c_str());
    } else {  // move a directory
      const std::string from = dir_path(), to = dir_path();
      const std::vector<std::string> fp = split(from), tp = split(to);
      const bool prefix = (from + "/").rfind(to + "/", 0) == 0 || (to + "/").rfind(from + "/", 0) == 0;
      if (fp.empty() || tp.empty() || (prefix && from != to)) {
        if (!fp.empty() && tp.size() > fp.size() && prefix) {
          ASSERT_EQ(code_of([&] { store.MoveDirectory(from.c_str(), to.c_str()); }), 4103) << where;
        }
        return;
      }
      if (from == to) {
        store.MoveDirectory(from.c_str(), to.c_str());
        return;
      }
      Node* source = model_.dir(fp, fp.size(), false);
      Node copy = source ? *source : Node{};
      Node* target = model_.dir(tp, tp.size(), true);
      merge(*target, copy);
      if (source) model_.dir(fp, fp.size() - 1, false)->children.erase(fp.back());
      store.MoveDirectory(from.c_str(), to.c_str());
    }
  }

  static void merge(Node& into, const Node& from) {
    for (const auto& [name, child] : from.children) {
      if (child.kind == 'd') {
        Node& d = into.children[name];
        d.kind = 'd';
        merge(d, child);
      } else {
        into.children[name] = child;
      }
    }
  }

  void run(int rounds, int steps) {
    for (int round = 0; round < rounds; ++round) {
      {
        TableStore store;
        store.OpenStore(file_.c_str(), 1);
        for (int s = 0; s < steps; ++s) {
          const std::string where = "round " + std::to_string(round) + " step " + std::to_string(s);
          ASSERT_NO_FATAL_FAILURE(step(store, where));
        }
        ASSERT_NO_FATAL_FAILURE(expect_same(store, model_.root, "/", "open"));
        store.CloseStore();
      }
      TableStore reopened;
      reopened.OpenStore(file_.c_str(), 0);
      ASSERT_NO_FATAL_FAILURE(expect_same(reopened, model_.root, "/", "reopened " + std::to_string(round)));
      StoreChecker checker(file_);
      ASSERT_EQ(checker.check(), "") << "round " << round;
    }
  }

 private:
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }

  std::mt19937 rng_;
  std::string file_;
  Model model_;
};

TEST(StoreModel, RandomOperationsAgreeWithAnInMemoryTree) {
  for (uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
    ScratchFile file("model");
    Runner runner(seed, file.str());
    ASSERT_NO_FATAL_FAILURE(runner.run(8, 60)) << "seed " << seed;
  }
}

// The directory tables a session keeps (and updates as it writes) give the
// same files as reading every table from the file at each step: the same
// random operations with and without them leave the same bytes, round by
// round.
TEST(StoreModel, KeptTablesWriteTheSameBytesAsReadingEachTable) {
  struct ViewsOn {
    ~ViewsOn() { set_store_table_views(true); }
  } restore;
  for (uint32_t seed : {11u, 12u, 13u}) {
    ScratchFile with("views_on"), without("views_off");
    Runner on(seed, with.str()), off(seed, without.str());
    for (int round = 0; round < 4; ++round) {
      set_store_table_views(true);
      ASSERT_NO_FATAL_FAILURE(on.run(1, 80)) << "seed " << seed;
      set_store_table_views(false);
      ASSERT_NO_FATAL_FAILURE(off.run(1, 80)) << "seed " << seed;
      ASSERT_EQ(file_bytes(with.str()), file_bytes(without.str())) << "seed " << seed << " round " << round;
    }
  }
}

// Write sessions look directories up through a path index kept as they
// write, rename, move and delete; the same random operations with the
// index and with a walk from the root at every lookup leave the same bytes.
TEST(StoreModel, ThePathIndexWritesTheSameBytesAsWalkingEveryPath) {
  struct IndexOn {
    ~IndexOn() { set_store_path_index(true); }
  } restore;
  for (uint32_t seed : {21u, 22u, 23u}) {
    ScratchFile with("index_on"), without("index_off");
    Runner on(seed, with.str()), off(seed, without.str());
    for (int round = 0; round < 3; ++round) {
      set_store_path_index(true);
      ASSERT_NO_FATAL_FAILURE(on.run(1, 100)) << "seed " << seed;
      set_store_path_index(false);
      ASSERT_NO_FATAL_FAILURE(off.run(1, 100)) << "seed " << seed;
      ASSERT_EQ(file_bytes(with.str()), file_bytes(without.str())) << "seed " << seed << " round " << round;
    }
  }
}

// Renames and deletes of directories the index holds, and a directory
// made again under an old name: every path leads where a walk leads.
TEST(StoreModel, ThePathIndexFollowsRenamesAndDeletes) {
  ScratchFile file("index_moves");
  TableStore store;
  store.OpenStore(file.c(), 1);
  store.Write("/a/b/c/v", 1);
  store.Write("/a/x/v", 2);
  EXPECT_EQ(store.RenameDirectory("/a/b", "/a/y"), 0);
  EXPECT_EQ(store.ValueExists("/a/b/c/v"), 0);
  EXPECT_EQ(store.Read("/a/y/c/v"), 1);
  store.Write("/a/b/c/v", 3);  // a new /a/b, not the renamed one
  EXPECT_EQ(store.Read("/a/y/c/v"), 1);
  EXPECT_EQ(store.Read("/a/b/c/v"), 3);
  store.DeleteDirectory("/a/y");
  EXPECT_EQ(store.DirectoryExists("/a/y/c"), 0);
  store.MoveDirectory("/a/x", "/a/y");
  EXPECT_EQ(store.Read("/a/y/v"), 2);
  EXPECT_EQ(store.ValueExists("/a/x/v"), 0);
  store.DeleteDirectory("/a");
  store.Write("/a/y/v", 4);
  EXPECT_EQ(store.Read("/a/y/v"), 4);
  EXPECT_EQ(store.DirectoryExists("/a/b"), 0);
  store.CloseStore();
  EXPECT_EQ(StoreChecker(file.str()).check(), "");
  store.OpenStore(file.c(), 0);
  EXPECT_EQ(store.Read("/a/y/v"), 4);
  store.CloseStore();
}

TEST(StoreModel, AFreeListOverManyBlocksGrowsItsChainFirst) {
  ScratchFile file("freelist");
  TableStore store;
  store.OpenStore(file.c(), 1);
  GrowString bytes(kTextGrowStep);
  bytes.AssignBytes(std::string(300, 'q').data(), 300);  // one block each
  for (int i = 0; i < 120; ++i) store.WriteBytes(("/b" + std::to_string(i)).c_str(), bytes);
  // Every other one freed: 60 ranges, more than one block of the list holds.
  for (int i = 0; i < 120; i += 2) store.DeleteValue(("/b" + std::to_string(i)).c_str());
  EXPECT_GT(store.engine().free_ranges(), 42);
  store.CloseStore();
  EXPECT_EQ(StoreChecker(file.str()).check(), "");
  store.OpenStore(file.c(), 1);
  for (int i = 1; i < 120; i += 2) store.DeleteValue(("/b" + std::to_string(i)).c_str());
  store.CloseStore();
  EXPECT_EQ(StoreChecker(file.str()).check(), "");
}

// A directory table grown a run at a time over many runs (entries lying
// across two runs among them), whose slots are then rewritten, renamed,
// blanked and reused: with kept tables every slot is written through the
// runs the view recorded instead of walking the chain, and the file must
// come out byte for byte as it does without them.
TEST(StoreModel, SlotWritesThroughKeptRunsGiveTheChainWalksBytes) {
  struct ViewsOn {
    ~ViewsOn() { set_store_table_views(true); }
  } restore;
  auto build = [](const std::string& file, bool views) {
    set_store_table_views(views);
    TableStore store;
    store.OpenStore(file.c_str(), 1);
    store.CreateDirectory("/d", 1);
    for (int i = 0; i < 70; ++i) store.Write(("/d/v" + std::to_string(i)).c_str(), i);
    for (int i = 0; i < 70; i += 3) store.Write(("/d/v" + std::to_string(i)).c_str(), 1000 + i);
    store.RenameDirectory("/d", "/e");
    for (int i = 1; i < 70; i += 7) store.DeleteValue(("/e/v" + std::to_string(i)).c_str());
    for (int i = 0; i < 5; ++i) store.Write(("/e/w" + std::to_string(i)).c_str(), "reused");
    store.CloseStore();
    store.OpenStore(file.c_str(), 1);
    for (int i = 2; i < 70; i += 5) store.Write(("/e/v" + std::to_string(i)).c_str(), -i);
    store.CloseStore();
  };
  ScratchFile with("runs_on"), without("runs_off");
  build(with.str(), true);
  build(without.str(), false);
  EXPECT_EQ(file_bytes(with.str()), file_bytes(without.str()));
  EXPECT_EQ(StoreChecker(with.str()).check(), "");
  TableStore store;
  store.OpenStore(with.c(), 0);
  EXPECT_EQ(store.Read("/e/v3"), 1003);
  EXPECT_EQ(store.Read("/e/v7"), -7);
  EXPECT_EQ(store.Read("/e/v69"), 1069);
  EXPECT_EQ(store.ValueExists("/e/v8"), 0);
  store.CloseStore();
}

}  // namespace
}  // namespace qz::test
