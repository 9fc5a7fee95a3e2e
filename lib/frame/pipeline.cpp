#include "lib/frame/pipeline.h"

#include "lib/base/clock.h"
#include "lib/base/errors.h"
#include "lib/base/messages.h"

namespace qz {
namespace {
int16_t enhance_handle = -1;
}  // namespace

int16_t pipeline_handle() { return enhance_handle; }
void set_pipeline_handle(int16_t handle) { enhance_handle = handle; }

int32_t run_pipeline(const uint8_t*, const char*, const char*, const char*, const void*, void*) {
  set_last_error(QZ_ERR_NOT_SUPPORTED);
  msg_level5("\nCLEAN-UP PIPELINE NOT AVAILABLE IN THIS BUILD");
  return 2;
}

void release_after_enhance() { deadline_clear(); }

}  // namespace qz
