/*
 * Holds one process-wide list of whole-file snapshots, guarded by a mutex. A reader looks one up
 * by name, which compares the file's current stamp, or by the stamp of a file it has already
 * opened; after a miss it can hand over a new one to keep. Shared pointers let a session go on
 * reading a snapshot the list has dropped.
 */
#include "lib/forms/store/store_snapshots.h"

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

namespace qz {
namespace {

struct Kept {
  std::string name;
  std::shared_ptr<const StoreSnapshot> snapshot;
};

std::mutex g_mutex;
std::vector<Kept> g_kept;  // the newest last
std::atomic<int32_t> g_settle_ms{kStoreSnapshotSettleMs};

// A child made by fork() while another thread held the mutex would find
// it held for ever.
void lock_before_fork() { g_mutex.lock(); }
void unlock_after_fork() { g_mutex.unlock(); }

void watch_forks() {
  static const bool registered = ::pthread_atfork(lock_before_fork, unlock_after_fork, unlock_after_fork) == 0;
  (void)registered;
}

int64_t realtime_ns() {
  // File times come from the system's real-time clock: the settle time is
  // measured on the same clock.
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace

std::shared_ptr<const StoreSnapshot> store_snapshot_of_name(const char* name) {
  if (!name) return nullptr;
  std::shared_ptr<const StoreSnapshot> snapshot;
  {
    std::lock_guard<std::mutex> hold(g_mutex);
    auto it = std::find_if(g_kept.begin(), g_kept.end(), [&](const Kept& k) { return k.name == name; });
    if (it == g_kept.end()) return nullptr;
    snapshot = it->snapshot;
  }
  const StoreFileStamp now = store_file_stamp_of(name);
  if (now != snapshot->stamp) {
    std::lock_guard<std::mutex> hold(g_mutex);
    // The mutex was free during the stamp check, so another thread may have kept a newer snapshot
    // under this name: only the stale one goes.
    g_kept.erase(std::remove_if(g_kept.begin(), g_kept.end(),
                                [&](const Kept& k) { return k.name == name && k.snapshot == snapshot; }),
                 g_kept.end());
    return nullptr;
  }
  // The entry stays listed, to be served later if its stamp still matches.
  if (store_file_written_here(now)) return nullptr;
  return snapshot;
}

std::shared_ptr<const StoreSnapshot> store_snapshot_of_stamp(const StoreFileStamp& stamp) {
  std::lock_guard<std::mutex> hold(g_mutex);
  for (const Kept& k : g_kept) {
    if (k.snapshot->stamp == stamp) return k.snapshot;
  }
  return nullptr;
}

bool store_snapshot_settled(const StoreFileStamp& stamp) {
  if (!stamp.known) return false;
  const int64_t settle = int64_t{g_settle_ms.load()} * 1000000;
  const int64_t now = realtime_ns();
  // The later time counts: with a settle time of 1000 ms, a change 400 ms ago gives 400000000 <
  // 1000000000, not settled. A time ahead of the clock gives a negative age, also not settled.
  return now - std::max(stamp.modified_ns, stamp.changed_ns) >= settle;
}

void store_snapshot_keep(const char* name, std::shared_ptr<const StoreSnapshot> snapshot) {
  if (!name || !snapshot) return;
  watch_forks();
  std::lock_guard<std::mutex> hold(g_mutex);
  // The name's old entry goes before the count is checked, so replacing one of 8 pushes out no
  // other name.
  g_kept.erase(std::remove_if(g_kept.begin(), g_kept.end(), [&](const Kept& k) { return k.name == name; }),
               g_kept.end());
  if (g_kept.size() >= kStoreSnapshots) g_kept.erase(g_kept.begin());
  g_kept.push_back(Kept{name, std::move(snapshot)});
}

void store_snapshots_forget() {
  std::lock_guard<std::mutex> hold(g_mutex);
  g_kept.clear();
}

void set_store_snapshot_settle_ms(int32_t ms) { g_settle_ms = std::max<int32_t>(ms, 0); }

}  // namespace qz
