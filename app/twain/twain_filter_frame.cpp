/*
 * Scans pages for a filter data source in another process, leaves them in the hand-over file and
 * answers questions about them through shared memory. Requests reach the endpoint,
 * PumpFilterMessages turns them into window messages, and WindowProc passes them to DataRequest or
 * ActionRequest. In the other direction the acquirer calls TransferReady, which hands the page on,
 * and OfferPage tells the filter. page_offered_ and offer_state_ hold back the next page until
 * NextPage; transferring_ and close_requested_ hold back a close until a running transfer ends.
 * Nothing can be posted before SetFilterWindow has given the filter's window.
 */
#include "app/twain/twain_filter_frame.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/ui/dialog_service.h"

namespace qz::app {

using twain::get16;
using twain::get32;
using twain::put32;

CTWAINFilterFrame::CTWAINFilterFrame(std::string twain_dir, TwainLoader loader, ipc::Getenv env)
    : acquirer_(std::move(twain_dir), std::move(loader)), env_(std::move(env)) {
  msg_get_ = ui::RegisterWindowMessage(kFilterGet);
  msg_get_current_ = ui::RegisterWindowMessage(kFilterGetCurrent);
  msg_get_default_ = ui::RegisterWindowMessage(kFilterGetDefault);
  msg_reset_ = ui::RegisterWindowMessage(kFilterReset);
  msg_set_ = ui::RegisterWindowMessage(kFilterSet);
  msg_action_ = ui::RegisterWindowMessage(kFilterAction);
  // The acquirer keeps a bare pointer to this frame for both callbacks, so the two must live
  // together; the acquirer is a member, which ensures that.
  acquirer_.SetTransferReadyCallback(&CTWAINFilterFrame::OnTransferReady, this);
  acquirer_.SetCloseRequestCallback(&CTWAINFilterFrame::OnCloseRequest, this);
}

CTWAINFilterFrame::~CTWAINFilterFrame() {
  // Walks the acquirer down to state 0 while the frame's members, which its callbacks use, still
  // exist.
  acquirer_.Unload(handle());
  endpoint_.Close();
}

// ---- Endpoint and messages ----

bool CTWAINFilterFrame::OpenEndpoint() { return handle() && endpoint_.Open(handle(), env_); }

int CTWAINFilterFrame::PumpFilterMessages(int timeout_ms) {
  int taken = 0;
  ipc::Message m;
  // Only the wait for the first message may block. Once one is taken the timeout is 0, so the loop
  // drains what is queued and returns.
  while (endpoint_.Receive(&m, taken ? 0 : timeout_ms)) {
    if (m.target != handle()) continue;
    // A message without a number comes by name and gets the number this process has registered for
    // that name, which is the one WindowProc compares with.
    std::uint32_t id = m.message ? m.message : ui::RegisterWindowMessage(m.name);
    ++taken;
    // Sender 0 means nobody waits for a result, so the message is queued. Otherwise it is handled
    // right here and its result goes back as the reply.
    if (m.sender == 0) {
      ui::PostMessage(handle(), id, static_cast<ui::WPARAM>(m.wparam), static_cast<ui::LPARAM>(m.lparam));
    } else {
      ui::LRESULT r = ui::SendMessage(handle(), id, static_cast<ui::WPARAM>(m.wparam), static_cast<ui::LPARAM>(m.lparam));
      endpoint_.Reply(m, static_cast<std::uint64_t>(r));
    }
  }
  return taken;
}

bool CTWAINFilterFrame::PostToFilter(std::uint32_t action, std::uint64_t lparam) {
  if (!filter_window_) return false;
  ipc::Message m;
  m.target = filter_window_;
  // The action goes out under its registered name, with the action code in wparam and its argument
  // in lparam.
  m.name = kFilterAction;
  m.wparam = action;
  m.lparam = lparam;
  return endpoint_.Post(m);
}

void CTWAINFilterFrame::SetFilterWindow(ui::HWND filter) {
  filter_window_ = filter;
  // The hello carries this frame's window handle, which tells the filter where to send its
  // requests.
  PostToFilter(kActionHello, handle());
}

bool CTWAINFilterFrame::PreTranslateMessage(ui::MSG& msg) {
  // While a close the filter asked for waits on a transfer, nothing else
  // runs.
  if (close_requested_) return true;
  return acquirer_.ProcessEvent(msg);
}

ui::LRESULT CTWAINFilterFrame::WindowProc(std::uint32_t msg, ui::WPARAM wp, ui::LPARAM lp) {
  struct DataMessage {
    std::uint32_t id;
    std::uint16_t code;
  } data[] = {{msg_get_, MSG_GET},
              {msg_get_current_, MSG_GETCURRENT},
              {msg_get_default_, MSG_GETDEFAULT},
              {msg_reset_, MSG_RESET},
              {msg_set_, MSG_SET}};
  // The five data messages differ only in the TWAIN message code they stand for; wparam names the
  // kind of data. Their result is the fixed kFilterHandled, since the data itself travels in
  // shared memory.
  for (const DataMessage& d : data) {
    if (msg == d.id) {
      DataRequest(d.code, static_cast<std::uint16_t>(wp));
      return kFilterHandled;
    }
  }
  if (msg == msg_action_) {
    ActionRequest(static_cast<std::uint32_t>(wp), static_cast<std::uint64_t>(lp));
    return kFilterHandled;
  }
  if (msg == ui::WM_CLOSE) {
    // While the filter is being served, WM_CLOSE is passed to it as a notice and the window stays
    // open. The frame closes when kActionClose comes back as an action request.
    if (filter_active_) {
      PostToFilter(kActionClose, 0);
      return 0;
    }
    Close();
    return 0;
  }
  return ui::FrameWnd::WindowProc(msg, wp, lp);
}

// Calls the base class's handler by its qualified name. Sending WM_CLOSE through this class's own
// WindowProc would lead back to Close() and recurse without end.
void CTWAINFilterFrame::Close() { ui::FrameWnd::WindowProc(ui::WM_CLOSE, 0, 0); }

// ---- Actions ----

void CTWAINFilterFrame::ActionRequest(std::uint32_t action, std::uint64_t lparam) {
  switch (action) {
    case kActionClose:
      // A transfer still on the stack uses the source and this frame, so the close is noted here
      // and carried out by HonourCloseRequest when the transfer returns.
      if (transferring_) close_requested_ = true;
      else Close();
      break;
    case kActionReadSettings: ReadSettingsBlock(); break;
    case kActionNextPage: NextPage(); break;
    case kActionEmulateFeeder: emulate_feeder_ = lparam != 0; break;
    case kActionStart:
      // A repeated start is ignored, so a second scan is not begun over the first. While hold_ is
      // set the start is just remembered in filter_active_, and ReleaseHold begins the scan.
      if (filter_active_) break;
      filter_active_ = true;
      if (!hold_) {
        if (acquire_from_file_) AcquireFromFile();
        else AcquireFromScanner();
      }
      break;
    case kActionHelloAgain: PostToFilter(kActionHello, handle()); break;
    case kActionResetPending: acquirer_.ResetPending(); break;
    case kActionShutDown: acquirer_.ShutDown(); break;
    default: break;
  }
}

void CTWAINFilterFrame::ReadSettingsBlock() {
  ipc::SharedMemory shm;
  // If the block cannot be mapped, the settings read earlier stay in force.
  if (!shm.Map(memory_name_, kSettingsBlockSize)) return;
  const std::uint8_t* b = shm.data();
  // The text field takes bytes 0 to 31 and may fill them without a terminator, hence the bounded
  // length. The rectangle follows in the order top, left, right, bottom.
  block_text_.assign(reinterpret_cast<const char*>(b), strnlen(reinterpret_cast<const char*>(b), 32));
  top_ = static_cast<std::int32_t>(get32(b + 32));
  left_ = static_cast<std::int32_t>(get32(b + 36));
  right_ = static_cast<std::int32_t>(get32(b + 40));
  bottom_ = static_cast<std::int32_t>(get32(b + 44));
  unit_ = static_cast<std::int16_t>(get16(b + 48));
  x_res_ = static_cast<std::int16_t>(get16(b + 50));
  y_res_ = static_cast<std::int16_t>(get16(b + 52));
}

// During a transfer both flags are set, which makes HonourCloseRequest shut the acquirer down
// instead of closing the window.
void CTWAINFilterFrame::StopScanning() {
  if (transferring_) {
    close_requested_ = true;
    shut_down_on_close_ = true;
  } else {
    acquirer_.ShutDown();
  }
}

void CTWAINFilterFrame::ReleaseHold() {
  // Must be cleared before acquiring: AcquireFromScanner reads hold_ to decide whether the source
  // shows its own dialog. If the filter has not started yet, its later kActionStart scans at once.
  hold_ = false;
  if (filter_active_) {
    if (acquire_from_file_) AcquireFromFile();
    else AcquireFromScanner();
  }
}

void CTWAINFilterFrame::OfferPage() {
  // State 5 means the filter already knows of a page, so no second kActionPageReady is posted.
  // NextPage sets the state back to 4 when no transfers are pending.
  if (offer_state_ == 5) {
    page_offered_ = true;
    return;
  }
  offer_state_ = 5;
  page_offered_ = true;
  PostToFilter(kActionPageReady, 0);
}

// ---- Sources ----

std::vector<std::string> CTWAINFilterFrame::ListSources(int* default_index) {
  std::vector<std::string> names;
  for (const TW_IDENTITY& id : acquirer_.ListSources(handle(), default_index))
    names.push_back(twain::str32(id.ProductName));
  return names;
}

bool CTWAINFilterFrame::ChooseSource(const std::string& product_name, bool open) {
  int def;
  for (const TW_IDENTITY& id : acquirer_.ListSources(handle(), &def)) {
    if (twain::str32(id.ProductName) != product_name) continue;
    // A copy, because the list belongs to the acquirer, whose state the calls below change.
    TW_IDENTITY chosen = id;
    if (!open) {
      acquirer_.SetSourceIdentity(chosen);
      return true;
    }
    // Going to state 2 first closes a source that is still open before the chosen one is opened.
    return acquirer_.MoveTo(2, handle()) && acquirer_.OpenNamedSource(chosen);
  }
  return false;
}

bool CTWAINFilterFrame::FillScannerList(std::vector<std::string>* names, int* selected) {
  int def = -1;
  scanner_names_ = ListSources(&def);
  // The earlier choice is kept by position while it still fits the new list; otherwise the default
  // is taken, which is -1 when there is none.
  if (scanner_index_ < 0 || scanner_index_ >= static_cast<int>(scanner_names_.size())) scanner_index_ = def;
  *names = scanner_names_;
  *selected = scanner_index_;
  return !scanner_names_.empty();
}

void CTWAINFilterFrame::ChooseScanner(int index) {
  if (index < 0 || index >= static_cast<int>(scanner_names_.size())) return;
  scanner_index_ = index;
  // The index refers to the names of the last FillScannerList; the source is then looked up by
  // name in a fresh enumeration.
  ChooseSource(scanner_names_[static_cast<size_t>(index)], true);
}

// ---- Pages ----

void CTWAINFilterFrame::GetPendingCount(TW_PENDINGXFERS* pending) {
  *pending = TW_PENDINGXFERS{};
  // Pages from files have no source to ask, so the freshly initialised structure is the answer.
  if (!acquire_from_file_) acquirer_.PendingCount(pending);
}

void CTWAINFilterFrame::NextPage() {
  // Cleared first, because TransferReady refuses to fetch a page while one is on offer.
  page_offered_ = false;
  if (offer_state_ != 5) return;
  TW_PENDINGXFERS px;
  GetPendingCount(&px);
  if (px.Count == 0) {
    offer_state_ = 4;
    return;
  }
  // Offering a page sets page_offered_ again, so the following TransferReady returns 0 and ends
  // the loop. A failed or cancelled transfer ends it too.
  while (acquirer_.state() == 5 && TransferReady()) {
  }
}

// Takes ownership of the bitmap and frees it whether or not it could be written.
void CTWAINFilterFrame::PageInMemory(ui::HGLOBAL bitmap) {
  auto* p = static_cast<std::uint8_t*>(ui::GlobalLock(bitmap));
  // The writer bounds the image by the block and sizes a header without an
  // image size from padded rows, so no bottom row is lost.
  if (p) write_bmp_file(handover_file_, p, ui::GlobalSize(bitmap));
  ui::GlobalUnlock(bitmap);
  ui::GlobalFree(bitmap);
}

void CTWAINFilterFrame::PageInScanFile() {
  // Renaming moves the finished page into place in one step, and works only within one file
  // system. On failure no page is offered.
  if (std::rename(scan_file_.c_str(), handover_file_.c_str()) != 0) return;
  OfferPage();
}

bool CTWAINFilterFrame::AcquireFromScanner() {
  if (acquire_from_file_) return AcquireFromFile();
  if (!acquirer_.OpenSource(handle())) {
    ui::dialog_service().MessageBox("Cannot open the data source.", ui::dialog_service().app_title, ui::MB_OK);
    acquirer_.CloseSource(handle());
    return false;
  }
  if (emulate_feeder_) acquirer_.SetPageCount(page_count_);
  else acquirer_.SetOnePage();
  // The rectangle is divided by these below, so a missing resolution becomes 300. The value stays
  // in the member and serves later answers as well.
  if (x_res_ == 0) x_res_ = 300;
  if (y_res_ == 0) y_res_ = 300;
  // A rectangle of four zeros means none was set, and the source keeps its own layout. Otherwise
  // pixels become inches: right_ 2550 at 300 gives 8.5.
  if (top_ || left_ || right_ || bottom_) {
    TW_IMAGELAYOUT layout;
    layout.Frame.Left = twain_fix32_from_float(static_cast<double>(left_) / x_res_);
    layout.Frame.Top = twain_fix32_from_float(static_cast<double>(top_) / y_res_);
    layout.Frame.Right = twain_fix32_from_float(static_cast<double>(right_) / x_res_);
    layout.Frame.Bottom = twain_fix32_from_float(static_cast<double>(bottom_) / y_res_);
    acquirer_.SetLayout(layout);
  }
  // With hold_ set the source shows its own dialog; once it is released, scans run without one.
  bool ok = hold_ ? acquirer_.EnableWithInterface(handle()) : acquirer_.EnableWithoutInterface(handle());
  if (!ok) {
    ui::dialog_service().MessageBox("Cannot enable the data source.", ui::dialog_service().app_title, ui::MB_OK);
    acquirer_.CloseSource(handle());
    return false;
  }
  return true;
}

int CTWAINFilterFrame::OnTransferReady(void* self) { return static_cast<CTWAINFilterFrame*>(self)->TransferReady(); }

int CTWAINFilterFrame::OnCloseRequest(void* self) {
  auto* f = static_cast<CTWAINFilterFrame*>(self);
  f->acquirer_.CloseSource(f->handle());
  return 0;
}

// Returns true when a close was pending and has been carried out; the caller must then drop its
// page.
bool CTWAINFilterFrame::HonourCloseRequest() {
  if (!close_requested_) return false;
  if (shut_down_on_close_) {
    acquirer_.ShutDown();
    close_requested_ = false;
    shut_down_on_close_ = false;
  } else {
    // Cleared before Close(), so that PreTranslateMessage no longer swallows messages and no
    // member is touched after the call.
    close_requested_ = false;
    Close();
  }
  return true;
}

// Fetches one page and returns 1 if it was handed on, 0 if none was due, the transfer failed or
// was cancelled, or a close took its place.
int CTWAINFilterFrame::TransferReady() {
  if (page_offered_) return 0;
  // Requests that are handled while the transfer runs see this flag and postpone closing or
  // shutting down.
  transferring_ = true;
  ui::HGLOBAL bitmap = 0;
  int r = memory_transfer_ ? acquirer_.TransferToMemory(&bitmap) : acquirer_.TransferToFile(scan_file_);
  transferring_ = false;
  if (r == -3) {
    offer_state_ = 4;
    HonourCloseRequest();
    return 0;
  }
  TW_PENDINGXFERS px;
  // With nothing left to fetch the source is closed, even where keep_source_open_ would leave it
  // open. With three pages the pending counts run 2, 1, 0, so this applies after the third.
  if (acquirer_.PendingCount(&px) && px.Count == 0) acquirer_.CloseSource(handle());
  if (HonourCloseRequest()) {
    // The page is given up for the close. PageInMemory, which would have freed the bitmap, is not
    // reached, so it is freed here.
    if (bitmap) ui::GlobalFree(bitmap);
    return 0;
  }
  if (r == 1) {
    // The source stays open between pages only when a feeder is emulated and keep_source_open_ is
    // set.
    if (!(emulate_feeder_ && keep_source_open_)) acquirer_.CloseSource(handle());
    if (memory_transfer_) PageInMemory(bitmap);
    else PageInScanFile();
    return 1;
  }
  if (bitmap) ui::GlobalFree(bitmap);
  ui::dialog_service().MessageBox("EXE failed to acquire image.", ui::dialog_service().app_title, ui::MB_OK);
  acquirer_.CloseSource(handle());
  return 0;
}

// ---- Data requests ----

bool CTWAINFilterFrame::ReadHandoverHeaders(std::uint8_t headers[54]) {
  FILE* f = std::fopen(handover_file_.c_str(), "rb");
  if (!f) return false;
  bool ok = std::fread(headers, 1, 54, f) == 54;
  std::fclose(f);
  return ok;
}

void CTWAINFilterFrame::DataRequest(std::uint16_t msg_code, std::uint16_t dat) {
  if (dat == DAT_PENDINGXFERS) {
    TW_PENDINGXFERS px;
    GetPendingCount(&px);
    ipc::SharedMemory shm;
    // The count is packed into shared memory before the message returns, so the filter can read it
    // as soon as its send is answered.
    if (shm.Map(memory_name_, twain::kPendingXfersSize)) twain::pack(px, shm.data());
  } else if (dat == DAT_IMAGEINFO && msg_code == MSG_GET) {
    AnswerImageInfo();
  } else if (dat == DAT_IMAGELAYOUT && msg_code == MSG_GET) {
    AnswerImageLayout();
  } else if (dat == DAT_IMAGELAYOUT) {
    ipc::SharedMemory shm;
    if (!shm.Map(memory_name_, twain::kImageLayoutSize)) return;
    TW_IMAGELAYOUT layout;
    twain::unpack(shm.data(), &layout);
    acquirer_.SetLayout(layout);  // a refusal is the source's business
  }
}

void CTWAINFilterFrame::AnswerImageInfo() {
  std::uint8_t h[54];
  if (!ReadHandoverHeaders(h)) return;
  const std::uint8_t* info = h + 14;
  auto dpi = [](std::uint32_t ppm) {
    TW_FIX32 f;
    // Pixels per metre become whole dots per inch: 11811 times 0.0254 is 299.9994, rounded to 300.
    // Cutting off instead would report 299.
    f.Whole = static_cast<TW_INT16>(std::lround(static_cast<std::int32_t>(ppm) * 0.025399999187200026));
    return f;
  };
  int bits = get16(info + 14);
  TW_IMAGEINFO out;
  out.XResolution = dpi(get32(info + 24));
  out.YResolution = dpi(get32(info + 28));
  out.ImageWidth = static_cast<TW_INT32>(get32(info + 4));
  out.ImageLength = static_cast<TW_INT32>(get32(info + 8));
  if (bits == 24) {
    out.SamplesPerPixel = 3;
    out.BitsPerSample[0] = out.BitsPerSample[1] = out.BitsPerSample[2] = 8;
  } else {
    out.SamplesPerPixel = 1;
    out.BitsPerSample[0] = static_cast<TW_INT16>(bits);
  }
  out.BitsPerPixel = static_cast<TW_INT16>(bits);
  // TWAIN's pixel types: 0 is black and white, 3 palette colour, 2 RGB. An 8-bit page is therefore
  // reported as palette, a 24-bit one as RGB.
  out.PixelType = static_cast<TW_INT16>(bits == 1 ? 0 : (bits <= 8 ? 3 : 2));
  ipc::SharedMemory shm;
  if (shm.Map(memory_name_, twain::kImageInfoSize)) twain::pack(out, shm.data());
}

void CTWAINFilterFrame::AnswerImageLayout() {
  // Left and top come from the layout the acquirer last kept; with a readable page, right and
  // bottom are worked out from its real size.
  TW_IMAGELAYOUT layout = acquirer_.CopyLastLayout();
  std::uint8_t h[54];
  if (ReadHandoverHeaders(h)) {
    const std::uint8_t* info = h + 14;
    auto inches = [](std::int32_t pixels, std::int32_t ppm, int block_dpi) {
      // No resolution in the file: the block's, and 300 when it has none.
      if (ppm == 0) ppm = static_cast<std::int32_t>(std::lround((block_dpi ? block_dpi : 300) * 39.37008));
      // For example, 2550 pixels at 11811 per metre give about 8.5 inches. A zero resolution has
      // been replaced above, so the division is defined.
      return pixels * 39.37008 / ppm;
    };
    // Frac counts 65536ths and is added to Whole even for negative values: Whole -2 with Frac
    // 32768 is -1.5.
    auto start = [](const TW_FIX32& f) { return f.Whole + f.Frac / 65536.0; };
    double w = inches(static_cast<std::int32_t>(get32(info + 4)), static_cast<std::int32_t>(get32(info + 24)), x_res_);
    // A bitmap stored from the top row down has a negative height, so its absolute value is used.
    double ht = inches(std::abs(static_cast<std::int32_t>(get32(info + 8))), static_cast<std::int32_t>(get32(info + 28)), y_res_);
    layout.Frame.Right = twain_fix32_from_float(start(layout.Frame.Left) + w);
    layout.Frame.Bottom = twain_fix32_from_float(start(layout.Frame.Top) + ht);
  } else {
    // Without a readable page the answer is the rectangle from the settings block, converted from
    // pixels, TWAIN's unit 5, to the block's unit.
    auto conv = [&](std::int32_t v, int res) { return twain_fix32_from_float(twain_convert_units(v, 5, unit_, res)); };
    layout.Frame.Left = conv(left_, x_res_);
    layout.Frame.Top = conv(top_, y_res_);
    layout.Frame.Right = conv(right_, x_res_);
    layout.Frame.Bottom = conv(bottom_, y_res_);
  }
  ipc::SharedMemory shm;
  if (shm.Map(memory_name_, twain::kImageLayoutSize)) twain::pack(layout, shm.data());
}

// ---- Settings dialog ----

CTwainFilterSettingsDialog::CTwainFilterSettingsDialog(CTWAINFilterFrame& frame, ui::HWND owner)
    : ui::Dialog(ui::DialogTemplate{kTemplate, "TWAIN Filter settings", 220, 120,
                                    // Rectangles: left, top, right, bottom.
                                    {{kSource, ui::ControlKind::Combo, "", {10, 10, 160, 22}},
                                     {kEmulate, ui::ControlKind::Check, "Emulate Document Feeder", {10, 32, 210, 42}},
                                     {kAutoAccept, ui::ControlKind::Check, "Automatically accept processed image",
                                      {10, 47, 210, 57}},
                                     {kAutoProcess, ui::ControlKind::Check, "Automatically process scanned image",
                                      {10, 62, 210, 72}},
                                     {kScannerSetup, ui::ControlKind::Button, "Scanner Setup", {165, 9, 215, 23}},
                                     {ui::IDOK, ui::ControlKind::Button, "OK", {110, 100, 160, 114}},
                                     {ui::IDCANCEL, ui::ControlKind::Button, "Cancel", {165, 100, 215, 114}}}},
                 owner),
      frame_(frame) {}

bool CTwainFilterSettingsDialog::OnInitDialog() {
  int def = -1;
  names_.clear();
  names_.reserve(10);
  // Every source but the filter itself, then the files.
  for (const std::string& n : frame_.ListSources(&def))
    if (n != kFilterSourceName) names_.push_back(n);
  names_.push_back(kAcquireFromFileName);
  // The combo shows names_ in the same order, so its selected index can be used directly on names_
  // in OnOK.
  GetDlgItem(kSource)->items = names_;
  // Stays -1, no selection, when the earlier source is no longer installed. It is settled before
  // the base class initialises the dialog.
  selected_ = -1;
  for (size_t i = 0; i < names_.size(); ++i)
    if (names_[i] == source) selected_ = static_cast<int>(i);
  return ui::Dialog::OnInitDialog();
}

void CTwainFilterSettingsDialog::DoDataExchange(ui::DataExchange& dx) {
  dx.CBIndex(kSource, selected_);
  dx.Check(kEmulate, emulate_feeder);
  dx.Check(kAutoAccept, auto_accept);
  dx.Check(kAutoProcess, auto_process);
}

void CTwainFilterSettingsDialog::OnOK() {
  // If the controls cannot be read the dialog stays open.
  if (!UpdateData(true)) return;
  // With nothing selected, source keeps the value the caller gave it.
  if (selected_ >= 0 && selected_ < static_cast<int>(names_.size())) source = names_[static_cast<size_t>(selected_)];
  EndDialog(ui::IDOK);
}

ui::LRESULT CTwainFilterSettingsDialog::OnCommand(unsigned id, unsigned code) {
  if (id == kScannerSetup && code == ui::BN_CLICKED) {
    frame_.OpenSourceWithInterface();
    return 0;
  }
  return ui::Dialog::OnCommand(id, code);
}

}  // namespace qz::app
