/*
 * Reads the fixed header in one go, closes the file, and only then builds the image. The header
 * fields become parameters through a callback handed to make_reader_image, so pixel data is not
 * touched here.
 */
#include "display/engine/header512.h"

#include <string>

#include "display/engine/bitonal_grid.h"
#include "display/engine/codes.h"

namespace qzd {

int header512_open(Context& cx, const char* name, uint32_t length, Handle* out, const int32_t* params,
                   bool keep_file_services) {
  // Clearing *out first leaves it 0 on each later failure return.
  if (!out) return kNullImagePointer;
  *out = 0;
  if (!name) return kNullFileName;
  std::string path = reader_path(name, length);
  void* file = nullptr;
  int code = file_open(cx, path.c_str(), kOpenRead, &file);
  if (code) return code;
  uint8_t h[kHeader512Bytes];
  code = file_read_exact(cx, file, 0, h, kHeader512Bytes);
  // The file is closed before the read's code is looked at, so both outcomes release it; a read
  // error takes precedence over a close error.
  int closed = file_close(cx, file);
  if (code) return code == kPartialRead ? kWrongHeader : code;
  if (closed) return closed;
  if (h[10] != 1 || get16(h + 20, false) != 0 || get16(h + 22, false) != 0) return kNotSupported;
  int32_t compression;
  switch (h[12]) {
    case 1: compression = kCompNone; break;
    case 2: compression = kCompG3; break;
    case 5: compression = kCompG4; break;
    default: return kNotSupported;
  }
  // Any value but 1 counts as least significant bit first.
  const int32_t direction = h[13] == 1 ? kReverse : kForward;
  // Low byte first: bytes 0x40 0x06 at offset 8 give a width of 1600.
  const int32_t height = static_cast<int32_t>(get16(h + 6, false)), width = static_cast<int32_t>(get16(h + 8, false));
  const int32_t yres = static_cast<int32_t>(get16(h + 16, false)), xres = static_cast<int32_t>(get16(h + 18, false));
  return make_reader_image(
      cx, kTypePlain, 0, 0, name, length, keep_file_services, params,
      [&](ImageRecord& r) {
        put_value(r, kParFileType, kFileHeader512);
        return set_parameters(cx, r,
                              {{kParCompression, compression}, {kParXRes, xres}, {kParYRes, yres},
                               {kParWidth, width}, {kParHeight, height}, {kParColor, kColorNormal},
                               {kParDirection, direction}, {2004, int32_t(kHeader512Bytes)}, {2003, 0}});
      },
      out);
}

}  // namespace qzd
