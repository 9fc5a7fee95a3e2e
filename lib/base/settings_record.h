// The settings record: 230 bytes, byte-packed, little-endian, signed. The
// first word is the layout tag 210; then 74 keyed fields (a group's switch
// is one byte, every other field a 16-bit word) with zeroed reserved gaps.
// The record crosses the library boundary, so it is only ever read and
// written byte by byte through the accessors below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace qz {

constexpr size_t kSettingsRecordSize = 230;
constexpr int16_t kSettingsTag = 210;
constexpr size_t kSettingsFieldCount = 74;

// The keyed fields, in record order; each name is its control-file key.
enum class SettingsKey : uint8_t {
  textdeskew, mindetectlength, maxacceptableskew, deskewprotect,
  horizontalregister, resultantleftmargin, horzcentralfocus, horzaddonly, horzignoreholes,
  horzlineregister, horzlineregwidth, horzlinereggap, horzregskip,
  verticalregister, resulantuppermargin, vertcentralfocus, vertaddonly,
  vertlineregister, vertlineregwidth, vertlinereggap, vertregskip,
  horzlinemanage, horzminlinelength, horzmaxlinewidth, horzmaxlinegap, horzcleanwidth,
  horzreconstructwidth, horzreport,
  vertlinemanage, vertminlinelength, vertmaxlinewidth, vertmaxlinegap, vertcleanwidth,
  vertreconstructwidth, vertreport,
  fixwhitetext, invheight, invwidth, invedge, invreportlocation,
  deshade, deshadeheight, deshadewidth, maxspecksize, horzadjust, vertadjust, protect,
  deshadereportlocation,
  subimage, subimagetopedge, subimagebottomedge, subimageleftedge, subimagerightedge,
  subimagepad,
  despeckhorizontal, despeckvertical, turnbefore, turnafter,
  despeckisolated, despeckisolatedwidth,
  smooth, autoportrait, autoupright, autorevert, cropblack, cropwhite, dialation, erosion,
  magnifywidth, magnifyheight, changetop, changebottom, changeleft, changeright,
};

struct SettingsField {
  SettingsKey id;
  const char* key;  // lower-case control-file key
  uint8_t offset;   // byte offset in the record
  uint8_t width;    // 1 (switch byte) or 2 (16-bit word)
};

// All 74 fields in record order (index = SettingsKey value).
std::span<const SettingsField> settings_fields();
const SettingsField& settings_field(SettingsKey id);
// The fields in the order the control file adds keys it does not have yet.
std::span<const SettingsKey> settings_write_order();

// Little-endian helpers for any byte format of the library.
int16_t read_i16_le(const uint8_t* p);
void write_i16_le(uint8_t* p, int16_t value);

// Value of a field, sign-extended.
int32_t settings_get(const uint8_t* record, SettingsKey id);
// Stores the low 8 or 16 bits of value into the field.
void settings_set(uint8_t* record, SettingsKey id, int64_t value);
int16_t settings_tag(const uint8_t* record);
// All 230 bytes zero, then the tag 210.
void settings_reset(uint8_t* record);

}  // namespace qz
