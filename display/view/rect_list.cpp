/*
 * Edits and searches the rectangle list of one image and copies two text parameters out of the
 * image's memory blocks. The list functions reach the list through view_extras inside with_image,
 * and an add is the one operation that asks for missing extras to be created. Adding relies on
 * ascending keys and refuses a list without them, while deleting and finding compare both key
 * words and so work in whatever order the entries stand. Enumeration copies its matches under
 * with_image and runs the visitor afterwards.
 */
#include "display/view/rect_list.h"

#include <algorithm>
#include <new>
#include <vector>

namespace qzd {
namespace {

bool key_less(const RectEntry& a, int32_t level, int32_t item) {
  return a.words[0] < level || (a.words[0] == level && a.words[1] < item);
}

// The order is strict, so two entries with the same key also fail. add_rectangle appends without
// looking at keys and can leave a list that fails here.
bool in_order(const std::vector<RectEntry>& list) {
  for (size_t i = 1; i < list.size(); ++i)
    if (!key_less(list[i - 1], list[i].words[0], list[i].words[1])) return false;
  return true;
}

// The span is half open: from 10 with extent 5 holds 10 to 14, and an extent of zero or less holds
// nothing. The 64-bit sum cannot overflow near INT32_MAX.
bool in_span(int32_t v, int32_t from, int32_t extent) {
  return int64_t(v) >= from && int64_t(v) < int64_t(from) + extent;
}

}  // namespace

int add_keyed_rectangle(Handle h, int32_t level, int32_t* item, const int32_t* words) {
  if (!item) return kNullPointer;
  if (level < 0) return kBadRectLevel;
  if (*item < -1) return kBadRectItem;
  return with_image(h, [&](Context&, ImageRecord&) {
    ViewExtras* x = view_extras(h, false);
    std::vector<RectEntry> empty;
    std::vector<RectEntry>& list = x ? x->rects : empty;
    if (!in_order(list)) return int(kRectListOrder);
    int32_t key = *item;
    if (key == -1) {
      // The new item goes past the largest one and does not refill gaps: items 0 and 3 give 4.
      // After INT32_MAX there is no next item, so the add is refused.
      key = 0;
      for (const RectEntry& e : list)
        if (e.words[0] == level && e.words[1] >= key) {
          if (e.words[1] == INT32_MAX) return int(kBadRectItem);
          key = e.words[1] + 1;
        }
    }
    // Stops at the equal key or at the place to insert: for (1, 2) in a list of (1, 0) and (1, 4)
    // it stops at (1, 4), index 1.
    auto at = std::find_if(list.begin(), list.end(), [&](const RectEntry& e) { return !key_less(e, level, key); });
    if (at != list.end() && at->words[0] == level && at->words[1] == key) return int(kRectExists);
    RectEntry fresh;
    if (words) std::copy(words, words + kRectWords, fresh.words);
    else fresh.words[15] = 5500;
    fresh.words[0] = level;
    fresh.words[1] = key;
    try {
      // The place is carried as an index because, without extras, `at` points into the local empty
      // list and not into the one created below.
      size_t index = size_t(at - list.begin());
      ViewExtras* target = x ? x : view_extras(h, true);
      target->rects.insert(target->rects.begin() + std::ptrdiff_t(index), fresh);
    } catch (const std::bad_alloc&) {
      return int(kNoMemory);
    }
    *item = key;
    return int(kOk);
  });
}

int delete_keyed_rectangle(Handle h, int32_t level, int32_t item) {
  if (level < 0) return kBadRectLevel;
  if (item < 0) return kBadRectItem;
  return with_image(h, [&](Context&, ImageRecord&) {
    ViewExtras* x = view_extras(h, false);
    if (!x || x->rects.empty()) return int(kNoRectList);
    auto it = std::find_if(x->rects.begin(), x->rects.end(),
                           [&](const RectEntry& e) { return e.words[0] == level && e.words[1] == item; });
    if (it == x->rects.end()) return int(kRectNotFound);
    x->rects.erase(it);
    return int(kOk);
  });
}

int find_keyed_rectangle(Handle h, int32_t level, int32_t item, int32_t words[kRectWords]) {
  if (!words) return kNullPointer;
  return with_image(h, [&](Context&, ImageRecord&) {
    ViewExtras* x = view_extras(h, false);
    if (!x || x->rects.empty()) return int(kNoRectList);
    for (const RectEntry& e : x->rects)
      if (e.words[0] == level && e.words[1] == item) {
        std::copy(e.words, e.words + kRectWords, words);
        return int(kOk);
      }
    return int(kRectNotFound);
  });
}

int enumerate_rectangles(Handle h, int order, int32_t level, int32_t x, int32_t width, int32_t y, int32_t height,
                         const RectVisitor& visit) {
  if (order != kEnumFirstToLast && order != kEnumLastToFirst) return kBadParameterValue;
  if ((x == -1) != (y == -1)) return kBadParameterValue;
  std::vector<RectEntry> matches;
  int code = with_image(h, [&](Context&, ImageRecord&) {
    ViewExtras* extras = view_extras(h, false);
    if (!extras) return int(kOk);
    try {
      for (const RectEntry& e : extras->rects) {
        if (level != kEveryLevel && e.words[0] != level) continue;
        // An entry is tested by its corner, words 2 and 3; its extent plays no part, so one that
        // merely reaches into the span is left out.
        if (x != -1 && (!in_span(e.words[2], x, width) || !in_span(e.words[3], y, height))) continue;
        matches.push_back(e);
      }
    } catch (const std::bad_alloc&) {
      return int(kNoMemory);
    }
    return int(kOk);
  });
  if (code) return code;
  if (order == kEnumLastToFirst) std::reverse(matches.begin(), matches.end());
  // The image is not locked while the visitor runs: it may change the list.
  for (const RectEntry& e : matches)
    if (int c = visit(e.words)) return c;
  return kOk;
}

int read_text_parameter(Handle h, int number, char* buffer, uint32_t size, uint32_t* length) {
  if (number == 0) return kUnimplemented;
  if (number != kParFileName && number != kParSecondText) return kBadParameterNumber;
  if (!buffer || !length || size == 0) return kNullPointer;
  return with_image(h, [&](Context& cx, ImageRecord& r) -> int {
    bool name = number == kParFileName;
    if (!(name ? r.name_present : r.second_present)) return name ? kNoFileName : kNoTitle;
    Handle block = name ? r.name : r.second_text;
    uint32_t n = name ? r.name_length : r.second_length;
    void* p = nullptr;
    if (int code = mem_lock(cx, block, &p)) return code;
    // Size is at least 1 here, so size - 1 cannot wrap. A text of 10 bytes with size 4 gives 3
    // bytes and a zero, and the length 10 tells the caller that it was cut.
    uint32_t copy = std::min(n, size - 1);
    copy_bytes(buffer, p, copy);
    buffer[copy] = '\0';
    *length = n;
    return mem_unlock(cx, block);
  });
}

}  // namespace qzd
