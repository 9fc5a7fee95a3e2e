/*
 * Reads one page's TIFF directory into memory, edits such directories, and gathers the tags of a
 * page to be saved. A read takes the byte order from the file's first byte, finds the wanted page
 * along the directory chain, loads the entries with their values, and then picks out size and
 * strip tables. Values are turned to little-endian as they are loaded, and the setters store them
 * that way too. TiffDirectory owns its values through the block allocator, while PageTags borrows
 * the values of a base directory and keeps its own copies of what is put in. Byte order, page
 * information and the count of held directories are module-wide, so a read changes them for later
 * callers.
 */
#include "lib/image/io/tiff_directory.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "lib/base/memory.h"
#include "lib/base/messages.h"
#include "lib/base/options.h"
#include "lib/base/errors.h"
#include "lib/image/io/flex_io.h"
#include "lib/image/io/tiff_chain.h"
#include "lib/base/bytes.h"

namespace qz {

// The strip pointers are aliases of entry values, not blocks of their own, so they are cleared and
// not freed. The directory itself stays usable and empty.
void tiff_free_entries(TiffDirectory* dir) {
  for (int32_t i = 0; i < dir->entry_count; ++i) mem_free(dir->entries[i].data);
  mem_free(dir->entries);
  dir->entries = nullptr;
  dir->entry_count = 0;
  dir->strip_offsets = nullptr;
  dir->strip_byte_counts = nullptr;
  dir->strip_count = 0;
  dir->byte_count_count = 0;
}

namespace {

// One instance serves the whole module. byte_order is 0 for little-endian and 1 for big-endian
// files; held goes up when a directory's entries start to load and down again if that load fails.
struct TiffState {
  int byte_order = 0;
  int total_pages = 1;
  int more_pages = 0;
  int held = 0;
  // The chain of the file read last through the caller's hooks or the
  // preloaded blocks, which have no identity: it is followed on only for
  // the page after the one read last (hooked_page), and only after the
  // link into that page is read again.
  TiffChain hooked;
  int hooked_page = 0;
};
TiffState tiff;

constexpr int kMaxDirectoryBytes = 32767;  // one read of the read wrapper
constexpr int kValuePiece = 16384;

// The number readers below depend on this, so tiff.byte_order must be set from the file's mark
// before anything wider than a byte is read.
bool big() { return tiff.byte_order == 1; }

bool read_exact(const TiffFile& f, long offset, uint8_t* buffer, int count) {
  if (f.seek(f.file, offset, 0) != offset) return false;
  // A short read counts as a failure, so callers never see a partly filled buffer as a value.
  return f.read(f.file, buffer, count) == count;
}

bool read_u16(const TiffFile& f, long offset, uint16_t* v) {
  uint8_t b[2];
  if (!read_exact(f, offset, b, 2)) return false;
  *v = get_file16(b, big());
  return true;
}

bool read_u32(const TiffFile& f, long offset, uint32_t* v) {
  uint8_t b[4];
  if (!read_exact(f, offset, b, 4)) return false;
  *v = get_file32(b, big());
  return true;
}

// A strip table stored as SHORT values becomes LONG values.
void widen_to_long(TiffEntry* e) {
  // An entry already LONG is left alone, which keeps pointers to its value good; otherwise the old
  // block is freed and the caller must take e->data afresh.
  if (e->type == kTiffLong || !e->data) return;
  auto* wide = static_cast<uint8_t*>(QZ_ALLOC(std::max<size_t>(4, 4 * size_t{e->count})));
  // The numbers are read through the entry while it still says SHORT, so the type changes only
  // after the loop. A SHORT 300, bytes 2C 01, becomes 2C 01 00 00.
  for (uint32_t i = 0; i < e->count; ++i) put_le32(wide + 4 * i, tiff_entry_number(e, i));
  mem_free(e->data);
  e->data = wide;
  e->type = kTiffLong;
}

bool is_strip_table_type(uint16_t type) { return type == kTiffShort || type == kTiffLong; }

// The chain of the file being read, for the time of one read: the cached
// record of a plain file (taken out of the cache, put back after), else the
// chain of the last read through the hooks. The pages known are those of
// the file as it is now: a record whose file changed is not taken.
class ReadChain {
 public:
  // Needs tiff.byte_order already set from this file, since both the check of a known chain and a
  // restart use it. After construction the chain holds at least page 1.
  ReadChain(const FileStamp& stamp, uint32_t first, int page) : stamp_(stamp) {
    if (stamp_.known) {
      if (!tiff_chain_take(stamp_, &chain_) || !fits(first)) chain_.restart(tiff.byte_order, first);
      return;
    }
    chain_ = std::move(tiff.hooked);
    // The move leaves plain members such as the indexed count behind; clearing makes them agree
    // with the emptied list.
    tiff.hooked.clear();
    // After page 3 was read with 3 offsets known, a request for page 4 goes on from there, while
    // page 3 again or page 6 starts over. The size test also refuses a chain whose last walk
    // failed: page 5 asked of a 3-page file leaves hooked_page at 5 but only 3 offsets.
    const bool follow = page >= 2 && page == tiff.hooked_page + 1 && fits(first) &&
                        chain_.pages.size() == static_cast<size_t>(tiff.hooked_page);
    if (!follow) chain_.restart(tiff.byte_order, first);
    tiff.hooked_page = page;
  }
  // Runs on failed reads too, so the pages walked before a failure are kept. The record goes back
  // under the stamp taken before the read, so if the file changed meanwhile its new state will not
  // match.
  ~ReadChain() {
    if (stamp_.known) {
      tiff_chain_put(stamp_, std::move(chain_));
    } else {
      tiff.hooked = std::move(chain_);
    }
  }
  ReadChain(const ReadChain&) = delete;
  ReadChain& operator=(const ReadChain&) = delete;
  TiffChain& get() { return chain_; }

 private:
  // A different first directory or byte order means the known offsets describe other contents.
  bool fits(uint32_t first) const {
    return !chain_.pages.empty() && chain_.first == first && chain_.byte_order == tiff.byte_order;
  }
  FileStamp stamp_;
  TiffChain chain_;
};

// Finds the directory offset of the page asked for; false when absent.
// Pages the chain already knows are taken from it, once the link into the
// last of them used is read again; the walk goes on from the last page
// known.
bool find_page(const TiffFile& f, long file_size, int page, TiffChain& chain, uint32_t* found) {
  ChainReader reader(f, file_size, big());
  // This is the last known page that helps: the page asked for if it is known, else the end of the
  // chain.
  const size_t use = std::min<size_t>(static_cast<size_t>(page), chain.pages.size());
  if (use >= 2) {
    uint16_t count = 0;
    uint32_t next = 0;
    if (!reader.step(chain.pages[use - 2], &count, &next) || next != chain.pages[use - 1]) {
      // The file no longer agrees with the chain, so only page 1 is kept and the loop below walks
      // from there.
      chain.restart(tiff.byte_order, chain.first);
    }
  }
  if (static_cast<size_t>(page) <= chain.pages.size()) {
    msg_level2("(PAGE %d) ", page);
    *found = chain.pages[static_cast<size_t>(page) - 1];
    return true;
  }
  uint32_t at = chain.pages.back();
  int counter = static_cast<int>(chain.pages.size());
  while (counter < page) {
    uint16_t count = 0;
    uint32_t next = 0;
    bool ok = reader.step(at, &count, &next);
    // A link back to a known page would keep the walk going round; with this check each step adds
    // a new offset or ends the walk.
    if (ok && next != 0 && chain.holds(next)) {
      msg_level3("\nTIFF DIRECTORY CHAIN LOOPS BACK TO OFFSET %u ", next);
      ok = false;
    }
    if (ok && next == 0) {
      // Reaching the end is recorded even though the page asked for is missing, since an append
      // can use it.
      chain.ends = true;
      chain.last_count = count;
    }
    if (!ok || next == 0) {
      msg_level3("\nPAGE %d NOT FOUND, %d PAGES IN TIFF FILE ", page, counter);
      return false;
    }
    chain.add(next);
    at = next;
    ++counter;
  }
  msg_level2("(PAGE %d) ", page);
  *found = at;
  return true;
}

void incomplete_header(bool width, bool height, bool strips) {
  msg_level3("\nINCOMPLETE HEADER: WIDTH %s, HEIGHT %s, STRIPS %s ", width ? "YES" : "NO",
             height ? "YES" : "NO", strips ? "YES" : "NO");
}

// The tags that give the page's size and strips, as bits of one mask.
unsigned layout_bit(uint16_t tag) {
  // Tags outside this group give 0, which callers take as "not a layout tag".
  switch (tag) {
    case kTagImageWidth: return 1;
    case kTagImageLength: return 2;
    case kTagStripOffsets: return 4;
    case kTagRowsPerStrip: return 8;
    case kTagStripByteCounts: return 16;
    default: return 0;
  }
}
bool is_layout_tag(uint16_t tag) { return layout_bit(tag) != 0; }

// Takes the interpreted tags; false for a repeated layout tag (whatever the
// type of either entry) or a bad strip table.
bool scan_entries(TiffDirectory* dir, bool* has_width, bool* has_height, bool* has_strips) {
  unsigned seen = 0;
  for (int32_t i = 0; i < dir->entry_count; ++i) {
    TiffEntry* e = &dir->entries[i];
    if (const unsigned bit = layout_bit(e->tag)) {
      // Checked before the value is looked at, so an entry of unrecognized type, which has no
      // data, still counts as the first appearance.
      if (seen & bit) return false;
      seen |= bit;
    }
    if (e->tag < 256 || e->tag > 297 || !e->data) continue;
    switch (e->tag) {
      case kTagImageWidth:
        dir->width = tiff_entry_number(e);
        *has_width = true;
        break;
      case kTagImageLength:
        dir->height = tiff_entry_number(e);
        *has_height = true;
        break;
      case kTagStripOffsets:
        // A count of 0 still has a 4-byte buffer behind it, so the test for data above does not
        // catch it.
        if (!is_strip_table_type(e->type) || e->count == 0) return false;
        widen_to_long(e);
        // Taken after widening, which may have replaced the block. The pointer lasts only as long
        // as the entry keeps this value.
        dir->strip_offsets = e->data;
        dir->strip_count = e->count;
        *has_strips = true;
        break;
      case kTagRowsPerStrip:
        dir->rows_per_strip = tiff_entry_number(e);
        break;
      case kTagStripByteCounts:
        if (!is_strip_table_type(e->type)) return false;
        widen_to_long(e);
        dir->strip_byte_counts = e->data;
        dir->byte_count_count = e->count;
        dir->largest_strip = 0;
        for (uint32_t k = 0; k < e->count; ++k) {
          int32_t v = static_cast<int32_t>(tiff_long_at(e->data, k));
          if (v > static_cast<int32_t>(dir->largest_strip)) dir->largest_strip = static_cast<uint32_t>(v);
        }
        break;
      case kTagPageNumber:
        // The second value of the tag is the page total; with fewer than two values the total
        // stays at the 1 set before the read.
        if (e->count >= 2) tiff.total_pages = static_cast<int>(tiff_entry_number(e, 1));
        break;
      default: break;
    }
  }
  return true;
}

// Common way out of a failed read. allocated says the read made the directory itself, so it is
// freed and the caller's pointer cleared; a caller's own directory is only emptied. counted says
// tiff.held was already raised for it.
int read_failed(TiffDirectory** dir, bool allocated, bool counted) {
  if (*dir) {
    tiff_free_entries(*dir);
    if (allocated) {
      mem_free(*dir);
      *dir = nullptr;
    }
  }
  if (counted) --tiff.held;
  return -1;
}

}  // namespace

int tiff_type_size(uint16_t type) {
  switch (type) {
    case kTiffByte: case kTiffAscii: case kTiffSByte: case kTiffUndefined: return 1;
    case kTiffShort: case kTiffSShort: return 2;
    case kTiffLong: case kTiffSLong: case kTiffFloat: return 4;
    case kTiffRational: case kTiffSRational: case kTiffDouble: return 8;
    default: return 0;
  }
}

// Works by the module's byte order and does nothing for a little-endian file. It must run once per
// value: a second pass would turn the bytes back.
void tiff_swap_value_order(uint8_t* data, uint16_t type, uint32_t count) {
  if (!big()) return;
  switch (tiff_type_size(type)) {
    case 2:
      for (uint32_t i = 0; i < count; ++i) swap2(data + 2 * i);
      break;
    case 4:
      for (uint32_t i = 0; i < count; ++i) swap4(data + 4 * i);
      break;
    case 8:
      // A double is one 8-byte number, but a rational is two 4-byte numbers. Swapping all 8 bytes
      // of a rational would also exchange numerator and denominator.
      if (type == kTiffDouble) {
        for (uint32_t i = 0; i < count; ++i) swap8(data + 8 * i);
      } else {
        for (uint32_t i = 0; i < 2 * count; ++i) swap4(data + 4 * i);
      }
      break;
    default: break;
  }
}

TiffFile tiff_reader_file(int file) { return TiffFile{file, flex_read_bytes, flex_seek}; }
TiffFile tiff_writer_file(int file) { return TiffFile{file, flex_read_on_write, flex_seek_write}; }

// Expects values already in little-endian order. Signed types are not sign-extended, so an SSHORT
// of -1 gives 65535. Float and double entries, a missing value and an index past the count all
// give 0.
uint32_t tiff_entry_number(const TiffEntry* e, uint32_t index) {
  if (!e || !e->data || index >= e->count) return 0;
  switch (e->type) {
    case kTiffByte:
    case kTiffSByte:
    case kTiffUndefined:
    case kTiffAscii: return e->data[index];
    case kTiffShort:
    case kTiffSShort: return get_le16(e->data + 2 * static_cast<size_t>(index));
    case kTiffLong:
    case kTiffSLong: return get_le32(e->data + 4 * static_cast<size_t>(index));
    case kTiffRational:
    case kTiffSRational: return get_le32(e->data + 8 * static_cast<size_t>(index));  // the numerator
    default: return 0;
  }
}

bool tiff_text_has_mark(const TiffEntry* e) {
  // The search below needs the terminator, and an entry with no bytes has none.
  if (!e || !e->data || e->type != kTiffAscii || e->count == 0) return false;
  // The value is NUL-terminated in memory (its last byte is set to 0).
  const char* text = reinterpret_cast<const char*>(e->data);
  return std::strstr(text, "Clarvex (TM) Enhanced") || std::strstr(text, "Clarvex(TM) Enhanced");
}

int tiff_new_directory(TiffDirectory** out) {
  auto* dir = static_cast<TiffDirectory*>(QZ_ALLOC(sizeof(TiffDirectory)));
  *dir = TiffDirectory{};
  *out = dir;
  return 0;
}

// Returns 0 for a loaded value, 1 for an unknown type, whose entry is kept without data, and -1
// when the value cannot be had. Of the 12 raw bytes, 0-1 are the tag, 2-3 the type, 4-7 the count,
// and 8-11 the value itself or its offset. The caller owns entry->data.
int tiff_read_entry_value(TiffEntry* entry, const uint8_t raw[12], const TiffFile& f,
                          long file_size) {
  entry->tag = get_file16(raw, big());
  entry->type = get_file16(raw + 2, big());
  entry->count = get_file32(raw + 4, big());
  entry->data = nullptr;
  int size = tiff_type_size(entry->type);
  if (size == 0) {
    msg_level3("WARNING:  UNRECOGNIZED TYPE IN HEADER");
    msg_level3("(%d)", entry->type);
    entry->count = 0;
    return 1;
  }
  // Computed in 64 bits, since 8 times a 32-bit count does not fit in 32.
  uint64_t total = static_cast<uint64_t>(size) * entry->count;
  // Up to 4 bytes are stored in the entry itself. A count of 0 also comes here and gets four zero
  // bytes, so its data is not null.
  if (total <= 4) {
    entry->data = static_cast<uint8_t*>(QZ_ALLOC(4));
    std::memset(entry->data, 0, 4);
    std::memcpy(entry->data, raw + 8, static_cast<size_t>(total));
    if (entry->type == kTiffAscii && total > 0) entry->data[total - 1] = 0;  // always terminated
    // Swapped by type and not as one word: two big-endian SHORTs 00 01 00 02 become 01 00 02 00,
    // keeping their order.
    tiff_swap_value_order(entry->data, entry->type, entry->count);
    return 0;
  }
  uint32_t offset = get_file32(raw + 8, big());
  // The first test keeps the subtraction from wrapping. In a 1000-byte file, 600 bytes at offset
  // 500 are refused, because 500 is more than 1000 - 600.
  if (total > static_cast<uint64_t>(file_size) || offset > static_cast<uint64_t>(file_size) - total) {
    msg_level3("\nTIFF TAG %d: %u VALUES AT OFFSET %u REACH PAST THE END OF THE FILE ", entry->tag,
               entry->count, offset);
    entry->count = 0;
    return -1;
  }
  entry->data = static_cast<uint8_t*>(QZ_ALLOC(static_cast<size_t>(total)));
  bool ok = f.seek(f.file, offset, 0) == static_cast<long>(offset);
  for (uint64_t done = 0; ok && done < total;) {
    // A value of 40000 bytes is read as 16384, 16384 and 7232.
    int piece = static_cast<int>(std::min<uint64_t>(kValuePiece, total - done));
    ok = f.read(f.file, entry->data + done, piece) == piece;
    done += static_cast<uint64_t>(piece);
  }
  if (!ok) {
    msg_level3("(%d)", flex_error_number());
    mem_free(entry->data);
    entry->data = nullptr;
    entry->count = 0;
    return -1;
  }
  // The last byte is overwritten, not added to: a text stored without its terminator loses its
  // last character.
  if (entry->type == kTiffAscii) entry->data[total - 1] = 0;
  tiff_swap_value_order(entry->data, entry->type, entry->count);
  return 0;
}

// Returns 0 with the directory filled, or -1. When *dir is null a directory is made and, on
// failure, taken away again. A directory passed in must be initialized, because its old entries
// are freed first.
int tiff_read_directory(int file, TiffDirectory** dir) {
  const TiffFile f = tiff_reader_file(file);
  const bool allocated = *dir == nullptr;
  if (allocated) tiff_new_directory(dir);
  TiffDirectory* d = *dir;
  // Done before the file is looked at, so a failed read never leaves the previous page's entries
  // in place.
  tiff_free_entries(d);
  d->largest_strip = 0;
  d->width = d->height = d->rows_per_strip = 0;

  uint8_t mark = 0;
  if (f.seek(file, 0, 0) != 0 || f.read(file, &mark, 1) != 1) return read_failed(dir, allocated, false);
  if (mark == 'I') {
    tiff.byte_order = 0;
  } else if (mark == 'M') {
    tiff.byte_order = 1;
  } else {
    return read_failed(dir, allocated, false);
  }
  // Seeking to the end gives the size, against which the offsets below are checked.
  long file_size = f.seek(file, 0, 2);
  uint32_t first = 0;
  if (file_size < 8 || !read_u32(f, 4, &first)) return read_failed(dir, allocated, false);
  d->offset = first;

  tiff.total_pages = 1;
  long asked = option_long("QZPAGE", 1);
  // Page 1 is read unless the option asks for 2 or more; larger requests are capped at 65535.
  const int page = lookup_option("QZPAGE") && asked >= 2 ? static_cast<int>(std::min(asked, 65535L)) : 1;
  // Made after the byte order and first offset are known. A file read through the hooks gets an
  // unknown stamp and so uses the hooked chain. The destructor puts the chain back on whichever
  // return is taken.
  ReadChain read_chain(flex_read_route() ? FileStamp{} : file_stamp(file), first, page);
  TiffChain& chain = read_chain.get();
  if (page >= 2) {
    uint32_t found = 0;
    if (!find_page(f, file_size, page, chain, &found)) return read_failed(dir, allocated, false);
    d->offset = found;
  }

  uint16_t count = 0;
  // This read also leaves the file position just behind the count, where the block of entries is
  // read below without another seek.
  if (d->offset < 8 || static_cast<long>(d->offset) + 2 > file_size || !read_u16(f, d->offset, &count)) {
    msg_level3("\nTIFF DIRECTORY OFFSET %u LIES OUTSIDE THE FILE ", d->offset);
    return read_failed(dir, allocated, false);
  }
  int block = 12 * count;
  // The limit admits 2730 entries (32760 bytes); 2731 would need 32772.
  if (block > kMaxDirectoryBytes) {
    msg_level3("\nTIFF DIRECTORY OF %d ENTRIES IS TOO LARGE ", count);
    return read_failed(dir, allocated, false);
  }
  if (static_cast<long>(d->offset) + 2 + block > file_size) {
    msg_level3("\nTIFF DIRECTORY OF %d ENTRIES REACHES PAST THE END OF THE FILE ", count);
    return read_failed(dir, allocated, false);
  }
  std::vector<uint8_t> raw(static_cast<size_t>(block) + 4);
  if (f.read(file, raw.data(), block) != block) return read_failed(dir, allocated, false);
  uint8_t next_bytes[4];
  uint32_t next = 0;
  // If the link cannot be read, next stays 0 and the page counts as the last one, but the chain is
  // not marked as ended.
  if (f.read(file, next_bytes, 4) == 4) {
    next = get_file32(next_bytes, big());
    // The last page of the file: a writer appending to it needs no walk.
    if (next == 0 && chain.pages.size() == static_cast<size_t>(page) && chain.pages.back() == d->offset) {
      chain.ends = true;
      chain.last_count = count;
    }
  }
  // From here on failures must pass counted as true, or the number of held directories would stay
  // one too high.
  ++tiff.held;

  // Sized for every entry of the file, though skipped repeats can leave some of it unused; at
  // least one slot is allocated for an empty directory.
  d->entries = static_cast<TiffEntry*>(QZ_ALLOC(sizeof(TiffEntry) * std::max<int>(count, 1)));
  // Values stored apart from their entries are loaded into memory: all of
  // them together may not claim more than the file holds (entries that
  // each point at the whole file would otherwise multiply it). A single
  // value reaching past the file is refused by the entry reader.
  uint64_t value_bytes = 0;
  for (int i = 0; i < count; ++i) {
    const uint8_t* entry = raw.data() + 12 * i;
    const uint64_t total = static_cast<uint64_t>(tiff_type_size(get_file16(entry + 2, big()))) *
                           get_file32(entry + 4, big());
    // Values of up to 4 bytes sit in the entry and cost nothing extra. In a 1000-byte file two
    // values of 600 bytes each pass alone, but the second brings the sum to 1200 and the read
    // fails. Each amount added is at most the file size, so the sum cannot overflow.
    if (total > 4 && total <= static_cast<uint64_t>(file_size)) value_bytes += total;
    if (value_bytes > static_cast<uint64_t>(file_size)) {
      msg_level3("\nTIFF DIRECTORY VALUES ADD UP TO MORE THAN THE %ld BYTES OF THE FILE ", file_size);
      return read_failed(dir, allocated, true);
    }
    // A tag that appears again is ignored (the first entry is the one the
    // reader takes), so that a save writes every tag once. A repeated size
    // or strip tag is kept: it makes the header incomplete.
    const uint16_t tag = get_file16(entry, big());
    if (!is_layout_tag(tag) && tiff_find_entry(d, tag)) {
      msg_level3("\nWARNING: TIFF TAG %d APPEARS TWICE, THE FIRST IS KEPT ", tag);
      continue;
    }
    TiffEntry* e = &d->entries[d->entry_count];
    *e = TiffEntry{};
    // Raised before the value is loaded, so cleanup after a failure covers this entry as well.
    ++d->entry_count;
    // Only a negative result stops the read; an entry of unknown type stays in the directory with
    // no data.
    if (tiff_read_entry_value(e, entry, f, file_size) < 0) return read_failed(dir, allocated, true);
  }

  bool has_width = false, has_height = false, has_strips = false;
  if (!scan_entries(d, &has_width, &has_height, &has_strips) || !has_width || !has_height || !has_strips) {
    incomplete_header(has_width, has_height, has_strips);
    return read_failed(dir, allocated, true);
  }
  // A link back to this page or an earlier one does not count as a further page. A known later
  // page does: after page 1 of a chain {8, 500}, offset 500 has position 1 and is not among the
  // first 1.
  bool more = next >= 8 && static_cast<long>(next) < file_size &&
              !chain.among_first(next, static_cast<size_t>(page));
  if (more) {
    msg_level6("MORE PAGES [%d] ", tiff.total_pages);
    tiff.more_pages = 1;
  } else {
    tiff.more_pages = 0;
  }
  return 0;
}

// ---- Entries ------------------------------------------------------------

namespace {
// The strip table pointers refer to an entry's value: they are dropped
// when that entry is replaced or removed.
void forget_strip_table(TiffDirectory* dir, uint16_t tag) {
  if (tag == kTagStripOffsets) {
    dir->strip_offsets = nullptr;
    dir->strip_count = 0;
  }
  if (tag == kTagStripByteCounts) {
    dir->strip_byte_counts = nullptr;
    dir->byte_count_count = 0;
  }
}

// Entries a table made by adding one takes at first: the tags a saved page
// carries fit.
constexpr size_t kFirstEntryRoom = 24;

// Never smaller than 4 bytes and zeroed, the same minimum a value loaded from an entry has.
uint8_t* value_buffer(size_t bytes) {
  auto* p = static_cast<uint8_t*>(QZ_ALLOC(std::max<size_t>(bytes, 4)));
  std::memset(p, 0, std::max<size_t>(bytes, 4));
  return p;
}
}  // namespace

// Takes over data in every case, even when the call is aborted, so the caller must not free or use
// it afterwards. An existing tag is replaced in its place; a new one goes to the end.
int tiff_put_entry(TiffDirectory* dir, uint16_t type, uint16_t tag, uint8_t* data, uint32_t count) {
  if (abort_code() != 0) {
    mem_free(data);
    return -1;
  }
  // Done before the old value is freed, so the strip pointers do not outlive it.
  forget_strip_table(dir, tag);
  if (TiffEntry* e = tiff_find_entry(dir, tag)) {
    mem_free(e->data);
    e->type = type;
    e->count = count;
    e->data = data;
    return 0;
  }
  // The entry table has room for more entries than it holds (its block's
  // size says how many): a directory built entry by entry grows it a few
  // times, not once an entry.
  const long table_bytes = dir->entries ? mem_block_size(dir->entries) : 0;
  const size_t room = table_bytes > 0 ? static_cast<size_t>(table_bytes) / sizeof(TiffEntry) : 0;
  if (static_cast<size_t>(dir->entry_count) + 1 > room) {
    // An empty table starts at 24 slots and a full one of 24 grows to 48. One read from a file
    // with 10 entries has no spare slots and grows to 24.
    const size_t wanted = std::max<size_t>(kFirstEntryRoom, 2 * static_cast<size_t>(dir->entry_count));
    auto* grown = static_cast<TiffEntry*>(QZ_ALLOC(sizeof(TiffEntry) * wanted));
    // The value pointers are carried over, so the values are neither copied nor freed here. Entry
    // pointers obtained earlier are stale after the old table is freed.
    for (int32_t i = 0; i < dir->entry_count; ++i) grown[i] = dir->entries[i];
    if (dir->entries) mem_set_owner_id(grown, mem_owner_id(dir->entries));
    mem_free(dir->entries);
    dir->entries = grown;
  }
  dir->entries[dir->entry_count] = TiffEntry{tag, type, count, data};
  ++dir->entry_count;
  return 0;
}

// Gives the first entry with the tag, or null. The pointer is good until the table grows or an
// entry is removed.
TiffEntry* tiff_find_entry(TiffDirectory* dir, uint16_t tag) {
  for (int32_t i = 0; i < dir->entry_count; ++i) {
    if (dir->entries[i].tag == tag) return &dir->entries[i];
  }
  return nullptr;
}

void tiff_remove_entry(TiffDirectory* dir, uint16_t tag) {
  for (int32_t i = 0; i < dir->entry_count; ++i) {
    if (dir->entries[i].tag != tag) continue;
    mem_free(dir->entries[i].data);
    // Later entries move down one place, which keeps their order.
    for (int32_t k = i + 1; k < dir->entry_count; ++k) dir->entries[k - 1] = dir->entries[k];
    --dir->entry_count;
    forget_strip_table(dir, tag);
    return;
  }
}

int tiff_set_ascii(TiffDirectory* dir, uint16_t tag, const char* text) {
  // The terminator is part of the count, so "abc" is stored as 4 bytes.
  uint32_t count = static_cast<uint32_t>(std::strlen(text)) + 1;
  uint8_t* p = value_buffer(count);
  std::memcpy(p, text, count);
  return tiff_put_entry(dir, kTiffAscii, tag, p, count);
}

int tiff_set_short(TiffDirectory* dir, uint16_t tag, uint16_t value) {
  return tiff_set_shorts(dir, tag, &value, 1);
}

int tiff_set_shorts(TiffDirectory* dir, uint16_t tag, const uint16_t* values, uint32_t count) {
  uint8_t* p = value_buffer(2 * size_t{count});
  // Stored little-endian whatever the module's byte order, as tiff_entry_number expects.
  for (uint32_t i = 0; i < count; ++i) put_le16(p + 2 * i, values[i]);
  return tiff_put_entry(dir, kTiffShort, tag, p, count);
}

int tiff_set_long(TiffDirectory* dir, uint16_t tag, uint32_t value) {
  return tiff_set_longs(dir, tag, &value, 1);
}

int tiff_set_longs(TiffDirectory* dir, uint16_t tag, const uint32_t* values, uint32_t count) {
  uint8_t* p = value_buffer(4 * size_t{count});
  for (uint32_t i = 0; i < count; ++i) put_le32(p + 4 * i, values[i]);
  return tiff_put_entry(dir, kTiffLong, tag, p, count);
}

int tiff_set_rational(TiffDirectory* dir, uint16_t tag, uint32_t numerator, uint32_t denominator) {
  uint8_t* p = value_buffer(8);
  put_le32(p, numerator);
  put_le32(p + 4, denominator);
  return tiff_put_entry(dir, kTiffRational, tag, p, 1);
}

// ---- The tags of a page being saved ----------------------------------

// Room for the tags the writer sets besides those of the page's directory.
constexpr size_t kWriterTagRoom = 24;

// Copies the entries but not their values: data still points into the base directory, which must
// keep those values while these tags are in use. The base is not changed by later puts or removes.
PageTags::PageTags(const TiffDirectory* base) {
  const size_t there = base ? static_cast<size_t>(base->entry_count) : 0;
  items_.reserve(there + kWriterTagRoom);
  for (size_t i = 0; i < there; ++i) {
    items_.emplace_back();
    items_.back().entry = base->entries[i];
  }
}

// A small value lives inside its item, so when the vector moves its items the data pointers still
// lead to the old places and must be set again.
void PageTags::point_at_small() {
  for (Item& it : items_) {
    if (it.in_small) it.entry.data = it.small;
  }
}

PageTags::Item* PageTags::item(uint16_t tag) {
  for (Item& it : items_) {
    // Removed items are passed over, so putting a tag again after its removal adds a new item.
    if (!it.removed && it.entry.tag == tag) return &it;
  }
  return nullptr;
}

const TiffEntry* PageTags::find(uint16_t tag) const {
  for (const Item& it : items_) {
    if (!it.removed && it.entry.tag == tag) return &it.entry;
  }
  return nullptr;
}

// Copies the values, so the caller's buffer may go away afterwards; it must not be the tag's own
// stored bytes, which are overwritten here. A replaced tag that pointed into the base directory
// now points at this copy.
void PageTags::put(uint16_t type, uint16_t tag, const uint8_t* values, size_t bytes, uint32_t count) {
  // As a directory's entry: nothing changes once the call is aborted.
  if (abort_code() != 0) return;
  Item* it = item(tag);
  if (!it) {
    // Has to be asked before the item is added, since afterwards the old capacity is gone.
    const bool moves = items_.size() == items_.capacity();
    items_.emplace_back();
    if (moves) point_at_small();
    it = &items_.back();
  }
  it->entry.tag = tag;
  it->entry.type = type;
  it->entry.count = count;
  if (bytes <= sizeof it->small) {
    std::memset(it->small, 0, sizeof it->small);
    if (bytes > 0) std::memcpy(it->small, values, bytes);
    it->large.clear();
    it->in_small = true;
    it->entry.data = it->small;
  } else {
    it->large.assign(values, values + bytes);
    it->in_small = false;
    it->entry.data = it->large.data();
  }
}

void PageTags::remove(uint16_t tag) {
  // The item is only marked, so the other items and the pointers to them stay where they are.
  if (Item* it = item(tag)) it->removed = true;
}

// The entries come in the order they were added, not sorted by tag. The pointers lead into items_,
// so adding a tag can make them stale.
std::vector<const TiffEntry*> PageTags::present() const {
  std::vector<const TiffEntry*> out;
  out.reserve(items_.size());
  for (const Item& it : items_) {
    if (!it.removed) out.push_back(&it.entry);
  }
  return out;
}

int tiff_set_ascii(PageTags* tags, uint16_t tag, const char* text) {
  const size_t count = std::strlen(text) + 1;
  tags->put(kTiffAscii, tag, reinterpret_cast<const uint8_t*>(text), count, static_cast<uint32_t>(count));
  return 0;
}

int tiff_set_short(PageTags* tags, uint16_t tag, uint16_t value) { return tiff_set_shorts(tags, tag, &value, 1); }

namespace {
// Room for the bytes of a value: on the stack for the few values of most
// tags.
class ValueBytes {
 public:
  // Up to 16 bytes stay on the stack, enough for 8 SHORTs or 4 LONGs; anything larger goes to the
  // heap. The local bytes are not initialized, so the caller fills them before use.
  explicit ValueBytes(size_t n) : n_(n) {
    if (n > sizeof local_) heap_.resize(n);
  }
  uint8_t* data() { return n_ > sizeof local_ ? heap_.data() : local_; }
  size_t size() const { return n_; }

 private:
  size_t n_;
  uint8_t local_[16];
  std::vector<uint8_t> heap_;
};
}  // namespace

int tiff_set_shorts(PageTags* tags, uint16_t tag, const uint16_t* values, uint32_t count) {
  ValueBytes bytes(2 * size_t{count});
  for (uint32_t i = 0; i < count; ++i) put_le16(bytes.data() + 2 * i, values[i]);
  tags->put(kTiffShort, tag, bytes.data(), bytes.size(), count);
  return 0;
}

int tiff_set_long(PageTags* tags, uint16_t tag, uint32_t value) { return tiff_set_longs(tags, tag, &value, 1); }

int tiff_set_longs(PageTags* tags, uint16_t tag, const uint32_t* values, uint32_t count) {
  ValueBytes bytes(4 * size_t{count});
  for (uint32_t i = 0; i < count; ++i) put_le32(bytes.data() + 4 * i, values[i]);
  tags->put(kTiffLong, tag, bytes.data(), bytes.size(), count);
  return 0;
}

int tiff_set_rational(PageTags* tags, uint16_t tag, uint32_t numerator, uint32_t denominator) {
  uint8_t bytes[8];
  put_le32(bytes, numerator);
  put_le32(bytes + 4, denominator);
  tags->put(kTiffRational, tag, bytes, 8, 1);
  return 0;
}

void tiff_free_directory(TiffDirectory** dir) {
  if (!dir || !*dir) return;
  tiff_free_entries(*dir);
  mem_free(*dir);
  *dir = nullptr;
}

// Marks the directory, its entry table and each value alike, so that the separate blocks carry the
// same owner id.
void tiff_set_owner(TiffDirectory* dir, int32_t alloc_id) {
  if (!dir) return;
  mem_set_owner_id(dir, alloc_id);
  if (dir->entries) mem_set_owner_id(dir->entries, alloc_id);
  for (int32_t i = 0; i < dir->entry_count; ++i) {
    if (dir->entries[i].data) mem_set_owner_id(dir->entries[i].data, alloc_id);
  }
}

// ---- Module state -------------------------------------------------------

int tiff_byte_order() { return tiff.byte_order; }
// Anything but 0 becomes 1, the one value big() takes as big-endian.
void set_tiff_byte_order(int order) { tiff.byte_order = order ? 1 : 0; }
int tiff_more_pages() { return tiff.more_pages; }
// Returns the count after the change, so a delta of 0 just reads it.
int tiff_held_directories_adjust(int delta) { return tiff.held += delta; }
// The hooked chain goes with the module state, but the cached records live apart and have to be
// dropped separately.
void tiff_reset_for_tests() {
  tiff = TiffState{};
  tiff_chain_forget_all();
}

}  // namespace qz
