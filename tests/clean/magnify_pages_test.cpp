// ImageMagnify on the corpus pages: twice the size is ImageMagick's
// "-sample 200%" pixel for pixel, and back to the page's size gives the
// page exactly. Leptonica's pixExpandReplicate by 2 gives the same pixels.
//
// ImageMagick writes its result as a Group 4 TIFF (about a second a page;
// its PBM writer takes minutes on a page this size), which the library's
// reader reads back. Without convert the comparison is skipped and the
// round trip still checked.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "frame/handles_helpers.h"
#include "kit/naive_page.h"
#include "kit/page_regression.h"
#include "qz40m32.h"

#ifdef QZ_HAVE_LEPT
#include <leptonica/allheaders.h>
#endif

namespace qz::test {
namespace {

#ifdef QZ_HAVE_LEPT
// A 1 bpp PIX (1 = black) as a naive page.
NaivePage page_of_pix(PIX* pix) {
  const uint32_t w = static_cast<uint32_t>(pixGetWidth(pix));
  const uint32_t h = static_cast<uint32_t>(pixGetHeight(pix));
  NaivePage page(w, h);
  const l_uint32* data = pixGetData(pix);
  const l_int32 wpl = pixGetWpl(pix);
  for (uint32_t y = 0; y < h; ++y) {
    const l_uint32* line = data + static_cast<size_t>(y) * wpl;
    std::vector<uint8_t>& row = page.row(y);
    for (uint32_t x = 0; x < w; ++x) row[x] = (line[x >> 5] >> (31 - (x & 31))) & 1;
  }
  return page;
}
#endif

namespace fs = std::filesystem;

bool have_convert() {
  static const bool have = std::system("command -v convert >/dev/null 2>&1") == 0;
  return have;
}

// ImageMagick's "-sample 200%" of the file as a Group 4 TIFF file in the
// temporary folder, or "" when it cannot be made.
std::string sampled_by_imagemagick(const std::string& id, const std::string& file) {
  const fs::path out = fs::temp_directory_path() /
                       ("qz_magnify_peer_" + fs::path(id).filename().string() + "." +
                        std::to_string(::getpid()) + ".tif");
  const std::string command = "convert '" + file + "' -sample 200% -compress Group4 '" +
                              out.string() + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return "";
  return out.string();
}

class MagnifyPagesTest : public PageRegressionTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(MagnifyPagesTest, TwiceIsImageMagickSampleAndBackIsThePage) {
  const std::string file = page_file(GetParam());
  if (file.empty()) GTEST_SKIP() << GetParam() << " is missing";
  const int16_t h = TbLoadImage(file.c_str(), nullptr);
  ASSERT_GE(h, 0) << "the library cannot read " << file << " (error " << TbError() << ")";
  const NaivePage page = page_of(h);
  const int32_t w = static_cast<int32_t>(page.width());
  const int32_t ht = static_cast<int32_t>(page.height());
  ASSERT_EQ(ImageMagnify(h, 2 * w, static_cast<uint32_t>(2 * ht)), 0);
  const NaivePage twice = page_of(h);
  ASSERT_EQ(twice.width(), page.width() * 2);
  ASSERT_EQ(twice.height(), page.height() * 2);

  if (have_convert()) {
    const std::string peer = sampled_by_imagemagick(GetParam(), file);
    ASSERT_FALSE(peer.empty()) << "convert failed on " << file;
    const NaivePage sampled = load_page(peer);
    std::error_code ec;
    fs::remove(peer, ec);
    EXPECT_TRUE(same_page(sampled, twice)) << GetParam() << " against convert -sample 200%";
  }

#ifdef QZ_HAVE_LEPT
  // Leptonica's replicating expansion by 2 gives the same (from the file
  // read by a reader of its own). Its pixScaleBinary samples at rounded
  // positions instead, a pixel off at every odd column.
  setMsgSeverity(L_SEVERITY_NONE);
  PIX* pix = pixRead(file.c_str());
  ASSERT_NE(pix, nullptr);
  PIX* scaled = pixExpandReplicate(pix, 2);
  EXPECT_TRUE(same_page(page_of_pix(scaled), twice)) << GetParam() << " against pixExpandReplicate";
  pixDestroy(&scaled);
  pixDestroy(&pix);
#endif

  ASSERT_EQ(ImageMagnify(h, w, static_cast<uint32_t>(ht)), 0);
  EXPECT_TRUE(same_page(page, page_of(h))) << GetParam() << " back to its size";
  FreeImage(h);
  if (!have_convert()) GTEST_SKIP() << "convert is not installed: compared with the page only";
}

INSTANTIATE_TEST_SUITE_P(Pages, MagnifyPagesTest, ::testing::ValuesIn(corpus_pages()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return page_test_name(info.param);
                         });

}  // namespace
}  // namespace qz::test
