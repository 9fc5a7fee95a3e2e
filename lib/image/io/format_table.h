// The file formats of the library, one row each: how a file is recognised
// by its first bytes, how a page is read and written, which flag letters of
// a save choose the format, how a saved page joins an existing file, and
// the global that keeps the format's header between calls. The reader, the
// save driver, the type names and the held headers look a format up here;
// a new format is its format_<name> file and one row of format_table.cpp.
#pragma once

#include <cstdint>
#include <span>

#include "lib/image/model/bitmap.h"
#include "lib/image/model/work_page.h"

namespace qz {

// A read of one page: what the format's read is handed, and what it tells
// the reader besides the page.
struct FormatRead {
  WorkPage& page;
  int file;  // open at offset 0; the reader closes it
  int argc;  // the read's arguments (the TIFF reader's page options)
  char** argv;
  int& more_pages;  // set to 1 when the file has pages after the one read
};

// How a saved page joins a file that is already there when the save appends.
enum class AppendKind {
  kOnePage,    // refused: the format holds one page
  kTiffChain,  // a directory added to the file's chain
  kDcxTable,   // a page added to the file's page table
};

struct FileFormatOps {
  int type = 0;              // FileType: the image record's file type word
  const char* name = "";     // in messages
  const char* letters = "";  // the save's flag letters that choose the format
  // True when the file's first bytes (count of them, at least one) are
  // this format's. Tried in the table's order.
  bool (*detect)(const uint8_t* first, int count) = nullptr;
  // Reads one page into the working image (format settings, held header,
  // rows): 0, -1 after a message, or an error exit.
  int (*read)(FormatRead& read) = nullptr;
  // Refuses what the format cannot carry before the output opens (an error
  // exit); null when it takes every setting.
  void (*check_save)() = nullptr;
  // Writes the image at the output's position; write errors through the
  // error exit.
  void (*write)(BitmapHeader* image, int file) = nullptr;
  AppendKind append = AppendKind::kOnePage;
  // A flag letter of the format beyond choosing it (null when none does more).
  void (*letter)(char letter) = nullptr;
  // The global of the header kept between calls (null when the format keeps
  // none), and how a block of it is freed and given an owner (null: as a
  // plain memory block).
  void** (*held_header)() = nullptr;
  void (*free_header)(void* block) = nullptr;
  void (*own_header)(void* block, int32_t owner) = nullptr;
};

// Every format, in the order detection tries them.
std::span<const FileFormatOps> file_formats();
// The row of a file type, or null.
const FileFormatOps* file_format_of(int type);
// The row a save's flag letter chooses, or null.
const FileFormatOps* file_format_of_letter(char letter);

}  // namespace qz
