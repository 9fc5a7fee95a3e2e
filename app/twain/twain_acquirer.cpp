/*
 * Drives a TWAIN source manager, loaded as a shared library, through the states kept in state_: 0
 * nothing loaded, 1 library loaded, 2 manager open, 3 source open, 4 source enabled, 5 transfer
 * ready, 6 transferring, each one less than the TWAIN standard's number. MoveTo goes up and down a
 * step at a time; ProcessEvent raises 4 to 5 when the source announces an image, and
 * NativeTransfer fetches it. Structures pass to and from the library as packed bytes. Capabilities
 * are set in state 3, before enabling. The conversions and the BMP writer use none of this state.
 */
#include "app/twain/twain_acquirer.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "examples/file_beside.h"
#include "platform/ui/dialog.h"

namespace qz::app {

using twain::get16;
using twain::get32;
using twain::put16;
using twain::put32;

// ---- Conversions ----

TW_FIX32 twain_fix32_from_float(double value) {
  // Whole in the high 16 bits of round(value x 65536), fraction in the low:
  // -1.5 is whole -2 and fraction 0.5.
  auto n = static_cast<std::int32_t>(std::lround(value * 65536.0));
  TW_FIX32 f;
  f.Whole = static_cast<TW_INT16>(n >> 16);
  f.Frac = static_cast<TW_UINT16>(n & 0xFFFF);
  return f;
}

// Rounds up from a fraction of 32767/65536, just under a half. 299.99 is held as 299 and 64881,
// and gives 300.
int twain_fix32_to_int(const TW_FIX32& value) { return value.Whole + (value.Frac >= 32767 ? 1 : 0); }

// Converts by way of inches: 2.54 in unit 1 is 1 inch, which is 300 in unit 5 at a resolution of
// 300. The resolution counts only for unit 5 and for an unknown to_unit, which is treated like 5;
// an unknown from_unit is taken as inches.
double twain_convert_units(double value, int from_unit, int to_unit, double resolution) {
  if (resolution == 0) resolution = 300;
  double inches = value;
  switch (from_unit) {
    case 0: break;
    case 1: inches = value * 0.39370078740157477; break;
    case 2: inches = value / 12; break;
    case 3: inches = value / 72; break;
    case 4: inches = value / 1440; break;
    case 5: inches = value / resolution; break;
    default: break;
  }
  switch (to_unit) {
    case 0: return inches;
    case 1: return inches * 2.54;
    case 2: return inches * 12;
    case 3: return inches * 72;
    case 4: return inches * 1440;
    default: return inches * resolution;
  }
}

// Maps a TWAIN condition code to the program's own error number. 19 stands for a code outside the
// table, and TakeCondition tests for it to put the raw number in the text.
int twain_condition_error(TW_UINT16 condition, std::string* name) {
  static const struct {
    TW_UINT16 cc;
    int code;
    const char* name;
  } kCodes[] = {{TWCC_SUCCESS, 0, "TWCC_SUCCESS"},
                {TWCC_BUMMER, 6, "TWCC_BUMMER"},
                {TWCC_LOWMEMORY, 7, "TWCC_LOWMEMORY"},
                {TWCC_NODS, 8, "TWCC_NODS"},
                {TWCC_MAXCONNECTIONS, 9, "TWCC_MAXCONNECTIONS"},
                {TWCC_OPERATIONERROR, 10, "TWCC_OPERATIONERROR"},
                {TWCC_BADCAP, 11, "TWCC_BADCAP"},
                {TWCC_BADPROTOCOL, 12, "TWCC_BADPROTOCOL"},
                {TWCC_BADVALUE, 13, "TWCC_BADVALUE"},
                {TWCC_SEQERROR, 14, "TWCC_SEQERROR"},
                {TWCC_BADDEST, 15, "TWCC_BADDEST"},
                {TWCC_CAPUNSUPPORTED, 16, "TWCC_CAPUNSUPPORTED"},
                {TWCC_CAPBADOPERATION, 17, "TWCC_CAPBADOPERATION"},
                {TWCC_CAPSEQERROR, 18, "TWCC_CAPSEQERROR"}};
  for (const auto& c : kCodes) {
    if (c.cc == condition) {
      *name = c.name;
      return c.code;
    }
  }
  *name = "Unknown Condition Code";
  return 19;
}

// ---- BMP files ----

bool write_bmp_file(const std::string& path, const std::uint8_t* block, size_t block_size) {
  // The block is a bitmap as it lies in memory: header, colours, bits, without a file header. The
  // 40 bytes asked for here cover the header fields read below.
  if (!block || block_size < 40) return false;
  std::uint32_t header = get32(block);
  if (header < 40 || header > block_size) return false;
  auto width = static_cast<std::int32_t>(get32(block + 4));
  auto height = static_cast<std::int32_t>(get32(block + 8));
  unsigned bits = get16(block + 14);
  std::uint32_t used = get32(block + 32);
  // A colour count of 0 means the full table for depths up to 8 bits: 2 entries at 1 bit, 256 at
  // 8. Deeper images then have none.
  std::uint64_t colours = used ? used : (bits <= 8 ? (std::uint64_t{1} << bits) : 0);
  std::uint64_t image = get32(block + 20);
  // An image size of 0 is worked out from rows padded to 32 bits: 2550 pixels at 1 bit take 2581 /
  // 32 = 80 words, or 320 bytes. The height may be negative, for rows stored top first, so its
  // absolute value counts.
  if (image == 0) {
    std::uint64_t w = static_cast<std::uint64_t>(std::llabs(width));
    std::uint64_t h = static_cast<std::uint64_t>(std::llabs(height));
    image = (bits * w + 31) / 32 * 4 * h;
  }
  // The colours and bits are what follows the header in the block, never
  // more than the block holds.
  std::uint64_t rest = block_size - header;
  if (4 * colours > rest) return false;
  if (image > rest - 4 * colours) image = rest - 4 * colours;
  // Where the bits begin in the file: 14 + 40 + 8 = 62 for a 40-byte header and two colours. The
  // sums are made in 64 bits so that the test below can see a size that the file header's 32-bit
  // field cannot hold.
  std::uint64_t offset = 14 + header + 4 * colours;
  std::uint64_t file_size = offset + image;
  if (file_size > 0xFFFFFFFFu) return false;
  std::uint8_t head[14] = {'B', 'M'};
  put32(head + 2, static_cast<std::uint32_t>(file_size));
  put32(head + 10, static_cast<std::uint32_t>(offset));
  // A new file beside the target, renamed over it when complete (a link
  // written through, a device or pipe written directly).
  qz_tools::OutputFile out(path.c_str());
  std::FILE* f = out.file();
  if (!f) return false;
  const bool ok = std::fwrite(head, 1, 14, f) == 14 &&
                  std::fwrite(block, 1, static_cast<size_t>(header + 4 * colours + image), f) ==
                      static_cast<size_t>(header + 4 * colours + image);
  // Unless every byte was written the new file is dropped and the target
  // stays as it was.
  return ok && out.commit();
}

// ---- Loading ----

// The manager runs on the loading program's windows, dialogs and global
// memory: keep those parts of the platform layer in every program that
// links the acquirer (which exports them, see app/twain/CMakeLists.txt).
[[gnu::used]] static const void* const kManagerHostServices[] = {
    reinterpret_cast<const void*>(&ui::GlobalAlloc),
    reinterpret_cast<const void*>(&ui::RegisterWindowMessage),
};
[[gnu::used]] static int (ui::Dialog::*const kManagerDialogs)() = &ui::Dialog::DoModal;

// A null entry point also means that no library is held: one without DSM_Entry is closed again at
// once. StepUp relies on this when it drops the handle after a failure.
TwainLoader dlopen_loader() {
  TwainLoader l;
  l.load = [](const std::string& path, void** library) -> DSMENTRYPROC {
    *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!*library) return nullptr;
    auto entry = reinterpret_cast<DSMENTRYPROC>(dlsym(*library, "DSM_Entry"));
    if (!entry) {
      dlclose(*library);
      *library = nullptr;
    }
    return entry;
  };
  l.unload = [](void* library) {
    if (library) dlclose(library);
  };
  return l;
}

// QZ_TWAIN_DIR wins when it is set and not empty. Otherwise the directory is found from the
// running program: /opt/x/bin/tool gives /opt/x/bin/../lib. readlink adds no closing zero, so the
// string is built from the returned length.
static std::string default_library_dir() {
  if (const char* dir = std::getenv("QZ_TWAIN_DIR"); dir && *dir) return dir;
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "";
  std::string path(exe, static_cast<size_t>(n));
  path.erase(path.rfind('/'));
  return path + "/../lib";
}

// ---- The acquirer ----

CTwainAcquirer::CTwainAcquirer(std::string library_dir, TwainLoader loader)
    : library_dir_(library_dir.empty() ? default_library_dir() : std::move(library_dir)),
      loader_(std::move(loader)) {
  app_.Version.MajorNum = 1;
  app_.Version.MinorNum = 0;
  app_.Version.Language = TWLG_USA;
  app_.Version.Country = TWCY_USA;
  twain::set_str32(app_.Version.Info, "1.0");
  app_.ProtocolMajor = 1;
  app_.ProtocolMinor = 7;
  app_.SupportedGroups = DG_CONTROL | DG_IMAGE;
  twain::set_str32(app_.Manufacturer, "Ostrahaven");
  twain::set_str32(app_.ProductFamily, "Clarvex");
  twain::set_str32(app_.ProductName, "Clarvex 4.2 Application");
}

// Descends from whatever state is left, with the window last stored as parent, and unloads the
// library if each step succeeds.
CTwainAcquirer::~CTwainAcquirer() { MoveTo(0, ui_.hParent); }

std::string CTwainAcquirer::library_path() const {
  std::string p = library_dir_;
  if (p.empty() || p.back() != '/') p += '/';
  return p + "libqztwain.so";
}

void CTwainAcquirer::SetError(int code, const std::string& text) {
  error_code_ = code;
  error_text_ = text;
}

// A call to the manager itself, so the destination is null. Every code but TWRC_SUCCESS becomes
// error 4, even the end of a list or a cancelled choice; callers that need a better text set their
// own afterwards.
bool CTwainAcquirer::ManagerCall(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* data) {
  if (!entry_ || state_ < 1) {
    SetError(4, "Source manager not open.");
    return false;
  }
  std::uint8_t origin[twain::kIdentitySize];
  twain::pack(app_, origin);
  last_rc_ = entry_(origin, nullptr, dg, dat, msg, data);
  // The identity is read back because the manager gives the application its Id when it is opened,
  // and later calls must carry that Id.
  twain::unpack(origin, &app_);
  if (last_rc_ == TWRC_SUCCESS) return true;
  SetError(4, "Source manager not open.");
  return false;
}

// Asks why the last source call failed. It calls the entry point directly: through SourceCall a
// failing status request would call this method again, and last_rc_ would lose the code of the
// original failure.
void CTwainAcquirer::TakeCondition() {
  std::uint8_t status[twain::kStatusSize] = {};
  std::uint8_t origin[twain::kIdentitySize], dest[twain::kIdentitySize];
  twain::pack(app_, origin);
  twain::pack(source_, dest);
  if (entry_(origin, dest, DG_CONTROL, DAT_STATUS, MSG_GET, status) != TWRC_SUCCESS) {
    SetError(19, "Error occurred; cannot retrieve error message.");
    return;
  }
  TW_STATUS st;
  twain::unpack(status, &st);
  std::string name;
  int code = twain_condition_error(st.ConditionCode, &name);
  if (code == 19) {
    char text[64];
    std::snprintf(text, sizeof text, "Unknown error; ConditionCode = %i.", st.ConditionCode);
    SetError(19, text);
  } else {
    SetError(code, name);
  }
}

// A call to the open source. Only TWRC_FAILURE fetches an error; codes such as TWRC_CANCEL,
// TWRC_XFERDONE and TWRC_DSEVENT are answers for the caller to judge.
TW_UINT16 CTwainAcquirer::SourceCall(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* data) {
  if (!entry_ || state_ < 3) {
    SetError(5, "Data source not open.");
    return TWRC_FAILURE;
  }
  std::uint8_t origin[twain::kIdentitySize], dest[twain::kIdentitySize];
  twain::pack(app_, origin);
  twain::pack(source_, dest);
  last_rc_ = entry_(origin, dest, dg, dat, msg, data);
  // A failure whose status cannot be read is still a failure.
  if (last_rc_ == TWRC_FAILURE) TakeCondition();
  return last_rc_;
}

// Stops at the first step that fails and leaves state_ at the level reached. Upwards it gets no
// further than 4, since 5 and 6 come from the source's events and from a running transfer.
bool CTwainAcquirer::MoveTo(int n, ui::HWND window) {
  if (state_ == n) return true;
  if (n > state_) {
    while (state_ < n)
      if (!StepUp(state_, window)) return false;
    return true;
  }
  // Down from a transfer: end it, drop what is pending, disable.
  if (state_ == 6) {
    TW_PENDINGXFERS px;
    if (!EndTransfer(&px)) return false;
  }
  // Tested afresh and not as an else: EndTransfer has just moved 6 to 5 if more pages wait, or to
  // 4 if none do.
  if (state_ == 5) {
    if (!ResetPending()) return false;
  }
  while (state_ > n)
    if (!StepDown(state_, window)) return false;
  return true;
}

bool CTwainAcquirer::StepUp(int from, ui::HWND window) {
  switch (from) {
    case 0: {
      std::string path = library_path();
      // If the file is absent the loader is not called, and entry_ stays null and ends as error 2.
      if (access(path.c_str(), F_OK) == 0) entry_ = loader_.load(path, &library_);
      if (!entry_) {
        library_ = nullptr;
        SetError(2, "Cannot load SourceManager.");
        return false;
      }
      state_ = 1;
      return true;
    }
    case 1: {
      std::uint8_t parent[twain::kHandleSize];
      twain::pack_handle(window, parent);
      if (!ManagerCall(DG_CONTROL, DAT_PARENT, MSG_OPENDSM, parent)) {
        SetError(3, "Cannot open SourceManager.");
        return false;
      }
      ui_.hParent = window;
      state_ = 2;
      return true;
    }
    case 2: {
      std::uint8_t id[twain::kIdentitySize];
      twain::pack(source_, id);
      if (!ManagerCall(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, id)) {
        SetError(5, "Cannot open Data Source.");
        return false;
      }
      // The manager returns the complete identity, with the Id that must go with every call to
      // this source.
      twain::unpack(id, &source_);
      state_ = 3;
      return true;
    }
    case 3: return EnableSource(window, true, true);
    default: return false;
  }
}

// Undoes one step. state_ changes only after the library has agreed, so a refused step can be
// tried again.
bool CTwainAcquirer::StepDown(int from, ui::HWND window) {
  switch (from) {
    case 4: {
      std::uint8_t data[twain::kUserInterfaceSize];
      twain::pack(ui_, data);
      if (SourceCall(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, data) != TWRC_SUCCESS) return false;
      state_ = 3;
      return true;
    }
    case 3: {
      std::uint8_t id[twain::kIdentitySize];
      twain::pack(source_, id);
      if (!ManagerCall(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, id)) return false;
      state_ = 2;
      return true;
    }
    case 2: {
      std::uint8_t parent[twain::kHandleSize];
      twain::pack_handle(window, parent);
      if (!ManagerCall(DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, parent)) return false;
      state_ = 1;
      return true;
    }
    case 1:
      loader_.unload(library_);
      library_ = nullptr;
      // The entry point lies in the library just unloaded. Clearing it makes ManagerCall and
      // SourceCall refuse instead of jumping there.
      entry_ = nullptr;
      state_ = 0;
      return true;
    default: return false;
  }
}

// Needs state 3. A source that refuses native transfer is enabled all the same. ui_ is kept
// because MSG_DISABLEDS sends the same structure again, and because ui_.hParent is the window for
// later steps down.
bool CTwainAcquirer::EnableSource(ui::HWND window, bool show_ui, bool set_native) {
  if (set_native) SetNativeTransfer();
  ui_.ShowUI = show_ui ? 1 : 0;
  ui_.ModalUI = 0;
  ui_.hParent = window;
  std::uint8_t data[twain::kUserInterfaceSize];
  twain::pack(ui_, data);
  if (SourceCall(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, data) != TWRC_SUCCESS) return false;
  state_ = 4;
  return true;
}

// MoveTo(3) first disables a source that is already enabled. Unlike EnableWithoutInterface, this
// leaves the transfer mechanism as it was set before.
bool CTwainAcquirer::EnableWithInterface(ui::HWND window) {
  return MoveTo(3, window) && EnableSource(window, true, false);
}

bool CTwainAcquirer::EnableWithoutInterface(ui::HWND window) {
  return MoveTo(3, window) && EnableSource(window, false, true);
}

const std::vector<TW_IDENTITY>& CTwainAcquirer::ListSources(ui::HWND window, int* default_index) {
  *default_index = -1;
  // Static because the method returns a reference, which must outlive the call.
  static const std::vector<TW_IDENTITY> kNone;
  // From state 3 or above this closes the open source, and the end of the method closes the
  // manager too. A caller has to open its source again after listing.
  if (!MoveTo(2, window)) return kNone;
  std::uint8_t scratch[twain::kIdentitySize] = {};
  TW_IDENTITY def;
  bool has_default = ManagerCall(DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, scratch);
  twain::unpack(scratch, &def);
  int count = 0;
  if (ManagerCall(DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, scratch)) {
    count = 1;
    while (ManagerCall(DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, scratch)) ++count;
  }
  if (count == 0) {
    sources_.clear();
  } else {
    // The manager gives no count, so the list is walked twice, once to count and once to fill. If
    // the second walk ends early, the entries left over stay blank.
    std::vector<TW_IDENTITY> list(static_cast<size_t>(count));
    bool ok = ManagerCall(DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, scratch);
    for (int i = 0; ok && i < count; ++i) {
      if (i > 0) ok = ManagerCall(DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, scratch);
      if (ok) twain::unpack(scratch, &list[static_cast<size_t>(i)]);
    }
    sources_ = std::move(list);
    for (size_t i = 0; has_default && i < sources_.size(); ++i)
      if (sources_[i].Id == def.Id) {
        *default_index = static_cast<int>(i);
        break;
      }
  }
  if (!MoveTo(1, window)) {
    *default_index = -1;
    return kNone;
  }
  return sources_;
}

// An Id holds only while the manager that gave it is open. With 0 the manager finds the source by
// name, so an identity kept from an earlier listing still works.
void CTwainAcquirer::SetSourceIdentity(const TW_IDENTITY& identity) {
  source_ = identity;
  source_.Id = 0;
}

// The caller must have reached state 2 before: nothing here opens the manager, and state_ is set
// to 3 without looking at the old value.
bool CTwainAcquirer::OpenNamedSource(const TW_IDENTITY& identity) {
  SetSourceIdentity(identity);
  std::uint8_t id[twain::kIdentitySize];
  twain::pack(source_, id);
  if (!ManagerCall(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, id)) {
    SetError(5, "Cannot open Data Source.");
    return false;
  }
  twain::unpack(id, &source_);
  state_ = 3;
  return true;
}

bool CTwainAcquirer::SelectSource(ui::HWND window) {
  if (!MoveTo(2, window)) return false;
  std::uint8_t id[twain::kIdentitySize];
  twain::pack(source_, id);
  // A cancelled dialog counts as a failure: source_ keeps the earlier identity and the state stays
  // 2.
  bool ok = ManagerCall(DG_CONTROL, DAT_IDENTITY, MSG_USERSELECT, id);
  if (ok) {
    TW_IDENTITY chosen;
    twain::unpack(id, &chosen);
    SetSourceIdentity(chosen);
    twain::pack(source_, id);
    ok = ManagerCall(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, id);
    if (ok) twain::unpack(id, &source_);
  }
  if (!ok) {
    SetError(5, "Cannot open Data Source.");
    return false;
  }
  state_ = 3;
  return true;
}

// Passes the value in a global memory container, which is unlocked before the call so that the
// source can lock it, and freed here whatever the answer. 16-bit values sit in the low half of the
// item.
bool CTwainAcquirer::SetOneValue(TW_UINT16 cap, TW_UINT16 type, TW_UINT32 value) {
  ui::HGLOBAL h = ui::GlobalAlloc(twain::kOneValueSize);
  auto* p = h ? static_cast<std::uint8_t*>(ui::GlobalLock(h)) : nullptr;
  if (!p) {
    if (h) ui::GlobalFree(h);
    return false;
  }
  TW_ONEVALUE one;
  one.ItemType = type;
  one.Item = value;
  twain::pack(one, p);
  ui::GlobalUnlock(h);
  TW_CAPABILITY c;
  c.Cap = cap;
  c.ConType = TWON_ONEVALUE;
  c.hContainer = h;
  std::uint8_t data[twain::kCapabilitySize];
  twain::pack(c, data);
  bool ok = SetCapability(data);
  ui::GlobalFree(h);
  return ok;
}

bool CTwainAcquirer::SetNativeTransfer() {
  return state_ == 3 && SetOneValue(ICAP_XFERMECH, TWTY_UINT16, TWSX_NATIVE);
}

bool CTwainAcquirer::SetOnePage() { return state_ == 3 && SetOneValue(CAP_XFERCOUNT, TWTY_INT16, 1); }

// Counting pages needs an enabled feeder, so the source is asked first; false comes back if it has
// none switched on.
bool CTwainAcquirer::SetPageCount(int n) {
  if (state_ != 3) return false;
  TW_CAPABILITY c;
  c.Cap = CAP_FEEDERENABLED;
  c.ConType = TWON_DONTCARE16;
  std::uint8_t data[twain::kCapabilitySize];
  twain::pack(c, data);
  if (!GetCapability(data)) return false;
  twain::unpack(data, &c);
  bool feeder = false;
  if (c.hContainer) {
    auto* p = static_cast<std::uint8_t*>(ui::GlobalLock(c.hContainer));
    // The source chooses the container type. Anything but a single value of full size counts as no
    // feeder.
    if (p && c.ConType == TWON_ONEVALUE && ui::GlobalSize(c.hContainer) >= twain::kOneValueSize) {
      TW_ONEVALUE one;
      twain::unpack(p, &one);
      feeder = one.ItemType == TWTY_BOOL && (one.Item & 0xFFFF) != 0;
    }
    if (p) ui::GlobalUnlock(c.hContainer);
    ui::GlobalFree(c.hContainer);
  }
  if (!feeder) return false;
  // The cast keeps the sign's bits: -1 becomes 0xFFFF, which a source reads as a signed -1, the
  // standard's value for no limit.
  return SetOneValue(CAP_XFERCOUNT, TWTY_INT16, static_cast<TW_UINT16>(n));
}

bool CTwainAcquirer::SetLayout(const TW_IMAGELAYOUT& layout) {
  std::uint8_t data[twain::kImageLayoutSize];
  twain::pack(layout, data);
  return SourceCall(DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, data) == TWRC_SUCCESS;
}

// Offers one window message to the enabled source. True means that it was the source's own and
// must not be dispatched further.
bool CTwainAcquirer::ProcessEvent(const ui::MSG& msg) {
  if (state_ < 4) return false;
  TW_EVENT ev;
  ev.pEvent = const_cast<ui::MSG*>(&msg);
  ev.TWMessage = MSG_NULL;
  std::uint8_t data[twain::kEventSize];
  twain::pack(ev, data);
  // The answer is kept in rc because the callbacks below make calls of their own, which overwrite
  // last_rc_.
  TW_UINT16 rc = SourceCall(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, data);
  twain::unpack(data, &ev);
  if (ev.TWMessage == MSG_XFERREADY) {
    state_ = 5;
    // Each callback is expected to transfer one page. The loop ends when it returns 0 or when the
    // last page has taken the state from 5 to 4.
    while (state_ == 5 && xfer_ready_ && xfer_ready_(xfer_ready_arg_)) {
    }
  } else if (ev.TWMessage == MSG_CLOSEDSREQ) {
    // The source is closed before the callback runs, so the callback finds state 2 if every step
    // down succeeded.
    MoveTo(2, ui_.hParent);
    if (close_request_) close_request_(close_request_arg_);
  }
  return rc == TWRC_DSEVENT;
}

bool CTwainAcquirer::PendingCount(TW_PENDINGXFERS* pending) {
  *pending = TW_PENDINGXFERS{};
  // Outside state 5 nothing can be pending: the answer is a zero count and success, without a
  // call.
  if (state_ != 5) return true;
  std::uint8_t data[twain::kPendingXfersSize] = {};
  if (SourceCall(DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, data) != TWRC_SUCCESS) return false;
  twain::unpack(data, pending);
  return true;
}

bool CTwainAcquirer::ResetPending() {
  if (state_ != 5) return false;
  std::uint8_t data[twain::kPendingXfersSize] = {};
  if (SourceCall(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, data) != TWRC_SUCCESS) return false;
  state_ = 4;
  return true;
}

bool CTwainAcquirer::EndTransfer(TW_PENDINGXFERS* pending) {
  std::uint8_t data[twain::kPendingXfersSize] = {};
  if (SourceCall(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, data) != TWRC_SUCCESS) return false;
  twain::unpack(data, pending);
  // Any count but 0 means another page, including the standard's -1 for an unknown number. On
  // failure the state is left alone.
  state_ = pending->Count == 0 ? 4 : 5;
  return true;
}

// Fetches one page: 1 when done, 0 on failure, -3 when cancelled. With memory set, the block goes
// to the caller, who must free it.
int CTwainAcquirer::NativeTransfer(const std::string& path, bool memory, ui::HGLOBAL* handle) {
  if (handle) *handle = 0;
  if (state_ != 5) {
    SetError(20, "Scanner not ready.");
    return 0;
  }
  // Set before the first call, so that a page given up halfway is still ended through EndTransfer.
  state_ = 6;
  std::uint8_t info[twain::kImageInfoSize] = {};
  if (SourceCall(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, info) == TWRC_SUCCESS) twain::unpack(info, &last_info_);
  std::uint8_t layout[twain::kImageLayoutSize] = {};
  if (SourceCall(DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET, layout) == TWRC_SUCCESS) twain::unpack(layout, &last_layout_);
  std::uint8_t hdata[twain::kHandleSize] = {};
  TW_UINT16 rc = SourceCall(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, hdata);
  ui::HGLOBAL h = twain::unpack_handle(hdata);
  TW_PENDINGXFERS px;
  // A cancel ends the whole session and not just this page: pending pages are dropped and the
  // source is closed down to state 2.
  if (rc == TWRC_CANCEL) {
    if (h) ui::GlobalFree(h);
    if (state_ == 6) EndTransfer(&px);
    if (state_ == 5) ResetPending();
    ShutDown();
    return -3;
  }
  auto* bits = rc == TWRC_XFERDONE && h ? static_cast<std::uint8_t*>(ui::GlobalLock(h)) : nullptr;
  if (rc == TWRC_FAILURE || (rc == TWRC_XFERDONE && !bits)) {
    // Abandon the page and whatever was to follow it, so that the source
    // can be disabled next.
    if (h) ui::GlobalFree(h);
    if (EndTransfer(&px) && state_ == 5) ResetPending();
    return 0;
  }
  if (rc != TWRC_XFERDONE) return 1;
  size_t size = ui::GlobalSize(h);
  if (size >= 40) {
    auto ppm = [](const TW_FIX32& res) {
      // Dots per inch to dots per metre, cut to a whole number: 300 x 39.37008 = 11811.02 gives
      // 11811.
      return static_cast<std::uint32_t>(static_cast<std::int64_t>(twain_fix32_to_int(res) * 39.37008));
    };
    put32(bits + 24, ppm(last_info_.XResolution));
    put32(bits + 28, ppm(last_info_.YResolution));
    auto width = static_cast<std::int64_t>(static_cast<std::int32_t>(get32(bits + 4)));
    auto height = static_cast<std::int64_t>(static_cast<std::int32_t>(get32(bits + 8)));
    // Checks the header's image size against rows of one bit per pixel. When they differ, as they
    // do for a stored size of 0, width and height are taken from the source's image information.
    if (height * ((width + 31) / 32 * 4) != static_cast<std::int64_t>(get32(bits + 20))) {
      put32(bits + 4, static_cast<std::uint32_t>(last_info_.ImageWidth));
      put32(bits + 8, static_cast<std::uint32_t>(last_info_.ImageLength));
    }
    if (!path.empty()) write_bmp_file(path, bits, size);
  }
  ui::GlobalUnlock(h);
  if (memory && handle) *handle = h;
  else ui::GlobalFree(h);
  // The page has arrived, so the result is 1 even if ending fails. The state is then still 6, and
  // the next MoveTo or ShutDown tries again.
  if (!EndTransfer(&px)) state_ = 6;
  return 1;
}

// Goes down to state 2 and keeps the manager open. Each step needs the one before, so a failure
// leaves the rest undone and gives false.
bool CTwainAcquirer::ShutDown() {
  bool ok = true;
  if (state_ == 6) {
    TW_PENDINGXFERS px;
    ok = EndTransfer(&px);
  }
  if (ok && state_ == 5) ok = ResetPending();
  if (ok && state_ == 4) ok = StepDown(4, ui_.hParent);
  if (ok && state_ == 3) StepDown(3, ui_.hParent);
  return state_ == 2;
}

}  // namespace qz::app
