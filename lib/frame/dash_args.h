// The argument list that the file reader and the save driver take: slot 1
// the input name (load), slot 2 the output name (save), and from slot 3 on
// copies of every word beginning with "-" of the persistent options and of
// the call's option string.
#pragma once

namespace qz {

constexpr int kDashSlots = 21;
constexpr int kDashWords = kDashSlots - 3;

struct DashArgs {
  char* argv[kDashSlots] = {};
  int argc = 3;
};

// 0, or -1 with QZ_ERR_BAD_ARGUMENT and a level-5 message when there are more dash words
// than the list holds. The copies are blocks of the current allocation id.
int build_dash_args(DashArgs* args, const char* input, const char* output, const char* options);
void free_dash_args(DashArgs* args);

}  // namespace qz
