// A small TIFF writer for hand-made test files: pages of tag entries in
// either byte order, with data blocks placed after the directories.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qzd_test {

struct Tag {
  uint16_t tag;
  uint16_t type;  // 1 BYTE, 2 ASCII, 3 SHORT, 4 LONG, 5 RATIONAL
  std::vector<uint32_t> values;  // RATIONAL: numerator, denominator pairs
  // Values that name data blocks: value i becomes the file offset of block
  // blocks[i] (when that is 0 or more).
  std::vector<int> blocks;
};

struct TiffPage {
  std::vector<Tag> tags;  // written in the order given
};

class TiffWriter {
 public:
  explicit TiffWriter(bool big = false) : big_(big) {}
  // Adds a data block (strip or tile bytes) and gives its number.
  int block(std::vector<uint8_t> bytes) {
    blocks_.push_back(std::move(bytes));
    return static_cast<int>(blocks_.size()) - 1;
  }
  void page(TiffPage p) { pages_.push_back(std::move(p)); }
  // Makes the last page's next-directory offset point at page `to`.
  void loop_to(int to) { loop_ = to; }

  std::vector<uint8_t> bytes() {
    // Layout: header, blocks, then each directory with its out-of-line values.
    std::vector<uint8_t> out(8, 0);
    out[0] = out[1] = big_ ? 'M' : 'I';
    put16(out, 2, 42);
    std::vector<uint32_t> block_at;
    for (auto& b : blocks_) {
      block_at.push_back(static_cast<uint32_t>(out.size()));
      out.insert(out.end(), b.begin(), b.end());
      if (out.size() % 2) out.push_back(0);
    }
    std::vector<uint32_t> dir_at;
    std::vector<size_t> next_field;
    for (auto& p : pages_) {
      // Out-of-line values first.
      std::vector<std::vector<uint8_t>> inline_raw;
      std::vector<uint32_t> value_at;
      for (auto& t : p.tags) {
        std::vector<uint8_t> raw = encode(t, block_at);
        if (raw.size() > 4) {
          value_at.push_back(static_cast<uint32_t>(out.size()));
          out.insert(out.end(), raw.begin(), raw.end());
          if (out.size() % 2) out.push_back(0);
        } else {
          value_at.push_back(0);
        }
        inline_raw.push_back(raw);
      }
      dir_at.push_back(static_cast<uint32_t>(out.size()));
      size_t at = out.size();
      out.resize(at + 2 + 12 * p.tags.size() + 4, 0);
      put16(out, at, static_cast<uint32_t>(p.tags.size()));
      for (size_t i = 0; i < p.tags.size(); ++i) {
        size_t e = at + 2 + 12 * i;
        const Tag& t = p.tags[i];
        put16(out, e, t.tag);
        put16(out, e + 2, t.type);
        uint32_t count = t.type == 5 ? static_cast<uint32_t>(t.values.size() / 2) : static_cast<uint32_t>(t.values.size());
        if (t.type == 2) count = static_cast<uint32_t>(t.values.size());
        put32(out, e + 4, count);
        if (inline_raw[i].size() > 4) {
          put32(out, e + 8, value_at[i]);
        } else {
          for (size_t k = 0; k < inline_raw[i].size(); ++k) out[e + 8 + k] = inline_raw[i][k];
        }
      }
      next_field.push_back(at + 2 + 12 * p.tags.size());
    }
    if (!dir_at.empty()) put32(out, 4, dir_at[0]);
    for (size_t i = 0; i + 1 < dir_at.size(); ++i) put32(out, next_field[i], dir_at[i + 1]);
    if (loop_ >= 0 && !dir_at.empty()) put32(out, next_field.back(), dir_at[static_cast<size_t>(loop_)]);
    return out;
  }

  std::string write(const std::string& path) {
    std::vector<uint8_t> b = bytes();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f) {
      std::fwrite(b.data(), 1, b.size(), f);
      std::fclose(f);
    }
    return path;
  }

 private:
  void put16(std::vector<uint8_t>& o, size_t at, uint32_t v) {
    if (big_) {
      o[at] = uint8_t(v >> 8);
      o[at + 1] = uint8_t(v);
    } else {
      o[at] = uint8_t(v);
      o[at + 1] = uint8_t(v >> 8);
    }
  }
  void put32(std::vector<uint8_t>& o, size_t at, uint32_t v) {
    if (big_) {
      put16(o, at, v >> 16);
      put16(o, at + 2, v & 0xFFFF);
    } else {
      put16(o, at, v & 0xFFFF);
      put16(o, at + 2, v >> 16);
    }
  }
  std::vector<uint8_t> encode(const Tag& t, const std::vector<uint32_t>& block_at) {
    std::vector<uint8_t> raw;
    for (size_t i = 0; i < t.values.size(); ++i) {
      uint32_t v = t.values[i];
      if (i < t.blocks.size() && t.blocks[i] >= 0) v = block_at[static_cast<size_t>(t.blocks[i])];
      size_t at = raw.size();
      switch (t.type) {
        case 1: case 2: raw.push_back(uint8_t(v)); break;
        case 3: raw.resize(at + 2); put16(raw, at, v); break;
        default: raw.resize(at + 4); put32(raw, at, v); break;
      }
    }
    return raw;
  }

  bool big_;
  std::vector<std::vector<uint8_t>> blocks_;
  std::vector<TiffPage> pages_;
  int loop_ = -1;
};

}  // namespace qzd_test
