// The settings sheet: the 112 named settings in one store, their mapping
// onto the settings record and option words and back, and the property
// sheet of the fifteen advanced pages that edits them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/settings/advanced_pages.h"
#include "app/settings/settings_record.h"
#include "app/settings/settings_store.h"

namespace qz::app {

// A record whose first word is not 210.
constexpr int kSettingBadRecord = 4101;

struct SettingDefinition {
  std::int32_t id;
  const char* name;
  bool text;             // a text setting (default in text_default)
  std::int32_t def, min, max;
  const char* text_default;
};

// The settings in registration order (ids 1000 to 1112, no 1092).
const std::vector<SettingDefinition>& setting_definitions();
// Registers every setting with its default and range.
void register_settings(SettingsStore& store);

// Cuts the first blank-separated word that begins with `key` (case
// sensitive) out of `options` when `cut` is set (the others joined with
// single blanks, no leading blank) and copies it, at most 255 characters,
// into `word`. The length of the word copied, 0 when none matched.
int extract_option_word(std::string& options, const std::string& key, bool cut, std::string* word);

// The record and the option words the store stands for. The option string
// has no fixed size, so no word is ever left out.
SettingsRecord store_to_record(const SettingsStore& store, std::string* options);
// Loads the store from a record and option string. Every field loads: a
// value outside its setting's range takes the nearest bound, and the names
// of the settings so changed are returned. A record whose tag is not 210
// raises kSettingBadRecord and changes nothing.
std::vector<std::string> record_to_store(SettingsStore& store, const SettingsRecord& record,
                                         const std::string& options);

class CQZSetPS : public ui::PropertySheet {
 public:
  // `hide_apply` hides the sheet's Apply button (the document's editor);
  // `first_page` is the index, among the pages the sheet opens with, of the
  // one it shows first.
  explicit CQZSetPS(std::string caption = "Settings", ui::HWND owner = 0, bool hide_apply = false,
                    int first_page = 0);
  ~CQZSetPS() override;

  SettingsStore& store() { return store_; }
  SettingsPage& page(int index) { return *pages_[static_cast<size_t>(index)]; }

  // record_to_store then store_to_pages; settings brought into range are
  // named in one message box.
  void load(const SettingsRecord& record, const std::string& options);
  SettingsRecord record(std::string* options) const { return store_to_record(store_, options); }
  void store_to_pages();
  // Copies every page into the store and sets the derived settings. A
  // setting that refuses its value is skipped and the rest are still
  // copied; one message (708) tells of any refusal. False when any failed.
  bool pages_to_store();
  void reset_to_defaults();

  // Opens the sheet on the chosen pages only (instead of all fifteen).
  void add_page(int index);
  bool page_added(int index) const { return added_[static_cast<size_t>(index)]; }
  bool all_pages() const { return all_pages_; }
  // Runs the sheet modally; on OK the pages go to the store.
  int run();

 private:
  SettingsStore store_;
  std::vector<std::unique_ptr<SettingsPage>> pages_;
  std::array<bool, 22> added_{};
  bool all_pages_ = true;
};

}  // namespace qz::app
