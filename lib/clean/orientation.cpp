#include "lib/clean/orientation.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "lib/base/errors.h"
#include "lib/base/messages.h"
#include "lib/base/test_hooks.h"
#include "lib/clean/decode_settings.h"
#include "lib/image/model/bit_rows.h"
#include "lib/image/model/bitmap_resize.h"
#include "lib/image/model/image_logic.h"
#include "lib/image/model/page_stager.h"
#include "lib/image/model/quarter_turn.h"
#include "lib/image/model/rotate.h"
#include "lib/image/model/run_cursor.h"
#include "lib/image/model/span_paint.h"
#include "lib/image/model/tracking.h"
#include "lib/image/model/run_bytes.h"
#include "qz40m32.h"

namespace qz {
namespace {

// The runs of a row, ending with white up to the width when the row's runs
// stop short of it.
std::vector<Run> row_runs(const LineRecord& line, uint32_t width) {
  std::vector<Run> rs;
  for (Run r : runs(line)) rs.push_back(r);
  const uint32_t end = rs.empty() ? 0 : rs.back().end();
  if (end < width) {
    if (!rs.empty() && !rs.back().black()) {
      rs.back().length += width - end;
    } else {
      rs.push_back(Run{end, width - end, kWhite});
    }
  }
  return rs;
}

bool black_at(const LineRecord& line, int64_t x) {
  if (x < 0) return false;
  for (Run r : black_runs(line)) {
    if (r.start > x) return false;
    if (x < r.end()) return true;
  }
  return false;
}

// A copy of a page freed when it goes out of scope (also on a long jump).
class PageCopy {
 public:
  explicit PageCopy(BitmapHeader* copy) : copy_(copy) {}
  ~PageCopy() { free_bitmap(copy_, true); }
  PageCopy(const PageCopy&) = delete;
  PageCopy& operator=(const PageCopy&) = delete;
  BitmapHeader* get() const { return copy_; }

 private:
  BitmapHeader* copy_;
};

// Leaves the tracked record aside for a scope: turns of a work copy are
// not changes of the page.
class UntrackedScope {
 public:
  UntrackedScope() : saved_(tracked_record()) { set_tracked_record(nullptr); }
  ~UntrackedScope() { set_tracked_record(saved_); }
  UntrackedScope(const UntrackedScope&) = delete;
  UntrackedScope& operator=(const UntrackedScope&) = delete;

 private:
  ImageRecord* saved_;
};

// ---- Landscape ----------------------------------------------------------------

// One pass of the landscape check. The page is expected to show at least
// (height in whole inches) x s / 10 text lines, less the same for its blank
// foot (the lines from the last busy one, whose run bytes take more than
// a tenth of an inch's worth of pixels gives, to the end of the page).
// False after "\nTECH_UP has unreasonable value" when a resolution is 0 or
// the expectation before the foot is not above 0; else the expectation and
// the lines counted.
bool landscape_pass(const BitmapHeader* page, uint16_t x_resolution, uint16_t y_resolution,
                    int32_t s, int64_t& expected, int64_t& count) {
  expected = y_resolution == 0 ? 0 : int64_t{page->height} / y_resolution * s / 10;
  if (x_resolution == 0 || expected <= 0) {
    msg_level3("\nTECH_UP has unreasonable value");
    return false;
  }
  const size_t busy = size_t{x_resolution} / 10 + 7;
  uint32_t foot = page->height;
  for (uint32_t y = page->height; y-- > 0;) {
    if (row_byte_size(page->lines[y].runs) > busy) {
      foot = page->height - y;
      break;
    }
  }
  if (foot >= y_resolution) expected -= (int64_t{foot} / y_resolution * s) / 10;
  count = landscape_line_count(page, x_resolution);
  return true;
}

}  // namespace

OrientationParams orientation_params(const CleanSettings& settings, const OptionValues& options,
                                     const WorkingState& state) {
  OrientationParams p;
  p.landscape = settings.autoportrait != 0;
  p.landscape_sensitivity = settings.landscape_limit;
  p.upside_down = settings.autoupright != 0;
  p.upside_down_sensitivity = settings.upright_limit;
  p.no_envelope = options.has(Opt::kUPNOENVELOPE);
  p.old_rotate = options.has(Opt::kOLD_ROTATE);
  p.revert = settings.autorevert != 0 || options.has(Opt::kUNROTATE);
  p.deskew_after_turn = settings.textdeskew != 0;
  p.deskew = deskew_params(settings, options, state);
  p.x_resolution = state.x_resolution;
  p.y_resolution = state.y_resolution;
  return p;
}

void revert_orientation(BitmapHeader* page, const OrientationParams& p, int32_t& turns) {
  if (p.revert && turns != 0) {
    // All or nothing: a failed turn leaves the page and the state as they
    // were.
    rotate_image_all_or_nothing(page, turn_code_letters(turns));
  }
  turns = 0;
}

namespace {

// The black breaks a long white stretch of a row takes in: up to a 150th
// of an inch (2 pixels at 300 dpi, 1 at 150, none below). A break of a
// fixed 2 pixels would be the width of a letter's stem at 100 or 75 dpi,
// and would join the white between the letters of a text line into one
// long white stretch, so that the line is not counted.
uint32_t landscape_gap(uint16_t x_resolution) { return 2u * x_resolution / 300u; }

// The landscape line count's sample columns: 18 columns, at 1/20 to 18/20
// of the width.
constexpr int kColumns = 18;
void place_sample_columns(uint32_t width, uint32_t (&columns)[kColumns]) {
  for (int k = 0; k < kColumns; ++k)
    columns[k] = static_cast<uint32_t>(uint64_t{width} * (k + 1) / 20);
}

// The line count as first written: each row's runs copied into a vector
// and a vector of marks for each sample column. Kept for the tests, which
// check the streaming count below against it.
int32_t landscape_line_count_by_row_copies(const BitmapHeader* page, uint16_t x_resolution) {
  const uint32_t width = page->width;
  const uint32_t height = page->height;
  const uint32_t stretch = x_resolution / 2u;  // a long white stretch
  const uint32_t gap = landscape_gap(x_resolution);  // black breaks allowed inside one
  uint32_t columns[kColumns];
  place_sample_columns(width, columns);

  // The work image at the sample columns: black where the column lies in a
  // long white stretch of its row, white elsewhere (text, short gaps).
  std::vector<std::vector<uint8_t>> work(kColumns, std::vector<uint8_t>(height, 0));
  for (uint32_t y = 0; y < height; ++y) {
    check_abort();
    const std::vector<Run> rs = row_runs(page->lines[y], width);
    for (size_t i = 0; i < rs.size(); ++i) {
      if (rs[i].black()) continue;
      const uint32_t start = rs[i].start;
      uint32_t end = rs[i].end();
      size_t j = i;
      while (j + 2 < rs.size() && rs[j + 1].length <= gap) {
        end = rs[j + 2].end();
        j += 2;
      }
      if (end - start >= stretch) {
        for (int k = 0; k < kColumns; ++k) {
          if (columns[k] >= start && columns[k] < end) work[k][y] = 1;
        }
      }
      i = j;
    }
  }

  // A text line crossing a column: a white run of text height between two
  // black (blank) runs of more than a twentieth of an inch.
  const uint32_t low = x_resolution / 20u;
  const uint32_t high = 4u * x_resolution / 10u;
  int32_t count = 0;
  for (int k = 0; k < kColumns; ++k) {
    if (columns[k] >= width) continue;
    std::vector<Run> rs;
    for (uint32_t y = 0; y < height;) {
      uint32_t e = y;
      while (e < height && work[k][e] == work[k][y]) ++e;
      rs.push_back(Run{y, e - y, work[k][y] ? kBlack : kWhite});
      y = e;
    }
    for (size_t i = 1; i + 1 < rs.size(); ++i) {
      if (rs[i].black() || rs[i].length <= low || rs[i].length >= high) continue;
      if (rs[i - 1].length > low && rs[i + 1].length > low) ++count;
    }
  }
  return count;
}

}  // namespace

void landscape_count_by_row_copies_for_tests(bool on) {
  test_hooks().landscape_count_by_row_copies = on;
}

void landscape_turns_a_copy_for_tests(bool on) { test_hooks().landscape_turns_a_copy = on; }

void landscape_count_by_run_ranges_for_tests(bool on) {
  test_hooks().landscape_count_by_run_ranges = on;
}

void upside_down_smears_a_copy_for_tests(bool on) { test_hooks().upside_down_smears_a_copy = on; }

void landscape_count_reads_whole_rows_for_tests(bool on) {
  test_hooks().landscape_count_reads_whole_rows = on;
}

// The runs of each row are read once, as they come: a white stretch opens
// at a white run, takes the next white run in when the black run between
// them is at most `gap` long, and closes otherwise; a closed stretch of at
// least `stretch` columns marks the sample columns it covers. The pixels
// past a row's last run up to the width are white, as a run of their own.
int32_t landscape_line_count(const BitmapHeader* page, uint16_t x_resolution) {
  if (test_hooks().landscape_count_by_row_copies) {
    return landscape_line_count_by_row_copies(page, x_resolution);
  }
  const uint32_t width = page->width;
  const uint32_t height = page->height;
  const uint32_t stretch = x_resolution / 2u;  // a long white stretch
  const uint32_t gap = landscape_gap(x_resolution);  // black breaks allowed inside one
  uint32_t columns[kColumns];
  place_sample_columns(width, columns);

  // The work image at the sample columns, a column's lines side by side:
  // 1 where the column lies in a long white stretch of its row.
  std::vector<uint8_t> work(size_t{kColumns} * height, 0);
  // For each x up to the width, the first sample column at x or right of
  // it (kColumns when none): a stretch start .. end covers the columns
  // from first_at[start] to before first_at[end]. Every sample column
  // lies left of the width.
  std::vector<uint8_t> first_at(size_t{width} + 1, kColumns);
  {
    uint32_t x = 0;
    for (int k = 0; k < kColumns; ++k) {
      for (; x <= columns[k] && x <= width; ++x) first_at[x] = static_cast<uint8_t>(k);
    }
  }
  const uint32_t last_column = columns[kColumns - 1];
  const bool whole_rows = test_hooks().landscape_count_reads_whole_rows;
  auto mark = [&](uint32_t y, uint32_t start, uint32_t end) {
    if (end - start < stretch) return;
    if (test_hooks().landscape_count_by_run_ranges) {
      for (int k = 0; k < kColumns; ++k) {
        if (columns[k] >= start && columns[k] < end) work[size_t{height} * k + y] = 1;
      }
      return;
    }
    const uint8_t last = first_at[std::min(end, width)];
    for (uint8_t k = first_at[std::min(start, width)]; k < last; ++k) {
      work[size_t{height} * k + y] = 1;
    }
  };
  for (uint32_t y = 0; y < height; ++y) {
    check_abort();
    bool open = false;         // a white stretch is open
    uint32_t start = 0, end = 0;  // its columns
    uint32_t black = 0;        // the black run after it, 0 while none
    bool last_white = false;   // the row's last run read is white
    uint32_t row_end = 0;      // where the row's runs end
    bool rest_passed = false;  // the row's runs after row_end were not read
    auto white = [&](uint32_t s, uint32_t e) {
      if (open && black != 0 && black <= gap) {
        end = e;
      } else {
        if (open) mark(y, start, end);
        open = true;
        start = s;
        end = e;
      }
      black = 0;
    };
    if (test_hooks().landscape_count_by_run_ranges) {
      for (Run r : runs(page->lines[y])) {
        row_end = r.end();
        last_white = !r.black();
        if (last_white) {
          white(r.start, r.end());
        } else {
          black = r.length;
        }
      }
    } else if (const uint8_t* q = page->lines[y].runs) {
      // The run bytes read in pairs, a white run and the black one after
      // it: a byte of 255 continues a run, a 0 after the first run ends
      // the row. Runs of no pixels (only the first can be one) are passed
      // over, as the run range does.
      uint32_t x = 0;
      for (;;) {
        uint32_t length = take_run_length(q);
        if (length != 0) {
          white(x, x + length);
          x += length;
          row_end = x;
          last_white = true;
        }
        if (*q == 0) break;
        length = take_run_length(q);
        black = length;
        x += length;
        row_end = x;
        last_white = false;
        // A black run longer than a break that ends past the last sample
        // column closes the open stretch for good, and every stretch after
        // it lies right of the sample columns: the rest of the row marks
        // nothing.
        if (length > gap && x > last_column && !whole_rows) {
          rest_passed = true;
          break;
        }
        if (*q == 0) break;
      }
    }
    if (row_end < width && !rest_passed) {
      if (last_white) {
        end = width;  // the last white run reaches the width
      } else {
        white(row_end, width);
      }
    }
    if (open) mark(y, start, end);
  }

  // A text line crossing a column: a white run of text height between two
  // black (blank) runs of more than a twentieth of an inch.
  const uint32_t low = x_resolution / 20u;
  const uint32_t high = 4u * x_resolution / 10u;
  int32_t count = 0;
  for (int k = 0; k < kColumns; ++k) {
    if (columns[k] >= width) continue;
    const uint8_t* c = work.data() + size_t{height} * k;
    // The runs down the column, three at a time: before, this one, after.
    uint32_t before = 0, length = 0;
    bool seen_before = false;
    uint8_t colour = 0;
    for (uint32_t y = 0; y < height;) {
      uint32_t e = y;
      while (e < height && c[e] == c[y]) ++e;
      if (length != 0) {
        // The run held is between `before` and this one.
        if (seen_before && colour == 0 && length > low && length < high && before > low &&
            e - y > low) {
          ++count;
        }
        before = length;
        seen_before = true;
      }
      length = e - y;
      colour = c[y];
      y = e;
    }
  }
  return count;
}

int32_t detect_landscape(BitmapHeader* page, const OrientationParams& p) {
  const int32_t s = p.landscape_sensitivity;
  int64_t expected = 0, count = 0;
  if (!landscape_pass(page, p.x_resolution, p.y_resolution, s, expected, count)) return -1;
  if (count >= expected) return -2;
  const int64_t r1 = count * s / expected;

  // The page turned 270 degrees clockwise is measured on a copy, so that
  // the page changes only when the turn is kept (and a failure or an abort
  // leaves it as it was, its tracks too). Its rows run along the page's
  // columns: the resolutions change places.
  // The turned rows are built straight from the page's (the turn reads
  // the page and leaves it as it is); the way before, a copy of the page
  // turned in place, stays for the tests to compare against.
  BitmapHeader turned_rows;
  struct TurnedLines {
    BitmapHeader* h;
    ~TurnedLines() { free_bitmap_lines(h); }
  } turned_guard{&turned_rows};
  std::optional<PageCopy> copy;
  BitmapHeader* t = &turned_rows;
  if (test_hooks().landscape_turns_a_copy) {
    copy.emplace(copy_bitmap(page));
    UntrackedScope untracked;
    rotate_image(copy->get(), "3");
    t = copy->get();
  } else {
    quarter_turn_into(page, false, true, false, &turned_rows);
  }
  int64_t expected2 = 0, count2 = 0;
  if (!landscape_pass(t, p.y_resolution, p.x_resolution, s, expected2, count2)) {
    return -1;
  }
  // A turned page whose busy rows all lie in its blank foot (the page's
  // content is a line or two) expects nothing: it shows no lines, not
  // enough of them.
  if (count2 < expected2 || expected2 <= 0) {
    const int64_t r2 = expected2 <= 0 ? 0 : count2 * s / expected2;
    if (r2 - 1 <= r1) {
      msg_level3("(%d,%d)", static_cast<int>(r1), static_cast<int>(r2));
      return r2 + 1 < r1 ? -2 : -3;
    }
  }
  // The turn is kept: the turned rows become the page's.
  PageStager stager(page, t->width, t->height);
  for (uint32_t y = 0; y < t->height; ++y) {
    if (!t->lines[y].runs) continue;  // a row without bytes stays white
    stager.adopt_row(y, t->lines[y].runs);
    t->lines[y].runs = nullptr;
  }
  stager.commit();
  track_rotate(nullptr, kTrackQuarterCounter);
  return static_cast<int32_t>(r1);
}

void landscape_step(BitmapHeader* page, const OrientationParams& p, int32_t& turns) {
  if (!p.landscape_active()) return;
  msg_level2("\nCHECKING FOR LANDSCAPE ... ");
  const int32_t result = detect_landscape(page, p);
  if (result >= 0) {
    // The state first: a message can end the call (a user abort), and the
    // page is turned already.
    turns = 1;
    msg_level2(" LANDSCAPE %d", static_cast<int>(result));
  } else if (result == -2) {
    msg_level2("PORTRAIT");
  } else if (result == -1) {
    msg_level2("FAILED");
  }
}

// ---- Base-line envelopes ----------------------------------------------------------

void envelope_add_span(Envelope& e) {
  if (e.spans.empty()) e.spans.push_back(EnvelopeSpan{-1, -1});
  e.spans.back() = EnvelopeSpan{e.left, static_cast<int16_t>(e.left + e.width)};
  e.spans.push_back(EnvelopeSpan{-1, -1});
  ++e.span_count;
}

void envelope_close(Envelope& e) {
  int found = 0;
  int32_t lo = INT32_MAX, hi = INT32_MIN;
  for (const EnvelopeSpan& sp : e.spans) {
    if (sp.start == -1) break;
    ++found;
    lo = std::min<int32_t>(lo, sp.start);
    hi = std::max<int32_t>(hi, sp.end);
  }
  if (found != e.span_count) {
    set_last_error(QZ_ERR_HOLDER_NOT_EMPTY);
    error_exit("\nENVELOPE STACK ERROR, COUNT %d SHOULD MATCH LENGTH %d", found,
               static_cast<int>(e.span_count));
  }
  if (found == 0) {
    e.width = 0;
    e.height = 0;
    return;
  }
  e.left = static_cast<int16_t>(lo);
  e.width = static_cast<int16_t>(hi - lo);
  e.height = static_cast<int16_t>(found);
}

void envelope_merge(Envelope& a, const Envelope& b) {
  // Both have spans up to the same row; the merged one starts at the
  // earlier first row.
  const int32_t rows = std::max<int32_t>(a.span_count, b.span_count);
  std::vector<EnvelopeSpan> merged;
  merged.reserve(static_cast<size_t>(rows) + 1);
  for (int32_t k = 0; k < rows; ++k) {
    const int32_t ka = k - (rows - a.span_count);
    const int32_t kb = k - (rows - b.span_count);
    EnvelopeSpan sp{-1, -1};
    if (ka >= 0) sp = a.spans[static_cast<size_t>(ka)];
    if (kb >= 0) {
      const EnvelopeSpan& o = b.spans[static_cast<size_t>(kb)];
      if (sp.start == -1) {
        sp = o;
      } else {
        sp.start = std::min(sp.start, o.start);
        sp.end = std::max(sp.end, o.end);
      }
    }
    merged.push_back(sp);
  }
  merged.push_back(EnvelopeSpan{-1, -1});
  a.spans = std::move(merged);
  a.span_count = static_cast<uint16_t>(rows);
  a.first_row = std::min(a.first_row, b.first_row);
  const int32_t left = std::min(a.left, b.left);
  const int32_t right = std::max(a.left + a.width, b.left + b.width);
  a.left = static_cast<int16_t>(left);
  a.width = static_cast<int16_t>(right - left);
  a.flag |= b.flag;
}

namespace {

// The envelopes of rows 0 .. height - 1 whose black runs, each inside the
// width, read_row(y, row) puts into row.
template <class ReadRow>
std::vector<Envelope> envelopes_of_rows(uint32_t height, ReadRow read_row) {
  std::vector<Envelope> closed;
  std::vector<Envelope> active;  // by column; their spans are apart
  std::vector<Envelope> next;
  std::vector<Run> row;
  for (uint32_t y = 0; y < height; ++y) {
    check_abort();
    row.clear();
    read_row(y, row);
    next.clear();
    // Groups of runs and active envelopes joined by overlap, left to right:
    // lone envelopes close, a lone run opens an envelope, the envelopes of
    // a group merge and take the group's runs as their span.
    size_t i = 0, j = 0;
    while (i < row.size() || j < active.size()) {
      const bool run_first =
          j == active.size() || (i < row.size() && row[i].start < uint32_t(active[j].left));
      int64_t run_end = -1, env_end = -1, run_start = -1;
      size_t first_env = j, envs = 0;
      if (run_first) {
        run_start = row[i].start;
        run_end = row[i++].end();
      } else {
        env_end = active[j].left + active[j].width;
        ++j;
        ++envs;
      }
      for (;;) {
        if (i < row.size() && int64_t{row[i].start} < env_end) {
          if (run_start < 0) run_start = row[i].start;
          run_end = row[i++].end();
        } else if (j < active.size() && active[j].left < run_end) {
          if (envs == 0) first_env = j;
          env_end = active[j].left + active[j].width;
          ++j;
          ++envs;
        } else {
          break;
        }
      }
      if (envs == 0) {
        Envelope e;
        e.first_row = static_cast<int16_t>(y);
        e.left = static_cast<int16_t>(run_start);
        e.width = static_cast<int16_t>(run_end - run_start);
        e.spans.reserve(11);
        next.push_back(std::move(e));
      } else if (run_start < 0) {
        Envelope& e = active[first_env];
        envelope_close(e);
        closed.push_back(std::move(e));
      } else {
        Envelope& e = active[first_env];
        for (size_t k = first_env + 1; k < first_env + envs; ++k) envelope_merge(e, active[k]);
        e.left = static_cast<int16_t>(run_start);
        e.width = static_cast<int16_t>(run_end - run_start);
        next.push_back(std::move(e));
      }
    }
    for (Envelope& e : next) envelope_add_span(e);
    active.swap(next);
  }
  for (Envelope& e : active) {
    envelope_close(e);
    closed.push_back(std::move(e));
  }
  std::stable_sort(closed.begin(), closed.end(), [](const Envelope& a, const Envelope& b) {
    return a.first_row != b.first_row ? a.first_row < b.first_row : a.left < b.left;
  });
  return closed;
}

}  // namespace

std::vector<Envelope> build_envelopes(const BitmapHeader* image) {
  if (!page_size_fits(image->width, image->height)) return {};
  return envelopes_of_rows(image->height, [image](uint32_t y, std::vector<Run>& row) {
    for (Run r : black_runs(image->lines[y])) {
      if (r.start >= image->width) break;
      r.length = std::min(r.length, image->width - r.start);
      row.push_back(r);
    }
  });
}

// ---- Upside down ------------------------------------------------------------

namespace {

// The smeared copy as black runs a row, for pixel look-ups: the runs of
// all rows in one array, row y's from first_[y] up to first_[y + 1].
class SmearRows {
 public:
  explicit SmearRows(const BitmapHeader* copy) : first_(size_t{copy->height} + 1, 0) {
    for (uint32_t y = 0; y < copy->height; ++y) {
      for (Run r : black_runs(copy->lines[y])) {
        spans_.push_back(
            EnvelopeSpan{static_cast<int16_t>(r.start), static_cast<int16_t>(r.end())});
      }
      first_[y + 1] = spans_.size();
    }
  }
  SmearRows() = default;
  // The smeared copy made straight from the page's runs, without a copy
  // of the page: a white run after black shorter than `factor` turns
  // black and runs of one colour join (the closing of the smear), then a
  // black run shorter than `thin` turns white. False, with nothing kept,
  // when a row's runs reach past the width (the copy's rows are then
  // made and read as before) or the width does not fit the spans.
  bool smear(const BitmapHeader* page, uint32_t factor, uint32_t thin) {
    const uint32_t width = page->width;
    if (width > static_cast<uint32_t>(INT16_MAX)) return false;
    factor = std::max<uint32_t>(factor, 2);
    first_.assign(size_t{page->height} + 1, 0);
    spans_.clear();
    for (uint32_t y = 0; y < page->height; ++y) {
      if ((y & 63) == 0) check_abort();
      uint32_t start = 0, length = 0;  // the closed run held
      bool black = false, have = false;
      uint32_t x = 0;
      auto hand_on = [&] {
        if (have && black && length >= thin) {
          spans_.push_back(EnvelopeSpan{static_cast<int16_t>(start),
                                        static_cast<int16_t>(start + length)});
        }
      };
      auto take = [&](uint32_t run_length, bool b) {
        if (have && b == black) {
          length += run_length;
        } else {
          hand_on();
          start = x;
          length = run_length;
          black = b;
          have = true;
        }
        x += run_length;
      };
      // The run bytes read in pairs, a white run and the black one after
      // it: a byte of 255 continues a run, a 0 after the first run ends the
      // row, and a first white run of no pixels is passed over.
      if (const uint8_t* q = page->lines[y].runs) {
        for (;;) {
          const uint32_t white = take_run_length(q);
          if (white != 0) take(white, x > 0 && white < factor);
          if (*q == 0) break;
          take(take_run_length(q), true);
          if (*q == 0) break;
        }
      }
      if (x > width) {
        first_.clear();
        spans_.clear();
        return false;
      }
      hand_on();
      first_[y + 1] = spans_.size();
    }
    return true;
  }
  // The envelopes of the copy's rows.
  std::vector<Envelope> envelopes() const {
    return envelopes_of_rows(
        static_cast<uint32_t>(height()), [this](uint32_t y, std::vector<Run>& row) {
          for (size_t i = first_[y]; i < first_[y + 1]; ++i) {
            const EnvelopeSpan& sp = spans_[i];
            row.push_back(Run{static_cast<uint32_t>(sp.start),
                              static_cast<uint32_t>(sp.end - sp.start), kBlack});
          }
        });
  }
  int32_t height() const { return static_cast<int32_t>(first_.size() - 1); }
  std::vector<EnvelopeSpan> row(int32_t y) const {
    return {spans_.begin() + static_cast<ptrdiff_t>(first_[static_cast<size_t>(y)]),
            spans_.begin() + static_cast<ptrdiff_t>(first_[static_cast<size_t>(y) + 1])};
  }
  bool black(int32_t y, int32_t x) const {
    const auto begin = spans_.begin() + static_cast<ptrdiff_t>(first_[static_cast<size_t>(y)]);
    const auto end = spans_.begin() + static_cast<ptrdiff_t>(first_[static_cast<size_t>(y) + 1]);
    auto it = std::upper_bound(begin, end, x,
                               [](int32_t v, const EnvelopeSpan& s) { return v < s.start; });
    return it != begin && x < std::prev(it)->end;
  }

 private:
  std::vector<size_t> first_;
  std::vector<EnvelopeSpan> spans_;
};

// The smeared copy of the page for the upside-down check into rows, and
// its envelopes: short white gaps closed, then short black runs (specks,
// thin strokes left alone) made white. Its black runs are made straight
// from the page's; the way before, a copy of the page smeared and thinned
// row by row, stays for the tests and for rows whose runs reach past the
// width.
std::vector<Envelope> smear_for_upside_down(const BitmapHeader* page, int32_t xres,
                                            SmearRows& rows) {
  const uint32_t factor = static_cast<uint32_t>(std::max(2, xres * 70 / 300));
  const uint32_t thin = static_cast<uint32_t>(xres * 20 / 300);
  if (!test_hooks().upside_down_smears_a_copy && rows.smear(page, factor, thin)) {
    return rows.envelopes();
  }
  BitmapHeader copy;
  smear_image(page, factor, &copy);
  struct CopyLines {
    BitmapHeader* h;
    ~CopyLines() { free_bitmap_lines(h); }
  } copy_guard{&copy};
  for (uint32_t y = 0; y < copy.height; ++y) {
    check_abort();
    fill_short_runs(&copy.lines[y], copy.width, thin, kBlack);
  }
  rows = SmearRows(&copy);
  return build_envelopes(&copy);
}

// The row steps of one boundary of a bar followed from column x0 to x1:
// the upper boundary (its top black row) or the lower one (its bottom black
// row), starting at row y. Moves stay inside rows top .. bottom; a column
// with no black there (a gap) keeps the row. A walk that reaches the
// copy's first or last line stops.
int32_t boundary_steps(const SmearRows& rows, int32_t x0, int32_t x1, int32_t y, int32_t top,
                       int32_t bottom, bool upper) {
  const int32_t last = rows.height() - 1;
  int32_t steps = 0;
  for (int32_t x = x0; x <= x1; ++x) {
    if (y <= 0 || y >= last) break;
    if (rows.black(y, x)) {
      // Grow outward while the boundary continues.
      const int32_t dir = upper ? -1 : 1;
      while (y + dir >= top && y + dir <= bottom && rows.black(y + dir, x)) {
        y += dir;
        ++steps;
        if (y <= 0 || y >= last) break;
      }
    } else {
      // Move inward to the black of the bar, when there is any.
      const int32_t dir = upper ? 1 : -1;
      int32_t t = y;
      while (t >= top && t <= bottom && !rows.black(t, x)) t += dir;
      if (t >= top && t <= bottom) {
        steps += std::abs(t - y);
        y = t;
      }
    }
  }
  return steps;
}

}  // namespace

UpsideDownSmear upside_down_smear(const BitmapHeader* page, uint16_t x_resolution) {
  UpsideDownSmear out;
  if (!page_size_fits(page->width, page->height)) return out;
  SmearRows rows;
  out.envelopes = smear_for_upside_down(page, x_resolution, rows);
  for (int32_t y = 0; y < rows.height(); ++y) out.rows.push_back(rows.row(y));
  return out;
}

int32_t detect_upside_down(const BitmapHeader* page, const OrientationParams& p) {
  const int32_t s = p.upside_down_sensitivity;
  const int32_t xres = p.x_resolution;
  if (s <= 0 || xres == 0 || page->height == 0 || page->width == 0) return -1;
  if (!page_size_fits(page->width, page->height)) return -1;

  SmearRows rows;
  const std::vector<Envelope> envelopes = smear_for_upside_down(page, xres, rows);

  // Where the text lines' left and right ends fall, in buckets of 20
  // columns.
  const size_t buckets = (size_t{page->width} + 19) / 20;
  std::vector<int32_t> left_ends(buckets + 5, 0), right_ends(buckets + 5, 0);
  int32_t lines = 0;
  for (const Envelope& e : envelopes) {
    if (3 * int32_t{e.height} < e.width && e.height > 10) {
      ++left_ends[static_cast<size_t>(e.left / 20)];
      ++right_ends[static_cast<size_t>((e.left + e.width) / 20)];
      ++lines;
    }
  }
  if (lines < 3 * s) return -1;

  // The ends speak for upright on their own; for upside down they only
  // make the edge test below the judge, since right-aligned columns (the
  // numbers of a directory, staves, a diagram) line their right ends up on
  // upright pages too, and a page turned wrongly is worse than one left.
  if (!p.no_envelope) {
    const int32_t max_l = *std::max_element(left_ends.begin(), left_ends.begin() + buckets);
    const int32_t max_r = *std::max_element(right_ends.begin(), right_ends.begin() + buckets);
    if (max_l > 2 * max_r && max_l > s) return 0;  // left ends line up
    const int64_t one_l = std::count(left_ends.begin(), left_ends.begin() + buckets, 1);
    const int64_t one_r = std::count(right_ends.begin(), right_ends.begin() + buckets, 1);
    if ((one_l > s || one_r > s) && !(max_r > 2 * max_l && max_r > s)) {
      if (one_r > one_l * s) return 0;  // ragged right ends
    }
  }

  // The edge test. On the smeared copy the upper edge of an upright line
  // keeps to the height of its ascenders and capitals and drops where they
  // are missing, and the lower edge keeps to the base line and drops at
  // each descender; ascenders and capitals being the more frequent, the
  // upper edge of an upright line is the rougher one. A line whose lower
  // edge is clearly (by more than a quarter) the rougher speaks for a page
  // upside down, one whose upper edge is, against. Noise roughens both
  // alike, and the strokes of music, drawings and handwriting roughen the
  // lower edge too, so the lines for must be more than s and more than
  // four times the lines against.
  const int32_t inset = xres / 15;
  int32_t evidence = 0, against = 0;
  for (const Envelope& e : envelopes) {
    if (!(3 * int32_t{e.height} < e.width) || e.width < xres || e.height > xres || e.height <= 5 ||
        e.span_count == 0) {
      continue;
    }
    check_abort();
    const int32_t x0 = e.left + inset;
    const int32_t x1 = e.left + e.width - inset;
    if (x1 < x0) continue;
    const int32_t top = e.first_row;
    const int32_t bottom = e.first_row + e.height - 1;
    // The first row whose span covers the walk's first column.
    int32_t start = -1;
    for (int32_t k = 0; k < e.span_count; ++k) {
      const EnvelopeSpan& sp = e.spans[static_cast<size_t>(k)];
      if (sp.start <= x0 && x0 < sp.end) {
        start = top + k;
        break;
      }
    }
    if (start <= 0 || start >= rows.height() - 1) continue;
    const int32_t upper = boundary_steps(rows, x0, x1, start, top, bottom, true);
    // The lower boundary at the first column: down through white, then
    // through black.
    int32_t y = start;
    while (y < bottom && !rows.black(y, x0)) ++y;
    while (y < bottom && rows.black(y + 1, x0)) ++y;
    const int32_t lower = boundary_steps(rows, x0, x1, y, top, bottom, false);
    if (upper + upper / 4 < lower) ++evidence;
    if (lower + lower / 4 < upper) ++against;
  }
  if (evidence > s && evidence > 4 * against) return 1;
  return -1;
}

void upside_down_step(BitmapHeader* page, const OrientationParams& p, int32_t& turns) {
  SkewMargins unused;
  upside_down_step(page, p, turns, unused);
}

void upside_down_step(BitmapHeader* page, const OrientationParams& p, int32_t& turns,
                      SkewMargins& margins) {
  if (!p.upside_down_active()) return;
  msg_level2("\nUPSIDEDOWN DETECTION: ... ");
  const int32_t result = detect_upside_down(page, p);
  if (result == -1) {
    msg_level2("UNSURE");
    return;
  }
  if (result == 0) {
    msg_level2("OK");
    return;
  }
  msg_level2("TURNING ... ");
  rotate_image_all_or_nothing(page, "2");
  // Half a turn more: the state counts the quarter turns that bring the
  // page back.
  turns = (turns + 2) % 4;
  if (p.deskew_after_turn) deskew_page(page, p.deskew, margins);
  msg_level2("DONE");
}

// ---- Nearest neighbour -----------------------------------------------------------

namespace {
// A distance as the 16-bit value it is reported in (a reach beyond 32,767
// pixels reports the largest).
int16_t distance16(int64_t d) { return static_cast<int16_t>(std::min<int64_t>(d, INT16_MAX)); }
}  // namespace

int32_t nearest_neighbour(const BitmapHeader* image, int32_t left, int32_t top, int32_t width,
                          int32_t height, int32_t max_distance, int16_t* distance) {
  const int64_t x = left, y = top, w = width, h = height, d = max_distance;
  const int64_t rows = image->height, cols = image->width;

  // Up and down the box's middle column.
  const int64_t cx = x + w / 2;
  const bool column_inside = cx >= 0 && cx < cols;
  int64_t above = -1, below = -1;
  if (column_inside && y > 0) {
    for (int64_t r = std::min(y - 1, rows - 1); r >= std::max<int64_t>(0, y - d - 1); --r) {
      if (black_at(image->lines[r], cx)) {
        above = y - r;
        break;
      }
    }
  }
  if (column_inside && y + h + 1 >= 0 && y + h + 1 < rows) {
    for (int64_t r = y + h + 1; r <= std::min(y + h + d, rows - 1); ++r) {
      if (black_at(image->lines[r], cx)) {
        below = r - (y + h);
        break;
      }
    }
  }
  if (below >= 0) {
    if (above >= 0) {
      if (distance) *distance = distance16(std::min(above, below));
      return below <= above ? 2 : 1;
    }
    return 2;
  }
  if (above >= 0) return 1;

  // Left and right along the box's middle row.
  const int64_t cy = y + h / 2;
  if (cy < 0 || cy >= rows) return 0;
  const LineRecord& line = image->lines[cy];
  int64_t to_left = -1, to_right = -1;
  for (int64_t c = std::min(x - 1, cols - 1); c >= std::max<int64_t>(0, x - d - 1); --c) {
    if (black_at(line, c)) {
      to_left = x - c;
      break;
    }
  }
  for (int64_t c = std::max<int64_t>(0, x + w + 1); c <= std::min(x + w + d, cols - 1); ++c) {
    if (black_at(line, c)) {
      to_right = c - (x + w);
      break;
    }
  }
  if (to_right >= 0) {
    if (to_left >= 0) {
      if (distance) *distance = distance16(std::min(to_left, to_right));
      return to_right < to_left ? 4 : 3;
    }
    return 4;
  }
  if (to_left >= 0) return 3;
  return 0;
}

}  // namespace qz
