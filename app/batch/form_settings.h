// What the main form view does with the settings besides showing them: the
// history of the last ten settings states for Undo, the record brought into
// the novice pages (with or without simplifying it to what they can show),
// a novice page's change carried back into the record and option string,
// and the blob-removal word of the option string.
#pragma once

#include <array>
#include <string>

#include "app/settings/novice_pages.h"
#include "app/settings/settings_record.h"

namespace qz::app {

// The novice tabs in the form view's order.
enum NoviceTab { kTabSkew, kTabRotate, kTabMargins, kTabNoise, kTabShading, kTabLines, kTabText, kTabAdvanced,
                 kNoviceTabCount };
// The novice page (NovicePageIndex) shown on a tab.
int novice_page_of_tab(int tab);

// ---- the option string's blob-removal word ----

// The value of the QZ_RMBLOB word (true when the string holds the word).
bool find_blob_word(const std::string& options, int* size);
// The option string without its QZ_RMBLOB word: the word is cut up to the
// blank that ends it (or the end), the words around it joined by one blank.
std::string cut_blob_word(const std::string& options);
// The option string after the Noise page changed: every other word kept,
// the QZ_RMBLOB word cut, and "QZ_RMBLOB=" and the size added (one blank
// before it) when blob removal is on with a size.
std::string rebuild_noise_options(const std::string& options, bool blob_on, int size);

// ---- the novice pages' values ----

// The settings as the form view keeps them for the novice pages: its copy
// of the record and option string, the values the pages keep beside them,
// and whether each tab's clean-up is active.
struct NoviceState {
  SettingsRecord record;
  std::string options;
  NoviceKept kept;
  std::array<bool, kTabAdvanced> tabs{};
  bool blob_active = false;
};

// Sets the tab flags and the pages' values from the record and options;
// with `simplify` the record (and the option string) is first brought to
// values the novice pages can show.
void record_to_novice(NoviceState& s, bool simplify);
// A novice page's change (message 0x471) carried into the record and the
// option string. Returns true when the tab's flag flipped.
bool novice_page_changed(NoviceState& s, int tab);

// ---- the history ----

struct HistoryEntry {
  SettingsRecord record;
  std::string options;
  int page = 0;
};

// A ring of ten settings states: the current entry and the oldest one Undo
// may reach.
class SettingsHistory {
 public:
  static constexpr int kSize = 10;
  void start(const SettingsRecord& record, const std::string& options, int page);
  // A new state when it differs from the current entry: the current index
  // moves on, pushing the oldest on only when it lands on it. False when
  // nothing was stored.
  bool store(const SettingsRecord& record, const std::string& options, int page);
  // One step back; false (nothing changed) at the oldest entry.
  bool undo();
  bool can_undo() const { return current_ != oldest_; }
  HistoryEntry& current() { return entries_[static_cast<size_t>(current_)]; }
  int current_index() const { return current_; }
  int oldest_index() const { return oldest_; }
  // For tests: the indexes as a ring that has been used before.
  void set_indexes(int current, int oldest) {
    current_ = current;
    oldest_ = oldest;
  }

 private:
  std::array<HistoryEntry, kSize> entries_{};
  int current_ = 0;
  int oldest_ = 0;
};

}  // namespace qz::app
