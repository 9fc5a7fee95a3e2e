/*
 * Runs a filled page through a form: optional preprocessing, finding the template-to-page
 * transform, sensing marks and extracting zones. form_extract drives these steps, and the mark and
 * extraction runs read the page while drawing into one shared blank result, whose bitmap is
 * swapped behind the page's handle at the end. Until that swap has happened, PageBackup restores
 * the page on every early return. The run functions can also be called alone with a transform
 * already known, and turn exceptions into a return code through reported.
 */
#include "lib/forms/zones/form_runs.h"

#include <algorithm>
#include <climits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/bytes.h"
#include "lib/base/errors.h"
#include "lib/base/messages.h"
#include "lib/base/test_hooks.h"
#include "lib/base/tb_exception.h"
#include "lib/clean/align_info.h"
#include "lib/objects/tb_image.h"
#include "lib/forms/form_cache.h"
#include "lib/forms/identify/form_identifier.h"
#include "lib/forms/repository/form_lists.h"
#include "lib/forms/repository/item_codes.h"
#include "lib/forms/repository/repository_store.h"
#include "lib/forms/repository/repository_tree.h"
#include "lib/forms/repository/store_values.h"
#include "lib/forms/store/name_list.h"
#include "lib/forms/zones/extract.h"
#include "lib/forms/zones/mark_sense.h"
#include "lib/image/io/image_table.h"
#include "qz40m32.h"

namespace qz {
namespace {

constexpr int32_t kRecordBytes = 14;
constexpr int32_t kMaskTypeExtract = 34;
constexpr int32_t kTransformBytes = 20;

// An image object over a handle, released when it goes.
class HandleImage {
 public:
  explicit HandleImage(int16_t handle) : image_(new TbImage(handle)) {}
  ~HandleImage() { image_->Release(); }
  HandleImage(const HandleImage&) = delete;
  HandleImage& operator=(const HandleImage&) = delete;
  TbImage& operator*() { return *image_; }
  TbImage* operator->() { return image_; }

 private:
  TbImage* image_;
};

// Blackens the line from (x1, y1) to (x2, y2) where it lies on the image;
// the parts off the image are left out.
void draw_clipped_line(TbImage& image, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  const int32_t w = image.width();
  const int32_t h = image.height();
  // The walk below only ever steps x upwards, so the left end has to come first; y may go either
  // way through sy.
  if (x2 < x1) {
    std::swap(x1, x2);
    std::swap(y1, y2);
  }
  if (y1 == y2) {
    if (y1 < 0 || y1 >= h) return;
    // On an image 100 wide, a line from -5 to 120 is cut to 0 to 99. A line wholly to one side
    // gives from > to and draws nothing.
    const int32_t from = std::max(x1, 0);
    const int32_t to = std::min(x2, w - 1);
    if (from <= to) image.DrawLine(from, y1, to, y1);
    return;
  }
  // Bresenham's walk, every step plotted only on the image.
  const int32_t dx = x2 - x1;
  const int32_t dy = std::abs(y2 - y1);
  const int32_t sy = y2 > y1 ? 1 : -1;
  int32_t error = dx - dy;
  int32_t x = x1;
  int32_t y = y1;
  for (;;) {
    if (x >= 0 && x < w && y >= 0 && y < h) image.SetPixel(x, y);
    if (x == x2 && y == y2) break;
    const int32_t e2 = 2 * error;
    if (e2 > -dy) {
      error -= dy;
      ++x;
    }
    if (e2 < dx) {
      error += dx;
      y += sy;
    }
  }
}

AlignTransform transform_of(const uint8_t* bytes) { return read_align_transform(bytes); }

void form_directory_name(const char* repository, int32_t form, GrowString& name) {
  RepositoryStore store(repository, 0);
  form_name_at(store, form, name);
}

// Reads the form's preprocessing settings and runs Enhance on the page.
int preprocess(const char* repository, int32_t form, int16_t page) {
  char key[kKeyBufferSize];
  if (form_key_for_code(repository, form, 11, key, kKeyBufferSize) != 0) return -1;
  uint8_t record[256] = {};
  char options[256] = {};
  if (read_preprocessing(repository, key, record, options, 256) != 0) return -1;
  return Enhance(page, record, options) == 0 ? 0 : -1;
}

}  // namespace

// A negative handle means nothing is held, so a holder can be declared before its image exists and
// an early return frees only what was made.
OwnedHandle::~OwnedHandle() {
  if (handle >= 0) FreeImage(handle);
}

// Swaps the bitmaps' contents, not the handles or the records, so both handles stay valid and each
// record keeps its own resolutions. Both must be open and have a bitmap; PageBackup checks this
// before it calls.
void exchange_bitmaps(int16_t a, int16_t b) {
  ImageRecord* ra = image_slot(a);
  ImageRecord* rb = image_slot(b);
  std::swap(*ra->bitmap, *rb->bitmap);
}

int16_t blank_like(int16_t page) {
  const ImageRecord* r = held_image_record(page);
  if (!r) return -1;
  return BlankImage(static_cast<int16_t>(r->bitmap->width), static_cast<int16_t>(r->bitmap->height),
                    static_cast<int16_t>(r->x_resolution), static_cast<int16_t>(r->y_resolution));
}

int run_zone_extraction(int16_t template_handle, const uint8_t* zones, int16_t page,
                        const uint8_t* transform, int16_t result) {
  return reported([&] {
    if (!transform) raise_error(kErrBadSelector);
    const AlignTransform t = transform_of(transform);
    HandleImage model(template_handle);
    HandleImage filled(page);
    HandleImage out(result);
    // A set over the template image takes the caller's zones: it needs no
    // form of the repository.
    ExtractSet* set = new ExtractSet(*model);
    // Declared after the image holders, so the set is released before them, also when SetZones or
    // ExtractDirect raises.
    struct Drop {
      ExtractSet* set;
      ~Drop() { set->Release(); }
    } drop{set};
    out->SetProperty(kPropMaskType, kMaskTypeExtract);
    if (!zones) raise_error(kErrBadSelector);
    set->SetZones(zones);
    set->ExtractDirect(*filled, t, *out);
    return 0;
  });
}

int run_form_marksense(const char* repository, int32_t form, const uint8_t* transform, int16_t page,
                       uint8_t* marks, int16_t result, uint32_t flags, int16_t form_template) {
  return reported([&] {
    GrowString name(kTextGrowStep);
    form_directory_name(repository, form, name);
    const AlignTransform t = transform_of(transform);
    std::vector<MarkSenseResult> results;
    {
      HandleImage filled(page);
      // Declared before the set, which is given a pointer to this image, so the image outlives the
      // set. Without a template handle, or with the test switch on, the set is given none.
      std::optional<HandleImage> loaded;
      if (form_template >= 0 && !test_hooks().marks_align_whole_template) loaded.emplace(form_template);
      MarkSenseSet set(repository, name.c_str());
      if (loaded) set.SetFormTemplate(&**loaded);
      set.Evaluate(*filled, t, results);
    }
    const auto r = static_cast<int32_t>(results.size());
    if (flags & kRunReportMarks) {
      for (int32_t i = r - 1; i >= 0; --i) msg_level2("%s\n", mark_sense_line(results[static_cast<size_t>(i)]).c_str());
    }
    if (marks) {
      // On entry the list's count is its capacity in records. Too small a list is refused before
      // anything is written to it; on success the count becomes the number of zones.
      if (static_cast<int16_t>(get_le16(marks)) < r) raise_error(kErrMarkListShort);
      NameList names;
      {
        RepositoryStore store(repository, 0);
        read_mark_sense_zone_names(store, name.c_str(), names);
      }
      if (names.count() != r) raise_error(kErrNotInTable);
      // Every name has its result before a record is written.
      std::vector<const MarkSenseResult*> found(static_cast<size_t>(r));
      // Record i belongs to the i-th name of the form's zone list, whatever order the results came
      // in, so each name is looked up among them. A name without a result fails the run with the
      // caller's list still untouched.
      for (int32_t i = r - 1; i >= 0; --i) {
        const MarkSenseResult* hit = nullptr;
        for (int32_t k = r - 1; k >= 0 && !hit; --k) {
          if (results[static_cast<size_t>(k)].zone == names[i].c_str()) hit = &results[static_cast<size_t>(k)];
        }
        if (!hit) raise_error(kErrNotInTable);
        found[static_cast<size_t>(i)] = hit;
      }
      put_le16(marks, static_cast<uint16_t>(r));
      for (int32_t i = r - 1; i >= 0; --i) {
        const MarkSenseResult& m = *found[static_cast<size_t>(i)];
        uint8_t* rec = marks + 2 + i * kRecordBytes;
        const int32_t top = m.rect[0], bottom = m.rect[1], left = m.rect[2], right = m.rect[3];
        // Marked gives 1, and a zone not processed gives its measure, or -1 when that does not fit
        // 16 bits: 120 stays 120, 40000 becomes -1. Any other state gives 0.
        int32_t word = 0;
        if (m.state == kMarkMarked) {
          word = 1;
        } else if (m.state == kMarkNotProcessed) {
          word = (m.measure < INT16_MIN || m.measure > INT16_MAX) ? -1 : m.measure;
        }
        put_le16(rec, static_cast<uint16_t>(left));
        put_le16(rec + 2, static_cast<uint16_t>(top));
        // The edges are inclusive, hence the 1: left 10 and right 29 make a width of 20.
        put_le16(rec + 4, static_cast<uint16_t>(right - left + 1));
        put_le16(rec + 6, static_cast<uint16_t>(bottom - top + 1));
        put_le16(rec + 8, static_cast<uint16_t>(word));
        put_le32(rec + 10, 0);
      }
    }
    if (result != -1 && (flags & (kRunDrawOutlines | kRunDrawMarked))) {
      HandleImage out(result);
      // Outlines are the four edges and a marked zone gets both diagonals, a cross. Drawing is
      // clipped because a zone's rectangle may reach past the image.
      for (int32_t i = r - 1; i >= 0; --i) {
        const MarkSenseResult& m = results[static_cast<size_t>(i)];
        const int32_t top = m.rect[0], bottom = m.rect[1], left = m.rect[2], right = m.rect[3];
        if (flags & kRunDrawOutlines) {
          draw_clipped_line(*out, left, top, right, top);
          draw_clipped_line(*out, left, bottom, right, bottom);
          draw_clipped_line(*out, left, top, left, bottom);
          draw_clipped_line(*out, right, top, right, bottom);
        }
        if ((flags & kRunDrawMarked) && m.state == kMarkMarked) {
          draw_clipped_line(*out, left, top, right, bottom);
          draw_clipped_line(*out, left, bottom, right, top);
        }
      }
    }
    return 0;
  });
}

int run_form_extraction(const char* repository, int32_t form, const uint8_t* transform, int16_t page,
                        uint8_t* extents, int16_t result, uint32_t flags) {
  return reported([&] {
    GrowString name(kTextGrowStep);
    form_directory_name(repository, form, name);
    const AlignTransform t = transform_of(transform);
    HandleImage filled(page);
    HandleImage out(result);
    out->SetProperty(kPropMaskType, kMaskTypeExtract);
    // The run holds a reference of its own on the cached set, so that a
    // cache emptied meanwhile does not free it under the run.
    HeldExtractSet set(form_cache_set(form_cache_lookup(form_cache(), repository, name.c_str())));
    // The set is cached and keeps its options between runs, so each one is set to 0 or 1 here;
    // otherwise an option from an earlier run would stay on.
    set->SetOption(kOutputFilledZones, (flags & kRunFilledZones) ? 1 : 0);
    set->SetOption(kOutputSmartExtents, (flags & kRunSmartExtents) ? 1 : 0);
    set->SetOption(kOutputSmartZones, (flags & kRunSmartZones) ? 1 : 0);
    uint8_t none[2] = {0, 0};
    set->Extract(*filled, t, extents ? extents : none, *out);
    return 0;
  });
}

namespace {

// The page's image as it came, put back behind its handle unless the run
// succeeded: the bitmap and the resolutions (preprocessing may change
// either).
class PageBackup {
 public:
  explicit PageBackup(int16_t page) : page_(page) {
    copy_.handle = ImageDuplicate(page);
    if (const ImageRecord* r = held_image_record(page)) {
      x_resolution_ = r->x_resolution;
      y_resolution_ = r->y_resolution;
    }
  }
  // Swapping puts the original pixels behind the page's handle and leaves the altered ones in
  // copy_, which then frees them. The checks cover a page or copy whose handle no longer holds an
  // image.
  ~PageBackup() {
    if (kept_ || copy_.handle < 0) return;
    ImageRecord* r = image_slot(page_);
    if (!r || !r->bitmap || !image_slot(copy_.handle)) return;
    exchange_bitmaps(page_, copy_.handle);
    r->x_resolution = x_resolution_;
    r->y_resolution = y_resolution_;
  }
  PageBackup(const PageBackup&) = delete;
  PageBackup& operator=(const PageBackup&) = delete;
  bool ok() const { return copy_.handle >= 0; }
  void keep() { kept_ = true; }

 private:
  int16_t page_;
  OwnedHandle copy_;  // freed after the destructor's body, holding what failed
  uint16_t x_resolution_ = 0;
  uint16_t y_resolution_ = 0;
  bool kept_ = false;
};

}  // namespace

int form_extract(int16_t page, int32_t form, const char* repository, uint8_t* extents, uint8_t* marks,
                 uint8_t* transform, uint32_t flags) {
  // Declared first: given back after the result is freed, as the
  // template handle it replaces was freed last.
  LentTemplate model;
  OwnedHandle model_copy;  // the copy of it the test switch makes instead
  OwnedHandle result;
  // With a given transform no template is loaded here; the mark run uses this handle only when it
  // is not negative.
  auto model_handle = [&] { return model_copy.handle >= 0 ? model_copy.handle : model.handle(); };
  // The page's objects go at the start and on every way out.
  struct FreePageObjects {
    int16_t page;
    ~FreePageObjects() { FreeObjects(page); }
  } free_objects{page};
  if (FreeObjects(page) != 0) return -1;
  // Declared after result and free_objects, so on a failure the page is restored first, and its
  // objects and the result are freed afterwards.
  PageBackup backup(page);
  if (!backup.ok()) return -1;
  msg_level2("\nExtracting form %d...", static_cast<int>(form));
  const bool preprocessing = !(flags & kRunNoPreprocessing);
  // Preprocessing runs at most once: here, so that anchoring sees the enhanced page, or after
  // anchoring when kRunPreprocessAfter is set. kRunNoPreprocessing overrides both.
  if (preprocessing && !(flags & kRunPreprocessAfter)) {
    msg_level2("\nENHANCING ... ");
    if (preprocess(repository, form, page) != 0) return -1;
  }
  uint8_t local[kTransformBytes] = {};
  // The flag without a transform buffer falls through to anchoring. A transform found there is
  // also copied to the caller's buffer if there is one, and stays there even if a later step
  // fails.
  if ((flags & kRunGivenTransform) && transform) {
    std::copy(transform, transform + kTransformBytes, local);
  } else {
    msg_level2("\nAnchoring image to template... ");
    char key[kKeyBufferSize];
    if (form_key_for_code(repository, form, 2, key, kKeyBufferSize) != 0) return -1;
    if (test_hooks().form_template_copied) {
      model_copy.handle = static_cast<int16_t>(form_cache_template_image(repository, key));
      if (model_copy.handle < 0) return -1;
    } else if (model.Load(repository, key) < 0) {
      return -1;
    }
    AlignTransform found;
    if (find_anchor(model_handle(), page, &found, static_cast<int16_t>(flags & kRunAnchorMode1)) != 0) return -1;
    write_align_transform(found, local);
    if (transform) std::copy(local, local + kTransformBytes, transform);
  }
  if (preprocessing && (flags & kRunPreprocessAfter)) {
    msg_level2("\nClarvex Pre-processing...");
    if (preprocess(repository, form, page) != 0) return -1;
  }
  if (flags & kRunAnchorMode1) {
    const AlignTransform t = transform_of(local);
    msg_level1("\nFORMULA: a_x=%f b_x=%f c_x=%d a_y=%f b_y=%f c_y = %d\n", static_cast<double>(t.a_x),
               static_cast<double>(t.b_x), static_cast<int>(t.c_x), static_cast<double>(t.a_y),
               static_cast<double>(t.b_y), static_cast<int>(t.c_y));
  }
  const bool marks_run = !(flags & kRunNoMarks);
  const bool extraction_run = !(flags & kRunNoExtraction);
  if (marks_run || extraction_run) {
    // Marks and extraction both draw here and never on the page, so the extraction still reads the
    // page without the mark outlines. When both are switched off, no result is made and the page
    // keeps its own bitmap, preprocessed or not.
    result.handle = blank_like(page);
    if (result.handle < 0) return -1;
  }
  if (marks_run) {
    msg_level2("\nSensing Marks...");
    if (run_form_marksense(repository, form, local, page, marks, result.handle, flags, model_handle()) != 0) return -1;
  }
  if (extraction_run) {
    msg_level2("\nExtracting Data...");
    if (run_form_extraction(repository, form, local, page, extents, result.handle, flags) != 0) return -1;
  }
  // From here the caller's page handle shows the result, and the filled page's bitmap is freed
  // with result. If nothing was drawn, for instance in a mark run without drawing flags and no
  // extraction, the page comes back blank.
  if (marks_run || extraction_run) exchange_bitmaps(page, result.handle);
  // Comes after the last step that can fail; any earlier and a failed run would leave the page
  // changed.
  backup.keep();
  msg_level2("Done!");
  return 0;
}

}  // namespace qz
