/*
 * Turns pages of one byte per pixel into run bytes and tracked bitmaps and back, and compares
 * pages for the tests. A page goes out through runs_of_pixels into tracked blocks that the caller
 * has to free. It comes back through pixels_of_runs, which checks the coding while it decodes and
 * gives a reason when a row is broken. The fixture at the end counts tracked blocks before and
 * after a test, so a bitmap that was not freed shows up there.
 */
#include "kit/naive_page.h"
#include "kit/row_bytes.h"

#include <algorithm>
#include <sstream>

#include "lib/base/memory.h"
#include "lib/image/model/bit_rows.h"
#include "lib/image/model/line_cursor.h"
#include "lib/image/model/row_builder.h"

namespace qz::test {

NaivePage::NaivePage(uint32_t width, uint32_t height, bool black)
    : width_(width), rows_(height, std::vector<uint8_t>(width, black ? 1 : 0)) {}

void NaivePage::fill(uint32_t y, int64_t x0, int64_t x1, bool black) {
  // Either end may lie outside the row, and x1 at or below x0 sets nothing. Only x is clipped: a y
  // past the last row makes at throw.
  x0 = std::max<int64_t>(x0, 0);
  x1 = std::min<int64_t>(x1, width_);
  for (int64_t x = x0; x < x1; ++x) rows_.at(y)[static_cast<size_t>(x)] = black ? 1 : 0;
}

void NaivePage::add_row(std::vector<uint8_t> row) {
  // The first row gives a page without a width its width; later rows are cut to it or filled up
  // with white.
  if (rows_.empty() && width_ == 0) width_ = static_cast<uint32_t>(row.size());
  row.resize(width_, 0);
  rows_.push_back(std::move(row));
}

NaivePage NaivePage::transposed() const {
  NaivePage t(height(), width_);
  for (uint32_t y = 0; y < height(); ++y) {
    for (uint32_t x = 0; x < width_; ++x) t.rows_[x][y] = rows_[y][x];
  }
  return t;
}

NaivePage NaivePage::resized(int32_t top, int32_t right, int32_t bottom, int32_t left,
                             bool black) const {
  const int64_t new_width = int64_t{width_} + left + right;
  const int64_t new_height = int64_t{height()} + top + bottom;
  NaivePage r(static_cast<uint32_t>(new_width), static_cast<uint32_t>(new_height), black);
  // Walks the new page and looks up the old pixel, so negative margins crop: with left -2, new x 0
  // reads old x 2. With left 3, new x 0 to 2 have no old pixel and keep the fill colour.
  for (int64_t y = 0; y < new_height; ++y) {
    const int64_t sy = y - top;
    if (sy < 0 || sy >= height()) continue;
    for (int64_t x = 0; x < new_width; ++x) {
      const int64_t sx = x - left;
      if (sx < 0 || sx >= width_) continue;
      r.rows_[static_cast<size_t>(y)][static_cast<size_t>(x)] =
          rows_[static_cast<size_t>(sy)][static_cast<size_t>(sx)];
    }
  }
  return r;
}

std::vector<uint8_t> runs_of_pixels(const std::vector<uint8_t>& pixels) {
  std::vector<uint8_t> out;
  auto put = [&out](uint64_t length) {
    // A length that is a multiple of 255 still needs a closing byte below 255: 600 becomes 255 255
    // 90, and 255 becomes 255 0.
    while (length >= 255) {
      out.push_back(255);
      length -= 255;
    }
    out.push_back(static_cast<uint8_t>(length));
  };
  uint8_t colour = 0;  // white first
  uint64_t length = 0;
  for (uint8_t p : pixels) {
    if ((p != 0) != (colour != 0)) {
      // A row that starts black puts out a white run of 0 first: pixels 1 1 0 give 0 2 1 0 0.
      put(length);
      colour = p != 0;
      length = 0;
    }
    ++length;
  }
  // The last run is still open here. An empty row also passes through, and becomes three zeros.
  put(length);
  out.push_back(0);
  out.push_back(0);
  return out;
}

bool pixels_of_runs(const uint8_t* runs, uint32_t width, std::vector<uint8_t>& pixels,
                    std::string* why) {
  pixels.clear();
  auto fail = [why](const std::string& text) {
    if (why) *why = text;
    return false;
  };
  if (!runs) return fail("null run bytes");
  size_t i = 0;
  uint8_t colour = 0;
  for (int run = 0;; ++run) {
    uint64_t length = 0;
    while (runs[i] == 255) {
      length += 255;
      ++i;
    }
    const uint8_t last = runs[i++];
    length += last;
    // A zero length ends the row only after the first run, since a leading zero just means that
    // the row starts black. A run coded 255 0 has length 255 and does not end it.
    if (length == 0 && run > 0) {
      if (runs[i] != 0) return fail("only one zero after the last run");
      break;
    }
    // Tested before the insert, so pixels never grows beyond the width.
    if (pixels.size() + length > width) {
      std::ostringstream s;
      s << "runs exceed the width " << width << " at run " << run;
      return fail(s.str());
    }
    pixels.insert(pixels.end(), static_cast<size_t>(length), colour);
    colour ^= 1;
  }
  if (pixels.size() != width) {
    std::ostringstream s;
    s << "runs add up to " << pixels.size() << ", width is " << width;
    return fail(s.str());
  }
  return true;
}

std::vector<uint8_t> row_bytes(const uint8_t* runs) {
  std::vector<uint8_t> out;
  if (!runs) return out;
  size_t i = 0;
  for (int run = 0;; ++run) {
    while (runs[i] == 255) out.push_back(runs[i++]);
    const uint8_t last = runs[i++];
    out.push_back(last);
    // A zero after a 255 closes a run of that length and is not the terminator. In 0 2 255 0 0 0
    // the walk passes the first zero after 255 and stops at the next one; the last zero is added
    // below the loop.
    if (last == 0 && run > 0 && (out.size() < 2 || out[out.size() - 2] != 255)) break;
  }
  out.push_back(runs[i]);
  return out;
}

// Old lines of the header are not freed here, so a caller with a filled header releases them
// first, as new_handle_holding does.
void NaivePage::fill_header(BitmapHeader* header, size_t spare) const {
  header->height = height();
  header->width = width_;
  header->transpose_stale = 1;
  // A page without rows still gets an array of one record, so lines points at a real block.
  const size_t count = std::max<size_t>(height(), 1);
  header->lines = static_cast<LineRecord*>(QZ_ALLOC(count * sizeof(LineRecord)));
  for (uint32_t y = 0; y < height(); ++y) {
    const std::vector<uint8_t> bytes = runs_of_pixels(rows_[y]);
    auto* block = static_cast<uint8_t*>(QZ_ALLOC(bytes.size() + spare));
    std::copy(bytes.begin(), bytes.end(), block);
    std::fill(block + bytes.size(), block + bytes.size() + spare, 0);
    LineRecord& line = header->lines[y];
    line = LineRecord{};
    line.runs = block;
    line_cursor_rewind(&line);
  }
}

BitmapHeader* NaivePage::to_bitmap(size_t spare) const {
  auto* header = static_cast<BitmapHeader*>(QZ_ALLOC(sizeof(BitmapHeader)));
  *header = BitmapHeader{};
  fill_header(header, spare);
  return header;
}

NaivePage NaivePage::from_bitmap(const BitmapHeader& header) {
  NaivePage page(header.width, 0);
  std::vector<uint8_t> pixels;
  for (uint32_t y = 0; y < header.height; ++y) {
    std::string why;
    if (!header.lines || !pixels_of_runs(header.lines[y].runs, header.width, pixels, &why)) {
      ADD_FAILURE() << "row " << y << " is not well formed: "
                    << (header.lines ? why : std::string("no line array"));
      // A broken row may have left part of its pixels behind. A white row takes its place, so the
      // page keeps its height and the rows below are still checked.
      pixels.assign(header.width, 0);
    }
    page.rows_.push_back(pixels);
  }
  return page;
}

LineRecord tracked_row(const std::vector<uint8_t>& bytes, size_t spare) {
  auto* block = static_cast<uint8_t*>(QZ_ALLOC(bytes.size() + spare));
  std::copy(bytes.begin(), bytes.end(), block);
  std::fill(block + bytes.size(), block + bytes.size() + spare, 0);
  LineRecord line;
  line.runs = block;
  line_cursor_rewind(&line);
  return line;
}

void free_row(LineRecord& line) {
  mem_free(line.runs);
  line.runs = nullptr;
}

std::vector<int> row_ints(const uint8_t* runs) {
  const std::vector<uint8_t> bytes = row_bytes(runs);
  return std::vector<int>(bytes.begin(), bytes.end());
}

void free_naive_bitmap(BitmapHeader* header) {
  if (!header) return;
  if (header->lines) {
    // The rows go first, because their pointers are in the array and the array's pointer is in the
    // header.
    for (uint32_t y = 0; y < header->height; ++y) mem_free(header->lines[y].runs);
    mem_free(header->lines);
  }
  mem_free(header);
}

std::vector<std::vector<uint8_t>> row_bytes(const BitmapHeader& b) {
  std::vector<std::vector<uint8_t>> rows;
  for (uint32_t y = 0; y < b.height; ++y) {
    const uint8_t* r = b.lines[y].runs;
    // The length comes from the library's row_byte_size, while the overload for a single row walks
    // the bytes itself.
    rows.emplace_back(r, r + row_byte_size(r));
  }
  return rows;
}

std::string describe_runs(const std::vector<uint8_t>& pixels) {
  std::ostringstream s;
  size_t i = 0;
  while (i < pixels.size()) {
    size_t j = i;
    while (j < pixels.size() && pixels[j] == pixels[i]) ++j;
    if (i) s << ' ';
    s << (pixels[i] ? 'B' : 'W') << (j - i);
    i = j;
  }
  return s.str();
}

namespace {

std::string runs_near(const std::vector<uint8_t>& pixels, size_t x) {
  // The window holds up to 40 pixels on either side: x 100 gives [60..140), x 10 gives [0..50).
  // Runs at its ends may be cut short.
  const size_t from = x > 40 ? x - 40 : 0;
  const size_t to = std::min(pixels.size(), x + 40);
  std::vector<uint8_t> part(pixels.begin() + static_cast<long>(from),
                            pixels.begin() + static_cast<long>(to));
  std::ostringstream s;
  s << "[" << from << ".." << to << "): " << describe_runs(part);
  return s.str();
}

}  // namespace

::testing::AssertionResult same_page(const NaivePage& expected, const NaivePage& actual) {
  if (expected.width() != actual.width() || expected.height() != actual.height()) {
    return ::testing::AssertionFailure()
           << "size " << actual.width() << "x" << actual.height() << ", expected "
           << expected.width() << "x" << expected.height();
  }
  std::ostringstream s;
  int shown = 0;
  size_t differing = 0;
  for (uint32_t y = 0; y < expected.height(); ++y) {
    const auto& e = expected.row(y);
    const auto& a = actual.row(y);
    if (e == a) continue;
    ++differing;
    // Only three rows are described, but the count of differing rows goes on.
    if (shown++ >= 3) continue;
    // The rows have the same length and are not equal, so the search meets a differing pixel
    // before the end.
    size_t x = 0;
    while (e[x] == a[x]) ++x;
    s << "\n  row " << y << " differs first at x " << x << "\n    expected " << runs_near(e, x)
      << "\n    actual   " << runs_near(a, x);
  }
  if (differing == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << differing << " of " << expected.height()
                                       << " rows differ" << s.str();
}

void NaivePageTest::SetUp() {
  LibraryTest::SetUp();
  // Counted after the base SetUp, so blocks that it leaves in place belong to the starting figure.
  blocks_at_start_ = mem_count_blocks();
}

void NaivePageTest::TearDown() {
  // The row builder may hold tracked blocks of its own, so it is released before the count. The
  // base TearDown runs after the count, as ending the session could change it.
  row_builder_release();
  EXPECT_EQ(mem_count_blocks(), blocks_at_start_) << "tracked blocks left over";
  LibraryTest::TearDown();
}

}  // namespace qz::test
