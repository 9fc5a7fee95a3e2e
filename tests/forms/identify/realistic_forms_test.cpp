// Identification of realistic forms: eight 300-dpi templates drawn by
// ImageMagick (ruled boxes, a title, field labels, check boxes) saved as G4
// TIFF, and filled copies with text in another font, a shift of up to
// 5 mm, a scale of 98 to 102 %, a rotation of up to 0.3 degree and specks.
// The repository is made through FormMaster and SetFormId (handle -1: the
// stored template) and holds the real form1.tif as its ninth form.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "kit/frame_fixture.h"
#include "kit/handle_pages.h"
#include "kit/page_regression.h"
#include "qz40m32.h"

namespace qz::test {
namespace {

constexpr int kW = 1275, kH = 1650;  // 4.25 x 5.5 inches at 300 dpi

bool have_convert() {
  static const bool have = std::system("command -v convert >/dev/null 2>&1") == 0 &&
                           std::system("convert -list font 2>/dev/null | grep -q 'Font: DejaVu-Sans$'") == 0;
  return have;
}

// Made again after the suite's teardown removed it (a repeated run).
std::string scratch_dir() {
  const std::string dir = (std::filesystem::temp_directory_path() / ("qz_forms_" + std::to_string(getpid()))).string();
  std::filesystem::create_directories(dir);
  return dir;
}

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

const char* const kLabels[] = {"Name",  "Address", "City",   "Date",    "Amount", "Account", "Signature",
                               "Phone", "Policy",  "Reason", "Company", "Total",  "Code",    "Remarks"};

// The draw commands of template t: a title, rows of labelled boxes with
// their own column splits, check boxes. fields receives where text goes.
std::string template_draw(int t, std::vector<std::pair<int, int>>& fields) {
  std::mt19937_64 rng(static_cast<uint64_t>(t) * 977 + 3);
  std::string d = "-fill black -stroke none -pointsize 16 -draw \"text 90,110 'FORM " + std::to_string(100 + t * 37) +
                  " " + kLabels[t % 14] + " REQUEST'\" ";
  d += "-fill none -stroke black -strokewidth 4 -draw \"line 80,130 " + std::to_string(kW - 80) + ",130\" ";
  int y = 170 + static_cast<int>(rng() % 60);
  int label = t;
  while (y < kH - 160) {
    const int h = 90 + static_cast<int>(rng() % 110);
    const int cols = 1 + static_cast<int>(rng() % 3);
    const int w = (kW - 160) / cols;
    for (int c = 0; c < cols; ++c) {
      const int x = 80 + c * w;
      d += "-fill none -stroke black -strokewidth 3 -draw \"rectangle " + std::to_string(x) + "," + std::to_string(y) +
           " " + std::to_string(x + w - 12) + "," + std::to_string(y + h) + "\" ";
      d += "-fill black -stroke none -pointsize 7 -draw \"text " + std::to_string(x + 10) + "," +
           std::to_string(y + 26) + " '" + kLabels[label++ % 14] + "'\" ";
      if (rng() % 3 == 0) {
        d += "-fill none -stroke black -strokewidth 3 -draw \"rectangle " + std::to_string(x + w - 60) + "," +
             std::to_string(y + h - 46) + " " + std::to_string(x + w - 30) + "," + std::to_string(y + h - 16) + "\" ";
      }
      fields.emplace_back(x + 30, y + h / 2 + 18);
    }
    y += h + 25 + static_cast<int>(rng() % 50);
  }
  return d;
}

// Pages are made grey without alpha, thresholded and written as G4: the
// same pixels as quantising an RGB page with -monochrome, at a third of
// the time (ImageMagick's time is nearly all these tests take).
const char* const kBlackAndWhite = "-alpha off -colorspace gray -threshold 50% ";

// Template t's file, drawn on its first use in the process ("" when
// ImageMagick fails).
bool drawn[8] = {};
std::string template_file(int t) {
  const std::string file = scratch_dir() + "/template" + std::to_string(t) + ".tif";
  if (!drawn[t]) {
    std::vector<std::pair<int, int>> fields;
    drawn[t] = run("convert -size " + std::to_string(kW) + "x" + std::to_string(kH) +
                   " xc:white -units PixelsPerInch -density 300 -font DejaVu-Sans " + template_draw(t, fields) +
                   kBlackAndWhite + "-compress Group4 " + file);
  }
  return drawn[t] ? file : "";
}

// A filled copy: text in the fields, then moved, scaled and turned about
// the page centre, then specks.
std::string filled_copy(int t, int copy, double angle_limit, double angle_floor = 0) {
  std::mt19937_64 rng(static_cast<uint64_t>(t) * 131 + static_cast<uint64_t>(copy) * 7 + 1);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::vector<std::pair<int, int>> fields;
  template_draw(t, fields);
  std::string text;
  for (const auto& f : fields) {
    text += "-draw \"text " + std::to_string(f.first) + "," + std::to_string(f.second) + " 'Jane Q. Public " +
            std::to_string(rng() % 100000) + "'\" ";
  }
  const double dx = unit(rng) * 59, dy = unit(rng) * 59;  // 5 mm at 300 dpi
  const double scale = 1.0 + unit(rng) * 0.02;
  double angle = unit(rng) * angle_limit;
  if (angle_floor > 0) angle = (angle < 0 ? -1 : 1) * (angle_floor + std::abs(angle) * (angle_limit - angle_floor) / angle_limit);
  std::string specks;
  for (int i = 0; i < 60; ++i) {
    const int x = static_cast<int>(rng() % kW), y = static_cast<int>(rng() % kH);
    specks += "-draw \"rectangle " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(x + 2) + "," +
              std::to_string(y + 2) + "\" ";
  }
  char srt[160];
  std::snprintf(srt, sizeof srt, "%d,%d %.4f %.3f %.1f,%.1f", kW / 2, kH / 2, scale, angle, kW / 2 + dx, kH / 2 + dy);
  const std::string out = scratch_dir() + "/filled" + std::to_string(t) + "_" + std::to_string(copy) + ".tif";
  const std::string tmpl = template_file(t);
  const bool ok = !tmpl.empty() && run("convert " + tmpl + " -font DejaVu-Serif -fill black -stroke none -pointsize 10 " + text +
                      "-background white -virtual-pixel white -distort SRT '" + srt + "' -fill black " + specks +
                      kBlackAndWhite + "-units PixelsPerInch -density 300 -compress Group4 " + out);
  return ok ? out : "";
}

std::string real_page(const char* name) { return std::string(QZ_CORPUS_DIR) + "/../real/" + name; }

class RealisticForms : public LibraryTest {
 protected:
  static void TearDownTestSuite() {
    std::filesystem::remove_all(scratch_dir());
    std::fill(std::begin(drawn), std::end(drawn), false);
  }
  void SetUp() override {
    LibraryTest::SetUp();
    if (!have_convert()) GTEST_SKIP() << "ImageMagick convert with DejaVu fonts is not installed";
  }
  void TearDown() override {
    FreeAllImages();
    LibraryTest::TearDown();
  }
  // The repository of the templates (in this order) and form1.tif last.
  std::string make_repository(const std::vector<int>& templates, bool with_real) {
    const std::string repo = scratch_dir() + "/forms" + std::to_string(counter_++) + ".tbl";
    std::vector<std::string> files;
    for (int t : templates) {
      files.push_back(template_file(t));
      EXPECT_FALSE(files.back().empty()) << "ImageMagick could not draw template " << t;
    }
    if (with_real) files.push_back(real_page("form1.tif"));
    const int16_t id[2] = {0, 0};
    for (size_t i = 0; i < files.size(); ++i) {
      EXPECT_EQ(FormMaster(-1, repo.c_str(), files[i].c_str(), nullptr), static_cast<int16_t>(i)) << TbError();
      EXPECT_EQ(SetFormId(-1, repo.c_str(), static_cast<int16_t>(i), id), 0) << TbError();
    }
    return repo;
  }
  // The form FormId gives; the scores it reported are kept in said.
  int16_t form_id(const std::string& file, const std::string& repo) {
    const int16_t h = TbLoadImage(file.c_str(), nullptr);
    EXPECT_GE(h, 0) << file;
    shown.clear();
    console.clear();
    const int16_t r = FormId(h, repo.c_str(), 1);
    said = shown + console;
    FreeImage(h);
    return r;
  }
  std::string said;

  static inline int counter_ = 0;
};

TEST_F(RealisticForms, FilledCopiesRealFormsAndTextPages) {
  if (!std::filesystem::exists(real_page("form1.tif")) || !std::filesystem::exists(real_page("form2.tif")))
    GTEST_SKIP() << kNoSharedPages;
  const std::string repo = make_repository({0, 1, 2, 3, 4, 5, 6, 7}, true);
  for (int t = 0; t < 8; ++t) {
    for (int copy = 0; copy < 2; ++copy) {
      const std::string page = filled_copy(t, copy, 0.3);
      ASSERT_FALSE(page.empty());
      EXPECT_EQ(form_id(page, repo), t) << "template " << t << " copy " << copy << "\n" << said;
    }
  }
  // form1.tif finds itself. form2.tif is a page of another printed form
  // (other title, other boxes, a table), whatever its description says:
  // it must not be taken for form1.
  EXPECT_EQ(form_id(real_page("form1.tif"), repo), 8) << said;
  EXPECT_EQ(form_id(real_page("form2.tif"), repo), -2) << said;
  EXPECT_EQ(form_id(std::string(QZ_CORPUS_DIR) + "/clean-text.tif", repo), -2);

  // Copies turned 0.5 to 1 degree: rotation is matched only through the
  // turned variants of the search, so these are counted, not required.
  int turned = 0;
  for (int t = 0; t < 8; ++t) {
    const std::string page = filled_copy(t, 9, 1.0, 0.5);
    turned += form_id(page, repo) == t;
  }
  std::printf("[ INFO     ] copies turned 0.5 to 1 degree identified: %d of 8\n", turned);
}

TEST_F(RealisticForms, ATemplateTwiceIsAmbiguous) {
  const std::string repo = make_repository({2, 5, 2}, false);
  EXPECT_EQ(form_id(filled_copy(2, 0, 0.3), repo), -2);
  EXPECT_EQ(form_id(filled_copy(5, 0, 0.3), repo), 1);
}

}  // namespace
}  // namespace qz::test
