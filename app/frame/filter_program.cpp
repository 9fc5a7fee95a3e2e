/*
 * Runs the whole application for a filter start: it sets up the UI thread and box service, builds
 * the application and main frame, then loops over messages with an idle step that serves the
 * filter. The frame's window handle is kept by value, so the idle step can still ask whether the
 * window exists once the frame has closed.
 */
#include "app/frame/filter_program.h"

#include <cstdlib>
#include <iostream>
#include <memory>

#include "app/frame/main_frame.h"
#include "app/frame/qz32_app.h"
#include "platform/ui/dialog_service.h"

namespace qz::frame {

int run_filter_program(const std::vector<std::string>& params) {
  ui::UiThread thread(std::make_unique<ui::SteadyClock>());
  ui::NoShowUiDialogService boxes(std::cerr);
  ui::set_dialog_service(&boxes);
  int rc = 1;
  {
    Qz32App app([](const char* name) -> const char* { return std::getenv(name); });
    const char* memory = std::getenv("QZ_FILTER_MEMORY");
    app.set_filter_start(app::main_frame_filter_start(memory ? memory : ""));
    const bool started = app.InitInstance(params, app::main_frame_factory(ui::Rect{0, 0, 1280, 1024}, false));
    auto* main = dynamic_cast<app::CMainFrame*>(app.main_frame());
    if (started && main) {
      const ui::HWND window = main->handle();
      // Between messages the frame takes what reached its endpoint; the
      // loop ends with the window.
      thread.SetIdleSource([&] {
        if (!thread.IsWindow(window)) {
          thread.PostQuitMessage(0);
          return true;
        }
        main->PumpFilterMessages(50);
        return true;
      });
      rc = thread.Run() == 0 ? 0 : 1;
      thread.SetIdleSource(nullptr);
    }
  }
  // The application is destroyed by the end of the block above, so its teardown still finds the
  // box service.
  ui::set_dialog_service(nullptr);
  return rc;
}

}  // namespace qz::frame
