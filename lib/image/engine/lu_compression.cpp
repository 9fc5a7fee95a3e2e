// Compression objects: parameters, partial compression of packed rows (or
// run bytes) and the end of the output.
#include <cstdlib>

#include "lib/image/engine/lu_internal.h"
#include "lib/image/engine/row_coder.h"

namespace qz {
namespace {

using lu::CompressionObject;

constexpr int32_t kMaxSize = 100000;
constexpr int32_t kMaxRowBits = 1 << 20;
constexpr int32_t kWriteOpenMode = 201;  // read and write, created when missing
constexpr int32_t kWritePiece = 32000;

// Locks a live compression handle; null when it is not one.
class LockedCompression {
 public:
  explicit LockedCompression(LuHandle h)
      : handle_(h), object_(lu::lock_live<CompressionObject>(h, lu::kCompressionMagic)) {}
  // Gives the lock back on every path out of the entry points, so their early returns need no
  // unlock of their own. A null object_ means there is no lock to return.
  ~LockedCompression() {
    if (object_) lu::unlock(handle_);
  }
  // A copy would unlock the same handle a second time.
  LockedCompression(const LockedCompression&) = delete;
  LockedCompression& operator=(const LockedCompression&) = delete;
  CompressionObject* get() const { return object_; }
  CompressionObject* operator->() const { return object_; }

 private:
  LuHandle handle_;
  CompressionObject* object_;
};

bool kind_has_output(int32_t kind) {
  return kind == kKindRawData || kind == kKindTiff || kind == kKindPcx || kind == kKindCals ||
         kind == kKindTextHeader || kind == kKindFax;
}

// Separates recognised kinds that cannot be written from unknown numbers: LuCreateCompression
// answers kLuKindNotAvailable for 25103 but kLuBadCompressionKind for 25111, which is in neither
// list.
bool kind_known_without_output(int32_t kind) {
  switch (kind) {
    case 25103: case 25105: case 25108: case 25109: case 25110: case 25112:
      return true;
    default:
      return false;
  }
}

// Writes bytes at the output position through the WRITE slot.
int32_t write_plain(CompressionObject* c, const uint8_t* data, size_t count) {
  auto write = lu::slot_as<LuWriteFn>(lu::file_slot(kCbWrite));
  while (count > 0) {
    // 70000 bytes, for example, go out as pieces of 32000, 32000 and 6000.
    int32_t piece = int32_t(count < size_t(kWritePiece) ? count : size_t(kWritePiece));
    int32_t written = 0;
    int32_t e = write(c->file, c->out_position, data, piece, &written);
    if (e) return e;
    if (written < 0) return kLuWriteFailed;
    // The position moves by the count really written, and before the short-write test, so it still
    // matches the file when the call then fails with kLuShortWrite.
    c->out_position += written;
    if (written < piece) return kLuShortWrite;
    data += piece;
    count -= size_t(piece);
  }
  return 0;
}

// Writes coded bytes; the text-header kind carries them in blocks of at
// most 2048 bytes, each behind its length as 4 digits.
int32_t write_out(void* context, const uint8_t* data, size_t count) {
  auto* c = static_cast<CompressionObject*>(context);
  if (c->kind != kKindTextHeader) return write_plain(c, data, count);
  while (count > 0) {
    // 5000 bytes become blocks of 2048, 2048 and 904, each written as two separate pieces: the
    // length, then the data. The lengths also advance out_position, so positions in the file run
    // ahead of the count of coded bytes.
    const size_t block = count < 2048 ? count : 2048;
    char length[4];
    lu::put_decimal(length, 4, int64_t(block));
    if (int32_t e = write_plain(c, reinterpret_cast<const uint8_t*>(length), 4)) return e;
    if (int32_t e = write_plain(c, data, block)) return e;
    data += block;
    count -= block;
  }
  return 0;
}

// Does nothing when no file is open, so callers need not check first. The opened flag is cleared
// even when the close fails, so the same file is not closed twice.
int32_t close_output(CompressionObject* c) {
  if (!c->opened) return 0;
  int32_t e = lu::slot_as<LuFileCloseFn>(lu::file_slot(kCbFileClose))(c->file);
  c->opened = 0;
  return e;
}

// Expects the object to be locked by the caller and ends that lock itself; c must not be used
// afterwards. The magic is cleared while the memory is still locked, and the handle is
// unregistered before its memory is released.
void free_object(LuHandle handle, CompressionObject* c) {
  delete c->coder;
  c->coder = nullptr;
  for (char*& name : c->names) {
    std::free(name);
    name = nullptr;
  }
  c->magic = 0;
  lu::unlock(handle);
  lu::unregister_handle(handle);
  lu::release(handle);
}

// First partial compress: check the object, open the output, start coding.
int32_t start_coding(CompressionObject* c) {
  // Setting the width also sets the bytes per row, so an object with neither set fails here and
  // not at the width test.
  if (c->bytes_per_row <= 0) return kLuZeroBytesPerRow;
  if (c->width <= 0) return kLuZeroWidth;
  if (c->height <= 0) return kLuParmRange;
  // A tile width or rows per strip of 0 passes these tests and means the value was not given.
  if (c->tile_width > c->width) return kLuTileWidth;
  if (c->rows_per_strip > c->height) return kLuRowsPerStrip;
  // PCX run length codes only the PCX kind's rows.
  if (c->kind != kKindPcx && c->scheme == kSchemePcx) return kLuUnsupported;
  if (int32_t e = lu::check_kind_scheme(c->kind, c->scheme)) return e;
  if (c->kind == kKindPcx) {
    // The PCX header holds the corners and resolutions in 16 bits.
    auto fits = [](int64_t v) { return v >= 0 && v <= 65535; };
    // The sums are made in 64 bits so that large corners cannot overflow. With left 65000 and
    // width 600 the last column is 65599, which is above 65535 and is refused.
    if (!fits(c->left) || !fits(c->top) || !fits(int64_t(c->left) + c->width - 1) ||
        !fits(int64_t(c->top) + c->height - 1) || !fits(c->x_resolution) ||
        !fits(c->y_resolution)) {
      return kLuParmRange;
    }
  }
  // The parameter setter accepts 3300 for a G4 object; the refusal comes only here, before any
  // file is opened.
  if (c->g4_variant == 3300) return kLuUnsupported;
  if (!c->names[0]) return kLuNoOutputName;
  LuProc open = lu::file_slot(kCbFileOpen);
  intptr_t file = 0;
  if (lu::slot_as<LuFileOpenFn>(open)(c->names[0], c->name_lengths[0], kWriteOpenMode, &file) != 0) {
    return kLuOpenFailed;
  }
  c->file = file;
  c->opened = 1;
  // No coder exists yet at this point, so a failure closes the file and leaves the object as not
  // started; the next row batch would try from the beginning.
  if (int32_t e = lu::prepare_output(c)) {
    close_output(c);
    return e;
  }
  fax::CoderSetup setup;
  // The kind decides here: a PCX object codes with kSchemePcx whatever c->scheme holds. Its row
  // size below is rounded up to 16 pixels: width 17 gives (17 + 15) / 16 * 2 = 4 bytes, where (17
  // + 7) / 8 would give 3.
  setup.scheme = c->kind == kKindPcx ? kSchemePcx : c->scheme;
  setup.width = uint32_t(c->width);
  // PCX rows are coded at the header's bytes per line (16-pixel units).
  setup.bytes_per_row =
      c->kind == kKindPcx ? uint32_t((c->width + 15) / 16 * 2) : uint32_t(c->bytes_per_row);
  setup.invert = c->invert != 0;
  setup.lsb_first = c->lsb_first != 0;
  setup.k_factor = c->k_factor;
  setup.min_row_bits = uint32_t(c->min_row_bits);
  setup.rows_per_strip = uint32_t(c->rows_per_strip);
  // A non-null coder marks coding as begun. From here the setters refuse changes to the row
  // layout, and LuDestroyCompression has output to finish.
  c->coder = new fax::RowCoder;
  // Flush well before 32000 bytes so that each write stays one piece.
  return c->coder->begin(setup, write_out, c, 16000);
}

int32_t set_name(CompressionObject* c, int slot, const void* bytes, int32_t length) {
  int32_t e = lu::copy_bytes(c->names[slot], c->name_lengths[slot], bytes, length);
  if (!e && slot == 0) close_output(c);
  return e;
}

// Checks a row batch and starts coding on the first one.
int32_t prepare_rows(CompressionObject* c, int32_t start_row, int32_t row_count) {
  // Rows are coded strictly in order, with no gaps and no repeats: after 10 rows only start_row 10
  // is accepted.
  if (start_row != c->rows_done) return kLuStartRow;
  // The sum is made in 64 bits so that a huge row_count cannot wrap past the height test. A height
  // not yet set admits no rows.
  if (row_count < 0 || int64_t(start_row) + row_count > int64_t(c->height > 0 ? c->height : 0)) {
    return kLuPartialArgument;
  }
  // A coding failure is final: later batches get the same code back, and nothing is added behind
  // the damaged output.
  if (c->write_error) return c->write_error;
  // This also runs for a batch of 0 rows, so an empty first call already checks the object and
  // opens the file.
  if (!c->coder) {
    if (int32_t e = start_coding(c)) return e;
  }
  c->last_start_row = start_row;
  return kLuOk;
}

}  // namespace

int32_t LuCreateCompression(int32_t kind, int32_t, int32_t, LuHandle* handle, const int32_t* pairs) {
  if (!handle) return kLuNullOut;
  *handle = 0;
  if (!kind_has_output(kind)) {
    // The remaining known kinds have no writer.
    return kind_known_without_output(kind) ? kLuKindNotAvailable : kLuBadCompressionKind;
  }
  LuHandle h = 0;
  if (int32_t e = lu::allocate(sizeof(CompressionObject), &h)) return e;
  auto* c = static_cast<CompressionObject*>(lu::lock(h));
  if (!c) {
    lu::release(h);
    return kLuNoMemory;
  }
  c->magic = lu::kCompressionMagic;
  c->kind = kind;
  c->scheme = kSchemeRaw;
  c->invert = 1;
  c->photometric = 0;
  c->g4_variant = 3301;
  c->k_factor = 4;
  c->byte_order = 23401;
  c->page_placement = 23001;
  c->x_resolution = c->y_resolution = 300;
  // LuSetCompressionParm locks the object again by its handle, so the object is unlocked and
  // registered before the pairs are applied. The caller's handle stays 0 unless every step
  // succeeds.
  lu::unlock(h);
  lu::register_handle(h, lu::kCompressionMagic);
  if (int32_t e =
          lu::set_creation_pairs(h, pairs, 22999, LuSetCompressionParm, LuDestroyCompression)) {
    return e;
  }
  *handle = h;
  return kLuOk;
}

int32_t LuSetCompressionParm(LuHandle handle, int32_t id, int32_t value) {
  LockedCompression c(handle);
  if (!c.get()) return kLuBadCompressionHandle;
  if (id < 22000 || id > 22033) return kLuUnknownCompressionParm;
  // Once coding has begun, nothing that shapes the coded rows may change.
  const bool started = c->coder != nullptr;
  switch (id) {
    case kCpByteOrder:
      c->byte_order = value;
      return kLuOk;
    case 22001:
    case 22009:
      return kLuNotSettable;
    case kCpPhotometric:
      if (value == 3100 || value == 3102) {
        c->photometric = value == 3102;
      } else if (value == 3101) {
        // Toggles the current setting, so the result depends on earlier calls: 3102 followed by
        // 3101 gives the same as 3100.
        c->photometric ^= 1;
      } else {
        return kLuBadPhotometric;
      }
      return kLuOk;
    case kCpBitOrder:
      if (value != 3200 && value != 3201) return kLuBadBitOrderParm;
      if (started) return kLuNotSettable;
      c->lsb_first = value == 3200;
      return kLuOk;
    case kCpG4Variant:
      // 3300 needs the scheme to be G4 already, so in a creation list the scheme pair must come
      // before this one.
      if (value == 3300 && c->scheme != kSchemeG4) return kLuBadG4Variant;
      if (value != 3300 && value != 3301) return kLuBadG4Variant;
      if (started) return kLuNotSettable;
      c->g4_variant = value;
      return kLuOk;
    case kCpStartOffset:
      if (started) return kLuNotSettable;
      c->start_offset = value;
      return kLuOk;
    case kCpHeight:
      if (value < 1 || value > kMaxSize) return kLuParmRange;
      if (started) return kLuNotSettable;
      c->height = value;
      return kLuOk;
    case kCpMinRowBits:
      if (value < 0 || value > kMaxRowBits) return kLuParmRange;
      if (started) return kLuNotSettable;
      c->min_row_bits = value;
      return kLuOk;
    case kCpScheme:
      // The white and black schemes only draw and have no coded form. kSchemePcx passes here, but
      // start_coding refuses it for any kind other than PCX.
      if (value == kSchemeWhite || value == kSchemeBlack) return kLuNotSettable;
      if (value < kSchemeG3 || value > kSchemeBlack) return kLuUnknownCompressionParm;
      if (started) return kLuNotSettable;
      c->scheme = value;
      return kLuOk;
    case kCpWidth:
      if (value < 1 || value > kMaxSize) return kLuParmRange;
      if (started) return kLuNotSettable;
      c->width = value;
      // Overwrites a bytes-per-row value set earlier, so a caller with its own value must set it
      // after the width. Width 1728 gives 216 bytes, 1729 gives 217.
      c->bytes_per_row = (value + 7) / 8;
      return kLuOk;
    case kCpLeft:
      c->left = value;
      return kLuOk;
    case kCpXRes:
      c->x_resolution = value ? value : 300;
      return kLuOk;
    case kCpTop:
      c->top = value;
      return kLuOk;
    case kCpYRes:
      c->y_resolution = value ? value : 300;
      return kLuOk;
    case kCpBytesPerRow:
      // 0 is accepted here but stops start_coding with kLuZeroBytesPerRow.
      if (value < 0) return kLuParmRange;
      if (started) return kLuNotSettable;
      c->bytes_per_row = value;
      return kLuOk;
    case kCpTileWidth:
      if (value < 0) return kLuParmRange;
      c->tile_width = value;
      return kLuOk;
    case kCpRowsPerStrip:
      if (value < 0) return kLuParmRange;
      if (started) return kLuNotSettable;
      c->rows_per_strip = value;
      return kLuOk;
    case kCpPagePlacement:
      if (value != 23000 && value != 23001) return kLuBadPagePlacement;
      c->page_placement = value;
      return kLuOk;
    case kCpInvert:
      if (value != 3103 && value != 3104) return kLuBadPhotometric;
      if (started) return kLuNotSettable;
      c->invert = value == 3104;
      return kLuOk;
    default:
      return kLuUnknownCompressionParm;
  }
}

int32_t LuSetCompressionString(LuHandle handle, int32_t id, const void* bytes, int32_t length) {
  LockedCompression c(handle);
  if (!c.get()) return kLuBadCompressionHandle;
  if (id == 22015) return kLuNotSettable;
  // Renaming the output while coding into it would leave the coder writing
  // to a closed file: refused once coding has begun.
  if (id == kCsOutputName) return c->coder ? kLuNotSettable : set_name(c.get(), 0, bytes, length);
  if (id == kCsSecondName) return set_name(c.get(), 1, bytes, length);
  return kLuUnknownCompressionParm;
}

int32_t LuCompressPartialImage(LuHandle handle, const uint8_t* rows, int32_t reserved,
                               int32_t start_row, int32_t bit_offset, int32_t,
                               int32_t width, int32_t row_count, int32_t bytes_per_row) {
  LockedCompression c(handle);
  if (!c.get()) return kLuBadCompressionHandle;
  if (reserved != 0) return kLuPartialArgument;
  if (width != c->width) return kLuWidthMismatch;
  // Rows must begin on a byte boundary: an offset of 16 skips 2 bytes, an offset of 12 is refused.
  if (bit_offset < 0 || bit_offset % 8 != 0) return kLuBitOffset;
  // A null rows pointer is allowed only when there are no rows to code.
  if (row_count > 0 && (!rows || bytes_per_row < (width + 7) / 8)) return kLuPartialArgument;
  if (int32_t e = prepare_rows(c.get(), start_row, row_count)) return e;
  const uint8_t* row = rows ? rows + bit_offset / 8 : nullptr;
  for (int32_t i = 0; i < row_count; ++i, row += bytes_per_row) {
    if (int32_t e = c->coder->code_packed(row)) {
      c->write_error = e;
      return e;
    }
    // Counted only after the row was coded, so on failure rows_done is the number of complete
    // rows.
    ++c->rows_done;
  }
  return kLuOk;
}

// Shares the row order, the sticky error and the first-call start with LuCompressPartialImage
// through prepare_rows, so packed and run-coded rows may be mixed in one image.
int32_t lu_compress_run_row(LuHandle handle, int32_t row, const uint8_t* runs) {
  LockedCompression c(handle);
  if (!c.get()) return kLuBadCompressionHandle;
  if (int32_t e = prepare_rows(c.get(), row, 1)) return e;
  if (int32_t e = c->coder->code_runs(runs)) {
    c->write_error = e;
    return e;
  }
  ++c->rows_done;
  return kLuOk;
}

int32_t LuDestroyCompression(LuHandle handle) {
  auto* c = lu::lock_live<CompressionObject>(handle, lu::kCompressionMagic);
  if (!c) return kLuBadCompressionHandle;
  int32_t result = c->write_error;
  if (c->coder) {
    // The coder is finished even after an earlier error, but the first error stays the result. The
    // header step comes after finish(), when all coded data has been handed out, and is skipped
    // after a failure.
    int32_t e = c->coder->finish();
    if (!result) result = e;
    if (!result) result = lu::write_output_header(c);
  }
  int32_t e = close_output(c);
  // A failed close is reported for the kinds with a header, and only if nothing failed before; for
  // raw data it is ignored.
  if (!result && c->kind != kKindRawData) result = e;
  free_object(handle, c);
  return result;
}

// Unlike LuDestroyCompression, this calls neither finish() nor write_output_header(), so the file
// keeps only what was already written. It returns nothing because its caller is already reporting
// another error.
void lu_discard_compression(LuHandle handle) {
  auto* c = lu::lock_live<CompressionObject>(handle, lu::kCompressionMagic);
  if (!c) return;
  close_output(c);
  free_object(handle, c);
}

}  // namespace qz
