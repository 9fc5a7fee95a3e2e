// Report records of the black objects kept with an image, shared by the
// object exports.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/objects/black_objects.h"
#include "lib/image/model/bitmap.h"

namespace qz {

constexpr size_t kObjectReportBytes = 22;

// The 22-byte little-endian report record of object number n.
void object_report_bytes(const BlackObject& o, uint32_t number, uint8_t* out);

// Report of the listed objects (all from 1 when numbers is null or count
// 0): into records one after the other, or each as a level-7 line without
// records. -1 with QZ_ERR_OBJECT_NUMBER at the first number not below the
// object count (the records before it stay written).
int report_objects(const ImageObjects& objects, const uint32_t* numbers, uint32_t count,
                   uint8_t* records);

}  // namespace qz
