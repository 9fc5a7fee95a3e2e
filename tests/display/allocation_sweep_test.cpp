// Every allocation failing in turn (the engine's handle memory and the
// view's own stores, through the allocation fault of the test hooks) during
// an open, a paint, an annotation save and a magnifier drag: the call
// answers with its code, nothing is left behind, and the view goes on to
// draw the page right.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <set>

#include "display/engine/frame.h"
#include "display/engine/test_hooks.h"
#include "display/view/view_display.h"
#include "view_host_kit.h"

namespace {

namespace gdi = qz::gdi;
namespace fs = std::filesystem;
using qzd::test_hooks::AllocationFault;
using qzd::test_hooks::ArmedAllocationFault;
using view_test::TempDir;
using view_test::TestHost;

constexpr int kW = 300, kH = 200;

// Runs `call` with the n-th allocation failing, for n = 1, 2, ... until a
// run meets no failing allocation; `check` sees each failed run's result.
template <typename Call, typename Check>
int64_t sweep(Call call, Check check) {
  for (int64_t n = 1;; ++n) {
    int result;
    bool fired;
    {
      ArmedAllocationFault fault(n);
      result = call();
      fired = AllocationFault::fired();
    }
    if (!fired) {
      EXPECT_EQ(result, 1) << "with no failure";
      return n - 1;
    }
    check(n, result);
    if (::testing::Test::HasFatalFailure() || n > 5000) return n;
  }
}

std::string bytes_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct Fixture {
  TempDir dir;
  std::string file = view_test::colour_file(dir, 160, 120);
  std::vector<uint32_t> page;  // the window after a clean open
  Fixture() {
    TestHost host(kW, kH, 32);
    qzd::ViewDisplay view;
    EXPECT_EQ(view.open_file(file.c_str(), &host), 1);
    page = host.pixels();
  }
};

TEST(AllocationSweep, Open) {
  Fixture f;
  int64_t swept = sweep(
      [&] {
        size_t blocks = qzd::live_blocks();
        int objects = gdi::gdi_live_objects();
        int result;
        {
          TestHost host(kW, kH, 32);
          qzd::ViewDisplay view;
          result = view.open_file(f.file.c_str(), &host);
          if (AllocationFault::fired()) {
            AllocationFault::disarm();
            // A failure the engine works around (the record asked for
            // twice, a line not cached) still draws the page; any other
            // gives 10003, and the same view then opens the file.
            if (result != 1) {
              EXPECT_EQ(view.last_error(), qzd::kNoMemory) << AllocationFault::count();
              EXPECT_EQ(view.open_file(f.file.c_str(), &host), 1);
            }
            EXPECT_EQ(host.pixels(), f.page) << AllocationFault::count();
          }
        }
        EXPECT_EQ(qzd::live_blocks(), blocks);
        EXPECT_EQ(gdi::gdi_live_objects(), objects);
        return result;
      },
      [](int64_t, int) {});
  EXPECT_GT(swept, 5);
}

// The first paint of a view set up without one (so nothing is cached):
// a colour page in strips and a one-bit page in tiles.
TEST(AllocationSweep, Paint) {
  Fixture f;
  std::mt19937 rng(9);
  std::vector<uint8_t> tiles = view_test::tiff_of(view_test::random_page(rng, 600, 300, false), true);
  std::string bitonal = (f.dir.path / "tiles.tif").string();
  std::ofstream(bitonal, std::ios::binary).write(reinterpret_cast<const char*>(tiles.data()), std::streamsize(tiles.size()));
  for (const std::string& file : {f.file, bitonal}) {
    std::vector<uint32_t> want;
    {
      TestHost host(kW, kH, 32);
      qzd::ViewDisplay view;
      ASSERT_EQ(view.open_file(file.c_str(), &host), 1);
      want = host.pixels();
    }
    for (int64_t n = 1;; ++n) {
      size_t blocks = qzd::live_blocks();
      int objects = gdi::gdi_live_objects();
      bool fired;
      {
        TestHost host(kW, kH, 32);
        qzd::ViewDisplay view;
        ASSERT_EQ(view.open_file(file.c_str(), nullptr), 1);
        ASSERT_EQ(view.setup_window(&host), 1);
        int result;
        {
          ArmedAllocationFault fault(n);
          result = view.paint(&host);
          fired = AllocationFault::fired();
        }
        if (result != 1) {
          EXPECT_TRUE(fired);
          EXPECT_EQ(view.last_error(), qzd::kNoMemory) << file << " allocation " << n;
          ASSERT_EQ(view.paint(&host), 1);
        }
        EXPECT_EQ(host.pixels(), want) << file << " allocation " << n;
      }
      EXPECT_EQ(qzd::live_blocks(), blocks) << file << " allocation " << n;
      EXPECT_EQ(gdi::gdi_live_objects(), objects) << file << " allocation " << n;
      if (!fired) {
        EXPECT_GT(n, 1) << file;  // at least one allocation met
        break;
      }
    }
  }
}

TEST(AllocationSweep, AnnotationSave) {
  Fixture f;
  fs::path ann = f.dir.path / "page.ANN";
  TestHost host(kW, kH, 32);
  qzd::ViewDisplay view;
  ASSERT_EQ(view.open_file(f.file.c_str(), &host), 1);
  qzd::AnnotationRecord a;
  a.x = 3, a.y = 4, a.width = 20, a.height = 10, a.name = "first";
  ASSERT_EQ(view.add_annotation(qzd::kAnnotationLevel, a), 1);
  ASSERT_EQ(view.save_annotations(), 1);
  std::string old = bytes_of(ann);
  a.name = "second";
  ASSERT_EQ(view.add_annotation(qzd::kAnnotationLevel, a), 1);
  int64_t swept = sweep([&] { return view.save_annotations(); },
        [&](int64_t n, int result) {
          EXPECT_EQ(result, -1) << "allocation " << n;
          EXPECT_EQ(view.last_error(), qzd::kAnnNoMemory) << n;
          // The old file as it was, and no temporary left beside it.
          EXPECT_EQ(bytes_of(ann), old) << n;
          EXPECT_EQ(std::distance(fs::directory_iterator(f.dir.path), fs::directory_iterator{}), 2) << n;
          EXPECT_EQ(view.annotations()->records().size(), 2u) << n;
        });
  EXPECT_GT(swept, 2);
  EXPECT_NE(bytes_of(ann), old);
  ASSERT_EQ(view.delete_annotations(), 1);
  ASSERT_EQ(view.load_annotations(), 1);
  EXPECT_EQ(view.annotations()->records().size(), 2u);
}

TEST(AllocationSweep, MagnifierDrag) {
  Fixture f;
  TestHost host(kW, kH, 32);
  qzd::ViewDisplay view;
  ASSERT_EQ(view.open_file(f.file.c_str(), &host), 1);
  ASSERT_EQ(view.set_mouse_mode(qzd::kButton1, qzd::kMouseMagnifierCross), 1);
  size_t blocks = qzd::live_blocks();
  int objects = gdi::gdi_live_objects();
  std::set<int> codes;
  int64_t swept = sweep(
      [&] {
        int failed = 0;
        failed += view.mouse_down(&host, 150, 100, qzd::kButton1) != 1;
        failed += view.mouse_move(&host, 170, 110, qzd::kButton1) != 1;
        failed += view.mouse_move(&host, 30, 190, qzd::kButton1) != 1;
        failed += view.mouse_up(&host, 30, 190, qzd::kButton1) != 1;
        if (failed) codes.insert(view.last_error());
        return failed ? -1 : 1;
      },
      [&](int64_t n, int) {
        EXPECT_FALSE(view.lens_shown());
        EXPECT_EQ(host.cursor_hidden, 0) << n;
        EXPECT_EQ(host.pixels(), f.page) << "allocation " << n;
        EXPECT_EQ(qzd::live_blocks(), blocks) << n;
        EXPECT_EQ(gdi::gdi_live_objects(), objects) << n;
      });
  EXPECT_GT(swept, 5);
  // A private view that could not be made, and its drawing that failed.
  EXPECT_EQ(codes, (std::set<int>{qzd::kNoMemory, 10023}));
}

}  // namespace
