// Glue between the library's line records and the engine: coding strips
// from run bytes (lu_compress_image) and decoding strips into line records
// (lu_draw_image), through the caller's file functions.
#include "lib/image/engine/lu_bitbl.h"

#include "lib/base/messages.h"
#include "lib/base/errors.h"
#include "lib/image/model/bit_rows.h"
#include "lib/image/engine/lu_engine.h"
#include "lib/image/engine/strip_codec.h"
#include "lib/image/engine/strip_rows.h"
#include "lib/image/model/line_cursor.h"

namespace qz {
namespace {

// Largest count passed to the caller's read function in one call.
constexpr int32_t kReadPiece = 32000;

// ---- Coding ----------------------------------------------------------------

struct CompressGlue {
  intptr_t context;
  GlueWriteFn write;
};
// The file callbacks get no pointer to the glue, so they find the caller's functions here. It is
// set only while a CompressScope lives.
CompressGlue* g_compress = nullptr;

// A negative result from the caller becomes kLuWriteFailed with written left at 0. A short write
// still returns 0 and shows only in the smaller count.
int32_t glue_write(intptr_t, int64_t, const void* buffer, int32_t count, int32_t* written) {
  *written = 0;
  int32_t done = g_compress->write(g_compress->context, buffer, count);
  if (done < 0) return kLuWriteFailed;
  *written = done;
  return 0;
}

// The name is ignored: the caller's context itself serves as the engine's file handle and comes
// back to glue_write's caller side through g_compress.
int32_t glue_open(const char*, int32_t, int32_t, intptr_t* file) {
  *file = g_compress ? g_compress->context : 0;
  return 0;
}

// Used as CLOSE for both coding and decoding: the context belongs to the caller and must stay
// usable after the engine is done with it.
int32_t glue_nothing(intptr_t) { return 0; }

// Installs the glue's WRITE, CLOSE and OPEN for one call and puts the
// previous functions back on every exit; frees the compression object
// (without writing more) when the call leaves through an error.
class CompressScope {
 public:
  // The previous pointer is kept in outer_, so a coding call made from inside another one hands
  // the outer call its glue back.
  explicit CompressScope(CompressGlue* glue) : outer_(g_compress) {
    g_compress = glue;
    install(kCbWrite, lu_proc(glue_write), "WRITE", saved_[0]);
    install(kCbFileClose, lu_proc(glue_nothing), "CLOSE", saved_[1]);
    install(kCbFileOpen, lu_proc(glue_open), "OPEN", saved_[2]);
  }
  ~CompressScope() {
    // The handle is still set only when the call did not reach its own LuDestroyCompression. The
    // discard comes first, while this call's callbacks and g_compress are still in place.
    if (handle) lu_discard_compression(handle);
    restore(kCbFileOpen, saved_[2]);
    restore(kCbFileClose, saved_[1]);
    restore(kCbWrite, saved_[0]);
    g_compress = outer_;
  }
  CompressScope(const CompressScope&) = delete;
  CompressScope& operator=(const CompressScope&) = delete;

  LuHandle handle = 0;

 private:
  static void install(int32_t id, LuProc fn, const char* name, LuProc& saved) {
    // A slot that cannot be read is remembered as null, which makes restore() reset it instead of
    // setting a saved function.
    if (LuGetCallback(id, &saved) != 0) saved = nullptr;
    if (LuSetCallback(id, fn) != 0) msg_level6("LuSetCallback(%s) failed\n", name);
  }
  static void restore(int32_t id, LuProc saved) {
    if (saved) {
      LuSetCallback(id, saved);
    } else {
      LuResetCallback(id);
    }
  }
  CompressGlue* outer_;
  LuProc saved_[3] = {};
};

// ---- Decoding --------------------------------------------------------------

struct DrawGlue {
  intptr_t context;
  GlueReadFn read;
  GlueSeekFn seek;
  // Next record to fill. It starts as a copy of the caller's cursor, which moves only when the
  // whole draw succeeds.
  LineRecord* cursor;
  int32_t width;
  int32_t height;
  int32_t last_written;  // index of the last row written, -1 before any
};
// Reading, seeking, opening and sizing find the caller's functions here; the drawing callbacks get
// the same glue as their device pointer.
DrawGlue* g_draw = nullptr;

// The record keeps the pointer itself, so every row needs run bytes of its own. The cursor and
// last_written must advance together, because last_written is what keeps the cursor within height
// rows.
void store_row(DrawGlue& g, uint8_t* runs) {
  g.cursor->runs = runs;
  line_cursor_rewind(g.cursor);
  ++g.cursor;
  ++g.last_written;
}

// up_to is inclusive and is capped at the image's last row. With last_written 4 and up_to 7, rows
// 5, 6 and 7 are added.
void append_blank_rows(DrawGlue& g, int32_t up_to) {
  while (g.last_written < up_to && g.last_written < g.height - 1) {
    store_row(g, new_blank_row(uint32_t(g.width)));
  }
}

// Each row in list is a count n, then n colour-change positions, then three more words that are
// skipped. Rows are stored in sequence, so those missing before first_row are first added as
// blanks.
int32_t glue_draw_runs(void* device, int32_t, int32_t first_row, int32_t row_count,
                       const uint32_t* list, int32_t image_width, int32_t) {
  DrawGlue& g = *static_cast<DrawGlue*>(device);
  append_blank_rows(g, first_row - 1);
  const uint32_t width = uint32_t(image_width);
  RowSink sink(width, false);
  for (int32_t i = 0; i < row_count && g.last_written < g.height - 1; ++i) {
    uint32_t n = *list++;
    // Keep positions inside the row and ascending; a leading 0 starts black.
    uint32_t* kept = sink.transitions();
    uint32_t count = 0;
    for (uint32_t k = 0; k < n; ++k) {
      uint32_t pos = list[k];
      if (pos >= width) continue;
      // With width 100, the positions 0, 10, 10, 5, 40, 100 are kept as 0, 10, 40. A 0 counts only
      // as the very first position; anywhere later it is dropped.
      if (pos == 0 ? k != 0 : (count > 0 && pos <= kept[count - 1])) continue;
      kept[count++] = pos;
    }
    // Steps by the n that was read, not by the count that was kept, or the next row would start at
    // the wrong word.
    list += n + 3;
    store_row(g, sink.decoded_row(count, 16));
  }
  return 0;
}

// Takes rows that arrive as packed pixels and turns them into run bytes, with 0 bits as white. The
// coordinates are ignored: rows go in at the cursor in the order they come.
int32_t glue_bitblt(void* device, int32_t, int32_t, int32_t width, int32_t rows, const uint8_t* bits,
                    int32_t bit_offset, int32_t stride) {
  DrawGlue& g = *static_cast<DrawGlue*>(device);
  for (int32_t i = 0; i < rows && g.last_written < g.height - 1; ++i) {
    // The bit offset is rounded up to a whole byte, so 9 starts at byte 2. The row index is
    // widened before the multiplication so that a large image cannot overflow 32 bits.
    store_row(g, encode_row_msb(bits + (bit_offset + 7) / 8 + ptrdiff_t(i) * stride, uint32_t(width), 0));
  }
  return 0;
}

// Reports success without storing anything; rows still missing when the draw ends are added by
// append_blank_rows.
int32_t glue_fill(void*, int32_t, int32_t, int32_t, int32_t, int32_t) { return 0; }

int32_t glue_read(intptr_t, int64_t offset, void* buffer, int32_t count, int32_t* bytes_read) {
  *bytes_read = 0;
  // Every read seeks to its absolute offset first, so it does not matter where an earlier read or
  // glue_size left the file.
  if (g_draw->seek(g_draw->context, offset, 0) == -1) return kLuSeekFailed;
  auto* out = static_cast<uint8_t*>(buffer);
  int32_t total = 0;
  while (total < count) {
    // A request for 70000 bytes becomes reads of 32000, 32000 and 6000.
    int32_t piece = count - total < kReadPiece ? count - total : kReadPiece;
    int32_t got = g_draw->read(g_draw->context, out + total, piece);
    if (got < 0) return kLuReadFailed;
    total += got;
    // A short piece, including 0 at the end of the file, ends the loop and counts as success with
    // the smaller total. After a failed piece bytes_read stays 0, even if earlier pieces arrived.
    if (got < piece) break;
  }
  *bytes_read = total;
  return 0;
}

int32_t glue_open_for_read(const char*, int32_t, int32_t, intptr_t* file) {
  *file = g_draw->context;
  return 0;
}

int32_t glue_size(intptr_t, int64_t* size) {
  msg_level6("FileSize LC callback called\n");
  // Seeks to the end to learn the size and leaves the file positioned there.
  int64_t end = g_draw->seek(g_draw->context, 0, 2);
  if (end == -1) return kLuSeekFailed;
  *size = end;
  return 0;
}

// Holds the engine image of one draw and the process-wide DRAW_RUNS slot:
// every exit destroys the image and puts the slot back.
class DrawScope {
 public:
  explicit DrawScope(DrawGlue* glue) : outer_(g_draw) { g_draw = glue; }
  // g_draw goes back last, so a file callback made during LuDestroy would still find this draw's
  // functions.
  ~DrawScope() {
    if (slot_saved_) {
      if (saved_) {
        LuSetCallback(kCbDrawRuns, saved_);
      } else {
        LuResetCallback(kCbDrawRuns);
      }
    }
    if (image) LuDestroy(image);
    g_draw = outer_;
  }
  DrawScope(const DrawScope&) = delete;
  DrawScope& operator=(const DrawScope&) = delete;

  // Saves the global DRAW_RUNS slot; false when it cannot be read.
  bool save_slot() {
    // On failure slot_saved_ stays false and the destructor leaves the slot alone.
    if (LuGetCallback(kCbDrawRuns, &saved_) != 0) return false;
    slot_saved_ = true;
    return true;
  }
  // Destroys the image now; returns the engine's code.
  int32_t destroy() {
    int32_t e = LuDestroy(image);
    // Cleared whatever the result, so the destructor cannot destroy the image a second time.
    image = 0;
    return e;
  }

  LuHandle image = 0;

 private:
  DrawGlue* outer_;
  LuProc saved_ = nullptr;
  // Tells a slot that was read and found empty, which is reset on exit, from one that was never
  // read.
  bool slot_saved_ = false;
};

// Sends "\n<name>: <code> " at level 2 when code is a failure.
bool failed(int32_t code, const char* name) {
  if (code == 0) return false;
  msg_level2("\n%s: %ld ", name, long(code));
  return true;
}

}  // namespace

int32_t compress_scheme_for_mode(int32_t mode) {
  // Modes 1 to 5 are translated; any other value is passed on unchanged as the engine's own scheme
  // number.
  return mode >= 1 && mode <= 5 ? strip_scheme_for_mode(mode) : mode;
}

// Mode 1 gives 0, which lu_draw_image takes as nothing to draw.
int32_t draw_scheme_for_mode(int32_t mode) { return mode == 1 ? 0 : strip_scheme_for_mode(mode); }

// Codes height rows, fetched one at a time from the row callback, and writes them through the
// caller's write function. Returns 0, or -1 with QZ_ERR_WRITE_FAILED set.
int lu_compress_image(int32_t height, int32_t width, int32_t x_resolution, int32_t y_resolution,
                      int32_t mode, int32_t photometric, int32_t fill_order, intptr_t context,
                      GlueWriteFn write, GlueSeekFn, GlueRowFn row) {
  CompressGlue glue{context, write};
  // From here on any return puts the engine's callbacks back and discards an unfinished
  // compression object.
  CompressScope scope(&glue);
  // Engine refusals are listed at level 6 and fail the call: a strip that
  // was not coded must not pass for a saved one.
  auto fail = [](const char* text) {
    if (text) msg_level6("%s", text);
    set_last_error(QZ_ERR_WRITE_FAILED);
    return -1;
  };
  if (!write || !row) return fail(nullptr);
  if (LuCreateCompression(kKindRawData, 0, 0, &scope.handle, nullptr) != 0) {
    return fail("LuCreateCompression() failed\n");
  }
  const struct {
    int32_t id;
    int32_t value;
    const char* message;
  } parms[] = {
      {kCpScheme, compress_scheme_for_mode(mode), "LuSetCompressionParm(mode) failed\n"},
      {kCpHeight, height, "LuSetCompressionParm(height) failed\n"},
      {kCpWidth, width, "LuSetCompressionParm(width) failed\n"},
      {kCpXRes, x_resolution, "LuSetCompressionParm(xres) failed\n"},
      {kCpYRes, y_resolution, "LuSetCompressionParm(yres) failed\n"},
      {kCpInvert, photometric ? 3104 : 3103, nullptr},
      {kCpBitOrder, fill_order != 1 ? 3200 : 3201, nullptr},
  };
  for (const auto& p : parms) {
    // The first refused parameter ends the call; entries with a null message fail without a log
    // line.
    if (LuSetCompressionParm(scope.handle, p.id, p.value) != 0) return fail(p.message);
  }
  // The name is the bytes of the context value itself, not text. glue_open ignores it and hands
  // back the context from g_compress.
  if (LuSetCompressionString(scope.handle, kCsOutputName, &context, int32_t(sizeof context)) != 0) {
    return fail("LuSetCompressionString() failed\n");
  }
  // Needed only for the offset in the failure message; 64 bits keep the row product from
  // overflowing.
  const int64_t bytes_per_row = (int64_t(width) + 7) / 8;
  for (int32_t r = 0; r < height; ++r) {
    const uint8_t* runs = row(context, r, nullptr, width, 0);
    if (int32_t e = lu_compress_run_row(scope.handle, r, runs)) {
      msg_level6("LuCompressPartialImage(%lu) failed -- last block %ld\n",
                 static_cast<unsigned long>(r * bytes_per_row), long(e));
      set_last_error(QZ_ERR_WRITE_FAILED);
      return -1;
    }
  }
  LuHandle h = scope.handle;
  // Ownership leaves the scope before the final destroy, so a failure there is not followed by a
  // discard of the same handle.
  scope.handle = 0;
  if (LuDestroyCompression(h) != 0) return fail("LuDestroyCompression() failed\n");
  return 0;
}

// Decodes a strip into height line records starting at *cursor. On success *cursor ends just past
// them; on failure it does not move, though records filled before the error keep their rows.
int lu_draw_image(int32_t height, int32_t width, int32_t, int32_t, int64_t file_offset, int32_t mode,
                  int32_t photometric, int32_t fill_order, intptr_t context, GlueReadFn read,
                  GlueSeekFn seek, LineRecord** cursor) {
  const int32_t scheme = draw_scheme_for_mode(mode);
  // Tested before the pointers, so for such a mode the call succeeds without touching the cursor,
  // even with null callbacks.
  if (scheme == 0) return 0;
  if (!read || !seek || !cursor || !*cursor) {
    msg_level2("\nLuDrawImage: %ld", long(kLuNullPointer));
    return -1;
  }
  DrawGlue glue{context, read, seek, *cursor, width, height, -1};
  DrawScope scope(&glue);
  if (failed(LuCreateImage(kImageKindFile, 0, 0, &scope.image, nullptr), "LuCreateImage")) return -1;
  const struct {
    int32_t id;
    int32_t value;
    const char* name;
  } parms[] = {
      {kIpImageWidth, width, "LuSet(IMAGE_WIDTH)"},
      {kIpImageHeight, height, "LuSet(IMAGE_HEIGHT)"},
      {kIpImageXRes, 200, "LuSet(IMAGE_XRES)"},
      {kIpImageYRes, 200, "LuSet(IMAGE_YRES)"},
      {kIpImageMode, scheme, "LuSet(IMAGE_MODE)"},
      {kIpImageDebug, 5301, "LuSet(IMAGE_DEBUG)"},
      {kIpDrawRuns, 6000, "LuSet(WINDOW_DRAW_RUNS)"},
      {kIpFileOffset, int32_t(uint32_t(file_offset)), "LuSet(IMAGE_FILE_OFFSET)"},
      {kIpWindowWidth, width, "LuSet(WINDOW_WIDTH)"},
      {kIpWindowHeight, height, "LuSet(WINDOW_HEIGHT)"},
      {kIpWindowXRes, 200, "LuSet(WINDOW_XRES)"},
      {kIpWindowYRes, 200, "LuSet(WINDOWS_YRES)"},
      {kIpImageColor, photometric ? 3102 : 3100, "LuSet(IMAGE_COLOR)"},
      {kIpStateColor, 3100, "LuSet(STATE_COLOR)"},
      {kIpWindowColor, 3103, "LuSet(WINDOW_COLOR)"},
  };
  for (const auto& p : parms) {
    if (failed(LuSet(scope.image, p.id, p.value), p.name)) return -1;
  }
  // The bit order is set only for a fill order other than 1; otherwise the engine's default
  // stands.
  if (fill_order != 1 && failed(LuSet(scope.image, kIpBitLsbFirst, 3200), "LuSet(BIT_LSB_FIRST)")) {
    return -1;
  }
  if (failed(LuSetScaling(scope.image, 1, 1), "LuSetScaling")) return -1;
  if (failed(LuSetImageString(scope.image, kIsImageName, &context, int32_t(sizeof context)),
             "LuSetImageString")) {
    return -1;
  }
  if (failed(LuSetImageCallback(scope.image, kCbFill, lu_proc(glue_fill)), "LuSetCallback(FILL)")) {
    return -1;
  }
  // Must come before the loop below, which overwrites the process-wide slot.
  if (!scope.save_slot()) {
    msg_level2("\nLuSetCallback(DRAW_RUNS): %ld ", long(kLuUnknownCallback));
    return -1;
  }
  const struct {
    int32_t id;
    LuProc fn;
    bool global;
    const char* name;
  } slots[] = {
      {kCbDrawRuns, lu_proc(glue_draw_runs), true, "LuSetCallback(DRAW_RUNS)"},
      {kCbBitblt, lu_proc(glue_bitblt), false, "LuSetCallback(BITBLT)"},
      {kCbFileRead, lu_proc(glue_read), false, "LuSetCallback(FILE_READ)"},
      {kCbFileClose, lu_proc(glue_nothing), false, "LuSetCallback(FILE_CLOSE)"},
      {kCbFileOpen, lu_proc(glue_open_for_read), false, "LuSetCallback(FILE_OPEN)"},
      {kCbFileSize, lu_proc(glue_size), false, "LuSetCallback(FILE_SIZE)"},
  };
  for (const auto& s : slots) {
    // Only DRAW_RUNS is set process-wide, hence its save and restore in DrawScope; the others
    // belong to this image and need no undoing.
    int32_t e = s.global ? LuSetCallback(s.id, s.fn) : LuSetImageCallback(scope.image, s.id, s.fn);
    if (failed(e, s.name)) return -1;
  }
  if (failed(LuSet(scope.image, kIpCache, 0), "LuSetParm(CACHE)")) return -1;
  // &glue is the device pointer that glue_draw_runs and glue_bitblt cast back.
  if (int32_t e = LuDrawImage(scope.image, &glue, 0, 0, 0, 0)) {
    msg_level2("\nLuDrawImage: %ld", long(e));
    msg_level3("\nWARNING--BAD IMAGE DATA, TRUNCATING IMAGE!");
    return -1;
  }
  // Data that ends early without an error still yields a full image: with height 100 and
  // last_written 59, 40 blank rows are added.
  append_blank_rows(glue, height - 1);
  // Destroyed here rather than by the scope so that a failure can be reported before the caller's
  // cursor is moved.
  if (failed(scope.destroy(), "LuDestroy")) return -1;
  *cursor = glue.cursor;
  return 0;
}

}  // namespace qz
