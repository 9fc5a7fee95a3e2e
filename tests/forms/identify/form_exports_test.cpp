// The identification exports: SetFormId and GetFormId, FormId with its
// report and orientations, FindAnchor's modes, FormDelete's modes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "forms/identify/form_pages.h"
#include "forms/store_kit.h"
#include "kit/frame_fixture.h"
#include "kit/handle_pages.h"
#include "lib/forms/identify/form_identifier.h"
#include "lib/forms/repository/repository_store.h"
#include "lib/forms/repository/repository_tree.h"
#include "qz40m32.h"

namespace qz::test {
namespace {

class FormExports : public LibraryTest {
 protected:
  void TearDown() override {
    FreeAllImages();
    LibraryTest::TearDown();
  }
  // Forms without fingerprints, trained through SetFormId from templates.
  void make_repository(const ScratchFile& file, const std::vector<uint64_t>& seeds, int32_t options = 0) {
    {
      RepositoryStore store(file.c(), 1);
      for (size_t i = 0; i < seeds.size(); ++i) {
        GrowString name(10);
        new_form_name(store, name);
        create_form_directory(store, name.c_str());
      }
      store.Write("/FormID/GlobalDefaultParameters/Options", options);
      store.CloseStore();
    }
    for (size_t i = 0; i < seeds.size(); ++i) {
      const int16_t t = draw_form(seeds[i]);
      const int16_t id[2] = {static_cast<int16_t>(10 + i), static_cast<int16_t>(20 + i)};
      ASSERT_EQ(SetFormId(t, file.c(), static_cast<int16_t>(i), id), 0) << TbError();
      FreeImage(t);
    }
  }
  static int32_t graph_size(const ScratchFile& file) {
    RepositoryStore store(file.c(), 0);
    GrowString graph(10);
    store.ReadBytes("/FormID/GlobalDefaultParameters/Connections", graph);
    return graph.length();
  }
};

TEST_F(FormExports, SetFormIdStoresWhatGetFormIdReads) {
  ScratchFile file("exports_ids");
  make_repository(file, {11, 22});
  int16_t id[2] = {0, 0};
  ASSERT_EQ(GetFormId(file.c(), 1, id), 0);
  EXPECT_EQ(id[0], 11);
  EXPECT_EQ(id[1], 21);
  // Handle -2 writes the record only: the fingerprint stays.
  std::vector<uint8_t> before, after;
  ASSERT_TRUE(read_form_fingerprint(file.c(), 0, before));
  const int16_t other[2] = {-5, 7};
  ASSERT_EQ(SetFormId(-2, file.c(), 0, other), 0);
  ASSERT_TRUE(read_form_fingerprint(file.c(), 0, after));
  EXPECT_EQ(before, after);
  ASSERT_EQ(GetFormId(file.c(), 0, id), 0);
  EXPECT_EQ(id[0], -5);
  EXPECT_EQ(id[1], 7);
  // Handle -1 without a template image fails.
  EXPECT_EQ(SetFormId(-1, file.c(), 0, other), -1);
  // A form that is not there.
  EXPECT_EQ(GetFormId(file.c(), 5, id), -1);
  EXPECT_EQ(TbError(), 4103);
}

TEST_F(FormExports, FormIdIdentifiesAndReports) {
  ScratchFile file("exports_formid");
  make_repository(file, {11, 22, 33});
  const int16_t page = draw_form(33, -7, 9, true);
  EXPECT_EQ(FormId(page, file.c(), 1), 2);
  const std::string said = shown + console;
  EXPECT_NE(said.find("FORM 2 MATCHES "), std::string::npos) << said;
  EXPECT_NE(said.find("ORIENTATION=0\n"), std::string::npos);
  EXPECT_NE(said.find("Tabulon did not rotate the image to identify it.\n"), std::string::npos);
  EXPECT_EQ(said.find("ROTATED"), std::string::npos);
  // The graph was built and stored; SetFormId and FormDelete mode 2 make
  // it shorter than 4 bytes.
  EXPECT_GE(graph_size(file), 36);
  const int16_t id[2] = {1, 2};
  ASSERT_EQ(SetFormId(-2, file.c(), 0, id), 0);
  EXPECT_GE(graph_size(file), 36);  // no training, no new fingerprint
  const int16_t t = draw_form(11);
  ASSERT_EQ(SetFormId(t, file.c(), 0, id), 0);
  EXPECT_LT(graph_size(file), 4);
  EXPECT_EQ(FormId(page, file.c(), 0), 2);
  EXPECT_GE(graph_size(file), 36);
  EXPECT_EQ(FormId(-1, file.c(), 0), -1);
  EXPECT_EQ(TbError(), 4005);
  EXPECT_EQ(FormId(page, (file.str() + ".missing").c_str(), 0), -1);
}

TEST_F(FormExports, FindAnchorModes) {
  const int16_t tmpl = draw_form(55);
  const int16_t page = draw_form(55, 15, -10, true);
  uint8_t record[20] = {};
  ASSERT_EQ(FindAnchor(tmpl, nullptr, page, record, 0), 0) << TbError();
  int16_t cx = 0, cy = 0;
  std::memcpy(&cx, record + 8, 2);
  std::memcpy(&cy, record + 18, 2);
  EXPECT_NEAR(cx, 15, 2);
  EXPECT_NEAR(cy, -10, 2);
  // Mode 2 marks every anchor entry found (sixth field); 130 leaves them.
  uint16_t anchors[1 + 7 * 3] = {3};
  for (int i = 1; i < 22; ++i) anchors[i] = static_cast<uint16_t>(100 + i);
  EXPECT_EQ(FindAnchor(tmpl, anchors, page, record, 130), 0);
  for (int i = 1; i < 22; ++i) EXPECT_EQ(anchors[i], 100 + i);
  EXPECT_EQ(FindAnchor(tmpl, anchors, page, record, 2), 0);
  for (int e = 0; e < 3; ++e) {
    for (int f = 0; f < 7; ++f) {
      EXPECT_EQ(anchors[1 + e * 7 + f], f == 5 ? 1 : 100 + 1 + e * 7 + f) << e << "," << f;
    }
  }
  EXPECT_EQ(FindAnchor(tmpl, anchors, page, record, 3), -1);
  EXPECT_EQ(TbError(), 4405);
  const int16_t blank = BlankImage(kFormWidth, kFormHeight, 150, 150);
  EXPECT_EQ(FindAnchor(tmpl, nullptr, blank, record, 0), -1);
  EXPECT_EQ(TbError(), 4016);
}

TEST_F(FormExports, FindAnchorForgetsAFreedIdentifiedPage) {
  ScratchFile file("exports_anchor");
  make_repository(file, {11, 22});
  const int16_t blank = BlankImage(kFormWidth, kFormHeight, 150, 150);
  const int16_t page = draw_form(11, 10, 0, true);
  ASSERT_EQ(FormId(page, file.c(), 0), 0);
  uint8_t record[20] = {};
  EXPECT_EQ(FindAnchor(blank, nullptr, -1, record, 0), 0);
  EXPECT_EQ(FindAnchor(blank, nullptr, page, record, 0), 0);
  ASSERT_EQ(FreeAllImages(), 0);
  const int16_t b2 = BlankImage(kFormWidth, kFormHeight, 150, 150);
  const int16_t p2 = BlankImage(kFormWidth, kFormHeight, 150, 150);
  ASSERT_EQ(p2, page);
  EXPECT_EQ(FindAnchor(b2, nullptr, p2, record, 0), -1);
  EXPECT_EQ(TbError(), 4016);
}

TEST_F(FormExports, FormDeleteModes) {
  ScratchFile file("exports_delete");
  make_repository(file, {11, 22, 33});
  const int16_t page = draw_form(33, 0, 0, true);
  ASSERT_EQ(FormId(page, file.c(), 0), 2);
  ASSERT_GE(graph_size(file), 36);
  // Mode 2: the form stays without a fingerprint; the graph is invalid.
  ASSERT_EQ(FormDelete(file.c(), 1, 0, 2), 0);
  std::vector<uint8_t> print;
  EXPECT_FALSE(read_form_fingerprint(file.c(), 1, print));
  EXPECT_LT(graph_size(file), 4);
  EXPECT_EQ(FormId(page, file.c(), 0), 2);
  // Mode 0: the forms after it move up.
  ASSERT_EQ(FormDelete(file.c(), 0, 0, 0), 0);
  {
    RepositoryStore store(file.c(), 0);
    EXPECT_EQ(repository_form_count(store), 2);
  }
  EXPECT_EQ(FormId(page, file.c(), 0), 1);
  EXPECT_EQ(FormDelete(file.c(), 0, 0, 3), -1);
  EXPECT_EQ(TbError(), 4006);
  EXPECT_EQ(FormDelete(file.c(), 9, 0, 0), -1);
  EXPECT_EQ(TbError(), 4103);
}

}  // namespace
}  // namespace qz::test
