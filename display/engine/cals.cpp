/*
 * Reads a text header of fixed-length records and turns it into the parameters of one bitonal
 * page. cals_open reads ten records, parse_cals_header collects their numbers, and the result is
 * mapped to size, resolution, rotation and mirror on a new image. The coded page itself is not
 * decoded here; the record just notes its offset and coding.
 */
#include "display/engine/cals.h"

#include <cctype>
#include <cstring>
#include <string>

#include "display/engine/bitonal_grid.h"
#include "display/engine/codes.h"

namespace qzd {
namespace {

// Does the record start with `word` (its first `n` characters), in any case?
bool keyword(const uint8_t* rec, const char* word, size_t n) {
  // Only the record's side is lowered, so `word` must be given in lower case.
  for (size_t i = 0; i < n; ++i) {
    if (std::tolower(rec[i]) != word[i]) return false;
  }
  return true;
}

// The next run of decimal digits from `*at` (other characters skipped),
// saturating at the largest 31-bit value; 0 when the record has none left.
int32_t next_number(const uint8_t* rec, size_t* at) {
  size_t i = *at;
  while (i < kCalsRecordBytes && !std::isdigit(rec[i])) ++i;
  int64_t v = 0;
  while (i < kCalsRecordBytes && std::isdigit(rec[i])) {
    v = v * 10 + (rec[i] - '0');
    // Clamping after each digit keeps v far from the 64-bit limit however long the digits run.
    if (v > 0x7FFFFFFF) v = 0x7FFFFFFF;
    ++i;
  }
  *at = i;
  return static_cast<int32_t>(v);
}

}  // namespace

CalsHeader parse_cals_header(const uint8_t* records, size_t bytes) {
  CalsHeader h;
  // A record cut short at the end is not parsed, and a repeated keyword overwrites the earlier
  // numbers.
  for (size_t k = 0; k < 10 && (k + 1) * kCalsRecordBytes <= bytes; ++k) {
    const uint8_t* rec = records + k * kCalsRecordBytes;
    size_t at = 5;
    if (keyword(rec, "dtype", 5) || keyword(rec, "rtype", 5)) {
      h.raster_type = next_number(rec, &at);
    } else if (keyword(rec, "rorient", 7)) {
      at = 7;
      h.page_orientation = next_number(rec, &at);
      h.line_orientation = next_number(rec, &at);
    } else if (keyword(rec, "rpelcnt", 7)) {
      at = 7;
      // The cursor moves on between calls: "001728,002200" gives width 1728, then height 2200.
      h.width = next_number(rec, &at);
      h.height = next_number(rec, &at);
    } else if (keyword(rec, "rdensty", 7)) {
      at = 7;
      h.density = next_number(rec, &at);
    }
  }
  return h;
}

int cals_open(Context& cx, const char* name, uint32_t length, Handle* out, const int32_t* params,
              bool keep_file_services) {
  if (!out) return kNullImagePointer;
  *out = 0;
  if (!name) return kNullFileName;
  std::string path = reader_path(name, length);
  void* file = nullptr;
  int code = file_open(cx, path.c_str(), kOpenRead, &file);
  if (code) return code;
  uint8_t records[10 * kCalsRecordBytes];
  code = file_read_exact(cx, file, 0, records, sizeof records);
  // Closed before either code is looked at, so a failed read does not leave the file open.
  int closed = file_close(cx, file);
  if (code) return code;
  if (closed) return closed;
  CalsHeader h = parse_cals_header(records, sizeof records);
  // Also turns away a file with no type record, whose raster_type stayed 0.
  if (h.raster_type != 1) return kNotSupported;
  int32_t orientation = h.page_orientation;
  if (orientation != 90 && orientation != 180 && orientation != 270) orientation = 0;
  int32_t density = h.density > 0 ? h.density : 200;
  const int32_t rotation = orientation == 90 ? 4103 : orientation == 180 ? 4102 : orientation == 270 ? 4101 : 4100;
  // Any other line orientation, 270 included, gives 3800.
  const int32_t mirror = h.line_orientation == 90 ? 3801 : 3800;
  return make_reader_image(
      cx, kTypePlain, 0, 0, name, length, keep_file_services, params,
      [&](ImageRecord& r) {
        put_value(r, kParFileType, kFileCals);
        return set_parameters(cx, r,
                              {{kParCompression, kCompG4}, {kParXRes, density}, {kParYRes, density},
                               {kParWidth, h.width}, {kParHeight, h.height}, {kParColor, kColorNormal},
                               {kParDirection, kReverse}, {2004, static_cast<int32_t>(kCalsDataOffset)}, {2003, 0},
                               {kParRotation, rotation}, {kParMirrorH, mirror}});
      },
      out);
}

}  // namespace qzd
