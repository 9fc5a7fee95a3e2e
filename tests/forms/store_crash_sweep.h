// Crash sweep of repository updates: a small repository is built, one
// update is run with its writes cut after k bytes (every write the layer
// is asked for after that fails, as when the process dies there), and the
// repository is then opened again through the system's layer. Every value
// must read as its value before the update or after it; the sweep counts
// the cut points that end otherwise. Used by the crash test (a stride of
// cut points) and by crash_sweep_bench (every byte).
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/tb_exception.h"
#include "lib/forms/repository/repository_store.h"
#include "lib/forms/repository/repository_tree.h"
#include "lib/forms/store/store_file_io.h"
#include "lib/forms/zone_interface.h"

namespace qz::sweep {

// A layer over the system's that takes the first `budget` bytes written
// through it (across every file) and then nothing more: the write that
// crosses the budget is cut short, and every later write, resize, sync or
// removal fails, as after the death of the process.
class CuttingLayer : public StoreFileLayer {
 public:
  int64_t budget = -1;  // -1: no limit
  int64_t written = 0;  // bytes taken so far
  bool dead = false;
  // Syncs reach the disk; off, they only keep their place in the order
  // (which is all a cut can tell), and a sweep runs many times faster.
  bool real_sync = true;

  std::unique_ptr<StoreFile> open(const char* name, StoreFileMode mode) override {
    if (dead && mode != StoreFileMode::Read) return nullptr;
    std::unique_ptr<StoreFile> inner = system_store_file_layer().open(name, mode);
    if (!inner) return nullptr;
    return std::make_unique<File>(this, std::move(inner));
  }
  bool remove(const char* name) override { return !dead && system_store_file_layer().remove(name); }
  bool sync_directory(const char* name) override {
    return !dead && (!real_sync || system_store_file_layer().sync_directory(name));
  }

 private:
  class File : public StoreFile {
   public:
    File(CuttingLayer* layer, std::unique_ptr<StoreFile> inner) : layer_(layer), inner_(std::move(inner)) {}
    int64_t read_at(int64_t offset, void* buffer, int64_t n) override { return inner_->read_at(offset, buffer, n); }
    bool write_at(int64_t offset, const void* buffer, int64_t n) override {
      if (layer_->dead) return false;
      int64_t take = n;
      if (layer_->budget >= 0) take = std::min(n, layer_->budget - layer_->written);
      if (take > 0 && !inner_->write_at(offset, buffer, take)) return false;
      layer_->written += std::max<int64_t>(take, 0);
      if (take < n) layer_->dead = true;
      return take == n;
    }
    int64_t size() override { return inner_->size(); }
    bool sync() override { return !layer_->dead && (!layer_->real_sync || inner_->sync()); }
    bool truncate(int64_t n) override { return !layer_->dead && inner_->truncate(n); }
    int lock(StoreLock kind, int32_t wait_ms) override { return inner_->lock(kind, wait_ms); }
    bool close() override { return inner_->close(); }

   private:
    CuttingLayer* layer_;
    std::unique_ptr<StoreFile> inner_;
  };
};

// Installs a layer for the life of the object.
class SweepLayerScope {
 public:
  explicit SweepLayerScope(StoreFileLayer* layer) : before_(set_store_file_layer(layer)) {}
  ~SweepLayerScope() { set_store_file_layer(before_ == &system_store_file_layer() ? nullptr : before_); }

 private:
  StoreFileLayer* before_;
};

inline std::vector<uint8_t> bytes_of(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
  }
  return bytes;
}

inline void put_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// What a repository holds: every value by path (its kind and bytes), and
// the first form's extract zones as the zone interface lists them. An
// empty map with `failed` set: the repository did not open or a read
// raised.
struct Contents {
  std::map<std::string, std::string> values;
  std::string failed;  // the code that a read raised, "" when none
};

inline void read_tree(RepositoryStore& store, const std::string& path, int depth, Contents& out) {
  if (depth > 16) return;
  NameList values, dirs;
  store.ListValuesInDirectory(path.c_str(), values);
  store.ListDirectoriesInDirectory(path.c_str(), dirs);
  const std::string base = path == "/" ? "/" : path + "/";
  for (int32_t i = 0; i < values.count(); ++i) {
    const std::string full = base + values[i].c_str();
    const int32_t kind = store.ValueProperty(kValueKind, full.c_str());
    std::string v(1, static_cast<char>(kind));
    if (kind == '2') {
      v += std::to_string(store.Read(full.c_str()));
    } else {
      GrowString bytes(kTextGrowStep);
      store.ReadBytes(full.c_str(), bytes);
      v.append(bytes.data(), static_cast<size_t>(bytes.length()));
    }
    out.values[full] = v;
  }
  for (int32_t i = 0; i < dirs.count(); ++i) {
    out.values[base + dirs[i].c_str() + "/"] = "dir";
    read_tree(store, base + dirs[i].c_str(), depth + 1, out);
  }
}

inline Contents read_contents(const std::string& file) {
  Contents c;
  try {
    RepositoryStore store(file.c_str(), 0);
    read_tree(store, "/", 0, c);
    store.CloseStore();
  } catch (const TbException& e) {
    c.failed = std::to_string(e.code());
    return c;
  }
  // The zones as a caller of the zone interface sees them.
  const int32_t zones = count_extract_zones(file.c_str(), 0);
  std::string listed = "count " + std::to_string(zones);
  for (int32_t i = 0; i < zones; ++i) {
    char name[64] = {};
    if (get_extract_zone_name(file.c_str(), 0, i, name, sizeof name) < 0) {
      listed += " ?";
    } else {
      listed += std::string(" ") + name;
    }
  }
  c.values["zones of form 0"] = listed;
  return c;
}

// A repository with two forms, three extract zones on the first, and a
// 50-byte item.
inline void build_repository(const std::string& file) {
  {
    RepositoryStore store(file.c_str(), 1);
    create_form_directory(store, "Form00000");
    create_form_directory(store, "Form00001");
    store.CloseStore();
  }
  uint8_t record[14] = {};
  for (int z = 0; z < 3; ++z) {
    record[0] = static_cast<uint8_t>(10 + z);
    record[2] = 20;
    record[4] = 40;
    record[6] = 30;
    const std::string name = "Zone" + std::to_string(z);
    create_extract_zone(file.c_str(), 0, name.c_str(), record);
  }
  RepositoryStore store(file.c_str(), 1);
  std::string item(50, 'a');
  for (size_t i = 0; i < item.size(); ++i) item[i] = static_cast<char>('a' + i % 26);
  GrowString bytes(kTextGrowStep);
  bytes.AssignBytes(item.data(), static_cast<int32_t>(item.size()));
  store.WriteBytes("/TBX/Forms/Form00000/Template/Item", bytes);
  store.CloseStore();
}

struct Update {
  const char* what;
  std::function<void(const std::string&)> run;  // raises or returns a code; either is fine
};

inline std::vector<Update> updates() {
  return {
      {"item grown from 50 to 3,000 bytes",
       [](const std::string& file) {
         std::string item(3000, 'z');
         for (size_t i = 0; i < item.size(); ++i) item[i] = static_cast<char>('A' + i * 7 % 26);
         GrowString bytes(kTextGrowStep);
         bytes.AssignBytes(item.data(), static_cast<int32_t>(item.size()));
         RepositoryStore store(file.c_str(), 1);
         store.WriteBytes("/TBX/Forms/Form00000/Template/Item", bytes);
         store.CloseStore();
       }},
      {"zone renamed",
       [](const std::string& file) { rename_extract_zone(file.c_str(), 0, 1, "Renamed"); }},
  };
}

// What one cut point left.
enum class Outcome { Old, New, Failed, Wrong };

struct Tally {
  int64_t total_bytes = 0;  // bytes the whole update writes
  int64_t tried = 0;
  int64_t old_values = 0, new_values = 0, failed = 0, wrong = 0;
  std::string first_wrong;  // the first cut point left wrong, and what was wrong
};

// Compares value by value: any value that reads without error but is
// neither its old nor its new self (a value missing on one side counts as
// its own state) makes the outcome Wrong; else all old, all new, or a mix
// (a mix is Wrong too: an update is one step).
inline Outcome judge(const Contents& before, const Contents& after, const Contents& now, std::string* why) {
  if (!now.failed.empty()) {
    *why = "read raised " + now.failed;
    return Outcome::Failed;
  }
  if (now.values == before.values) return Outcome::Old;
  if (now.values == after.values) return Outcome::New;
  std::map<std::string, int> keys;
  for (const auto& m : {before.values, after.values, now.values}) {
    for (const auto& [k, v] : m) keys[k] = 1;
  }
  for (const auto& [k, unused] : keys) {
    auto get = [&](const std::map<std::string, std::string>& m) {
      auto it = m.find(k);
      return it == m.end() ? std::string("(none)") : it->second;
    };
    const std::string n = get(now.values);
    if (n != get(before.values) && n != get(after.values)) {
      *why = k + " reads " + std::to_string(n.size()) + " bytes, neither old nor new";
      return Outcome::Wrong;
    }
  }
  *why = "values mix old and new";
  return Outcome::Wrong;
}

// Runs one update at every stride-th cut point on a scratch repository in
// dir, and at the end (the update whole). After each cut the repository is
// read as a reader finds it (the file as the dead writer left it), then
// opened for writing and closed (which puts a left journal right) and read
// again; both reads must give the old or the new values. check(file) may
// add its own test of the file ("" when sound).
inline Tally sweep(const Update& update, const std::string& dir, int64_t stride, bool real_sync,
                   const std::function<std::string(const std::string&)>& check = nullptr) {
  const std::string file = dir + "/repository.qzr";
  auto clear = [&] {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) std::filesystem::remove(entry.path(), ec);
  };
  // Without real syncs everything in the sweep goes through a layer that
  // takes every byte but does not sync.
  CuttingLayer plain;
  plain.real_sync = real_sync;
  SweepLayerScope outer(&plain);
  clear();
  build_repository(file);
  const std::vector<uint8_t> base = bytes_of(file);
  const Contents before = read_contents(file);
  Tally t;
  CuttingLayer layer;
  layer.real_sync = real_sync;
  {
    SweepLayerScope scope(&layer);
    try {
      update.run(file);
    } catch (const TbException&) {
    }
  }
  t.total_bytes = layer.written;
  const Contents after = read_contents(file);
  for (int64_t k = 0; k <= t.total_bytes; k = k < t.total_bytes ? std::min(k + stride, t.total_bytes) : k + 1) {
    clear();
    put_bytes(file, base);
    layer.budget = k;
    layer.written = 0;
    layer.dead = false;
    {
      SweepLayerScope scope(&layer);
      try {
        update.run(file);
      } catch (const TbException&) {
      }
    }
    ++t.tried;
    std::string why;
    Outcome o = judge(before, after, read_contents(file), &why);
    if (o != Outcome::Wrong) {
      std::string why_after;
      Outcome o_after;
      try {
        RepositoryStore writer(file.c_str(), 1);
        writer.CloseStore();
        o_after = judge(before, after, read_contents(file), &why_after);
      } catch (const TbException& e) {
        o_after = Outcome::Failed;
        why_after = "a writable open raised " + std::to_string(e.code());
      }
      if (o_after == Outcome::Wrong || (o != Outcome::Failed && o_after != Outcome::Failed && o_after != o)) {
        o = Outcome::Wrong;
        why = o_after == Outcome::Wrong ? why_after : "the values changed when the repository was opened for writing";
      } else if (o_after == Outcome::Failed) {
        o = Outcome::Failed;
        why = why_after;
      }
    }
    if (o != Outcome::Wrong && check) {
      const std::string problem = check(file);
      if (!problem.empty()) {
        o = Outcome::Wrong;
        why = problem;
      }
    }
    switch (o) {
      case Outcome::Old: ++t.old_values; break;
      case Outcome::New: ++t.new_values; break;
      case Outcome::Failed: ++t.failed; break;
      case Outcome::Wrong:
        ++t.wrong;
        if (t.first_wrong.empty()) t.first_wrong = "cut at byte " + std::to_string(k) + ": " + why;
        break;
    }
  }
  clear();
  return t;
}

}  // namespace qz::sweep
