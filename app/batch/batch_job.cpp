/*
 * Turns batch job records into the keyed text of a job file and back. Loading parses the file,
 * fills a fresh record key by key with a default for each missing key, and moves it over the
 * caller's record at the end. Saving builds an ordered list of keys and texts and applies it to
 * the text already on disk through one shared writer. The same lists feed the plain text dump, so
 * its order follows the file. The two job kinds share the helpers, and nothing is remembered
 * between calls.
 */
#include "app/batch/batch_job.h"

#include <sys/stat.h>

#include <optional>

#include "app/shell/output_names.h"
#include "platform/ui/profile.h"

namespace qz::app {
namespace {

// A key's text as the private-profile reader gives it to a buffer of
// limit + 1 characters: the default when missing, cut to the limit.
std::string text_of(const ui::IniDocument& ini, const char* section, const char* key,
                    std::string_view def, size_t limit = kJobTextLimit) {
  // The cut counts bytes and applies to the default too: with the limit of 255, a stored text of
  // 300 bytes comes back as its first 255.
  std::string v = ini.get(section, key).value_or(std::string(def));
  if (v.size() > limit) v.resize(limit);
  return v;
}

// The default stands in for a missing key only. A key that is present goes through profile_integer
// whatever its text, and no range is checked here, so callers get negative or zero numbers as they
// are.
int32_t int_of(const ui::IniDocument& ini, const char* section, const char* key, int32_t def) {
  std::optional<std::string> v = ini.get(section, key);
  return v ? ui::profile_integer(*v) : def;
}

// Any non-zero number is true, so a stored 2 loads as true and is written back as 1 by bit().
bool flag_of(const ui::IniDocument& ini, const char* section, const char* key, bool def) {
  return int_of(ini, section, key, def ? 1 : 0) != 0;
}

// The job file's text, or false when it cannot be opened for reading.
bool read_job_file(const std::string& path, ui::IniDocument* ini) {
  // stat follows links, so a link to a regular file passes, while a directory or a device is
  // refused before any read.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::string bytes;
  if (!ui::read_profile_file(path, &bytes)) return false;
  *ini = ui::IniDocument::parse(bytes);
  return true;
}

// One key to write: its name and its text.
struct KeyValue {
  // The name is a borrowed pointer, filled with string literals by the two key lists; the value is
  // owned because many are built on the spot.
  const char* key;
  std::string value;
};

// Writes the keys in order in one replacement of the file. `prepare` runs
// first on the text in hand (the NewExtension rule).
bool write_job_file(const std::string& path, const char* section, const std::vector<KeyValue>& keys,
                    void (*prepare)(ui::IniDocument*, const char*)) {
  // Set to false inside the callback when a key is refused, and combined with the updater's own
  // result at the end, so a refused key makes the save fail whatever the updater returns for an
  // abandoned edit.
  bool good = true;
  bool written = ui::update_profile_file(path, [&](const std::string& bytes) -> std::optional<std::string> {
    ui::IniDocument ini = ui::IniDocument::parse(bytes);
    if (prepare) prepare(&ini, section);
    for (const KeyValue& kv : keys) {
      // One refused text gives up the whole edit: the keys already set live only in this parsed
      // copy, which is dropped instead of being returned as new file text.
      if (!ini.set(section, kv.key, kv.value)) {
        good = false;
        return std::nullopt;
      }
    }
    return ini.text();
  });
  return written && good;
}

const char* bit(bool b) { return b ? "1" : "0"; }

// A file written when the output mask was an extension marks it with a
// non-zero NewExtension; the mask saved now is a mask, so the mark goes.
void clear_new_extension(ui::IniDocument* ini, const char* section) {
  // LoadJob puts "*." before the mask while this mark is non-zero, so a mark left at 1 would make
  // a saved "*.tif" read back as "*.*.tif". A missing or zero mark is left alone.
  std::optional<std::string> v = ini->get(section, "NewExtension");
  if (v && ui::profile_integer(*v) != 0) ini->set(section, "NewExtension", "0");
}

// The overwrite choice has no key, and uses_current_settings is left out because LoadJob derives
// it from IniList. A key added or renamed here needs the same change in LoadJob, which looks keys
// up by name.
std::vector<KeyValue> file_job_keys(const FileBatchJob& job) {
  return {{"OutputDir", job.output_dir},
          {"InputDir", job.input_dir},
          {"OutputMask", job.output_mask},
          {"InputMask", job.input_mask},
          {"ReportFilename", job.report_filename},
          {"NextBatch", job.next_batch},
          {"Recurse", bit(job.recursive)},
          {"RemoveInput", bit(job.remove_input)},
          {"BuildTree", bit(job.build_tree)},
          {"NewFormat", bit(job.new_format)},
          {"Pause", bit(job.pause)},
          {"Timing", bit(job.timing)},
          {"SessionReport", bit(job.session_report)},
          {"PercentDone", bit(job.percent_done)},
          {"ShowImages", bit(job.show_images)},
          {"FixedFormat", fixed_format_value(job.format_name, job.tiff_options)},
          {"IniList", join_ini_list(job.ini_list)}};
}

// The scanned format is stored without options, so "TIFF" becomes just "-t" once the trailing
// blank is trimmed.
std::vector<KeyValue> scan_job_keys(const ScanBatchJob& job) {
  return {{"FixedDir", job.fixed_dir},
          {"ScannedDir", job.scanned_dir},
          {"FixedMask", job.fixed_mask},
          {"ScannedMask", job.scanned_mask},
          {"ReportFile", job.report_file},
          {"StartPage", std::to_string(job.start_page)},
          {"Increment", std::to_string(job.increment)},
          {"NumberPages", std::to_string(job.number_pages)},
          {"SaveScanned", bit(job.save_scanned)},
          {"SessionReport", bit(job.session_report)},
          {"FixedFormat", fixed_format_value(job.fixed_format, job.tiff_options)},
          {"ScannedFormat", fixed_format_value(job.scanned_format, "")},
          {"IniList", join_ini_list(job.ini_list)}};
}

std::string lines_of(const std::vector<KeyValue>& keys) {
  std::string out;
  for (const KeyValue& kv : keys) out += std::string(kv.key) + "=" + kv.value + "\n";
  return out;
}

}  // namespace

std::string format_word(std::string_view format_name) {
  const OutputFormat* f = output_format_named(format_name);
  return f ? f->word : "";
}

std::string format_name_of(std::string_view stored) {
  const OutputFormat* f = output_format_of(stored);
  return f ? f->name : "";
}

// With "TIFF", the options "x y " give "-t x y" and empty options give "-t". For another format
// the options are left out, so they do not survive a save and reload.
std::string fixed_format_value(std::string_view format_name, std::string_view tiff_options) {
  std::string value = format_word(format_name);
  if (format_name == "TIFF") value += tiff_options;
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
  return value;
}

std::string tiff_options_of(std::string_view stored) {
  // A bare "-t" has no options. Beyond that the first two characters are dropped by position, so
  // "-t x y" gives "x y", the reverse of fixed_format_value.
  if (format_name_of(stored) != "TIFF" || stored.size() <= 2) return "";
  std::string_view rest = stored.substr(2);
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  return std::string(rest);
}

std::vector<std::string> split_ini_list(std::string_view value, bool* uses_current) {
  std::vector<std::string> entries;
  bool current = false;
  size_t start = 0;
  // For "a;;b" the pieces start at 0, 2 and 3; the one at 2 is empty and skipped, leaving "a" and
  // "b". Stepping past the end (start 5, size 4) ends the loop, and an empty value passes once
  // without adding an entry.
  while (start <= value.size()) {
    size_t end = value.find(';', start);
    if (end == std::string_view::npos) end = value.size();
    if (end > start) {
      entries.emplace_back(value.substr(start, end - start));
      // The match is exact, so a blank or a different case around the marker makes it an ordinary
      // entry. Duplicates are kept.
      if (entries.back() == kCurrentSettingsEntry) current = true;
    }
    start = end + 1;
  }
  if (uses_current) *uses_current = current;
  return entries;
}

// Entries are joined without escaping, so none may hold a ';'. An empty entry leaves ";;", which
// split_ini_list drops on reading.
std::string join_ini_list(const std::vector<std::string>& entries) {
  std::string out;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i) out += ';';
    out += entries[i];
  }
  return out;
}

bool LoadJob(const std::string& path, FileBatchJob* job) {
  ui::IniDocument ini;
  if (!read_job_file(path, &ini)) return false;
  const char* s = kFileBatchSection;
  FileBatchJob j;
  j.output_dir = text_of(ini, s, "OutputDir", ".");
  j.input_dir = text_of(ini, s, "InputDir", ".");
  j.output_mask = text_of(ini, s, "OutputMask", "*.tif");
  // Here the stored text is a bare extension: "tif" becomes "*.tif".
  if (int_of(ini, s, "NewExtension", 0) != 0) j.output_mask = "*." + j.output_mask;
  j.input_mask = text_of(ini, s, "InputMask", "*.fix");
  j.report_filename = text_of(ini, s, "ReportFilename", "qzreport.txt");
  j.next_batch = text_of(ini, s, "NextBatch", "");
  j.recursive = flag_of(ini, s, "Recurse", true);
  j.remove_input = flag_of(ini, s, "RemoveInput", true);
  j.build_tree = flag_of(ini, s, "BuildTree", true);
  j.new_format = flag_of(ini, s, "NewFormat", true);
  j.pause = flag_of(ini, s, "Pause", false);
  j.timing = flag_of(ini, s, "Timing", false);
  j.session_report = flag_of(ini, s, "SessionReport", false);
  j.percent_done = flag_of(ini, s, "PercentDone", false);
  j.show_images = flag_of(ini, s, "ShowImages", false);
  std::string fixed = text_of(ini, s, "FixedFormat", "");
  j.format_name = format_name_of(fixed);
  j.tiff_options = tiff_options_of(fixed);
  // The list has its own, larger limit. The cut comes before the split, so an over-long list loses
  // its tail.
  j.ini_list = split_ini_list(text_of(ini, s, "IniList", "", kIniListLimit), &j.uses_current_settings);
  j.overwrite = job->overwrite;  // not in the file
  *job = std::move(j);
  return true;
}

bool LoadJob(const std::string& path, ScanBatchJob* job) {
  ui::IniDocument ini;
  if (!read_job_file(path, &ini)) return false;
  const char* s = kScanBatchSection;
  ScanBatchJob j;
  j.fixed_dir = text_of(ini, s, "FixedDir", ".");
  j.scanned_dir = text_of(ini, s, "ScannedDir", ".");
  j.fixed_mask = text_of(ini, s, "FixedMask", "*.fix");
  j.scanned_mask = text_of(ini, s, "ScannedMask", "*.tif");
  j.report_file = text_of(ini, s, "ReportFile", "qzreport.txt");
  j.start_page = int_of(ini, s, "StartPage", 1);
  j.increment = int_of(ini, s, "Increment", 1);
  j.number_pages = int_of(ini, s, "NumberPages", 0);
  j.save_scanned = flag_of(ini, s, "SaveScanned", false);
  j.session_report = flag_of(ini, s, "SessionReport", false);
  // A missing format means TIFF for a scan job, whereas a file job without the key gets an empty
  // format name.
  std::string fixed = text_of(ini, s, "FixedFormat", "-t");
  j.fixed_format = format_name_of(fixed);
  j.tiff_options = tiff_options_of(fixed);
  j.scanned_format = format_name_of(text_of(ini, s, "ScannedFormat", "-t"));
  j.ini_list = split_ini_list(text_of(ini, s, "IniList", "", kIniListLimit), &j.uses_current_settings);
  // Carried over from the caller's record before the move replaces it, since the file has no key
  // for it.
  j.overwrite = job->overwrite;
  *job = std::move(j);
  return true;
}

bool SaveJob(const std::string& path, const FileBatchJob& job) {
  return write_job_file(path, kFileBatchSection, file_job_keys(job), clear_new_extension);
}

// No preparation step is passed, because the scan reader does not look at NewExtension.
bool SaveJob(const std::string& path, const ScanBatchJob& job) {
  return write_job_file(path, kScanBatchSection, scan_job_keys(job), nullptr);
}

std::string job_fields_text(const FileBatchJob& job) {
  std::string out = lines_of(file_job_keys(job));
  // The name and options are repeated on their own because FixedFormat merges them: the options of
  // a "CALS" job, for instance, show up here but not there.
  out += "FormatName=" + job.format_name + "\n";
  out += "TiffOptions=" + job.tiff_options + "\n";
  out += std::string("UsesCurrentSettings=") + bit(job.uses_current_settings) + "\n";
  out += std::string("Overwrite=") + bit(job.overwrite) + "\n";
  return out;
}

std::string job_fields_text(const ScanBatchJob& job) {
  std::string out = lines_of(scan_job_keys(job));
  out += "FixedFormatName=" + job.fixed_format + "\n";
  out += "ScannedFormatName=" + job.scanned_format + "\n";
  out += "TiffOptions=" + job.tiff_options + "\n";
  out += std::string("UsesCurrentSettings=") + bit(job.uses_current_settings) + "\n";
  out += std::string("Overwrite=") + bit(job.overwrite) + "\n";
  return out;
}

}  // namespace qz::app
