// FindLines on the ruled-lines page: the ruled lines go (Leptonica's
// openings by 150 x 1 and 1 x 125 find nothing afterwards, as on the
// truth), the check boxes stay, nothing changes farther than 4 pixels from a
// ruled line, nothing is added, and report only leaves the page byte for
// byte. The score against the truth is printed (the page also carries dot
// shading, which line removal leaves).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kit/handle_pages.h"
#include "kit/page_regression.h"
#include "lib/base/settings_record.h"
#include "lib/clean/decode_settings.h"
#include "lib/clean/despeck.h"
#include "lib/clean/dot_shading.h"
#include "lib/clean/line_removal.h"
#include "lib/image/io/image_table.h"
#include "lib/image/model/bitmap_resize.h"
#include "lib/image/model/image_logic.h"
#include "lib/image/model/transpose.h"
#include "qz40m32.h"

#ifdef QZ_HAVE_LEPT
#include <leptonica/allheaders.h>
#endif

namespace qz::test {
namespace {

int g_reports = 0;
int16_t count_and_remove(int32_t, int32_t, int32_t, int32_t) {
  ++g_reports;
  return 0;
}

class RuledLinesPage : public PageRegressionTest {
 protected:
  void SetUp() override {
    PageRegressionTest::SetUp();
    file_ = page_file("ruled-lines");
    truth_ = truth_file("ruled-lines");
    if (file_.empty() || truth_.empty()) GTEST_SKIP() << "ruled-lines page missing";
    g_reports = 0;
  }
  std::string file_, truth_;
};

// Every row's run bytes through the terminator.
std::vector<std::vector<uint8_t>> raw_rows(int16_t h) {
  std::vector<std::vector<uint8_t>> rows;
  const ImageRecord* record = image_slot(h);
  for (uint32_t y = 0; y < record->bitmap->height; ++y) {
    rows.push_back(row_bytes(record->bitmap->lines[y].runs));
  }
  return rows;
}

TEST_F(RuledLinesPage, ReportOnlyLeavesThePageByteForByte) {
  const int16_t h = TbLoadImage(file_.c_str(), "");
  ASSERT_GE(h, 0) << TbError();
  const auto before = raw_rows(h);
  EXPECT_EQ(FindLines(h, 150, 22, 1, 2, 20, 7, count_and_remove), 0) << TbError();
  EXPECT_GE(g_reports, 4);
  EXPECT_TRUE(before == raw_rows(h));
  EXPECT_EQ(work_blocks(), 0u);
  FreeImage(h);
}

#ifdef QZ_HAVE_LEPT

PIX* pix_of(const NaivePage& page) {
  PIX* pix = pixCreate(static_cast<l_int32>(page.width()), static_cast<l_int32>(page.height()), 1);
  for (uint32_t y = 0; y < page.height(); ++y) {
    for (uint32_t x = 0; x < page.width(); ++x) {
      if (page.get(x, y)) pixSetPixel(pix, static_cast<l_int32>(x), static_cast<l_int32>(y), 1);
    }
  }
  return pix;
}

l_int32 black_count(PIX* pix) {
  l_int32 n = 0;
  pixCountPixels(pix, &n, nullptr);
  return n;
}

// Pixels of the horizontal and vertical lines that Leptonica's openings
// keep.
PIX* ruled_lines(PIX* pix) {
  PIX* h = pixOpenBrick(nullptr, pix, 150, 1);
  PIX* v = pixOpenBrick(nullptr, pix, 1, 125);
  pixOr(h, h, v);
  pixDestroy(&v);
  return h;
}

TEST_F(RuledLinesPage, LinesGoBoxesAndTextStay) {
  const NaivePage input = load_page(file_);
  const NaivePage truth = load_page(truth_);
  const int16_t h = TbLoadImage(file_.c_str(), "");
  ASSERT_GE(h, 0) << TbError();
  ASSERT_EQ(FindLines(h, 150, 22, 1, 2, 20, 3, count_and_remove), 0) << TbError();
  EXPECT_EQ(work_blocks(), 0u);
  const NaivePage result = page_of(h);
  FreeImage(h);
  ASSERT_EQ(result.width(), input.width());
  ASSERT_EQ(result.height(), input.height());

  PIX* in = pix_of(input);
  PIX* out = pix_of(result);
  PIX* tr = pix_of(truth);
  PIX* lines_in = ruled_lines(in);
  PIX* lines_out = ruled_lines(out);
  PIX* lines_truth = ruled_lines(tr);
  EXPECT_GT(black_count(lines_in), 10000);
  EXPECT_EQ(black_count(lines_truth), 0);
  EXPECT_EQ(black_count(lines_out), 0);

  // The check boxes keep every pixel.
  l_int32 box_in = 0, box_kept = 0;
  for (uint32_t y = 2400; y < 3000; ++y) {
    for (uint32_t x = 1800; x < 2500; ++x) {
      box_in += input.get(x, y);
      box_kept += input.get(x, y) && result.get(x, y);
    }
  }
  EXPECT_EQ(box_in, 1933);
  EXPECT_EQ(box_kept, box_in);

  // Nothing added; nothing changed farther than 4 pixels from a line.
  PIX* added = pixSubtract(nullptr, out, in);
  EXPECT_EQ(black_count(added), 0);
  PIX* changed = pixXor(nullptr, in, out);
  PIX* near = pixDilateBrick(nullptr, lines_in, 9, 9);
  PIX* far = pixSubtract(nullptr, changed, near);
  EXPECT_EQ(black_count(far), 0);

  const PageScore score = page_score(result, truth);
  const PageScore before = page_score(input, truth);
  std::printf("FindLines on ruled-lines: %.2f%% (as scanned %.2f%%), %d lines, %d pixels removed\n",
              score.percent, before.percent, g_reports, black_count(changed));
  RecordProperty("score", std::to_string(score.percent));
  EXPECT_LT(score.percent, before.percent);

  for (PIX* p : {in, out, tr, lines_in, lines_out, lines_truth, added, changed, near, far}) {
    pixDestroy(&p);
  }
}

#endif  // QZ_HAVE_LEPT

// The line removal of FindLines(h, 150, 22, 1, 2, 20, 3) without reports,
// with or without the dot-shading removal of the dot-shading example
// (maximum speck 8, protection 3) in the same pending changes, as the
// pipeline queues both before it applies them.
auto lines_step(bool with_shading) {
  return [with_shading](WorkPage& page) {
    BitmapHeader* image = page.image;
    DespeckList pending;
    despeck_init(pending, image->width, image->height);
    if (with_shading) {
      CleanSettings s;
      s.deshade = 1;
      s.deshadewidth = 300;
      s.deshadeheight = 50;
      s.maxspecksize = 8;
      s.protect = 3;
      find_shaded_zones(image, shade_params(s,
          OptionValues::from_store(), page.state->x_resolution), pending);
    }
    LineRemovalParams p;
    p.set.min_length = 150;
    p.set.max_width = 22;
    p.set.max_gap = 1;
    p.set.clean_width = 2;
    p.set.reconstruct_width = 20;
    p.resolution = page.state->x_resolution;
    remove_lines(image, p, pending);
    BitmapHeader* transposed = copy_bitmap(image);
    transpose_bitmap(transposed);
    p.vertical = true;
    p.resolution = page.state->y_resolution;
    remove_lines(transposed, p, pending);
    free_bitmap(transposed, true);
    despeck_horizontal(pending, image);
    despeck_vertical(pending, image);
    despeck_horizontal(pending, image);
  };
}

// The example settings: the sets of examples/settings/line-removal.ini (as
// LoadControl reads them and the pipeline decodes them), both directions,
// with or without the dot-shading removal of examples/settings/dot-shading.ini.
std::array<uint8_t, kSettingsRecordSize> example_record(const char* name) {
  std::array<uint8_t, kSettingsRecordSize> record{};
  char options[256];
  const std::string file = std::string(QZ_SOURCE_DIR) + "/examples/settings/" + name;
  EXPECT_EQ(LoadControl(record.data(), options, sizeof options, file.c_str()), 0) << file;
  return record;
}

auto example_lines_step(bool with_shading) {
  const auto lines = example_record("line-removal.ini");
  const auto shading = example_record("dot-shading.ini");
  return [lines, shading, with_shading](WorkPage& page) {
    BitmapHeader* image = page.image;
    DespeckList pending;
    despeck_init(pending, image->width, image->height);
    if (with_shading) {
      find_shaded_zones(image, shade_params(
          decode_settings(shading.data(), OptionValues::from_store()),
          OptionValues::from_store(), page.state->x_resolution), pending);
    }
    const CleanSettings s = decode_settings(lines.data(), OptionValues::from_store());
    ASSERT_TRUE(s.horzlinemanage && s.vertlinemanage);
    const LineSets sets = line_sets_from_settings(s);
    remove_lines(image, line_removal_params(
        sets, OptionValues::from_store(), false, page.state->x_resolution), pending);
    BitmapHeader* transposed = copy_bitmap(image);
    transpose_bitmap(transposed);
    remove_lines(transposed, line_removal_params(
        sets, OptionValues::from_store(), true, page.state->y_resolution), pending);
    free_bitmap(transposed, true);
    despeck_horizontal(pending, image);
    despeck_vertical(pending, image);
    despeck_horizontal(pending, image);
  };
}

QZ_PAGE_REGRESSION(RuledLinesExample, example_lines_step(false), {{"ruled-lines", 172.4}});
QZ_PAGE_REGRESSION(RuledLinesAndShadingExamples, example_lines_step(true), {{"ruled-lines", 5.9}});

QZ_PAGE_REGRESSION(RuledLines, lines_step(false), {{"ruled-lines", 172.4}, {"clean-text", 0.0}});
QZ_PAGE_REGRESSION(RuledLinesAndShading, lines_step(true), {{"ruled-lines", 5.9}});

}  // namespace
}  // namespace qz::test
