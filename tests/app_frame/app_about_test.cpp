#include <gtest/gtest.h>

#include "app/frame/about_box.h"
#include "scripted.h"

namespace qz::frame {
namespace {

// Each button opens its dialog modally over the box; the box answers OK.
TEST(AppAbout, ControlsAndTheDialogsBehindTheButtons) {
  ui::testing::Scripted s(
      "dump\n"
      "click 1032\n"
      "dump\n"
      "click 2\n"
      "click 1033\n"
      "dump\n"
      "click 1\n"
      "click 1034\n"
      "dump\n"
      "click 2\n"
      "dump\n"
      "click 1\n");
  AboutBox box;
  EXPECT_EQ(box.DoModal(), ui::IDOK);
  const std::string out = s.out.str();
  // The box, the licence over it, the contact information, the sheet, and
  // the box again with nothing left open: the dumps in this order.
  size_t at = 0;
  for (const char* head : {"dialog template=105 \"About QZ32\"", "dialog template=9129 \"License Agreement\"",
                           "dialog template=9128", "sheet \"System Information\"", "dialog template=105"}) {
    const size_t found = out.find(head, at);
    ASSERT_NE(found, std::string::npos) << head << "\n" << out;
    at = found + 1;
  }
  const std::string first = out.substr(0, out.find("dialog template=9129"));
  for (const char* want : {"picture id=9123 \"\" bitmap=163", "static id=9126 \"QZ32 Version 4.27\"", "static id=1045",
                           "button id=1033", "button id=1032", "button id=1034", "button id=1 \"OK\""})
    EXPECT_NE(first.find(want), std::string::npos) << want << "\n" << first;
  EXPECT_TRUE(s.boxes.failures().empty());
}

}  // namespace
}  // namespace qz::frame
