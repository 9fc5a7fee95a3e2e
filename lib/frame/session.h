// The export frame: one session at a time, claimed by the outermost export,
// with a recovery point that every error exit of the library
// (lib/base/errors.h) jumps back to. The LongJump exception is caught only
// here, by the frame of an export (framed()); it never crosses the C
// interface.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <exception>

#include "lib/frame/call_table.h"
#include "lib/frame/trace.h"
#include "lib/base/errors.h"
#include "lib/image/model/bitmap.h"
#include "lib/image/model/work_page.h"

namespace qz {

// ---- Frame state -------------------------------------------------------
int32_t session_owner();
int32_t trace_level();
void set_trace_level(int32_t level);

// ---- Working image -------------------------------------------------------
// The page the exports work on. The algorithms take it (or its header) as
// an argument; whole-image rebuilds fill the spare header and swap the two.
WorkPage& working_page();
// The two members of working_page(), under their historical names.
extern BitmapHeader*& current_image;
extern BitmapHeader*& spare_image;
BitmapHeader& working_header_a();  // the library's two global headers
BitmapHeader& working_header_b();
void swap_working_images();
// Points current_image at the library's current header (after a swap it
// may be either of the two) and spare_image at the other.
void reset_working_pointers();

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
// 0 when the handle is valid; else QZ_ERR_BAD_HANDLE, end_call and -1.
int check_handle(int handle, int32_t call_id);

// Runs an export body inside the frame. trace() writes the arguments when
// the call is traced; body() returns the export's result.
// The trace line is written inside the guard: a trace destination that
// fails (an error exit before any session is claimed) fails the call
// instead of leaving the library.
// Result is the export's result type: 16-bit for almost every export,
// 32-bit for the few that count.
template <class Result = int16_t, class Trace, class Body>
Result framed(int32_t call_id, Trace&& trace, Body&& body) {
  FrameEntry e;
  try {
    if (frame_traces()) {
      trace();
      trace_call_name(call_id);
    }
    frame_enter(e, call_id);
    int result = body();
    return static_cast<Result>(frame_leave(e, result));
  } catch (...) {
    return static_cast<Result>(frame_fail(e, std::current_exception()));
  }
}

// code_at_entry: the last-error word when the export began.
int unframed_fail(std::exception_ptr error, int32_t code_at_entry);

// Guard for exports without a frame that can still reach an error exit or
// throw: catches, keeps the code in the last-error word, returns -1.
// Result is the export's result type, as for framed.
template <class Result = int16_t, class Body>
Result unframed(Body&& body) {
  const int32_t code_at_entry = last_error();
  try {
    return static_cast<Result>(body());
  } catch (...) {
    return static_cast<Result>(unframed_fail(std::current_exception(), code_at_entry));
  }
}
// Forgets that a nested export failed by a jump: for a caller with a
// recovery point of its own that has dealt with the failure (the
// clean-up pipeline), so the outermost export's result stays its own.
void clear_nested_failure();

// Test hooks.
void frame_reset_for_tests();

}  // namespace qz
