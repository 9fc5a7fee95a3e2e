#include "lib/objects/object_match.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

#include "lib/base/errors.h"
#include "lib/base/memory.h"
#include "lib/image/model/run_cursor.h"

namespace qz {
namespace {

// A work array from the tracked allocator, freed when it goes out of scope.
template <class T>
class WorkArray {
 public:
  explicit WorkArray(size_t n) : p_(n ? QZ_ALLOC_ARRAY(T, n) : nullptr) {}
  ~WorkArray() {
    if (p_) mem_free(p_);
  }
  WorkArray(const WorkArray&) = delete;
  WorkArray& operator=(const WorkArray&) = delete;
  T* get() { return p_; }
  T& operator[](size_t i) { return p_[i]; }

 private:
  T* p_;
};

bool is_placeholder(const BlackObject& o) { return o.left == -1 && o.top == -1; }

bool key_less(const BlackObject& a, const BlackObject& b, int key) {
  switch (key) {
    case 0:
      if (a.group != b.group) return a.group < b.group;
      return a.top < b.top;
    case 1:
      return a.top < b.top;
    case 2:
      if (a.group != b.group) return a.group < b.group;
      return a.left < b.left;
    default:
      return a.left < b.left;
  }
}

int16_t saturate16(int64_t v) {
  return static_cast<int16_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX));
}

// ---- Snapshot table ------------------------------------------------------
ObjectListsCopy g_slots[kSnapshotSlots];

template <class T>
T* keep_copy(const T* from, int32_t n) {
  if (n <= 0 || !from) return nullptr;
  T* p = QZ_ALLOC_ARRAY(T, static_cast<size_t>(n));
  mem_set_owner_id(p, kKeepId);
  std::memcpy(static_cast<void*>(p), from, sizeof(T) * static_cast<size_t>(n));
  return p;
}

}  // namespace

// ---- Sorting ---------------------------------------------------------------

bool sort_key_valid(int key) { return key >= 0 && key <= 3; }

void sort_object_array(BlackObject* records, int32_t count, int key) {
  if (!sort_key_valid(key)) error_exit("BAD VALUE TO sort_objs");
  if (!records || count < 2) return;
  std::sort(records, records + count,
            [key](const BlackObject& a, const BlackObject& b) { return key_less(a, b, key); });
}

void sort_objs(BlackObject* list, int32_t count, int32_t* tall, int32_t tall_count, int key) {
  if (!sort_key_valid(key)) error_exit("BAD VALUE TO sort_objs");
  if (!list || count < 2) return;
  const int32_t first = is_placeholder(list[0]) ? 1 : 0;
  const int32_t n = count - first;
  if (n < 2) return;
  // Sort an order of the records, then move them, so that the tall list
  // can follow its records to their new places.
  WorkArray<int32_t> order(static_cast<size_t>(n));
  std::iota(order.get(), order.get() + n, first);
  std::sort(order.get(), order.get() + n,
            [list, key](int32_t a, int32_t b) { return key_less(list[a], list[b], key); });
  WorkArray<BlackObject> sorted(static_cast<size_t>(n));
  WorkArray<int32_t> new_place(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) new_place[static_cast<size_t>(i)] = i;
  for (int32_t i = 0; i < n; ++i) {
    sorted[static_cast<size_t>(i)] = list[order[static_cast<size_t>(i)]];
    new_place[static_cast<size_t>(order[static_cast<size_t>(i)])] = first + i;
  }
  std::memcpy(static_cast<void*>(list + first), sorted.get(), sizeof(BlackObject) * static_cast<size_t>(n));
  for (int32_t i = 0; tall && i < tall_count; ++i) {
    if (tall[i] >= 0 && tall[i] < count) tall[i] = new_place[static_cast<size_t>(tall[i])];
  }
}

// ---- Snapshots -------------------------------------------------------------

int objects_snapshot(const BlackObject* list, int32_t count, const int32_t* tall,
                     int32_t tall_count) {
  if (!list || count <= 0) return -1;
  for (int slot = 0; slot < kSnapshotSlots; ++slot) {
    ObjectListsCopy& s = g_slots[slot];
    if (s.records) continue;
    ObjectListsCopy copy;
    copy.records = keep_copy(list, count);
    copy.count = copy.capacity = count;
    copy.tall = keep_copy(tall, tall_count);
    copy.tall_count = copy.tall ? tall_count : 0;
    s = copy;
    return slot;
  }
  return -1;
}

int objects_restore(int slot, ObjectListsCopy& out) {
  if (slot < 0 || slot >= kSnapshotSlots || !g_slots[slot].records) return -1;
  out = g_slots[slot];
  g_slots[slot] = ObjectListsCopy{};
  return 0;
}

void objects_snapshots_free() {
  for (ObjectListsCopy& s : g_slots) {
    if (s.records) mem_free(s.records);
    if (s.tall) mem_free(s.tall);
    s = ObjectListsCopy{};
  }
}

int objects_snapshots_used() {
  int n = 0;
  for (const ObjectListsCopy& s : g_slots) n += s.records ? 1 : 0;
  return n;
}

// ---- Matching --------------------------------------------------------------

namespace {

// One black piece of the object's box: row offset and columns x0 .. x1 - 1,
// relative to the box's top-left corner.
struct Piece {
  int32_t row, x0, x1;
};

}  // namespace

int match_object(MatchResult& out, const BitmapHeader* a, const BlackObject* list, int32_t count,
                 int64_t number, const BitmapHeader* b, int32_t x, int32_t y, int32_t r,
                 int32_t t) {
  if (!a || !b || !list) return fail(QZ_ERR_BAD_HANDLE);
  const int64_t lowest = (count > 0 && is_placeholder(list[0])) ? 1 : 0;
  if (number < lowest || number >= count) return fail(kErrObjectNumber);
  const BlackObject& obj = list[number];
  if (object_deleted(obj) || obj.right <= obj.left || obj.bottom < obj.top)
    return fail(kErrObjectNumber);
  if (r < 0 || t < 0 || r > kMatchMaxReach || t > kMatchMaxReach) return fail(QZ_ERR_BAD_ARGUMENT);

  const int64_t w = obj.right - obj.left, h = int64_t{obj.bottom} - obj.top + 1;
  const int64_t reach = int64_t{r} + t;
  const int64_t map_rows = h + 2 * reach, map_cols = w + 2 * reach;
  const int64_t grid_rows = map_rows + 2 * int64_t{t}, grid_cols = map_cols + 2 * int64_t{t};
  if (grid_rows * grid_cols > kMatchMaxCells) return fail(QZ_ERR_BAD_ARGUMENT);
  check_abort();

  // The object's black pixels: the black runs of a's rows of the box,
  // clipped to the box and the image. Counted first, then listed.
  const int64_t row_end = std::min<int64_t>(obj.bottom + int64_t{1}, a->height);
  const int64_t row_begin = std::max<int64_t>(obj.top, 0);
  auto walk_pieces = [&](auto&& take) {
    for (int64_t row = row_begin; row < row_end; ++row) {
      for (Run run : black_runs(a->lines[row])) {
        const int64_t x0 = std::max<int64_t>(run.start, obj.left);
        const int64_t x1 = std::min<int64_t>(run.end(), obj.right);
        if (x0 < x1)
          take(Piece{static_cast<int32_t>(row - obj.top), static_cast<int32_t>(x0 - obj.left),
                     static_cast<int32_t>(x1 - obj.left)});
      }
    }
  };
  size_t piece_count = 0;
  int64_t box_pixels = 0;
  walk_pieces([&](const Piece& p) {
    ++piece_count;
    box_pixels += p.x1 - p.x0;
  });
  WorkArray<Piece> pieces(piece_count);
  size_t filled = 0;
  walk_pieces([&](const Piece& p) { pieces[filled++] = p; });

  // The black pixels of b around the expected place, t more on every side
  // than the map, one byte each. Grid row k is b's line y - reach - t + k
  // (limited to b's lines), grid column m is b's column x - reach - t + m
  // (white outside b).
  const auto gr = static_cast<size_t>(grid_rows), gc = static_cast<size_t>(grid_cols);
  WorkArray<uint8_t> grid(gr * gc);
  std::memset(grid.get(), 0, gr * gc);
  const int64_t line0 = int64_t{y} - reach - t, col0 = int64_t{x} - reach - t;
  int64_t previous_line = -1;
  for (size_t k = 0; k < gr && b->height > 0; ++k) {
    const int64_t line = std::clamp<int64_t>(line0 + static_cast<int64_t>(k), 0, b->height - 1);
    uint8_t* row = grid.get() + k * gc;
    if (line == previous_line) {
      std::memcpy(row, row - gc, gc);
      continue;
    }
    previous_line = line;
    for (Run run : black_runs(b->lines[line])) {
      const int64_t x0 = std::max<int64_t>(int64_t{run.start} - col0, 0);
      const int64_t x1 = std::min<int64_t>(std::min<int64_t>(run.end(), b->width) - col0,
                                           grid_cols);
      if (x0 < x1) std::memset(row + x0, 1, static_cast<size_t>(x1 - x0));
    }
  }
  check_abort();

  // Distance to the nearest black pixel in the same column and in the
  // same row, counting up to t (t + 1 = farther).
  const auto far = static_cast<uint16_t>(std::min<int32_t>(t + 1, 65535));
  auto step = [far](uint16_t d) { return static_cast<uint16_t>(d >= far ? far : d + 1); };
  WorkArray<uint16_t> down(gr * gc), across(gc);
  // Down the rows, then back up (row by row, for the cache).
  for (size_t k = 0; k < gr; ++k) {
    const uint8_t* g = grid.get() + k * gc;
    uint16_t* d = down.get() + k * gc;
    const uint16_t* above = k ? d - gc : nullptr;
    for (size_t m = 0; m < gc; ++m) d[m] = g[m] ? 0 : (above ? step(above[m]) : far);
  }
  for (size_t k = gr - 1; k-- > 0;) {
    uint16_t* d = down.get() + k * gc;
    const uint16_t* below = d + gc;
    for (size_t m = 0; m < gc; ++m) d[m] = std::min(d[m], step(below[m]));
  }
  // The score map (cells wide enough for t + 1 up to 32768): t + 1 - d
  // for the nearer of the two distances, 0 beyond t. The distance along
  // the row is worked out one grid row at a time.
  const auto mr = static_cast<size_t>(map_rows), mc = static_cast<size_t>(map_cols);
  WorkArray<uint16_t> map(mr * mc);
  const auto tt = static_cast<size_t>(t);
  for (size_t i = 0; i < mr; ++i) {
    const size_t k = i + tt;
    const uint8_t* g = grid.get() + k * gc;
    uint16_t run = far;
    for (size_t m = 0; m < gc; ++m) across[m] = run = g[m] ? 0 : step(run);
    run = far;
    for (size_t m = gc; m-- > 0;) across[m] = std::min(across[m], run = g[m] ? 0 : step(run));
    for (size_t j = 0; j < mc; ++j) {
      const uint16_t d = std::min(across[j + tt], down[k * gc + j + tt]);
      map[i * mc + j] = d > t ? 0 : static_cast<uint16_t>(t + 1 - d);
    }
  }
  check_abort();

  auto score = [&](int64_t dx, int64_t dy) {
    int64_t sum = 0;
    for (size_t i = 0; i < piece_count; ++i) {
      const Piece& p = pieces[i];
      const uint16_t* row = map.get() + static_cast<size_t>(p.row + reach + dy) * mc;
      for (int64_t c = p.x0 + reach + dx; c < p.x1 + reach + dx; ++c) sum += row[c];
    }
    return sum;
  };

  // The walk: x first, then y, then x again, a step only when it scores
  // strictly higher.
  int64_t best = score(0, 0), best_dx = 0, best_dy = 0;
  // Walks from start in direction dir (along x or y) while the score
  // rises; false when the first step does not improve.
  auto walk = [&](bool along_x, int64_t start, int64_t dir) {
    bool moved = false;
    for (int64_t v = start; v >= -r && v <= r; v += dir) {
      const int64_t s = along_x ? score(v, best_dy) : score(best_dx, v);
      if (s <= best) break;
      best = s;
      (along_x ? best_dx : best_dy) = v;
      moved = true;
    }
    return moved;
  };
  if (r > 0) {
    if (!walk(true, 1, 1)) walk(true, -1, -1);
    if (!walk(false, -1, -1)) walk(false, 1, 1);
    const int64_t from = best_dx;
    if (!walk(true, from - 1, -1)) walk(true, from + 1, 1);
  }

  const int64_t total = obj.pixels < 65535 ? obj.pixels : box_pixels;
  int64_t percent = 0;
  if (total > 0) percent = best * 100 / (total * (int64_t{t} + 1));
  out.x = saturate16(int64_t{x} + best_dx);
  out.y = saturate16(int64_t{y} + best_dy);
  out.score = static_cast<int16_t>(std::clamp<int64_t>(percent, 0, 100));
  return 0;
}

// ---- Proximity -------------------------------------------------------------

namespace {

// A record seen along one axis: lines first .. last are the rows (or, for
// up and down, the columns) it covers; near and far its extent across.
struct AxisBox {
  int32_t first, last, near, far;
};

struct Neighbours {
  int32_t low_limit = -32768, high_limit = 32767;
  int32_t low = -1, high = -1;  // candidate indexes
};

// Offers candidate a (index ai) to query b.
void offer(const AxisBox& a, int32_t ai, const AxisBox& b, Neighbours& n) {
  if (a.far < n.low_limit || a.near > n.high_limit) return;
  if (n.low_limit < a.far && a.far < b.near) {
    n.low = ai;
    n.low_limit = a.far;
  }
  if (n.low_limit < a.near && a.near < b.near) {
    n.low = ai;
    n.low_limit = a.near;
  }
  if (b.far < a.near && a.near < n.high_limit) {
    n.high = ai;
    n.high_limit = a.near;
  }
  if (b.far < a.far && a.far < n.high_limit) {
    n.high = ai;
    n.high_limit = a.far;
  }
}

// The sweep down the lines: every candidate is offered once to every
// query whose lines it shares, in the order the sweep meets them.
void sweep(const AxisBox* cand, int32_t cc, const AxisBox* query, int32_t qc, Neighbours* work) {
  WorkArray<int32_t> c_order(static_cast<size_t>(cc)), q_order(static_cast<size_t>(qc));
  std::iota(c_order.get(), c_order.get() + cc, 0);
  std::iota(q_order.get(), q_order.get() + qc, 0);
  std::stable_sort(c_order.get(), c_order.get() + cc,
                   [cand](int32_t p, int32_t q) { return cand[p].first < cand[q].first; });
  std::stable_sort(q_order.get(), q_order.get() + qc,
                   [query](int32_t p, int32_t q) { return query[p].first < query[q].first; });
  // Active lists: entries whose lines have begun; pruned when their last
  // line lies above the line of the sweep.
  WorkArray<int32_t> c_active(static_cast<size_t>(cc)), q_active(static_cast<size_t>(qc));
  int32_t c_n = 0, q_n = 0, ci = 0, qi = 0;
  auto prune = [](int32_t* active, int32_t& n, const AxisBox* boxes, int32_t line) {
    int32_t kept = 0;
    for (int32_t i = 0; i < n; ++i)
      if (boxes[active[i]].last >= line) active[kept++] = active[i];
    n = kept;
  };
  while (ci < cc || qi < qc) {
    check_abort();
    // A query that begins on the same line as a candidate goes first; the
    // candidate then finds it among the active queries.
    const bool take_query =
        qi < qc && (ci >= cc || query[q_order[static_cast<size_t>(qi)]].first <=
                                    cand[c_order[static_cast<size_t>(ci)]].first);
    if (take_query) {
      const int32_t q = q_order[static_cast<size_t>(qi++)];
      const int32_t line = query[q].first;
      prune(c_active.get(), c_n, cand, line);
      for (int32_t i = 0; i < c_n; ++i) {
        const int32_t c = c_active[static_cast<size_t>(i)];
        offer(cand[c], c, query[q], work[q]);
      }
      q_active[static_cast<size_t>(q_n++)] = q;
    } else {
      const int32_t c = c_order[static_cast<size_t>(ci++)];
      const int32_t line = cand[c].first;
      prune(q_active.get(), q_n, query, line);
      for (int32_t i = 0; i < q_n; ++i) {
        const int32_t q = q_active[static_cast<size_t>(i)];
        offer(cand[c], c, query[q], work[q]);
      }
      c_active[static_cast<size_t>(c_n++)] = c;
    }
  }
}

}  // namespace

void object_proximity(BlackObject* candidates, int32_t candidate_count, BlackObject* queries,
                      int32_t query_count, ProximityResult* results, int32_t flags) {
  if (!results || query_count <= 0 || !queries) return;
  if (!candidates || candidate_count < 0) candidate_count = 0;
  const int32_t base = (flags & kProxFromOne) ? 1 : 0;
  // Numbers are read before they are written: the two lists may be one.
  WorkArray<AxisBox> cand(static_cast<size_t>(candidate_count)), query(static_cast<size_t>(query_count));
  WorkArray<Neighbours> work(static_cast<size_t>(query_count));
  for (int32_t i = 0; i < query_count; ++i) results[i] = ProximityResult{};

  auto run_axis = [&](bool across_rows) {
    for (int32_t i = 0; i < candidate_count; ++i) {
      const BlackObject& o = candidates[i];
      cand[static_cast<size_t>(i)] = across_rows ? AxisBox{o.top, o.bottom, o.left, o.right}
                                                 : AxisBox{o.left, o.right, o.top, o.bottom};
    }
    for (int32_t i = 0; i < query_count; ++i) {
      const BlackObject& o = queries[i];
      query[static_cast<size_t>(i)] = across_rows ? AxisBox{o.top, o.bottom, o.left, o.right}
                                                  : AxisBox{o.left, o.right, o.top, o.bottom};
      work[static_cast<size_t>(i)] = Neighbours{};
    }
    sweep(cand.get(), candidate_count, query.get(), query_count, work.get());
  };
  auto number_of = [base](int32_t index) { return index < 0 ? kProxNone : index + base; };

  if (flags & kProxSkipLeftRight) {
    for (int32_t i = 0; i < query_count; ++i) results[i].left = results[i].right = kProxNone;
  } else {
    run_axis(true);
    for (int32_t i = 0; i < query_count; ++i) {
      results[i].left = number_of(work[static_cast<size_t>(i)].low);
      results[i].right = number_of(work[static_cast<size_t>(i)].high);
    }
  }
  if (flags & kProxSkipUpDown) {
    for (int32_t i = 0; i < query_count; ++i) results[i].up = results[i].down = kProxNone;
  } else {
    run_axis(false);
    for (int32_t i = 0; i < query_count; ++i) {
      results[i].up = number_of(work[static_cast<size_t>(i)].low);
      results[i].down = number_of(work[static_cast<size_t>(i)].high);
    }
  }
  for (int32_t i = 0; i < candidate_count; ++i) candidates[i].number = static_cast<int16_t>(i + base);
  for (int32_t i = 0; i < query_count; ++i) queries[i].number = static_cast<int16_t>(i);
  proximity_distances(candidates, candidate_count, queries, query_count, results, flags);
}

void proximity_distances(const BlackObject* candidates, int32_t candidate_count,
                         const BlackObject* queries, int32_t query_count, ProximityResult* results,
                         int32_t flags) {
  const bool gap = flags & kProxGap;
  if (!gap && !(flags & kProxEdge)) return;
  const int32_t base = (flags & kProxFromOne) ? 1 : 0;
  auto neighbour = [&](int32_t number) -> const BlackObject* {
    const int32_t i = number - base;
    return (number == kProxNone || i < 0 || i >= candidate_count) ? nullptr : &candidates[i];
  };
  auto gap_of = [](int32_t v) { return v < 0 ? 0 : v; };
  for (int32_t i = 0; i < query_count; ++i) {
    const BlackObject& q = queries[i];
    ProximityResult& res = results[i];
    if (const BlackObject* n = neighbour(res.left))
      res.left = gap ? gap_of(q.left - n->right) : q.left - n->left;
    if (const BlackObject* n = neighbour(res.right))
      res.right = gap ? gap_of(n->left - q.right) : n->right - q.right;
    if (const BlackObject* n = neighbour(res.up))
      res.up = gap ? gap_of(q.top - n->bottom) : q.top - n->top;
    if (const BlackObject* n = neighbour(res.down))
      res.down = gap ? gap_of(n->top - q.bottom) : n->bottom - q.bottom;
  }
}

}  // namespace qz
