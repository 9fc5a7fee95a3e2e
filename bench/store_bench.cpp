// The forms store beside SQLite on the same work: 10,000 longs in 100
// directories written into a new file, then the file reopened read-only
// and every value read back by its path. The store writes through its own
// engine (each value: path lookups, the entry written in place); SQLite
// writes in one transaction with a prepared statement into a table keyed
// by (directory, name) and reads with a prepared lookup.
//
// Every iteration writes a new file (the old one removed with the timer
// paused); the read benchmarks read the file the last write left, opening
// it inside the timed loop as a forms operation does.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "lib/forms/store/table_store.h"

#ifdef QZ_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

constexpr int kDirectories = 100;
constexpr int kValuesPerDirectory = 100;

std::string scratch(const char* tag) { return "/tmp/qz_store_bench_" + std::string(tag) + "_" + std::to_string(getpid()); }

const std::vector<std::string>& paths() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> v;
    for (int d = 0; d < kDirectories; ++d) {
      for (int i = 0; i < kValuesPerDirectory; ++i) {
        v.push_back("/Forms/Form" + std::to_string(d) + "/Value" + std::to_string(i));
      }
    }
    return v;
  }();
  return all;
}

void write_store(const std::string& file) {
  qz::TableStore store;
  store.OpenStore(file.c_str(), 1);
  int32_t n = 0;
  for (const std::string& p : paths()) store.Write(p.c_str(), n++);
  store.CloseStore();
}

void BM_StoreWrite(benchmark::State& state) {
  const std::string file = scratch("store");
  for (auto _ : state) {
    state.PauseTiming();
    std::remove(file.c_str());
    state.ResumeTiming();
    write_store(file);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(paths().size()));
}
BENCHMARK(BM_StoreWrite)->Unit(benchmark::kMillisecond);

void BM_StoreRead(benchmark::State& state) {
  const std::string file = scratch("store");
  std::remove(file.c_str());
  write_store(file);
  int64_t sum = 0;
  for (auto _ : state) {
    qz::TableStore store;
    store.OpenStore(file.c_str(), 0);
    for (const std::string& p : paths()) sum += store.Read(p.c_str());
    store.CloseStore();
  }
  benchmark::DoNotOptimize(sum);
  if (sum != state.iterations() * (int64_t{9999} * 10000 / 2)) state.SkipWithError("values read back differ");
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(paths().size()));
  std::remove(file.c_str());
}
BENCHMARK(BM_StoreRead)->Unit(benchmark::kMillisecond);

#ifdef QZ_HAVE_SQLITE

// Splits "/Forms/FormN/ValueM" into directory and name.
void split(const std::string& p, std::string* dir, std::string* name) {
  const size_t slash = p.rfind('/');
  *dir = p.substr(0, slash);
  *name = p.substr(slash + 1);
}

bool write_sqlite(const std::string& file) {
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) return false;
  bool ok = sqlite3_exec(db, "CREATE TABLE store(dir TEXT, name TEXT, value INTEGER, PRIMARY KEY(dir, name))",
                         nullptr, nullptr, nullptr) == SQLITE_OK &&
            sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_stmt* insert = nullptr;
  ok = ok && sqlite3_prepare_v2(db, "INSERT INTO store VALUES(?, ?, ?)", -1, &insert, nullptr) == SQLITE_OK;
  int n = 0;
  std::string dir, name;
  for (const std::string& p : paths()) {
    if (!ok) break;
    split(p, &dir, &name);
    sqlite3_bind_text(insert, 1, dir.c_str(), static_cast<int>(dir.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 3, n++);
    ok = sqlite3_step(insert) == SQLITE_DONE;
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

void BM_SqliteWrite(benchmark::State& state) {
  const std::string file = scratch("sqlite");
  for (auto _ : state) {
    state.PauseTiming();
    std::remove(file.c_str());
    state.ResumeTiming();
    if (!write_sqlite(file)) state.SkipWithError("sqlite write failed");
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(paths().size()));
}
BENCHMARK(BM_SqliteWrite)->Unit(benchmark::kMillisecond);

void BM_SqliteRead(benchmark::State& state) {
  const std::string file = scratch("sqlite");
  std::remove(file.c_str());
  if (!write_sqlite(file)) state.SkipWithError("sqlite write failed");
  int64_t sum = 0;
  std::string dir, name;
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, "SELECT value FROM store WHERE dir = ? AND name = ?", -1, &select, nullptr);
    for (const std::string& p : paths()) {
      split(p, &dir, &name);
      sqlite3_bind_text(select, 1, dir.c_str(), static_cast<int>(dir.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(select, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(select) == SQLITE_ROW) sum += sqlite3_column_int(select, 0);
      sqlite3_reset(select);
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
  }
  benchmark::DoNotOptimize(sum);
  if (sum != state.iterations() * (int64_t{9999} * 10000 / 2)) state.SkipWithError("values read back differ");
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(paths().size()));
  std::remove(file.c_str());
}
BENCHMARK(BM_SqliteRead)->Unit(benchmark::kMillisecond);

#endif

}  // namespace

BENCHMARK_MAIN();
