// Form run drivers: a form run on a filled page (form_extract: preprocess,
// anchor the template, sense the marks, drop the template out), its two
// steps over the form's stored zones, and the dropout of caller-given
// zones behind ZoneExtract and the check-box evaluation
// (run_zone_extraction).
//
// Every function answers 0 or -1 with the code in the last-error word;
// library exceptions raised inside are caught, their text sent at message
// level 5.
#pragma once

#include <cstdint>

#include "lib/base/error_codes.h"

namespace qz {

// form_extract flags.
constexpr uint32_t kRunAnchorMode1 = 0x1;
constexpr uint32_t kRunNoExtraction = 0x2;
constexpr uint32_t kRunNoMarks = 0x4;
constexpr uint32_t kRunNoPreprocessing = 0x8;
constexpr uint32_t kRunPreprocessAfter = 0x10;
constexpr uint32_t kRunGivenTransform = 0x20;
constexpr uint32_t kRunDrawMarked = 0x40;
constexpr uint32_t kRunReportMarks = 0x80;
constexpr uint32_t kRunDrawOutlines = 0x100;
constexpr uint32_t kRunFilledZones = 0x200;
constexpr uint32_t kRunSmartExtents = 0x400;
constexpr uint32_t kRunSmartZones = 0x800;

// Exchanges the images (rows, width, height) behind two held handles;
// everything else stays with its handle.
void exchange_bitmaps(int16_t a, int16_t b);
// A blank image of the page's size and resolutions, or -1.
int16_t blank_like(int16_t page);

// A handle freed when it goes (-1: none).
struct OwnedHandle {
  int16_t handle = -1;
  OwnedHandle() = default;
  explicit OwnedHandle(int16_t h) : handle(h) {}
  ~OwnedHandle();
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
};

// Drops the template out of page within the zones (template coordinates,
// transform: the 20-byte record mapping template onto page) into result,
// a blank image of the page's size; the page is only read. 4103 without
// transform or zones.
int run_zone_extraction(int16_t template_handle, const uint8_t* zones, int16_t page,
                        const uint8_t* transform, int16_t result);

// The form's mark-sense groups evaluated on page: result lines at level 2
// with kRunReportMarks, marks (a zone list, may be null) filled in the
// order of the form's zone names, and the zones' outlines and the marked
// zones' diagonals drawn into result (-1: none) as the flags ask, clipped
// to it. form_template is the form's template image the run has loaded
// (-1: none, loaded here).
int run_form_marksense(const char* repository, int32_t form, const uint8_t* transform, int16_t page,
                       uint8_t* marks, int16_t result, uint32_t flags, int16_t form_template = -1);

// The form's extract zones dropped out of page into result, with the
// extents of what each zone kept written into extents (may be null).
int run_form_extraction(const char* repository, int32_t form, const uint8_t* transform, int16_t page,
                        uint8_t* extents, int16_t result, uint32_t flags);

// The whole run on page (its handle then holds the result image unless
// both mark sensing and extraction are skipped); transform (20 bytes, may
// be null) is given or receives the transform found. A run that fails
// gives the page back as it came (its objects released); what it wrote
// into transform, extents and marks before failing stays.
int form_extract(int16_t page, int32_t form, const char* repository, uint8_t* extents, uint8_t* marks,
                 uint8_t* transform, uint32_t flags);

}  // namespace qz
