// The settings record the program hands to Enhance and keeps in settings
// files: 230 bytes, packed, little-endian. The first word is the layout tag
// 210; then 74 keyed fields, each a switch byte (0 or 1) or a signed 16-bit
// word, with zeroed gaps the program never touches. Every field is read and
// written byte by byte through the table below, never through a packed
// struct. The settings sheet fills it; the document keeps it and writes it
// to settings files under the same keys.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace qz::app {

constexpr size_t kRecordSize = 230;
constexpr int kRecordTag = 210;
constexpr size_t kRecordFieldCount = 74;

// The keyed fields in record order; each name is its control-file key.
enum class RecordKey : std::uint8_t {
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

struct RecordField {
  RecordKey key;
  const char* name;     // lower-case control-file key
  std::uint8_t offset;  // byte offset in the record
  std::uint8_t width;   // 1 (switch byte) or 2 (signed 16-bit word)
};

// All fields in record order (index = RecordKey value).
std::span<const RecordField> record_fields();
const RecordField& record_field(RecordKey key);
// The field of a control-file key (exact lower-case spelling), or nullptr.
const RecordField* find_record_field(std::string_view name);

class SettingsRecord {
 public:
  // All zero but the tag.
  SettingsRecord() { reset(); }
  // The bytes as they come (the tag is not checked here).
  static SettingsRecord from_bytes(std::span<const std::uint8_t, kRecordSize> bytes);

  // Every byte 0, then the tag 210.
  void reset();
  int tag() const;
  void set_tag(int tag);
  // A field's value, sign-extended from its width.
  int get(RecordKey key) const;
  // Stores the low 8 or 16 bits of `value`; a switch byte is written as is
  // (callers give 0 or 1).
  void set(RecordKey key, int value);

  const std::array<std::uint8_t, kRecordSize>& bytes() const { return bytes_; }
  std::uint8_t* data() { return bytes_.data(); }
  bool operator==(const SettingsRecord&) const = default;

 private:
  std::array<std::uint8_t, kRecordSize> bytes_{};
};

}  // namespace qz::app
