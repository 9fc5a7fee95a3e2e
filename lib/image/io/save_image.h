// Writing the working image to a file: the save driver, the strip writer
// and the helpers the memory writer shares.
#pragma once

#include <cstdint>

#include "lib/image/model/bitmap.h"
#include "lib/image/model/work_page.h"

namespace qz {

// argv[2] is the output name, argv[3..] option words beginning with "-".
// Works on the working image (which it may turn and cut); 0 or -1 (an
// error exit for write failures).
int save_image_file(WorkPage& page, int argc, char** argv);

// Writes the image as a TIFF page (a new file, or a directory appended to
// the output's chain) with the held directory's tags; 0, or an error exit.
int write_tiff(BitmapHeader* image, int file);

// Applies the flag letters of one option word ("-t4", "-fS", ...).
void apply_flag_letters(const char* word);

// Writes `lines` line records as one strip in the current compression;
// returns the bytes written.
long write_strip(int file, const LineRecord* first, uint32_t lines);
// The plain row writer: a short write is error QZ_ERR_WRITE_FAILED through the error exit.
void write_raw_row(int file, const uint8_t* bytes, long length);

// A short write: error QZ_ERR_WRITE_FAILED, "WRITE ERROR %d WRITING IMAGE"
// (and the error text when it has one) through the error exit.
[[noreturn]] void image_write_error();
// Writes the bytes of a coded strip (most significant bit first) in the
// bit order the format settings declare: every byte reversed for fill
// order 2. The write function of the LaserData and raw fax strips.
void write_row_bytes(int file, const uint8_t* bytes, long length);

// Cuts or pads every line of the working image to exactly width pixels.
void fit_lines_to_width(BitmapHeader* image, uint32_t width);

// The size a page is written at. Wide enough for any option value, so that
// nothing wraps before it is checked.
struct OutputSize {
  int64_t width = 0;
  int64_t lines = 0;
};
// The size the size options (SIZE_SAME, SIZE_SAMEW, SIZE_SAMEH from the
// size the page was read at; SIZE_MAX, SIZE_MAXW, SIZE_MAXH) give the
// working image at the given width (its own, rounded up by BOUND). Builds
// and changes nothing: the writers check the result against the largest
// page (page_size_fits) before apply_size_options builds anything.
OutputSize planned_output_size(const WorkPage& page, int64_t width);
// Brings the working image to a size that planned_output_size gave and the
// caller checked: lines are removed at the bottom or added there (blank, at
// the new width), every line is fitted to the width; copies the size into
// the format settings.
void apply_size_options(WorkPage& page, OutputSize size);

// PackBits coding of one packed row into out (room for packbits_bound(n)).
// Returns the bytes written.
long packbits_encode_row(const uint8_t* row, long n, uint8_t* out);
inline long packbits_bound(long n) { return n + (n + 127) / 128; }

// Runs the save on a private copy of the working image: the caller's rows
// come back exactly as they were, whether the save succeeds or fails.
class WorkingCopy {
 public:
  explicit WorkingCopy(WorkPage& page);
  ~WorkingCopy();
  WorkingCopy(const WorkingCopy&) = delete;
  WorkingCopy& operator=(const WorkingCopy&) = delete;

 private:
  WorkPage& page_;
  BitmapHeader original_;
  void* tracked_;
};

}  // namespace qz
