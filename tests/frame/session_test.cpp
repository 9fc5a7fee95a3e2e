/*
 * Checks the state an exported call leaves behind, the width of the error code handed to callers,
 * and the table that ties call ids to export and trace names. The table is compared with a second
 * copy written out by hand, so a new or renumbered call has to be entered in both places. It is
 * reached in two ways, as an array with a count through call_table and by id through find_call,
 * and the tests use both.
 */
#include <gtest/gtest.h>

#include <iterator>

#include "kit/frame_fixture.h"
#include "lib/frame/call_table.h"
#include "lib/base/memory.h"
#include "lib/frame/session.h"

namespace qz::test {
namespace {

class SessionTest : public LibraryTest {};

// The interest lies in what MsgShow leaves rather than in what it shows: an owner of 0 and no work
// blocks mean that the way out of the call gave back both the session and its working memory.
TEST_F(SessionTest, ExportClaimsAndReleasesTheSession) {
  EXPECT_EQ(MsgShow(2), 0);
  EXPECT_EQ(session_owner(), 0);
  EXPECT_EQ(work_blocks(), 0u);
}

// 0x12345 loses its top digit and arrives as 0x2345, while 4006 fits in 16 bits and passes
// unchanged. Two codes that differ by a multiple of 65536 would look the same to a caller.
TEST_F(SessionTest, TbErrorReturnsLow16Bits) {
  set_last_error(0x12345);
  EXPECT_EQ(TbError(), 0x2345);
  set_last_error(4006);
  EXPECT_EQ(TbError(), 4006);
}

TEST_F(SessionTest, CallTableIsComplete) {
  int n = 0;
  const CallInfo* t = call_table(&n);
  EXPECT_EQ(n, 73);
  for (int i = 0; i < n; ++i) {
    // One id is allowed to lack a trace name, and the row-by-row test requires that it does. For
    // the others the export name is added to the message to show which entry failed.
    if (t[i].id != call::ReserveImageSlot) {
      EXPECT_NE(t[i].trace_name, nullptr) << t[i].export_name;
    }
  }
  // A trace name cannot be computed from the export name: SubImage keeps its mixed case, and
  // TbLoadImage is traced in capitals without its first two letters. That is why the table stores
  // both.
  EXPECT_STREQ(find_call(call::SubImage)->trace_name, "SubImage");
  EXPECT_STREQ(find_call(call::TbLoadImage)->trace_name, "LOADIMAGE");
  // 65 falls in the gap between WriteImage (64) and FindLargeObjects (66). A lookup there must
  // give null and not a neighbouring entry.
  EXPECT_EQ(find_call(65), nullptr);
}

// Every call id, the export that carries it and its trace name. The enum
// the exports use must agree with the table the trace reads.
TEST_F(SessionTest, CallTableRowByRow) {
  // constant comes from the enum and id is the literal number. Holding both makes a renumbered
  // call fail even when enum and table were changed together.
  struct Row {
    int32_t constant;
    int32_t id;
    const char* export_name;
    const char* trace_name;
  } rows[] = {
      {call::TbInitialize, 1, "TbInitialize", "TBINIT"},
      {call::TbDone, 2, "TbDone", "TBDONE"},
      {call::MsgFile, 3, "MsgFile", "MSGFILE"},
      {call::MsgSkip, 4, "MsgSkip", "MSGSKIP"},
      {call::MsgShow, 5, "MsgShow", "MSGSHOW"},
      {call::MsgSend, 6, "MsgSend", "MsgSend"},
      {call::MsgFctn, 7, "MsgFctn", "MSGFCTN"},
      {call::StringOpt, 10, "StringOpt", "STRINGOPT"},
      {call::LoadControl, 11, "LoadControl", "LOADCONTROL"},
      {call::SaveControl, 12, "SaveControl", "SAVECONTROL"},
      {call::ImageResize, 20, "ImageResize", "IMAGERESIZE"},
      {call::ImageDeskew, 21, "ImageDeskew", "IMAGEDESKEW"},
      {call::ImageSmooth, 22, "ImageSmooth", "IMAGESMOOTH"},
      {call::ImageWhiteCrop, 23, "ImageWhiteCrop", "IMAGEWHITECROP"},
      {call::ImageBlackCrop, 24, "ImageBlackCrop", "IMAGEBLACKCROP"},
      {call::ImageDespeck, 25, "ImageDespeck", "IMAGEDESPECK"},
      {call::ImageMagnify, 26, "ImageMagnify", "IMAGEMAGNIFY"},
      {call::TbLoadImage, 27, "TbLoadImage", "LOADIMAGE"},
      {call::SaveImage, 28, "SaveImage", "SAVEIMAGE"},
      {call::FreeImage, 29, "FreeImage", "FREEIMAGE"},
      {call::FreeAllImages, 30, "FreeAllImages", "FREEALLIMAGES"},
      {call::FreeObjects, 31, "FreeObjects", "FREEOBJECTS"},
      {call::BlankImage, 32, "BlankImage", "BLANKIMAGE"},
      {call::ImageDuplicate, 33, "ImageDuplicate", "IMAGEDUPLICATE"},
      {call::SubImage, 34, "SubImage", "SubImage"},
      {call::ImbedImage, 35, "ImbedImage", "IMBEDIMAGE"},
      {call::BlackOut, 36, "BlackOut", "BLACKOUT"},
      {call::ImageStat, 37, "ImageStat", "IMAGESTAT"},
      {call::ImageGrow, 38, "ImageGrow", "IMAGEGROW"},
      {call::ImageErode, 39, "ImageErode", "IMAGEERODE"},
      {call::ZoneObjectize, 40, "ZoneObjectize", "ZONEOBJECTIZE"},
      {call::CountRect, 41, "CountRect", "COUNTRECT"},
      {call::DetectPortrait, 42, "DetectPortrait", "DETECTPORTRAIT"},
      {call::DetectUpright, 43, "DetectUpright", "DETECTUPRIGHT"},
      {call::FilterObjects, 49, "FilterObjects", "FILTEROBJECTS"},
      {call::FindObjects, 50, "FindObjects", "FINDOBJECTS"},
      {call::ReportObjects, 51, "ReportObjects", "REPORTOBJECTS"},
      {call::Enhance, 52, "Enhance", "ENHANCE"},
      {call::ImageFlip, 53, "ImageFlip", "IMAGEFLIP"},
      {call::GroupObjects, 54, "GroupObjects", "GROUPOBJECTS"},
      {call::LocateObjects, 55, "LocateObjects", "LocateObjects"},
      {call::MaskObjects, 56, "MaskObjects", "MaskObjects"},
      {call::RmPattern, 57, "RmPattern", "RMPATTERN"},
      {call::Proximity, 58, "Proximity", "PROXIMITY"},
      {call::MatchObject, 59, "MatchObject", "MATCHOBJECT"},
      {call::FindAnchor, 60, "FindAnchor", "FINDANCHOR"},
      {call::ExtrapolateZones, 61, "ExtrapolateZones", "EXTRAPOLATEZONES"},
      {call::ZoneExtract, 62, "ZoneExtract", "ZONEEXTRACT"},
      {call::ReadImage, 63, "ReadImage", "READIMAGE"},
      {call::WriteImage, 64, "WriteImage", "WRITEIMAGE"},
      {call::FindLargeObjects, 66, "FindLargeObjects", "FINDLARGEOBJECTS"},
      {call::PreLoadImage, 67, "PreLoadImage", "PRELOADIMAGE"},
      {call::PreFlexImage, 68, "PreFlexImage", "PREFLEXIMAGE"},
      {call::FindLines, 69, "FindLines", "FINDLINES"},
      {call::FormMaster, 200, "FormMaster", "FORMMASTER"},
      {call::FormArea, 201, "FormArea", "FORMAREA"},
      {call::FormId, 202, "FormId", "FORMID"},
      {call::FormExtract, 203, "FormExtract", "FORMEXTRACT"},
      {call::MarkSense, 204, "MarkSense", "MARKSENSE"},
      {call::FormMarks, 205, "FormMarks", "FORMMARKS"},
      {call::GetFormId, 206, "GetFormId", "GETFORMID"},
      {call::SetFormId, 207, "SetFormId", "SETFORMID"},
      {call::FormInfo, 208, "FormInfo", "FORMINFO"},
      {call::FormStyle, 209, "FormStyle", "FORMSTYLE"},
      {call::FormDelete, 210, "FormDelete", "FORMDELETE"},
      {call::FormSearch, 211, "FormSearch", "FORMSEARCH"},
      {call::SaveAlignInfo, 250, "SaveAlignInfo", "SAVEALIGNINFO"},
      {call::GetAlignInfo, 251, "GetAlignInfo", "GETALIGNINFO"},
      {call::AlignImage, 252, "AlignImage", "ALIGNIMAGE"},
      {call::ImageBorderCrop, 254, "ImageBorderCrop", "IMAGEBORDERCROP"},
      {call::ReserveImageSlot, 997, nullptr, nullptr},
      {call::ConvertTable, 998, "ConvertTable", "CONVERTTABLE"},
      {call::ReadBarcode, 1000, "ReadBarcode", "READBARCODE"},
  };
  int n = 0;
  call_table(&n);
  // The equal counts cover the opposite direction. The ids listed here are distinct and each must
  // be found, so an extra entry in the table shows up as a difference in size.
  EXPECT_EQ(static_cast<size_t>(n), std::size(rows));
  for (const Row& r : rows) {
    EXPECT_EQ(r.constant, r.id) << r.id;
    const CallInfo* info = find_call(r.id);
    // Stops the test here because info is dereferenced in the checks that follow.
    ASSERT_NE(info, nullptr) << r.id;
    // The two nulls differ in meaning: a null export_name in a row leaves that name uncompared,
    // but a null trace_name demands a null in the table.
    if (r.export_name) {
      EXPECT_STREQ(info->export_name, r.export_name) << r.id;
    }
    if (r.trace_name) {
      EXPECT_STREQ(info->trace_name, r.trace_name) << r.id;
    } else {
      EXPECT_EQ(info->trace_name, nullptr) << r.id;
    }
  }
}

}  // namespace
}  // namespace qz::test
