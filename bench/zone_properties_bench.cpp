// Reading every property of a 100-zone form through the zone exports,
// beside SQLite point queries for the same number of values.
//
// The repository holds one form with 100 extract zones; a third of them
// carry their own messy and clean values, the rest read the form's and the
// repository's defaults. One iteration reads, for every zone, its name
// (id 6001) and the twelve long properties 6002 .. 6013: 1,300 values. Each
// export opens the repository read-only once (for the value key and the
// value) and resolves defaults along the fallback chain, as a caller sees
// it; the ...SessionPerStep run opens it once for the key and once for the
// value, the way before. For a second after the repository is written a
// read-only open reads the file rather than a kept copy of it (the copy is
// taken only of a file whose times have settled); the repository is made
// and then left that long before any timing, so every run and every
// repetition reads the same settled file.
//
// SQLite holds the same 1,300 values in a table keyed by (zone, id) and
// answers each with a prepared point query, once with the database opened
// for the whole pass and once opened per value as the exports do.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/base/test_hooks.h"
#include "lib/forms/store/store_snapshots.h"
#include "qz40m32.h"

#ifdef QZ_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

constexpr int kZones = 100;
constexpr int kFirstLong = 6002;
constexpr int kLastLong = 6013;
constexpr int64_t kValuesPerPass = int64_t{kZones} * (kLastLong - kFirstLong + 2);

std::string scratch(const char* tag) {
  return "/tmp/qz_zone_properties_bench_" + std::string(tag) + "_" + std::to_string(getpid());
}

void remove_scratch_files() {
  std::remove(scratch("store").c_str());
  std::remove(scratch("sqlite").c_str());
}

// The repository: one form (made by storing its settings) with the zones.
const std::string& repository() {
  static const std::string file = [] {
    const std::string f = scratch("store");
    std::remove(f.c_str());
    std::atexit(remove_scratch_files);
    uint8_t record[230] = {210, 0};
    const std::string target = " ##### " + f + " ##### /TBX/Forms/Form00000/PreProcessing/Clarvex";
    if (SaveControl(record, "", target.c_str()) != 0) return std::string();
    for (int z = 0; z < kZones; ++z) {
      uint8_t zone[14] = {};
      zone[0] = static_cast<uint8_t>(z);
      zone[4] = 20;
      zone[6] = 10;
      if (TbCreateExtractZone(f.c_str(), 0, "", zone) != 0) return std::string();
      if (z % 3 == 0) {
        TbSetExtractZoneLong(f.c_str(), 0, z, 6002, 40);
        TbSetExtractZoneLong(f.c_str(), 0, z, 6003, 80);
      }
    }
    ::usleep(static_cast<useconds_t>(qz::kStoreSnapshotSettleMs + 100) * 1000);
    return f;
  }();
  return file;
}

// Every property of every zone through the exports; the sum of the longs
// and the name lengths.
int64_t read_through_exports(const char* file) {
  int64_t sum = 0;
  char name[64];
  for (int z = 0; z < kZones; ++z) {
    const int32_t n = TbGetExtractZoneString(file, 0, z, 6001, name, sizeof name);
    if (n < 0) return -1;
    sum += n;
    for (int id = kFirstLong; id <= kLastLong; ++id) {
      int32_t v = 0;
      if (TbGetExtractZoneLong(file, 0, z, id, &v) != 0) return -1;
      sum += v;
    }
  }
  return sum;
}

void BM_ZoneExportsReadForm(benchmark::State& state) {
  const std::string& file = repository();
  if (file.empty()) {
    state.SkipWithError("the repository could not be made");
    return;
  }
  int64_t sum = 0;
  for (auto _ : state) {
    sum = read_through_exports(file.c_str());
    benchmark::DoNotOptimize(sum);
  }
  if (sum < 0) state.SkipWithError("an export failed");
  state.SetItemsProcessed(state.iterations() * kValuesPerPass);
}
BENCHMARK(BM_ZoneExportsReadForm)->Unit(benchmark::kMillisecond);

void BM_ZoneExportsReadFormSessionPerStep(benchmark::State& state) {
  qz::test_hooks().zone_properties_session_per_step = true;
  BM_ZoneExportsReadForm(state);
  qz::test_hooks().zone_properties_session_per_step = false;
}
BENCHMARK(BM_ZoneExportsReadFormSessionPerStep)->Unit(benchmark::kMillisecond);

#ifdef QZ_HAVE_SQLITE

// The same values as the exports answer them, in a table keyed by (zone, id).
const std::string& database() {
  static const std::string file = [] {
    const std::string f = scratch("sqlite");
    std::remove(f.c_str());
    const std::string& repo = repository();
    sqlite3* db = nullptr;
    if (repo.empty() || sqlite3_open(f.c_str(), &db) != SQLITE_OK) return std::string();
    bool ok = sqlite3_exec(db, "CREATE TABLE zone(zone INTEGER, id INTEGER, value INTEGER, PRIMARY KEY(zone, id))",
                           nullptr, nullptr, nullptr) == SQLITE_OK &&
              sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt* insert = nullptr;
    ok = ok && sqlite3_prepare_v2(db, "INSERT INTO zone VALUES(?, ?, ?)", -1, &insert, nullptr) == SQLITE_OK;
    char name[64];
    for (int z = 0; ok && z < kZones; ++z) {
      for (int id = kFirstLong - 1; ok && id <= kLastLong; ++id) {
        int32_t v = 0;
        if (id == kFirstLong - 1) {
          v = TbGetExtractZoneString(repo.c_str(), 0, z, id, name, sizeof name);
        } else if (TbGetExtractZoneLong(repo.c_str(), 0, z, id, &v) != 0) {
          ok = false;
        }
        sqlite3_bind_int(insert, 1, z);
        sqlite3_bind_int(insert, 2, id);
        sqlite3_bind_int(insert, 3, v);
        ok = ok && sqlite3_step(insert) == SQLITE_DONE;
        sqlite3_reset(insert);
      }
    }
    sqlite3_finalize(insert);
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok ? f : std::string();
  }();
  return file;
}

int64_t query(sqlite3* db, sqlite3_stmt* select, int zone, int id) {
  (void)db;
  sqlite3_bind_int(select, 1, zone);
  sqlite3_bind_int(select, 2, id);
  const int64_t v = sqlite3_step(select) == SQLITE_ROW ? sqlite3_column_int(select, 0) : -1000000;
  sqlite3_reset(select);
  return v;
}

constexpr const char* kSelect = "SELECT value FROM zone WHERE zone = ? AND id = ?";

void BM_SqlitePointQueries(benchmark::State& state) {
  const std::string& file = database();
  if (file.empty()) {
    state.SkipWithError("the database could not be made");
    return;
  }
  const int64_t expected = read_through_exports(repository().c_str());
  int64_t sum = 0;
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, kSelect, -1, &select, nullptr);
    sum = 0;
    for (int z = 0; z < kZones; ++z) {
      for (int id = kFirstLong - 1; id <= kLastLong; ++id) sum += query(db, select, z, id);
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
    benchmark::DoNotOptimize(sum);
  }
  if (sum != expected) state.SkipWithError("the values differ from the exports'");
  state.SetItemsProcessed(state.iterations() * kValuesPerPass);
}
BENCHMARK(BM_SqlitePointQueries)->Unit(benchmark::kMillisecond);

void BM_SqliteOpenPerValue(benchmark::State& state) {
  const std::string& file = database();
  if (file.empty()) {
    state.SkipWithError("the database could not be made");
    return;
  }
  const int64_t expected = read_through_exports(repository().c_str());
  int64_t sum = 0;
  for (auto _ : state) {
    sum = 0;
    for (int z = 0; z < kZones; ++z) {
      for (int id = kFirstLong - 1; id <= kLastLong; ++id) {
        sqlite3* db = nullptr;
        sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(db, kSelect, -1, &select, nullptr);
        sum += query(db, select, z, id);
        sqlite3_finalize(select);
        sqlite3_close(db);
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  if (sum != expected) state.SkipWithError("the values differ from the exports'");
  state.SetItemsProcessed(state.iterations() * kValuesPerPass);
}
BENCHMARK(BM_SqliteOpenPerValue)->Unit(benchmark::kMillisecond);

#endif

}  // namespace

BENCHMARK_MAIN();
