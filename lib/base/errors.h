// Error state and the non-local exits of the library.
//
// The "long jump" is the internal exception LongJump. It is thrown only by
// the error exits and check points below and caught only by the frame of an
// export (lib/base/errors.h); it never crosses the C interface.
#pragma once

#include <cstdint>

#include "qz40m32.h"  // QzError: the codes of the last-error word

namespace qz {

struct LongJump {
  int value;  // 1 = deadline or plain abort, 2 = error exit / user abort
};

// ---- Error state -------------------------------------------------------
int32_t last_error();
void set_last_error(int32_t code);
// Sets the last-error word to code and returns -1, the result of a call
// that reports its failure through the last error.
inline int fail(int32_t code) {
  set_last_error(code);
  return -1;
}
int32_t abort_code();
void set_abort_code(int32_t value);
// True while an error exit is reporting (nested exits only jump).
bool in_error_exit();
// Forgets the abort flag and the error-exit guard (end of a call).
void clear_abort_state();
// Forgets only the error-exit guard (a session is claimed).
void clear_error_exit_guard();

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
// Sends a text without letting a failing destination (itself an error
// exit) interrupt the error path that is reporting.
void send_quietly(int level, const char* text);

// ---- End of call -------------------------------------------------------
// Module teardown steps run by every teardown of an outermost export, in
// registration order, before the call's blocks are freed (the file readers
// release their per-call headers, ...). Modules register them once, at
// start-up.
using TeardownHook = void (*)();
void register_teardown_hook(TeardownHook hook);
// Steps run after the call's blocks are freed (counters reset to 0).
void register_post_teardown_hook(TeardownHook hook);
void run_teardown_hooks();
void run_post_teardown_hooks();

}  // namespace qz
