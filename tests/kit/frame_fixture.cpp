/*
 * Starts a test on a reset library, collects the texts it shows, and checks at the end that no
 * block is left under the work id.
 */
#include "kit/frame_fixture.h"

#include "lib/base/clock.h"
#include "lib/image/io/image_table.h"
#include "lib/base/memory.h"
#include "lib/base/messages.h"
#include "lib/base/options.h"
#include "lib/frame/session.h"
#include "lib/image/io/flex_io.h"
#include "lib/image/io/memory_transfer.h"
#include "lib/image/io/reader.h"
#include "lib/image/io/tiff_directory.h"

namespace qz::test {

void LibraryTest::SetUp() {
  frame_reset_for_tests();
  set_show_hook([this](const char* t) { shown += t; });
  set_console_hook([this](const char* t) { console += t; });
  set_clock({});
  TbDone();
  // Emptied after TbDone, so that texts from ending the old session do not count as the test's.
  shown.clear();
  console.clear();
  set_last_error(0);
}

void LibraryTest::TearDown() {
  set_trace_level(0);
  TbDone();
  // The hooks hold this, so they must go before the fixture does.
  set_show_hook({});
  set_console_hook({});
  set_clock({});
  EXPECT_EQ(work_blocks(), 0u);
}

size_t work_blocks() { return mem_count_blocks_with_id(kWorkId); }

void reset_file_layer() {
  flex_reset_for_tests();
  tiff_reset_for_tests();
  memory_reset_for_tests();
  reader_reset_for_tests();
}

}  // namespace qz::test
