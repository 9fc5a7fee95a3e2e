// The whole clean-up pipeline with examples/settings/full-cleanup.ini on
// the corpus pages, scored against their truth.
#include <gtest/gtest.h>

#include <cstdint>

#include "kit/page_regression.h"
#include "lib/frame/call_options.h"
#include "lib/frame/pipeline.h"
#include "lib/frame/working_image.h"
#include "lib/image/io/image_table.h"
#include "qz40m32.h"

namespace qz::test {
namespace {

// The step: the control file read as qzenhance -c reads it, then the
// pipeline on the page checked out, with the file's option words in force.
void full_cleanup(WorkPage&) {
  uint8_t record[230] = {};
  char options[1024] = {};
  ASSERT_EQ(LoadControl(record, options, sizeof options,
                        QZ_SOURCE_DIR "/examples/settings/full-cleanup.ini"),
            0);
  int16_t handle = -1;
  for (int h = 0; h < kImageSlots; ++h) {
    if (image_checked_out(h)) handle = static_cast<int16_t>(h);
  }
  ASSERT_GE(handle, 0);
  set_pipeline_handle(handle);
  CallOptions words(options);
  EXPECT_EQ(run_pipeline(record, nullptr, "\x01", nullptr, nullptr, nullptr), 0);
}

QZ_PAGE_REGRESSION(FullCleanup, full_cleanup,
                   {{"clean-text", 0.0},
                    {"black-border", 0.0},
                    {"dot-shading", 6.3},
                    {"inverse-band", 183.2},
                    {"messy-scan", 149.2},
                    {"ruled-lines", 7.21},
                    {"skew-minus-3.2", 160.9},
                    {"skew-plus-1.7", 27.5},
                    {"specks", 2.43},
                    {"turned-90", 0.0},
                    {"upside-down", 0.0}});

}  // namespace
}  // namespace qz::test
