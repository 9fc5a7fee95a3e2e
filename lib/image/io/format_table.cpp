// The table of the library's file formats (format_table.h).
#include "lib/image/io/format_table.h"

#include "lib/base/errors.h"
#include "lib/image/io/file_format.h"
#include "lib/image/io/file_held_header.h"
#include "lib/image/io/format_bmp.h"
#include "lib/image/io/format_cals.h"
#include "lib/image/io/format_checks.h"
#include "lib/image/io/format_laserdata.h"
#include "lib/image/io/format_pcx.h"
#include "lib/image/io/format_pixmap.h"
#include "lib/image/io/format_rawfax.h"
#include "lib/image/io/reader.h"
#include "lib/image/io/save_image.h"
#include "lib/image/io/tiff_directory.h"

namespace qz {
namespace {

// The rows of a format whose header reader set the size: a working image of
// that size, the rows, and the lines read as the image's height.
int read_rows(FormatRead& read, uint32_t (*rows)(int file, long offset, BitmapHeader* image),
              long offset) {
  // The header reader must have run already, because the image is sized from the width and height
  // it left in the format settings.
  FormatState& fs = format_state();
  prepare_working_image(read.page.image, fs.width, fs.height);
  const uint32_t lines = rows(read.file, offset, read.page.image);
  if (lines == 0) {
    set_last_error(QZ_ERR_IMAGE_FORMAT);
    error_exit_plain("NO IMAGE");
  }
  // The header's height is only an upper estimate for short data: if it says 2200 and 2000 rows
  // decode, image and settings both end at 2000.
  read.page.image->height = fs.height = lines;
  return 0;
}

// read_tiff comes first: it chooses the page from the arguments and leaves the size that is
// checked here before any strip is decoded. Its failure is passed on as -1.
int read_tiff_page(FormatRead& read) {
  if (read_tiff(read.file, read.argc, read.argv) != 0) return -1;
  read.more_pages = tiff_more_pages();
  const FormatState& fs = format_state();
  check_read_size(fs.width, fs.height);
  return read_planned_strips(read.page, read.file);
}

int read_bmp(FormatRead& read) {
  read_bmp_header(read.file);
  // read_bmp_rows takes no offset, so a lambda without captures adapts it to the function pointer
  // that read_rows expects.
  return read_rows(
      read, [](int file, long, BitmapHeader* image) { return read_bmp_rows(file, image); }, 0);
}

int read_pcx(FormatRead& read) {
  read_pcx_header(read.file, 0);
  return read_rows(read, read_pcx_rows, 0);
}

// Finds the page's offset in the table, then reads that page as a PCX image. A negative offset
// means there is no such page and ends the read before any header is touched.
int read_dcx(FormatRead& read) {
  const long offset = read_dcx_table(read.file);
  if (offset < 0) return -1;
  read_pcx_header(read.file, offset);
  // Set after read_pcx_header, so the type ends as DCX whatever the PCX header reader stored.
  format_state().type = kFileDcx;
  read.more_pages = dcx_more_pages();
  return read_rows(read, read_pcx_rows, offset);
}

// The header goes first because the rows follow it at the file's current position.
void write_bmp(BitmapHeader* image, int file) {
  write_bmp_header(file, image);
  write_bmp_rows(file, image);
}

void write_pcx(BitmapHeader* image, int file) {
  write_pcx_header(file, image);
  write_pcx_rows(file, image);
}

// Gives the address of the global itself, not of its block, so a caller can replace or clear the
// pointer. The cast lets headers of different types share one table signature.
template <typename T>
void** global_of(T*& global) {
  return reinterpret_cast<void**>(&global);
}

// tiff_free_directory gets the address of a local copy, so the global that held the block is not
// cleared here.
void free_tiff_header(void* block) {
  auto* dir = static_cast<TiffDirectory*>(block);
  tiff_free_directory(&dir);
}

void own_tiff_header(void* block, int32_t owner) {
  tiff_set_owner(static_cast<TiffDirectory*>(block), owner);
}

// Detection looks at the first byte, and the raw fax test at the second.
constexpr FileFormatOps kFormats[] = {
    {.type = kFileTiff,
     .name = "TIFF",
     .letters = "t",
     .detect = [](const uint8_t* b, int) { return b[0] == 'I' || b[0] == 'M'; },
     .read = read_tiff_page,
     .write = [](BitmapHeader* image, int file) { write_tiff(image, file); },
     .append = AppendKind::kTiffChain,
     .held_header = [] { return global_of(held_tiff_directory()); },
     .free_header = free_tiff_header,
     .own_header = own_tiff_header},
    {.type = kFileLaserData,
     .name = "LASERDATA",
     .letters = "l",
     .detect = [](const uint8_t* b, int) { return b[0] == 0xDC; },
     .read = [](FormatRead& r) { return read_laserdata(r.page, r.file); },
     .check_save = check_laserdata_compression,
     .write = write_laserdata,
     .held_header = [] { return global_of(held_laserdata_header()); }},
    {.type = kFilePixelMap,
     .name = "PIXEL MAP",
     .letters = "grs",
     .detect = [](const uint8_t* b, int) { return b[0] == 'C' || b[0] == 'T'; },
     .read = [](FormatRead& r) { return read_pixelmap(r.page, r.file); },
     .write = write_pixelmap,
     .letter = pixelmap_flag_letter,
     .held_header = [] { return global_of(held_pixelmap_header()); }},
    {.type = kFilePcx,
     .name = "PCX",
     .letters = "x",
     .detect = [](const uint8_t* b, int) { return b[0] == 0x0A; },
     .read = read_pcx,
     .write = write_pcx,
     .held_header = [] { return global_of(held_pcx_header()); }},
    {.type = kFileDcx,
     .name = "DCX",
     .detect = [](const uint8_t* b, int) { return b[0] == 0xB1; },
     .read = read_dcx,
     .write = [](BitmapHeader* image, int file) { write_dcx(file, image); },
     .append = AppendKind::kDcxTable,
     .held_header = [] { return global_of(held_pcx_header()); }},
    {.type = kFileBmp,
     .name = "BMP",
     .letters = "b",
     .detect = [](const uint8_t* b, int) { return b[0] == 'B'; },
     .read = read_bmp,
     .write = write_bmp,
     .held_header = [] { return global_of(held_bmp_header()); }},
    {.type = kFileCals,
     .name = "CALS",
     .letters = "c",
     .detect = [](const uint8_t* b, int) { return b[0] == 's'; },
     .read = [](FormatRead& r) { return read_cals(r.page, r.file); },
     .write = write_cals,
     .held_header = [] { return global_of(held_cals_header()); }},
    {.type = kFileRawFax,
     .name = "RAW FAX",
     .letters = "h",
     .detect =
         [](const uint8_t* b, int count) {
           // The count is tested before the second byte is touched, so a file of a single 0 byte
           // is not taken for raw fax.
           return b[0] == 0x00 && count >= 2 && (b[1] == 0x00 || b[1] == 0x40);
         },
     .read = [](FormatRead& r) { return read_raw_fax(r.page, r.file); },
     .check_save = check_raw_fax_save,
     .write = write_raw_fax},
};

}  // namespace

// The table has static storage, so the span and the row pointers returned below stay valid for the
// whole run.
std::span<const FileFormatOps> file_formats() { return kFormats; }

const FileFormatOps* file_format_of(int type) {
  for (const FileFormatOps& f : kFormats) {
    if (f.type == type) return &f;
  }
  return nullptr;
}

// Several letters can lead to one row: g, r and s all give Pixel Map. DCX and raw fax differ here:
// DCX lists no letter, so this lookup cannot return it, while h gives raw fax.
const FileFormatOps* file_format_of_letter(char letter) {
  if (letter == '\0') return nullptr;
  for (const FileFormatOps& f : kFormats) {
    for (const char* l = f.letters; *l; ++l) {
      if (*l == letter) return &f;
    }
  }
  return nullptr;
}

// The first matching row wins, and 0 means an empty file or no match. The first bytes tested now
// are all different, so the order only starts to matter when a new format shares one: 'B' gives
// BMP, 'M' gives TIFF.
int detect_file_type(const uint8_t* first, int count) {
  if (count < 1) return 0;
  for (const FileFormatOps& f : kFormats) {
    if (f.detect(first, count)) return f.type;
  }
  return 0;
}

// The result is not null even for a type outside the table, so it can go straight into a message.
const char* file_type_name(int type) {
  const FileFormatOps* f = file_format_of(type);
  return f ? f->name : "UNKNOWN";
}

}  // namespace qz
