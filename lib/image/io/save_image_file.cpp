// The save driver: output name, flag letters, opening or appending, and the
// TIFF writer with its strips.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "lib/image/model/rotate.h"
#include "lib/base/memory.h"
#include "lib/base/messages.h"
#include "lib/base/options.h"
#include "lib/base/errors.h"
#include "lib/base/test_hooks.h"
#include "lib/image/model/bit_rows.h"
#include "lib/image/engine/strip_codec.h"
#include "lib/image/io/file_errors.h"
#include "lib/image/io/file_format.h"
#include "lib/image/io/file_held_header.h"
#include "lib/image/io/flex_io.h"
#include "lib/image/io/format_checks.h"
#include "lib/image/io/format_pcx.h"
#include "lib/image/io/format_pixmap.h"
#include "lib/image/io/format_table.h"
#include "lib/image/io/tiff_chain.h"
#include "lib/image/io/reader.h"
#include "lib/image/io/save_image.h"
#include "lib/base/bytes.h"
#include "lib/image/io/tiff_directory.h"

namespace qz {
namespace {

constexpr char kSoftwareMark[] = "Clarvex(TM) Enhanced";
constexpr long kRawWriteBytes = 32768;
constexpr long kPackBitsBuffer = 32700;

// Ends the output on every way out and keeps the held header: an output
// the save did not complete is undone (flex_abandon_output: the user's old
// file stays as it was).
struct SaveScope {
  explicit SaveScope(WorkingState& s) : state(s) {}
  WorkingState& state;
  int file = -1;
  std::string name;
  bool done = false;
  // What is known of the output's directory chain, kept for the next save
  // or load of the file when this one succeeds.
  OutputChain chain;
  ~SaveScope() {
    if (file >= 0) {
      try {
        if (flex_abandon_output(file) != 0) {
          msg_level3("\nTHE FAILED PAGE COULD NOT BE CUT FROM %s", name.c_str());
        }
      } catch (...) {
      }
    }
    chain.closed(done);
    keep_held_header(state);
  }
};

void write_all(int file, const uint8_t* bytes, long length) {
  while (length > 0) {
    int piece = static_cast<int>(std::min<long>(length, 32767));
    write_raw_row(file, bytes, piece);
    bytes += piece;
    length -= piece;
  }
}

long write_uncompressed(int file, const LineRecord* first, uint32_t lines) {
  const FormatState& fs = format_state();
  const long row_bytes = (static_cast<long>(fs.width) + 7) / 8;
  long rows_per_write = 100;
  while (rows_per_write > 1 && rows_per_write * row_bytes > kRawWriteBytes) rows_per_write -= 10;
  rows_per_write = std::max(rows_per_write, 1L);
  std::vector<uint8_t> buffer(static_cast<size_t>(rows_per_write * row_bytes));
  long total = 0;
  for (uint32_t done = 0; done < lines;) {
    uint32_t rows = static_cast<uint32_t>(std::min<long>(rows_per_write, lines - done));
    for (uint32_t r = 0; r < rows; ++r) {
      decode_row_msb(first[done + r].runs, buffer.data() + r * row_bytes, fs.width, fs.photometric);
    }
    long bytes = rows * row_bytes;
    if (fs.fill_order == 2) reverse_bits(buffer.data(), static_cast<size_t>(bytes));
    write_all(file, buffer.data(), bytes);
    total += bytes;
    done += rows;
  }
  return total;
}

long write_packbits(int file, const LineRecord* first, uint32_t lines) {
  const FormatState& fs = format_state();
  const long row_bytes = (static_cast<long>(fs.width) + 7) / 8;
  const long worst = packbits_bound(row_bytes);
  // The buffer holds at least one coded row of the widest kind.
  std::vector<uint8_t> buffer(static_cast<size_t>(std::max(kPackBitsBuffer, worst)));
  std::vector<uint8_t> row(static_cast<size_t>(row_bytes));
  long fill = 0;
  long total = 0;
  for (uint32_t i = 0; i < lines; ++i) {
    // Flush before a row whose worst case would not fit.
    if (fill + worst > static_cast<long>(buffer.size())) {
      write_all(file, buffer.data(), fill);
      total += fill;
      fill = 0;
    }
    decode_row_msb(first[i].runs, row.data(), fs.width, fs.photometric);
    // With fill order 2 every byte of the strip is stored reversed, the
    // packet headers included: readers reverse the strip before unpacking.
    long coded = packbits_encode_row(row.data(), row_bytes, buffer.data() + fill);
    if (fs.fill_order == 2) reverse_bits(buffer.data() + fill, static_cast<size_t>(coded));
    fill += coded;
  }
  write_all(file, buffer.data(), fill);
  return total + fill;
}

long write_coded(int file, const LineRecord* first, uint32_t lines) {
  const FormatState& fs = format_state();
  StripCoding coding;
  coding.mode = fs.compression;
  coding.photometric = fs.photometric;
  coding.fill_order = fs.fill_order;
  std::vector<uint8_t> out;
  int32_t r = encode_strip(first, lines, fs.width, coding, out);
  if (r != 0) {
    set_last_error(QZ_ERR_WRITE_FAILED);
    error_exit_plain("\nCOMPRESSION %d FAILED (%d) WRITING IMAGE", fs.compression, r);
  }
  write_all(file, out.data(), static_cast<long>(out.size()));
  return static_cast<long>(out.size());
}

// Rows per strip of the output: one value for the tag, the strips and the
// space reserved, at least one row and at most the height. Strips "as the
// input had them" come from the image's own input directory, not from
// whichever file was read last.
uint32_t output_rows_per_strip(uint32_t height, const TiffDirectory* input) {
  const FormatState& fs = format_state();
  long r;
  if (fs.rows_per_strip == 0) {
    r = height;
  } else if (fs.rows_per_strip == kRowsPerStripFromInput) {
    r = input->rows_per_strip ? static_cast<long>(input->rows_per_strip) : 32;
  } else {
    r = fs.rows_per_strip;
  }
  return static_cast<uint32_t>(std::clamp<long>(r, 1, std::max<uint32_t>(height, 1)));
}

template <class Tags>
void set_software(Tags* dir) {
  if (lookup_option("QZ_NOTAG")) {
    tiff_remove_entry(dir, kTagSoftware);
    return;
  }
  const TiffEntry* e = tiff_find_entry(dir, kTagSoftware);
  if (tiff_text_has_mark(e)) return;
  if (e && e->data && e->type == kTiffAscii && e->count > 0) {
    const char* old = reinterpret_cast<const char*>(e->data);
    std::string text = std::string(kSoftwareMark) + " " + old;
    tiff_set_ascii(dir, kTagSoftware, text.c_str());
    return;
  }
  tiff_set_ascii(dir, kTagSoftware, kSoftwareMark);
}

// Resolution as resolution / 1, unless the input's own value (say 11811 /
// 100 per centimetre) still reads as that resolution: then it is kept
// exactly.
template <class Tags>
void set_resolution(Tags* dir, uint16_t tag, int resolution) {
  const TiffEntry* e = tiff_find_entry(dir, tag);
  if (e && e->data && e->type == kTiffRational && e->count == 1) {
    uint32_t numerator = get_le32(e->data);
    uint32_t denominator = get_le32(e->data + 4);
    if (denominator != 0 && numerator / denominator == static_cast<uint32_t>(resolution)) return;
  }
  tiff_set_rational(dir, tag, static_cast<uint32_t>(resolution), 1);
}

void turn_to_stored(BitmapHeader* image) {
  const FormatState& fs = format_state();
  static const char* const codes[4] = {"", "1", "2", "3"};
  if (fs.turns & 3) rotate_image(image, codes[fs.turns & 3]);
  if (fs.mirror) rotate_image(image, "U");
}

bool compression_writable(int c) {
  return c == 1 || c == 2 || c == 3 || c == 4 || c == kCompressionPackBits;
}

void write_directory_of(int file, TiffDirectory* dir, TiffDirectory*, const uint32_t* offsets, uint32_t strips) {
  tiff_write_directory(file, dir, offsets, strips);
}
void write_directory_of(int file, PageTags* tags, TiffDirectory* held, const uint32_t* offsets, uint32_t strips) {
  tiff_write_directory(file, tags, held, offsets, strips);
}

// The page's tags, its strips and its directory: the tags set in dir (the
// page's own directory, held, or the tags of the page over it).
template <class Tags>
void write_page(int file, BitmapHeader* image, Tags* dir, TiffDirectory* held, uint32_t rows, uint32_t strips) {
  FormatState& fs = format_state();
  const uint32_t width = image->width;
  const uint32_t height = image->height;
  tiff_set_long(dir, kTagNewSubfileType, fs.append ? 2 : 0);
  tiff_set_long(dir, kTagImageWidth, width);
  tiff_set_long(dir, kTagImageLength, height);
  tiff_set_short(dir, kTagFillOrder, static_cast<uint16_t>(fs.fill_order));
  tiff_set_short(dir, kTagRowsPerStrip, static_cast<uint16_t>(rows));
  set_resolution(dir, kTagXResolution, fs.x_resolution);
  set_resolution(dir, kTagYResolution, fs.y_resolution);
  tiff_set_short(dir, kTagCompression, static_cast<uint16_t>(fs.compression));
  if (lookup_option("SET_PHOTO")) fs.photometric = static_cast<int>(option_long("SET_PHOTO", 0));
  tiff_set_short(dir, kTagPhotometric, static_cast<uint16_t>(fs.photometric));
  tiff_set_short(dir, kTagOrientation, tiff_orientation_tag(fs.turns, fs.mirror));
  tiff_set_short(dir, kTagBitsPerSample, 1);
  tiff_set_short(dir, kTagSamplesPerPixel, 1);
  // The coding options of the input describe the input's strips only.
  tiff_remove_entry(dir, kTagT4Options);
  tiff_remove_entry(dir, 293);  // T6Options
  if (lookup_option("QZTIFF_F")) {
    tiff_set_short(dir, kTagResolutionUnit, 2);
    if (fs.compression == 3) tiff_set_long(dir, kTagT4Options, 4);
  }
  set_software(dir);

  if (!fs.append) {
    uint8_t header[8] = {0x49, 0x49, 0x2A, 0x00, 0, 0, 0, 0};
    if (fs.byte_order) {
      header[0] = header[1] = 0x4D;
      header[2] = 0x00;
      header[3] = 0x2A;
    }
    write_raw_row(file, header, 8);
  }
  std::vector<uint32_t> offsets(strips + 1);
  long start = tiff_header_space(dir, strips) + (fs.append ? fs.append_position : 0);
  if (flex_seek_write(file, start, 0) != start) image_write_error();
  long at = start;
  uint32_t done = 0;
  for (uint32_t s = 0; s < strips; ++s) {
    uint32_t n = std::min(rows, height - done);
    offsets[s] = static_cast<uint32_t>(at);
    at += write_strip(file, image->lines + done, n);
    done += n;
  }
  offsets[strips] = 0xFFFFFFFFu;
  write_directory_of(file, dir, held, offsets.data(), strips);
}

}  // namespace

int write_tiff(BitmapHeader* image, int file) {
  FormatState& fs = format_state();
  if (!compression_writable(fs.compression)) {
    set_last_error(QZ_ERR_WRITE_FAILED);
    error_exit_plain("\nCOMPRESSION %d CAN NOT BE WRITTEN TO A TIFF FILE", fs.compression);
  }
  turn_to_stored(image);
  const uint32_t width = image->width;
  const uint32_t height = image->height;
  if (width == 0 || height == 0) {
    set_last_error(QZ_ERR_WRITE_FAILED);
    error_exit_plain("\nAN EMPTY IMAGE (%u x %u) CAN NOT BE SAVED", width, height);
  }
  fs.width = width;
  fs.height = height;

  TiffDirectory*& dir = held_tiff_directory();
  hold_header(reinterpret_cast<void**>(&dir));
  if (!dir) tiff_new_directory(&dir);
  const uint32_t rows = output_rows_per_strip(height, dir);
  const uint32_t strips = (height + rows - 1) / rows;

  if (test_hooks().tiff_directory_built_from_copies) {
    write_page(file, image, dir, dir, rows, strips);
  } else {
    PageTags tags(dir);
    write_page(file, image, &tags, dir, rows, strips);
  }
  return 0;
}

namespace {

// Opens the output; sets the append flag and position when a page is added
// to an existing TIFF file.
int open_output(const char* name, const FileFormatOps& format, SaveScope& scope) {
  FormatState& fs = format_state();
  fs.append = false;
  fs.append_first_directory = -1;
  scope.name = name;
  // A page appended goes into the file in place (made when there is none);
  // a file that is there but does not open, or stays locked by another
  // writer, fails the save: it is never replaced by the one page.
  int file = -1;
  if (lookup_option("APPEND")) {
    file = flex_open_append(name);
    if (file >= 0) {
      scope.file = file;
      long end = flex_seek_write(file, 0, 2);
      if (end > 0 && format.append == AppendKind::kDcxTable) {
        // A page joins a DCX file: the magic and the whole page table.
        uint8_t head[4] = {0, 0, 0, 0};
        if (end < kDcxTableEnd || flex_seek_write(file, 0, 0) != 0 || flex_read_on_write(file, head, 4) != 4 ||
            !dcx_magic(head, 4)) {
          set_last_error(QZ_ERR_WRITE_FAILED);
          error_exit_plain("\nCAN NOT APPEND A PAGE TO %s: IT IS NOT A DCX FILE", name);
        }
        fs.append = true;
        fs.append_position = end;
        scope.chain.opened(file, false);
        return 0;
      }
      if (end > 0 && format.append != AppendKind::kTiffChain) {
        set_last_error(QZ_ERR_WRITE_FAILED);
        error_exit_plain("\nCAN NOT APPEND A PAGE TO %s: A %s FILE HOLDS ONE PAGE", name, format.name);
      }
      if (end > 0) {
        // The header with the first directory's offset, which the writer
        // needs next, in one read.
        uint8_t head[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        const int head_bytes = end >= 8 ? 8 : 4;
        bool tiff = flex_seek_write(file, 0, 0) == 0 && flex_read_on_write(file, head, head_bytes) == head_bytes &&
                    ((head[0] == 'I' && head[1] == 'I' && head[2] == 42 && head[3] == 0) ||
                     (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 42));
        if (!tiff) {
          set_last_error(QZ_ERR_WRITE_FAILED);
          error_exit_plain("\nCAN NOT APPEND A PAGE TO %s: IT IS NOT A TIFF FILE", name);
        }
        // The page takes the byte order of the file it joins.
        fs.byte_order = head[0] == 'M' ? 1 : 0;
        set_tiff_byte_order(fs.byte_order);
        if (head_bytes == 8) fs.append_first_directory = static_cast<long>(get_file32(head + 4, fs.byte_order == 1));
        fs.append = true;
        fs.append_position = end + (end & 1);
        fs.append_old_end = end;
        scope.chain.opened(file, true);
        return 0;
      }
      scope.chain.opened(file, false);
      return 0;  // an empty file: written as a new one
    }
  }
  // Through the caller's hooks a file that does not open for the append is
  // made with the create flags: the caller's file system decides.
  if (file < 0 && (!lookup_option("APPEND") || flex_write_route())) file = flex_create_output(name);
  if (file < 0) {
    int number = flex_error_number();
    int system_errno = flex_system_errno();
    const char* text = file_error_text(number);
    if (text) {
      msg_level3("\nFAILIRE %d CREATING %s\n%s\n", number, name, text);
    } else if (reader_batch_mode()) {
      msg_level3("\nFAILURE %d CREATING %s\n", number, name);
    } else {
      msg_level3("FAILURE %d CREATING %s", number, name);
    }
    // The system's own reason, at the error level (none when the caller's
    // open hook refused).
    // The file that could not be made: the new file beside the target
    // for a replacement, the target itself for an append.
    const char* made = lookup_option("APPEND") ? name : flex_failed_output_name();
    if (system_errno == EAGAIN && lookup_option("APPEND")) {
      msg_level5("\nCAN NOT APPEND TO %s: ANOTHER WRITER HELD IT LOCKED", name);
    } else if (system_errno != 0) {
      msg_level5("\nCAN NOT CREATE %s: %s", made, std::strerror(system_errno));
    } else {
      msg_level5("\nCAN NOT CREATE %s", made);
    }
    return -1;
  }
  scope.file = file;
  scope.chain.opened(file, false);
  return 0;
}

std::string batch_output_name() {
  std::string input = reader_batch_input();
  if (const char* dir = reader_batch_output_dir()) {
    size_t slash = input.find_last_of("/\\");
    return std::string(dir) + "/" + (slash == std::string::npos ? input : input.substr(slash + 1));
  }
  size_t slash = input.find_last_of("/\\");
  size_t dot = input.find_last_of('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) input.erase(dot);
  return input + ".fix";
}

}  // namespace

void image_write_error() {
  set_last_error(QZ_ERR_WRITE_FAILED);
  int number = flex_error_number();
  const char* text = file_error_text(number);
  if (text) error_exit_plain("WRITE ERROR %d WRITING IMAGE\n%s", number, text);
  error_exit_plain("WRITE ERROR %d WRITING IMAGE", number);
}

void write_row_bytes(int file, const uint8_t* bytes, long length) {
  const bool reverse = format_state().fill_order == 2;
  uint8_t piece[32767];
  while (length > 0) {
    const long n = std::min<long>(length, sizeof piece);
    std::memcpy(piece, bytes, static_cast<size_t>(n));
    if (reverse) reverse_bits(piece, static_cast<size_t>(n));
    write_raw_row(file, piece, n);
    bytes += n;
    length -= n;
  }
}

void write_raw_row(int file, const uint8_t* bytes, long length) {
  if (flex_write_bytes(file, bytes, static_cast<int>(length)) != length) image_write_error();
}

long write_strip(int file, const LineRecord* first, uint32_t lines) {
  switch (format_state().compression) {
    case 1: return write_uncompressed(file, first, lines);
    case kCompressionPackBits: return write_packbits(file, first, lines);
    default: return write_coded(file, first, lines);
  }
}

void apply_flag_letters(const char* word) {
  FormatState& fs = format_state();
  for (const char* p = word + 1; *p; ++p) {
    switch (*p) {
      case '1': case '2': case '3': case '4': fs.compression = *p - '0'; break;
      case 'F': fs.fill_order = 1; break;
      case 'f': fs.fill_order = 2; break;
      case 'I': fs.rows_per_strip = 1; break;
      case 'N': fs.rows_per_strip = 0; break;
      case 'S': fs.rows_per_strip = 32; break;
      case 'i':
      case 'm':
        if (lookup_option("APPEND")) {
          msg_level3("Can not change BYTE ORDER in multi-page tiff");
        } else {
          fs.byte_order = *p == 'm' ? 1 : 0;
          set_tiff_byte_order(fs.byte_order);
        }
        break;
      default:
        if (const FileFormatOps* format = file_format_of_letter(*p)) {
          fs.type = format->type;
          if (format->letter) format->letter(*p);
        } else {
          msg_level3("UNKNOWN FLAG ENTITY %c ", *p);
        }
        break;
    }
  }
}

int save_image_file(WorkPage& page, int argc, char** argv) {
  restore_held_header(*page.state);
  SaveScope scope{*page.state};
  check_abort();
  FormatState& fs = format_state();
  fs.append = false;
  BitmapHeader* image = page.image;

  long keep_lines = option_long("QZLEN", 0);
  if (keep_lines > 0 && keep_lines < static_cast<long>(image->height)) {
    for (uint32_t i = static_cast<uint32_t>(keep_lines); i < image->height; ++i) {
      mem_free(image->lines[i].runs);
      image->lines[i] = LineRecord{};
    }
    image->height = static_cast<uint32_t>(keep_lines);
  }
  // Every size is checked before anything is built: BOUND may round the
  // width up to 2^63 and the size options may bring it down again or add
  // lines, so the size the page would be written at is worked out first.
  const long bound = option_long("BOUND", 1);
  int64_t width = image->width;
  if (bound > 1 && width % bound != 0) width = (width / bound + 1) * bound;
  const OutputSize size = planned_output_size(page, width);
  if (!page_size_fits(size.width, size.lines)) {
    // Past the widest page no reader of ours takes the file back.
    set_last_error(QZ_ERR_BAD_ARGUMENT);
    if (size.width > kMaxPageSide && bound > 1) error_exit_plain("\nBOUND %ld MAKES THE WIDTH TOO LARGE", bound);
    error_exit_plain("\nTHE SIZE OPTIONS MAKE THE PAGE TOO LARGE (%lld x %lld)", static_cast<long long>(size.width),
                     static_cast<long long>(size.lines));
  }
  apply_size_options(page, size);
  fs.width = page.image->width;
  fs.height = page.image->height;

  pixelmap_forget_letters();
  for (int i = 3; i < argc; ++i) {
    if (argv[i] && argv[i][0] == '-' && std::strcmp(argv[i], "-NOSTRIP") != 0) apply_flag_letters(argv[i]);
  }
  std::string name = reader_batch_mode() ? batch_output_name() : std::string(argv[2] ? argv[2] : "");
  if (name.empty()) {
    msg_level5("FILE NAMES REQUIRED");
    return -1;
  }
  const FileFormatOps* format = file_format_of(fs.type);
  if (!format || !format->write) {
    msg_level5("\nSORRY, SAVE FORMAT IS NOT SUPPORTED BY THIS PRODUCT");
    return -1;
  }
  check_write_size(page.image->width, page.image->height);
  if (format->check_save) format->check_save();
  msg_level2("\nSAVING %s ... ", name.c_str());
  if (open_output(name.c_str(), *format, scope) != 0) return -1;
  format->write(page.image, scope.file);
  const int file = scope.file;
  scope.file = -1;  // the commit undoes a failed output itself
  if (flex_commit_output(file) != 0) image_write_error();
  scope.done = true;
  yield_check();
  return 0;
}

}  // namespace qz
