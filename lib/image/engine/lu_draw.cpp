// Decoding an image object's rows, and drawing with run output: every
// decoded row goes, as a transition list and unscaled, to the DRAW_RUNS
// slot in bands. The display path is lu_render.cpp.
#include <vector>

#include "lib/image/engine/lu_image_lock.h"
#include "lib/image/engine/lu_internal.h"
#include "lib/image/engine/row_decoder.h"
#include "lib/image/engine/transitions.h"

namespace qz {
namespace {

using lu::ImageObject;

constexpr int32_t kReadOpenMode = 200;
constexpr size_t kReadPiece = 32000;
constexpr uint32_t kBandRows = 64;
constexpr int32_t kFillWhite = 4600;

// Reads the coded data piece by piece from the data offset on.
struct FileSource {
  LuFileReadFn read;
  intptr_t file;
  int64_t offset;
  bool at_end = false;
  int32_t error = 0;

  // Returns the bytes read, 0 at the end or -1 on failure. The stream sees only -1, so the real
  // code is kept in error for decode_image to return.
  static int64_t more(void* context, uint8_t* dst, size_t cap) {
    auto* s = static_cast<FileSource*>(context);
    if (s->at_end) return 0;
    int32_t got = 0;
    int32_t e = s->read(s->file, s->offset, dst, int32_t(cap), &got);
    if (e || got < 0) {
      s->error = e ? e : kLuReadFailed;
      return -1;
    }
    // A short read counts as the end of the file, so no further read is made. Data of exactly
    // 64000 bytes needs a third read, which returns 0.
    if (size_t(got) < cap) s->at_end = true;
    s->offset += got;
    return got;
  }
};

// Gathers row entries and hands them to DRAW_RUNS a band at a time.
class Band : public lu::RowSink {
 public:
  Band(LuDrawRunsFn draw, void* device, uint32_t width, int32_t orientation)
      : draw_(draw), device_(device), width_(width), orientation_(orientation) {}
  int32_t row(const uint32_t* t, uint32_t n) override {
    // An entry is n, the n positions, then the width three times. A row 100 wide with pixels 10 to
    // 19 black becomes 2, 10, 20, 100, 100, 100, which is n + 4 = 6 words.
    words_.push_back(n);
    words_.insert(words_.end(), t, t + n);
    words_.insert(words_.end(), 3, width_);
    ++rows_;
    return rows_ >= kBandRows ? flush() : 0;
  }
  // Rows decoded so far are handed out before a failure is reported.
  int32_t before_failure() override { return flush(); }
  // With 150 rows, two full bands start at rows 0 and 64, and the caller's last flush hands out
  // the 22 rows from 128. The list is cleared after the call, so DRAW_RUNS must not keep the
  // pointer.
  int32_t flush() {
    if (rows_ == 0) return 0;
    int32_t e = draw_(device_, 0, int32_t(first_row_), int32_t(rows_), words_.data(),
                      int32_t(width_), orientation_);
    first_row_ += rows_;
    rows_ = 0;
    words_.clear();
    return e;
  }

 private:
  LuDrawRunsFn draw_;
  void* device_;
  uint32_t width_;
  int32_t orientation_;
  uint32_t first_row_ = 0;
  uint32_t rows_ = 0;
  std::vector<uint32_t> words_;
};

int32_t open_file(ImageObject& im) {
  // The file stays open in the image object after a draw, so a later draw uses it again.
  if (im.file_open) return kLuOk;
  if (!im.name) return kLuNoImageName;
  LuProc open = lu::image_slot(im, kCbFileOpen);
  if (!open) return kLuOpenFailed;  // the image's own slot was set to none
  intptr_t file = 0;
  if (lu::slot_as<LuFileOpenFn>(open)(im.name, im.name_length, kReadOpenMode, &file) != 0) {
    return kLuOpenFailed;
  }
  im.file = file;
  im.file_open = 1;
  return kLuOk;
}

}  // namespace

namespace lu {

int32_t decode_image(ImageObject& im, RowSink& sink) {
  if (im.mode < kSchemeG3 || im.mode > kSchemeBlack) return kLuUnsupported;
  fax::BitReader input;
  FileSource source{};
  fax::ByteStream stream(&FileSource::more, &source, kReadPiece, im.bit_order == 3200);
  // The all-white and all-black schemes need no input, so they work without a name or a file.
  if (im.mode != kSchemeWhite && im.mode != kSchemeBlack) {
    if (int32_t e = open_file(im)) return e;
    LuProc read = image_slot(im, kCbFileRead);
    if (!read) return kLuReadFailed;
    source.read = slot_as<LuFileReadFn>(read);
    source.file = im.file;
    source.offset = im.file_offset;
    input.init_stream(&stream);
  }
  const uint32_t width = uint32_t(im.width);
  // Two reversals cancel out: rows are inverted only when exactly one of the two colour settings
  // is 3102.
  const bool invert = (im.image_colour == 3102) != (im.state_colour == 3102);
  fax::RowDecoder decoder;
  if (int32_t e = decoder.begin(im.mode, width, &input)) return e;
  std::vector<uint32_t> t(fax::transition_capacity(width) + 2);
  for (int32_t row = 0; row < im.height; ++row) {
    uint32_t n = 0;
    fax::RowStatus status = decoder.next_row(t.data(), &n);
    // An early end of page counts as success, and the sink simply receives fewer rows than the
    // height.
    if (status == fax::RowStatus::kEndOfPage) break;  // the rest of the image is not drawn
    if (status != fax::RowStatus::kRow) {
      // The sink hands out its good rows first; if that fails, its error is returned in place of
      // the decoding error.
      if (int32_t e = sink.before_failure()) return e;
      if (status == fax::RowStatus::kReadError) return source.error ? source.error : kLuReadFailed;
      return status == fax::RowStatus::kZeroCount ? kLuPcxZeroCount : kLuDecompress;
    }
    if (invert) n = fax::invert_transitions(t.data(), n);
    if (int32_t e = sink.row(t.data(), n)) return e;
  }
  return kLuOk;
}

}  // namespace lu

int32_t LuDrawImage(LuHandle handle, void* device, int32_t x, int32_t y, int32_t width,
                    int32_t height) {
  lu::LockedImage locked(handle);
  if (!locked.get()) return locked.error();
  ImageObject& im = *locked.get();
  if (int32_t e = lu::check_geometry(im)) return e;
  const bool run_output = im.draw_runs == 6000 && (im.kind == 3500 || im.kind == 3502);
  if (!run_output) return lu::draw_display(handle, im, device, x, y, width, height);
  LuProc draw_runs = lu::image_slot(im, kCbDrawRuns);
  if (!draw_runs) return kLuNoDrawRuns;
  // FILL is optional on this path. It runs before any row is drawn, so rows missing after an early
  // end of page keep the white fill.
  if (LuProc fill = lu::image_slot(im, kCbFill)) {
    int32_t e = lu::slot_as<LuFillFn>(fill)(device, 0, 0, im.window_width, im.window_height, kFillWhite);
    if (e) return e;
  }
  if (im.mode < kSchemeG3 || im.mode > kSchemeBlack) return kLuUnsupported;
  Band band(lu::slot_as<LuDrawRunsFn>(draw_runs), device, uint32_t(im.width), im.orientation);
  if (int32_t e = lu::decode_image(im, band)) return e;
  // Hands out the last band, which is usually shorter than 64 rows; without this call those rows
  // would be lost.
  return band.flush();
}

}  // namespace qz
