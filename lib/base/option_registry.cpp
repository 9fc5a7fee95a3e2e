/*
 * Holds the table of option words and turns option text into parsed values. A row's position is
 * its identity: the Opt enumerator, the row and the slot in an OptionValues share one index, and a
 * compile-time check ties the first two together. from_store() asks the option store for each
 * row's word, while from_text() takes an option string apart without touching the store; both fill
 * their slots through set(). The readers at the end only index into those slots, so an
 * OptionValues is a snapshot that later changes to the store do not reach.
 */
#include "lib/base/option_registry.h"

#include <algorithm>
#include <cstdlib>

#include "lib/base/options.h"

namespace qz {
namespace {

using K = OptionKind;

// Sorted by word (find_option_spec searches it by halves; a test checks the
// order).
constexpr OptionSpec kRegistry[] = {
    {"APPEND", K::kFlag, 0, 0, "", "save",
     "adds the page to the end of an existing multi-page file"},
    {"BOUND", K::kNumber, 1, 0, "8 (memory), 1 (file)", "save, memory write",
     "the width written is rounded up to a multiple of this many pixels"},
    {"CALC_X", K::kNumber, 0, 0, "", "Enhance",
     "with CALC_Y: a point tracked through the run's moves"},
    {"CALC_Y", K::kNumber, 0, 0, "", "Enhance",
     "with CALC_X: a point tracked through the run's moves"},
    {"DESKEW_BLACK", K::kFlag, 0, 0, "", "deskew",
     "white text on black: the page is inverted around the shears"},
    {"ENTRYDB", K::kFlag, 0, 0, "", "Enhance", "lists the run's inputs at message level 6"},
    {"FLEX_IO", K::kFlag, 0, 0, "", "file access",
     "reads and writes go through the caller's file hooks"},
    {"FLEX_READ", K::kFlag, 0, 0, "", "file access", "reads go through the caller's file hooks"},
    {"FLEX_WRITE", K::kFlag, 0, 0, "", "file access", "writes go through the caller's file hooks"},
    {"HFIX", K::kNumber, 0, 0, "", "despeckle", "replaces the horizontal despeckle size"},
    {"HREGLINE_GAP", K::kNumber, 0, 0, "settings", "registration",
     "gap allowed in a horizontal reference line"},
    {"HREGLINE_THICK", K::kNumber, 0, 0, "20", "registration",
     "thickness of a horizontal reference line (when HREGLINE_WIDTH is absent)"},
    {"HREGLINE_WIDTH", K::kNumber, 0, 0, "20", "registration",
     "thickness of a horizontal reference line"},
    {"IMAGECOLOR", K::kNumber, 0, 0, "", "TIFF save", "the photometric value written"},
    {"IMCCROP", K::kText, 0, 0, "0,0,0,0", "image border crop",
     "margin, opening, closing, straighten: runs the image border crop first"},
    {"INVERTCOLOR", K::kFlag, 0, 0, "", "TIFF save", "writes the opposite photometric value"},
    {"INVMASK", K::kFlag, 0, 0, "", "object finder",
     "the object mask is inverted before it is applied"},
    {"IN_BOUND", K::kNumber, 0, 0, "0", "memory read",
     "rows handed in memory are padded to a multiple of this many pixels"},
    {"ISO_OR", K::kNumber, 0, 0, "", "isolated specks", "the isolated-speck width, last word"},
    {"ISO_WIDTH", K::kNumber, 0, 0, "", "isolated specks", "the isolated-speck width"},
    {"LINE_HEAVY", K::kFlag, 0, 0, "", "line removal",
     "scans a copy grown down by 2; clean width + 1"},
    {"MS_MINAUTO", K::kFlag, 0, 0, "", "(none)",
     "accepted in older option strings; no step reads it"},
    {"NEWREG", K::kFlag, 0, 0, "", "registration", "the newer registration method"},
    {"NEW_CROP", K::kFlag, 0, 0, "", "Enhance", "runs the black crop group"},
    {"NOBOTTOM", K::kFlag, 0, 0, "", "line removal", "no reconstruction below a removed line"},
    {"NOJEP", K::kFlag, 0, 0, "", "line removal", "the vertical pass bridges queued strokes too"},
    {"NOTOP", K::kFlag, 0, 0, "", "line removal", "no reconstruction above a removed line"},
    {"OBJ_DIAG", K::kFlag, 0, 0, "", "object finder", "diagonal (8-connected) objects"},
    {"OLDREG", K::kNumber, 0, 0, "", "registration",
     "the older registration method with this run length"},
    {"OLDSKEW", K::kFlag, 0, 0, "", "(none)", "accepted in older option strings; no step reads it"},
    {"OLD_MAGNIFY", K::kFlag, 0, 0, "", "magnify", "the older horizontal magnification"},
    {"OLD_REGLINE", K::kFlag, 0, 0, "", "registration", "the older reference-line search"},
    {"OLD_ROTATE", K::kFlag, 0, 0, "", "orientation",
     "the older portrait and upside-down detection"},
    {"OUTPUT_BUFFER", K::kNumber, 1, 0, "0", "file access", "bytes of the write buffer; 0 none"},
    {"OUT_LENGTH", K::kNumber, 0, 0, "settings", "magnify", "the output height in lines"},
    {"OUT_WIDTH", K::kNumber, 0, 0, "settings", "magnify", "the output width in pixels"},
    {"PREFLEX", K::kFlag, 0, 0, "", "file access", "reads come from the preloaded data"},
    {"PROTECT", K::kNumber, 0, 0, "settings", "dot shading",
     "stroke protection of the shading removal"},
    {"QZBLACK", K::kNumber, 0, 0, "10", "black crop", "depth of the black border crop"},
    {"QZCROP", K::kNumber, 0, 0, "", "black crop", "black border crop on, with this depth"},
    {"QZDOWNUP", K::kNumber, 0, 0, "", "orientation", "upside-down turn on, with this limit"},
    {"QZFACTOR", K::kNumber, 2, 1073741824, "x resolution * 70 / 300", "deskew",
     "the deskew's sampling factor; 0 or below the default"},
    {"QZHCROP", K::kNumber, 0, 0, "0", "black crop", "horizontal crop depth"},
    {"QZINV_AFTER", K::kFlag, 0, 0, "", "Enhance", "inverse text after the line removal"},
    {"QZINV_DENSITY", K::kNumber, 0, 0, "200", "inverse text",
     "black density that marks an inverse band"},
    {"QZLANDUP", K::kNumber, 0, 0, "", "orientation", "portrait turn on, with this limit"},
    {"QZLEN", K::kNumber, 1, 0, "0", "save", "keeps only this many lines"},
    {"QZPAGE", K::kNumber, 1, 65535, "1", "TIFF and DCX read",
     "the page read from a multi-page file"},
    {"QZPORTRAIT", K::kNumber, 0, 0, "settings", "orientation", "the portrait turn's limit"},
    {"QZREG_GAP", K::kNumber, 2, 0, "5", "registration",
     "gap between reference marks; at most the x resolution"},
    {"QZREG_HLINE", K::kNumber, 0, 2147483647, "settings", "registration",
     "length of a horizontal reference line"},
    {"QZREG_MIN", K::kNumber, 1, 2147483647, "3", "registration",
     "fewest marks that make a reference"},
    {"QZREG_VLINE", K::kNumber, 0, 2147483647, "settings", "registration",
     "length of a vertical reference line"},
    {"QZREG_WIDTH", K::kNumber, 1, 2147483647, "5", "registration",
     "band width of the reference search"},
    {"QZSHADE_AFTER", K::kFlag, 0, 0, "", "Enhance", "dot shading after the line removal"},
    {"QZSPECK_AFTER", K::kFlag, 0, 0, "", "Enhance", "despeckle after the line removal"},
    {"QZTIFF_F", K::kFlag, 0, 0, "", "TIFF save",
     "resolution unit inches; T4 options 4 for one-dimensional G3"},
    {"QZTIME", K::kNumber, 0, 0, "", "clock", "seconds a run may take before it stops"},
    {"QZUPRIGHT", K::kNumber, 0, 0, "settings", "orientation", "the upside-down turn's limit"},
    {"QZVCROP", K::kNumber, 0, 0, "0", "black crop", "vertical crop depth"},
    {"QZWHITE", K::kText, 0, 0, "5,15", "white crop", "block,sides of the white crop"},
    {"QZWHITECROP", K::kText, 0, 0, "", "white crop", "white crop on: amount,block,sides"},
    {"QZYIELD", K::kFlag, 0, 0, "", "(none)", "accepted in older option strings; no step reads it"},
    {"QZ_BORDER", K::kText, 0, 0, "", "border crop",
     "histogram border crop on: column level,row level,bin,h divisor,v divisor[,skip]"},
    {"QZ_DENSITY", K::kNumber, 0, 0, "0", "dot shading", "dot density of the shading search"},
    {"QZ_DIALATE", K::kText, 0, 0, "", "dilate", "dilation and erosion commands"},
    {"QZ_DIALTOP", K::kFlag, 0, 0, "", "(none)",
     "accepted in older option strings; no step reads it"},
    {"QZ_DOTVERIFY", K::kNumber, 0, 0, "20000", "dot shading",
     "verification limit of the shading search"},
    {"QZ_DOUBLE", K::kNumber, 0, 3, "", "smooth",
     "doubles the page: mask 0-3; other values do nothing"},
    {"QZ_FAXHDR", K::kText, 0, 2147483647, "", "fax header",
     "lines of the fax header band kept aside (In: n hundredths of an inch)"},
    {"QZ_HMAG", K::kDecimal, 0, 0, "QZ_MAG", "magnify",
     "horizontal factor; negative also scales the resolution"},
    {"QZ_HREG", K::kNumber, 0, 0, "", "registration", "registration on, the left reference given"},
    {"QZ_IMGINFO", K::kFlag, 0, 0, "", "save", "reports the saved size and resolution"},
    {"QZ_MAG", K::kDecimal, 0, 0, "", "magnify",
     "factor on both axes; negative also scales the resolution"},
    {"QZ_NOTAG", K::kFlag, 0, 0, "", "TIFF save", "no software tag written"},
    {"QZ_ONCE", K::kFlag, 0, 0, "", "TIFF read", "refuses a page this library already cleaned"},
    {"QZ_REGSKIP", K::kNumber, 0, 2147483647, "settings", "registration",
     "marks skipped on both axes"},
    {"QZ_REGSKIP_H", K::kNumber, 0, 2147483647, "QZ_REGSKIP", "registration",
     "marks skipped horizontally"},
    {"QZ_REGSKIP_V", K::kNumber, 0, 2147483647, "QZ_REGSKIP", "registration",
     "marks skipped vertically"},
    {"QZ_RMBLOB", K::kText, 0, 0, "", "black crop", "blob removal: fewest pixels[,fill percent]"},
    {"QZ_SEESKEW", K::kFlag, 0, 0, "", "deskew",
     "measures and shears a copy; the page is left alone"},
    {"QZ_SKEWTO", K::kNumber, 0, 0, "", "deskew", "deskews to this skew; 0 nothing"},
    {"QZ_VMAG", K::kDecimal, 0, 0, "QZ_MAG", "magnify",
     "vertical factor; negative also scales the resolution"},
    {"QZ_VREG", K::kNumber, 0, 0, "", "registration", "registration on, the top reference given"},
    {"RECTCROP", K::kNumber, 0, 0, "", "rectangle crop", "rectangle crop on, with this margin"},
    {"RE_SIZE", K::kText, 0, 0, "", "Enhance", "top,right,bottom,left margin change"},
    {"SET_HRES", K::kNumber, 1, 65535, "", "Enhance",
     "the horizontal resolution; outside the range ignored"},
    {"SET_PHOTO", K::kNumber, 0, 0, "", "TIFF save", "the photometric value written"},
    {"SET_RES", K::kNumber, 1, 65535, "", "Enhance", "both resolutions; outside the range ignored"},
    {"SET_VRES", K::kNumber, 1, 65535, "", "Enhance",
     "the vertical resolution; outside the range ignored"},
    {"SHOWHIST", K::kFlag, 0, 0, "", "border crop", "reports the border crop's histograms"},
    {"SHOW_EXTREME", K::kFlag, 0, 0, "", "deskew", "reports every measured skew and the recheck"},
    {"SIZE_MAX", K::kNumber, 1, 0, "", "save", "caps width and height"},
    {"SIZE_MAXH", K::kNumber, 1, 0, "", "save", "caps the height"},
    {"SIZE_MAXW", K::kNumber, 1, 0, "", "save", "caps the width"},
    {"SIZE_SAME", K::kFlag, 0, 0, "", "save", "saves at the size the page was read"},
    {"SIZE_SAMEH", K::kFlag, 0, 0, "", "save", "saves at the height the page was read"},
    {"SIZE_SAMEW", K::kFlag, 0, 0, "", "save", "saves at the width the page was read"},
    {"SMOOOTH", K::kNumber, 0, 0, "settings", "smooth", "the smoothing (when SMOOTH is absent)"},
    {"SMOOTH", K::kNumber, 0, 0, "settings", "smooth", "the smoothing"},
    {"TIFF_PAGENUMS", K::kFlag, 0, 0, "", "TIFF save", "writes page numbers"},
    {"TURN", K::kText, 0, 0, "", "Enhance", "turn letters (1 2 3 U M I D) before the steps"},
    {"TURN2", K::kText, 0, 0, "", "Enhance", "turn letters (1 2 3 U M I D) after the steps"},
    {"UNROTATE", K::kFlag, 0, 0, "", "orientation", "turns the page back to how it came in"},
    {"UPNOENVELOPE", K::kFlag, 0, 0, "", "orientation",
     "the upside-down test skips the envelope check"},
    {"VFIX", K::kNumber, 0, 0, "", "despeckle", "replaces the vertical despeckle size"},
    {"VREGLINE_GAP", K::kNumber, 0, 0, "settings", "registration",
     "gap allowed in a vertical reference line"},
    {"VREGLINE_THICK", K::kNumber, 0, 0, "20", "registration",
     "thickness of a vertical reference line (when VREGLINE_WIDTH is absent)"},
    {"VREGLINE_WIDTH", K::kNumber, 0, 0, "20", "registration",
     "thickness of a vertical reference line"},
};

// Without an "=" find() gives npos and substr() returns the whole word. SMOOTH=3 gives SMOOTH, and
// a word that begins with "=" gives an empty key, which matches no row.
std::string_view key_of(std::string_view word) { return word.substr(0, word.find('=')); }

// The enumerators name the table's rows in order.
constexpr const char* kEnumeratorNames[] = {
#define QZ_OPTION_NAME(word) #word,
    QZ_OPTION_WORDS(QZ_OPTION_NAME)
#undef QZ_OPTION_NAME
};

// Written out because the comparison runs at compile time, where strcmp is not usable in standard
// C++.
constexpr bool same_text(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  // The loop stops at the first difference or at the end of a, so the texts are equal only if both
  // stand at their terminator. For TURN and TURN2 it stops with a at its end and b at the 2, which
  // gives false.
  return *a == *b;
}

constexpr bool enumerators_match_rows() {
  // The lengths have to agree first, because the loop below indexes both arrays with the one
  // bound.
  if (std::size(kEnumeratorNames) != std::size(kRegistry)) return false;
  for (size_t i = 0; i < std::size(kRegistry); ++i) {
    if (!same_text(kEnumeratorNames[i], kRegistry[i].word)) return false;
  }
  return true;
}
// option_spec() and OptionValues::at() index by enumerator with no check of their own, so a word
// added to or moved in only one of the two lists would make steps read another word's value. This
// stops the build instead. It does not prove the order is sorted: the same misplaced word in both
// lists passes here and still upsets the search in find_option_spec().
static_assert(enumerators_match_rows(), "QZ_OPTION_WORDS and the registry rows differ");

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a kind is added. The empty text after it covers a value outside the enumerators.
const char* kind_name(OptionKind kind) {
  switch (kind) {
    case K::kFlag: return "present";
    case K::kNumber: return "integer";
    case K::kDecimal: return "decimal";
    case K::kText: return "text";
  }
  return "";
}

// A max of 0 means no upper bound, so the order of the tests matters: 0 and 0 is no range at all,
// BOUND with 1 and 0 gives "1 and above", and QZPAGE with 1 and 65535 gives "1..65535". The range
// is only printed in this file; set() stores a number outside it unchanged, and the step that
// reads the word has to deal with it.
std::string range_text(const OptionSpec& s) {
  if (s.min == 0 && s.max == 0) return "";
  if (s.max == 0) return std::to_string(s.min) + " and above";
  return std::to_string(s.min) + ".." + std::to_string(s.max);
}

}  // namespace

std::span<const OptionSpec> option_registry() { return kRegistry; }

// The search compares bytes and is case-sensitive, so the table has to follow byte order, in which
// an underscore sorts after the capital letters: QZYIELD comes before QZ_BORDER. A new row put in
// by dictionary habit can make its neighbours impossible to find.
const OptionSpec* find_option_spec(std::string_view word) {
  const std::string_view key = key_of(word);
  const auto* end = std::end(kRegistry);
  const auto* it =
      std::lower_bound(std::begin(kRegistry), end, key,
                       [](const OptionSpec& s, std::string_view k) { return s.word < k; });
  // lower_bound gives the first row not less than the key, which for an unknown word is simply the
  // next one: QZFOO lands on QZHCROP, and the comparison turns that into null. A key after the
  // last row gives end, which must be tested before it is read.
  return it != end && it->word == key ? it : nullptr;
}

// The enumerator's value is the row number: APPEND is 0, BOUND is 1.
const OptionSpec& option_spec(Opt word) { return kRegistry[static_cast<size_t>(word)]; }

// The heading fixes six columns, and the loop has to write six cells for each row in the same
// order. A vertical bar inside a row's text would split its cell.
std::string option_registry_markdown() {
  std::string out =
      "## Option words\n"
      "\n"
      "The KEY=VALUE words of an option string that the library reads\n"
      "(`lib/base/option_registry.cpp` prints this table; a test keeps the two equal).\n"
      "Other words are kept and do nothing.\n"
      "\n"
      "| Word | Value | Range | Default | Read by | Meaning |\n"
      "|---|---|---|---|---|---|\n";
  for (const OptionSpec& s : kRegistry) {
    out += "| `" + std::string(s.word) + "` | " + kind_name(s.kind) + " | " + range_text(s);
    // The fallback is wrapped in a string because two plain character pointers cannot be added. It
    // is descriptive text, such as "settings" or a formula, and is not applied as a value here:
    // callers of number() and decimal() pass their own fallback.
    out += " | " + std::string(s.fallback) + " | " + s.step + " | " + s.meaning + " |\n";
  }
  return out;
}

// One slot for each row from the start, all absent. No method changes the size afterwards, which
// is what lets at() index without a check.
OptionValues::OptionValues() : values_(std::size(kRegistry)) {}

// Both conversions run whatever the row's kind, so the caller must pick the reader that suits the
// word. QZ_MAG=2.5 gives the number 2 and the decimal 2.5, and QZWHITE=5,15 gives the number 5,
// since strtol stops at the first character it cannot use. Text with no leading number, the empty
// value included, gives 0.
void OptionValues::set(size_t index, const char* text) {
  Value& v = values_[index];
  v.present = true;
  // Copied, because the caller's pointer may lead into a store entry or a temporary string that
  // does not last as long as these values.
  v.text = text;
  v.number = std::strtol(text, nullptr, 10);
  v.decimal = std::strtod(text, nullptr);
}

OptionValues OptionValues::from_store() {
  OptionValues values;
  for (size_t i = 0; i < std::size(kRegistry); ++i) {
    // lookup_option() returns null only for an absent word. A word stored as KEY= gives an empty
    // text, not null, and so still counts as present.
    if (const char* text = lookup_option(kRegistry[i].word)) values.set(i, text);
  }
  return values;
}

// Words are applied from left to right and a later value replaces an earlier one. "SMOOTH=3
// FLEX_IO= SMOOTH=" first sets SMOOTH to 3, then adds FLEX_IO with an empty value, then takes
// SMOOTH out again, so only FLEX_IO is left. Only blanks separate words; a tab stays part of its
// word.
OptionValues OptionValues::from_text(const char* words) {
  OptionValues values;
  if (!words) return values;
  std::string_view s(words);
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    size_t j = i;
    while (j < s.size() && s[j] != ' ') ++j;
    const std::string_view word = s.substr(i, j - i);
    // Moved on before the tests below, since each continue would otherwise come back to the same
    // word for ever.
    i = j;
    const size_t eq = word.find('=');
    // A word without "=" is dropped even when it is registered: APPEND alone does nothing, APPEND=
    // turns it on. Trailing blanks give an empty word, which also leaves here. Only the first "="
    // splits, so a value may hold further ones.
    if (eq == std::string_view::npos) continue;
    const OptionSpec* spec = find_option_spec(word);
    if (!spec) continue;
    // find_option_spec() returns a pointer into kRegistry, so the distance from its start is the
    // row number and with it the slot.
    const size_t index = static_cast<size_t>(spec - kRegistry);
    // As the store: an empty value takes a present word out, else adds it.
    if (eq + 1 == word.size() && values.values_[index].present) {
      // Clears the text and both numbers along with the presence, so the word reads as if it had
      // never been given. A repeated empty word therefore switches back and forth: "APPEND=
      // APPEND=" ends absent, and a third one would add it again.
      values.values_[index] = Value{};
    } else {
      // The view has no terminator at the end of the word. In "SMOOTH=3 TURN=1" a bare pointer to
      // the value would read "3 TURN=1", so the value is cut out into a temporary string, which
      // lives until set() has copied it.
      values.set(index, std::string(word.substr(eq + 1)).c_str());
    }
  }
  return values;
}

bool OptionValues::has(Opt word) const { return at(word).present; }

// The pointer leads into this object's own string, so it must not be used after the object is
// destroyed or assigned to. A present word with an empty value gives an empty text, not null.
const char* OptionValues::text(Opt word) const {
  const Value& v = at(word);
  return v.present ? v.text.c_str() : nullptr;
}

long OptionValues::number(Opt word, long fallback) const {
  const Value& v = at(word);
  // The fallback stands in for an absent word only. A word present with an empty or unreadable
  // value gives 0, so with SMOOTH= in force a fallback of 3 is not used.
  return v.present ? v.number : fallback;
}

double OptionValues::decimal(Opt word, double fallback) const {
  const Value& v = at(word);
  return v.present ? v.decimal : fallback;
}

}  // namespace qz
