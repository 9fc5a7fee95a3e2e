// The library wrapper: the guard refuses an operation of the same object
// re-entered from a message sent during a library call; a failed load
// leaves no image; Save makes missing directories and QZ_NOSAVE writes
// nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/doc/engine_image.h"
#include "include/qz40m32.h"

namespace fs = std::filesystem;
using qz::app::EngineImage;

namespace {

const std::string kPage = std::string(QZ_CORPUS_DIR) + "/clean-text.tif";

struct TempDir {
  fs::path path;
  TempDir() {
    std::string t = (fs::temp_directory_path() / "qzdoc.XXXXXX").string();
    if (mkdtemp(t.data())) path = t;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// What the message handler tries while the wrapper is inside the library.
EngineImage* g_image = nullptr;
int g_attempts = 0, g_refused = 0;

int16_t reenter(int16_t, const char*) {
  if (!g_image) return 0;
  ++g_attempts;
  if (g_image->Load(kPage.c_str(), "", 7000) == -1) ++g_refused;
  if (g_image->Save("/nonexistent/never.tif", "-t4", 0, 0) == -1) ++g_refused;
  if (g_image->MorePages() == -1) ++g_refused;
  return 0;
}

TEST(EngineImage, OperationsReenteredDuringALibraryCallAreRefused) {
  EngineImage image;
  g_image = &image;
  MsgFctn(-1, reenter);
  int16_t h = image.Load(kPage.c_str(), "", 7000);
  MsgShow(-1);  // back to the default routing (a null callback would end later calls)
  g_image = nullptr;
  ASSERT_GE(h, 0);
  ASSERT_GT(g_attempts, 0);
  EXPECT_EQ(g_refused, 3 * g_attempts);
  // The first load's image is intact and usable afterwards.
  EXPECT_EQ(image.handle(), h);
  EXPECT_EQ(image.width(), 2550);
  EXPECT_EQ(image.height(), 3300);
  EXPECT_EQ(image.MorePages(), 0);
}

TEST(EngineImage, FailedLoadLeavesNoImage) {
  TempDir dir;
  std::string junk = (dir.path / "junk.bin").string();
  FILE* f = std::fopen(junk.c_str(), "wb");
  ASSERT_TRUE(f);
  std::fputs("not an image at all", f);
  std::fclose(f);
  EngineImage image;
  ASSERT_GE(image.Load(kPage.c_str(), "", 7000), 0);
  for (const std::string& name : {junk, (dir.path / "missing.tif").string()}) {
    EXPECT_EQ(image.Load(name.c_str(), "", 7000), -1) << name;
    EXPECT_EQ(image.handle(), EngineImage::kNone);
  }
  EXPECT_EQ(image.Load(nullptr, "", 7000), -1);
}

TEST(EngineImage, SaveMakesDirectoriesAndHonoursNoSave) {
  TempDir dir;
  EngineImage image(kPage.c_str(), "");
  ASSERT_GE(image.handle(), 0);
  fs::path none = dir.path / "none.tif";
  EXPECT_EQ(image.Save(none.c_str(), "-t4 QZ_NOSAVE=ON", 0, 0), 0);
  EXPECT_FALSE(fs::exists(none));
  fs::path deep = dir.path / "a" / "b" / "out.tif";
  EXPECT_EQ(image.Save(deep.c_str(), "-t4", 0, 0), 0);
  EXPECT_TRUE(fs::is_regular_file(deep));
  // Backslashes in a stored path are separators too.
  std::string stored = dir.path.string() + "\\c\\d\\out.tif";
  EXPECT_EQ(EngineImage::MakeDirectoryPath(stored.c_str()), 1);
  EXPECT_TRUE(fs::is_directory(dir.path / "c" / "d"));
  // A component that is a file cannot become a directory.
  fs::path blocked = deep / "x" / "out.tif";
  EXPECT_EQ(EngineImage::MakeDirectoryPath(blocked.c_str()), 0);
  EXPECT_EQ(image.Save(blocked.c_str(), "-t4", 0, 0), -1);
}

}  // namespace
