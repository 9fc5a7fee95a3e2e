/*
 * Opens a PDA image from the one text line at its start, whose fields give coding, width, height
 * and scale. The file is opened, read once and closed before any image exists, so a bad header
 * leaves no image to free. The page's data is not touched here; the record only learns where it
 * begins.
 */
#include "display/engine/pda.h"

#include <cstring>
#include <vector>

#include "display/engine/bitonal_grid.h"
#include "display/engine/codes.h"

namespace qzd {
namespace {

// The decimal digits of a field, saturating at the largest 31-bit value.
int32_t field_number(const std::string& f) {
  int64_t v = 0;
  for (char c : f) {
    // Anything but a digit is skipped, so " 17 00" gives 1700 and an empty field gives 0.
    if (c < '0' || c > '9') continue;
    v = v * 10 + (c - '0');
    // Clamping after each digit keeps the next multiplication by 10 well inside 64 bits.
    if (v > 0x7FFFFFFF) v = 0x7FFFFFFF;
  }
  return static_cast<int32_t>(v);
}

}  // namespace

int pda_open(Context& cx, const char* name, uint32_t length, Handle* out, const int32_t* params,
             bool keep_file_services) {
  if (!out) return kNullImagePointer;
  *out = 0;
  if (!name) return kNullFileName;
  std::string path = reader_path(name, length);
  void* file = nullptr;
  int code = file_open(cx, path.c_str(), kOpenRead, &file);
  if (code) return code;
  char head[kPdaLineLimit];
  uint32_t got = 0;
  code = file_read_at(cx, file, 0, head, kPdaLineLimit, &got);
  // Closed before either code is looked at, so that a failed read does not leak the file; the
  // read's code goes first.
  int closed = file_close(cx, file);
  if (code) return code;
  if (closed) return closed;
  // Searches only the bytes read, as the rest of head is not initialised.
  const void* lf = std::memchr(head, '\n', got);
  if (!lf) return kPdaNotSupported;
  const size_t line = static_cast<size_t>(static_cast<const char*>(lf) - head);
  if (line < kPdaShortestLine) return kPdaNotSupported;
  std::vector<std::string> fields(1);
  for (size_t i = 0; i < line; ++i) {
    if (head[i] == ',') fields.emplace_back();
    else fields.back() += head[i];
  }
  // Missing fields become empty ones and so count as 0.
  fields.resize(fields.size() < 4 ? 4 : fields.size());
  int32_t compression;
  if (fields[0] == "0") compression = kCompNone;
  else if (fields[0] == "1") compression = kCompG3;
  else if (fields[0] == "2") compression = kCompG4;
  else return kPdaNotSupported;
  int32_t width = field_number(fields[1]), height = field_number(fields[2]), scale = field_number(fields[3]);
  // A scale of 4 gives 1200 / 4 = 300, and a width of 10200 becomes 2550.
  int32_t resolution = scale ? 1200 / scale : 300;
  if (scale) {
    width /= scale;
    height /= scale;
  }
  // Tested after the division, so a height below the scale, such as 3 over 4, also ends up as
  // 4080.
  if (height == 0) height = 4080;
  return make_reader_image(
      cx, kTypePlain, 0, 0, name, length, keep_file_services, params,
      [&](ImageRecord& r) {
        put_value(r, kParFileType, kFilePda);
        return set_parameters(cx, r,
                              {{kParCompression, compression}, {kParXRes, resolution}, {kParYRes, resolution},
                               {kParWidth, width}, {kParHeight, height}, {kParColor, kColorNormal},
                               {kParDirection, kReverse}, {2004, static_cast<int32_t>(line + 1)}, {2003, 0}});
      },
      out);
}

}  // namespace qzd
