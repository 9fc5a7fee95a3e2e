// The program's document: one set of clean-up settings (the settings record
// and an option string), the output and report options and the colour
// conversion method; settings files (.ini, section "Clarvex") read and
// written; batch job files recognised and handed to the main frame; the
// settings of an unnamed document kept in the program's profile; and the
// settings, output and colour editors opened over it. Processing copies the
// settings out of it for every run.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "app/settings/advanced_pages.h"
#include "app/settings/settings_record.h"
#include "platform/ui/profile.h"
#include "platform/ui/window.h"

namespace qz::app {

// ---- settings files ----

// The section of a settings file.
inline constexpr const char* kSettingsSection = "Clarvex";

// The 74 integer keys in the order a settings file is written ("options"
// follows them).
std::span<const char* const> settings_file_keys();
// True for the four keys whose 16-bit field is read back as its low 8 bits,
// sign-extended (the register line width and gap keys).
bool eight_bit_key(const char* key);

// The record and option string of a settings file's text: the record is
// zeroed with its tag 210, a missing key reads as 0, "options" is read
// whole.
SettingsRecord settings_from_ini(const ui::IniDocument& ini, std::string* options);
// False when the file cannot be read (a missing file included).
bool read_settings_file(const std::string& path, SettingsRecord* record, std::string* options);
// Writes the 74 keys with "%i" and "options" into the file's "Clarvex"
// section, keeping every other line; the file is replaced through a
// complete temporary. False when it cannot be written or the option string
// holds a line break.
bool write_settings_file(const std::string& path, const SettingsRecord& record, const std::string& options);
// The settings as "key=value" lines in file order, "options=" last.
std::string settings_text(const SettingsRecord& record, const std::string& options);

// ---- the novice pages' reach ----

// True when the novice pages can show the settings (each of their
// conditions holds; see the definition).
bool novice_fit(const SettingsRecord& record, const std::string& options);

// ---- unnamed settings in the profile ----

// The record as 230 groups of "%3i " (each byte unsigned).
std::string unnamed_settings_text(const SettingsRecord& record);
// The record of such a text: false (and the record untouched) unless it
// holds 230 byte values, the first two the tag 210.
bool parse_unnamed_settings(const std::string& text, SettingsRecord* record);

// ---- the document ----

// What an opened file was.
enum DocKind : int32_t { kDocImage = 0, kDocSettings = 1, kDocBatchScanning = 2, kDocBatchFixing = 3 };

// What a file opened as the document is, by the last known section it holds.
int32_t document_kind(const std::string& path);

// What the main frame and the framework fill in later; an empty hook does
// nothing (and refuses where a result is asked).
struct DocHooks {
  // A batch scanning (kind 2) or fixing (kind 3) job file to its page.
  std::function<void(const std::string&)> open_batch_scanning, open_batch_fixing;
  // Any other file, as an image; false when it cannot be opened.
  std::function<bool(const std::string&)> open_image;
  // The frame shows the settings afresh (after a settings file opened).
  std::function<void()> refresh_settings;
  // True while the main frame shows the novice pages.
  std::function<bool()> novice_display;
  // The framework's own close test with its save prompt.
  std::function<bool()> can_close;
  // The framework's consent to a new document.
  std::function<bool()> allow_new;
};

class CQz32Doc {
 public:
  // The default document name: opening it loads the unnamed settings.
  static constexpr const char* kDefaultName = "Untitled";

  // `profile` keeps the unnamed settings; it must outlive the document.
  explicit CQz32Doc(ui::AppProfile* profile);

  DocHooks& hooks() { return hooks_; }

  // Settings file name empty; record, options, output and report options
  // and colour method to their defaults, then the forced values of a new
  // document; novice mode recomputed; modified cleared.
  void ResetToDefaults();
  // Reset (when the framework allows it), kind 1; a document used before
  // takes the unnamed settings from the profile.
  bool OnNewDocument();
  // Opens a settings file, a batch job file or an image by its sections;
  // an empty path or the default name loads the unnamed settings.
  bool OnOpenDocument(const std::string& path);
  // Writes the settings file (".ini" added unless the name ends so); only a
  // settings document (kind 1) is saved.
  bool OnSaveDocument(const std::string& path);
  // Writes the unnamed settings to the profile, then asks the framework.
  bool CanCloseFrame();

  // Copies for a processing run.
  void CopySettings(SettingsRecord* record, std::string* options) const;
  OutputOptions CopyOutputOptions() const { return output_; }
  ReportOptions CopyReportOptions() const { return report_; }
  // `extra` words, a blank and the option string: a fresh string each call.
  std::string ProcessingOptions(const std::string& extra) const;

  // The settings sheet over the record and option string (Apply hidden):
  // 0 after OK (values taken back, modified set), -1 after Cancel.
  int EditSettings(ui::HWND owner = 0);
  // "Output Options" over the output options; 0 after OK, -1 otherwise.
  int EditOutputOptions(ui::HWND owner = 0);
  // "Color Input Options": 0 after OK, -1 otherwise.
  int ChooseColorConversion(ui::HWND owner = 0);

  // The document's own settings on the novice pages' reach.
  bool NoviceFit() const { return novice_fit(record_, options_); }

  // The unnamed settings in the profile's "Main Frame" section.
  void LoadUnnamedSettings();
  bool SaveUnnamedSettings();

  // Edits through the main form view's copy and the novice pages.
  void SetSettings(const SettingsRecord& record, const std::string& options);

  int32_t kind() const { return kind_; }
  const std::string& job_file() const { return job_file_; }
  const std::string& settings_file() const { return settings_file_; }
  const std::string& title() const { return title_; }
  bool modified() const { return modified_; }
  void SetModifiedFlag(bool on = true) { modified_ = on; }
  bool novice_mode() const { return novice_; }
  // The main form view switches between the novice pages and the advanced
  // settings.
  void SetNoviceMode(bool on) { novice_ = on; }
  int32_t color_method() const { return method_; }
  const SettingsRecord& record() const { return record_; }
  const std::string& options() const { return options_; }
  // Last settings file, last batch fixing job, last batch scanning job.
  const std::array<std::string, 3>& recent_paths() const { return recent_; }

 private:
  void ReadSettingsFile(const std::string& path);

  ui::AppProfile* profile_;
  DocHooks hooks_;
  int32_t kind_ = kDocSettings;
  std::string job_file_;
  bool modified_ = false;
  bool used_ = false;
  std::string settings_file_;
  std::string title_ = kDefaultName;
  OutputOptions output_;
  ReportOptions report_;
  int32_t method_ = 7000;
  bool novice_ = false;
  std::string options_;
  SettingsRecord record_;
  std::array<std::string, 3> recent_;
};

}  // namespace qz::app
