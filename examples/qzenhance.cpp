// qzenhance: load a page, clean it up, save it.
//
//   qzenhance INPUT OUTPUT [-c CONTROL_FILE] [-o "OPTION WORDS"]
//             [-s "SAVE WORDS"] [-p PAGE|all]
//
// -o  KEY=VALUE words for loading and saving (for example "QZPAGE=2")
// -s  flag words of SaveImage, for example "-t4" (TIFF G4), "-t1" (none),
//     "-t3f" (G3, least significant bit first), "-tmS" (big-endian, strips
//     of 32 rows); default: the format the input was read in
// -p  a page number, or "all" to append every page of INPUT to OUTPUT
// -c  a control file (clean-up settings): every page is cleaned up with
//     Enhance, with the file's option words and the -o words in force
//
// Messages of the library at levels 2 (progress) and 5 (errors) go to
// standard error, reports and warnings (levels 0, 1, 3) to standard output,
// debug listings (6, 7) nowhere. Exit status: 0 done, 1 the library
// failed, 2 usage.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qz40m32.h"
#include "qz40m32_errors.h"

namespace {

int16_t to_stderr(int16_t /*level*/, const char* text) {
  std::fputs(text, stderr);
  return 0;
}

int usage(const char* why) {
  std::fprintf(stderr,
               "qzenhance: %s\nusage: qzenhance INPUT OUTPUT [-c CONTROL_FILE] [-o \"OPTION WORDS\"] "
               "[-s \"SAVE WORDS\"] [-p PAGE|all]\n",
               why);
  return 2;
}

int failed(const char* file, const char* what) {
  int code = TbError();
  std::fprintf(stderr, "\nqzenhance: %s: %s failed, code %d: %s\n", file, what, code, qz_error_text(code));
  TbDone();  // frees the images and the library's state on this exit too
  return 1;
}

std::string join(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return a + " " + b;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage("INPUT and OUTPUT are required");
  const char* input = argv[1];
  const char* output = argv[2];
  const char* control = nullptr;
  std::string options, save_words, page = "1";
  bool page_given = false;
  for (int i = 3; i < argc; ++i) {
    std::string flag = argv[i];
    if (i + 1 >= argc) return usage(("missing value after " + flag).c_str());
    const char* value = argv[++i];
    if (flag == "-c") {
      control = value;
    } else if (flag == "-o") {
      options = value;
    } else if (flag == "-s") {
      save_words = value;
    } else if (flag == "-p") {
      page = value;
      page_given = true;
    } else {
      return usage(("unknown argument " + flag).c_str());
    }
  }
  const bool all = page == "all";
  if (!all) {
    char* end = nullptr;
    long n = std::strtol(page.c_str(), &end, 10);
    if (!end || *end || n < 1 || n > 65535) return usage("PAGE is a number from 1, or \"all\"");
  }

  MsgFctn(2, to_stderr);
  MsgFctn(5, to_stderr);
  MsgSkip(6);  // call trace and debug listings
  MsgSkip(7);

  unsigned char record[230] = {};
  std::string clean_options;
  if (control) {
    char control_options[1024] = {};
    if (LoadControl(record, control_options, sizeof control_options, control) != 0) {
      return failed(control, "loading the control file");
    }
    clean_options = join(control_options, options);
  }

  int first = all ? 1 : std::atoi(page.c_str());
  for (int n = first;; ++n) {
    std::string load_options = options;
    if (all || page_given) load_options = join(load_options, "QZPAGE=" + std::to_string(n));
    int16_t handle = TbLoadImage(input, load_options.c_str());
    if (handle < 0) return failed(input, "loading");
    if (control) {
      int16_t result = Enhance(handle, record, clean_options.c_str());
      if (result < 0 || result == 2) {
        FreeImage(handle);
        return failed(input, "cleaning up");
      }
      // The time limit ended the run: the page is saved as far as it got.
      if (result == 1) std::fprintf(stderr, "\nqzenhance: %s: time limit reached\n", input);
    }
    std::string save_options = join(options, save_words);
    if (all && n > first) save_options = join(save_options, "APPEND=1");
    int16_t more = TbMorePages(handle);
    if (SaveImage(handle, output, save_options.c_str()) != 0) {
      FreeImage(handle);
      return failed(output, "saving");
    }
    FreeImage(handle);
    if (!all || more == 0) break;
  }
  TbDone();
  std::fputc('\n', stderr);
  return 0;
}
