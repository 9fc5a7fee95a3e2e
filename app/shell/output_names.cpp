/*
 * Turns stored option texts and templates into output formats, file names and TIFF switches, and
 * back. The option parsers share one scheme: they look at the letter after each "-", pass over
 * unknown ones and let the last match win. File names are built on normalised paths, so only "/"
 * has to be handled as a separator.
 */
#include "app/shell/output_names.h"

#include <cstdio>

namespace qz::app {

namespace {

constexpr OutputFormat kFormats[] = {
    {"-c ", "CALS", 1}, {"-x ", "PCX", 2}, {"-t ", "TIFF", 3}, {"-b ", "Windows BMP", 4}};

}  // namespace

std::span<const OutputFormat> output_formats() { return kFormats; }

const OutputFormat* output_format_of(std::string_view option) {
  const OutputFormat* found = nullptr;
  // Comparing i + 1 with the size, rather than i with size - 1, keeps an empty text from wrapping
  // round. For "-c -t " the result is TIFF.
  for (size_t i = 0; i + 1 < option.size(); ++i) {
    if (option[i] != '-') continue;
    for (const OutputFormat& f : kFormats)
      if (option[i + 1] == f.word[1]) found = &f;
  }
  return found;
}

const OutputFormat* output_format_named(std::string_view name) {
  for (const OutputFormat& f : kFormats)
    if (name == f.name) return &f;
  return nullptr;
}

std::string normalise_path(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string output_file_name(const std::string& directory, const std::string& input,
                             const std::string& extension, bool keep_dir) {
  std::string name = normalise_path(input);
  size_t slash = name.rfind('/');
  std::string dir = normalise_path(directory);
  if (!keep_dir && slash != std::string::npos) name.erase(0, slash + 1);
  // Only a dot inside the file's own name starts its extension.
  size_t base = keep_dir && slash != std::string::npos ? slash + 1 : 0;
  size_t dot = name.rfind('.');
  // With keep_dir, "scans.v1/page" has its last dot at 5 but its base at 9, so nothing is cut.
  if (dot != std::string::npos && dot >= base) name.resize(dot);
  if (!extension.empty()) name += "." + extension;
  if (dir.empty()) return name;
  return dir == "/" ? dir + name : dir + "/" + name;
}

bool NumberedTemplate::build_name(std::string* name) {
  name->clear();
  const size_t len = templ.size();
  if (len > kMaxName) return false;
  // Without a number the name repeats, but the counter still advances.
  if (width == 0) {
    *name = templ;
    counter += step;
    return true;
  }
  if (counter < 0 || width < -1 || position < 0 || static_cast<size_t>(position) > len)
    return false;
  char digits[16];
  // The field is held to 12 digits to fit the 16-byte buffer; wider fields get their remaining
  // zeros below.
  int n = width > 0 ? std::snprintf(digits, sizeof digits, "%0*i", static_cast<int>(width > 12 ? 12 : width), counter)
                    : std::snprintf(digits, sizeof digits, "%i", counter);
  // A number is never shortened: counter 100 with width 2 fails.
  if (width > 0 && n > width) return false;
  // The number takes the place of `width` characters (one for -1); a place
  // that runs past the end of the template takes the rest of it.
  size_t taken = width > 0 ? static_cast<size_t>(width) : 1;
  // For "page###.tif", position 4, width 3 and counter 7, rest is 7 and the name becomes
  // "page007.tif".
  size_t rest = static_cast<size_t>(position) + taken;
  std::string out = templ.substr(0, static_cast<size_t>(position));
  if (width > 12) out.append(static_cast<size_t>(width - n), '0');
  out.append(digits, static_cast<size_t>(n));
  if (rest < len) out.append(templ, rest, std::string::npos);
  if (out.size() > kMaxName) return false;
  *name = std::move(out);
  // Reached only on success, so a failed call can be repeated with the same number.
  counter += step;
  return true;
}

void TiffOptions::parse(std::string_view text) {
  // Case matters: "-F" and "-f" are opposite choices. Choices without a switch keep their former
  // value.
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '-') continue;
    switch (text[i + 1]) {
      case '1': compression = 0; break;
      case '2': compression = 1; break;
      case '3': compression = 2; break;
      case '4': compression = 3; break;
      case 'I': strips = 0; break;
      case 'S': strips = 1; break;
      case 'N': strips = 2; break;
      case 'F': bits = 0; break;
      case 'f': bits = 1; break;
      case 'i': byte_order = 0; break;
      case 'm': byte_order = 1; break;
      default: break;
    }
  }
}

std::string TiffOptions::build() const {
  static const char* const kCompression[] = {"-1 ", "-2 ", "-3 ", "-4 "};
  static const char* const kStrips[] = {"-I ", "-S ", "-N "};
  // The mask keeps the index within the table; -1 gives 3, which is "-4 ".
  std::string out = kCompression[compression & 3];
  out += kStrips[strips >= 0 && strips <= 2 ? strips : 2];
  out += bits ? "-f " : "-F ";
  out += byte_order ? "-m " : "-i ";
  return out;
}

}  // namespace qz::app
