// Store files the process has read, kept whole in memory so that a later
// read-only open of an unchanged file reads nothing from it.
//
// A snapshot is taken by a read-only session, under its shared lock (no
// writer is in the middle of a commit), of a file of at most
// kStoreSnapshotLimit bytes that it reads directly (no journal of a dead
// session in the way). It is served again while the name leads to a file
// of the same stamp (device, inode, length, modification and change
// times) and no store of this process holds the file for writing. Every
// write changes the length or the times, so a writer in this process or
// another one makes the snapshot stale; a file changed within the file
// system's time resolution of its last change would not be told apart, so
// a file is kept only once its last change is kStoreSnapshotSettleMs old.
// A journal beside an unchanged file needs no look: the journal holds the
// old bytes of blocks its session has not written yet (any block written
// changes the stamp), so the file still holds the last commit, which is
// what the snapshot holds.
//
// A read-only open served from a snapshot takes no lock: it reads the file
// as the last commit left it, as a reader that came just before a writer
// now at work would.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/forms/store/name_list.h"
#include "lib/forms/store/store_file_io.h"

namespace qz {

constexpr int64_t kStoreSnapshotLimit = int64_t{4} << 20;
constexpr size_t kStoreSnapshots = 8;
constexpr int32_t kStoreSnapshotSettleMs = 1000;

struct StoreTableView;

struct StoreSnapshot {
  StoreFileStamp stamp;
  std::vector<uint8_t> bytes;
  // Directory tables decoded from the bytes, by first block, shared by the
  // sessions reading the snapshot (they never change: the bytes do not).
  mutable std::mutex views_mutex;
  mutable std::unordered_map<uint32_t, std::shared_ptr<const StoreTableView>> views;
  mutable size_t view_entries = 0;
  // Name lists decoded from values of the bytes, by the value's key.
  mutable std::unordered_map<std::string, std::shared_ptr<const NameList>> name_lists;
};

// Name lists kept per snapshot at most.
constexpr size_t kStoreSnapshotNameLists = 256;

// The snapshot of the named file when it may be served without opening the
// file, else null.
std::shared_ptr<const StoreSnapshot> store_snapshot_of_name(const char* name);
// A snapshot of the file at this stamp (taken under the session's lock).
std::shared_ptr<const StoreSnapshot> store_snapshot_of_stamp(const StoreFileStamp& stamp);
// Whether a file of this stamp has settled long enough to be kept.
bool store_snapshot_settled(const StoreFileStamp& stamp);
// Keeps a snapshot for the name (the oldest goes past kStoreSnapshots).
void store_snapshot_keep(const char* name, std::shared_ptr<const StoreSnapshot> snapshot);
// Forgets every snapshot.
void store_snapshots_forget();
// The settle time in force (tests shorten it).
void set_store_snapshot_settle_ms(int32_t ms);

}  // namespace qz
