// Bit-level reading and writing of coded data, most significant bit first.
//
// CodeBuffer gathers codes in a 64-bit window and stores whole 32-bit words
// into a byte buffer; BitReader keeps up to 63 bits of lookahead and never
// reads outside its input: past the end it supplies 0 bits and counts them,
// so a decoder can tell that it ran off its data.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace qz::fax {

// Bit-reversal of every byte (least significant bit first data).
const uint8_t* reversed_bytes_table();
void reverse_bytes(uint8_t* data, size_t count);

inline uint64_t load_be64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}

inline void store_be32(uint8_t* p, uint32_t v) {
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}

// Reverses the bits inside each byte of a 64-bit word.
inline uint64_t reverse_bits_in_bytes(uint64_t x) {
  x = ((x >> 1) & 0x5555555555555555ull) | ((x & 0x5555555555555555ull) << 1);
  x = ((x >> 2) & 0x3333333333333333ull) | ((x & 0x3333333333333333ull) << 2);
  x = ((x >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((x & 0x0F0F0F0F0F0F0F0Full) << 4);
  return x;
}

// Output of an encoder: whole bytes in `data`, the last partial bits in the
// window. Capacity is reserved per row by the caller (reserve()).
class CodeBuffer {
 public:
  // Makes room for `more` bytes beyond the bytes held.
  void reserve(size_t more) {
    if (store_.size() - size_ < more + 8) store_.resize(size_ + more + 8 + store_.size() / 2);
  }
  void put(uint32_t bits, int length) {
    window_ |= uint64_t(bits) << (64 - filled_ - length);
    filled_ += length;
    if (filled_ >= 32) {
      store_be32(store_.data() + size_, uint32_t(window_ >> 32));
      size_ += 4;
      window_ <<= 32;
      filled_ -= 32;
    }
  }
  void put_zeros(uint64_t count) {
    while (count > 24) {
      put(0, 24);
      count -= 24;
    }
    put(0, int(count));
  }
  // Moves the bit position up to the next byte boundary (0 fill bits).
  void align() {
    int pad = (8 - (filled_ & 7)) & 7;
    if (pad) put(0, pad);
  }
  // Bits written since the buffer was made (flushed bytes included).
  uint64_t bit_count() const { return (flushed_ + size_) * 8 + uint64_t(filled_); }
  // Stores the pending bits as whole bytes (0 fill); the window is empty after.
  void finish_bytes() {
    while (filled_ > 0) {
      store_[size_++] = uint8_t(window_ >> 56);
      window_ <<= 8;
      filled_ -= 8;
    }
    filled_ = 0;
    window_ = 0;
  }
  uint8_t* data() { return store_.data(); }
  size_t size() const { return size_; }
  // Whole bytes produced so far, written out or held.
  uint64_t total() const { return flushed_ + size_; }
  // Drops the whole bytes held (after the owner wrote them out).
  void drop_bytes() {
    flushed_ += size_;
    size_ = 0;
  }
  void reset() {
    size_ = 0;
    flushed_ = 0;
    window_ = 0;
    filled_ = 0;
  }

 private:
  std::vector<uint8_t> store_;
  size_t size_ = 0;
  uint64_t flushed_ = 0;
  uint64_t window_ = 0;
  int filled_ = 0;
};

// Streamed input: a `more` function fills a chunk buffer piece by piece.
struct ByteStream {
  // Fills dst with up to cap bytes; returns the count (0 at the end) or -1.
  using MoreFn = int64_t (*)(void* context, uint8_t* dst, size_t cap);
  ByteStream(MoreFn fn, void* ctx, size_t chunk_size, bool lsb_first)
      : more(fn), context(ctx), chunk(chunk_size), lsb(lsb_first) {}
  MoreFn more;
  void* context;
  std::vector<uint8_t> chunk;
  bool lsb;  // chunks are bit-reversed as they arrive
  bool done = false;
  bool failed = false;
};

// Input of a decoder: memory input holds the whole data at once; streamed
// input refills from a ByteStream. The reader itself is a few words that a
// decoder can copy into locals for its inner loops and store back.
class BitReader {
 public:
  void init_memory(const uint8_t* data, size_t size, bool lsb_first) {
    *this = BitReader{};
    p_ = data;
    end_ = data + size;
    lsb_ = lsb_first;
  }
  void init_stream(ByteStream* stream) {
    *this = BitReader{};
    stream_ = stream;
  }

  // Ensures at least 56 bits in the window (0 bits past the end of data).
  [[gnu::always_inline]] void fill() {
    if (bits_ >= 56) return;
    if (end_ - p_ >= 8) {
      uint64_t w = load_be64(p_);
      if (lsb_) w = reverse_bits_in_bytes(w);
      window_ |= w >> bits_;
      p_ += (63 - bits_) >> 3;
      bits_ |= 56;
      return;
    }
    fill_slow();
  }
  uint32_t peek(int n) const { return uint32_t(window_ >> (64 - n)); }
  uint64_t window() const { return window_; }
  int available() const { return int(bits_); }
  void consume(int n) {
    window_ <<= n;
    bits_ -= n;
  }
  // True once a 0 bit from beyond the end of the data has been consumed.
  bool overran() const { return pad_bits_ > uint64_t(bits_); }
  bool read_failed() const { return stream_ && stream_->failed; }
  // Moves to the next byte boundary of the data.
  void align() { consume(int(bits_ & 7)); }
  // The reading position as plain words, for a decoder loop that keeps it
  // in registers and reads whole words while at least 8 bytes remain.
  struct Words {
    const uint8_t* p;
    const uint8_t* end;
    uint64_t window;
    int64_t bits;
    bool lsb;
  };
  Words words() const { return Words{p_, end_, window_, bits_, lsb_}; }
  // Takes back a position got from words() and moved on without reading
  // past the data.
  void set_words(const Words& w) {
    p_ = w.p;
    window_ = w.window;
    bits_ = w.bits;
  }
  // Next byte at a byte boundary.
  uint8_t byte() {
    fill();
    uint8_t b = uint8_t(window_ >> 56);
    consume(8);
    return b;
  }

 private:
  [[gnu::noinline]] void fill_slow() {
    const uint8_t* rev = lsb_ ? reversed_bytes_table() : nullptr;
    while (bits_ <= 56) {
      if (p_ == end_ && stream_ && !stream_->done) next_chunk();
      uint8_t b = 0;
      if (p_ < end_) {
        b = *p_++;
        if (rev) b = rev[b];
      } else {
        pad_bits_ += 8;
      }
      window_ |= uint64_t(b) << (56 - bits_);
      bits_ += 8;
    }
  }
  void next_chunk() {
    int64_t got = stream_->more(stream_->context, stream_->chunk.data(), stream_->chunk.size());
    p_ = end_ = stream_->chunk.data();
    if (got <= 0) {
      stream_->done = true;
      stream_->failed = got < 0;
      return;
    }
    if (stream_->lsb) reverse_bytes(stream_->chunk.data(), size_t(got));
    end_ = p_ + got;
  }

  const uint8_t* p_ = nullptr;
  const uint8_t* end_ = nullptr;
  uint64_t window_ = 0;
  int64_t bits_ = 0;  // 64-bit: no store through a row buffer can alias it
  uint64_t pad_bits_ = 0;
  bool lsb_ = false;
  ByteStream* stream_ = nullptr;
};

}  // namespace qz::fax
