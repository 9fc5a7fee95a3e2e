/*
 * Formats printf-style messages and delivers each to the destination set for its level. The level
 * senders ask skipped() first, build the text with vformat() and hand it to msg_send(), which
 * switches on the level's route; levels 1 to 3 go through send_checked(), which turns a callback's
 * -1 into an abort. The routes and the two hooks sit in the one global channel. The msg_route
 * functions first release a level, which leaves it skipped, and then fill in the new destination.
 * msg_console() stands apart from the levels.
 */
#include "lib/base/messages.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "lib/base/memory.h"
#include "lib/base/errors.h"

namespace qz {
namespace {

constexpr int kLevels = 8;
constexpr int32_t kNameMallocId = 10761;

struct Route {
  Destination destination = Destination::Show;
  QzMsgCallback callback = nullptr;
  void* file_name = nullptr;  // tracked copy, keep id
  FILE* stream = nullptr;
};

struct Channel {
  bool initialised = false;
  Route routes[kLevels];
  ConsoleHook console;
  ShowHook show;
};
Channel channel;

void first_use() {
  if (channel.initialised) return;
  for (Route& r : channel.routes) r = Route{};
  channel.initialised = true;
}

bool valid_level(int level) { return level >= 0 && level < kLevels; }

// Releases one level: its file (unless another level shares the stream)
// or its callback; the level is left skipped.
void release_level(int level) {
  Route& r = channel.routes[level];
  if (r.destination == Destination::File) {
    bool shared = false;
    // Levels routed to one file name share a stream, so it is closed only with its last user. When
    // release(-1) meets levels 0 and 1 on one file, level 0 finds level 1 still using the stream
    // and leaves it open; level 1 then finds no other user and closes it.
    for (int i = 0; i < kLevels; ++i) {
      if (i != level && channel.routes[i].destination == Destination::File &&
          channel.routes[i].stream == r.stream)
        shared = true;
    }
    if (!shared && r.stream) std::fclose(r.stream);
    r.stream = nullptr;
    if (r.file_name) {
      int32_t old = mem_set_id(kKeepId);
      mem_free(r.file_name);
      mem_set_id(old);
    }
    r.file_name = nullptr;
  }
  r.callback = nullptr;
  r.destination = Destination::Skip;
}

int release(int level) {
  first_use();
  if (level < -1 || level >= kLevels) {
    set_last_error(QZ_ERR_BAD_ARGUMENT);
    return -1;
  }
  if (level == -1) {
    for (int i = 0; i < kLevels; ++i) release_level(i);
  } else {
    release_level(level);
  }
  return 0;
}

// The text of a message, cut at limit characters (at most kMaxText). It is
// formatted on the stack: a message is made for every page saved, and a
// zero-filled string of the whole limit for each showed in the profile.
constexpr size_t kMaxText = 1999;

std::string vformat(size_t limit, const char* fmt, va_list ap) {
  char buffer[kMaxText + 1];
  limit = std::min(limit, kMaxText);
  // vsnprintf returns the length the whole text would have had, so the string takes the smaller of
  // that and limit. With limit 999 and a text of 1200 characters, n is 1200 and 999 characters are
  // kept; a formatting error gives an empty text.
  int n = std::vsnprintf(buffer, limit + 1, fmt, ap);
  if (n < 0) n = 0;
  return std::string(buffer, std::min<size_t>(static_cast<size_t>(n), limit));
}

// True when a message of this level goes nowhere, so need not be made.
bool skipped(int level) {
  first_use();
  // An invalid level counts as not skipped, so the message is still made and msg_send() can report
  // the bad level.
  return valid_level(level) && channel.routes[level].destination == Destination::Skip;
}

int send_checked(int level, const std::string& text) {
  int r = msg_send(level, text.c_str());
  if (r == -1) {
    // Sent with msg_send() directly: a -1 from level 5's own callback is not looked at, so it
    // cannot start a second abort.
    msg_send(5, "\nUSER INITIATED ABORT!\n");
    set_abort_code(2);
    long_jump(2);
  }
  return r;
}

}  // namespace

int msg_send(int level, const char* text) {
  first_use();
  if (!text) text = "";
  if (!valid_level(level)) error_exit("INVALID MESSAGE LEVEL %d[%s]", level, text);
  Route& r = channel.routes[level];
  switch (r.destination) {
    case Destination::Show:
      if (channel.show) {
        channel.show(text);
      } else {
        std::fputs(text, stdout);
        std::fflush(stdout);
      }
      return 0;
    case Destination::Skip:
      return 0;
    case Destination::File:
      if (!r.stream) error_exit("NO FILE POINTER FOR MSG %d[%s]", level, text);
      std::fputs(text, r.stream);
      std::fflush(r.stream);
      return 0;
    case Destination::Callback:
      if (!r.callback) error_exit("CALLBACK NOT INITIALIZED");
      return r.callback(static_cast<int16_t>(level), text);
  }
  error_exit("NO DESTINATION (%d) FOR %d[%s]", static_cast<int>(r.destination), level, text);
}

int msg_format(int level, const char* fmt, ...) {
  if (skipped(level)) return 0;
  va_list ap;
  va_start(ap, fmt);
  std::string text = vformat(499, fmt, ap);
  va_end(ap);
  return msg_send(level, text.c_str());
}

// A macro because va_start has to run in the variadic function itself. It relies on the parameter
// being called fmt and leaves a local named text behind.
#define QZ_FORMAT_TEXT(limit)          \
  va_list ap;                          \
  va_start(ap, fmt);                   \
  std::string text = vformat(limit, fmt, ap); \
  va_end(ap)

int msg_level1(const char* fmt, ...) {
  if (skipped(1)) return 0;
  QZ_FORMAT_TEXT(999);
  return send_checked(1, text);
}
int msg_level2(const char* fmt, ...) {
  if (skipped(2)) return 0;
  QZ_FORMAT_TEXT(999);
  send_checked(2, text);
  return 0;
}
int msg_level3(const char* fmt, ...) {
  if (skipped(3)) return 0;
  QZ_FORMAT_TEXT(999);
  send_checked(3, text);
  return 0;
}
int msg_level5(const char* fmt, ...) {
  if (skipped(5)) return 0;
  QZ_FORMAT_TEXT(999);
  msg_send(5, text.c_str());
  return 0;
}
int msg_level6(const char* fmt, ...) {
  if (skipped(6)) return 0;
  QZ_FORMAT_TEXT(999);
  msg_send(6, text.c_str());
  return 0;
}
int msg_level7(const char* fmt, ...) {
  if (skipped(7)) return 0;
  QZ_FORMAT_TEXT(999);
  msg_send(7, text.c_str());
  return 0;
}
void msg_console(const char* fmt, ...) {
  QZ_FORMAT_TEXT(1999);
  // A hook replaces both the write to stderr and the wait on standard input.
  if (channel.console) {
    channel.console(text.c_str());
    return;
  }
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
  (void)std::getchar();
}
#undef QZ_FORMAT_TEXT

int msg_route_show(int level) {
  if (release(level) != 0) return -1;
  for (int i = 0; i < kLevels; ++i) {
    if (level == -1 || level == i) channel.routes[i].destination = Destination::Show;
  }
  return 0;
}

int msg_route_skip(int level) { return release(level); }

// The old route is released before the name is checked or the file opened, so a call that fails at
// either leaves the level skipped, not on its earlier destination.
int msg_route_file(int level, const char* name) {
  if (release(level) != 0) return -1;
  if (!name) {
    set_last_error(QZ_ERR_WRITE_FAILED);
    return -1;
  }
  for (int i = 0; i < kLevels; ++i) {
    if (level != -1 && level != i) continue;
    Route& r = channel.routes[i];
    FILE* stream = nullptr;
    // Looks for another level already writing to this name, compared as exact text, and shares its
    // stream. With level -1, once level 0 has opened the file and stored its name, the levels
    // after it find the stream here.
    for (int j = 0; j < kLevels; ++j) {
      const Route& o = channel.routes[j];
      if (j != i && o.destination == Destination::File && o.file_name &&
          std::strcmp(static_cast<const char*>(o.file_name), name) == 0)
        stream = o.stream;
    }
    const bool opened_here = !stream;
    if (!stream) stream = std::fopen(name, "a");
    if (!stream) {
      set_last_error(QZ_ERR_WRITE_FAILED);
      return -1;
    }
    int32_t old = mem_set_id(kKeepId);
    try {
      mem_alloc_into(&r.file_name, std::strlen(name) + 1, kNameMallocId);
    } catch (...) {
      mem_set_id(old);
      if (opened_here) std::fclose(stream);  // no route holds it yet
      throw;
    }
    mem_set_id(old);
    if (r.file_name) std::memcpy(r.file_name, name, std::strlen(name) + 1);
    r.stream = stream;
    // Set last, so that an allocation that throws above leaves the level skipped.
    r.destination = Destination::File;
  }
  return 0;
}

int msg_route_callback(int level, QzMsgCallback callback) {
  if (release(level) != 0) return -1;
  for (int i = 0; i < kLevels; ++i) {
    if (level != -1 && level != i) continue;
    channel.routes[i].callback = callback;
    channel.routes[i].destination = Destination::Callback;
  }
  return 0;
}

void msg_release_all() {
  if (release(-1) == 0) {
    for (Route& r : channel.routes) r.destination = Destination::Show;
  }
  for (Route& r : channel.routes) r.callback = nullptr;
}

Destination msg_destination(int level) {
  first_use();
  // An invalid level reads as Skip here, while msg_send() takes it to error_exit().
  return valid_level(level) ? channel.routes[level].destination : Destination::Skip;
}

void set_console_hook(ConsoleHook hook) { channel.console = std::move(hook); }
void set_show_hook(ShowHook hook) { channel.show = std::move(hook); }

}  // namespace qz
