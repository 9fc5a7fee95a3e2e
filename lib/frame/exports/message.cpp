// Message routing exports.
#include "lib/base/messages.h"
#include "lib/frame/session.h"
#include "qz40m32.h"

using namespace qz;

extern "C" {

// The level is passed on unchecked, so the routing function's own answer is what the caller gets.
// The skip, file and callback exports below work in the same way.
int16_t MsgShow(int16_t level) {
  return framed(call::MsgShow, [&] { trace_int(level); }, [&] { return msg_route_show(level); });
}

int16_t MsgSkip(int16_t level) {
  return framed(call::MsgSkip, [&] { trace_int(level); }, [&] { return msg_route_skip(level); });
}

int16_t MsgFile(int16_t level, const char* file_name) {
  return framed(
      call::MsgFile,
      [&] {
        trace_int(level);
        trace_string(file_name);
      },
      [&] { return msg_route_file(level, file_name); });
}

int16_t MsgFctn(int16_t level, QzMsgCallback callback) {
  return framed(
      call::MsgFctn,
      [&] {
        trace_int(level);
        // A function pointer does not convert to const void* implicitly, hence the cast.
        trace_pointer(reinterpret_cast<const void*>(callback));
      },
      [&] { return msg_route_callback(level, callback); });
}

int16_t MsgSend(int16_t level, const char* text) {
  return framed(
      call::MsgSend,
      [&] {
        trace_int(level);
        trace_string(text);
      },
      [&] {
        // A level outside 0 to 7 only records the error code here; msg_send still runs and
        // supplies the result.
        if (level < 0 || level > 7) set_last_error(QZ_ERR_BAD_ARGUMENT);
        return msg_send(level, text);
      });
}

}  // extern "C"
