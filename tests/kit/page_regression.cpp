/*
 * Runs an image step on stored test pages and judges the result in one of two ways. Against a
 * truth page, both images are packed into 64-bit words and compared at many small shifts, and the
 * lowest count of differing pixels becomes a percentage of the truth's black. Against a golden
 * file, the result is hashed and the hash compared with the stored line, or written there when an
 * environment variable asks for it. Both ways find the page by its id, load it through the library
 * and run the step on the checked-out working image. A page that is not on disk skips its test.
 */
#include "kit/page_regression.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "kit/handle_pages.h"
#include "lib/base/memory.h"
#include "lib/frame/call_table.h"
#include "lib/image/io/image_table.h"
#include "lib/frame/session.h"
#include "lib/frame/working_image.h"
#include "lib/image/io/flex_io.h"
#include "lib/image/io/memory_transfer.h"
#include "lib/image/io/reader.h"
#include "lib/image/io/tiff_directory.h"
#include "lib/image/model/row_stager.h"
#include "qz40m32.h"

namespace qz::test {
namespace {

namespace fs = std::filesystem;

std::string existing(const std::string& base) {
  // The ending is appended and not exchanged, so an id with a dot works: table.15 is tried as
  // table.15.tif first. The empty ending comes last and takes the name as it stands. With ec, a
  // path that cannot be examined counts as not found instead of throwing.
  for (const char* ext : {".tif", ".tiff", ""}) {
    const std::string candidate = base + ext;
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return "";
}

// The real pages: the shared set beside the checkout, else the copy in
// tests/data.
std::string real_dir() {
  const std::string shared = std::string(QZ_SOURCE_DIR) + "/../shared/real";
  std::error_code ec;
  // The choice is for the whole directory: when the shared one exists, a page it lacks is not
  // looked up in the copy.
  if (fs::is_directory(shared, ec)) return shared;
  return std::string(QZ_SOURCE_DIR) + "/tests/data/real";
}

const char kRealPrefix[] = "real/";

bool is_real(const std::string& page) { return page.rfind(kRealPrefix, 0) == 0; }

// ---- Packed pages ----------------------------------------------------------

// A page as 64-bit words, bit x % 64 of word x / 64 for pixel x (1 black),
// pad words of white on both sides of every row so that a row can be read
// at any shift within the pad without bounds checks.
struct PackedPage {
  int width = 0, height = 0;
  int words = 0;   // words of pixels per row
  int pad = 0;     // white words before the pixels (and pad + 1 after)
  int stride = 0;  // words + 2 * pad + 1
  std::vector<uint64_t> bits;
  std::vector<uint8_t> row_black;  // a row holds a black pixel
  uint64_t black = 0;
  // Black bounding box (left, top inclusive; right, bottom exclusive).
  int left = 0, top = 0, right = 0, bottom = 0;

  // The extra word on the right is there because bits_at reads word w + 1 as well. For a width of
  // 100 and a pad of 2, a row has 2 words of pixels and a stride of 7: 2 white, 2 pixels, 3 white.
  PackedPage(int w, int h, int pad_words)
      : width(w), height(h), words((w + 63) / 64), pad(pad_words),
        stride(words + 2 * pad_words + 1),
        bits(static_cast<size_t>(stride) * static_cast<size_t>(std::max(h, 0)), 0),
        row_black(static_cast<size_t>(std::max(h, 0)), 0) {}

  uint64_t* row(int y) { return &bits[static_cast<size_t>(y) * stride + pad]; }
  const uint64_t* row(int y) const { return &bits[static_cast<size_t>(y) * stride + pad]; }
  void set(int x, int y) { row(y)[x >> 6] |= uint64_t{1} << (x & 63); }

  // The 64 pixels from x (any x from -64 * pad to the row's end).
  uint64_t bits_at(const uint64_t* r, int x) const {
    // For x = -10 this gives w = -1 and b = 54: the low 10 bits come from the white word before
    // the row, and pixel 0 lands on bit 10. Dividing by 64 would round towards zero and pick the
    // wrong word.
    const int w = x >> 6;  // arithmetic shift: floor
    const int b = x & 63;
    // Needed as a case of its own, because the shift by 64 - b would be by 64, which is undefined
    // for a 64-bit word.
    if (b == 0) return r[w];
    return (r[w] >> b) | (r[w + 1] << (64 - b));
  }

  // Has to run after the last set, which does not keep these figures up to date. common_black
  // skips rows whose row_black is 0, so without this call the page would compare as blank.
  void finish() {
    left = width;
    top = height;
    right = bottom = 0;
    black = 0;
    for (int y = 0; y < height; ++y) {
      const uint64_t* r = row(y);
      uint64_t count = 0;
      for (int i = 0; i < words; ++i) {
        if (!r[i]) continue;
        count += static_cast<uint64_t>(std::popcount(r[i]));
        // Pixels run from the low bit upwards, so the lowest set bit is the leftmost pixel. If
        // only bit 5 of word 0 is set, left becomes 5 and right becomes 64 - 58 = 6, one past the
        // pixel.
        left = std::min(left, i * 64 + std::countr_zero(r[i]));
        right = std::max(right, i * 64 + 64 - std::countl_zero(r[i]));
      }
      row_black[static_cast<size_t>(y)] = count != 0;
      if (count) {
        top = std::min(top, y);
        bottom = y + 1;
      }
      black += count;
    }
    // A blank page would otherwise keep the starting values width and height; this makes its box
    // empty at the origin.
    if (black == 0) left = top = 0;
  }
};

PackedPage pack(const NaivePage& page, int pad) {
  PackedPage p(static_cast<int>(page.width()), static_cast<int>(page.height()), pad);
  for (int y = 0; y < p.height; ++y) {
    const std::vector<uint8_t>& r = page.row(static_cast<uint32_t>(y));
    for (int x = 0; x < p.width; ++x) {
      if (r[static_cast<size_t>(x)]) p.set(x, y);
    }
  }
  p.finish();
  return p;
}

// The page reduced factor x factor: a pixel is black when any pixel of its
// block is.
PackedPage reduce(const PackedPage& page, int factor, int pad) {
  // Rounded up, so a partial block at the edge gets a pixel too: width 10 with factor 4 gives 3.
  PackedPage r((page.width + factor - 1) / factor, (page.height + factor - 1) / factor, pad);
  for (int y = 0; y < page.height; ++y) {
    if (!page.row_black[static_cast<size_t>(y)]) continue;
    const uint64_t* src = page.row(y);
    for (int i = 0; i < page.words; ++i) {
      uint64_t w = src[i];
      // Goes from set bit to set bit, at most once per block in this word, so white costs nothing.
      while (w) {
        const int x = i * 64 + std::countr_zero(w);
        r.set(x / factor, y / factor);
        // Skip the rest of this pixel's block.
        const int next = (x / factor + 1) * factor - i * 64;
        // Clears the bits below the next block: with factor 4 and x = 5, next is 8 and bits 0 to 7
        // go. A block that reaches the word's end leaves nothing, and shifting by 64 or more would
        // be undefined.
        w = next >= 64 ? 0 : (w & (~uint64_t{0} << next));
      }
    }
  }
  r.finish();
  return r;
}

// Black pixels that truth and the result shifted by (dx, dy) have in common.
uint64_t common_black(const PackedPage& truth, const PackedPage& result, int dx, int dy) {
  // Truth row y meets result row y - dy, so with dy = 3 the first pair is truth row 3 and result
  // row 0. The two limits keep both row numbers inside their pages.
  const int y0 = std::max(0, dy);
  const int y1 = std::min(truth.height, result.height + dy);
  // Truth words that can meet the result: columns dx .. result.width + dx.
  const int i0 = std::max(0, dx) / 64;
  // When the shift moves the result wholly off the left side, the inner maximum makes this 0 and
  // no word is compared.
  const int i1 = std::min(truth.words, (std::max(0, result.width + dx) + 63) / 64);
  uint64_t count = 0;
  for (int y = y0; y < y1; ++y) {
    if (!truth.row_black[static_cast<size_t>(y)] ||
        !result.row_black[static_cast<size_t>(y - dy)])
      continue;
    const uint64_t* t = truth.row(y);
    const uint64_t* r = result.row(y - dy);
    for (int i = i0; i < i1; ++i) {
      if (!t[i]) continue;
      // Truth words are read in place and only the result is read at an offset. That is why a
      // truth page can be packed without a pad while the result needs one.
      const uint64_t both = t[i] & result.bits_at(r, i * 64 - dx);
      if (both) count += static_cast<uint64_t>(std::popcount(both));
    }
  }
  return count;
}

uint64_t differing(const PackedPage& truth, const PackedPage& result, int dx, int dy) {
  // Black in just one of the two pages: with 100 and 90 black pixels and 80 in common, 100 + 90 -
  // 160 = 30 differ. Result pixels shifted beyond the truth's edge have no partner and so count as
  // differing.
  return truth.black + result.black - 2 * common_black(truth, result, dx, dy);
}

PageScore make_score(const PackedPage& truth, uint64_t diff, int dx, int dy, int tried) {
  PageScore s;
  s.differing = diff;
  s.truth_black = truth.black;
  s.dx = dx;
  s.dy = dy;
  s.shifts_tried = tried;
  // The base is the truth's black and not the page area, so a result with much extra black can
  // score above 100. A blank truth page has no base: a difference scores 100, none scores 0.
  s.percent = truth.black ? 100.0 * static_cast<double>(diff) / static_cast<double>(truth.black)
                          : (diff ? 100.0 : 0.0);
  return s;
}

// White words for shifts up to reach pixels, with some to spare: a reach of 100 gives 3 words, or
// 192 pixels.
int pad_for(int reach) { return reach / 64 + 2; }

// ---- Golden files ------------------------------------------------------------

// Holds an exclusive lock on a folder while it lives.
class FolderLock {
 public:
  explicit FolderLock(const std::string& dir) : fd_(::open(dir.c_str(), O_RDONLY)) {
    // Waits until another holder lets go. The folder has to exist, since a folder that cannot be
    // opened is not locked.
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~FolderLock() {
    if (fd_ >= 0) {
      ::flock(fd_, LOCK_UN);
      ::close(fd_);
    }
  }
  // A copy would unlock and close the same descriptor a second time.
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_;
};

}  // namespace

// ---- Pages -------------------------------------------------------------------

std::string page_file(const std::string& page) {
  // sizeof counts the closing zero of the prefix, hence the - 1: "real/feyn" leaves "feyn".
  if (is_real(page)) return existing(real_dir() + "/" + page.substr(sizeof(kRealPrefix) - 1));
  return existing(std::string(QZ_CORPUS_DIR) + "/" + page);
}

std::string truth_file(const std::string& page) {
  // Real pages have no truth page; the empty name makes check_page_against_truth skip.
  if (is_real(page)) return "";
  return existing(std::string(QZ_CORPUS_DIR) + "/truth/" + page);
}

const std::vector<std::string>& corpus_pages() {
  static const std::vector<std::string> pages = {
      "black-border", "clean-text",     "dot-shading",    "inverse-band",
      "messy-scan",   "ruled-lines",    "skew-minus-3.2", "skew-plus-1.7",
      "specks",       "turned-90",      "upside-down"};
  return pages;
}

const std::vector<std::string>& real_pages() {
  static const std::vector<std::string> pages = {
      "real/barcode-39-300", "real/barcode-i2of5-300", "real/feyn",   "real/form1",
      "real/form2",          "real/invertedtext",      "real/lucasta.1.300",
      "real/pageseg2",       "real/table.15",          "real/tel_3",  "real/testfax4"};
  return pages;
}

const char kNoSharedPages[] =
    "the test pages (../shared/corpus and ../shared/real beside the checkout, or tests/data) are not here";

const std::vector<std::string>& present_corpus_pages() {
  // Looked up once, on the first call, so pages that appear on disk later in the run are not
  // noticed.
  static const std::vector<std::string> pages = [] {
    std::vector<std::string> present;
    for (const std::string& id : corpus_pages()) {
      if (!page_file(id).empty()) present.push_back(id);
    }
    return present;
  }();
  return pages;
}

const std::vector<std::string>& all_pages() {
  static const std::vector<std::string> pages = [] {
    std::vector<std::string> all = corpus_pages();
    all.insert(all.end(), real_pages().begin(), real_pages().end());
    return all;
  }();
  return pages;
}

NaivePage load_page(const std::string& file) {
  const int16_t handle = TbLoadImage(file.c_str(), nullptr);
  if (handle < 0) {
    // This failure does not end the test, so a caller has to look at HasFailure before it uses the
    // empty page.
    ADD_FAILURE() << "the library cannot read " << file << " (error " << TbError() << ")";
    return NaivePage();
  }
  NaivePage page = page_of(handle);
  FreeImage(handle);
  return page;
}

// ---- Steps ---------------------------------------------------------------------

bool run_step_on_file(const std::string& file, const PageStep& step, NaivePage& result) {
  const int16_t handle = TbLoadImage(file.c_str(), nullptr);
  if (handle < 0) {
    ADD_FAILURE() << "the library cannot read " << file << " (error " << TbError() << ")";
    return false;
  }
  // The body returns -1 when the working image cannot be checked out, otherwise what check_in
  // gives. The step may use working_page() only between these two, and the handle is read back
  // only after a return of 0.
  const int16_t ran = framed(
      call::Enhance, [] {},
      [&] {
        AllocIdScope work(kWorkId);
        WorkingImageCheckout out(handle, 0);
        if (!out.ok()) return -1;
        step(working_page());
        return out.check_in();
      });
  bool ok = true;
  if (ran != 0) {
    ADD_FAILURE() << "the step failed on " << file << " (error " << TbError() << ")";
    ok = false;
  } else {
    result = page_of(handle);
  }
  // Reached on success and on failure, so the handle is released either way. After a failure
  // result is left as it was.
  FreeImage(handle);
  return ok;
}

// ---- Score -------------------------------------------------------------------------

uint64_t differing_pixels(const NaivePage& result, const NaivePage& truth, int dx, int dy) {
  const int reach = std::max(std::abs(dx), std::abs(dy));
  return differing(pack(truth, 0), pack(result, pad_for(reach)), dx, dy);
}

PageScore page_score_exhaustive(const NaivePage& result, const NaivePage& truth, int reach) {
  const PackedPage t = pack(truth, 0);
  const PackedPage r = pack(result, pad_for(reach));
  uint64_t best = UINT64_MAX;
  int bx = 0, by = 0, tried = 0;
  // Tries (2 * reach + 1) squared shifts, 25 for a reach of 2, each over the full pages. The
  // starting best is the largest value, so the first shift replaces it.
  for (int dy = -reach; dy <= reach; ++dy) {
    for (int dx = -reach; dx <= reach; ++dx) {
      const uint64_t d = differing(t, r, dx, dy);
      ++tried;
      // Ties go to the shift nearest no shift, then the first found.
      if (d < best || (d == best && std::abs(dx) + std::abs(dy) < std::abs(bx) + std::abs(by))) {
        best = d;
        bx = dx;
        by = dy;
      }
    }
  }
  return make_score(t, best, bx, by, tried);
}

// Avoids comparing the full pages at every shift. It ranks all shifts on reduced pages, tries
// full-size shifts around the best of them and around a few likely ones, then walks to better
// neighbours. The score is the lowest among the shifts tried; page_score_exhaustive covers all
// within reach.
PageScore page_score(const NaivePage& result, const NaivePage& truth, int reach) {
  constexpr int kFactor = 4;     // coarse pixels are 4 x 4
  constexpr int kCoarseBest = 16;  // coarse shifts refined
  // One pixel more than a coarse step, so the windows of neighbouring coarse shifts overlap and
  // leave no gap. A window covers 11 x 11 shifts.
  constexpr int kWindow = kFactor + 1;
  const PackedPage t = pack(truth, 0);
  const PackedPage r = pack(result, pad_for(reach));

  // Holds the count for each full-size shift tried. Overlapping windows therefore cost one
  // comparison per shift, lowest picks its answer from here, and the size becomes shifts_tried.
  std::map<std::pair<int, int>, uint64_t> seen;
  auto clamp = [reach](int v) { return std::clamp(v, -reach, reach); };
  auto fine = [&](int dx, int dy) {
    auto [at, fresh] = seen.try_emplace({dx, dy}, 0);
    if (fresh) at->second = differing(t, r, dx, dy);
    return at->second;
  };
  auto around = [&](int cx, int cy, int window) {
    // With both ends clamped, a centre beyond the reach still tries the edge: for reach 32, centre
    // 40 and window 2, both ends become 32.
    for (int dy = clamp(cy - window); dy <= clamp(cy + window); ++dy)
      for (int dx = clamp(cx - window); dx <= clamp(cx + window); ++dx) fine(dx, dy);
  };

  // Coarse: every shift of the reduced pages.
  const int coarse_reach = (reach + kFactor - 1) / kFactor;
  const PackedPage tc = reduce(t, kFactor, 0);
  const PackedPage rc = reduce(r, kFactor, pad_for(coarse_reach));
  std::vector<std::pair<uint64_t, std::pair<int, int>>> coarse;
  for (int dy = -coarse_reach; dy <= coarse_reach; ++dy)
    for (int dx = -coarse_reach; dx <= coarse_reach; ++dx)
      coarse.push_back({differing(tc, rc, dx, dy), {dx, dy}});
  // A small reach has fewer than 16 coarse shifts: reach 4 gives a coarse reach of 1 and 9 shifts.
  const size_t keep = std::min<size_t>(kCoarseBest, coarse.size());
  // Orders by the count first and then by the shift, so equal counts come out the same way on each
  // run.
  std::partial_sort(coarse.begin(), coarse.begin() + static_cast<long>(keep), coarse.end());
  for (size_t k = 0; k < keep; ++k)
    around(coarse[k].second.first * kFactor, coarse[k].second.second * kFactor, kWindow);

  // No shift, and the bounding boxes aligned by their corners and centres.
  around(0, 0, 2);
  // A blank page has no real box, so there is nothing to align.
  if (t.black && r.black) {
    // A shift is added to the result's position: a truth box starting at 50 and a result box at 47
    // give dx = 3.
    around(t.left - r.left, t.top - r.top, 2);
    around(t.right - r.right, t.bottom - r.bottom, 2);
    around((t.left + t.right - r.left - r.right) / 2, (t.top + t.bottom - r.top - r.bottom) / 2,
           2);
  }

  // Then to a better neighbour while there is one. Ties go to the shift
  // nearest no shift.
  struct Best {
    int dx = 0, dy = 0;
    uint64_t diff = UINT64_MAX;
  };
  auto lowest = [&seen] {
    Best b;
    for (const auto& [shift, diff] : seen) {
      const int far = std::abs(shift.first) + std::abs(shift.second);
      if (diff < b.diff || (diff == b.diff && far < std::abs(b.dx) + std::abs(b.dy)))
        b = Best{shift.first, shift.second, diff};
    }
    return b;
  };
  Best best = lowest();
  // This ends because a move needs a lower count, a shorter shift, or an earlier place in the map
  // at a full tie, and the clamp leaves a finite number of shifts.
  for (;;) {
    around(best.dx, best.dy, 1);
    const Best now = lowest();
    if (now.dx == best.dx && now.dy == best.dy) break;
    best = now;
  }
  return make_score(t, best.diff, best.dx, best.dy, static_cast<int>(seen.size()));
}

// ---- Golden hashes ---------------------------------------------------------------

uint64_t page_hash(const NaivePage& page) {
  // The size goes in before the rows, low byte first whatever the machine's byte order. The rows
  // go in as the bytes of runs_of_pixels, so a change to that coding or to this order makes the
  // stored hashes invalid.
  uint64_t h = 0xcbf29ce484222325ull;
  auto put = [&h](uint8_t byte) {
    h ^= byte;
    h *= 0x100000001b3ull;
  };
  for (uint32_t v : {page.width(), page.height()})
    for (int i = 0; i < 4; ++i) put(static_cast<uint8_t>(v >> (8 * i)));
  for (uint32_t y = 0; y < page.height(); ++y)
    for (uint8_t byte : runs_of_pixels(page.row(y))) put(byte);
  return h;
}

std::string hash_text(uint64_t hash) {
  // Sixteen digits, with leading zeros kept, and the closing zero.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

std::string golden_file(const std::string& name) {
  return std::string(QZ_SOURCE_DIR) + "/tests/golden/" + name + ".txt";
}

std::vector<std::pair<std::string, std::string>> read_golden(const std::string& file) {
  std::vector<std::pair<std::string, std::string>> lines;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string page, hash;
    // Blank lines fail the read and are passed over like the # lines. A page without a hash is
    // kept with an empty one, and a file that cannot be opened gives an empty list.
    if (!(words >> page) || page[0] == '#') continue;
    words >> hash;
    lines.push_back({page, hash});
  }
  return lines;
}

bool updating_golden() {
  const char* v = std::getenv("QZ_UPDATE_GOLDEN");
  return v && std::string(v) == "1";
}

void update_golden(const std::string& file, const std::string& page, const std::string& hash) {
  const fs::path path(file);
  // Comes before the lock, which opens this folder.
  fs::create_directories(path.parent_path());
  // Held from the read to the rename, so that test processes running side by side do not lose each
  // other's lines. A lock on the golden file itself would not do, as the rename puts another file
  // in its place.
  FolderLock lock(path.parent_path().string());
  // The map sorts the lines by page and keeps the last one of a repeated page.
  std::map<std::string, std::string> entries;
  for (const auto& [p, h] : read_golden(file)) entries[p] = h;
  entries[page] = hash;
  const std::string temporary = file + ".new";
  {
    // The inner block closes the stream, so the text is written out before the rename. A reader
    // then finds either the old file or the complete new one.
    std::ofstream out(temporary, std::ios::trunc);
    out << "# " << path.stem().string()
        << ": FNV-1a 64 of each page's result (tests/kit/page_regression.h);\n"
        << "# QZ_UPDATE_GOLDEN=1 rewrites these lines.\n";
    for (const auto& [p, h] : entries) out << p << ' ' << h << '\n';
  }
  fs::rename(temporary, path);
}

// ---- Cases ------------------------------------------------------------------------

void PageRegressionTest::SetUp() {
  LibraryTest::SetUp();
  reset_file_layer();
}

void PageRegressionTest::TearDown() {
  // Before the base TearDown, so the file layer has let go of its state when the work blocks are
  // counted.
  reset_file_layer();
  LibraryTest::TearDown();
}

std::string page_test_name(const std::string& page) {
  std::string name;
  // Test names take only letters, digits and underscores: "skew-minus-3.2" becomes
  // "skew_minus_3_2". Ids that differ only in other characters would get the same name. The cast
  // is needed because isalnum is undefined for negative values.
  for (char c : page) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

void check_page_against_truth(const PageCase& c, const PageStep& step) {
  const std::string file = page_file(c.page);
  const std::string truth = truth_file(c.page);
  if (file.empty()) GTEST_SKIP() << "no page " << c.page;
  if (truth.empty()) GTEST_SKIP() << "no truth page for " << c.page;
  NaivePage result;
  if (!run_step_on_file(file, step, result)) return;
  const NaivePage clean = load_page(truth);
  // Without this stop, a truth page that did not load would be scored as an empty page.
  if (::testing::Test::HasFailure()) return;
  const char* every = std::getenv("QZ_SCORE_EVERY_SHIFT");
  const PageScore s = every && std::string(every) == "1" ? page_score_exhaustive(result, clean)
                                                         : page_score(result, clean);
  char line[200];
  std::snprintf(line, sizeof line, "%.3f%% (%llu of %llu, shift %d,%d)", s.percent,
                static_cast<unsigned long long>(s.differing),
                static_cast<unsigned long long>(s.truth_black), s.dx, s.dy);
  std::printf("[  SCORE   ] %s: %s\n", c.page, line);
  ::testing::Test::RecordProperty("score", line);
  EXPECT_LE(s.percent, c.max_score) << c.page << " scores " << line;
}

void check_page_against_golden(const std::string& name, const std::string& page,
                               const PageStep& step) {
  const std::string file = page_file(page);
  if (file.empty()) GTEST_SKIP() << "no page " << page;
  NaivePage result;
  if (!run_step_on_file(file, step, result)) return;
  if (::testing::Test::HasFailure()) return;
  const std::string hash = hash_text(page_hash(result));
  const std::string golden = golden_file(name);
  // An update run stores the hash and compares nothing, so it passes whatever the step produced.
  if (updating_golden()) {
    update_golden(golden, page, hash);
    std::printf("[  GOLDEN  ] %s %s written to %s\n", page.c_str(), hash.c_str(), golden.c_str());
    return;
  }
  // The first line for the page decides. A page without a line falls through to the failure below,
  // so a new page cannot pass unnoticed.
  for (const auto& [p, h] : read_golden(golden)) {
    if (p != page) continue;
    EXPECT_EQ(h, hash) << page << " gives another result than " << golden
                       << " holds; if the change is meant, run with QZ_UPDATE_GOLDEN=1";
    return;
  }
  ADD_FAILURE() << golden << " holds no hash for " << page << " (this run gives " << hash
                << "); run with QZ_UPDATE_GOLDEN=1 to add it";
}

}  // namespace qz::test
