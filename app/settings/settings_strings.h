// The strings of the settings editors by string-table id: the page
// overviews, the help of every control, the Resize questions and the page
// messages; ids the shell's table holds (701, 705, 708, 710) come from there.
#pragma once

#include <string>

namespace qz::app {

// The text of a string id, or nullptr when there is none.
const char* settings_string(int id);
// The same as a string ("" when there is none).
std::string settings_text(int id);

}  // namespace qz::app
