/*
 * Supplies message boxes and file choices through a service that can be replaced per thread.
 * Callers ask dialog_service() for the current one; without one set, a fallback writes boxes to
 * standard error and returns their default button. The scripted service takes its answers and
 * paths from queues and records each mismatch as a failure. FileDialog holds the checks around
 * PickFile and asks again until a pick passes or is cancelled.
 */
#include "platform/ui/dialog_service.h"

#include <sys/stat.h>

#include <cctype>
#include <iostream>

namespace qz::ui {
namespace {

// Set separately in each thread and not owned: the service must outlive its use here.
thread_local DialogService* current_service = nullptr;

bool exists(const std::string& path, bool directory) {
  struct stat st;
  // A directory does not count as a file, nor the other way round, and a failed stat counts as not
  // existing.
  return ::stat(path.c_str(), &st) == 0 && (directory ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode));
}

std::string lower(std::string s) {
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::vector<int> box_buttons(unsigned type) {
  switch (type & 0xF) {
    case MB_OKCANCEL: return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO: return {IDYES, IDNO};
    case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
    default: return {IDOK};
  }
}

// Bits 8 to 11 hold the index of the default button. MB_YESNO with 0x100 gives index 1 and so
// IDNO; an index past the last button falls back to the first.
int default_button(unsigned type) {
  std::vector<int> buttons = box_buttons(type);
  size_t index = (type >> 8) & 0xF;
  return buttons[index < buttons.size() ? index : 0];
}

const char* button_name(int id) {
  static const char* const names[] = {"", "OK", "Cancel", "Abort", "Retry", "Ignore", "Yes", "No"};
  return id >= 1 && id <= 7 ? names[id] : "";
}

// Takes a name in any case or the number itself: "cancel" gives 2, "6" gives 6, and "9" or an
// unknown word gives 0.
int button_id(const std::string& name) {
  for (int id = 1; id <= 7; ++id)
    if (lower(name) == lower(button_name(id))) return id;
  if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) {
    int v = std::atoi(name.c_str());
    return v >= 1 && v <= 7 ? v : 0;
  }
  return 0;
}

// Splits at the bars and joins the parts in twos: "Images|*.tif|All|*.*||" gives (Images, *.tif)
// and (All, *.*). A last part without a partner is dropped.
std::vector<std::pair<std::string, std::string>> parse_filter(const std::string& filter) {
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos <= filter.size()) {
    size_t bar = filter.find('|', pos);
    if (bar == std::string::npos) bar = filter.size();
    std::string part = filter.substr(pos, bar - pos);
    if (part.empty()) break;  // "||" ends the list
    parts.push_back(part);
    pos = bar + 1;
  }
  std::vector<std::pair<std::string, std::string>> pairs;
  for (size_t i = 0; i + 1 < parts.size(); i += 2) pairs.emplace_back(parts[i], parts[i + 1]);
  return pairs;
}

bool DialogService::FileDialog(const FileDialogRequest& request, FileDialogResult* result) {
  *result = FileDialogResult{};
  // PickFile returns names only, so the filter index is simply that of the request.
  result->filter_index = request.filter_index;
  for (;;) {
    std::optional<std::string> pick = PickFile(request);
    // Cancelling is the way out of the loop; a refused name leads to another PickFile call.
    if (!pick || pick->empty()) return false;
    // Several names: "a.tif b.tif" is not parsed; one pick names one file,
    // and a multiple selection is picked as names separated by "|".
    std::vector<std::string> names;
    if (request.multiple) {
      size_t p = 0;
      while (p <= pick->size()) {
        size_t bar = pick->find('|', p);
        if (bar == std::string::npos) bar = pick->size();
        // Empty pieces are skipped because the checks below read name.front().
        if (bar > p) names.push_back(pick->substr(p, bar - p));
        p = bar + 1;
      }
    } else {
      names.push_back(*pick);
    }
    std::vector<std::string> paths;
    bool again = false;
    for (std::string name : names) {
      if (name.front() != '/' && !request.initial_dir.empty()) name = request.initial_dir + "/" + name;
      // Found before the extension is added. That is appended after the slash, so the index still
      // fits: "scan" with folder "/data" and extension "tif" becomes "/data/scan.tif", and dir is
      // "/data".
      size_t slash = name.rfind('/');
      std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
      if (!request.default_ext.empty() && base.find('.') == std::string::npos)
        name += "." + request.default_ext;
      std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : name.substr(0, slash));
      // The folder is tested before the file, so a wrong path gets its own message instead of
      // "File not found".
      if ((request.path_must_exist || request.file_must_exist) && !exists(dir, true)) {
        MessageBox(name + "\nPath does not exist.\nCheck the path and try again.", request.title,
                   MB_OK | MB_ICONEXCLAMATION);
        again = true;
        break;
      }
      if (request.file_must_exist && !exists(name, false)) {
        MessageBox(name + "\nFile not found.\nCheck the file name and try again.", request.title,
                   MB_OK | MB_ICONEXCLAMATION);
        again = true;
        break;
      }
      // Applies to saving only. Any answer but Yes brings the picker back.
      if (!request.open && request.overwrite_prompt && exists(name, false) &&
          MessageBox(name + " already exists.\nDo you want to replace it?", request.title,
                     MB_YESNO | MB_ICONEXCLAMATION) != IDYES) {
        again = true;
        break;
      }
      paths.push_back(name);
    }
    // One refused name discards the whole pick, since paths is built anew on each round. With
    // ScriptDialogService each round uses up another queued path, and an empty queue ends the loop
    // as a cancel.
    if (again) continue;
    if (request.hooks) {
      request.hooks->OnSelectionChange(paths.front());
      // The hook sees only the first path and can refuse it, which asks for a new pick.
      if (!request.hooks->OnFileOK(paths.front())) continue;
    }
    if (request.multiple) {
      // The names as the caller's buffer holds them: the folder, then each
      // name, each terminated, and one more terminator.
      std::string folder = paths.front().substr(0, paths.front().rfind('/'));
      // The 2 is for the folder's terminator and the closing one; each name adds its length plus
      // one. For /d/a.tif and /d/b.tif that is 2 + 2 + 6 + 6 = 16.
      size_t need = folder.size() + 2;
      for (const std::string& p : paths) need += p.size() - p.rfind('/');
      if (need > 4096) {
        // Tells the caller this false apart from a cancel; files stays empty in both cases.
        result->buffer_too_small = true;
        return false;
      }
    }
    result->files = std::move(paths);
    return true;
  }
}

DialogService& dialog_service() {
  // One fallback for each thread, built on first use; set_dialog_service(nullptr) brings it back.
  static thread_local NoShowUiDialogService fallback(std::cerr);
  return current_service ? *current_service : fallback;
}

void set_dialog_service(DialogService* service) { current_service = service; }

// Answers are used in the order they are queued. A non-empty expect must occur somewhere in the
// box's text.
void ScriptDialogService::answer(int button, const std::string& expect) {
  answers_.push_back(Answer{button, expect});
}

void ScriptDialogService::choose(const std::string& path) { chooses_.push_back(path); }

int ScriptDialogService::MessageBox(const std::string& text, const std::string& caption,
                                    unsigned type) {
  int fallback = default_button(type);
  if (answers_.empty()) {
    failures_.push_back("unexpected box: " + caption + ": " + text);
    boxes_.push_back(Shown{caption, text, type, fallback});
    return fallback;
  }
  Answer a = answers_.front();
  // Removed before the checks, so an answer that does not fit is used up and the next box gets the
  // next one.
  answers_.pop_front();
  int result = a.button;
  if (!a.expect.empty() && text.find(a.expect) == std::string::npos) {
    failures_.push_back("box \"" + text + "\" does not hold \"" + a.expect + "\"");
    result = fallback;
  }
  std::vector<int> buttons = box_buttons(type);
  bool offered = false;
  for (int b : buttons) offered = offered || b == result;
  // The fallback comes from the same button list, so a text mismatch above does not add a second
  // failure here.
  if (!offered) {
    failures_.push_back(std::string("box has no button ") + button_name(result) + ": " + text);
    result = fallback;
  }
  boxes_.push_back(Shown{caption, text, type, result});
  return result;
}

// Shares its queue with ChooseDirectory, so paths must be queued in the order the file and folder
// dialogs appear. A queued empty path acts as a cancel in both.
std::optional<std::string> ScriptDialogService::PickFile(const FileDialogRequest& request) {
  if (chooses_.empty()) {
    failures_.push_back("unexpected file dialog: " + request.title);
    return std::nullopt;
  }
  std::string path = chooses_.front();
  chooses_.pop_front();
  return path;
}

bool ScriptDialogService::ChooseDirectory(const std::string& title, const std::string&,
                                          std::string* folder) {
  if (chooses_.empty()) {
    failures_.push_back("unexpected folder dialog: " + title);
    return false;
  }
  *folder = chooses_.front();
  chooses_.pop_front();
  return !folder->empty();
}

int NoShowUiDialogService::MessageBox(const std::string& text, const std::string& caption,
                                      unsigned type) {
  err_ << "[box] " << caption << ": " << text << "\n";
  // Flushed at once, so the text is out even if the program stops soon after.
  err_.flush();
  return default_button(type);
}

}  // namespace qz::ui
