// Result codes, their texts and the numbered code families of the display
// engine: image types, file types, compression codes and the parameter
// numbers with the values each accepts.
#pragma once

#include <cstdint>

namespace qzd {

// Every result code of the engine and the view layer: its name, its number
// and its text, in code order (10008, 11018 and 11044 are not codes). The
// enumeration below and the text table of codes.cpp are both made from it.
#define QZD_CODES(X) \
  X(kNullPointer, 10000, "Null pointer") \
  X(kBadCallbackNumber, 10001, "Bad callback number") \
  X(kUnimplemented, 10002, "Unimplemented function") \
  X(kNoMemory, 10003, "Unable to allocate memory") \
  X(kFreeFailed, 10004, "Unable to free memory") \
  X(kLockFailed, 10005, "Unable to lock memory") \
  X(kUnlockFailed, 10006, "Unable to unlock memory") \
  X(kNullParameterPointer, 10007, "Null parameter pointer") \
  X(kOpenFailed, 10009, "Unable to open file") \
  X(kCloseFailed, 10010, "Unable to close file") \
  X(kSeekError, 10011, "File seek error") \
  X(kReadError, 10012, "File read error") \
  X(kPartialRead, 10013, "Partial file read") \
  X(kFillError, 10014, "Fill error") \
  X(kCannotCreateDc, 10015, "Cannot create DC") \
  X(kCannotCreateBitmap, 10016, "Cannot create bitmap") \
  X(kCannotSelectObject, 10017, "Cannot select object") \
  X(kCannotSetBitmapBits, 10018, "Cannot set bitmap bits") \
  X(kCannotBitblt, 10019, "Cannot bitblt") \
  X(kCannotDeleteObject, 10020, "Cannot delete object") \
  X(kCannotFinishWrite, 10021, "Cannot finish file write (disk full?)") \
  X(kCannotWriteFile, 10022, "Cannot write to file") \
  X(kInternalError, 10023, "Internal error") \
  X(kBadImageType, 11000, "Invalid image type") \
  X(kBadColor, 11001, "Invalid color") \
  X(kBadImageSize, 11002, "Invalid image size") \
  X(kBadImageResolution, 11003, "Invalid image resolution") \
  X(kBadWindowSize, 11004, "Invalid window size") \
  X(kBadWindowResolution, 11005, "Invalid window resolution") \
  X(kBadCompressedDirection, 11006, "Invalid compressed direction") \
  X(kBadParameterNumber, 11007, "Invalid parameter number") \
  X(kBadScale, 11008, "Invalid scale value") \
  X(kBadHandle, 11009, "Invalid image handle") \
  X(kBadMethod, 11010, "Invalid method") \
  X(kNoFile, 11011, "No file") \
  X(kBadHorizontalMethod, 11012, "Invalid horizontal method") \
  X(kBadVerticalMethod, 11013, "Invalid vertical method") \
  X(kBadScrollAmount, 11014, "Invalid amount") \
  X(kBadScrollUnit, 11015, "Invalid unit") \
  X(kBadBitDirection, 11016, "Invalid bit direction") \
  X(kBadFillFlag, 11017, "Invalid FILL flag") \
  X(kBadType, 11019, "Invalid type") \
  X(kBadScaleSpeed, 11020, "Invalid scale speed") \
  X(kBadWindowGrain, 11021, "Invalid window grain") \
  X(kBadHorizontalGravity, 11022, "Invalid horizontal gravity") \
  X(kBadVerticalGravity, 11023, "Invalid vertical gravity") \
  X(kNoFileName, 11024, "No file name") \
  X(kInvalidWidth, 11025, "Invalid width") \
  X(kInvalidHeight, 11026, "Invalid height") \
  X(kCorruptHeader, 11027, "Corrupt header") \
  X(kNotSupported, 11028, "Image not supported") \
  X(kNullFileName, 11029, "NULL file name pointer") \
  X(kBadLength, 11030, "Invalid length") \
  X(kNullImagePointer, 11031, "NULL image pointer") \
  X(kInvalidImageNumber, 11032, "Invalid image number") \
  X(kWrongHeader, 11033, "Wrong header") \
  X(kBadRotation, 11034, "Invalid rotation value") \
  X(kBadHorizontalMirror, 11035, "Invalid horizontal mirroring value") \
  X(kBadVerticalMirror, 11036, "Invalid vertical mirroring value") \
  X(kDecompressionError, 11037, "Decompression error") \
  X(kNoTitle, 11038, "No title") \
  X(kRepaintWhole, 11039, "Must redraw image") \
  X(kBadFrom, 11040, "Invalid from value") \
  X(kBadTo, 11041, "Invalid to value") \
  X(kBadScrollRange, 11042, "Invalid scrollbar range") \
  X(kStateBoundsFlag, 11043, "Invalid state bounds flag") \
  X(kBadWindowBits, 11045, "Invalid window bits/pixel") \
  X(kBadWindowPlanes, 11046, "Invalid window planes") \
  X(kBadAntiAlias, 11047, "Invalid anti-alias flag") \
  X(kWindowPalette, 11048, "Window palette table") \
  X(kMustBeTiled, 11049, "Image must be tiled") \
  X(kBadTileIndex, 11050, "Invalid tile index") \
  X(kBadTileWidth, 11051, "Invalid tile width") \
  X(kBadTileHeight, 11052, "Invalid tile height") \
  X(kInvalidSymbol, 11053, "Decompression error - invalid symbol") \
  X(kUnknownHeader, 11054, "Unknown header") \
  X(kBadUseMode, 11055, "Invalid use parameter") \
  X(kBadPageNumber, 11056, "Invalid page number") \
  X(kBadGroupNumber, 11057, "Invalid group number") \
  X(kCorruptedRecord, 11058, "Image was corrupted by application") \
  X(kBadDebugValue, 11059, "Invalid debug value") \
  X(kScaleDevice, 11060, "Scale device") \
  X(kSharedInternalError, 11061, "Internal error - shared)") \
  X(kImagePalette, 11062, "Image palette") \
  X(kImageBits, 11063, "Image bits per pixel") \
  X(kImagePlanes, 11064, "Image planes") \
  X(kBadRectLevel, 11065, "Rectangle level") \
  X(kBadRectItem, 11066, "Rectangle item") \
  X(kBadRectHidden, 11067, "Rectangle hidden flag") \
  X(kRectNotFound, 11068, "Rectangle not found") \
  X(kRectExists, 11069, "Rectangle exists") \
  X(kNoRectList, 11070, "Rectangle empty") \
  X(kRectListOrder, 11071, "Rectangle placement") \
  X(kNoRectangleCallback, 11072, "No rectangle callback") \
  X(kBadFileState, 11073, "Invalid image file state") \
  X(kPdaNotSupported, 11074, "Unsupported PDA image") \
  X(kBadWindowBitDirection, 11075, "Invalid window bit direction") \
  X(kNoSelection, 11076, "No current selection") \
  X(kNoWindowWidth, 11077, "Window width not set") \
  X(kNoWindowHeight, 11078, "Window height not set") \
  X(kNoWindowXRes, 11079, "Window X resolution not set") \
  X(kNoWindowYRes, 11080, "Window Y resolution not set") \
  X(kTooWide, 11081, "Image is too wide") \
  X(kNoDrawRuns, 11082, "DRAW_RUNS callback not set") \
  X(kBadDrawRuns, 11083, "Invalid draw runs value") \
  X(kBadWindowColorFormat, 11084, "Invalid window color format") \
  X(kBadUseCache, 11085, "Invalid LU_PARM_IMAGE_USECACHE value") \
  X(kLineOutOfSync, 11086, "Requested line out of sync") \
  X(kCompressionNotSupported, 11087, "Compression mode not supported") \
  X(kBadJpeg, 11088, "Unsupported or bad JPEG file type") \
  X(kUnknownJpegMarker, 11089, "Unrecognized JPEG marker") \
  X(kBadPaletteType, 11090, "Invalid palette type") \
  X(kBadPaletteFormat, 11091, "Invalid palette color format") \
  X(kNoWindowPalette, 11092, "No window palette defined for this image") \
  X(kPaletteTooSmall, 11093, "Image palette must have 2 or more entries") \
  X(kBothForms, 11094, "Both standard and extended callback set") \
  X(kBadParameterValue, 11095, "Invalid parameter value") \
  X(kTagNotFound, 11096, "Tag not found") \
  X(kNoTemplateFile, 11097, "Template file not specified") \
  X(kNoVectorSupport, 11098, "Vector image support not enabled") \
  X(kNoOverlays, 11099, "No overlays associated with image") \
  X(kOverlayExists, 11100, "An overlay with this ID already exists") \
  X(kBadVectorView, 11101, "Invalid vector view")

// Results: 0 is success, anything else one of the codes above.
enum Code : int {
  // Zero has to stay the success value, because callers test a result with a bare "if (code)" and
  // pass on whatever is not zero. It is written by hand here and has no row in QZD_CODES, so
  // code_text(0) gives nullptr.
  kOk = 0,
// Turns each row of the list into an enumerator and drops its text: the row for 10000 becomes
// "kNullPointer = 10000,". A row added to QZD_CODES therefore reaches the enumeration and the text
// table together, but each row except the last must end in a backslash, or the list stops there.
#define QZD_CODE_NAME(name, number, text) name = number,
  QZD_CODES(QZD_CODE_NAME)
#undef QZD_CODE_NAME
};

// The text of a code, or nullptr for a code that has none.
const char* code_text(int code);

// Every code that has a text, in code order (for listings and tests).
struct CodeText {
  // code_text searches the rows from the front and stops at the first match, so numbers must stay
  // unique: of two rows with one number, the second text could not be found.
  int code;
  // Points to a string literal of QZD_CODES, which lives as long as the program; it must not be
  // freed or written to.
  const char* text;
};
// Hands out the table itself, not a copy. The rows have no end marker, so a caller that walks them
// needs the count; a null `count` is accepted and just leaves it out.
const CodeText* code_table(int* count);

// Image types: the type an image record is created with.
enum ImageType : int {
  kTypePlain = 3500,
  kTypePlain2 = 3501,
  kTypeTiled = 3502,
  kTypeTiled2 = 3503,
  kTypePlain3 = 3504,
};
// The tiled types 3502 and 3503 lie between plain ones, so the test names both instead of
// comparing with a limit: 3501 and 3504 give false, as does a number that is no image type. A
// further tiled type has to be added here.
inline bool is_tiled_type(int type) { return type == kTypeTiled || type == kTypeTiled2; }

// File types found by detection (parameter 2040).
enum FileType : int {
  // Detection starts from this value and keeps it when no test matches. detect_probe then returns
  // 11054 beside it, and open_by_type gives the same code for it when no reader is listed.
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
  // Shares its opening text "srcdocid" with kFileCals. Detection tells the two apart by a carriage
  // return and line feed at bytes 128 and 129, which this type has.
  kFileChainText = 5110,
  kFileTwoImage = 5111,
  kFileNoReader = 5112,
  // Needs more than the first bytes: detect_file_type finds it by running tiff_embedded_test on a
  // file with a TIFF signature. detect_probe, which sees only the bytes, reports such a file as
  // 5101.
  kFileTiffEmbedded = 5113,
  kFileJpeg = 5114,
  kFileGif87 = 5115,
  kFileGif89 = 5116,
  kFileDcx = 5117,
  // Given to files that start with "BM" and also to files that start with two zero bytes, so this
  // type does not promise that the letters are there.
  kFileBmp = 5118,
  kFileBitmapArray = 5119,
  // The tests in detect.cpp do not produce the two vector types. If open_by_type is given one that
  // has no reader, it answers 11098 instead of the general 11028.
  kFileVector1 = 5120,
  kFileVector2 = 5121,
};

// Compression codes (parameter 2006).
enum Compression : int {
  // The numbers have a gap at 4207 and 4208, so a code less 4200 is not its place in this list:
  // kCompPcxRuns is the eighth name but gives 9. A table indexed that way needs empty slots.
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
  // select_file_page reads this back from an open image to find its reader, so it must hold the
  // type the image was opened as, or a page change goes to the wrong reader.
  kParFileType = 2040,
  kParUseCache = 2046,
  kParPaletteSize = 2047,
  kParWindowBits = 2106,
  kParWindowPlanes = 2107,
  kParWindowPalette = 2108,
  kParWindowColorFormat = 2116,
  kParWindowPaletteSize = 2117,
  kParGroupCount = 2302,
  // For directory chains this is also a state: 0 means the end of the chain has not been reached,
  // a positive value is the final count. start_page_table sets it to 0, and page_offset stores the
  // count when it meets a next offset of 0.
  kParPageCount = 2303,
  kParCacheBudget = 2400,
  kParCacheHeld = 2401,
  kParCacheComplete = 2402,
  kParListEnd = 3999,
};

// Value codes used by the frame.
enum Value : int {
  // No number occurs twice in this enumeration, so a value shows by itself which setting it
  // belongs to: 3100 is a color value and cannot be taken for the direction 3200. New values
  // should keep to unused numbers.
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
  // The mode detection opens a file with, since it only reads the first bytes. The memory services
  // ignore the mode, so it makes no difference for an image in memory.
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
