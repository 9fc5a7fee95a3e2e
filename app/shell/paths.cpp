/*
 * Resolves both folders from environment variables; an empty variable counts as unset.
 */
#include "app/shell/paths.h"

#include <cstdlib>

namespace qz::app {

std::string resource_dir() {
  const char* d = std::getenv("QZ32_RESOURCE_DIR");
  return d && *d ? d : QZ_APP_RESOURCES;
}

std::string data_dir() {
  const char* d = std::getenv("QZ32_DATA_DIR");
  return d && *d ? d : resource_dir();
}

}  // namespace qz::app
