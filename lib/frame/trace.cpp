/*
 * Formats export arguments as short pieces of one trace line and checks that each traced call
 * finishes its line with a name. For an outermost call the argument writers run first, then
 * trace_call_name ends the line and marks a name as written, and the session claim checks and
 * clears that mark. The argument writers do not test whether tracing is on; the caller decides
 * that beforehand.
 */
#include "lib/frame/trace.h"

#include <cstring>

#include "lib/base/bytes.h"
#include "lib/frame/call_table.h"
#include "lib/base/messages.h"
#include "lib/frame/session.h"

namespace qz {
namespace {

// Either 0 or 1: set when a name has gone out, and cleared by the next claim.
int names_written = 0;
SettingsTraceWriter settings_writer = nullptr;

// Level 1 alone is brief; any other level gives the full forms.
bool brief() { return trace_level() == 1; }

// The index counts 16-bit words, while read32 takes a byte offset. Copying the bytes avoids any
// alignment demand on the caller's record.
int16_t read16(const void* p, int index) {
  int16_t v;
  std::memcpy(&v, static_cast<const unsigned char*>(p) + 2 * index, 2);
  return v;
}
int32_t read32(const void* p, size_t offset) {
  int32_t v;
  std::memcpy(&v, static_cast<const unsigned char*>(p) + offset, 4);
  return v;
}

}  // namespace

void trace_int(long value) { msg_level6("%ld ", value); }

void trace_string(const char* text) {
  if (text) msg_level6("[%s] ", text);
  else msg_level6("NULL ");
}

void trace_pointer(const void* p) { msg_level6(p ? "VALUE " : "NULL "); }

void trace_settings(const void* record) {
  if (!record) msg_level6("NULL ");
  else if (brief() || !settings_writer) msg_level6("VALUE ");
  else settings_writer(record);
}

void trace_form_id(const int16_t* result) {
  if (!result) msg_level6("NULL ");
  else if (brief()) msg_level6("VALUE ");
  else msg_level6("FOUND=%d MAYBE=%d ", result[0], result[1]);
}

void trace_locate(const int32_t* r) {
  if (!r) msg_level6("NULL ");
  else if (brief()) msg_level6("VALUE ");
  else
    msg_level6("S:%d %d,%d %d,%d %d,%d %d,%d %d,%d %d,%d %d,%d %d,%d %d,%d %d,%d ", r[0], r[1],
               r[2], r[3], r[4], r[5], r[6], r[7], r[8], r[9], r[10], r[11], r[12], r[13], r[14],
               r[15], r[16], r[17], r[18], r[19], r[20]);
}

// An array with a count of 0 is written as NULL too, so the line does not tell the two apart.
void trace_int_array(const int32_t* values, long count) {
  if (!values || count == 0) {
    msg_level6("NULL ");
  } else if (brief()) {
    msg_level6("VALUE ");
    msg_level6("%ld ", count);
  } else {
    for (long i = 0; i < count; ++i) msg_level6("O%ld %d ", i, values[i]);
  }
}

// Six 16-bit words fill bytes 0 to 11 and two 32-bit values follow at 12 and 16, so the record
// must have at least 20 readable bytes.
void trace_image_stat(const void* record) {
  if (!record) msg_level6("NULL ");
  else if (brief()) msg_level6("VALUE ");
  else
    msg_level6("I:%d,%d %d,%d %d,%d %d,%d ", read16(record, 0), read16(record, 1),
               read16(record, 2), read16(record, 3), read16(record, 4), read16(record, 5),
               read32(record, 12), read32(record, 16));
}

void trace_zone_list(const void* list) {
  if (!list) {
    msg_level6("NULL ");
    return;
  }
  if (brief()) {
    msg_level6("VALUE ");
    return;
  }
  int count = read16(list, 0);
  msg_level6("Z:%d ", count);
  const unsigned char* zone = static_cast<const unsigned char*>(list) + 2;
  // Zones are 14 bytes apart after the 2-byte count, so zone 2 starts at byte 2 + 2 * 14 = 30.
  // Only the first five words of each are shown.
  for (int i = 0; i < count; ++i, zone += 14) {
    msg_level6("Z%d: %d,%d,%d,%d,%d ", i, read16(zone, 0), read16(zone, 1), read16(zone, 2),
               read16(zone, 3), read16(zone, 4));
  }
}

// Has no brief form: the values are written at level 1 as well.
void trace_pattern(const void* record) {
  if (!record) {
    msg_level6("NULL ");
    return;
  }
  const uint8_t* b = static_cast<const uint8_t*>(record);
  // The bytes are joined low byte first and then taken as signed, so FF FF is written as -1.
  auto word = [b](int at) { return static_cast<int>(static_cast<int16_t>(get_le16(b + at))); };
  msg_level6("P: %d,%d %d,%d %d,%d %d,%d ", word(0), word(2), word(4), word(6), word(8), word(10),
             static_cast<int>(b[12]), static_cast<int>(static_cast<int8_t>(b[13])));
}

void trace_call_name(int32_t call_id) {
  const CallInfo* info = find_call(call_id);
  if (names_written != 0) msg_console("DEBUGGER ERROR!");
  // Counted once sent: a line that failed to go out names nothing, and an
  // export traced from a callback during the send counts its own name.
  msg_level6("%s\n", info && info->trace_name ? info->trace_name : "");
  // Set rather than added to, so after a reported mismatch the next claim again finds the one name
  // it expects.
  names_written = 1;
}

void trace_check_claim() {
  if (trace_level() != 0 && names_written != 1) msg_console("DEBUGGER ERROR!");
  // Cleared with the trace off as well, so a name left from earlier tracing does not count towards
  // a later claim.
  names_written = 0;
}

void trace_reset_bookkeeping() { names_written = 0; }

void set_settings_trace_writer(SettingsTraceWriter writer) { settings_writer = writer; }

}  // namespace qz
