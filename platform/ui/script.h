// The script driver: a text file of user actions (QZ_UI_SCRIPT) played into
// the message queue whenever it runs dry, so that modal dialogs and pauses
// see them as a user's input. And the dump: a window tree with its values
// and states as stable text.
//
// Lines (blank lines and lines beginning with "#" are skipped):
//   command ID                       WM_COMMAND to the main window
//   post WINDOW MSG WPARAM LPARAM    WINDOW: a handle, "main", "active" or "focus"
//   click ID                         a control of the active window
//   set ID VALUE                     an edit's text, a check, a position
//   select ID INDEX                  a combo box or list item
//   key VK                           a key press to the focus
//   mouse down|move|up X Y           the left button, to the capture
//   answer BUTTON                    the answer of the next message box
//   choose PATH                      the pick of the next file dialog
//   wait-idle                        lets what is queued run first
//   dump [WINDOW]                    the tree of the active (or named) window
//   shot FILE                        a picture (only with a display)
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "platform/ui/command.h"
#include "platform/ui/dialog_service.h"
#include "platform/ui/window.h"

namespace qz::ui {

// The window tree under `h` as text, two blanks of indent per level:
// kind, control id, text, value and the states that differ from the usual.
// Frames add their menu, toolbar and status panes.
std::string dump_window(UiThread& t, HWND h);

class ScriptDriver {
 public:
  ScriptDriver(UiThread& t, ScriptDialogService& boxes, std::ostream& out);
  ~ScriptDriver();
  // Reads the script; false with a message for a file that cannot be read
  // or a line that is not understood (nothing is run then).
  bool load_file(const std::string& path, std::string* error);
  bool load_text(const std::string& text, std::string* error);
  // Where `dump` writes.
  void set_output(std::ostream& out) { out_ = &out; }
  // The window `command` and "main" go to.
  void set_main_window(HWND h) { main_ = h; }
  // Runs the lines as the queue runs dry (the thread's idle source).
  void attach();
  // Runs the next line; false when none is left.
  bool step();
  bool finished() const { return next_ >= lines_.size(); }
  // Lines that could not act (no such control, no window).
  const std::vector<std::string>& errors() const { return errors_; }
  // The window that takes clicks: the last made dialog, sheet or frame
  // that is shown and enabled.
  HWND active_window() const;

 private:
  struct Line {
    int number;
    std::vector<std::string> words;
  };
  HWND window_word(const std::string& w) const;
  void fail(const Line& l, const std::string& why);
  UiThread& t_;
  ScriptDialogService& boxes_;
  std::ostream* out_;
  std::vector<Line> lines_;
  size_t next_ = 0;
  HWND main_ = 0;
  std::vector<std::string> errors_;
};

}  // namespace qz::ui
