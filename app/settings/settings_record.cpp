/*
 * Reads and writes the settings record, a fixed block of bytes, through a table giving the name,
 * offset and width of its fields. A key leads to its row by position, and a name is found by
 * searching the rows. Values are signed, low byte first, and are cut to the field's width when
 * stored. The first two bytes hold a tag, outside the table.
 */
#include "app/settings/settings_record.h"

#include <algorithm>

namespace qz::app {
namespace {

using K = RecordKey;

// Rows must follow the order of RecordKey, since record_field() uses the key as an index. Names
// are matched as spelled here, so altering one changes which keys are accepted. Offsets leave
// gaps, such as 9 to 16, that no key reaches.
constexpr RecordField kFields[] = {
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
};
// Catches a missing or extra row, but not two swapped ones.
static_assert(std::size(kFields) == kRecordFieldCount);

// Works byte by byte because fields may start at odd offsets, such as 3. The cast through int16_t
// restores the sign: FE FF reads as -2.
int read16(const std::uint8_t* p) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
}

// Keeps the low 16 bits, so 65535 is stored as FF FF and reads back as -1.
void write16(std::uint8_t* p, int v) {
  p[0] = static_cast<std::uint8_t>(v & 0xFF);
  p[1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}

}  // namespace

std::span<const RecordField> record_fields() { return kFields; }

// No range check: the key has to be one of the table's.
const RecordField& record_field(RecordKey key) { return kFields[static_cast<size_t>(key)]; }

// Exact, case-sensitive match; null when no row has the name. The result points into the static
// table and needs no freeing.
const RecordField* find_record_field(std::string_view name) {
  for (const RecordField& f : kFields)
    if (name == f.name) return &f;
  return nullptr;
}

// The span's type fixes the length. The bytes are taken as they are, gaps included, and the tag is
// not compared with kRecordTag, so a caller that cares has to look at tag().
SettingsRecord SettingsRecord::from_bytes(std::span<const std::uint8_t, kRecordSize> bytes) {
  SettingsRecord r;
  std::copy(bytes.begin(), bytes.end(), r.bytes_.begin());
  return r;
}

void SettingsRecord::reset() {
  bytes_.fill(0);
  // Has to follow the fill, which clears the tag's bytes too.
  set_tag(kRecordTag);
}

int SettingsRecord::tag() const { return read16(bytes_.data()); }

void SettingsRecord::set_tag(int tag) { write16(bytes_.data(), tag); }

int SettingsRecord::get(RecordKey key) const {
  const RecordField& f = record_field(key);
  const std::uint8_t* p = bytes_.data() + f.offset;
  // One-byte fields are signed as well: a stored 200 reads back as -56.
  return f.width == 1 ? static_cast<std::int8_t>(p[0]) : read16(p);
}

// Excess bits are dropped, not clamped: 300 in a one-byte field becomes 44. Neighbouring fields
// stay untouched because just the field's own width is written.
void SettingsRecord::set(RecordKey key, int value) {
  const RecordField& f = record_field(key);
  std::uint8_t* p = bytes_.data() + f.offset;
  if (f.width == 1) p[0] = static_cast<std::uint8_t>(value & 0xFF);
  else write16(p, value);
}

}  // namespace qz::app
