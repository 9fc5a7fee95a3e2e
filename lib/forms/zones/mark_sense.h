// Mark sensing: named groups of check-box zones of a form, of which at most
// one is marked. A zone's measure is the black that the page and the grown,
// aligned form template have in common inside the zone on the page, the
// template moved by the zone's anchoring shift; within a group the zone
// with the highest measure is marked when it reaches its clear threshold.
// Two zones sharing the highest measure leave the whole group clear, with
// "Two MarkSense Zones with identical values found -- no zone will be
// marked" at message level 5.
//
// Failures raise TbException: 4106 a negative threshold or group property,
// the store's codes, and the last error of a failed nested export.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/forms/repository/zone.h"

namespace qz {

constexpr int32_t kMarkClearThreshold = 65;
constexpr int32_t kGroupEvaluate = 64;
constexpr int32_t kGroupAnchorRadius = 67;

// States of a result.
constexpr int32_t kMarkNotProcessed = 0;
constexpr int32_t kMarkMarked = 1;
constexpr int32_t kMarkClear = 2;

class MarkSenseZone : public Zone {
 public:
  MarkSenseZone();
  MarkSenseZone(const char* store_file, const char* form, const char* group, const char* zone);
  MarkSenseZone(const MarkSenseZone& other);
  MarkSenseZone& operator=(const MarkSenseZone& other);

  int32_t GetLongProperty(int32_t id) override;
  void SetLongProperty(int32_t id, int32_t value) override;
  void CopyProperties(const Zone& other) override;
  void LoadParameters(RepositoryStore& store, const char* form, const char* zone) override;
  // The form template is grown in place by the zone's growth once loaded.
  void AfterFormTemplateLoad() override;
  void ResetProperties() override;

  // The page black on the aligned form template (object 3) inside the
  // zone on the page, at the anchored position.
  int64_t Measure(TbImage& page, const AlignTransform& transform);

 private:
  int32_t clear_threshold_ = 20;
};

struct MarkSenseResult {
  std::string group;
  std::string zone;
  int32_t measure = 0;
  int32_t state = kMarkNotProcessed;
  // The zone's rectangle in template coordinates: top, bottom, left, right.
  int32_t rect[4] = {0, 0, 0, 0};
};

// "MarkSense of <group> - <zone> = <measure> (Marked)", "(Clear)" or
// "(Not Processed)".
std::string mark_sense_line(const MarkSenseResult& result);

class MarkSenseGroup {
 public:
  // A group without a store: zones are added by the caller.
  explicit MarkSenseGroup(const char* name);
  // The group's zones from the form's lists, its properties from the store.
  MarkSenseGroup(RepositoryStore& store, const char* store_file, const char* form, const char* name);
  ~MarkSenseGroup();
  MarkSenseGroup(const MarkSenseGroup& other);
  MarkSenseGroup& operator=(const MarkSenseGroup&) = delete;

  // 64 (evaluate, default 1) and 67 (anchor radius, default 5).
  int32_t GetProperty(int32_t id) const;
  void SetProperty(int32_t id, int32_t value);

  std::vector<MarkSenseZone>& zones() { return zones_; }
  const std::string& name() const { return name_; }
  TbImage* aligned() const { return aligned_; }
  // Takes a reference to image (null drops the one held).
  void set_aligned(TbImage* image);

  // One record per zone, in the zones' array order.
  void Evaluate(TbImage& page, const AlignTransform& transform, std::vector<MarkSenseResult>& out);

 private:
  std::vector<MarkSenseZone> zones_;
  std::string name_;
  int32_t evaluate_ = 1;
  int32_t anchor_radius_ = 5;
  TbImage* aligned_ = nullptr;
};

// Test hook: on, mark sensing loads the form's template again and grows
// and aligns all of it, the slower way the banded template is checked
// against.
void marks_align_whole_template_for_tests(bool on);
// Test hook: on, each zone's parameters and template rectangle are read in
// sessions of their own, the way the shared session is checked against.
void marks_session_per_zone_for_tests(bool on);

class MarkSenseSet {
 public:
  MarkSenseSet() = default;
  // Every group of the form.
  MarkSenseSet(const char* store_file, const char* form);

  std::vector<MarkSenseGroup>& groups() { return groups_; }

  // Loads the zones' parameters (with a store file), evaluates every group
  // from the last to the first, and gives one result per zone name (a zone
  // of several groups ends with the record of the group evaluated last).
  void Evaluate(TbImage& page, const AlignTransform& transform, std::vector<MarkSenseResult>& results);

  // The form's template image as the run has already loaded it (held by
  // the set, never changed): the set does not load it again.
  void SetFormTemplate(TbImage* image);

  MarkSenseSet(const MarkSenseSet&) = delete;
  MarkSenseSet& operator=(const MarkSenseSet&) = delete;
  ~MarkSenseSet();

 private:
  // The template grown by the first zone's growth and aligned onto the
  // page on the lines the zones read; null without zones.
  TbImage* banded_template(const AlignTransform& transform);

  std::vector<MarkSenseGroup> groups_;
  TbImage* form_template_ = nullptr;
  std::string store_;
  std::string form_;
};

}  // namespace qz
