// Crash sweep of the forms store: each repository update (an item grown
// from 50 to 3,000 bytes, a zone renamed) is cut after every byte it writes
// (QZ_SWEEP_STRIDE=n: every n-th byte), and the repository is opened again
// after each cut, first read-only, then for writing. The cut runs do not
// sync for real: a cut tells only the order of writes and syncs. The counters say how many cut points were tried and what
// each left: the old values, the new ones, a read that raised, or a value
// read without error that is neither old nor new ("wrong", which must be
// 0). The timed benchmarks run one update whole, synced, beside SQLite
// making the same change in one transaction (rollback journal, full sync);
// without SQLite the peer is missing and says so.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/forms/store_crash_sweep.h"

#ifdef QZ_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

std::string scratch_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qz_sweep_XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return std::string();
  return pattern;
}

void BM_CrashSweep(benchmark::State& state) {
  const qz::sweep::Update update = qz::sweep::updates()[static_cast<size_t>(state.range(0))];
  state.SetLabel(update.what);
  const char* stride_text = std::getenv("QZ_SWEEP_STRIDE");
  const int64_t stride = stride_text ? std::max<int64_t>(1, std::atoll(stride_text)) : 1;
  const std::string dir = scratch_dir();
  if (dir.empty()) {
    state.SkipWithError("no scratch directory");
    return;
  }
  qz::sweep::Tally t;
  for (auto _ : state) t = qz::sweep::sweep(update, dir, stride, false);
  std::filesystem::remove_all(dir);
  state.counters["bytes"] = static_cast<double>(t.total_bytes);
  state.counters["cuts"] = static_cast<double>(t.tried);
  state.counters["old"] = static_cast<double>(t.old_values);
  state.counters["new"] = static_cast<double>(t.new_values);
  state.counters["raised"] = static_cast<double>(t.failed);
  state.counters["wrong"] = static_cast<double>(t.wrong);
  if (!t.first_wrong.empty()) std::fprintf(stderr, "%s: first wrong %s\n", update.what, t.first_wrong.c_str());
}
BENCHMARK(BM_CrashSweep)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

// One update whole on a fresh copy of the small repository.
void BM_StoreUpdate(benchmark::State& state) {
  const qz::sweep::Update update = qz::sweep::updates()[static_cast<size_t>(state.range(0))];
  state.SetLabel(update.what);
  const std::string dir = scratch_dir();
  const std::string file = dir + "/repository.qzr";
  qz::sweep::build_repository(file);
  const std::vector<uint8_t> base = qz::sweep::bytes_of(file);
  for (auto _ : state) {
    state.PauseTiming();
    qz::sweep::put_bytes(file, base);
    state.ResumeTiming();
    update.run(file);
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_StoreUpdate)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

#ifdef QZ_HAVE_SQLITE

// The same item grown in SQLite: a table of (path, value), the 50-byte row
// replaced by 3,000 new bytes in one transaction; and a rename of one
// row's key.
void BM_SqliteUpdate(benchmark::State& state) {
  const std::string dir = scratch_dir();
  const std::string file = dir + "/repository.db";
  sqlite3* db = nullptr;
  bool ok = sqlite3_open(file.c_str(), &db) == SQLITE_OK &&
            sqlite3_exec(db,
                         "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;"
                         "CREATE TABLE v(path TEXT PRIMARY KEY, value BLOB);"
                         "INSERT INTO v VALUES('/TBX/Forms/Form00000/Template/Item', zeroblob(50));"
                         "INSERT INTO v VALUES('/TBX/Forms/Form00000/Extract/Zone1', zeroblob(14));",
                         nullptr, nullptr, nullptr) == SQLITE_OK;
  const char* change = state.range(0) == 0
                           ? "UPDATE v SET value = randomblob(3000) WHERE path = '/TBX/Forms/Form00000/Template/Item'"
                           : "UPDATE v SET path = CASE path WHEN '/TBX/Forms/Form00000/Extract/Zone1' THEN "
                             "'/TBX/Forms/Form00000/Extract/Renamed' ELSE '/TBX/Forms/Form00000/Extract/Zone1' END "
                             "WHERE path LIKE '/TBX/Forms/Form00000/Extract/%'";
  state.SetLabel(state.range(0) == 0 ? "item grown from 50 to 3,000 bytes" : "zone renamed");
  for (auto _ : state) {
    ok = ok && sqlite3_exec(db, change, nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  sqlite3_close(db);
  std::filesystem::remove_all(dir);
  if (!ok) state.SkipWithError("sqlite update failed");
}
BENCHMARK(BM_SqliteUpdate)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

#else

void BM_SqliteUpdate(benchmark::State& state) {
  for (auto _ : state) {
  }
  state.SkipWithError("PEER MISSING: SQLite was not found when this program was built; no peer figures");
}
BENCHMARK(BM_SqliteUpdate)->Arg(0);

#endif

}  // namespace

BENCHMARK_MAIN();
