// The export frame: one session at a time, claimed by the outermost export,
// with a recovery point that every error exit of the library jumps back to.
//
// The "long jump" is the internal exception LongJump. It is thrown only by
// the error exits and check points below and caught only by the frame of an
// export (framed()); it never crosses the C interface.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <exception>

#include "lib/frame/call_table.h"
#include "lib/frame/trace.h"
#include "lib/image/bitmap.h"

namespace qz {

struct LongJump {
  int value;  // 1 = deadline or plain abort, 2 = error exit / user abort
};

// ---- Frame state -------------------------------------------------------
int32_t session_owner();
int32_t last_error();
void set_last_error(int32_t code);
int32_t abort_code();
void set_abort_code(int32_t value);
int32_t trace_level();
void set_trace_level(int32_t level);

// ---- Working image -------------------------------------------------------
// The algorithms work on *current_image; whole-image rebuilds fill
// *spare_image and swap the two pointers (swap_working_images()).
extern BitmapHeader* current_image;
extern BitmapHeader* spare_image;
BitmapHeader& working_header_a();  // the library's two global headers
BitmapHeader& working_header_b();
void swap_working_images();
// Points current_image at the library's current header (after a swap it
// may be either of the two) and spare_image at the other.
void reset_working_pointers();

// ---- Sources of long jumps --------------------------------------------
[[noreturn]] void long_jump(int value);
// Jumps when abort_code is set: the check point of the processing routines.
void check_abort();
// Sends "\n" at level 2 and the message at level 5 (once: nested error
// exits only jump), sets abort_code 2 and jumps.
[[noreturn]] void error_exit(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The same without the re-entry guard (file reader and save driver).
[[noreturn]] void error_exit_plain(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void hard_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void fatal_out_of_memory();
// Sets abort_code 1 once the processing deadline has passed.
void yield_check();

// ---- Frame -----------------------------------------------------------
struct FrameEntry {
  int32_t call_id = 0;
  bool owns = false;
  // What a nested export found and restores on leaving.
  int32_t saved_alloc_id = 0;
  BitmapHeader* saved_current = nullptr;
  BitmapHeader* saved_spare = nullptr;
  BitmapHeader saved_a{};
  BitmapHeader saved_b{};
  size_t saved_option_floor = 0;
};

// True when this export writes a trace line (trace on, no session open).
bool frame_traces();
// Claims the session (when none is open) and re-applies the persistent
// options; for a nested export records what it must restore.
void frame_enter(FrameEntry& e, int32_t call_id);
// Normal exit: teardown when the entry owns the session, else restore.
// Returns the result to give the caller (a nested failure that arrived
// through a callback turns the owner's result into -1).
int frame_leave(const FrameEntry& e, int result);
// Failure exit for the exception in flight: long jumps, TbException,
// out of memory. Returns -1.
int frame_fail(const FrameEntry& e, std::exception_ptr error);
// The teardown of Part "end of call": runs only when call_id owns the session.
void end_call(int32_t call_id);
// 0 when the handle is valid; else 4005, end_call and -1.
int check_handle(int handle, int32_t call_id);

// Module teardown steps run by every teardown, in registration order,
// before the work blocks are freed (the file readers release their
// per-call headers, the option words of the call are undone, ...).
using TeardownHook = void (*)();
void register_teardown_hook(TeardownHook hook);
// Steps run after the work blocks are freed (counters reset to 0).
void register_post_teardown_hook(TeardownHook hook);

// Runs an export body inside the frame. trace() writes the arguments when
// the call is traced; body() returns the export's result.
// The trace line is written inside the guard: a trace destination that
// fails (an error exit before any session is claimed) fails the call
// instead of leaving the library.
template <class Trace, class Body>
int16_t framed(int32_t call_id, Trace&& trace, Body&& body) {
  FrameEntry e;
  try {
    if (frame_traces()) {
      trace();
      trace_call_name(call_id);
    }
    frame_enter(e, call_id);
    int result = body();
    return static_cast<int16_t>(frame_leave(e, result));
  } catch (...) {
    return static_cast<int16_t>(frame_fail(e, std::current_exception()));
  }
}

int unframed_fail(std::exception_ptr error);

// Guard for exports without a frame that can still reach an error exit or
// throw: catches, keeps the code in the last-error word, returns -1.
template <class Body>
int16_t unframed(Body&& body) {
  try {
    return static_cast<int16_t>(body());
  } catch (...) {
    return static_cast<int16_t>(unframed_fail(std::current_exception()));
  }
}
// Test hooks.
void frame_reset_for_tests();

}  // namespace qz
