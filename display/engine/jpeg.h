// The JPEG reader: the marker parser of baseline sequential streams (files
// of type 5114, and the stream a TIFF page's JPEGInterchangeFormat points
// at), open and page select, and the band source that decodes MCU rows
// into 0, R, G, B output rows, top-down.
#pragma once

#include <cstdint>
#include <memory>

#include "display/engine/band_source.h"
#include "display/engine/frame.h"

namespace qzd {

// A Huffman table as defined: the count of codes of each length 1..16 and
// the symbols in code order.
struct JpegHuffmanTable {
  bool present = false;
  uint8_t counts[17] = {};
  uint8_t symbols[256] = {};
};

struct JpegComponent {
  int id = 0;
  int h = 1, v = 1;  // sampling factors (1 and 1 in a one-component frame)
  int tq = 0;        // quantisation table
  int td = 0, ta = 0;  // DC and AC Huffman tables of the scan
};

// One image of a stream, as the parser leaves it at its scan: the frame,
// the tables in force there and where the coded data begins.
struct JpegHeader {
  int32_t width = 0, height = 0;
  int components = 0;
  JpegComponent comp[3];
  int hmax = 1, vmax = 1;
  int32_t restart_interval = 0;
  int32_t xdensity = 100, ydensity = 100;  // dots per inch
  int64_t scan_offset = 0;  // file offset of the first coded byte
  // Quantisation tables in natural order; Huffman tables by class and number.
  uint16_t quant[4][64] = {};
  bool quant_present[4] = {};
  JpegHuffmanTable dc[2], ac[2];
};

// Parses image `page` (from 0) of the stream that begins at `base`:
// 11088 for a stream that does not begin with a marker, for frame types
// other than baseline, arithmetic coding, reserved markers, bad frame or
// scan fields (precision other than 8, a zero size, 2 or 4 components,
// sampling factors outside 1..4 or not dividing the largest, more than 10
// blocks an MCU, table numbers above 3, repeated component ids), a scan
// that does not hold every frame component, and Huffman tables of more
// than 256 codes or that over-fill their code space; 11089 for marker
// bytes 0x00 and 0x02..0xBF; 10012 for a stream that ends early;
// 10023 for a table the scan needs that no definition before it supplies;
// 11056 for a page the stream does not hold. `images`, when given,
// receives the number of images the stream holds (the whole stream is
// walked for it).
int jpeg_parse(Context& cx, void* file, int64_t base, int32_t page, JpegHeader* out, int32_t* images);

// Opens a JPEG file behind a new image (type 3504, 24 bits, compression
// 4210) at page `page`; `params` is applied after. With `keep_file_services`
// the context's file services become the image's own (files in memory).
int jpeg_open(Context& cx, const char* name, uint32_t length, Handle* out, int32_t page, const int32_t* params,
              bool keep_file_services = false);

// Selects an image of an open JPEG file: 10023 for a page below 0 or not
// below the page count; the record is rebuilt as at open.
int jpeg_select_page(Handle h, int32_t page);

// The band source of a JPEG page (file type 5114) or of a TIFF page of
// compression 4210 whose JPEGInterchangeFormat points at a stream. Bands
// are MCU rows. The image keeps an index of the MCU rows passed (coded-data
// position and decoder state at the start of each, record field
// reader_index, made again for another page), so a band asked for again,
// or after a later one, by this source or a later one, resumes at the
// nearest recorded row.
int make_jpeg_source(Context& cx, ImageRecord& r, std::unique_ptr<BandSource>* out);

// Statistics of a JPEG band source (tests): MCU rows entropy-decoded and
// bands transformed since it was made. 10023 for another source.
struct JpegSourceStats {
  int64_t rows_decoded = 0;
  int64_t bands_made = 0;
  int32_t rows_indexed = 0;  // MCU rows whose start is recorded
};
int jpeg_source_stats(const BandSource* source, JpegSourceStats* out);

// The scaled integer inverse transform of one block: 64 coefficients in
// natural order, each multiplied by its entry of `scaled` (quantisation
// value x round(256 x s(u) x s(v))), into 8 x 8 samples of `stride`.
void jpeg_idct(const int16_t* coef, const int32_t* scaled, uint8_t* out, int stride);
// The multipliers of a quantisation table (natural order) for jpeg_idct.
void jpeg_scale_quant(const uint16_t* quant, int32_t* scaled);

// The YCbCr to RGB multipliers in 16-bit fixed point (the JFIF equations:
// 1.402, 1.772, 0.71414 and 0.34414 x 65536, rounded).
constexpr int32_t kYccCrR = 91881, kYccCbB = 116130, kYccCrG = 46802, kYccCbG = 22554;

// Vector (AVX2) forms of the transform and the colour conversion, giving
// the same bytes as the scalar forms. Usable when the CPU runs them and the
// scalar path is not forced (test_hooks::force_scalar_jpeg).
bool jpeg_vector_usable();
// Per coefficient, the largest size the vector transform takes under
// `scaled` (jpeg_scale_quant's multipliers).
void jpeg_idct_limits(const int32_t* scaled, uint16_t* limits);
// jpeg_idct for a block whose coefficients are all within `limits`; false,
// with nothing written, for another block. With `low_terms_pass`, a block
// whose terms all lie in its first four rows and columns takes passes that
// skip the zero half (the same bytes; false: the full passes, for tests).
bool jpeg_idct_vector(const int16_t* coef, const int32_t* scaled, const uint16_t* limits, uint8_t* out, int stride,
                      bool low_terms_pass = true);
// The first pixels of a row as 0, R, G, B bytes from luma and chroma
// samples, chroma by 1 (shift 0) or 2 (shift 1) across; the pixels done (a
// multiple of 8, 0 for another shift). The caller converts the rest.
int32_t jpeg_ycc_row_vector(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int shift, int32_t width,
                            uint8_t* out);
// The same for a grey row: 0, Y, Y, Y.
int32_t jpeg_grey_row_vector(const uint8_t* y, int32_t width, uint8_t* out);

}  // namespace qzd
