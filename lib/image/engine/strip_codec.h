// Strip coding on memory buffers: the fast road between line records and
// the bytes of one TIFF strip, without engine objects or file callbacks.
// It produces exactly the bytes lu_compress_image writes and decodes what
// lu_draw_image decodes, working on runs and changing elements throughout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lib/image/model/bitmap.h"

namespace qz {

// How one strip is coded, in the library's terms (the TIFF tags map onto
// these: Compression 1 -> 1, 2 -> 2, 3 -> 3 or, with T4Options bit 0, 5,
// 4 -> 4, 32773 -> 32773; PhotometricInterpretation; FillOrder).
struct StripCoding {
  int32_t mode = 4;         // 1 raw, 2 MH, 3 G3 1-D, 4 G4, 5 G3 2-D, 32773 PackBits
  int32_t photometric = 0;  // non-zero: black is 0 in the coded data
  int32_t fill_order = 1;   // 1 most significant bit first, else least
};

// Engine scheme of a StripCoding mode: 1 raw, 2 modified Huffman, 3 G3
// one-dimensional, 4 G4, 5 G3 two-dimensional, 32773 PackBits; 0 for any
// other number.
int32_t strip_scheme_for_mode(int32_t mode);

// Decodes one strip held in memory into `rows` line records lines[0..rows),
// which must not hold run bytes yet (they would not be freed). Each filled
// record gets fresh run bytes (tracked allocation under the current
// allocation id, cursor rewound); rows after an end-of-page code
// (RTC, EOFB) are white. Never reads outside data[0..size).
// Returns 0, or 11038 for bad or truncated data, 10002 for a mode with no
// decoder, 11002 for a width out of 1..100000. *rows_done (if
// given) is the number of records filled, also on failure (those rows
// belong to the caller's image).
int32_t decode_strip(const uint8_t* data, size_t size, uint32_t width, uint32_t rows,
                     const StripCoding& coding, LineRecord* lines, uint32_t* rows_done);

// Test hook: G4 strips decoded through the general row decoder only, not
// straight into run bytes first.
void decode_strip_use_row_decoder_only_for_tests(bool on);

// Codes `rows` line records lines[0..rows) of `width` pixels as one strip
// (with the scheme's end code) and appends the bytes to `out`. Records with
// null run bytes are white rows. Returns 0, or 10002 for a mode with no
// coder (PCX), 12024 for a width out of 1..100000. Zero rows code nothing.
int32_t encode_strip(const LineRecord* lines, uint32_t rows, uint32_t width,
                     const StripCoding& coding, std::vector<uint8_t>& out);

}  // namespace qz
