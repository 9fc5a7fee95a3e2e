// Form definition: a form's extract zones (form_area) and its mark-sense
// zones and groups (form_marks) made anew from a caller's zone list (16-bit
// count, 14-byte records: x, y, width, height, a 16-bit word, a 32-bit
// group index). The list is stored as the form's old-format zone list
// first, then the form's previous definition is cleared and the zones are
// created one by one from the last record to the first, without rollback:
// a failure part way leaves part of the zones.
//
// The top functions answer 0 or -1 with the code in the last-error word;
// the store steps raise TbException (4108 a zone that cannot be created).
#pragma once

#include <cstdint>

namespace qz {

// form_marks method word: keep the stored MinUnsure, MaxUnsure and method;
// store them and do nothing else.
constexpr int32_t kMarksKeepParameters = 0x20;
constexpr int32_t kMarksParametersOnly = 0x40;

// Empties the form's extract zone names and extract template image and
// makes its zones directory anew.
void clear_extract_definition(const char* repository, int32_t form);
// One extract zone per record, from the last record to the first.
void define_extract_zones(const char* repository, int32_t form, const uint8_t* zones);
// Groups first: records sharing a group index below the form's group count
// go into that group; a higher index shared by two or more records makes
// one new group for them; then one mark-sense zone per record, from the
// last to the first (a record without a group gets a group of its own).
void define_marksense_zones(const char* repository, int32_t form, const uint8_t* zones);

// handle -1: the form must have a template image (4406 otherwise); the
// image takes no other part. The image's objects are released.
int form_area(int16_t handle, const char* repository, int32_t form, const uint8_t* zones);
int form_marks(int16_t handle, const char* repository, int32_t form, const uint8_t* zones, int32_t min_unsure,
               int32_t max_unsure, int32_t method);

}  // namespace qz
