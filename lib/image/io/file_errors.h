// System error numbers as the file readers and writers report them: the
// library's own numbering (1 to 40) with its texts, mapped from errno.
#pragma once

namespace qz {

// The library's number for a system errno value (0 when it has none).
int file_error_number(int system_errno);
// Text of a library error number; null for 0 and numbers without a text
// (only 1 to 39 have one that the messages print).
const char* file_error_text(int number);

}  // namespace qz
