/*
 * Turns a settings record and the caller's option values into one CleanSettings. The tag of the
 * record picks the route: a record tagged kSettingsTag is read key by key and then has the options
 * laid over it, while a record with another tag is read at fixed byte offsets and takes nothing
 * from the options. Both decoders reset the struct before filling it, so overrides have to come
 * after decoding or they would be wiped. The shared settings object behind clean_settings() is
 * separate: decoding neither reads nor changes it.
 */
#include "lib/clean/decode_settings.h"

#include <climits>
#include <cstdlib>

#include "lib/base/settings_record.h"

namespace qz {
namespace {

using K = SettingsKey;

// The settings the single-operation exports start from (see clean_settings).
CleanSettings settings;

// "%d" style: blanks, an optional sign, digits; false when no number.
bool parse_number(const char*& p, int32_t& out) {
  while (*p == ' ' || *p == '\t') ++p;
  char* end = nullptr;
  // An out-of-range number makes strtol return the limit of long, and where long is wider than 32
  // bits the clamp below does the rest: 3000000000 becomes 2147483647.
  long v = std::strtol(p, &end, 10);
  // With no digits, out keeps its old value, which is how callers get their defaults; p has moved
  // past the blanks only.
  if (end == p) return false;
  if (v > INT32_MAX) v = INT32_MAX;
  if (v < INT32_MIN) v = INT32_MIN;
  out = static_cast<int32_t>(v);
  p = end;
  return true;
}

// Value of an option read as a decimal number (0 when it is none).
int32_t option_number(const char* value) {
  // Text after the number is ignored, so "12abc" gives 12.
  int32_t v = 0;
  parse_number(value, v);
  return v;
}

// Up to count comma-separated numbers; those missing keep their values.
void parse_number_list(const char* p, int32_t* values[], int count) {
  for (int i = 0; i < count; ++i) {
    // The comma must follow the number directly, since blanks are skipped only after it. An empty
    // place ends the list: "8,,3" sets the first value and leaves the second and third alone.
    if (i > 0) {
      if (*p != ',') return;
      ++p;
    }
    if (!parse_number(p, *values[i])) return;
  }
}

void decode_current(const uint8_t* r, CleanSettings& s) {
  auto get = [r](K key) { return settings_get(r, key); };
  // Fields with no key below, such as border_depth and the white crop block and sides, keep their
  // defaults from this reset until an option sets them.
  s = CleanSettings{};
  s.textdeskew = get(K::textdeskew);
  s.mindetectlength = get(K::mindetectlength);
  s.maxacceptableskew = get(K::maxacceptableskew);
  s.deskewprotect = get(K::deskewprotect);

  s.horizontalregister = get(K::horizontalregister);
  s.resultantleftmargin = get(K::resultantleftmargin);
  s.horzcentralfocus = get(K::horzcentralfocus);
  s.horzaddonly = get(K::horzaddonly);
  s.horzignoreholes = get(K::horzignoreholes);
  // Packs three switches into one number: focus counts 1, add-only 2, ignore-holes 4. Focus and
  // ignore-holes at 1 with add-only at 0 give 1 + 2 * (0 + 2 * 1) = 5. The values are not masked,
  // so the sum is unambiguous only while each switch is 0 or 1.
  s.horzregmode = s.horzcentralfocus + 2 * (s.horzaddonly + 2 * s.horzignoreholes);
  s.horzlineregister = get(K::horzlineregister);
  s.horzlineregwidth = get(K::horzlineregwidth);
  s.horzlinereggap = get(K::horzlinereggap);
  s.horzregskip = get(K::horzregskip);

  s.verticalregister = get(K::verticalregister);
  s.resulantuppermargin = get(K::resulantuppermargin);
  s.vertcentralfocus = get(K::vertcentralfocus);
  s.vertaddonly = get(K::vertaddonly);
  // Same packing with two switches, so both on give 3.
  s.vertregmode = s.vertcentralfocus + 2 * s.vertaddonly;
  s.vertlineregister = get(K::vertlineregister);
  s.vertlineregwidth = get(K::vertlineregwidth);
  s.vertlinereggap = get(K::vertlinereggap);
  s.vertregskip = get(K::vertregskip);

  s.horzlinemanage = get(K::horzlinemanage);
  s.horzminlinelength = get(K::horzminlinelength);
  s.horzmaxlinewidth = get(K::horzmaxlinewidth);
  s.horzmaxlinegap = get(K::horzmaxlinegap);
  s.horzcleanwidth = get(K::horzcleanwidth);
  // Unset (0) cleans an edge of 1 pixel; a negative width counts as unset.
  if (s.horzcleanwidth <= 0 && s.horzlinemanage != 0) s.horzcleanwidth = 1;
  s.horzreconstructwidth = get(K::horzreconstructwidth);
  // Any width other than 0 turns reconstruction on, a negative one included.
  s.horzreconstruct = s.horzreconstructwidth != 0;
  s.horzreport = get(K::horzreport);

  s.vertlinemanage = get(K::vertlinemanage);
  s.vertminlinelength = get(K::vertminlinelength);
  s.vertmaxlinewidth = get(K::vertmaxlinewidth);
  s.vertmaxlinegap = get(K::vertmaxlinegap);
  s.vertcleanwidth = get(K::vertcleanwidth);
  if (s.vertcleanwidth <= 0 && s.vertlinemanage != 0) s.vertcleanwidth = 1;
  s.vertreconstructwidth = get(K::vertreconstructwidth);
  s.vertreconstruct = s.vertreconstructwidth != 0;
  s.vertreport = get(K::vertreport);

  s.fixwhitetext = get(K::fixwhitetext);
  s.invheight = get(K::invheight);
  s.invwidth = get(K::invwidth);
  s.invedge = get(K::invedge);
  if (s.invedge < 1) s.invedge = 1;
  s.invreportlocation = get(K::invreportlocation);

  s.deshade = get(K::deshade);
  s.deshadeheight = get(K::deshadeheight);
  s.deshadewidth = get(K::deshadewidth);
  s.maxspecksize = get(K::maxspecksize);
  s.horzadjust = get(K::horzadjust);
  s.vertadjust = get(K::vertadjust);
  s.protect = get(K::protect);
  s.deshadereportlocation = get(K::deshadereportlocation);

  s.subimage = get(K::subimage);
  s.subimagetopedge = get(K::subimagetopedge);
  s.subimagebottomedge = get(K::subimagebottomedge);
  s.subimageleftedge = get(K::subimageleftedge);
  s.subimagerightedge = get(K::subimagerightedge);
  s.subimagepad = get(K::subimagepad);

  s.despeckhorizontal = get(K::despeckhorizontal);
  s.despeckvertical = get(K::despeckvertical);
  s.turnbefore = get(K::turnbefore);
  s.turnafter = get(K::turnafter);
  // The sign is split off here: -3 is stored as height 3 with the diagonal flag at 1, and 3 as
  // height 3 with the flag at 0.
  s.despeckisolated = std::abs(get(K::despeckisolated));
  // A negative height asks for specks joined at corners too, as the
  // despeckle export's negative height does.
  s.despeckisolated_diagonal = get(K::despeckisolated) < 0 ? 1 : 0;
  s.despeckisolatedwidth = get(K::despeckisolatedwidth);

  s.smooth = get(K::smooth);
  s.autoportrait = get(K::autoportrait);
  s.autoupright = get(K::autoupright);
  s.autorevert = get(K::autorevert);
  s.cropblack = get(K::cropblack);
  s.cropwhite = get(K::cropwhite);
  s.dialation = get(K::dialation);
  s.erosion = get(K::erosion);

  s.magnifywidth = get(K::magnifywidth);
  s.magnifyheight = get(K::magnifyheight);
  s.changetop = get(K::changetop);
  s.changebottom = get(K::changebottom);
  s.changeleft = get(K::changeleft);
  s.changeright = get(K::changeright);
  s.layout = 1;
}

// Options that override what the record says; later ones win.
void apply_overrides(const OptionValues& options, CleanSettings& s) {
  // QZLANDUP sets the limit and turns autoportrait on; QZPORTRAIT then replaces the limit alone.
  // With 20 and 30 given, the limit is 30 and the switch stays on. QZDOWNUP and QZUPRIGHT pair up
  // the same way, as do QZCROP and QZBLACK.
  if (const char* v = options.text(Opt::kQZLANDUP)) {
    s.landscape_limit = option_number(v);
    s.autoportrait = 1;
  }
  if (const char* v = options.text(Opt::kQZPORTRAIT)) s.landscape_limit = option_number(v);
  if (const char* v = options.text(Opt::kQZDOWNUP)) {
    s.upright_limit = option_number(v);
    s.autoupright = 1;
  }
  if (const char* v = options.text(Opt::kQZUPRIGHT)) s.upright_limit = option_number(v);
  if (options.has(Opt::kUNROTATE)) s.autorevert = 1;
  if (const char* v = options.text(Opt::kSMOOTH)) s.smooth = option_number(v);
  else if (const char* v2 = options.text(Opt::kSMOOOTH)) s.smooth = option_number(v2);
  if (const char* v = options.text(Opt::kQZCROP)) {
    s.border_depth = option_number(v);
    s.cropblack = 1;
  }
  if (const char* v = options.text(Opt::kQZBLACK)) s.border_depth = option_number(v);
  if (const char* v = options.text(Opt::kQZWHITECROP)) {
    // These defaults also replace whatever block and sides were set before, even when the option
    // names only an amount.
    int32_t amount = 0, block = 5, sides = 15;
    int32_t* values[] = {&amount, &block, &sides};
    parse_number_list(v, values, 3);
    // Giving the option is enough to turn the crop on: "0,8" yields cropwhite 1, block 8 and sides
    // 15.
    s.cropwhite = amount == 0 ? 1 : amount;
    s.white_crop_block = block;
    s.white_crop_sides = sides;
  }
  if (const char* v = options.text(Opt::kQZWHITE)) {
    // The pointers go straight into s, so a number left out keeps what QZWHITECROP or the defaults
    // put there: "3,8" followed by a QZWHITE of "6" ends with block 6 and sides 15.
    int32_t* values[] = {&s.white_crop_block, &s.white_crop_sides};
    parse_number_list(v, values, 2);
  }
}

// The earlier layout: switch bytes and words at their own offsets; what it
// does not carry stays at the defaults.
void decode_earlier(const uint8_t* r, CleanSettings& s) {
  // Bytes are sign-extended, so 0xFF reads as -1.
  auto byte = [r](size_t at) { return static_cast<int32_t>(static_cast<int8_t>(r[at])); };
  // Offsets count bytes and many are odd, so words are fetched through read_i16_le rather than
  // through an int16_t pointer, which would need alignment.
  auto word = [r](size_t at) { return static_cast<int32_t>(read_i16_le(r + at)); };
  s = CleanSettings{};
  s.textdeskew = byte(2);
  s.mindetectlength = word(3);
  s.maxacceptableskew = word(5);
  s.horizontalregister = byte(7);
  // The mode is stored already packed in this layout; the separate focus, add-only and
  // ignore-holes fields stay at their defaults.
  s.horzregmode = word(8);
  // A negative margin becomes 0 here, whereas the tagged layout passes it through.
  s.resultantleftmargin = word(10) < 0 ? 0 : word(10);
  s.verticalregister = byte(12);
  s.vertregmode = word(13);
  s.resulantuppermargin = word(15) < 0 ? 0 : word(15);

  s.horzlinemanage = byte(17);
  s.horzminlinelength = word(18);
  s.horzmaxlinewidth = word(20);
  s.horzmaxlinegap = word(22);
  s.horzcleanwidth = word(24);
  s.horzreconstructwidth = word(26);
  s.horzreconstruct = s.horzreconstructwidth != 0;
  s.horzreport = word(28);

  s.vertlinemanage = byte(30);
  s.vertminlinelength = word(31);
  s.vertmaxlinewidth = word(33);
  s.vertmaxlinegap = word(35);
  s.vertcleanwidth = word(37);
  s.vertreconstructwidth = word(39);
  s.vertreconstruct = s.vertreconstructwidth != 0;
  s.vertreport = word(41);

  s.fixwhitetext = byte(43);
  s.invheight = word(44);
  s.invwidth = word(46);
  s.invedge = word(48);
  s.invreportlocation = word(50);

  s.deshade = byte(52);
  s.deshadeheight = word(53);
  s.deshadewidth = word(55);
  s.maxspecksize = word(57);
  s.horzadjust = word(59);
  s.vertadjust = word(61);
  s.deshadereportlocation = word(63);

  // Bytes 65 to 69 are not read. The last word starts at 73, so the record must hold at least 75
  // bytes.
  s.subimage = byte(70);
  s.subimageleftedge = word(71);
  s.subimagerightedge = word(73);
  // Tells the two layouts apart after decoding: 0 here, 1 for a tagged record.
  s.layout = 0;
}

}  // namespace

// Hands out a reference to the one shared object, so a change made through it is seen by every
// later caller.
CleanSettings& clean_settings() { return settings; }

CleanSettings decode_settings(const uint8_t* record, const OptionValues& options) {
  CleanSettings s;
  if (settings_tag(record) == kSettingsTag) {
    decode_current(record, s);
    apply_overrides(options, s);
  } else {
    decode_earlier(record, s);
  }
  return s;
}

}  // namespace qz
