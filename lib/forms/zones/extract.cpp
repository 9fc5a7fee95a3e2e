#include "lib/base/test_hooks.h"
#include "lib/forms/zones/extract.h"

#include <algorithm>
#include <climits>
#include <string>

#include "lib/base/bytes.h"
#include "lib/base/disjoint_sets.h"
#include "lib/base/errors.h"
#include "lib/base/memory.h"
#include "lib/base/tb_exception.h"
#include "lib/clean/align_info.h"
#include "lib/objects/tb_image.h"
#include "lib/objects/zone_transform.h"
#include "lib/forms/repository/align_records.h"
#include "lib/forms/repository/form_lists.h"
#include "lib/forms/repository/repository_tree.h"
#include "lib/forms/repository/store_values.h"
#include "lib/forms/zones/row_painter.h"
#include "lib/forms/zones/zone_anchor.h"
#include "lib/forms/zones/zone_cache.h"
#include "lib/image/model/run_bytes.h"
#include "qz40m32.h"

namespace qz {
namespace {

constexpr int32_t kZoneRecordBytes = 14;

int64_t area(const EdgeRect& r) {
  if (r.bottom < r.top || r.right < r.left) return 0;
  return (int64_t{r.bottom} - r.top + 1) * (int64_t{r.right} - r.left + 1);
}

EdgeRect box_of(const ObjectRef& ref) { return EdgeRect{ref.top(), ref.bottom(), ref.left(), ref.right()}; }

EdgeRect clamped(EdgeRect r) {
  r.top = std::max(r.top, 0);
  r.bottom = std::max(r.bottom, 0);
  r.left = std::max(r.left, 0);
  r.right = std::max(r.right, 0);
  return r;
}

// The parts of p outside c: left and right bands over p's rows, then the
// bands above and below c within c's columns.
void cut_out(const EdgeRect& p, const EdgeRect& c, std::vector<EdgeRect>& out) {
  if (c.left > p.right || c.right < p.left || c.top > p.bottom || c.bottom < p.top) {
    out.push_back(p);
    return;
  }
  if (c.left > p.left) out.push_back({p.top, p.bottom, p.left, c.left - 1});
  if (c.right < p.right) out.push_back({p.top, p.bottom, c.right + 1, p.right});
  const int32_t l = std::max(p.left, c.left);
  const int32_t r = std::min(p.right, c.right);
  if (c.top > p.top) out.push_back({p.top, c.top - 1, l, r});
  if (c.bottom < p.bottom) out.push_back({c.bottom + 1, p.bottom, l, r});
}

bool touches(const EdgeRect& a, const EdgeRect& b) {
  return b.left <= a.right + 1 && b.right >= a.left - 1 && b.top <= a.bottom + 1 && b.bottom >= a.top - 1;
}

// The template objects whose boxes touch or overlap f's box.
ObjectList neighbours(const ObjectRef& f, const ObjectList& templates) {
  ObjectList near;
  const EdgeRect fb = box_of(f);
  for (int32_t i = 0; i < templates.size(); ++i) {
    if (touches(fb, box_of(templates[i]))) near.append(templates[i]);
  }
  return near;
}

// f rebuilt against its template neighbours, or f as found without any.
ExtractedItem rebuilt(const ObjectRef& f, const ObjectList& templates, int32_t limit) {
  ExtractedItem item;
  item.object = f;
  const ObjectList near = neighbours(f, templates);
  if (near.size() == 0) return item;
  item.kind = ExtractedItem::kRebuilt;
  item.mask = reconstruct_object(f, limit, near);
  return item;
}

ExtractedItem kept(const ObjectRef& f) {
  ExtractedItem item;
  item.object = f;
  return item;
}

ExtractedItem filled(const EdgeRect& r) {
  if (r.bottom < r.top || r.right < r.left) raise_error(kErrBadSelector);
  ExtractedItem item;
  item.kind = ExtractedItem::kFilledRect;
  item.rect = r;
  return item;
}

EdgeRect edges(const ZoneRectangle& r) { return EdgeRect{r.top, r.bottom, r.left, r.right}; }

// Everything a zone built for one page; its template rectangle stays.
void drop_page_items(Zone& zone) {
  zone_drop_transform_items(zone);
  zone.SetImage(kZoneMask, nullptr);
  zone.SetImage(kZoneFormTemplate, nullptr);
  zone.SetImage(kZonePage, nullptr);
  zone.SetTransform(kZoneTransform, nullptr);
}

// The page's black runs inside a rectangle, row by row, clipped to its
// columns, as the object search reads them: read once for a zone, so that
// the objects kept are drawn from the page without their masks.
class BoxRuns {
 public:
  BoxRuns(TbImage& page, int32_t top, int32_t bottom, int32_t left, int32_t right) : top_(top), bottom_(bottom) {
    const auto end = static_cast<uint32_t>(right) + 1;
    const auto from = static_cast<uint32_t>(left);
    starts_.reserve(static_cast<size_t>(bottom - top + 2));
    for (int32_t y = top; y <= bottom; ++y) {
      starts_.push_back(spans_.size());
      RunReader reader(page.Row(y)->bytes());
      uint32_t length = 0, at = 0;
      while (at < end && reader.next(length)) {
        const uint32_t start = at;
        at += length;
        if (reader.colour() != kBlack) continue;
        const uint32_t a = std::max(start, from);
        const uint32_t b = std::min(at, end);
        if (b > a) spans_.push_back(Interval{static_cast<int32_t>(a), static_cast<int32_t>(b) - 1});
      }
    }
    starts_.push_back(spans_.size());
    cursors_.assign(starts_.begin(), starts_.end() - 1);
  }

  // The pixels of the object found in the rectangle whose record r is: the
  // runs inside its box when they hold as many pixels as it has (then no
  // other object reaches into the box), else the piece of them that spans
  // the box as the object does and has its pixels (two pieces apart cannot
  // both touch all four sides of a box). False, out empty, when neither
  // gives the object. Each row's search starts where the last one ended:
  // the objects are asked for from the left (an object further left than
  // the last starts the row's search again).
  bool object_spans(const ObjectRecord& r, std::vector<RowSpan>& out) {
    out.clear();
    if (r.top < top_ || r.bottom > bottom_ || r.top > r.bottom) return false;
    out.reserve(static_cast<size_t>(r.bottom - r.top + 1));
    int64_t count = 0;
    for (int32_t y = r.top; y <= r.bottom; ++y) {
      const size_t row = static_cast<size_t>(y - top_);
      size_t& at = cursors_[row];
      if (at > starts_[row] && spans_[at - 1].last >= r.left) at = starts_[row];
      const size_t end = starts_[row + 1];
      while (at < end && spans_[at].last < r.left) ++at;
      const Interval* first = spans_.data() + at;
      const Interval* last = spans_.data() + end;
      for (; first != last && first->first <= r.right; ++first) {
        const int32_t a = std::max(first->first, r.left);
        const int32_t b = std::min(first->last, r.right);
        out.push_back(RowSpan{y, a, b});
        count += b - a + 1;
      }
    }
    if (count == r.count) return true;
    keep_piece(r, out);
    return !out.empty();
  }

 private:
  // Keeps of the spans (in rows from the top, each row from the left) the
  // 4-connected piece with r's box and pixel count, or none.
  static void keep_piece(const ObjectRecord& r, std::vector<RowSpan>& spans) {
    const size_t n = spans.size();
    DisjointSets sets(n);
    // Spans of two rows in a row that share a column are joined.
    size_t row = 0;
    while (row < n) {
      size_t next = row;
      while (next < n && spans[next].y == spans[row].y) ++next;
      size_t end = next;
      while (end < n && spans[end].y == spans[row].y + 1) ++end;
      for (size_t i = row, j = next; i < next && j < end;) {
        if (spans[i].first <= spans[j].last && spans[j].first <= spans[i].last) {
          sets.join(static_cast<uint32_t>(i), static_cast<uint32_t>(j));
        }
        if (spans[i].last < spans[j].last) {
          ++i;
        } else {
          ++j;
        }
      }
      row = next;
    }
    struct Piece {
      int32_t top = INT32_MAX, bottom = INT32_MIN, left = INT32_MAX, right = INT32_MIN;
      int64_t count = 0;
    };
    std::vector<Piece> pieces(n);
    for (size_t i = 0; i < n; ++i) {
      Piece& p = pieces[sets.find(static_cast<uint32_t>(i))];
      const RowSpan& s = spans[i];
      p.top = std::min(p.top, s.y);
      p.bottom = std::max(p.bottom, s.y);
      p.left = std::min(p.left, s.first);
      p.right = std::max(p.right, s.last);
      p.count += s.last - s.first + 1;
    }
    size_t kept = n;
    for (size_t i = 0; i < n && kept == n; ++i) {
      const Piece& p = pieces[i];
      if (sets.find(static_cast<uint32_t>(i)) == i && p.top == r.top && p.bottom == r.bottom &&
          p.left == r.left && p.right == r.right && p.count == r.count)
        kept = i;
    }
    if (kept == n) {
      spans.clear();
      return;
    }
    size_t to = 0;
    for (size_t i = 0; i < n; ++i) {
      if (sets.find(static_cast<uint32_t>(i)) == kept) spans[to++] = spans[i];
    }
    spans.resize(to);
  }

  int32_t top_;
  int32_t bottom_;
  std::vector<size_t> starts_;   // each row's first span, and the end
  std::vector<size_t> cursors_;  // each row's first span not left of the last object asked for
  std::vector<Interval> spans_;
};

// An object's mask (a stand-alone rectangle's outline) as spans.
template <class Add>
void paint_object(const ObjectRef& object, const Add& add) {
  if (ObjectSet* set = object.set()) {
    const ObjectRecord* record = object.record();
    if (!record) raise_error(kErrNoRecord);
    const LineImage& mask = set->Mask(record);
    for (int32_t i = mask.rows.length() - 1; i >= 0; --i) {
      for (const Interval& iv : mask.rows[i]) add(mask.first_row + i, iv.first, iv.last);
    }
    return;
  }
  const ObjectRecord* r = object.record();
  if (!r) raise_error(kErrNoRecord);
  add(r->top, r->left, r->right);
  if (r->bottom != r->top) add(r->bottom, r->left, r->right);
  for (int32_t y = r->top + 1; y < r->bottom; ++y) {
    add(y, r->left, r->left);
    add(y, r->right, r->right);
  }
}

// Draws the items through add(y, x1, x2), which blackens x1 .. x2 of row y
// as insert_black_span does; rebuilt masks and rectangles are clipped to
// the rows and the width first.
template <class Add>
void draw(const ExtractedList& list, const Add& add, int32_t rows, int32_t width) {
  auto clipped = [&](int32_t y, int32_t x1, int32_t x2) {
    if (y < 0 || y >= rows || x2 < 0 || x1 >= width) return;
    add(y, std::max(x1, 0), std::min(x2, width - 1));
  };
  for (const ExtractedItem& item : list) {
    switch (item.kind) {
      case ExtractedItem::kObject:
        if (item.spans.empty()) {
          paint_object(item.object, add);
        } else {
          for (const RowSpan& span : item.spans) add(span.y, span.first, span.last);
        }
        break;
      case ExtractedItem::kRebuilt:
        for (int32_t i = 0; i < item.mask.rows.length(); ++i) {
          for (const Interval& iv : item.mask.rows[i]) clipped(item.mask.first_row + i, iv.first, iv.last);
        }
        break;
      case ExtractedItem::kFilledRect:
        for (int32_t y = item.rect.top; y <= item.rect.bottom; ++y) clipped(y, item.rect.left, item.rect.right);
        break;
    }
  }
}

int16_t clamp16(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, 0, 32767)); }

}  // namespace

void extract_paint_span_by_span_for_tests(bool on) { test_hooks().extract_paint_span_by_span = on; }
void extract_rows_exported_for_tests(bool on) { test_hooks().extract_rows_exported = on; }
void extract_records_page_masks_for_tests(bool on) { test_hooks().extract_records_page_masks = on; }

bool smart_zone_keeps(const EdgeRect& box, const EdgeRect& zone) {
  const int64_t a = area(box);
  const EdgeRect both{std::max(box.top, zone.top), std::min(box.bottom, zone.bottom),
                      std::max(box.left, zone.left), std::min(box.right, zone.right)};
  // 2 O >= A rather than O >= A / 2 truncated: a one-pixel object wholly
  // outside (A / 2 = 0) must not stay.
  return 2 * area(both) >= a;
}

// ---- ExtractZone ------------------------------------------------------------

ExtractZone::ExtractZone() { set_defaults(); }

ExtractZone::ExtractZone(const char* store_file, const char* form, const char* zone)
    : Zone(store_file, form, zone) {
  set_defaults();
}

ExtractZone::ExtractZone(const ExtractZone& other) : Zone(other) { CopyProperties(other); }

ExtractZone& ExtractZone::operator=(const ExtractZone& other) {
  Zone::operator=(other);
  CopyProperties(other);
  return *this;
}

void ExtractZone::set_defaults() {
  clean_ = 90;
  messy_ = 50;
  reconstruct_limit_ = 10;
  smart_ = 1;
  up_ = down_ = left_ = right_ = 20;
  character_anchor_ = 0;
  method_ = kExtractBoxMethod;
  out_zones_ = out_extents_ = out_smart_ = 0;
}

void ExtractZone::ResetProperties() {
  Zone::ResetProperties();
  set_defaults();
}

void ExtractZone::CopyProperties(const Zone& other) {
  Zone::CopyProperties(other);
  const auto* o = dynamic_cast<const ExtractZone*>(&other);
  if (!o || o == this) return;
  clean_ = o->clean_;
  messy_ = o->messy_;
  reconstruct_limit_ = o->reconstruct_limit_;
  smart_ = o->smart_;
  up_ = o->up_;
  down_ = o->down_;
  left_ = o->left_;
  right_ = o->right_;
  character_anchor_ = o->character_anchor_;
  method_ = o->method_;
  out_zones_ = o->out_zones_;
  out_extents_ = o->out_extents_;
  out_smart_ = o->out_smart_;
}

int32_t ExtractZone::GetLongProperty(int32_t id) {
  switch (id) {
    case kExtractClean: return clean_;
    case kExtractMessy: return messy_;
    case kExtractReconstructLimit: return reconstruct_limit_;
    case kExtractCharacterAnchor: return character_anchor_;
    case kExtractUpLimit: return up_;
    case kExtractDownLimit: return down_;
    case kExtractLeftLimit: return left_;
    case kExtractRightLimit: return right_;
    case kExtractSmartZones: return smart_;
    case kExtractMethod: return method_;
    case kOutputFilledZones: return out_zones_;
    case kOutputSmartExtents: return out_extents_;
    case kOutputSmartZones: return out_smart_;
    default: return Zone::GetLongProperty(id);
  }
}

void ExtractZone::SetLongProperty(int32_t id, int32_t value) {
  int32_t* flag = id == kExtractSmartZones    ? &smart_
                  : id == kOutputFilledZones  ? &out_zones_
                  : id == kOutputSmartExtents ? &out_extents_
                  : id == kOutputSmartZones   ? &out_smart_
                                              : nullptr;
  if (flag) {
    *flag = value != 0 ? 1 : 0;
    return;
  }
  int32_t* number = id == kExtractClean              ? &clean_
                    : id == kExtractMessy            ? &messy_
                    : id == kExtractReconstructLimit ? &reconstruct_limit_
                    : id == kExtractCharacterAnchor  ? &character_anchor_
                    : id == kExtractUpLimit          ? &up_
                    : id == kExtractDownLimit        ? &down_
                    : id == kExtractLeftLimit        ? &left_
                    : id == kExtractRightLimit       ? &right_
                    : id == kExtractMethod           ? &method_
                                                     : nullptr;
  if (!number) {
    Zone::SetLongProperty(id, value);
    return;
  }
  if (value < 0) raise_error(kErrBelowMinimum);
  *number = value;
}

void ExtractZone::LoadParameters(RepositoryStore& store, const char* form, const char* zone) {
  // The store answers a missing value with the form's or the repository's
  // default.
  // Property ids and the interface's ids of their keys, in loading order.
  const std::pair<int32_t, int32_t> keys[] = {
      {kExtractClean, 6003},      {kExtractMessy, 6002},      {kZoneGrowth, 6012},
      {kExtractReconstructLimit, 6004}, {kExtractSmartZones, 6005}, {kExtractUpLimit, 6006},
      {kExtractDownLimit, 6007},  {kExtractLeftLimit, 6008},  {kExtractRightLimit, 6009},
      {kZoneAnchorRadius, 6010},  {kExtractCharacterAnchor, 6011}, {kExtractMethod, 6013}};
  for (const auto& [id, key_id] : keys) {
    GrowString key(kTextGrowStep);
    extract_parameter_key(form, zone, key_id, key);
    SetLongProperty(id, store.Read(key.c_str()));
  }
}

void ExtractZone::box_method(ExtractedList& out) {
  if (messy_ > clean_) raise_error(kErrBadSelector);
  // Most objects are dropped or kept whole: their masks are not recorded,
  // and those kept are drawn from the page's runs inside their boxes (a
  // rebuilt one's mask is found again).
  const bool masks = test_hooks().extract_records_page_masks || test_hooks().extract_paint_span_by_span;
  const ObjectList& found = zone_page_objects(*this, masks)->list;
  if (found.size() == 0) return;
  // The kept objects' places in out, to be given their pixels.
  std::vector<size_t> kept_at;
  const ObjectList& templates = zone_mask_objects(*this)->list;
  std::vector<EdgeRect> pieces;
  std::vector<EdgeRect> next;
  for (int32_t i = found.size() - 1; i >= 0; --i) {
    const ObjectRef& f = found[i];
    const EdgeRect box = clamped(box_of(f));
    pieces.assign(1, box);
    for (int32_t t = 0; t < templates.size() && !pieces.empty(); ++t) {
      const EdgeRect cutter = clamped(box_of(templates[t]));
      next.clear();
      for (const EdgeRect& p : pieces) cut_out(p, cutter, next);
      pieces.swap(next);
    }
    int64_t uncovered = 0;
    for (const EdgeRect& p : pieces) uncovered += area(p);
    const int64_t a = area(box);
    if (100 * uncovered > int64_t{clean_} * a) {
      if (!masks && f.set()) kept_at.push_back(out.size());
      out.push_back(kept(f));
    } else if (100 * uncovered > int64_t{messy_} * a) {
      out.push_back(rebuilt(f, templates, reconstruct_limit_));
    }  // else: part of the template
  }
  if (kept_at.empty()) return;
  // The page's runs in the rectangle the objects were found in, read once
  // and walked from the left.
  TbImage& page = *zone_page_image(*this);
  const ZoneRectangle& r = *zone_page_rect(*this);
  BoxRuns runs(page, std::max(r.top, 0), std::min(r.bottom, page.height() - 1), std::max(r.left, 0),
               std::min(r.right, page.width() - 1));
  std::sort(kept_at.begin(), kept_at.end(), [&](size_t a, size_t b) {
    const int32_t left_a = out[a].object.left(), left_b = out[b].object.left();
    return left_a != left_b ? left_a < left_b : a < b;
  });
  for (const size_t at : kept_at) {
    ExtractedItem& item = out[at];
    if (const ObjectRecord* record = item.object.record()) runs.object_spans(*record, item.spans);
  }
}

void ExtractZone::pixel_method(ExtractedList& out) {
  if (messy_ > clean_) raise_error(kErrBadSelector);
  const ObjectList& found = zone_page_objects(*this)->list;
  if (found.size() == 0) return;
  const ObjectList& templates = zone_mask_objects(*this)->list;
  TbImage& aligned = *zone_aligned_mask(*this);
  const int32_t radius = Zone::GetLongProperty(kZoneAnchorRadius);
  for (int32_t i = found.size() - 1; i >= 0; --i) {
    const ObjectRef& f = found[i];
    const int64_t n = f.record() ? f.record()->count : 0;
    int64_t hits = 0;
    for (int32_t dy = -radius; dy <= radius; ++dy) {
      for (int32_t dx = -radius; dx <= radius; ++dx) hits = std::max(hits, aligned.CountUnder(f, dx, dy));
    }
    const int64_t u = n - hits;
    if (u <= 30 && 100 * u <= int64_t{messy_} * n) continue;  // the template's own
    if (100 * u < int64_t{clean_} * n) {
      out.push_back(rebuilt(f, templates, reconstruct_limit_));
    } else {
      out.push_back(kept(f));
    }
  }
}

KeptExtent ExtractZone::Extract(TbImage& page, const AlignTransform& transform, ExtractedList& out) {
  const bool smart = GetLongProperty(kExtractSmartZones) == 1;
  ZoneRectangle own = *zone_template_rect(*this);
  own.references = 1;
  if (smart) {
    auto* grown = new ZoneRectangle(own);
    grown->top -= up_;
    grown->bottom += down_;
    grown->left -= left_;
    grown->right += right_;
    SetRectangle(kZoneTemplateRect, grown);
    SetRectangle(kZonePageRect, nullptr);
  }
  // Whatever happens, the zone keeps its own rectangle.
  struct Restore {
    ExtractZone& zone;
    const ZoneRectangle& own;
    bool smart;
    ~Restore() {
      if (smart) zone.SetRectangle(kZoneTemplateRect, new ZoneRectangle(own));
    }
  } restore{*this, own, smart};

  page.AddRef();
  SetImage(kZonePage, &page);
  SetImage(kZonePageSearched, nullptr);
  SetTransform(kZoneTransform, new SharedTransform{transform, 1});
  SetTransform(kZoneInverse, nullptr);

  const size_t first = out.size();
  if (method_ == kExtractBoxMethod) {
    box_method(out);
  } else {
    realign_zone(*this);
    zone_make_transforms(*this);
    pixel_method(out);
  }

  KeptExtent extent;
  if (!smart) {
    const ZoneRectangle& r = *zone_page_rect(*this);
    extent = {clamp16(r.left), clamp16(r.top), clamp16(int64_t{r.right} - r.left + 1),
              clamp16(int64_t{r.bottom} - r.top + 1)};
    if (out_zones_ == 1) out.push_back(filled(edges(r)));
    return extent;
  }
  const EdgeRect r1 = edges(*zone_page_rect(*this));
  SetImage(kZoneFormTemplate, nullptr);
  SetRectangle(kZoneTemplateRect, new ZoneRectangle(own));
  SetRectangle(kZonePageRect, nullptr);
  const EdgeRect r2 = edges(*zone_page_rect(*this));
  int64_t top = r1.bottom, bottom = 0, left = r1.right, right = 0;
  std::vector<ExtractedItem> staying(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(first));
  for (size_t k = first; k < out.size(); ++k) {
    const EdgeRect box = box_of(out[k].object);
    if (!smart_zone_keeps(box, r2)) continue;
    top = std::min<int64_t>(top, box.top);
    bottom = std::max<int64_t>(bottom, box.bottom);
    left = std::min<int64_t>(left, box.left);
    right = std::max<int64_t>(right, box.right);
    staying.push_back(std::move(out[k]));
  }
  out.swap(staying);
  if (out_zones_ == 1) out.push_back(filled(r2));
  if (out_extents_ == 1) out.push_back(filled(r1));
  extent = {clamp16(left), clamp16(top), clamp16(right - left + 1), clamp16(bottom - top + 1)};
  if (out_smart_ == 1 && extent.width > 0 && extent.height > 0) {
    out.push_back(filled({extent.y, extent.y + extent.height - 1, extent.x, extent.x + extent.width - 1}));
  }
  return extent;
}

// ---- ExtractSet -------------------------------------------------------------

ExtractSet::ExtractSet(TbImage& template_image) {
  template_ = TbImage::Owning(new TbImage(template_image));
}

ExtractSet::ExtractSet(const char* store_file, const char* form) {
  SetFormPath(store_file, form);
  RepositoryStore store(store_, 0);
  NameList names;
  read_extract_zone_names(store, form, names);
  // The array is walked from its end: the list's first name last.
  for (int32_t i = names.count() - 1; i >= 0; --i) zones_.emplace_back(store_file, form, names[i].c_str());
  if (form_.text_length() != 0) {
    for (ExtractZone& z : zones_) z.LoadParameters(store, form, z.zone_name().c_str());
  }
}

ExtractSet::~ExtractSet() {
  if (aligned_) aligned_->Release();
  if (template_) template_->Release();
}

void ExtractSet::Release() {
  if (references_ > 100000 || references_ < 1) raise_error(kErrNotInTable);
  if (--references_ == 0) delete this;
}

void ExtractSet::ReleaseImages() {
  for (ExtractZone& z : zones_) z.release_images();
  TbImage* aligned = aligned_;
  aligned_ = nullptr;
  if (aligned) aligned->Release();
  // A template given to a set without a form cannot be loaded again.
  if (form_.text_length() == 0) return;
  TbImage* image = template_;
  template_ = nullptr;
  if (image) image->Release();
}

void ExtractSet::SetFormPath(const char* store_file, const char* form) {
  store_.assign_text(store_file);
  form_.assign_text(form);
}

void ExtractSet::SetOption(int32_t id, int32_t value) {
  if (id < kOutputFilledZones || id > kOutputSmartZones) raise_error(kErrBadSelector);
  if (value < 0) raise_error(kErrBelowMinimum);
  options_[id - kOutputFilledZones] = value;
}

int32_t ExtractSet::GetOption(int32_t id) const {
  if (id < kOutputFilledZones || id > kOutputSmartZones) raise_error(kErrBadSelector);
  return options_[id - kOutputFilledZones];
}

void ExtractSet::SetZones(const uint8_t* zone_list) {
  if (form_.text_length() == 0 && !template_) raise_error(kErrNoStoreFile);
  if (!zone_list) raise_error(kErrBadSelector);
  const int16_t count = static_cast<int16_t>(get_le16(zone_list));
  if (count < 0) raise_error(kErrBadSelector);
  std::vector<ExtractZone> zones(static_cast<size_t>(count));
  for (int32_t k = 0; k < count; ++k) {
    const uint8_t* r = zone_list + 2 + k * kZoneRecordBytes;
    // The array is walked from its end: the list's first record last.
    ExtractZone& z = zones[static_cast<size_t>(count - 1 - k)];
    z.SetRectangle(kZoneTemplateRect,
                   zone_rectangle_from_record(static_cast<int16_t>(get_le16(r)), static_cast<int16_t>(get_le16(r + 2)),
                                              static_cast<int16_t>(get_le16(r + 4)),
                                              static_cast<int16_t>(get_le16(r + 6))));
  }
  zones_.swap(zones);
}

void ExtractSet::load_template() {
  if (form_.text_length() == 0) raise_error(kErrNoStoreFile);
  GrowString dir(kTextGrowStep);
  form_path(form_.c_str(), dir);
  const std::string key = std::string(dir.c_str()) + "Template/Extract/Image.Compressed";
  bool stored = false;
  {
    RepositoryStore store(store_, 0);
    // A definition made anew (FormArea) leaves the value empty: no image
    // is stored then, and the zones' images make the template.
    stored = store.ValueExists(key.c_str()) != 0 && store.ValueProperty(kValueSize, key.c_str()) > 0;
  }
  if (stored) {
    const int handle = load_template_image(store_.c_str(), key.c_str());
    if (handle < 0) raise_error(last_error());
    template_ = TbImage::Owning(static_cast<int16_t>(handle));
    return;
  }
  // The zones' template images laid over each other on a blank page as
  // large as the largest of them.
  int32_t width = 0;
  int32_t height = 0;
  for (ExtractZone& z : zones_) {
    TbImage& mask = *zone_mask(z);
    width = std::max(width, mask.width());
    height = std::max(height, mask.height());
  }
  const int16_t blank = BlankImage(static_cast<int16_t>(width), static_cast<int16_t>(height), 300, 300);
  if (blank < 0) raise_error(last_error());
  auto* image = TbImage::Owning(blank);
  try {
    for (ExtractZone& z : zones_) {
      TbImage& mask = *zone_mask(z);
      const int16_t source = mask.LockHandle();
      const int16_t target = image->LockHandle();
      const int16_t r = ImbedImage(target, source, 0, 0, 1);
      image->UnlockHandle();
      mask.UnlockHandle();
      if (r < 0) raise_error(last_error());
      z.SetImage(kZoneMask, nullptr);
      z.SetImage(kZoneFormTemplate, nullptr);
    }
  } catch (...) {
    image->Release();
    throw;
  }
  template_ = image;
}

int32_t ExtractSet::lowest_line_read(const AlignTransform& transform) {
  // The zones read the aligned template inside their page rectangles (the
  // smart ones grown by their limits), and the pixel method and its shift
  // search up to twice the anchor radius past them.
  int64_t lowest = -1;
  try {
    for (ExtractZone& z : zones_) {
      const ZoneRectangle& t = *zone_template_rect(z);
      const int64_t down = z.GetLongProperty(kExtractSmartZones) == 1 ? z.GetLongProperty(kExtractDownLimit) : 0;
      const int32_t bottom = static_cast<int32_t>(std::clamp<int64_t>(t.bottom + down, INT32_MIN, INT32_MAX));
      const EdgeRect p = map_rectangle(EdgeRect{t.top, bottom, t.left, t.right}, transform);
      const int64_t radius = std::clamp<int32_t>(z.Zone::GetLongProperty(kZoneAnchorRadius), 0, INT16_MAX);
      lowest = std::max<int64_t>(lowest, int64_t{p.bottom} + 2 * radius + 2);
    }
  } catch (const TbException&) {
    // What the zones lack is raised when they extract: the template is
    // aligned whole meanwhile.
    return -1;
  }
  return lowest > INT16_MAX ? -1 : static_cast<int32_t>(lowest);
}

void ExtractSet::align_template(const AlignTransform& transform) {
  if (!template_) load_template();
  if (aligned_) return;
  AlignTransform inverse;
  if (zone_transform_invert(transform, inverse) != 0) raise_error(QZ_ERR_BAD_ARGUMENT);
  aligned_ = zone_aligned_down_to(*template_, inverse, lowest_line_read(transform));
}

void ExtractSet::Extract(TbImage& page, const AlignTransform& transform, uint8_t* records,
                         TbImage& destination) {
  run(page, transform, records, true, destination);
}

void ExtractSet::ExtractDirect(TbImage& page, const AlignTransform& transform, TbImage& destination) {
  if (zones_.empty()) raise_error(kErrNoExtractZones);
  if (form_.text_length() != 0) {
    RepositoryStore store(store_, 0);
    for (ExtractZone& z : zones_) {
      z.LoadParameters(store, form_.c_str(), z.zone_name().c_str());
    }
  }
  run(page, transform, nullptr, false, destination);
}

void ExtractSet::run(TbImage& page, const AlignTransform& transform, uint8_t* records, bool copy_options,
                     TbImage& destination) {
  const int32_t n = zone_count();
  if (n == 0) {
    if (records) put_le16(records, 0);
    return;
  }
  align_template(transform);
  const int32_t room = records ? std::max<int32_t>(0, static_cast<int16_t>(get_le16(records))) : 0;
  const int32_t count = std::min(room, n);
  const int32_t height = destination.height();
  const int32_t width = destination.width();
  // Objects are painted at their page rows: rows past a shorter
  // destination are white scratch rows, dropped again.
  const int32_t page_height = page.height();
  const int32_t page_width = page.width();
  const auto row_count = std::max(height, page_height);
  // The destination's rows are read and written back only where spans
  // fall, unless the test switch has them all exported and imported.
  const bool exported = test_hooks().extract_paint_span_by_span || test_hooks().extract_rows_exported;
  std::vector<PositionList> rows(exported ? static_cast<size_t>(row_count) : 0);
  if (exported) {
    destination.ExportRows(rows.data());
    for (int32_t y = height; y < page_height; ++y) rows[static_cast<size_t>(y)].push_back(page_width);
  }
  RowPainter painter = exported ? RowPainter(rows.data(), row_count)
                                : RowPainter(row_count, [&](int32_t y) { return y < height ? width : page_width; });
  // The destination gets its rows back on every path, with what was drawn
  // before a failing zone.
  auto finish = [&] {
    if (exported) {
      painter.flush();
      destination.ImportRows(rows.data());
    } else {
      // Rows past a shorter destination are white scratch rows, dropped.
      painter.flush(
          [&](int32_t y, PositionList& row) {
            if (y < height) {
              destination.Row(y)->Decode(row);
            } else {
              row.clear();
              row.push_back(page_width);
            }
          },
          [&](int32_t y, const PositionList& row) {
            if (y >= height) return;
            // Rows written stay with the image, as ImportRows keeps them.
            const int32_t old_id = mem_set_id(kKeepId);
            try {
              destination.Row(y)->Encode(row);
            } catch (...) {
              mem_set_id(old_id);
              throw;
            }
            mem_set_id(old_id);
          });
    }
    if (aligned_) aligned_->Release();
    aligned_ = nullptr;
  };
  try {
    for (int32_t i = n - 1; i >= 0; --i) {
      ExtractZone& zone = zones_[static_cast<size_t>(i)];
      if (copy_options) {
        zone.SetLongProperty(kOutputFilledZones, options_[0]);
        zone.SetLongProperty(kOutputSmartExtents, options_[1]);
        zone.SetLongProperty(kOutputSmartZones, options_[2]);
      }
      aligned_->AddRef();
      zone.SetImage(kZoneAlignedMask, aligned_);
      template_->AddRef();
      zone.SetImage(kZoneMask, template_);
      ExtractedList list;
      KeptExtent extent;
      try {
        extent = zone.Extract(page, transform, list);
      } catch (...) {
        drop_page_items(zone);
        throw;
      }
      const int32_t j = n - 1 - i;
      if (j < count) {
        uint8_t* r = records + 2 + j * kZoneRecordBytes;
        put_le16(r, static_cast<uint16_t>(extent.x));
        put_le16(r + 2, static_cast<uint16_t>(extent.y));
        put_le16(r + 4, static_cast<uint16_t>(extent.width));
        put_le16(r + 6, static_cast<uint16_t>(extent.height));
        std::fill(r + 8, r + kZoneRecordBytes, uint8_t{0});
      }
      if (test_hooks().extract_paint_span_by_span) {
        draw(list, [&](int32_t y, int32_t x1, int32_t x2) { insert_black_span(rows[static_cast<size_t>(y)], x1, x2); },
             row_count, width);
      } else {
        draw(list, [&](int32_t y, int32_t x1, int32_t x2) { painter.add(y, x1, x2); }, row_count, width);
      }
      list.clear();
      drop_page_items(zone);
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
  if (records) put_le16(records, static_cast<uint16_t>(count));
}

}  // namespace qz
