/*
 * Serves the lines of a bitonal page as lists of the positions where the colour changes.
 * begin_runs checks the image and fills a RunState, which must come first; fetch_run_line then
 * decodes forward in batches, each line against the one before, and points the state at the wanted
 * line. Decoded lines are also stored in cache blocks that belong to the image record, together
 * with the place where decoding can go on. After a restart, lines come from those blocks where
 * possible, and otherwise decoding resumes behind the last one stored. A list has leading zeros,
 * the changes, and closing entries at and just past the width.
 */
#include "display/engine/run_fetch.h"

#include <cstring>

#include "display/engine/codes.h"
#include "display/engine/input_window.h"
#include "display/engine/line_codecs.h"

namespace qzd {
namespace {

// The next n bits (at most 25) at `bit`; bytes past the data read 0.
uint32_t peek(const RunState& s, uint64_t bit, int n) {
  uint64_t i = bit >> 3;
  uint32_t w = 0;
  for (int k = 0; k < 4; ++k) w = (w << 8) | (i + k < s.data.size() ? s.data[i + k] : 0);
  // Up to 7 bits of offset and 25 wanted bits fill the 32-bit window. For 12 bits at bit 13 the
  // window starts at byte 1 and the shift is 32 - 12 - 5 = 15.
  return (w >> (32 - n - (bit & 7))) & ((1u << n) - 1);
}

uint8_t reverse8(uint8_t b) {
  b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
  return static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// Makes a strip current, with its coded bytes in s.data and the position at bit 0. A strip without
// data, or one that starts past the end of the file, leaves s.data empty, and peek then reads
// zeros.
int load_strip(Context& cx, ImageRecord& r, RunState& s, int32_t index) {
  s.strip = index;
  s.bit = 0;
  s.data.clear();
  const TileData& t = s.strips[static_cast<size_t>(index)];
  if (t.offset == 0) return kOk;  // no data: lines read from zeros
  int64_t size = 0;
  int code = file_size(cx, r.file, &size);
  if (code) return code;
  int64_t avail = size - t.offset;
  if (avail <= 0) return kOk;
  // A byte count of 0 or one past the file's end means up to the end: offset 100 and count 80 in a
  // file of 150 bytes give 50. The next line caps a strip at 512 MB.
  uint64_t n = t.byte_count && t.byte_count < uint64_t(avail) ? t.byte_count : uint64_t(avail);
  if (n > (uint64_t{1} << 29)) n = uint64_t{1} << 29;
  // Through the input window, which knows the data's end and polarity.
  CodedData coded;
  coded.offset = t.offset;
  coded.expected = static_cast<int64_t>(n);
  coded.inverted = s.inverted_data;
  InputWindow w{0};
  // The buffer is lent to the window and swapped back afterwards, so its memory is reused from
  // strip to strip without a copy.
  w.bytes.swap(s.data);
  code = read_whole(cx, r.file, coded, w, n);
  w.bytes.resize(w.length);
  s.data.swap(w.bytes);
  // The decoders take the most significant bit first, so data stored the other way round is turned
  // here, once per strip.
  if (s.reverse_bits) {
    for (uint8_t& b : s.data) b = reverse8(b);
  }
  return code;
}

int32_t copy_white(const RunState& s, int32_t* out) {
  std::memcpy(out, s.white.data(), sizeof(int32_t) * static_cast<size_t>(s.white_count));
  return s.white_count;
}

// Skips an end-of-line code at the position, or searches the next one.
bool pass_eol(RunState& s) {
  if (peek(s, s.bit, 12) == 0x001) {
    s.bit += 12;
    return true;
  }
  // Something other than the code stands here, such as fill bits, so the search moves s.bit
  // forward.
  BitSource in{s.data.data(), s.data.size()};
  return skip_past_eol(in, &s.bit);
}

// A byte below 192 stands for itself; a higher one gives a count in its low 6 bits for the byte
// after it, so 0xC5 0x07 writes five bytes of 7. A count of 0 and a run past the line's end are
// errors. Missing input reads as 0 but still counts in `used`, so the caller's position can move
// past the data. With n at 0 the source is not touched and may be null.
int pcx_decode(const uint8_t* src, size_t n, uint8_t* to, size_t wanted, size_t* used) {
  size_t at = 0, got = 0;
  auto next = [&]() -> uint8_t { return at < n ? src[at++] : (++at, 0); };
  while (got < wanted) {
    uint8_t b = next();
    if (b < 192) {
      to[got++] = b;
      continue;
    }
    size_t count = b & 63;
    if (count == 0) return kInvalidSymbol;
    if (count > wanted - got) return kDecompressionError;
    std::memset(to + got, next(), count);
    got += count;
  }
  *used = at;
  return kOk;
}

// Decodes line n into `out` against `ref`; gives its count.
int decode_one(RunState& s, const int32_t* ref, int32_t* out, int32_t n, int32_t* count) {
  BitSource in{s.data.data(), s.data.size()};
  const int32_t w = s.width;
  switch (s.compression) {
    case kCompG3: {
      if (!pass_eol(s)) return kDecompressionError;
      // The page ends with six end-of-line codes in a row. pass_eol took the first, and these 24 +
      // 24 + 12 bits are the other five.
      if (peek(s, s.bit, 24) == 0x001001 && peek(s, s.bit + 24, 24) == 0x001001 && peek(s, s.bit + 48, 12) == 0x001) {
        // Kept as n + 1 because 0 stands for no end found. Line n itself reads white, and so do
        // the lines after it.
        s.end_of_page = n + 1;
        *count = copy_white(s, out);
        return kOk;
      }
      // Decoded into a list of its own, since a repair reads the damaged line while it writes
      // `out`.
      std::vector<int32_t> line(change_list_capacity(w));
      int32_t c = 0;
      bool broken = decode_line_1d(in, line.data(), w, &s.bit, &c);
      // The next end-of-line code begins with zeros, so a set bit among the next 8 means the
      // decoder lost its place. Such a line is patched from the reference and not refused, and the
      // next call looks for the next end-of-line code.
      if (broken || peek(s, s.bit, 8) != 0) {
        *count = repair_line(line.data(), c, ref, s.reference_count, w, out);
      } else {
        std::memcpy(out, line.data(), sizeof(int32_t) * static_cast<size_t>(c));
        *count = c;
      }
      return kOk;
    }
    case kCompG3TwoD: {
      if (!pass_eol(s)) return kDecompressionError;
      // The bit after the end-of-line code tells how the line is coded: 1 for one-dimensional, 0
      // for coded against the reference.
      bool one_d = peek(s, s.bit, 1) == 1;
      s.bit += 1;
      if (one_d) {
        bool rtc = true;
        // Here the page end repeats the end-of-line code with its tag bit, 13 bits of value 3. The
        // first was consumed above, so five remain to be seen.
        for (int k = 0; k < 5 && rtc; ++k) rtc = peek(s, s.bit + 13 * k, 13) == 0x003;
        if (rtc) {
          s.end_of_page = n + 1;
          *count = copy_white(s, out);
          return kOk;
        }
      }
      bool broken = true;
      if (one_d) {
        broken = decode_line_1d(in, out, w, &s.bit, count);
      } else if (!s.last_2d_failed) {
        broken = decode_line_2d(in, out, ref, w, &s.bit, count);
      }
      if (broken) {
        *count = copy_white(s, out);
        s.last_2d_failed = true;
        return kDecompressionError;
      }
      s.last_2d_failed = false;
      return kOk;
    }
    case kCompG4:
      // Two end-of-line codes in a row end a G4 page; a single line is not preceded by one.
      if (peek(s, s.bit, 24) == 0x001001) {
        s.end_of_page = n + 1;
        *count = copy_white(s, out);
        return kOk;
      }
      return decode_line_2d(in, out, ref, w, &s.bit, count) ? kDecompressionError : kOk;
    case kCompRuns: {
      int32_t local = n % (s.rows_per_strip > 0 ? s.rows_per_strip : s.height);
      if (local < 2) {
        if (peek(s, s.bit, 13) != (local == 0 ? 0x003u : 0x002u)) return kDecompressionError;
        s.bit += 13;
        if (local == 0) return decode_line_1d(in, out, w, &s.bit, count) ? kDecompressionError : kOk;
      }
      return decode_line_2d(in, out, ref, w, &s.bit, count) ? kDecompressionError : kOk;
    }
    case kCompMH:
      // Each line starts on a byte boundary, so bit 13 moves to 16.
      s.bit = (s.bit + 7) & ~uint64_t{7};
      return decode_line_1d(in, out, w, &s.bit, count) ? kDecompressionError : kOk;
    case kCompNone:
    case kCompPackBits:
    case kCompPcxRuns: {
      std::vector<uint8_t> packed(static_cast<size_t>(s.bytes_per_line));
      size_t at = static_cast<size_t>((s.bit + 7) >> 3);
      // Past the data the source is null with nothing left; an uncompressed line then keeps the
      // zeros of `packed`.
      const uint8_t* src = at < s.data.size() ? s.data.data() + at : nullptr;
      size_t left = at < s.data.size() ? s.data.size() - at : 0;
      size_t used = packed.size();
      int code = kOk;
      if (s.compression == kCompNone) {
        if (src) std::memcpy(packed.data(), src, left < packed.size() ? left : packed.size());
      } else if (s.compression == kCompPackBits) {
        code = packbits_decode(src, left, packed.data(), packed.size(), &used);
      } else {
        code = pcx_decode(src, left, packed.data(), packed.size(), &used);
      }
      if (code) return code;
      // Uncompressed lines leave `used` at the full line, so the position moves by a whole line
      // even where data ran short.
      s.bit = (uint64_t(at) + used) * 8;
      int32_t c = packed_to_changes(packed.data(), w, out);
      // A converted line carries three sentinels; a decoded one six.
      out[c - 1] = w;
      // run_cache_store takes six closing entries off the count, so a converted line has to be
      // brought to the same form.
      out[c++] = w;
      out[c++] = w + 1;
      out[c++] = w + 1;
      *count = c;
      return kOk;
    }
    default:
      *count = copy_white(s, out);
      return kOk;
  }
}


// A run cache block: a header of eight words (references, resume strip,
// resume bit low and high, lines stored, size, free bytes, index entries
// left), then the index (its entry count, then where each line's changes
// begin, in words from the index start), then the changes.
constexpr int kRunHeaderWords = 8;
enum : int { kRefs = 0, kResumeStrip, kResumeLow, kResumeHigh, kStored, kSize, kFree, kIndexLeft };

bool run_cache_on(const ImageRecord& r) { return get_value(r, kParUseCache) == kCacheOn; }

// The switch is a parameter of the image, so fetches through another RunState of the same image
// see it too.
void run_cache_off(Context& cx, ImageRecord& r) { set_parameter_on(cx, r, kParUseCache, kCacheOff, false); }

// The last in-use entry, in order, whose first line is not above n; -1 none.
int run_entry_for(const ImageRecord& r, int32_t n) {
  int found = -1;
  for (int k = 0; k < kCacheEntries && r.cache[k].held; ++k) {
    if (r.cache[k].line <= n) found = k;
  }
  return found;
}

int last_run_entry(const ImageRecord& r) {
  int k = 0;
  while (k < kCacheEntries && r.cache[k].held) ++k;
  return k - 1;
}

// Copies line n out of entry k's block into the run buffer; false when the
// block does not hold it.
bool run_cache_copy(Context& cx, ImageRecord& r, RunState& s, int k, int32_t n) {
  void* p = nullptr;
  if (mem_lock2(cx, r.own, r.cache[k].handle, &p) != kOk) return false;
  const int32_t* w = static_cast<const int32_t*>(p);
  int32_t line = n - r.cache[k].line;
  bool held = line < w[kStored];
  if (held) {
    const int32_t* index = w + kRunHeaderWords;
    // Two neighbouring index words bound a line's changes, which is why the index has one more
    // position than lines.
    int32_t from = index[1 + line], to = index[2 + line];
    // Into a buffer of its own: the batch's lines stay as they are.
    int32_t* out = s.cached.data();
    int32_t c = 0;
    out[c++] = 0;
    out[c++] = 0;
    // The block holds bare changes; the leading zeros and the six closing entries are put back
    // around them, so the list looks like a decoded one.
    for (int32_t i = from; i < to && c < s.width + kChangeListLead; ++i) out[c++] = index[i];
    for (int32_t v : {s.width, s.width, s.width, s.width, s.width + 1, s.width + 1}) out[c++] = v;
    s.current = out;
    s.current_count = c;
  }
  mem_unlock2(cx, r.own, r.cache[k].handle);
  return held;
}

// Stores the lines of the batch just decoded.
void run_cache_store(Context& cx, ImageRecord& r, RunState& s) {
  // Appends the batch's lines to the newest fitting block and opens a further block when one is
  // full. Caching is optional: a lock that fails just ends the storing, and the fetch goes on with
  // its decoded lines.
  if (!run_cache_on(r) || s.batch_count == 0) return;
  int k = run_entry_for(r, s.batch_first);
  if (k < 0) {
    if (s.batch_first != 0) return;  // the cache starts with line 0
    uint32_t need = 4 * static_cast<uint32_t>(s.line_count[0]) + 4;
    if (add_run_cache_block(cx, r, s, 0, 0, need) != kOk || !run_cache_on(r)) return;
    k = 0;
  }
  for (int32_t b = 0; b < s.batch_count; ++b) {
    int32_t line = s.batch_first + b;
    const int32_t* ch = s.run_buffer.data() + s.line_at[b];
    // Only the real changes are stored. With width 20, the list 0 0 5 9 20 20 20 20 21 21 is kept
    // as 5 9.
    int32_t c = s.line_count[b] - kChangeListLead - 6;
    while (c > 0 && ch[kChangeListLead + c - 1] >= s.width) --c;
    void* p = nullptr;
    if (mem_lock2(cx, r.own, r.cache[k].handle, &p) != kOk) return;
    int32_t* w = static_cast<int32_t*>(p);
    // A block holds consecutive lines without gaps, so a line already stored, or one that would
    // leave a hole, is passed over.
    if (line != r.cache[k].line + w[kStored]) {  // not the next line of the block
      mem_unlock2(cx, r.own, r.cache[k].handle);
      continue;
    }
    uint32_t need = 4 * static_cast<uint32_t>(c) + 4;
    if (static_cast<uint32_t>(w[kFree]) < need || w[kIndexLeft] <= 0) {
      mem_unlock2(cx, r.own, r.cache[k].handle);
      // When the entry table is used up, the image's cache is switched off and not recycled.
      if (k + 1 >= kCacheEntries) {
        run_cache_off(cx, r);
        return;
      }
      if (add_run_cache_block(cx, r, s, k + 1, line, need) != kOk || !run_cache_on(r)) return;
      ++k;
      if (mem_lock2(cx, r.own, r.cache[k].handle, &p) != kOk) return;
      w = static_cast<int32_t*>(p);
    }
    int32_t* index = w + kRunHeaderWords;
    int32_t at = index[1 + w[kStored]];
    std::memcpy(index + at, ch + kChangeListLead, sizeof(int32_t) * static_cast<size_t>(c));
    ++w[kStored];
    index[1 + w[kStored]] = at + c;
    w[kFree] -= static_cast<int32_t>(need);
    --w[kIndexLeft];
    // Overwritten with each line, so these words give the position just behind the last line
    // stored. A restart loads this strip and continues at this bit.
    w[kResumeStrip] = s.resume_strip[b];
    w[kResumeLow] = static_cast<int32_t>(s.resume_bit[b] & 0xFFFFFFFF);
    w[kResumeHigh] = static_cast<int32_t>(s.resume_bit[b] >> 32);
    mem_unlock2(cx, r.own, r.cache[k].handle);
    if (line == s.height - 1) r.run_cache_complete = 1;
  }
}

}  // namespace

int add_run_cache_block(Context& cx, ImageRecord& r, RunState& s, int entry, int32_t first, uint32_t needed) {
  // Earlier entries are counted as full blocks against the budget, and this block gets what is
  // left, up to the block size.
  int64_t size = static_cast<int64_t>(get_value(r, kParCacheBudget)) - int64_t{kRunBlockBytes} * entry;
  if (size > kRunBlockBytes) size = kRunBlockBytes;
  int32_t lines = s.height - first;
  // Allows 12 bytes a line, of which 4 are index, so the index takes about a third. A block of
  // 12000 bytes for a long page has 1000 index entries and 12000 - 32 - 4008 = 7960 bytes free.
  int64_t indexable = size / 12 < lines ? size / 12 : lines;
  int64_t free_bytes = size - kRunHeaderWords * 4 - 4 * (indexable + 2);
  Handle h = 0;
  if (size < 1024 || free_bytes < static_cast<int64_t>(needed) || indexable < 1 ||
      mem_alloc2(cx, r.own, static_cast<uint64_t>(size), &h) != kOk) {
    // Too little room or no memory is not an error: the cache goes off and the answer is kOk.
    // Callers therefore test run_cache_on before they use the new entry.
    run_cache_off(cx, r);
    return kOk;
  }
  void* p = nullptr;
  int code = mem_lock2(cx, r.own, h, &p);
  if (code) {
    mem_free2(cx, r.own, h);
    return code;
  }
  int32_t* w = static_cast<int32_t*>(p);
  std::memset(w, 0, static_cast<size_t>(kRunHeaderWords + 2) * 4);
  w[kRefs] = 1;
  w[kSize] = static_cast<int32_t>(size);
  w[kFree] = static_cast<int32_t>(free_bytes);
  w[kIndexLeft] = static_cast<int32_t>(indexable);
  int32_t* index = w + kRunHeaderWords;
  // With 1000 indexable lines the index fills words 0 to 1001, its count word reads 1001 and the
  // first changes go to word 1002.
  index[0] = static_cast<int32_t>(indexable + 1);
  index[1] = static_cast<int32_t>(indexable + 2);  // the first line's changes follow the index
  mem_unlock2(cx, r.own, h);
  // The entry is filled in last, when the header is complete, so a failed lock leaves no half-made
  // block in the record.
  r.cache[entry] = CacheEntry{first, h, 1};
  r.cache_bytes += static_cast<uint32_t>(size);
  return kOk;
}

// Joins the usable start of a damaged line to the rest of the line above. Both lists are walked
// together as long as their changes agree within 3 pixels, and the reference takes over from
// there. With 10 20 30 40 decoded over a reference of 11 21 50 60, the result is 10 20 50 60.
int32_t repair_line(const int32_t* decoded, int32_t decoded_count, const int32_t* reference, int32_t reference_count,
                    int32_t width, int32_t* out) {
  // The decoded changes as far as they rise and lie below the width.
  std::vector<int32_t> d;
  for (int32_t i = kChangeListLead; i < decoded_count; ++i) {
    if (decoded[i] >= width || (!d.empty() && decoded[i] <= d.back())) break;
    d.push_back(decoded[i]);
  }
  std::vector<int32_t> r;
  for (int32_t i = kChangeListLead; i < reference_count && reference[i] < width; ++i) r.push_back(reference[i]);
  auto near = [](int32_t a, int32_t b) { return a - b <= 3 && b - a <= 3; };
  size_t i = 0, j = 0;
  while (i < d.size() && j < r.size()) {
    if (near(d[i], r[j])) {
      ++i;
      ++j;
    } else if (i + 2 < d.size() && near(d[i + 2], r[j])) {
      i += 2;  // an extra pair in the decoded line
    } else if (j + 2 < r.size() && near(d[i], r[j + 2])) {
      j += 2;  // a pair of the reference line missing
    } else {
      break;
    }
  }
  int32_t n = 0;
  out[n++] = 0;
  out[n++] = 0;
  for (size_t k = 0; k < i; ++k) out[n++] = d[k];
  // Keep the colour parity: the reference continues with its own colour.
  if ((i & 1) != (j & 1) && j < r.size()) ++j;
  for (; j < r.size(); ++j) {
    int32_t v = r[j];
    // Changes must rise strictly, so a reference change at 31 after a kept one at 33 is moved to
    // 34.
    if (n > kChangeListLead && v <= out[n - 1]) v = out[n - 1] + 1;
    if (v >= width) break;
    out[n++] = v;
  }
  for (int32_t v : {width, width, width, width, width + 1, width + 1}) out[n++] = v;
  return n;
}

// Takes what fetching needs out of the image, so the state can be used without holding the lock
// between calls. *s is replaced only after the checks, and a refused call leaves it as it was.
int begin_runs(Handle h, size_t run_buffer_words, RunState* s) {
  if (!s) return kNullPointer;
  Context cx = begin_call();
  ImageLock lock(cx, h);
  if (lock.code()) return lock.code();
  ImageRecord& r = *lock;
  if (get_value(r, kParBits) != 1) return kImageBits;
  int32_t comp = get_value(r, kParCompression);
  switch (comp) {
    case kCompG3: case kCompG3TwoD: case kCompG4: case kCompNone: case kCompRuns: case kCompMH:
    case kCompPackBits: case kCompPcxRuns:
      break;
    default:
      return kCompressionNotSupported;
  }
  std::vector<TileData> tiles;
  int code = page_tiles(cx, r, &tiles);
  if (code) return code;
  bool tiled = is_tiled_type(r.type);
  int32_t width = get_value(r, kParWidth);
  // A line must come from a single strip, so a tiled image qualifies only with one column of tiles
  // as wide as the page.
  if (tiled && (get_value(r, kParTilesAcross) != 1 || get_value(r, kParTileWidth) != width)) return kNotSupported;
  *s = RunState{};
  s->image = h;
  s->width = width;
  s->height = get_value(r, kParHeight);
  s->compression = comp;
  s->bytes_per_line = (width + 7) / 8;
  // An image that is not tiled counts as one strip of the full height.
  s->rows_per_strip = tiled ? get_value(r, kParTileHeight) : s->height;
  s->reverse_bits = get_value(r, kParDirection) == kForward;
  s->strips = std::move(tiles);
  s->run_buffer.assign(run_buffer_words, 0);
  s->white.resize(change_list_capacity(width));
  s->white_count = white_changes(width, s->white.data());
  s->reference.resize(change_list_capacity(width));
  s->cached.resize(change_list_capacity(width));
  return lock.release();
}

int fetch_run_line(RunState& s, int32_t n) {
  // Lines outside the page, or past an end mark already met, are white and not an error. The
  // restart flag makes the next real line look in the cache first.
  if (n < 0 || n >= s.height || (s.end_of_page && n >= s.end_of_page)) {
    s.current = s.white.data();
    s.current_count = s.white_count;
    s.restart = true;
    return kOk;
  }
  Context cx = begin_call();
  ImageLock lock(cx, s.image);
  if (lock.code()) return lock.code();
  ImageRecord& r = *lock;
  // A hit returns with the restart flag still set, so further lines can come from the cache
  // without a strip being loaded.
  if (s.restart && run_cache_on(r)) {
    int k = run_entry_for(r, n);
    if (k >= 0 && run_cache_copy(cx, r, s, k, n)) return lock.release();
  }
  // The line is not cached, so decoding starts afresh. With s.strip at -1 the first line loads its
  // strip and takes a white reference, unless a cached position is found below.
  if (s.restart) {
    s.restart = false;
    s.batch_first = 0;
    s.batch_count = 0;
    s.pending = kOk;
    s.strip = -1;
    s.end_of_page = 0;
    s.last_2d_failed = false;
    int k = run_cache_on(r) ? last_run_entry(r) : -1;
    void* p = nullptr;
    if (k >= 0 && mem_lock2(cx, r.own, r.cache[k].handle, &p) == kOk) {
      // Resume after the last stored line, with it as the reference.
      const int32_t* w = static_cast<const int32_t*>(p);
      int32_t stored = w[kStored];
      int32_t strip = w[kResumeStrip];
      // Both halves pass through unsigned types, or a low word with its top bit set would spread
      // ones into the high half.
      uint64_t bit = static_cast<uint32_t>(w[kResumeLow]) | static_cast<uint64_t>(static_cast<uint32_t>(w[kResumeHigh])) << 32;
      int32_t last = r.cache[k].line + stored - 1;
      mem_unlock2(cx, r.own, r.cache[k].handle);
      if (stored > 0 && run_cache_copy(cx, r, s, k, last)) {
        std::memcpy(s.reference.data(), s.current, sizeof(int32_t) * static_cast<size_t>(s.current_count));
        s.reference_count = s.current_count;
        s.batch_first = last + 1;
        if (static_cast<size_t>(strip) < s.strips.size()) {
          int code = load_strip(cx, r, s, strip);
          if (code) return code;
          // Set after load_strip, which puts the position back to 0. As s.strip now names this
          // strip, the batch loop does not load it again and the restored reference stays.
          s.bit = bit;
        }
      }
    }
  }
  // Decoding only moves forward, so a line before the current batch can come from the cache or not
  // at all.
  if (n < s.batch_first) {
    int k = run_cache_on(r) ? run_entry_for(r, n) : -1;
    if (k >= 0 && run_cache_copy(cx, r, s, k, n)) return lock.release();
    return kInternalError;
  }
  const size_t need = change_list_capacity(s.width);
  while (n >= s.batch_first + s.batch_count) {
    // An error met while filling a batch is held back until the good lines before it have been
    // served.
    if (s.pending) return s.pending;
    int32_t line = s.batch_first + s.batch_count;
    s.batch_first = line;
    s.batch_count = 0;
    size_t pos = 0;
    while (s.batch_count < kRunBatch && line < s.height) {
      // The room for the longest possible line is demanded before decoding, since the length is
      // known only afterwards. A batch is cut short when it runs out, and only a buffer too small
      // for one line is an error.
      if (s.run_buffer.size() - pos < need) {
        if (s.batch_count == 0) return kTooWide;  // refused before anything is written
        break;
      }
      int32_t strip = s.rows_per_strip > 0 ? line / s.rows_per_strip : 0;
      if (strip != s.strip) {
        if (static_cast<size_t>(strip) >= s.strips.size()) {
          s.pending = kCorruptHeader;
          break;
        }
        int code = load_strip(cx, r, s, strip);
        if (code) {
          s.pending = code;
          break;
        }
        // Each strip is coded on its own, so its first line refers to an all-white line.
        std::memcpy(s.reference.data(), s.white.data(), sizeof(int32_t) * static_cast<size_t>(s.white_count));
        s.reference_count = s.white_count;
      }
      int32_t* out = s.run_buffer.data() + pos;
      int32_t count = 0;
      // Past the end of the page nothing is read from the data; the remaining lines are filled in
      // white.
      int code = (s.end_of_page && line >= s.end_of_page) ? (count = copy_white(s, out), kOk)
                                                         : decode_one(s, s.reference.data(), out, line, &count);
      if (code) {
        s.pending = code;
        break;
      }
      s.line_at[s.batch_count] = static_cast<int32_t>(pos);
      s.line_count[s.batch_count] = count;
      s.resume_strip[s.batch_count] = s.strip;
      // Taken after decoding, so it points at the start of the following line.
      s.resume_bit[s.batch_count] = s.bit;
      ++s.batch_count;
      pos += static_cast<size_t>(count);
      // Copied out, because the next batch writes over the run buffer while its first line still
      // needs this one as reference.
      std::memcpy(s.reference.data(), out, sizeof(int32_t) * static_cast<size_t>(count));
      s.reference_count = count;
      ++line;
    }
    // Stored before the error is looked at, so the lines decoded ahead of a failure are cached as
    // well.
    run_cache_store(cx, r, s);
    if (s.batch_count == 0 && s.pending) return s.pending;
  }
  int32_t k = n - s.batch_first;
  // Points into the run buffer, so the list holds only until a later fetch decodes another batch.
  s.current = s.run_buffer.data() + s.line_at[k];
  s.current_count = s.line_count[k];
  return lock.release();
}

}  // namespace qzd
