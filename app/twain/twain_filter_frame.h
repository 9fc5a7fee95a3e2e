// The frame's side of the TWAIN filter: a filter data source in another
// process starts the program with its window handle and a hand-over BMP
// file, sends data and action requests as registered messages over the
// window endpoints of platform/ipc, and exchanges data through the shared
// memory "Clarvex TWAIN Filter". The frame owns the TWAIN acquirer, scans
// for the filter and offers each processed page back.
//
// The program's main frame derives from this class and overrides the last
// four operations (acquire from file, page in memory, page in scan file,
// close); it also wires the commands, the start and close of filter mode,
// and the scanner list over the operations below.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/twain/image_file_page.h"
#include "app/twain/twain_acquirer.h"
#include "platform/ipc/ipc.h"
#include "platform/ui/command.h"
#include "platform/ui/dialog.h"

namespace qz::app {

// The six registered messages.
constexpr const char* kFilterGet = "Ostrahaven TWAIN filter data GET";
constexpr const char* kFilterGetCurrent = "Ostrahaven TWAIN filter data GETCURRENT";
constexpr const char* kFilterGetDefault = "Ostrahaven TWAIN filter data GETDEFAULT";
constexpr const char* kFilterReset = "Ostrahaven TWAIN filter data RESET";
constexpr const char* kFilterSet = "Ostrahaven TWAIN filter data SET";
constexpr const char* kFilterAction = "Ostrahaven TWAIN filter action request";
constexpr ui::LRESULT kFilterHandled = 0x12345;

// Actions and replies on the action message.
constexpr std::uint32_t kActionHello = 32769;
constexpr std::uint32_t kActionPageReady = 257;
constexpr std::uint32_t kActionClose = 258;
constexpr std::uint32_t kActionReadSettings = 32770;
constexpr std::uint32_t kActionNextPage = 32771;
constexpr std::uint32_t kActionEmulateFeeder = 32772;
constexpr std::uint32_t kActionStart = 32773;
constexpr std::uint32_t kActionHelloAgain = 32774;
constexpr std::uint32_t kActionResetPending = 32775;
constexpr std::uint32_t kActionShutDown = 32776;

constexpr size_t kSettingsBlockSize = 468;

// The filter's own source, left out of the source choice, and the choice
// that takes pages from files instead of a scanner.
constexpr const char* kFilterSourceName = "Clarvex TWAIN Filter";
constexpr const char* kAcquireFromFileName = "Acquire from file";

class CTWAINFilterFrame : public ui::FrameWnd, public ScannerListHost {
 public:
  explicit CTWAINFilterFrame(std::string twain_dir = "", TwainLoader loader = dlopen_loader(),
                             ipc::Getenv env = ipc::process_env());
  ~CTWAINFilterFrame() override;

  // ---- Operations the filter and the main frame use, in slot order ----
  virtual void GetPendingCount(TW_PENDINGXFERS* pending);
  virtual void NextPage();
  virtual bool AcquireFromScanner();
  virtual bool AcquireFromFile() { return false; }
  virtual void PageInMemory(ui::HGLOBAL bitmap);
  virtual void PageInScanFile();
  virtual void Close();

  // ---- The main frame's hooks ----
  // Makes this window reachable (its endpoint), after Create.
  bool OpenEndpoint();
  // Turns what arrived at the endpoint into window messages: posted ones
  // are queued, sent ones handled at once and answered. Waits up to
  // `timeout_ms` for the first. Returns how many were taken.
  int PumpFilterMessages(int timeout_ms);
  // Takes the filter's window (HWND=) and says hello.
  void SetFilterWindow(ui::HWND filter);
  bool PostToFilter(std::uint32_t action, std::uint64_t lparam);
  void StopScanning();
  void ReleaseHold();
  void OfferPage();
  void SetScanFile(const std::string& path) { scan_file_ = path; }
  void SetHandoverFile(const std::string& path) { handover_file_ = path; }
  void SetMemoryTransfer(bool on) { memory_transfer_ = on; }
  void SetEmulateFeeder(bool on) { emulate_feeder_ = on; }
  void SetAcquireFromFile(bool on) { acquire_from_file_ = on; }
  // The shared memory's name (tests use one of their own).
  void SetMemoryName(const std::string& name) { memory_name_ = name; }
  // The installed sources' product names and the default's index.
  std::vector<std::string> ListSources(int* default_index);
  // Makes the named source the current one; with `open`, opens it.
  bool ChooseSource(const std::string& product_name, bool open);
  // The scanner list of the single-image page: the names of the last
  // enumeration and the index of the last one chosen.
  bool FillScannerList(std::vector<std::string>* names, int* selected) override;
  void ChooseScanner(int index) override;
  bool SelectSourceWithDialog() { return acquirer_.SelectSource(handle()); }
  bool CloseSource() { return acquirer_.CloseSource(handle()); }
  bool OpenSourceWithInterface() { return acquirer_.EnableWithInterface(handle()); }

  bool PreTranslateMessage(ui::MSG& msg) override;
  ui::LRESULT WindowProc(std::uint32_t msg, ui::WPARAM wp, ui::LPARAM lp) override;

  CTwainAcquirer& acquirer() { return acquirer_; }
  int offer_state() const { return offer_state_; }
  bool filter_active() const { return filter_active_; }
  bool close_requested() const { return close_requested_; }
  bool transferring() const { return transferring_; }
  bool hold() const { return hold_; }
  bool emulate_feeder() const { return emulate_feeder_; }
  ui::HWND filter_window() const { return filter_window_; }
  const std::string& block_text() const { return block_text_; }
  int top() const { return top_; }
  int left() const { return left_; }
  int right() const { return right_; }
  int bottom() const { return bottom_; }
  int unit() const { return unit_; }
  int x_resolution() const { return x_res_; }
  int y_resolution() const { return y_res_; }

 protected:
  bool transferring_ = false;
  bool close_requested_ = false;
  bool memory_transfer_ = false;
  std::int16_t x_res_ = 0, y_res_ = 0;
  std::int32_t top_ = 0, left_ = 0, right_ = 0, bottom_ = 0;
  std::int16_t unit_ = 0;
  bool shut_down_on_close_ = false;
  bool page_offered_ = false;
  bool hold_ = true;
  bool filter_menu_mode_ = false;
  bool acquire_from_file_ = false;
  bool filter_active_ = false;
  std::string scan_file_;
  std::string handover_file_;
  std::string block_text_;
  CTwainAcquirer acquirer_;
  ui::HWND filter_window_ = 0;
  int offer_state_ = 4;
  int page_count_ = 1;
  bool emulate_feeder_ = false;
  bool keep_source_open_ = true;

 private:
  static int OnTransferReady(void* self);
  static int OnCloseRequest(void* self);
  int TransferReady();
  // After a transfer, on every way out: a close the filter asked for.
  bool HonourCloseRequest();
  void DataRequest(std::uint16_t msg_code, std::uint16_t dat);
  void ActionRequest(std::uint32_t action, std::uint64_t lparam);
  void ReadSettingsBlock();
  void AnswerImageInfo();
  void AnswerImageLayout();
  bool ReadHandoverHeaders(std::uint8_t headers[54]);

  ipc::Getenv env_;
  std::vector<std::string> scanner_names_;
  int scanner_index_ = -1;
  ipc::Endpoint endpoint_;
  std::string memory_name_ = ipc::kFilterMemoryName;
  std::uint32_t msg_get_, msg_get_current_, msg_get_default_, msg_reset_, msg_set_, msg_action_;
};

// "TWAIN Filter settings": the source (every installed one but the filter
// itself, and "Acquire from file"), emulate feeder, auto accept, auto
// process; "Scanner Setup" opens the source with its own dialog.
class CTwainFilterSettingsDialog : public ui::Dialog {
 public:
  static constexpr int kTemplate = 766, kSource = 839, kEmulate = 930, kAutoAccept = 842, kAutoProcess = 845,
                       kScannerSetup = 189;
  CTwainFilterSettingsDialog(CTWAINFilterFrame& frame, ui::HWND owner);
  std::string source;  // the chosen product name (OK)
  int emulate_feeder = 0, auto_accept = 0, auto_process = 0;

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(ui::DataExchange& dx) override;
  void OnOK() override;
  ui::LRESULT OnCommand(unsigned id, unsigned code) override;

 private:
  CTWAINFilterFrame& frame_;
  std::vector<std::string> names_;
  int selected_ = -1;
};

}  // namespace qz::app
