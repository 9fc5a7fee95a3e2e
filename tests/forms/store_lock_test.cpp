// Locks on the store file: a writer holds it alone, readers share it; a
// second writer (another process, or the same thread) waits up to the
// bound and then fails with 4102, never with a success for a write that is
// not in the file. Two processes writing one repository lose nothing that
// was reported written. A file of the journal's name that is no journal
// is refused, not removed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <fstream>
#include <thread>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "forms/store_checker.h"
#include "forms/store_crash_sweep.h"
#include "forms/store_kit.h"
#include "lib/base/errors.h"
#include "lib/forms/store/store_snapshots.h"
#include "lib/forms/store/table_store.h"

namespace qz::test {
namespace {

// Runs body in a child process; its exit status (0 to 255), or -1.
template <class Body>
int in_child(Body&& body) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  if (pid < 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

int open_code(const std::string& file, int32_t mode) {
  return code_of([&] {
    RepositoryStore store(file.c_str(), mode);
    store.CloseStore();
  });
}

class LockWait {
 public:
  explicit LockWait(int32_t ms) : before_(store_lock_wait_ms()) { set_store_lock_wait_ms(ms); }
  ~LockWait() { set_store_lock_wait_ms(before_); }

 private:
  int32_t before_;
};

TEST(StoreLock, WritersHoldTheFileAloneAndReadersShareIt) {
  ScratchDir dir("store_lock");
  const std::string file = dir.str() + "/repository.qzr";
  sweep::build_repository(file);
  LockWait wait(150);
  // Codes seen by another process: (read-only open, read/write open).
  auto other = [&] {
    return in_child([&] {
      const int r = open_code(file, 0), w = open_code(file, 1);
      return (r == 0 ? 0 : r == 4102 ? 1 : 9) * 10 + (w == 0 ? 0 : w == 4102 ? 1 : 9);
    });
  };
  {
    RepositoryStore writer(file.c_str(), 1);
    writer.Write("/held", 1);
    EXPECT_EQ(other(), 11);  // both wait out the bound, then 4102
    // The same thread cannot wait for itself: 4102 at once.
    EXPECT_EQ(open_code(file, 0), 4102);
    writer.CloseStore();
  }
  {
    RepositoryStore reader(file.c_str(), 0);
    EXPECT_EQ(other(), 1);  // readers share; the writer waits
    RepositoryStore second(file.c_str(), 0);  // a second reader of this thread
    EXPECT_EQ(second.Read("/held"), 1);
  }
  EXPECT_EQ(other(), 0);
}

// Two processes each create zones on one form of one repository; every
// creation that returned 0 is in the zone list afterwards, every one that
// failed carries a code and left nothing, and the file is whole. The third
// run's writers wait 1 ms at most, so that some of them fail.
TEST(StoreLock, TwoProcessesWritingOneRepositoryLoseNothing) {
  constexpr int kZones = 20;
  for (int run = 0; run < 3; ++run) {
    ScratchDir dir("store_two_writers");
    const std::string file = dir.str() + "/repository.qzr";
    sweep::build_repository(file);
    const int32_t wait_ms = run == 2 ? 1 : kStoreLockWaitMs;
    std::vector<std::string> reports;
    std::vector<pid_t> children;
    for (int c = 0; c < 2; ++c) {
      const std::string report = dir.str() + "/report" + std::to_string(c);
      reports.push_back(report);
      std::fflush(nullptr);
      const pid_t pid = ::fork();
      if (pid == 0) {
        set_store_lock_wait_ms(wait_ms);
        std::ofstream out(report);
        uint8_t record[14] = {10, 0, 10, 0, 20, 0, 20, 0};
        for (int i = 0; i < kZones; ++i) {
          const std::string name = "P" + std::to_string(c) + "Z" + std::to_string(i);
          set_last_error(0);
          const int32_t result = create_extract_zone(file.c_str(), 0, name.c_str(), record);
          out << name << ' ' << result << ' ' << (result == 0 ? 0 : last_error()) << '\n';
        }
        out.close();
        ::_exit(0);
      }
      ASSERT_GT(pid, 0);
      children.push_back(pid);
    }
    for (pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::set<std::string> listed;
    const int32_t zones = count_extract_zones(file.c_str(), 0);
    ASSERT_GE(zones, 3) << "run " << run;
    for (int32_t i = 0; i < zones; ++i) {
      char name[64] = {};
      ASSERT_GE(get_extract_zone_name(file.c_str(), 0, i, name, sizeof name), 0) << "run " << run;
      listed.insert(name);
    }
    int saved = 0, failed = 0;
    for (const std::string& report : reports) {
      std::ifstream in(report);
      std::string name;
      int32_t result = 0, code = 0;
      int lines = 0;
      while (in >> name >> result >> code) {
        ++lines;
        if (result == 0) {
          ++saved;
          EXPECT_EQ(listed.count(name), 1u) << "run " << run << ": " << name << " reported saved";
        } else {
          ++failed;
          EXPECT_EQ(code, 4102) << "run " << run << ": " << name;
          EXPECT_EQ(listed.count(name), 0u) << "run " << run << ": " << name << " reported failed";
        }
      }
      EXPECT_EQ(lines, kZones) << report;
    }
    EXPECT_EQ(static_cast<int32_t>(listed.size()), 3 + saved) << "run " << run;
    if (run < 2) {
      EXPECT_EQ(failed, 0) << "run " << run;
    }
    EXPECT_EQ(StoreChecker(file).check(), "") << "run " << run;
  }
}

TEST(StoreJournal, AFileOfTheJournalsNameThatIsNoJournalIsLeftAlone) {
  ScratchDir dir("store_foreign");
  const std::string file = dir.str() + "/repository.qzr";
  sweep::build_repository(file);
  const std::vector<uint8_t> before = file_bytes(file);
  const std::vector<uint8_t> foreign = {'n', 'o', 't', 'e', 's'};
  put_file_bytes(store_journal_name(file.c_str()), foreign);
  EXPECT_EQ(open_code(file, 1), 4400);
  EXPECT_EQ(open_code(file, 0), 4400);
  EXPECT_EQ(file_bytes(store_journal_name(file.c_str())), foreign);
  EXPECT_EQ(file_bytes(file), before);
  // A journal cut inside its header was never synced: the file was not
  // touched, and the journal goes.
  put_file_bytes(store_journal_name(file.c_str()), {'Q', 'Z', 'S'});
  EXPECT_EQ(open_code(file, 0), 0);
  EXPECT_EQ(open_code(file, 1), 0);
  EXPECT_FALSE(std::ifstream(store_journal_name(file.c_str())).good());
  EXPECT_EQ(file_bytes(file), before);
}

// Read-only opens of a settled, unchanged store are served from a snapshot
// the process keeps; any change of the file ends it, whoever made it.
class SnapshotSettle {
 public:
  explicit SnapshotSettle(int32_t ms) {
    set_store_snapshot_settle_ms(ms);
    store_snapshots_forget();
  }
  ~SnapshotSettle() {
    set_store_snapshot_settle_ms(kStoreSnapshotSettleMs);
    store_snapshots_forget();
  }
};

// A file counts as settled once its last change is 30 ms old; a check that
// nothing is kept before then holds the settle time at an hour first, so a
// loaded machine that takes longer than 30 ms between the write and the
// read cannot make it settle early.
void unsettled() { set_store_snapshot_settle_ms(3600 * 1000); }
void settle() {
  set_store_snapshot_settle_ms(30);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
}

void write_long(const std::string& file, int32_t value) {
  TableStore store;
  store.OpenStore(file.c_str(), 1);
  store.Write("/a/n", value);
  store.Write("/a/t", "text");
  store.CloseStore();
}

int32_t read_long(const std::string& file) {
  TableStore store;
  store.OpenStore(file.c_str(), 0);
  const int32_t v = store.Read("/a/n");
  store.CloseStore();
  return v;
}

TEST(StoreSnapshot, EveryChangeOfTheFileEndsTheSnapshot) {
  SnapshotSettle settle_time(30);
  struct Change {
    const char* what;
    void (*apply)(const std::string& file, const std::string& dir);
  };
  const Change changes[] = {
      {"a writer of this process", [](const std::string& file, const std::string&) { write_long(file, 2); }},
      {"a writer in another process",
       [](const std::string& file, const std::string&) {
         EXPECT_EQ(in_child([&] {
                     write_long(file, 2);
                     return 0;
                   }),
                   0);
       }},
      {"a file of the same length and times renamed over it",
       [](const std::string& file, const std::string& dir) {
         const std::string other = dir + "/other.qzr";
         write_long(other, 2);
         ASSERT_EQ(file_bytes(other).size(), file_bytes(file).size());
         struct stat st;
         ASSERT_EQ(::stat(file.c_str(), &st), 0);
         const struct timespec times[2] = {st.st_atim, st.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, other.c_str(), times, 0), 0);
         ASSERT_EQ(std::rename(other.c_str(), file.c_str()), 0);
       }},
  };
  for (const Change& change : changes) {
    ScratchDir dir("store_snapshot");
    const std::string file = dir.str() + "/repository.qzr";
    unsettled();
    write_long(file, 1);
    EXPECT_EQ(read_long(file), 1);
    EXPECT_EQ(store_snapshot_of_name(file.c_str()), nullptr) << "kept before it settled";
    settle();
    EXPECT_EQ(read_long(file), 1);
    ASSERT_NE(store_snapshot_of_name(file.c_str()), nullptr) << change.what;
    EXPECT_EQ(read_long(file), 1);
    ASSERT_NO_FATAL_FAILURE(change.apply(file, dir.str()));
    EXPECT_EQ(read_long(file), 2) << change.what;
  }
}

// A writer of this thread holding the file still makes a reader fail at
// once, snapshot or not; the dump read through a snapshot is the dump read
// from the file.
TEST(StoreSnapshot, ReadersMeetWritersAndReadWhatTheFileHolds) {
  SnapshotSettle settle_time(30);
  ScratchDir dir("store_snapshot");
  const std::string file = dir.str() + "/repository.qzr";
  sweep::build_repository(file);
  const std::string from_file = dir.str() + "/from_file.txt", from_memory = dir.str() + "/from_memory.txt";
  auto dump = [&](const std::string& out) {
    TableStore store;
    store.OpenStore(file.c_str(), 0);
    store.Dump(out.c_str(), 1);
    const bool snapshot = store.engine().reads_snapshot();
    store.CloseStore();
    return snapshot;
  };
  unsettled();
  EXPECT_FALSE(dump(from_file));
  settle();
  EXPECT_TRUE(dump(from_memory));  // the snapshot taken
  EXPECT_TRUE(dump(from_memory));  // and served
  EXPECT_EQ(file_bytes(from_memory), file_bytes(from_file));
  EXPECT_GT(file_bytes(from_file).size(), 100u);
  ASSERT_NE(store_snapshot_of_name(file.c_str()), nullptr);
  LockWait wait(150);
  RepositoryStore writer(file.c_str(), 1);
  EXPECT_EQ(open_code(file, 0), 4102);
  writer.CloseStore();
}

// An update cut at any point (its writer dead, its journal left beside the
// file) and the same update whole: a reader served from the snapshot taken
// before reads what a reader of the file itself reads, zone names (kept
// decoded with the snapshot) included. Cuts inside the journal leave the
// file unchanged, and the snapshot is then served beside the journal.
TEST(StoreSnapshot, AfterEveryCutOfAnUpdateTheSnapshotReadsAsTheFile) {
  SnapshotSettle settle_time(30);
  ScratchDir dir("store_snapshot");
  const std::string file = dir.str() + "/repository.qzr";
  sweep::build_repository(file);
  const std::vector<uint8_t> base = sweep::bytes_of(file);
  const std::string journal = file + "-journal";
  auto rename_zone = [&] { return rename_extract_zone(file.c_str(), 0, 1, "Renamed"); };
  sweep::CuttingLayer layer;
  layer.real_sync = false;
  {
    sweep::SweepLayerScope scope(&layer);
    ASSERT_EQ(rename_zone(), 0);
  }
  const int64_t total = layer.written;
  ASSERT_GT(total, 0);
  int served_beside_journal = 0, cuts = 0;
  const int64_t step = std::max<int64_t>(total / 12, 1);
  for (int64_t k = 0;; k += step) {
    const int64_t budget = std::min(k, total);
    std::remove(journal.c_str());
    sweep::put_bytes(file, base);
    settle();
    const sweep::Contents before = sweep::read_contents(file);
    ASSERT_TRUE(before.failed.empty()) << before.failed;
    ASSERT_NE(store_snapshot_of_name(file.c_str()), nullptr) << "cut " << budget;
    layer.budget = budget;
    layer.written = 0;
    layer.dead = false;
    {
      sweep::SweepLayerScope scope(&layer);
      EXPECT_EQ(rename_zone(), budget == total ? 0 : -1) << "cut " << budget;
    }
    const bool journal_left = ::access(journal.c_str(), F_OK) == 0;
    served_beside_journal += journal_left && store_snapshot_of_name(file.c_str()) != nullptr;
    const sweep::Contents through_snapshot = sweep::read_contents(file);
    store_snapshots_forget();
    const sweep::Contents from_file = sweep::read_contents(file);
    EXPECT_TRUE(through_snapshot.values == from_file.values) << "cut " << budget;
    EXPECT_EQ(through_snapshot.failed, from_file.failed) << "cut " << budget;
    if (budget == total) {
      EXPECT_NE(from_file.values, before.values);
      EXPECT_NE(from_file.values.at("zones of form 0").find("Renamed"), std::string::npos);
    }
    ++cuts;
    if (budget == total) break;
  }
  EXPECT_GE(cuts, 10);
  EXPECT_GT(served_beside_journal, 0);
}

}  // namespace
}  // namespace qz::test
