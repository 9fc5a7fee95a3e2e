// qzshell: the program's document side without windows.
//   qzshell load FILE [OPTIONS] [METHOD] OUT   Load, then Save with "-t4";
//                                              prints "width height via=..."
//   qzshell save FILE OUT OPTIONS [W H]        Load, then Save with OPTIONS
//                                              and the target size
// ---- document block ----
//   qzshell bitmap BMPFILE OUT                 LoadBitmap of the bytes after
//                                              the file's 14-byte header, then
//                                              Save with "-t4"; prints
//                                              "width height via=..."
//   qzshell ini read FILE                      the settings as key=value lines
//   qzshell ini write IN OUT                   reads IN, writes it as OUT
//   qzshell novice-fit FILE [OPTIONS]          "yes" or "no" (OPTIONS in place
//                                              of the file's option string)
// ---- end of document block ----
// Exit status: 0 done, 1 bad arguments, 2 the load or save failed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/doc/engine_image.h"
#include "app/doc/qz32_doc.h"  // document block
#include "include/qz40m32.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: qzshell load FILE [OPTIONS] [METHOD] OUT\n"
               "       qzshell save FILE OUT OPTIONS [W H]\n"
               // ---- document block ----
               "       qzshell bitmap BMPFILE OUT\n"
               "       qzshell ini read FILE\n"
               "       qzshell ini write IN OUT\n"
               "       qzshell novice-fit FILE [OPTIONS]\n"
               // ---- end of document block ----
               );
  return 1;
}

// ---- document block ----
bool read_file(const char* path, std::string* bytes) {
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes->append(buf, n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}
// ---- end of document block ----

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

// ---- document block ----
int bitmap(int argc, char** argv) {
  if (argc != 4) return usage();
  std::string bytes;
  if (!read_file(argv[2], &bytes) || bytes.size() < 14 || bytes[0] != 'B' || bytes[1] != 'M') {
    std::fprintf(stderr, "Cannot open %s\n", argv[2]);
    return 2;
  }
  qz::app::EngineImage image;
  if (image.LoadBitmap(reinterpret_cast<const uint8_t*>(bytes.data()) + 14, bytes.size() - 14) < 0) {
    std::fprintf(stderr, "Cannot open %s\n", argv[2]);
    return 2;
  }
  if (image.Save(argv[3], "-t4", 0, 0) != 0) {
    std::fprintf(stderr, "Cannot save %s\n", argv[3]);
    return 2;
  }
  std::printf("%d %d via=%s\n", image.width(), image.height(), image.via());
  return 0;
}

int ini(int argc, char** argv) {
  qz::app::SettingsRecord record;
  std::string options;
  if (argc == 4 && std::strcmp(argv[2], "read") == 0) {
    if (!qz::app::read_settings_file(argv[3], &record, &options)) {
      std::fprintf(stderr, "Cannot open %s\n", argv[3]);
      return 2;
    }
    std::fputs(qz::app::settings_text(record, options).c_str(), stdout);
    return 0;
  }
  if (argc == 5 && std::strcmp(argv[2], "write") == 0) {
    if (!qz::app::read_settings_file(argv[3], &record, &options)) {
      std::fprintf(stderr, "Cannot open %s\n", argv[3]);
      return 2;
    }
    if (!qz::app::write_settings_file(argv[4], record, options)) {
      std::fprintf(stderr, "Cannot save %s\n", argv[4]);
      return 2;
    }
    return 0;
  }
  return usage();
}

int novice_fit(int argc, char** argv) {
  if (argc != 3 && argc != 4) return usage();
  qz::app::SettingsRecord record;
  std::string options;
  if (!qz::app::read_settings_file(argv[2], &record, &options)) {
    std::fprintf(stderr, "Cannot open %s\n", argv[2]);
    return 2;
  }
  if (argc == 4) options = argv[3];
  std::puts(qz::app::novice_fit(record, options) ? "yes" : "no");
  return 0;
}
// ---- end of document block ----

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  int rc = 1;
  if (std::strcmp(argv[1], "load") == 0) rc = load(argc, argv);
  else if (std::strcmp(argv[1], "save") == 0) rc = save(argc, argv);
  // ---- document block ----
  else if (std::strcmp(argv[1], "bitmap") == 0) rc = bitmap(argc, argv);
  else if (std::strcmp(argv[1], "ini") == 0) rc = ini(argc, argv);
  else if (std::strcmp(argv[1], "novice-fit") == 0) rc = novice_fit(argc, argv);
  // ---- end of document block ----
  else rc = usage();
  FreeAllImages();
  return rc;
}
