// A small writer of hand-made baseline JPEG streams for tests: segments
// by field, simple Huffman tables whose codes are their symbol indexes,
// and coded bits with 0xFF stuffing.
#pragma once

#include <cstdint>
#include <vector>

namespace qzd_test {

struct JpegComp {
  int id;
  int hv;  // sampling factors, h << 4 | v
  int tq;
};

class JpegWriter {
 public:
  std::vector<uint8_t> out;

  void marker(uint8_t m) {
    out.push_back(0xFF);
    out.push_back(m);
  }
  void segment(uint8_t m, const std::vector<uint8_t>& body) {
    marker(m);
    size_t n = body.size() + 2;
    out.push_back(static_cast<uint8_t>(n >> 8));
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), body.begin(), body.end());
  }
  void soi() { marker(0xD8); }
  void eoi() {
    flush();
    marker(0xD9);
  }
  // Table `num`, every value `value`.
  void dqt(int num, int value = 1) {
    std::vector<uint8_t> b = {static_cast<uint8_t>(num)};
    b.insert(b.end(), 64, static_cast<uint8_t>(value));
    segment(0xDB, b);
  }
  void sof(int width, int height, const std::vector<JpegComp>& comps, uint8_t type = 0xC0, int precision = 8) {
    std::vector<uint8_t> b = {static_cast<uint8_t>(precision), static_cast<uint8_t>(height >> 8),
                              static_cast<uint8_t>(height), static_cast<uint8_t>(width >> 8),
                              static_cast<uint8_t>(width), static_cast<uint8_t>(comps.size())};
    for (const JpegComp& c : comps) {
      b.push_back(static_cast<uint8_t>(c.id));
      b.push_back(static_cast<uint8_t>(c.hv));
      b.push_back(static_cast<uint8_t>(c.tq));
    }
    segment(type, b);
  }
  // A table of `symbols` whose codes all have `length` bits: symbol i has
  // code i.
  void dht(int cls, int num, const std::vector<uint8_t>& symbols, int length) {
    std::vector<uint8_t> b = {static_cast<uint8_t>(cls << 4 | num)};
    for (int l = 1; l <= 16; ++l) b.push_back(l == length ? static_cast<uint8_t>(symbols.size()) : 0);
    b.insert(b.end(), symbols.begin(), symbols.end());
    segment(0xC4, b);
  }
  // The tables of `standard_tables`: DC symbols 0..11 and 16 in 4-bit
  // codes, AC symbols below in 8-bit codes.
  static const std::vector<uint8_t>& dc_symbols() {
    static const std::vector<uint8_t> s = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 16};
    return s;
  }
  static const std::vector<uint8_t>& ac_symbols() {
    static const std::vector<uint8_t> s = {0x00, 0xF0, 0x01, 0x02, 0x11, 0xE1, 0xF1, 0x08};
    return s;
  }
  void standard_tables() {
    dht(0, 0, dc_symbols(), 4);
    dht(1, 0, ac_symbols(), 8);
  }
  void dri(int interval) { segment(0xDD, {static_cast<uint8_t>(interval >> 8), static_cast<uint8_t>(interval)}); }
  void sos(const std::vector<int>& ids) {
    std::vector<uint8_t> b = {static_cast<uint8_t>(ids.size())};
    for (int id : ids) {
      b.push_back(static_cast<uint8_t>(id));
      b.push_back(0x00);
    }
    b.push_back(0);
    b.push_back(63);
    b.push_back(0);
    segment(0xDA, b);
  }

  // Coded bits, most significant first.
  void bits(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
      acc_ = static_cast<uint8_t>(acc_ << 1 | ((value >> i) & 1));
      if (++nbits_ == 8) emit();
    }
  }
  // The DC symbol for size category `size` and its value bits.
  void dc(int value) {
    int size = 0;
    for (int v = value < 0 ? -value : value; v; v >>= 1) ++size;
    bits(static_cast<uint32_t>(index_of(dc_symbols(), static_cast<uint8_t>(size))), 4);
    if (size) bits(static_cast<uint32_t>(value < 0 ? value + (1 << size) - 1 : value), size);
  }
  // An AC symbol (run << 4 | size) and its value bits.
  void ac(uint8_t rs, int value = 0) {
    bits(static_cast<uint32_t>(index_of(ac_symbols(), rs)), 8);
    int size = rs & 15;
    if (size) bits(static_cast<uint32_t>(value < 0 ? value + (1 << size) - 1 : value), size);
  }
  void eob() { ac(0x00); }
  // Pads the last byte with one bits.
  void flush() {
    while (nbits_ != 0) bits(1, 1);
  }
  void restart(int n) {
    flush();
    marker(static_cast<uint8_t>(0xD0 + (n & 7)));
  }

 private:
  uint8_t acc_ = 0;
  int nbits_ = 0;
  void emit() {
    out.push_back(acc_);
    if (acc_ == 0xFF) out.push_back(0);
    acc_ = 0;
    nbits_ = 0;
  }
  static int index_of(const std::vector<uint8_t>& v, uint8_t s) {
    for (size_t i = 0; i < v.size(); ++i) {
      if (v[i] == s) return static_cast<int>(i);
    }
    return -1;
  }
};

}  // namespace qzd_test
