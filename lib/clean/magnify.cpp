#include "lib/clean/magnify.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <vector>

#include "lib/base/errors.h"
#include "lib/base/memory.h"
#include "lib/base/messages.h"
#include "lib/image/model/page_stager.h"
#include "lib/image/model/run_bytes.h"
#include "lib/image/model/run_cursor.h"
#include "lib/image/model/tracking.h"

namespace qz {
namespace {

// A row of the new page that no old row gives (padding at the bottom).
constexpr uint32_t kWhiteRow = std::numeric_limits<uint32_t>::max();

enum class Across { Keep, Widen, Shrink, Old };

// How the rows are rebuilt: the new width and the horizontal method, and
// for every new row the old row it comes from (none: every row stays).
struct Plan {
  uint32_t width = 0;
  Across across = Across::Keep;
  double factor = 0;  // the earlier method's factor
  const std::vector<uint32_t>* rows = nullptr;
};

// The column map in a tracked block, freed however the rebuild ends.
class ColumnMap {
 public:
  ColumnMap(uint32_t old_width, uint32_t new_width) {
    map_ = QZ_ALLOC_ARRAY(uint32_t, size_t{old_width} + 1);
    map_[0] = 0;
    for (uint64_t x = 1; x < old_width; ++x) {
      map_[x] = static_cast<uint32_t>((x * new_width + old_width / 2) / old_width);
    }
    map_[old_width] = new_width;
  }
  ~ColumnMap() { mem_free(map_); }
  ColumnMap(const ColumnMap&) = delete;
  ColumnMap& operator=(const ColumnMap&) = delete;
  uint32_t operator[](uint32_t x) const { return map_[x]; }

 private:
  uint32_t* map_ = nullptr;
};

// Every run keeps its colour and spans map[start] .. map[end] - 1.
void widen_row(const uint8_t* bytes, uint32_t old_width, const ColumnMap& map, RunWriter& out) {
  for (Run r : runs(bytes)) {
    if (r.start >= old_width) break;
    const uint32_t end = std::min(r.end(), old_width);
    out.add(r.colour, map[end] - map[r.start]);
  }
}

// Every black run [a, b) becomes [map[a], map[b]), at least one pixel and
// inside the new row; a black run that starts at or before the end of the
// one before merges with it.
void shrink_row(const uint8_t* bytes, uint32_t old_width, uint32_t new_width, const ColumnMap& map,
                RunWriter& out) {
  uint32_t written = 0;  // pixels given to the writer
  uint32_t start = 0, end = 0;
  bool pending = false;
  for (Run r : black_runs(bytes)) {
    if (r.start >= old_width) break;
    // A run at the last columns maps to new_width when the row shrinks
    // to half or less: it keeps its last pixel.
    const uint32_t a = std::min(map[r.start], new_width - 1);
    const uint32_t b = std::max(map[std::min(r.end(), old_width)], a + 1);
    if (pending && a <= end) {
      end = std::max(end, b);
      continue;
    }
    if (pending) {
      out.add(kWhite, start - written);
      out.add(kBlack, end - start);
      written = end;
    }
    start = a;
    end = b;
    pending = true;
  }
  if (pending) {
    out.add(kWhite, start - written);
    out.add(kBlack, end - start);
  }
}

// Every run end e moves to the integer part of e * factor (at most the new
// width); runs that become empty vanish.
void old_method_row(const uint8_t* bytes, uint32_t old_width, uint32_t new_width, double factor,
                    RunWriter& out) {
  uint32_t moved = 0;
  for (Run r : runs(bytes)) {
    if (r.start >= old_width) break;
    const double e = std::floor(static_cast<double>(std::min(r.end(), old_width)) * factor);
    const uint32_t to = e >= new_width ? new_width : static_cast<uint32_t>(e);
    if (to > moved) {
      out.add(r.colour, to - moved);
      moved = to;
    }
  }
}

// The old rows of the new page: the vertical method with the factor, for
// at most limit rows.
std::vector<uint32_t> vertical_rows(uint32_t count, double factor, size_t limit) {
  std::vector<uint32_t> rows;
  double accumulator = 0;
  if (factor > 1) {
    const double step = 1 / (factor - 1);
    for (uint32_t k = 1; k <= count && rows.size() <= limit; ++k) {
      rows.push_back(k - 1);
      while (accumulator < k && rows.size() <= limit) {
        rows.push_back(k - 1);
        accumulator += step;
      }
    }
  } else {
    const double step = 1 / (1 - factor);
    for (uint32_t k = 0; k < count; ++k) {
      if (accumulator < k) {
        accumulator += step;
      } else {
        rows.push_back(k);
      }
    }
  }
  return rows;
}

// Builds the new page beside the old one and swaps it in (all or nothing).
void rebuild(BitmapHeader* page, const Plan& plan) {
  const uint32_t old_width = page->width;
  const uint32_t height =
      plan.rows ? static_cast<uint32_t>(plan.rows->size()) : page->height;
  PageStager stager(page, plan.width, height);
  // The column map, for the methods that read it.
  std::optional<ColumnMap> map;
  if (plan.across == Across::Widen || plan.across == Across::Shrink) map.emplace(old_width, plan.width);
  RunWriter writer;
  bool holds = false;  // whether the writer holds a row
  uint32_t built = 0;  // the old row it holds
  for (uint32_t y = 0; y < height; ++y) {
    check_abort();
    const uint32_t from = plan.rows ? (*plan.rows)[y] : y;
    if (!holds || from != built) {
      writer.reset();
      const uint8_t* bytes =
          from != kWhiteRow && from < page->height && page->lines ? page->lines[from].runs : nullptr;
      switch (plan.across) {
        case Across::Keep:
          for (Run r : runs(bytes)) {
            if (r.start >= old_width) break;
            writer.add(r.colour, std::min(r.end(), old_width) - r.start);
          }
          break;
        case Across::Widen: widen_row(bytes, old_width, *map, writer); break;
        case Across::Shrink: shrink_row(bytes, old_width, plan.width, *map, writer); break;
        case Across::Old: old_method_row(bytes, old_width, plan.width, plan.factor, writer); break;
      }
      writer.fill_to(plan.width);
      writer.finish();
      built = from;
      holds = true;
    }
    stager.set_row(y, writer);
  }
  stager.commit();
}

bool fits(double width, double height) {
  return width >= 1 && height >= 1 && width <= kMaxPageSide && height <= kMaxPageSide;
}

int refuse_factor(const char* direction, double factor) {
  msg_level3("\n%s MAGNIFICATION BY %g REFUSED: THE NEW SIZE IS OUTSIDE 1..%d", direction, factor,
             kMaxPageSide);
  return -1;
}

int scale_width(BitmapHeader* page, uint32_t new_width, Across across, double factor) {
  Plan plan;
  plan.width = new_width;
  plan.across = across;
  plan.factor = factor;
  rebuild(page, plan);
  track_magnify(nullptr, static_cast<int32_t>(page->width), static_cast<int32_t>(page->height));
  return 0;
}

}  // namespace

MagnifyParams magnify_params(const OptionValues& options) {
  MagnifyParams p;
  p.old_method = options.has(Opt::kOLD_MAGNIFY);
  return p;
}

int magnify_horizontal(BitmapHeader* page, double factor, const MagnifyParams& p) {
  if (!(factor > 0) || factor == 1) return 0;
  if (p.old_method) return magnify_horizontal_old(page, factor);
  const double width = std::floor(page->width * factor);
  if (!fits(width, page->height == 0 ? 1 : page->height)) return refuse_factor("HORIZONTAL", factor);
  if (width == page->width) return 0;
  return scale_width(page, static_cast<uint32_t>(width), factor > 1 ? Across::Widen : Across::Shrink,
                     factor);
}

int shrink_width(BitmapHeader* page, int32_t new_width) {
  if (new_width < 1 || new_width > kMaxPageSide) {
    msg_level3("\nSHRINKING TO WIDTH %d REFUSED: THE NEW SIZE IS OUTSIDE 1..%d", new_width,
               kMaxPageSide);
    return -1;
  }
  if (static_cast<uint32_t>(new_width) == page->width) return 0;
  return scale_width(page, static_cast<uint32_t>(new_width), Across::Shrink, 0);
}

int magnify_horizontal_old(BitmapHeader* page, double factor) {
  msg_level2("\nHORIZONTAL MAGNIFICATION");
  if (!(factor > 0) || factor == 1) return 0;
  const double width = std::floor(page->width * factor);
  if (!fits(width, page->height == 0 ? 1 : page->height)) return refuse_factor("HORIZONTAL", factor);
  return scale_width(page, static_cast<uint32_t>(width), Across::Old, factor);
}

int magnify_vertical(BitmapHeader* page, double factor) {
  msg_level2("\nVERTICAL MAGNIFICATION");
  if (!(factor > 0) || factor == 1) return 0;
  const double lines = std::floor(page->height * factor);
  if (!fits(page->width == 0 ? 1 : page->width, lines)) return refuse_factor("VERTICAL", factor);
  const std::vector<uint32_t> rows = vertical_rows(page->height, factor, kMaxPageSide);
  if (rows.size() > static_cast<size_t>(kMaxPageSide)) return refuse_factor("VERTICAL", factor);
  Plan plan;
  plan.width = page->width;
  plan.rows = &rows;
  rebuild(page, plan);
  track_magnify(nullptr, static_cast<int32_t>(page->width), static_cast<int32_t>(page->height));
  return 0;
}

int magnify_to_size(BitmapHeader* page, int32_t width, int32_t height, const MagnifyParams& p) {
  if (width < 0 || height < 0 || width > kMaxPageSide || height > kMaxPageSide) {
    msg_level3("\nMAGNIFICATION TO %d x %d REFUSED: THE NEW SIZE IS OUTSIDE 0..%d", width, height,
               kMaxPageSide);
    return -1;
  }
  const uint32_t old_width = page->width;
  const uint32_t old_height = page->height;
  const uint32_t new_width = width == 0 ? old_width : static_cast<uint32_t>(width);
  const uint32_t new_height = height == 0 ? old_height : static_cast<uint32_t>(height);
  if (new_width == old_width && new_height == old_height) return 0;

  Plan plan;
  plan.width = new_width;
  if (new_width != old_width) {
    if (p.old_method) {
      msg_level2("\nHORIZONTAL MAGNIFICATION");
      plan.across = Across::Old;
      plan.factor = old_width ? static_cast<double>(new_width) / old_width : 0;
    } else {
      plan.across = new_width > old_width ? Across::Widen : Across::Shrink;
    }
  }
  std::vector<uint32_t> rows;
  if (new_height != old_height) {
    msg_level2("\nVERTICAL MAGNIFICATION");
    if (old_height > 0) {
      rows = vertical_rows(old_height, static_cast<double>(new_height) / old_height, new_height);
    }
    // The method gives the count rounded up, or one line fewer where the
    // factor's rounding falls short: cut or pad at the bottom.
    rows.resize(new_height, kWhiteRow);
    plan.rows = &rows;
  }
  rebuild(page, plan);
  if (new_width != old_width) {
    track_magnify(nullptr, static_cast<int32_t>(new_width), static_cast<int32_t>(old_height));
  }
  if (new_height != old_height) {
    track_magnify(nullptr, static_cast<int32_t>(new_width), static_cast<int32_t>(new_height));
  }
  return 0;
}

}  // namespace qz
