// Lists and reads every directory and value of a store that may be
// damaged: each call must return or raise TbException with one of the
// store's codes. Used by the cut test and the store fuzz target.
#pragma once

#include <cstdint>
#include <string>

#include "lib/forms/store/table_store.h"

namespace qz::test {

inline bool is_store_code(int32_t code) {
  switch (code) {
    case 4102: case 4103: case 4400: case 4408: case 4411: case 4412: case 4413: case 4414: case 4415:
      return true;
    default:
      return false;
  }
}

// Visits path and below (to depth 12). Returns false when a call raised a
// code that is not the store's.
inline bool walk_store(TableStore& store, const std::string& path, int depth, int* visited) {
  if (depth > 12) return true;
  auto guarded = [&](auto&& call) {
    try {
      call();
    } catch (const TbException& e) {
      return is_store_code(e.code());
    }
    return true;
  };
  NameList values, dirs;
  if (!guarded([&] { store.ListValuesInDirectory(path.c_str(), values); })) return false;
  if (!guarded([&] { store.ListDirectoriesInDirectory(path.c_str(), dirs); })) return false;
  const std::string base = path == "/" ? "/" : path + "/";
  for (int32_t i = 0; i < values.count(); ++i) {
    const std::string full = base + values[i].c_str();
    ++*visited;
    bool ok = guarded([&] {
      const int32_t kind = store.ValueProperty(kValueKind, full.c_str());
      if (kind == '2') {
        store.Read(full.c_str());
      } else if (kind == '3') {
        GrowString text(kTextGrowStep);
        store.Read(full.c_str(), text);
        char buffer[32];
        store.Read(full.c_str(), buffer, static_cast<int32_t>(sizeof buffer));
      } else {
        GrowString bytes(kTextGrowStep);
        store.ReadBytes(full.c_str(), bytes);
        char buffer[64];
        store.Read(full.c_str(), buffer, 100, static_cast<int32_t>(sizeof buffer));
      }
    });
    if (!ok) return false;
  }
  for (int32_t i = 0; i < dirs.count(); ++i) {
    ++*visited;
    if (!walk_store(store, base + dirs[i].c_str(), depth + 1, visited)) return false;
  }
  return true;
}

}  // namespace qz::test
