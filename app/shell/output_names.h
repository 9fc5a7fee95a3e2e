// Output file names: the table of output format words, the name of a fixed
// image built from the output directory and extension, the numbered
// output-name template of scan batches and the TIFF output option switches.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qz::app {

// An output format as the save options name it: its format word (what
// SaveImage reads), the name shown and its type index in the save dialog.
struct OutputFormat {
  const char* word;  // "-c ", "-x ", "-t ", "-b "
  const char* name;  // "CALS", "PCX", "TIFF", "Windows BMP"
  int type_index;    // 1 to 4
};

// The four formats, by type index.
std::span<const OutputFormat> output_formats();
// The format a stored option text selects: its first letter after a "-"
// that names a format, a later one overriding an earlier; nullptr for none.
const OutputFormat* output_format_of(std::string_view option);
const OutputFormat* output_format_named(std::string_view name);

// A stored path in the form the program uses: every backslash a "/", and
// no trailing "/" (but for the root itself).
std::string normalise_path(std::string path);
// The name of the fixed image of `input`: `directory` (when not empty) and
// a "/", then the input's name (without its directory unless `keep_dir`),
// its extension cut and, when `extension` is not empty, "." and it added.
std::string output_file_name(const std::string& directory, const std::string& input,
                             const std::string& extension, bool keep_dir);

// A name with a place for a page number: width 0 = no number, -1 = the
// number without leading zeros, n > 0 = the number filled with "0" to n
// digits, put at `position` (characters from the start of the template).
struct NumberedTemplate {
  static constexpr size_t kMaxName = 259;
  std::string templ;
  int32_t step = 1;
  int32_t counter = 0;
  int32_t width = 0;
  int32_t position = 0;

  // Builds the next name and advances the counter by the step. On failure
  // (negative counter, a number wider than the width, a position outside the
  // template, a name over 259 characters) the name is empty and the counter
  // is unchanged.
  bool build_name(std::string* name);
};

// The four choices of the TIFF output format, exchanged as blank-terminated
// switches ("-4 -N -F -i " for the defaults).
struct TiffOptions {
  int compression = 3;  // 0 uncompressed, 1 Group 3 EOL, 2 Group 3, 3 Group 4
  int strips = 2;       // 0 one line per strip, 1 32 lines, 2 unstripped
  int bits = 0;         // 0 least significant bit first, 1 most
  int byte_order = 0;   // 0 little endian, 1 big endian

  // Each "-" followed by a known letter sets its choice; others are ignored.
  void parse(std::string_view text);
  std::string build() const;
  void restore_defaults() { *this = TiffOptions(); }
};

}  // namespace qz::app
