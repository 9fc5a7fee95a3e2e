/*
 * Holds the process's single TestHooks object, built on first use.
 */
#include "lib/base/test_hooks.h"

namespace qz {

TestHooks& test_hooks() {
  static TestHooks hooks;
  return hooks;
}

}  // namespace qz
