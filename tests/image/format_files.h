// Shared by the tests of the bitonal formats other than TIFF: saving and
// loading back through the exports, the corpus pages, and the outside tools
// (ImageMagick, libtiff's fax2tiff) that check our files.
#pragma once

#include <string>
#include <vector>

#include "kit/naive_page.h"
#include "tiff_test_files.h"

namespace qz::test {

class FormatTest : public FileTest {
 protected:
  // Saves the handle with the options, loads the file back and gives the
  // new handle (-1 with the test failed when either step fails).
  int16_t save_and_load(int16_t handle, const std::string& file, const char* options);
  // Loads the file; fails the test and gives -1 when it does not load.
  int16_t load(const std::string& file);
};

// Resolutions of the image behind a handle.
int x_resolution_of(int16_t handle);
int y_resolution_of(int16_t handle);

// The corpus pages (TIFF files) that exist, by path.
std::vector<std::string> corpus_files();

// Runs a shell command; its exit status.
int run_command(const std::string& command);
// True when the program is on the path.
bool have_program(const char* name);

// The first columns of a page (a page cut to width, or padded white).
NaivePage page_at_width(const NaivePage& page, uint32_t width);

// A little-endian field of a byte vector.
uint32_t le16_at(const std::vector<uint8_t>& bytes, size_t at);
uint32_t le32_at(const std::vector<uint8_t>& bytes, size_t at);
void put_le16_at(std::vector<uint8_t>& bytes, size_t at, uint32_t value);

}  // namespace qz::test
