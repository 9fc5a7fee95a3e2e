// Page selection: a new image record for one page of a multi-page file.
#include <cstring>
#include <initializer_list>

#include "display/engine/detect.h"
#include "display/engine/frame.h"
#include "display/engine/line_fetch.h"
#include "display/engine/record_parts.h"

namespace qzd {

// Switches an image to another page in place: on success *out is the same handle h. The group and
// page are checked first; then an installed page service is called, and a code it returns ends the
// call with the old selection kept. Only after that are group, page and the cleared page state
// written.
int select_page(Handle h, int32_t group, int32_t page, Handle* out) {
  Context cx = begin_call();
  if (!out) return kNullParameterPointer;
  ImageLock lock(cx, h);
  if (lock.code()) return lock.code();
  ImageRecord& r = *lock;
  int32_t groups = get_value(r, kParGroupCount);
  // A stored count below 1 is taken as 1, so group 0 is accepted.
  if (groups < 1) groups = 1;
  if (group < 0 || group >= groups) return kBadGroupNumber;
  int32_t type = get_value(r, kParFileType);
  int32_t pages = get_value(r, kParPageCount);
  if (pages < 1) pages = 1;
  if (type != kFileTiff && (page < 0 || page >= pages)) return kBadPageNumber;
  if (page < 0) return kBadPageNumber;
  const ServicePair& cb = cx.slots[(kSvcPage - kServiceFirst) / 2];
  int code = kOk;
  if (cb.extended) {
    ExtPage b{sizeof b, h, group, page};
    code = reinterpret_cast<ExtFn>(cb.extended)(&b);
  } else if (cb.standard) {
    code = reinterpret_cast<PageFn>(cb.standard)(h, group, page);
  }
  if (code) return code;
  r.group = group;
  r.page = page;
  for (int32_t& s : r.page_state) s = 0;
  *out = h;
  return lock.release();
}

}  // namespace qzd
