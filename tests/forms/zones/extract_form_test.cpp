// Zone extraction on a printed form drawn at 300 dpi and stored as G4: a
// titled, ruled form with underlined fields, a check box and a printed
// remarks box, filled in another font and with pen strokes. The template
// drops out and the filling comes through; what the box method cannot
// tell from the template (a mark merged with a line, a mark inside a
// printed box) goes whole.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kit/frame_fixture.h"
#include "kit/handle_pages.h"
#include "lib/base/bytes.h"
#include "lib/objects/tb_image.h"
#include "lib/forms/repository/align_records.h"
#include "lib/forms/zones/extract.h"
#include "qz40m32.h"

#include "forms/zones/zone_kit.h"

namespace qz::test {
namespace {

constexpr int32_t kWidth = 1500;
constexpr int32_t kHeight = 1000;

// The printed form: a border, a title and a rule, two underlined fields,
// a check box and a remarks box, labels in a sans face.
const char* const kTemplateDraw =
    " -fill black -stroke none"
    " -draw 'rectangle 20,20 1479,23' -draw 'rectangle 20,976 1479,979'"
    " -draw 'rectangle 20,20 23,979' -draw 'rectangle 1476,20 1479,979'"
    " -font DejaVu-Sans-Bold -pointsize 16 -draw \"text 60,100 'REGISTRATION FORM'\""
    " -draw 'rectangle 20,130 1479,133'"
    " -font DejaVu-Sans -pointsize 10"
    " -draw \"text 60,245 'Name'\" -draw 'rectangle 300,250 1400,254'"
    " -draw \"text 60,365 'City'\" -draw 'rectangle 300,370 1400,374'"
    " -draw \"text 60,450 'Member'\""
    " -draw 'rectangle 300,410 345,413' -draw 'rectangle 300,452 345,455'"
    " -draw 'rectangle 300,410 303,455' -draw 'rectangle 342,410 345,455'"
    " -draw \"text 60,520 'Remarks'\""
    " -draw 'rectangle 60,540 1440,543' -draw 'rectangle 60,937 1440,940'"
    " -draw 'rectangle 60,540 63,940' -draw 'rectangle 1437,540 1440,940'";

// The filling: a name above its underline and a city written down onto
// its line (the descender of the g crosses it, so the line and the g are
// one object to rebuild) in a serif face, pen strokes and an italic line
// in the remarks box.
const char* const kFillingDraw =
    " -fill black -stroke none -font DejaVu-Serif -pointsize 12"
    " -draw \"text 320,225 'Margaret Holloway'\" -draw \"text 320,366 'Cambridge'\""
    " -fill none -stroke black -strokewidth 5"
    " -draw 'polyline 150,650 200,600 250,680 300,610 350,690'"
    " -draw 'polyline 500,640 700,630 900,660'"
    " -stroke none -fill black -font DejaVu-Serif-Italic -pointsize 12"
    " -draw \"text 150,800 'Please call after noon'\"";

// Marks the box method cannot tell from the template: a tick crossing the
// name's underline (two rows above it, two below) and a cross inside the
// check box.
const char* const kMarksDraw =
    " -fill black -stroke none -draw 'rectangle 1200,248 1203,256'"
    " -fill none -stroke black -strokewidth 4"
    " -draw 'line 312,422 333,443' -draw 'line 333,422 312,443'";

// The zones: each underlined field with its line, the check box whole,
// the inside of the remarks box more than the smart-zone limits (20) away
// from its outline.
const Box kNameZone{300, 170, 1101, 86};
const Box kCityZone{300, 290, 1101, 86};
const Box kCheckZone{280, 395, 101, 76};
const Box kRemarksZone{100, 580, 1300, 320};
const Box kZones[] = {kNameZone, kCityZone, kCheckZone, kRemarksZone};

bool have_convert() { return std::system("command -v convert >/dev/null 2>&1") == 0; }

class ExtractFormTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    dir_ = std::filesystem::temp_directory_path() / ("qz_extract_form_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    for (int16_t h : handles_) FreeImage(h);
    std::filesystem::remove_all(dir_);
    LibraryTest::TearDown();
  }

  // A 300 dpi G4 page drawn by convert, loaded behind a handle.
  int16_t draw(const std::string& name, const std::string& commands) {
    const std::string file = (dir_ / (name + ".tif")).string();
    const std::string cmd = "convert -size " + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                            " xc:white -units PixelsPerInch -density 300 +antialias" + commands +
                            " -monochrome -compress Group4 " + file + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const int16_t h = TbLoadImage(file.c_str(), "");
    EXPECT_GE(h, 0) << file;
    handles_.push_back(h);
    return h;
  }

  int16_t blank() {
    const int16_t h = BlankImage(kWidth, kHeight, 300, 300);
    handles_.push_back(h);
    return h;
  }

  std::filesystem::path dir_;
  std::vector<int16_t> handles_;
};

std::vector<uint8_t> zone_list(std::initializer_list<Box> boxes) {
  std::vector<uint8_t> list(2 + 14 * boxes.size(), 0);
  put_le16(list.data(), static_cast<uint16_t>(boxes.size()));
  size_t k = 0;
  for (const Box& b : boxes) {
    for (int i = 0; i < 4; ++i) put_le16(list.data() + 2 + 14 * k + 2 * i, static_cast<uint16_t>(b[i]));
    ++k;
  }
  return list;
}

bool inside(const Box& b, uint32_t x, uint32_t y) {
  return static_cast<int32_t>(x) >= b[0] && static_cast<int32_t>(x) < b[0] + b[2] &&
         static_cast<int32_t>(y) >= b[1] && static_cast<int32_t>(y) < b[1] + b[3];
}

// Black pixels of a page inside a box, and pixels where two pages differ.
int64_t black_in(const NaivePage& p, const Box& b) {
  int64_t n = 0;
  for (uint32_t y = 0; y < p.height(); ++y) {
    for (uint32_t x = 0; x < p.width(); ++x) n += inside(b, x, y) && p.get(x, y);
  }
  return n;
}

int64_t differing_in(const NaivePage& a, const NaivePage& b, const Box& box) {
  int64_t n = 0;
  for (uint32_t y = 0; y < a.height(); ++y) {
    for (uint32_t x = 0; x < a.width(); ++x) n += inside(box, x, y) && a.get(x, y) != b.get(x, y);
  }
  return n;
}

int64_t black_outside_zones(const NaivePage& p) {
  int64_t n = 0;
  for (uint32_t y = 0; y < p.height(); ++y) {
    for (uint32_t x = 0; x < p.width(); ++x) {
      bool in = false;
      for (const Box& z : kZones) in = in || inside(z, x, y);
      n += !in && p.get(x, y);
    }
  }
  return n;
}

// Extracts the filled page with a set built from the template image and
// the four zones, through the identity transform, into a blank page.
// The image objects go first: they give the rows back to the handles'
// records.
NaivePage extract(int16_t template_handle, int16_t filled_handle, int16_t destination) {
  {
    TbImage template_image(template_handle);
    TbImage page(filled_handle);
    TbImage dest(destination);
    ExtractSet set(template_image);
    const std::vector<uint8_t> zones = zone_list({kNameZone, kCityZone, kCheckZone, kRemarksZone});
    set.SetZones(zones.data());
    EXPECT_EQ(set.zone_count(), 4);
    set.ExtractDirect(page, identity_transform(), dest);
  }
  return page_of(destination);
}

TEST_F(ExtractFormTest, FilledFormGivesTheFillingPerZone) {
  if (!have_convert()) GTEST_SKIP() << "convert missing";
  const int16_t form = draw("template", kTemplateDraw);
  const int16_t filled = draw("filled", std::string(kTemplateDraw) + kFillingDraw);
  const int16_t alone = draw("alone", kFillingDraw);
  const int16_t dest = blank();
  ASSERT_GE(dest, 0);
  const NaivePage result = extract(form, filled, dest);
  const NaivePage filling = page_of(alone);
  const NaivePage printed = page_of(form);
  ASSERT_EQ(result.width(), static_cast<uint32_t>(kWidth));
  ASSERT_EQ(result.height(), static_cast<uint32_t>(kHeight));
  // The underlines and the check box lie in their zones and must drop
  // out; the remarks zone keeps clear of its box.
  for (const Box& z : {kNameZone, kCityZone, kCheckZone}) EXPECT_GT(black_in(printed, z), 100);
  EXPECT_EQ(black_in(printed, kRemarksZone), 0);

  const struct {
    const char* name;
    Box zone;
  } zones[] = {{"name", kNameZone}, {"city", kCityZone}, {"check box", kCheckZone}, {"remarks", kRemarksZone}};
  for (const auto& z : zones) {
    SCOPED_TRACE(z.name);
    const int64_t wanted = black_in(filling, z.zone);
    const int64_t off = differing_in(result, filling, z.zone);
    EXPECT_LE(10 * off, wanted) << off << " of " << wanted << " pixels differ";
  }
  // The g of the city crosses its underline: rebuilt, not dropped.
  EXPECT_GT(black_in(filling, {300, 370, 1101, 5}), 0);
  EXPECT_GT(black_in(result, {300, 356, 1101, 30}), 0);
  // Filling in each field but the check box.
  EXPECT_GT(black_in(filling, kNameZone), 1000);
  EXPECT_GT(black_in(filling, kCityZone), 500);
  EXPECT_GT(black_in(filling, kRemarksZone), 2000);
  EXPECT_EQ(black_in(result, kCheckZone), 0);
  // Neither the title, the labels, the rules nor the box outlines.
  EXPECT_EQ(black_outside_zones(result), 0);
}

TEST_F(ExtractFormTest, BoxMethodDropsMarksMergedWithOrInsideTheTemplate) {
  if (!have_convert()) GTEST_SKIP() << "convert missing";
  const int16_t form = draw("template", kTemplateDraw);
  const int16_t filled = draw("marked", std::string(kTemplateDraw) + kFillingDraw + kMarksDraw);
  const int16_t alone = draw("alone", kFillingDraw);
  const int16_t marks = draw("marks", kMarksDraw);
  const int16_t dest = blank();
  ASSERT_GE(dest, 0);
  const NaivePage result = extract(form, filled, dest);
  const NaivePage filling = page_of(alone);
  const NaivePage mark_page = page_of(marks);

  // The tick joins the underline into one object whose box the line's box
  // mostly covers: the whole object goes, the tick's rows above and below
  // the line included.
  const Box tick{1195, 240, 15, 25};
  EXPECT_EQ(black_in(mark_page, tick), 4 * 9);
  EXPECT_EQ(black_in(result, tick), 0);
  // The cross lies inside the check box's box: dropped whole.
  EXPECT_GT(black_in(mark_page, kCheckZone), 100);
  EXPECT_EQ(black_in(result, kCheckZone), 0);
  // The rest of the filling comes through as before.
  for (const Box& z : {kNameZone, kCityZone, kRemarksZone}) {
    EXPECT_LE(10 * differing_in(result, filling, z), black_in(filling, z));
  }
  EXPECT_EQ(black_outside_zones(result), 0);
}

TEST_F(ExtractFormTest, StrokeAcrossAPrintedBoxKeepsItsPartInTheGrownZone) {
  if (!have_convert()) GTEST_SKIP() << "convert missing";
  // A pen stroke from inside the remarks zone across the box's right edge.
  const char* const stroke = " -fill none -stroke black -strokewidth 5 -draw 'line 1300,720 1470,720'";
  const int16_t form = draw("template", kTemplateDraw);
  const int16_t filled = draw("crossed", std::string(kTemplateDraw) + kFillingDraw + stroke);
  const int16_t alone = draw("alone", std::string(kFillingDraw) + stroke);
  const int16_t dest = blank();
  ASSERT_GE(dest, 0);
  const NaivePage result = extract(form, filled, dest);
  const NaivePage filling = page_of(alone);
  // The zone is searched 20 pixels beyond its sides, short of the box
  // outline: the stroke is found without the box, cut at x 1419, and kept
  // since most of it lies in the zone. Its piece in the margin is all that
  // lands outside the zones; the box outline stays out.
  const Box in_zone{1300, 700, 100, 40};
  const Box margin{1400, 700, 20, 40};
  const Box beyond{1420, 700, 80, 40};
  EXPECT_GT(black_in(filling, in_zone), 400);
  EXPECT_EQ(differing_in(result, filling, in_zone), 0);
  EXPECT_EQ(differing_in(result, filling, margin), 0);
  EXPECT_EQ(black_in(result, beyond), 0);
  EXPECT_EQ(black_outside_zones(result), black_in(filling, margin));
  EXPECT_LE(10 * differing_in(result, filling, kRemarksZone), black_in(filling, kRemarksZone));
}

}  // namespace
}  // namespace qz::test
