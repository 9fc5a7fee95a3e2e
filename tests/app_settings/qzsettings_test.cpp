// The qzsettings tool end to end: codes of a fresh store, a record loaded
// and built again, and a page driven by script lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Runs the tool through the shell, so single quotes inside args keep a script line of several
// words together as one argument. Standard error is joined to standard output, so refusals land in
// the same text, and the exit status is dropped: a test judges a run by its text alone.
std::string run(const std::string& args) {
  std::string out;
  FILE* p = ::popen((std::string(QZSETTINGS_PATH) + " " + args + " 2>&1").c_str(), "r");
  if (!p) return "<popen failed>";
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// Matches a whole line: the newline put before out lets the first line match too, and the one
// after line keeps turnbefore=1 from matching turnbefore=10.
bool has_line(const std::string& out, const std::string& line) {
  return ("\n" + out).find("\n" + line + "\n") != std::string::npos;
}

TEST(QzSettings, SetAnswersOkOrTheCode) {
  EXPECT_EQ(run("set 1001 20000"), "ok\n");
  // Setting 1001 ends at 20000 and 1006 starts at -20000, so one step past either bound gets its
  // own code; no setting has id 1092.
  EXPECT_EQ(run("set 1001 20001"), "exception 4107\n");
  EXPECT_EQ(run("set 1006 -20001"), "exception 4106\n");
  EXPECT_EQ(run("set 1092 1"), "exception 4103\n");
  EXPECT_EQ(run("set 1001 x"), "exception 4115\n");
}

TEST(QzSettings, RecordRoundTripAndMessage) {
  std::string out = run("record cropwhite=30000 turnbefore=10 'options=QZ_MAG=2 QZPAGE=1'");
  EXPECT_TRUE(has_line(out, "cropwhite=20000")) << out;
  EXPECT_TRUE(has_line(out, "turnbefore=10")) << out;
  EXPECT_TRUE(has_line(out, "options=QZPAGE=1 QZ_MAG=2")) << out;
  EXPECT_NE(out.find("message: These settings were outside their ranges and were set to the nearest allowed "
                     "value: IntelligentCropWhiteCrop."),
            std::string::npos)
      << out;
  // Fields in record order: the first is textdeskew, the last changeright.
  EXPECT_EQ(out.rfind("textdeskew=", 0), 0u);
  EXPECT_TRUE(has_line(out, "changeright=0"));
  EXPECT_NE(run("record nosuchkey=1").find("no such key"), std::string::npos);
  std::string store = run("store textdeskew=1");
  // A store line gives id, name, current, default, minimum and maximum; a text setting has dashes
  // for its range.
  EXPECT_TRUE(has_line(store, "1000 DeSkewActive 1 0 0 1")) << store;
  EXPECT_TRUE(has_line(store, "1112 StringOptions '' 'QZPAGE=1' - -")) << store;
}

TEST(QzSettings, PagesUnderAScript) {
  // The answer to the message box is queued before click 1, which raises the box over the -5. The
  // page stays open, so 4 can still be entered and accepted.
  std::string out = run("page CSmoothPP 'click 236' 'click 307' 'set 307 -5' 'answer OK' 'click 1' "
                        "'set 307 4' 'click 1'");
  EXPECT_TRUE(has_line(out, "message: Please enter an integer between 0 and 100.")) << out;
  EXPECT_TRUE(has_line(out, "dialation=4")) << out;
  out = run("page CNoviceNoisePage 'click 904' 'click 907' 'set 907 2500' 'key 13'");
  EXPECT_TRUE(has_line(out, "blob=1")) << out;
  EXPECT_TRUE(has_line(out, "blobsize=2500")) << out;
  EXPECT_NE(run("page CNope").find("no such page"), std::string::npos);
  // The whole sheet opened on its third page (De-Skew), edited there.
  out = run("sheet 2 dump 'click 206' 'click 1'");
  EXPECT_NE(out.find("active=2 pages=15"), std::string::npos) << out;
  EXPECT_NE(out.find("page template=3102 \"De-Skew\""), std::string::npos) << out;
  EXPECT_TRUE(has_line(out, "textdeskew=1")) << out;
}

}  // namespace
