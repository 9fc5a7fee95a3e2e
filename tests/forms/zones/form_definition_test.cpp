// Form definition: FormArea and FormMarks make a form's zones and groups
// anew, FormInfo codes 5 and 8 list them, and the group phase of the
// mark-sense definition.
#include "lib/forms/zones/form_definition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <vector>

#include "forms/store_kit.h"
#include "forms/zones/form_run_pages.h"
#include "kit/frame_fixture.h"
#include "kit/tb_values.h"
#include "lib/base/bytes.h"
#include "lib/forms/zone_interface.h"
#include "qz40m32.h"

namespace qz::test {
namespace {

class FormDefinitionTest : public LibraryTest {
 protected:
  void TearDown() override {
    FreeAllImages();
    LibraryTest::TearDown();
  }
  // Form 0 with the run form as its template.
  static void make_form(const ScratchFile& file) {
    const int16_t model = draw_run_form({});
    ASSERT_EQ(FormMaster(model, file.c(), nullptr, nullptr), 0) << TbError();
    FreeImage(model);
  }
};

// The records of a listing, as rectangles with their group index.
using Listed = std::array<int32_t, 5>;
std::vector<Listed> listing(const ScratchFile& file, uint32_t code) {
  const int16_t needed = FormInfo(file.c(), 0, 0, code, nullptr, 0);
  EXPECT_GE(needed, 2);
  if (needed < 2) return {};
  std::vector<uint8_t> buffer(static_cast<size_t>(needed));
  EXPECT_EQ(FormInfo(file.c(), 0, 0, code, buffer.data(), needed), needed);
  const int32_t n = static_cast<int16_t>(get_le16(buffer.data()));
  EXPECT_EQ(needed, 14 * n + 2);
  std::vector<Listed> out;
  for (int32_t k = 0; k < n; ++k) {
    const RunBox b = record_box(buffer, static_cast<size_t>(k));
    out.push_back({b[0], b[1], b[2], b[3], static_cast<int32_t>(get_le32(buffer.data() + 2 + 14 * k + 10))});
  }
  return out;
}

std::set<RunBox> rectangles(const std::vector<Listed>& l) {
  std::set<RunBox> s;
  for (const Listed& r : l) s.insert({r[0], r[1], r[2], r[3]});
  return s;
}

TEST_F(FormDefinitionTest, FormAreaChecksItsArgumentsInOrder) {
  ScratchFile file("formarea_args");
  ASSERT_EQ(FormMaster(-1, file.c(), nullptr, nullptr), 0);  // no template image
  const std::vector<uint8_t> zones = run_zone_list({kFieldZones[0]});
  EXPECT_EQ(FormArea(-1, nullptr, 0, nullptr, zones.data(), 0), -1);
  EXPECT_EQ(TbError(), 1);
  EXPECT_EQ(FormArea(-1, file.c(), 0, zones.data(), nullptr, 0), -1);
  EXPECT_EQ(TbError(), 3);
  EXPECT_EQ(FormArea(999, file.c(), 0, nullptr, zones.data(), 0), -1);
  EXPECT_EQ(TbError(), QZ_ERR_BAD_HANDLE);
  // Without an image the form's template must exist, though it takes no
  // other part.
  EXPECT_EQ(FormArea(-1, file.c(), 0, nullptr, zones.data(), 0), -1);
  EXPECT_EQ(TbError(), 4406);
  EXPECT_EQ(listing(file, 5).size(), 0u);
  // With an image handle it need not; the image's objects are released.
  const int16_t image = draw_run_form({});
  ASSERT_EQ(FindObjects(image, 0), 0);
  ASSERT_EQ(FormArea(image, file.c(), 0, nullptr, zones.data(), 0), 0) << TbError();
  EXPECT_EQ(listing(file, 5).size(), 1u);
  EXPECT_EQ(FreeObjects(image), 0);
  QzObjectFilter filter{};
  uint32_t numbers[4];
  EXPECT_LE(LocateObjects(image, &filter, numbers, 4), 0);
}

TEST_F(FormDefinitionTest, FormAreaDefinesTheZonesThatFormInfoLists) {
  ScratchFile file("formarea_list");
  make_form(file);
  const std::vector<RunBox> four(kFieldZones.begin(), kFieldZones.end());
  const std::vector<uint8_t> zones = run_zone_list(four);
  ASSERT_EQ(FormArea(-1, file.c(), 0, nullptr, zones.data(), 0), 0) << TbError();
  const std::vector<Listed> listed = listing(file, 5);
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(rectangles(listed), std::set<RunBox>(four.begin(), four.end()));
  // The size protocol: too small a buffer fails, size 0 answers the size.
  std::vector<uint8_t> small(20);
  EXPECT_EQ(FormInfo(file.c(), 0, 0, 5, small.data(), 20), -1);
  EXPECT_EQ(TbError(), 4009);
  EXPECT_EQ(FormInfo(file.c(), 0, 0, 5, nullptr, 0), 14 * 4 + 2);
  // The list given is kept as the form's old-format zone list (code 4
  // reads the anchoring zones, which stay empty).
  EXPECT_EQ(FormInfo(file.c(), 0, 0, 4, nullptr, 0), 0);
  // A new definition replaces the old one whole.
  const std::vector<uint8_t> two = run_zone_list({kFieldZones[1], kFieldZones[3]});
  ASSERT_EQ(FormArea(-1, file.c(), 0, nullptr, two.data(), 0), 0);
  EXPECT_EQ(rectangles(listing(file, 5)), (std::set<RunBox>{kFieldZones[1], kFieldZones[3]}));
  int32_t count = 0;
  EXPECT_EQ(FormInfo(file.c(), 0, 0, 77, &count, 4), 4);
  EXPECT_EQ(count, 2);
  // An empty list leaves the form without zones.
  const std::vector<uint8_t> none = run_zone_list({});
  ASSERT_EQ(FormArea(-1, file.c(), 0, nullptr, none.data(), 0), 0);
  EXPECT_EQ(listing(file, 5).size(), 0u);
}

TEST_F(FormDefinitionTest, FormMarksGroupsAndParameters) {
  ScratchFile file("formmarks");
  make_form(file);
  // Three boxes sharing index 0 on a form without groups: one new group.
  const std::vector<RunBox> boxes(kCheckBoxes.begin(), kCheckBoxes.end());
  const std::vector<uint8_t> marks = run_zone_list(boxes, {0, 0, 0});
  ASSERT_EQ(FormMarks(-1, file.c(), 0, 0, marks.data(), 11, 22, 3), 0) << TbError();
  std::vector<Listed> listed = listing(file, 8);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(rectangles(listed), std::set<RunBox>(boxes.begin(), boxes.end()));
  for (const Listed& r : listed) EXPECT_EQ(r[4], 0);
  int32_t groups = 0;
  EXPECT_EQ(FormInfo(file.c(), 0, 0, 78, &groups, 4), 4);
  EXPECT_EQ(groups, 1);
  int16_t params[3] = {};
  EXPECT_EQ(FormInfo(file.c(), 0, 0, 9, params, 6), 6);
  EXPECT_EQ(params[0], 11);
  EXPECT_EQ(params[1], 22);
  EXPECT_EQ(params[2], 3);

  // 0x40: the parameters, the method word with its flag, nothing else.
  const std::vector<uint8_t> one = run_zone_list({kCheckBoxes[0]});
  ASSERT_EQ(FormMarks(-1, file.c(), 0, 0, one.data(), 5, 6, 0x40), 0);
  EXPECT_EQ(FormInfo(file.c(), 0, 0, 9, params, 6), 6);
  EXPECT_EQ(params[0], 5);
  EXPECT_EQ(params[1], 6);
  EXPECT_EQ(params[2], 0x40);
  EXPECT_EQ(listing(file, 8).size(), 3u);
  // A null list is enough then.
  EXPECT_EQ(FormMarks(-1, file.c(), 0, 0, nullptr, 5, 6, 0x40), 0);
  EXPECT_EQ(FormMarks(-1, file.c(), 0, 0, nullptr, 5, 6, 0), -1);
  EXPECT_EQ(TbError(), QZ_ERR_BAD_ARGUMENT);

  // 0x20: the parameters stay, the zones are made anew; a record without
  // a group gets a group of its own.
  ASSERT_EQ(FormMarks(-1, file.c(), 0, 0, one.data(), 7, 8, 0x20), 0);
  EXPECT_EQ(FormInfo(file.c(), 0, 0, 9, params, 6), 6);
  EXPECT_EQ(params[0], 5);
  EXPECT_EQ(params[2], 0x40);
  listed = listing(file, 8);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(rectangles(listed), std::set<RunBox>{kCheckBoxes[0]});
  EXPECT_EQ(FormInfo(file.c(), 0, 0, 78, &groups, 4), 4);
  EXPECT_EQ(groups, 1);

  EXPECT_EQ(FormMarks(-1, nullptr, 0, 0, one.data(), 7, 8, 0), -1);
  EXPECT_EQ(TbError(), QZ_ERR_BAD_ARGUMENT);
}

TEST_F(FormDefinitionTest, GroupPhaseNamesExistingGroupsAndSharesNewOnes) {
  ScratchFile file("formmarks_groups");
  make_form(file);
  ASSERT_EQ(create_group_named(file.c(), 0, "First"), 0);
  ASSERT_EQ(create_group_named(file.c(), 0, "Second"), 1);
  // Indexes 5, 5, -1, 1 and a lone 7 on a form with two groups.
  const std::vector<RunBox> boxes = {{10, 10, 20, 20}, {40, 10, 20, 20}, {70, 10, 20, 20}, {100, 10, 20, 20},
                                     {130, 10, 20, 20}};
  const std::vector<uint8_t> list = run_zone_list(boxes, {5, 5, -1, 1, 7});
  ASSERT_EQ(0, [&] {
    try {
      define_marksense_zones(file.c(), 0, list.data());
    } catch (const TbException& e) {
      return e.code();
    }
    return 0;
  }());
  const std::vector<Listed> listed = listing(file, 8);
  ASSERT_EQ(listed.size(), 5u);
  auto group_of = [&](const RunBox& b) {
    for (const Listed& r : listed) {
      if (RunBox{r[0], r[1], r[2], r[3]} == b) return r[4];
    }
    ADD_FAILURE() << "zone missing";
    return -1;
  };
  const int32_t g5a = group_of(boxes[0]), g5b = group_of(boxes[1]), gnone = group_of(boxes[2]);
  const int32_t g1 = group_of(boxes[3]), g7 = group_of(boxes[4]);
  EXPECT_EQ(g5a, g5b);  // one new group for the two records with 5
  EXPECT_GE(g5a, 2);
  EXPECT_EQ(g1, 1);     // an existing group by its index
  EXPECT_GE(gnone, 2);  // no group from the group phase: one of its own
  EXPECT_GE(g7, 2);     // a lone new index shares nothing
  EXPECT_EQ((std::set<int32_t>{g5a, gnone, g7}).size(), 3u);
  int32_t groups = 0;
  EXPECT_EQ(FormInfo(file.c(), 0, 0, 78, &groups, 4), 4);
  EXPECT_EQ(groups, 5);
}

}  // namespace
}  // namespace qz::test
