// Result codes, their texts and the numbered code families of the display
// engine: image types, file types, compression codes and the parameter
// numbers with the values each accepts.
#pragma once

#include <cstdint>

namespace qzd {

// Results: 0 is success, anything else one of the codes below.
enum Code : int {
  kOk = 0,
  // General codes.
  kNullPointer = 10000,
  kBadCallbackNumber = 10001,
  kUnimplemented = 10002,
  kNoMemory = 10003,
  kFreeFailed = 10004,
  kLockFailed = 10005,
  kUnlockFailed = 10006,
  kNullParameterPointer = 10007,
  kOpenFailed = 10009,
  kCloseFailed = 10010,
  kSeekError = 10011,
  kReadError = 10012,
  kPartialRead = 10013,
  kFillError = 10014,
  kInternalError = 10023,
  // Image codes.
  kBadImageType = 11000,
  kBadColor = 11001,
  kBadImageSize = 11002,
  kBadImageResolution = 11003,
  kBadWindowSize = 11004,
  kBadWindowResolution = 11005,
  kBadCompressedDirection = 11006,
  kBadParameterNumber = 11007,
  kBadHandle = 11009,
  kNoFile = 11011,
  kBadFillFlag = 11017,
  kBadWindowGrain = 11021,
  kBadHorizontalGravity = 11022,
  kBadVerticalGravity = 11023,
  kInvalidWidth = 11025,
  kInvalidHeight = 11026,
  kCorruptHeader = 11027,
  kNotSupported = 11028,
  kNullFileName = 11029,
  kBadLength = 11030,
  kNullImagePointer = 11031,
  kInvalidImageNumber = 11032,
  kWrongHeader = 11033,
  kBadRotation = 11034,
  kBadHorizontalMirror = 11035,
  kBadVerticalMirror = 11036,
  kDecompressionError = 11037,
  kStateBoundsFlag = 11043,
  kBadWindowBits = 11045,
  kBadWindowPlanes = 11046,
  kBadAntiAlias = 11047,
  kWindowPalette = 11048,
  kMustBeTiled = 11049,
  kBadTileIndex = 11050,
  kBadTileWidth = 11051,
  kBadTileHeight = 11052,
  kInvalidSymbol = 11053,
  kUnknownHeader = 11054,
  kBadPageNumber = 11056,
  kBadGroupNumber = 11057,
  kCorruptedRecord = 11058,
  kBadDebugValue = 11059,
  kImagePalette = 11062,
  kImageBits = 11063,
  kImagePlanes = 11064,
  kBadFileState = 11073,
  kPdaNotSupported = 11074,
  kBadWindowBitDirection = 11075,
  kTooWide = 11081,
  kBadDrawRuns = 11083,
  kBadWindowColorFormat = 11084,
  kBadUseCache = 11085,
  kLineOutOfSync = 11086,
  kCompressionNotSupported = 11087,
  kBadJpeg = 11088,
  kUnknownJpegMarker = 11089,
  kBadPaletteType = 11090,
  kBadPaletteFormat = 11091,
  kPaletteTooSmall = 11093,
  kBothForms = 11094,
  kBadParameterValue = 11095,
  kTagNotFound = 11096,
  kNoVectorSupport = 11098,
  kNoOverlays = 11099,
  kOverlayExists = 11100,
};

// The text of a code, or nullptr for a code that has none.
const char* code_text(int code);

// Every code that has a text, in code order (for listings and tests).
struct CodeText {
  int code;
  const char* text;
};
const CodeText* code_table(int* count);

// Image types: the type an image record is created with.
enum ImageType : int {
  kTypePlain = 3500,
  kTypePlain2 = 3501,
  kTypeTiled = 3502,
  kTypeTiled2 = 3503,
  kTypePlain3 = 3504,
};
inline bool is_tiled_type(int type) { return type == kTypeTiled || type == kTypeTiled2; }

// File types found by detection (parameter 2040).
enum FileType : int {
  kFileUnknown = 5100,
  kFileTiff = 5101,
  kFilePcx = 5102,
  kFileMakerRaster = 5103,
  kFileCals = 5104,
  kFileRecords = 5105,
  kFilePda = 5106,
  kFileHeader512 = 5107,
  kFileBanded = 5108,
  kFileChain = 5109,
  kFileChainText = 5110,
  kFileTwoImage = 5111,
  kFileNoReader = 5112,
  kFileTiffEmbedded = 5113,
  kFileJpeg = 5114,
  kFileGif87 = 5115,
  kFileGif89 = 5116,
  kFileDcx = 5117,
  kFileBmp = 5118,
  kFileBitmapArray = 5119,
  kFileVector1 = 5120,
  kFileVector2 = 5121,
};

// Compression codes (parameter 2006).
enum Compression : int {
  kCompG3 = 4200,
  kCompG3TwoD = 4201,
  kCompG4 = 4202,
  kCompNone = 4203,
  kCompRuns = 4204,
  kCompMH = 4205,
  kCompPackBits = 4206,
  kCompPcxRuns = 4209,
  kCompJpeg = 4210,
  kCompLzw = 4211,
  kCompBmpRuns = 4212,
};

// Parameter numbers that code refers to by name; the full table with the
// values each accepts is in parameters.cpp.
enum Param : int {
  kParColor = 2000,
  kParDirection = 2001,
  kParFileName = 2002,
  kParHeight = 2005,
  kParCompression = 2006,
  kParSecondText = 2008,
  kParWidth = 2010,
  kParXRes = 2011,
  kParYRes = 2012,
  kParBothRes = 2013,
  kParTileWidth = 2014,
  kParTileHeight = 2015,
  kParTilesAcross = 2016,
  kParTilesDown = 2017,
  kParBytesPerLine = 2018,
  kParRotation = 2019,
  kParMirrorH = 2020,
  kParMirrorV = 2021,
  kParChecksum = 2022,
  kParBits = 2034,
  kParPlanes = 2035,
  kParFileState = 2039,
  kParFileType = 2040,
  kParUseCache = 2046,
  kParPaletteSize = 2047,
  kParWindowBits = 2106,
  kParWindowPlanes = 2107,
  kParWindowPalette = 2108,
  kParWindowColorFormat = 2116,
  kParWindowPaletteSize = 2117,
  kParGroupCount = 2302,
  kParPageCount = 2303,
  kParCacheBudget = 2400,
  kParCacheHeld = 2401,
  kParCacheComplete = 2402,
  kParListEnd = 3999,
};

// Value codes used by the frame.
enum Value : int {
  kColorNormal = 3100,
  kColorToggle = 3101,
  kColorInverted = 3102,
  kForward = 3200,
  kReverse = 3201,
  kRotate0 = 4100,
  kMirrorOff = 3800,
  kVMirrorOff = 3807,
  kChecksumOn = 5300,
  kChecksumOff = 5301,
  kFileKeepOpen = 5700,
  kFileCloseEachCall = 5701,
  kCacheOn = 6500,
  kCacheOff = 6501,
  kOpenRead = 6300,
  kOpenReadWrite = 6301,
  kCacheFull = 5800,
  kCacheNotFull = 5801,
  kTileColor = 2500,
  kTileDirection = 2501,
  kTileValue32 = 2502,
  kTileValue16 = 2503,
  kPaletteFormat = 6700,
};

}  // namespace qzd
