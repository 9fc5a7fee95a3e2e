// Bodies that the form exports share: an image replaced by the result of
// a forms operation computed into a blank image, and the answer of
// operations the library does not provide.
#pragma once

#include <cstdint>
#include <functional>

namespace qz {

// The forms operation, given the blank target image it computes into (of
// the handle's width, height and resolutions); a result of -1 is failure.
using ResultOperation = std::function<int(int16_t target)>;

// Makes the blank target, runs the operation into it and, when it
// succeeds, exchanges the two images' bitmaps so that the handle holds the
// result. The target (then holding the old bitmap) is freed either way.
// 0, or -1: QZ_ERR_BAD_HANDLE for a handle without an image or one an
// export has checked out, BlankImage's code, or the operation's code (the
// handle's image is then as it was).
int replace_with_result(int16_t handle, const ResultOperation& operation);

// -1 with QZ_ERR_NOT_SUPPORTED in the last-error word.
int not_available();

}  // namespace qz
