// The numbered output-name template of scan batches and the TIFF output
// option switches.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qz::app {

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
