// The data source manager of libqztwain.so: DSM_Entry over SANE devices.
//
// Each SANE device is a data source (ProductName the device name, "test:0").
// The manager keeps TWAIN's states for the application and for each open
// source; events for the application (a transfer is ready, the source asks
// to be closed) are posted to the parent window as one registered message
// and turned into MSG_XFERREADY or MSG_CLOSEDSREQ by MSG_PROCESSEVENT.
// Pages come over as native transfers: a packed device-independent bitmap
// in a platform global memory handle.
//
// The windowing and global memory services are the host program's: this
// library is loaded into a program that links the platform layer and
// exports its symbols.
#include <sane/sane.h>
#include <sane/saneopts.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/twain/dib.h"
#include "platform/twain/twain.h"
#include "platform/ui/dialog.h"
#include "platform/ui/services.h"
#include "platform/ui/window.h"

namespace twain {
namespace {

namespace ui = qz::ui;

constexpr const char* kFeeder = "Automatic Document Feeder";
// Caps one page at 1 GiB, both for the finished bitmap and for the raw rows gathered while the
// page length is unknown.
constexpr size_t kMaxImageBytes = size_t{1} << 30;
constexpr std::uint32_t kAppId = 1;

TW_UINT16 condition_for(SANE_Status s) {
  switch (s) {
    case SANE_STATUS_JAMMED:
    case SANE_STATUS_IO_ERROR: return TWCC_OPERATIONERROR;
    case SANE_STATUS_NO_MEM: return TWCC_LOWMEMORY;
    default: return TWCC_BUMMER;
  }
}

// Frac counts upward from Whole, also below zero: Whole -2 with Frac 32768 is -1.5.
double fix_to_double(const TW_FIX32& f) { return f.Whole + f.Frac / 65536.0; }
TW_FIX32 fix_from_double(double v) {
  // Rounds to 16.16 fixed point and splits it: 8.5 becomes 557056, so Whole is 8 and Frac 32768.
  // The value must fit the signed 16 bits of Whole.
  std::int32_t n = static_cast<std::int32_t>(std::lround(v * 65536.0));
  TW_FIX32 f;
  f.Whole = static_cast<TW_INT16>(n >> 16);
  f.Frac = static_cast<TW_UINT16>(n & 0xFFFF);
  return f;
}

// One open SANE device with what the application negotiated.
struct Source {
  TW_IDENTITY identity;
  SANE_Handle handle = nullptr;
  TW_UINT16 condition = TWCC_SUCCESS;
  int state = 4;             // TWAIN state: 4 open, 5 enabled, 6 ready, 7 transferring
  TW_INT16 xfer_count = -1;  // pages wanted, -1 any
  // Pages left while the source is enabled: copied from xfer_count by MSG_ENABLEDS and counted
  // down by end_page. A value of -1 stays -1.
  TW_INT16 remaining = -1;
  bool feeder = false;
  bool started = false;      // sane_start done for the page at hand
  bool no_docs = false;      // the feeder ran out
  TW_UINT16 pixel_type = TWPT_BW;
  // Both hold the same value, since each place that changes them sets the two together;
  // apply_settings therefore sends only xres.
  double xres = 300, yres = 300;
  // The count that DAT_PENDINGXFERS reports; 0xFFFF says that more pages may come but their number
  // is not known.
  TW_UINT16 pending = 0;
  // Pages handed over since the source was opened; enabling it again does not reset the count.
  TW_UINT32 page = 0;
  std::vector<std::uint8_t> rows;    // a page of unknown length, kept between pages
  std::vector<std::uint8_t> buffer;  // one read

  // A page still being read has to be cancelled before its device is closed. The handle is null
  // when sane_open failed, so such a Source closes nothing.
  ~Source() {
    if (handle) {
      if (started) sane_cancel(handle);
      sane_close(handle);
    }
  }

  // Starts at 1 because option 0 holds SANE's option count, and ends where SANE returns no
  // descriptor. An option may lack a name, hence the null check before strcmp. Callers look the
  // index up anew each time, so none is kept across a change of options.
  int find_option(const char* name) const {
    for (SANE_Int i = 1;; ++i) {
      const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle, i);
      if (!d) return -1;
      if (d->name && std::strcmp(d->name, name) == 0) return i;
    }
  }
  const SANE_Option_Descriptor* descriptor(int i) const { return sane_get_option_descriptor(handle, i); }

  // Sets a number option (int or fixed); false when the device lacks it.
  bool set_number(const char* name, double value) {
    int i = find_option(name);
    if (i < 0) return false;
    const SANE_Option_Descriptor* d = descriptor(i);
    // SANE_FIX scales by 65536, so a fixed option gets 215.9 as 14149222, while an integer option
    // gets it rounded to 216.
    SANE_Word w = d->type == SANE_TYPE_FIXED ? SANE_FIX(value) : static_cast<SANE_Word>(std::lround(value));
    // The null info argument means that SANE's note about an adjusted value is not asked for: a
    // value the device rounded still counts as set.
    return sane_control_option(handle, i, SANE_ACTION_SET_VALUE, &w, nullptr) == SANE_STATUS_GOOD;
  }
  // Leaves the caller's value untouched on failure, so callers preset it; layout_call starts from
  // 0 and reports 0 for an edge the device lacks.
  bool get_number(const char* name, double* value) const {
    int i = find_option(name);
    if (i < 0) return false;
    const SANE_Option_Descriptor* d = descriptor(i);
    SANE_Word w = 0;
    if (sane_control_option(handle, i, SANE_ACTION_GET_VALUE, &w, nullptr) != SANE_STATUS_GOOD) return false;
    *value = d->type == SANE_TYPE_FIXED ? SANE_UNFIX(w) : w;
    return true;
  }
  bool set_string(const char* name, const std::string& value) {
    int i = find_option(name);
    if (i < 0) return false;
    const SANE_Option_Descriptor* d = descriptor(i);
    // SANE expects a string buffer of the option's full size, so the value is padded with zeros.
    // The extra byte keeps the text terminated even when a longer value is cut to d->size bytes.
    std::vector<char> buf(static_cast<size_t>(d->size) + 1, 0);
    std::memcpy(buf.data(), value.data(), std::min(value.size(), buf.size() - 1));
    return sane_control_option(handle, i, SANE_ACTION_SET_VALUE, buf.data(), nullptr) == SANE_STATUS_GOOD;
  }
  // Compares the whole text, case included. A device without the option, or one that does not
  // constrain it to a list of strings, counts as not offering the value.
  bool offers(const char* name, const char* value) const {
    int i = find_option(name);
    if (i < 0) return false;
    const SANE_Option_Descriptor* d = descriptor(i);
    if (d->constraint_type != SANE_CONSTRAINT_STRING_LIST) return false;
    for (const SANE_String_Const* s = d->constraint.string_list; *s; ++s)
      if (std::strcmp(*s, value) == 0) return true;
    return false;
  }

  // Mode and depth for the pixel type; resolution.
  bool apply_settings() {
    // The mode goes out before depth and resolution, since setting one SANE option may change
    // others. For grey and colour a refused depth does not count as failure; black and white on a
    // device without "Lineart" needs both "Gray" and depth 1 to be accepted.
    bool ok = true;
    if (pixel_type == TWPT_RGB) {
      ok = set_string(SANE_NAME_SCAN_MODE, "Color");
      set_number(SANE_NAME_BIT_DEPTH, 8);
    } else if (pixel_type == TWPT_GRAY) {
      ok = set_string(SANE_NAME_SCAN_MODE, "Gray");
      set_number(SANE_NAME_BIT_DEPTH, 8);
    } else if (offers(SANE_NAME_SCAN_MODE, "Lineart")) {
      ok = set_string(SANE_NAME_SCAN_MODE, "Lineart");
    } else {
      ok = set_string(SANE_NAME_SCAN_MODE, "Gray") && set_number(SANE_NAME_BIT_DEPTH, 1);
    }
    // The resolution stands first in the && so that it is sent even when the mode was refused.
    return set_number(SANE_NAME_SCAN_RESOLUTION, xres) && ok;
  }
};

// The state shared by all DSM_Entry calls of the process. Sources are keyed by the Id that callers
// pass in the destination identity, and events wait in the queue until MSG_PROCESSEVENT is called
// for the source they name.
struct Manager {
  bool open = false;
  bool sane_ready = false;
  ui::HWND parent = 0;
  std::vector<TW_IDENTITY> devices;  // after the last enumeration
  size_t next = 0;                   // MSG_GETNEXT position
  std::map<TW_UINT32, std::unique_ptr<Source>> sources;
  std::deque<std::pair<TW_UINT32, TW_UINT16>> events;  // source id, message
  // The reason for the last failed call that reached no source; each Source keeps its own.
  // DAT_STATUS hands it out and clears it.
  TW_UINT16 condition = TWCC_SUCCESS;
  // Stays 0 until MSG_OPENDSM registers the message; source_call checks for that 0 so that an
  // unregistered message matches nothing.
  std::uint32_t event_message = 0;
};

Manager& manager() {
  static Manager m;
  return m;
}

void enumerate(Manager& m) {
  // The old list goes first, so a failed query leaves no devices rather than outdated ones.
  m.devices.clear();
  const SANE_Device** list = nullptr;
  if (sane_get_devices(&list, SANE_TRUE) != SANE_STATUS_GOOD || !list) return;
  for (size_t i = 0; list[i]; ++i) {
    TW_IDENTITY id;
    // Ids follow the place in the list: the third device gets 102.
    id.Id = static_cast<TW_UINT32>(100 + i);
    id.Version.MajorNum = 1;
    id.Version.Language = TWLG_USA;
    id.Version.Country = TWCY_USA;
    set_str32(id.Version.Info, "SANE");
    id.ProtocolMajor = 1;
    id.ProtocolMinor = 7;
    id.SupportedGroups = DG_CONTROL | DG_IMAGE;
    set_str32(id.Manufacturer, list[i]->vendor ? list[i]->vendor : "");
    set_str32(id.ProductFamily, list[i]->model ? list[i]->model : "");
    // The SANE device name travels as ProductName because MSG_OPENDS finds the device by it and
    // passes it on to sane_open.
    set_str32(id.ProductName, list[i]->name);
    m.devices.push_back(id);
  }
}

// The posted message carries no data: it only makes the application's message loop call
// MSG_PROCESSEVENT, which takes the real event from the queue by source id. The event is queued
// first so that it is there when the message arrives.
void post_event(Manager& m, Source& s, TW_UINT16 msg) {
  m.events.emplace_back(s.identity.Id, msg);
  ui::PostMessage(m.parent, m.event_message, 0, 0);
}

// Returns TWRC_FAILURE whatever the condition, so a handler can record the reason and leave in one
// statement.
TW_UINT16 fail(TW_UINT16* condition, TW_UINT16 cc) {
  *condition = cc;
  return TWRC_FAILURE;
}

// The manager's chooser of a source: a list of the device names.
class SelectDialog : public ui::Dialog {
 public:
  SelectDialog(std::vector<std::string> names, int selected, ui::HWND owner)
      : ui::Dialog(ui::DialogTemplate{kSelectDialogId, "Select Source", 180, 110,
                                      {{kSourceList, ui::ControlKind::List, "Sources:", {5, 5, 170, 80}},
                                       {ui::IDOK, ui::ControlKind::Button, "Select", {70, 90, 50, 14}},
                                       {ui::IDCANCEL, ui::ControlKind::Button, "Cancel", {125, 90, 50, 14}}}},
                   owner),
        names_(std::move(names)),
        selected(selected) {}
  static constexpr int kSelectDialogId = 3000;
  static constexpr int kSourceList = 3001;
  std::vector<std::string> names_;
  int selected;

 protected:
  bool OnInitDialog() override {
    GetDlgItem(kSourceList)->items = names_;
    return ui::Dialog::OnInitDialog();
  }
  // Ties the list's row to `selected`, which the caller presets to the current source and reads
  // after IDOK; a negative row is treated there as a cancel.
  void DoDataExchange(ui::DataExchange& dx) override { dx.LBIndex(kSourceList, selected); }
};

// ---- Manager triplets ----

TW_UINT16 manager_call(Manager& m, std::uint8_t* origin, TW_UINT16 dat, TW_UINT16 msg, std::uint8_t* data) {
  // The one manager call accepted while closed. The sequence, data and thread checks come before
  // sane_init, so a refusal leaves nothing to undo, and `open` is set only after all steps have
  // succeeded.
  if (dat == DAT_PARENT && msg == MSG_OPENDSM) {
    if (m.open) return fail(&m.condition, TWCC_SEQERROR);
    if (!data) return fail(&m.condition, TWCC_BADVALUE);
    // Events go to the parent window through the caller's message queue.
    if (!ui::UiThread::has_current()) return fail(&m.condition, TWCC_BADPROTOCOL);
    SANE_Int version = 0;
    if (sane_init(&version, nullptr) != SANE_STATUS_GOOD) return fail(&m.condition, TWCC_BUMMER);
    m.sane_ready = true;
    m.parent = unpack_handle(data);
    m.event_message = ui::RegisterWindowMessage("qztwain source event");
    m.open = true;
    put32(origin, kAppId);
    return TWRC_SUCCESS;
  }
  if (!m.open) return fail(&m.condition, TWCC_SEQERROR);
  if (dat == DAT_PARENT && msg == MSG_CLOSEDSM) {
    // Sources must be closed first, because their destructors call sane_close and that has to
    // happen before sane_exit.
    if (!m.sources.empty()) return fail(&m.condition, TWCC_SEQERROR);
    m.devices.clear();
    m.events.clear();
    sane_exit();
    m.sane_ready = false;
    m.open = false;
    return TWRC_SUCCESS;
  }
  if (dat == DAT_STATUS && msg == MSG_GET) {
    if (!data) return fail(&m.condition, TWCC_BADVALUE);
    TW_STATUS st;
    st.ConditionCode = m.condition;
    pack(st, data);
    // Reading the condition clears it, so a second query reports TWCC_SUCCESS.
    m.condition = TWCC_SUCCESS;
    return TWRC_SUCCESS;
  }
  if (dat != DAT_IDENTITY || !data) return fail(&m.condition, TWCC_BADPROTOCOL);
  switch (msg) {
    case MSG_GETDEFAULT:
    case MSG_GETFIRST:
      // Both calls list the devices afresh and leave MSG_GETNEXT at the second one. With no device
      // at all, MSG_GETFIRST answers with the end of the list, while MSG_GETDEFAULT fails with
      // TWCC_NODS.
      enumerate(m);
      m.next = 1;
      if (m.devices.empty()) return msg == MSG_GETFIRST ? TWRC_ENDOFLIST : fail(&m.condition, TWCC_NODS);
      pack(m.devices[0], data);
      return TWRC_SUCCESS;
    case MSG_GETNEXT:
      // Also covers a call before any listing: the empty list ends at once.
      if (m.next >= m.devices.size()) return TWRC_ENDOFLIST;
      pack(m.devices[m.next++], data);
      return TWRC_SUCCESS;
    case MSG_USERSELECT: {
      enumerate(m);
      if (m.devices.empty()) return fail(&m.condition, TWCC_NODS);
      TW_IDENTITY current;
      unpack(data, &current);
      std::vector<std::string> names;
      // The identity passed in names the current source, whose row is preselected; without a match
      // the first row is.
      int selected = 0;
      for (size_t i = 0; i < m.devices.size(); ++i) {
        names.push_back(str32(m.devices[i].ProductName));
        if (names.back() == str32(current.ProductName)) selected = static_cast<int>(i);
      }
      SelectDialog chooser(names, selected, m.parent);
      // A cancelled choice leaves the caller's identity as it came.
      if (chooser.DoModal() != ui::IDOK || chooser.selected < 0) return TWRC_CANCEL;
      pack(m.devices[static_cast<size_t>(chooser.selected)], data);
      return TWRC_SUCCESS;
    }
    case MSG_OPENDS: {
      TW_IDENTITY want;
      unpack(data, &want);
      // Lists the devices only when none are known, so a program that has just listed them opens
      // its source under the Id it was given.
      if (m.devices.empty()) enumerate(m);
      const TW_IDENTITY* found = nullptr;
      for (const TW_IDENTITY& d : m.devices)
        if (str32(d.ProductName) == str32(want.ProductName)) found = &d;
      // No name asks for the default source, the one MSG_GETDEFAULT names:
      // a program that never chose a source still scans.
      if (str32(want.ProductName).empty() && !m.devices.empty()) found = &m.devices[0];
      if (!found) return fail(&m.condition, TWCC_NODS);
      // The Id is the key of the map, so a device already open under it is refused instead of
      // replacing the Source in use.
      if (m.sources.count(found->Id)) return fail(&m.condition, TWCC_MAXCONNECTIONS);
      auto s = std::make_unique<Source>();
      s->identity = *found;
      SANE_Status st = sane_open(str32(found->ProductName).c_str(), &s->handle);
      if (st != SANE_STATUS_GOOD) {
        // Keeps the Source destructor from closing a device that was not opened.
        s->handle = nullptr;
        return fail(&m.condition, st == SANE_STATUS_NO_MEM ? TWCC_LOWMEMORY : TWCC_NODS);
      }
      // Brings the device in line with the Source's starting values, black and white at 300 dpi,
      // which capability_call reports from then on. Its result is not checked, so a device that
      // refuses one of them can still be opened.
      s->apply_settings();
      // The caller gets the full identity back; its Id is what later DSM_Entry calls use to reach
      // this source.
      pack(s->identity, data);
      m.sources[found->Id] = std::move(s);
      return TWRC_SUCCESS;
    }
    case MSG_CLOSEDS: {
      TW_IDENTITY which;
      unpack(data, &which);
      auto it = m.sources.find(which.Id);
      if (it == m.sources.end()) return fail(&m.condition, TWCC_BADDEST);
      // An enabled source has to go through MSG_DISABLEDS first, which cancels its page and drops
      // its queued events. Erasing the entry then closes the device.
      if (it->second->state > 4) return fail(&m.condition, TWCC_SEQERROR);
      m.sources.erase(it);
      return TWRC_SUCCESS;
    }
    default: return fail(&m.condition, TWCC_BADPROTOCOL);
  }
}

// The source's own dialog: resolution, pixel type, scan area (millimetres),
// Scan and Cancel.
class SourceDialog : public ui::Dialog {
 public:
  static constexpr int kId = 3010, kResolution = 3011, kPixelType = 3012;
  static constexpr int kLeft = 3013, kTop = 3014, kRight = 3015, kBottom = 3016;
  SourceDialog(const std::string& name, ui::HWND owner)
      : ui::Dialog(ui::DialogTemplate{kId, name, 200, 140,
                                      // Rectangles in dialog units: left, top, right, bottom.
                                      {{0, ui::ControlKind::Static, "Resolution (dpi):", {5, 7, 75, 17}},
                                       {kResolution, ui::ControlKind::Edit, "", {80, 5, 140, 17}},
                                       {0, ui::ControlKind::Static, "Pixel type:", {5, 22, 75, 32}},
                                       {kPixelType, ui::ControlKind::Combo, "", {80, 20, 180, 32}},
                                       {0, ui::ControlKind::Static, "Left (mm):", {5, 42, 75, 52}},
                                       {kLeft, ui::ControlKind::Edit, "", {80, 40, 120, 52}},
                                       {0, ui::ControlKind::Static, "Top (mm):", {5, 57, 75, 67}},
                                       {kTop, ui::ControlKind::Edit, "", {80, 55, 120, 67}},
                                       {0, ui::ControlKind::Static, "Right (mm):", {5, 72, 75, 82}},
                                       {kRight, ui::ControlKind::Edit, "", {80, 70, 120, 82}},
                                       {0, ui::ControlKind::Static, "Bottom (mm):", {5, 87, 75, 97}},
                                       {kBottom, ui::ControlKind::Edit, "", {80, 85, 120, 97}},
                                       {ui::IDOK, ui::ControlKind::Button, "Scan", {90, 120, 140, 134}},
                                       {ui::IDCANCEL, ui::ControlKind::Button, "Cancel", {145, 120, 195, 134}}}},
                   owner) {}
  // Preset by the caller and read back after IDOK. The edges are whole millimetres, and pixel_type
  // is the row of the combo box.
  int resolution = 300, pixel_type = 0, left = 0, top = 0, right = 0, bottom = 0;

 protected:
  bool OnInitDialog() override {
    // The order must follow TWPT_BW, TWPT_GRAY and TWPT_RGB (0, 1, 2), because the row number is
    // used as the pixel type.
    GetDlgItem(kPixelType)->items = {"Black and White", "Grey", "Colour"};
    return ui::Dialog::OnInitDialog();
  }
  void DoDataExchange(ui::DataExchange& dx) override {
    dx.Text(kResolution, resolution);
    dx.MinMaxInt(kResolution, resolution, 1, 1200);
    dx.CBIndex(kPixelType, pixel_type);
    dx.Text(kLeft, left);
    dx.Text(kTop, top);
    dx.Text(kRight, right);
    dx.Text(kBottom, bottom);
  }
};

// Starts the page at hand once; false with the condition set when the
// device refuses (an empty feeder: no documents).
bool ensure_started(Source& s, TW_UINT16* condition) {
  // Image info, the transfer and end_page may each be the first to need the page, so a page
  // already begun must not be started again.
  if (s.started) return true;
  SANE_Status st = sane_start(s.handle);
  if (st == SANE_STATUS_GOOD) {
    s.started = true;
    return true;
  }
  // A refused start is cancelled as well, so that a later call can try sane_start again.
  sane_cancel(s.handle);
  if (st == SANE_STATUS_NO_DOCS) s.no_docs = true;
  *condition = condition_for(st);
  return false;
}

// Values travel as a TW_ONEVALUE in a global memory handle. For a read, `answer` allocates the
// block and puts its handle into the caller's TW_CAPABILITY; for MSG_SET the caller's own block is
// read and left to it. Reads work in any state, writes in state 4 only.
TW_UINT16 capability_call(Source& s, TW_UINT16 msg, std::uint8_t* data) {
  TW_CAPABILITY cap;
  unpack(data, &cap);
  // Builds the reply to a read. The block is not freed on success, since it now belongs to the
  // application; a block that cannot be locked is freed here and reported as lack of memory.
  auto answer = [&](TW_UINT16 type, TW_UINT32 value) {
    ui::HGLOBAL h = ui::GlobalAlloc(kOneValueSize);
    auto* p = static_cast<std::uint8_t*>(ui::GlobalLock(h));
    if (!p) {
      ui::GlobalFree(h);
      return fail(&s.condition, TWCC_LOWMEMORY);
    }
    TW_ONEVALUE one;
    one.ItemType = type;
    one.Item = value;
    pack(one, p);
    ui::GlobalUnlock(h);
    cap.ConType = TWON_ONEVALUE;
    cap.hContainer = h;
    pack(cap, data);
    return TWRC_SUCCESS;
  };
  // The three reads give the same answer, as no default is kept apart from the current value.
  bool get = msg == MSG_GET || msg == MSG_GETCURRENT || msg == MSG_GETDEFAULT;
  if (get) {
    switch (cap.Cap) {
      case ICAP_XFERMECH: return answer(TWTY_UINT16, TWSX_NATIVE);
      // The cast keeps the sign out of the upper half of the item: -1 goes out as 0xFFFF, not
      // 0xFFFFFFFF.
      case CAP_XFERCOUNT: return answer(TWTY_INT16, static_cast<TW_UINT16>(s.xfer_count));
      case CAP_FEEDERENABLED:
        // A device with a feeder answers true and scans from it from now on.
        s.feeder = s.offers(SANE_NAME_SCAN_SOURCE, kFeeder) && s.set_string(SANE_NAME_SCAN_SOURCE, kFeeder);
        return answer(TWTY_BOOL, s.feeder ? 1 : 0);
      case ICAP_PIXELTYPE: return answer(TWTY_UINT16, s.pixel_type);
      case ICAP_XRESOLUTION: {
        TW_FIX32 f = fix_from_double(s.xres);
        // Packs Whole into the low half and Frac into the high half: 300.5 is Whole 0x012C and
        // Frac 0x8000, giving 0x8000012C. The inner cast stops a negative Whole from spilling into
        // Frac's bits.
        return answer(TWTY_FIX32, static_cast<TW_UINT32>(static_cast<TW_UINT16>(f.Whole)) | (TW_UINT32{f.Frac} << 16));
      }
      case ICAP_YRESOLUTION: {
        TW_FIX32 f = fix_from_double(s.yres);
        return answer(TWTY_FIX32, static_cast<TW_UINT32>(static_cast<TW_UINT16>(f.Whole)) | (TW_UINT32{f.Frac} << 16));
      }
      default: return fail(&s.condition, TWCC_CAPUNSUPPORTED);
    }
  }
  if (msg != MSG_SET) return fail(&s.condition, TWCC_CAPBADOPERATION);
  // Settings are fixed once the source is enabled; the application has to disable it before it can
  // change them.
  if (s.state != 4) return fail(&s.condition, TWCC_CAPSEQERROR);
  auto* p = static_cast<std::uint8_t*>(ui::GlobalLock(cap.hContainer));
  if (!p || cap.ConType != TWON_ONEVALUE || ui::GlobalSize(cap.hContainer) < kOneValueSize)
    return fail(&s.condition, TWCC_BADVALUE);
  TW_ONEVALUE one;
  unpack(p, &one);
  ui::GlobalUnlock(cap.hContainer);
  // Undoes the packing of the resolution answers: 0x8000012C becomes Whole 300 and Frac 0x8000, so
  // 300.5.
  auto fix = [&] {
    TW_FIX32 f;
    f.Whole = static_cast<TW_INT16>(one.Item & 0xFFFF);
    f.Frac = static_cast<TW_UINT16>(one.Item >> 16);
    return fix_to_double(f);
  };
  switch (cap.Cap) {
    case ICAP_XFERMECH: return one.Item == TWSX_NATIVE ? TWRC_SUCCESS : fail(&s.condition, TWCC_BADVALUE);
    case CAP_XFERCOUNT: {
      // Read as signed 16 bits, so 0xFFFF is -1, any number of pages. Zero and anything below -1
      // are refused.
      auto n = static_cast<TW_INT16>(one.Item & 0xFFFF);
      if (n == 0 || n < -1) return fail(&s.condition, TWCC_BADVALUE);
      s.xfer_count = n;
      return TWRC_SUCCESS;
    }
    case CAP_FEEDERENABLED: {
      bool want = (one.Item & 0xFFFF) != 0;
      // Only switching the feeder on needs a device that lists one.
      if (want && !s.offers(SANE_NAME_SCAN_SOURCE, kFeeder)) return fail(&s.condition, TWCC_BADVALUE);
      s.feeder = want;
      if (want) s.set_string(SANE_NAME_SCAN_SOURCE, kFeeder);
      else s.set_string(SANE_NAME_SCAN_SOURCE, "Flatbed");
      return TWRC_SUCCESS;
    }
    case ICAP_PIXELTYPE: {
      TW_UINT16 t = static_cast<TW_UINT16>(one.Item & 0xFFFF);
      if (t > TWPT_RGB) return fail(&s.condition, TWCC_BADVALUE);
      s.pixel_type = t;
      return s.apply_settings() ? TWRC_SUCCESS : fail(&s.condition, TWCC_BADVALUE);
    }
    case ICAP_XRESOLUTION:
    case ICAP_YRESOLUTION: {
      double v = fix();
      if (!(v >= 1 && v <= 9600)) return fail(&s.condition, TWCC_BADVALUE);
      // SANE devices take one resolution: either axis sets both.
      s.xres = s.yres = v;
      return s.apply_settings() ? TWRC_SUCCESS : fail(&s.condition, TWCC_BADVALUE);
    }
    default: return fail(&s.condition, TWCC_CAPUNSUPPORTED);
  }
}

// Converts between TWAIN's inches and SANE's millimetres: a right edge of 8.5 inches is sent as
// 215.9. Reading works in any state, writing only before the source is enabled.
TW_UINT16 layout_call(Source& s, TW_UINT16 msg, std::uint8_t* data) {
  TW_IMAGELAYOUT layout;
  if (msg == MSG_SET) {
    if (s.state != 4) return fail(&s.condition, TWCC_SEQERROR);
    unpack(data, &layout);
    double mm = 25.4;
    // The chain stops at the first edge the device refuses; edges sent before it keep their new
    // values.
    bool ok = s.set_number(SANE_NAME_SCAN_TL_X, fix_to_double(layout.Frame.Left) * mm) &&
              s.set_number(SANE_NAME_SCAN_TL_Y, fix_to_double(layout.Frame.Top) * mm) &&
              s.set_number(SANE_NAME_SCAN_BR_X, fix_to_double(layout.Frame.Right) * mm) &&
              s.set_number(SANE_NAME_SCAN_BR_Y, fix_to_double(layout.Frame.Bottom) * mm);
    return ok ? TWRC_SUCCESS : fail(&s.condition, TWCC_BADVALUE);
  }
  if (msg != MSG_GET && msg != MSG_GETCURRENT && msg != MSG_GETDEFAULT) return fail(&s.condition, TWCC_BADPROTOCOL);
  double l = 0, t = 0, r = 0, b = 0;
  s.get_number(SANE_NAME_SCAN_TL_X, &l);
  s.get_number(SANE_NAME_SCAN_TL_Y, &t);
  s.get_number(SANE_NAME_SCAN_BR_X, &r);
  s.get_number(SANE_NAME_SCAN_BR_Y, &b);
  layout.Frame.Left = fix_from_double(l / 25.4);
  layout.Frame.Top = fix_from_double(t / 25.4);
  layout.Frame.Right = fix_from_double(r / 25.4);
  layout.Frame.Bottom = fix_from_double(b / 25.4);
  layout.DocumentNumber = 1;
  // s.page counts the pages already handed over, so the page at hand is one more.
  layout.PageNumber = s.page + 1;
  layout.FrameNumber = 1;
  pack(layout, data);
  return TWRC_SUCCESS;
}

TW_UINT16 image_info_call(Source& s, std::uint8_t* data) {
  if (s.state < 6) return fail(&s.condition, TWCC_SEQERROR);
  // SANE's parameters are only estimates until the scan has started. The page stays started, and
  // native_transfer goes on with it.
  if (!ensure_started(s, &s.condition)) return TWRC_FAILURE;
  SANE_Parameters p;
  if (sane_get_parameters(s.handle, &p) != SANE_STATUS_GOOD) return fail(&s.condition, TWCC_BUMMER);
  TW_IMAGEINFO info;
  info.XResolution = fix_from_double(s.xres);
  info.YResolution = fix_from_double(s.yres);
  info.ImageWidth = p.pixels_per_line;
  // SANE gives -1 lines when the length is not known beforehand, as with a hand scanner, and that
  // -1 is passed on.
  info.ImageLength = p.lines;
  bool colour = p.format == SANE_FRAME_RGB;
  info.SamplesPerPixel = colour ? 3 : 1;
  for (int i = 0; i < (colour ? 3 : 1); ++i) info.BitsPerSample[i] = static_cast<TW_INT16>(p.depth);
  // Colour counts all three samples: depth 8 gives 24 bits per pixel.
  info.BitsPerPixel = static_cast<TW_INT16>(colour ? 3 * p.depth : p.depth);
  info.PixelType = static_cast<TW_INT16>(colour ? TWPT_RGB : (p.depth == 1 ? TWPT_BW : TWPT_GRAY));
  pack(info, data);
  return TWRC_SUCCESS;
}

// A page read into a packed bitmap in a global memory handle. With the
// line count known the rows go straight into the bitmap; otherwise (a hand
// scanner) they are gathered first.
class PageReader {
 public:
  // Keeps a reference to the Source because its `rows` buffer outlives this page; the Source must
  // therefore stay alive as long as the reader does.
  PageReader(Source& s, const SANE_Parameters& p) : s_(s) {
    f_.width = p.pixels_per_line;
    f_.bytes_per_line = p.bytes_per_line;
    f_.height = p.lines;
    f_.depth = p.depth;
    f_.colour = p.format == SANE_FRAME_RGB;
    f_.dpi_x = s.xres;
    f_.dpi_y = s.yres;
    line_.reserve(static_cast<size_t>(p.bytes_per_line));
  }
  // Frees the bitmap on every way out except after Finish, which has by then given the handle
  // away.
  ~PageReader() { Drop(); }
  PageReader(const PageReader&) = delete;
  PageReader& operator=(const PageReader&) = delete;

  // Prepares the bitmap for a known line count; the condition on failure.
  TW_UINT16 Begin() {
    // An unknown length leaves bits_ null, and that null is what sends Take and Finish down the
    // gathering path.
    if (f_.height <= 0) {
      s_.rows.clear();
      return TWCC_SUCCESS;
    }
    return Allocate();
  }
  // Takes `n` bytes of the page; false past the limits.
  bool Take(const std::uint8_t* data, size_t n) {
    if (!bits_) {
      // Limits the raw rows only; Finish checks the padded bitmap with its header once the height
      // is known.
      if (s_.rows.size() + n > kMaxImageBytes) return false;
      s_.rows.insert(s_.rows.end(), data, data + n);
      return true;
    }
    size_t bpl = static_cast<size_t>(f_.bytes_per_line);
    // Reads need not end at a line's end, so line_ carries the rest into the next call. With 100
    // bytes per line, a first read of 250 writes two rows and keeps 50 bytes. Anything past the
    // last expected row is dropped, and the call still succeeds.
    while (n > 0 && y_ < f_.height) {
      size_t take = std::min(n, bpl - line_.size());
      line_.insert(line_.end(), data, data + take);
      data += take;
      n -= take;
      if (line_.size() == bpl) {
        write_dib_row(f_, y_++, line_.data(), bits_);
        line_.clear();
      }
    }
    return true;
  }
  // The finished bitmap's handle, or 0 with the condition set.
  ui::HGLOBAL Finish(TW_UINT16* condition) {
    if (!bits_) {
      // Counts whole lines only: 1050 bytes at 100 per line make 10 rows, and the last 50 bytes
      // are dropped. native_transfer has already refused a line size of 0. No rows at all give
      // height 0, which Allocate turns into TWCC_BUMMER.
      f_.height = static_cast<int>(s_.rows.size() / static_cast<size_t>(f_.bytes_per_line));
      if (TW_UINT16 cc = Allocate(); cc != TWCC_SUCCESS) {
        *condition = cc;
        return 0;
      }
      for (int y = 0; y < f_.height; ++y)
        write_dib_row(f_, y, s_.rows.data() + static_cast<size_t>(y) * static_cast<size_t>(f_.bytes_per_line), bits_);
    } else {
      // A page that ended early keeps white rows below what came.
      std::vector<std::uint8_t> white(static_cast<size_t>(f_.bytes_per_line), f_.depth == 1 ? 0 : 0xFF);
      while (y_ < f_.height) write_dib_row(f_, y_++, white.data(), bits_);
    }
    ui::GlobalUnlock(handle_);
    // Clearing both members passes the ownership to the caller; otherwise the destructor would
    // free the page just delivered.
    bits_ = nullptr;
    ui::HGLOBAL h = handle_;
    handle_ = 0;
    return h;
  }

 private:
  TW_UINT16 Allocate() {
    size_t size = dib_size(f_, kMaxImageBytes);
    // dib_size gives 0 for an empty frame as well as for one that is too large. native_transfer
    // has checked the depth, so a frame with positive sides can only be over the limit.
    if (!size) return f_.height > 0 && f_.width > 0 ? TWCC_LOWMEMORY : TWCC_BUMMER;
    handle_ = ui::GlobalAlloc(size);
    bits_ = handle_ ? static_cast<std::uint8_t*>(ui::GlobalLock(handle_)) : nullptr;
    if (!bits_) {
      Drop();
      return TWCC_LOWMEMORY;
    }
    write_dib_header(f_, bits_);
    return TWCC_SUCCESS;
  }
  // Works at any stage: nothing allocated, allocated but not locked, or both. It unlocks before
  // freeing, and the cleared members make a second call do nothing, as when Allocate fails and the
  // destructor follows.
  void Drop() {
    if (bits_) ui::GlobalUnlock(handle_);
    if (handle_) ui::GlobalFree(handle_);
    bits_ = nullptr;
    handle_ = 0;
  }
  Source& s_;
  ScanFrame f_;
  // The bytes of a row that is not complete yet.
  std::vector<std::uint8_t> line_;
  ui::HGLOBAL handle_ = 0;
  // Points into the locked bitmap; null while rows are being gathered or after Finish.
  std::uint8_t* bits_ = nullptr;
  // The next row to write, counted from the top of the page.
  int y_ = 0;
};

// Reads the started page whole and hands it over as a packed bitmap.
TW_UINT16 native_transfer(Source& s, std::uint8_t* data) {
  if (s.state != 6) return fail(&s.condition, TWCC_SEQERROR);
  if (!ensure_started(s, &s.condition)) return TWRC_FAILURE;
  SANE_Parameters p;
  // A finished page stays "started" only until its end: the next page is a
  // new sane_start.
  auto stop = [&s] {
    sane_cancel(s.handle);
    s.started = false;
  };
  // Takes pages that come as one grey or one interleaved colour frame. Separate red, green and
  // blue frames and samples of 16 bits are refused, since write_dib_row cannot place them.
  if (sane_get_parameters(s.handle, &p) != SANE_STATUS_GOOD || p.bytes_per_line <= 0 ||
      (p.format != SANE_FRAME_GRAY && p.format != SANE_FRAME_RGB) || (p.depth != 1 && p.depth != 8) ||
      (p.format == SANE_FRAME_RGB && p.depth != 8)) {
    stop();
    return fail(&s.condition, TWCC_BUMMER);
  }
  // State 7 lasts only while this call reads the page.
  s.state = 7;
  PageReader page(s, p);
  TW_UINT16 cc = page.Begin();
  // Stands when Begin fails and the loop is skipped, so that the checks below take the failure
  // path.
  SANE_Status st = SANE_STATUS_NO_MEM;
  if (cc == TWCC_SUCCESS) {
    s.buffer.resize(65536);
    for (;;) {
      SANE_Int got = 0;
      st = sane_read(s.handle, s.buffer.data(), static_cast<SANE_Int>(s.buffer.size()), &got);
      // SANE reports the end of the page as SANE_STATUS_EOF, so the loop has no other normal way
      // out. A good read may bring fewer bytes than the buffer holds.
      if (st != SANE_STATUS_GOOD) break;
      if (!page.Take(s.buffer.data(), static_cast<size_t>(got))) {
        // Take refuses only what goes past the size limit, which is reported as lack of memory.
        st = SANE_STATUS_NO_MEM;
        break;
      }
    }
  }
  stop();
  // Back to 6 on failure and cancel too, because MSG_ENDXFER and MSG_RESET both require it and the
  // application needs one of them to go on.
  s.state = 6;
  if (st == SANE_STATUS_CANCELLED) return TWRC_CANCEL;
  // A condition from Begin comes first, as st then holds just its preset value.
  if (st != SANE_STATUS_EOF) return fail(&s.condition, cc != TWCC_SUCCESS ? cc : condition_for(st));
  ui::HGLOBAL h = page.Finish(&s.condition);
  if (!h) return TWRC_FAILURE;
  pack_handle(h, data);
  ++s.page;
  return TWRC_XFERDONE;
}

// The pages still to come after the one just ended.
void end_page(Source& s) {
  // A count of -1 is left alone. On a flatbed, 3 pages become 2 still pending, while -1 ends after
  // a single page; with a feeder, -1 goes on until no sheet can be started.
  if (s.remaining > 0) --s.remaining;
  if (s.remaining == 0) {
    s.pending = 0;
  } else if (s.feeder) {
    // Whether the feeder holds another sheet shows only when it is started.
    TW_UINT16 ignored;
    // A sheet started here stays started, and the next image info or transfer picks it up through
    // ensure_started.
    s.pending = ensure_started(s, &ignored) ? (s.remaining < 0 ? 0xFFFF : static_cast<TW_UINT16>(s.remaining)) : 0;
  } else {
    s.pending = s.remaining < 0 ? 0 : static_cast<TW_UINT16>(s.remaining);
  }
}

// Also cancels a sheet that end_page started ahead but the application will not fetch.
void abandon_pages(Source& s) {
  if (s.started) sane_cancel(s.handle);
  s.started = false;
  s.pending = 0;
}

TW_UINT16 source_call(Manager& m, Source& s, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, std::uint8_t* data) {
  // DAT_USERINTERFACE is let through because MSG_DISABLEDS does not use the data; MSG_ENABLEDS
  // makes the check itself.
  if (!data && dat != DAT_USERINTERFACE) return fail(&s.condition, TWCC_BADVALUE);
  if (dg == DG_CONTROL && dat == DAT_STATUS && msg == MSG_GET) {
    TW_STATUS st;
    st.ConditionCode = s.condition;
    pack(st, data);
    s.condition = TWCC_SUCCESS;
    return TWRC_SUCCESS;
  }
  if (dg == DG_CONTROL && dat == DAT_CAPABILITY) return capability_call(s, msg, data);
  if (dg == DG_IMAGE && dat == DAT_IMAGELAYOUT) return layout_call(s, msg, data);
  if (dg == DG_IMAGE && dat == DAT_IMAGEINFO && msg == MSG_GET) return image_info_call(s, data);
  if (dg == DG_IMAGE && dat == DAT_IMAGENATIVEXFER && msg == MSG_GET) return native_transfer(s, data);
  if (dg == DG_CONTROL && dat == DAT_EVENT && msg == MSG_PROCESSEVENT) {
    TW_EVENT ev;
    unpack(data, &ev);
    const auto* wm = static_cast<const ui::MSG*>(ev.pEvent);
    // The answer is packed on either outcome: a message that is not for this source goes back with
    // MSG_NULL and TWRC_NOTDSEVENT, so the application handles it as its own.
    ev.TWMessage = MSG_NULL;
    TW_UINT16 rc = TWRC_NOTDSEVENT;
    if (wm && wm->message == m.event_message && m.event_message) {
      for (auto it = m.events.begin(); it != m.events.end(); ++it) {
        // Each call takes one event, the oldest of this source. Those of other sources stay queued
        // for calls made to them.
        if (it->first != s.identity.Id) continue;
        ev.TWMessage = it->second;
        m.events.erase(it);
        // The only step from 5 to 6, so no page can be fetched before the application has been
        // told that one is ready.
        if (ev.TWMessage == MSG_XFERREADY && s.state == 5) s.state = 6;
        rc = TWRC_DSEVENT;
        break;
      }
    }
    pack(ev, data);
    return rc;
  }
  if (dg == DG_CONTROL && dat == DAT_USERINTERFACE && msg == MSG_ENABLEDS) {
    if (s.state != 4 || !data) return fail(&s.condition, TWCC_SEQERROR);
    TW_USERINTERFACE ui_request;
    unpack(data, &ui_request);
    // Set before the dialog runs, since a modal dialog pumps messages: another MSG_ENABLEDS
    // arriving meanwhile gets a sequence error.
    s.state = 5;
    s.remaining = s.xfer_count;
    s.no_docs = false;
    if (ui_request.ShowUI) {
      SourceDialog dialog(str32(s.identity.ProductName), ui_request.hParent ? ui_request.hParent : m.parent);
      dialog.resolution = static_cast<int>(std::lround(s.xres));
      dialog.pixel_type = s.pixel_type;
      double l = 0, t = 0, r = 0, b = 0;
      s.get_number(SANE_NAME_SCAN_TL_X, &l);
      s.get_number(SANE_NAME_SCAN_TL_Y, &t);
      s.get_number(SANE_NAME_SCAN_BR_X, &r);
      s.get_number(SANE_NAME_SCAN_BR_Y, &b);
      // The dialog works in whole millimetres, so an edge at 215.9 shows as 216 and is sent back
      // as 216 after Scan.
      dialog.left = static_cast<int>(std::lround(l));
      dialog.top = static_cast<int>(std::lround(t));
      dialog.right = static_cast<int>(std::lround(r));
      dialog.bottom = static_cast<int>(std::lround(b));
      // Cancelling is no failure: the source stays enabled in state 5, and the event asks the
      // application to disable it.
      if (dialog.DoModal() != ui::IDOK) {
        post_event(m, s, MSG_CLOSEDSREQ);
        return TWRC_SUCCESS;
      }
      s.xres = s.yres = dialog.resolution;
      s.pixel_type = static_cast<TW_UINT16>(std::clamp(dialog.pixel_type, 0, 2));
      s.apply_settings();
      // The dialog's edges are already in SANE's millimetres, so unlike in layout_call nothing is
      // converted.
      s.set_number(SANE_NAME_SCAN_TL_X, dialog.left);
      s.set_number(SANE_NAME_SCAN_TL_Y, dialog.top);
      s.set_number(SANE_NAME_SCAN_BR_X, dialog.right);
      s.set_number(SANE_NAME_SCAN_BR_Y, dialog.bottom);
    }
    // Nothing has been started yet, so this is a forecast: without a set count a feeder gives
    // 0xFFFF and a flatbed 1; a set count of 3 gives 3.
    s.pending = s.remaining < 0 ? (s.feeder ? 0xFFFF : 1) : static_cast<TW_UINT16>(s.remaining);
    post_event(m, s, MSG_XFERREADY);
    return TWRC_SUCCESS;
  }
  if (dg == DG_CONTROL && dat == DAT_USERINTERFACE && msg == MSG_DISABLEDS) {
    // Pages must first be ended or reset, which brings the source back from 6 to 5.
    if (s.state != 5) return fail(&s.condition, TWCC_SEQERROR);
    // An event left behind could reach the source after it is enabled again. Window messages
    // already posted are not recalled; with no matching event they yield TWRC_NOTDSEVENT.
    for (auto it = m.events.begin(); it != m.events.end();)
      it = it->first == s.identity.Id ? m.events.erase(it) : it + 1;
    abandon_pages(s);
    s.state = 4;
    return TWRC_SUCCESS;
  }
  if (dg == DG_CONTROL && dat == DAT_PENDINGXFERS) {
    TW_PENDINGXFERS px;
    switch (msg) {
      case MSG_GET:
        // Reads 0 until MSG_XFERREADY has been delivered, although MSG_ENABLEDS has already set
        // the forecast.
        px.Count = s.state >= 6 ? s.pending : 0;
        break;
      case MSG_ENDXFER:
        if (s.state != 6) return fail(&s.condition, TWCC_SEQERROR);
        end_page(s);
        // After the last page the source returns to 5, from where it can be disabled. Otherwise it
        // stays in 6, and the next page can be transferred without another MSG_XFERREADY.
        if (s.pending == 0) {
          abandon_pages(s);
          s.state = 5;
        }
        px.Count = s.pending;
        break;
      case MSG_RESET:
        if (s.state != 6) return fail(&s.condition, TWCC_SEQERROR);
        abandon_pages(s);
        s.state = 5;
        break;
      default: return fail(&s.condition, TWCC_BADPROTOCOL);
    }
    pack(px, data);
    return TWRC_SUCCESS;
  }
  return fail(&s.condition, TWCC_BADPROTOCOL);
}

}  // namespace
}  // namespace twain

// A null pDest addresses the manager; otherwise the Id in it picks an open source. While the
// manager is closed or the Id matches no source, the condition goes to the manager, as there is no
// Source to hold it. A null pOrigin fails without recording a condition.
extern "C" __attribute__((visibility("default"))) TW_UINT16 DSM_Entry(std::uint8_t* pOrigin, std::uint8_t* pDest,
                                                                      TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG,
                                                                      TW_MEMREF pData) {
  using namespace twain;
  Manager& m = manager();
  if (!pOrigin) return TWRC_FAILURE;
  auto* data = static_cast<std::uint8_t*>(pData);
  if (!pDest) return manager_call(m, pOrigin, DAT, MSG, data);
  if (!m.open) return fail(&m.condition, TWCC_SEQERROR);
  TW_IDENTITY dest;
  unpack(pDest, &dest);
  auto it = m.sources.find(dest.Id);
  if (it == m.sources.end()) return fail(&m.condition, TWCC_BADDEST);
  return source_call(m, *it->second, DG, DAT, MSG, data);
}
