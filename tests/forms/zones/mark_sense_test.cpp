// Mark-sense zones, groups and sets on hand-made check boxes, in memory and
// from a repository.
#include "lib/forms/zones/mark_sense.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "forms/store_kit.h"
#include "kit/frame_fixture.h"
#include "lib/base/tb_exception.h"
#include "lib/objects/tb_image.h"
#include "lib/forms/repository/align_records.h"
#include "lib/forms/repository/form_lists.h"
#include "lib/forms/repository/repository_tree.h"
#include "lib/forms/repository/store_values.h"
#include "lib/forms/zones/zone_cache.h"
#include "qz40m32.h"

#include "forms/zones/zone_kit.h"

namespace qz::test {
namespace {

// Builds pages with three check boxes in a row and checks which of them mark-sense evaluation
// reports as marked, clear or not processed. boxes_page draws both the empty form, used as the
// template, and the filled-in pages; three_boxes puts a zone over each box, and Evaluate then
// compares a page with the template under an identity transform. The later tests merge groups in a
// set, shift the page, and load everything from a repository file. Messages raised during
// evaluation gather in the shared text shown, so a test that searches it clears it just before the
// call.
constexpr int32_t kBoxLeft[3] = {20, 80, 140};

// Three 30 x 30 box outlines, 2 pixels thick; filled[k] fills box k.
int16_t boxes_page(std::array<bool, 3> filled = {false, false, false}) {
  const int16_t h = BlankImage(200, 80, 300, 300);
  for (int k = 0; k < 3; ++k) {
    const int32_t x = kBoxLeft[k];
    // Top, bottom, left and right strokes, all inside the 30 x 30 square. For the first box, x =
    // 20: the bottom stroke covers rows 48 and 49, the right one columns 48 and 49.
    const Box sides[4] = {{x, 20, 30, 2}, {x, 48, 30, 2}, {x, 20, 2, 30}, {x + 28, 20, 2, 30}};
    for (const Box& b : sides) BlackOut(h, b.data());
    if (filled[static_cast<size_t>(k)]) {
      const Box all{x, 20, 30, 30};
      BlackOut(h, all.data());
    }
  }
  return h;
}

// A group of three zones drawn as the whole boxes, the form template grown
// in place as a loaded one is.
MarkSenseGroup three_boxes() {
  // Only the first zone receives the form template, and the group has no repository file behind
  // it, so the other two zones depend on that one image.
  MarkSenseGroup g("Group00001");
  for (int k = 0; k < 3; ++k) {
    g.zones().emplace_back("", "F", "Group00001", ("Mark0000" + std::to_string(k + 1)).c_str());
  }
  for (int k = 0; k < 3; ++k) {
    MarkSenseZone& z = g.zones()[static_cast<size_t>(k)];
    // The record is left, top, width, height, while the rectangle's edges are inclusive: the
    // second box, 80, 20, 30, 30, becomes left 80, right 109, top 20, bottom 49.
    z.SetRectangle(kZoneTemplateRect, zone_rectangle_from_record(kBoxLeft[k], 20, 30, 30));
  }
  // The zone takes over the image's reference, which is why nothing here releases it. The template
  // has to be set before AfterFormTemplateLoad, which works on it.
  g.zones()[0].SetImage(kZoneFormTemplate, owned(boxes_page()));
  g.zones()[0].AfterFormTemplateLoad();
  return g;
}

std::vector<int32_t> states(const std::vector<MarkSenseResult>& results) {
  std::vector<int32_t> s;
  for (const MarkSenseResult& r : results) s.push_back(r.state);
  return s;
}

class MarkSenseTest : public LibraryTest {};

TEST_F(MarkSenseTest, ZoneProperties) {
  MarkSenseZone z;
  EXPECT_EQ(z.GetLongProperty(kMarkClearThreshold), 20);
  z.SetLongProperty(kMarkClearThreshold, 35);
  // The changed threshold must survive copying, since zones live in vectors and groups are copied
  // into sets.
  EXPECT_EQ(MarkSenseZone(z).GetLongProperty(kMarkClearThreshold), 35);
  EXPECT_EQ(code_of([&] { z.SetLongProperty(kMarkClearThreshold, -1); }), 4106);
  z.ResetProperties();
  EXPECT_EQ(z.GetLongProperty(kMarkClearThreshold), 20);
  EXPECT_EQ(z.GetLongProperty(kZoneGrowth), 2);
  MarkSenseGroup g("G");
  EXPECT_EQ(g.GetProperty(kGroupEvaluate), 1);
  EXPECT_EQ(g.GetProperty(kGroupAnchorRadius), 5);
  EXPECT_EQ(code_of([&] { g.SetProperty(kGroupAnchorRadius, -1); }), 4106);
  // An unknown property number gives 4103, whereas a bad value for a known property gives 4106.
  EXPECT_EQ(code_of([&] { g.GetProperty(3); }), 4103);
}

TEST_F(MarkSenseTest, TheFilledBoxAloneIsMarked) {
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE("filled " + std::to_string(k));
    MarkSenseGroup g = three_boxes();
    std::array<bool, 3> filled{};
    filled[static_cast<size_t>(k)] = true;
    TbImage* page = owned(boxes_page(filled));
    std::vector<MarkSenseResult> out;
    g.Evaluate(*page, identity_transform(), out);
    ASSERT_EQ(out.size(), 3u);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(out[static_cast<size_t>(i)].state, i == k ? kMarkMarked : kMarkClear) << i;
      if (i != k) {
        // The unfilled boxes still have black outlines, so the check is that they measure less
        // than the filled one, not that they measure zero.
        EXPECT_LT(out[static_cast<size_t>(i)].measure, out[static_cast<size_t>(k)].measure);
      }
    }
    EXPECT_EQ(mark_sense_line(out[static_cast<size_t>(k)]),
              "MarkSense of Group00001 - Mark0000" + std::to_string(k + 1) + " = " +
                  std::to_string(out[static_cast<size_t>(k)].measure) + " (Marked)");
    // Releasing the object also frees the page, because owned() ties the handle to it.
    page->Release();
  }
}

TEST_F(MarkSenseTest, TiesNothingAndNoEvaluation) {
  // The page equals the template: three equal measures, a tie.
  {
    MarkSenseGroup g = three_boxes();
    TbImage* page = owned(boxes_page());
    std::vector<MarkSenseResult> out;
    shown.clear();
    g.Evaluate(*page, identity_transform(), out);
    EXPECT_EQ(states(out), (std::vector<int32_t>{kMarkClear, kMarkClear, kMarkClear}));
    EXPECT_EQ(out[0].measure, out[2].measure);
    // The measures lie above the default clear threshold of 20, so it is the tie that keeps the
    // zones clear, not the threshold.
    EXPECT_GT(out[0].measure, 20);
    EXPECT_NE(shown.find("Two MarkSense Zones with identical values found -- no zone will be marked"),
              std::string::npos)
        << shown;
    page->Release();
  }
  // A blank page: all measure 0, no zone marked, no tie reported.
  {
    MarkSenseGroup g = three_boxes();
    TbImage* page = owned(BlankImage(200, 80, 300, 300));
    std::vector<MarkSenseResult> out;
    shown.clear();
    g.Evaluate(*page, identity_transform(), out);
    EXPECT_EQ(states(out), (std::vector<int32_t>{kMarkClear, kMarkClear, kMarkClear}));
    EXPECT_EQ(shown.find("identical"), std::string::npos);
    page->Release();
  }
  // Evaluation off: measured, never decided.
  {
    MarkSenseGroup g = three_boxes();
    g.SetProperty(kGroupEvaluate, 0);
    TbImage* page = owned(boxes_page({true, false, false}));
    std::vector<MarkSenseResult> out;
    g.Evaluate(*page, identity_transform(), out);
    for (const MarkSenseResult& r : out) {
      EXPECT_EQ(r.state, kMarkNotProcessed);
      const std::string line = mark_sense_line(r);
      // The suffix is 16 characters long, counting the leading space and both brackets.
      EXPECT_EQ(line.substr(line.size() - 16), " (Not Processed)") << line;
    }
    page->Release();
  }
  // One zone: marked at its threshold, clear below.
  {
    MarkSenseGroup g = three_boxes();
    // Shrinking to one zone keeps the first, the one that carries the form template.
    g.zones().resize(1);
    TbImage* page = owned(boxes_page());
    std::vector<MarkSenseResult> out;
    g.Evaluate(*page, identity_transform(), out);
    const int32_t measure = out[0].measure;
    // The measure just found becomes the threshold, which pins the limit as inclusive: equal is
    // marked, and one more than the measure is clear. The same vector is reused, so each Evaluate
    // must leave its fresh result in out[0].
    g.zones()[0].SetLongProperty(kMarkClearThreshold, measure);
    g.Evaluate(*page, identity_transform(), out);
    EXPECT_EQ(out[0].state, kMarkMarked);
    g.zones()[0].SetLongProperty(kMarkClearThreshold, measure + 1);
    g.Evaluate(*page, identity_transform(), out);
    EXPECT_EQ(out[0].state, kMarkClear);
    EXPECT_EQ(mark_sense_line(out[0]).substr(mark_sense_line(out[0]).size() - 8), " (Clear)");
    page->Release();
  }
}

TEST_F(MarkSenseTest, SetsMergeGroupsByZoneName) {
  // Group A holds boxes 1 and 2, group B boxes 2 and 3; box 2 is filled.
  // The set evaluates B first (from the last group), then A: box 2 ends
  // with A's record, where it is marked; in B box 2 is marked too. A tie
  // of two and a lower third stay clear.
  MarkSenseSet set;
  for (const char* name : {"A", "B"}) {
    MarkSenseGroup g(name);
    // A starts at box index 0 and gets Mark00001 and Mark00002; B starts at 1 and gets Mark00002
    // and Mark00003.
    const int first = name[0] == 'A' ? 0 : 1;
    for (int k = first; k < first + 2; ++k) {
      g.zones().emplace_back("", "F", name, ("Mark0000" + std::to_string(k + 1)).c_str());
      g.zones().back().SetRectangle(kZoneTemplateRect, zone_rectangle_from_record(kBoxLeft[k], 20, 30, 30));
    }
    set.groups().push_back(g);
  }
  // The template goes to the set's own copy of B, since push_back has already copied the group.
  // A's zones have neither a template nor a file to load one from, so A relies on B's being
  // available by the time it is evaluated.
  set.groups().back().zones()[0].SetImage(kZoneFormTemplate, owned(boxes_page()));
  set.groups().back().zones()[0].AfterFormTemplateLoad();
  TbImage* page = owned(boxes_page({false, true, false}));
  std::vector<MarkSenseResult> results;
  set.Evaluate(*page, identity_transform(), results);
  // Two groups of two zones give four evaluations but three results, because Mark00002 occurs in
  // both and is kept once.
  ASSERT_EQ(results.size(), 3u);
  for (const MarkSenseResult& r : results) {
    if (r.zone == "Mark00002") {
      EXPECT_EQ(r.group, "A");
      EXPECT_EQ(r.state, kMarkMarked);
    } else {
      EXPECT_EQ(r.state, kMarkClear) << mark_sense_line(r);
    }
  }
  page->Release();

  MarkSenseGroup tie = three_boxes();
  // Boxes 1 and 2 are filled alike and tie for the highest measure, while box 3 has only its
  // outline.
  TbImage* two = owned(boxes_page({true, true, false}));
  std::vector<MarkSenseResult> out;
  shown.clear();
  tie.Evaluate(*two, identity_transform(), out);
  EXPECT_EQ(states(out), (std::vector<int32_t>{kMarkClear, kMarkClear, kMarkClear}));
  EXPECT_NE(shown.find("identical values"), std::string::npos);
  two->Release();
}

TEST_F(MarkSenseTest, AShiftedPageIsAnchored) {
  // The page lies two lines lower than the template: the zones are
  // anchored, so the filled box still stands out.
  MarkSenseGroup g = three_boxes();
  const int16_t shifted = BlankImage(200, 80, 300, 300);
  const int16_t source = boxes_page({false, true, false});
  // The source is laid in at (0, 2), so the boxes move from rows 20 to 49 down to rows 22 to 51,
  // well inside the 80 rows.
  ImbedImage(shifted, source, 0, 2, 1);
  // This handle has no image object to own it, so it is freed by hand; shifted passes to page
  // instead.
  FreeImage(source);
  TbImage* page = owned(shifted);
  // The radius bounds the search for the shift, so it must be at least the 2 lines the page has
  // moved.
  for (MarkSenseZone& z : g.zones()) z.SetLongProperty(kZoneAnchorRadius, 3);
  std::vector<MarkSenseResult> out;
  shown.clear();
  g.Evaluate(*page, identity_transform(), out);
  EXPECT_EQ(states(out), (std::vector<int32_t>{kMarkClear, kMarkMarked, kMarkClear}));
  EXPECT_NE(shown.find("AlignmentError of (0,2)\n"), std::string::npos) << shown;
  page->Release();
}

TEST_F(MarkSenseTest, SetFromTheRepository) {
  ScratchFile file("mark_sense");
  {
    // The store lives only in this block, so it is closed before the zones and the set below open
    // the same file by name.
    RepositoryStore store(file.c(), 1);
    create_form_directory(store, "F");
    create_group(store, "F", "Group00001");
    for (int k = 0; k < 3; ++k) {
      const std::string zone = "Mark0000" + std::to_string(k + 1);
      create_mark_sense_zone_directory(store, "F", "Group00001", zone.c_str());
      place_zone_in_group(store, "F", "Group00001", zone.c_str());
    }
  }
  for (int k = 0; k < 3; ++k) {
    MarkSenseZone z(file.c(), "F", "Group00001", ("Mark0000" + std::to_string(k + 1)).c_str());
    z.SetRectangle(kZoneTemplateRect, zone_rectangle_from_record(kBoxLeft[k], 20, 30, 30));
    // The set builds its own zones from the file, so a rectangle left only in z would be lost to
    // it. Saving needs the file, form and zone names given to the constructor.
    z.save_rectangle();
  }
  GrowString dir(kTextGrowStep);
  form_path("F", dir);
  const int16_t form = boxes_page();
  // The template is stored once under the form's directory, not under each zone. Storing leaves
  // the handle with the caller, hence the FreeImage after it.
  ASSERT_EQ(store_template_image(file.c(), (std::string(dir.c_str()) + "Template/Image.Compressed").c_str(), form),
            0);
  FreeImage(form);

  MarkSenseSet set(file.c(), "F");
  // The set was given just the file and form name, so the group and its three zones must have been
  // found through the directories created above.
  ASSERT_EQ(set.groups().size(), 1u);
  ASSERT_EQ(set.groups()[0].zones().size(), 3u);
  TbImage* page = owned(boxes_page({false, false, true}));
  std::vector<MarkSenseResult> results;
  set.Evaluate(*page, identity_transform(), results);
  ASSERT_EQ(results.size(), 3u);
  for (const MarkSenseResult& r : results) {
    EXPECT_EQ(r.state, r.zone == "Mark00003" ? kMarkMarked : kMarkClear) << mark_sense_line(r);
  }
  page->Release();
}

}  // namespace
}  // namespace qz::test
