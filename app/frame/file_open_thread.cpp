#include "app/frame/file_open_thread.h"

#include "app/shell/output_names.h"
#include "app/shell/small_dialogs.h"

namespace qz::app {

void FileOpenResultRecord::store(const FileOpenResult& result) {
  lock_.Enter();
  result_ = result;
  lock_.Leave();
}

FileOpenResult FileOpenResultRecord::fetch() {
  lock_.Enter();
  FileOpenResult copy = result_;
  lock_.Leave();
  return copy;
}

bool GuiTaskQueue::run(std::function<void()> task) {
  Task t{std::move(task), false};
  std::unique_lock<std::mutex> lock(m_);
  if (closed_) return false;
  tasks_.push_back(&t);
  lock.unlock();
  if (wake) wake();
  lock.lock();
  cv_.wait(lock, [&] { return t.done || closed_; });
  if (!t.done) {
    // Closed before the GUI thread took it: it must not be run any more.
    for (auto it = tasks_.begin(); it != tasks_.end(); ++it)
      if (*it == &t) {
        tasks_.erase(it);
        return false;
      }
    // Being run now: wait for its end, the task lives on this stack.
    cv_.wait(lock, [&] { return t.done; });
  }
  return true;
}

int GuiTaskQueue::run_pending() {
  int count = 0;
  std::unique_lock<std::mutex> lock(m_);
  while (!tasks_.empty()) {
    Task* t = tasks_.front();
    tasks_.pop_front();
    lock.unlock();
    t->work();
    lock.lock();
    t->done = true;
    ++count;
    cv_.notify_all();
  }
  return count;
}

void GuiTaskQueue::close() {
  std::lock_guard<std::mutex> lock(m_);
  closed_ = true;
  cv_.notify_all();
}

CFileOpenThread::CFileOpenThread(FileOpenResultRecord& record, GuiTaskQueue& gui)
    : record_(record), gui_(gui), worker_([this] { loop(); }) {}

CFileOpenThread::~CFileOpenThread() {
  // A dialog still queued for the GUI thread is dropped: the GUI thread is
  // the one ending here and will not run it.
  gui_.close();
  stop_ = true;
  event_.Set();
  worker_.join();
}

void CFileOpenThread::SetRequest(const FileOpenRequest& request) {
  {
    std::lock_guard<std::mutex> lock(request_lock_);
    request_ = request;
  }
  event_.Set();
}

void CFileOpenThread::loop() {
  for (;;) {
    while (!event_.Wait(200))
      if (stop_) return;
    if (stop_) return;
    FileOpenRequest request;
    {
      std::lock_guard<std::mutex> lock(request_lock_);
      request = request_;
    }
    show(request);
    ++done_;
  }
}

ui::FileDialogRequest CFileOpenThread::dialog_request(const FileOpenRequest& r) {
  ui::FileDialogRequest d;
  d.open = r.open;
  d.title = r.title;
  d.filter = r.custom_filter;
  d.filter_index = r.filter_index;
  // A default extension is given as a pattern ("*.tif"): the dialog adds
  // what follows the dot.
  std::string ext = r.default_ext;
  if (std::size_t dot = ext.rfind('.'); dot != std::string::npos) ext = ext.substr(dot + 1);
  d.default_ext = ext;
  d.initial_dir = r.initial_dir;
  d.file_name = r.file_name;
  std::uint32_t flags = r.flags | r.extra_flags;
  d.hide_read_only = flags & 0x4;
  d.path_must_exist = flags & 0x800;
  d.file_must_exist = flags & 0x1000;
  return d;
}

std::string CFileOpenThread::output_name(const FileOpenRequest& r, const std::string& selected) {
  if (selected.empty()) return "";
  return output_file_name(r.output_dir.value_or(""), selected, r.output_ext.value_or(""), false);
}

void CFileOpenThread::show(const FileOpenRequest& request) {
  // Windows belong to the GUI thread: the dialog runs there while this
  // thread waits, and the frame's loop keeps turning meanwhile.
  gui_.run([&] {
    CustomFileDialog dialog(
        request.owner, [&](const std::string& path) { return output_name(request, path); },
        [&](const std::string& path, const std::string&) {
          record_.store(FileOpenResult{path, request.custom_filter, request.filter_index});
        });
    dialog.Run(dialog_request(request));
    if (request.frame && ui::UiThread::has_current())
      if (ui::Window* w = ui::UiThread::current().window(request.frame)) w->EnableWindow(true);
  });
}

}  // namespace qz::app
