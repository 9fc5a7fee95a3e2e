#include "lib/image/io/file_held_header.h"

#include <algorithm>
#include <vector>

#include "lib/base/memory.h"
#include "lib/base/errors.h"
#include "lib/image/io/format_table.h"

namespace qz {
namespace {

TiffDirectory* tiff_header = nullptr;
uint8_t* cals_header = nullptr;
uint8_t* laserdata_header = nullptr;
uint8_t* pixelmap_header = nullptr;
uint8_t* pcx_header = nullptr;
uint8_t* bmp_header = nullptr;
void** held_global = nullptr;
// Set when a kept header may have lost its image in this call, so that the
// teardown looks for orphans only then.
bool orphans_possible = false;

// Headers that left their global to travel with an image. Freeing an
// image hands its header back to the global; several images freed by one
// call hand theirs to the same global, so the teardown frees every kept
// header that no image and no working image refers to any more.
struct Kept {
  void** global;
  void* block;
};
std::vector<Kept>& kept() {
  static std::vector<Kept> list;
  return list;
}

// The format whose header global this is (its row says how a block of it
// is freed and owned).
const FileFormatOps* format_holding(void** global) {
  for (const FileFormatOps& f : file_formats()) {
    if (f.held_header && f.held_header() == global) return &f;
  }
  return nullptr;
}

void set_owner(void** global, void* block, int32_t id) {
  if (!block) return;
  const FileFormatOps* f = format_holding(global);
  if (f && f->own_header) {
    f->own_header(block, id);
  } else {
    mem_set_owner_id(block, id);
  }
}

void forget_kept(void* block) {
  auto& list = kept();
  list.erase(std::remove_if(list.begin(), list.end(), [&](const Kept& k) { return k.block == block; }),
             list.end());
}

void free_block(void** global, void* block) {
  if (!block) return;
  forget_kept(block);
  const FileFormatOps* f = format_holding(global);
  if (f && f->free_header) {
    f->free_header(block);
  } else {
    mem_free(block);
  }
}

void free_header(void** global) {
  void* block = *global;
  *global = nullptr;
  free_block(global, block);
}

}  // namespace

TiffDirectory*& held_tiff_directory() { return tiff_header; }
uint8_t*& held_cals_header() { return cals_header; }
uint8_t*& held_laserdata_header() { return laserdata_header; }
uint8_t*& held_pixelmap_header() { return pixelmap_header; }
uint8_t*& held_pcx_header() { return pcx_header; }
uint8_t*& held_bmp_header() { return bmp_header; }

void hold_header(void** global) { held_global = global; }

void restore_held_header(WorkingState& w) {
  if (!w.reader_slot) return;
  void** global = w.reader_slot;
  if (*global && *global != w.reader_block) free_header(global);
  *global = w.reader_block;
  forget_kept(*global);
  set_owner(global, *global, mem_current_id());
  held_global = global;
  w.reader_slot = nullptr;
  w.reader_block = nullptr;
}

void keep_held_header(WorkingState& w) {
  if (!held_global || !*held_global) return;
  if (w.reader_block && w.reader_block != *held_global) {
    kept().push_back({w.reader_slot, w.reader_block});  // left for the teardown's check
    orphans_possible = true;
  }
  set_owner(held_global, *held_global, kKeepId);
  w.reader_slot = held_global;
  w.reader_block = *held_global;
  kept().push_back({held_global, *held_global});
  *held_global = nullptr;
  held_global = nullptr;
}

void drop_kept_header(WorkingState& w) {
  if (!w.reader_slot) return;
  free_block(w.reader_slot, w.reader_block);
  w.reader_slot = nullptr;
  w.reader_block = nullptr;
}

void note_held_header_dropped() { orphans_possible = true; }

void hand_back_held_header(void** slot, void* block) {
  *slot = block;
  orphans_possible = true;
}

void release_format_headers(HeldBlocks held_blocks) {
  // Formats that share a global (PCX and DCX) find it empty the second time.
  for (const FileFormatOps& f : file_formats()) {
    if (f.held_header) free_header(f.held_header());
  }
  held_global = nullptr;
  if (!orphans_possible) return;
  orphans_possible = false;
  std::vector<const void*> held;
  held_blocks(held);
  std::sort(held.begin(), held.end());
  std::vector<Kept> orphans;
  for (const Kept& k : kept()) {
    if (!std::binary_search(held.begin(), held.end(), static_cast<const void*>(k.block))) {
      orphans.push_back(k);
    }
  }
  for (const Kept& k : orphans) free_block(k.global, k.block);
}

}  // namespace qz
