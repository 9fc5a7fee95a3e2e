// ConvertTable: the one user of the old fixed-record tables. It opens the
// table (the later kind first, the older one when the file turns out to be
// of that kind) and closes it again; no conversion is written, and the
// result is -1 in every case.
#include "lib/base/errors.h"
#include "lib/forms/store/old_tables.h"
#include "lib/frame/session.h"
#include "qz40m32.h"

namespace qz {

int convert_table_file(const char* name) {
  set_last_error(QZ_ERR_UNREADABLE);
  int slot = table_open(name, 1);
  if (slot < 0 && last_error() == QZ_ERR_OLD_TABLE) slot = table_open_old(name, 1);
  if (slot >= 0) table_close(slot);
  return -1;
}

}  // namespace qz

using namespace qz;

extern "C" {

int16_t ConvertTable(const char* file_name, uint32_t flags) {
  return framed(
      call::ConvertTable,
      [&] {
        trace_string(file_name);
        trace_int(static_cast<long>(flags));
      },
      [&] { return convert_table_file(file_name); });
}

}  // extern "C"
