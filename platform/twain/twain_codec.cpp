// The packed byte layout of TWAIN's structures, field by field.
#include <cstring>

#include "platform/twain/twain.h"

namespace twain {
namespace {

// Whole keeps its two's complement bits through the unsigned cast, so a negative value survives
// the trip. For example, -0.5 is Whole -1 with Frac 32768 and becomes the bytes FF FF 00 80.
void put_fix(std::uint8_t* p, const TW_FIX32& f) {
  put16(p, static_cast<std::uint16_t>(f.Whole));
  put16(p + 2, f.Frac);
}
TW_FIX32 get_fix(const std::uint8_t* p) {
  TW_FIX32 f;
  f.Whole = static_cast<TW_INT16>(get16(p));
  f.Frac = get16(p + 2);
  return f;
}
// Copies all 34 bytes, including whatever follows the first zero, so s must point to a full
// 34-byte array and not just to a short C string.
void put_str(std::uint8_t* p, const char* s) {
  std::memcpy(p, s, 34);
  // Forces a terminator in the last byte, which leaves at most 33 characters of text.
  p[33] = 0;
}
void get_str(const std::uint8_t* p, char* s) {
  std::memcpy(s, p, 34);
  // The incoming bytes may lack a terminator; setting one here lets the plain view be read as a C
  // string.
  s[33] = 0;
}

}  // namespace

void set_str32(char* field, const std::string& text) {
  // Clearing the field first supplies both the terminator and the zero padding. A 40-character
  // text fills bytes 0 to 32 and byte 33 stays zero.
  std::memset(field, 0, 34);
  std::memcpy(field, text.data(), text.size() < 33 ? text.size() : 33);
}

// The strnlen bound stops the read at the end of the field even when it holds no zero byte; the
// result is then 34 characters long.
std::string str32(const char* field) { return std::string(field, strnlen(field, 34)); }

// The caller must provide kIdentitySize writable bytes, as nothing here checks the length. The
// last string starts at 122 and ends at 122 + 34 = 156. Offsets must stay in step with the
// matching unpack.
void pack(const TW_IDENTITY& v, std::uint8_t* out) {
  put32(out, v.Id);
  put16(out + 4, v.Version.MajorNum);
  put16(out + 6, v.Version.MinorNum);
  put16(out + 8, v.Version.Language);
  put16(out + 10, v.Version.Country);
  put_str(out + 12, v.Version.Info);
  put16(out + 46, v.ProtocolMajor);
  put16(out + 48, v.ProtocolMinor);
  // Offset 50 is not a multiple of four; put32 stores single bytes, so alignment does not matter.
  put32(out + 50, v.SupportedGroups);
  put_str(out + 54, v.Manufacturer);
  put_str(out + 88, v.ProductFamily);
  put_str(out + 122, v.ProductName);
}

void unpack(const std::uint8_t* in, TW_IDENTITY* v) {
  v->Id = get32(in);
  v->Version.MajorNum = get16(in + 4);
  v->Version.MinorNum = get16(in + 6);
  v->Version.Language = get16(in + 8);
  v->Version.Country = get16(in + 10);
  get_str(in + 12, v->Version.Info);
  v->ProtocolMajor = get16(in + 46);
  v->ProtocolMinor = get16(in + 48);
  v->SupportedGroups = get32(in + 50);
  get_str(in + 54, v->Manufacturer);
  get_str(in + 88, v->ProductFamily);
  get_str(in + 122, v->ProductName);
}

void pack(const TW_IMAGEINFO& v, std::uint8_t* out) {
  put_fix(out, v.XResolution);
  put_fix(out + 4, v.YResolution);
  put32(out + 8, static_cast<std::uint32_t>(v.ImageWidth));
  put32(out + 12, static_cast<std::uint32_t>(v.ImageLength));
  put16(out + 16, static_cast<std::uint16_t>(v.SamplesPerPixel));
  // All eight entries are written whatever SamplesPerPixel says, since later offsets are fixed.
  // The last entry sits at 18 + 2 * 7 = 32 and ends at 34, where BitsPerPixel begins.
  for (int i = 0; i < 8; ++i) put16(out + 18 + 2 * i, static_cast<std::uint16_t>(v.BitsPerSample[i]));
  put16(out + 34, static_cast<std::uint16_t>(v.BitsPerPixel));
  put16(out + 36, v.Planar);
  put16(out + 38, static_cast<std::uint16_t>(v.PixelType));
  put16(out + 40, v.Compression);
}

void unpack(const std::uint8_t* in, TW_IMAGEINFO* v) {
  v->XResolution = get_fix(in);
  v->YResolution = get_fix(in + 4);
  // The cast brings the sign back, so FF FF FF FF reads as -1.
  v->ImageWidth = static_cast<TW_INT32>(get32(in + 8));
  v->ImageLength = static_cast<TW_INT32>(get32(in + 12));
  v->SamplesPerPixel = static_cast<TW_INT16>(get16(in + 16));
  for (int i = 0; i < 8; ++i) v->BitsPerSample[i] = static_cast<TW_INT16>(get16(in + 18 + 2 * i));
  v->BitsPerPixel = static_cast<TW_INT16>(get16(in + 34));
  v->Planar = get16(in + 36);
  v->PixelType = static_cast<TW_INT16>(get16(in + 38));
  v->Compression = get16(in + 40);
}

// Four frame edges of 4 bytes each fill 0 to 15, and three 32-bit counters bring the total to 28.
void pack(const TW_IMAGELAYOUT& v, std::uint8_t* out) {
  put_fix(out, v.Frame.Left);
  put_fix(out + 4, v.Frame.Top);
  put_fix(out + 8, v.Frame.Right);
  put_fix(out + 12, v.Frame.Bottom);
  put32(out + 16, v.DocumentNumber);
  put32(out + 20, v.PageNumber);
  put32(out + 24, v.FrameNumber);
}

void unpack(const std::uint8_t* in, TW_IMAGELAYOUT* v) {
  v->Frame.Left = get_fix(in);
  v->Frame.Top = get_fix(in + 4);
  v->Frame.Right = get_fix(in + 8);
  v->Frame.Bottom = get_fix(in + 12);
  v->DocumentNumber = get32(in + 16);
  v->PageNumber = get32(in + 20);
  v->FrameNumber = get32(in + 24);
}

void pack(const TW_PENDINGXFERS& v, std::uint8_t* out) {
  put16(out, v.Count);
  // EOJ follows Count directly at offset 2, where a compiler would usually pad the struct to
  // offset 4; copying the struct whole would misplace it.
  put32(out + 2, v.EOJ);
}
void unpack(const std::uint8_t* in, TW_PENDINGXFERS* v) {
  v->Count = get16(in);
  v->EOJ = get32(in + 2);
}

void pack(const TW_USERINTERFACE& v, std::uint8_t* out) {
  put16(out, v.ShowUI);
  put16(out + 2, v.ModalUI);
  put32(out + 4, v.hParent);
}
void unpack(const std::uint8_t* in, TW_USERINTERFACE* v) {
  v->ShowUI = get16(in);
  v->ModalUI = get16(in + 2);
  v->hParent = get32(in + 4);
}

void pack(const TW_CAPABILITY& v, std::uint8_t* out) {
  put16(out, v.Cap);
  put16(out + 2, v.ConType);
  put32(out + 4, v.hContainer);
}
void unpack(const std::uint8_t* in, TW_CAPABILITY* v) {
  v->Cap = get16(in);
  v->ConType = get16(in + 2);
  v->hContainer = get32(in + 4);
}

void pack(const TW_ONEVALUE& v, std::uint8_t* out) {
  put16(out, v.ItemType);
  // Item goes out as raw 32 bits without regard to ItemType, so interpreting the value is left to
  // the caller.
  put32(out + 2, v.Item);
}
void unpack(const std::uint8_t* in, TW_ONEVALUE* v) {
  v->ItemType = get16(in);
  v->Item = get32(in + 2);
}

void pack(const TW_EVENT& v, std::uint8_t* out) {
  // The pointer is widened to 64 bits, which keeps TWMessage at offset 8 even where pointers are
  // 32 bits wide. Only the address travels, so the record it points to must outlive the packed
  // bytes' use.
  put64(out, reinterpret_cast<std::uintptr_t>(v.pEvent));
  put16(out + 8, v.TWMessage);
}
void unpack(const std::uint8_t* in, TW_EVENT* v) {
  v->pEvent = reinterpret_cast<void*>(static_cast<std::uintptr_t>(get64(in)));
  v->TWMessage = get16(in + 8);
}

void pack(const TW_STATUS& v, std::uint8_t* out) {
  put16(out, v.ConditionCode);
  put16(out + 2, v.Reserved);
}
void unpack(const std::uint8_t* in, TW_STATUS* v) {
  v->ConditionCode = get16(in);
  v->Reserved = get16(in + 2);
}

void pack_handle(TW_HANDLE h, std::uint8_t* out) { put32(out, h); }
TW_HANDLE unpack_handle(const std::uint8_t* in) { return get32(in); }

}  // namespace twain
