/*
 * Maps named settings onto fixed byte positions in a packed record and reads or writes them there.
 * One constant table gives a field's offset and width; the getter and setter look the field up by
 * key and then move one byte or a little-endian word. Since the lookup uses the key's number as
 * table index, table order and enum order must agree, which is checked at compile time. A second
 * list holds the same keys in another order, for writing. The functions keep no state: the caller
 * owns the record, and settings_reset gives it its starting contents.
 */
#include "lib/base/settings_record.h"

#include <array>
#include <cstring>

#include "lib/base/bytes.h"

namespace qz {
namespace {

using K = SettingsKey;

// The numbers are byte offset and width. Offsets jump where reserved bytes lie: deskewprotect ends
// at 9 and horizontalregister starts at 17, so bytes 9 to 16 belong to no field and the setter
// never touches them. The last field, at 228 with width 2, ends exactly at the record size of 230.
constexpr std::array<SettingsField, kSettingsFieldCount> kFields{{
    {K::textdeskew, "textdeskew", 2, 1},
    {K::mindetectlength, "mindetectlength", 3, 2},
    {K::maxacceptableskew, "maxacceptableskew", 5, 2},
    {K::deskewprotect, "deskewprotect", 7, 2},
    {K::horizontalregister, "horizontalregister", 17, 1},
    {K::resultantleftmargin, "resultantleftmargin", 18, 2},
    {K::horzcentralfocus, "horzcentralfocus", 20, 2},
    {K::horzaddonly, "horzaddonly", 22, 2},
    {K::horzignoreholes, "horzignoreholes", 24, 2},
    {K::horzlineregister, "horzlineregister", 26, 2},
    {K::horzlineregwidth, "horzlineregwidth", 28, 2},
    {K::horzlinereggap, "horzlinereggap", 30, 2},
    {K::horzregskip, "horzregskip", 32, 2},
    {K::verticalregister, "verticalregister", 36, 1},
    {K::resulantuppermargin, "resulantuppermargin", 37, 2},
    {K::vertcentralfocus, "vertcentralfocus", 39, 2},
    {K::vertaddonly, "vertaddonly", 41, 2},
    {K::vertlineregister, "vertlineregister", 43, 2},
    {K::vertlineregwidth, "vertlineregwidth", 45, 2},
    {K::vertlinereggap, "vertlinereggap", 47, 2},
    {K::vertregskip, "vertregskip", 49, 2},
    {K::horzlinemanage, "horzlinemanage", 53, 1},
    {K::horzminlinelength, "horzminlinelength", 54, 2},
    {K::horzmaxlinewidth, "horzmaxlinewidth", 56, 2},
    {K::horzmaxlinegap, "horzmaxlinegap", 58, 2},
    {K::horzcleanwidth, "horzcleanwidth", 60, 2},
    {K::horzreconstructwidth, "horzreconstructwidth", 62, 2},
    {K::horzreport, "horzreport", 64, 2},
    {K::vertlinemanage, "vertlinemanage", 74, 1},
    {K::vertminlinelength, "vertminlinelength", 75, 2},
    {K::vertmaxlinewidth, "vertmaxlinewidth", 77, 2},
    {K::vertmaxlinegap, "vertmaxlinegap", 79, 2},
    {K::vertcleanwidth, "vertcleanwidth", 81, 2},
    {K::vertreconstructwidth, "vertreconstructwidth", 83, 2},
    {K::vertreport, "vertreport", 85, 2},
    {K::fixwhitetext, "fixwhitetext", 95, 1},
    {K::invheight, "invheight", 96, 2},
    {K::invwidth, "invwidth", 98, 2},
    {K::invedge, "invedge", 100, 2},
    {K::invreportlocation, "invreportlocation", 102, 2},
    {K::deshade, "deshade", 112, 1},
    {K::deshadeheight, "deshadeheight", 113, 2},
    {K::deshadewidth, "deshadewidth", 115, 2},
    {K::maxspecksize, "maxspecksize", 117, 2},
    {K::horzadjust, "horzadjust", 119, 2},
    {K::vertadjust, "vertadjust", 121, 2},
    {K::protect, "protect", 123, 2},
    {K::deshadereportlocation, "deshadereportlocation", 125, 2},
    {K::subimage, "subimage", 135, 1},
    {K::subimagetopedge, "subimagetopedge", 136, 2},
    {K::subimagebottomedge, "subimagebottomedge", 138, 2},
    {K::subimageleftedge, "subimageleftedge", 140, 2},
    {K::subimagerightedge, "subimagerightedge", 142, 2},
    {K::subimagepad, "subimagepad", 144, 2},
    {K::despeckhorizontal, "despeckhorizontal", 154, 2},
    {K::despeckvertical, "despeckvertical", 156, 2},
    {K::turnbefore, "turnbefore", 158, 2},
    {K::turnafter, "turnafter", 160, 2},
    {K::despeckisolated, "despeckisolated", 166, 2},
    {K::despeckisolatedwidth, "despeckisolatedwidth", 168, 2},
    {K::smooth, "smooth", 176, 2},
    {K::autoportrait, "autoportrait", 178, 2},
    {K::autoupright, "autoupright", 180, 2},
    {K::autorevert, "autorevert", 182, 2},
    {K::cropblack, "cropblack", 184, 2},
    {K::cropwhite, "cropwhite", 186, 2},
    {K::dialation, "dialation", 188, 2},
    {K::erosion, "erosion", 190, 2},
    {K::magnifywidth, "magnifywidth", 218, 2},
    {K::magnifyheight, "magnifyheight", 220, 2},
    {K::changetop, "changetop", 222, 2},
    {K::changebottom, "changebottom", 224, 2},
    {K::changeleft, "changeleft", 226, 2},
    {K::changeright, "changeright", 228, 2},
}};

// Record order, except that the horizontal line-register length follows
// the left margin and the isolated-speck height comes before the turns.
constexpr std::array<SettingsKey, kSettingsFieldCount> kWriteOrder{
    K::textdeskew, K::mindetectlength, K::maxacceptableskew, K::deskewprotect,
    K::horizontalregister, K::resultantleftmargin, K::horzlineregister, K::horzcentralfocus,
    K::horzaddonly, K::horzignoreholes, K::horzlineregwidth, K::horzlinereggap,
    K::horzregskip, K::verticalregister, K::resulantuppermargin, K::vertcentralfocus,
    K::vertaddonly, K::vertlineregister, K::vertlineregwidth, K::vertlinereggap,
    K::vertregskip, K::horzlinemanage, K::horzminlinelength, K::horzmaxlinewidth,
    K::horzmaxlinegap, K::horzcleanwidth, K::horzreconstructwidth, K::horzreport,
    K::vertlinemanage, K::vertminlinelength, K::vertmaxlinewidth, K::vertmaxlinegap,
    K::vertcleanwidth, K::vertreconstructwidth, K::vertreport, K::fixwhitetext,
    K::invheight, K::invwidth, K::invedge, K::invreportlocation, K::deshade,
    K::deshadeheight, K::deshadewidth, K::maxspecksize, K::horzadjust, K::vertadjust,
    K::protect, K::deshadereportlocation, K::subimage, K::subimagetopedge,
    K::subimagebottomedge, K::subimageleftedge, K::subimagerightedge, K::subimagepad,
    K::despeckhorizontal, K::despeckvertical, K::despeckisolated, K::turnbefore,
    K::turnafter, K::despeckisolatedwidth, K::smooth, K::autoportrait, K::autoupright,
    K::autorevert, K::cropblack, K::cropwhite, K::dialation, K::erosion,
    K::magnifywidth, K::magnifyheight, K::changetop, K::changebottom, K::changeleft,
    K::changeright,
};

// Proves what the accessors rely on. A row missing from the table leaves a zeroed row at the end,
// whose id no longer matches its index, so that is caught too. The tag in bytes 0 and 1 is not
// covered; the first field has to start at 2 or later to spare it.
constexpr bool table_is_consistent() {
  for (size_t i = 0; i < kFields.size(); ++i) {
    if (static_cast<size_t>(kFields[i].id) != i) return false;
    if (kFields[i].offset + kFields[i].width > kSettingsRecordSize) return false;
    // Touching fields are allowed: mindetectlength at 3 follows textdeskew at 2 with width 1. A
    // gap passes as well.
    if (i > 0 && kFields[i].offset < kFields[i - 1].offset + kFields[i - 1].width) return false;
  }
  return true;
}
static_assert(table_is_consistent(), "settings fields must be in record order without overlap");

}  // namespace

std::span<const SettingsField> settings_fields() { return kFields; }

// There is no range check, so id must be one of the enumerators; a number cast from outside has to
// be checked before it gets here.
const SettingsField& settings_field(SettingsKey id) { return kFields[static_cast<size_t>(id)]; }

// kWriteOrder must name each key once. The static_assert looks at kFields only, so a key dropped
// from this list would still compile and leave a second textdeskew at the end.
std::span<const SettingsKey> settings_write_order() { return kWriteOrder; }

// The cast brings back the sign: bytes FF FF give -1, and D2 00 give 210.
int16_t read_i16_le(const uint8_t* p) { return static_cast<int16_t>(get_le16(p)); }

// Negative values are stored as their 16-bit pattern, so -2 becomes FE FF and read_i16_le returns
// -2 again.
void write_i16_le(uint8_t* p, int16_t value) { put_le16(p, static_cast<uint16_t>(value)); }

int32_t settings_get(const uint8_t* record, SettingsKey id) {
  const SettingsField& f = settings_field(id);
  // Switch bytes are signed as well: a stored FF comes back as -1, not 255.
  if (f.width == 1) return static_cast<int8_t>(record[f.offset]);
  // Words may sit at odd offsets, such as 3, so they are put together from bytes instead of being
  // read through an int16_t pointer.
  return read_i16_le(record + f.offset);
}

// Values that don't fit are cut without an error, so range checks are up to the caller. In a word,
// 70000 (0x11170) is stored as 0x1170 and reads back as 4464, while 40000 reads back as -25536. In
// a switch byte, 256 reads back as 0.
void settings_set(uint8_t* record, SettingsKey id, int64_t value) {
  const SettingsField& f = settings_field(id);
  // The unsigned form makes the masks below take the low bits of negative values too: -1 becomes
  // FF in a byte and FF FF in a word.
  const auto bits = static_cast<uint64_t>(value);
  if (f.width == 1) {
    record[f.offset] = static_cast<uint8_t>(bits & 0xFF);
  } else {
    write_i16_le(record + f.offset, static_cast<int16_t>(static_cast<uint16_t>(bits & 0xFFFF)));
  }
}

// Returns the stored tag without judging it; comparing it with kSettingsTag is left to the caller.
int16_t settings_tag(const uint8_t* record) { return read_i16_le(record); }

void settings_reset(uint8_t* record) {
  // The whole record is cleared first, reserved gaps included; writing the tag before this would
  // wipe it. The caller must supply at least kSettingsRecordSize bytes.
  std::memset(record, 0, kSettingsRecordSize);
  write_i16_le(record, kSettingsTag);
}

}  // namespace qz
