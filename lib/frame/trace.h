// Call trace: one line per outermost export call, its arguments then its
// trace name, sent at message level 6.
#pragma once

#include <cstdint>

namespace qz {

void trace_int(long value);
void trace_string(const char* text);
void trace_pointer(const void* p);
// Settings record: "NULL ", brief "VALUE ", full the field groups.
void trace_settings(const void* record);
void trace_form_id(const int16_t* result);
void trace_locate(const int32_t* record);  // 21 values after "S:"
void trace_int_array(const int32_t* values, long count);
void trace_image_stat(const void* record);
void trace_zone_list(const void* list);
// The 14-byte pattern record of RmPattern: its seven 16-bit words, the
// last as its two bytes.
void trace_pattern(const void* record);
// Ends the line with the call's trace name and counts it.
void trace_call_name(int32_t call_id);

// Bookkeeping check at a session claim with the trace on: one name must
// have been written since the last claim. A mismatch is reported on the
// console and the call carries on.
void trace_check_claim();
void trace_reset_bookkeeping();

// Full form of the settings record; the settings module installs it.
using SettingsTraceWriter = void (*)(const void* record);
void set_settings_trace_writer(SettingsTraceWriter writer);

}  // namespace qz
