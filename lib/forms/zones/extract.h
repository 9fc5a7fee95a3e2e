// Zone extraction: for each extract zone of a form, the black objects that
// the filler added to an aligned page, the printed template inside the
// zone dropped out and characters cut by template lines rebuilt, drawn
// into a destination image.
//
// ExtractZone is one zone with its extraction parameters; ExtractSet the
// zones of a form with the template image they share. Two methods decide
// per page object f (its box area A, its pixel count n):
//   box (method 100): U = the part of f's box that no template object's box
//     covers; 100 U > clean x A keeps f, 100 U > messy x A rebuilds it
//     against the template objects touching its box, else it is dropped;
//   pixel (any other): u = n - the most of f's pixels black in the aligned
//     template over the shifts within the anchor radius; u <= 30 and
//     100 u <= messy x n drops f, 100 u < clean x n rebuilds it, else it is
//     kept.
// Smart zones grow the zone by four limits for the search and then keep
// only objects with at least half their box inside the zone, counting the
// overlap inclusively, like the box area.
//
// Failures raise TbException: 4103 messy above clean, an inverted
// rectangle, a negative zone count; 4106 a negative numeric property; 4108
// no transform; 4401 a direct extraction without zones; 4403 zones set
// without a form path or template image.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/base/error_codes.h"
#include "lib/objects/object_engine.h"
#include "lib/forms/repository/qi_blob.h"
#include "lib/forms/repository/zone.h"

namespace qz {

// Property ids of an extract zone.
constexpr int32_t kExtractClean = 39;
constexpr int32_t kExtractMessy = 40;
constexpr int32_t kExtractReconstructLimit = 41;
constexpr int32_t kExtractCharacterAnchor = 66;
constexpr int32_t kExtractUpLimit = 68;
constexpr int32_t kExtractDownLimit = 69;
constexpr int32_t kExtractLeftLimit = 70;
constexpr int32_t kExtractRightLimit = 71;
constexpr int32_t kExtractSmartZones = 72;
constexpr int32_t kExtractMethod = 73;
constexpr int32_t kOutputFilledZones = 74;
constexpr int32_t kOutputSmartExtents = 75;
constexpr int32_t kOutputSmartZones = 76;
constexpr int32_t kExtractBoxMethod = 100;

// The extent of what a zone kept, as the 14-byte record gives it.
struct KeptExtent {
  int16_t x = 0;
  int16_t y = 0;
  int16_t width = 0;
  int16_t height = 0;
};

// A black span of a page row, both ends inclusive.
struct RowSpan {
  int32_t y = 0;
  int32_t first = 0;
  int32_t last = 0;
};

// One thing to draw: a page object as found, a rebuilt object's new mask,
// or a filled rectangle.
struct ExtractedItem {
  enum Kind { kObject, kRebuilt, kFilledRect };
  Kind kind = kObject;
  ObjectRef object;  // kObject, kRebuilt
  LineImage mask;    // kRebuilt
  EdgeRect rect;     // kFilledRect
  // kObject: the object's pixels read from the page when it was found
  // without its mask (empty: drawn from the object's mask).
  std::vector<RowSpan> spans;
};
using ExtractedList = std::vector<ExtractedItem>;

class ExtractZone : public Zone {
 public:
  ExtractZone();
  ExtractZone(const char* store_file, const char* form, const char* zone);
  ExtractZone(const ExtractZone& other);
  ExtractZone& operator=(const ExtractZone& other);

  int32_t GetLongProperty(int32_t id) override;
  void SetLongProperty(int32_t id, int32_t value) override;
  void CopyProperties(const Zone& other) override;
  void LoadParameters(RepositoryStore& store, const char* form, const char* zone) override;
  void ResetProperties() override;

  // Extracts the zone from page (aligned by transform: template to page)
  // into out; the zone's objects 0 and 2 (template and aligned template)
  // must be set or buildable. Returns the extent.
  KeptExtent Extract(TbImage& page, const AlignTransform& transform, ExtractedList& out);

 private:
  void set_defaults();
  void box_method(ExtractedList& out);
  void pixel_method(ExtractedList& out);

  int32_t clean_ = 90;
  int32_t messy_ = 50;
  int32_t reconstruct_limit_ = 10;
  int32_t smart_ = 1;
  int32_t up_ = 20;
  int32_t down_ = 20;
  int32_t left_ = 20;
  int32_t right_ = 20;
  int32_t character_anchor_ = 0;
  int32_t method_ = kExtractBoxMethod;
  int32_t out_zones_ = 0;
  int32_t out_extents_ = 0;
  int32_t out_smart_ = 0;
};

// Whether an object whose box is box stays in a smart zone: when at least
// half its box area lies inside zone (2 O >= A, the overlap O counted
// inclusively like the area A).
bool smart_zone_keeps(const EdgeRect& box, const EdgeRect& zone);

// Test hook: on paints every span into its row as it comes and finds
// each page object's mask again when it is drawn, the slower way the
// extraction's answers are checked against.
void extract_paint_span_by_span_for_tests(bool on);
// Test hook: on, the extraction's destination rows are all exported before
// the zones are drawn and all imported after, the way reading and writing
// only the rows drawn on is checked against.
void extract_rows_exported_for_tests(bool on);
// Test hook: on, the page objects are found with every mask recorded and
// the kept ones drawn from their masks, the way drawing them from the
// page's runs inside their boxes is checked against.
void extract_records_page_masks_for_tests(bool on);

class ExtractSet {
 public:
  ExtractSet() = default;
  // A set over a copy of the template image; no zones until set.
  explicit ExtractSet(TbImage& template_image);
  // The form's extract zones (its "Extract/ZoneNames" list) with their
  // parameters; the template image is loaded on the first extraction:
  // the form's "Template/Extract/Image.Compressed", or, without one (no
  // value, or the empty one a new definition leaves), the
  // zones' template images laid over each other.
  ExtractSet(const char* store_file, const char* form);
  ~ExtractSet();
  ExtractSet(const ExtractSet&) = delete;
  ExtractSet& operator=(const ExtractSet&) = delete;

  void AddRef() { ++references_; }
  // 4108 for a count outside 1 .. 100000; destroys the set at 0.
  void Release();

  // Replaces the zones by one default zone per record of the caller's
  // list (16-bit count, 14-byte records).
  void SetZones(const uint8_t* zone_list);
  void SetFormPath(const char* store_file, const char* form);
  // Option 74, 75 or 76 (stored as 0 or 1); other ids 4103.
  void SetOption(int32_t id, int32_t value);
  int32_t GetOption(int32_t id) const;

  // Each zone drops its six cached images and the set its aligned template
  // and (a set of a form) its template; the next extraction loads them
  // again.
  void ReleaseImages();

  int32_t zone_count() const { return static_cast<int32_t>(zones_.size()); }
  ExtractZone& zone(int32_t i) { return zones_.at(static_cast<size_t>(i)); }

  // Extracts every zone of the page into destination, the zones' options
  // taken from the set, and writes up to *count extent records (14 bytes
  // each, after the 16-bit count) in zone order; *count becomes the number
  // written. No zones: count 0, destination untouched.
  void Extract(TbImage& page, const AlignTransform& transform, uint8_t* records,
               TbImage& destination);
  // The same without records and with each zone's own options; 4401
  // without zones.
  void ExtractDirect(TbImage& page, const AlignTransform& transform, TbImage& destination);

 private:
  void load_template();
  // The lowest page line the zones read of the aligned template (-1 when
  // a zone cannot tell).
  int32_t lowest_line_read(const AlignTransform& transform);
  void align_template(const AlignTransform& transform);
  void run(TbImage& page, const AlignTransform& transform, uint8_t* records, bool copy_options,
           TbImage& destination);

  int32_t references_ = 1;
  std::vector<ExtractZone> zones_;  // walked from the last: the zones' order
  GrowString store_{kTextGrowStep};
  GrowString form_{kTextGrowStep};
  int32_t options_[3] = {0, 0, 0};
  TbImage* template_ = nullptr;
  TbImage* aligned_ = nullptr;
};

}  // namespace qz
