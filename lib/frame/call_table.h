// Call ids and trace names of every framed export.
#pragma once

#include <cstdint>

namespace qz {

namespace call {
enum : int32_t {
  TbInitialize = 1, TbDone = 2, MsgFile = 3, MsgSkip = 4, MsgShow = 5, MsgSend = 6,
  MsgFctn = 7, StringOpt = 10, LoadControl = 11, SaveControl = 12, ImageResize = 20,
  ImageDeskew = 21, ImageSmooth = 22, ImageWhiteCrop = 23, ImageBlackCrop = 24,
  ImageDespeck = 25, ImageMagnify = 26, TbLoadImage = 27, SaveImage = 28, FreeImage = 29,
  FreeAllImages = 30, FreeObjects = 31, BlankImage = 32, ImageDuplicate = 33,
  SubImage = 34, ImbedImage = 35, BlackOut = 36, ImageStat = 37, ImageGrow = 38,
  ImageErode = 39, ZoneObjectize = 40, CountRect = 41, DetectPortrait = 42,
  DetectUpright = 43, FilterObjects = 49, FindObjects = 50, ReportObjects = 51,
  Enhance = 52, ImageFlip = 53, GroupObjects = 54, LocateObjects = 55, MaskObjects = 56,
  RmPattern = 57, Proximity = 58, MatchObject = 59, FindAnchor = 60,
  ExtrapolateZones = 61, ZoneExtract = 62, ReadImage = 63, WriteImage = 64,
  FindLargeObjects = 66, PreLoadImage = 67, PreFlexImage = 68, FindLines = 69,
  FormMaster = 200, FormArea = 201, FormId = 202, FormExtract = 203, MarkSense = 204,
  FormMarks = 205, GetFormId = 206, SetFormId = 207, FormInfo = 208, FormStyle = 209,
  FormDelete = 210, FormSearch = 211, SaveAlignInfo = 250, GetAlignInfo = 251,
  AlignImage = 252, ImageBorderCrop = 254, ReserveImageSlot = 997, ConvertTable = 998,
  ReadBarcode = 1000,
};
}  // namespace call

struct CallInfo {
  int32_t id;
  const char* export_name;
  const char* trace_name;  // null: the call writes no trace name
};

// The whole table, in call-id order.
const CallInfo* call_table(int* count);
// Entry of a call id, or null.
const CallInfo* find_call(int32_t id);

}  // namespace qz
