// qzdisplay's view, annotation and code-text commands (see
// qzdisplay_annotate.h).
#include "display/qzdisplay_annotate.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unistd.h>
#include <sstream>
#include <optional>
#include <string>
#include <vector>

#include "display/engine/codes.h"
#include "display/engine/detect.h"
#include "display/view/annotations.h"
#include "display/view/duplicate.h"
#include "display/view/entries.h"
#include "display/view/scale.h"
#include "display/view/view_display.h"
#include "examples/file_beside.h"
#include "platform/gdi/gdi.h"

namespace {
namespace gdi = qz::gdi;

// Negative codes are the annotation files' own; the others the display
// library's.
int fail(int code) {
  char text[64];
  int32_t n = 0;
  // Null means the code is not one of the annotation files', and error_text then fills the buffer.
  // When own is set, text stays unfilled, so the printf has to choose by own too.
  const char* own = qzd::annotation_error_text(code);
  if (!own) qzd::error_text(code, text, &n, int32_t(sizeof text));
  std::printf("error %d: %s\n", code, own ? own : text);
  return 2;
}

// Unlike the parser in qzdisplay.cpp this one takes negative numbers, down to INT32_MIN, so
// callers that need a lower limit test it themselves. An empty word or trailing characters fail
// and leave *out alone.
bool number(const std::string& s, long* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 10);
  if (*end || v < INT32_MIN || v > INT32_MAX) return false;
  *out = v;
  return true;
}

// A window of the graphics stand-in: a client bitmap, the scroll bars as
// last set, no screen.
struct MemoryHost : qzd::ScreenlessHost {
  // Owned by the host and deleted in its destructor, so hosts are passed by reference; a copy
  // would delete the bitmap a second time.
  gdi::GdiBitmap bitmap;
  int width, height;
  // One row for each bar, holding minimum, maximum, page and position. Row 0 is printed as hbar
  // and row 1 as vbar, and they stay zero until the bars are set.
  int bars[2][4] = {{0, 0, 0, 0}, {0, 0, 0, 0}};
  MemoryHost(int w, int h, unsigned bits) : width(w), height(h) { bitmap = gdi::CreateBitmap(w, h, 1, bits, nullptr); }
  ~MemoryHost() override {
    if (bitmap) gdi::DeleteObject(bitmap);
  }
  gdi::GdiRect client_rect() override { return {0, 0, width, height}; }
  // Makes a device context on the bitmap at each call, so a get_dc needs its release_dc, which
  // deletes the context and leaves the bitmap with its pixels.
  gdi::GdiDc get_dc() override { return gdi::gdi_test_window_dc(bitmap); }
  void release_dc(gdi::GdiDc dc) override { gdi::DeleteDC(dc); }
  void set_scroll_bar(int bar, int minimum, int maximum, int page, int position) override {
    int* b = bars[bar];
    b[0] = minimum, b[1] = maximum, b[2] = page, b[3] = position;
  }
};

// Collects one bit for each letter found, on top of 0x4100, and ignores other letters. So "rd"
// gives 0x4109, and whole words work too: "left" gives 0x4102 and "down" 0x4108.
int32_t direction_of(const std::string& word) {
  int32_t d = 0x4100;
  for (char c : word) {
    if (c == 'r') d |= 1;
    if (c == 'l') d |= 2;
    if (c == 'u') d |= 4;
    if (c == 'd') d |= 8;
  }
  return d;
}

// Declared early for duplicate_op. The default prefix belongs to the definition further down, so a
// call above that point has to pass one.
void print_state(qzd::ImageWrapper& image, MemoryHost& host, const char* prefix);

// dup MODE [W H]: the view's image duplicated by MODE into a second test
// window (the view's size unless given), painted there; its state is
// printed after "dup ".
int duplicate_op(qzd::ViewDisplay& view, MemoryHost& host, const std::vector<long>& n) {
  // n[0] is the mode; a size is taken from n[1] and n[2] when all three words were given.
  long w = n.size() == 3 ? n[1] : host.width, h = n.size() == 3 ? n[2] : host.height;
  // Tested while still long, before the casts to int below; the limits are those of view's own
  // --window.
  if (w <= 0 || h <= 0 || w > 8192 || h > 8192) return 1;
  MemoryHost second{int(w), int(h), 32};
  qzd::ImageWrapper copy;
  int32_t xres = 100, yres = 100;  // the view's window resolutions
  view.wrapper().get(qzd::kParWindowXRes, &xres);
  view.wrapper().get(qzd::kParWindowYRes, &yres);
  // Pairs of parameter number and value, closed by kParListEnd. The copy gets the size of the
  // second window but the resolutions of the view's.
  const int32_t window[] = {qzd::kParWindowWidth, int32_t(w), qzd::kParWindowHeight, int32_t(h),
                            qzd::kParWindowXRes,  xres,       qzd::kParWindowYRes,   yres, qzd::kParListEnd};
  if (int code = copy.create(qzd::kTypePlain2, 0, 0, window)) return code;
  // The copy has to exist before it can receive the image, and it is painted only after both steps
  // succeed. These calls give 0 for success, unlike the ViewDisplay methods.
  if (int code = qzd::duplicate_image(view.wrapper().handle(), copy.handle(), int32_t(n[0]))) return code;
  qzd::WindowTarget target;
  target.target = second.get_dc();
  int code = copy.paint(&target, 0, 0, 0, 0);
  // Released before the code is looked at, so that a failed paint gives its device context back
  // too.
  second.release_dc(target.target);
  if (code) return code;
  print_state(copy, second, "dup ");
  return 0;
}

// Runs one operation; 0, or the code of its failure (1 for bad words).
int run_op(qzd::ViewDisplay& view, MemoryHost& host, const std::vector<std::string>& w) {
  // n[i] belongs to w[i + 1]. A word that is not a number is entered as 0 to keep the places
  // aligned: "zoom in 3000" gives 0 and 3000, which is why the zoom branch reads n[1].
  std::vector<long> n;
  for (size_t i = 1; i < w.size(); ++i) {
    long v = 0;
    n.push_back(number(w[i], &v) ? v : 0);
  }
  // True for exactly k words after the operation. A known operation with another count matches no
  // branch and ends as bad words.
  auto need = [&](size_t k) { return w.size() == k + 1; };
  // The view's methods give 1 for success, the reverse of the codes this function returns; the
  // last line translates.
  int r = 1;
  const std::string& op = w[0];
  // Where a word picks between two actions, one spelling is tested and the rest mean the other:
  // not "in" zooms out, not "v" moves the horizontal bar, and not "previous" goes to the next
  // page.
  if (op == "fit" && need(1)) r = view.fit(&host, int(n[0]));
  else if (op == "zoom" && need(2)) r = w[1] == "in" ? view.zoom_in(&host, int32_t(n[1])) : view.zoom_out(&host, int32_t(n[1]));
  else if (op == "ratio" && need(2)) r = view.set_zoom_ratio(&host, int32_t(n[0]), int32_t(n[1]));
  else if (op == "zoomrect" && need(4))
    r = view.zoom_to_rect(&host, int32_t(n[0]), int32_t(n[1]), int32_t(n[2]), int32_t(n[3]));
  else if (op == "scroll" && need(2))
    r = view.scroll(&host, int32_t(n[0]), qzd::kUnitWindow, direction_of(w[2]));
  else if (op == "scrollstep" && need(3))
    r = view.scroll(&host, int32_t(n[0]), int(n[1]), direction_of(w[3]));
  else if (op == "position" && need(2)) r = view.position(&host, int(n[0]), int(n[1]));
  else if (op == "thumb" && need(2)) r = view.thumb(&host, w[1] == "v" ? qzd::kBarVertical : qzd::kBarHorizontal, int32_t(n[1]));
  else if (op == "rotate" && need(1)) r = view.rotate(&host, int32_t(n[0]));
  else if (op == "page" && need(1)) r = w[1] == "previous" ? view.previous_page(&host) : view.next_page(&host);
  else if (op == "mouse" && need(5)) {
    // mouse MODE X0 Y0 X1 Y1: a drag with the first button.
    r = view.set_mouse_mode(qzd::kButton1, int32_t(n[0]));
    // Each step waits for success of the one before, so r keeps the first failure. The button
    // comes up at the point of the single move.
    if (r == 1) r = view.mouse_down(&host, int32_t(n[1]), int32_t(n[2]), qzd::kButton1);
    if (r == 1) r = view.mouse_move(&host, int32_t(n[3]), int32_t(n[4]), qzd::kButton1);
    if (r == 1) r = view.mouse_up(&host, int32_t(n[3]), int32_t(n[4]), qzd::kButton1);
  } else if (op == "bars" && need(1)) {
    // The mode goes first, so that the update that follows already works under it.
    view.set_scroll_mode(int32_t(n[0]));
    r = view.update_scroll_bars(&host);
  } else if (op == "rect-add" && need(4)) {
    // Just the rectangle is filled in; the other fields keep the record's own defaults.
    qzd::AnnotationRecord a;
    a.x = int32_t(n[0]), a.y = int32_t(n[1]), a.width = int32_t(n[2]), a.height = int32_t(n[3]);
    r = view.add_annotation(qzd::kAnnotationLevel, a);
  } else if (op == "dup" && (need(1) || need(3))) {
    // Returned directly, since duplicate_op already gives a code and must not pass through the
    // translation below.
    return duplicate_op(view, host, n);
  } else {
    return 1;
  }
  // A failure without a recorded error becomes kInternalError, because returning 0 would make
  // view_command take it for success.
  return r == 1 ? 0 : (view.last_error() ? view.last_error() : qzd::kInternalError);
}

// The loop fills v[0] to v[4]; v[5] comes from current_page, so the last entry of params is never
// read. The format sits in v[4] but is printed after the page. The bar figures are those the host
// was last given, not values read from the image.
void print_state(qzd::ImageWrapper& image, MemoryHost& host, const char* prefix = "") {
  int32_t v[6] = {};
  const int params[6] = {qzd::kParScaleX, qzd::kParScaleY, qzd::kParScrollX, qzd::kParScrollY, 2116, 0};
  for (int i = 0; i < 5; ++i) image.get(params[i], &v[i]);
  qzd::current_page(image.handle(), &v[5]);
  std::printf("%sscale=%d,%d scroll=%d,%d hbar=%d,%d,%d,%d vbar=%d,%d,%d,%d page=%d format=%d\n", prefix, v[0], v[1],
              v[2], v[3],
              host.bars[0][0], host.bars[0][1], host.bars[0][2], host.bars[0][3], host.bars[1][0], host.bars[1][1],
              host.bars[1][2], host.bars[1][3], v[5], v[4]);
}

// Runs of white space count as one break, so no empty words arise. A blank string gives an empty
// list, which view_command turns away before run_op reads w[0].
std::vector<std::string> words_of(const char* s) {
  std::istringstream in(s);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Opens the file in a memory window, steps to the page, then runs the --do operations in order on
// the same view, so each starts from the state the last one left.
int view_command(int argc, char** argv) {
  if (argc < 5) return 1;
  const char* file = argv[2];
  int i = 3;
  long page = 0;
  // A word that does not start with two dashes is taken as the page; without it the window option
  // comes straight after the file.
  if (i < argc && std::strncmp(argv[i], "--", 2) != 0 && !number(argv[i++], &page)) return 1;
  if (i + 1 >= argc || std::strcmp(argv[i], "--window") != 0) return 1;
  long w = 0, h = 0, bpp = 32;
  {
    // "640,480,8" splits into width, height and bits; with two parts bpp keeps its 32.
    std::vector<std::string> parts;
    std::stringstream ss(argv[i + 1]);
    for (std::string p; std::getline(ss, p, ',');) parts.push_back(p);
    if (parts.size() < 2 || parts.size() > 3 || !number(parts[0], &w) || !number(parts[1], &h) ||
        (parts.size() == 3 && !number(parts[2], &bpp)))
      return 1;
    // Checked before the casts to int and before a bitmap is made, which bounds the bitmap at 8192
    // by 8192 pixels.
    if (w <= 0 || h <= 0 || w > 8192 || h > 8192 || (bpp != 1 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32))
      return 1;
  }
  i += 2;
  MemoryHost host{static_cast<int>(w), static_cast<int>(h), static_cast<unsigned>(bpp)};
  // Declared after host, so it is destroyed first and the window it was working with still exists
  // then.
  qzd::ViewDisplay view;
  if (view.open_file(file, &host) != 1) return fail(view.last_error());
  // The page is reached by stepping, so page 2 takes two calls of next_page, and a failing step
  // ends the command.
  for (long p = 0; p < page; ++p)
    if (view.next_page(&host) != 1) return fail(view.last_error());
  print_state(view.wrapper(), host);
  for (; i < argc; ++i) {
    if (std::strcmp(argv[i], "--do") != 0 || i + 1 >= argc) return 1;
    std::vector<std::string> op = words_of(argv[++i]);
    if (op.empty()) return 1;
    int code = run_op(view, host, op);
    // Bad words end the command with a usage error. An operation that merely fails has its error
    // printed in place of a state line; the loop goes on and the status stays 0.
    if (code == 1) return 1;
    if (code) fail(code);
    else print_state(view.wrapper(), host);
  }
  return 0;
}

// The image and its annotation set for `ann`.
struct AnnImage {
  qzd::Handle h = 0;
  std::unique_ptr<qzd::AnnotationSet> set;
  ~AnnImage() {
    // The set was built on the handle, so it goes first. Left to the compiler, it would be
    // destroyed after this body, when the image is already freed.
    set.reset();
    if (h) qzd::free_image(h);
  }
};

bool set_field(qzd::AnnotationRecord& a, const std::string& word) {
  // Splits at the first equals sign, so "text=a=b" sets the text to "a=b".
  size_t eq = word.find('=');
  if (eq == std::string::npos) return false;
  std::string key = word.substr(0, eq), value = word.substr(eq + 1);
  long v = 0;
  // Parsed in advance but not required until the text fields have had their turn: "text=12" stays
  // text, while "fill=red" fails. link and hyperlink also set the kind, so the later of the two on
  // the command line decides it.
  bool num = number(value, &v);
  if (key == "name") a.name = value;
  else if (key == "text") a.text = value;
  else if (key == "face") a.face = value;
  else if (key == "link") a.link_text = value, a.link_kind = qzd::kLinkText;
  else if (key == "hyperlink") a.hyperlink = value, a.link_kind = qzd::kLinkHyper;
  else if (!num) return false;
  else if (key == "fill") a.fill_colour = uint32_t(v);
  else if (key == "border") a.border_colour = uint32_t(v);
  else if (key == "border-width") a.border_width = int32_t(v);
  else if (key == "line") a.line_colour = uint32_t(v);
  else if (key == "line-width") a.line_width = int32_t(v);
  else if (key == "textcolour") a.text_colour = uint32_t(v);
  else if (key == "background") a.background_colour = uint32_t(v);
  else if (key == "size") a.font_size = int32_t(v);
  else if (key == "style") a.style = int32_t(v);
  else if (key == "corner") a.corner = int32_t(v);
  else if (key == "arrows") a.arrows = int32_t(v);
  else if (key == "orientation") a.orientation = int32_t(v);
  else if (key == "transparent") a.transparent = int32_t(v);
  else if (key == "merge") a.merge = int32_t(v);
  else return false;
  return true;
}

// The drawing as a PPM file, through the tools' output: a new file beside
// the target renamed over it when complete (a link written through, a
// device or pipe written directly).
int write_ppm(const char* path, const std::vector<uint32_t>& pixels, int w, int h) {
  // Gives an exit status, which ann_command returns as it is, not an engine code for fail.
  qz_tools::OutputFile output(path);
  std::FILE* f = output.file();
  if (!f) return 2;
  std::fprintf(f, "P6\n%d %d\n255\n", w, h);
  for (uint32_t p : pixels) {
    // Red is in the low byte of a pixel: 0x00332211 is written as the bytes 11 22 33 in
    // hexadecimal.
    unsigned char rgb[3] = {uint8_t(p), uint8_t(p >> 8), uint8_t(p >> 16)};
    std::fwrite(rgb, 1, 3, f);
  }
  return output.commit() ? 0 : 2;
}

int ann_command(int argc, char** argv) {
  if (argc < 5) return 1;
  long page = 0;
  // number accepts a minus sign here, so a negative page has to be refused separately.
  if (!number(argv[3], &page) || page < 0) return 1;
  // Declared before the lock further down, so on every return the lock is released first and the
  // image is freed after it.
  AnnImage img;
  if (int code = qzd::open_image(argv[2], uint32_t(std::strlen(argv[2])), &img.h, nullptr)) return fail(code);
  if (page > 0)
    if (int code = qzd::open_page(img.h, int32_t(page))) return fail(code);
  img.set = std::make_unique<qzd::AnnotationSet>(img.h);
  std::string cmd = argv[4];
  // A change holds the annotation files from the load to the save: what
  // another process saves meanwhile is kept, not overwritten by a set
  // loaded before it.
  std::optional<qzd::AnnotationFilesLock> hold;
  // list and draw save nothing, so for them hold stays empty and no lock is taken.
  if (cmd == "add" || cmd == "delete-all") hold.emplace(img.h);
  if (int code = qzd::load_page_annotations(*img.set)) return fail(code);
  if (cmd == "list" && argc == 5) {
    for (const qzd::AnnotationRecord* r : img.set->records()) {
      std::string line = qzd::record_line(*r, ';');
      std::printf("%s%s", r->from_image ? "image: " : "", line.c_str());
    }
    return 0;
  }
  // Ten words are the least: the kind is argv[5], the rectangle argv[6] to argv[9], and the fields
  // start at argv[10].
  if (cmd == "add" && argc >= 10) {
    static const char* const kinds[] = {"rectangle", "ellipse", "line", "text"};
    qzd::AnnotationRecord a;
    // Zero stands for no match. A match gives the place in kinds plus one, so "line" at index 2
    // becomes 3 and the order of the names must not change.
    a.kind = 0;
    for (int k = 0; k < 4; ++k)
      if (std::strcmp(argv[5], kinds[k]) == 0) a.kind = k + 1;
    long v[4];
    for (int k = 0; k < 4; ++k)
      if (!number(argv[6 + k], &v[k])) return 1;
    // The position may be negative, the size may not.
    if (!a.kind || v[2] < 0 || v[3] < 0) return 1;
    a.x = int32_t(v[0]), a.y = int32_t(v[1]), a.width = int32_t(v[2]), a.height = int32_t(v[3]);
    // Set before the fields are read, so that a face=NAME word replaces it.
    if (a.kind == qzd::kAnnText) a.face = "Arial";
    // A bad field returns before the record is added, so the saved annotations stay as they were.
    for (int k = 10; k < argc; ++k)
      if (!set_field(a, argv[k])) return 1;
    if (int code = img.set->add(qzd::kAnnotationLevel, a)) return fail(code);
    if (int code = qzd::save_page_annotations(*img.set)) return fail(code);
    return 0;
  }
  if (cmd == "delete-all" && argc == 5) {
    // This empties the set in memory; the save that follows is what carries the deletion to the
    // files.
    if (int code = img.set->delete_all()) return fail(code);
    if (int code = qzd::save_page_annotations(*img.set)) return fail(code);
    return 0;
  }
  if (cmd == "draw" && argc == 6) {
    int32_t w = 0, h = 0;
    qzd::get_parameter(img.h, qzd::kParWidth, &w);
    qzd::get_parameter(img.h, qzd::kParHeight, &h);
    // The product is formed in 64 bits because two large sides would overflow 32. The limit of 1
    // << 26 is 67108864 pixels, which 8192 by 8192 just meets. A size that was never filled in is
    // still 0 and is refused as well.
    if (w <= 0 || h <= 0 || int64_t(w) * h > (int64_t(1) << 26)) return fail(qzd::kBadImageSize);
    MemoryHost host(w, h, 32);
    // Eight pairs of number and value that make the window as large as the image, at the scale of
    // 2048 that render uses for 1:1. There is no end mark, so the loop's 16 must follow a change
    // to the list.
    const int32_t view[] = {qzd::kParWindowWidth, w, qzd::kParWindowHeight, h, qzd::kParWindowXRes, 100,
                            qzd::kParWindowYRes, 100, 2106, 32, 2107, 1, qzd::kParScaleX, 2048, qzd::kParScaleY, 2048};
    for (int k = 0; k < 16; k += 2)
      if (int code = qzd::set_parameter(img.h, view[k], view[k + 1])) return fail(code);
    // Both services are settled before draw_image runs, with draw_annotation put in as service
    // 3621.
    qzd::clear_image_service(img.h, 3620);
    if (int code = qzd::set_image_service(img.h, 3621, reinterpret_cast<qzd::ServiceFn>(qzd::draw_annotation)))
      return fail(code);
    qzd::WindowTarget target;
    target.target = host.get_dc();
    int code = qzd::draw_image(img.h, &target, 0, 0, 0, 0);
    // Released whether or not the drawing worked. The pixels live in the host's bitmap, so they
    // can still be read afterwards.
    host.release_dc(target.target);
    if (code) return fail(code);
    return write_ppm(argv[5], gdi::gdi_test_pixels(host.bitmap), w, h);
  }
  return 1;
}

int errtext_command(int argc, char** argv) {
  long code = 0, size = 0;
  if (argc != 4 || !number(argv[2], &code) || !number(argv[3], &size)) return 1;
  std::vector<char> buf(size_t(size > 0 && size < 4096 ? size : 1));
  int32_t length = 0;
  qzd::ImageWrapper w;
  if (int c = w.error_text(int(code), buf.data(), &length, int32_t(size))) return fail(c);
  // The second line is the length that error_text reported, not one measured from the buffer here.
  std::printf("%s\n%d\n", buf.data(), length);
  return 0;
}

}  // namespace

int qzdisplay_annotate_command(int argc, char** argv) {
  if (argc < 2) return -1;
  std::string cmd = argv[1];
  if (cmd == "view") return view_command(argc, argv);
  if (cmd == "ann") return ann_command(argc, argv);
  if (cmd == "errtext") return errtext_command(argc, argv);
  return -1;
}
