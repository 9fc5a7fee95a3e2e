// Reading one page of an image file into the working image.
#pragma once

#include <cstdint>

#include "lib/image/model/bitmap.h"
#include "lib/image/model/work_page.h"

namespace qz {

// argv[1] is the file name (or "-D<dir>" / "-M" for batch mode), argv[2]
// the output name or none, argv[3..] option words beginning with "-".
// 0 when a page was read into the working image, else -1.
int read_image_file(WorkPage& page, int argc, char** argv);

// Working image of `height` lines (4096 when 0, meaning unknown) of the
// given width, every line record zeroed.
void prepare_working_image(BitmapHeader* image, uint32_t width, uint32_t height);

// Where the strips of the file being read are, and how they are coded.
struct StripPlan {
  uint32_t* offsets = nullptr;      // strip offsets
  uint32_t* byte_counts = nullptr;  // declared sizes, 0 when unknown
  uint32_t count = 0;
  uint32_t next = 0;                // the next strip to read
  long file_size = 0;
  int decode_mode = 1;              // 1 raw, 2 MH, 3 G3, 4 G4, 5 G3 2-D, 32773
  int compression = 1;              // as the file names it (for messages)
};
StripPlan& strip_plan();

// Reads the next strip of the plan into `lines` records starting at
// `first`. Returns the records filled; an error exit on bad data.
uint32_t read_strip(int file, LineRecord* first, uint32_t lines);

// Prepares the working image at the format settings' size (which the
// caller checked with check_read_size, format_checks.h) and reads the
// planned strips into it; the lines read become the image (end_page_rows).
int read_planned_strips(WorkPage& page, int file);
// The page ends after `done` of `height` lines: none is "NO IMAGE" (4014),
// else the working image keeps the lines read, fitted to the width.
void end_page_rows(WorkPage& page, uint32_t done, uint32_t height);
// A plan of one strip at offset that runs to the end of the file.
void plan_one_strip(long offset, int decode_mode);

// TIFF reader: directory, format settings and the strip plan; then the
// strips. 0, or -1 after a level-3 message.
int read_tiff(int file, int argc, char** argv);

// 1 when the file last read has pages after the one read (TIFF, DCX).
int reader_more_pages();

// Batch mode ("-D<dir>" or "-M" as the first argument): the input name of
// the current file and the output directory (null when none was given).
bool reader_batch_mode();
const char* reader_batch_input();
const char* reader_batch_output_dir();
// Ends batch mode (the batch position is kept): a read of another kind.
void reader_end_batch();
void reader_reset_for_tests();

}  // namespace qz
