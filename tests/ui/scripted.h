// A user-interface thread with the script backend in place and, when given
// one, a script of user actions fed in as the queue runs dry.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "platform/ui/script.h"

namespace qz::ui::testing {

struct Scripted {
  explicit Scripted(const std::string& lines = "") : script(t, boxes, out) {
    set_dialog_service(&boxes);
    std::string error;
    EXPECT_TRUE(script.load_text(lines, &error)) << error;
    script.attach();
  }
  ~Scripted() {
    t.SetIdleSource(nullptr);
    set_dialog_service(nullptr);
  }
  // Plays a further script after the first.
  void play(const std::string& lines) {
    std::string error;
    EXPECT_TRUE(script.load_text(lines, &error)) << error;
  }
  UiThread t;
  ScriptDialogService boxes;
  std::ostringstream out;
  ScriptDriver script;
};

}  // namespace qz::ui::testing
