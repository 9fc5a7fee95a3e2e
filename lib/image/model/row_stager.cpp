/*
 * Collects new run bytes for rows and puts them in place in one later step. Staging does the
 * allocating and leaves the rows as they are; commit then only copies bytes or swaps blocks, so a
 * failure while staging changes no row.
 */
#include "lib/image/model/row_stager.h"

#include <cstring>

#include "lib/base/memory.h"
#include "lib/image/model/line_cursor.h"
#include "lib/image/model/run_bytes.h"

namespace qz {

AllocIdScope::AllocIdScope(int32_t id) : saved_(mem_set_id(id)) {}
AllocIdScope::~AllocIdScope() { mem_set_id(saved_); }

void replace_row_bytes(LineRecord* line, uint8_t* block) {
  uint8_t* old = line->runs;
  // With a negative owner the old block, if there is one, is not freed, and the new block gets the
  // current id.
  const int32_t owner = old ? mem_owner_id(old) : -1;
  mem_set_owner_id(block, owner >= 0 ? owner : mem_current_id());
  if (owner >= 0) mem_free(old);
  line->runs = block;
  line_cursor_rewind(line);
}

void RowStager::stage(LineRecord* line, const uint8_t* bytes, size_t n, size_t spare) {
  // Room for the entry is made before any block is allocated, doubling so
  // that staging every row of a page stays linear.
  if (entries_.size() == entries_.capacity()) entries_.reserve(2 * entries_.size() + 16);
  const long capacity = line->runs ? mem_block_size(line->runs) : -1;
  if (capacity >= 0 && static_cast<size_t>(capacity) >= n + spare) {
    // An offset, not a pointer, because the arena may move as later rows are appended.
    const size_t offset = arena_.size();
    arena_.insert(arena_.end(), bytes, bytes + n);
    entries_.push_back({line, nullptr, offset, n});
    return;
  }
  AllocIdScope work(kWorkId);
  uint8_t* block = copy_run_bytes(bytes, n, spare);
  entries_.push_back({line, block, 0, n});
}

void RowStager::commit() {
  for (const Entry& e : entries_) {
    if (e.block) {
      replace_row_bytes(e.line, e.block);
    } else {
      std::memcpy(e.line->runs, arena_.data() + e.offset, e.n);
      line_cursor_rewind(e.line);
    }
  }
  entries_.clear();
  arena_.clear();
}

}  // namespace qz
