/*
 * Marks check boxes by counting the black that a page shares with an aligned form template. A set
 * reads its groups from the store, reloads the zones' parameters, aligns one template on the rows
 * the zones need, and has the groups measure their zones and choose at most one each as marked.
 * Parameters must be loaded before the template is aligned, because growth and anchor radii decide
 * how it is grown and which rows are needed. Images are reference counted: groups with zones share
 * one aligned template, while a zone's page items are dropped before the next zone is measured.
 */
#include "lib/forms/zones/mark_sense.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <optional>

#include "lib/base/messages.h"
#include "lib/base/test_hooks.h"
#include "lib/base/tb_exception.h"
#include "lib/objects/tb_image.h"
#include "lib/forms/repository/form_lists.h"
#include "lib/forms/repository/repository_store.h"
#include "lib/forms/zones/zone_anchor.h"
#include "lib/forms/zones/zone_cache.h"
#include "lib/objects/zone_transform.h"
#include "qz40m32.h"

namespace qz {
namespace {

// What a zone built for one page; its template rectangle stays.
void drop_page_items(Zone& zone) {
  zone_drop_transform_items(zone);
  zone.SetImage(kZonePage, nullptr);
  zone.SetTransform(kZoneTransform, nullptr);
}

}  // namespace

// ---- MarkSenseZone ------------------------------------------------------

MarkSenseZone::MarkSenseZone() = default;

MarkSenseZone::MarkSenseZone(const char* store_file, const char* form, const char* group, const char* zone)
    : Zone(store_file, form, group, zone) {}

// While the base copy constructor runs, virtual calls cannot reach this class's override, so
// CopyProperties is called here to carry the clear threshold over.
MarkSenseZone::MarkSenseZone(const MarkSenseZone& other) : Zone(other) { CopyProperties(other); }

MarkSenseZone& MarkSenseZone::operator=(const MarkSenseZone& other) {
  Zone::operator=(other);
  CopyProperties(other);
  return *this;
}

int32_t MarkSenseZone::GetLongProperty(int32_t id) {
  if (id == kMarkClearThreshold) return clear_threshold_;
  return Zone::GetLongProperty(id);
}

void MarkSenseZone::SetLongProperty(int32_t id, int32_t value) {
  if (id != kMarkClearThreshold) {
    Zone::SetLongProperty(id, value);
    return;
  }
  if (value < 0) raise_error(kErrBelowMinimum);
  clear_threshold_ = value;
}

void MarkSenseZone::CopyProperties(const Zone& other) {
  Zone::CopyProperties(other);
  // A source that is not a mark-sense zone has no clear threshold, so this zone keeps its own.
  if (const auto* o = dynamic_cast<const MarkSenseZone*>(&other)) clear_threshold_ = o->clear_threshold_;
}

void MarkSenseZone::ResetProperties() {
  Zone::ResetProperties();
  clear_threshold_ = 20;
}

void MarkSenseZone::LoadParameters(RepositoryStore& store, const char* form, const char* zone) {
  // Property ids and the interface's ids of their keys, in loading order.
  const std::pair<int32_t, int32_t> keys[] = {{kZoneAnchorRadius, 7003}, {kZoneGrowth, 7004}, {kMarkClearThreshold, 7002}};
  // Values go through SetLongProperty, so a negative clear threshold raises; it comes last, when
  // the radius and growth are already set.
  for (const auto& [id, key_id] : keys) {
    GrowString key(kTextGrowStep);
    zone_parameter_key(form, group().c_str(), zone, key_id, key);
    SetLongProperty(id, store.Read(key.c_str()));
  }
}

void MarkSenseZone::AfterFormTemplateLoad() {
  TbImage* form = nullptr;
  GetImage(kZoneFormTemplate, &form);
  const int32_t growth = GetLongProperty(kZoneGrowth);
  // Growing changes the held image itself, so it must happen once per load. For this reason
  // banded_template uses a growth of 0 for a template the zone already holds.
  if (form && growth != 0) form->Grow(growth);
}

// The page and transform are replaced, and the searched page, inverse and page rectangle cleared,
// before find_zone_shift runs; otherwise the search could use items of an earlier page. The
// aligned template is left alone, since the group places its shared one in the zone beforehand.
// SetImage takes over a reference, hence the AddRef before it.
int64_t MarkSenseZone::Measure(TbImage& page, const AlignTransform& transform) {
  page.AddRef();
  SetImage(kZonePage, &page);
  SetImage(kZonePageSearched, nullptr);
  SetTransform(kZoneTransform, new SharedTransform{transform, 1});
  SetTransform(kZoneInverse, nullptr);
  SetRectangle(kZonePageRect, nullptr);
  int32_t dx = 0;
  int32_t dy = 0;
  find_zone_shift(*this, dx, dy);
  msg_level2("AlignmentError of (%d,%d)\n", dx, dy);
  const ZoneRectangle& r = *zone_page_rect(*this);
  TbImage& aligned = *zone_aligned_template(*this);
  TbImage& searched = *zone_page_image(*this);
  // Page rows y against template rows y - dy moved right by dx, clipped
  // to the page.
  const int32_t top = std::max(r.top, 0);
  // Rows are inclusive at both ends: a zone on rows -3 to 40 of a page 30 rows high is counted on
  // rows 0 to 29. A zone wholly above or below the page measures 0.
  const int32_t bottom = std::min(r.bottom, searched.height() - 1);
  if (bottom < top || r.right < r.left) return 0;
  return aligned.CountCommonBlack(searched, top, bottom, r.left, r.right, dx, dy);
}

std::string mark_sense_line(const MarkSenseResult& result) {
  const char* state = result.state == kMarkMarked  ? " (Marked)"
                      : result.state == kMarkClear ? " (Clear)"
                                                   : " (Not Processed)";
  return "MarkSense of " + result.group + " - " + result.zone + " = " + std::to_string(result.measure) + state;
}

// ---- MarkSenseGroup -----------------------------------------------------

MarkSenseGroup::MarkSenseGroup(const char* name) : name_(name ? name : "") {}

MarkSenseGroup::MarkSenseGroup(RepositoryStore& store, const char* store_file, const char* form, const char* name)
    : name_(name) {
  NameList zones;
  NameList groups;
  read_mark_sense_zone_names(store, form, zones);
  read_zone_group_names(store, form, groups);
  // The lists are parallel: entry i of groups names the group of zone i, so unequal lengths cannot
  // be matched up.
  if (zones.count() != groups.count()) raise_error(kErrNotInTable);
  // Walking backwards stores the zones in reverse: zones A, B, C with groups G, H, G give group G
  // the array C, A. Evaluate also starts from the end, so zones are measured in the form's order.
  for (int32_t i = zones.count() - 1; i >= 0; --i) {
    if (name_ == groups[i].c_str()) zones_.emplace_back(store_file, form, name, zones[i].c_str());
  }
  for (const auto& [id, key_id] : {std::pair{kGroupAnchorRadius, 5002}, std::pair{kGroupEvaluate, 5003}}) {
    GrowString key(kTextGrowStep);
    group_parameter_key(form, name, key_id, key);
    SetProperty(id, store.Read(key.c_str()));
  }
}

// aligned_ starts null and set_aligned adds a reference, so copy and original each release their
// own. A growing vector of groups copies its elements, because the declared copy constructor and
// destructor leave the class without an implicit move.
MarkSenseGroup::MarkSenseGroup(const MarkSenseGroup& other)
    : zones_(other.zones_), name_(other.name_), evaluate_(other.evaluate_), anchor_radius_(other.anchor_radius_) {
  set_aligned(other.aligned_);
}

MarkSenseGroup::~MarkSenseGroup() { set_aligned(nullptr); }

int32_t MarkSenseGroup::GetProperty(int32_t id) const {
  if (id == kGroupEvaluate) return evaluate_;
  if (id == kGroupAnchorRadius) return anchor_radius_;
  raise_error(kErrBadSelector);
}

void MarkSenseGroup::SetProperty(int32_t id, int32_t value) {
  if (id != kGroupEvaluate && id != kGroupAnchorRadius) raise_error(kErrBadSelector);
  if (value < 0) raise_error(kErrBelowMinimum);
  (id == kGroupEvaluate ? evaluate_ : anchor_radius_) = value;
}

void MarkSenseGroup::set_aligned(TbImage* image) {
  // The new reference is taken before the old one is released, so setting the image already held
  // cannot free it.
  if (image) image->AddRef();
  if (aligned_) aligned_->Release();
  aligned_ = image;
}

void MarkSenseGroup::Evaluate(TbImage& page, const AlignTransform& transform, std::vector<MarkSenseResult>& out) {
  out.clear();
  if (zones_.empty()) {
    set_aligned(nullptr);
    return;
  }
  // Without a supplied template the first zone builds one from the transform, and the group keeps
  // its own reference to hand to the other zones.
  if (!aligned_) {
    MarkSenseZone& first = zones_.front();
    first.SetTransform(kZoneTransform, new SharedTransform{transform, 1});
    set_aligned(zone_aligned_template(first));
  }
  zones_.back().SetLongProperty(kZoneAnchorRadius, anchor_radius_);
  const int32_t n = static_cast<int32_t>(zones_.size());
  out.resize(static_cast<size_t>(n));
  int64_t best = 0;
  int32_t best_index = -1;
  bool tie = false;
  for (int32_t i = n - 1; i >= 0; --i) {
    MarkSenseZone& zone = zones_[static_cast<size_t>(i)];
    // The zone measured just before gives up its page items here, so they do not pile up over a
    // large group; the last one measured is cleared after the loop.
    if (i + 1 < n) drop_page_items(zones_[static_cast<size_t>(i + 1)]);
    aligned_->AddRef();
    zone.SetImage(kZoneAlignedTemplate, aligned_);
    const int64_t v = zone.Measure(page, transform);
    MarkSenseResult& r = out[static_cast<size_t>(i)];
    r.group = name_;
    r.zone = zone.zone_name().c_str();
    // Only the recorded measure is capped to 32 bits; the choice of the best zone compares the
    // full count.
    r.measure = static_cast<int32_t>(std::min<int64_t>(v, INT32_MAX));
    const ZoneRectangle& rect = *zone_template_rect(zone);
    r.rect[0] = rect.top;
    r.rect[1] = rect.bottom;
    r.rect[2] = rect.left;
    r.rect[3] = rect.right;
    // A tie counts only at the highest measure: 40, 40, 25 ends as a tie, while 40, 40, 50 clears
    // it when 50 arrives. If every measure is 0, best_index stays -1 and no zone of several is
    // marked.
    if (v > best) {
      best = v;
      best_index = i;
      tie = false;
    } else if (v == best) {
      tie = true;
    }
  }
  drop_page_items(zones_.front());
  // With evaluation off, results keep their measures and rectangles but stay at kMarkNotProcessed.
  if (evaluate_ != 1) return;
  // A lone zone is judged by its threshold alone, so a threshold of 0 marks it even when its
  // measure is 0.
  if (n == 1) {
    out[0].state = out[0].measure >= zones_[0].GetLongProperty(kMarkClearThreshold) ? kMarkMarked : kMarkClear;
    return;
  }
  for (MarkSenseResult& r : out) r.state = kMarkClear;
  // The winner must reach its own threshold: with thresholds of 20, measures 35 and 12 mark the
  // first, and 15 and 12 mark neither. The tie message is sent only when the shared measure passes
  // this test.
  if (best_index < 0 || best < zones_[static_cast<size_t>(best_index)].GetLongProperty(kMarkClearThreshold)) return;
  if (tie) {
    msg_send(5, "Two MarkSense Zones with identical values found -- no zone will be marked");
    return;
  }
  out[static_cast<size_t>(best_index)].state = kMarkMarked;
}

// ---- MarkSenseSet -------------------------------------------------------

MarkSenseSet::MarkSenseSet(const char* store_file, const char* form) : store_(store_file), form_(form) {
  RepositoryStore store(store_.c_str(), 0);
  NameList names;
  read_group_names(store, form, names);
  // Groups are stored in reverse as well, and evaluating them from the last restores the order of
  // the store's list.
  for (int32_t i = names.count() - 1; i >= 0; --i) {
    groups_.emplace_back(store, store_file, form, names[i].c_str());
  }
}

void marks_align_whole_template_for_tests(bool on) { test_hooks().marks_align_whole_template = on; }
void marks_session_per_zone_for_tests(bool on) { test_hooks().marks_session_per_zone = on; }

MarkSenseSet::~MarkSenseSet() { SetFormTemplate(nullptr); }

void MarkSenseSet::SetFormTemplate(TbImage* image) {
  if (image) image->AddRef();
  if (form_template_) form_template_->Release();
  form_template_ = image;
}

// Returns a reference that the caller must release.
TbImage* MarkSenseSet::banded_template(const AlignTransform& transform) {
  // The groups are evaluated from the last; the first with zones aligns
  // the template its first zone loads, grown by that zone's growth.
  MarkSenseZone* first = nullptr;
  for (auto g = groups_.rbegin(); g != groups_.rend() && !first; ++g) {
    if (!g->zones().empty()) first = &g->zones().front();
  }
  if (!first) return nullptr;
  // A template the zone already holds was grown when it was loaded.
  TbImage* held = nullptr;
  first->GetImage(kZoneFormTemplate, &held);
  // A template is loaded only when neither the zone nor the run supplies one; drop then releases
  // it on every way out, exceptions included.
  TbImage* loaded = held || form_template_ ? nullptr : zone_load_form_template(*first);
  struct Drop {
    TbImage* image;
    ~Drop() {
      if (image) image->Release();
    }
  } drop{loaded};
  TbImage& form = held ? *held : form_template_ ? *form_template_ : *loaded;
  const int32_t growth = held ? 0 : first->GetLongProperty(kZoneGrowth);
  AlignTransform inverse;
  // The transform maps template onto page, while aligning is given the mapping from page back to
  // template.
  if (zone_transform_invert(transform, inverse) != 0) raise_error(QZ_ERR_BAD_ARGUMENT);
  // Each zone reads its page rectangle moved by up to its anchor radius,
  // and the shift search twice that.
  std::vector<RowBand> bands;
  // The rectangles not yet read are read in one session, opened for the
  // first of them.
  std::optional<RepositoryStore> store;
  const bool per_zone = test_hooks().marks_session_per_zone;
  for (MarkSenseGroup& g : groups_) {
    for (MarkSenseZone& z : g.zones()) {
      ZoneRectangle* held_rect = nullptr;
      z.GetRectangle(kZoneTemplateRect, &held_rect);
      // The session opens only when a zone with a store file still lacks its rectangle, so a set
      // with all rectangles held opens none.
      if (!held_rect && !per_zone && z.store_file().text_length() != 0 && !store) store.emplace(z.store_file(), 0);
      const ZoneRectangle& t = store && !held_rect ? *zone_template_rect(z, *store) : *zone_template_rect(z);
      const EdgeRect p = map_rectangle(EdgeRect{t.top, t.bottom, t.left, t.right}, transform);
      // Radii from the store are at least 0; no page reaches past 16 bits.
      const int32_t radius = std::clamp<int32_t>(
          std::max<int32_t>(z.GetLongProperty(kZoneAnchorRadius), g.GetProperty(kGroupAnchorRadius)), 0, INT16_MAX);
      // The larger of the two radii covers either setting. A page rectangle on rows 100 to 120
      // with radius 5 gives the band 89 to 131.
      bands.push_back({p.top - 2 * radius - 1, p.bottom + 2 * radius + 1});
    }
  }
  // The session is closed before the nested exports run.
  store.reset();
  return zone_banded_aligned_template(form, growth, inverse, bands);
}

void MarkSenseSet::Evaluate(TbImage& page, const AlignTransform& transform, std::vector<MarkSenseResult>& results) {
  results.clear();
  // Without a store file the zones keep the parameters they already have. The session ends with
  // this block, before the template is aligned.
  if (!store_.empty()) {
    RepositoryStore store(store_.c_str(), 0);
    const bool per_zone = test_hooks().marks_session_per_zone;
    for (MarkSenseGroup& g : groups_) {
      for (MarkSenseZone& z : g.zones()) {
        if (per_zone) {
          z.LoadParameters(store, form_.c_str(), z.zone_name().c_str());
        } else {
          z.LoadParametersThrough(store);
        }
      }
    }
  }
  TbImage* shared = test_hooks().marks_align_whole_template ? nullptr : banded_template(transform);
  for (auto g = groups_.rbegin(); g != groups_.rend(); ++g) {
    if (shared) g->set_aligned(shared);
    std::vector<MarkSenseResult> list;
    g->Evaluate(page, transform, list);
    for (auto r = list.rbegin(); r != list.rend(); ++r) {
      bool replaced = false;
      for (MarkSenseResult& have : results) {
        // A repeated zone name overwrites the earlier record in place, so the later group's result
        // stands at the position where the name first appeared.
        if (have.zone == r->zone) {
          have = *r;
          replaced = true;
          break;
        }
      }
      if (!replaced) results.push_back(*r);
    }
    // When no banded template was made, the first group to hold an aligned one passes it on. The
    // extra reference keeps it alive for the later groups until the release at the end.
    if (!shared && g->aligned()) {
      shared = g->aligned();
      shared->AddRef();
    }
  }
  if (shared) shared->Release();
}

}  // namespace qz
