/*
 * Keeps the annotations of an image in memory, reads and writes them as lines of a .ANN file,
 * reads further ones from a tag of the image, and draws them into a GDI context. A set keeps its
 * record under the level and item of an entry in the image's rectangle list, so record and entry
 * are made and removed together. Loading a page takes the file first and then the tag; saving
 * rewrites the page's block, copies the blocks of other pages and leaves out what came from the
 * tag. Drawing goes the other way: from a rectangle entry to the set by image handle, then to the
 * record by level and item.
 */
#include "display/view/annotations.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <sys/file.h>

#include "display/engine/test_hooks.h"
#include "display/view/entries.h"
#include "display/view/rect_list.h"
#include "examples/file_beside.h"
#include "display/engine/tiff.h"

namespace qzd {
namespace gdi = qz::gdi;
namespace {

constexpr int32_t kDisplayOn = 5501;
constexpr char kTag[] = "OHVN Annot";
// Counts kTag without its terminator, so in a header line this is the index of the separator
// character.
constexpr size_t kTagLength = 10;

// Maps an image to its set without owning it: the sets enter themselves on construction and leave
// in their destructor. Being a local static, the table exists before the first set that uses it.
std::map<Handle, AnnotationSet*>& sets() {
  static std::map<Handle, AnnotationSet*> table;
  return table;
}

}  // namespace

// ---------------------------------------------------------------- the set

AnnotationSet::AnnotationSet(Handle image) : image_(image) { sets()[image] = this; }

// The records go first, while image_ can still name their rectangles. A later set for the same
// handle takes over the table entry, hence the test for this before erasing: the older set must
// not remove the newer one's entry.
AnnotationSet::~AnnotationSet() {
  delete_all();
  auto it = sets().find(image_);
  if (it != sets().end() && it->second == this) sets().erase(it);
}

AnnotationSet* annotation_set_of(Handle h) {
  auto it = sets().find(h);
  return it == sets().end() ? nullptr : it->second;
}

// Makes the copy, then the rectangle, then the map entry, so that a failure at one step leaves
// nothing behind from the steps before it. The caller's record is not changed; the level and item
// are put into the copy.
int AnnotationSet::add(int32_t level, const AnnotationRecord& record) {
  std::unique_ptr<AnnotationRecord> copy;
  try {
    test_hooks::AllocationFault::point();
    copy = std::make_unique<AnnotationRecord>(record);
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
  // Words 0 and 1 of an entry are its level and item, as records() reads them back; the geometry
  // starts at word 2. These values repeat the record's, so a change to a stored record does not
  // reach the rectangle.
  int32_t words[kRectWords] = {};
  words[2] = record.x;
  words[3] = record.y;
  words[4] = record.width;
  words[5] = record.height;
  words[6] = record.kind;
  words[7] = record.link_kind;
  words[14] = kDisplayOn;
  words[15] = 5500;
  // Goes in as -1 and is then used as the key of the new entry, so the record cannot be stored
  // before the rectangle has been added.
  int32_t item = -1;
  if (int code = add_keyed_rectangle(image_, level, &item, words)) return code;
  copy->level = level;
  copy->item = item;
  try {
    test_hooks::AllocationFault::point();
    records_[{level, item}] = std::move(copy);
  } catch (const std::bad_alloc&) {
    // Takes the rectangle out again, as otherwise the list would hold an entry for which find()
    // has no record.
    delete_keyed_rectangle(image_, level, item);
    return kNoMemory;
  }
  const AnnotationRecord& r = *records_[{level, item}];
  // Records from the image are counted apart; the rest count by kind, kind 1 at index 0 up to kind
  // 4 at index 3. free_one() must use the same test or the counts drift.
  if (r.from_image) ++from_image_;
  else if (r.kind >= 1 && r.kind <= 4) ++counts_[r.kind - 1];
  present_ = true;
  return kOk;
}

// Removes the record and then its rectangle. The record is gone even when the second step returns
// an error, which delete_all() relies on to come to an end.
int AnnotationSet::free_one(int32_t level, int32_t item) {
  auto it = records_.find({level, item});
  if (it == records_.end()) return kRectNotFound;
  // Refers into the map's record, so the counts are taken down before the erase destroys it.
  const AnnotationRecord& r = *it->second;
  if (r.from_image) --from_image_;
  else if (r.kind >= 1 && r.kind <= 4) --counts_[r.kind - 1];
  records_.erase(it);
  present_ = !records_.empty();
  // The image may be gone already; its entries went with it.
  int code = delete_keyed_rectangle(image_, level, item);
  return code == kBadHandle ? kOk : code;
}

// Goes on past errors and returns the first one. The key is copied out since free_one() erases the
// map node it came from.
int AnnotationSet::delete_all() {
  int first = kOk;
  while (!records_.empty()) {
    auto key = records_.begin()->first;
    int code = free_one(key.first, key.second);
    if (!first) first = code;
  }
  return first;
}

// The pointer belongs to the set and holds until that record is removed; nullptr means no record
// under this key.
const AnnotationRecord* AnnotationSet::find(int32_t level, int32_t item) const {
  auto it = records_.find({level, item});
  return it == records_.end() ? nullptr : it->second.get();
}

// Follows the order of the rectangle list, not of the map's keys, and the save writes the lines in
// this order. Entries without a record are passed over.
std::vector<const AnnotationRecord*> AnnotationSet::records() const {
  std::vector<const AnnotationRecord*> out;
  enumerate_rectangles(image_, kEnumFirstToLast, kEveryLevel, -1, 0, -1, 0, [&](const int32_t* w) {
    if (const AnnotationRecord* r = find(w[0], w[1])) out.push_back(r);
    return 0;
  });
  return out;
}

// Uses the same test as save_annotation_file(), so this is the number of records a save would
// write.
int32_t AnnotationSet::saved_count() const {
  int32_t n = 0;
  for (const auto& [key, r] : records_) n += r->from_image ? 0 : 1;
  return n;
}

// ---------------------------------------------------------------- names

namespace {

// A string shorter than the prefix does not match. The casts matter: toupper is undefined for a
// negative char other than EOF.
bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(s[i])) != std::toupper(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

}  // namespace

std::string annotation_image_name(const std::string& image_name) {
  std::string name = image_name;
  if (starts_with_nocase(name, "FILE:///")) name.erase(0, 8);
  if (name.size() > 1 && name[1] == '|') name[1] = ':';
  return name;
}

// Swaps the extension for .ANN, and gives an empty string where there can be no file, which load
// and save take as nothing to do. "/a/page.tif" gives "/a/page.ANN".
std::string annotation_file_name(const std::string& image_name) {
  if (starts_with_nocase(image_name, "HTTP://")) return {};
  std::string name = annotation_image_name(image_name);
  if (name.empty()) return {};
  size_t slash = name.rfind('/');
  size_t base = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = name.rfind('.');
  // A dot in a directory is not an extension: in "/a.b/page" the dot at 2 lies before the base at
  // 5, so the result is "/a.b/page.ANN".
  if (dot == std::string::npos || dot < base) dot = name.size();
  return name.substr(0, dot) + ".ANN";
}

// ---------------------------------------------------------------- lines

namespace {

// A field as written: line feeds become 0x0B, carriage returns go.
std::string field(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '\r') continue;
    out.push_back(c == '\n' ? '\x0B' : c);
  }
  return out;
}

// Brings back the line feeds that field() replaced; the carriage returns it dropped stay lost.
std::string unfield(std::string_view s) {
  std::string out(s);
  std::replace(out.begin(), out.end(), '\x0B', '\n');
  return out;
}

const char* tf(int32_t v) { return v ? "T" : "F"; }
const char* link_letter(int32_t k) { return k == kLinkHyper ? "H" : k == kLinkText ? "T" : "N"; }
// Picks the string that belongs to the kind link_letter() writes. It returns a reference, so the
// empty string has to be static.
const std::string& link_string(const AnnotationRecord& r) {
  static const std::string none;
  return r.link_kind == kLinkHyper ? r.hyperlink : r.link_kind == kLinkText ? r.link_text : none;
}
const char* state_letter(int32_t s) { return s == 2 ? "D" : "A"; }
const char* corner_name(int32_t c) {
  switch (c) {
    case kCornerTR: return "TR";
    case kCornerBL: return "BL";
    case kCornerBR: return "BR";
    default: return "TL";
  }
}

// snprintf into a string of the right size.
template <typename... Args>
std::string format(const char* fmt, Args... args) {
  // The first call only measures, the second writes. The arguments are used twice, so they must be
  // plain values, and a std::string must be passed as c_str(). A failed measurement gives an empty
  // string.
  int n = std::snprintf(nullptr, 0, fmt, args...);
  std::string out(size_t(n > 0 ? n : 0), '\0');
  std::snprintf(out.data(), out.size() + 1, fmt, args...);
  return out;
}

// Gives one part more than there are separators, and keeps empty ones: "a,,b" gives "a", "" and
// "b", and an empty string gives one empty part. The views point into s, which must outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

bool parse_number(std::string_view s, long* out) {
  // The limit of 20 characters leaves room in the buffer for the terminator, which strtoll needs
  // and a string_view does not have.
  if (s.empty() || s.size() > 20) return false;
  char buf[24];
  std::memcpy(buf, s.data(), s.size());
  buf[s.size()] = '\0';
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(buf, &end, 10);
  // The range spans both int32_t and uint32_t, since coordinates and colours are read by the same
  // function. The test of *end refuses trailing characters, such as in "12a".
  if (errno || *end || v < -2147483648LL || v > 4294967295LL) return false;
  *out = long(v);
  return true;
}

}  // namespace

// Separators are not escaped in the file, so one is chosen that occurs in no string to be written.
// With no control characters in the strings the result is 1; with all candidates taken it is 0,
// and the save fails.
char choose_separator(const std::vector<const AnnotationRecord*>& records, const std::string& image_name) {
  bool used[32] = {};
  auto mark = [&](const std::string& s) {
    for (char c : s)
      if (static_cast<unsigned char>(c) < 32) used[static_cast<unsigned char>(c)] = true;
  };
  // Each string that a header or record line can carry has to be marked here; a new text field
  // left out could split its own line in two.
  mark(image_name);
  for (const AnnotationRecord* r : records) {
    for (const std::string* s : {&r->name, &r->text, &r->face, &r->hyperlink, &r->link_text}) mark(*s);
  }
  // 0x0A and 0x0D take part in line ends and 0x0B stands for a line feed inside a field, so none
  // of these may separate fields.
  for (int c = 1; c < 32; ++c)
    if (c != 0x0A && c != 0x0B && c != 0x0D && !used[c]) return char(c);
  return 0;
}

// The order of the fields is the one parse_record_line() indexes, and the counts after the type
// letter are the ones it requires: 14 for a line, 18 for a text, 15 for a rectangle or ellipse.
// Change both together. The result ends with a line feed.
std::string record_line(const AnnotationRecord& r, char sep) {
  const char c = sep;
  std::string name = field(r.name), link = field(link_string(r));
  switch (r.kind) {
    case kAnnLine: {
      // Writes S before E, the one order of the two that the parser accepts.
      std::string arrows = std::string(r.arrows & 1 ? "S" : "") + (r.arrows & 2 ? "E" : "");
      return format("L%c%s%c%s%c%ld%c%ld%c%ld%c%ld%c%d%c%ld%c%ld%c%s%c%s%c%s%c%s%c%s\n", c, state_letter(r.state),
                    c, name.c_str(), c, long(r.x), c, long(r.y), c, long(r.width), c, long(r.height), c,
                    int(r.orientation), c, long(r.line_width), c, long(r.line_colour), c, corner_name(r.corner), c,
                    arrows.c_str(), c, link_letter(r.link_kind), c, tf(r.flag_three), c, link.c_str());
    }
    case kAnnText: {
      std::string style = std::string(r.style & kStyleBold ? "B" : "") + (r.style & kStyleUnderline ? "U" : "") +
                          (r.style & kStyleItalic ? "I" : "") + (r.style & kStyleStrikeout ? "S" : "");
      // Indexed by the alignments after clamping, so a value of 5 is written like 2 instead of
      // reading past the array.
      static const char* const vnames[] = {"T", "C", "B"};
      static const char* const hnames[] = {"L", "C", "R"};
      std::string face = field(r.face), text = field(r.text);
      return format("T%c%s%c%s%c%ld%c%ld%c%ld%c%ld%c%d%c%ld%c%ld%c%s%c%ld%c%s%c%s%c%s%c%s%c%s%c%s%c%s\n", c,
                    state_letter(r.state), c, name.c_str(), c, long(r.x), c, long(r.y), c, long(r.width), c,
                    long(r.height), c, int(r.orientation), c, long(r.text_colour), c, long(r.background_colour), c,
                    face.c_str(), c, long(r.font_size), c, style.c_str(), c, vnames[std::clamp(r.valign, 0, 2)], c,
                    hnames[std::clamp(r.halign, 0, 2)], c, link_letter(r.link_kind), c, tf(r.transparent), c,
                    text.c_str(), c, link.c_str());
    }
    default:
      return format("%s%c%s%c%s%c%ld%c%ld%c%ld%c%ld%c%d%c%ld%c%ld%c%ld%c%s%c%s%c%s%c%s%c%s\n",
                    r.kind == kAnnEllipse ? "E" : "B", c, state_letter(r.state), c, name.c_str(), c, long(r.x), c,
                    long(r.y), c, long(r.width), c, long(r.height), c, int(r.orientation), c,
                    long(r.border_colour), c, long(r.border_width), c, long(r.fill_colour), c,
                    link_letter(r.link_kind), c, tf(r.transparent), c, tf(r.flag_three), c, tf(r.merge), c,
                    link.c_str());
  }
}

// Writes nine fields after the tag, the least parse_header_line() accepts. It reads back the
// version, name, page, count and letters; the date is local time and is not read again.
std::string header_line(char sep, const std::string& image_name, int32_t page, std::time_t when, int32_t count) {
  std::tm tm{};
  localtime_r(&when, &tm);
  char date[32];
  std::strftime(date, sizeof date, "%m/%d/%Y,%H:%M:%S", &tm);
  std::string name = field(image_name);
  return format("%s%c%s%c%s%c%ld%c%s%c%d%c%s%c%s%c%s%c%ld\n", kTag, sep, "1.0", sep, name.c_str(), sep, long(page),
                sep, date, sep, int(count), sep, "AVED", sep, "", sep, "", sep, 0L);
}

// Returns 1 for a line that is no header, which load skips and save refuses, and another nonzero
// code for a header that is bad. The output is written only on success.
int parse_header_line(std::string_view line, AnnotationHeader* out) {
  if (!starts_with_nocase(line, "OHVN ANNOT")) return 1;
  // The line must be longer than the tag, since the next step reads the separator at index
  // kTagLength.
  if (line.size() > kMaxAnnotationLine || line.size() <= kTagLength) return kAnnBadHeader;
  AnnotationHeader h;
  h.separator = line[kTagLength];
  std::vector<std::string_view> f = split(line.substr(kTagLength + 1), h.separator);
  if (f.size() < 9) return kAnnBadHeader;
  // "1.0" gives major 1 and minor 0, and a bare "2" gives minor 0. A major version of 1 or more is
  // accepted.
  size_t dot = f[0].find('.');
  long major = 0, minor = 0;
  if (!parse_number(f[0].substr(0, dot), &major)) return kAnnBadHeader;
  if (dot != std::string_view::npos && !parse_number(f[0].substr(dot + 1), &minor)) return kAnnBadHeader;
  if (major <= 0) return kAnnBadVersion;
  long page = 0, count = 0;
  if (!parse_number(f[2], &page) || !parse_number(f[4], &count) || count < 0 || count > 0x7FFFFFFF)
    return kAnnBadHeader;
  h.major = int32_t(major);
  h.minor = int32_t(minor);
  h.image_name = unfield(f[1]);
  h.page = int32_t(page);
  h.count = int32_t(count);
  // Gathers the letters into bits whatever their order or case: "AVED" gives 1 + 2 + 4 + 8 = 15.
  for (char c : f[5]) {
    switch (std::toupper(static_cast<unsigned char>(c))) {
      case 'A': h.letters |= 1; break;
      case 'V': h.letters |= 2; break;
      case 'E': h.letters |= 4; break;
      case 'D': h.letters |= 8; break;
      default: break;  // other letters are skipped
    }
  }
  *out = h;
  return 0;
}

// Reads one record with the separator taken from its header. Field errors collect in code, where
// the first one stays, and the output is assigned only when there was none.
int parse_record_line(std::string_view line, char sep, AnnotationRecord* out) {
  constexpr int kBadState = kAnnBadState, kNegative = kAnnNegativeSize, kMissing = kAnnMissingField,
                kBadCorner = kAnnBadCorner, kBadArrows = kAnnBadArrows, kBadAlign = kAnnBadAlign,
                kBadFlagThree = kAnnBadFlagThree, kBadMerge = kAnnBadMerge, kBadTransparent = kAnnBadTransparent,
                kBadLink = kAnnBadLink;
  if (line.size() > kMaxAnnotationLine || line.size() < 2 || line[1] != sep) return kMissing;
  AnnotationRecord r;
  // The fewest fields after the type letter. The test against it makes the fixed indexes below
  // valid; surplus fields are ignored.
  size_t need = 0;
  switch (std::toupper(static_cast<unsigned char>(line[0]))) {
    case 'B': r.kind = kAnnRectangle; need = 15; break;
    case 'E': r.kind = kAnnEllipse; need = 15; break;
    case 'L': r.kind = kAnnLine; need = 14; break;
    case 'T': r.kind = kAnnText; need = 18; break;
    default: return kMissing;
  }
  // The type letter and its separator are cut off first, so f[0] is the state and not the type.
  std::vector<std::string_view> f = split(line.substr(2), sep);
  if (f.size() < need) return kMissing;
  auto upper = [](std::string_view s) {
    std::string u(s);
    for (char& c : u) c = char(std::toupper(static_cast<unsigned char>(c)));
    return u;
  };
  // Numbers: empty takes `fallback` (none when `required`).
  int code = 0;
  // An error does not stop the parse at once; the tests of code further down do, so callers may
  // use the returned value freely until then.
  auto number = [&](std::string_view s, long fallback, bool required = false) -> long {
    if (s.empty()) {
      if (required && !code) code = kMissing;
      return fallback;
    }
    long v = 0;
    if (!parse_number(s, &v) && !code) code = kMissing;
    return v;
  };
  auto flag = [&](std::string_view s, int32_t fallback, int bad) -> int32_t {
    std::string u = upper(s);
    if (u.empty()) return fallback;
    if (u == "T") return 1;
    if (u == "F") return 0;
    if (!code) code = bad;
    return fallback;
  };
  auto link = [&](std::string_view s) -> int32_t {
    std::string u = upper(s);
    if (u.empty() || u == "T") return kLinkText;
    if (u == "N") return kLinkNone;
    if (u == "H") return kLinkHyper;
    if (!code) code = kBadLink;
    return kLinkText;
  };
  std::string st = upper(f[0]);
  if (st.empty() || st == "A") r.state = 1;
  else if (st == "D") r.state = 2;
  else return kBadState;
  r.name = unfield(f[1]);
  r.x = int32_t(number(f[2], 0));
  r.y = int32_t(number(f[3], 0));
  // Width and height have no default, unlike x and y. The test of code comes before the range
  // test, so a malformed number is reported as such and not as a negative size.
  long w = number(f[4], 0, true), h = number(f[5], 0, true);
  if (code) return code;
  // The sizes are 32-bit: one past 2147483647 would be kept negative.
  if (w < 0 || h < 0 || w > INT32_MAX || h > INT32_MAX) return kNegative;
  r.width = int32_t(w);
  r.height = int32_t(h);
  // 4100 is the unturned position: the drawing subtracts it to get a number of quarter turns.
  r.orientation = int32_t(number(f[6], 4100));
  std::string_view link_value;
  if (r.kind == kAnnLine) {
    r.line_width = int32_t(number(f[7], 1));
    r.line_colour = uint32_t(number(f[8], 0));
    std::string corner = upper(f[9]);
    if (corner.empty() || corner == "TL") r.corner = kCornerTL;
    else if (corner == "TR") r.corner = kCornerTR;
    else if (corner == "BL") r.corner = kCornerBL;
    else if (corner == "BR") r.corner = kCornerBR;
    else if (!code) code = kBadCorner;
    std::string arrows = upper(f[10]);
    if (arrows.empty()) r.arrows = 0;
    else if (arrows == "S") r.arrows = 1;
    else if (arrows == "E") r.arrows = 2;
    else if (arrows == "SE") r.arrows = 3;
    else if (!code) code = kBadArrows;
    r.link_kind = link(f[11]);
    // Called for its check alone: a letter other than T or F still fails the line, though the
    // value is not kept.
    flag(f[12], 0, kBadFlagThree);
    r.flag_three = 0;  // lines keep no flag three
    link_value = f[13];
  } else if (r.kind == kAnnText) {
    // number() would take an empty field as 0, so the text colour's presence is tested here.
    if (f[7].empty() && !code) code = kMissing;
    r.text_colour = uint32_t(number(f[7], 0));
    r.background_colour = uint32_t(number(f[8], 0));
    r.face = unfield(f[9]);
    r.font_size = int32_t(number(f[10], 10));
    r.style = 0;
    // Style letters may come in any order and unknown ones are ignored, whereas the arrow letters
    // have to match as a whole.
    for (char c : upper(f[11])) {
      if (c == 'B') r.style |= kStyleBold;
      else if (c == 'U') r.style |= kStyleUnderline;
      else if (c == 'I') r.style |= kStyleItalic;
      else if (c == 'S') r.style |= kStyleStrikeout;
    }
    std::string v = upper(f[12]), hz = upper(f[13]);
    if (v.empty() || v == "T") r.valign = 0;
    else if (v == "C") r.valign = 1;
    else if (v == "B") r.valign = 2;
    else if (!code) code = kBadAlign;
    if (hz.empty() || hz == "L") r.halign = 0;
    else if (hz == "C") r.halign = 1;
    else if (hz == "R") r.halign = 2;
    else if (!code) code = kBadAlign;
    r.link_kind = link(f[14]);
    r.transparent = flag(f[15], 1, kBadTransparent);
    r.text = unfield(f[16]);
    link_value = f[17];
  } else {
    r.border_colour = uint32_t(number(f[7], 0));
    r.border_width = int32_t(number(f[8], 1));
    r.fill_colour = uint32_t(number(f[9], 0));
    r.link_kind = link(f[10]);
    // An empty field means transparent, while flag three and merge default to off.
    r.transparent = flag(f[11], 1, kBadTransparent);
    r.flag_three = flag(f[12], 0, kBadFlagThree);
    r.merge = flag(f[13], 0, kBadMerge);
    link_value = f[14];
  }
  if (code) return code;
  // One field carries either link; the kind decides which string gets it, and with kLinkNone it is
  // dropped.
  if (r.link_kind == kLinkHyper) r.hyperlink = unfield(link_value);
  else if (r.link_kind == kLinkText) r.link_text = unfield(link_value);
  *out = std::move(r);
  return 0;
}

// ---------------------------------------------------------------- files

namespace {

// Reads a whole file: 0, 1 when it does not exist, or a negative code.
int read_file(const std::string& path, std::string* out) {
  // O_NONBLOCK keeps the open from waiting when the name is a FIFO; the fstat below then refuses
  // all but regular files.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT ? 1 : kAnnOpenFailed;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return kAnnOpenFailed;
  }
  int code = 0;
  try {
    out->clear();
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      // A signal interrupted the read before it gave data, so it is repeated and not reported as a
      // failure.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        code = kAnnOpenFailed;
        break;
      }
      if (n == 0) break;
      test_hooks::AllocationFault::point();
      out->append(buf, size_t(n));
    }
  } catch (const std::bad_alloc&) {
    // Caught here and not in the caller, so that the close below still runs.
    code = kAnnNoMemory;
  }
  ::close(fd);
  return code;
}

// The lines of a text (without their line ends; a carriage return before
// the line feed is dropped; no empty last line).
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into the text, which must outlive them. "a\r\n\nb\n" gives "a", "" and "b".
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t at = text.find('\n', start);
    size_t end = at == std::string_view::npos ? text.size() : at;
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return out;
}

// The directory of a path ("." for a bare name).
std::string directory_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  // For "/a.ANN" the slash itself is kept, giving "/"; cutting at it would leave an empty path.
  return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace

// The image's file name, whole: a name cut to a buffer's size would put
// the annotations in another file (or another directory) than the page's.
static int image_file_name(Handle image, std::string* name) {
  // Serves most names without an allocation. The returned length tells whether the name was whole:
  // 256 characters fit beside the terminator, a longer one is read again into a buffer of its
  // length plus 1.
  char first[257];
  uint32_t length = 0;
  int code = read_text_parameter(image, kParFileName, first, sizeof first, &length);
  if (code) return code;
  if (length < sizeof first) {
    name->assign(first, length);
    return 0;
  }
  try {
    std::vector<char> whole(size_t(length) + 1);
    code = read_text_parameter(image, kParFileName, whole.data(), uint32_t(whole.size()), &length);
    if (code) return code;
    // The second call may report another length than the first, so the copy stays within the
    // buffer.
    name->assign(whole.data(), std::min<size_t>(length, whole.size() - 1));
  } catch (const std::bad_alloc&) {
    return kAnnNoMemory;
  }
  return 0;
}

// Gives nullptr for a code that is not one of the annotation files' own, such as one passed
// through from an image call, so the caller needs a text of its own for those.
const char* annotation_error_text(int code) {
  switch (code) {
    case kAnnBadHeader: return "bad annotation header";
    case kAnnBadVersion: return "annotation file of a version not read";
    case kAnnBadState: return "bad state letter in an annotation";
    case kAnnNegativeSize: return "annotation of a negative width or height";
    case kAnnMissingField: return "annotation field missing or record unknown";
    case kAnnBadCorner: return "bad start corner in an annotation";
    case kAnnBadArrows: return "bad arrow letters in an annotation";
    case kAnnBadAlign: return "bad alignment in an annotation";
    case kAnnBadFlagThree: return "bad flag in an annotation";
    case kAnnBadMerge: return "bad merge flag in an annotation";
    case kAnnBadTransparent: return "bad transparent flag in an annotation";
    case kAnnBadLink: return "bad link kind in an annotation";
    case kAnnNoMemory: return "out of memory for the annotations";
    case kAnnOpenFailed: return "annotation file could not be opened";
    case kAnnWriteFailed: return "annotation file could not be written";
    case kAnnMissingLine: return "annotation line missing";
    case kAnnLineTooLong: return "annotation line too long";
    default: return nullptr;
  }
}

// A missing file, or a name that can have none, is success with nothing added. A bad block adds
// none of its own records, but blocks of the page before it stay in the set.
int load_annotation_file(AnnotationSet& set, const std::string& image_name, int32_t page) {
  std::string path = annotation_file_name(image_name);
  if (path.empty()) return 0;
  std::string text;
  int code = read_file(path, &text);
  if (code == 1) return 0;
  if (code) return code;
  try {
    // These are views into text, which has to stay unchanged through the loop.
    std::vector<std::string_view> lines = lines_of(text);
    for (size_t i = 0; i < lines.size(); ++i) {
      AnnotationHeader h;
      int hc = parse_header_line(lines[i], &h);
      if (hc == 1) continue;
      if (hc) return hc;
      if (h.page != page) continue;
      // Tested before the vector is sized, so a huge count allocates nothing. With 10 lines and
      // the header at index 3, six lines follow and a count of 7 is refused.
      if (size_t(h.count) > lines.size() - i - 1) return kAnnMissingLine;
      test_hooks::AllocationFault::point();
      std::vector<AnnotationRecord> block(size_t(h.count));
      // The whole block is parsed before the first record is added; an error in its last line thus
      // leaves the set as it was before this block.
      for (int32_t k = 0; k < h.count; ++k)
        if (int rc = parse_record_line(lines[i + 1 + size_t(k)], h.separator, &block[size_t(k)])) return rc;
      // The block's last line enters the rectangle list first and its first line last. Save writes
      // in the list's own order, so reversing this loop also affects the order of lines after a
      // load and save.
      for (auto it = block.rbegin(); it != block.rend(); ++it)
        if (int ac = set.add(kAnnotationLevel, *it)) return ac == kNoMemory ? kAnnNoMemory : ac;
      // Steps over the records; the loop's own ++i then steps over the header. From 3 with a count
      // of 2 it goes to 5 and on to 6.
      i += size_t(h.count);
    }
  } catch (const std::bad_alloc&) {
    return kAnnNoMemory;
  }
  return 0;
}

namespace {

// The process's hold of a directory's annotation files: the threads take
// turns through the mutex, and the directory's lock (flock, which is the
// open file's: a second open in this process would wait for the first)
// is taken once by the outermost hold.
std::recursive_mutex g_annotation_files;
// Both variables are touched only with the mutex held. The depth counts nested holds of the owning
// thread, and -1 means that no directory is locked.
int g_held_depth = 0;
int g_held_fd = -1;

// The image's file name, or none (the hold then holds no directory).
std::string file_name_or_none(Handle image) {
  std::string name;
  return image_file_name(image, &name) == 0 ? name : std::string();
}

}  // namespace

// The mutex is held from here to the destructor, whatever happens to the directory: when it cannot
// be opened or locked, the hold works within the process alone. A nested hold just counts and
// stays with the outermost one's directory.
AnnotationFilesLock::AnnotationFilesLock(const std::string& image_name) {
  g_annotation_files.lock();
  if (g_held_depth++ > 0) return;
  const std::string path = annotation_file_name(image_name);
  if (path.empty()) return;
  // The directory the file is replaced in: where a link of the file's own
  // name leads, so a save through the link and one by the real name take
  // the same lock.
  g_held_fd = ::open(directory_of(qz_tools::link_end(path)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (g_held_fd < 0) return;
  while (::flock(g_held_fd, LOCK_EX) != 0) {
    // An interrupted wait is taken up again; on another error the descriptor is given up, so the
    // destructor does not close it a second time.
    if (errno != EINTR) {
      ::close(g_held_fd);
      g_held_fd = -1;
      return;
    }
  }
}

AnnotationFilesLock::~AnnotationFilesLock() {
  // Only the outermost hold closes the directory. The mutex is released last because it guards the
  // depth and the descriptor.
  if (--g_held_depth == 0 && g_held_fd >= 0) {
    ::close(g_held_fd);  // and with it the lock
    g_held_fd = -1;
  }
  g_annotation_files.unlock();
}

// The file name is read from the image before the mutex is taken.
AnnotationFilesLock::AnnotationFilesLock(Handle image) : AnnotationFilesLock(file_name_or_none(image)) {}

// Builds the new content wholly in memory and replaces the file at the end, so the errors returned
// before that leave the old file untouched.
int save_annotation_file(const AnnotationSet& set, const std::string& image_name, int32_t page, std::time_t now) {
  const std::string path = annotation_file_name(image_name);
  if (path.empty()) return 0;
  // Another process's save between the read and the rename would be lost.
  AnnotationFilesLock hold(image_name);
  std::string old;
  int code = read_file(path, &old);
  bool exists = code == 0;
  // Stopping here protects the other pages: going on as if the file were empty would replace it
  // without their blocks.
  if (code < 0) return code;
  std::string content;
  try {
    // The blocks of the other pages, line for line.
    std::vector<std::string_view> lines = lines_of(exists ? std::string_view(old) : std::string_view());
    for (size_t i = 0; i < lines.size();) {
      AnnotationHeader h;
      // Load skips a line outside a block, but here it stops the save, since the rewritten file
      // would no longer contain it.
      if (parse_header_line(lines[i], &h) != 0) return kAnnMissingLine;
      if (size_t(h.count) > lines.size() - i - 1) return kAnnMissingLine;
      size_t end = i + 1 + size_t(h.count);
      // All blocks of this page are left out, and its new block goes after those of the other
      // pages.
      if (h.page != page) {
        test_hooks::AllocationFault::point();
        for (; i < end; ++i) content.append(lines[i]).push_back('\n');
      }
      i = end;
    }
    std::vector<const AnnotationRecord*> saved;
    // Records from the image's tag are read from there again on the next load; saved here as well,
    // they would then appear twice.
    for (const AnnotationRecord* r : set.records())
      if (!r->from_image) saved.push_back(r);
    if (!saved.empty()) {
      std::string name = annotation_image_name(image_name);
      char sep = choose_separator(saved, name);
      if (!sep) return kAnnWriteFailed;
      std::string header = header_line(sep, name, page, now, int32_t(saved.size()));
      // Without its line feed, the line is held to the limit the parser applies, so nothing is
      // written that could not be loaded again.
      if (header.size() - 1 > kMaxAnnotationLine) return kAnnLineTooLong;
      test_hooks::AllocationFault::point();
      content += header;
      for (const AnnotationRecord* r : saved) {
        std::string line = record_line(*r, sep);
        if (line.size() - 1 > kMaxAnnotationLine) return kAnnLineTooLong;
        test_hooks::AllocationFault::point();
        content += line;
      }
    }
  } catch (const std::bad_alloc&) {
    return kAnnNoMemory;
  }
  // An annotation file kept elsewhere through a link is replaced (or
  // removed) there, and the link stays.
  if (content.empty()) {
    // No block is left for any page, so the file itself goes; if there was none, there is nothing
    // to do.
    if (exists && ::unlink(qz_tools::link_end(path).c_str()) != 0) return kAnnWriteFailed;
    return 0;
  }
  qz_tools::OutputFile out(path.c_str());
  if (!out.file()) return kAnnWriteFailed;
  // The commit depends on every byte having been written, so a short write does not replace the
  // old file.
  const bool written = std::fwrite(content.data(), 1, content.size(), out.file()) == content.size();
  return written && out.commit() ? 0 : kAnnWriteFailed;
}

// ---------------------------------------------------------------- the image's tag

namespace {

// Puts the value together from bytes, so neither the alignment of p nor the machine's byte order
// matters.
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
// The cast through int16_t keeps the sign: the bytes FF FF give -1, not 65535.
int32_t le16s(const uint8_t* p) { return int16_t(uint16_t(p[0] | p[1] << 8)); }

// Where the fields of a mark lie in its 32-bit and 16-bit forms.
struct MarkLayout {
  // The size is the shortest mark accepted; the offsets lie inside it, so mark() tests the length
  // once. Offsets count from the start of the mark, except font_field, which is the width of a
  // number in the font.
  size_t size, bounds, field, colour1, highlight, line_size, font;
  size_t font_field, font_flags, face;
};
constexpr MarkLayout kMark32{164, 4, 4, 20, 28, 36, 48, 4, 68, 76};
// The type keeps its 4 bytes, but the four bounds take 2 each, so the first colour follows at 4 +
// 4 * 2 = 12 instead of 20.
constexpr MarkLayout kMark16{136, 4, 2, 12, 20, 24, 30, 2, 40, 48};

// Holds one mark back as pending, because the named blocks after it still change its text, size,
// orientation or corner. The next mark or the end of the tag sends it to the set through flush().
struct TagReader {
  AnnotationSet& set;
  bool wide;
  AnnotationRecord pending;
  bool has_pending = false;
  int added = 0;

  int32_t value(const uint8_t* p) const { return wide ? int32_t(le32(p)) : le16s(p); }
  // The first byte goes to bits 16 to 23, the reverse of le32(): the bytes 10 20 30 hex give
  // 0x102030.
  static uint32_t colour(const uint8_t* p) { return uint32_t(p[2]) | uint32_t(p[1]) << 8 | uint32_t(p[0]) << 16; }

  // The name gets a number from the set, padded to four digits, so 7 ends in 0007. A record the
  // set refuses is not counted and the reading goes on.
  void flush() {
    if (!has_pending) return;
    has_pending = false;
    char name[32];
    std::snprintf(name, sizeof name, "Wang%04ld", long(set.next_image_number()));
    pending.name = name;
    if (set.add(kAnnotationLevel, pending) == kOk) ++added;
  }

  // A mark's attributes; false for a bad one.
  bool mark(const uint8_t* a, size_t size) {
    const MarkLayout& m = wide ? kMark32 : kMark16;
    if (size < m.size) return false;
    // The mark before this one is complete now. This also leaves nothing pending when the new mark
    // is skipped or bad, so the named blocks after a skipped mark cannot change an earlier one.
    flush();
    int32_t type = int32_t(le32(a));
    int32_t left = value(a + m.bounds), top = value(a + m.bounds + m.field);
    int32_t right = value(a + m.bounds + 2 * m.field), bottom = value(a + m.bounds + 3 * m.field);
    // Done in 64 bits, since the difference of two 32-bit values may not fit: 2000000000 less
    // -2000000000 is 4000000000, which is refused.
    if (int64_t(right) - left < 0 || int64_t(bottom) - top < 0 || int64_t(right) - left > INT32_MAX ||
        int64_t(bottom) - top > INT32_MAX)
      return false;
    AnnotationRecord r;
    r.from_image = 1;
    r.border_width = r.line_width = 1;
    r.font_size = 10;
    r.valign = r.halign = 1;
    r.corner = kCornerTL;
    r.fill_colour = 255;
    r.background_colour = 0xFFFFFF;
    r.orientation = 4100;
    r.x = left;
    r.y = top;
    r.width = right - left;
    r.height = bottom - top;
    uint32_t c1 = colour(a + m.colour1);
    int32_t highlight = value(a + m.highlight);
    int32_t line_size = value(a + m.line_size);
    switch (type) {
      case 3:
        r.kind = kAnnLine;
        r.line_colour = c1;
        r.line_width = std::clamp(line_size, 1, 10);
        break;
      case 5:
        r.kind = kAnnRectangle;
        r.border_colour = c1;
        r.border_width = std::clamp(line_size, 1, 5);
        // Transparent filling ANDs the colour with the picture, and white leaves the picture as it
        // is, so just the border shows.
        r.transparent = 1;
        r.fill_colour = 0xFFFFFF;
        break;
      case 6:
        r.kind = kAnnRectangle;
        // With a border of 0 draw_rectangle() stops after the fill, so the mark is a plain area in
        // one colour; highlighting makes it transparent.
        r.fill_colour = r.border_colour = c1;
        r.border_width = 0;
        r.transparent = highlight ? 1 : 0;
        break;
      case 7: {
        r.kind = kAnnText;
        r.text_colour = c1;
        const uint8_t* font = a + m.font;
        int32_t height = value(font);
        // The size of a height given negative (the font's character
        // height); the most negative height has no 32-bit size of its own.
        if (height) r.font_size = int32_t(std::min<int64_t>(std::abs(int64_t(height)), INT32_MAX));
        // The weight is the fifth number of the font, and 700 is also the weight draw_text() asks
        // for when the style is bold.
        if (value(font + 4 * m.font_field) >= 700) r.style |= kStyleBold;
        const uint8_t* flags = a + m.font_flags;
        if (flags[0]) r.style |= kStyleItalic;
        if (flags[1]) r.style |= kStyleUnderline;
        if (flags[2]) r.style |= kStyleStrikeout;
        const char* face = reinterpret_cast<const char*>(a + m.face);
        // A name that fills all 32 bytes has no terminator, so the length is bounded.
        r.face.assign(face, strnlen(face, 32));
        r.transparent = 1;
        r.line_width = 1;
        break;
      }
      default:
        return true;  // other marks are skipped
    }
    pending = std::move(r);
    has_pending = true;
    return true;
  }

  // A named block's data following a mark; false for a bad one.
  bool named(const char* name, const uint8_t* d, size_t size) {
    // Blocks after a skipped mark, or before the first one, belong to nothing and are passed over
    // without an error. The caller has made sure that 8 bytes of name are there.
    if (!has_pending) return true;
    if (std::memcmp(name, "OiAnText", 8) == 0 && pending.kind == kAnnText) {
      if (size < 16) return false;
      uint32_t length = le32(d + 12);
      // The text starts after 16 bytes. As size is at least 16 here, the subtraction cannot wrap
      // round.
      if (length > size - 16 || length > kMaxAnnotationLine) return false;
      const char* text = reinterpret_cast<const char*>(d + 16);
      pending.text.assign(text, strnlen(text, length));
      // For a text this field holds the number of its lines: "a\nb" has one line feed and gives 2.
      pending.line_width = 1 + int32_t(std::count(pending.text.begin(), pending.text.end(), '\n'));
      int32_t turn = int32_t(le32(d));
      bool across = turn == 900 || turn == 2700;
      // The turn is in tenths of a degree, so 2700 gives 4100 + 3 = 4103. Other angles leave the
      // text unturned.
      if (turn == 0 || turn == 900 || turn == 1800 || turn == 2700) pending.orientation = 4100 + turn / 900;
      int32_t& grown = across ? pending.height : pending.width;
      // Adds 18 per cent along the direction the text runs, which is the height for a quarter
      // turn: 100 becomes 118. The product is 64-bit and capped, so a large box does not overflow.
      grown = int32_t(std::min<int64_t>(int64_t(grown) * 118 / 100, INT32_MAX));
    } else if (std::memcmp(name, "OiAnoDat", 8) == 0 && pending.kind == kAnnLine) {
      // Points count, then the points relative to the rectangle's corner.
      size_t field = wide ? 4 : 2;
      if (size < 8 + 2 * field) return false;
      int32_t px = value(d + 8), py = value(d + 8 + field);
      // A first point at the bottom left or the top right means the rising diagonal. Both become
      // BL, as the two ends look alike on a line without arrows, and marks set none.
      if ((px == 0 && py == pending.height) || (px == pending.width && py == 0)) pending.corner = kCornerBL;
    }
    return true;
  }
};

}  // namespace

// Returns how many records were added. The second word of the 8-byte start selects the 32-bit or
// the 16-bit form for all marks after it.
int read_annotation_tag(AnnotationSet& set, const uint8_t* tag, size_t size) {
  if (!tag || size < 8) return 0;
  TagReader reader{set, le32(tag + 4) != 0, {}, false, 0};
  // pos stays at or below size, because a step is taken only after its length was checked against
  // what is left; size - pos therefore cannot wrap.
  size_t pos = 8;
  // Every block lies inside the tag; the first bad one ends the reading.
  while (size - pos >= 8) {
    uint32_t type = le32(tag + pos), length = le32(tag + pos + 4);
    size_t left = size - pos - 8;
    const uint8_t* data = tag + pos + 8;
    bool ok = true;
    size_t step = 0;
    // Blocks of these two types carry a name and their own data size, which sets the step in place
    // of the length word. With 20 bytes of data the 32-bit form steps 8 + 12 + 20 = 40. Type 2 is
    // stepped over unread.
    if (type == 2 || type == 6) {
      size_t head = reader.wide ? 12 : 16;  // name, size (and a reserved word in the 16-bit form)
      if (left < head) break;
      uint32_t data_size = le32(data + 8);
      if (data_size > left - head) break;
      if (type == 6) ok = reader.named(reinterpret_cast<const char*>(data), data + head, data_size);
      step = 8 + head + data_size;
    } else {
      if (length > left) break;
      if (type == 5) ok = reader.mark(data, length);
      step = 8 + size_t(length);
    }
    if (!ok) break;
    pos += step;
  }
  // The last mark has no successor to flush it. It is kept even when a bad block ended the loop.
  reader.flush();
  return reader.added;
}

// An error in the annotation file ends the load before the tag is looked at. A tag that cannot be
// read, or has another type or size than expected, counts as no annotations and not as an error.
int load_page_annotations(AnnotationSet& set) {
  std::string name;
  int code = image_file_name(set.image(), &name);
  if (code == kNoFileName) return 0;  // an image without a file
  if (code) return code;
  int32_t page = 0;
  if (int c = current_page(set.image(), &page)) return c;
  if (int c = load_annotation_file(set, name, page)) return c;
  // The image file's own annotations.
  int32_t found = 0, type = 0;
  uint32_t size = 0;
  if (read_tag_type(set.image(), kAnnotationTag, page, &found, &type, &size) != kOk || !found || size == 0) return 0;
  // Bytes only (BYTE or UNDEFINED), and no more than a window's worth.
  if ((type != 7500 && type != 7506) || size > kMaxWindowBytes) return 0;
  std::vector<uint8_t> bytes;
  try {
    bytes.resize(size);
  } catch (const std::bad_alloc&) {
    return kAnnNoMemory;
  }
  uint32_t copied = 0;
  if (read_tag_value(set.image(), kAnnotationTag, page, bytes.data(), size, &copied) != kOk) return 0;
  // The lesser of the two lengths keeps the reader within the buffer and within the bytes that
  // were filled.
  read_annotation_tag(set, bytes.data(), std::min<size_t>(copied, size));
  return 0;
}

// An image without a file has nowhere to save to, and this counts as success.
int save_page_annotations(const AnnotationSet& set, std::time_t now) {
  std::string name;
  int code = image_file_name(set.image(), &name);
  if (code == kNoFileName) return 0;
  if (code) return code;
  int32_t page = 0;
  if (int c = current_page(set.image(), &page)) return c;
  return save_annotation_file(set, name, page, now);
}

// ---------------------------------------------------------------- drawing

namespace {

// Selects a new object into a context for a scope; restores the old one
// and deletes the new one on leaving.
class Selected {
 public:
  Selected(gdi::GdiDc dc, gdi::GdiObject object) : dc_(dc), object_(object) {
    if (object_) old_ = gdi::SelectObject(dc_, object_);
  }
  ~Selected() {
    // A failed restore is tried once more: the object cannot be deleted
    // while it is selected.
    if (old_ && !gdi::SelectObject(dc_, old_)) gdi::SelectObject(dc_, old_);
    if (object_) gdi::DeleteObject(object_);
  }
  Selected(const Selected&) = delete;
  Selected& operator=(const Selected&) = delete;
  // False when the object could not be made or not selected; callers test it before drawing, since
  // the context would otherwise use its former object.
  bool ok() const { return object_ && old_; }

 private:
  gdi::GdiDc dc_;
  gdi::GdiObject object_;
  gdi::GdiObject old_;
};

// Sets a mix mode for a scope.
class Mix {
 public:
  Mix(gdi::GdiDc dc, int mode) : dc_(dc), old_(gdi::SetROP2(dc, mode)) {}
  ~Mix() {
    // SetROP2 gives 0 when it fails, and then there is no old mode to set back.
    if (old_) gdi::SetROP2(dc_, old_);
  }
  Mix(const Mix&) = delete;
  Mix& operator=(const Mix&) = delete;
  bool ok() const { return old_ != 0; }

 private:
  gdi::GdiDc dc_;
  int old_;
};

int fill(gdi::GdiDc dc, uint32_t colour, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t rop) {
  Selected brush(dc, gdi::CreateSolidBrush(colour));
  if (!brush.ok()) return kCannotBitblt;
  return gdi::PatBlt(dc, x, y, w, h, rop) ? kOk : kCannotBitblt;
}

int draw_rectangle(gdi::GdiDc dc, const AnnotationRecord& a, int32_t x, int32_t y, int32_t w, int32_t h) {
  // Transparent wins over merge when both are set. DPa ANDs the fill with the picture, DPo ORs it,
  // and PATCOPY covers it.
  uint32_t rop = a.transparent ? gdi::DPa : a.merge ? gdi::DPo : gdi::PATCOPY;
  if (int code = fill(dc, a.fill_colour, x, y, w, h, rop)) return code;
  if (a.border_width < 1) return kOk;
  // The border lies inside the rectangle.
  int32_t b = std::min({a.border_width, (w + 1) / 2, (h + 1) / 2});
  Selected brush(dc, gdi::CreateSolidBrush(a.border_colour));
  if (!brush.ok()) return kCannotBitblt;
  // The top and bottom strips take the full width, so the sides fill just the h - 2 * b rows
  // between them.
  bool ok = gdi::PatBlt(dc, x, y, w, b, gdi::PATCOPY) && gdi::PatBlt(dc, x, y + h - b, w, b, gdi::PATCOPY) &&
            gdi::PatBlt(dc, x, y + b, b, h - 2 * b, gdi::PATCOPY) &&
            gdi::PatBlt(dc, x + w - b, y + b, b, h - 2 * b, gdi::PATCOPY);
  return ok ? kOk : kCannotBitblt;
}

int draw_ellipse(gdi::GdiDc dc, const AnnotationRecord& a, int32_t x, int32_t y, int32_t w, int32_t h) {
  if (w <= 0 || h <= 0) return kOk;
  // The mix mode acts on the pen as well as on the brush, so here the border blends with the
  // picture, while draw_rectangle() paints it opaque.
  Mix mix(dc, a.transparent ? gdi::R2_MASKPEN : a.merge ? gdi::R2_MERGEPEN : gdi::R2_COPYPEN);
  if (!mix.ok()) return kCannotBitblt;
  bool thin = a.border_width < 1;
  // A pen is needed in any case, so an ellipse without a border gets one of width 1 in the fill
  // colour, which does not stand out.
  Selected pen(dc, gdi::CreatePen(gdi::PS_SOLID, thin ? 1 : a.border_width, thin ? a.fill_colour : a.border_colour));
  Selected brush(dc, gdi::CreateSolidBrush(a.fill_colour));
  if (!pen.ok() || !brush.ok()) return kCannotBitblt;
  return gdi::Ellipse(dc, x, y, x + w, y + h) ? kOk : kCannotBitblt;
}

int stroke(gdi::GdiDc dc, double x0, double y0, double x1, double y1) {
  return gdi::MoveToEx(dc, int(std::lround(x0)), int(std::lround(y0)), nullptr, nullptr) &&
                 gdi::LineTo(dc, int(std::lround(x1)), int(std::lround(y1)))
             ? kOk
             : kCannotBitblt;
}

int draw_line(gdi::GdiDc dc, const AnnotationRecord& a, int32_t x, int32_t y, int32_t w, int32_t h, int32_t rotation) {
  // Corners clockwise: TL, TR, BR, BL; each quarter turn of the view moves
  // the start one step on.
  static const int32_t clockwise[4] = {kCornerTL, kCornerTR, kCornerBR, kCornerBL};
  int start = 0;
  for (int i = 0; i < 4; ++i)
    if (clockwise[i] == a.corner) start = i;
  // The inner + 4 keeps the remainder positive for a rotation below 4100. A line from TL at 4101
  // starts at index 1, TR, and ends at index 3, BL.
  start = (start + ((rotation - 4100) % 4 + 4)) % 4;
  // The corners are the rectangle's own outer pixels.
  const double left = x, top = y, right = double(x) + std::max(w, 1) - 1, bottom = double(y) + std::max(h, 1) - 1;
  const double cx[4] = {left, right, right, left}, cy[4] = {top, top, bottom, bottom};
  // Two steps on in the clockwise order is the opposite corner, whatever the start.
  double x0 = cx[start], y0 = cy[start], x1 = cx[(start + 2) % 4], y1 = cy[(start + 2) % 4];
  int32_t width = std::max(a.line_width, 1);
  Selected pen(dc, gdi::CreatePen(gdi::PS_SOLID, width, a.line_colour));
  if (!pen.ok()) return kCannotBitblt;
  if (int code = stroke(dc, x0, y0, x1, y1)) return code;
  if (!(a.arrows & 3)) return kOk;
  // At least 1, as head() divides by it and a box of one pixel gives a line of length 0.
  double d = std::max(std::hypot(x1 - x0, y1 - y0), 1.0);
  // The head grows with the line: width 2 and length 80 give 2 * 10 = 20, so 10 back and 6 to each
  // side. Below a length of 8 it depends on the width alone.
  double e = width * std::max(d / 8, 1.0);
  double length = std::max(e * 0.5, 1.0), half = std::max(e * 0.3, 1.0);
  // Two strokes from a tip back along the line, either side of it.
  auto head = [&](double tx, double ty, double fx, double fy) {
    // (ux, uy) points to the tip and (-uy, ux) stands at right angles to it. Dividing by d is
    // right only for the two ends of this line.
    double ux = (tx - fx) / d, uy = (ty - fy) / d;
    double bx = tx - ux * length, by = ty - uy * length;
    int c = stroke(dc, tx, ty, bx - uy * half, by + ux * half);
    return c ? c : stroke(dc, tx, ty, bx + uy * half, by - ux * half);
  };
  if (a.arrows & 1)
    if (int code = head(x0, y0, x1, y1)) return code;
  if (a.arrows & 2)
    if (int code = head(x1, y1, x0, y0)) return code;
  return kOk;
}

int draw_text(gdi::GdiDc dc, const AnnotationRecord& a, int32_t x, int32_t y, int32_t w, int32_t h, int32_t rotation) {
  if (int code = fill(dc, a.background_colour, x, y, w, h, a.transparent ? gdi::DPa : gdi::PATCOPY)) return code;
  // Starts with one line, so an empty text still has n = 1 and the division by n below is valid.
  std::vector<std::string> lines(1);
  for (char c : a.text) {
    if (c == '\r') continue;
    if (c == '\n') lines.emplace_back();
    else lines.back().push_back(c);
  }
  // The quarter turns of the view less those of the text, brought into 0 to 3: a view at 4101 and
  // a text at 4103 give -2, which becomes 2.
  int turn = (((rotation - 4100) - (a.orientation - 4100)) % 4 + 4) % 4;
  int32_t n = int32_t(lines.size());
  // The lines share the box evenly, and this also sets the font's height; font_size is not used.
  // Three lines in a height of 60 get 20 each. On odd turns they are stacked across the width.
  int32_t height = ((turn & 1) ? w : h) / n;
  // GDI counts tenths of a degree anticlockwise while turn counts clockwise quarters, so one turn
  // is 2700.
  static const int escapement[4] = {0, 2700, 1800, 900};
  Selected font(dc, gdi::CreateFontA(height, escapement[turn], (a.style & kStyleBold) ? 700 : 0,
                                     (a.style & kStyleItalic) != 0, (a.style & kStyleUnderline) != 0,
                                     (a.style & kStyleStrikeout) != 0, a.face.c_str()));
  if (!font.ok()) return kCannotBitblt;
  uint32_t old_colour = gdi::SetTextColor(dc, a.text_colour);
  // Keeps the text output from painting its own background over the one filled above.
  int old_mode = gdi::SetBkMode(dc, gdi::TRANSPARENT);
  gdi::GdiRect clip{x, y, x + w, y + h};
  int code = kOk;
  for (int32_t i = 0; i < n && !code; ++i) {
    int32_t step = i * height;
    int32_t ox = x, oy = y;
    // The origin is the corner where the turned text begins, and step moves away from it line by
    // line: down, left, up or right for turns 0 to 3.
    switch (turn) {
      case 0: ox = x; oy = y + step; break;
      case 1: ox = x + w - step; oy = y; break;
      case 2: ox = x + w; oy = y + h - step; break;
      default: ox = x + step; oy = y + h; break;
    }
    const std::string& line = lines[size_t(i)];
    if (!gdi::ExtTextOutA(dc, ox, oy, gdi::ETO_CLIPPED, &clip, line.c_str(), unsigned(line.size()), nullptr))
      code = kCannotBitblt;
  }
  // An error in the loop ends it without returning, so the mode and colour are restored in that
  // case too. 0 and 0xFFFFFFFF are the failure values of the two setters and are not set back.
  if (old_mode) gdi::SetBkMode(dc, old_mode);
  if (old_colour != 0xFFFFFFFFu) gdi::SetTextColor(dc, old_colour);
  return code;
}

}  // namespace

// The rotation goes to lines and texts alone, for the start corner and the direction of writing;
// rectangles and ellipses depend just on the box given. A hidden record or an unknown kind draws
// nothing and is no error.
int draw_annotation_record(gdi::GdiDc dc, const AnnotationRecord& a, int32_t x, int32_t y, int32_t width,
                           int32_t height, int32_t rotation) {
  if (!a.shown) return kOk;
  switch (a.kind) {
    case kAnnRectangle: return draw_rectangle(dc, a, x, y, width, height);
    case kAnnEllipse: return draw_ellipse(dc, a, x, y, width, height);
    case kAnnLine: return draw_line(dc, a, x, y, width, height, rotation);
    case kAnnText: return draw_text(dc, a, x, y, width, height, rotation);
    default: return kOk;
  }
}

// The place and size come from the rectangle entry, while the record gives the colours, text and
// other looks; the record's own x, y, width and height are not used in drawing. An entry without a
// window draws nothing.
int draw_annotation(RectangleRecord* record) {
  if (!record) return kNullPointer;
  if (!record->window) return kOk;
  AnnotationSet* set = annotation_set_of(record->image);
  const AnnotationRecord* a = set ? set->find(record->level, record->item) : nullptr;
  if (!a) return kOk;  // an entry that carries no annotation
  return draw_annotation_record(record->window->target, *a, record->x, record->y, record->width, record->height,
                                record->rotation);
}

}  // namespace qzd
