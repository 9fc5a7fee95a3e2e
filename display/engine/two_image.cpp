/*
 * Reads a file whose fixed header describes one or two G4 pages, and presents it as a plain image.
 * Opening reads the header and file size through a temporary handle, closes it, then builds the
 * image with a callback that loads the chosen page. Selecting a page later reads the header again
 * through the image's own file. Both paths end in load_page, which turns a header entry into image
 * parameters.
 */
#include "display/engine/two_image.h"

#include <string>

#include "display/engine/bitonal_grid.h"
#include "display/engine/claim.h"
#include "display/engine/codes.h"

namespace qzd {
namespace {

// A file too short for the header is reported as a wrong header; other read errors pass through
// unchanged.
int read_header(Context& cx, void* file, uint8_t* h) {
  int code = file_read_exact(cx, file, 0, h, kTwoImageHeaderBytes);
  return code == kPartialRead ? kWrongHeader : code;
}

// The second page counts only when both its offset (byte 12) and its size (byte 16) are nonzero.
int32_t page_count(const uint8_t* h) { return get32(h + 12, false) && get32(h + 16, false) ? 2 : 1; }

// Sets the parameters of page `page` (in range) from the header.
// The page's G4 data must be able to hold its claimed size (file_bytes:
// the size of the file).
int load_page(Context& cx, ImageRecord& r, const uint8_t* h, int32_t page, int64_t file_bytes) {
  // The high half is the width in bytes, the low half the height in rows: 0x00D80898 gives 216 * 8
  // = 1728 pixels by 2200 rows.
  const uint32_t size = get32(h + 8 + 8 * page, false);
  const uint32_t offset = get32(h + 4 + 8 * page, false);
  int32_t resolution = static_cast<int32_t>(get16(h + 2, false));
  if (resolution == 0) resolution = 200;
  // Checked before anything is set, so that a refused page leaves the image as it was.
  if ((size >> 16) == 0 || (size & 0xFFFF) == 0) return kBadImageSize;
  // An offset at or past the end of the file leaves 0 bytes of data, which also keeps the
  // subtraction from going negative.
  const uint64_t data = file_bytes > int64_t{offset} ? static_cast<uint64_t>(file_bytes - offset) : 0;
  if (claim_fits(uint64_t{8} * (size >> 16) * (size & 0xFFFF), data, kFaxPixelsPerByte, kFaxSlackPixels)) {
    return kBadImageSize;
  }
  int code = set_parameters(cx, r,
                            {{kParCompression, kCompG4}, {kParColor, kColorNormal}, {kParDirection, kReverse},
                             {kParXRes, resolution}, {kParYRes, resolution},
                             {kParWidth, static_cast<int32_t>(8 * (size >> 16))},
                             {kParHeight, static_cast<int32_t>(size & 0xFFFF)},
                             {2004, static_cast<int32_t>(offset)}, {2003, 0}});
  if (code) return code;
  // The page number changes and the page state is cleared only once the parameters have been
  // accepted.
  r.page = page;
  for (int32_t& s : r.page_state) s = 0;
  return kOk;
}

}  // namespace

int two_image_open(Context& cx, const char* name, uint32_t length, Handle* out, int32_t page,
                   const int32_t* params, bool keep_file_services) {
  if (!out) return kNullImagePointer;
  *out = 0;
  if (!name) return kNullFileName;
  std::string path = reader_path(name, length);
  void* file = nullptr;
  int code = file_open(cx, path.c_str(), kOpenRead, &file);
  if (code) return code;
  uint8_t h[kTwoImageHeaderBytes];
  code = read_header(cx, file, h);
  int64_t file_bytes = 0;
  if (!code) code = file_size(cx, file, &file_bytes);
  // Closed before the code is looked at, so a failed read does not leak the handle; the read error
  // wins over a close error.
  int closed = file_close(cx, file);
  if (code) return code;
  if (closed) return closed;
  const int32_t pages = page_count(h);
  if (page < 0 || page >= pages) return kInvalidImageNumber;
  return make_reader_image(
      cx, kTypePlain, 0, 0, name, length, keep_file_services, params,
      [&](ImageRecord& r) {
        // two_image_select_page tests this type before it touches the file.
        put_value(r, kParFileType, kFileTwoImage);
        put_value(r, kParPageCount, pages);
        return load_page(cx, r, h, page, file_bytes);
      },
      out);
}

int two_image_select_page(Handle h, int32_t page) {
  Context cx = begin_call();
  ImageLock lock(cx, h);
  if (lock.code()) return lock.code();
  ImageRecord& r = *lock;
  if (get_value(r, kParFileType) != kFileTwoImage) return kBadImageType;
  // The file may not be open yet, so it is opened on demand; each later step runs only if those
  // before it succeeded, and the lock is released in either case.
  int code = r.file_open ? kOk : open_image_file(cx, r);
  uint8_t header[kTwoImageHeaderBytes];
  if (!code) code = read_header(cx, r.file, header);
  if (!code && (page < 0 || page >= page_count(header))) code = kInternalError;
  int64_t file_bytes = 0;
  if (!code) code = file_size(cx, r.file, &file_bytes);
  if (!code) code = load_page(cx, r, header, page, file_bytes);
  int unlocked = lock.release();
  return code ? code : unlocked;
}

}  // namespace qzd
