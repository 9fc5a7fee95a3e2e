/*
 * Feeds decoders from coded data that may be contiguous or split into segments. refill_input
 * slides the unread bytes to the front of the window and tops it up through read_coded, which maps
 * a coded position to file offsets. CodedData carries the end-of-data state between calls, so the
 * same object must accompany its window throughout. read_whole repeats the refill until a block is
 * complete or the data ends.
 */
#include "display/engine/input_window.h"

#include <cstring>

#include "display/engine/codes.h"

namespace qzd {

int read_coded(Context& cx, void* file, const CodedData& data, int64_t at, uint8_t* to, uint32_t count,
               uint32_t* got) {
  *got = 0;
  if (count == 0) return kOk;
  int code = kOk;
  if (data.segments.empty()) {
    code = file_read_at(cx, file, data.offset + at, to, count, got);
  } else {
    // The segment holding `at`, by summing lengths.
    size_t s = 0;
    // Segments of 100 and 50 bytes with `at` 90 and count 30: the first gives 10 bytes from inside
    // 90, then start becomes 100 and the second gives 20 from inside 0.
    int64_t start = 0;  // coded position of segment s
    while (s < data.segments.size() && at >= start + data.segments[s].length) start += data.segments[s++].length;
    while (s < data.segments.size() && *got < count) {
      const Segment& seg = data.segments[s];
      int64_t inside = at + *got - start;
      uint32_t want = count - *got;
      if (int64_t(seg.length) - inside < want) want = static_cast<uint32_t>(seg.length - inside);
      uint32_t n = 0;
      code = file_read_at(cx, file, seg.offset + inside, to + *got, want, &n);
      if (code == kOk && s == 0 && data.complement_first) {
        for (uint32_t i = 0; i < n; ++i) to[*got + i] = static_cast<uint8_t>(~to[*got + i]);
      }
      *got += n;
      // Going on after a gap would join bytes that are not neighbours in the coded data.
      if (code || n < want) break;  // a short read ends the data
      start += seg.length;
      ++s;
    }
  }
  // Applied on top of complement_first, so with both flags set the first segment's bytes come out
  // as stored.
  if (data.inverted) {
    for (uint32_t i = 0; i < *got; ++i) to[i] = static_cast<uint8_t>(~to[i]);
  }
  return code;
}

int refill_input(Context& cx, void* file, CodedData& data, InputWindow& w, uint64_t bits_wanted) {
  const uint32_t capacity = static_cast<uint32_t>(w.bytes.size());
  // Drop the whole bytes consumed.
  uint32_t used = w.read + w.bit / 8;
  // A decoder may have run past the held bytes; without the clamp the unsigned subtraction below
  // would wrap.
  if (used > w.length) used = w.length;
  if (used) {
    std::memmove(w.bytes.data(), w.bytes.data() + used, w.length - used);
    w.length -= used;
    w.position += used;
  }
  w.read = 0;
  w.bit %= 8;
  if (data.ended) {
    // A window starting exactly at the recorded length still passes and reads as zeros.
    if (data.length >= 0 && w.position > data.length) return kDecompressionError;
    // Past the data the window reads zero.
    std::memset(w.bytes.data() + w.length, 0, capacity - w.length);
    w.length = capacity;
  } else if (uint64_t(w.length) * 8 < bits_wanted) {
    uint32_t room = capacity - w.length;
    uint32_t amount = room;
    if (data.expected >= 0 && data.expected < amount) amount = static_cast<uint32_t>(data.expected);
    if (amount == room && data.segments.empty()) {
      // Keep reads to 4096-byte steps of the file.
      uint32_t over = static_cast<uint32_t>((data.offset + w.position + w.length + room) % 4096);
      // With offset 512 and an empty 8192-byte window, over is 512 and 7680 bytes are read, ending
      // at file offset 8192. The guard keeps amount above 0, which would otherwise be taken for
      // the end of the data.
      if (over < room) amount = room - over;
    }
    uint32_t got = 0;
    int code = read_coded(cx, file, data, w.position + w.length, w.bytes.data() + w.length, amount, &got);
    if (code) return code;
    w.length += got;
    if (data.expected >= 0) data.expected -= got;
    if (got < amount || (amount == 0 && room > 0)) {  // nothing more expected is an end too
      data.ended = true;
      if (data.length < 0) data.length = w.position + w.length;
      std::memset(w.bytes.data() + w.length, 0, capacity - w.length);
    }
  }
  int64_t bits = int64_t(w.length) * 8;
  w.bits = bits < kMaxWindowBits ? bits : kMaxWindowBits;
  return kOk;
}

int read_whole(Context& cx, void* file, CodedData& data, InputWindow& w, uint64_t bytes) {
  // The window counts bytes in 32 bits.
  if (bytes > 0xFFFFFFFFu) return kNoMemory;
  w.bytes.resize(static_cast<size_t>(bytes));
  w.position = 0;
  w.length = w.read = w.bit = 0;
  w.bits = 0;
  // One refill may stop short at a 4096-byte step, hence the loop; nothing is consumed between
  // passes, so the bytes accumulate from position 0.
  while (w.length < bytes && !data.ended) {
    int code = refill_input(cx, file, data, w, bytes * 8);
    if (code) return code;
  }
  return kOk;
}

}  // namespace qzd
