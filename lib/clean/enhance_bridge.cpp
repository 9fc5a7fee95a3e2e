#include "lib/clean/enhance_bridge.h"

#include "lib/base/messages.h"
#include "lib/base/errors.h"

namespace qz {
namespace {
PipelineDriver driver = nullptr;
// The input name the pipeline sees for an image that is already loaded.
const char kLoadedImageMarker[] = "\x01";
}  // namespace

void set_pipeline_driver(PipelineDriver d) { driver = d; }

int32_t enhance_bridge(const uint8_t* record) {
  if (!driver) {
    set_last_error(QZ_ERR_NOT_SUPPORTED);
    msg_level5("\nCLEAN-UP PIPELINE NOT AVAILABLE IN THIS BUILD");
    return 2;
  }
  return driver(record, nullptr, kLoadedImageMarker, nullptr, nullptr, nullptr);
}

}  // namespace qz
