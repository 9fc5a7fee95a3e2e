/*
 * Keeps one error state for the whole library and turns failures into a thrown LongJump. The error
 * exits format and send their message, set abort_code to 2 and throw. yield_check only sets
 * abort_code to 1, and the throw follows at the next check_abort. Both the code and the error-exit
 * guard outlive the throw, so they must be cleared before the next call, or that call would stop
 * at its first check_abort and its error_exit would send no message.
 */
#include "lib/base/errors.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "lib/base/clock.h"
#include "lib/base/messages.h"

namespace qz {
namespace {

struct ErrorState {
  int32_t last_error = 0;
  int32_t abort_code = 0;
  bool in_error_exit = false;
};
ErrorState error_state;

// Built on first use, so a hook can be registered from another file's static initialiser whatever
// the order of initialisation.
std::vector<TeardownHook>& teardown_hooks() {
  static std::vector<TeardownHook> hooks;
  return hooks;
}
std::vector<TeardownHook>& post_teardown_hooks() {
  static std::vector<TeardownHook> hooks;
  return hooks;
}

// Text beyond 999 characters is cut; vsnprintf still ends it with a null.
std::string vformat(const char* fmt, va_list ap) {
  char text[1000];
  std::vsnprintf(text, sizeof text, fmt, ap);
  return text;
}

[[noreturn]] void abort_with_error() {
  error_state.abort_code = 2;
  long_jump(2);
}

}  // namespace

int32_t last_error() { return error_state.last_error; }
void set_last_error(int32_t code) { error_state.last_error = code; }
int32_t abort_code() { return error_state.abort_code; }
void set_abort_code(int32_t value) { error_state.abort_code = value; }
bool in_error_exit() { return error_state.in_error_exit; }
void clear_abort_state() {
  error_state.abort_code = 0;
  error_state.in_error_exit = false;
}

void clear_error_exit_guard() { error_state.in_error_exit = false; }

void send_quietly(int level, const char* text) {
  // Also swallows a LongJump thrown while sending, so the caller always reaches its own
  // abort_with_error.
  try {
    msg_send(level, text);
  } catch (...) {
  }
}

void long_jump(int value) { throw LongJump{value}; }

void check_abort() {
  if (error_state.abort_code != 0) long_jump(error_state.abort_code);
}

// Formats the message of an error exit.
#define QZ_FORMAT_MESSAGE(fmt)            \
  va_list ap;                             \
  va_start(ap, fmt);                      \
  std::string text = vformat(fmt, ap);    \
  va_end(ap)

void error_exit(const char* fmt, ...) {
  if (!error_state.in_error_exit) {
    // Set before anything is sent: an error_exit raised inside msg_send then skips the reporting
    // and cannot recurse.
    error_state.in_error_exit = true;
    QZ_FORMAT_MESSAGE(fmt);
    send_quietly(2, "\n");
    send_quietly(5, text.c_str());
  }
  abort_with_error();
}

void error_exit_plain(const char* fmt, ...) {
  QZ_FORMAT_MESSAGE(fmt);
  send_quietly(2, "\n");
  send_quietly(5, text.c_str());
  abort_with_error();
}

void hard_error(const char* fmt, ...) {
  QZ_FORMAT_MESSAGE(fmt);
  send_quietly(5, text.c_str());
  send_quietly(5, "\nClarvex HARD error Encountered -- PLEASE REPORT THIS MESSAGE!");
  abort_with_error();
}
#undef QZ_FORMAT_MESSAGE

void fatal_out_of_memory() {
  error_state.last_error = QZ_ERR_OUT_OF_MEMORY;
  error_exit("\nFATAL: OUT OF MEMORY");
}

void yield_check() {
  if (deadline_passed()) error_state.abort_code = 1;
}

void register_teardown_hook(TeardownHook hook) { teardown_hooks().push_back(hook); }
void register_post_teardown_hook(TeardownHook hook) { post_teardown_hooks().push_back(hook); }
void run_teardown_hooks() {
  for (TeardownHook hook : teardown_hooks()) hook();
}
void run_post_teardown_hooks() {
  for (TeardownHook hook : post_teardown_hooks()) hook();
}

}  // namespace qz
