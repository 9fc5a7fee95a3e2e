// qzenhance: load a page, clean it up, save it.
//
//   qzenhance [OPTIONS] INPUT OUTPUT [OPTIONS]
//
// The options may come before, between or after the two file names; `qzenhance
// --help` explains each. In short:
//
// -c, --control FILE  a control file (clean-up settings): every page is
//     cleaned up with Enhance, with the file's option words and the -o words
//     in force. The lengths of the settings (pixels) are meant for 300 dpi:
//     each is scaled to the page's resolution first (a 75-dpi page gets a
//     quarter, a TIFF's resolution per centimetre counts as 2.54 times as
//     many dots per inch, a page without a resolution or with one of no
//     unit is taken as 300 dpi), and so are
//     the border crop's lengths among the file's option words and the
//     crop's gap of 10 under cropblack (the -o words stay as given). Keys the
//     library does not read, values that are not numbers and a file without
//     the settings section are warned about (errors with --strict).
// -o  KEY=VALUE words for loading, cleaning and saving ("QZPAGE=2"); a word
//     the library does not read is warned about.
// -s  flag words of SaveImage: "-t4" (G4), "-t1" (none), "-t3f" (G3, least
//     significant bit first), "-tmS" (big-endian, strips of 32 rows).
// -p  a page number, or "all" to append every page of INPUT to OUTPUT.
// -v  the library's progress on standard error.
//
// The format of OUTPUT follows its extension (.tif, .tiff, .bmp, .pcx, .dcx,
// .cal, .cals); a name without an extension keeps the format the input was
// read in (or the one a -s letter names). Any other extension, or a -s
// letter naming another format, is refused before anything is read.
//
// Standard output stays empty: the library's messages go to standard error,
// errors (level 5) and warnings (level 3) always, progress (levels 0 to 2)
// and the settings' scaling with -v; call traces and object listings (6, 7)
// nowhere. Exit status: 0 done, 1 the library failed, 2 usage (or a warning
// under --strict).
//
// OUTPUT may be INPUT itself (the same file by device and inode, so a hard
// link or a symbolic link to it counts too): the result is then built
// whole in a new file beside it, every page read from the untouched input,
// and renamed over it only when every page is saved. A failure leaves the
// input as it was. With -p all every output that is a file is built so:
// a page that fails leaves the file that was there (or none).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "file_beside.h"
#include "qz40m32.h"
#include "qz40m32_errors.h"
#include "tool_main.h"

namespace {

// Reads the file name from its start, handing each piece to
// take(bytes, count); false (errno set) when it cannot be opened or read
// (a read the disk fails is not its end) or take says to stop.
template <class Take>
bool read_pieces(const char* name, Take take) {
  const int in = ::open(name, O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  char buffer[65536];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    if (!take(buffer, static_cast<size_t>(n))) {
      ok = false;
      break;
    }
  }
  const int error = errno;
  ::close(in);
  errno = error;
  return ok;
}

// Whether the library's progress (levels 0 to 2) and the settings' scaling
// are shown (-v).
bool verbose = false;

// Every level of the library's messages comes here: standard error, the
// progress only with -v, the call trace and object listings never.
int16_t to_stderr(int16_t level, const char* text) {
  if (level >= 6 || (level <= 2 && !verbose)) return 0;
  std::fputs(text, stderr);
  return 0;
}

const char kUsage[] =
    "usage: qzenhance [-c CONTROL_FILE] [-o \"OPTION WORDS\"] [-s \"SAVE WORDS\"] [-p PAGE|all] [-v] "
    "[--strict] INPUT OUTPUT\n";

int usage(const char* why) {
  std::fprintf(stderr, "qzenhance: %s\n%s(qzenhance --help explains each option)\n", why, kUsage);
  return 2;
}

int failed(const char* file, const char* what) {
  int code = TbError();
  std::fprintf(stderr, "\nqzenhance: %s: %s failed, code %d: %s\n", file, what, code, qz_error_text(code));
  TbDone();  // frees the images and the library's state on this exit too
  return 1;
}

// ---- An output built beside ----------------------------------------------

// The output of a run whose OUTPUT is its INPUT, or of a run of every page
// (-p all) into a file: a new file beside the output (numbered from 900001,
// clear of the library's own temporaries of this process), put in its
// place by finish(); removed when the run ends any other way. Pages saved
// one by one into the output itself would leave, when a later page failed,
// a part of the run in place of the file that was there. A run that
// appends its pages (APPEND among the -o words) to another file appends
// them there, each page whole as the library appends it, with the file's
// own pages left as they are; over its input it starts the new file as a
// copy of the input, so that those pages stay. A device or pipe is
// written as it stands.
class OutputBeside {
 public:
  OutputBeside(const char* input, const char* output, bool every_page, bool appends) : output_(output) {
    struct stat in {}, out {};
    const bool exists = ::stat(output, &out) == 0;
    const bool same = exists && S_ISREG(out.st_mode) && ::stat(input, &in) == 0 && in.st_dev == out.st_dev &&
                      in.st_ino == out.st_ino;
    const bool pages = every_page && !appends && (!exists || S_ISREG(out.st_mode));
    if (!same && !pages) return;
    mode_ = exists ? out.st_mode & 07777 : qz_tools::new_file_mode();
    if (exists) {
      uid_ = out.st_uid;
      gid_ = out.st_gid;
      keep_owner_ = true;
    }
    const int fd = beside_.create(output, 900001);
    failed_ = fd < 0 || (same && appends && !copy_into(output, fd));
    if (fd >= 0) ::close(fd);
  }
  OutputBeside(const OutputBeside&) = delete;
  OutputBeside& operator=(const OutputBeside&) = delete;

  // No new file could be made beside the output.
  bool failed() const { return failed_; }
  // The name the pages are saved to.
  const char* save_name() const { return beside_.name().empty() ? output_ : beside_.name().c_str(); }
  // Puts the finished file in the output's place with the old file's mode
  // (and owner, where the system allows it), or the mode a new file gets.
  // True when done or nothing was to be done; false with changed() when
  // another process wrote the output meanwhile (it is left as it is).
  bool finish() {
    const std::string& temp = beside_.name();
    if (temp.empty()) return true;
    if (keep_owner_ && ::chown(temp.c_str(), uid_, gid_) != 0) {
    }
    return ::chmod(temp.c_str(), mode_) == 0 && beside_.replace();
  }
  bool changed() const { return beside_.changed(); }

 private:
  // The bytes of the file name into fd; false (errno set) when they could
  // not all be copied.
  static bool copy_into(const char* name, int fd) {
    return read_pieces(name, [fd](const char* bytes, size_t count) {
      for (size_t done = 0; done < count;) {
        const ssize_t w = ::write(fd, bytes + done, count - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += static_cast<size_t>(w);
      }
      return true;
    });
  }

  const char* output_;
  qz_tools::FileBeside beside_;
  mode_t mode_ = 0;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  bool keep_owner_ = false;
  bool failed_ = false;
};

int beside_failed(const char* output, const char* what) {
  std::fprintf(stderr, "\nqzenhance: %s: %s: %s\n", output, what, std::strerror(errno));
  TbDone();
  return 1;
}

// ---- Resolution scaling of the settings record ----------------------------
//
// The record is 230 bytes, little-endian; these are its fields that hold a
// length in pixels (byte offset, key, the axis it is measured along, and
// whether it is the size of what a step takes away).
//
// A removal size is rounded toward zero: the largest line thickness and the
// width cleaned beside a line, the largest dot of a shading screen, the
// despeckle run lengths, the isolated-speck height and width, and the
// erosion. Rounded up, such a size would grow relative to the page (an
// isolated speck of 3 lines at 300 dpi would be 2 at 150 dpi, and the dots
// of i and full stops would go). Every other length is rounded to the
// nearest: the least sizes a step needs before it acts (deskew, line,
// inverse-text and shading lengths, the inverse-text edge), gaps bridged,
// the widest stroke repaired, the growth, margins and edge changes, the
// register lines' length, thickness, gap and skip, and the sub-image's
// edges and pad. Not lengths, and left as they are: the smoothing amount
// and the white-crop setting.
struct LengthField {
  int offset;
  const char* key;
  bool across;   // measured along a line (x resolution), else down (y)
  bool removal;  // the size of what is removed: rounded toward zero
};
constexpr int kSettingsDpi = 300;
constexpr LengthField kLengthFields[] = {
    {3, "mindetectlength", true, false},        {18, "resultantleftmargin", true, false},
    {26, "horzlineregister", false, false},     {28, "horzlineregwidth", true, false},
    {30, "horzlinereggap", false, false},       {32, "horzregskip", true, false},
    {37, "resulantuppermargin", false, false},  {43, "vertlineregister", true, false},
    {45, "vertlineregwidth", false, false},     {47, "vertlinereggap", true, false},
    {49, "vertregskip", false, false},          {54, "horzminlinelength", true, false},
    {56, "horzmaxlinewidth", false, true},      {58, "horzmaxlinegap", true, false},
    {60, "horzcleanwidth", false, true},        {62, "horzreconstructwidth", true, false},
    {75, "vertminlinelength", false, false},    {77, "vertmaxlinewidth", true, true},
    {79, "vertmaxlinegap", false, false},       {81, "vertcleanwidth", true, true},
    {83, "vertreconstructwidth", false, false}, {96, "invheight", false, false},
    {98, "invwidth", true, false},              {100, "invedge", true, false},
    {113, "deshadeheight", false, false},       {115, "deshadewidth", true, false},
    {117, "maxspecksize", true, true},          {136, "subimagetopedge", false, false},
    {138, "subimagebottomedge", false, false},  {140, "subimageleftedge", true, false},
    {142, "subimagerightedge", true, false},    {144, "subimagepad", true, false},
    {154, "despeckhorizontal", true, true},
    {156, "despeckvertical", false, true},      {166, "despeckisolated", false, true},
    {168, "despeckisolatedwidth", true, true},  {188, "dialation", true, false},
    {190, "erosion", true, true},               {222, "changetop", false, false},
    {224, "changebottom", false, false},        {226, "changeleft", true, false},
    {228, "changeright", true, false},
};

int read_word(const unsigned char* record, int offset) {
  return static_cast<int16_t>(static_cast<uint16_t>(record[offset] | (record[offset + 1] << 8)));
}

void write_word(unsigned char* record, int offset, int value) {
  const auto bits = static_cast<uint16_t>(static_cast<int16_t>(value));
  record[offset] = static_cast<unsigned char>(bits & 0xFF);
  record[offset + 1] = static_cast<unsigned char>(bits >> 8);
}

// value x dpi / 300 keeping its sign, rounded to the nearest or, for a
// removal size, toward zero; a length that was not 0 stays at least 1 (0
// means off for most keys).
int scaled_length(int value, int dpi, bool removal) {
  if (value == 0 || dpi == kSettingsDpi) return value;
  const int magnitude = std::abs(value);
  int scaled = (magnitude * dpi + (removal ? 0 : kSettingsDpi / 2)) / kSettingsDpi;
  scaled = std::clamp(scaled, 1, 32767);
  return value < 0 ? -scaled : scaled;
}

// The record for a page of the given resolutions (above 0; 300 dpi leaves
// it as it is), each change reported on standard error with -v.
void scale_to_resolution(const unsigned char* settings, unsigned char* record, int x_dpi, int y_dpi) {
  std::memcpy(record, settings, 230);
  for (const LengthField& f : kLengthFields) {
    const int value = read_word(settings, f.offset);
    const int scaled = scaled_length(value, f.across ? x_dpi : y_dpi, f.removal);
    if (scaled == value) continue;
    write_word(record, f.offset, scaled);
    if (verbose) std::fprintf(stderr, " %s %d -> %d", f.key, value, scaled);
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

// ---- The unit of a TIFF page's resolution -----------------------------------
//
// A TIFF gives its resolution in pixels per inch, per centimetre, or in no
// unit (the two numbers then say only how tall a pixel is beside its
// width); an image carries the numbers as the file gives them. The pages'
// units, read byte by byte from the file's chain of directories, walked
// forward from the last page asked for (every page of a long file is not
// read from the start again).
class TiffUnits {
 public:
  static constexpr int kNone = 1, kInch = 2, kCentimetre = 3;

  explicit TiffUnits(const char* path) {
    // Only a regular file (the library loads pages from nothing else): a
    // pipe would wait here for a writer, or give its bytes away.
    struct stat status;
    if (::stat(path, &status) != 0 || !S_ISREG(status.st_mode)) return;
    fd_ = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    unsigned char head[8];
    if (!read_at(0, head, sizeof head)) return;
    if (head[0] == 'I' && head[1] == 'I') {
      little_ = true;
    } else if (!(head[0] == 'M' && head[1] == 'M')) {
      return;
    }
    if (u16(head + 2) != 42) return;
    first_ = next_ = u32(head + 4);
    tiff_ = true;
  }
  ~TiffUnits() {
    if (fd_ >= 0) ::close(fd_);
  }
  TiffUnits(const TiffUnits&) = delete;
  TiffUnits& operator=(const TiffUnits&) = delete;

  // The unit of page n (from 1): inch when the file is no TIFF, the page's
  // directory cannot be read or names no unit (the TIFF default).
  int unit(int n) {
    if (!tiff_ || n < 1) return kInch;
    if (n <= page_) {
      page_ = 0;
      next_ = first_;
    }
    for (; page_ < n; ++page_) {
      if (next_ == 0) return kInch;
      unsigned char count_bytes[2];
      if (!read_at(next_, count_bytes, 2)) return give_up();
      const size_t count = u16(count_bytes);
      std::vector<unsigned char> entries(count * 12 + 4);
      if (!read_at(next_ + 2, entries.data(), entries.size())) return give_up();
      unit_ = kInch;
      for (size_t e = 0; e < count; ++e) {
        const unsigned char* entry = entries.data() + 12 * e;
        // ResolutionUnit: one SHORT, held in the entry itself.
        if (u16(entry) == 296 && u16(entry + 2) == 3 && u32(entry + 4) == 1) unit_ = static_cast<int>(u16(entry + 8));
      }
      next_ = u32(entries.data() + 12 * count);
    }
    return unit_;
  }

  // The errno of a read the disk failed (not the end of the file), else 0:
  // the unit read then is not the file's.
  int error() const { return error_; }

 private:
  // size bytes at offset into to; false at the end of the file or on an
  // error (kept in error_).
  bool read_at(uint64_t offset, unsigned char* to, size_t size) {
    if (fd_ < 0) return false;
    for (size_t done = 0; done < size;) {
      const ssize_t n = ::pread(fd_, to + done, size - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) error_ = errno;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  int give_up() {
    tiff_ = false;
    return kInch;
  }
  uint32_t u16(const unsigned char* p) const {
    return little_ ? p[0] | uint32_t{p[1]} << 8 : uint32_t{p[0]} << 8 | p[1];
  }
  uint32_t u32(const unsigned char* p) const {
    return little_ ? u16(p) | u16(p + 2) << 16 : u16(p) << 16 | u16(p + 2);
  }

  int fd_ = -1;
  int error_ = 0;
  bool tiff_ = false;
  bool little_ = false;
  uint32_t first_ = 0;
  uint32_t next_ = 0;  // the directory of page page_ + 1
  int page_ = 0;       // the last page read
  int unit_ = kInch;
};

// A page's resolution in dots per inch from its numbers and its unit: per
// centimetre times 2.54 (at most the 32,767 an image holds); none (no
// unit: a shape, not a resolution) is 0, read as no resolution.
int dots_per_inch(int value, int unit) {
  if (unit == TiffUnits::kNone) return 0;
  if (unit == TiffUnits::kCentimetre) return static_cast<int>(std::min(std::lround(value * 2.54), 32767L));
  return value;
}

// The number a page of the unit keeps for a resolution of dpi dots per
// inch (the inverse of dots_per_inch).
int in_unit(int dpi, int unit) {
  if (unit == TiffUnits::kCentimetre) return static_cast<int>(std::lround(dpi / 2.54));
  return dpi;
}

std::string join(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return a + " " + b;
}

// ---- The command line --------------------------------------------------------

const char kHelp[] =
    "Loads a page (or every page) of INPUT, cleans it up with the settings of a\n"
    "control file when one is given, and saves it to OUTPUT.\n"
    "\n"
    "Options (before, between or after INPUT and OUTPUT):\n"
    "  -c, --control FILE  clean each page with Enhance and the settings of FILE, a\n"
    "                      control file: the section [Clarvex] of KEY=VALUE lines\n"
    "                      and its option words under \"options\" (the examples in\n"
    "                      share/qz40m32/settings, or examples/settings in the\n"
    "                      source tree, say in their comments what each key does).\n"
    "                      Lengths are pixels at 300 dpi, scaled to the page's\n"
    "                      resolution (the -o words are the page's pixels).\n"
    "                      Without -c a page is loaded and saved.\n"
    "  -o \"WORDS\"          KEY=VALUE option words for loading, cleaning and saving,\n"
    "                      for example \"QZPAGE=2\" or \"APPEND=1 TIFF_PAGENUMS=1\".\n"
    "  -s \"WORDS\"          save flags: a word of letters after \"-\": 1 2 3 4 the\n"
    "                      compression (none, modified Huffman, G3, G4), F f the fill\n"
    "                      order (most, least significant bit first), I N S the rows\n"
    "                      per strip (1, all, 32), i m the TIFF byte order (little,\n"
    "                      big endian); t l g r s x h b c the format (TIFF,\n"
    "                      LaserData, Pixel Map G4, transition and raw, PCX, raw\n"
    "                      fax, BMP, CALS). Example: -s \"-t4\" for TIFF G4.\n"
    "  -p PAGE|all         the page of INPUT to clean (from 1), or every page, each\n"
    "                      appended to OUTPUT (a file is put in place only when\n"
    "                      every page is saved). Default: the first page.\n"
    "  -v, --verbose       the library's progress and the settings' scaling on\n"
    "                      standard error.\n"
    "  --strict            a warning (a settings key, value or section, a save\n"
    "                      letter or option word that does nothing) is an error:\n"
    "                      nothing is read or written, exit status 2.\n"
    "  -h, --help          this text.\n"
    "\n"
    "OUTPUT's extension picks the format: .tif .tiff (TIFF), .bmp, .pcx, .dcx,\n"
    ".cal .cals (CALS). A name without an extension keeps the format the page was\n"
    "read in (or the one a -s letter names). Another extension is refused.\n"
    "INPUT may be TIFF, BMP, PCX, DCX, CALS, LaserData, Pixel Map or raw fax.\n"
    "\n"
    "Standard output stays empty; warnings and errors go to standard error.\n"
    "Exit status: 0 done, 1 the library failed (the file, the code and its text\n"
    "are named), 2 a usage error or a refused output name.\n";

struct Command {
  const char* input = nullptr;
  const char* output = nullptr;
  const char* control = nullptr;
  std::string options, save_words, page = "1";
  bool page_given = false;
  bool strict = false;
};

// The formats OUTPUT's extension names: the save letter that selects it
// (0 for DCX, which no letter selects: the image's file type is set), the
// type code of the image record, and the name used in messages.
struct OutputFormat {
  const char* extension;
  char letter;
  int16_t file_type;
  const char* name;
};
constexpr OutputFormat kOutputFormats[] = {
    {".tif", 't', 1, "TIFF"}, {".tiff", 't', 1, "TIFF"}, {".bmp", 'b', 9, "BMP"},
    {".pcx", 'x', 6, "PCX"},  {".dcx", 0, 7, "DCX"},     {".cal", 'c', 11, "CALS"},
    {".cals", 'c', 11, "CALS"},
};
// The save letters that choose a format, with its name.
struct FormatLetter {
  char letter;
  const char* name;
};
constexpr FormatLetter kFormatLetters[] = {{'t', "TIFF"}, {'l', "LaserData"}, {'g', "Pixel Map"},
                                           {'r', "Pixel Map"}, {'s', "Pixel Map"}, {'x', "PCX"},
                                           {'h', "raw fax"},  {'b', "BMP"},       {'c', "CALS"}};
constexpr char kSaveLetters[] = "1234FfINStlgrsxhbcim";

// The option names the library reads (KEY of a KEY=VALUE word).
constexpr const char* kOptionNames[] = {
    "APPEND", "BOUND", "CALC_X", "CALC_Y", "DESKEW_BLACK", "ENTRYDB", "FLEX_IO", "FLEX_READ",
    "FLEX_WRITE", "HFIX", "HREGLINE_GAP", "HREGLINE_THICK", "HREGLINE_WIDTH", "IMAGECOLOR",
    "IMCCROP", "INVERTCOLOR", "INVMASK", "IN_BOUND", "ISO_OR", "ISO_WIDTH", "LINE_HEAVY",
    "MS_MINAUTO", "NEWREG", "NEW_CROP", "NOBOTTOM", "NOJEP", "NOTOP", "OBJ_DIAG", "OLDREG",
    "OLDSKEW", "OLD_MAGNIFY", "OLD_REGLINE", "OLD_ROTATE", "OUTPUT_BUFFER", "OUT_LENGTH",
    "OUT_WIDTH", "PREFLEX", "PROTECT", "RECTCROP", "RE_SIZE", "SET_HRES", "SET_PHOTO", "SET_RES",
    "SET_VRES", "QZBLACK", "QZCROP", "QZDOWNUP", "QZFACTOR", "QZHCROP", "QZINV_AFTER",
    "QZINV_DENSITY", "QZLANDUP", "QZLEN", "QZPAGE", "QZPORTRAIT", "QZREG_GAP", "QZREG_HLINE",
    "QZREG_MIN", "QZREG_VLINE", "QZREG_WIDTH", "QZSHADE_AFTER", "QZSPECK_AFTER", "QZTIFF_F",
    "QZTIME", "QZUPRIGHT", "QZVCROP", "QZWHITE", "QZWHITECROP", "QZYIELD", "QZ_BORDER",
    "QZ_DENSITY", "QZ_DIALATE", "QZ_DIALTOP", "QZ_DOTVERIFY", "QZ_DOUBLE", "QZ_FAXHDR", "QZ_HMAG",
    "QZ_HREG", "QZ_IMGINFO", "QZ_MAG", "QZ_NOTAG", "QZ_ONCE", "QZ_REGSKIP", "QZ_REGSKIP_H",
    "QZ_REGSKIP_V", "QZ_RMBLOB", "QZ_SEESKEW", "QZ_SKEWTO", "QZ_VMAG", "QZ_VREG", "SHOWHIST",
    "SHOW_EXTREME", "SIZE_MAX", "SIZE_MAXH", "SIZE_MAXW", "SIZE_SAME", "SIZE_SAMEH", "SIZE_SAMEW",
    "SMOOOTH", "SMOOTH", "TIFF_PAGENUMS", "TURN", "TURN2", "UNROTATE", "UPNOENVELOPE", "VFIX",
    "VREGLINE_GAP", "VREGLINE_THICK", "VREGLINE_WIDTH"};

// 0 when the arguments are read (help printed: exit_status 0), else the
// exit status of a usage error, reported.
int parse_command(int argc, char** argv, Command& cmd, bool& help) {
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "-h" || flag == "--help") {
      help = true;
      return 0;
    }
    if (flag == "-v" || flag == "--verbose") {
      verbose = true;
      continue;
    }
    if (flag == "--strict") {
      cmd.strict = true;
      continue;
    }
    if (flag.size() < 2 || flag[0] != '-') {
      files.push_back(argv[i]);
      continue;
    }
    if (flag != "-c" && flag != "--control" && flag != "-o" && flag != "-s" && flag != "-p")
      return usage(("unknown option " + flag).c_str());
    if (i + 1 >= argc) return usage(("missing value after " + flag).c_str());
    const char* value = argv[++i];
    if (flag == "-c" || flag == "--control") {
      cmd.control = value;
    } else if (flag == "-o") {
      cmd.options = value;
    } else if (flag == "-s") {
      cmd.save_words = value;
    } else {
      cmd.page = value;
      cmd.page_given = true;
    }
  }
  if (files.size() != 2) {
    return usage(files.size() < 2 ? "INPUT and OUTPUT are required"
                                   : ("one INPUT and one OUTPUT, not " + std::string(files[2])).c_str());
  }
  cmd.input = files[0];
  cmd.output = files[1];
  if (cmd.page != "all") {
    char* end = nullptr;
    const long n = std::strtol(cmd.page.c_str(), &end, 10);
    if (!end || *end || n < 1 || n > 65535) return usage("PAGE is a number from 1, or \"all\"");
  }
  return 0;
}

std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    size_t j = i;
    while (j < text.size() && !std::isspace(static_cast<unsigned char>(text[j]))) ++j;
    if (j > i) words.push_back(text.substr(i, j - i));
    i = j;
  }
  return words;
}

// ---- Lengths among the control file's option words ------------------------
//
// The gap size of the border crop is an option value: QZBLACK and QZCROP
// (all four sides, measured along the lines), QZHCROP (left and right) and
// QZVCROP (top and bottom); the library takes 10 pixels when the settings
// switch the crop on (cropblack) and no word sets it. QZ_BORDER's bin size
// and edge skip (its third and sixth numbers) are lengths too: the
// histogram crop puts the border's edge to a bin. Those of the control file
// are meant for 300 dpi like its settings, and so is the library's gap of 10
// under them: unscaled at 75 dpi, a gap of 10 lines bridges the white
// between the page's edge (or a thin border) and a first line of text that
// stands less than 10 lines from it, and a bin of 10 lines puts the
// border's edge below that line: it goes with the border. Scaled, the gap
// reaches as far in inches as it does at 300 dpi. They are rounded to the
// nearest, at least 1. The library's histogram crop has one bin size and
// one edge skip for both directions (bins of lines and bins of columns):
// on a page whose resolutions differ they are scaled by the smaller one,
// so that a bin reaches no farther in inches than at 300 dpi in either
// direction (a coarser bin would take a line of text near the border with
// it, as above). The -o words are the caller's own, in the page's pixels:
// they are left as they are (and, coming later, win).
struct OptionLength {
  const char* key;
  bool across;  // measured along a line (x resolution), else down (y)
};
constexpr OptionLength kOptionLengths[] = {
    {"QZBLACK", true}, {"QZCROP", true}, {"QZHCROP", true}, {"QZVCROP", false}};
constexpr int kCropBlackOffset = 184;
constexpr int kDefaultBorderGap = 10;

// The value as a whole number of at most four digits; false for any other text.
bool small_number(const std::string& text, int& value) {
  if (text.empty() || text.size() > 4) return false;
  for (const char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  value = std::atoi(text.c_str());
  return true;
}

// QZ_BORDER's value with its bin size and edge skip scaled; the other
// numbers, and a field that is not a whole number, stay as written.
std::string scale_border_value(const std::string& value, int dpi) {
  std::string scaled;
  size_t start = 0;
  for (int field = 1;; ++field) {
    const size_t comma = value.find(',', start);
    std::string text = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    int number = 0;
    if ((field == 3 || field == 6) && small_number(text, number)) {
      text = std::to_string(scaled_length(number, dpi, false));
    }
    scaled += text;
    if (comma == std::string::npos) return scaled;
    scaled += ',';
    start = comma + 1;
  }
}

bool has_key(const std::vector<std::string>& words, const char* key) {
  const std::string prefix = std::string(key) + "=";
  for (const std::string& word : words) {
    if (word.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

// The control file's option words for a page of the given resolutions
// (above 0), each change reported with -v. user_words are the -o words: a
// gap they set is not added.
//
// The crop of all four sides (cropblack, or QZCROP) has one gap, but the
// gap of the left and right sides is columns and that of the top and
// bottom lines: on a page whose resolutions differ (a fax of 204 x 98 dpi)
// one number can not be both. There the all-sides crop becomes the crop of
// left and right (QZHCROP, the gap scaled by the x resolution) and that of
// top and bottom (QZVCROP, by the y resolution), which crop the sides in
// the same order; page_record's cropblack is switched off for it. Left as
// it is when the control file or the -o words crop by sides themselves, or
// the -o words set the gap.
std::string scale_option_words(const std::string& control_words, const std::string& user_words,
                               const unsigned char* settings, unsigned char* page_record, int x_dpi,
                               int y_dpi) {
  std::vector<std::string> words = words_of(control_words);
  const std::vector<std::string> user = words_of(user_words);
  bool split = false;
  if (x_dpi != y_dpi) {
    // The gap in the settings' pixels, as the library decodes it: QZCROP
    // (which switches the crop on), then QZBLACK over it, else 10.
    int gap = kDefaultBorderGap;
    bool crop = read_word(settings, kCropBlackOffset) != 0, readable = true;
    for (const char* key : {"QZCROP", "QZBLACK"}) {
      for (const std::string& word : words) {
        const std::string prefix = std::string(key) + "=";
        if (word.compare(0, prefix.size(), prefix) != 0) continue;
        readable = small_number(word.substr(prefix.size()), gap);
        if (std::string(key) == "QZCROP") crop = true;
      }
    }
    bool by_sides = false;
    for (const char* key : {"QZHCROP", "QZVCROP"}) by_sides = by_sides || has_key(words, key) || has_key(user, key);
    for (const char* key : {"QZCROP", "QZBLACK"}) by_sides = by_sides || has_key(user, key);
    if (crop && readable && gap > 0 && !by_sides) {
      std::erase_if(words, [](const std::string& w) {
        return w.compare(0, 7, "QZCROP=") == 0 || w.compare(0, 8, "QZBLACK=") == 0;
      });
      // Scaled with the other lengths below.
      if (verbose) std::fprintf(stderr, " cropblack 1 -> QZHCROP=%d QZVCROP=%d", gap, gap);
      write_word(page_record, kCropBlackOffset, 0);
      words.push_back("QZHCROP=" + std::to_string(gap));
      words.push_back("QZVCROP=" + std::to_string(gap));
      split = true;
    }
  }
  for (std::string& word : words) {
    const size_t eq = word.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = word.substr(0, eq);
    const std::string value = word.substr(eq + 1);
    std::string scaled = value;
    int number = 0;
    if (key == "QZ_BORDER") {
      scaled = scale_border_value(value, std::min(x_dpi, y_dpi));
    } else {
      for (const OptionLength& o : kOptionLengths) {
        if (key == o.key && small_number(value, number))
          scaled = std::to_string(scaled_length(number, o.across ? x_dpi : y_dpi, false));
      }
    }
    if (scaled == value) continue;
    if (verbose) std::fprintf(stderr, " %s %s -> %s", key.c_str(), value.c_str(), scaled.c_str());
    word = key + "=" + scaled;
  }
  std::string result;
  for (const std::string& word : words) result = join(result, word);
  const bool gap_set = has_key(words, "QZBLACK") || has_key(words, "QZCROP") ||
                       has_key(user, "QZBLACK") || has_key(user, "QZCROP");
  const int gap = scaled_length(kDefaultBorderGap, x_dpi, false);
  if (!split && read_word(settings, kCropBlackOffset) != 0 && !gap_set && gap != kDefaultBorderGap) {
    if (verbose) std::fprintf(stderr, " border gap %d -> %d", kDefaultBorderGap, gap);
    result = join(result, "QZBLACK=" + std::to_string(gap));
  }
  return result;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The format OUTPUT's extension names; null for a name without one. An
// extension of no format the library writes sets unknown.
const OutputFormat* output_format(const std::string& output, std::string& unknown) {
  const size_t slash = output.find_last_of('/');
  const std::string base = slash == std::string::npos ? output : output.substr(slash + 1);
  const size_t dot = base.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return nullptr;
  const std::string extension = lower(base.substr(dot));
  for (const OutputFormat& f : kOutputFormats) {
    if (extension == f.extension) return &f;
  }
  unknown = base.substr(dot);
  return nullptr;
}

// Counts and prints the warnings about words and settings that do nothing.
class Warnings {
 public:
  void add(const std::string& text) {
    std::fprintf(stderr, "qzenhance: warning: %s\n", text.c_str());
    ++count_;
  }
  int count() const { return count_; }

 private:
  int count_ = 0;
};

// The save letters of the -s words: unknown ones are warned about; a format
// letter is returned through format_letter (the last one given).
void check_save_words(const std::string& save_words, Warnings& warnings, const FormatLetter*& format) {
  for (const std::string& word : words_of(save_words)) {
    if (word[0] != '-' || word == "-NOSTRIP") continue;
    for (size_t i = 1; i < word.size(); ++i) {
      if (!std::strchr(kSaveLetters, word[i])) {
        warnings.add("-s \"" + save_words + "\": '" + word[i] + "' is not a save letter; it does nothing");
        continue;
      }
      for (const FormatLetter& f : kFormatLetters) {
        if (f.letter == word[i]) format = &f;
      }
    }
  }
}

// KEY=VALUE words whose KEY the library reads; where names whose words they
// are (the -o words, or a control file's options).
void check_option_words(const std::string& text, const std::string& where, Warnings& warnings) {
  for (const std::string& word : words_of(text)) {
    const size_t eq = word.find('=');
    if (eq == std::string::npos) {
      warnings.add(where + ": \"" + word + "\" is not a KEY=VALUE word; it does nothing");
      continue;
    }
    const std::string key = word.substr(0, eq);
    bool known = false;
    for (const char* name : kOptionNames) known = known || key == name;
    if (!known) warnings.add(where + ": " + key + " is not an option the library reads; it does nothing");
  }
}

// A control file is read whole, to the library's bound of 64 MiB (a device
// such as /dev/zero never ends): past it LoadControl refuses the file.
constexpr size_t kControlMaxBytes = size_t{64} << 20;

// The bytes of the file, at most max of them, into text; false when it
// cannot be opened or read (a read the disk fails is not its end) or holds
// more.
bool read_whole(const char* path, size_t max, std::string& text) {
  text.clear();
  return read_pieces(path, [&](const char* bytes, size_t count) {
    text.append(bytes, count);
    return text.size() <= max;
  });
}

// The keys of the settings section: every key SaveControl writes, found by
// saving the defaults into a file of a new temporary directory. Empty when
// they cannot be found.
std::set<std::string> settings_keys() {
  std::set<std::string> keys;
  unsigned char record[230] = {};
  char options[8] = {};
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/qzenhance.XXXXXX";
  if (!::mkdtemp(dir.data())) return keys;
  const std::string file = dir + "/keys.ini";
  std::string text;
  if (LoadControl(record, options, sizeof options, "/dev/null") == 0 &&
      SaveControl(record, "", file.c_str()) == 0 && read_whole(file.c_str(), kControlMaxBytes, text)) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      const size_t eq = line.find('=');
      if (eq != std::string::npos && line[0] != '[') keys.insert(lower(line.substr(0, eq)));
    }
  }
  ::unlink(file.c_str());
  ::rmdir(dir.c_str());
  return keys;
}

bool is_number(const std::string& text) {
  size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
  if (i >= text.size()) return false;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// What of the control file does nothing: no section [Clarvex] (the file is
// read as every setting 0), a key the library does not read, a value that
// is not a number, an option word of "options" it does not read.
void check_control_file(const char* control, Warnings& warnings) {
  // A file that cannot be read whole is not checked: LoadControl, which
  // reads it again, says why it fails.
  std::string text;
  if (!read_whole(control, kControlMaxBytes, text)) return;
  std::istringstream in(text);
  const std::set<std::string> keys = settings_keys();
  // Without the library's keys, every key would look unknown.
  if (keys.empty()) return;
  const std::string file = control;
  bool in_section = false, seen_section = false;
  std::set<std::string> seen;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '[') {
      in_section = !seen_section && lower(line).rfind("[clarvex]", 0) == 0;
      seen_section = seen_section || in_section;
      continue;
    }
    if (!in_section) continue;
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == ';' || line[first] == '#') continue;
    const size_t eq = line.find('=');
    const std::string key = lower(line.substr(0, eq));
    if (eq == std::string::npos || (key != "options" && !keys.count(key))) {
      warnings.add(file + ": \"" + line.substr(0, std::min<size_t>(eq, 60)) +
                   "\" is not a settings key the library reads; it does nothing");
      continue;
    }
    if (!seen.insert(key).second) continue;  // only the first line of a key is read
    const std::string value = line.substr(eq + 1);
    if (key == "options") {
      check_option_words(value, file + " options", warnings);
      continue;
    }
    std::string digits;
    for (char c : value) {
      if (static_cast<signed char>(c) > 32) digits.push_back(c);
    }
    if (!digits.empty() && !is_number(digits)) {
      warnings.add(file + ": " + line.substr(0, eq) + "=" + value + " is not a number; it is read as " +
                   std::to_string(std::atoi(digits.c_str())));
    }
  }
  if (!seen_section) {
    warnings.add(file + " has no section [Clarvex]: it holds no settings, so every clean-up step is off");
  }
}

// What the first bytes of an input the library could not load say it is,
// with the formats the library reads; empty for a file of a format it
// reads (its own message says what is wrong) or one that cannot be opened.
// A pipe or device is said to be one: the loader moves about in a file,
// which a pipe cannot do, and what is left to read of it is not its start.
std::string input_kind(const char* input) {
  struct stat st;
  if (::stat(input, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    return "a pipe or a device, not a file; qzenhance loads pages from files only";
  }
  std::ifstream in(input, std::ios::binary);
  unsigned char b[8] = {};
  if (!in || !in.read(reinterpret_cast<char*>(b), sizeof b)) {
    if (!in.eof() || in.gcount() == 0) return "";
  }
  const unsigned char first = b[0];
  if (std::strchr("IMCTBs", first) || first == 0xDC || first == 0x0A || first == 0xB1 ||
      (first == 0 && (b[1] == 0 || b[1] == 0x40))) {
    return "";
  }
  struct Magic {
    const char* bytes;
    size_t size;
    const char* kind;
  };
  static const Magic kMagics[] = {{"\x89PNG", 4, "a PNG image"},  {"\xFF\xD8\xFF", 3, "a JPEG image"},
                                  {"GIF8", 4, "a GIF image"},      {"%PDF", 4, "a PDF document"},
                                  {"P1", 2, "a PBM image"},        {"P4", 2, "a PBM image"},
                                  {"P2", 2, "a PGM image"},        {"P5", 2, "a PGM image"},
                                  {"P3", 2, "a PPM image"},        {"P6", 2, "a PPM image"},
                                  {"\x97JB2", 4, "a JBIG2 file"},  {"RIFF", 4, "a RIFF (WebP?) file"}};
  std::string kind;
  for (const Magic& m : kMagics) {
    if (std::memcmp(b, m.bytes, m.size) == 0) {
      kind = m.kind;
      break;
    }
  }
  if (kind.empty()) {
    char hex[64];
    std::snprintf(hex, sizeof hex, "a file beginning with the bytes %02X %02X %02X %02X", b[0], b[1],
                  b[2], b[3]);
    kind = hex;
  }
  return kind + "; qzenhance reads TIFF, BMP, PCX, DCX, CALS, LaserData, Pixel Map and raw fax pages";
}

int run(int argc, char** argv) {
  Command cmd;
  bool help = false;
  if (const int status = parse_command(argc, argv, cmd, help)) return status;
  if (help) {
    std::fputs(kUsage, stdout);
    std::fputs(kHelp, stdout);
    return 0;
  }
  const char* input = cmd.input;
  const char* output = cmd.output;
  const char* control = cmd.control;
  const std::string& options = cmd.options;
  const bool all = cmd.page == "all";
  MsgFctn(-1, to_stderr);

  // The output's format, and what would do nothing, before anything is read.
  std::string unknown_extension;
  const OutputFormat* format = output_format(output, unknown_extension);
  if (!unknown_extension.empty()) {
    return usage(("OUTPUT " + std::string(output) + ": qzenhance writes no " + unknown_extension +
                  " files; name it .tif, .tiff, .bmp, .pcx, .dcx, .cal or .cals")
                     .c_str());
  }
  Warnings warnings;
  const FormatLetter* letter_format = nullptr;
  check_save_words(cmd.save_words, warnings, letter_format);
  if (format && letter_format && std::strcmp(format->name, letter_format->name) != 0) {
    return usage(("-s \"" + cmd.save_words + "\" asks for " + letter_format->name + " but OUTPUT " + output +
                  " names " + format->name)
                     .c_str());
  }
  check_option_words(options, "-o \"" + options + "\"", warnings);
  // The control file is read twice, to check it and to load it: a pipe
  // would give its bytes to the check alone (and the page would be cleaned
  // with every setting off).
  struct stat control_status;
  if (control && ::stat(control, &control_status) == 0 &&
      (S_ISFIFO(control_status.st_mode) || S_ISSOCK(control_status.st_mode) || S_ISDIR(control_status.st_mode))) {
    std::fprintf(stderr,
                 "qzenhance: %s is a pipe or a directory, not a file; the control file is read twice, to check "
                 "it and to load it: give it as a file\n",
                 control);
    return 1;
  }
  if (control) check_control_file(control, warnings);
  if (cmd.strict && warnings.count() > 0) {
    std::fprintf(stderr, "qzenhance: %d warning(s) with --strict: nothing done\n", warnings.count());
    return 2;
  }
  std::string save_words = cmd.save_words;
  if (format && format->letter) save_words = join(std::string("-") + format->letter, save_words);

  unsigned char record[230] = {};
  std::string control_options;
  std::string clean_options;
  if (control) {
    char loaded_options[1024] = {};
    if (LoadControl(record, loaded_options, sizeof loaded_options, control) != 0) {
      return failed(control, "loading the control file");
    }
    control_options = loaded_options;
    clean_options = join(control_options, options);
  }

  bool appends = false;  // the pages go after those of OUTPUT
  for (const std::string& word : words_of(options)) {
    appends = appends || lower(word.substr(0, word.find('='))) == "append";
  }
  OutputBeside beside(input, output, all, appends);
  if (beside.failed()) return beside_failed(output, "no new file can be made beside it");
  const char* save_to = beside.save_name();
  int first = all ? 1 : std::atoi(cmd.page.c_str());
  TiffUnits units(input);
  for (int n = first;; ++n) {
    std::string load_options = options;
    if (all || cmd.page_given) load_options = join(load_options, "QZPAGE=" + std::to_string(n));
    int16_t handle = TbLoadImage(input, load_options.c_str());
    if (handle < 0) {
      const std::string kind = input_kind(input);
      if (!kind.empty()) std::fprintf(stderr, "\nqzenhance: %s is %s\n", input, kind.c_str());
      return failed(input, "loading");
    }
    if (format && !format->letter) {
      // DCX has no save letter: the image is marked as read from DCX.
      QzImageStat stat = {};
      if (ImageStat(handle, &stat, 0) == 0) {
        stat.file_type = format->file_type;
        ImageStat(handle, &stat, 1);
      }
    }
    if (control) {
      int x_raw = 0, y_raw = 0;
      page_resolution(handle, x_raw, y_raw);
      const int unit = units.unit(n);
      if (units.error() != 0) {
        std::fprintf(stderr, "\nqzenhance: %s: reading the resolution unit of page %d: %s\n", input, n,
                     std::strerror(units.error()));
        FreeImage(handle);
        TbDone();
        return 1;
      }
      int x_dpi = dots_per_inch(x_raw, unit);
      int y_dpi = dots_per_inch(y_raw, unit);
      if (x_dpi <= 0) x_dpi = kSettingsDpi;
      if (y_dpi <= 0) y_dpi = kSettingsDpi;
      // The clean-up's own resolution rules (the deskew's at low resolution)
      // see the page in dots per inch too; the page keeps its numbers in its
      // own unit, so that the saved file still says what it said.
      QzImageStat stat = {};
      const bool in_dpi = (x_dpi != x_raw || y_dpi != y_raw) && ImageStat(handle, &stat, 0) == 0;
      if (in_dpi) {
        if (verbose) std::fprintf(stderr, "\nRESOLUTION %d x %d %s: %d x %d DPI", x_raw, y_raw,
                                  unit == TiffUnits::kNone ? "OF NO UNIT" : "PER CENTIMETRE", x_dpi, y_dpi);
        stat.x_resolution = static_cast<int16_t>(x_dpi);
        stat.y_resolution = static_cast<int16_t>(y_dpi);
        ImageStat(handle, &stat, 1);
      }
      unsigned char page_record[230];
      std::memcpy(page_record, record, sizeof page_record);
      std::string page_options = clean_options;
      if (x_dpi != kSettingsDpi || y_dpi != kSettingsDpi) {
        if (verbose) std::fprintf(stderr, "\nSCALING SETTINGS FROM %d DPI TO %d x %d DPI:", kSettingsDpi, x_dpi, y_dpi);
        scale_to_resolution(record, page_record, x_dpi, y_dpi);
        page_options = join(scale_option_words(control_options, options, record, page_record, x_dpi, y_dpi), options);
      }
      int16_t result = Enhance(handle, page_record, page_options.c_str());
      if (in_dpi && ImageStat(handle, &stat, 0) == 0) {
        // Back in the page's unit: as it was, or what a step made of it.
        stat.x_resolution = static_cast<int16_t>(stat.x_resolution == x_dpi ? x_raw : in_unit(stat.x_resolution, unit));
        stat.y_resolution = static_cast<int16_t>(stat.y_resolution == y_dpi ? y_raw : in_unit(stat.y_resolution, unit));
        ImageStat(handle, &stat, 1);
      }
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
  if (!beside.finish()) {
    return beside_failed(output, beside.changed() ? "another process wrote it while the pages were cleaned, so "
                                                    "it is left as it is and the cleaned pages are not saved"
                                                  : "the cleaned file could not take its place");
  }
  TbDone();
  if (verbose) std::fputc('\n', stderr);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return qz_tools::run_main("qzenhance", argc, argv, run); }
