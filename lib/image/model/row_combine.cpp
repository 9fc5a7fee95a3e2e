#include "lib/image/model/row_combine.h"

#include <algorithm>
#include <vector>

#include "lib/image/model/run_bytes.h"

namespace qz {
namespace {

// The combine buffer: the last result's run bytes, sized from the rows,
// followed by spare zero bytes for readers that look past the end.
constexpr size_t kSpare = 8;
std::vector<uint8_t>& combine_buffer() {
  static std::vector<uint8_t> buffer;
  return buffer;
}
size_t result_size = 0;

// A run reader that can hand out a run in pieces.
struct RunSource {
  explicit RunSource(const uint8_t* runs) : reader(runs) { advance(); }
  void advance() {
    uint32_t length = 0;
    ended = !reader.next(length);
    left = ended ? 0 : length;
    colour = reader.colour();
  }
  // Takes n pixels (n <= left) and moves on past runs used up.
  void take(uint32_t n) {
    left -= n;
    while (!ended && left == 0) advance();
  }
  RunReader reader;
  uint32_t left = 0;
  uint8_t colour = kWhite;
  bool ended = false;
};

template <class Op>
const uint8_t* combine(const LineRecord* a, const LineRecord* b, int32_t x, Op op) {
  std::vector<uint8_t>& out = combine_buffer();
  RunWriter writer(out);
  RunSource ra(a->runs);
  RunSource rb(b->runs);
  ra.take(0);
  rb.take(0);
  // b's pixels left of a's first pixel are dropped.
  for (uint64_t skip = x < 0 ? -int64_t{x} : 0; skip > 0 && !rb.ended;) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(skip, rb.left));
    rb.take(n);
    skip -= n;
  }
  // a alone up to x.
  for (uint64_t copy = x > 0 ? x : 0; copy > 0 && !ra.ended;) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(copy, ra.left));
    writer.add(ra.colour, n);
    ra.take(n);
    copy -= n;
  }
  // The overlap.
  while (!ra.ended && !rb.ended) {
    const uint32_t n = std::min(ra.left, rb.left);
    const bool black = op(ra.colour == kBlack, rb.colour == kBlack);
    writer.add(black ? kBlack : kWhite, n);
    ra.take(n);
    rb.take(n);
  }
  // a alone after b's end.
  while (!ra.ended) {
    writer.add(ra.colour, ra.left);
    ra.take(ra.left);
  }
  writer.finish();
  result_size = out.size();
  out.insert(out.end(), kSpare, uint8_t{0});
  return out.data();
}

}  // namespace

const uint8_t* combine_rows_or(const LineRecord* a, const LineRecord* b, int32_t x) {
  return combine(a, b, x, [](bool p, bool q) { return p || q; });
}

const uint8_t* combine_rows_and(const LineRecord* a, const LineRecord* b, int32_t x) {
  return combine(a, b, x, [](bool p, bool q) { return p && q; });
}

const uint8_t* combine_rows_xor(const LineRecord* a, const LineRecord* b, int32_t x) {
  return combine(a, b, x, [](bool p, bool q) { return p != q; });
}

size_t combine_result_size() { return result_size; }

}  // namespace qz
