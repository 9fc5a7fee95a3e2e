/*
 * Turns the bytes of one strip into line records and line records back into strip bytes. Both
 * directions check the width and map the mode to an engine scheme. Decoding then takes one row at
 * a time from a RowDecoder through a RowSink, which gives each record its own run bytes, while
 * encoding hands the runs of each record to a RowCoder that delivers its output through
 * append_bytes.
 */
#include "lib/base/test_hooks.h"
#include "lib/image/engine/strip_codec.h"

#include "lib/image/engine/lu_engine.h"
#include "lib/image/engine/row_coder.h"
#include "lib/image/engine/row_decoder.h"
#include "lib/image/engine/strip_rows.h"
#include "lib/image/model/line_cursor.h"

namespace qz {
namespace {

constexpr uint32_t kMaxWidth = 100000;

// The context must be the output vector itself; bytes go after whatever it already holds.
int32_t append_bytes(void* context, const uint8_t* data, size_t count) {
  auto* out = static_cast<std::vector<uint8_t>*>(context);
  out->insert(out->end(), data, data + count);
  return 0;
}

}  // namespace

void decode_strip_use_row_decoder_only_for_tests(bool on) { test_hooks().g4_by_row_decoder_only = on; }

int32_t strip_scheme_for_mode(int32_t mode) {
  switch (mode) {
    case 1: return kSchemeRaw;
    case 2: return kSchemeMH;
    case 3: return kSchemeG3;
    case 4: return kSchemeG4;
    case 5: return kSchemeG3_2D;
    case 32773: return kSchemePackBits;
    default: return 0;
  }
}

int32_t decode_strip(const uint8_t* data, size_t size, uint32_t width, uint32_t rows,
                     const StripCoding& coding, LineRecord* lines, uint32_t* rows_done) {
  if (rows_done) *rows_done = 0;
  if (width < 1 || width > kMaxWidth) return kLuBadImageSize;
  int32_t scheme = strip_scheme_for_mode(coding.mode);
  if (scheme == 0) return kLuUnsupported;
  fax::BitReader input;
  input.init_memory(data, size, coding.fill_order != 1);
  fax::RowDecoder decoder;
  decoder.begin(scheme, width, &input);
  RowSink sink(width, coding.photometric != 0);
  bool ended = false;
  const bool runs_first = scheme == kSchemeG4 && !test_hooks().g4_by_row_decoder_only;
  for (uint32_t r = 0; r < rows; ++r) {
    uint32_t n = 0;
    size_t length = 0;
    // A refusal leaves the decoder at the start of this row, so next_row below decodes the same
    // row and the next one tries the direct path again.
    if (runs_first && !ended && decoder.next_g4_runs(sink.run_buffer(), &length)) {
      lines[r].runs = sink.decoded_runs(length);
      line_cursor_rewind(&lines[r]);
      if (rows_done) *rows_done = r + 1;
      continue;
    }
    if (!ended) {
      fax::RowStatus status = decoder.next_row(sink.transitions(), &n);
      if (status == fax::RowStatus::kEndOfPage) {
        // From here on the decoder is not asked again; this row and the rest come out blank.
        ended = true;
      } else if (status != fax::RowStatus::kRow) {
        // Row r stays unfilled, and rows_done still counts the r rows before it.
        return status == fax::RowStatus::kZeroCount ? kLuPcxZeroCount : kLuDecompress;
      }
    }
    if (ended) {
      lines[r].runs = sink.blank_row();
    } else {
      lines[r].runs = sink.decoded_row(n);
    }
    line_cursor_rewind(&lines[r]);
    if (rows_done) *rows_done = r + 1;
  }
  return 0;
}

int32_t encode_strip(const LineRecord* lines, uint32_t rows, uint32_t width,
                     const StripCoding& coding, std::vector<uint8_t>& out) {
  if (width < 1 || width > kMaxWidth) return kLuParmRange;
  // Tested before the mode, so zero rows succeed even with an unknown mode.
  if (rows == 0) return 0;
  fax::CoderSetup setup;
  setup.scheme = strip_scheme_for_mode(coding.mode);
  if (setup.scheme == 0) return kLuUnsupported;
  setup.width = width;
  // Rounds up to whole bytes: width 1728 gives 216, 1729 gives 217.
  setup.bytes_per_row = (width + 7) / 8;
  setup.invert = coding.photometric != 0;
  setup.lsb_first = coding.fill_order != 1;
  fax::RowCoder coder;
  if (int32_t e = coder.begin(setup, append_bytes, &out, size_t(1) << 20)) return e;
  for (uint32_t r = 0; r < rows; ++r) {
    if (int32_t e = coder.code_runs(lines[r].runs)) return e;
  }
  return coder.finish();
}

}  // namespace qz
