/*
 * Serves image lines by number, from a per-image cache where it can and from the page decoder
 * where it cannot. begin_decode ties a decoder to the state and must succeed before the first
 * fetch. fetch_lines then takes the leading held lines from the cache and decodes the rest band by
 * band, offering each decoded line back. The cache hangs off the image record as a table handle
 * plus one handle per block, and each is locked before its memory is touched. A cache that cannot
 * be allocated or would pass its budget is switched off and the fetch goes on.
 */
#include "display/engine/line_fetch.h"

#include <cstring>

#include "display/engine/page_decoder.h"

namespace qzd {
namespace {

// The line-cache table: a 64-byte header (reference count, lines per
// block, blocks, line length, every line held), then one entry a block.
struct CacheHeader {
  int32_t references;
  uint32_t lines_per_block;
  uint32_t blocks;
  uint32_t line_bytes;
  uint32_t complete;
  uint8_t pad[44];
};
struct CacheBlock {
  int32_t first_line;  // from 1
  int32_t held;        // lines held from the first
  // 0 until the first line of the block is stored; the block's memory is allocated then.
  Handle data;
  uint32_t pad;
};
// The entries start at head + 1, so this size is also their offset in the table.
static_assert(sizeof(CacheHeader) == 64);

bool cache_on(const ImageRecord& r) { return get_value(r, kParUseCache) == kCacheOn; }

// Switches the cache off for the image; decoding goes on without it.
void cache_off(Context& cx, ImageRecord& r) { set_parameter_on(cx, r, kParUseCache, kCacheOff, false); }

// Copies out the held lines from `first` on; advances first and count.
int cache_lookup(Context& cx, ImageRecord& r, uint8_t*& buffer, int32_t& first, int32_t& count, uint32_t row) {
  // first and count stay as they are, so the caller decodes the whole request.
  if (!cache_on(r) || !r.line_cache_table) return kOk;
  void* p = nullptr;
  int code = mem_lock2(cx, r.own, r.line_cache_table, &p);
  if (code) return code;
  auto* head = static_cast<CacheHeader*>(p);
  auto* blocks = reinterpret_cast<CacheBlock*>(head + 1);
  // Goes block by block and stops at the first line not held, leaving the rest to the caller. Held
  // lines of another length cannot be used, so the row length must match.
  while (count > 0 && head->line_bytes == row) {
    uint32_t b = static_cast<uint32_t>(first - 1) / head->lines_per_block;
    if (b >= head->blocks) break;
    CacheBlock& blk = blocks[b];
    if (!blk.data || first >= blk.first_line + blk.held) break;
    void* d = nullptr;
    // The break keeps the code, and the table is still unlocked below before it is returned.
    if ((code = mem_lock2(cx, r.own, blk.data, &d))) break;
    // A block from 201 holding 30 lines, asked from 211, gives 201 + 30 - 211 = 20 lines, copied
    // from row 10 on.
    int32_t n = blk.first_line + blk.held - first;
    if (n > count) n = count;
    std::memcpy(buffer, static_cast<uint8_t*>(d) + static_cast<size_t>(first - blk.first_line) * row,
                static_cast<size_t>(n) * row);
    mem_unlock2(cx, r.own, blk.data);
    buffer += static_cast<size_t>(n) * row;
    first += n;
    count -= n;
  }
  int code2 = mem_unlock2(cx, r.own, r.line_cache_table);
  return code ? code : code2;
}

// Offers a decoded line to the cache. Refusals switch the cache off.
int cache_store(Context& cx, ImageRecord& r, int32_t line, const uint8_t* data, uint32_t row) {
  if (!cache_on(r)) return kOk;
  int32_t height = get_value(r, kParHeight);
  uint32_t per = cache_lines_per_block(row);
  if (per == 0) {
    cache_off(cx, r);  // a line longer than a block: no cache for this image
    return kOk;
  }
  if (!r.line_cache_table) {
    // Rounds up: 40000 lines at 16777 per block make 56776 / 16777 = 3 blocks. The sum is 64-bit
    // so that it cannot wrap.
    uint32_t blocks = static_cast<uint32_t>((static_cast<uint64_t>(height) + per - 1) / per);
    uint64_t bytes = sizeof(CacheHeader) + uint64_t{blocks} * sizeof(CacheBlock);
    // Without memory for the table the fetch still succeeds; only the cache is given up.
    if (mem_alloc2(cx, r.own, bytes, &r.line_cache_table) != kOk) {
      r.line_cache_table = 0;
      cache_off(cx, r);
      return kOk;
    }
    void* p = nullptr;
    int code = mem_lock2(cx, r.own, r.line_cache_table, &p);
    if (code) return code;
    // Zero means empty here: held 0 and data 0 are what the lookup and the append below test.
    fill_bytes(p, 0, static_cast<size_t>(bytes));
    auto* head = static_cast<CacheHeader*>(p);
    head->references = 1;
    head->lines_per_block = per;
    head->blocks = blocks;
    head->line_bytes = row;
    auto* blk = reinterpret_cast<CacheBlock*>(head + 1);
    for (uint32_t b = 0; b < blocks; ++b) blk[b].first_line = static_cast<int32_t>(b * per + 1);
    mem_unlock2(cx, r.own, r.line_cache_table);
  }
  void* p = nullptr;
  int code = mem_lock2(cx, r.own, r.line_cache_table, &p);
  if (code) return code;
  auto* head = static_cast<CacheHeader*>(p);
  CacheBlock& blk = reinterpret_cast<CacheBlock*>(head + 1)[static_cast<uint32_t>(line - 1) / head->lines_per_block];
  bool off = false;
  // Blocks are laid out for one row length, so a line of another length ends the caching.
  if (head->line_bytes != row) {
    off = true;
  } else if (line == blk.first_line + blk.held) {  // only a line that continues the block's run
    if (!blk.data) {
      int32_t lines = height - blk.first_line + 1;
      if (lines > static_cast<int32_t>(head->lines_per_block)) lines = static_cast<int32_t>(head->lines_per_block);
      uint64_t bytes = uint64_t(lines) * row;
      int64_t budget = get_value(r, kParCacheBudget);
      // Signed 64-bit arithmetic: a budget already exceeded leaves a negative rest, which refuses
      // the block.
      if (budget - static_cast<int64_t>(r.cache_bytes) < static_cast<int64_t>(bytes) ||
          mem_alloc2(cx, r.own, bytes, &blk.data) != kOk) {
        blk.data = 0;
        off = true;
      } else {
        r.cache_bytes += static_cast<uint32_t>(bytes);
      }
    }
    void* d = nullptr;
    // If the lock fails, held stays put, so later lines of this block no longer continue the run
    // and are skipped too.
    if (!off && mem_lock2(cx, r.own, blk.data, &d) == kOk) {
      std::memcpy(static_cast<uint8_t*>(d) + static_cast<size_t>(blk.held) * row, data, row);
      mem_unlock2(cx, r.own, blk.data);
      ++blk.held;
      if (line == height) head->complete = 1;
    }
  }
  mem_unlock2(cx, r.own, r.line_cache_table);
  if (off) cache_off(cx, r);
  return kOk;
}

}  // namespace

// Defined here, where PageDecoder is complete: the header only declares it, and the unique_ptr
// needs the full type to delete it.
DecodeState::DecodeState() = default;
DecodeState::~DecodeState() {
  if (buffers.handle[0] || buffers.handle[1] || buffers.handle[2]) {
    // A destructor gets no context from a caller, so it begins its own; the code of the release is
    // dropped.
    Context cx = begin_call();
    release_decode_buffers(cx, buffers);
  }
}

int make_decode_buffers(Context& cx, DecodeBuffers& b) {
  if (b.handle[0] || b.handle[1] || b.handle[2]) return kInternalError;
  int code = kOk;
  for (int i = 0; i < 3 && code == kOk; ++i) {
    if ((code = mem_alloc(cx, kDecodeBufferBytes[i], &b.handle[i])) != kOk) {
      b.handle[i] = 0;
      break;
    }
    void* p = nullptr;
    if ((code = mem_lock(cx, b.handle[i], &p)) != kOk) {
      // Allocated but not locked, so it is freed here; its cleared handle keeps the cleanup below
      // to the earlier buffers, which are locked.
      mem_free(cx, b.handle[i]);
      b.handle[i] = 0;
      break;
    }
    b.data[i] = static_cast<uint8_t*>(p);
  }
  if (code) {
    for (int i = 0; i < 3; ++i) {
      if (!b.handle[i]) continue;
      mem_unlock(cx, b.handle[i]);
      mem_free(cx, b.handle[i]);
      b.handle[i] = 0;
      b.data[i] = nullptr;
    }
  }
  return code;
}

int release_decode_buffers(Context& cx, DecodeBuffers& b) {
  // The third buffer is made last, so its handle shows that all three were made.
  if (!b.handle[2]) return kInternalError;
  int first = kOk;
  for (int i = 0; i < 3; ++i) {
    if (!b.handle[i]) continue;
    int code = mem_unlock(cx, b.handle[i]);
    if (!first) first = code;
    code = mem_free(cx, b.handle[i]);
    if (!first) first = code;
    b.handle[i] = 0;
    b.data[i] = nullptr;
  }
  return first;
}

int release_line_cache(Context& cx, ImageRecord* r) {
  if (!r) return kNullPointer;
  if (!r->line_cache_table) return kOk;
  void* p = nullptr;
  int first = mem_lock2(cx, r->own, r->line_cache_table, &p);
  if (first == kOk) {
    auto* head = static_cast<CacheHeader*>(p);
    // The count is lowered under the lock, and only the last holder goes on to free the blocks.
    if (--head->references > 0) {
      // Another holder keeps the table and its blocks: this record only
      // lets go of it.
      mem_unlock2(cx, r->own, r->line_cache_table);
      r->line_cache_table = 0;
      r->cache_bytes = 0;
      return kOk;
    }
    auto* blk = reinterpret_cast<CacheBlock*>(head + 1);
    for (uint32_t b = 0; b < head->blocks; ++b) {
      if (blk[b].data) {
        int code = mem_free2(cx, r->own, blk[b].data);
        if (!first) first = code;
      }
    }
    // blk points into the table, so the table stays locked until the last block is freed.
    mem_unlock2(cx, r->own, r->line_cache_table);
  }
  int code = mem_free2(cx, r->own, r->line_cache_table);
  if (!first) first = code;
  r->line_cache_table = 0;
  r->cache_bytes = 0;
  return first;
}

int line_cache_complete(Context& cx, ImageRecord& r) {
  if (!r.line_cache_table) return 0;
  void* p = nullptr;
  // A table that cannot be locked counts as not complete.
  if (mem_lock2(cx, r.own, r.line_cache_table, &p) != kOk) return 0;
  int complete = static_cast<CacheHeader*>(p)->complete ? 1 : 0;
  mem_unlock2(cx, r.own, r.line_cache_table);
  return complete;
}

int begin_decode(Handle h, DecodeState* s) {
  if (!s) return kNullPointer;
  Context cx = begin_call();
  ImageLock lock(cx, h);
  if (lock.code()) return lock.code();
  auto d = std::make_unique<PageDecoder>();
  int code = d->setup(cx, *lock);
  if (code) return code;
  // The state changes only after setup has succeeded; on an error it keeps its earlier image and
  // decoder.
  s->image = h;
  s->next_line = 1;
  s->band = -1;
  s->decoder = std::move(d);
  return lock.release();
}

int fetch_lines(DecodeState& s, uint8_t* buffer, int32_t first, int32_t count) {
  if (!buffer) return kNullPointer;
  if (!s.decoder) return kInternalError;
  Context cx = begin_call();
  ImageLock lock(cx, s.image);
  if (lock.code()) return lock.code();
  ImageRecord& r = *lock;
  PageDecoder& d = *s.decoder;
  d.file = &r.file;
  d.inverted_data = s.inverted_data;  // the record may have moved between calls
  if (!r.file_open) {
    int code = open_image_file(cx, r);
    if (code) return code;
  }
  if (first <= 0 || first > d.height) {
    s.next_line = first;
    return lock.release();
  }
  if (count > d.height - first + 1) count = d.height - first + 1;
  const uint32_t row = static_cast<uint32_t>(d.out_row);
  int code = cache_lookup(cx, r, buffer, first, count, row);
  if (code) return code;
  // All served from the cache: next_line and band stay, since the decoder has not moved.
  if (count <= 0) return lock.release();
  if (first < s.next_line) {
    // Band sources decode any band again; of TIFF strips only LZW restarts.
    if (!d.source && get_value(r, kParCompression) != kCompLzw) return kLineOutOfSync;
    s.next_line = 1;  // LZW: from the data's start again
    s.band = -1;
  }
  if (s.next_line < 1) s.next_line = 1;
  // Band sources decode any band: go straight to the band of the first line.
  if (d.source && s.next_line < first) s.next_line = (first - 1) / d.th * d.th + 1;
  const int32_t last = first + count - 1;
  // Lines before first are decoded and offered to the cache too, but not copied to the buffer.
  for (int32_t line = s.next_line; line <= last; ++line) {
    int32_t band = (line - 1) / d.th;
    if (band != s.band) {
      int32_t rows = 0;
      // Cleared first, so that the next call does not take a failed decode for a decoded band.
      s.band = -1;
      if ((code = d.decode(cx, band, &rows))) return code;
      s.band = band;
    }
    const uint8_t* data = d.band.data() + static_cast<size_t>(line - 1 - band * d.th) * row;
    if ((code = cache_store(cx, r, line, data, row))) return code;
    if (line >= first) std::memcpy(buffer + static_cast<size_t>(line - first) * row, data, row);
  }
  s.next_line = last + 1;
  return lock.release();
}

}  // namespace qzd
