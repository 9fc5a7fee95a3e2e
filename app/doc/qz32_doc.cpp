/*
 * Keeps the enhancement settings, a record of numbers plus an option string, and moves them
 * between settings files, the program profile and the dialogs. OnOpenDocument sorts a path by the
 * section names in it, then either reads it as settings or hands it to a hook for batch jobs and
 * images. Settings that belong to no file live in the profile: CanCloseFrame stores them, and
 * LoadUnnamedSettings brings them back or falls back to ResetToDefaults. The file functions at the
 * top share one key list, so reading, writing and the text listing agree on names and order.
 */
#include "app/doc/qz32_doc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>

#include "app/settings/settings_sheet.h"
#include "app/settings/settings_store.h"
#include "app/shell/output_names.h"
#include "app/shell/small_dialogs.h"
#include "platform/ui/dialog_service.h"
#include "platform/ui/property_sheet.h"

namespace qz::app {

using K = RecordKey;

// ---- settings files ----

namespace {

// The order in which a settings file holds its keys (not the record's).
constexpr const char* kFileKeys[] = {
    "textdeskew", "mindetectlength", "maxacceptableskew", "deskewprotect", "horizontalregister",
    "resultantleftmargin", "horzlineregister", "horzcentralfocus", "horzaddonly", "horzignoreholes",
    "horzlineregwidth", "horzlinereggap", "horzregskip", "verticalregister", "resulantuppermargin",
    "vertcentralfocus", "vertaddonly", "vertlineregister", "vertlineregwidth", "vertlinereggap",
    "vertregskip", "horzlinemanage", "horzminlinelength", "horzmaxlinewidth", "horzmaxlinegap",
    "horzcleanwidth", "horzreconstructwidth", "horzreport", "vertlinemanage", "vertminlinelength",
    "vertmaxlinewidth", "vertmaxlinegap", "vertcleanwidth", "vertreconstructwidth", "vertreport",
    "fixwhitetext", "invheight", "invwidth", "invedge", "invreportlocation",
    "deshade", "deshadeheight", "deshadewidth", "maxspecksize", "horzadjust",
    "vertadjust", "protect", "deshadereportlocation", "subimage", "subimagetopedge",
    "subimagebottomedge", "subimageleftedge", "subimagerightedge", "subimagepad", "despeckhorizontal",
    "despeckvertical", "despeckisolated", "turnbefore", "turnafter", "despeckisolatedwidth",
    "magnifywidth", "magnifyheight", "changetop", "changebottom", "changeleft",
    "changeright", "smooth", "autoportrait", "autoupright", "autorevert",
    "cropblack", "cropwhite", "dialation", "erosion"};
// Catches a record field added without its file key. The spelling of a key is part of the file
// format and must also be known to find_record_field, whose result is used directly below.
static_assert(std::size(kFileKeys) == kRecordFieldCount);

const char* const kOptionsKey = "options";

}  // namespace

std::span<const char* const> settings_file_keys() { return kFileKeys; }

// Names the keys whose file value is narrowed to a signed byte on reading.
bool eight_bit_key(const char* key) {
  for (const char* k : {"horzlineregwidth", "horzlinereggap", "vertlineregwidth", "vertlinereggap"})
    if (std::strcmp(k, key) == 0) return true;
  return false;
}

// A key the file lacks becomes 0, not its default, and a missing option entry becomes an empty
// string. `options` may be null when only the record is wanted.
SettingsRecord settings_from_ini(const ui::IniDocument& ini, std::string* options) {
  SettingsRecord record;
  for (const char* key : kFileKeys) {
    std::optional<std::string> v = ini.get(kSettingsSection, key);
    int32_t n = v ? ui::profile_integer(*v) : 0;
    // Keeps the low byte and reads it as signed: 200 becomes -56, 300 becomes 44.
    if (eight_bit_key(key)) n = static_cast<int8_t>(n & 0xFF);
    record.set(find_record_field(key)->key, n);
  }
  if (options) *options = ini.get(kSettingsSection, kOptionsKey).value_or("");
  return record;
}

// On failure neither `record` nor `options` has been touched, since both are filled only after the
// bytes are read.
bool read_settings_file(const std::string& path, SettingsRecord* record, std::string* options) {
  // The profile reader takes a missing file as empty: here it is none.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  std::string bytes;
  if (!ui::read_profile_file(path, &bytes)) return false;
  *record = settings_from_ini(ui::IniDocument::parse(bytes), options);
  return true;
}

// Works on the bytes the file already holds and sets only the listed keys and the option string in
// the settings section, so the new text is built on the old content rather than from nothing.
bool write_settings_file(const std::string& path, const SettingsRecord& record, const std::string& options) {
  bool good = true;
  bool written = ui::update_profile_file(path, [&](const std::string& bytes) -> std::optional<std::string> {
    ui::IniDocument ini = ui::IniDocument::parse(bytes);
    for (const char* key : kFileKeys) {
      char number[16];
      std::snprintf(number, sizeof number, "%i", record.get(find_record_field(key)->key));
      ini.set(kSettingsSection, key, number);
    }
    // The option string can be refused. The callback then hands back no text, and `good` carries
    // the refusal out to the caller whatever update_profile_file itself returns.
    if (!ini.set(kSettingsSection, kOptionsKey, options)) {
      good = false;
      return std::nullopt;
    }
    return ini.text();
  });
  return written && good;
}

std::string settings_text(const SettingsRecord& record, const std::string& options) {
  std::string out;
  for (const char* key : kFileKeys)
    out += std::string(key) + "=" + std::to_string(record.get(find_record_field(key)->key)) + "\n";
  return out + kOptionsKey + "=" + options + "\n";
}

// ---- novice fit ----

bool novice_fit(const SettingsRecord& r, const std::string& o) {
  // The measures of a feature are tested only when that feature is switched on, so odd numbers
  // left behind in a disabled one do not make the settings unfit. The first mismatch decides.
  auto v = [&](K key) { return r.get(key); };
  auto in = [](int x, int lo, int hi) { return x >= lo && x <= hi; };
  auto gap_ok = [](int g) { return g == 1 || g == 2 || g == 10; };
  // 1. No option words, or one blob-removal word with its size in range.
  if (!o.empty()) {
    if (o.compare(0, 9, "QZ_RMBLOB") != 0) return false;
    // A blank is accepted only as the last character: "QZ_RMBLOB=500 " has it at 13 of 14
    // characters and passes, while "QZ_RMBLOB=500 X" fails. The size is read by atoi, which stops
    // at that blank.
    size_t blank = o.find(' ');
    if (blank != std::string::npos && blank + 1 != o.size()) return false;
    size_t eq = o.find('=');
    if (eq == std::string::npos || !in(std::atoi(o.c_str() + eq + 1), 50, 20000)) return false;
  }
  // 2. Deskew with its standard measures.
  if (v(K::textdeskew) && (v(K::mindetectlength) != 300 || v(K::maxacceptableskew) != 250 || v(K::deskewprotect)))
    return false;
  // 3. Orientation both ways or neither; no revert, no registration.
  if (v(K::autoportrait) != v(K::autoupright) || v(K::autorevert) || v(K::horizontalregister) ||
      v(K::verticalregister))
    return false;
  // 4. and 5. Line removal with the novice pages' measures.
  bool vert = v(K::vertlinemanage) != 0;
  if (vert && (v(K::vertreport) || !in(v(K::vertminlinelength), 50, 5000) || v(K::vertmaxlinewidth) != 20 ||
               !gap_ok(v(K::vertmaxlinegap))))
    return false;
  // With both directions on, the two gaps must also be equal: 2 and 10 are each allowed, but not
  // together.
  if (v(K::horzlinemanage) &&
      (v(K::horzreport) || !in(v(K::horzminlinelength), 50, 5000) || v(K::horzmaxlinewidth) != 22 ||
       !gap_ok(v(K::horzmaxlinegap)) || (vert && v(K::horzmaxlinegap) != v(K::vertmaxlinegap))))
    return false;
  // 6. Inverse text at its standard size.
  if (v(K::fixwhitetext) && (v(K::invheight) != 50 || v(K::invwidth) != 300 || v(K::invedge) != 10)) return false;
  // 7. Deshading at its standard size, nothing adjusted.
  if (v(K::deshade) && (v(K::deshadeheight) != 50 || v(K::deshadewidth) != 300 || v(K::maxspecksize) != 5 ||
                        v(K::horzadjust) || v(K::vertadjust) || v(K::deshadereportlocation) || v(K::protect)))
    return false;
  // 8. No sub-image, no directional despeckle, no turn after, a small turn before.
  if (v(K::subimage) || v(K::despeckhorizontal) || v(K::despeckvertical) || v(K::turnafter) || v(K::turnbefore) >= 10)
    return false;
  // 9. Isolated specks square and small.
  if (v(K::despeckisolated) && (v(K::despeckisolated) != v(K::despeckisolatedwidth) || v(K::despeckisolated) > 9))
    return false;
  // 10. No smoothing; white crop within reach.
  if (v(K::smooth) || v(K::cropwhite) > 5000) return false;
  // 11. Dilation 0 to 2; erosion off or the same as dilation 1 or 2.
  int dil = v(K::dialation), ero = v(K::erosion);
  // Dilation 2 with erosion 2 or 0 passes; dilation 2 with erosion 1, or dilation 0 with erosion
  // 1, does not.
  if (!in(dil, 0, 2) || (ero != 0 && !(ero == dil && (dil == 1 || dil == 2)))) return false;
  // 12. No resizing, no page-edge changes.
  for (K key : {K::magnifywidth, K::magnifyheight, K::changetop, K::changebottom, K::changeleft, K::changeright})
    if (v(key)) return false;
  return true;
}

// ---- unnamed settings ----

namespace {

// These texts are the stored entry names, used by both LoadUnnamedSettings and
// SaveUnnamedSettings. Changing one leaves the values already in users' profiles unread.
const char* const kMainFrame = "Main Frame";
const char* const kUnnamedSettings = "Unnamed Enhancement Settings";
const char* const kUnnamedString = "Unnamed Enhancement String";
const char* const kUnnamedDirectory = "Unnamed Enhancement OutputDirectory";
const char* const kUnnamedExtension = "Unnamed Enhancement OutputExtension";
const char* const kUnnamedFormat = "Unnamed Enhancement OutputFormat";
const char* const kUnnamedNewDirectory = "Unnamed Enhancement NewDirectory";
const char* const kUnnamedNewExtension = "Unnamed Enhancement NewExtension";
const char* const kUnnamedNewFormat = "Unnamed Enhancement NewFormat";

}  // namespace

// Writes each byte as a number padded to three places and a blank, four characters in all, which
// is why four times the record size is reserved: 7 becomes "  7 " and 255 becomes "255 ".
std::string unnamed_settings_text(const SettingsRecord& record) {
  std::string out;
  out.reserve(kRecordSize * 4);
  char group[8];
  for (uint8_t b : record.bytes()) {
    std::snprintf(group, sizeof group, "%3i ", int(b));
    out += group;
  }
  return out;
}

// Reverses unnamed_settings_text. It wants exactly kRecordSize numbers and the right tag, and
// fills `record` only when all of that holds, so a caller's record survives a bad entry.
bool parse_unnamed_settings(const std::string& text, SettingsRecord* record) {
  // Read as blank-separated numbers, so the profile's trimming of the
  // entry's outer blanks changes nothing; a short or damaged entry is none.
  std::array<uint8_t, kRecordSize> bytes{};
  const char* p = text.c_str();
  for (size_t i = 0; i < kRecordSize; ++i) {
    while (*p == ' ') ++p;
    // Text that ends too early stops here. The digit test also keeps out signs and other white
    // space, which strtol would accept.
    if (*p < '0' || *p > '9') return false;
    char* end = nullptr;
    long v = std::strtol(p, &end, 10);
    // Rejects 300 as too large for a byte and "12x" for what follows the digits.
    if (v > 255 || (*end != ' ' && *end != '\0')) return false;
    bytes[i] = uint8_t(v);
    p = end;
  }
  while (*p == ' ') ++p;
  if (*p) return false;
  SettingsRecord r = SettingsRecord::from_bytes(bytes);
  // Numbers in range are not enough: the tag shows that the bytes really form a settings record.
  if (r.tag() != kRecordTag) return false;
  *record = r;
  return true;
}

// ---- the document ----

CQz32Doc::CQz32Doc(ui::AppProfile* profile) : profile_(profile) {}

// Clears the settings first, then lays the registered defaults over them, then forces a few
// values, so the forced ones win whether or not the store could be read. kind_, title_ and used_
// are left to the caller.
void CQz32Doc::ResetToDefaults() {
  settings_file_.clear();
  record_.reset();
  options_.clear();
  output_ = OutputOptions();
  report_ = ReportOptions();
  method_ = 7000;
  try {
    SettingsStore store;
    register_settings(store);
    std::string options;
    // Converted into locals first, so an exception here leaves record_ and options_ in their
    // cleared state rather than half filled.
    SettingsRecord record = store_to_record(store, &options);
    record_ = record;
    options_ = options;
  } catch (const SettingsError&) {
    // The forced values below still apply.
  }
  record_.set(K::textdeskew, 1);
  record_.set(K::horzlinemanage, 0);
  record_.set(K::vertlinemanage, 0);
  record_.set(K::despeckisolated, 3);
  record_.set(K::despeckisolatedwidth, 3);
  record_.set(K::fixwhitetext, 1);
  record_.set(K::cropblack, 1);
  record_.set(K::cropwhite, 0);
  record_.set(K::deshade, 1);
  // Taken after the forced values, since they change the settings being judged.
  novice_ = NoviceFit();
  modified_ = false;
}

bool CQz32Doc::OnNewDocument() {
  // Asked before anything changes, so a refusal leaves the current document as it was.
  if (hooks_.allow_new && !hooks_.allow_new()) return false;
  ResetToDefaults();
  kind_ = kDocSettings;
  title_ = kDefaultName;
  // The first new document of a fresh object keeps the defaults. Once a document has been made or
  // opened, the stored unnamed settings replace them.
  if (used_) LoadUnnamedSettings();
  used_ = true;
  return true;
}

void CQz32Doc::ReadSettingsFile(const std::string& path) {
  std::string bytes;
  ui::read_profile_file(path, &bytes);
  record_ = settings_from_ini(ui::IniDocument::parse(bytes), &options_);
  novice_ = NoviceFit();
}

// A listing with none of the known sections gives kDocImage, which is how a plain image file is
// recognised.
int32_t document_kind(const std::string& path) {
  // The kind is that of the last known section the listing holds.
  char names[256];
  uint32_t n = ui::GetPrivateProfileSectionNames(names, sizeof names, path.c_str());
  int32_t kind = kDocImage;
  for (uint32_t at = 0; at < n && names[at];) {
    const char* name = names + at;
    if (strcasecmp(name, kSettingsSection) == 0) kind = kDocSettings;
    else if (strcasecmp(name, "Clarvex 4.0 Batch Scanning") == 0) kind = kDocBatchScanning;
    else if (strcasecmp(name, "Clarvex 4.0 Batch Fixing") == 0) kind = kDocBatchFixing;
    // The names lie one after another, each closed by a zero byte. For "A" and "BC" the offsets
    // run 0, 2, 5, and the walk stops there.
    at += uint32_t(std::strlen(name)) + 1;
  }
  return kind;
}

// An empty path or the default name means the unnamed settings. Otherwise the file's content, not
// its extension, decides what happens. False comes back only when an image has no hook to open it
// or the hook refuses; modified_ is then unchanged.
bool CQz32Doc::OnOpenDocument(const std::string& given) {
  used_ = true;
  // Stored paths may carry backslashes: they are separators.
  const std::string path = normalise_path(given);
  if (path.empty() || path == kDefaultName) {
    LoadUnnamedSettings();
    title_ = kDefaultName;
    modified_ = false;
    return true;
  }
  const int32_t kind = document_kind(path);
  kind_ = kind;
  // The job path is kept apart from settings_file_, so opening a batch job does not displace the
  // settings file in use.
  if (kind == kDocBatchScanning || kind == kDocBatchFixing) job_file_ = path;
  if (kind == kDocSettings) {
    settings_file_ = path;
    ReadSettingsFile(path);
    title_ = path;
    recent_[0] = path;
    // Called last, when the record, title and file name already describe the new file.
    if (hooks_.refresh_settings) hooks_.refresh_settings();
  } else {
    if (kind == kDocBatchScanning) {
      recent_[2] = path;
      if (hooks_.open_batch_scanning) hooks_.open_batch_scanning(path);
    } else if (kind == kDocBatchFixing) {
      recent_[1] = path;
      if (hooks_.open_batch_fixing) hooks_.open_batch_fixing(path);
    } else if (!hooks_.open_image || !hooks_.open_image(path)) {
      return false;
    }
    // A job or image opened while a settings file is in use keeps those settings; only without one
    // are the unnamed settings fetched.
    if (settings_file_.empty()) {
      LoadUnnamedSettings();
      title_ = kDefaultName;
    }
  }
  modified_ = false;
  return true;
}

bool CQz32Doc::OnSaveDocument(const std::string& path) {
  if (kind_ != kDocSettings) return false;
  std::string file = path;
  size_t slash = file.find_last_of("/\\");
  size_t dot = file.rfind('.');
  // The dot must follow the last separator. In "/jobs.ini/page" it belongs to the directory, so
  // the name becomes "/jobs.ini/page.ini"; "page.v2" becomes "page.v2.ini", and "page.INI" stays.
  bool has_ini = dot != std::string::npos && (slash == std::string::npos || dot > slash) &&
                 strcasecmp(file.c_str() + dot + 1, "ini") == 0;
  if (!has_ini) file += ".ini";
  // After a failed write the file name, title and modified_ stay as they were, so the document
  // still counts as unsaved if it was.
  if (!write_settings_file(file, record_, options_)) return false;
  settings_file_ = file;
  title_ = file.empty() ? kDefaultName : file;
  modified_ = false;
  return true;
}

// The settings are stored before the hook is asked, so they are written even when the hook then
// refuses the close. A failed store does not hold the frame open.
bool CQz32Doc::CanCloseFrame() {
  SaveUnnamedSettings();
  return hooks_.can_close ? hooks_.can_close() : true;
}

void CQz32Doc::CopySettings(SettingsRecord* record, std::string* options) const {
  *record = record_;
  *options = options_;
}

// The document's own words come last. A reader that lets later words replace earlier ones, as
// next_page does, thus prefers them to `extra`. An empty `extra` leaves a leading blank.
std::string CQz32Doc::ProcessingOptions(const std::string& extra) const { return extra + " " + options_; }

void CQz32Doc::SetSettings(const SettingsRecord& record, const std::string& options) {
  record_ = record;
  options_ = options;
  modified_ = true;
}

// Returns 0 after OK and -1 when the sheet cannot be loaded or is not confirmed; in those -1 cases
// the document is unchanged.
int CQz32Doc::EditSettings(ui::HWND owner) {
  CQZSetPS sheet(settings_file_.empty() ? kDefaultName : settings_file_, owner, true);
  try {
    sheet.load(record_, options_);
  } catch (const SettingsError& e) {
    show_message(e.what());
    return -1;
  }
  // The pages are added in this order, not by number.
  for (int page : {2, 13, 12, 14, 4, 3, 11, 8, 1, 5, 10, 6, 0, 7, 9}) sheet.add_page(page);
  if (sheet.run() != ui::IDOK) return -1;
  try {
    record_ = sheet.record(&options_);
  } catch (const SettingsError& e) {
    show_message(e.what());
  }
  modified_ = true;
  return 0;
}

int CQz32Doc::EditOutputOptions(ui::HWND owner) {
  // The novice display has no output page: nothing to show or take back.
  if (hooks_.novice_display && hooks_.novice_display()) return -1;
  // The page edits this copy through its pointer, so leaving without OK needs no undoing. The copy
  // and the page are declared before the sheet and so outlive it.
  OutputOptions edited = output_;
  OutputPage page(&edited);
  ui::PropertySheet sheet("Output Options", owner);
  sheet.AddPage(&page);
  int result = sheet.DoModal();
  sheet.DestroyWindow();
  if (result != ui::IDOK) return -1;
  output_ = edited;
  modified_ = true;
  return 0;
}

int CQz32Doc::ChooseColorConversion(ui::HWND owner) {
  ColorInputDialog dlg(owner);
  // The dialog counts from 0: 7001 is shown as 1 and comes back as 7000 + 1. A stored method
  // outside 7000 to 7002 starts at 0.
  dlg.method = method_ >= 7000 && method_ <= 7002 ? method_ - 7000 : 0;
  if (dlg.DoModal() != ui::IDOK || dlg.method < 0 || dlg.method > 2) return -1;
  method_ = 7000 + dlg.method;
  modified_ = true;
  return 0;
}

void CQz32Doc::LoadUnnamedSettings() {
  if (!profile_) {
    ResetToDefaults();
    return;
  }
  auto text = [&](const char* key, const char* def) {
    // An entry that is present but empty is treated like a missing one and takes the default.
    std::string v = profile_->GetProfileString(kMainFrame, key, "");
    return v.empty() ? std::string(def) : v;
  };
  output_.directory = text(kUnnamedDirectory, ".");
  output_.extension = text(kUnnamedExtension, "fix");
  output_.format = text(kUnnamedFormat, "-t");
  output_.new_directory = profile_->GetProfileInt(kMainFrame, kUnnamedNewDirectory, 0);
  output_.new_extension = profile_->GetProfileInt(kMainFrame, kUnnamedNewExtension, 0);
  output_.new_format = profile_->GetProfileInt(kMainFrame, kUnnamedNewFormat, 0);
  SettingsRecord record;
  if (!parse_unnamed_settings(profile_->GetProfileString(kMainFrame, kUnnamedSettings, ""), &record)) {
    // No entry, or one too short or damaged to be a record: the defaults.
    OutputOptions output = output_;
    // The reset also replaces output_, so the output options just read are set aside and put back;
    // only the record and option string were unusable.
    ResetToDefaults();
    output_ = output;
    return;
  }
  record_ = record;
  options_ = profile_->GetProfileString(kMainFrame, kUnnamedString, "");
  // Lets OnSaveDocument accept the document again, even when a batch job or an image was what had
  // been opened.
  kind_ = kDocSettings;
  novice_ = NoviceFit();
}

bool CQz32Doc::SaveUnnamedSettings() {
  if (!profile_) return false;
  bool ok = profile_->WriteProfileString(kMainFrame, kUnnamedSettings, unnamed_settings_text(record_));
  // The write stands before `&& ok` so that it still runs after an earlier failure; the other way
  // round, one failed entry would skip the rest. The result is true only if all writes succeeded.
  ok = profile_->WriteProfileString(kMainFrame, kUnnamedString, options_) && ok;
  ok = profile_->WriteProfileString(kMainFrame, kUnnamedDirectory, output_.directory) && ok;
  ok = profile_->WriteProfileString(kMainFrame, kUnnamedExtension, output_.extension) && ok;
  ok = profile_->WriteProfileString(kMainFrame, kUnnamedFormat, output_.format) && ok;
  ok = profile_->WriteProfileInt(kMainFrame, kUnnamedNewDirectory, output_.new_directory) && ok;
  ok = profile_->WriteProfileInt(kMainFrame, kUnnamedNewExtension, output_.new_extension) && ok;
  ok = profile_->WriteProfileInt(kMainFrame, kUnnamedNewFormat, output_.new_format) && ok;
  return ok;
}

}  // namespace qz::app
