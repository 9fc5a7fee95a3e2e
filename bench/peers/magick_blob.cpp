// MagickCore is opened with dlopen and RTLD_DEEPBIND: its own calls of
// ReadImage and WriteImage then reach its own functions, not the library's
// exports of the same names that this program holds.
#include "magick_blob.h"

#include <dlfcn.h>

#include <cstring>

#ifdef QZ_HAVE_MAGICKCORE
#include <magick/MagickCore.h>
#endif

namespace magick_blob {

#ifdef QZ_HAVE_MAGICKCORE
namespace {

// Loads and saves images in memory through function pointers that are looked up at run time, so
// the program also runs where the library is not installed. The first call of any function here
// builds the one shared table, and its handle doubles as the flag that the table is complete.
// Images cross the interface as untyped pointers: what load returns goes on to make_bilevel and
// save, and ends in destroy.
struct Api {
  void* handle = nullptr;
  decltype(&MagickCoreGenesis) genesis = nullptr;
  decltype(&AcquireExceptionInfo) acquire_exception = nullptr;
  decltype(&DestroyExceptionInfo) destroy_exception = nullptr;
  decltype(&AcquireImageInfo) acquire_info = nullptr;
  decltype(&DestroyImageInfo) destroy_info = nullptr;
  decltype(&BlobToImage) blob_to_image = nullptr;
  decltype(&ImageToBlob) image_to_blob = nullptr;
  decltype(&RelinquishMagickMemory) relinquish = nullptr;
  decltype(&DestroyImage) destroy_image = nullptr;
  decltype(&SetImageType) set_type = nullptr;

  Api() {
    for (const char* name : {"libMagickCore-6.Q16.so.6", "libMagickCore-6.Q16.so"}) {
      handle = dlopen(name, RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
      if (handle) break;
    }
    if (!handle) return;
    // The chain stops at the first name not found. One missing function clears the handle, so a
    // half-filled table counts the same as no library at all.
    bool ok = find(genesis, "MagickCoreGenesis") && find(acquire_exception, "AcquireExceptionInfo") &&
              find(destroy_exception, "DestroyExceptionInfo") && find(acquire_info, "AcquireImageInfo") &&
              find(destroy_info, "DestroyImageInfo") && find(blob_to_image, "BlobToImage") &&
              find(image_to_blob, "ImageToBlob") && find(relinquish, "RelinquishMagickMemory") &&
              find(destroy_image, "DestroyImage") && find(set_type, "SetImageType");
    if (!ok) {
      handle = nullptr;
      return;
    }
    // Has to run before any other function of the table is called. MagickFalse keeps it from
    // installing signal handlers in this program.
    genesis(nullptr, MagickFalse);
  }
  template <class F>
  bool find(F& f, const char* name) {
    f = reinterpret_cast<F>(dlsym(handle, name));
    return f != nullptr;
  }
};

Api& api() {
  static Api a;
  return a;
}

}  // namespace

bool available() { return api().handle != nullptr; }

void* load(const char* format, const std::vector<uint8_t>& bytes) {
  Api& m = api();
  if (!m.handle) return nullptr;
  ExceptionInfo* e = m.acquire_exception();
  ImageInfo* info = m.acquire_info();
  std::strncpy(info->magick, format, MaxTextExtent - 1);
  Image* image = m.blob_to_image(info, bytes.data(), bytes.size(), e);
  m.destroy_info(info);
  m.destroy_exception(e);
  return image;
}

// Codes the whole image, then frees the blob at once, since only its length is wanted.
size_t save(const char* format, void* image) {
  Api& m = api();
  if (!m.handle) return 0;
  auto* im = static_cast<Image*>(image);
  ExceptionInfo* e = m.acquire_exception();
  ImageInfo* info = m.acquire_info();
  std::strncpy(info->magick, format, MaxTextExtent - 1);
  // The image carries a format name too, from its loading, so both are set; the caller's image
  // stays renamed afterwards.
  std::strncpy(im->magick, format, MaxTextExtent - 1);
  size_t length = 0;
  void* blob = m.image_to_blob(info, im, &length, e);
  if (blob) {
    m.relinquish(blob);
  } else {
    length = 0;
  }
  m.destroy_info(info);
  m.destroy_exception(e);
  return length;
}

void make_bilevel(void* image) {
  if (image && api().handle) api().set_type(static_cast<Image*>(image), BilevelType);
}

void destroy(void* image) {
  if (image && api().handle) api().destroy_image(static_cast<Image*>(image));
}
#else
// Built without the headers, these give the same answers as a library that did not open.
bool available() { return false; }
void* load(const char*, const std::vector<uint8_t>&) { return nullptr; }
size_t save(const char*, void*) { return 0; }
void make_bilevel(void*) {}
void destroy(void*) {}
#endif

}  // namespace magick_blob
