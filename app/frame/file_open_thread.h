// The image Open dialog away from the user-interface thread: the main frame
// fills a request and signals the worker; the worker has the custom file
// dialog run on the GUI thread (where windows live) and waits for it while
// the frame's loop goes on; a chosen file is stored in the application's
// result record and reaches the frame as command 721.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <condition_variable>
#include <optional>
#include <string>
#include <thread>

#include "platform/ui/dialog_service.h"
#include "platform/ui/services.h"
#include "platform/ui/window.h"

namespace qz::app {

// What the frame asks of the Open dialog. Every text is carried whole.
struct FileOpenRequest {
  ui::HWND owner = 0;  // parent of the dialog
  ui::HWND frame = 0;  // enabled again when the dialog ends
  bool open = true;
  std::string default_ext = "*.tif";
  std::string file_name;
  std::uint32_t flags = 4;
  std::string title;
  std::string initial_dir;
  std::string custom_filter;
  int filter_index = 1;
  std::string template_name = "FileDialogChild";
  std::uint32_t extra_flags = 0x280044;
  std::optional<std::string> output_dir, output_ext;
};

struct FileOpenResult {
  std::string file_name;
  std::string custom_filter;
  int filter_index = 1;
};

// The application's copy of the last choice, under its critical section.
class FileOpenResultRecord {
 public:
  explicit FileOpenResultRecord(ui::CriticalSection& lock) : lock_(lock) {}
  void store(const FileOpenResult& result);
  FileOpenResult fetch();

 private:
  ui::CriticalSection& lock_;
  FileOpenResult result_;
};

// Work handed to the GUI thread: `run` (from any other thread) waits until
// the GUI thread has done the task through `run_pending`, or until the
// queue is closed (false then).
class GuiTaskQueue {
 public:
  bool run(std::function<void()> task);
  // On the GUI thread: does every queued task; the number done.
  int run_pending();
  // Ends every wait; later tasks are refused.
  void close();
  // Tells the GUI thread's loop that a task waits (optional).
  std::function<void()> wake;

 private:
  struct Task {
    std::function<void()> work;
    bool done = false;
  };
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<Task*> tasks_;
  bool closed_ = false;
};

class CFileOpenThread {
 public:
  // The dialog's title, filter and the like come with each request; the
  // result goes to `record`. The end closes `gui` (it serves this worker).
  CFileOpenThread(FileOpenResultRecord& record, GuiTaskQueue& gui);
  ~CFileOpenThread();
  CFileOpenThread(const CFileOpenThread&) = delete;
  CFileOpenThread& operator=(const CFileOpenThread&) = delete;

  // Copies the request and signals the worker.
  void SetRequest(const FileOpenRequest& request);
  // The number of dialogs the worker has finished.
  int dialogs_done() const { return done_.load(); }

  // The file dialog request that the worker builds (also for tests).
  static ui::FileDialogRequest dialog_request(const FileOpenRequest& request);
  // The output name shown for a selected file.
  static std::string output_name(const FileOpenRequest& request, const std::string& selected);

 private:
  void loop();
  void show(const FileOpenRequest& request);

  FileOpenResultRecord& record_;
  GuiTaskQueue& gui_;
  ui::Event event_{false, false};
  std::mutex request_lock_;
  FileOpenRequest request_;
  std::atomic<bool> stop_{false};
  std::atomic<int> done_{0};
  std::thread worker_;
};

}  // namespace qz::app
