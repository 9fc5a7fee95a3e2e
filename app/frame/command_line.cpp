/*
 * Sorts the program's parameters into the fields of one CommandLineInfo, a parameter at a time and
 * in order, so a later "FILE=" replaces an earlier one. A bad window handle marks the whole line
 * unusable, even if a good one follows.
 */
#include "app/frame/command_line.h"

#include <string_view>

namespace qz::frame {

namespace {

bool starts_with(std::string_view text, std::string_view word) {
  // A text shorter than the word gives a shorter substr, which compares unequal.
  return text.substr(0, word.size()) == word;
}

// A window handle in hexadecimal: one to eight digits and nothing after.
bool parse_handle(std::string_view text, std::uint32_t* out) {
  if (text.empty() || text.size() > 8) return false;
  std::uint32_t v = 0;
  for (char c : text) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    // Each digit moves the value up four bits: "1A" gives 1, then 16 + 10 = 26. Eight digits just
    // fill the 32 bits.
    v = v << 4 | static_cast<std::uint32_t>(d);
  }
  *out = v;
  return true;
}

}  // namespace

void CommandLineInfo::ParseParam(const std::string& param) {
  std::string_view p = param;
  if (p == "TUTORIAL") {
    tutorial = true;
  } else if (starts_with(p, "HWND=")) {
    filter_start = true;
    std::uint32_t h = 0;
    if (parse_handle(p.substr(5), &h)) {
      filter_window = h;
    } else {
      filter_window = 0;
      filter_window_bad = true;
    }
  } else if (starts_with(p, "FILE=")) {
    file = param.substr(5);
  } else if (starts_with(p, "NOSHOWUI")) {
    show_ui = false;
  } else if (starts_with(p, "SETUPONLY")) {
    setup_only = true;
  } else {
    if (!remaining.empty()) remaining += ' ';
    remaining += param;
  }
}

CommandLineInfo CommandLineInfo::parse(const std::vector<std::string>& params) {
  CommandLineInfo info;
  for (const std::string& p : params) info.ParseParam(p);
  return info;
}

}  // namespace qz::frame
