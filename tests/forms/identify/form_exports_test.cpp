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
#include "lib/forms/repository/form_lists.h"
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
    make_empty_forms(file.c(), seeds.size(), options);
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
  // Mode 1: the mark-sense definition is emptied, the repository's
  // mark-sense parameters copied to the form.
  {
    RepositoryStore store(file.c(), 1);
    GrowString name(10);
    form_name_at(store, 0, name);
    NameList groups;
    groups.Append("Group00001");
    write_group_names(store, name.c_str(), groups);
    write_mark_sense_zone_names(store, name.c_str(), groups);
    GrowString bytes(10);
    const uint8_t some[3] = {1, 2, 3};
    bytes.assign_bytes(some, 3);
    store.WriteBytes(("/TBX/Forms/" + std::string(name.c_str()) + "/OldFormat/MarkSense/Zones").c_str(), bytes);
    const uint8_t unsure[2] = {42, 0};
    bytes.assign_bytes(unsure, 2);
    store.WriteBytes("/TBX/GlobalDefaultParameters/OldFormat/MarkSense/MinUnsure", bytes);
    store.CloseStore();
  }
  int32_t n = -1;
  ASSERT_EQ(FormInfo(file.c(), 0, 0, 78, &n, 4), 4);
  EXPECT_EQ(n, 1);
  ASSERT_EQ(FormDelete(file.c(), 0, 0, 1), 0) << TbError();
  for (uint32_t code : {76u, 78u}) {
    ASSERT_EQ(FormInfo(file.c(), 0, 0, code, &n, 4), 4);
    EXPECT_EQ(n, 0) << code;
  }
  EXPECT_EQ(FormInfo(file.c(), 0, 0, 4, nullptr, 0), 0);
  uint16_t params[3] = {};
  ASSERT_EQ(FormInfo(file.c(), 0, 0, 9, params, 6), 6);
  EXPECT_EQ(params[0], 42);
  EXPECT_EQ(FormId(page, file.c(), 0), 1);  // identification is untouched
  EXPECT_EQ(FormDelete(file.c(), 0, 0, 3), -1);
  EXPECT_EQ(TbError(), 4006);
  EXPECT_EQ(FormDelete(file.c(), 9, 0, 0), -1);
  EXPECT_EQ(TbError(), 4103);
}

TEST_F(FormExports, FormInfoItems) {
  ScratchFile file("exports_info");
  make_repository(file, {11, 22});
  const char* repo = file.c();
  uint8_t b[64] = {};
  // Code 1: the form count in 2 bytes.
  EXPECT_EQ(FormInfo(repo, 0, 0, 1, b, 2), 2);
  EXPECT_EQ(b[0], 2);
  EXPECT_EQ(FormInfo(repo, 0, 0, 1, b, 1), -1);
  EXPECT_EQ(TbError(), 4009);
  // Fixed-size items with size 0 answer the size they need, reading and
  // writing nothing and leaving the last error as the export set it.
  uint8_t iq[2] = {};
  EXPECT_EQ(FormInfo(repo, 0, 0, 6, iq, 2), 2);
  struct Sized {
    int16_t form;
    uint32_t command;
    int needed;
  };
  for (const Sized c : {Sized{0, 1, 2}, Sized{0, 6, 2}, Sized{0, 6 | 0x100, 2}, Sized{0, 9, 6},
                        Sized{0, 9 | 0x200, 6}, Sized{-1, 62, 2}, Sized{0, 67, 4}, Sized{-1, 79 | 0x100, 4},
                        Sized{0, 76, 4}, Sized{0, 77, 4}, Sized{0, 78, 4}}) {
    EXPECT_EQ(FormInfo(repo, c.form, 0, c.command, nullptr, 0), c.needed) << c.command;
    EXPECT_EQ(TbError(), 4006) << c.command;
    EXPECT_EQ(FormInfo(repo, c.form, 0, c.command, b, static_cast<int16_t>(c.needed - 1)), -1) << c.command;
    EXPECT_EQ(TbError(), 4009) << c.command;
  }
  uint8_t iq_after[2] = {9, 9};
  EXPECT_EQ(FormInfo(repo, 0, 0, 6, iq_after, 2), 2);
  EXPECT_EQ(std::memcmp(iq, iq_after, 2), 0);  // the writes of size 0 stored nothing
  EXPECT_EQ(FormInfo(repo, 0, 0, 0x101, b, 2), -1);
  EXPECT_EQ(TbError(), 4006);
  // Code 2 with size 0: the length of the store reference.
  const int expect = 14 + static_cast<int>(std::strlen(repo)) +
                     static_cast<int>(std::strlen("/TBX/Forms/Form00001/Template/Image.Compressed")) + 1;
  EXPECT_EQ(FormInfo(repo, 0, 0, 2, nullptr, 0), expect);
  // Code 4 without zones: size 0 answers 0, any other size is too small.
  EXPECT_EQ(FormInfo(repo, 0, 0, 4, nullptr, 0), 0);
  EXPECT_EQ(FormInfo(repo, 0, 0, 4, b, 10), -1);
  EXPECT_EQ(TbError(), 4009);
  // Code 62 round trip (global only).
  b[0] = 3;
  EXPECT_EQ(FormInfo(repo, -1, 0, 62 | 0x100, b, 2), 2);
  b[0] = 0;
  EXPECT_EQ(FormInfo(repo, -1, 0, 62, b, 2), 2);
  EXPECT_EQ(b[0], 3);
  b[0] = 2;
  EXPECT_EQ(FormInfo(repo, -1, 0, 62 | 0x200, b, 2), 2);
  EXPECT_EQ(FormInfo(repo, -1, 0, 62, b, 2), 2);
  EXPECT_EQ(b[0], 2);
  EXPECT_EQ(FormInfo(repo, 0, 0, 62, b, 2), -1);
  EXPECT_EQ(TbError(), 4103);
  // Code 12 exists in the global scope only.
  EXPECT_GT(FormInfo(repo, -1, 0, 12, nullptr, 0), 14);
  EXPECT_EQ(FormInfo(repo, 0, 0, 12, nullptr, 0), -1);
  EXPECT_EQ(TbError(), 4103);
  // Code 56 is no command.
  EXPECT_EQ(FormInfo(repo, 0, 0, 56, b, 4), -1);
  EXPECT_EQ(TbError(), 4006);
  // Codes 5 and 8 of a form without zones: an empty list; no write.
  for (uint32_t code : {5u, 8u}) {
    b[0] = 9;
    EXPECT_EQ(FormInfo(repo, 0, 0, code, b, 16), 2) << code;
    EXPECT_EQ(b[0], 0);
    EXPECT_EQ(FormInfo(repo, 0, 0, code | 0x100, b, 16), -1);
    EXPECT_EQ(TbError(), 4002);
  }
  // A negative size is refused for a write too.
  EXPECT_EQ(FormInfo(repo, -1, 0, 53 | 0x100, b, -5), -1);
  EXPECT_EQ(TbError(), 4009);
  EXPECT_EQ(FormInfo(repo, 0, 0, 10, b, -5), -1);
  EXPECT_EQ(TbError(), 4009);
  // Long parameters: Options round trip.
  const int32_t seven = 7;
  EXPECT_EQ(FormInfo(repo, -1, 0, 79 | 0x100, const_cast<int32_t*>(&seven), 4), 4);
  int32_t back = 0;
  EXPECT_EQ(FormInfo(repo, -1, 0, 79, &back, 4), 4);
  EXPECT_EQ(back, 7);
  // Zone and group counts of a form without zones.
  for (uint32_t code : {76u, 77u, 78u, 77u | 0x100u}) {
    back = -1;
    EXPECT_EQ(FormInfo(repo, 1, 0, code, &back, 4), 4) << code;
    EXPECT_EQ(back, 0) << code;
  }
  EXPECT_EQ(FormInfo(repo, 5, 0, 77, &back, 4), -1);
  EXPECT_EQ(TbError(), 4103);
}

TEST_F(FormExports, FormMasterMakesFormsAndOrientationComesFromOptions) {
  ScratchFile file("exports_master");
  const char* repo = file.c();
  // Neither handle nor file: an empty form.
  EXPECT_EQ(FormMaster(-1, repo, nullptr, nullptr), 0);
  EXPECT_EQ(FormInfo(repo, 0, 0, 2, nullptr, 0), 14 + static_cast<int>(std::strlen(repo)) +
                                                      static_cast<int>(std::strlen("/TBX/Forms/Form00001/Template/Image.Compressed")) + 1);
  EXPECT_EQ(FormMaster(-1, repo, (file.str() + ".none.tif").c_str(), nullptr), -1);
  EXPECT_EQ(FormMaster(-1, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(TbError(), 4006);
  // Templates by handle, trained from the stored template (handle -1).
  const int16_t a = draw_form(11), b = draw_form(22);
  ASSERT_EQ(FormMaster(a, repo, nullptr, nullptr), 1);
  ASSERT_EQ(FormMaster(b, repo, nullptr, nullptr), 2);
  const int16_t id[2] = {3, 4};
  ASSERT_EQ(SetFormId(-1, repo, 1, id), 0) << TbError();
  ASSERT_EQ(SetFormId(-1, repo, 2, id), 0) << TbError();
  EXPECT_EQ(SetFormId(-1, repo, 0, id), -1);  // no template
  const int32_t seven = 7;
  ASSERT_EQ(FormInfo(repo, -1, 0, 79 | 0x100, const_cast<int32_t*>(&seven), 4), 4);
  const int16_t upright = draw_form(22, 5, 5, true);
  const NaivePage want = page_of(upright);
  const int16_t turned = ImageDuplicate(upright);
  ASSERT_EQ(ImageFlip(turned, 3), 0);
  shown.clear();
  console.clear();
  EXPECT_EQ(FormId(turned, repo, 1), 2);
  EXPECT_TRUE(page_of(turned) == want);
  const std::string said = shown + console;
  EXPECT_NE(said.find("ORIENTATION=1\n"), std::string::npos) << said;
  EXPECT_NE(said.find("Tabulon rotated the image 90 degrees clockwise to identify it.\n"), std::string::npos);
  EXPECT_NE(said.find("ROTATED LEFT MATCHES"), std::string::npos);
  // Options 0: the turned page stays as it is and is no form.
  const int32_t zero = 0;
  ASSERT_EQ(FormInfo(repo, -1, 0, 79 | 0x100, const_cast<int32_t*>(&zero), 4), 4);
  ASSERT_EQ(ImageFlip(turned, 3), 0);
  const NaivePage before = page_of(turned);
  EXPECT_EQ(FormId(turned, repo, 0), -2);
  EXPECT_TRUE(page_of(turned) == before);
}

TEST_F(FormExports, StoredFingerprintAndGraphThroughFormInfo) {
  ScratchFile file("exports_values");
  make_repository(file, {11, 22, 33});
  const char* repo = file.c();
  const int need = FormInfo(repo, 1, 0, 55, nullptr, 0);
  ASSERT_GE(need, 36);
  std::vector<uint8_t> print(static_cast<size_t>(need));
  ASSERT_EQ(FormInfo(repo, 1, 0, 55, print.data(), static_cast<int16_t>(need)), need);
  EXPECT_EQ(std::memcmp(print.data(), "OHVNFP\n\x1AV00001\n\x1A", 16), 0);
  const uint32_t count = print[16] | print[17] << 8 | print[18] << 16 | static_cast<uint32_t>(print[19]) << 24;
  EXPECT_EQ(static_cast<uint32_t>(need), 36 + 11 * count);
  EXPECT_LE(count, 1000u);
  for (uint32_t k = 1; k < count; ++k) {
    const int y0 = static_cast<int16_t>(print[36 + 11 * (k - 1) + 2] | print[36 + 11 * (k - 1) + 3] << 8);
    const int y1 = static_cast<int16_t>(print[36 + 11 * k + 2] | print[36 + 11 * k + 3] << 8);
    EXPECT_LE(y0, y1);
  }
  // The graph after a FormId; shorter than 4 bytes after SetFormId.
  const int16_t page = draw_form(33, 4, 4, true);
  ASSERT_EQ(FormId(page, repo, 0), 2);
  uint8_t graph[256] = {};
  const int g = FormInfo(repo, -1, 0, 53, graph, sizeof graph);
  ASSERT_GE(g, 36);
  EXPECT_EQ(std::memcmp(graph, "OHVNFC\n\x1AV00000\n\x1A", 16), 0);
  EXPECT_EQ(graph[16], 3);
  EXPECT_EQ(graph[20], 2);
  for (int i = 21; i < 36; ++i) EXPECT_EQ(graph[i], 0) << i;
  // Hostile values: a fingerprint of version "00002" and one claiming
  // 0x7FFFFFFF features, a graph with a neighbour index of N.
  std::vector<uint8_t> bad = print;
  std::memcpy(bad.data() + 9, "00002", 5);
  ASSERT_EQ(FormInfo(repo, 1, 0, 55 | 0x100, bad.data(), static_cast<int16_t>(bad.size())), static_cast<int16_t>(bad.size()));
  std::vector<uint8_t> huge = print;
  huge[16] = huge[17] = huge[18] = 0xFF;
  huge[19] = 0x7F;
  ASSERT_EQ(FormInfo(repo, 0, 0, 55 | 0x100, huge.data(), static_cast<int16_t>(huge.size())), static_cast<int16_t>(huge.size()));
  // Node 0 with one neighbour, index 3 = N; nodes 1 and 2 follow as empty.
  const uint8_t lists[8] = {1, 0, 3, 0, 0, 0, 0, 0};
  std::memcpy(graph + 36, lists, sizeof lists);
  ASSERT_EQ(FormInfo(repo, -1, 0, 53 | 0x100, graph, 44), 44);
  EXPECT_EQ(FormId(page, repo, 0), 2);
  const int rebuilt = FormInfo(repo, -1, 0, 53, graph, sizeof graph);
  ASSERT_GE(rebuilt, 36);
  EXPECT_EQ(graph[16], 3);
  // Two fingerprints for one form: its key cannot be built.
  {
    RepositoryStore store(repo, 1);
    GrowString name(10);
    form_name_at(store, 2, name);
    create_fingerprint_directory(store, "Extra");
    add_fingerprint_reference(store, name.c_str(), "Extra");
    store.CloseStore();
  }
  EXPECT_EQ(FormInfo(repo, 2, 0, 55, nullptr, 0), -1);
  EXPECT_EQ(TbError(), 4108);
}

}  // namespace
}  // namespace qz::test
