// Image objects: the default record, parameters, strings, per-image
// callbacks and the record checksum.
#include <cstdlib>
#include <cstring>

#include "lib/image/engine/lu_image_lock.h"
#include "lib/image/engine/lu_internal.h"

namespace qz {
namespace {

using lu::ImageObject;

constexpr int32_t kMaxImageSize = 100000;
constexpr int32_t kMaxWindowSize = 1000000;

// The template that every new image is copied from. LuSet with handle 0 changes it, which affects
// images created later but not those that already exist.
ImageObject g_default{};
bool g_default_ready = false;

// Fills the template on first use and again after lu_reset_for_tests clears the flag. Starting
// from an empty ImageObject discards earlier settings before the non-zero defaults go in.
ImageObject& default_record() {
  if (!g_default_ready) {
    g_default = ImageObject{};
    g_default.magic = lu::kImageMagic;
    g_default.kind = kImageKindFile;
    g_default.mode = kSchemeG4;
    g_default.image_colour = 3100;
    g_default.state_colour = 3100;
    g_default.bit_order = 3201;
    g_default.window_colour = 3103;
    g_default.draw_runs = 6001;
    g_default.cache = 1000000;
    g_default.scale_divisor = 1;
    g_default.scale_multiplier = 1;
    g_default.orientation = kOrientNormal;
    g_default.window_orientation = kOrientNormal;
    g_default.window_format = 1;
    g_default.gray_bits = 8;
    g_default.window_planes = 1;
    g_default.scale_mode = 5001;
    g_default.bitonal_mode = 5400;
    g_default_ready = true;
  }
  return g_default;
}

int32_t set_colour(int32_t& field, int32_t value) {
  if (value == 3100 || value == 3102) {
    field = value;
  } else if (value == 3101) {
    // 3101 inverts the current colour rather than naming one: 3102 becomes 3100, and anything else
    // becomes 3102.
    field = field == 3102 ? 3100 : 3102;
  } else {
    return kLuBadColor;
  }
  return kLuOk;
}

// The accepted range is 1 to high inclusive. A refused value leaves the field as it was, so a
// failed call does not disturb an earlier setting.
int32_t in_range(int32_t& field, int32_t value, int32_t high, int32_t error) {
  if (value < 1 || value > high) return error;
  field = value;
  return kLuOk;
}

// Serves both live images and the default record, so it touches plain fields only and leaves the
// checksum to LockedImage.
int32_t set_parameter(ImageObject& im, int32_t id, int32_t value) {
  switch (id) {
    case kIpImageWidth: return in_range(im.width, value, kMaxImageSize, kLuBadImageSize);
    case kIpImageHeight: return in_range(im.height, value, kMaxImageSize, kLuBadImageSize);
    case kIpImageXRes: return in_range(im.x_resolution, value, kMaxImageSize, kLuBadImageRes);
    case kIpImageYRes: return in_range(im.y_resolution, value, kMaxImageSize, kLuBadImageRes);
    case kIpImageMode:
      im.mode = value;
      return kLuOk;
    case kIpImageDebug:
      if (value == 5301) {
        // With this word set, LockedImage skips its checksum comparison. The checksum is still
        // refreshed at each unlock, so the comparison can be switched on again later.
        im.debug_word = lu::kImageMagic;
      } else if (value == 5300) {
        im.debug_word = 0;
      } else {
        return kLuBadDebugValue;
      }
      return kLuOk;
    case kIpDrawRuns:
      if (value != 6000 && value != 6001) return kLuBadDrawRuns;
      im.draw_runs = value;
      return kLuOk;
    case kIpFileOffset:
      // The value is read as unsigned to reach offsets up to 4 GB: -1 becomes 4294967295, not a
      // negative offset.
      im.file_offset = int64_t(uint32_t(value));
      return kLuOk;
    case kIpWindowWidth: return in_range(im.window_width, value, kMaxWindowSize, kLuBadWindowSize);
    case kIpWindowHeight: return in_range(im.window_height, value, kMaxWindowSize, kLuBadWindowSize);
    case kIpWindowXRes: return in_range(im.window_x_resolution, value, kMaxImageSize, kLuBadWindowRes);
    case kIpWindowYRes: return in_range(im.window_y_resolution, value, kMaxImageSize, kLuBadWindowRes);
    case kIpImageColor: return set_colour(im.image_colour, value);
    case kIpStateColor: return set_colour(im.state_colour, value);
    case kIpWindowColor:
      if (value != 3103 && value != 3104) return kLuBadColor;
      im.window_colour = value;
      return kLuOk;
    case kIpBitLsbFirst:
      if (value != 3200 && value != 3201) return kLuBadBitOrder;
      im.bit_order = value;
      return kLuOk;
    case kIpCache:
      im.cache = value;
      return kLuOk;
    case kIpOrientation:
    case kIpWindowOrientation:
      if (value < kOrientNormal || value > kOrientTranspose) return kLuBadOrientation;
      (id == kIpOrientation ? im.orientation : im.window_orientation) = value;
      return kLuOk;
    case kIpWindowFormat:
      if (value != 1 && value != 8 && value != 16 && value != 24 && value != 32) return kLuBadWindowFormat;
      im.window_format = value;
      return kLuOk;
    case kIpGrayBits:
      if (value != 1 && value != 2 && value != 4 && value != 8) return kLuBadGrayBits;
      im.gray_bits = value;
      return kLuOk;
    case kIpWindowPlanes:
      if (value != 1) return kLuBadWindowFormat;
      im.window_planes = value;
      return kLuOk;
    case kIpWindowLeft:
      im.window_left = value;
      return kLuOk;
    case kIpWindowTop:
      im.window_top = value;
      return kLuOk;
    case kIpScaleMode:
      if (value != 5000 && value != 5001) return kLuBadScaleMode;
      im.scale_mode = value;
      return kLuOk;
    case kIpBitonalMode:
      if (value < 5400 || value > 5402) return kLuBadBitonalMode;
      im.bitonal_mode = value;
      return kLuOk;
    default:
      return kLuUnknownImageParm;
  }
}

// Does nothing if no file is open, so it may be called repeatedly. The flag is cleared even when
// there is no close callback or the callback fails.
void close_file(ImageObject& im) {
  if (!im.file_open) return;
  if (LuProc p = lu::image_slot(im, kCbFileClose)) lu::slot_as<LuFileCloseFn>(p)(im.file);
  im.file_open = 0;
}

// Decides which callback ids an image may override. LuSetImageCallback relies on it before using
// the id as an array index.
bool per_image_slot(int32_t id) {
  return (id >= kCbBitblt && id <= kCbFill) || (id >= 3609 && id <= kCbFileSize) || id == kCbDrawRuns;
}

}  // namespace

namespace lu {

uint32_t image_checksum(const ImageObject& image) {
  unsigned char bytes[sizeof(ImageObject)];
  std::memcpy(bytes, &image, sizeof bytes);
  // The stored checksum is zeroed in the copy, so the sum does not depend on its own earlier
  // value.
  std::memset(bytes + offsetof(ImageObject, checksum), 0, sizeof image.checksum);
  uint32_t sum = 0;
  // The shift varies with the position, from 0 to 12 and then over again, so swapping two
  // different neighbouring bytes changes the sum. Byte 14, for example, is shifted by 1. Unsigned
  // overflow simply wraps.
  for (size_t i = 0; i < sizeof bytes; ++i) sum += uint32_t(bytes[i]) << (i % 13);
  return sum;
}

LuProc image_slot(const ImageObject& image, int32_t id) {
  int index = id - kFirstSlot;
  if (index < 0 || index >= kSlotCount) return nullptr;
  // State 1 selects the image's own function and state 2 means deliberately none; any other state
  // falls through to the global choice.
  switch (image.callback_state[index]) {
    case 1: return image.callbacks[index];
    case 2: return nullptr;
    default:
      // file_slot knows only about a global open callback. If this image has its own open and
      // nobody supplied a close, the file value belongs to the caller and the default close must
      // not get it.
      if (id == kCbFileClose && !global_slot(id) &&
          image.callback_state[kCbFileOpen - kFirstSlot] == 1) {
        return close_slot(true);
      }
      return file_slot(id);  // the global slot, or the default file access
  }
}

// Window values are tested before image values, and the first one missing decides the error code.
int32_t check_geometry(const ImageObject& im) {
  if (im.window_width < 1) return kLuNoWindowWidth;
  if (im.window_height < 1) return kLuNoWindowHeight;
  if (im.window_x_resolution < 1) return kLuNoWindowXRes;
  if (im.window_y_resolution < 1) return kLuNoWindowYRes;
  if (im.width < 1 || im.height < 1) return kLuBadImageSize;
  if (im.x_resolution < 1 || im.y_resolution < 1) return kLuBadImageRes;
  return kLuOk;
}

// Locks the image for the lifetime of the object. On failure image_ is not set and the reason is
// in error(), so callers must test get() before using the image.
LockedImage::LockedImage(LuHandle handle) : handle_(handle) {
  auto* im = lock_live<ImageObject>(handle, kImageMagic);
  if (!im) {
    error_ = kLuBadImageHandle;
    return;
  }
  if (im->debug_word != kImageMagic && image_checksum(*im) != im->checksum) {
    // The destructor does nothing when image_ is unset, so the lock has to be given back here.
    unlock(handle);
    error_ = kLuChecksum;
    return;
  }
  image_ = im;
}

LockedImage::~LockedImage() {
  if (!image_) return;
  // The checksum must be renewed after the last change and before the unlock; otherwise the next
  // LockedImage would refuse the image with kLuChecksum.
  image_->checksum = image_checksum(*image_);
  unlock(handle_);
}

}  // namespace lu

int32_t LuCreateImage(int32_t kind, int32_t count_a, int32_t count_b, LuHandle* handle,
                      const int32_t* pairs) {
  if (!handle) return kLuNullPointer;
  *handle = 0;
  if (kind < 3500 || kind > 3503) return kLuBadImageKind;
  uint8_t* block = nullptr;
  if (kind == 3502) {
    // The product is formed in 64 bits and limited to 2^26, so the allocation below stays near 512
    // MB. The 4 extra bytes leave room for the first word even when a count is 0.
    if (count_a < 0 || count_b < 0 || int64_t(count_a) * count_b > (int64_t(1) << 26)) {
      return kLuNoMemory;
    }
    block = static_cast<uint8_t*>(std::calloc(1, size_t(count_a) * size_t(count_b) * 8 + 4));
    if (!block) return kLuNoMemory;
    block[0] = 1;  // first word 1 (little-endian)
  }
  LuHandle h = 0;
  if (int32_t e = lu::allocate(sizeof(ImageObject), &h)) {
    // Until the record holds the pointer, the block belongs to this function and must be freed on
    // each early return.
    std::free(block);
    return e;
  }
  auto* im = static_cast<ImageObject*>(lu::lock(h));
  if (!im) {
    std::free(block);
    lu::release(h);
    return kLuNoMemory;
  }
  std::memcpy(static_cast<void*>(im), &default_record(), sizeof(ImageObject));
  im->shapes = nullptr;  // the default record holds none of these
  im->shape_count = 0;
  im->row_cache = lu::RowCache{};
  im->kind = kind;
  im->kind_block = block;
  // The checksum has to be in place before the pairs are applied below, because LuSet opens the
  // image through LockedImage, which compares it.
  im->checksum = lu::image_checksum(*im);
  lu::unlock(h);
  lu::register_handle(h, lu::kImageMagic);
  // On failure the caller's handle stays 0, as it is stored only after the pairs have been
  // accepted.
  if (int32_t e = lu::set_creation_pairs(h, pairs, 2999, LuSet, LuDestroy)) return e;
  *handle = h;
  return kLuOk;
}

int32_t LuSet(LuHandle handle, int32_t id, int32_t value) {
  // Handle 0 addresses the default record, which is not a locked object and has no checksum to
  // maintain.
  if (handle == 0) return set_parameter(default_record(), id, value);
  lu::LockedImage im(handle);
  if (!im.get()) return im.error();
  int32_t e = set_parameter(*im.get(), id, value);
  // A lower budget drops what no longer fits it.
  if (!e && id == kIpCache && im->row_cache.bytes > value) lu::drop_row_cache(handle, *im.get());
  return e;
}

int32_t LuSetImageString(LuHandle handle, int32_t id, const void* bytes, int32_t length) {
  if (id == 0) return kLuUnsupported;
  lu::LockedImage im(handle);
  if (!im.get()) return im.error();
  switch (id) {
    case kIsImageName:
      // An open file belongs to the old name, so it is closed before the name changes. The serial
      // goes up even if copying the new name then fails.
      close_file(*im.get());
      ++im->name_serial;
      return lu::copy_bytes(im->name, im->name_length, bytes, length);
    case kIsSecondString:
      return lu::copy_bytes(im->second_string, im->second_length, bytes, length);
    case kIsColorTable: {
      // An entry takes four bytes, so with the two-colour limit below only lengths 4 and 8 are
      // accepted.
      if (length <= 0 || length % 4 != 0) return kLuBadColorTable;
      if (length / 4 > 2) return kLuColorTableDepth;  // a bitonal image has two colours
      char* table = reinterpret_cast<char*>(im->colour_table);
      int32_t stored = 0;
      int32_t e = lu::copy_bytes(table, stored, bytes, length);
      im->colour_table = reinterpret_cast<uint8_t*>(table);
      // The entry count follows the table only after a successful copy.
      if (!e) im->colour_entries = length / 4;
      return e;
    }
    default:
      return kLuUnknownImageParm;
  }
}

int32_t LuSetScaling(LuHandle handle, int32_t divisor, int32_t multiplier) {
  lu::LockedImage im(handle);
  if (!im.get()) return im.error();
  if (divisor < 1 || divisor > 32768) return kLuBadScaleDivisor;
  if (multiplier < 1 || multiplier > 32768) return kLuBadScaleMultiplier;
  // Scaling can be set only once the window and image sizes and resolutions are known. A failed
  // check leaves both old factors in place.
  if (int32_t e = lu::check_geometry(*im.get())) return e;
  im->scale_divisor = divisor;
  im->scale_multiplier = multiplier;
  return kLuOk;
}

int32_t LuSetImageCallback(LuHandle handle, int32_t id, LuProc function) {
  if (!handle) return kLuBadImageHandle;
  if (!per_image_slot(id)) return kLuUnknownCallback;
  if (!function) return kLuNullPointer;
  lu::LockedImage im(handle);
  if (!im.get()) return im.error();
  im->callbacks[id - lu::kFirstSlot] = function;
  // State 1 makes image_slot prefer this function over the global one.
  im->callback_state[id - lu::kFirstSlot] = 1;
  return kLuOk;
}

int32_t LuDestroy(LuHandle handle) {
  // Uses lock_live directly instead of LockedImage, so an image whose checksum no longer matches
  // can still be destroyed.
  auto* im = lu::lock_live<ImageObject>(handle, lu::kImageMagic);
  if (!im) return kLuBadImageHandle;
  // The file is closed first, while the record with its callbacks is still intact.
  close_file(*im);
  lu::drop_row_cache(handle, *im);
  std::free(im->shapes);
  std::free(im->name);
  std::free(im->second_string);
  std::free(im->colour_table);
  std::free(im->kind_block);
  im->magic = 0;
  lu::unlock(handle);
  lu::unregister_handle(handle);
  lu::release(handle);
  return kLuOk;
}

int32_t lu_add_shape(LuHandle handle, const LuShape* shape) {
  if (!shape) return kLuNullPointer;
  if (shape->kind < kShapeRectangle || shape->kind > kShapeRegion) return kLuUnsupported;
  if (shape->kind == kShapeRegion && (shape->rect_count < 1 || shape->rect_count > kShapeMaxRects)) {
    return kLuUnsupported;
  }
  lu::LockedImage im(handle);
  if (!im.get()) return im.error();
  if (im->shape_count >= 100000) return kLuNoMemory;
  // The result goes into a separate pointer, because a failed realloc leaves the old array valid
  // and the image must keep it.
  void* grown = std::realloc(im->shapes, sizeof(LuShape) * size_t(im->shape_count + 1));
  if (!grown) return kLuNoMemory;
  im->shapes = static_cast<LuShape*>(grown);
  // The shape is copied by value and the count grows only after the array has room for it.
  im->shapes[im->shape_count++] = *shape;
  return kLuOk;
}

int32_t lu_clear_shapes(LuHandle handle) {
  lu::LockedImage im(handle);
  if (!im.get()) return im.error();
  std::free(im->shapes);
  im->shapes = nullptr;
  im->shape_count = 0;
  return kLuOk;
}

void lu_reset_for_tests() {
  lu::reset_slots();
  // Clearing the flag is enough: the next use of default_record rebuilds the template.
  g_default_ready = false;
}

}  // namespace qz
