// Walks every chain of a store file and checks the block accounting: every
// run well formed, no block in two runs, the free list sorted and disjoint,
// and the free blocks exactly the blocks no run holds. Returns "" when the
// file is sound, else what is wrong.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "forms/store_kit.h"

namespace qz::test {

// Checks a store file from a copy of its bytes in memory. check() reads the header, follows the
// free list's chain and then the directory tree from the root, and chain() notes each run it meets
// in runs_. Only when both walks are done are those runs and the free ranges laid over one map of
// blocks. The runs are never cleared, so use a new object for each check: a second call would meet
// the same runs again and report blocks in two runs.
class StoreChecker {
 public:
  explicit StoreChecker(const std::string& path) : bytes_(file_bytes(path)) {}

  std::string check() {
    if (bytes_.size() < 20 || std::memcmp(bytes_.data(), "BLB3", 4) != 0) return "no header";
    const uint32_t free_block = u32(4), free_count = u32(8), root = u32(12), root_slots = u32(16);
    std::string why;
    std::vector<uint8_t> list;
    if (!chain(free_block, &list, &why)) return "free list chain: " + why;
    // A range takes 12 bytes: a tag of 1, the first block and the block count. The chain may be
    // longer than needed, since payloads run to the end of their blocks.
    if (list.size() < size_t{free_count} * 12) return "free list chain too short";
    if (!directory(root, root_slots * 56, 0, "/", &why)) return why;
    if (free_count == 0) return "no free range";
    // Block 0 holds the header, so no range may start before block 1.
    uint64_t previous_end = 1;
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    for (uint32_t i = 0; i < free_count; ++i) {
      const uint8_t* r = list.data() + i * 12;
      const uint64_t start = get_le32(r + 4), count = get_le32(r + 8);
      if (get_le32(r) != 1 || count == 0) return "bad range " + std::to_string(i);
      // Ranges may touch: after one at block 5 with 3 blocks, the next may start at 8.
      if (start < previous_end) return "ranges unsorted or overlapping at " + std::to_string(i);
      previous_end = start + count;
      ranges.emplace_back(start, count);
    }
    // The last range is taken as the open end of the file: no run may reach into it, so the map
    // stops at its start.
    const uint64_t tail = ranges.back().first;
    std::vector<uint8_t> state(tail, 0);  // 1 used, 2 free
    for (const auto& [start, count] : runs_) {
      // This also keeps the loop below inside state.
      if (start + count > tail) return "run past the tail range at block " + std::to_string(start);
      for (uint64_t b = start; b < start + count; ++b) {
        if (state[b]) return "block in two runs: " + std::to_string(b);
        state[b] = 1;
      }
    }
    // The last range is left out because it lies beyond the map.
    for (size_t i = 0; i + 1 < ranges.size(); ++i) {
      for (uint64_t b = ranges[i].first; b < ranges[i].first + ranges[i].second; ++b) {
        if (state[b]) return "free block in use: " + std::to_string(b);
        state[b] = 2;
      }
    }
    for (uint64_t b = 1; b < tail; ++b) {
      if (!state[b]) return "block neither used nor free: " + std::to_string(b);
    }
    return "";
  }

  // Meaningful after check(); it includes the runs of the free list and of the directory tables.
  size_t runs() const { return runs_.size(); }

 private:
  // Reads past the end give 0, which fails the tag test in chain().
  uint32_t u32(size_t at) const { return at + 4 <= bytes_.size() ? get_le32(bytes_.data() + at) : 0; }

  // Follows the links from first, appending each run's payload to stream. A first block of 0 is an
  // empty chain and succeeds.
  bool chain(uint32_t first, std::vector<uint8_t>* stream, std::string* why) {
    size_t count = 0;
    for (uint32_t b = first; b != 0;) {
      const size_t at = size_t{b} * 512;
      // The count stops chains that loop: a 5,120-byte file allows 10 + 1 runs, and the twelfth is
      // reported as bad.
      if (at + 12 > bytes_.size() || u32(at) != 1 || u32(at + 4) == 0 || ++count > bytes_.size() / 512 + 1) {
        *why = "bad run at block " + std::to_string(b);
        return false;
      }
      const uint32_t blocks = u32(at + 4);
      runs_.emplace_back(b, blocks);
      // The file may end inside a run, so the payload is clamped. A full run of 2 blocks gives
      // 1,024 - 12 = 1,012 bytes.
      const size_t payload_end = std::min(bytes_.size(), at + size_t{blocks} * 512);
      if (stream) stream->insert(stream->end(), bytes_.begin() + at + 12, bytes_.begin() + payload_end);
      b = u32(at + 8);
    }
    return true;
  }

  // Walks a table of 56-byte entries and recurses into entries of type 2, whose byte count is the
  // size of the child's table. The depth limit ends a tree that leads back to itself.
  bool directory(uint32_t first, uint32_t size, int depth, const std::string& path, std::string* why) {
    if (depth > 50) {
      *why = "too deep at " + path;
      return false;
    }
    std::vector<uint8_t> table;
    if (!chain(first, &table, why)) {
      *why = path + ": " + *why;
      return false;
    }
    if (table.size() < size) {
      *why = path + ": table shorter than its size";
      return false;
    }
    for (uint32_t s = 0; s < size / 56; ++s) {
      const uint8_t* e = table.data() + s * 56;
      const uint32_t type = get_le32(e + 4), block = get_le32(e + 8), bytes = get_le32(e + 12);
      // A name that fills all 40 bytes has no terminator, so its length must be bounded.
      const std::string name(reinterpret_cast<const char*>(e + 16), strnlen(reinterpret_cast<const char*>(e + 16), 40));
      if (type == 2) {
        if (!directory(block, bytes, depth + 1, path + name + "/", why)) return false;
      } else if (type == 4 || type == 5) {
        std::vector<uint8_t> stream;
        if (!chain(block, &stream, why)) {
          *why = path + name + ": " + *why;
          return false;
        }
      } else if (type == 3 && block != 0) {
        *why = path + name + ": long with a block";
        return false;
      }
    }
    return true;
  }

  std::vector<uint8_t> bytes_;
  // First block and block count of each run, kept in 64 bits so that their sum cannot overflow.
  std::vector<std::pair<uint64_t, uint64_t>> runs_;
};

}  // namespace qz::test
