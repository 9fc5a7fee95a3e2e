/*
 * Moves clean-up settings between the full record with its option string and the reduced set of
 * values the novice pages can show, and keeps the ring of states behind Undo. record_to_novice
 * goes from the record to page values and tab flags, optionally forcing the record to what the
 * pages can express first. novice_page_changed goes the other way for one tab and reports whether
 * its flag flipped. Both work on one NoviceState, so its record, options, kept values and flags
 * must describe the same settings. Blob removal lives only in the option string, as a word that is
 * cut and appended again.
 */
#include "app/batch/form_settings.h"

#include <cstdlib>

namespace qz::app {

using K = RecordKey;

namespace {

constexpr const char* kBlobWord = "QZ_RMBLOB";

// Where the QZ_RMBLOB word starts (npos when absent): at the start of the
// string or after a blank.
size_t blob_word_at(const std::string& o) {
  // A hit inside a longer word, as in "XQZ_RMBLOB", is passed over by restarting the search one
  // character further on.
  size_t at = 0;
  while ((at = o.find(kBlobWord, at)) != std::string::npos) {
    if (at == 0 || o[at - 1] == ' ') return at;
    ++at;
  }
  return std::string::npos;
}

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// The smoothing choice of a grow and erode pair (0 for none of the four).
int smoothing_choice(int grow, int erode) {
  // These pairs mirror the kGrow and kErode tables in novice_page_changed. A change to one side
  // needs the same change on the other, or a stored choice would not be recognised when it is read
  // back.
  if (grow == 2 && erode == 0) return 1;
  if (grow == 1 && erode == 0) return 2;
  if (grow == 2 && erode == 2) return 3;
  if (grow == 1 && erode == 1) return 4;
  return 0;
}

void set_skew_defaults(SettingsRecord& r) {
  r.set(K::mindetectlength, 300);
  r.set(K::maxacceptableskew, 250);
  r.set(K::deskewprotect, 0);
}

void set_shading_defaults(SettingsRecord& r) {
  r.set(K::deshadeheight, 50);
  r.set(K::deshadewidth, 300);
  r.set(K::maxspecksize, 5);
  for (K k : {K::horzadjust, K::vertadjust, K::protect, K::deshadereportlocation}) r.set(k, 0);
}

void set_inverse_defaults(SettingsRecord& r) {
  r.set(K::invheight, 50);
  r.set(K::invwidth, 300);
  r.set(K::invedge, 10);
  r.set(K::invreportlocation, 0);
}

// Fills in the fixed line values around the caller's gap. The on/off switch and the minimum line
// length are not touched, so these stay as the user set them.
void set_horizontal_lines(SettingsRecord& r, int gap) {
  r.set(K::horzmaxlinewidth, 22);
  r.set(K::horzmaxlinegap, gap);
  r.set(K::horzcleanwidth, 2);
  r.set(K::horzreconstructwidth, 20);
  r.set(K::horzreport, 0);
}

void set_vertical_lines(SettingsRecord& r, int gap) {
  r.set(K::vertmaxlinewidth, 20);
  r.set(K::vertmaxlinegap, gap);
  r.set(K::vertcleanwidth, 2);
  r.set(K::vertreconstructwidth, 20);
  r.set(K::vertreport, 0);
}

void simplify_lines(SettingsRecord& r) {
  bool horz = r.get(K::horzlinemanage) != 0, vert = r.get(K::vertlinemanage) != 0;
  int hgap = r.get(K::horzmaxlinegap), vgap = r.get(K::vertmaxlinegap);
  set_horizontal_lines(r, hgap);
  set_vertical_lines(r, vgap);
  if (horz) r.set(K::horzminlinelength, clamp(r.get(K::horzminlinelength), 50, 3200));
  if (vert) r.set(K::vertminlinelength, clamp(r.get(K::vertminlinelength), 50, 3200));
  // Gaps are brought to the three kinds the Lines page knows: 1, 2 and 10. A gap of 5 becomes 2,
  // and 7 or more becomes 10.
  auto one_gap = [](int g) { return g < 2 ? 1 : g < 7 ? 2 : 10; };
  if (horz && vert) {
    // With both directions on, one value has to serve for both. Differing gaps such as 3 and 4
    // fall back to 1, while 3 and 3 give 2.
    int both = hgap != vgap || hgap < 2 ? 1 : hgap < 7 ? 2 : 10;
    r.set(K::horzmaxlinegap, both);
    r.set(K::vertmaxlinegap, both);
  } else if (horz) {
    r.set(K::horzmaxlinegap, one_gap(hgap));
  } else if (vert) {
    r.set(K::vertmaxlinegap, one_gap(vgap));
  }
}

}  // namespace

int novice_page_of_tab(int tab) {
  static constexpr int kPages[kNoviceTabCount] = {kNoviceSkew,    kNoviceRotate, kNoviceMargins, kNoviceNoise,
                                                  kNoviceShading, kNoviceLines,  kNoviceText,    kAdvancePage};
  return tab >= 0 && tab < kNoviceTabCount ? kPages[tab] : -1;
}

bool find_blob_word(const std::string& options, int* size) {
  size_t at = blob_word_at(options);
  if (at == std::string::npos) return false;
  size_t eq = options.find('=', at);
  // An '=' counts only when it comes before the blank that ends the word. In "QZ_RMBLOB A=5" the 5
  // belongs to the next word, so the size is 0.
  size_t blank = options.find(' ', at);
  *size = eq != std::string::npos && (blank == std::string::npos || eq < blank) ? std::atoi(options.c_str() + eq + 1) : 0;
  return true;
}

std::string cut_blob_word(const std::string& options) {
  size_t at = blob_word_at(options);
  if (at == std::string::npos) return options;
  size_t end = options.find(' ', at);
  std::string before = options.substr(0, at);
  // Cutting from "A QZ_RMBLOB=100 B" leaves "A " and "B", which join with the blank already there.
  // When the word was last, nothing follows, and the loop below drops the trailing blank.
  std::string after = end == std::string::npos ? "" : options.substr(end + 1);
  // One blank between what stays on either side.
  while (!before.empty() && before.back() == ' ' && (after.empty() || after.front() == ' ')) before.pop_back();
  return before + after;
}

std::string rebuild_noise_options(const std::string& options, bool blob_on, int size) {
  // The old word is cut first, so a new size never leaves two of them. The word moves to the end:
  // "QZ_RMBLOB=100 A" with size 300 becomes "A QZ_RMBLOB=300".
  std::string out = cut_blob_word(options);
  if (blob_on && size != 0) {
    if (!out.empty() && out.back() != ' ') out.push_back(' ');
    out += std::string(kBlobWord) + "=" + std::to_string(size);
  }
  return out;
}

void record_to_novice(NoviceState& s, bool simplify) {
  SettingsRecord& r = s.record;
  // White crops the Margins page cannot show.
  if (r.get(K::cropwhite) > 5000) r.set(K::cropwhite, 100);

  int blob = 0;
  bool has_blob = find_blob_word(s.options, &blob);
  // A word with no usable number reads as 0 and so is shown as 1000, like any size outside 50 to
  // 20000. Without simplify only the shown value changes, not the option string.
  if (has_blob && (blob < 50 || blob > 20000)) blob = 1000;
  if (!has_blob) blob = 0;

  int grow = r.get(K::dialation), erode = r.get(K::erosion);
  int choice = smoothing_choice(grow, erode);
  bool smoothing = choice != 0;

  if (simplify) {
    set_skew_defaults(r);
    // The Rotate page has a single automatic switch, so either flag turns on both. The revert flag
    // is cleared, as novice_page_changed does for the same switch.
    bool autorot = r.get(K::autoportrait) || r.get(K::autoupright);
    if (autorot) {
      r.set(K::autoportrait, 1);
      r.set(K::autoupright, 1);
      r.set(K::autorevert, 0);
    }
    // The width is the value that decides here: 12 becomes 3, and then both fields hold 3. When
    // the Noise page changes, the copy runs the other way, from despeckisolated to the width.
    if (r.get(K::despeckisolatedwidth) > 9) r.set(K::despeckisolatedwidth, 3);
    r.set(K::despeckisolated, r.get(K::despeckisolatedwidth));
    set_shading_defaults(r);
    simplify_lines(r);
    set_inverse_defaults(r);
    if (!smoothing) {
      // A pair the Text page cannot show becomes its strongest choice; a page
      // without any smoothing keeps none (2 and 2 would smooth it unasked).
      smoothing = grow != 0 || erode != 0;
      choice = 3;
      r.set(K::dialation, smoothing ? 2 : 0);
      r.set(K::erosion, smoothing ? 2 : 0);
    }
    for (K k : {K::horizontalregister, K::verticalregister, K::subimage, K::despeckhorizontal, K::despeckvertical,
                K::turnafter, K::smooth, K::magnifywidth, K::magnifyheight, K::changetop, K::changebottom,
                K::changeleft, K::changeright})
      r.set(k, 0);
    // Values from 10 up lose 10, so 11 becomes 1 and 10 becomes 0. This agrees with the tab flag
    // below, which treats 10 like 0.
    if (r.get(K::turnbefore) >= 10) r.set(K::turnbefore, r.get(K::turnbefore) - 10);
    // The blob word the Noise page shows, with the size it shows.
    s.options = rebuild_noise_options(s.options, has_blob, blob);
  }

  // The flags are taken after any simplifying, so they describe the record as it now stands.
  int turn = r.get(K::turnbefore);
  s.tabs[kTabSkew] = r.get(K::textdeskew) != 0;
  s.tabs[kTabRotate] = (turn != 0 && turn != 10) || r.get(K::autoportrait) || r.get(K::autoupright) ||
                       r.get(K::autorevert);
  s.tabs[kTabMargins] = r.get(K::cropblack) != 0 || r.get(K::cropwhite) != 0;
  s.tabs[kTabNoise] = r.get(K::despeckisolated) != 0 || r.get(K::despeckisolatedwidth) != 0 || has_blob;
  s.tabs[kTabShading] = r.get(K::deshade) != 0;
  s.tabs[kTabLines] = r.get(K::horzlinemanage) != 0 || r.get(K::vertlinemanage) != 0;
  s.tabs[kTabText] = r.get(K::fixwhitetext) != 0 || smoothing;

  // The values the pages keep beside the record.
  s.kept.auto_rotate = r.get(K::autoportrait) == 1 ? 1 : 0;
  // The page keeps one gap for both directions, and the vertical one wins when vertical lines are
  // on. A gap other than 1, 2 or 10 is shown as 1.
  int gap = r.get(K::vertlinemanage) ? r.get(K::vertmaxlinegap) : r.get(K::horzmaxlinegap);
  s.kept.line_kind = gap == 1 || gap == 2 || gap == 10 ? gap : 1;
  s.kept.dot_matrix = smoothing ? 1 : 0;
  // With no recognised pair the strength is preset to 3, so the page has a valid choice ready when
  // smoothing is switched on.
  s.kept.dot_strength = choice ? choice : 3;
  s.blob_active = has_blob;
  s.kept.blob = has_blob ? 1 : 0;
  s.kept.blob_size = blob;
}

bool novice_page_changed(NoviceState& s, int tab) {
  SettingsRecord& r = s.record;
  NoviceKept& k = s.kept;
  bool flag = false;
  switch (tab) {
    case kTabSkew:
      if (r.get(K::textdeskew)) set_skew_defaults(r);
      flag = r.get(K::textdeskew) != 0;
      break;
    case kTabRotate:
      r.set(K::autoportrait, k.auto_rotate ? 1 : 0);
      r.set(K::autoupright, k.auto_rotate ? 1 : 0);
      if (k.auto_rotate) r.set(K::autorevert, 0);
      flag = r.get(K::turnbefore) > 0 || k.auto_rotate;
      break;
    case kTabMargins:
      flag = r.get(K::cropblack) != 0 || r.get(K::cropwhite) != 0;
      break;
    case kTabNoise: {
      bool blob_on = k.blob != 0;
      s.options = rebuild_noise_options(s.options, blob_on, blob_on ? k.blob_size : 0);
      s.blob_active = blob_on;
      // The page edits only despeckisolated, and the width follows it, so both are zero or both
      // are set afterwards.
      if (r.get(K::despeckisolated)) {
        r.set(K::despeckisolatedwidth, r.get(K::despeckisolated));
      } else {
        r.set(K::despeckisolated, 0);
        r.set(K::despeckisolatedwidth, 0);
      }
      flag = r.get(K::despeckisolated) != 0 || blob_on;
      break;
    }
    case kTabShading:
      if (r.get(K::deshade)) set_shading_defaults(r);
      flag = r.get(K::deshade) != 0;
      break;
    case kTabLines: {
      if (k.line_kind != 2 && k.line_kind != 10) k.line_kind = 1;
      if (r.get(K::horzlinemanage)) set_horizontal_lines(r, k.line_kind);
      if (r.get(K::vertlinemanage)) set_vertical_lines(r, k.line_kind);
      flag = r.get(K::horzlinemanage) != 0 || r.get(K::vertlinemanage) != 0;
      break;
    }
    case kTabText: {
      // Indexed by strength, with slot 0 for off. Strength 3 gives grow 2 and erode 2, and an
      // out-of-range strength counts as off.
      static constexpr int kGrow[5] = {0, 2, 1, 2, 1}, kErode[5] = {0, 0, 0, 2, 1};
      int c = k.dot_matrix && k.dot_strength >= 1 && k.dot_strength <= 4 ? k.dot_strength : 0;
      r.set(K::dialation, kGrow[c]);
      r.set(K::erosion, kErode[c]);
      if (r.get(K::fixwhitetext)) set_inverse_defaults(r);
      flag = r.get(K::fixwhitetext) != 0 || c != 0;
      break;
    }
    // The Advanced tab ends here, before tabs is indexed, because that array has no slot for it.
    default: return false;
  }
  bool flipped = s.tabs[static_cast<size_t>(tab)] != flag;
  s.tabs[static_cast<size_t>(tab)] = flag;
  return flipped;
}

void SettingsHistory::start(const SettingsRecord& record, const std::string& options, int page) {
  // With both indexes equal there is nothing to undo. Older entries may stay in the array but
  // cannot be reached.
  current_ = oldest_ = 0;
  entries_[0] = HistoryEntry{record, options, page};
}

bool SettingsHistory::store(const SettingsRecord& record, const std::string& options, int page) {
  HistoryEntry& cur = current();
  // The page is left out of the comparison, so the same settings stored from another tab add no
  // entry.
  if (cur.record == record && cur.options == options) return false;
  // After an undo this overwrites the state that was undone. With current 9 and oldest 0, the new
  // entry lands on 0 and the oldest becomes 1, which leaves nine steps back.
  current_ = (current_ + 1) % kSize;
  // The ring is full only when the new entry lands on the oldest.
  if (oldest_ == current_) oldest_ = (oldest_ + 1) % kSize;
  entries_[static_cast<size_t>(current_)] = HistoryEntry{record, options, page};
  return true;
}

bool SettingsHistory::undo() {
  if (!can_undo()) return false;
  // The index wraps from 0 to 9, since a full ring can have its oldest entry above the current
  // one.
  current_ = current_ == 0 ? kSize - 1 : current_ - 1;
  return true;
}

}  // namespace qz::app
