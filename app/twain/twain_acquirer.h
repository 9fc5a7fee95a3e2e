// The program's path to a scanner: loads the data source manager
// (libqztwain.so) at run time, walks TWAIN's states up and down one step at
// a time, selects and opens a source, negotiates the few capabilities the
// program needs, enables the source with or without its own dialog, routes
// window messages to it while it is enabled and takes native transfers,
// handing each page out as a global memory bitmap or a BMP file. Every
// failing step leaves an error text and code.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/twain/twain.h"
#include "platform/ui/services.h"
#include "platform/ui/window.h"

namespace qz::app {

// FIX32 and unit conversions.
TW_FIX32 twain_fix32_from_float(double value);
int twain_fix32_to_int(const TW_FIX32& value);
double twain_convert_units(double value, int from_unit, int to_unit, double resolution);

// Writes a packed bitmap (40-byte header, colours, bits) as a BMP file of
// its own: the image bytes are bounded by the block. `padded_rows` takes the
// header-less size from padded rows; else the filter's unpadded formula.
// False when the block is too small for its header or the file cannot be
// written (then no file is left behind).
bool write_bmp_file(const std::string& path, const std::uint8_t* block, size_t block_size);

// Loads the manager's library and finds its entry (replaceable in tests).
struct TwainLoader {
  // Returns the entry and an opaque library handle, or a null entry.
  std::function<DSMENTRYPROC(const std::string& path, void** library)> load;
  std::function<void(void* library)> unload;
};
TwainLoader dlopen_loader();

class CTwainAcquirer {
 public:
  using Callback = int (*)(void* arg);

  // `library_dir` empty: $QZ_TWAIN_DIR, else the program's library
  // directory (the "lib" folder beside its "bin").
  explicit CTwainAcquirer(std::string library_dir = "", TwainLoader loader = dlopen_loader());
  ~CTwainAcquirer();
  CTwainAcquirer(const CTwainAcquirer&) = delete;
  CTwainAcquirer& operator=(const CTwainAcquirer&) = delete;

  void SetTransferReadyCallback(Callback fn, void* arg) {
    xfer_ready_ = fn;
    xfer_ready_arg_ = arg;
  }
  void SetCloseRequestCallback(Callback fn, void* arg) {
    close_request_ = fn;
    close_request_arg_ = arg;
  }
  // The callbacks in place, so that a run setting its own can put them back.
  Callback transfer_ready_callback(void** arg) const {
    *arg = xfer_ready_arg_;
    return xfer_ready_;
  }
  Callback close_request_callback(void** arg) const {
    *arg = close_request_arg_;
    return close_request_;
  }

  // The enumerated sources (owned here) and the default's index (-1 none).
  const std::vector<TW_IDENTITY>& ListSources(ui::HWND window, int* default_index);
  void SetSourceIdentity(const TW_IDENTITY& identity);
  bool OpenNamedSource(const TW_IDENTITY& identity);
  bool SelectSource(ui::HWND window);
  bool OpenSource(ui::HWND window) { return MoveTo(3, window); }
  bool Enable(ui::HWND window) { return MoveTo(4, window); }
  bool EnableWithInterface(ui::HWND window);
  bool EnableWithoutInterface(ui::HWND window);
  bool CloseSource(ui::HWND window) { return MoveTo(2, window); }
  bool Unload(ui::HWND window) { return MoveTo(0, window); }

  bool GetCapability(std::uint8_t* capability) { return SourceCall(DG_CONTROL, DAT_CAPABILITY, MSG_GET, capability) == TWRC_SUCCESS; }
  bool SetCapability(std::uint8_t* capability) { return SourceCall(DG_CONTROL, DAT_CAPABILITY, MSG_SET, capability) == TWRC_SUCCESS; }
  // A one-value capability (the container made and freed here).
  bool SetOneValue(TW_UINT16 cap, TW_UINT16 type, TW_UINT32 value);
  bool SetNativeTransfer();
  bool SetOnePage();
  bool SetPageCount(int n);
  bool SetLayout(const TW_IMAGELAYOUT& layout);
  TW_IMAGELAYOUT CopyLastLayout() const { return last_layout_; }
  const TW_IMAGEINFO& last_image_info() const { return last_info_; }

  // Offers a window message to the enabled source; true when it was the
  // source's (then it is not dispatched further).
  bool ProcessEvent(const ui::MSG& msg);
  bool PendingCount(TW_PENDINGXFERS* pending);
  bool ResetPending();
  // Native transfer: 1 done, 0 failed, -3 cancelled. With `memory` the
  // bitmap handle goes to `*handle` (the caller frees it).
  int TransferToFile(const std::string& path) { return NativeTransfer(path, false, nullptr); }
  int TransferToMemory(ui::HGLOBAL* handle) { return NativeTransfer("", true, handle); }
  bool ShutDown();

  int state() const { return state_; }
  const std::string& error_text() const { return error_text_; }
  int error_code() const { return error_code_; }
  TW_UINT16 last_return_code() const { return last_rc_; }
  const TW_IDENTITY& source_identity() const { return source_; }
  std::string library_path() const;

  // Moves to state `n` one step at a time.
  bool MoveTo(int n, ui::HWND window);
  // The two call forms: to the manager and to the open source.
  bool ManagerCall(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* data);
  TW_UINT16 SourceCall(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* data);

 private:
  bool StepUp(int from, ui::HWND window);
  bool StepDown(int from, ui::HWND window);
  bool EnableSource(ui::HWND window, bool show_ui, bool set_native);
  bool EndTransfer(TW_PENDINGXFERS* pending);
  int NativeTransfer(const std::string& path, bool memory, ui::HGLOBAL* handle);
  void SetError(int code, const std::string& text);
  void TakeCondition();

  DSMENTRYPROC entry_ = nullptr;
  void* library_ = nullptr;
  TW_IDENTITY source_;
  int state_ = 0;
  TW_IDENTITY app_;
  TW_UINT16 last_rc_ = 0;
  TW_USERINTERFACE ui_;
  std::string error_text_ = "No error.";
  int error_code_ = 0;
  TW_IMAGELAYOUT last_layout_;
  TW_IMAGEINFO last_info_;
  std::vector<TW_IDENTITY> sources_;
  Callback xfer_ready_ = nullptr;
  void* xfer_ready_arg_ = nullptr;
  Callback close_request_ = nullptr;
  void* close_request_arg_ = nullptr;
  std::string library_dir_;
  TwainLoader loader_;
};

// The condition code's error code and standard name ("Unknown Condition
// Code" and 19 for others).
int twain_condition_error(TW_UINT16 condition, std::string* name);

}  // namespace qz::app
