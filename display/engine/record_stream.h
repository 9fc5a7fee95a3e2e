// The structured-record reader (file type 5105): a stream of records, each
// an introducer byte 0xA0, a 16-bit big-endian data length and the data.
// A record whose first data byte is 0xA3 starts a page (then 16-bit
// big-endian width, height, horizontal and vertical resolution); the
// records of first data byte 0xA4 after it, up to the next page, hold the
// page's G4 data after that byte. Other records are skipped.
#pragma once

#include <cstdint>
#include <memory>

#include "display/engine/band_source.h"
#include "display/engine/frame.h"

namespace qzd {

constexpr uint8_t kRecordIntroducer = 0xA0;
constexpr uint8_t kRecordPage = 0xA3;
constexpr uint8_t kRecordData = 0xA4;
constexpr uint32_t kPageRecordBytes = 9;

// Opens page `page`: every record is walked at open (11027 for a record
// without its introducer or running past the end of the file, or more
// than 9999 pages); 11032 for a page not below the number of page records;
// 11027 for a page record shorter than 9 bytes.
int record_stream_open(Context& cx, const char* name, uint32_t length, Handle* out, int32_t page,
                       const int32_t* params, bool keep_file_services = false);

// Selects a page: 10023 outside the page count.
int record_stream_select_page(Handle h, int32_t page);

// The band source of the current page: its data records in order.
int make_record_stream_source(Context& cx, ImageRecord& r, std::unique_ptr<BandSource>* out);

}  // namespace qzd
