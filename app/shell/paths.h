// Where the program finds its bitmaps and its data files (the tips file).
#pragma once

#include <string>

namespace qz::app {

// QZ32_RESOURCE_DIR when set, else the resources of the source tree.
std::string resource_dir();
// QZ32_DATA_DIR when set, else the resources folder (which holds qztips.txt).
std::string data_dir();

}  // namespace qz::app
