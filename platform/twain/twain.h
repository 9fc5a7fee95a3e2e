// TWAIN's codes, triplets and structures by their standard names and values,
// for the data source manager in libqztwain.so and the program that calls it.
//
// Every structure that crosses DSM_Entry travels as bytes in the standard's
// packed layout (TW_IDENTITY 156 bytes, TW_IMAGEINFO 42, ...). The structs
// below are the plain C++ view; `pack` and `unpack` move them to and from
// those bytes one field at a time, little-endian, so that no code depends on
// how the compiler lays a struct out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

using TW_UINT16 = std::uint16_t;
using TW_UINT32 = std::uint32_t;
using TW_INT16 = std::int16_t;
using TW_INT32 = std::int32_t;
using TW_BOOL = std::uint16_t;
using TW_HANDLE = std::uint32_t;  // a platform global memory handle or window
using TW_MEMREF = void*;

// ---- Return codes ----
constexpr TW_UINT16 TWRC_SUCCESS = 0;
constexpr TW_UINT16 TWRC_FAILURE = 1;
constexpr TW_UINT16 TWRC_CHECKSTATUS = 2;
constexpr TW_UINT16 TWRC_CANCEL = 3;
constexpr TW_UINT16 TWRC_DSEVENT = 4;
constexpr TW_UINT16 TWRC_NOTDSEVENT = 5;
constexpr TW_UINT16 TWRC_XFERDONE = 6;
constexpr TW_UINT16 TWRC_ENDOFLIST = 7;

// ---- Condition codes ----
constexpr TW_UINT16 TWCC_SUCCESS = 0;
constexpr TW_UINT16 TWCC_BUMMER = 1;
constexpr TW_UINT16 TWCC_LOWMEMORY = 2;
constexpr TW_UINT16 TWCC_NODS = 3;
constexpr TW_UINT16 TWCC_MAXCONNECTIONS = 4;
constexpr TW_UINT16 TWCC_OPERATIONERROR = 5;
constexpr TW_UINT16 TWCC_BADCAP = 6;
constexpr TW_UINT16 TWCC_BADPROTOCOL = 9;
constexpr TW_UINT16 TWCC_BADVALUE = 10;
constexpr TW_UINT16 TWCC_SEQERROR = 11;
constexpr TW_UINT16 TWCC_BADDEST = 12;
constexpr TW_UINT16 TWCC_CAPUNSUPPORTED = 13;
constexpr TW_UINT16 TWCC_CAPBADOPERATION = 14;
constexpr TW_UINT16 TWCC_CAPSEQERROR = 15;

// ---- Data groups ----
constexpr TW_UINT32 DG_CONTROL = 0x0001;
constexpr TW_UINT32 DG_IMAGE = 0x0002;

// ---- Data argument types ----
constexpr TW_UINT16 DAT_CAPABILITY = 0x0001;
constexpr TW_UINT16 DAT_EVENT = 0x0002;
constexpr TW_UINT16 DAT_IDENTITY = 0x0003;
constexpr TW_UINT16 DAT_PARENT = 0x0004;
constexpr TW_UINT16 DAT_PENDINGXFERS = 0x0005;
constexpr TW_UINT16 DAT_STATUS = 0x0008;
constexpr TW_UINT16 DAT_USERINTERFACE = 0x0009;
constexpr TW_UINT16 DAT_IMAGEINFO = 0x0101;
constexpr TW_UINT16 DAT_IMAGELAYOUT = 0x0102;
constexpr TW_UINT16 DAT_IMAGENATIVEXFER = 0x0104;

// ---- Messages ----
constexpr TW_UINT16 MSG_GET = 0x0001;
constexpr TW_UINT16 MSG_GETCURRENT = 0x0002;
constexpr TW_UINT16 MSG_GETDEFAULT = 0x0003;
constexpr TW_UINT16 MSG_GETFIRST = 0x0004;
constexpr TW_UINT16 MSG_GETNEXT = 0x0005;
constexpr TW_UINT16 MSG_SET = 0x0006;
constexpr TW_UINT16 MSG_RESET = 0x0007;
constexpr TW_UINT16 MSG_XFERREADY = 0x0101;
constexpr TW_UINT16 MSG_CLOSEDSREQ = 0x0102;
constexpr TW_UINT16 MSG_OPENDSM = 0x0301;
constexpr TW_UINT16 MSG_CLOSEDSM = 0x0302;
constexpr TW_UINT16 MSG_OPENDS = 0x0401;
constexpr TW_UINT16 MSG_CLOSEDS = 0x0402;
constexpr TW_UINT16 MSG_USERSELECT = 0x0403;
constexpr TW_UINT16 MSG_DISABLEDS = 0x0501;
constexpr TW_UINT16 MSG_ENABLEDS = 0x0502;
constexpr TW_UINT16 MSG_PROCESSEVENT = 0x0601;
constexpr TW_UINT16 MSG_ENDXFER = 0x0701;
constexpr TW_UINT16 MSG_NULL = 0x0000;

// ---- Capabilities, containers, item types ----
constexpr TW_UINT16 CAP_XFERCOUNT = 0x0001;
constexpr TW_UINT16 ICAP_COMPRESSION = 0x0100;
constexpr TW_UINT16 ICAP_PIXELTYPE = 0x0101;
constexpr TW_UINT16 ICAP_UNITS = 0x0102;
constexpr TW_UINT16 ICAP_XFERMECH = 0x0103;
constexpr TW_UINT16 CAP_FEEDERENABLED = 0x1002;
constexpr TW_UINT16 ICAP_XRESOLUTION = 0x1118;
constexpr TW_UINT16 ICAP_YRESOLUTION = 0x1119;

constexpr TW_UINT16 TWON_ONEVALUE = 5;
constexpr TW_UINT16 TWON_DONTCARE16 = 0xFFFF;

constexpr TW_UINT16 TWTY_INT8 = 0x0000;
constexpr TW_UINT16 TWTY_INT16 = 0x0001;
constexpr TW_UINT16 TWTY_INT32 = 0x0002;
constexpr TW_UINT16 TWTY_UINT8 = 0x0003;
constexpr TW_UINT16 TWTY_UINT16 = 0x0004;
constexpr TW_UINT16 TWTY_UINT32 = 0x0005;
constexpr TW_UINT16 TWTY_BOOL = 0x0006;
constexpr TW_UINT16 TWTY_FIX32 = 0x0007;

constexpr TW_UINT16 TWSX_NATIVE = 0;
constexpr TW_UINT16 TWPT_BW = 0;
constexpr TW_UINT16 TWPT_GRAY = 1;
constexpr TW_UINT16 TWPT_RGB = 2;
constexpr TW_UINT16 TWLG_USA = 13;
constexpr TW_UINT16 TWCY_USA = 1;

// ---- Structures (plain view) ----
struct TW_FIX32 {
  TW_INT16 Whole = 0;
  TW_UINT16 Frac = 0;
};

struct TW_VERSION {
  TW_UINT16 MajorNum = 0, MinorNum = 0, Language = 0, Country = 0;
  char Info[34] = {};
};

struct TW_IDENTITY {
  TW_UINT32 Id = 0;
  TW_VERSION Version;
  TW_UINT16 ProtocolMajor = 0, ProtocolMinor = 0;
  TW_UINT32 SupportedGroups = 0;
  char Manufacturer[34] = {};
  char ProductFamily[34] = {};
  char ProductName[34] = {};
};

struct TW_FRAME {
  TW_FIX32 Left, Top, Right, Bottom;
};

struct TW_IMAGELAYOUT {
  TW_FRAME Frame;
  TW_UINT32 DocumentNumber = 0, PageNumber = 0, FrameNumber = 0;
};

struct TW_IMAGEINFO {
  TW_FIX32 XResolution, YResolution;
  TW_INT32 ImageWidth = 0, ImageLength = 0;
  TW_INT16 SamplesPerPixel = 0;
  TW_INT16 BitsPerSample[8] = {};
  TW_INT16 BitsPerPixel = 0;
  TW_BOOL Planar = 0;
  TW_INT16 PixelType = 0;
  TW_UINT16 Compression = 0;
};

struct TW_PENDINGXFERS {
  TW_UINT16 Count = 0;
  TW_UINT32 EOJ = 0;
};

struct TW_USERINTERFACE {
  TW_BOOL ShowUI = 0, ModalUI = 0;
  TW_HANDLE hParent = 0;
};

struct TW_CAPABILITY {
  TW_UINT16 Cap = 0, ConType = 0;
  TW_HANDLE hContainer = 0;
};

// A one-value container: item type and the value in 32 bits.
struct TW_ONEVALUE {
  TW_UINT16 ItemType = 0;
  TW_UINT32 Item = 0;
};

// An event: the window message (a pointer to the caller's message record)
// and the message the source answers.
struct TW_EVENT {
  TW_MEMREF pEvent = nullptr;
  TW_UINT16 TWMessage = 0;
};

struct TW_STATUS {
  TW_UINT16 ConditionCode = 0, Reserved = 0;
};

// ---- Packed sizes and the byte codec ----
namespace twain {

constexpr size_t kIdentitySize = 156;
constexpr size_t kImageInfoSize = 42;
constexpr size_t kImageLayoutSize = 28;
constexpr size_t kPendingXfersSize = 6;
constexpr size_t kUserInterfaceSize = 8;
constexpr size_t kCapabilitySize = 8;
constexpr size_t kOneValueSize = 6;
constexpr size_t kEventSize = 10;
constexpr size_t kStatusSize = 4;
constexpr size_t kHandleSize = 4;  // a TW_HANDLE (window, memory) in the data

void pack(const TW_IDENTITY& v, std::uint8_t* out);
void unpack(const std::uint8_t* in, TW_IDENTITY* v);
void pack(const TW_IMAGEINFO& v, std::uint8_t* out);
void unpack(const std::uint8_t* in, TW_IMAGEINFO* v);
void pack(const TW_IMAGELAYOUT& v, std::uint8_t* out);
void unpack(const std::uint8_t* in, TW_IMAGELAYOUT* v);
void pack(const TW_PENDINGXFERS& v, std::uint8_t* out);
void unpack(const std::uint8_t* in, TW_PENDINGXFERS* v);
void pack(const TW_USERINTERFACE& v, std::uint8_t* out);
void unpack(const std::uint8_t* in, TW_USERINTERFACE* v);
void pack(const TW_CAPABILITY& v, std::uint8_t* out);
void unpack(const std::uint8_t* in, TW_CAPABILITY* v);
void pack(const TW_ONEVALUE& v, std::uint8_t* out);
void unpack(const std::uint8_t* in, TW_ONEVALUE* v);
void pack(const TW_EVENT& v, std::uint8_t* out);
void unpack(const std::uint8_t* in, TW_EVENT* v);
void pack(const TW_STATUS& v, std::uint8_t* out);
void unpack(const std::uint8_t* in, TW_STATUS* v);
void pack_handle(TW_HANDLE h, std::uint8_t* out);
TW_HANDLE unpack_handle(const std::uint8_t* in);

// Little-endian field helpers shared by the codecs.
inline void put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put32(std::uint8_t* p, std::uint32_t v) {
  put16(p, static_cast<std::uint16_t>(v));
  put16(p + 2, static_cast<std::uint16_t>(v >> 16));
}
inline void put64(std::uint8_t* p, std::uint64_t v) {
  put32(p, static_cast<std::uint32_t>(v));
  put32(p + 4, static_cast<std::uint32_t>(v >> 32));
}
inline std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t get32(const std::uint8_t* p) {
  return get16(p) | (static_cast<std::uint32_t>(get16(p + 2)) << 16);
}
inline std::uint64_t get64(const std::uint8_t* p) {
  return get32(p) | (static_cast<std::uint64_t>(get32(p + 4)) << 32);
}

// A TW_STR32 field from and to a C++ string (cut to 33 characters).
void set_str32(char* field, const std::string& text);
std::string str32(const char* field);

}  // namespace twain

// The manager's single entry. pData points to the packed bytes of the
// triplet's structure; origin and destination point to packed identities.
extern "C" {
using DSMENTRYPROC = TW_UINT16 (*)(std::uint8_t* pOrigin, std::uint8_t* pDest, TW_UINT32 DG, TW_UINT16 DAT,
                                   TW_UINT16 MSG, TW_MEMREF pData);
}
