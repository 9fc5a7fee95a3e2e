// libFuzzer target: the form run calls. FindAnchor, ZoneExtract and
// MarkSense on a template page and a filled page made from the input, with
// zone lists (counts and records, in range and at the 16-bit extremes) and
// transform records (from FindAnchor, or any 20 bytes: NaN, infinities,
// huge scales and offsets) from the input; FormExtract (any flags, mark
// lists of any length) and FormId with a scratch repository of one form,
// made once per process, on that form filled in or on any page. Whatever
// they are:
// - nothing crashes, hangs, leaks or reads past the records it was given;
// - every answer is 0 or -1 (FormId also -2), and a call answering -1
//   leaves both pages as they were;
// - ZoneExtract leaves its zone list as it was; MarkSense keeps the count
//   and the identifiers of its list and writes each record's state as 0
//   (clear), 1 (set) or 3 (unsure);
// - the runs leave the repository's bytes as its first identification
//   left them (it stores the form's fingerprints);
// - at the end, the forms cache emptied, no block of the library's is left.
// FORM_RUN_DEBUG=1 prints each call and its answer.
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/format_fuzz.h"
#include "fuzz/page_rows.h"
#include "lib/base/memory.h"
#include "lib/forms/form_cache.h"
#include "qz40m32.h"

namespace {

bool debug() {
  static const bool on = std::getenv("FORM_RUN_DEBUG") != nullptr;
  return on;
}

struct Input : qz_fuzz::ProgramInput {};

// A page of the input's size and shapes: each byte a run of one colour
// (the colours alternate), up to 0xFF; the rest white.
int16_t page_from_input(Input& in) {
  const uint8_t kind = in.byte();
  int w = 1 + in.byte(), h = 1 + in.byte();
  if (kind & 1) w = 1 + uint16_t(in.i16()) % 1600;
  if (kind & 2) h = 1 + uint16_t(in.i16()) % 1600;
  if (long(w) * h > (1L << 20)) h = int((1L << 20) / w);
  const size_t stride = (size_t(w) + 7) / 8;
  std::vector<uint8_t> rows(stride * size_t(h), 0);
  const size_t pixels = size_t(w) * size_t(h);
  const size_t scale = (kind & 4) ? 16 : 1;  // long runs for large pages
  size_t p = 0;
  bool black = false;
  while (p < pixels && in.more()) {
    const uint8_t b = in.byte();
    if (b == 0xFF) break;
    const size_t run = std::min(pixels - p, size_t(b) * scale);
    if (black)
      for (size_t k = p; k < p + run; ++k) rows[(k / size_t(w)) * stride + (k % size_t(w)) / 8] |= uint8_t(0x80 >> (k % size_t(w) % 8));
    p += run;
    black = !black;
  }
  return qz_fuzz::page_of_rows(rows, w, h);
}

// The page's rows and size, for telling whether a call changed it.
struct Snapshot {
  int16_t width = 0, height = 0;
  std::vector<uint8_t> rows;
  bool operator==(const Snapshot& o) const { return width == o.width && height == o.height && rows == o.rows; }
};

Snapshot snapshot(int16_t handle) {
  Snapshot s;
  QzImageStat st{};
  if (ImageStat(handle, &st, 0) != 0) __builtin_trap();
  s.width = st.width;
  s.height = st.height;
  if (st.width != 0 && st.height != 0) {
    QzWriteDescriptor d;
    if (qz_fuzz::rows_of_page(handle, &d, &s.rows) != 0) __builtin_trap();
  }
  return s;
}

int16_t value16(Input& in) {
  const uint8_t b = in.byte();
  if (b < 0xE0) return int16_t(b * 4 - 64);  // -64 .. 828: on and around small pages
  static const int16_t odd[] = {-32768, -32767, -1, 0, 1, 32767, 32766, 16384, -16384, 1600, 2000, -2000};
  if (b < 0xF0) return odd[b % 12];
  return in.i16();
}

// A zone list: a 16-bit count, then the records (x, y, width, height, a
// word, a 32-bit group or identifier) the count asks for (none for a count
// below 1), each field from the input.
std::vector<uint8_t> zone_list(Input& in) {
  const uint8_t c = in.byte();
  int16_t count = int16_t(1 + c % 8);
  if (c >= 0xF0) count = int16_t(c == 0xFF ? -32768 : c == 0xF0 ? 0 : -(c - 0xF0));
  std::vector<uint8_t> list(2 + 14 * size_t(count > 0 ? count : 0));
  list[0] = uint8_t(count);
  list[1] = uint8_t(uint16_t(count) >> 8);
  for (int i = 0; i < count; ++i) {
    uint8_t* r = list.data() + 2 + 14 * i;
    for (int f = 0; f < 4; ++f) {
      const int16_t v = value16(in);
      r[2 * f] = uint8_t(v);
      r[2 * f + 1] = uint8_t(uint16_t(v) >> 8);
    }
    r[8] = in.byte();
    r[9] = in.byte();
    const int32_t id = int32_t(in.byte() % 4) - 1;
    for (int k = 0; k < 4; ++k) r[10 + k] = uint8_t(uint32_t(id) >> (8 * k));
  }
  return list;
}

void put_float(uint8_t* at, float v) { std::memcpy(at, &v, 4); }

// A transform record: identity with offsets, a scaled one, or any 20 bytes.
void transform_from(Input& in, uint8_t t[20]) {
  const uint8_t kind = in.byte();
  std::memset(t, 0, 20);
  if (kind < 0x80) {
    static const float kScales[] = {1.0f, 0.5f, 2.0f, 0.0f, -1.0f, 1e-30f, 1e30f, 3.4e38f, -3.4e38f,
                                    __builtin_nanf(""), __builtin_inff(), -__builtin_inff(), 1.01f, 0.99f};
    constexpr int kCount = sizeof kScales / sizeof kScales[0];
    put_float(t, kScales[in.byte() % kCount]);       // a_x
    put_float(t + 4, kScales[in.byte() % kCount] - 1.0f);  // b_x (0 for the first)
    const int16_t cx = value16(in), cy = value16(in);
    t[8] = uint8_t(cx);
    t[9] = uint8_t(uint16_t(cx) >> 8);
    put_float(t + 10, kScales[in.byte() % kCount] - 1.0f);  // a_y
    put_float(t + 14, kScales[in.byte() % kCount]);  // b_y
    t[18] = uint8_t(cy);
    t[19] = uint8_t(uint16_t(cy) >> 8);
  } else {
    for (int k = 0; k < 20; ++k) t[k] = in.byte();
  }
}

void check_answer(const char* call, int16_t rc, int16_t template_handle, int16_t page, const Snapshot& template_before,
                  const Snapshot& page_before) {
  if (debug()) std::fprintf(stderr, "%s: %d (error %d), %zu blocks held\n", call, rc, TbError(), qz::mem_count_blocks());
  if (rc != 0 && rc != -1) __builtin_trap();
  if (rc == -1) {
    // A refused call leaves both pages as they were.
    if (!(snapshot(page) == page_before)) __builtin_trap();
    if (!(snapshot(template_handle) == template_before)) __builtin_trap();
  }
}

// ---- A repository of one form ---------------------------------------------------

// The form: a 600 x 420 page at 150 dpi with a title bar, two field boxes
// (their zones inside), three check boxes (its marks, one group) and rows
// of word-like blobs, mastered into a scratch repository file once per
// process.
struct Repository {
  std::string file;
  int16_t form_page = -1;  // the form's page, kept for the filled copies
  std::vector<uint8_t> bytes;  // the file as made: runs only read it
};

void box(int16_t h, int x, int y, int w, int hh) {
  int32_t r[4] = {x, y, w, hh};
  BlackOut(h, r);
}
void outline(int16_t h, int x, int y, int w, int hh) {
  box(h, x, y, w, 2);
  box(h, x, y + hh - 2, w, 2);
  box(h, x, y, 2, hh);
  box(h, x + w - 2, y, 2, hh);
}

std::vector<uint8_t> file_bytes(const std::string& name) {
  std::vector<uint8_t> out;
  if (FILE* f = std::fopen(name.c_str(), "rb")) {
    uint8_t block[4096];
    for (size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) out.insert(out.end(), block, block + n);
    std::fclose(f);
  }
  return out;
}

std::vector<uint8_t> records(const std::vector<std::array<int16_t, 4>>& boxes, const std::vector<int32_t>& groups) {
  std::vector<uint8_t> list(2 + 14 * boxes.size(), 0);
  list[0] = uint8_t(boxes.size());
  for (size_t i = 0; i < boxes.size(); ++i) {
    uint8_t* r = list.data() + 2 + 14 * i;
    for (int f = 0; f < 4; ++f) {
      r[2 * f] = uint8_t(boxes[i][f]);
      r[2 * f + 1] = uint8_t(uint16_t(boxes[i][f]) >> 8);
    }
    const int32_t g = i < groups.size() ? groups[i] : 0;
    for (int k = 0; k < 4; ++k) r[10 + k] = uint8_t(uint32_t(g) >> (8 * k));
  }
  return list;
}

// The repository file's name for its removal at exit, in storage that
// outlives every destructor (the repository itself is destroyed before the
// handlers registered while it was being made run).
char g_repository_file[4096];
void remove_repository() {
  if (g_repository_file[0]) std::remove(g_repository_file);
}

Repository& repository() {
  static Repository r = [] {
    Repository made;
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/qz_form_run_fuzz_XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) std::abort();
    close(fd);
    std::remove(pattern.c_str());  // the repository is made by the first form
    made.file = pattern;
    std::snprintf(g_repository_file, sizeof g_repository_file, "%s", pattern.c_str());
    const int16_t h = BlankImage(600, 420, 150, 150);
    if (h < 0) std::abort();
    box(h, 40, 20, 400, 8);
    uint32_t seed = 12345;
    for (int line = 0; line < 6; ++line)
      for (int x = 40; x < 560;) {
        seed = seed * 1664525u + 1013904223u;
        const int w = 4 + int(seed >> 28);
        box(h, x, 40 + (line < 3 ? line * 14 : 330 + (line - 3) * 14), w, 8);
        x += w + 3 + int((seed >> 24) & 3) * 2;
      }
    outline(h, 30, 100, 540, 70);
    outline(h, 30, 190, 300, 70);
    for (int i = 0; i < 3; ++i) outline(h, 380 + 50 * i, 200, 24, 24);
    if (FormMaster(h, made.file.c_str(), nullptr, nullptr) != 0) std::abort();
    const std::vector<uint8_t> zones = records({{45, 115, 510, 40}, {45, 205, 270, 40}}, {});
    if (FormArea(-1, made.file.c_str(), 0, nullptr, zones.data(), 0) != 0) std::abort();
    const std::vector<uint8_t> marks = records({{380, 200, 24, 24}, {430, 200, 24, 24}, {480, 200, 24, 24}}, {0, 0, 0});
    if (FormMarks(-1, made.file.c_str(), 0, 0, marks.data(), 0, 0, 0) != 0) std::abort();
    made.form_page = h;
    // The first identification stores the form's fingerprints: made here,
    // before the file's bytes are kept.
    const int16_t probe = ImageDuplicate(h);
    if (probe < 0) std::abort();
    FormId(probe, made.file.c_str(), 0);
    FreeImage(probe);
    made.bytes = file_bytes(made.file);
    std::atexit(remove_repository);
    return made;
  }();
  return r;
}


// The form's page filled: black boxes (words, ticks) from the input, the
// page moved by a few pixels.
int16_t filled_form(Input& in) {
  const int16_t page = ImageDuplicate(repository().form_page);
  for (int n = in.byte() % 5; n > 0; --n) {
    int32_t r[4] = {in.byte() * 600 / 256, in.byte() * 420 / 256, 1 + in.byte() % 60, 1 + in.byte() % 30};
    BlackOut(page, r);
  }
  const int16_t dx = int16_t(int(in.byte() % 17) - 8), dy = int16_t(int(in.byte() % 17) - 8);
  if (dx || dy) ImageResize(page, dx, int16_t(-dx), dy, int16_t(-dy), 0);
  return page;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = qz_fuzz::quiet();
  (void)ready;
  if (size < 4 || size > 4096) return 0;
  repository();  // made before the count of blocks: it stays for the process
  // The forms cache keeps what runs load (the form's template and zone
  // images) from call to call: emptied before the blocks are counted, and
  // again before they are counted at the end.
  qz::form_cache_destroy();
  const size_t blocks = qz::mem_count_blocks();
  Input in{{data, size}};
  const int16_t template_handle = page_from_input(in);
  if (template_handle < 0) __builtin_trap();
  // The filled page: a copy of the template with black boxes, a page of
  // its own, or the repository's form filled in.
  int16_t page;
  const uint8_t page_kind = in.byte();
  const bool form_page = page_kind >= 0xE0;
  if (form_page) {
    page = filled_form(in);
  } else if (page_kind & 1) {
    page = page_from_input(in);
  } else {
    page = ImageDuplicate(template_handle);
    for (int n = in.byte() % 4; n > 0; --n) {
      int32_t box[4] = {value16(in), value16(in), value16(in), value16(in)};
      BlackOut(page, box);
    }
  }
  if (page < 0) __builtin_trap();
  uint8_t transform[20] = {};
  transform_from(in, transform);

  for (int call = 0; call < 6 && in.more(); ++call) {
    const Snapshot template_before = snapshot(template_handle);
    const Snapshot page_before = snapshot(page);
    if (debug() && file_bytes(repository().file) != repository().bytes) std::fprintf(stderr, "(the repository changed)\n");
    switch (in.byte() % 6) {
      case 0: {
        // Anchoring, with no list or a list of anchors.
        uint32_t mode = in.byte();
        mode = (mode & 0x80) | (mode % 4);
        std::vector<uint8_t> anchors;
        if (in.byte() & 1) {
          const int count = in.byte() % 5;
          anchors.resize(2 + 14 * size_t(count));
          anchors[0] = uint8_t(count);
          for (size_t k = 2; k < anchors.size(); k += 2) {
            const int16_t v = value16(in);
            anchors[k] = uint8_t(v);
            anchors[k + 1] = uint8_t(uint16_t(v) >> 8);
          }
        }
        uint8_t result[20];
        std::memset(result, 0xA5, sizeof result);
        const int16_t second = (in.byte() & 7) == 0 ? -1 : page;
        const int16_t rc =
            FindAnchor(template_handle, anchors.empty() ? nullptr : anchors.data(), second, result, mode);
        check_answer("FindAnchor", rc, template_handle, page, template_before, page_before);
        if (rc == 0 && (mode & 0x7F) < 2) std::memcpy(transform, result, sizeof transform);
        break;
      }
      case 1:
        transform_from(in, transform);
        break;
      case 2: {
        const std::vector<uint8_t> zones = zone_list(in);
        const std::vector<uint8_t> given = zones;
        const bool with_transform = in.byte() & 7;
        if (debug()) {
          QzImageStat a{}, b{};
          ImageStat(template_handle, &a, 0);
          ImageStat(page, &b, 0);
          std::fprintf(stderr, "ZoneExtract of template %d x %d onto page %d x %d, transform", a.width, a.height,
                       b.width, b.height);
          for (uint8_t v : transform) std::fprintf(stderr, " %02x", v);
          std::fprintf(stderr, ", zones");
          for (uint8_t v : zones) std::fprintf(stderr, " %02x", v);
          std::fprintf(stderr, "\n");
        }
        const int16_t rc = ZoneExtract(template_handle, page, zones.data(), with_transform ? transform : nullptr,
                                       nullptr, 0, 0);
        check_answer("ZoneExtract", rc, template_handle, page, template_before, page_before);
        if (zones != given) __builtin_trap();  // the caller's list is only read
        if (!with_transform && rc != -1) __builtin_trap();
        break;
      }
      case 4: {
        // The repository's form run on the page: any flags, transform
        // given or found, mark lists of any length.
        const uint32_t flags = uint32_t(in.byte()) | uint32_t(in.byte() & 0x0F) << 8;
        const int32_t form = (in.byte() & 7) == 0 ? int32_t(in.byte()) - 2 : 0;
        std::vector<uint8_t> extents(2 + 14 * 2, 0), marks(2 + 14 * size_t(in.byte() % 5), 0);
        extents[0] = 2;
        marks[0] = uint8_t((marks.size() - 2) / 14);
        uint8_t given[20];
        std::memcpy(given, transform, sizeof given);
        const bool with_transform = (flags & 0x20) || (in.byte() & 1);
        if (debug())
          std::fprintf(stderr, "FormExtract of form %d, flags %#x, %zu marks, %s transform; %zu blocks held\n", form,
                       flags, (marks.size() - 2) / 14, with_transform ? "a" : "no", qz::mem_count_blocks());
        const int16_t rc = FormExtract(page, form, repository().file.c_str(), extents.data(), marks.data(),
                                       with_transform ? given : nullptr, flags);
        if (rc == -1) {
          check_answer("FormExtract", rc, template_handle, page, template_before, page_before);
        } else if (rc != 0) {
          __builtin_trap();
        } else if (debug()) {
          std::fprintf(stderr, "FormExtract: 0\n");
        }
        if (flags & 0x20 && std::memcmp(given, transform, sizeof given) != 0) __builtin_trap();  // only read
        break;
      }
      case 5: {
        // Identification among the repository's one form: 0, -2 or -1.
        const int16_t rc = FormId(page, repository().file.c_str(), in.byte() & 1);
        if (debug()) std::fprintf(stderr, "FormId: %d (error %d)\n", rc, TbError());
        if (rc != 0 && rc != -2 && rc != -1) __builtin_trap();
        if (rc == -1 && !(snapshot(page) == page_before)) __builtin_trap();
        break;
      }
      default: {
        std::vector<uint8_t> zones = zone_list(in);
        const std::vector<uint8_t> given = zones;
        const int16_t clear = int16_t(int8_t(in.byte())), set = int16_t(int8_t(in.byte()));
        const int32_t flags = in.byte() & 3;
        const int16_t rc = MarkSense(template_handle, page, transform, "marks", zones.data(), clear, set, flags);
        check_answer("MarkSense", rc, template_handle, page, template_before, page_before);
        if (rc == -1) {
          if (zones != given) __builtin_trap();  // a refused call leaves the list
        } else {
          // The count and identifiers stay; each state is 0, 1 or 3.
          if (std::memcmp(zones.data(), given.data(), 2) != 0) __builtin_trap();
          for (size_t r = 2; r + 14 <= zones.size(); r += 14) {
            const uint16_t word = uint16_t(zones[r + 8] | zones[r + 9] << 8);
            if (word != 0 && word != 1 && word != 3) __builtin_trap();
            if (std::memcmp(zones.data() + r + 10, given.data() + r + 10, 4) != 0) __builtin_trap();
          }
        }
        break;
      }
    }
  }
  FreeImage(page);
  FreeImage(template_handle);
  qz::form_cache_destroy();
  if (qz::mem_count_blocks() != blocks) __builtin_trap();
  // Runs only read the repository.
  if (form_page && file_bytes(repository().file) != repository().bytes) __builtin_trap();
  return 0;
}
