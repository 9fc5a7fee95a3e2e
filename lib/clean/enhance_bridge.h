// The bridge from the Enhance export to the clean-up pipeline driver.
#pragma once

#include <cstdint>

namespace qz {

// The pipeline driver: settings record, option text, input file name,
// output file name, memory input and output descriptors. Returns 0 when all
// steps ran, 1 when the time limit ended the run, 2 when a failure did.
using PipelineDriver = int32_t (*)(const uint8_t* record, const char* options,
                                   const char* input_name, const char* output_name,
                                   const void* memory_in, void* memory_out);

// Installed by the pipeline module; null leaves the bridge without one.
void set_pipeline_driver(PipelineDriver driver);

// Runs the pipeline on the working image with the record only: no option
// text, a one-byte marker as the input name, no output, no memory
// descriptors. Without a driver the run fails (2) with code QZ_ERR_NOT_SUPPORTED.
int32_t enhance_bridge(const uint8_t* record);

}  // namespace qz
