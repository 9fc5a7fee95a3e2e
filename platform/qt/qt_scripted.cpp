/*
 * Plays a script of user actions through the Qt front end and saves window pictures where the
 * script asks. The file names are read from the `shot` lines beforehand; each flush of the
 * script's output syncs the windows and uses the next name, so flushes and names must stay in the
 * same order.
 */
#include "platform/qt/qt_scripted.h"

#include <fstream>
#include <iostream>
#include <sstream>

namespace qz::qt {

namespace {

std::vector<std::string> shots_in(std::istream& in) {
  std::vector<std::string> files;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string op, file;
    if (words >> op >> file && op == "shot") files.push_back(file);
  }
  return files;
}

}  // namespace

std::vector<std::string> shot_files(const char* script_path) {
  std::ifstream in(script_path ? script_path : "");
  return shots_in(in);
}

std::vector<std::string> shot_files_of_text(const std::string& text) {
  std::istringstream in(text);
  return shots_in(in);
}

int FlushHook::overflow(int c) {
  if (c != EOF) out_.put(static_cast<char>(c));
  return out_ ? c : EOF;
}

std::streamsize FlushHook::xsputn(const char* s, std::streamsize n) {
  out_.write(s, n);
  return out_ ? n : 0;
}

int FlushHook::sync() {
  out_.flush();
  if (on_flush_) on_flush_();
  return 0;
}

void ScriptedFront::attach(ui::ScriptDriver* s, std::ostream& out) {
  hook_ = std::make_unique<FlushHook>(out, [this] {
    front_.sync();
    // Flushes after the last name only sync the windows.
    if (next_shot_ >= shots_.size()) return;
    const std::string& file = shots_[next_shot_++];
    if (!front_.shot(file)) failures_.push_back("cannot write " + file);
  });
  out_ = std::make_unique<std::ostream>(hook_.get());
  s->set_output(*out_);
  // QtUi::idle gives up once it has waited more than 1 ms after the script has no step left.
  front_.set_wait_limit(1);
  front_.attach([s] { return s->step(); });
}

}  // namespace qz::qt
