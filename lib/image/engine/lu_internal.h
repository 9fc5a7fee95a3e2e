// Engine internals shared by its modules: the callback table, memory
// through the allocation slots, the registry of live objects and the two
// object records.
#pragma once

#include <cstdint>

#include "lib/image/engine/lu_engine.h"

namespace qz::fax {
class RowCoder;
}

namespace qz::lu {

constexpr uint32_t kCompressionMagic = 1123581322u;
constexpr uint32_t kImageMagic = 1123581321u;
constexpr int32_t kFirstSlot = 3600;
constexpr int32_t kSlotCount = 20;  // 3600 .. 3619

// ---- Callback table -------------------------------------------------------
LuProc global_slot(int32_t id);
void reset_slots();
template <class F>
F slot_as(LuProc p) {
  return reinterpret_cast<F>(p);
}

// ---- Memory through the allocation slots (3605-3608) -----------------------
// Allocates size zeroed bytes; returns 0 or 10003.
int32_t allocate(size_t size, LuHandle* handle);
void release(LuHandle handle);
void* lock(LuHandle handle);
void unlock(LuHandle handle);

// ---- Live objects -----------------------------------------------------------
// Handles given out and not yet destroyed, by kind: a handle that is not
// live is refused (an arbitrary word is never dereferenced).
void register_handle(LuHandle handle, uint32_t magic);
void unregister_handle(LuHandle handle);
bool is_live(LuHandle handle, uint32_t magic);
// Applies the (id, value) pairs given at creation, up to the end id, with
// set; on the first refusal destroys the new object and returns the code.
// pairs may be null.
int32_t set_creation_pairs(LuHandle handle, const int32_t* pairs, int32_t end_id,
                           int32_t (*set)(LuHandle, int32_t, int32_t),
                           int32_t (*destroy)(LuHandle));

// ---- Strings ----------------------------------------------------------------
// Replaces field (freed with std::free) by a copy of length bytes plus a
// terminating 0 and stores the length; 10007 for a null or negative
// argument, 10003 when out of memory (the field is then unchanged).
int32_t copy_bytes(char*& field, int32_t& length_field, const void* bytes, int32_t length);

// ---- Records ------------------------------------------------------------------
struct CompressionObject {
  uint32_t magic;
  int32_t kind;
  int32_t scheme;
  int32_t invert;       // 1: complement rows before coding
  int32_t lsb_first;    // 1: least significant bit first output
  int32_t photometric;  // 0 white is 0, 1 black is 0
  int32_t g4_variant;   // 3300 / 3301
  int32_t k_factor;
  int32_t min_row_bits;
  int32_t height;
  int32_t width;
  int32_t bytes_per_row;
  int32_t tile_width;
  int32_t rows_per_strip;
  int32_t x_resolution;
  int32_t y_resolution;
  int32_t left;
  int32_t top;
  int32_t byte_order;
  int32_t page_placement;
  int64_t start_offset;
  char* names[2];  // output names (22016, 22017), copies
  int32_t name_lengths[2];
  intptr_t file;
  int32_t opened;
  int64_t out_position;  // where the next byte goes
  int32_t rows_done;
  int32_t last_start_row;
  int32_t write_error;
  fax::RowCoder* coder;
  int64_t data_start;   // where the coded data begins in the output
  int64_t link_offset;  // appended TIFF page: the old last next-directory field
  int32_t text_blocks;  // kind 25106: bytes in the current data block
};

// ---- Output files (lu_headers.cpp) -----------------------------------------
// The slot for a file callback, or the platform default when it is empty
// (ids 3601-3603, 3613, 3614).
LuProc file_slot(int32_t id);
// The close used when no close callback is installed: the default POSIX
// close for files of the default open, nothing for files the caller's own
// open callback opened.
LuProc close_slot(bool caller_open);
// Exact-count write and read at an offset through the file slots: 10011,
// 10021 / 10022, 10012 / 10013.
int32_t write_exact(intptr_t file, int64_t offset, const void* data, int32_t count);
int32_t read_exact(intptr_t file, int64_t offset, void* data, int32_t count);
// The scheme allowed for an output kind (12039 otherwise).
int32_t check_kind_scheme(int32_t kind, int32_t scheme);
// After the output is open: fixes where the data starts; for an appended
// TIFF page checks the existing file and finds its last directory link.
int32_t prepare_output(CompressionObject* c);
// At destroy, after the last strip is written: the header of the kind.
int32_t write_output_header(CompressionObject* c);
// Writes value as width decimal digits of its absolute value, '0' padded;
// width '*' when it has more digits.
void put_decimal(char* out, int width, int64_t value);

// Decoded rows kept with an image between draws (CACHE budget, at most
// kCacheBlocks blocks through slots 3615-3618), and what they were decoded
// from: a draw whose image differs in any of these decodes again.
constexpr int32_t kCacheBlocks = 50;
struct RowCacheKey {
  int64_t file_offset;
  int32_t width, height, mode, image_colour, state_colour, bit_order, name_serial;
  bool operator==(const RowCacheKey&) const = default;
};
struct RowCache {
  LuHandle blocks[kCacheBlocks];
  uint32_t block_words[kCacheBlocks];  // 32-bit words used in each block
  int32_t block_count;
  int64_t bytes;
  RowCacheKey key;
};

struct ImageObject {
  uint32_t magic;
  uint32_t checksum;
  uint32_t debug_word;
  int32_t kind;
  char* name;  // image file name (2002), copy
  int32_t name_length;
  char* second_string;  // 2008
  int32_t second_length;
  uint8_t* colour_table;  // 2108
  int32_t colour_entries;
  uint8_t* kind_block;  // kind 3502
  int64_t file_offset;
  int32_t width;
  int32_t height;
  int32_t x_resolution;
  int32_t y_resolution;
  int32_t mode;
  int32_t image_colour;
  int32_t state_colour;
  int32_t bit_order;
  int32_t window_width;
  int32_t window_height;
  int32_t window_x_resolution;
  int32_t window_y_resolution;
  int32_t window_colour;
  int32_t draw_runs;
  int32_t cache;
  int32_t scale_divisor;
  int32_t scale_multiplier;
  intptr_t file;
  int32_t file_open;
  LuProc callbacks[kSlotCount];
  uint8_t callback_state[kSlotCount];  // 0 global slot, 1 own, 2 none
  // Display path.
  int32_t orientation;         // 2019
  int32_t window_orientation;  // 2204
  int32_t window_format;       // 2101
  int32_t gray_bits;           // 2106
  int32_t window_planes;       // 2107
  int32_t window_left;         // 2109
  int32_t window_top;          // 2110
  int32_t scale_mode;          // 2208
  int32_t bitonal_mode;        // 2209
  int32_t name_serial;         // counts name changes (the cache key)
  LuShape* shapes;             // std::malloc'd
  int32_t shape_count;
  RowCache row_cache;
};

// ---- Decoding (lu_draw.cpp) ---------------------------------------------------
// Receives the decoded rows of an image in order (transitions ascending,
// positions below the width).
class RowSink {
 public:
  virtual ~RowSink() = default;
  virtual int32_t row(const uint32_t* t, uint32_t n) = 0;
  // Called before a decoding failure is reported, with the rows so far.
  virtual int32_t before_failure() { return 0; }
};
// Opens the image's file when needed and decodes every row into sink
// (rows after the end of the page are not given); the image colour is
// applied. Returns 0 or the first code.
int32_t decode_image(ImageObject& im, RowSink& sink);
// The display path (lu_render.cpp), for a locked image with run output off.
int32_t draw_display(LuHandle handle, ImageObject& im, void* device, int32_t x, int32_t y,
                     int32_t width, int32_t height);
// Frees an image's cached rows (at destroy, budget lowered, image changed).
void drop_row_cache(LuHandle handle, ImageObject& im);

// Locks a live handle of a record's kind and checks the record's magic
// word; null, with nothing left locked, when the handle is not one.
template <class Record>
Record* lock_live(LuHandle handle, uint32_t magic) {
  if (!handle || !is_live(handle, magic)) return nullptr;
  auto* record = static_cast<Record*>(lock(handle));
  if (record && record->magic != magic) {
    unlock(handle);
    return nullptr;
  }
  return record;
}

uint32_t image_checksum(const ImageObject& image);
// Window and image sizes and resolutions of at least 1 (11080-11083, 11002,
// 11003), as drawing and scaling need them.
int32_t check_geometry(const ImageObject& image);
// The slot an image uses for id: its own, none, or the global one.
LuProc image_slot(const ImageObject& image, int32_t id);

}  // namespace qz::lu
