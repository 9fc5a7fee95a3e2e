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
//     Enhance, with the file's option words and the -o words in force. The
//     lengths of the settings (pixels) are meant for 300 dpi: each is scaled
//     to the page's resolution first (a 75-dpi page gets a quarter, a page
//     without a resolution is taken as 300 dpi), and the scaling is reported
//     with the level-3 messages.
//
// Messages of the library at levels 2 (progress) and 5 (errors) go to
// standard error, reports and warnings (levels 0, 1, 3) to standard output,
// debug listings (6, 7) nowhere. Exit status: 0 done, 1 the library
// failed, 2 usage.
//
// OUTPUT may be INPUT itself (the same file by device and inode, so a hard
// link or a symbolic link to it counts too): the result is then built
// whole in a new file beside it, every page read from the untouched input,
// and renamed over it only when every page is saved. A failure leaves the
// input as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "file_beside.h"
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

// ---- Writing over the input ----------------------------------------------

// The output of a run whose OUTPUT is its INPUT: a new file beside the
// input (numbered from 900001, clear of the library's own temporaries of
// this process), put in the input's place by finish(); removed when the run
// ends any other way.
class InPlaceOutput {
 public:
  InPlaceOutput(const char* input, const char* output) : output_(output) {
    struct stat in {}, out {};
    if (::stat(input, &in) != 0 || ::stat(output, &out) != 0 || !S_ISREG(out.st_mode) ||
        in.st_dev != out.st_dev || in.st_ino != out.st_ino) {
      return;
    }
    mode_ = out.st_mode & 07777;
    uid_ = out.st_uid;
    gid_ = out.st_gid;
    const int fd = beside_.create(output, 900001);
    if (fd >= 0) ::close(fd);
    failed_ = fd < 0;
  }
  InPlaceOutput(const InPlaceOutput&) = delete;
  InPlaceOutput& operator=(const InPlaceOutput&) = delete;

  // No new file could be made beside the input.
  bool failed() const { return failed_; }
  // The name the pages are saved to.
  const char* save_name() const { return beside_.name().empty() ? output_ : beside_.name().c_str(); }
  // Puts the finished file in the input's place with its mode (and owner,
  // where the system allows it). True when done or nothing was to be done.
  bool finish() {
    const std::string& temp = beside_.name();
    if (temp.empty()) return true;
    if (::chown(temp.c_str(), uid_, gid_) != 0) {
    }
    return ::chmod(temp.c_str(), mode_) == 0 && beside_.replace();
  }

 private:
  const char* output_;
  qz_tools::FileBeside beside_;
  mode_t mode_ = 0;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  bool failed_ = false;
};

int in_place_failed(const char* output, const char* what) {
  std::fprintf(stderr, "\nqzenhance: %s: %s: %s\n", output, what, std::strerror(errno));
  TbDone();
  return 1;
}

// ---- Resolution scaling of the settings record ----------------------------
//
// The record is 230 bytes, little-endian; these are its fields that hold a
// length in pixels (byte offset, key, the axis it is measured along).
struct LengthField {
  int offset;
  const char* key;
  bool across;  // measured along a line (x resolution), else down (y)
};
constexpr int kSettingsDpi = 300;
constexpr LengthField kLengthFields[] = {
    {3, "mindetectlength", true},        {18, "resultantleftmargin", true},
    {37, "resulantuppermargin", false},  {54, "horzminlinelength", true},
    {56, "horzmaxlinewidth", false},     {58, "horzmaxlinegap", true},
    {60, "horzcleanwidth", false},       {62, "horzreconstructwidth", true},
    {75, "vertminlinelength", false},    {77, "vertmaxlinewidth", true},
    {79, "vertmaxlinegap", false},       {81, "vertcleanwidth", true},
    {83, "vertreconstructwidth", false}, {96, "invheight", false},
    {98, "invwidth", true},              {100, "invedge", true},
    {113, "deshadeheight", false},       {115, "deshadewidth", true},
    {117, "maxspecksize", true},         {154, "despeckhorizontal", true},
    {156, "despeckvertical", false},     {166, "despeckisolated", false},
    {168, "despeckisolatedwidth", true}, {188, "dialation", true},
    {190, "erosion", true},              {222, "changetop", false},
    {224, "changebottom", false},        {226, "changeleft", true},
    {228, "changeright", true},
};

int read_word(const unsigned char* record, int offset) {
  return static_cast<int16_t>(static_cast<uint16_t>(record[offset] | (record[offset + 1] << 8)));
}

void write_word(unsigned char* record, int offset, int value) {
  const auto bits = static_cast<uint16_t>(static_cast<int16_t>(value));
  record[offset] = static_cast<unsigned char>(bits & 0xFF);
  record[offset + 1] = static_cast<unsigned char>(bits >> 8);
}

// value x dpi / 300, rounded, keeping its sign; a length that was not 0
// stays at least 1 (0 means off for most keys).
int scaled_length(int value, int dpi) {
  if (value == 0 || dpi == kSettingsDpi) return value;
  const int magnitude = std::abs(value);
  int scaled = (magnitude * dpi + kSettingsDpi / 2) / kSettingsDpi;
  scaled = std::clamp(scaled, 1, 32767);
  return value < 0 ? -scaled : scaled;
}

// The record for a page of the given resolutions (0 or less: 300 dpi),
// each change reported on standard output as the library's level-3
// messages are.
void scale_to_resolution(const unsigned char* settings, unsigned char* record, int x_dpi, int y_dpi) {
  std::memcpy(record, settings, 230);
  if (x_dpi <= 0) x_dpi = kSettingsDpi;
  if (y_dpi <= 0) y_dpi = kSettingsDpi;
  if (x_dpi == kSettingsDpi && y_dpi == kSettingsDpi) return;
  std::printf("\nSCALING SETTINGS FROM %d DPI TO %d x %d DPI:", kSettingsDpi, x_dpi, y_dpi);
  for (const LengthField& f : kLengthFields) {
    const int value = read_word(settings, f.offset);
    const int scaled = scaled_length(value, f.across ? x_dpi : y_dpi);
    if (scaled == value) continue;
    write_word(record, f.offset, scaled);
    std::printf(" %s %d -> %d", f.key, value, scaled);
  }
}

// The page's resolutions through ImageStat; 0 when it has none.
void page_resolution(int16_t handle, int& x_dpi, int& y_dpi) {
  QzImageStat stat = {};
  x_dpi = y_dpi = 0;
  if (ImageStat(handle, &stat, 0) != 0) return;
  x_dpi = stat.x_resolution;
  y_dpi = stat.y_resolution;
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

  InPlaceOutput in_place(input, output);
  if (in_place.failed()) return in_place_failed(output, "no new file can be made beside it");
  const char* save_to = in_place.save_name();
  int first = all ? 1 : std::atoi(page.c_str());
  for (int n = first;; ++n) {
    std::string load_options = options;
    if (all || page_given) load_options = join(load_options, "QZPAGE=" + std::to_string(n));
    int16_t handle = TbLoadImage(input, load_options.c_str());
    if (handle < 0) return failed(input, "loading");
    if (control) {
      int x_dpi = 0, y_dpi = 0;
      page_resolution(handle, x_dpi, y_dpi);
      unsigned char page_record[230];
      scale_to_resolution(record, page_record, x_dpi, y_dpi);
      int16_t result = Enhance(handle, page_record, clean_options.c_str());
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
    if (SaveImage(handle, save_to, save_options.c_str()) != 0) {
      FreeImage(handle);
      return failed(output, "saving");
    }
    FreeImage(handle);
    if (!all || more == 0) break;
  }
  if (!in_place.finish()) return in_place_failed(output, "the cleaned file could not replace it");
  TbDone();
  std::fputc('\n', stderr);
  return 0;
}
