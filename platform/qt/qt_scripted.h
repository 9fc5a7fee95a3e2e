// A script of user actions played into real windows, for the command-line
// tools that show their dialogs and pages with the Qt front end.
#pragma once

#include <QApplication>

#include <functional>
#include <iosfwd>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "platform/qt/qt_ui.h"
#include "platform/ui/script.h"

namespace qz::qt {

// The `shot` lines of a script file, in order.
std::vector<std::string> shot_files(const char* script_path);
// The same of a script's text.
std::vector<std::string> shot_files_of_text(const std::string& text);

// Output written through to `out`; a flush (the script's `shot` lines
// flush) calls `on_flush`.
class FlushHook : public std::streambuf {
 public:
  FlushHook(std::ostream& out, std::function<void()> on_flush) : out_(out), on_flush_(std::move(on_flush)) {}

 protected:
  int overflow(int c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  std::ostream& out_;
  std::function<void()> on_flush_;
};

// Plays a script into the front end: its lines act at the model pump, what
// they print goes to `out`, each `shot` line grabs the top window into its
// file, and the run ends with the script, as it does without windows.
class ScriptedFront {
 public:
  ScriptedFront(QtUi& front, std::vector<std::string> shots) : front_(front), shots_(std::move(shots)) {}
  void attach(ui::ScriptDriver* s, std::ostream& out);
  // Shots that could not be written.
  const std::vector<std::string>& failures() const { return failures_; }

 private:
  QtUi& front_;
  std::vector<std::string> shots_;
  size_t next_shot_ = 0;
  std::vector<std::string> failures_;
  std::unique_ptr<FlushHook> hook_;
  std::unique_ptr<std::ostream> out_;
};

// The Qt application of one command (its arguments outlive it).
struct Application {
  explicit Application(const char* tool) : name(tool) {}
  int argc = 1;
  std::string name;
  char* argv[2] = {name.data(), nullptr};
  QApplication app{argc, argv};
};

}  // namespace qz::qt
