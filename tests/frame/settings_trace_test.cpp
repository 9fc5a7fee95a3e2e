/*
 * Checks the text the library sends out at message level 6: the trace line of a control file call,
 * and the listing ctrl_dump writes for a run. SetUp routes level 6 to capture, which stores each
 * message in level6, and the tests compare either the joined text or the separate messages. The
 * list is shared by the whole file, so it is emptied before each step whose output is compared.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/settings_test_layout.h"
#include "kit/frame_fixture.h"
#include "lib/base/options.h"
#include "lib/frame/session.h"
#include "lib/frame/settings_listing.h"

namespace qz::test {
namespace {

using namespace settings_kit;

// Kept message by message, because the listing test also checks where one message ends and the
// next begins.
std::vector<std::string> level6;
int16_t capture(int16_t level, const char* text) {
  if (level == 6) level6.push_back(text);
  return 0;
}

// Adds no separators; the messages bring their own blanks and line ends.
std::string joined() {
  std::string all;
  for (const std::string& t : level6) all += t;
  return all;
}

class SettingsTraceTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    // Needs the library set up by the base class. The list is emptied afterwards, so nothing sent
    // before the test body counts.
    MsgFctn(6, capture);
    level6.clear();
  }
  void TearDown() override {
    // Removes ENTRYDB, which would otherwise switch the listing on in later tests.
    option_store_clear();
    LibraryTest::TearDown();
  }
  TempDir dir;
};

// golden_record gives each word its own value, so the numbers identify the fields: -600 is the
// second field, mindetectlength. Switch bytes are not printed. After 17700 comes 18300, so
// despeckisolatedwidth (-18000) is left out, and the line stops at erosion (-20400).
TEST_F(SettingsTraceTest, FullBriefAndMissingRecord) {
  const Record r = golden_record();
  const std::string name = dir.file("t.ini");
  TbDebug(2);
  level6.clear();
  ASSERT_EQ(SaveControl(r.data(), "X=1", name.c_str()), 0);
  EXPECT_EQ(joined(),
            "CV:210 CS: -600,900,-1200 Cr: -1800,2100,-2400,2700,-3000 "
            "CR:;4500,-4800,5100,-5400 Cl:;,6900,-7200,7500,-7800,8100,-8400 "
            "CL: ,-9000,9300,-9600,9900,-10200,10500 CV:;11100,-11400,11700,-12000 "
            "CD: -12600,12900,-13200,13500,-13800,14100,-14400 "
            "CS: ,-15000,15300,-15600,15900,-16200 CO:16500,-16800,17100,-17400,17700 "
            "CP:18300,-18600,18900,-19200,19500,-19800,20100,-20400 "
            "[X=1] [" + name + "] SAVECONTROL\n");

  TbDebug(1);
  level6.clear();
  // Exactly enough for "X=1" and its terminating NUL. The file read below is the one saved above,
  // so the order of the two calls matters.
  char options[4];
  ASSERT_EQ(LoadControl(const_cast<uint8_t*>(r.data()), options, 4, name.c_str()), 0);
  // In brief mode the two buffers show only as VALUE, while the size and the file name are still
  // written out.
  EXPECT_EQ(joined(), "VALUE VALUE 4 [" + name + "] LOADCONTROL\n");

  TbDebug(2);
  level6.clear();
  // The call fails, yet its line is traced, with NULL in place of the record and the options.
  EXPECT_EQ(SaveControl(nullptr, nullptr, name.c_str()), -1);
  EXPECT_EQ(joined(), "NULL NULL [" + name + "] SAVECONTROL\n");
  TbDebug(0);
}

TEST_F(SettingsTraceTest, RunListingWhenAskedFor) {
  Record r = golden_record();
  // A zero switch shortens a section to its OFF line; the golden record leaves the other switches
  // nonzero.
  put_field(r, layout("horzlinemanage"), 0);
  put_field(r, layout("subimage"), 0);
  const MemoryReadSummary read{210, 2550, 3300, 300, 200, 1};

  ctrl_dump(r.data(), "A=1", "in.tif", nullptr, &read, nullptr);
  // Without the option nothing is listed; the same call is repeated below with it set.
  EXPECT_TRUE(level6.empty());

  option_put("ENTRYDB=1");
  ctrl_dump(r.data(), "A=1", "in.tif", nullptr, &read, nullptr);
  const std::vector<std::string> expected = {
      "\nLINK DATE: May 28,1996\n",
      "\nIN FILE NAME:[in.tif]",
      "\nNO OUT FILE NAME",
      "\nOPTS:[A=1]",
      "\nMEMORY READ = version:210,width:2550,height:3300,hres:300,vres:200,orientation:1",
      "\nMEMORY WRITE = NULL",
      "\nCONFIG SIZE = 230 bytes",
      "\nCONFIG: VERSION 210",
      "\nDESKEW = mindetect:-600,maxskew:900,protect:-1200",
      "\nHORZ REGISTER:margin:-1800,central:2100,add:-2400,holes:2700,line:-3000,linewidth:3300,"
      "linegap:-3600,skip:3900",
      "\nVERT REGISTER:margin:4500,central:-4800,add:5100,line:-5400,linewidth:5700,linegap:-6000,"
      "skip:6300",
      "\nHORZ LINE OFF",
      "\nVERT LINE:length:-9000,width:9300,gap:-9600,clean:9900,reconstruct:-10200,report:10500",
      "\nWHITE TEXT:height:11100,width:-11400,edge:11700,report:-12000",
      "\nSHADING:height:-12600,width:12900,size:-13200,hadj:13500,vadj:-13800,protect:14100,"
      "report:-14400",
      "\nSPLIT COLUMN OFF",
      "\nOPTIONS: hdespeck:16500,vdespeck:-16800,iso:17700,isowidth:-18000,turnbefore:17100,"
      "turnafter:-17400,magwidth:20700,magheight:-21000,changetop:21300,changebottom:-21600,"
      "changeleft:21900,changeright:-22200 ",
  };
  EXPECT_EQ(level6, expected);

  level6.clear();
  const MemoryWriteSummary write{210, 3, 4096};
  ctrl_dump(r.data(), nullptr, nullptr, "out.tif", nullptr, &write);
  // Stops here if the list is too short for the indexes below. Index 0 is the link date.
  ASSERT_GE(level6.size(), 6u);
  EXPECT_EQ(level6[1], "\nNO IN FILE NAME");
  EXPECT_EQ(level6[2], "\nOUT FILE NAME:[out.tif]");
  EXPECT_EQ(level6[3], "\nOPTS:[NULL]");
  EXPECT_EQ(level6[4], "\nMEMORY READ = NULL");
  EXPECT_EQ(level6[5], "\nMEMORY WRITE = version:210,Orientation:3,Block Size:4096");

  // A pending abort ends the run before anything is listed.
  level6.clear();
  // ENTRYDB is still set, so an empty list can only come from the abort. The code is reset
  // afterwards to keep it from ending later calls.
  set_abort_code(1);
  EXPECT_THROW(ctrl_dump(r.data(), nullptr, nullptr, nullptr, nullptr, nullptr), LongJump);
  set_abort_code(0);
  EXPECT_TRUE(level6.empty());
}

}  // namespace
}  // namespace qz::test
