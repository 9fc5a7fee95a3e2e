// qzshell: the program's document side without windows.
//   qzshell load FILE [OPTIONS] [METHOD] OUT   Load, then Save with "-t4";
//                                              prints "width height via=..."
//   qzshell save FILE OUT OPTIONS [W H]        Load, then Save with OPTIONS
//                                              and the target size
// Exit status: 0 done, 1 bad arguments, 2 the load or save failed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/doc/engine_image.h"
#include "include/qz40m32.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: qzshell load FILE [OPTIONS] [METHOD] OUT\n"
               "       qzshell save FILE OUT OPTIONS [W H]\n");
  return 1;
}

bool number(const char* s, long lo, long hi, int32_t* out) {
  char* end = nullptr;
  long v = std::strtol(s, &end, 10);
  if (end == s || *end || v < lo || v > hi) return false;
  *out = int32_t(v);
  return true;
}

int load(int argc, char** argv) {
  if (argc < 4 || argc > 6) return usage();
  const char* file = argv[2];
  const char* out = argv[argc - 1];
  const char* options = argc >= 5 ? argv[3] : "";
  int32_t method = 7000;
  if (argc == 6 && !number(argv[4], 7000, 7002, &method)) return usage();
  qz::app::EngineImage image;
  if (image.Load(file, options, method) < 0) {
    std::fprintf(stderr, "Cannot open %s\n", file);
    return 2;
  }
  if (image.Save(out, "-t4", 0, 0) != 0) {
    std::fprintf(stderr, "Cannot save %s\n", out);
    return 2;
  }
  std::printf("%d %d via=%s\n", image.width(), image.height(), image.via());
  return 0;
}

int save(int argc, char** argv) {
  if (argc != 5 && argc != 7) return usage();
  int32_t w = 0, h = 0;
  if (argc == 7 && (!number(argv[5], 0, 20000, &w) || !number(argv[6], 0, 20000, &h))) return usage();
  qz::app::EngineImage image;
  if (image.Load(argv[2], "", 7000) < 0) {
    std::fprintf(stderr, "Cannot open %s\n", argv[2]);
    return 2;
  }
  if (image.Save(argv[3], argv[4], w, h) != 0) {
    std::fprintf(stderr, "Cannot save %s\n", argv[3]);
    return 2;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  int rc = 1;
  if (std::strcmp(argv[1], "load") == 0) rc = load(argc, argv);
  else if (std::strcmp(argv[1], "save") == 0) rc = save(argc, argv);
  else rc = usage();
  FreeAllImages();
  return rc;
}
