// The program's one path into the processing library: an EngineImage owns
// at most one library image handle, loads an image file into it (through
// the library's own reader, or through the display library for what the
// library cannot read or what must be converted to one bit or untiled),
// runs the clean-up, centres the result on a page and saves it. Every
// operation is serialised by the object's lock and refused (-1) while
// another operation of the same object runs, including a re-entry from a
// message pumped during a library call on the same thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace qz::app {

class EngineImage {
 public:
  static constexpr int16_t kNone = -1;

  EngineImage() = default;
  // Loads `file` at once with conversion method 7000.
  EngineImage(const char* file, const char* options);
  ~EngineImage();
  EngineImage(const EngineImage&) = delete;
  EngineImage& operator=(const EngineImage&) = delete;

  // Frees the current library image (nothing while an operation runs).
  void Release();
  // Loads page and image into a new handle: the handle, or -1. `method`
  // is the display library's colour reduction (7000, 7001 or 7002).
  int16_t Load(const char* file, const char* options, int32_t method);
  // Loads a scanned page handed over as a packed device-independent bitmap
  // of `size` bytes (information header, colour table, rows): a one-bit
  // page directly, any other through the display library's conversion of
  // the bitmap as an in-memory BMP file. The handle, or -1 for a bitmap
  // that is damaged, larger than its bytes or of a kind not read.
  int16_t LoadBitmap(const uint8_t* dib, size_t size);
  // Runs Enhance on the current image with the 230-byte record.
  int16_t EnhanceImage(const void* record, const char* options);
  // Non-zero while the loaded file has further pages.
  int16_t MorePages();
  // Centres when asked, then SaveImage; one retry after the file's
  // directories are made. 0 or -1. "QZ_NOSAVE=ON" writes nothing.
  int16_t Save(const char* file, const char* options, int32_t width, int32_t height);
  // Pads (shrinking first when needed) the image to the target: W x H when
  // either is non-zero, else the option string's "CENTERING". The last
  // Enhance result, or 0 when there is nothing to do.
  int16_t CenterOnPage(const char* options, int32_t width, int32_t height);
  // Makes every missing directory of the file's path ("/" or "\"
  // separated); 1 on success, 0 on failure.
  static int MakeDirectoryPath(const char* file);

  int16_t handle() const { return handle_; }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  // How the last load read the image: "library", "untile", "convert" or
  // "bitmap" (a one-bit bitmap read directly).
  const char* via() const { return via_; }

  // Called by the display library's band output during a conversion.
  void CopyBand(int32_t dest_x, int32_t dest_y, const uint8_t* bits, int32_t stride, int32_t rows);

 private:
  // The guard: takes the lock, refuses while busy, holds busy for the
  // call's length.
  class Guard;
  int16_t Convert(uint32_t display_handle, bool untile, const char* options, int32_t method);
  int16_t CenterLocked(const char* options, int32_t width, int32_t height);
  void StatSize();
  int16_t ReadRows(const uint8_t* rows, int32_t width, int32_t height, int32_t xres, int32_t yres, int16_t flags);

  std::recursive_mutex lock_;
  bool busy_ = false;
  int16_t handle_ = kNone;
  int32_t width_ = 0, height_ = 0;
  int32_t row_bytes_ = 0;
  int32_t rows_ = 0;
  std::vector<uint8_t> row_buffer_;
  const char* via_ = "library";
  // For a page the display library drew (converted or untiled): whether
  // its file has a page after it. The library's own handle knows nothing
  // of the file then.
  bool drawn_ = false;
  bool drawn_more_ = false;
};

}  // namespace qz::app
