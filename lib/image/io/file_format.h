// The format settings of the file last read or about to be written, and
// their packing into the image record's file type and file flags words.
#pragma once

#include <cstdint>

namespace qz {

enum FileType : int {
  kFileTiff = 1, kFileLaserData = 4, kFilePixelMap = 5, kFilePcx = 6, kFileDcx = 7,
  kFileRawFax = 8, kFileBmp = 9, kFileCals = 11,
};

constexpr int kCompressionPackBits = 32773;
constexpr int kRowsPerStripFromInput = -1;

struct FormatState {
  int type = kFileTiff;
  int compression = 4;
  int fill_order = 1;       // 1: leftmost pixel in the high bit, 2: in the low bit
  int photometric = 0;      // 0: a 0 bit is white, 1: a 0 bit is black
  int turns = 0;            // quarter turns of the stored image (0-3)
  int mirror = 0;           // stored image flipped top to bottom
  int rows_per_strip = 0;   // 0 one strip, -1 as the input had it
  uint32_t width = 0;
  uint32_t height = 0;
  int x_resolution = 300;
  int y_resolution = 300;
  int byte_order = 0;       // 0 "II", 1 "MM"
  bool append = false;
  long append_position = 0;
  // The length of the file appended to before the page (its directories
  // all lie before it).
  long append_old_end = 0;
  // The first-directory word of the TIFF file appended to, as read with
  // its header when the append began (< 0: not read).
  long append_first_directory = -1;
  // (The size an image was read at, for the size options, is the image's
  // own: WorkingState::original_width / original_height.)
};

FormatState& format_state();

// The format settings, the held headers, the strip plan and the open
// outputs serve one read or write at a time. A read or write (file or
// caller memory) that a caller's hook or message callback starts while
// another runs would change them under it, so it is refused: the scope
// below is not ok() then. Scopes nest with the exports' frames and end on
// every way out.
class FileLayerUse {
 public:
  FileLayerUse();
  ~FileLayerUse();
  FileLayerUse(const FileLayerUse&) = delete;
  FileLayerUse& operator=(const FileLayerUse&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

// Splits the record's two words into the format settings (before a save).
void set_file_format(uint16_t type, uint16_t flags);
// Builds the two words from the format settings (after a read).
void get_file_format(uint16_t* type, uint16_t* flags);

// File type by the first two bytes of a file; 0 when unknown.
int detect_file_type(const uint8_t* first, int count);
const char* file_type_name(int type);

}  // namespace qz
