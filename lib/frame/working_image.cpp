#include "lib/frame/working_image.h"

#include <algorithm>
#include <new>
#include <vector>

#include "lib/image/model/tracking.h"
#include "lib/frame/call_table.h"
#include "lib/image/io/image_table.h"
#include "lib/base/memory.h"
#include "lib/frame/session.h"
#include "lib/image/io/file_held_header.h"

namespace qz {
namespace {

// One image out in the working image: its handle, its record and the
// record's header block, kept aside so that the check-in needs no memory.
struct OpenCheckout {
  int handle;
  ImageRecord* record;
  BitmapHeader* header_block;
  // What an export nested in another found and gives back at check-in:
  // the outer export's working state and tracked record.
  WorkingState outer_state;
  ImageRecord* outer_tracked;
};

std::vector<OpenCheckout>& open_checkouts() {
  static std::vector<OpenCheckout> open;
  return open;
}

WorkingState state;

// The record whose transforms are tracked while its image is out (a
// record that is no longer in the table is not selected).
void select_tracked(ImageRecord* record) {
  bool held = false;
  for (int h = 0; record && h < kImageSlots && !held; ++h) held = image_slot(h) == record;
  set_tracked_record(held ? record : nullptr);
}

bool tracked_block(const void* p) { return p && mem_owner_id(p) != -1; }

void set_rows_owner(BitmapHeader* header, int32_t id, bool rows_too) {
  if (!header->lines) return;
  if (tracked_block(header->lines)) mem_set_owner_id(header->lines, id);
  if (!rows_too) return;
  // The rows a chunk at a time: the id's list is looked up once a chunk,
  // and each row's header read once. Nothing is allocated (the check-in
  // and the recovery rely on that).
  constexpr uint32_t kChunk = 256;
  void* rows[kChunk];
  for (uint32_t first = 0; first < header->height; first += kChunk) {
    const uint32_t count = std::min(kChunk, header->height - first);
    for (uint32_t i = 0; i < count; ++i) rows[i] = header->lines[first + i].runs;
    mem_set_owner_ids(rows, count, id);
  }
}

// Rows that were the image's own (held id) and stayed behind in the spare
// header are handed to the teardown; rows of other owners are left alone.
void release_spare_rows() {
  BitmapHeader* spare = spare_image;
  if (!spare || spare == current_image || !spare->lines) return;
  if (spare->lines != current_image->lines) {
    if (mem_owner_id(spare->lines) == kHeldId) mem_set_owner_id(spare->lines, kWorkId);
    for (uint32_t i = 0; i < spare->height; ++i) {
      uint8_t* runs = spare->lines[i].runs;
      if (runs && mem_owner_id(runs) == kHeldId) mem_set_owner_id(runs, kWorkId);
    }
  }
}

// The check-in proper, into a header block that is already at hand. Cannot
// fail and allocates nothing, so the recovery can use it too. `outer` is
// the working state to go back to.
void install_working_image(ImageRecord* record, BitmapHeader* block, const WorkingState& outer,
                           ImageRecord* outer_tracked) {
  release_spare_rows();
  set_rows_owner(current_image, kKeepId, record->rows_borrowed == 0);
  *block = *current_image;
  record->bitmap = block;
  record->x_resolution = state.x_resolution;
  record->y_resolution = state.y_resolution;
  record->original_width = state.original_width;
  record->original_height = state.original_height;
  record->reader_slot = state.reader_slot;
  record->reader_block = state.reader_block;
  state = outer;
  *current_image = BitmapHeader{};
  *spare_image = BitmapHeader{};
  select_tracked(outer_tracked);
}

int find_open(int handle) {
  auto& open = open_checkouts();
  for (int i = static_cast<int>(open.size()) - 1; i >= 0; --i) {
    if (open[i].handle == handle) return i;
  }
  return -1;
}

// Puts the working image back where entry i took it from, whatever state
// the failed export left it in. When the record itself is gone, the rows
// are handed to the teardown instead.
void recover(int i) {
  auto& open = open_checkouts();
  OpenCheckout c = open[i];
  open.erase(open.begin() + i);
  if (image_slot(c.handle) == c.record && !c.record->bitmap) {
    install_working_image(c.record, c.header_block, c.outer_state, c.outer_tracked);
    return;
  }
  release_spare_rows();
  set_rows_owner(current_image, kWorkId, true);
  mem_set_owner_id(c.header_block, kWorkId);
  // The file reader's kept header went out with the image: with no record
  // to carry it, it goes with the call's blocks.
  if (tracked_block(state.reader_block)) mem_set_owner_id(state.reader_block, kWorkId);
  if (state.reader_block) note_held_header_dropped();
  *current_image = BitmapHeader{};
  state = c.outer_state;
  select_tracked(c.outer_tracked);
}

// Teardown of an outermost export: an image it left checked out goes back
// to its handle. An image that a nested export left out (without the
// scoped guard) can no longer be told from the outer export's working
// image; its record keeps answering QZ_ERR_BAD_HANDLE until it is freed.
void recover_at_teardown() {
  auto& open = open_checkouts();
  while (open.size() > 1) {
    mem_set_owner_id(open.back().header_block, kWorkId);
    open.pop_back();
  }
  if (open.size() == 1) recover(0);
  if (state.reader_block) note_held_header_dropped();
  state = WorkingState{};
}

[[maybe_unused]] const bool registered = [] {
  register_teardown_hook(recover_at_teardown);
  return true;
}();

}  // namespace

WorkingState& working_state() { return state; }



void set_bitmap_owner(BitmapHeader* header, int32_t id) { set_rows_owner(header, id, true); }

int16_t reserve_image_slot() {
  return framed(call::ReserveImageSlot, [] {}, [] { return alloc_image_slot(); });
}

int image_to_working(int handle, int keep) {
  ImageRecord* record = held_image_record(handle);
  if (!record) return -1;
  open_checkouts().reserve(open_checkouts().size() + 1);
  reset_working_pointers();
  *spare_image = BitmapHeader{};
  *current_image = *record->bitmap;
  open_checkouts().push_back({handle, record, record->bitmap, state, tracked_record()});
  record->bitmap = nullptr;
  if (keep == 0) set_rows_owner(current_image, kHeldId, record->rows_borrowed == 0);
  state.x_resolution = record->x_resolution;
  state.y_resolution = record->y_resolution;
  state.original_width = record->original_width;
  state.original_height = record->original_height;
  state.reader_slot = record->reader_slot;
  state.reader_block = record->reader_block;
  select_tracked(record);
  return 0;
}

int working_to_image(int handle) {
  ImageRecord* record = image_slot(handle);
  if (!record) {
    set_last_error(QZ_ERR_BAD_HANDLE);
    return -1;
  }
  BitmapHeader* block = nullptr;
  WorkingState outer;
  ImageRecord* outer_tracked = nullptr;
  const int i = find_open(handle);
  if (i >= 0) {
    const OpenCheckout& c = open_checkouts()[i];
    block = c.header_block;
    outer = c.outer_state;
    outer_tracked = c.outer_tracked;
    open_checkouts().erase(open_checkouts().begin() + i);
  } else {
    // An image read or built straight into the working image: the record
    // gets a header block of its own (an image it held is replaced).
    block = static_cast<BitmapHeader*>(QZ_ALLOC_RAW(sizeof(BitmapHeader)));
    if (!block) {
      set_last_error(QZ_ERR_OUT_OF_MEMORY);
      return -1;
    }
    mem_set_owner_id(block, kKeepId);
    free_bitmap(record->bitmap, record->rows_borrowed == 0);
    record->bitmap = nullptr;
  }
  install_working_image(record, block, outer, outer_tracked);
  return 0;
}

bool image_checked_out(int handle) { return find_open(handle) >= 0; }

void free_images_not_checked_out() {
  for (int h = 0; h < kImageSlots; ++h) {
    if (valid_handle(h) && !image_checked_out(h)) free_image(h);
  }
}

WorkingImageCheckout::WorkingImageCheckout(int handle, int keep) : handle_(handle) {
  out_ = image_to_working(handle, keep) == 0;
}

WorkingImageCheckout::~WorkingImageCheckout() {
  if (!out_) return;
  const int i = find_open(handle_);
  if (i >= 0) recover(i);
}

int WorkingImageCheckout::check_in() {
  if (!out_) return -1;
  out_ = false;
  return working_to_image(handle_);
}

void held_reader_blocks(std::vector<const void*>& out) {
  if (state.reader_block) out.push_back(state.reader_block);
  for (int h = 0; h < kImageSlots; ++h) {
    const ImageRecord* r = image_slot(h);
    if (r && r->reader_block) out.push_back(r->reader_block);
  }
}

}  // namespace qz
