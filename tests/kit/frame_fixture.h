// Test fixture that gives every test a fresh library state and captures
// what the library sends to standard output and the console.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "qz40m32.h"

namespace qz::test {

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string shown;    // texts routed to standard output
  std::string console;  // texts sent to the console
};

// Blocks carrying the work id: none may be left after an export.
size_t work_blocks();
// Forgets the file layer's per-process state: caller hooks, preloaded data,
// the page cache, preload slots and the reader's batch state.
void reset_file_layer();

}  // namespace qz::test
