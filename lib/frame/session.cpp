#include "lib/frame/session.h"

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "lib/base/clock.h"
#include "lib/image/io/image_table.h"
#include "lib/base/memory.h"
#include "lib/base/messages.h"
#include "lib/base/options.h"
#include "lib/base/tb_exception.h"
#include "lib/frame/trace.h"
#include "lib/frame/working_image.h"
#include "lib/image/io/file_held_header.h"

namespace qz {
namespace {

struct FrameState {
  int32_t session_owner = 0;
  int32_t saved_alloc_id = 0;
  int32_t trace_level = 0;
  bool nested_failed = false;  // a nested export failed by a jump
};
FrameState frame_state;

BitmapHeader header_a;
BitmapHeader header_b;
WorkPage page{&header_a, &header_b};

void restore_nested(const FrameEntry& e) {
  try {
    leave_nested_call_options(e.saved_option_floor);
  } catch (...) {  // out of memory putting back the outer words
  }
  mem_set_id(e.saved_alloc_id);
  header_a = e.saved_a;
  header_b = e.saved_b;
  current_image = e.saved_current;
  spare_image = e.saved_spare;
}

// Runs the teardown, and keeps a failure inside it (a scrambled block
// found while freeing) from escaping the export.
void safe_end_call(int32_t call_id) {
  try {
    end_call(call_id);
  } catch (...) {
    frame_state.session_owner = 0;
    clear_abort_state();
    mem_set_id(frame_state.saved_alloc_id);
  }
}

void report_exception(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const LongJump&) {
  } catch (const TbException& e) {
    report_error(e);
  } catch (const std::bad_alloc&) {
    set_last_error(QZ_ERR_OUT_OF_MEMORY);
    send_quietly(5, "\nFATAL: OUT OF MEMORY");
  } catch (...) {
    set_last_error(QZ_ERR_NOT_SUPPORTED);
  }
}

bool is_long_jump(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const LongJump&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

BitmapHeader*& current_image = page.image;
BitmapHeader*& spare_image = page.spare;

WorkPage& working_page() {
  page.state = &working_state();
  return page;
}
int32_t session_owner() { return frame_state.session_owner; }
int32_t trace_level() { return frame_state.trace_level; }
void set_trace_level(int32_t level) { frame_state.trace_level = level; }

BitmapHeader& working_header_a() { return header_a; }
BitmapHeader& working_header_b() { return header_b; }

void swap_working_images() { std::swap(current_image, spare_image); }

void reset_working_pointers() {
  if (current_image != &header_a && current_image != &header_b) current_image = &header_a;
  spare_image = current_image == &header_a ? &header_b : &header_a;
}

void clear_nested_failure() { frame_state.nested_failed = false; }

bool frame_traces() { return frame_state.trace_level != 0 && frame_state.session_owner == 0; }

void frame_enter(FrameEntry& e, int32_t call_id) {
  if (frame_state.session_owner == 0) trace_check_claim();
  e.call_id = call_id;
  if (frame_state.session_owner == 0) {
    frame_state.session_owner = call_id;
    frame_state.saved_alloc_id = mem_set_id(kKeepId);
    frame_state.nested_failed = false;
    clear_error_exit_guard();
    e.owns = true;
    e.saved_alloc_id = frame_state.saved_alloc_id;
    if (persistent_options()) {
      opts_undo();
      opts_apply(persistent_options());
    }
    return;
  }
  // Nested: remember what this call must leave as it found it.
  e.owns = false;
  e.saved_alloc_id = mem_current_id();
  e.saved_current = current_image;
  e.saved_spare = spare_image;
  e.saved_a = header_a;
  e.saved_b = header_b;
  e.saved_option_floor = enter_nested_call_options();
}

int frame_leave(const FrameEntry& e, int result) {
  if (!e.owns) {
    restore_nested(e);
    return result;
  }
  const bool failed = frame_state.nested_failed;
  if (frame_state.session_owner == e.call_id) safe_end_call(e.call_id);
  return failed ? -1 : result;
}

int frame_fail(const FrameEntry& e, std::exception_ptr error) {
  report_exception(error);
  if (e.call_id == 0) {
    // Failed while tracing, before any session was claimed: nobody else
    // would clear the abort state the error exit left.
    if (frame_state.session_owner == 0) clear_abort_state();
    return -1;
  }
  if (!e.owns) {
    if (is_long_jump(error)) {
      // The jump belongs to the outermost export: make its next check
      // point (or its exit) fail.
      frame_state.nested_failed = true;
      if (abort_code() == 0) set_abort_code(2);
    }
    restore_nested(e);
    return -1;
  }
  if (frame_state.session_owner == e.call_id) safe_end_call(e.call_id);
  return -1;
}

void end_call(int32_t call_id) {
  if (frame_state.session_owner != call_id) return;
  frame_state.session_owner = 0;
  mem_set_id(kWorkId);
  deadline_clear();
  run_teardown_hooks();
  release_format_headers(held_reader_blocks);
  // Every option word of the call goes, at whatever depth it was applied.
  leave_nested_call_options(0);
  undo_call_options();
  mem_free_current();
  for (BitmapHeader* h : {&header_a, &header_b}) {
    h->height = 0;
    h->width = 0;
    h->lines = nullptr;
    h->transpose_stale = 1;
  }
  current_image = &header_a;
  spare_image = &header_b;
  run_post_teardown_hooks();
  clear_abort_state();
  mem_set_id(frame_state.saved_alloc_id);
}

int check_handle(int handle, int32_t /*call_id*/) {
  if (valid_handle(handle)) return 0;
  set_last_error(QZ_ERR_BAD_HANDLE);
  return -1;
}

int unframed_fail(std::exception_ptr error, int32_t code_at_entry) {
  report_exception(error);
  if (is_long_jump(error)) {
    // A jump that left no code of its own (an out-of-memory exit leaves
    // 4001) is reported as not supported.
    if (last_error() == code_at_entry) set_last_error(QZ_ERR_NOT_SUPPORTED);
    // Outside a session nobody else would clear the abort flag.
    if (frame_state.session_owner == 0) {
      clear_abort_state();
    } else {
      frame_state.nested_failed = true;
    }
  }
  return -1;
}

void frame_reset_for_tests() {
  frame_state = FrameState{};
  clear_abort_state();
  set_last_error(0);
  header_a = BitmapHeader{};
  header_b = BitmapHeader{};
  current_image = &header_a;
  spare_image = &header_b;
  deadline_clear();
  trace_reset_bookkeeping();
}

}  // namespace qz
