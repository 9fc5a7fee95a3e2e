// What the main frame's tests share: a TWAIN manager that is never there
// and the command states of a window dump.
#pragma once

#include <cstdint>
#include <map>
#include <sstream>
#include <string>

#include "app/twain/twain_acquirer.h"

namespace qz::app::testing {

// The frame's TWAIN side stays unloaded.
inline TwainLoader no_manager() {
  TwainLoader l;
  l.load = [](const std::string&, void** library) -> DSMENTRYPROC {
    *library = nullptr;
    return nullptr;
  };
  l.unload = [](void*) {};
  return l;
}

// The "menu ID ..." and "button ID ..." lines of a dump, by id: "on" or
// "off", "+check" when ticked.
inline std::map<std::uint32_t, std::string> command_states(const std::string& dump) {
  std::map<std::uint32_t, std::string> m;
  std::istringstream in(dump);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream w(line);
    std::string kind;
    std::uint32_t id = 0;
    if (!(w >> kind >> id) || (kind != "menu" && kind != "button")) continue;
    std::string rest;
    std::getline(w, rest);
    std::string state = (rest.find(" disabled") != std::string::npos ? "off" : "on");
    if (rest.find(" checked") != std::string::npos) state += "+check";
    m[id] = state;
  }
  return m;
}

}  // namespace qz::app::testing
