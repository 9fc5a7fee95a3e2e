// The clean-up pipeline behind the Enhance export.
#pragma once

#include <cstdint>

namespace qz {

// The handle Enhance works on; the pipeline's export calls on the current
// handle (orientation detectors, border crop) act on it.
int16_t pipeline_handle();
void set_pipeline_handle(int16_t handle);

// Runs every clean-up step the settings record and the option store switch
// on, in the fixed order, on the working image. 0 when all steps ran, 1 when
// the time limit ended the run, 2 when a failure or a user abort did. The
// arguments after the record are used only by the settings dump.
int32_t run_pipeline(const uint8_t* record, const char* options, const char* input_name,
                     const char* output_name, const void* memory_in, void* memory_out);

// True while run_pipeline runs: the working image and its handle belong to
// that run, so another run cannot start inside it (from a message callback).
bool pipeline_running();

// The clean-up after an Enhance run: clears the deadline and frees the
// run's work blocks.
void release_after_enhance();

}  // namespace qz
