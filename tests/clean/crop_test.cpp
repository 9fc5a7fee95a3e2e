// Crops and blob removal: the white crop, blob removal, the border crop by
// profiles, the rectangular crop and the fax-header set-aside, on
// hand-made pages with exact results and on random pages against the
// pixel model.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "kit/alloc_failure.h"
#include "kit/naive_page.h"
#include "kit/page_regression.h"
#include "kit/random_page.h"
#include "kit/row_bytes.h"
#include "lib/base/memory.h"
#include "lib/base/options.h"
#include "lib/base/settings_record.h"
#include "lib/base/bytes.h"
#include "lib/clean/crop.h"
#include "lib/clean/decode_settings.h"
#include "lib/clean/deskew.h"
#include "lib/image/model/tracking.h"
#include "lib/clean/fax_header.h"
#include "lib/clean/rect_crop.h"
#include "lib/clean/white_crop.h"
#include "lib/image/model/bitmap_resize.h"
#include "lib/image/model/image_logic.h"
#include "lib/image/model/rect.h"
#include "lib/base/errors.h"
#include "lib/image/io/image_table.h"
#include "qz40m32.h"

namespace qz::test {
namespace {

NaivePage rows_page(const std::vector<std::string>& rows) {
  NaivePage p(static_cast<uint32_t>(rows.at(0).size()), 0);
  for (const std::string& r : rows) {
    std::vector<uint8_t> row;
    for (char c : r) row.push_back(c == '#' ? 1 : 0);
    p.add_row(row);
  }
  return p;
}

NaivePage cut(const NaivePage& page, const Rect& r) {
  NaivePage out(static_cast<uint32_t>(r.width()), static_cast<uint32_t>(r.height()));
  for (int32_t y = r.y0; y < r.y1; ++y) {
    for (int32_t x = r.x0; x < r.x1; ++x) out.set(x - r.x0, y - r.y0, page.get(x, y));
  }
  return out;
}

void fill_box(NaivePage& page, int x0, int y0, int x1, int y1) {
  for (int y = y0; y < y1; ++y) page.fill(y, x0, x1, true);
}

// Options put in force for the scope.
class Options {
 public:
  explicit Options(std::vector<std::string> words) : words_(std::move(words)) {
    for (const std::string& w : words_) option_put(w.c_str());
  }
  ~Options() {
    for (const std::string& w : words_) option_remove(w.c_str());
  }

 private:
  std::vector<std::string> words_;
};

class CropTest : public NaivePageTest {
 protected:
  void TearDown() override {
    set_blob_fill_percent(50);
    NaivePageTest::TearDown();
  }
  // Runs op on a bitmap of the page whose rows have no spare bytes and
  // reads the result back.
  template <class Op>
  NaivePage run(const NaivePage& page, Op op) {
    BitmapHeader* b = page.to_bitmap(0);
    op(b);
    mem_verify_all();
    NaivePage out = NaivePage::from_bitmap(*b);
    free_naive_bitmap(b);
    return out;
  }
};

// ---- White crop ------------------------------------------------------------------

// The white crop of the pixel model: the rectangle it keeps, or none when
// the lines show no content (a page left as it is).
std::optional<Rect> model_white_crop(const NaivePage& page, int margin, int block, int sides) {
  const int h = static_cast<int>(page.height()), w = static_cast<int>(page.width());
  margin = std::max(margin, 0);
  auto first_window = [&](const std::vector<int>& counts) -> std::optional<int> {
    if (block <= 0) return 0;
    for (int s = 0; s + block <= static_cast<int>(counts.size()); ++s) {
      bool all = true;
      for (int i = s; i < s + block; ++i) all = all && counts[i] >= block;
      if (all) return s;
    }
    return std::nullopt;
  };
  std::vector<int> lines(h, 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) lines[y] += page.get(x, y);
  }
  std::vector<int> reversed(lines.rbegin(), lines.rend());
  Rect keep{0, 0, w, h};
  if (sides & 5) {
    const auto top = first_window(lines), bottom = first_window(reversed);
    if (!top || !bottom) return std::nullopt;
    if (sides & 1) keep.y0 = std::max(*top - margin, 0);
    if (sides & 4) keep.y1 = h - std::max(*bottom - margin, 0);
  }
  if (sides & 10) {
    std::vector<int> columns(w, 0);
    for (int y = keep.y0; y < keep.y1; ++y) {
      for (int x = 0; x < w; ++x) columns[x] += page.get(x, y);
    }
    std::vector<int> rev(columns.rbegin(), columns.rend());
    const auto left = first_window(columns), right = first_window(rev);
    if (left && right) {
      const int l = (sides & 8) ? std::max(*left - margin, 0) : 0;
      const int r = (sides & 2) ? std::max(*right - margin, 0) : 0;
      if (l + r < w) {
        keep.x0 = l;
        keep.x1 = w - r;
      }
    }
  }
  return keep;
}

TEST_F(CropTest, WhiteCropCutsToTheContentLeavingTheMargin) {
  // 20 x 12, content in columns 6..13 of lines 4..8.
  NaivePage page(20, 12);
  fill_box(page, 6, 4, 14, 9);
  page.set(1, 1, true);  // a lone pixel: less than S of anything
  struct Case {
    int margin, block, sides;
    Rect keep;
  };
  const Case cases[] = {
      {1, 2, 15, {5, 3, 15, 10}},
      {0, 2, 15, {6, 4, 14, 9}},
      {3, 2, 15, {3, 1, 17, 12}},
      {9, 2, 15, {0, 0, 20, 12}},   // margins beyond the page are cut at its edge
      {1, 2, 1, {0, 3, 20, 12}},    // top only
      {1, 2, 4 | 8, {5, 0, 20, 10}},
      {1, 5, 15, {5, 3, 15, 10}},   // 5 lines of 8: a window of 5
      {1, 1, 15, {0, 0, 15, 10}},   // S = 1: the lone pixel is content
      {-4, 2, 15, {6, 4, 14, 9}},   // a negative margin never cuts into the content
      {1, 0, 15, {0, 0, 20, 12}},   // S = 0: content everywhere
  };
  for (const Case& c : cases) {
    int result = 99;
    const NaivePage got =
        run(page, [&](BitmapHeader* b) { result = white_crop(b, c.margin, c.block, c.sides); });
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(same_page(cut(page, c.keep), got)) << c.margin << " " << c.block << " " << c.sides;
  }
}

TEST_F(CropTest, WhiteCropFindsNoImage) {
  NaivePage page(30, 10);
  page.fill(4, 2, 5, true);  // 3 pixels: no window of 5
  for (const NaivePage& p : {NaivePage(30, 10), page}) {
    shown.clear();
    int result = 0;
    EXPECT_TRUE(same_page(p, run(p, [&](BitmapHeader* b) { result = white_crop(b, 1, 5, 15); })));
    EXPECT_EQ(result, -1);
    EXPECT_EQ(shown, "\nWHITECROP FOUND NO IMAGE");
  }
  // S larger than the page.
  NaivePage full(8, 4, true);
  shown.clear();
  EXPECT_TRUE(same_page(full, run(full, [](BitmapHeader* b) { white_crop(b, 1, 5, 15); })));
  EXPECT_EQ(shown, "\nWHITECROP FOUND NO IMAGE");
  // Lines with content whose columns have none: the lines are still cut.
  NaivePage diagonal(12, 12);
  for (uint32_t y = 4; y < 7; ++y) diagonal.fill(y, y * 2 - 8, y * 2 - 6, true);  // 2 a line
  shown.clear();
  int result = 0;
  const NaivePage got = run(diagonal, [&](BitmapHeader* b) { result = white_crop(b, 0, 2, 15); });
  EXPECT_EQ(result, -1);
  EXPECT_EQ(shown, "\nWHITECROP FOUND NO IMAGE");
  EXPECT_TRUE(same_page(cut(diagonal, Rect{0, 4, 12, 7}), got));
}

TEST_F(CropTest, WhiteCropStepAndItsSettings) {
  NaivePage page(40, 30);
  fill_box(page, 10, 10, 30, 20);
  // Off: nothing, not even the message.
  shown.clear();
  EXPECT_TRUE(same_page(page, run(page, [](BitmapHeader* b) { white_crop_step(b, {0, 5, 15}); })));
  EXPECT_EQ(shown, "");
  // QZWHITECROP with margin 0 turns the crop on with margin 1.
  std::vector<uint8_t> record(kSettingsRecordSize, 0);
  put_le16(record.data(), 210);
  CleanSettings settings;
  {
    Options words({"QZWHITECROP=0,7,3"});
    settings = decode_settings(record.data(), OptionValues::from_store());
  }
  const WhiteCropParams p = white_crop_params(settings);
  EXPECT_EQ(p.margin, 1);
  EXPECT_EQ(p.block, 7);
  EXPECT_EQ(p.sides, 3);
  shown.clear();
  EXPECT_TRUE(same_page(cut(page, Rect{0, 9, 31, 30}),
                        run(page, [&](BitmapHeader* b) { white_crop_step(b, p); })));
  EXPECT_EQ(shown, "\nWHITECROP ... ");
}

TEST_F(CropTest, WhiteCropAgreesWithTheModelOnRandomPages) {
  std::mt19937_64 rng(212);
  for (int round = 0; round < 150; ++round) {
    const uint32_t w = 1 + static_cast<uint32_t>(rng() % 300);
    const uint32_t h = 1 + static_cast<uint32_t>(rng() % 60);
    NaivePage page(w, h);
    // A block of random content somewhere inside a white page.
    const NaivePage noise = random_page(w, h, rng(), round % 2 ? PageStyle::Text : PageStyle::Mixed);
    const uint32_t x0 = static_cast<uint32_t>(rng() % w), y0 = static_cast<uint32_t>(rng() % h);
    const uint32_t x1 = x0 + static_cast<uint32_t>(rng() % (w - x0 + 1));
    const uint32_t y1 = y0 + static_cast<uint32_t>(rng() % (h - y0 + 1));
    for (uint32_t y = y0; y < y1; ++y) {
      for (uint32_t x = x0; x < x1; ++x) page.set(x, y, noise.get(x, y));
    }
    const int margin = static_cast<int>(rng() % 5) - 1;
    const int block = static_cast<int>(rng() % 6);
    const int sides = static_cast<int>(rng() % 16);
    const std::optional<Rect> keep = model_white_crop(page, margin, block, sides);
    const NaivePage got = run(page, [&](BitmapHeader* b) { white_crop(b, margin, block, sides); });
    EXPECT_TRUE(same_page(keep ? cut(page, *keep) : page, got))
        << w << "x" << h << " margin " << margin << " S " << block << " sides " << sides;
  }
}

// The side searches stop reading lines once the columns at the edge settle
// the cut; the crop is the one made reading every line: the same result,
// size and row bytes, on random pages with marks along some edges (where
// the search stops early) and on every corpus page.
TEST_F(CropTest, StoppingAtTheEdgeCropsAsReadingEveryLine) {
  struct EveryLine {
    EveryLine() { white_crop_read_every_line_for_tests(true); }
    ~EveryLine() { white_crop_read_every_line_for_tests(false); }
  };
  const auto check = [&](const BitmapHeader& page, int margin, int block, int sides, const std::string& what) {
    BitmapHeader* fast = copy_bitmap(&page);
    BitmapHeader* every = copy_bitmap(&page);
    const int got = white_crop(fast, margin, block, sides);
    int want = 0;
    {
      EveryLine hook;
      want = white_crop(every, margin, block, sides);
    }
    EXPECT_EQ(got, want) << what;
    EXPECT_EQ(fast->width, every->width) << what;
    EXPECT_TRUE(fast->height == every->height && row_bytes(*fast) == row_bytes(*every)) << what;
    free_bitmap(fast, true);
    free_bitmap(every, true);
  };
  std::mt19937_64 rng(4105);
  for (int round = 0; round < 120; ++round) {
    const uint32_t w = 1 + static_cast<uint32_t>(rng() % 400);
    const uint32_t h = 1 + static_cast<uint32_t>(rng() % 40);
    NaivePage page = random_page(w, h, rng(), static_cast<PageStyle>(rng() % 4));
    // Black bands of a few columns along some edges, over some lines.
    for (int side = 0; side < 2; ++side) {
      if (rng() % 3 == 0) continue;
      const uint32_t band = 1 + static_cast<uint32_t>(rng() % std::min<uint32_t>(w, 8));
      const uint32_t y0 = static_cast<uint32_t>(rng() % h), y1 = y0 + static_cast<uint32_t>(rng() % (h - y0 + 1));
      for (uint32_t y = y0; y < y1; ++y) page.fill(y, side ? w - band : 0, side ? w : band, true);
    }
    const std::string what = "random " + std::to_string(round) + " " + std::to_string(w) + "x" + std::to_string(h);
    BitmapHeader* b = page.to_bitmap(0);
    check(*b, static_cast<int>(rng() % 4) - 1, static_cast<int>(rng() % 7) - 1, static_cast<int>(rng() % 16), what);
    free_naive_bitmap(b);
  }
  for (const std::string& id : present_corpus_pages()) {
    const int16_t handle = TbLoadImage(page_file(id).c_str(), nullptr);
    ASSERT_GE(handle, 0) << id;
    for (const int block : {1, 5, 64, 65}) {
      check(*image_slot(handle)->bitmap, 1, block, 15, id + " S " + std::to_string(block));
    }
    FreeImage(handle);
  }
}

// The side bands the crop counts (rows read from their start, or back from
// their end) hold exactly the whole-page column counts of their columns,
// on random pages of every style (runs of 255 and more among them) and on
// every corpus page.
TEST_F(CropTest, SideColumnCountsAgreeWithTheWholePageCount) {
  auto check = [&](const NaivePage& page, uint64_t seed, const std::string& what) {
    std::mt19937_64 rng(seed);
    const int32_t old_id = mem_set_id(kWorkId);
    BitmapHeader* b = page.to_bitmap();
    const uint32_t w = page.width(), h = page.height();
    for (int round = 0; round < 4; ++round) {
      const uint32_t first = round == 0 ? 0 : static_cast<uint32_t>(rng() % (h + 1));
      const uint32_t last = round == 0 ? h : first + static_cast<uint32_t>(rng() % (h - first + 1));
      const std::vector<uint32_t> all = white_crop_column_counts(b, first, last);
      for (uint32_t band : {0u, 1u, 64u, w / 3, w - std::min(w, 1u), w, w + 7}) {
        const uint32_t span = std::min(band, w);
        const std::vector<uint32_t> left = white_crop_left_counts(b, first, last, band);
        const std::vector<uint32_t> right = white_crop_right_counts(b, first, last, w - span);
        EXPECT_TRUE(std::equal(left.begin(), left.end(), all.begin(), all.begin() + span) &&
                    left.size() == span)
            << what << " left " << band << " lines " << first << ".." << last;
        EXPECT_TRUE(std::equal(right.begin(), right.end(), all.end() - span, all.end()) &&
                    right.size() == span)
            << what << " right " << band << " lines " << first << ".." << last;
      }
    }
    free_naive_bitmap(b);
    mem_set_id(old_id);
  };
  std::mt19937_64 rng(41);
  for (int round = 0; round < 60; ++round) {
    const uint32_t w = 1 + static_cast<uint32_t>(rng() % (round % 3 == 0 ? 2000 : 200));
    const uint32_t h = 1 + static_cast<uint32_t>(rng() % 40);
    const auto style = static_cast<PageStyle>(round % 4);
    check(random_page(w, h, rng(), style), rng(), "random " + std::to_string(round));
  }
  // The corpus pages that are here (a clone alone has the sample pages only).
  for (const std::string& id : present_corpus_pages()) check(load_page(page_file(id)), 7, id);
}

// ---- Blob removal -------------------------------------------------------------------

BlobParams blobs_of(const std::string& value) {
  Options words({"QZ_RMBLOB=" + value});
  return blob_params(OptionValues::from_store());
}

TEST_F(CropTest, BlobValues) {
  struct Case {
    const char* value;
    bool valid;
    int32_t n, d;
  };
  const Case cases[] = {
      {"100", true, 100, 50}, {"100,80", true, 100, 80}, {"7,", true, 7, 80},
      {"0", false, 0, 80},    {"0,20", false, 0, 80},    {"abc", false, 0, 80},
      {"-5", false, 0, 80},   {"", false, 0, 80},        {"30,10", true, 30, 10},
  };
  for (const Case& c : cases) {
    const BlobParams p = blobs_of(c.value);
    EXPECT_TRUE(p.present) << c.value;
    EXPECT_EQ(p.valid, c.valid) << c.value;
    if (c.valid) {
      EXPECT_EQ(p.min_pixels, c.n) << c.value;
    }
    // A percentage given stays for the calls that follow.
    EXPECT_EQ(p.fill_percent, c.d) << c.value;
  }
  EXPECT_FALSE(blob_params(OptionValues::from_store()).present);
}

// A 60 x 40 page: a solid 8 x 8 blob (64 pixels), a small 2 x 2 square, a
// one-pixel frame of 30 x 30 around a solid 6 x 6 blob, and a thin bar.
NaivePage blob_page() {
  NaivePage page(60, 40);
  fill_box(page, 2, 2, 10, 10);      // blob, 64
  fill_box(page, 2, 20, 4, 22);      // small, 4
  fill_box(page, 25, 5, 55, 6);      // the frame: top, bottom, sides
  fill_box(page, 25, 34, 55, 35);
  fill_box(page, 25, 5, 26, 35);
  fill_box(page, 54, 5, 55, 35);
  fill_box(page, 35, 15, 41, 21);    // 36 inside the frame
  fill_box(page, 2, 30, 20, 31);     // an 18 x 1 bar: 18 pixels, full
  return page;
}

TEST_F(CropTest, BlobsGoAndWhatLiesInsideAStayingBoxStays) {
  const NaivePage page = blob_page();
  NaivePage want = page;  // without the 8 x 8 blob and the bar
  for (int y = 2; y < 10; ++y) want.fill(y, 2, 10, false);
  want.fill(30, 2, 20, false);
  shown.clear();
  int32_t blobs = 0;
  const NaivePage got = run(page, [&](BitmapHeader* b) { blobs = remove_blobs(b, blobs_of("15")); });
  EXPECT_TRUE(same_page(want, got));
  // The frame is sparse and stays, and the blob inside its box with it.
  EXPECT_EQ(blobs, 3);
  EXPECT_EQ(shown, "\nREMOVING 'BLOBS' ... DONE");
}

TEST_F(CropTest, APageOfBlobsOnlyLosesThemAll) {
  NaivePage page(40, 20);
  fill_box(page, 3, 3, 13, 13);
  fill_box(page, 20, 5, 30, 9);
  const NaivePage got = run(page, [](BitmapHeader* b) { EXPECT_EQ(remove_blobs(b, blobs_of("20")), 2); });
  EXPECT_TRUE(same_page(NaivePage(40, 20), got));
}

TEST_F(CropTest, InvalidBlobValuesOnlyReport) {
  const NaivePage page = blob_page();
  for (const char* value : {"0", "x", "-3"}) {
    shown.clear();
    EXPECT_TRUE(same_page(page, run(page, [&](BitmapHeader* b) { remove_blobs(b, blobs_of(value)); })));
    EXPECT_EQ(shown, std::string("\nINVALID QZ_RMBLOB VALUE ") + value);
  }
  // Without the option nothing at all.
  shown.clear();
  EXPECT_TRUE(same_page(page, run(page, [](BitmapHeader* b) { remove_blobs(b, blob_params(
      OptionValues::from_store())); })));
  EXPECT_EQ(shown, "");
}

TEST_F(CropTest, TheFillPercentageDecidesAndPersists) {
  // A 10 x 10 box holding 80 black pixels: 80 percent.
  NaivePage page(30, 20);
  fill_box(page, 5, 5, 15, 15);
  for (uint32_t y = 8; y < 13; ++y) page.fill(y, 8, 12, false);
  const NaivePage gone(30, 20);
  EXPECT_TRUE(same_page(gone, run(page, [](BitmapHeader* b) { remove_blobs(b, blobs_of("50")); })));
  EXPECT_TRUE(same_page(page, run(page, [](BitmapHeader* b) { remove_blobs(b, blobs_of("50,90")); })));
  // 90 stays in force for a call that gives none.
  EXPECT_TRUE(same_page(page, run(page, [](BitmapHeader* b) { remove_blobs(b, blobs_of("50")); })));
  EXPECT_TRUE(same_page(gone, run(page, [](BitmapHeader* b) { remove_blobs(b, blobs_of("50,80")); })));
  // A percentage of 0 makes nothing sparse (and divides by nothing).
  NaivePage frame(30, 20);
  fill_box(frame, 2, 2, 28, 3);
  fill_box(frame, 2, 17, 28, 18);
  EXPECT_TRUE(same_page(NaivePage(30, 20),
                        run(frame, [](BitmapHeader* b) { remove_blobs(b, blobs_of("10,0")); })));
}

// Blob removal of the pixel model: 4-connected objects, boxes of the
// objects that stay, everything outside them erased when any blob exists.
NaivePage model_remove_blobs(const NaivePage& page, int64_t n, int64_t d) {
  const int w = static_cast<int>(page.width()), h = static_cast<int>(page.height());
  std::vector<int> label(static_cast<size_t>(w) * h, 0);
  std::vector<Rect> keep;
  bool any_blob = false;
  int next = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (!page.get(x, y) || label[static_cast<size_t>(y) * w + x]) continue;
      ++next;
      std::vector<std::pair<int, int>> stack{{x, y}};
      label[static_cast<size_t>(y) * w + x] = next;
      Rect box{x, y, x + 1, y + 1};
      int64_t count = 0;
      while (!stack.empty()) {
        auto [cx, cy] = stack.back();
        stack.pop_back();
        ++count;
        box = Rect{std::min(box.x0, cx), std::min(box.y0, cy), std::max(box.x1, cx + 1),
                   std::max(box.y1, cy + 1)};
        const int dx[] = {1, -1, 0, 0}, dy[] = {0, 0, 1, -1};
        for (int k = 0; k < 4; ++k) {
          const int nx = cx + dx[k], ny = cy + dy[k];
          if (nx < 0 || ny < 0 || nx >= w || ny >= h || !page.get(nx, ny)) continue;
          int& l = label[static_cast<size_t>(ny) * w + nx];
          if (l) continue;
          l = next;
          stack.push_back({nx, ny});
        }
      }
      const int64_t area = int64_t{box.width()} * box.height();
      const bool stays = count < n || (d > 0 && count * 100 / area < d);
      if (stays) {
        keep.push_back(box);
      } else {
        any_blob = true;
      }
    }
  }
  if (!any_blob) return page;
  NaivePage out(page.width(), page.height());
  for (const Rect& r : keep) {
    for (int y = r.y0; y < r.y1; ++y) {
      for (int x = r.x0; x < r.x1; ++x) out.set(x, y, page.get(x, y));
    }
  }
  return out;
}

TEST_F(CropTest, BlobRemovalAgreesWithTheModelOnRandomPages) {
  std::mt19937_64 rng(3212);
  for (int round = 0; round < 60; ++round) {
    const uint32_t w = 1 + static_cast<uint32_t>(rng() % 200);
    const uint32_t h = 1 + static_cast<uint32_t>(rng() % 50);
    NaivePage page = random_page(w, h, rng(), round % 3 ? PageStyle::Text : PageStyle::Mixed);
    // A few solid boxes.
    for (int k = 0; k < 3; ++k) {
      const int x0 = static_cast<int>(rng() % w), y0 = static_cast<int>(rng() % h);
      fill_box(page, x0, y0, std::min<int>(x0 + 1 + rng() % 20, w), std::min<int>(y0 + 1 + rng() % 12, h));
    }
    const int n = 1 + static_cast<int>(rng() % 40);
    const int d = static_cast<int>(rng() % 100);
    const NaivePage got = run(page, [&](BitmapHeader* b) {
      remove_blobs(b, blobs_of(std::to_string(n) + "," + std::to_string(d)));
    });
    EXPECT_TRUE(same_page(model_remove_blobs(page, n, d), got)) << w << "x" << h << " " << n << "," << d;
  }
}

// ---- Border crop -----------------------------------------------------------------

std::vector<int32_t> profile_of(const NaivePage& page, int side, int32_t d, int32_t m) {
  BitmapHeader* b = page.to_bitmap(0);
  std::vector<int32_t> p = crop_profile(b, side, d, m);
  free_naive_bitmap(b);
  return p;
}

NaivePage mirrored(const NaivePage& page) {
  NaivePage out(page.width(), page.height());
  for (uint32_t y = 0; y < page.height(); ++y) {
    for (uint32_t x = 0; x < page.width(); ++x) out.set(page.width() - 1 - x, y, page.get(x, y));
  }
  return out;
}

NaivePage flipped(const NaivePage& page) {
  NaivePage out(page.width(), page.height());
  for (uint32_t y = 0; y < page.height(); ++y) {
    for (uint32_t x = 0; x < page.width(); ++x) out.set(x, page.height() - 1 - y, page.get(x, y));
  }
  return out;
}

TEST_F(CropTest, LeftAndRightProfiles) {
  // d = 4, m = 2, width 18.
  const NaivePage page = rows_page({
      "##..........#####.",  // at the edge: 2 + 1; right: a run of 5 one short of the edge
      "...........###.###",  // right: at the edge 4, then the run of 3 (> m): 8
      "#.###......#......",  // left: the run of 3 after a gap of 1: 6
      "###.##.###.###.###",  // no white run of 4: the whole width
      "..................",
      ".##.....###.......",  // a gap below d, then a run of 2 (not > m)
  });
  EXPECT_EQ(profile_of(page, kCropLeft, 4, 2), (std::vector<int32_t>{3, 0, 6, 18, 0, 0}));
  EXPECT_EQ(profile_of(page, kCropRight, 4, 2), (std::vector<int32_t>{7, 8, 0, 18, 0, 0}));
}

TEST_F(CropTest, TopProfileWalksColumnsAndLongWhiteRunsCutIt) {
  // d = 3. Column 0 is black down to line 5; line 6's white run cuts it to 6.
  const NaivePage page = rows_page({
      "########", "###.####", "#.......", "#.......", "#.......",
      "#....#..", "........", "........", "........", "........",
  });
  EXPECT_EQ(profile_of(page, kCropTop, 3, 0), (std::vector<int32_t>{6, 3, 3, 2, 3, 3, 3, 3}));
  // A column that never has d white lines in a row is border all the way.
  const NaivePage bar = rows_page({"#...", "#...", "#...", "#..."});
  EXPECT_EQ(profile_of(bar, kCropTop, 3, 0), (std::vector<int32_t>{4, 1, 1, 1}));
}

TEST_F(CropTest, OppositeSidesAreMirrorImagesOnRandomPages) {
  std::mt19937_64 rng(1212);
  for (int round = 0; round < 40; ++round) {
    const uint32_t w = 1 + static_cast<uint32_t>(rng() % 120);
    const uint32_t h = 1 + static_cast<uint32_t>(rng() % 60);
    const NaivePage page = random_page(w, h, rng());
    const int32_t d = 1 + static_cast<int32_t>(rng() % 12), m = static_cast<int32_t>(rng() % 6);
    EXPECT_EQ(profile_of(page, kCropRight, d, m), profile_of(mirrored(page), kCropLeft, d, m));
    EXPECT_EQ(profile_of(page, kCropBottom, d, m), profile_of(flipped(page), kCropTop, d, m));
  }
}

TEST_F(CropTest, NotchesAreFilledAndNarrowSpikesCut) {
  struct Case {
    std::vector<int32_t> in;
    int32_t step, d;
    std::vector<int32_t> notched, cut;
  };
  const std::vector<Case> cases = {
      // A one-wide notch fills up to the values around it.
      {{10, 10, 2, 10, 10}, 1, 4, {10, 10, 10, 10, 10}, {10, 10, 10, 10, 10}},
      // A wider dip is the border's own shape (the one-wide ends rising
      // from it are spikes).
      {{10, 2, 2, 2, 10}, 1, 4, {10, 2, 2, 2, 10}, {2, 2, 2, 2, 2}},
      {{10, 10, 10, 10, 10, 2, 2, 2, 10, 10, 10, 10, 10}, 1, 4,
       {10, 10, 10, 10, 10, 2, 2, 2, 10, 10, 10, 10, 10},
       {10, 10, 10, 10, 10, 2, 2, 2, 10, 10, 10, 10, 10}},
      // Filled to the lower of the two sides.
      {{10, 3, 7, 7}, 1, 4, {10, 7, 7, 7}, {10, 7, 7, 7}},
      // A spike two wide goes back to its base.
      {{0, 0, 9, 9, 0, 0}, 1, 4, {0, 0, 9, 9, 0, 0}, {0, 0, 0, 0, 0, 0}},
      {{5, 5, 15, 15, 5, 5}, 1, 4, {5, 5, 15, 15, 5, 5}, {5, 5, 5, 5, 5, 5}},
      // A rise not more than d above the base is no spike.
      {{5, 5, 9, 9, 5, 5}, 1, 4, {5, 5, 9, 9, 5, 5}, {5, 5, 9, 9, 5, 5}},
      // Wider than d: border, not a spike.
      {{0, 9, 9, 9, 9, 9, 9, 9}, 1, 4, {0, 9, 9, 9, 9, 9, 9, 9}, {0, 9, 9, 9, 9, 9, 9, 9}},
      // At the end of the profile, found going backward.
      {{3, 3, 3, 3, 12}, 1, 4, {3, 3, 3, 3, 12}, {3, 3, 3, 3, 3}},
  };
  for (const Case& c : cases) {
    std::vector<int32_t> p = c.in;
    crop_fill_notches(p, c.step);
    EXPECT_EQ(p, c.notched) << ::testing::PrintToString(c.in);
    crop_cut_spikes(p, c.step, c.d);
    EXPECT_EQ(p, c.cut) << ::testing::PrintToString(c.in);
  }
}

// A 60 x 50 page with a border of 6 columns at the left, 5 at the right,
// 4 lines at the top and 3 at the bottom; text bars inside, one touching
// the left border.
NaivePage bordered_page() {
  NaivePage page(60, 50);
  fill_box(page, 0, 0, 60, 4);
  fill_box(page, 0, 47, 60, 50);
  fill_box(page, 0, 0, 6, 50);
  fill_box(page, 55, 0, 60, 50);
  fill_box(page, 20, 15, 40, 17);
  fill_box(page, 22, 25, 24, 35);
  fill_box(page, 30, 30, 42, 31);
  fill_box(page, 6, 20, 30, 23);  // touches the border
  return page;
}

TEST_F(CropTest, TheBorderGoesAndTheTextStays) {
  const NaivePage page = bordered_page();
  NaivePage want(60, 50);
  fill_box(want, 20, 15, 40, 17);
  fill_box(want, 22, 25, 24, 35);
  fill_box(want, 30, 30, 42, 31);
  fill_box(want, 7, 20, 30, 23);  // the spike is cut at the border's depth
  CropParams p;
  p.all_sides = true;
  p.depth = 10;
  p.x_resolution = 300;
  shown.clear();
  EXPECT_TRUE(same_page(want, run(page, [&](BitmapHeader* b) { crop_step(b, p); })));
  EXPECT_EQ(shown, "\nCROPPING ... DONE");
  // QZHCROP and QZVCROP do the sides in pairs.
  NaivePage left_right = page;
  for (uint32_t y = 0; y < 50; ++y) {
    left_right.fill(y, 0, 7, false);
    left_right.fill(y, 54, 60, false);
  }
  p.all_sides = false;
  p.hcrop = 10;
  shown.clear();
  const NaivePage got = run(page, [&](BitmapHeader* b) { crop_step(b, p); });
  EXPECT_EQ(shown, "\nCROPPING HORIZONTAL ... DONE");
  for (uint32_t y = 4; y < 47; ++y) {
    for (uint32_t x : {0u, 5u, 6u, 54u, 59u}) EXPECT_FALSE(got.get(x, y)) << x << "," << y;
  }
  EXPECT_TRUE(got.get(30, 1));  // top and bottom stay
  EXPECT_TRUE(got.get(30, 48));
  p.hcrop = 0;
  p.vcrop = 10;
  shown.clear();
  const NaivePage vertical = run(page, [&](BitmapHeader* b) { crop_step(b, p); });
  EXPECT_EQ(shown, "\nCROPPING VERTICAL ... DONE");
  EXPECT_FALSE(vertical.get(30, 1));
  EXPECT_FALSE(vertical.get(30, 48));
  EXPECT_TRUE(vertical.get(2, 25));
}

// The border crop on all four sides with a gap size of 10 at 300 dpi.
CropParams all_sides_at_300() {
  CropParams p;
  p.all_sides = true;
  p.depth = 10;
  p.x_resolution = 300;
  return p;
}

// Black that reaches from an edge past the page's middle is content, not a
// scanner border: a page of white letters on black (every line black from
// edge to edge but for the letters), and a heading bar that runs from the
// right edge across most of the page, keep every pixel; the real border on
// the left of the second page still goes.
TEST_F(CropTest, BlackPastThePageMiddleIsNotBorder) {
  const CropParams p = all_sides_at_300();
  NaivePage reversed(80, 40);
  fill_box(reversed, 0, 0, 80, 40);
  for (int x = 8; x < 72; x += 8) {  // white letters: strokes and bars
    for (uint32_t y = 10; y < 30; ++y) reversed.fill(y, x, x + 2, false);
    for (uint32_t y = 10; y < 12; ++y) reversed.fill(y, x, x + 5, false);
  }
  EXPECT_TRUE(same_page(reversed, run(reversed, [&](BitmapHeader* b) { crop_step(b, p); })));

  NaivePage headed(80, 60);
  fill_box(headed, 20, 15, 80, 30);  // heading bar bled to the right edge
  fill_box(headed, 20, 40, 50, 42);  // a line of text
  NaivePage want = headed;
  fill_box(headed, 0, 0, 4, 60);     // scanner border on the left
  EXPECT_TRUE(same_page(want, run(headed, [&](BitmapHeader* b) { crop_step(b, p); })));
}

// A thick form rule that runs into the right edge is part of the form: the
// border along that side goes, the rule (thicker than the gap size, so no
// spike) and the box it closes stay whole. At 75 dpi the same rule on a page
// a quarter the size is still a bar; at 300 dpi a border notch that juts out
// as deep but runs down as far as the rule reaches in is border.
TEST_F(CropTest, AThickRuleTouchingTheEdgeIsNotBorder) {
  const CropParams p = all_sides_at_300();
  NaivePage page(200, 160);
  fill_box(page, 120, 40, 200, 54);   // rule of 14 lines from the right edge
  fill_box(page, 120, 40, 124, 120);  // the box's left side
  fill_box(page, 120, 116, 200, 120);
  fill_box(page, 130, 70, 180, 76);   // text in the box
  NaivePage want = page;
  fill_box(page, 196, 0, 200, 160);  // scanner border on the right
  for (uint32_t y = 0; y < 160; ++y) want.fill(y, 195, 200, false);
  EXPECT_TRUE(same_page(want, run(page, [&](BitmapHeader* b) { crop_step(b, p); })));

  std::vector<int32_t> bar(40, 3);
  for (int i = 10; i < 14; ++i) bar[i] = 60;
  std::vector<int32_t> flat(40, 3);
  std::vector<int32_t> got = bar;
  crop_drop_bars(got, 2, 75);
  EXPECT_EQ(got, flat);
  // A jut as long down the side as it is deep is the border's own shape;
  // one that never falls back is a corner.
  std::vector<int32_t> jut(60, 3);
  for (int i = 10; i < 26; ++i) jut[i] = 60;
  got = jut;
  crop_drop_bars(got, 2, 300);
  EXPECT_EQ(got, jut);
  std::vector<int32_t> corner(40, 3);
  for (int i = 30; i < 40; ++i) corner[i] = 60;
  got = corner;
  crop_drop_bars(got, 2, 300);
  EXPECT_EQ(got, corner);
}

// Content printed near an edge with paper between it and the edge is not
// border, however closely its black follows on: an engraving's frame line
// beside the right edge with hatching inside it (75 dpi), a form's thin
// left rule with a line of bold letters beside it, and a stave a few lines
// below the top edge. The scanner border on the opposite side, which
// reaches the edge, still goes.
TEST_F(CropTest, AThinMarkApartFromTheEdgeIsContent) {
  struct Case {
    const char* what;
    int32_t resolution;
    NaivePage content;
    int border_x0, border_y0, border_x1, border_y1;
  };
  NaivePage engraving(120, 40);
  fill_box(engraving, 113, 0, 116, 40);  // frame line, 4 pixels from the edge
  for (int y = 5; y < 35; ++y) {
    for (int x = 80; x < 110; x += 8) engraving.fill(y, x, x + 6, true);  // hatching
  }
  NaivePage form(150, 40);
  fill_box(form, 6, 0, 9, 40);  // the form's left rule
  for (int y = 10; y < 30; ++y) {
    for (int x = 11; x < 60; x += 10) form.fill(y, x, x + 7, true);  // bold letters
  }
  NaivePage stave(100, 60);
  for (int y = 6; y < 26; y += 4) stave.fill(y, 5, 95, true);
  fill_box(stave, 30, 12, 35, 17);  // a note on the stave
  const Case cases[] = {
      {"engraving", 75, engraving, 0, 0, 4, 40},
      {"form", 300, form, 146, 0, 150, 40},
      {"stave", 300, stave, 0, 56, 100, 60},
  };
  CropParams p = all_sides_at_300();
  for (const Case& c : cases) {
    p.x_resolution = c.resolution;
    NaivePage page = c.content;
    fill_box(page, c.border_x0, c.border_y0, c.border_x1, c.border_y1);
    EXPECT_TRUE(same_page(c.content, run(page, [&](BitmapHeader* b) { crop_step(b, p); })))
        << c.what;
  }
  // The mark must stand farther from the edge than it is long, and be
  // thin (at most m): one pixel of white before a border, or a border
  // thicker than m, is border still.
  struct MarkCase {
    EdgeMark mark;
    int32_t want;
  };
  const MarkCase marks[] = {
      {{4, 3}, 0}, {{3, 3}, 9}, {{1, 2}, 9}, {{6, 5}, 0}, {{8, 6}, 9}, {{0, 2}, 9}, {{-1, 0}, 9},
  };
  for (const MarkCase& c : marks) {
    std::vector<int32_t> profile{9};
    crop_drop_marks_apart(profile, {c.mark}, 5);
    EXPECT_EQ(profile[0], c.want) << c.mark.offset << "," << c.mark.length;
  }
}

// A letter touching an edge is content: it runs no further along the side
// than twice its depth and has white inside. A solid block there (a
// punched hole, a piece of border) and a speck shallower than the gap size
// still go, as does a border along a whole side.
// Lengths down the page are measured at the y resolution, lengths across
// it at the x resolution: on a page of 300 x 150 dpi (a fax page) a black
// band 20 lines tall on the left edge is more than a tenth of an inch
// (border), and on one of 150 x 300 dpi less (a bar of the print, kept).
// A band 20 lines thick, 25 lines below the top edge, is a thin mark apart
// from the edge (content) at 300 lines an inch and border at 150.
TEST_F(CropTest, VerticalLengthsAreMeasuredAtTheYResolution) {
  struct Case {
    const char* what;
    int32_t x_resolution, y_resolution, depth;
    bool band_stays;
  };
  NaivePage left_band(400, 300);
  fill_box(left_band, 0, 50, 100, 70);
  NaivePage top_band(400, 300);
  fill_box(top_band, 150, 25, 250, 45);
  const Case cases[] = {
      {"left band at 300 x 150", 300, 150, 10, false},
      {"left band at 150 x 300", 150, 300, 10, true},
      {"left band at 300 x 0", 300, 0, 10, true},  // no y resolution: square pixels
      {"top band at 300 x 150", 300, 150, 60, false},
      {"top band at 150 x 300", 150, 300, 60, true},
  };
  for (const Case& c : cases) {
    const bool left = c.what[0] == 'l';
    const NaivePage& page = left ? left_band : top_band;
    CropParams p;
    p.all_sides = true;
    p.depth = c.depth;
    p.x_resolution = c.x_resolution;
    p.y_resolution = c.y_resolution;
    const NaivePage out = run(page, [&](BitmapHeader* b) { crop_step(b, p); });
    EXPECT_TRUE(same_page(c.band_stays ? page : NaivePage(400, 300), out)) << c.what;
    const NaivePage side = run(page, [&](BitmapHeader* b) {
      crop_edge(b, left ? kCropLeft : kCropTop, c.depth, c.x_resolution, c.y_resolution);
    });
    EXPECT_TRUE(same_page(out, side)) << c.what;
  }
}

TEST_F(CropTest, ALetterTouchingTheEdgeIsContent) {
  NaivePage letter(120, 80);
  fill_box(letter, 100, 30, 120, 33);  // a bold O cut by the right edge
  fill_box(letter, 100, 49, 120, 52);
  fill_box(letter, 100, 33, 106, 49);
  fill_box(letter, 114, 33, 120, 49);
  fill_box(letter, 40, 36, 80, 40);  // a line of text
  NaivePage page = letter;
  fill_box(page, 0, 30, 13, 52);   // solid block on the left edge
  fill_box(page, 50, 0, 55, 4);    // speck on the top edge
  fill_box(page, 0, 76, 120, 80);  // border along the bottom
  EXPECT_TRUE(same_page(letter, run(page, [&](BitmapHeader* b) {
                          crop_step(b, all_sides_at_300());
                        })));
}

TEST_F(CropTest, CropParametersFromTheSettingsAndOptions) {
  CleanSettings s;
  s.border_depth = 12;
  {
    Options words({"QZHCROP=0", "QZVCROP=7", "QZ_RMBLOB=40"});
    const CropParams p = crop_params(s, OptionValues::from_store(), 200);
    EXPECT_FALSE(p.all_sides);
    EXPECT_EQ(p.depth, 12);
    EXPECT_EQ(p.hcrop, 0);
    EXPECT_EQ(p.vcrop, 7);
    EXPECT_EQ(p.x_resolution, 200);
    EXPECT_TRUE(p.blobs.valid);
    EXPECT_EQ(p.blobs.min_pixels, 40);
  }
  // QZHCROP=0 and nothing else: the page stays and nothing is said.
  const NaivePage page = bordered_page();
  Options words({"QZHCROP=0"});
  const CropParams p = crop_params(s, OptionValues::from_store(), 300);
  shown.clear();
  EXPECT_TRUE(same_page(page, run(page, [&](BitmapHeader* b) { crop_step(b, p); })));
  EXPECT_EQ(shown, "");
}

// ---- Rectangular crop -------------------------------------------------------------

// A 500 x 200 black surround with a white page in columns 60..439 of lines
// 40..169, a few text bars on it.
NaivePage surrounded_page() {
  NaivePage page(500, 200, true);
  for (uint32_t y = 40; y < 170; ++y) page.fill(y, 60, 440, false);
  fill_box(page, 100, 60, 300, 64);
  fill_box(page, 120, 90, 400, 93);
  fill_box(page, 80, 150, 200, 160);
  return page;
}

TEST_F(CropTest, RectCropCutsToThePageInTheSurround) {
  const NaivePage page = surrounded_page();
  for (int margin : {0, 5, -3, 100}) {
    RectCropParams p;
    p.on = true;
    p.margin = margin;
    const int m = std::max(margin, 0);
    const Rect keep{std::max(60 - m, 0), std::max(40 - m, 0), std::min(440 + m, 500),
                    std::min(170 + m, 200)};
    shown.clear();
    int result = 99;
    EXPECT_TRUE(same_page(cut(page, keep), run(page, [&](BitmapHeader* b) { result = rect_crop(b, p); })))
        << margin;
    EXPECT_EQ(result, 0);
    EXPECT_EQ(shown, "\nRECTANGULAR CROP ... ");
  }
  // Off without the option.
  EXPECT_FALSE(rect_crop_params(OptionValues::from_store(), 300, 300).on);
  Options words({"RECTCROP=12"});
  const RectCropParams p = rect_crop_params(OptionValues::from_store(), 200, 100);
  EXPECT_TRUE(p.on);
  EXPECT_EQ(p.margin, 12);
}

TEST_F(CropTest, RectCropWithoutAPageLeavesTheImage) {
  RectCropParams p;
  p.on = true;
  // All surround; and a page of only 60 lines (75 are needed).
  NaivePage short_page(500, 200, true);
  for (uint32_t y = 40; y < 100; ++y) short_page.fill(y, 60, 440, false);
  for (const NaivePage& page : {NaivePage(500, 200, true), short_page}) {
    shown.clear();
    int result = 0;
    EXPECT_TRUE(same_page(page, run(page, [&](BitmapHeader* b) { result = rect_crop(b, p); })));
    EXPECT_EQ(result, -1);
    EXPECT_EQ(shown, "\nRECTANGULAR CROP ... RECTCROP found no image\n");
  }
}

TEST_F(CropTest, PageEdgesDriftAndSkew) {
  struct Edges {
    const char* row;
    bool has;
    int32_t left, right;
  };
  for (const Edges& e : {Edges{"###.....##", true, 3, 8}, Edges{"....###...", true, 0, 10},
                         Edges{"..........", false, 0, 0}, Edges{"##########", false, 0, 0},
                         Edges{"#.........", true, 1, 10}, Edges{".........#", true, 0, 9}}) {
    const NaivePage page = rows_page({e.row});
    BitmapHeader* b = page.to_bitmap(0);
    int32_t left = -1, right = -1;
    EXPECT_EQ(line_page_edges(b->lines[0], b->width, &left, &right), e.has) << e.row;
    if (e.has) {
      EXPECT_EQ(left, e.left) << e.row;
      EXPECT_EQ(right, e.right) << e.row;
    }
    free_naive_bitmap(b);
  }
  for (auto [drift, skew] : {std::pair{0, 0}, {1, 20}, {-1, -20}, {2, 10}, {3, 7}, {-3, -7},
                             {20, 1}, {-20, -1}}) {
    EXPECT_EQ(rect_crop_skew(drift), skew) << drift;
  }
  // A page whose edges move 2 columns right every 20 lines.
  NaivePage page(400, 400, true);
  for (uint32_t y = 20; y < 380; ++y) page.fill(y, 40 + y / 10, 340 + y / 10, false);
  BitmapHeader* b = page.to_bitmap();
  EXPECT_EQ(rect_crop_drift(b), 2);
  free_naive_bitmap(b);
  // Edges that move 1.5 columns every 20 lines, either way: 1 and -1 (a
  // drift between two values is the one nearer 0, whichever way it goes).
  for (int sign : {1, -1}) {
    NaivePage leaning(600, 400, true);
    for (uint32_t y = 20; y < 380; ++y) {
      const int shift = sign * static_cast<int>(y * 3 / 40);
      leaning.fill(y, 100 + shift, 400 + shift, false);
    }
    b = leaning.to_bitmap();
    EXPECT_EQ(rect_crop_drift(b), sign) << sign;
    free_naive_bitmap(b);
  }
  const NaivePage straight = surrounded_page();
  b = straight.to_bitmap();
  EXPECT_EQ(rect_crop_drift(b), 0);
  free_naive_bitmap(b);
}

TEST_F(CropTest, RectCropStraightensADriftingPage) {
  // The white page leans: its edges move 2 columns right every 20 lines.
  NaivePage page(600, 500, true);
  for (uint32_t y = 40; y < 460; ++y) page.fill(y, 80 + y / 10, 420 + y / 10, false);
  RectCropParams p;
  p.on = true;
  p.x_resolution = p.y_resolution = 300;
  const NaivePage got = run(page, [&](BitmapHeader* b) { EXPECT_EQ(rect_crop(b, p), 0); });
  // Straight now, and cut to about the page's size.
  BitmapHeader* b = got.to_bitmap();
  EXPECT_EQ(rect_crop_drift(b), 0);
  free_naive_bitmap(b);
  EXPECT_NEAR(got.width(), 340.0, 12.0);
  EXPECT_NEAR(got.height(), 420.0, 30.0);
  uint64_t black = 0;
  for (uint32_t y = 0; y < got.height(); ++y) {
    for (uint32_t x = 0; x < got.width(); ++x) black += got.get(x, y);
  }
  EXPECT_LT(black, uint64_t{got.width()} * got.height() / 20);
}

TEST_F(CropTest, AStraightenedPageWithoutAPageLeavesNoTrackBehind) {
  // Edges that drift, but only 60 page lines: straightened, then no page.
  NaivePage page(600, 300, true);
  for (uint32_t y = 100; y < 160; ++y) page.fill(y, 80 + y / 10, 420 + y / 10, false);
  for (uint32_t y = 20; y < 100; y += 20) page.fill(y, 80 + y / 10, 120 + y / 10, false);
  ImageRecord record;
  ASSERT_EQ(start_tracks(&record, 10), 0);
  set_tracked_record(&record);
  RectCropParams p;
  p.on = true;
  p.x_resolution = p.y_resolution = 300;
  BitmapHeader* b = page.to_bitmap(0);
  ASSERT_NE(rect_crop_drift(b), 0);
  EXPECT_EQ(rect_crop(b, p), -1);
  EXPECT_TRUE(same_page(page, NaivePage::from_bitmap(*b)));
  EXPECT_EQ(record.track_count, 0);
  free_naive_bitmap(b);
  set_tracked_record(nullptr);
  free_tracks(&record);
}

// ---- Fax header ------------------------------------------------------------------

TEST_F(CropTest, FaxHeaderLineCounts) {
  struct Case {
    const char* value;
    uint16_t resolution;
    int32_t lines;
  };
  for (const Case& c : {Case{"I50", 200, 100}, Case{"I50", 300, 150}, Case{"40", 200, 40},
                        Case{"I", 200, 0}, Case{"x", 200, 0}, Case{"-5", 200, 0},
                        Case{"I33", 200, 66}}) {
    Options words({std::string("QZ_FAXHDR=") + c.value});
    EXPECT_EQ(faxhdr_params(OptionValues::from_store(), c.resolution).lines, c.lines) << c.value;
  }
  EXPECT_EQ(faxhdr_params(OptionValues::from_store(), 200).lines, 0);
}

TEST_F(CropTest, FaxHeaderIsSetAsideAndPutBack) {
  const NaivePage page = random_page(50, 300, 77, PageStyle::Text);
  BitmapHeader* b = page.to_bitmap(0);
  Options words({"QZ_FAXHDR=I50"});
  FaxBand band;
  EXPECT_EQ(faxhdr_set_aside(band, b, faxhdr_params(OptionValues::from_store(), 200)), 100);
  EXPECT_EQ(faxhdr_pending(band), 100);
  EXPECT_TRUE(same_page(cut(page, Rect{0, 100, 50, 300}), NaivePage::from_bitmap(*b)));
  // A second set-aside waits for the first to come back.
  EXPECT_EQ(faxhdr_set_aside(band, b, FaxHeaderParams{5}), 0);
  faxhdr_restore(band, b);
  EXPECT_EQ(faxhdr_pending(band), 0);
  mem_verify_all();
  EXPECT_TRUE(same_page(page, NaivePage::from_bitmap(*b)));
  faxhdr_restore(band, b);  // nothing set aside: nothing happens
  EXPECT_TRUE(same_page(page, NaivePage::from_bitmap(*b)));
  // At or above the line count, or 0: nothing.
  for (int32_t n : {300, 301, 0, -1}) {
    EXPECT_EQ(faxhdr_set_aside(band, b, FaxHeaderParams{n}), 0) << n;
    EXPECT_EQ(b->height, 300u);
  }
  EXPECT_EQ(faxhdr_set_aside(band, b, FaxHeaderParams{299}), 299);
  EXPECT_EQ(b->height, 1u);
  faxhdr_restore(band, b);
  EXPECT_TRUE(same_page(page, NaivePage::from_bitmap(*b)));
  free_naive_bitmap(b);
}

TEST_F(CropTest, TheBandIsFittedToAPageThatChangedWidth) {
  NaivePage page(40, 30);
  fill_box(page, 0, 0, 40, 2);    // a header band of black lines
  fill_box(page, 30, 2, 38, 4);
  fill_box(page, 5, 10, 35, 12);  // the page below
  for (int32_t width : {25, 52}) {
    BitmapHeader* b = page.to_bitmap(0);
    FaxBand band;
    ASSERT_EQ(faxhdr_set_aside(band, b, FaxHeaderParams{4}), 4);
    const NaivePage below = NaivePage::from_bitmap(*b);
    // A step makes the page narrower or wider.
    if (width < 40) {
      crop_bitmap(b, Rect{0, 0, width, 26});
    } else {
      NaivePage wide = below.resized(0, width - 40, 0, 0, false);
      free_naive_bitmap(b);
      b = wide.to_bitmap(0);
    }
    faxhdr_restore(band, b);
    mem_verify_all();
    const NaivePage want = page.resized(0, width - 40, 0, 0, false);
    EXPECT_TRUE(same_page(want, NaivePage::from_bitmap(*b))) << width;
    free_naive_bitmap(b);
  }
}

TEST_F(CropTest, ABandNeverPutBackGoesWithItsHolder) {
  const NaivePage page = random_page(30, 40, 5);
  const size_t blocks = mem_count_blocks();
  BitmapHeader* b = page.to_bitmap();
  {
    FaxBand band;
    ASSERT_EQ(faxhdr_set_aside(band, b, FaxHeaderParams{10}), 10);
  }
  free_naive_bitmap(b);
  mem_verify_all();
  EXPECT_EQ(mem_count_blocks(), blocks);
}

// ---- Out of memory ------------------------------------------------------------------

// Every step, with each allocation in turn failing: the failure takes the
// fatal exit and leaves the page exactly as it was (the work blocks it
// leaves go with the call's teardown); without failures the step gives the
// page it gives anyway.
TEST_F(CropTest, OutOfMemoryLeavesThePageAsItWas) {
  struct Case {
    const char* name;
    NaivePage page;
    std::function<void(BitmapHeader*)> step;
  };
  NaivePage leaning(600, 500, true);
  for (uint32_t y = 40; y < 460; ++y) leaning.fill(y, 80 + y / 10, 420 + y / 10, false);
  RectCropParams rect;
  rect.on = true;
  rect.x_resolution = rect.y_resolution = 300;
  BlobParams blobs;
  blobs.present = blobs.valid = true;
  blobs.min_pixels = 15;
  std::vector<Case> cases = {
      {"white crop", random_page(40, 30, 9, PageStyle::Text).resized(12, 9, 7, 5, false),
       [](BitmapHeader* b) { white_crop(b, 1, 5, 15); }},
      {"blobs", blob_page(), [&](BitmapHeader* b) { remove_blobs(b, blobs); }},
      {"rect crop", surrounded_page(), [&](BitmapHeader* b) { rect_crop(b, rect); }},
      {"rect crop straightening", leaning, [&](BitmapHeader* b) { rect_crop(b, rect); }},
  };
  for (int side : {kCropLeft, kCropRight, kCropTop, kCropBottom}) {
    cases.push_back({"border side", bordered_page(),
                     [side](BitmapHeader* b) { crop_edge(b, side, 10, 300); }});
  }
  cases.push_back({"fax header put back at another width", bordered_page(), [](BitmapHeader* b) {
                     FaxBand band;
                     faxhdr_set_aside(band, b, FaxHeaderParams{5});
                     crop_bitmap(b, Rect{0, 0, 30, static_cast<int32_t>(b->height)});
                     faxhdr_restore(band, b);
                   }});
  const int32_t id = mem_current_id();
  ASSERT_NE(id, kWorkId);
  for (const Case& c : cases) {
    const NaivePage want = run(c.page, c.step);
    long k = 0;
    for (;; ++k) {
      BitmapHeader* b = c.page.to_bitmap(0);
      const bool failed = fails_after_allocations(k, [&] { c.step(b); });
      // The end of the call: teardown steps, then the call's blocks.
      run_teardown_hooks();
      mem_free_current();
      mem_set_id(id);
      mem_verify_all();
      const NaivePage got = NaivePage::from_bitmap(*b);
      free_naive_bitmap(b);
      if (!failed) {
        EXPECT_TRUE(same_page(want, got)) << c.name;
        break;
      }
      EXPECT_EQ(last_error(), QZ_ERR_OUT_OF_MEMORY) << c.name << " " << k;
      if (std::string(c.name).rfind("fax", 0) != 0) {
        EXPECT_TRUE(same_page(c.page, got)) << c.name << " failing after " << k;
      }
      ASSERT_LT(k, 10000) << c.name;
    }
    EXPECT_GT(k, 0) << c.name;
  }
}

}  // namespace
}  // namespace qz::test
