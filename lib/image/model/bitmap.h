// Run-coded image model: line records, bitmap headers and image records.
//
// A row is stored as alternating white/black run lengths in bytes, the first
// run white (0 when the row starts black). A run of length L is L/255 bytes of
// 255 followed by L%255; a 0 byte that begins any run but the first ends the
// row, and producers write two zero bytes after the last run.
#pragma once

#include <cstdint>

namespace qz {

constexpr uint8_t kWhite = 1;
constexpr uint8_t kBlack = 2;
// The largest page: width and height are reported as signed 16-bit values
// at the interface (ImageStat, the file headers). Every operation that
// makes or grows a page refuses a larger one before allocating anything.
constexpr int32_t kMaxPageSide = 32767;
constexpr int32_t kMaxImageWidth = kMaxPageSide;
inline bool page_size_fits(int64_t width, int64_t height) {
  return width >= 0 && height >= 0 && width <= kMaxPageSide && height <= kMaxPageSide;
}

// One image row and the cursor that walks its runs.
struct LineRecord {
  uint8_t* runs = nullptr;  // run bytes, owned by the image; null = empty row
  uint32_t pos = 0;         // pixel position just past the current run
  uint32_t len = 0;         // length of the current run
  uint32_t at_end = 0;      // 1 once the terminator has been met
  uint8_t colour = 0;       // colour of the current run (kWhite / kBlack)
  uint8_t* cur = nullptr;   // last byte of the current run inside runs
};

struct BitmapHeader {
  uint32_t height = 0;           // number of rows
  uint32_t width = 0;            // pixels per row
  LineRecord* lines = nullptr;   // height line records, one block
  // Part of the header layout; always 1 here: a transposition always
  // rebuilds, it never takes the spare header for the transpose.
  uint32_t transpose_stale = 1;
};

struct TrackList;  // transform tracks of an image (tracking module)
struct BlackObject;  // one object record (lib/objects/black_objects.h)

// The black objects kept with an image: the object list (entry 0 the
// placeholder), the tall-object list (indexes into the object list), the
// counter of group numbers given out, and whether the objects were found
// with diagonal connectivity. The blocks carry the keep id; free_image
// frees them with the image (free_image_objects).
struct ImageObjects {
  BlackObject* list = nullptr;
  int32_t count = 0;
  int32_t capacity = 0;
  int32_t* tall = nullptr;
  int32_t tall_count = 0;
  int32_t tall_capacity = 0;
  uint32_t group_counter = 0;
  bool diagonal = false;
};

// One image behind a handle.
struct ImageRecord {
  uint8_t rows_borrowed = 0;
  char* owned_file_name = nullptr;
  uint16_t x_resolution = 0;
  uint16_t y_resolution = 0;
  uint16_t more_pages = 0;
  uint16_t file_type = 0;
  uint16_t file_flags = 0;
  BitmapHeader* bitmap = nullptr;
  // Black-object state of the image (object list and its companions).
  ImageObjects object_state;
  // Transform tracking: count, list, geometry at start, on flag.
  int32_t track_count = 0;
  TrackList* tracks = nullptr;
  uint32_t track_height = 0;
  uint32_t track_width = 0;
  uint32_t track_x_resolution = 0;
  uint32_t track_y_resolution = 0;
  uint32_t tracking_on = 0;
  // File reader state carried through check-out and check-in: the size
  // the image was read at (WorkingState) and the held header.
  uint32_t original_width = 0;
  uint32_t original_height = 0;
  void** reader_slot = nullptr;
  void* reader_block = nullptr;
};

}  // namespace qz
