// File and memory input/output exports: TbLoadImage, SaveImage, ReadImage,
// WriteImage, PreLoadImage, PreFlexImage and the caller-hook registrations.

#include "lib/image/model/rotate.h"
#include "lib/forms/repository/store_values.h"
#include "lib/frame/call_table.h"
#include "lib/frame/control_store.h"
#include "lib/frame/dash_args.h"
#include "lib/image/io/image_table.h"
#include "lib/base/memory.h"
#include "lib/base/messages.h"
#include "lib/base/options.h"
#include "lib/frame/session.h"
#include "lib/frame/trace.h"
#include "lib/frame/working_image.h"
#include "lib/image/io/file_format.h"
#include "lib/image/io/file_held_header.h"
#include "lib/image/io/flex_io.h"
#include "lib/image/model/line_cursor.h"
#include "lib/image/io/memory_transfer.h"
#include "lib/image/io/reader.h"
#include "lib/image/io/save_image.h"
#include "lib/image/io/tiff_directory.h"
#include "qz40m32.h"

namespace qz {
namespace {

// A read or write started from a hook or callback of a running one: the
// file layer serves one at a time (FileLayerUse). -1 with the call's code.
int refuse_nested(int code) {
  set_last_error(code);
  msg_level5("\nA FILE OR IMAGE TRANSFER IS RUNNING: ANOTHER CAN NOT START INSIDE IT");
  return -1;
}

// Frees the dash-word copies on every way out.
struct DashScope {
  DashArgs args;
  ~DashScope() { free_dash_args(&args); }
};

// Puts the image just read (the working image) behind a new handle with the
// format words of the read; -1 when no slot is free.
int image_from_reader() {
  int handle = alloc_image_slot();
  if (handle < 0) {
    drop_kept_header(working_state());
    return -1;
  }
  const FormatState& fs = format_state();
  working_state().x_resolution = static_cast<uint16_t>(fs.x_resolution);
  working_state().y_resolution = static_cast<uint16_t>(fs.y_resolution);
  if (working_to_image(handle) != 0) {
    free_image(handle);
    return -1;
  }
  ImageRecord* record = image_slot(handle);
  get_file_format(&record->file_type, &record->file_flags);
  line_cursor_rewind_all(record->bitmap);
  return handle;
}

// Ends a read: undoes the call options and returns to the keep id; a failed
// read is error QZ_ERR_UNREADABLE.
int finish_read(int r) {
  undo_call_options();
  mem_set_id(kKeepId);
  if (r != 0) {
    set_last_error(QZ_ERR_UNREADABLE);
    return -1;
  }
  return 0;
}

// Ends a write of a checked-out image: undoes the call options, returns to
// the keep id and checks the image back in; a failed write is error QZ_ERR_WRITE_FAILED.
int finish_write(WorkingImageCheckout& checkout, int r) {
  undo_call_options();
  mem_set_id(kKeepId);
  if (checkout.check_in() != 0) return -1;
  if (r != 0) {
    set_last_error(QZ_ERR_WRITE_FAILED);
    return -1;
  }
  return 0;
}

int load_image(const char* name, const char* options) {
  if (!name || !*name) {
    set_last_error(QZ_ERR_UNREADABLE);
    msg_level5("FILE NAMES REQUIRED");
    return -1;
  }
  if (is_store_name(name)) {
    // An image value inside a forms store; the call options do not apply.
    std::string store_file, key;
    if (!split_store_name(name, store_file, key)) return -1;
    return forms_load_image(store_file.c_str(), key.c_str());
  }
  FileLayerUse use;
  if (!use.ok()) return refuse_nested(QZ_ERR_UNREADABLE);
  DashScope dash;
  if (build_dash_args(&dash.args, name, nullptr, options) != 0) return -1;
  mem_set_id(kWorkId);
  reset_working_pointers();
  if (options) apply_call_options(options);
  flex_set_mode();
  // A read that fails by a jump out of the reader leaves this code; a
  // successful load puts back the word the caller had.
  const int32_t caller_error = last_error();
  set_last_error(QZ_ERR_UNREADABLE);
  int r = read_image_file(working_page(), dash.args.argc, dash.args.argv);
  if (r == 0) {
    // The stored image is turned upright: the flip first, then the
    // inverse of the turns.
    const FormatState& fs = format_state();
    if (fs.mirror) rotate_image(current_image, "U");
    static const char* const inverse[4] = {"", "3", "2", "1"};
    if (fs.turns & 3) rotate_image(current_image, inverse[fs.turns & 3]);
    line_cursor_rewind_all(current_image);
  }
  undo_call_options();
  mem_set_id(kKeepId);
  if (r != 0) {
    if (last_error() == 0) set_last_error(QZ_ERR_UNREADABLE);
    return -1;
  }
  int handle = image_from_reader();
  if (handle < 0) return -1;
  ImageRecord* record = image_slot(handle);
  record->more_pages = static_cast<uint16_t>(reader_more_pages());
  set_last_error(caller_error);
  return handle;
}

int save_image(int handle, const char* name, const char* options) {
  if (check_handle(handle, call::SaveImage) != 0) return -1;
  if (!name || !*name) {
    set_last_error(QZ_ERR_WRITE_FAILED);
    msg_level5("FILE NAMES REQUIRED");
    return -1;
  }
  if (is_store_name(name)) {
    std::string store_file, key;
    if (!split_store_name(name, store_file, key)) return -1;
    return forms_save_image(store_file.c_str(), key.c_str(), handle);
  }
  FileLayerUse use;
  if (!use.ok()) return refuse_nested(QZ_ERR_WRITE_FAILED);
  ImageRecord* record = image_slot(handle);
  set_file_format(record->file_type, record->file_flags);
  WorkingImageCheckout checkout(handle, 1);
  if (!checkout.ok()) return -1;
  FormatState& fs = format_state();
  fs.x_resolution = working_state().x_resolution;
  fs.y_resolution = working_state().y_resolution;
  DashScope dash;
  if (build_dash_args(&dash.args, nullptr, name, options) != 0) return -1;
  mem_set_id(kWorkId);
  if (options) apply_call_options(options);
  flex_set_mode();
  int r;
  {
    WorkingCopy copy(working_page());
    r = save_image_file(working_page(), dash.args.argc, dash.args.argv);
  }
  return finish_write(checkout, r);
}

int read_image(QzReadDescriptor* d) {
  if (!d) {
    set_last_error(QZ_ERR_BAD_ARGUMENT);
    return -1;
  }
  FileLayerUse use;
  if (!use.ok()) return refuse_nested(QZ_ERR_UNREADABLE);
  mem_set_id(kWorkId);
  reset_working_pointers();
  // As for a file: the code of a failed read, taken back after success.
  const int32_t caller_error = last_error();
  set_last_error(QZ_ERR_UNREADABLE);
  int r = memory_read(working_page(), d);
  if (r == 0) line_cursor_rewind_all(current_image);
  if (finish_read(r) != 0) return -1;
  const int handle = image_from_reader();
  if (handle >= 0) set_last_error(caller_error);
  return handle;
}

int write_image(int handle, void* d) {
  if (check_handle(handle, call::WriteImage) != 0) return -1;
  if (!d) {
    set_last_error(QZ_ERR_BAD_ARGUMENT);
    return -1;
  }
  FileLayerUse use;
  if (!use.ok()) return refuse_nested(QZ_ERR_WRITE_FAILED);
  WorkingImageCheckout checkout(handle, 1);
  if (!checkout.ok()) return -1;
  mem_set_id(kWorkId);
  int r;
  {
    WorkingCopy copy(working_page());
    r = memory_write(working_page(), d);
  }
  return finish_write(checkout, r);
}

int preload_image(const int16_t* header, int rows) {
  FileLayerUse use;
  if (!use.ok()) return refuse_nested(QZ_ERR_UNREADABLE);
  mem_set_id(kWorkId);
  reset_working_pointers();
  int r = preload_rows(working_page(), header, rows);
  if (finish_read(r) != 0) return -1;
  line_cursor_rewind_all(current_image);
  return image_from_reader();
}

template <class Hook>
int16_t register_hook(Hook& slot, Hook hook) {
  slot = hook;
  if (!hook) {
    set_last_error(QZ_ERR_BAD_ARGUMENT);
    return -1;
  }
  return 0;
}

}  // namespace
}  // namespace qz

using namespace qz;

extern "C" {

int16_t TbLoadImage(const char* file_name, const char* options) {
  return framed(
      call::TbLoadImage,
      [&] {
        trace_string(file_name);
        trace_string(options);
      },
      [&] { return load_image(file_name, options); });
}

int16_t SaveImage(int16_t handle, const char* file_name, const char* options) {
  return framed(
      call::SaveImage,
      [&] {
        trace_int(handle);
        trace_string(file_name);
        trace_string(options);
      },
      [&] { return save_image(handle, file_name, options); });
}

int16_t ReadImage(QzReadDescriptor* descriptor) {
  return framed(
      call::ReadImage, [&] { trace_pointer(descriptor); }, [&] { return read_image(descriptor); });
}

int16_t WriteImage(int16_t handle, void* descriptor) {
  return framed(
      call::WriteImage,
      [&] {
        trace_int(handle);
        trace_pointer(descriptor);
      },
      [&] { return write_image(handle, descriptor); });
}

int16_t PreLoadImage(const int16_t* header, int16_t rows) {
  return framed(
      call::PreLoadImage,
      [&] {
        trace_pointer(header);
        trace_int(rows);
      },
      [&] { return preload_image(header, rows); });
}

int16_t PreFlexImage(const void* bytes, int32_t count) {
  return framed(
      call::PreFlexImage,
      [&] {
        trace_pointer(bytes);
        trace_int(count);
      },
      [&] {
        if (!bytes || count < 1) {
          set_last_error(QZ_ERR_UNREADABLE);
          return -1;
        }
        preflex_append(bytes, count);
        return 0;
      });
}

int16_t FlexOpenInit(QzFlexOpen hook) { return register_hook(flex_open, hook); }
int16_t FlexCloseInit(QzFlexClose hook) { return register_hook(flex_close, hook); }
int16_t FlexReadInit(QzFlexRead hook) { return register_hook(flex_read, hook); }
int16_t FlexWriteInit(QzFlexWrite hook) { return register_hook(flex_write, hook); }
int16_t FlexLseekInit(QzFlexLseek hook) { return register_hook(flex_lseek, hook); }

}  // extern "C"
