/*
 * Ties the numeric id of a call to its export name and its trace name in one constant table, which
 * is read in two ways: as a whole, or one entry at a time by id. The entries stand in rising id
 * order, but the ids have gaps, so an id is not an index into the table. Trace names are stored
 * rather than worked out, because some are not the upper-case export name: TbInitialize traces as
 * TBINIT, SubImage as SubImage.
 */
#include "lib/frame/call_table.h"

#include <iterator>

namespace qz {
namespace {

// MatchObject has a trace name of its own here so that a traced session
// claim finds the name it expects.
constexpr CallInfo kCalls[] = {
    {1, "TbInitialize", "TBINIT"},
    {2, "TbDone", "TBDONE"},
    {3, "MsgFile", "MSGFILE"},
    {4, "MsgSkip", "MSGSKIP"},
    {5, "MsgShow", "MSGSHOW"},
    {6, "MsgSend", "MsgSend"},
    {7, "MsgFctn", "MSGFCTN"},
    {10, "StringOpt", "STRINGOPT"},
    {11, "LoadControl", "LOADCONTROL"},
    {12, "SaveControl", "SAVECONTROL"},
    {20, "ImageResize", "IMAGERESIZE"},
    {21, "ImageDeskew", "IMAGEDESKEW"},
    {22, "ImageSmooth", "IMAGESMOOTH"},
    {23, "ImageWhiteCrop", "IMAGEWHITECROP"},
    {24, "ImageBlackCrop", "IMAGEBLACKCROP"},
    {25, "ImageDespeck", "IMAGEDESPECK"},
    {26, "ImageMagnify", "IMAGEMAGNIFY"},
    {27, "TbLoadImage", "LOADIMAGE"},
    {28, "SaveImage", "SAVEIMAGE"},
    {29, "FreeImage", "FREEIMAGE"},
    {30, "FreeAllImages", "FREEALLIMAGES"},
    {31, "FreeObjects", "FREEOBJECTS"},
    {32, "BlankImage", "BLANKIMAGE"},
    {33, "ImageDuplicate", "IMAGEDUPLICATE"},
    {34, "SubImage", "SubImage"},
    {35, "ImbedImage", "IMBEDIMAGE"},
    {36, "BlackOut", "BLACKOUT"},
    {37, "ImageStat", "IMAGESTAT"},
    {38, "ImageGrow", "IMAGEGROW"},
    {39, "ImageErode", "IMAGEERODE"},
    {40, "ZoneObjectize", "ZONEOBJECTIZE"},
    {41, "CountRect", "COUNTRECT"},
    {42, "DetectPortrait", "DETECTPORTRAIT"},
    {43, "DetectUpright", "DETECTUPRIGHT"},
    {49, "FilterObjects", "FILTEROBJECTS"},
    {50, "FindObjects", "FINDOBJECTS"},
    {51, "ReportObjects", "REPORTOBJECTS"},
    {52, "Enhance", "ENHANCE"},
    {53, "ImageFlip", "IMAGEFLIP"},
    {54, "GroupObjects", "GROUPOBJECTS"},
    {55, "LocateObjects", "LocateObjects"},
    {56, "MaskObjects", "MaskObjects"},
    {57, "RmPattern", "RMPATTERN"},
    {58, "Proximity", "PROXIMITY"},
    {59, "MatchObject", "MATCHOBJECT"},
    {60, "FindAnchor", "FINDANCHOR"},
    {61, "ExtrapolateZones", "EXTRAPOLATEZONES"},
    {62, "ZoneExtract", "ZONEEXTRACT"},
    {63, "ReadImage", "READIMAGE"},
    {64, "WriteImage", "WRITEIMAGE"},
    {66, "FindLargeObjects", "FINDLARGEOBJECTS"},
    {67, "PreLoadImage", "PRELOADIMAGE"},
    {68, "PreFlexImage", "PREFLEXIMAGE"},
    {69, "FindLines", "FINDLINES"},
    {200, "FormMaster", "FORMMASTER"},
    {201, "FormArea", "FORMAREA"},
    {202, "FormId", "FORMID"},
    {203, "FormExtract", "FORMEXTRACT"},
    {204, "MarkSense", "MARKSENSE"},
    {205, "FormMarks", "FORMMARKS"},
    {206, "GetFormId", "GETFORMID"},
    {207, "SetFormId", "SETFORMID"},
    {208, "FormInfo", "FORMINFO"},
    {209, "FormStyle", "FORMSTYLE"},
    {210, "FormDelete", "FORMDELETE"},
    {211, "FormSearch", "FORMSEARCH"},
    {250, "SaveAlignInfo", "SAVEALIGNINFO"},
    {251, "GetAlignInfo", "GETALIGNINFO"},
    {252, "AlignImage", "ALIGNIMAGE"},
    {254, "ImageBorderCrop", "IMAGEBORDERCROP"},
    {997, "(image slot for an image object)", nullptr},
    {998, "ConvertTable", "CONVERTTABLE"},
    {1000, "ReadBarcode", "READBARCODE"},
};

}  // namespace

// Gives out the table itself, not a copy; it is constant data that lives as long as the program,
// so the caller frees nothing. No end marker follows the last entry, so a caller that walks the
// table needs the count; a null count skips it.
const CallInfo* call_table(int* count) {
  if (count) *count = static_cast<int>(std::size(kCalls));
  return kCalls;
}

// Scans from the front and compares ids, so gaps need no filler entries: 66 gives
// FindLargeObjects, while 65 matches nothing and gives null. The entry found for 997 has a null
// trace name, so check that field before printing it.
const CallInfo* find_call(int32_t id) {
  for (const CallInfo& c : kCalls) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

}  // namespace qz
