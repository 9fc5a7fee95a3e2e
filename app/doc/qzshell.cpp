// qzshell: the program's document side without windows.
//   qzshell load FILE [OPTIONS] [METHOD] OUT   Load, then Save with "-t4";
//                                              prints "width height via=..."
//   qzshell save FILE OUT OPTIONS [W H]        Load, then Save with OPTIONS
//                                              and the target size
//   qzshell bitmap BMPFILE OUT                 LoadBitmap of the bytes after
//                                              the file's 14-byte header, then
//                                              Save with "-t4"; prints
//                                              "width height via=..."
//   qzshell ini read FILE                      the settings as key=value lines
//   qzshell ini write IN OUT                   reads IN, writes it as OUT
//   qzshell novice-fit FILE [OPTIONS]          "yes" or "no" (OPTIONS in place
//                                              of the file's option string)
//   qzshell stepper OPTIONS PAGES              the pages a run processes of
//                                              a file of PAGES pages
//   qzshell process FILE SETTINGS.ini OUT      the run driver without
//                                              windows: FILE processed with
//                                              the settings file, the
//                                              result copied to OUT; the
//                                              library's texts and the
//                                              run's boxes on standard
//                                              output ("[box] CAPTION: TEXT")
//   qzshell job load FILE                      every field of a .bfx or .bsc
//   qzshell job save IN OUT                    loads IN, saves it as OUT
//   qzshell job run FILE                       runs the batch job without
//                                              windows (texts and boxes on
//                                              standard output)
// Exit status: 0 done, 1 bad arguments, 2 the load or save failed; "job
// run" also 1 cancelled, 3 done with inputs that could not be read or
// processed (each named in a message).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "app/batch/batch_job.h"
#include "app/batch/batch_run.h"
#include "app/doc/document_run.h"
#include "app/doc/engine_image.h"
#include "app/doc/page_stepper.h"
#include "app/doc/qz32_doc.h"
#include "app/doc/run_driver.h"
#include "examples/file_beside.h"
#include "include/qz40m32.h"
#include "examples/tool_main.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: qzshell load FILE [OPTIONS] [METHOD] OUT\n"
               "       qzshell save FILE OUT OPTIONS [W H]\n"
               "       qzshell bitmap BMPFILE OUT\n"
               "       qzshell ini read FILE\n"
               "       qzshell ini write IN OUT\n"
               "       qzshell novice-fit FILE [OPTIONS]\n"
               "       qzshell stepper OPTIONS PAGES\n"
               "       qzshell process FILE SETTINGS.ini OUT\n"
               "       qzshell job load FILE | job save IN OUT | job run FILE\n");
  return 1;
}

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

int stepper(int argc, char** argv) {
  int32_t pages = 0;
  if (argc != 4 || !number(argv[3], 0, 100000, &pages)) return usage();
  // As a run steps: the first page, then the next while the file has more.
  const char* sep = "";
  for (int p = qz::app::next_page(argv[2], 0); p > 0 && p <= pages;) {
    std::printf("%s%d", sep, p);
    sep = " ";
    if (p >= pages) break;
    p = qz::app::next_page(argv[2], p);
  }
  std::printf("\n");
  return 0;
}

// The run's texts and boxes on standard output.
class ConsoleRun : public qz::app::RunHooks, public qz::app::ProgressSink {
 public:
  void Box(const std::string& text, const std::string& caption) override {
    // A box starts a line of its own.
    std::cout << (at_line_start_ ? "" : "\n") << "[box] " << caption << ": " << text;
    if (text.empty() || text.back() != '\n') std::cout << "\n";
    std::cout << std::flush;
    at_line_start_ = true;
  }
  void BeginRun() override {}
  void AddText(const std::string& text) override {
    if (text.empty()) return;
    std::cout << text << std::flush;
    at_line_start_ = text.back() == '\n';
  }
  void SetStatus(const std::string&) override {}
  void EndRun() override {}

 private:
  bool at_line_start_ = true;
};

int process(int argc, char** argv) {
  if (argc != 5) return usage();
  // The document without a profile: a settings file is all it reads.
  qz::app::CQz32Doc document(nullptr);
  qz::app::DocumentRun doc(document);
  if (!doc.OpenSettings(argv[3])) {
    std::fprintf(stderr, "Cannot read %s\n", argv[3]);
    return 2;
  }
  ConsoleRun console;
  qz::app::RunDriver driver(doc, console, &console);
  driver.set_input(argv[2]);
  if (driver.Process(false) != qz::app::RunDriver::Result::Done) return 2;
  const bool copied = qz_tools::copy_file_beside(driver.output(), argv[4]);
  std::remove(driver.output().c_str());
  if (!copied) {
    std::fprintf(stderr, "Cannot save %s\n", argv[4]);
    return 2;
  }
  return 0;
}

// ---- batch jobs (app/batch) ----
// A job file is a file batch or a scan batch by its section, as the
// document opens it.
template <typename Job>
int job_command(int argc, char** argv) {
  Job job;
  if (!qz::app::LoadJob(argv[3], &job)) {
    std::fprintf(stderr, "Cannot open %s\n", argv[3]);
    return 2;
  }
  if (std::strcmp(argv[2], "load") == 0) {
    std::fputs(qz::app::job_fields_text(job).c_str(), stdout);
    return 0;
  }
  if (argc != 5) return usage();
  if (!qz::app::SaveJob(argv[4], job)) {
    std::fprintf(stderr, "Cannot save %s\n", argv[4]);
    return 2;
  }
  return 0;
}

int job(int argc, char** argv) {
  if (argc < 4) return usage();
  if (std::strcmp(argv[2], "run") == 0 && argc == 4) return qz::app::run_batch_job_headless(argv[3], std::cout);
  const bool load = std::strcmp(argv[2], "load") == 0 && argc == 4;
  const bool save = std::strcmp(argv[2], "save") == 0 && argc == 5;
  if (!load && !save) return usage();
  const int32_t kind = qz::app::document_kind(argv[3]);
  if (kind == qz::app::kDocBatchScanning) return job_command<qz::app::ScanBatchJob>(argc, argv);
  if (kind == qz::app::kDocBatchFixing) return job_command<qz::app::FileBatchJob>(argc, argv);
  std::fprintf(stderr, "%s is not a batch job file\n", argv[3]);
  return 2;
}

int run(int argc, char** argv) {
  if (argc < 2) return usage();
  int rc = 1;
  if (std::strcmp(argv[1], "load") == 0) rc = load(argc, argv);
  else if (std::strcmp(argv[1], "save") == 0) rc = save(argc, argv);
  else if (std::strcmp(argv[1], "bitmap") == 0) rc = bitmap(argc, argv);
  else if (std::strcmp(argv[1], "ini") == 0) rc = ini(argc, argv);
  else if (std::strcmp(argv[1], "novice-fit") == 0) rc = novice_fit(argc, argv);
  else if (std::strcmp(argv[1], "stepper") == 0) rc = stepper(argc, argv);
  else if (std::strcmp(argv[1], "process") == 0) rc = process(argc, argv);
  else if (std::strcmp(argv[1], "job") == 0) rc = job(argc, argv);
  else rc = usage();
  FreeAllImages();
  return rc;
}

}  // namespace

int main(int argc, char** argv) { return qz_tools::run_main("qzshell", argc, argv, run); }
