// The engine frame shared by every display operation: the per-call context
// with its replaceable memory and file services, handle memory, the image
// record behind an image handle, parameters by number, reference-counted
// blocks, the file layer and sign-safe scaling.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "display/engine/codes.h"

namespace qzd {

using Handle = uint32_t;  // 0 is no handle
constexpr uint32_t kIntegrity = 0x42F87D89;

// ---------------------------------------------------------------- services
// A service slot holds a function of one of the signatures below; the slot
// number says which. Standard forms take plain arguments; extended forms take
// one block whose first field is the block's size in bytes.
using ServiceFn = void (*)();

using AllocFn = int (*)(uint32_t size, Handle* out);
using HandleFn = int (*)(Handle h);  // free, unlock
using LockFn = int (*)(Handle h, void** out);
using Alloc2Fn = int (*)(Handle owner, uint32_t size, Handle* out);
using Handle2Fn = int (*)(Handle owner, Handle h);
using Lock2Fn = int (*)(Handle owner, Handle h, void** out);
using ReadFn = int (*)(void* file, int64_t offset, void* buffer, uint32_t length, uint32_t* got);
using OpenFn = int (*)(const char* name, int mode, void** file);
using CloseFn = int (*)(void* file);
using SizeFn = int (*)(void* file, int64_t* size);
using PageFn = int (*)(Handle image, int32_t group, int32_t page);

struct ExtAlloc { uint32_t length; uint32_t size; Handle* out; };
struct ExtHandle { uint32_t length; Handle h; };
struct ExtLock { uint32_t length; Handle h; void** out; };
struct ExtAlloc2 { uint32_t length; Handle owner; uint32_t size; Handle* out; };
struct ExtHandle2 { uint32_t length; Handle owner; Handle h; };
struct ExtLock2 { uint32_t length; Handle owner; Handle h; void** out; };
struct ExtRead { uint32_t length; void* file; int64_t offset; void* buffer; uint32_t count; uint32_t* got; };
struct ExtOpen { uint32_t length; const char* name; int mode; void** file; };
struct ExtClose { uint32_t length; void* file; };
struct ExtSize { uint32_t length; void* file; int64_t* size; };
struct ExtPage { uint32_t length; Handle image; int32_t group; int32_t page; };
using ExtFn = int (*)(void* block);

// Service numbers: pairs of standard then extended form. The memory sets
// live in the process-wide template only; the others can also be set on an
// image record.
enum ServiceNumber : int {
  kSvcRowOutput = 3600,
  kSvcRead = 3602,
  kSvcOpen = 3604,
  kSvcClose = 3606,
  kSvcNotify1 = 3608,
  kSvcAlloc = 3610,
  kSvcFree = 3612,
  kSvcLock = 3614,
  kSvcUnlock = 3616,
  kSvcNotify2 = 3618,
  kSvcNotify3 = 3620,
  kSvcNotify4 = 3622,
  kSvcSize = 3624,
  kSvcAlloc2 = 3626,
  kSvcFree2 = 3628,
  kSvcLock2 = 3630,
  kSvcUnlock2 = 3632,
  kSvcPage = 3634,
  kSvcProgress = 3636,  // one form only
};
constexpr int kServiceFirst = 3600;
constexpr int kServicePairs = 19;  // 3600..3637 / 2

struct ServicePair {
  ServiceFn standard;
  ServiceFn extended;
};

// The per-call context: a copy of the process-wide template made at entry,
// with the image's own service overrides applied when its record is locked.
struct Context {
  uint32_t integrity;
  ServicePair slots[kServicePairs];
};

// Installs a service in the process-wide template: 10001 for a number outside
// 3600..3636, 10007 for a null function, 11094 when the other form of the
// pair is set.
int set_default_service(int number, ServiceFn fn);
// Clears a template slot by number (10001 outside 3600..3636).
int clear_default_service(int number);

// Starts a call: the one-time initialisation and a fresh copy of the
// template.
Context begin_call();

// ---------------------------------------------------------------- memory
// Handle memory through the context's first memory set (10003 when the
// allocation fails or cannot be asked for, the size above 32 bits).
int mem_alloc(Context& cx, uint64_t size, Handle* out);
int mem_free(Context& cx, Handle h);
int mem_lock(Context& cx, Handle h, void** out);
int mem_unlock(Context& cx, Handle h);
// The second memory set, for blocks owned by one image; falls back to the
// first set when its slots are empty.
int mem_alloc2(Context& cx, Handle owner, uint64_t size, Handle* out);
int mem_free2(Context& cx, Handle owner, Handle h);
int mem_lock2(Context& cx, Handle owner, Handle h, void** out);
int mem_unlock2(Context& cx, Handle owner, Handle h);

// Blocks handed out by the library's own memory service that are still held
// (for leak checks).
size_t live_blocks();

// Reference-counted blocks: the first 32-bit word is the count. `second`
// picks the second memory set with `owner` as its owner.
int ref_add(Context& cx, Handle owner, Handle block, bool second);
// Decrements; at 0 frees the block; below 0 gives 10023.
int ref_release(Context& cx, Handle owner, Handle block, bool second);

// Copies with memmove semantics at every size; fills a byte value.
void copy_bytes(void* to, const void* from, size_t n);
void fill_bytes(void* to, int value, size_t n);

// ---------------------------------------------------------------- image record
constexpr int kCacheEntries = 50;
constexpr int32_t kCacheEmptyLine = 10000001;
constexpr uint32_t kTileHeaderBytes = 64;
constexpr uint32_t kTileEntryBytes = 8;

struct CacheEntry {
  int32_t line;
  Handle handle;
  uint8_t held;
};

struct ServiceOverride {
  ServiceFn standard;
  ServiceFn extended;
  uint8_t state;  // 0 keep the context's, 1 use the image's, 2 use none
};

// Parameter values are kept by number in one array; these are the ranges of
// numbers it covers.
constexpr int kParamSlots = 230;
int param_slot(int number);  // -1 when the number has no slot

struct ImageRecord {
  uint32_t integrity;
  uint32_t checksum;
  ServiceOverride overrides[kServicePairs];
  Handle name;
  uint32_t name_length;
  uint8_t name_present;
  Handle second_text;
  uint32_t second_length;
  uint8_t second_present;
  void* file;
  uint8_t file_open;
  int32_t type;
  int32_t values[kParamSlots];  // by param_slot(number)
  Handle tile_table;
  uint8_t tile_table_present;
  Handle palette;  // 4-byte entries, count in parameter 2047
  uint8_t identity_map[256];
  Handle window_palette;
  Handle window_lookup;  // 64 KiB, made once with the window palette
  int32_t window_extra_format;  // 6108 or 6109 when given
  CacheEntry cache[kCacheEntries];
  Handle line_cache_table;
  uint32_t cache_bytes;
  uint32_t checksum_switch;  // kIntegrity when the checksum is not kept
  Handle own;
  // Current page decoding state of the readers.
  int32_t page_state[5];
  int32_t group;
  int32_t page;
  // Multipage files: the page table (word 0 the offsets known, from word 16
  // on the offset of each page) and the file's byte order.
  Handle page_table;
  // A reader's index into the coded data of the current page (the JPEG
  // reader's MCU-row index), from the image's memory set; freed with it.
  Handle reader_index;
  uint8_t big_endian;
  uint8_t run_cache_complete;  // the run cache holds every line
};

int32_t get_value(const ImageRecord& r, int number);
void put_value(ImageRecord& r, int number, int32_t value);

// The checksum of a record (the checksum word counted as 0).
uint32_t record_checksum(const ImageRecord& r);

// Locks an image: 11009 for a null or stale handle or a record without the
// integrity word, 11058 when the kept checksum does not match. Applies the
// image's service overrides to `cx`.
int lock_image(Context& cx, Handle h, ImageRecord** out);
// Unlocks: closes the file when the file state asks for it and rewrites the
// checksum when it is kept.
int unlock_image(Context& cx, Handle h, ImageRecord* r);

// Holds an image locked for the length of a scope.
class ImageLock {
 public:
  ImageLock(Context& cx, Handle h) : cx_(cx), h_(h) { code_ = lock_image(cx, h, &r_); }
  ~ImageLock() { release(); }
  ImageLock(const ImageLock&) = delete;
  ImageLock& operator=(const ImageLock&) = delete;
  int code() const { return code_; }
  ImageRecord* operator->() const { return r_; }
  ImageRecord& operator*() const { return *r_; }
  ImageRecord* get() const { return r_; }
  // Unlocks now; gives the unlock's code.
  int release() {
    if (!r_) return 0;
    ImageRecord* r = r_;
    r_ = nullptr;
    return unlock_image(cx_, h_, r);
  }

 private:
  Context& cx_;
  Handle h_;
  ImageRecord* r_ = nullptr;
  int code_ = 0;
};

// Creates an image of a type 3500..3504; tiled types get a tile table of
// columns x rows entries. `params` is a list of (number, value) pairs ended
// by 3999, or null. On failure nothing is left allocated and *out is 0.
int create_image(int type, int32_t columns, int32_t rows, Handle* out, const int32_t* params);
// Frees an image and everything it holds; a stale handle gives 11009.
int free_image(Handle h);

// Sets a parameter; with h == 0 the default template for later images.
int set_parameter(Handle h, int number, int32_t value);
int get_parameter(Handle h, int number, int32_t* value);
// Texts 2002 (file name) and 2008; a copy is kept.
int set_text_parameter(Handle h, int number, const char* text, uint32_t length);
// Applies (number, value) pairs until 3999; the first error stops it.
int apply_parameter_list(Context& cx, ImageRecord& r, const int32_t* list);
// The same checks and effects on a locked record.
int set_parameter_on(Context& cx, ImageRecord& r, int number, int32_t value, bool is_template);

// Service overrides on one image (numbers as in ServiceNumber except the
// memory sets): 11094 when the other form is set, 10001 for other numbers.
int set_image_service(Handle h, int number, ServiceFn fn);
// Clears one form of an image's service (same numbers, 11009, 10001); with
// both forms empty the image uses no such service, even one the template has.
int clear_image_service(Handle h, int number);

// The progress notification (3636, one form only) is called with this
// record after each band a drawing request outputs; a non-zero result ends
// the drawing and is returned.
struct ProgressRecord {
  uint32_t size;  // 32
  Handle image;
  int32_t progress;  // 1000 x (band + 1) / bands + 1000 x the tiles already drawn
  int32_t total;     // 1000 x the tiles to draw (1000 when not tiled)
  int32_t image_drawn;
  int32_t images_shown;
  int32_t user1;
  int32_t user2;
};
using ProgressFn = int (*)(ProgressRecord* record);
static_assert(sizeof(ProgressRecord) == 32);

// Tile attributes: query one item of one tile (11049 for an image that is
// not tiled, 11050 outside the grid, 11007 for another item) and set one
// item for a tile, a row (column < 0), a column (row < 0) or all.
int tile_query(Handle h, int32_t row, int32_t column, int item, int32_t* value);
int set_tile_attribute(Handle h, int32_t row, int32_t column, int item, int32_t value);

// Palette entries (red, green, blue triples; the low byte is kept) of the
// image palette (2047) and the window palette (2117): the palette grows to
// first + count; format other than 6700 is 10002 to set, 11091 to get; a
// bad first or count is 11062 (image) or 11048 (window). Entries equal to
// the stored ones change nothing; otherwise the palette hook is called
// (the drawing lookup is rebuilt there; `window` 1 for the window palette).
int set_image_palette_entries(Handle h, int32_t first, int32_t count, const int32_t* rgb, int format);
int get_image_palette_entries(Handle h, int32_t first, int32_t count, int32_t* rgb, int format);
int set_window_palette_entries(Handle h, int32_t first, int32_t count, const int32_t* rgb, int format);
int get_window_palette_entries(Handle h, int32_t first, int32_t count, int32_t* rgb, int format);
using PaletteHook = void (*)(Handle h, int window);
PaletteHook set_palette_hook(PaletteHook hook);  // returns the hook it replaces

// The drawing layer's per-image state (overlays, rectangles, the window
// palette table): `release` is called by free_image before the record goes,
// with the image still valid; `window_table` answers parameter 2108 (the
// window palette given as a table), 10002 while none is installed.
struct ViewHooks {
  void (*release)(Handle h) = nullptr;
  int (*window_table)(Context& cx, ImageRecord& r, int32_t value) = nullptr;
};
void set_view_hooks(const ViewHooks& hooks);

// Selects a group and page; TIFF files take any page (their reader checks).
// The image's page service (3634/3635), when set, is called with the group
// and page; its non-zero result is returned.
int select_page(Handle h, int32_t group, int32_t page, Handle* out);

// ---------------------------------------------------------------- files
int file_open(Context& cx, const char* name, int mode, void** file);
int file_close(Context& cx, void* file);
// Reads up to `length` bytes at `offset`; fewer at the end of the file.
int file_read_at(Context& cx, void* file, int64_t offset, void* buffer, uint32_t length, uint32_t* got);
// As file_read_at, and fewer bytes than asked gives 10013.
int file_read_exact(Context& cx, void* file, int64_t offset, void* buffer, uint32_t length);
int file_size(Context& cx, void* file, int64_t* size);
// Makes the context's file services (open, read, close, size) the image's
// own, so that every later call reads its file through them (files in
// memory).
void adopt_file_services(const Context& cx, ImageRecord& r);
// Opens the image's file for reading unless it is open (11011 with no name).
int open_image_file(Context& cx, ImageRecord& r);

// A window over a file refilled from the next unread byte.
struct ReadWindow {
  void* file = nullptr;
  uint8_t* buffer = nullptr;
  uint32_t capacity = 0;
  int64_t position = 0;  // file offset of buffer[0]
  uint32_t consumed = 0;
  int64_t file_size = 0;
  uint32_t held = 0;
};
constexpr uint32_t kMaxWindowBytes = 16777216;
int refill_window(Context& cx, ReadWindow& w);

// ---------------------------------------------------------------- scaling
// a * b * c / d / e without overflow, the sign from the operands'; a result
// beyond 31 bits is taken as the largest 31-bit magnitude; then clamped to
// [low, high]. A zero divisor counts as beyond 31 bits.
int32_t scale_product(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t low, int32_t high);

}  // namespace qzd
