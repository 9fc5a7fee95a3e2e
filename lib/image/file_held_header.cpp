/*
 * Passes a header block between its format's global and the working state, changing its owner id
 * on each move. The file-level held_global remembers which global is in use: hold_header or
 * restore_held_header sets it, and keep_held_header needs it set to know what to move.
 */
#include "lib/image/file_held_header.h"

#include "lib/frame/memory.h"
#include "lib/frame/session.h"
#include "lib/frame/working_image.h"
#include "lib/image/tiff_directory.h"

namespace qz {
namespace {

TiffDirectory* tiff_header = nullptr;
void** held_global = nullptr;

void** tiff_global() { return reinterpret_cast<void**>(&tiff_header); }

void set_owner(void** global, void* block, int32_t id) {
  if (!block) return;
  // The address of the global tells the kind of block: a TIFF directory has its own owner and free
  // functions, other blocks use the plain memory calls.
  if (global == tiff_global()) {
    tiff_set_owner(static_cast<TiffDirectory*>(block), id);
  } else {
    mem_set_owner_id(block, id);
  }
}

void free_header(void** global) {
  if (!*global) return;
  if (global == tiff_global()) {
    tiff_free_directory(&tiff_header);
  } else {
    mem_free(*global);
    *global = nullptr;
  }
}

}  // namespace

TiffDirectory*& held_tiff_directory() { return tiff_header; }

void hold_header(void** global) { held_global = global; }

void restore_held_header() {
  WorkingState& w = working_state();
  if (!w.reader_slot) return;
  void** global = w.reader_slot;
  // If the global already holds the kept block, freeing it here would put a freed pointer back.
  if (*global && *global != w.reader_block) free_header(global);
  *global = w.reader_block;
  set_owner(global, *global, mem_current_id());
  held_global = global;
  w.reader_slot = nullptr;
  w.reader_block = nullptr;
}

void keep_held_header() {
  if (!held_global || !*held_global) return;
  WorkingState& w = working_state();
  set_owner(held_global, *held_global, kKeepId);
  w.reader_slot = held_global;
  w.reader_block = *held_global;
  *held_global = nullptr;
  held_global = nullptr;
}

void drop_kept_header() {
  WorkingState& w = working_state();
  if (!w.reader_slot) return;
  void** global = w.reader_slot;
  // free_header works on a global, so the kept block takes the place of the current one just long
  // enough to be freed.
  void* saved = *global;
  *global = w.reader_block;
  free_header(global);
  *global = saved;
  w.reader_slot = nullptr;
  w.reader_block = nullptr;
}

void release_format_headers() {
  free_header(tiff_global());
  held_global = nullptr;
}

namespace {
// The static object registers the hook during static initialisation, so no caller has to.
struct RegisterHeaderTeardown {
  RegisterHeaderTeardown() { register_teardown_hook(release_format_headers); }
} register_header_teardown;
}  // namespace

}  // namespace qz
