// The program's command line: one field per recognised word, the other
// words kept as the remaining text (a file to open by its kind).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qz::frame {

struct CommandLineInfo {
  bool tutorial = false;         // "TUTORIAL" (recorded; nothing reads it)
  bool filter_start = false;     // "HWND=" seen
  std::uint32_t filter_window = 0;
  bool filter_window_bad = false;  // "HWND=" without a usable hexadecimal handle
  std::string file;              // "FILE="
  bool show_ui = true;           // "NOSHOWUI" clears it
  bool setup_only = false;       // "SETUPONLY"
  std::string remaining;         // other words, one blank between them

  // One parameter. The words are tried in this order: "TUTORIAL" as the
  // whole parameter, then "HWND=", "FILE=", "NOSHOWUI" and "SETUPONLY" on
  // their first 5, 5, 8 and 9 characters (so "NOSHOWUIX" is "NOSHOWUI").
  void ParseParam(const std::string& param);
  // Every parameter after the program's name.
  static CommandLineInfo parse(const std::vector<std::string>& params);
  // False when the line cannot be acted on (a bad window handle).
  bool usable() const { return !filter_window_bad; }
};

}  // namespace qz::frame
