// Rebuilding many rows all or nothing: every replacement row is prepared
// (new blocks allocated) before the first row changes, then all rows are
// replaced at once by a step that cannot fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lib/image/model/bitmap.h"

namespace qz {

// Gives the allocator an id for the life of the scope.
class AllocIdScope {
 public:
  explicit AllocIdScope(int32_t id);
  ~AllocIdScope();
  AllocIdScope(const AllocIdScope&) = delete;
  AllocIdScope& operator=(const AllocIdScope&) = delete;

 private:
  int32_t saved_;
};

// Puts block (run bytes in a tracked block) in place of the row's bytes:
// the block takes the owner id of the bytes it replaces, which are freed
// (the current id when the row had no tracked block). Rewinds the row.
void replace_row_bytes(LineRecord* line, uint8_t* block);

class RowStager {
 public:
  // Prepares bytes (n bytes, both terminating zeros included) as the new
  // content of the row. A row whose block holds n + spare bytes is later
  // rewritten in place; any other gets a new block of n + spare bytes now
  // (with the work id, so that a failure before commit() leaves nothing
  // behind). Each row may be staged once.
  void stage(LineRecord* line, const uint8_t* bytes, size_t n, size_t spare);
  // Replaces every staged row: new blocks take the owner id of the blocks
  // they replace. Rewinds each row. Cannot fail.
  void commit();

 private:
  struct Entry {
    LineRecord* line;
    uint8_t* block;  // new block, or null: rewrite in place from the arena
    size_t offset;
    size_t n;
  };
  std::vector<Entry> entries_;
  std::vector<uint8_t> arena_;
};

}  // namespace qz
