// Session exports: TbInitialize, TbDone, TbError, TbDebug.
#include <cstdio>

#include "lib/image/io/flex_io.h"
#include "lib/image/io/image_table.h"
#include "lib/base/memory.h"
#include "lib/base/messages.h"
#include "lib/base/options.h"
#include "lib/frame/session.h"
#include "lib/frame/working_image.h"
#include "lib/forms/forms_state.h"
#include "lib/image/io/memory_transfer.h"
#include "lib/image/io/tiff_chain.h"
#include "qz40m32.h"

namespace qz {

// Diagnostic marker: when this file exists in the working directory,
// TbInitialize empties it and routes every message level to it.
const char kMarkerFile[] = "qH3tRw9ZpLm2KcVx7NbYd4FsJgE";

namespace {

void route_all_to_marker_file() {
  FILE* probe = std::fopen(kMarkerFile, "r");
  if (!probe) return;
  std::fclose(probe);
  if (FILE* empty = std::fopen(kMarkerFile, "w")) std::fclose(empty);
  framed(
      call::MsgFile,
      [] {
        trace_int(-1);
        trace_string(kMarkerFile);
      },
      [] { return msg_route_file(-1, kMarkerFile); });
}

}  // namespace
}  // namespace qz

using namespace qz;

extern "C" {

int16_t TbInitialize(const char* note) {
  route_all_to_marker_file();
  return framed(
      call::TbInitialize, [&] { trace_pointer(note); },
      [] {
        msg_format(0, "\nQz40m32 page clean-up library, version 4.15\n");
        // Images still held are freed (which empties their slots), not just
        // forgotten; one that a calling export has checked out (TbInitialize
        // from a message callback) stays for that export to check back in.
        free_images_not_checked_out();
        return 0;
      });
}

int16_t TbDone(void) {
  return framed(
      call::TbDone, [] {},
      [] {
        forms_reset_state();
        forms_cache_destroy();
        for (int h = 0; h < kImageSlots; ++h) {
          if (!valid_handle(h)) continue;
          char text[64];
          std::snprintf(text, sizeof text, "\nImage %d will be freed by TbDone().", h);
          MsgSend(2, text);
        }
        msg_release_all();
        opts_undo();
        set_persistent_options(nullptr);
        FreeAllImages();
        preload_slots_release();
        option_store_clear();
        tiff_chain_forget_all();
        // Pages appended during the session reach the disk before it ends.
        flex_sync_appended_files();
        return 0;
      });
}

int16_t TbError(void) { return static_cast<int16_t>(last_error() & 0xFFFF); }

int16_t TbDebug(int16_t mode) {
  return unframed([mode] {
    if (mode == 3) {
      msg_console("%ld BYTES CURRENTLY ALLOCATED BY TABULON", mem_total(0, 0));
    } else if (mode == 4) {
      mem_verify_all();
    } else {
      set_trace_level(mode);
      if (mode != 0) msg_level3("DEBUG TO %d, LINK DATE:%s\n", mode, kLinkDate);
    }
    return 0;
  });
}

}  // extern "C"
