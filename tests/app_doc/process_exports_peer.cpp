// The library's exports called directly, as a program without the run
// driver would: LoadControl, then for every page TbLoadImage, Enhance and
// SaveImage (pages after the first appended). The peer of
// `qzshell process FILE SETTINGS.ini OUT`; the same option words go with
// each call. Messages go to standard error.
//   qz_process_exports_peer FILE SETTINGS.ini OUT
#include <cstdio>
#include <string>

#include "qz40m32.h"

namespace {
int16_t to_stderr(int16_t, const char* text) {
  std::fputs(text, stderr);
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: qz_process_exports_peer FILE SETTINGS.ini OUT\n");
    return 1;
  }
  MsgFctn(-1, to_stderr);
  unsigned char record[230];
  char options[32000];
  if (LoadControl(record, options, sizeof options, argv[2]) != 0) return 2;
  const std::string words = std::string(" ") + options;
  int rc = 0;
  for (int page = 1;; ++page) {
    const int16_t h = TbLoadImage(argv[1], ("QZPAGE=" + std::to_string(page) + words).c_str());
    if (h < 0) {
      rc = page == 1 ? 2 : 0;
      break;
    }
    const bool more = TbMorePages(h) != 0;
    const std::string save = page == 1 ? words : " APPEND=ON" + words;
    if (Enhance(h, record, words.c_str()) != 0 || SaveImage(h, argv[3], save.c_str()) != 0) rc = 2;
    FreeImage(h);
    if (rc || !more) break;
  }
  TbDone();
  return rc;
}
