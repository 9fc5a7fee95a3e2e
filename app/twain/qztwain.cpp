// qztwain: lists the scanners the data source manager offers and scans
// pages from one of them into BMP files, through the program's acquirer.
//
//   qztwain list
//   qztwain scan SOURCE OUT.bmp [--res N] [--type 0|1|2] [--frame L,T,R,B]
//                [--feeder N] [--memory]
//
// A scan prints "pages=N", "result -3" when it was cancelled, or
// "error CODE: TEXT". With more than one page, page n > 1 goes to
// OUT-n.bmp (OUT's extension kept).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/twain/twain_acquirer.h"
#include "examples/tool_main.h"

namespace {

using namespace qz;

int usage() {
  std::fprintf(stderr,
               "usage: qztwain list\n"
               "       qztwain scan SOURCE OUT.bmp [--res N] [--type 0|1|2] [--frame L,T,R,B] [--feeder N] "
               "[--memory]\n");
  return 2;
}

// Prints the acquirer's last error. The callers in run call it before Unload, so that nothing done
// while closing can replace the error.
int fail(app::CTwainAcquirer& acq) {
  std::printf("error %d: %s\n", acq.error_code(), acq.error_text().c_str());
  return 1;
}

// The number goes before the last dot of the file name: "scan.bmp" with n = 2 gives "scan-2.bmp".
// A dot before the last slash belongs to a directory, so "a.b/scan" gives "a.b/scan-2".
std::string page_path(const std::string& out, int n) {
  if (n == 1) return out;
  size_t dot = out.rfind('.');
  size_t slash = out.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = out.size();
  return out.substr(0, dot) + "-" + std::to_string(n) + out.substr(dot);
}

// Shared by run and the two callbacks, which get it as their argument. result starts at 1, so a
// close request before the first page ends as "pages=0" and not as an error.
struct Scan {
  app::CTwainAcquirer* acq = nullptr;
  std::string out;
  bool memory = false;
  int pages = 0;
  int result = 1;
  bool done = false;
};

// ProcessEvent calls this in state 5 and again for as long as it returns 1. pages counts finished
// pages only, so the page in hand is pages + 1.
int on_transfer_ready(void* arg) {
  auto* s = static_cast<Scan*>(arg);
  std::string path = page_path(s->out, s->pages + 1);
  int r;
  if (s->memory) {
    // The block belongs to this function once TransferToMemory has handed it over, and is freed
    // whether or not the file could be written.
    ui::HGLOBAL h = 0;
    r = s->acq->TransferToMemory(&h);
    if (h) {
      auto* p = static_cast<std::uint8_t*>(ui::GlobalLock(h));
      if (!p || !app::write_bmp_file(path, p, ui::GlobalSize(h))) r = 0;
      ui::GlobalUnlock(h);
      ui::GlobalFree(h);
    }
  } else {
    r = s->acq->TransferToFile(path);
  }
  if (r == 1) ++s->pages;
  // After a good page the state is 5 when more pages wait and 4 after the last one. The last page
  // therefore ends the scan with result 1.
  if (r != 1 || s->acq->state() != 5) {
    s->result = r;
    s->done = true;
    return 0;
  }
  return 1;
}

int on_close_request(void* arg) {
  auto* s = static_cast<Scan*>(arg);
  s->done = true;
  return 0;
}

bool parse_frame(const char* text, double v[4]) {
  return std::sscanf(text, "%lf,%lf,%lf,%lf", &v[0], &v[1], &v[2], &v[3]) == 4;
}

int run(int argc, char** argv) {
  if (argc < 2) return usage();
  ui::UiThread thread;
  ui::Window frame;
  frame.Create(0, "qztwain", 100, 100, false);
  app::CTwainAcquirer acq;
  // Each message goes to the source first. The source announces its images and close requests in
  // its answers here, so without the hook the callbacks would not run.
  thread.SetMessageHook([&](ui::MSG& m, void*) { return acq.ProcessEvent(m) ? 1 : 0; }, nullptr);
  if (std::strcmp(argv[1], "list") == 0) {
    int index = -1;
    const auto& sources = acq.ListSources(frame.handle(), &index);
    // The error code alone proves nothing: the failed MSG_GETNEXT that ends a good listing leaves
    // one behind too.
    if (sources.empty() && acq.error_code() != 0) return fail(acq);
    for (const TW_IDENTITY& id : sources) std::printf("%s\n", twain::str32(id.ProductName).c_str());
    return 0;
  }
  if (std::strcmp(argv[1], "scan") != 0 || argc < 4) return usage();
  Scan scan;
  scan.acq = &acq;
  scan.out = argv[3];
  int res = 300, type = 0, feeder = 0;
  double frame_in[4] = {0, 0, 0, 0};
  bool has_frame = false;
  for (int i = 4; i < argc; ++i) {
    std::string a = argv[i];
    bool has_value = i + 1 < argc;
    if (a == "--res" && has_value) res = std::atoi(argv[++i]);
    else if (a == "--type" && has_value) type = std::atoi(argv[++i]);
    else if (a == "--feeder" && has_value) feeder = std::atoi(argv[++i]);
    else if (a == "--frame" && has_value) has_frame = parse_frame(argv[++i], frame_in);
    else if (a == "--memory") scan.memory = true;
    else return usage();
  }
  // The page count is sent as a signed 16-bit value, hence 32767. atoi gives 0 for text that is no
  // number, which --res refuses.
  if (res < 1 || res > 9600 || type < 0 || type > 2 || feeder < 0 || feeder > 32767) return usage();
  // The manager finds the source by its product name.
  TW_IDENTITY source;
  twain::set_str32(source.ProductName, argv[2]);
  if (!acq.MoveTo(2, frame.handle()) || !acq.OpenNamedSource(source)) return fail(acq);
  acq.SetTransferReadyCallback(on_transfer_ready, &scan);
  acq.SetCloseRequestCallback(on_close_request, &scan);
  TW_FIX32 dpi = app::twain_fix32_from_float(res);
  // A TW_FIX32 packed into the 32-bit item: the whole part in the low half, the fraction in the
  // high half. 300 dpi gives 0x0000012C.
  std::uint32_t dpi_item = static_cast<std::uint16_t>(dpi.Whole) | (std::uint32_t{dpi.Frac} << 16);
  // These need the open but not yet enabled source, state 3. The first refusal skips the rest.
  bool ok = acq.SetOneValue(ICAP_PIXELTYPE, TWTY_UINT16, static_cast<TW_UINT32>(type)) &&
            acq.SetOneValue(ICAP_XRESOLUTION, TWTY_FIX32, dpi_item) &&
            acq.SetOneValue(ICAP_YRESOLUTION, TWTY_FIX32, dpi_item) &&
            (feeder ? acq.SetPageCount(feeder) : acq.SetOnePage());
  if (ok && has_frame) {
    TW_IMAGELAYOUT layout;
    layout.Frame.Left = app::twain_fix32_from_float(frame_in[0]);
    layout.Frame.Top = app::twain_fix32_from_float(frame_in[1]);
    layout.Frame.Right = app::twain_fix32_from_float(frame_in[2]);
    layout.Frame.Bottom = app::twain_fix32_from_float(frame_in[3]);
    ok = acq.SetLayout(layout);
  }
  if (!ok || !acq.EnableWithoutInterface(frame.handle())) {
    int rc = fail(acq);
    acq.Unload(frame.handle());
    return rc;
  }
  // The callbacks run inside this loop, through the message hook, and set done.
  thread.PumpUntil([&] { return scan.done; });
  if (scan.result == -3) {
    std::printf("result -3\n");
    acq.Unload(frame.handle());
    return 1;
  }
  if (scan.result != 1) {
    int rc = fail(acq);
    acq.Unload(frame.handle());
    return rc;
  }
  std::printf("pages=%d\n", scan.pages);
  acq.Unload(frame.handle());
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return qz_tools::run_main("qztwain", argc, argv, run); }
