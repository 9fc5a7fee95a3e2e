// The form run exports: ZoneExtract with caller-given zones and transform,
// FormExtract's flags on forms of the repository.
#include "lib/forms/zones/form_runs.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "forms/store_kit.h"
#include "forms/zones/form_run_pages.h"
#include "forms/zones/zone_kit.h"
#include "kit/frame_fixture.h"
#include "kit/handle_pages.h"
#include "lib/base/bytes.h"
#include "lib/image/io/image_table.h"
#include "qz40m32.h"

namespace qz::test {
namespace {

constexpr int32_t kDx = 9;
constexpr int32_t kDy = -6;

class FormRunTest : public LibraryTest {
 protected:
  void TearDown() override {
    FreeAllImages();
    LibraryTest::TearDown();
  }
};

std::vector<RunBox> field_zones() { return {kFieldZones.begin(), kFieldZones.end()}; }

float float_at(const uint8_t* t, int at) {
  float v = 0;
  std::memcpy(&v, t + at, 4);
  return v;
}

// The filled page's result against the filling drawn alone: within 10 % of
// the filling's black per zone, nothing outside the zones.
void expect_filling_only(const NaivePage& result, const NaivePage& filling, const std::vector<RunBox>& zones) {
  for (const RunBox& z : zones) {
    const int64_t wanted = run_black_in(filling, z);
    EXPECT_GT(wanted, 300);
    const int64_t off = run_differing_in(result, filling, z);
    EXPECT_LE(10 * off, wanted) << off << " of " << wanted << " pixels differ in zone at " << z[0] << "," << z[1];
  }
  EXPECT_EQ(run_black_outside(result, zones), 0);
}

TEST_F(FormRunTest, ZoneExtractWithTheAnchorTransformKeepsOnlyTheFilling) {
  const int16_t model = draw_run_form({});
  const int16_t page = draw_run_form({.filled = true, .dx = kDx, .dy = kDy});
  const int16_t alone = draw_run_form({.printed = false, .filled = true, .dx = kDx, .dy = kDy});
  std::array<uint8_t, 20> t{};
  ASSERT_EQ(FindAnchor(model, nullptr, page, t.data(), 0), 0) << TbError();
  EXPECT_NEAR(float_at(t.data(), 4), 1.0, 0.01);
  const std::vector<uint8_t> zones = run_zone_list(field_zones());
  const std::vector<uint8_t> given = zones;
  ASSERT_EQ(ZoneExtract(model, page, zones.data(), t.data(), nullptr, 0, 0), 0) << TbError();
  EXPECT_EQ(zones, given);
  EXPECT_NE(shown.find("\nEXTRACTING FORM CONSTANTS"), std::string::npos);
  EXPECT_NE(shown.find("\nEXTRACTION COMPLETE"), std::string::npos);
  std::vector<RunBox> on_page;
  for (const RunBox& z : kFieldZones) on_page.push_back(moved(z, kDx, kDy));
  expect_filling_only(page_of(page), page_of(alone), on_page);
  // The template is untouched.
  const int16_t again = draw_run_form({});
  EXPECT_TRUE(page_of(model) == page_of(again));
}

TEST_F(FormRunTest, ZoneExtractRefusesMissingPartsAndLeavesThePage) {
  const int16_t model = draw_run_form({});
  const int16_t page = draw_run_form({.filled = true});
  const NaivePage before = page_of(page);
  std::array<uint8_t, 20> t{};
  const float one = 1.0f;
  std::memcpy(t.data() + 4, &one, 4);
  std::memcpy(t.data() + 14, &one, 4);
  const std::vector<uint8_t> zones = run_zone_list(field_zones());
  struct Case {
    int16_t model, page;
    const void* zones;
    const void* transform;
    int32_t code;
  };
  const Case cases[] = {
      {model, page, nullptr, t.data(), 4103},
      {model, page, zones.data(), nullptr, 4103},
      {model, 999, zones.data(), t.data(), QZ_ERR_BAD_HANDLE},
      {-1, page, zones.data(), t.data(), QZ_ERR_BAD_HANDLE},
  };
  const int32_t handles_before = [] {
    int32_t n = 0;
    for (int h = 0; h < 1000; ++h) n += image_slot(h) != nullptr;
    return n;
  }();
  for (const Case& c : cases) {
    EXPECT_EQ(ZoneExtract(c.model, c.page, c.zones, c.transform, nullptr, 0, 0), -1);
    EXPECT_EQ(TbError(), c.code);
  }
  EXPECT_TRUE(page_of(page) == before);
  int32_t handles_after = 0;
  for (int h = 0; h < 1000; ++h) handles_after += image_slot(h) != nullptr;
  EXPECT_EQ(handles_after, handles_before);  // the blank images went
}

// A repository whose form 0 has the run form as its template.
void make_form(const ScratchFile& file) {
  const int16_t model = draw_run_form({});
  ASSERT_EQ(FormMaster(model, file.c(), nullptr, nullptr), 0) << TbError();
  FreeImage(model);
}

TEST_F(FormRunTest, FormExtractFlags6AnchorsOnlyAndWritesTheTransform) {
  ScratchFile file("form_run_6");
  make_form(file);
  const int16_t page = draw_run_form({.filled = true, .dx = kDx, .dy = kDy});
  const NaivePage before = page_of(page);
  std::array<uint8_t, 20> t{};
  ASSERT_EQ(FormExtract(page, 0, file.c(), nullptr, nullptr, t.data(), 0xE), 0) << TbError();
  // No blank image, no result: the page as it was (no preprocessing).
  EXPECT_TRUE(page_of(page) == before);
  EXPECT_NEAR(float_at(t.data(), 4), 1.0, 0.01);
  EXPECT_NEAR(static_cast<int16_t>(get_le16(t.data() + 8)), kDx, 2);
  EXPECT_NEAR(static_cast<int16_t>(get_le16(t.data() + 18)), kDy, 2);
  EXPECT_NE(shown.find("\nExtracting form 0..."), std::string::npos);
  EXPECT_NE(shown.find("\nAnchoring image to template... "), std::string::npos);
  EXPECT_EQ(shown.find("\nENHANCING ... "), std::string::npos);
  EXPECT_NE(shown.find("Done!"), std::string::npos);
}

TEST_F(FormRunTest, FormExtractWithAGivenTransformLoadsNoTemplate) {
  ScratchFile file("form_run_28");
  // A form without a template image: anchoring would fail with 4406.
  ASSERT_EQ(FormMaster(-1, file.c(), nullptr, nullptr), 0);
  const int16_t page = draw_run_form({.filled = true});
  std::array<uint8_t, 20> t{};
  const float one = 1.0f;
  std::memcpy(t.data() + 4, &one, 4);
  std::memcpy(t.data() + 14, &one, 4);
  const std::array<uint8_t, 20> given = t;
  std::vector<uint8_t> extents(2 + 14 * 3, 0xAB);
  put_le16(extents.data(), 3);
  ASSERT_EQ(FormExtract(page, 0, file.c(), extents.data(), nullptr, t.data(), 0x28), 0) << TbError();
  EXPECT_EQ(t, given);
  EXPECT_EQ(shown.find("Anchoring"), std::string::npos);
  // No zones: nothing extracted, count 0, the result image blank.
  EXPECT_EQ(get_le16(extents.data()), 0);
  EXPECT_EQ(black(page, 0, 0, kFormWidth, kFormHeight), 0);

  const int16_t other = draw_run_form({.filled = true});
  const NaivePage before = page_of(other);
  EXPECT_EQ(FormExtract(other, 0, file.c(), nullptr, nullptr, t.data(), 0x8), -1);
  EXPECT_EQ(TbError(), 4406);
  EXPECT_TRUE(page_of(other) == before);
}

TEST_F(FormRunTest, FormExtractMessagesFollowTheFlags) {
  ScratchFile file("form_run_msgs");
  make_form(file);
  const int16_t page = draw_run_form({.filled = true});
  ASSERT_EQ(FormExtract(page, 0, file.c(), nullptr, nullptr, nullptr, 0x17), 0) << TbError();
  const size_t anchoring = shown.find("\nAnchoring image to template... ");
  const size_t after = shown.find("\nClarvex Pre-processing...");
  ASSERT_NE(anchoring, std::string::npos) << shown;
  ASSERT_NE(after, std::string::npos);
  EXPECT_LT(anchoring, after);
  EXPECT_EQ(shown.find("\nENHANCING ... "), std::string::npos);
  EXPECT_NE(shown.find("\nFORMULA: a_x="), std::string::npos);
  EXPECT_EQ(shown.find("\nSensing Marks..."), std::string::npos);
  EXPECT_EQ(shown.find("\nExtracting Data..."), std::string::npos);

  shown.clear();
  ASSERT_EQ(FormExtract(page, 0, file.c(), nullptr, nullptr, nullptr, 0x0), 0) << TbError();
  EXPECT_NE(shown.find("\nENHANCING ... "), std::string::npos);
  EXPECT_NE(shown.find("\nSensing Marks..."), std::string::npos);
  EXPECT_NE(shown.find("\nExtracting Data..."), std::string::npos);
}

TEST_F(FormRunTest, FormExtractRefusesBadArguments) {
  ScratchFile file("form_run_args");
  make_form(file);
  const int16_t page = draw_run_form({});
  EXPECT_EQ(FormExtract(page, 0, nullptr, nullptr, nullptr, nullptr, 0), -1);
  EXPECT_EQ(TbError(), QZ_ERR_BAD_ARGUMENT);
  EXPECT_EQ(FormExtract(999, 0, file.c(), nullptr, nullptr, nullptr, 0), -1);
  EXPECT_EQ(TbError(), QZ_ERR_BAD_HANDLE);
  EXPECT_EQ(FormExtract(page, 7, file.c(), nullptr, nullptr, nullptr, 0x8), -1);
  EXPECT_EQ(TbError(), 4103);
}

}  // namespace
}  // namespace qz::test
