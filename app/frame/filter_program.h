// QZ32 started by a TWAIN filter (HWND=) in a build without windows: the
// application starts as the filter asked, the main frame answers the
// filter's messages from its endpoint and scans through the data source
// manager, and the program ends when the frame closes. Boxes go to
// standard error as "[box] CAPTION: TEXT" with their default button.
// QZ_FILTER_MEMORY names the shared memory (the filter's by default).
#pragma once

#include <string>
#include <vector>

namespace qz::frame {

// Runs until the frame is closed: 0 then, 1 when the start failed.
int run_filter_program(const std::vector<std::string>& params);

}  // namespace qz::frame
