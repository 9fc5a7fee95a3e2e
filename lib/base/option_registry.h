// The option registry: every KEY of a KEY=VALUE option word the library
// reads, with its kind, range, default, the step that reads it and what it
// does; and OptionValues, the words in force resolved once against that
// table and handed to the steps' parameter functions.
//
// A step never looks a word up in the store itself: its *_params function
// takes an OptionValues and reads it by the registered word, so what it
// returns depends on nothing but its arguments. A step names a word by its
// Opt enumerator, so the words' texts stand only in the table and a word
// outside it cannot be read; a word in an option string that no entry
// names is kept in the store as before and does nothing.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Every registered word, in the table's (sorted) order.
#define QZ_OPTION_WORDS(X) \
    X(APPEND) X(BOUND) X(CALC_X) X(CALC_Y) X(DESKEW_BLACK) X(ENTRYDB) X(FLEX_IO) X(FLEX_READ) \
    X(FLEX_WRITE) X(HFIX) X(HREGLINE_GAP) X(HREGLINE_THICK) X(HREGLINE_WIDTH) X(IMAGECOLOR) \
    X(IMCCROP) X(INVERTCOLOR) X(INVMASK) X(IN_BOUND) X(ISO_OR) X(ISO_WIDTH) X(LINE_HEAVY) \
    X(MS_MINAUTO) X(NEWREG) X(NEW_CROP) X(NOBOTTOM) X(NOJEP) X(NOTOP) X(OBJ_DIAG) X(OLDREG) \
    X(OLDSKEW) X(OLD_MAGNIFY) X(OLD_REGLINE) X(OLD_ROTATE) X(OUTPUT_BUFFER) X(OUT_LENGTH) \
    X(OUT_WIDTH) X(PREFLEX) X(PROTECT) X(QZBLACK) X(QZCROP) X(QZDOWNUP) X(QZFACTOR) X(QZHCROP) \
    X(QZINV_AFTER) X(QZINV_DENSITY) X(QZLANDUP) X(QZLEN) X(QZPAGE) X(QZPORTRAIT) X(QZREG_GAP) \
    X(QZREG_HLINE) X(QZREG_MIN) X(QZREG_VLINE) X(QZREG_WIDTH) X(QZSHADE_AFTER) X(QZSPECK_AFTER) \
    X(QZTIFF_F) X(QZTIME) X(QZUPRIGHT) X(QZVCROP) X(QZWHITE) X(QZWHITECROP) X(QZYIELD) \
    X(QZ_BORDER) X(QZ_DENSITY) X(QZ_DIALATE) X(QZ_DIALTOP) X(QZ_DOTVERIFY) X(QZ_DOUBLE) \
    X(QZ_FAXHDR) X(QZ_HMAG) X(QZ_HREG) X(QZ_IMGINFO) X(QZ_MAG) X(QZ_NOTAG) X(QZ_ONCE) \
    X(QZ_REGSKIP) X(QZ_REGSKIP_H) X(QZ_REGSKIP_V) X(QZ_RMBLOB) X(QZ_SEESKEW) X(QZ_SKEWTO) \
    X(QZ_VMAG) X(QZ_VREG) X(RECTCROP) X(RE_SIZE) X(SET_HRES) X(SET_PHOTO) X(SET_RES) \
    X(SET_VRES) X(SHOWHIST) X(SHOW_EXTREME) X(SIZE_MAX) X(SIZE_MAXH) X(SIZE_MAXW) X(SIZE_SAME) \
    X(SIZE_SAMEH) X(SIZE_SAMEW) X(SMOOOTH) X(SMOOTH) X(TIFF_PAGENUMS) X(TURN) X(TURN2) \
    X(UNROTATE) X(UPNOENVELOPE) X(VFIX) X(VREGLINE_GAP) X(VREGLINE_THICK) X(VREGLINE_WIDTH)

namespace qz {

// A registered word (kQZ_BORDER for QZ_BORDER): the steps name what they
// read by these, so the words' texts stand only in the registry.
enum class Opt : unsigned char {
#define QZ_OPTION_ENUMERATOR(word) k##word,
  QZ_OPTION_WORDS(QZ_OPTION_ENUMERATOR)
#undef QZ_OPTION_ENUMERATOR
};

enum class OptionKind {
  kFlag,     // acts by being present; the value is not read
  kNumber,   // a decimal integer (strtol of the value)
  kDecimal,  // a decimal number with a fraction (strtod of the value)
  kText,     // a list or letters that the reading step takes apart itself
};

struct OptionSpec {
  const char* word;
  OptionKind kind;
  // The values the reading step uses (a number outside is handled as the
  // meaning says: ignored, held at the nearest bound or refused); both 0
  // when the step takes any value or reads none.
  long min;
  long max;
  const char* fallback;  // the value used when the word is absent ("" none)
  const char* step;      // the step or service that reads it
  const char* meaning;
};

// The whole table, sorted by word.
std::span<const OptionSpec> option_registry();
// The entry for word (a trailing "=..." is ignored), or null.
const OptionSpec* find_option_spec(std::string_view word);
const OptionSpec& option_spec(Opt word);
// The table as the README's options section prints it (a Markdown table
// with its heading and lead-in).
std::string option_registry_markdown();

// The registered words in force, each parsed once by its kind.
class OptionValues {
 public:
  // None present.
  OptionValues();
  // The words in the option store now.
  static OptionValues from_store();
  // The words of an option string as the store would hold them after
  // applying it to an empty store ("KEY=" adds KEY with the empty value).
  static OptionValues from_text(const char* words);

  bool has(Opt word) const;
  // The value text, or null when absent.
  const char* text(Opt word) const;
  // strtol of the value, or fallback when absent.
  long number(Opt word, long fallback) const;
  // strtod of the value, or fallback when absent.
  double decimal(Opt word, double fallback) const;

 private:
  struct Value {
    bool present = false;
    std::string text;
    long number = 0;
    double decimal = 0;
  };
  const Value& at(Opt word) const { return values_[static_cast<size_t>(word)]; }
  void set(size_t index, const char* text);
  std::vector<Value> values_;  // one per registry entry, in table order
};

}  // namespace qz
