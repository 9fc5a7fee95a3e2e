// The forms cache: most recently used last, at most ten entries, keyed by
// the file name as spelled and the form; sets built once and handed out
// with a reference of their own; emptied by every read/write open.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "forms/store_kit.h"
#include "kit/frame_fixture.h"
#include "kit/handle_pages.h"
#include "lib/forms/form_cache.h"
#include "lib/forms/forms_state.h"
#include "lib/forms/repository/form_lists.h"
#include "lib/forms/repository/repository_tree.h"
#include "lib/forms/repository/store_values.h"
#include "lib/forms/store/store_snapshots.h"
#include "lib/forms/zones/extract.h"
#include "lib/forms/zones/zone_cache.h"
#include "qz40m32.h"

namespace qz::test {
namespace {

class FormCacheTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    form_cache_destroy();
    RepositoryStore store(file.c(), 1);
    create_form_directory(store, "A");
    create_form_directory(store, "B");
    // Form A has one extract zone and a template image.
    create_extract_zone_directory(store, "A", "Z");
    NameList names;
    names.Append("Z");
    write_extract_zone_names(store, "A", names);
    store.CloseStore();
    const int16_t h = BlankImage(64, 32, 300, 300);
    const int32_t box[4] = {4, 4, 10, 10};
    BlackOut(h, box);
    EXPECT_EQ(store_template_image(file.c(), "/TBX/Forms/A/Template/Image.Compressed", h), 0);
    FreeImage(h);
  }
  void TearDown() override {
    form_cache_destroy();
    LibraryTest::TearDown();
  }

  // The (file, form) pairs of the list, oldest first.
  static std::vector<std::string> order() {
    std::vector<std::string> out;
    FormCache* cache = form_cache_if_present();
    for (int32_t i = 0; cache && i < cache->count(); ++i) {
      out.push_back(std::string(cache->entry(i).store_file.c_str()) + ":" + cache->entry(i).form.c_str());
    }
    return out;
  }

  ScratchFile file{"form_cache"};
};

TEST_F(FormCacheTest, ElevenFormsKeepTheLastTenAndTheFirstIsBuiltAnew) {
  for (int i = 0; i <= 10; ++i) {
    form_cache_lookup(form_cache(), "r", ("F" + std::to_string(i)).c_str());
  }
  const std::vector<std::string> held = order();
  ASSERT_EQ(held.size(), 10u);
  EXPECT_EQ(held.front(), "r:F1");
  EXPECT_EQ(held.back(), "r:F10");
  FormCacheEntry& again = form_cache_lookup(form_cache(), "r", "F0");
  EXPECT_EQ(again.set, nullptr);
  EXPECT_EQ(order().front(), "r:F2");
  EXPECT_EQ(form_cache().count(), 10);
}

TEST_F(FormCacheTest, AThenBThenALeavesBThenAWithABuiltOnce) {
  ExtractSet* first = form_cache_set(form_cache_lookup(form_cache(), file.c(), "A"));
  ExtractSet* b = form_cache_set(form_cache_lookup(form_cache(), file.c(), "B"));
  ExtractSet* second = form_cache_set(form_cache_lookup(form_cache(), file.c(), "A"));
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->zone_count(), 1);
  EXPECT_EQ(b->zone_count(), 0);
  EXPECT_EQ(order(), (std::vector<std::string>{file.str() + ":B", file.str() + ":A"}));
  // A hit at the last place moves nothing.
  form_cache_lookup(form_cache(), file.c(), "A");
  EXPECT_EQ(order().back(), file.str() + ":A");
  first->Release();
  second->Release();
  b->Release();
}

TEST_F(FormCacheTest, TwoSpellingsOfOneFileAreTwoEntries) {
  const std::string other = file.str() + "/../" + file.str().substr(file.str().rfind('/') + 1);
  form_cache_lookup(form_cache(), file.c(), "A");
  form_cache_lookup(form_cache(), other.c_str(), "A");
  form_cache_lookup(form_cache(), file.c(), "a");
  EXPECT_EQ(form_cache().count(), 3);
}

TEST_F(FormCacheTest, AReadWriteOpenDestroysTheCacheAndAReadOnlyOneKeepsIt) {
  form_cache_lookup(form_cache(), file.c(), "A");
  { RepositoryStore store(file.c(), 0); }
  ASSERT_NE(form_cache_if_present(), nullptr);
  EXPECT_EQ(form_cache().count(), 1);
  { RepositoryStore store(file.c(), 1); }
  EXPECT_EQ(form_cache_if_present(), nullptr);
  // So a zone written since is seen by the next set.
  {
    RepositoryStore store(file.c(), 1);
    create_extract_zone_directory(store, "B", "Y");
    NameList names;
    names.Append("Y");
    write_extract_zone_names(store, "B", names);
  }
  HeldExtractSet set(form_cache_set(form_cache_lookup(form_cache(), file.c(), "B")));
  EXPECT_EQ(set->zone_count(), 1);
}

TEST_F(FormCacheTest, AHeldSetOutlivesTheCacheThatHandedItOut) {
  HeldExtractSet set(form_cache_set(form_cache_lookup(form_cache(), file.c(), "A")));
  // A read/write open while the set is in use (a message callback calling a
  // zone export during a run) destroys the cache, not the set.
  write_long_value(file.c(), "/TBX/Forms/A/Zones/Z/Extraction/Parameters/Clean", 70);
  EXPECT_EQ(form_cache_if_present(), nullptr);
  ASSERT_EQ(set->zone_count(), 1);
  EXPECT_STREQ(set->zone(0).zone_name().c_str(), "Z");
}

TEST_F(FormCacheTest, ReleasingImagesKeepsEntriesAndSetsAndDropsTheirImages) {
  FormCacheEntry& entry = form_cache_lookup(form_cache(), file.c(), "A");
  HeldExtractSet set(form_cache_set(entry));
  TbImage* loaded = zone_form_template(set->zone(0));
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->width(), 64);
  FreeAllImages();
  ASSERT_NE(form_cache_if_present(), nullptr);
  ASSERT_EQ(form_cache().count(), 1);
  EXPECT_EQ(form_cache().entry(0).set, set.get());
  TbImage* image = nullptr;
  set->zone(0).GetImage(kZoneFormTemplate, &image);
  EXPECT_EQ(image, nullptr);
  // The next use loads the image again from the repository.
  EXPECT_EQ(zone_form_template(set->zone(0))->width(), 64);
}

TEST_F(FormCacheTest, TbDoneDestroysTheCacheAndItsSets) {
  FormCacheEntry& entry = form_cache_lookup(form_cache(), file.c(), "A");
  ExtractSet* set = form_cache_set(entry);
  zone_form_template(set->zone(0));
  set->Release();
  EXPECT_EQ(TbDone(), 0);
  EXPECT_EQ(form_cache_if_present(), nullptr);
  EXPECT_EQ(work_blocks(), 0u);
}

TEST_F(FormCacheTest, EmptyDropAndDestroy) {
  form_cache_lookup(form_cache(), file.c(), "A");
  form_cache_lookup(form_cache(), "other", "A");
  form_cache_lookup(form_cache(), file.c(), "B");
  forms_cache_drop(file.c());
  EXPECT_EQ(order(), std::vector<std::string>{"other:A"});
  forms_cache_empty();
  ASSERT_NE(form_cache_if_present(), nullptr);
  EXPECT_EQ(form_cache().count(), 0);
  forms_cache_destroy();
  EXPECT_EQ(form_cache_if_present(), nullptr);
  // Nothing happens without a list.
  forms_cache_clear();
  forms_cache_empty();
  forms_cache_drop("x");
  EXPECT_EQ(form_cache_if_present(), nullptr);
}

TEST_F(FormCacheTest, AFailedBuildLeavesTheEntryWithoutASetAndTheNextUseTriesAgain) {
  ScratchFile broken{"form_cache_broken"};
  put_file_bytes(broken.str(), std::vector<uint8_t>(600, 7));
  FormCacheEntry& entry = form_cache_lookup(form_cache(), broken.c(), "A");
  EXPECT_NE(code_of([&] { form_cache_set(entry); }), 0);
  EXPECT_EQ(entry.set, nullptr);
  std::filesystem::copy_file(file.str(), broken.str(), std::filesystem::copy_options::overwrite_existing);
  HeldExtractSet set(form_cache_set(form_cache_lookup(form_cache(), broken.c(), "A")));
  EXPECT_EQ(set->zone_count(), 1);
}

}  // namespace
}  // namespace qz::test

namespace qz::test {
namespace {

// The anchoring template kept beside the list: copied or lent again only
// while the file is the one it was read from. A file put in the repository's place
// (another process's write), a read/write open here and FreeAllImages each
// make the next load read the file again.
class FormCacheTemplate : public LibraryTest {};

TEST_F(FormCacheTemplate, TheKeptTemplateIsServedOnlyWhileTheFileIsUnchanged) {
  ScratchDir dir("form_template");
  ASSERT_FALSE(dir.str().empty());
  const std::string a = dir.str() + "/a.tbl";
  const std::string b = dir.str() + "/b.tbl";
  const char* key = "/TBX/Forms/A/Template/Image.Compressed";
  // Two files of the same layout whose templates differ; b first, so that
  // a's read/write open is the last one.
  auto make = [&](const std::string& file, int32_t x) {
    {
      RepositoryStore store(file.c_str(), 1);
      create_form_directory(store, "A");
      store.CloseStore();
    }
    const int16_t h = BlankImage(64, 32, 300, 300);
    const int32_t box[4] = {x, 4, 10, 10};
    BlackOut(h, box);
    EXPECT_EQ(store_template_image(file.c_str(), key, h), 0);
    NaivePage page = page_of(h);
    FreeImage(h);
    return page;
  };
  set_store_snapshot_settle_ms(0);
  const NaivePage second = make(b, 40);
  const NaivePage first = make(a, 4);
  // Copied, then lent (given back when the loan goes): both must give the
  // file's image.
  auto load = [&] {
    const int handle = form_cache_template_image(a.c_str(), key);
    EXPECT_GE(handle, 0) << TbError();
    NaivePage page = page_of(static_cast<int16_t>(handle));
    FreeImage(static_cast<int16_t>(handle));
    LentTemplate lent;
    EXPECT_GE(lent.Load(a.c_str(), key), 0) << TbError();
    EXPECT_TRUE(page_of(lent.handle()) == page);
    return page;
  };
  EXPECT_TRUE(load() == first);
  EXPECT_TRUE(load() == first);  // the kept copy
  // Another file put in a's place.
  std::filesystem::rename(b, a);
  EXPECT_TRUE(load() == second);
  EXPECT_TRUE(load() == second);
  // A read/write open here, then the list's images dropped.
  { RepositoryStore store(a.c_str(), 1); }
  EXPECT_TRUE(load() == second);
  FreeAllImages();
  EXPECT_TRUE(load() == second);
  // A template lent while the cache is emptied is freed when given back,
  // not kept.
  {
    LentTemplate lent;
    ASSERT_GE(lent.Load(a.c_str(), key), 0) << TbError();
    form_cache_clear();
  }
  EXPECT_TRUE(load() == second);
  // A missing file: the load's failure, nothing served.
  std::filesystem::remove(a);
  EXPECT_LT(form_cache_template_image(a.c_str(), key), 0);
  {
    LentTemplate lent;
    EXPECT_LT(lent.Load(a.c_str(), key), 0);
  }
  form_cache_destroy();
  set_store_snapshot_settle_ms(kStoreSnapshotSettleMs);
}

}  // namespace
}  // namespace qz::test
