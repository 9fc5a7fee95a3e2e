#include "app/doc/page_stepper.h"

#include <climits>
#include <cstring>

namespace qz::app {

namespace {

// The words in the order they are tried at each "Q"; the first that
// matches is taken (so "QZ_SKIPFROM=" is never read as "QZ_SKIP=").
enum Word { kFrom, kTo, kPage, kSkipFrom, kSkipTo, kSkip, kWords };
constexpr const char* kWordText[kWords] = {"QZ_PAGEFROM=", "QZ_PAGETO=", "QZPAGE=",
                                           "QZ_SKIPFROM=", "QZ_SKIPTO=", "QZ_SKIP="};

// The decimal digits at `s`, held at INT_MAX; 0 without digits.
int decimal(const char* s) {
  long long v = 0;
  for (; *s >= '0' && *s <= '9'; ++s) {
    v = v * 10 + (*s - '0');
    if (v > INT_MAX) return INT_MAX;
  }
  return static_cast<int>(v);
}

}  // namespace

int next_page(const char* options, int p) {
  const size_t n = options ? std::strlen(options) : 0;
  if (n <= 7) return p + 1;
  int first = 0, last = 0, skip_from = 0, skip_to = 0;
  bool found = false;
  size_t i = 0;
  while (i < n - 7) {
    const char* q = std::strchr(options + i, 'Q');
    if (!q) break;
    i = static_cast<size_t>(q - options);
    if (i >= n - 7) break;
    size_t step = 1;
    for (int w = 0; w < kWords; ++w) {
      const size_t len = std::strlen(kWordText[w]);
      if (std::strncmp(q, kWordText[w], len) != 0) continue;
      const int v = decimal(q + len);
      switch (w) {
        case kFrom: first = v; break;
        case kTo: last = v; break;
        case kPage: first = last = v; break;
        case kSkipFrom: skip_from = v; break;
        case kSkipTo: skip_to = v; break;
        case kSkip: skip_from = skip_to = v; break;
        default: break;
      }
      found = true;
      step = len;
      break;
    }
    i += step;
  }
  if (!found) return p + 1;
  p = p < first ? first : p + 1;
  if (skip_to != 0 && p >= skip_from && p <= skip_to) p = skip_to + 1;
  if (last != 0 && p > last) return 0;
  return p;
}

}  // namespace qz::app
