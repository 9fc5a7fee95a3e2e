// qzdisplay: the display engine from the command line.
//   qzdisplay detect FILE             the file-type code
//   qzdisplay info FILE [PAGE]        the page's parameters on one line
//   qzdisplay decode FILE OUT [PAGE]  the page as PBM (1 bit) or PPM
//   qzdisplay tag FILE TAG [PAGE]     the tag's values in decimal
// Before the command, -P NUMBER=VALUE (repeatable) sets a parameter's
// default for the images opened after it (2022=5300 for strict header
// checks). Pages count from 0. An engine error prints "error CODE: TEXT"
// and exits 2.
//
// decode and render write a plain file OUT as a new file beside it, renamed
// over OUT only when the page is written whole: a failure leaves an existing
// OUT as it was. A device or a pipe is written as it is and never removed.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "display/engine/codes.h"
#include "display/engine/detect.h"
#include "display/engine/frame.h"
#include "display/engine/jpeg.h"
#include "display/engine/rows.h"
#include "display/engine/tiff.h"
#include "display/qzdisplay_annotate.h"
#include "display/qzdisplay_view.h"
#include "examples/file_beside.h"
#include "examples/tool_main.h"

namespace {

// Prints to standard output, unlike usage(), and gives 2, so a command ends with return fail(code)
// and the status stays distinct from a usage error's 1. The fallback text keeps a null pointer out
// of the %s.
int fail(int code) {
  const char* text = qzd::code_text(code);
  std::printf("error %d: %s\n", code, text ? text : "Unknown error");
  return 2;
}

// Gives 1, the same status that the view and annotation commands return for bad words; run turns
// theirs into this text.
int usage() {
  std::fprintf(stderr,
               "usage: qzdisplay [-P NUMBER=VALUE ...] detect FILE\n"
               "       qzdisplay [-P NUMBER=VALUE ...] info FILE [PAGE]\n"
               "       qzdisplay [-P NUMBER=VALUE ...] decode FILE OUT [PAGE]\n"
               "       qzdisplay [-P NUMBER=VALUE ...] tag FILE TAG [PAGE]\n"
               "       qzdisplay [-P NUMBER=VALUE ...] render FILE OUT [PAGE] [--scale H,V | --fit M | --zoom FROM:TO |\n"
               "                 --zoomrect L,T,W,H] [--scroll X,Y] [--rect X,Y,W,H] [--select SHAPE,X,Y,W,H]...\n"
               "                 [--log-bands] [--print-state] [--raw]\n"
               "       qzdisplay [-P NUMBER=VALUE ...] point FILE TYPE X Y | rect FILE TYPE X Y W H\n"
               "       qzdisplay palette A|B|grey N | palette cut FILE N\n"
               "       qzdisplay view FILE [PAGE] --window W,H[,BPP] --do \"OP ARGS\"...\n"
               "       qzdisplay ann IMAGE PAGE list|add KIND X Y W H [FIELD=VALUE...]|delete-all|draw OUT\n"
               "       qzdisplay errtext CODE SIZE\n");
  return 1;
}

// Takes a whole decimal word from 0 to 0x7FFFFFFF, so the casts to int32_t made later keep the
// value. An empty word fails on *s and "12x" fails because the scan stops at the x. On failure
// *out is left as it was.
bool number(const char* s, long* out) {
  char* end = nullptr;
  long v = std::strtol(s, &end, 10);
  if (!*s || *end || v < 0 || v > 0x7FFFFFFF) return false;
  *out = v;
  return true;
}

// Opens FILE at PAGE; the image is freed by the destructor.
struct Opened {
  // Zero means that no image is held, and the destructor then frees nothing.
  qzd::Handle h = 0;
  ~Opened() {
    if (h) qzd::free_image(h);
  }
  // Page 0 is used as open_image leaves it. When the page selection fails, h is already set and
  // the destructor still frees the image.
  int open(const char* name, long page) {
    int code = qzd::open_image(name, static_cast<uint32_t>(std::strlen(name)), &h, nullptr);
    if (code) return code;
    if (page == 0) return 0;
    return qzd::select_file_page(h, static_cast<int32_t>(page));
  }
};

// What write_row needs from one row to the next, passed as the user pointer of read_page_rows. The
// line buffer is kept here so that its storage is reused between rows.
struct Writer {
  std::FILE* f;
  bool pbm;
  bool invert;
  int32_t width;
  std::vector<uint8_t> line;
};

// Row callback of decode. A 1-bit row is copied as packed bytes; otherwise a row has four bytes a
// pixel, and the three colour bytes follow one that is skipped.
int write_row(void* user, int32_t, const uint8_t* data, uint32_t bytes) {
  Writer& w = *static_cast<Writer*>(user);
  if (w.pbm) {
    w.line.assign(data, data + bytes);
    if (w.invert) {
      for (uint8_t& b : w.line) b = static_cast<uint8_t>(~b);
    }
    // Clears the bits past the width, which the inversion above may have set. For width 10 the
    // remainder is 2, 0xFF00 >> 2 is 0x3FC0 and its low byte 0xC0 keeps two pixels. A remainder of
    // 0 must skip this, since the mask would be 0 and wipe eight real pixels.
    if (w.width % 8) w.line.back() &= static_cast<uint8_t>(0xFF00 >> (w.width % 8));
  } else {
    w.line.resize(static_cast<size_t>(w.width) * 3);
    // Pixel 2, for example, is read from bytes 9 to 11 of the row and lands in bytes 6 to 8 of the
    // line.
    for (int32_t x = 0; x < w.width; ++x) std::memcpy(&w.line[static_cast<size_t>(x) * 3], data + x * 4 + 1, 3);
  }
  return std::fwrite(w.line.data(), 1, w.line.size(), w.f) == w.line.size() ? 0 : qzd::kCannotWriteFile;
}

// "NUMBER=VALUE" of -P.
bool parameter_word(const char* s, int* number, int32_t* value) {
  // Splits "2022=5300" where strtol stops: the number is 2022, the stop must be the equals sign,
  // and the rest must be a whole decimal value. The value may be negative, the number may not.
  char* end = nullptr;
  long n = std::strtol(s, &end, 10);
  if (end == s || *end != '=' || n < 0 || n > 0x7FFFFFFF) return false;
  const char* v = end + 1;
  // Parsed as long long so that a value beyond 32 bits is seen by the range test whatever the
  // width of long.
  long long x = std::strtoll(v, &end, 10);
  if (end == v || *end || x < INT32_MIN || x > INT32_MAX) return false;
  *number = static_cast<int>(n);
  *value = static_cast<int32_t>(x);
  return true;
}

// Takes the defaults first, then offers the command to the two other command sets, and handles
// detect, info, decode and tag itself. The result is the exit status: 0, 1 for usage or 2 for an
// engine error.
int run(int argc, char** argv) {
  // Parameter defaults before the command.
  while (argc >= 2 && std::strcmp(argv[1], "-P") == 0) {
    int number = 0;
    int32_t value = 0;
    if (argc < 3 || !parameter_word(argv[2], &number, &value)) return usage();
    // Handle 0 addresses the defaults instead of one image, so this has to happen before a command
    // opens its file.
    if (int code = qzd::set_parameter(0, number, value)) return fail(code);
    // Moving both by two puts the command back at argv[1], so the positions used below are the
    // same with or without -P.
    argc -= 2;
    argv += 2;
  }
  // The commands below read argv[2] without a test of their own. The next two calls give -1 for a
  // command that is not theirs, which lets the search go on.
  if (argc < 3) return usage();
  // render, point, rect, palette.
  if (int status = qzdisplay_view_command(argc, argv); status >= 0) return status == 1 ? usage() : status;
  // view, ann, errtext.
  if (int status = qzdisplay_annotate_command(argc, argv); status >= 0) return status == 1 ? usage() : status;
  std::string cmd = argv[1];
  const char* file = argv[2];
  long page = 0;
  if (cmd == "detect") {
    if (argc != 3) return usage();
    // Detection needs a call context and the name but no image handle, so there is nothing to free
    // here.
    qzd::Context cx = qzd::begin_call();
    int type = 0;
    int code = qzd::detect_file_type(cx, file, static_cast<uint32_t>(std::strlen(file)), &type);
    if (code) return fail(code);
    std::printf("%d\n", type);
    return 0;
  }
  if (cmd == "info") {
    if (argc > 4 || (argc == 4 && !number(argv[3], &page))) return usage();
    Opened img;
    int code = img.open(file, page);
    if (code) return fail(code);
    // The order is tied to the printf below: v[0] is filetype, v[1] width, and so on to v[11] for
    // pages. The image type is not in the list; it comes from the locked image and is printed
    // second.
    const int params[] = {2040, 2010, 2005, 2034, 2035, 2006, 2011, 2012, 2000, 2019, 2020, 2303};
    int32_t v[12] = {};
    for (int i = 0; i < 12; ++i) {
      if ((code = qzd::get_parameter(img.h, params[i], &v[i]))) return fail(code);
    }
    qzd::Context cx = qzd::begin_call();
    int32_t type = 0;
    {
      qzd::ImageLock lock(cx, img.h);
      // The lock may have failed, so its code is tested before the image is reached through it.
      if (lock.code()) return fail(lock.code());
      type = lock->type;
    }
    std::printf(
        "filetype=%d imagetype=%d width=%d height=%d bits=%d planes=%d compression=%d xres=%d yres=%d colour=%d "
        "rotation=%d mirror=%d pages=%d\n",
        v[0], type, v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11]);
    return 0;
  }
  if (cmd == "decode") {
    if (argc < 4 || argc > 5 || (argc == 5 && !number(argv[4], &page))) return usage();
    Opened img;
    int code = img.open(file, page);
    if (code) return fail(code);
    int32_t width = 0, height = 0, bits = 0, colour = 0;
    // The chain stops at the first call that fails, with that call's code left in code.
    if ((code = qzd::get_parameter(img.h, 2010, &width)) || (code = qzd::get_parameter(img.h, 2005, &height)) ||
        (code = qzd::get_parameter(img.h, 2034, &bits)) || (code = qzd::get_parameter(img.h, 2000, &colour))) {
      return fail(code);
    }
    // write_row handles packed 1-bit rows and four-byte pixels, nothing between. Refusing here,
    // before the output is created, leaves OUT untouched.
    if (bits == 2) return fail(qzd::kNotSupported);
    qz_tools::OutputFile output(argv[3]);
    std::FILE* out = output.file();
    if (!out) return fail(qzd::kOpenFailed);
    // The inversion matters for 1-bit pages alone; write_row does not look at it for colour rows.
    Writer w{out, bits == 1, colour == qzd::kColorInverted, width, {}};
    // A P4 header ends after the size, while P6 has the largest sample value, 255, on a third
    // line.
    std::fprintf(out, "%s\n%d %d\n%s", w.pbm ? "P4" : "P6", width, height, w.pbm ? "" : "255\n");
    code = qzd::read_page_rows(img.h, write_row, &w);
    if (code) return fail(code);
    if (!output.commit()) return fail(qzd::kCannotFinishWrite);
    return 0;
  }
  if (cmd == "tag") {
    long tag = 0;
    if (argc < 4 || argc > 5 || !number(argv[3], &tag) || (argc == 5 && !number(argv[4], &page))) return usage();
    Opened img;
    // Opened at page 0 whatever PAGE says: the page is an argument of the two tag calls and is not
    // selected.
    int code = img.open(file, 0);
    if (code) return fail(code);
    int32_t found = 0, type = 0;
    uint32_t size = 0;
    // Asks for the type and byte size first, since the buffer for the value is sized from them.
    if ((code = qzd::read_tag_type(img.h, static_cast<int32_t>(tag), static_cast<int32_t>(page), &found, &type, &size)))
      return fail(code);
    // At least 8 bytes, so that a size of 0 still gives a real buffer, with room for one item of
    // the widest type.
    std::vector<uint8_t> buf(size < 8 ? 8 : size);
    uint32_t n = 0;
    if ((code = qzd::read_tag_value(img.h, static_cast<int32_t>(tag), static_cast<int32_t>(page), buf.data(),
                                    static_cast<uint32_t>(buf.size()), &n)))
      return fail(code);
    std::string line;
    for (uint32_t i = 0; i < n; ++i) {
      // The longest integer item is a signed pair such as -2147483648/-2147483648, 23 characters,
      // so 64 leaves ample room.
      char item[64];
      const uint8_t* p = buf.data();
      // The type sets the step through the buffer: two, four or eight bytes an item, and one for
      // the rest. memcpy is used because the byte buffer holds items of several types, read in the
      // machine's byte order. For type 7504, the numbers 72 and 1 print as 72/1.
      switch (type) {
        case 7502: { uint16_t v; std::memcpy(&v, p + i * 2, 2); std::snprintf(item, sizeof item, "%u", v); break; }
        case 7507: { int16_t v; std::memcpy(&v, p + i * 2, 2); std::snprintf(item, sizeof item, "%d", v); break; }
        case 7503: { uint32_t v; std::memcpy(&v, p + i * 4, 4); std::snprintf(item, sizeof item, "%u", v); break; }
        case 7508: { int32_t v; std::memcpy(&v, p + i * 4, 4); std::snprintf(item, sizeof item, "%d", v); break; }
        case 7504: {
          uint32_t a, b;
          std::memcpy(&a, p + i * 8, 4);
          std::memcpy(&b, p + i * 8 + 4, 4);
          std::snprintf(item, sizeof item, "%u/%u", a, b);
          break;
        }
        case 7509: {
          int32_t a, b;
          std::memcpy(&a, p + i * 8, 4);
          std::memcpy(&b, p + i * 8 + 4, 4);
          std::snprintf(item, sizeof item, "%d/%d", a, b);
          break;
        }
        // The cast makes the byte 0xFF print as -1, where the default case prints 255.
        case 7505: std::snprintf(item, sizeof item, "%d", static_cast<int8_t>(p[i])); break;
        case 7510: { float v; std::memcpy(&v, p + i * 4, 4); std::snprintf(item, sizeof item, "%g", v); break; }
        case 7511: { double v; std::memcpy(&v, p + i * 8, 8); std::snprintf(item, sizeof item, "%g", v); break; }
        default: std::snprintf(item, sizeof item, "%u", p[i]); break;
      }
      // The space goes before an item except the first, so the line has none at its end; a tag
      // with no values prints an empty line.
      if (i) line += ' ';
      line += item;
    }
    std::printf("%s\n", line.c_str());
    return 0;
  }
  return usage();
}

}  // namespace

int main(int argc, char** argv) { return qz_tools::run_main("qzdisplay", argc, argv, run); }
