// Message boxes and the common file and folder dialogs, behind a service
// with one backend per way of running: a script (tests and scripted runs:
// each box must have been given its answer, an unexpected one is a
// failure), NOSHOWUI (every box takes its default button and is written to
// standard error), and the windowed front end's own.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace qz::ui {

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

constexpr unsigned MB_OK = 0x0;
constexpr unsigned MB_OKCANCEL = 0x1;
constexpr unsigned MB_ABORTRETRYIGNORE = 0x2;
constexpr unsigned MB_YESNOCANCEL = 0x3;
constexpr unsigned MB_YESNO = 0x4;
constexpr unsigned MB_RETRYCANCEL = 0x5;
constexpr unsigned MB_ICONHAND = 0x10;
constexpr unsigned MB_ICONSTOP = 0x10;
constexpr unsigned MB_ICONQUESTION = 0x20;
constexpr unsigned MB_ICONEXCLAMATION = 0x30;
constexpr unsigned MB_ICONINFORMATION = 0x40;
constexpr unsigned MB_DEFBUTTON2 = 0x100;
constexpr unsigned MB_DEFBUTTON3 = 0x200;

// The buttons of a box type, in order, and the one it defaults to.
std::vector<int> box_buttons(unsigned type);
int default_button(unsigned type);
// "OK", "Cancel", ... and back (any case, or the number); 0 when unknown.
const char* button_name(int id);
int button_id(const std::string& name);

// The hooks of a custom child area placed in a file dialog.
class FileDialogHooks {
 public:
  virtual ~FileDialogHooks() = default;
  // The selection changed to `path`.
  virtual void OnSelectionChange(const std::string& path) { (void)path; }
  // OK was pressed on `path`; false keeps the dialog open.
  virtual bool OnFileOK(const std::string& path) { (void)path; return true; }
  // What a control of the custom area shows now: its text, and the bitmap
  // resource of a picture button (0 for none); a front end showing the
  // area reads them after each selection and click.
  virtual std::string CustomText(int id) const { (void)id; return {}; }
  virtual int CustomBitmap(int id) const { (void)id; return 0; }
  // A button of the custom area pressed.
  virtual void OnCustomClick(int id) { (void)id; }
};

struct FileDialogRequest {
  bool open = true;
  std::string title;
  std::string filter;         // "Desc|*.ext|Desc 2|*.a;*.b||"
  int filter_index = 1;       // 1-based
  std::string default_ext;    // added to a name without an extension
  std::string initial_dir;
  std::string file_name;
  bool file_must_exist = false;
  bool path_must_exist = false;
  bool overwrite_prompt = false;
  bool hide_read_only = false;
  bool multiple = false;      // results into a 4096-character buffer
  FileDialogHooks* hooks = nullptr;
  std::vector<int> custom_controls;  // ids of the custom child area's controls
};

struct FileDialogResult {
  std::vector<std::string> files;  // full paths
  int filter_index = 1;
  bool buffer_too_small = false;   // multiple names beyond 4096 characters
};

// The filter pairs of a filter text.
std::vector<std::pair<std::string, std::string>> parse_filter(const std::string& filter);

class DialogService {
 public:
  virtual ~DialogService() = default;
  virtual int MessageBox(const std::string& text, const std::string& caption, unsigned type) = 0;
  // Runs a file dialog; false for Cancel (or a failure).
  bool FileDialog(const FileDialogRequest& request, FileDialogResult* result);
  // A folder chooser; false for Cancel.
  virtual bool ChooseDirectory(const std::string& title, const std::string& initial,
                               std::string* folder) = 0;
  std::string app_title = "QZ32";

 protected:
  // The backend's next pick for a file dialog: a path typed or selected, or
  // nothing for Cancel. The checks (existence, overwrite, extension) are
  // common and run on each pick.
  virtual std::optional<std::string> PickFile(const FileDialogRequest& request) = 0;
};

// The thread's current service (the NOSHOWUI one on standard error when
// none is set).
DialogService& dialog_service();
void set_dialog_service(DialogService* service);

class ScriptDialogService : public DialogService {
 public:
  // Queues the answer of the next box (optionally only for a box whose text
  // holds `expect`), the pick of the next file or folder dialog ("" for
  // Cancel).
  void answer(int button, const std::string& expect = "");
  void choose(const std::string& path);
  int MessageBox(const std::string& text, const std::string& caption, unsigned type) override;
  bool ChooseDirectory(const std::string& title, const std::string& initial,
                       std::string* folder) override;

  struct Shown {
    std::string caption, text;
    unsigned type;
    int answer;
  };
  const std::vector<Shown>& boxes() const { return boxes_; }
  const std::vector<std::string>& failures() const { return failures_; }
  bool pending() const { return !answers_.empty() || !chooses_.empty(); }

 protected:
  std::optional<std::string> PickFile(const FileDialogRequest& request) override;

 private:
  struct Answer {
    int button;
    std::string expect;
  };
  std::deque<Answer> answers_;
  std::deque<std::string> chooses_;
  std::vector<Shown> boxes_;
  std::vector<std::string> failures_;
};

class NoShowUiDialogService : public DialogService {
 public:
  explicit NoShowUiDialogService(std::ostream& err) : err_(err) {}
  int MessageBox(const std::string& text, const std::string& caption, unsigned type) override;
  bool ChooseDirectory(const std::string&, const std::string&, std::string*) override { return false; }

 protected:
  std::optional<std::string> PickFile(const FileDialogRequest&) override { return std::nullopt; }

 private:
  std::ostream& err_;
};

}  // namespace qz::ui
