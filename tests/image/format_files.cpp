/*
 * Helpers that the format tests share: saving and loading through the exports, looking at image
 * records, running outside programs and handling raw bytes. The save half checks that no work
 * blocks are left, then passes the file to the load half, which reports its own failure. Callers
 * get a negative handle on failure and test for it.
 */
#include "format_files.h"

#include <cstdlib>
#include <filesystem>

#include "kit/handle_pages.h"
#include "lib/image/io/image_table.h"
#include "qz40m32.h"

namespace qz::test {

int16_t FormatTest::save_and_load(int16_t handle, const std::string& file, const char* options) {
  if (SaveImage(handle, file.c_str(), options) != 0) {
    ADD_FAILURE() << "saving " << file << " with " << (options ? options : "") << ": " << TbError() << shown;
    return -1;
  }
  EXPECT_EQ(work_blocks(), 0u) << options;
  return load(file);
}

int16_t FormatTest::load(const std::string& file) {
  int16_t back = TbLoadImage(file.c_str(), nullptr);
  if (back < 0) ADD_FAILURE() << "loading " << file << ": " << TbError() << shown;
  return back;
}

int x_resolution_of(int16_t handle) { return image_slot(handle)->x_resolution; }
int y_resolution_of(int16_t handle) { return image_slot(handle)->y_resolution; }

std::vector<std::string> corpus_files() {
  std::vector<std::string> files;
  std::error_code error;
  // With the error argument a missing directory gives an empty list, not an exception.
  for (const auto& entry : std::filesystem::directory_iterator(QZ_CORPUS_DIR, error)) {
    if (entry.path().extension() == ".tif") files.push_back(entry.path().string());
  }
  // Directory order is unspecified; sorting keeps runs alike.
  std::sort(files.begin(), files.end());
  return files;
}

int run_command(const std::string& command) {
  int status = std::system(command.c_str());
  // A command ended by a signal gives -1, which is no exit status.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool have_program(const char* name) {
  return run_command(std::string("command -v ") + name + " >/dev/null 2>&1") == 0;
}

NaivePage page_at_width(const NaivePage& page, uint32_t width) {
  NaivePage out(width, page.height());
  for (uint32_t y = 0; y < page.height(); ++y) {
    for (uint32_t x = 0; x < width && x < page.width(); ++x) out.set(x, y, page.get(x, y));
  }
  return out;
}

// With bytes 2C 01 this gives 300; at() throws past the end.
uint32_t le16_at(const std::vector<uint8_t>& b, size_t at) { return b.at(at) | (b.at(at + 1) << 8); }
uint32_t le32_at(const std::vector<uint8_t>& b, size_t at) {
  return le16_at(b, at) | (le16_at(b, at + 2) << 16);
}
void put_le16_at(std::vector<uint8_t>& b, size_t at, uint32_t value) {
  b.at(at) = static_cast<uint8_t>(value);
  b.at(at + 1) = static_cast<uint8_t>(value >> 8);
}

}  // namespace qz::test
