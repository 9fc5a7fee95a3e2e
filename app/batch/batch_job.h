// Batch jobs: the record of a batch over files (.bfx) and of a batch over
// scanned pages (.bsc), and their job files. A job file is a private-profile
// text file with one section; its keys are written in a fixed order and read
// with the profile rules (platform/ui/profile.h), a missing key taking the
// default of the record. A file is always replaced whole through a complete
// temporary and a rename, keeping its other lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qz::app {

inline constexpr const char* kFileBatchSection = "Clarvex 4.0 Batch Fixing";
inline constexpr const char* kScanBatchSection = "Clarvex 4.0 Batch Scanning";
// The settings-file entry that stands for the document's current settings.
inline constexpr const char* kCurrentSettingsEntry = "<Current Settings>";

// Read limits of the job files: each text, and the settings-file list.
inline constexpr size_t kJobTextLimit = 255;
inline constexpr size_t kIniListLimit = 4095;

// A batch over files. The initial values are those a job file without the
// key gives. Fields marked "not stored" live only while the program runs.
struct FileBatchJob {
  std::string input_dir = ".";                  // InputDir
  std::string input_mask = "*.fix";             // InputMask
  bool recursive = true;                        // Recurse
  bool build_tree = true;                       // BuildTree
  bool remove_input = true;                     // RemoveInput
  std::string output_dir = ".";                 // OutputDir
  std::string output_mask = "*.tif";            // OutputMask
  bool new_format = true;                       // NewFormat
  std::string format_name;                      // FixedFormat: "TIFF", "CALS", "PCX", "Windows BMP" or ""
  std::string tiff_options;                     // FixedFormat after "-t" when TIFF (up to 255 characters)
  bool overwrite = false;                       // not stored: replace existing outputs
  std::vector<std::string> ini_list;            // IniList, in order
  bool uses_current_settings = false;           // the list holds "<Current Settings>"
  bool session_report = false;                  // SessionReport
  std::string report_filename = "qzreport.txt"; // ReportFilename
  std::string next_batch;                       // NextBatch
  bool pause = false;                           // Pause
  bool timing = false;                          // Timing
  bool percent_done = false;                    // PercentDone
  bool show_images = false;                     // ShowImages
};

// A batch over pages from a scanner.
struct ScanBatchJob {
  bool save_scanned = false;                    // SaveScanned
  std::string scanned_dir = ".";                // ScannedDir
  std::string scanned_mask = "*.tif";           // ScannedMask
  std::string scanned_format = "TIFF";          // ScannedFormat (format name)
  int32_t start_page = 1;                       // StartPage
  int32_t increment = 1;                        // Increment
  int32_t number_pages = 0;                     // NumberPages, 0 = no limit
  std::string fixed_dir = ".";                  // FixedDir
  std::string fixed_mask = "*.fix";             // FixedMask
  std::string fixed_format = "TIFF";            // FixedFormat (format name)
  std::string tiff_options;                     // FixedFormat after "-t " when TIFF
  bool overwrite = false;                       // not stored: replace existing outputs
  std::vector<std::string> ini_list;            // IniList
  bool uses_current_settings = false;
  bool session_report = false;                  // SessionReport
  std::string report_file = "qzreport.txt";     // ReportFile
};

// The stored word of a format name ("-t " for "TIFF"); "" for any other name.
std::string format_word(std::string_view format_name);
// The format name a stored text selects: the letter after a '-', a later
// known one overriding an earlier one; "" when none is known.
std::string format_name_of(std::string_view stored);
// The stored FixedFormat value: the format word, then for TIFF the options
// text, trailing blanks dropped (the reader trims them anyway, so a saved
// file reads back and saves again to the same bytes).
std::string fixed_format_value(std::string_view format_name, std::string_view tiff_options);
// The TIFF options text of a stored FixedFormat value: what follows the
// "-t", its leading blanks dropped ("" when the format is not TIFF).
std::string tiff_options_of(std::string_view stored);

// The settings-file list of an IniList value: split at ';', empty pieces
// dropped, in order. `uses_current` (may be null) tells whether an entry is
// "<Current Settings>".
std::vector<std::string> split_ini_list(std::string_view value, bool* uses_current);
std::string join_ini_list(const std::vector<std::string>& entries);

// Reads a job file. False, and the job untouched, when the file cannot be
// opened for reading (a missing file included).
bool LoadJob(const std::string& path, FileBatchJob* job);
bool LoadJob(const std::string& path, ScanBatchJob* job);
// Writes every key of the job, in order, into the file's section (other
// lines kept). A non-zero NewExtension in a .bfx is first rewritten as "0",
// so the saved OutputMask reads back as a mask. False, and the file as it
// was, when it cannot be written or a text holds a line break.
bool SaveJob(const std::string& path, const FileBatchJob& job);
bool SaveJob(const std::string& path, const ScanBatchJob& job);

// Every field, one "name=value" line each, in the order of the file's keys
// (flags as 0/1, the list joined by ';'), then the fields not stored.
std::string job_fields_text(const FileBatchJob& job);
std::string job_fields_text(const ScanBatchJob& job);

}  // namespace qz::app
