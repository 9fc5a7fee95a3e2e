// Message channel: eight levels, each routed to standard output, nowhere,
// a text file or a caller callback.
#pragma once

#include <cstdint>
#include <functional>

#include "qz40m32.h"

namespace qz {

enum class Destination : int { Show = 0, Skip = 1, File = 2, Callback = 3 };

// The link date that the debug switch and the run listing report.
constexpr const char* kLinkDate = "May 28,1996";

// Dispatches one text; returns 0 or the callback's result.
int msg_send(int level, const char* text);
// Formats (cut to 500 characters) and sends.
int msg_format(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Level senders (texts cut to 999 characters). Levels 1 to 3 honour a
// callback's -1 as a user abort: "\nUSER INITIATED ABORT!\n" at level 5 and
// a long jump.
int msg_level1(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int msg_level2(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int msg_level3(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int msg_level5(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int msg_level6(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int msg_level7(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Writes to the console and waits for the user (through the console hook).
void msg_console(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Routing operations behind the Msg exports; each returns 0 or -1 with
// the code in the last-error word.
int msg_route_show(int level);
int msg_route_skip(int level);
int msg_route_file(int level, const char* name);
int msg_route_callback(int level, QzMsgCallback callback);
// Releases every destination and routes every level to standard output.
void msg_release_all();

Destination msg_destination(int level);

// The console: receives the text and waits for a key. Tests replace it.
using ConsoleHook = std::function<void(const char* text)>;
void set_console_hook(ConsoleHook hook);  // empty: the default (stderr + stdin)
// Where "show" writes; tests capture it. Empty: standard output.
using ShowHook = std::function<void(const char* text)>;
void set_show_hook(ShowHook hook);

}  // namespace qz
