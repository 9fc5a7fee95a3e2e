#include <gtest/gtest.h>

#include "app/frame/command_line.h"

namespace qz::frame {
namespace {

struct LineCase {
  std::vector<std::string> params;
  bool tutorial, filter_start;
  std::uint32_t window;
  std::string file;
  bool show_ui, setup_only;
  std::string remaining;
  bool usable;
};

TEST(AppCommandLine, WordsAndTheirPrefixes) {
  const LineCase cases[] = {
      {{}, false, false, 0, "", true, false, "", true},
      {{"HWND=1A2B"}, false, true, 0x1A2B, "", true, false, "", true},
      {{"HWND=ffffffff"}, false, true, 0xFFFFFFFF, "", true, false, "", true},
      // "TUTORIAL" counts only as the whole parameter.
      {{"TUTORIAL"}, true, false, 0, "", true, false, "", true},
      {{"TUTORIALS"}, false, false, 0, "", true, false, "TUTORIALS", true},
      {{"TUTOR"}, false, false, 0, "", true, false, "TUTOR", true},
      // The others on their first 5, 5, 8 and 9 characters.
      {{"NOSHOWUIX"}, false, false, 0, "", false, false, "", true},
      {{"NOSHOWU"}, false, false, 0, "", true, false, "NOSHOWU", true},
      {{"SETUPONLY=1"}, false, false, 0, "", true, true, "", true},
      {{"SETUPONL"}, false, false, 0, "", true, false, "SETUPONL", true},
      {{"FILE="}, false, false, 0, "", true, false, "", true},
      {{"FILE=/tmp/a b.bmp"}, false, false, 0, "/tmp/a b.bmp", true, false, "", true},
      {{"FILE"}, false, false, 0, "", true, false, "FILE", true},
      // Case matters: lower-case words are remaining text.
      {{"noshowui", "hwnd=12"}, false, false, 0, "", true, false, "noshowui hwnd=12", true},
      // Two unknown words, one blank between them (a blank inside a word stays).
      {{"my", "settings file.ini"}, false, false, 0, "", true, false, "my settings file.ini", true},
      {{"a", "NOSHOWUI", "b"}, false, false, 0, "", false, false, "a b", true},
      {{"FILE=x.bmp", "NOSHOWUI", "SETUPONLY", "HWND=10", "TUTORIAL", "job.ini"},
       true, true, 0x10, "x.bmp", false, true, "job.ini", true},
      // A handle that is not hexadecimal, or longer than 32 bits, is unusable.
      {{"HWND="}, false, true, 0, "", true, false, "", false},
      {{"HWND=12G"}, false, true, 0, "", true, false, "", false},
      {{"HWND=100000000"}, false, true, 0, "", true, false, "", false},
      {{"HWND=-1"}, false, true, 0, "", true, false, "", false},
  };
  for (const LineCase& c : cases) {
    std::string label;
    for (const auto& p : c.params) label += "[" + p + "]";
    SCOPED_TRACE(label);
    const CommandLineInfo info = CommandLineInfo::parse(c.params);
    EXPECT_EQ(info.tutorial, c.tutorial);
    EXPECT_EQ(info.filter_start, c.filter_start);
    EXPECT_EQ(info.filter_window, c.window);
    EXPECT_EQ(info.file, c.file);
    EXPECT_EQ(info.show_ui, c.show_ui);
    EXPECT_EQ(info.setup_only, c.setup_only);
    EXPECT_EQ(info.remaining, c.remaining);
    EXPECT_EQ(info.usable(), c.usable);
  }
}

// The first word of the table that matches takes the parameter: a file
// named like a later word is still a file, and nothing matches twice.
TEST(AppCommandLine, FirstMatchingWordTakesTheParameter) {
  const CommandLineInfo a = CommandLineInfo::parse({"FILE=NOSHOWUI"});
  EXPECT_EQ(a.file, "NOSHOWUI");
  EXPECT_TRUE(a.show_ui);
  const CommandLineInfo b = CommandLineInfo::parse({"HWND=SETUPONLY"});
  EXPECT_TRUE(b.filter_start);
  EXPECT_FALSE(b.setup_only);
  EXPECT_FALSE(b.usable());
  // A later FILE= replaces an earlier one.
  EXPECT_EQ(CommandLineInfo::parse({"FILE=a", "FILE=b"}).file, "b");
}

}  // namespace
}  // namespace qz::frame
