// The TIFF header reader: the directory of the page asked for becomes the
// held header, its tags the format settings and the strip plan.
#include <cstring>

#include "lib/base/memory.h"
#include "lib/base/messages.h"
#include "lib/base/options.h"
#include "lib/base/errors.h"
#include "lib/image/io/file_format.h"
#include "lib/image/io/file_held_header.h"
#include "lib/image/io/reader.h"
#include "lib/base/bytes.h"
#include "lib/image/io/tiff_directory.h"

namespace qz {
namespace {

// Turns the tags of one TIFF page into the shared format settings and strip plan that decoding and
// a later save work from. The directory is read first, defaults are set next, and the tags then
// overwrite them through the two converters. Pages that are not one bit, one sample are refused
// before the strip plan is touched. The turns and mirror set here describe the way from upright to
// stored order: the writer turns first, then mirrors. Orientation 1 and unknown values mean
// neither.
void orientation_to_turns(uint32_t orientation, FormatState& fs) {
  fs.mirror = 0;
  switch (orientation) {
    case 2: fs.turns = 2; fs.mirror = 1; break;
    case 3: fs.turns = 2; break;
    case 4: fs.turns = 0; fs.mirror = 1; break;
    case 5: fs.turns = 3; fs.mirror = 1; break;
    case 6: fs.turns = 3; break;
    case 7: fs.turns = 1; fs.mirror = 1; break;
    case 8: fs.turns = 1; break;
    default: fs.turns = 0; break;
  }
}

// Yields whole units, 300 when there is no usable value, and caps at 65535. A rational is cut, not
// rounded: 11811 / 100 gives 118. The writer's set_resolution divides the same way, so an
// unchanged resolution keeps its exact fraction.
int resolution(const TiffEntry* e, const char* missing) {
  if (!e || !e->data || e->count < 1) return 300;
  if (e->type != kTiffRational && e->type != kTiffSRational) {
    uint32_t v = tiff_entry_number(e);
    return static_cast<int>(v > 65535 ? 65535 : v);
  }
  uint32_t numerator = get_le32(e->data);
  uint32_t denominator = get_le32(e->data + 4);
  if (denominator == 0) {
    msg_level3("%s", missing);
    return 300;
  }
  uint32_t v = numerator / denominator;
  return static_cast<int>(v > 65535 ? 65535 : v);
}

// The text is used as a format, so it must hold exactly one %ld.
int refuse(int code, const char* text, long value) {
  set_last_error(code);
  msg_level3(text, value);
  return -1;
}

}  // namespace

// Returns 0 or -1. After a refusal the format settings may already describe the refused page.
int read_tiff(int file, int argc, char** argv) {
  // A reference to the held pointer itself, so the directory read here stays available to
  // write_tiff, which reuses its tags.
  TiffDirectory*& dir = held_tiff_directory();
  hold_header(reinterpret_cast<void**>(&dir));
  if (tiff_read_directory(file, &dir) != 0) {
    msg_level3("UNABLE TO READ IMAGE");
    return -1;
  }
  FormatState& fs = format_state();
  StripPlan& plan = strip_plan();
  fs.type = kFileTiff;
  fs.byte_order = tiff_byte_order();
  fs.width = dir->width;
  fs.height = dir->height;
  uint32_t r = dir->rows_per_strip;
  // 0 stands for a single strip of the full height. With height 100, a tag of 4294967295 becomes 0
  // and never reaches the cast to int.
  fs.rows_per_strip = (r < 1 || r >= dir->height) ? 0 : static_cast<int>(r);
  fs.photometric = 0;
  // The settings outlive one page, so a tag this page lacks must not leave the previous page's
  // value.
  fs.x_resolution = fs.y_resolution = 300;
  fs.turns = fs.mirror = 0;
  fs.fill_order = 1;

  long compression = -1;
  uint32_t t4_options = 0;
  uint32_t bits = 1, samples = 1;
  for (int32_t i = 0; i < dir->entry_count; ++i) {
    const TiffEntry* e = &dir->entries[i];
    if (!e->data) continue;
    switch (e->tag) {
      case kTagCompression: compression = tiff_entry_number(e); break;
      case kTagPhotometric: fs.photometric = static_cast<int>(tiff_entry_number(e)); break;
      case kTagFillOrder: fs.fill_order = tiff_entry_number(e) == 2 ? 2 : 1; break;
      case kTagOrientation: orientation_to_turns(tiff_entry_number(e), fs); break;
      case kTagXResolution:
        fs.x_resolution = resolution(e, "\nNO HORIZONTAL RESOLUTION -- USING 300 ");
        break;
      case kTagYResolution:
        fs.y_resolution = resolution(e, "\nNO VERTICAL RESOLUTION -- USING 300 ");
        break;
      case kTagT4Options: t4_options = tiff_entry_number(e); break;
      case kTagBitsPerSample: bits = tiff_entry_number(e); break;
      case kTagSamplesPerPixel: samples = tiff_entry_number(e); break;
      default: break;
    }
  }
  if (compression < 0) {
    msg_level3("COULDN'T FIND COMPRESSION TYPE");
    return -1;
  }
  if (bits != 1) return refuse(QZ_ERR_NOT_SUPPORTED, "\nIMAGE HAS %ld BITS PER SAMPLE: ONLY BITONAL IMAGES CAN BE READ", bits);
  if (samples != 1) return refuse(QZ_ERR_NOT_SUPPORTED, "\nIMAGE HAS %ld SAMPLES PER PIXEL: ONLY BITONAL IMAGES CAN BE READ", samples);
  if (fs.photometric > 1) return refuse(QZ_ERR_NOT_SUPPORTED, "\nPHOTOMETRIC INTERPRETATION %ld IS NOT BITONAL", fs.photometric);

  // Filled only after the checks above.
  plan.count = dir->strip_count;
  plan.offsets = QZ_ALLOC_ARRAY(uint32_t, plan.count);
  plan.byte_counts = QZ_ALLOC_ARRAY(uint32_t, plan.count);
  for (uint32_t i = 0; i < plan.count; ++i) {
    plan.offsets[i] = tiff_long_at(dir->strip_offsets, i);
    // Strips beyond a short or absent count table get 0.
    plan.byte_counts[i] =
        dir->strip_byte_counts && i < dir->byte_count_count ? tiff_long_at(dir->strip_byte_counts, i) : 0;
  }
  plan.next = 0;
  plan.compression = static_cast<int>(compression);
  fs.compression = static_cast<int>(compression);
  // Bit 0 of the options selects two-dimensional coding: options 5 give mode 5, options 4 stay at
  // mode 3.
  if (compression == 3 && (t4_options & 1)) {
    plan.decode_mode = 5;  // two-dimensional T.4
  } else if (compression == 5) {
    plan.decode_mode = -1;  // LZW: not read (5 is the two-dimensional T.4 decoder here)
  } else {
    plan.decode_mode = static_cast<int>(compression);
  }

  // The mark is the one set_software writes on saving.
  if (lookup_option("QZ_ONCE") && tiff_text_has_mark(tiff_find_entry(dir, kTagSoftware))) {
    msg_level3("Image already fixed");
    return -1;
  }
  // Runs after the tags so that the option overrides the page's own strip height.
  for (int i = 3; i < argc; ++i) {
    if (argv[i] && std::strcmp(argv[i], "-NOSTRIP") == 0) fs.rows_per_strip = 0;
  }
  return 0;
}

}  // namespace qz
