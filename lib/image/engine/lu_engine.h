// The compression and drawing engine: a plain function library over two
// kinds of object behind handles.
//
// - A compression object codes packed bitonal rows (raw, CCITT T.4 one- and
//   two-dimensional, T.6, modified Huffman, PackBits; PCX run length for the
//   PCX kind) into an output file reached through the WRITE / FILE_OPEN /
//   FILE_CLOSE / FILE_READ / FILE_SIZE slots, behind the header of its kind
//   (TIFF, PCX, CALS, text-header, fax; none for raw data). Empty file slots
//   use POSIX file descriptors.
// - An image object reads coded data through the FILE_* slots and decodes
//   it. With run output on, every decoded row is handed, unscaled, to the
//   DRAW_RUNS slot as a transition list (the library's own use). Otherwise
//   the display path scales, turns and clips the image into a window and
//   hands it band by band to BITBLT (1-bit) or the multi-bit slot, with
//   FILL for the window outside the image and the shape slot for the
//   outline shapes an image holds (lu_render.cpp). Empty output slots use
//   the platform output installed with lu_set_platform_output; the engine
//   itself knows no device.
//
// Every operation returns 0 or one of the codes of LuError. The engine is
// single-threaded, like the whole library.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qz {

// Engine object handle; 0 is never a valid handle. Without an allocation
// callback the handle is the object's address.
using LuHandle = uintptr_t;

// ---- Error codes -----------------------------------------------------
enum LuError : int32_t {
  kLuOk = 0,
  kLuUnknownCallback = 10001,
  kLuUnsupported = 10002,  // unsupported value or scheme (PCX coding outside its kind, G4 variant)
  kLuNoMemory = 10003,
  kLuNullPointer = 10007,
  kLuBadScale = 11008,       // a scale factor of 0
  kLuFillFailed = 10014,     // platform output: the pattern fill failed
  kLuNoMemoryDc = 10015,     // no memory device context
  kLuNoBitmap = 10016,       // no bitmap (or region) could be made
  kLuSelectFailed = 10017,   // selecting the bitmap failed
  kLuBitsNotSet = 10018,     // the band's bits could not be set
  kLuCopyFailed = 10019,     // the copy to the device failed
  kLuDeleteFailed = 10020,   // deleting a device object failed
  kLuOpenFailed = 10009,
  kLuCloseFailed = 10010,
  kLuSeekFailed = 10011,
  kLuReadFailed = 10012,
  kLuShortRead = 10013,
  kLuShortWrite = 10021,
  kLuWriteFailed = 10022,
  kLuInternal = 10023,
  kLuBadImageKind = 11000,
  kLuBadColor = 11001,
  kLuBadImageSize = 11002,
  kLuBadImageRes = 11003,
  kLuBadWindowSize = 11004,
  kLuBadWindowRes = 11005,
  kLuBadBitOrder = 11006,
  kLuUnknownImageParm = 11007,
  kLuBadImageHandle = 11009,
  kLuNoImageName = 11011,
  kLuBadColorTable = 11030,
  kLuDecompress = 11038,  // bad or truncated coded data
  kLuBadScaleDivisor = 11041,
  kLuBadScaleMultiplier = 11042,
  kLuColorTableDepth = 11050,
  kLuPcxZeroCount = 11055,
  kLuChecksum = 11060,
  kLuNoWindowWidth = 11080,
  kLuNoWindowHeight = 11081,
  kLuNoWindowXRes = 11082,
  kLuNoWindowYRes = 11083,
  kLuBadDebugValue = 11061,
  kLuBadOrientation = 11019,   // 2019 / 2204 outside 4100-4106
  kLuBadGrayBits = 11044,      // 2106 not 1, 2, 4 or 8
  kLuBadScaleMode = 11047,     // 2208 not 5000 or 5001
  kLuBadBitonalMode = 11048,   // 2209 not 5400-5402
  kLuBadWindowFormat = 11084,  // 2101 or the plane count (2107) not known
  kLuNoDrawRuns = 11085,
  kLuBadDrawRuns = 11086,
  kLuKFactorZero = 12001,
  kLuNotSettable = 12002,
  kLuUnknownCompressionParm = 12003,
  kLuNullOut = 12006,
  kLuBadCompressionKind = 12007,
  kLuBadCompressionHandle = 12008,
  kLuNoOutputName = 12020,
  kLuBadG4Variant = 12021,
  kLuBadPhotometric = 12022,
  kLuBadBitOrderParm = 12023,
  kLuParmRange = 12024,
  kLuPartialArgument = 12025,
  kLuStartRow = 12026,
  kLuWidthMismatch = 12027,
  kLuKindNotAvailable = 12028,
  kLuZeroBytesPerRow = 12029,
  kLuTileWidth = 12030,
  kLuRowsPerStrip = 12031,
  kLuZeroWidth = 12032,
  kLuAppendNotTiff = 12034,       // the file appended to is not a TIFF file
  kLuAppendBadDirectory = 12035,  // its directory chain is broken
  kLuAppendByteOrder = 12036,     // its byte order is not the object's
  kLuSchemeForKind = 12039,
  kLuBitOffset = 12040,
  kLuBadPagePlacement = 12042,
};

// ---- Schemes (compression parameter 22008, image parameter 2006) -------
enum LuScheme : int32_t {
  kSchemeG3 = 4200,       // T.4 one-dimensional, EOL before every row, RTC
  kSchemeG3_2D = 4201,    // T.4 two-dimensional with K factor, EOL + tag, RTC
  kSchemeG4 = 4202,       // T.6, EOFB
  kSchemeRaw = 4203,      // packed bytes
  kSchemeG3_2DOnce = 4204,  // T.4 with only the first row one-dimensional
  kSchemeMH = 4205,       // modified Huffman: one-dimensional, rows byte-aligned
  kSchemePcx = 4206,      // PCX run length (decoding only)
  kSchemePackBits = 4207,
  kSchemeWhite = 4208,    // draws white without reading
  kSchemeBlack = 4209,    // draws black without reading
};

// ---- Callback slots ----------------------------------------------------
enum LuCallbackId : int32_t {
  kCbBitblt = 3600,
  kCbFileRead = 3601,
  kCbFileOpen = 3602,
  kCbFileClose = 3603,
  kCbFill = 3604,
  kCbAllocate = 3605,
  kCbFree = 3606,
  kCbLock = 3607,
  kCbUnlock = 3608,
  kCbMultiBit = 3609,  // multi-bit bands of the display path
  kCbShape = 3610,     // outline shapes
  kCbFileSize = 3613,
  kCbWrite = 3614,
  kCbCacheAllocate = 3615,  // blocks of the decoded-row cache
  kCbCacheFree = 3616,
  kCbCacheLock = 3617,
  kCbCacheUnlock = 3618,
  kCbDrawRuns = 3619,
};

// Slots are stored as a generic function pointer; cast with lu_proc().
using LuProc = void (*)();
template <class F>
LuProc lu_proc(F* f) {
  return reinterpret_cast<LuProc>(f);
}

// The call forms of the slots. "file" is whatever FILE_OPEN returned.
using LuFileReadFn = int32_t (*)(intptr_t file, int64_t offset, void* buffer, int32_t count,
                                 int32_t* bytes_read);
using LuFileOpenFn = int32_t (*)(const char* name, int32_t name_length, int32_t mode,
                                 intptr_t* file);
using LuFileCloseFn = int32_t (*)(intptr_t file);
using LuFileSizeFn = int32_t (*)(intptr_t file, int64_t* size);
using LuWriteFn = int32_t (*)(intptr_t file, int64_t offset, const void* buffer, int32_t count,
                              int32_t* bytes_written);
using LuFillFn = int32_t (*)(void* device, int32_t x, int32_t y, int32_t width, int32_t height,
                             int32_t code);
using LuAllocateFn = int32_t (*)(size_t size, LuHandle* handle);
using LuFreeFn = int32_t (*)(LuHandle handle);
using LuLockFn = int32_t (*)(LuHandle handle, void** address);
using LuUnlockFn = int32_t (*)(LuHandle handle);
// Packed 1-bit rows of a drawn window, a 1 bit black: row i starts at
// bits + (bit_offset + 7) / 8 + i * stride. The display path gives the
// device position (x, y) of the band, its width and rows, bit offset 0 and
// an even stride.
using LuBitbltFn = int32_t (*)(void* device, int32_t x, int32_t y, int32_t width, int32_t rows,
                               const uint8_t* bits, int32_t bit_offset, int32_t stride);
// Multi-bit band (samples of bits_per_pixel, white all bits set): row i of
// the band starts at bits + i * bytes_per_row; the band is rows high and
// the part shown starts at (source_x, source_y) of it.
using LuMultiBitFn = int32_t (*)(void* device, int32_t x, int32_t y, int32_t width, int32_t height,
                                 const uint8_t* bits, int32_t source_x, int32_t source_y,
                                 int32_t bytes_per_row, int32_t rows, int32_t bits_per_pixel,
                                 int32_t planes);
// Cache block slots (3615-3618): the image the block belongs to comes last.
using LuCacheAllocateFn = int32_t (*)(size_t size, LuHandle* handle, LuHandle image);
using LuCacheFreeFn = int32_t (*)(LuHandle handle, LuHandle image);
using LuCacheLockFn = int32_t (*)(LuHandle handle, void** address, LuHandle image);
using LuCacheUnlockFn = int32_t (*)(LuHandle handle, LuHandle image);

// Outline shapes kept with an image, in image pixels (before turning and
// scaling): boxes are [left, right) x [top, bottom).
struct LuRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};
enum LuShapeKind : int32_t {
  kShapeRectangle = 1,  // the outline, 2 pixels wide (a small one whole)
  kShapeEllipse = 2,    // the ellipse in the box, inside included
  kShapeArc = 3,        // counterclockwise from the ray to start to the ray to end
  kShapeRegion = 4,     // the union of rects[0 .. rect_count)
};
constexpr int32_t kShapeMaxRects = 8;
struct LuShape {
  int32_t kind = kShapeRectangle;
  LuRect box;
  int32_t start_x = 0, start_y = 0, end_x = 0, end_y = 0;  // arcs
  int32_t rect_count = 0;                                  // regions
  LuRect rects[kShapeMaxRects];
};
// The shape slot: draws one shape, given in device coordinates, by
// inverting what lies beneath; pixels outside clip (the rectangle being
// drawn) stay as they are.
using LuShapeFn = int32_t (*)(void* device, const LuShape* shape, const LuRect* clip);

// The device record that the platform output works with: the `device`
// argument of LuDrawImage when empty output slots use it. The memory
// contexts and bitmaps are made on the first band, kept while the band
// size stays, and released at the end of every draw.
struct LuDeviceOutput {
  uintptr_t memory_dc = 0;
  uintptr_t bitmap = 0;
  uintptr_t replaced = 0;  // the bitmap the memory context had before
  int32_t bytes_per_row = 0;
  int32_t rows = 0;
  int32_t bits_per_pixel = 0;
  uintptr_t stale = 0;  // a bitmap whose deletion failed, tried again at release
};
struct LuDevice {
  uintptr_t target = 0;  // the device context drawn into
  LuDeviceOutput mono;   // 1-bit bands (BITBLT)
  LuDeviceOutput multi;  // multi-bit bands (3609)
};

// The defaults of the output slots FILL, BITBLT, 3609 and 3610 over a
// platform's device calls, and the release of a device record's objects.
// Installed by a module outside the engine (platform/gdi/lu_gdi_output.h);
// null uninstalls. Without it an empty output slot gives 10002.
struct LuPlatformOutput {
  LuFillFn fill = nullptr;
  LuBitbltFn bitblt = nullptr;
  LuMultiBitFn multi_bit = nullptr;
  LuShapeFn shape = nullptr;
  int32_t (*release)(void* device) = nullptr;
};
void lu_set_platform_output(const LuPlatformOutput* output);

// Decoded rows as transition lists. run_list holds row_count entries; an
// entry is a 32-bit count n, n ascending transition positions (a row that
// starts black has 0 first), then the image width three times, so the next
// entry starts n + 4 words later. Widths beyond 65535 and rows that change
// colour at every pixel fit, which a 16-bit layout would not.
using LuDrawRunsFn = int32_t (*)(void* device, int32_t window_left, int32_t first_row,
                                 int32_t row_count, const uint32_t* run_list, int32_t image_width,
                                 int32_t orientation);

// Process-wide slots. Ids 3600-3619 are slots (unknown ids 10001); a null
// function or out pointer gives 10007. Reset empties the slot (the default
// is used).
int32_t LuSetCallback(int32_t id, LuProc function);
int32_t LuGetCallback(int32_t id, LuProc* function);
int32_t LuResetCallback(int32_t id);

// ---- Compression objects ----------------------------------------------
enum LuCompressionKind : int32_t {
  kKindRawData = 25100,  // coded data only, no header (the kind the library uses)
  kKindTiff = 25101,
  kKindPcx = 25102,
  kKindCals = 25104,
  kKindTextHeader = 25106,
  kKindFax = 25107,
};

// Compression parameter ids (LuSetCompressionParm).
enum LuCompressionParm : int32_t {
  kCpByteOrder = 22000,     // 23400 big-endian, 23401 little-endian
  kCpPhotometric = 22002,   // 3100 white is 0, 3102 black is 0, 3101 toggles
  kCpBitOrder = 22003,      // 3200 LSB first, 3201 MSB first
  kCpG4Variant = 22004,     // 3300 (not built: compress gives 10002), 3301 plain
  kCpStartOffset = 22005,
  kCpHeight = 22006,        // 1..100000
  kCpMinRowBits = 22007,    // minimum coded bits per row, EOL included
  kCpScheme = 22008,
  kCpWidth = 22010,         // 1..100000; also sets bytes per row
  kCpLeft = 22011,
  kCpXRes = 22012,
  kCpTop = 22013,
  kCpYRes = 22014,
  kCpBytesPerRow = 22029,
  kCpTileWidth = 22030,
  kCpRowsPerStrip = 22031,  // 0 = the height
  kCpPagePlacement = 22032,
  kCpInvert = 22033,        // 3103 no, 3104 complement rows before coding
};
// String ids of LuSetCompressionString.
constexpr int32_t kCsOutputName = 22016;
constexpr int32_t kCsSecondName = 22017;

// kind: LuCompressionKind (others 12007 / 12028 for kinds without a writer);
// a TIFF page with placement 23000 is appended to the existing output, whose
// header and directory chain are checked at the first rows (12034-12036);
// pairs: optional (id, value) list ended by the id 22999, applied in order.
int32_t LuCreateCompression(int32_t kind, int32_t reserved_a, int32_t reserved_b, LuHandle* handle,
                            const int32_t* pairs);
int32_t LuSetCompressionParm(LuHandle handle, int32_t id, int32_t value);
int32_t LuSetCompressionString(LuHandle handle, int32_t id, const void* bytes, int32_t length);
// Codes row_count packed rows (MSB first, a 1 bit black once the object's
// inversion is applied): row i at rows + bit_offset / 8 + i * bytes_per_row.
// start_row must equal the rows done so far; width the object's width.
int32_t LuCompressPartialImage(LuHandle handle, const uint8_t* rows, int32_t reserved,
                               int32_t start_row, int32_t bit_offset, int32_t reserved2,
                               int32_t width, int32_t row_count, int32_t bytes_per_row);
// Ends the last strip, writes what is buffered, closes the output and frees
// the object. Returns the first write failure when there was one.
int32_t LuDestroyCompression(LuHandle handle);

// Library extensions used by the glue: one row given as run bytes (null: a
// white row) codes exactly as its packed form would, without unpacking it;
// and the release of an object when its caller is leaving through an error
// (nothing more is written, the output is closed).
int32_t lu_compress_run_row(LuHandle handle, int32_t row, const uint8_t* runs);
void lu_discard_compression(LuHandle handle);

// ---- Image objects -----------------------------------------------------
enum LuImageParm : int32_t {
  kIpImageColor = 2000,   // 3100 normal, 3102 reversed, 3101 toggles
  kIpBitLsbFirst = 2001,  // 3200 LSB first, 3201 MSB first
  kIpFileOffset = 2004,
  kIpImageHeight = 2005,  // 1..100000
  kIpImageMode = 2006,    // scheme 4200-4209
  kIpImageWidth = 2010,   // 1..100000
  kIpImageXRes = 2011,
  kIpImageYRes = 2012,
  kIpImageDebug = 2022,   // 5301 checksum off, 5300 on
  kIpOrientation = 2019,  // 4100-4106: how the image is turned (below)
  kIpWindowColor = 2100,  // 3103 normal, 3104 the window shows black and white exchanged
  kIpWindowFormat = 2101,  // bits per window pixel: 1 (the default), 8, 16, 24, 32
  kIpWindowHeight = 2102,
  kIpWindowWidth = 2103,
  kIpWindowXRes = 2104,
  kIpWindowYRes = 2105,
  kIpGrayBits = 2106,     // bits per gray sample: 1, 2, 4, 8 (the default)
  kIpWindowPlanes = 2107,  // planes of a multi-bit window: 1
  kIpWindowLeft = 2109,   // where the window lies on the device
  kIpWindowTop = 2110,
  kIpDrawRuns = 2112,     // 6000 rows to DRAW_RUNS, 6001 off
  kIpStateColor = 2201,
  kIpWindowOrientation = 2204,  // 4100-4106, applied after 2019
  kIpScaleMode = 2208,    // 5000 scale to gray, 5001 sample (the default)
  kIpBitonalMode = 2209,  // gray to one bit: 5400 top bit, 5401 ordered dither, 5402 error diffusion
  kIpCache = 2400,
};
constexpr int32_t kIsImageName = 2002;
constexpr int32_t kIsSecondString = 2008;
constexpr int32_t kIsColorTable = 2108;
constexpr int32_t kImageKindFile = 3500;
// Orientation codes (2019, 2204): 4100 as is, 4101 a quarter turn
// clockwise, 4102 a half turn, 4103 a quarter turn counterclockwise, 4104
// mirrored left to right, 4105 mirrored top to bottom, 4106 transposed
// (mirrored about the top-left to bottom-right diagonal).
enum LuOrientation : int32_t {
  kOrientNormal = 4100,
  kOrientQuarter = 4101,
  kOrientHalf = 4102,
  kOrientThreeQuarters = 4103,
  kOrientMirrorX = 4104,
  kOrientMirrorY = 4105,
  kOrientTranspose = 4106,
};

// kind 3500-3503 (others 11000); pairs end with the id 2999.
int32_t LuCreateImage(int32_t kind, int32_t count_a, int32_t count_b, LuHandle* handle,
                      const int32_t* pairs);
// Handle 0 changes the default record copied into new images.
int32_t LuSet(LuHandle handle, int32_t id, int32_t value);
int32_t LuSetImageString(LuHandle handle, int32_t id, const void* bytes, int32_t length);
int32_t LuSetScaling(LuHandle handle, int32_t divisor, int32_t multiplier);
// Per-image slots: ids 3600-3604, 3609-3613 and 3619.
int32_t LuSetImageCallback(LuHandle handle, int32_t id, LuProc function);
// With run output on (2112 = 6000, image kinds 3500 and 3502) decodes the
// image and hands every row to DRAW_RUNS (11085 when none is installed);
// the rectangle is then not looked at. Otherwise draws the rectangle
// (device coordinates; all zeros: the whole window), clipped to the window:
// the image turned by 2019 then 2204, scaled by LuSetScaling and the ratio
// of the resolutions (factors in 1/2048), window outside the image filled
// through FILL, bands through BITBLT or 3609, then the image's shapes
// through 3610.
int32_t LuDrawImage(LuHandle handle, void* device, int32_t x, int32_t y, int32_t width,
                    int32_t height);
int32_t LuDestroy(LuHandle handle);

// Library extensions: outline shapes kept with an image and drawn after it
// (10007 for null, 10002 for an unknown kind or rect count, 10003 when out
// of memory), and their removal.
int32_t lu_add_shape(LuHandle handle, const LuShape* shape);
int32_t lu_clear_shapes(LuHandle handle);

// Test hooks: forget every slot and the default image record, as at start;
// the number of engine objects not yet destroyed.
void lu_reset_for_tests();
size_t lu_live_objects();

}  // namespace qz
