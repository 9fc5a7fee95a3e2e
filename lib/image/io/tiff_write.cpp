// Writing a completed TIFF directory after the strips of its page.
#include <algorithm>
#include <cstring>
#include <vector>

#include "lib/base/memory.h"
#include "lib/base/messages.h"
#include "lib/base/options.h"
#include "lib/base/errors.h"
#include "lib/image/io/file_errors.h"
#include "lib/image/io/file_format.h"
#include "lib/image/io/flex_io.h"
#include "lib/base/bytes.h"
#include "lib/image/io/tiff_chain.h"
#include "lib/image/io/tiff_directory.h"

namespace qz {
namespace {

constexpr int kWritePiece = 32767;
// Entries the writer may add to a page's directory itself: six defaults,
// PageNumber, StripOffsets and StripByteCounts.
constexpr int kWriterEntries = 9;

bool big() { return tiff_byte_order() == 1; }

[[noreturn]] void write_error(const char* what) {
  set_last_error(QZ_ERR_WRITE_FAILED);
  int number = flex_error_number();
  const char* text = file_error_text(number);
  if (text) error_exit_plain("WRITE ERROR %d WRITING TIFF HEADER %s\n%s", number, what, text);
  error_exit_plain("WRITE ERROR %d WRITING TIFF HEADER %s", number, what);
}

template <class Tags>
void add_default(Tags* dir, uint16_t tag, uint16_t type, uint32_t value) {
  if (tiff_find_entry(dir, tag)) return;
  if (type == kTiffLong) {
    tiff_set_long(dir, tag, value);
  } else {
    tiff_set_short(dir, tag, static_cast<uint16_t>(value));
  }
}

// Value bytes of an entry (bytes of them: all its values) in the file's
// byte order.
void value_to_file_order(const TiffEntry& e, uint8_t* out, size_t bytes) {
  std::memcpy(out, e.data, bytes);
  tiff_swap_value_order(out, e.type, e.count);
}

uint64_t data_bytes(const TiffEntry& e) {
  return static_cast<uint64_t>(tiff_type_size(e.type)) * e.count;
}

// Lays out a directory at file offset `at`: count, entries sorted by tag,
// the next-directory offset, then the values longer than 4 bytes.
std::vector<uint8_t> build_directory(std::vector<TiffEntry> entries, uint32_t at, uint32_t next) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const TiffEntry& a, const TiffEntry& b) { return a.tag < b.tag; });
  const size_t n = entries.size();
  size_t data_size = 0;
  for (const TiffEntry& e : entries) {
    uint64_t b = e.data ? data_bytes(e) : 0;
    if (b > 4) data_size += static_cast<size_t>(b);
  }
  std::vector<uint8_t> block(2 + 12 * n + 4 + data_size, 0);
  put_file16(block.data(), static_cast<uint16_t>(n), big());
  size_t data_at = 2 + 12 * n + 4;
  for (size_t i = 0; i < n; ++i) {
    const TiffEntry& e = entries[i];
    uint8_t* p = block.data() + 2 + 12 * i;
    put_file16(p, e.tag, big());
    put_file16(p + 2, e.type, big());
    uint64_t bytes = e.data ? data_bytes(e) : 0;
    put_file32(p + 4, e.data ? e.count : 0, big());
    if (!e.data) continue;
    if (bytes <= 4) {
      value_to_file_order(e, p + 8, static_cast<size_t>(bytes));
    } else {
      value_to_file_order(e, block.data() + data_at, static_cast<size_t>(bytes));
      put_file32(p + 8, static_cast<uint32_t>(at + data_at), big());
      data_at += static_cast<size_t>(bytes);
    }
  }
  put_file32(block.data() + 2 + 12 * n, next, big());
  return block;
}

// The same block as build_directory, laid out straight from the entries
// the pointers lead to: the pointers are put in tag order (equal tags keep
// their order) and each entry is written once, into a block that starts
// zeroed.
std::vector<uint8_t> lay_out_directory(std::vector<const TiffEntry*> order, uint32_t at, uint32_t next) {
  const size_t n = order.size();
  auto by_tag = [](const TiffEntry* a, const TiffEntry* b) { return a->tag < b->tag; };
  constexpr size_t kFewEntries = 64;
  if (n > kFewEntries) {
    std::stable_sort(order.begin(), order.end(), by_tag);
  } else {
    // Insertion: stable, and no buffer for the few entries of a page.
    for (size_t i = 1; i < n; ++i) {
      const TiffEntry* e = order[i];
      size_t k = i;
      for (; k > 0 && by_tag(e, order[k - 1]); --k) order[k] = order[k - 1];
      order[k] = e;
    }
  }
  size_t data_size = 0;
  for (const TiffEntry* e : order) {
    const uint64_t b = e->data ? data_bytes(*e) : 0;
    if (b > 4) data_size += static_cast<size_t>(b);
  }
  const bool order_big = big();
  std::vector<uint8_t> block(2 + 12 * n + 4 + data_size, 0);
  put_file16(block.data(), static_cast<uint16_t>(n), order_big);
  size_t data_at = 2 + 12 * n + 4;
  for (size_t i = 0; i < n; ++i) {
    const TiffEntry& e = *order[i];
    uint8_t* p = block.data() + 2 + 12 * i;
    put_file16(p, e.tag, order_big);
    put_file16(p + 2, e.type, order_big);
    if (!e.data) continue;  // no count, no value
    put_file32(p + 4, e.count, order_big);
    const size_t bytes = static_cast<size_t>(data_bytes(e));
    if (bytes <= 4) {
      value_to_file_order(e, p + 8, bytes);
    } else {
      value_to_file_order(e, block.data() + data_at, bytes);
      put_file32(p + 8, static_cast<uint32_t>(at + data_at), order_big);
      data_at += bytes;
    }
  }
  put_file32(block.data() + 2 + 12 * n, next, order_big);
  return block;
}

// The directory's block: of a directory, laid out from a copy of its
// entries; of a page's tags, straight from them.
std::vector<uint8_t> directory_block(const TiffDirectory* dir, uint32_t at, size_t* entries) {
  *entries = static_cast<size_t>(dir->entry_count);
  return build_directory(std::vector<TiffEntry>(dir->entries, dir->entries + dir->entry_count), at, 0);
}
std::vector<uint8_t> directory_block(const PageTags* tags, uint32_t at, size_t* entries) {
  std::vector<const TiffEntry*> present = tags->present();
  *entries = present.size();
  return lay_out_directory(std::move(present), at, 0);
}

// After the directory is written: a directory's entries are freed; the
// held directory's, under a page's tags.
void free_written(TiffDirectory* dir, TiffDirectory*) { tiff_free_entries(dir); }
void free_written(PageTags*, TiffDirectory* held) {
  if (held) tiff_free_entries(held);
}

void write_block_at(int file, long offset, const std::vector<uint8_t>& block, const char* what) {
  if (flex_seek_write(file, offset, 0) != offset) write_error(what);
  if (tiff_write_data(file, block.data(), static_cast<long>(block.size())) !=
      static_cast<long>(block.size())) {
    write_error(what);
  }
}

void write_u32_at(int file, long offset, uint32_t value, const char* what) {
  uint8_t b[4];
  put_file32(b, value, big());
  if (flex_seek_write(file, offset, 0) != offset || tiff_write_data(file, b, 4) != 4) write_error(what);
}

// A directory read back from the file being appended to; its entries keep
// the raw 12 bytes (the values stay where they are in the file).
struct RawDirectory {
  uint32_t offset = 0;
  uint16_t count = 0;
  std::vector<uint8_t> entries;
  uint32_t next = 0;
};

bool read_raw_directory(int file, uint32_t offset, long file_size, RawDirectory* d) {
  TiffFile f = tiff_writer_file(file);
  uint8_t b[4];
  if (offset < 8 || static_cast<long>(offset) + 2 > file_size) return false;
  if (f.seek(file, offset, 0) != offset || f.read(file, b, 2) != 2) return false;
  d->offset = offset;
  d->count = get_file16(b, big());
  long need = 12L * d->count;
  if (static_cast<long>(offset) + 2 + need + 4 > file_size) return false;
  d->entries.assign(static_cast<size_t>(need), 0);
  if (need > 0 && f.read(file, d->entries.data(), static_cast<int>(need)) != need) return false;
  if (f.read(file, b, 4) != 4) return false;
  d->next = get_file32(b, big());
  return true;
}

uint8_t* raw_entry(RawDirectory& d, uint16_t tag) {
  for (uint16_t i = 0; i < d.count; ++i) {
    uint8_t* p = d.entries.data() + 12 * i;
    if (get_file16(p, big()) == tag) return p;
  }
  return nullptr;
}

// Sets an inline value (one SHORT or LONG, or two SHORTs) of a raw entry.
void set_raw_value(uint8_t* entry, uint16_t first, uint16_t second, bool two_shorts) {
  uint16_t type = get_file16(entry + 2, big());
  std::memset(entry + 8, 0, 4);
  if (two_shorts) {
    put_file16(entry + 8, first, big());
    put_file16(entry + 10, second, big());
  } else if (type == kTiffShort) {
    put_file16(entry + 8, first, big());
  } else {
    put_file32(entry + 8, first, big());
  }
}

// Writes the raw entry PageNumber (0, 2) at out; returns the place after it.
uint8_t* put_first_page_number(uint8_t* out) {
  put_file16(out, kTagPageNumber, big());
  put_file16(out + 2, kTiffShort, big());
  put_file32(out + 4, 2, big());
  put_file16(out + 8, 0, big());
  put_file16(out + 10, 2, big());
  return out + 12;
}

long file_end(int file) {
  long here = flex_seek_write(file, 0, 1);
  long end = flex_seek_write(file, 0, 2);
  if (here < 0 || end < 0 || flex_seek_write(file, here, 0) != here) write_error("(1)");
  return end;
}

// The file's first-directory word: as read with the header when the
// append began (the header does not change before the page's link), else
// read now. False when it can not be read.
bool first_directory(int file, uint32_t* offset) {
  const long known = format_state().append_first_directory;
  if (known >= 0) {
    *offset = static_cast<uint32_t>(known);
    return true;
  }
  uint8_t b[4];
  TiffFile f = tiff_writer_file(file);
  if (f.seek(file, 4, 0) != 4 || f.read(file, b, 4) != 4) return false;
  *offset = get_file32(b, big());
  return true;
}

// What an append changes in the pages already there, written only after
// the new page is complete and on disk: the first directory's page
// number entries in place, or the header's link to a copy of the first
// directory (written with the page), and the link of the last page.
struct OldPageChanges {
  long entries_at = -1;  // the first directory's entries, rewritten in place
  std::vector<uint8_t> entries;
  long first_copy_at = -1;  // where the header is to point: the copy
  long link_field = 4;      // the next-directory word that takes the page
};

// Page numbers of an appended page. Plans the change of the first
// directory of the file (a copy of it that needs one is written now, past
// the end); returns false when it could not be done. *end moves past a
// relocated first directory, and the chain learns where page 1 went.
bool number_pages(int file, long* end, uint16_t* page, uint16_t* total, TiffChain& chain,
                  OldPageChanges* changes) {
  uint32_t first_offset = 0;
  if (!first_directory(file, &first_offset)) return false;
  // The first directory lies in the file as it was, before the new page.
  RawDirectory first;
  if (!read_raw_directory(file, first_offset, std::min(*end, format_state().append_old_end), &first)) return false;
  uint8_t* subfile = raw_entry(first, kTagNewSubfileType);
  if (subfile) set_raw_value(subfile, 2, 0, false);
  if (uint8_t* pn = raw_entry(first, kTagPageNumber)) {
    if (get_file16(pn + 2, big()) != kTiffShort || get_file32(pn + 4, big()) != 2) return false;
    uint16_t t = static_cast<uint16_t>(get_file16(pn + 10, big()) + 1);
    set_raw_value(pn, get_file16(pn + 8, big()), t, true);
    changes->entries_at = first.offset + 2;
    changes->entries = first.entries;
    *page = static_cast<uint16_t>(t - 1);
    *total = 0;
    return true;
  }
  // No room for one more entry where the first directory is: write a copy
  // with PageNumber (0, 2) in tag order at the end of the file, keeping
  // its next-directory link, and point the header at it.
  std::vector<uint8_t> copy(2 + 12 * (first.count + 1) + 4, 0);
  put_file16(copy.data(), static_cast<uint16_t>(first.count + 1), big());
  uint8_t* out = copy.data() + 2;
  bool placed = false;
  for (uint16_t i = 0; i < first.count; ++i) {
    const uint8_t* p = first.entries.data() + 12 * i;
    if (!placed && get_file16(p, big()) > kTagPageNumber) {
      out = put_first_page_number(out);
      placed = true;
    }
    std::memcpy(out, p, 12);
    out += 12;
  }
  if (!placed) out = put_first_page_number(out);
  put_file32(out, first.next, big());
  // Directories start on a word boundary.
  long at = *end + (*end & 1);
  write_block_at(file, at, copy, "(2)");
  changes->first_copy_at = at;
  *end = at + static_cast<long>(copy.size());
  // The copy keeps the link to page 2: only page 1 moved.
  const uint32_t moved = static_cast<uint32_t>(at);
  if (!chain.pages.empty() && chain.first == first.offset && !chain.holds(moved)) {
    chain.move_first(moved);
    if (chain.ends && chain.pages.size() == 1) chain.last_count = static_cast<uint16_t>(first.count + 1);
  } else {
    chain.clear();
  }
  *page = 1;
  *total = 2;
  return true;
}

[[noreturn]] void chain_loops() {
  set_last_error(QZ_ERR_WRITE_FAILED);
  error_exit_plain("\nTIFF DIRECTORY CHAIN OF %s LOOPS; PAGE NOT APPENDED", "THE OUTPUT FILE");
}

// True when what the chain says of the file's last pages is still there:
// the link into the last page and, when the chain ends, the last page's
// entry count and zero next-directory word.
bool chain_still_there(const TiffChain& chain, ChainReader& reader) {
  const size_t n = chain.pages.size();
  uint16_t count = 0;
  uint32_t next = 0;
  if (n >= 2 && (!reader.step(chain.pages[n - 2], &count, &next) || next != chain.pages[n - 1])) return false;
  if (chain.ends && (!reader.step(chain.pages[n - 1], &count, &next) || count != chain.last_count || next != 0)) {
    return false;
  }
  return true;
}

// Follows the chain from its last page known to the end of the file's
// chain. A directory met twice, or more directories than a writer follows,
// is a loop; a directory that cannot be read ends the save.
void walk_to_end(TiffChain& chain, ChainReader& reader) {
  size_t position = chain.pages.size() - 1;
  uint32_t offset = chain.pages.back();
  for (;;) {
    if (position >= kMaxChainWalk) chain_loops();
    uint16_t count = 0;
    uint32_t next = 0;
    if (!reader.step(offset, &count, &next)) {
      set_last_error(QZ_ERR_WRITE_FAILED);
      error_exit_plain("\nTIFF DIRECTORY AT %u OF THE OUTPUT FILE IS UNREADABLE", offset);
    }
    if (next == 0) {
      chain.ends = true;
      chain.last_count = count;
      return;
    }
    if (chain.holds(next)) chain_loops();
    chain.add(next);
    offset = next;
    ++position;
  }
}

// Finds the word that links a new page behind the last directory of the
// file. What the chain knows of the file (from an earlier load or save of
// it) spares the walk; otherwise the chain is walked once, from the header
// (or from the copy of the first directory the header is to lead to).
long find_link_field(int file, long end, long first_copy_at, TiffChain& chain) {
  TiffFile f = tiff_writer_file(file);
  uint32_t first = 0;
  if (first_copy_at >= 0) {
    first = static_cast<uint32_t>(first_copy_at);
  } else if (!first_directory(file, &first)) {
    write_error("(1)");
  }
  long link_field = 4;
  if (first == 0) {
    chain.clear();  // no page yet: the header takes the link
  } else {
    // The directories of the pages there lie in the file as it was, before
    // the new page's bytes (a link past its end is not followed into them);
    // a walk from the copy of the first directory starts past it.
    const long old_end = format_state().append_old_end;
    ChainReader reader(f, first_copy_at >= 0 ? end : std::min(end, old_end), big());
    const bool known = !chain.pages.empty() && chain.first == first && chain.byte_order == tiff_byte_order();
    if (!known || !chain_still_there(chain, reader)) chain.restart(tiff_byte_order(), first);
    if (!chain.ends) walk_to_end(chain, reader);
    if (chain.pages.size() > kMaxChainWalk) chain_loops();
    link_field = chain.link_field();
  }
  return link_field;
}

// Puts everything written so far through to the system (and, at the end
// of a run of pages, on disk) before the old pages change.
void sync_page(int file) {
  if (flex_sync_output(file) != 0) write_error("(S)");
}

}  // namespace

uint16_t tiff_orientation_tag(int turns, int mirror) {
  static const uint16_t plain[4] = {1, 8, 3, 6};
  static const uint16_t mirrored[4] = {4, 7, 2, 5};
  return mirror ? mirrored[turns & 3] : plain[turns & 3];
}

long tiff_write_data(int file, const uint8_t* data, long count) {
  long total = 0;
  while (count > kWritePiece) {
    int n = flex_write_bytes(file, data, kWritePiece);
    if (n < 0) return total;
    total += n;
    if (n != kWritePiece) return total;
    data += kWritePiece;
    count -= kWritePiece;
  }
  int n = flex_write_bytes(file, data, static_cast<int>(count));
  return n < 0 ? total : total + n;
}

namespace {
long header_space(const std::vector<const TiffEntry*>& entries, uint32_t strip_count) {
  long sum = 0;
  for (const TiffEntry* e : entries) {
    if (e->tag == kTagStripOffsets || e->tag == kTagStripByteCounts) continue;
    sum += 12 + static_cast<long>(e->data ? data_bytes(*e) : 0);
  }
  sum += 100;
  if (strip_count > 1) sum += 8L * strip_count;
  // The file header, the count and next-directory words, and the entries
  // the writer adds itself.
  sum += 8 + 6 + 12L * kWriterEntries;
  return sum + (sum & 1);
}
}  // namespace

long tiff_header_space(const TiffDirectory* dir, uint32_t strip_count) {
  std::vector<const TiffEntry*> entries;
  for (int32_t i = 0; i < dir->entry_count; ++i) entries.push_back(&dir->entries[i]);
  return header_space(entries, strip_count);
}

long tiff_header_space(const PageTags* tags, uint32_t strip_count) {
  return header_space(tags->present(), strip_count);
}

namespace {

template <class Tags>
int write_directory(int file, Tags* dir, TiffDirectory* held, const uint32_t* strip_offsets,
                    uint32_t strip_count) {
  if (abort_code() != 0) return -1;
  FormatState& fs = format_state();
  if (lookup_option("INVERTCOLOR")) {
    fs.photometric = !fs.photometric;
    if (tiff_find_entry(dir, kTagPhotometric)) tiff_set_short(dir, kTagPhotometric, static_cast<uint16_t>(fs.photometric));
  }
  if (lookup_option("IMAGECOLOR")) {
    fs.photometric = static_cast<int>(option_long("IMAGECOLOR", 0));
    if (tiff_find_entry(dir, kTagPhotometric)) tiff_set_short(dir, kTagPhotometric, static_cast<uint16_t>(fs.photometric));
  }
  add_default(dir, kTagNewSubfileType, kTiffLong, 0);
  add_default(dir, kTagSamplesPerPixel, kTiffShort, 1);
  add_default(dir, kTagBitsPerSample, kTiffShort, 1);
  add_default(dir, kTagResolutionUnit, kTiffShort, 2);
  add_default(dir, kTagPhotometric, kTiffShort, static_cast<uint32_t>(fs.photometric));
  add_default(dir, kTagOrientation, kTiffShort, tiff_orientation_tag(fs.turns, fs.mirror));

  // Strip tables from the offsets the strips were written at. A TIFF file
  // places its data by 32-bit offsets: a page whose strips end past 4 GB
  // could not be found (its later offsets would lead back into the pages
  // before it), so the save fails and the append is undone.
  long end = file_end(file);
  if (end > static_cast<long>(UINT32_MAX)) {
    set_last_error(QZ_ERR_WRITE_FAILED);
    error_exit_plain("\nTIFF FILE WOULD END AT BYTE %ld, PAST THE 4 GB ITS OFFSETS CAN REACH", end);
  }
  std::vector<uint32_t> counts(strip_count);
  for (uint32_t i = 0; i < strip_count; ++i) {
    uint32_t stop = i + 1 < strip_count ? strip_offsets[i + 1] : static_cast<uint32_t>(end);
    counts[i] = stop - strip_offsets[i];
  }
  tiff_set_longs(dir, kTagStripOffsets, strip_offsets, strip_count);
  tiff_set_longs(dir, kTagStripByteCounts, counts.data(), strip_count);

  OutputChain* output = tiff_output_chain();
  TiffChain own;  // a directory written outside a save driver's scope
  TiffChain& chain = output ? output->chain() : own;
  long at;
  OldPageChanges changes;
  if (!fs.append) {
    if (lookup_option("TIFF_PAGENUMS")) {
      const uint16_t pn[2] = {0, 1};
      tiff_set_shorts(dir, kTagPageNumber, pn, 2);
    } else {
      tiff_remove_entry(dir, kTagPageNumber);
    }
    at = 8;
  } else {
    if (lookup_option("TIFF_PAGENUMS")) {
      uint16_t page = 0, total = 0;
      if (number_pages(file, &end, &page, &total, chain, &changes)) {
        const uint16_t pn[2] = {page, total};
        tiff_set_shorts(dir, kTagPageNumber, pn, 2);
      } else {
        msg_level3("\nClarvex was unable to include a page number tag\n");
        tiff_remove_entry(dir, kTagPageNumber);
      }
    } else {
      tiff_remove_entry(dir, kTagPageNumber);
    }
    at = fs.append_position;
    changes.link_field = find_link_field(file, end, changes.first_copy_at, chain);
    // The link was read as 0 in this append (the header's word, or the last
    // directory's next word): the undo keeps that without a second read.
    static const uint8_t kNoLink[4] = {0, 0, 0, 0};
    flex_old_bytes_known(file, changes.link_field, kNoLink, 4);
  }

  size_t entry_count = 0;
  std::vector<uint8_t> block = directory_block(dir, static_cast<uint32_t>(at), &entry_count);
  // The directory goes into the room kept ahead of the page's strips.
  if (strip_count > 0 && at + static_cast<long>(block.size()) > static_cast<long>(strip_offsets[0])) {
    set_last_error(QZ_ERR_WRITE_FAILED);
    error_exit_plain("\nTIFF HEADER OF %ld BYTES DOES NOT FIT AHEAD OF THE IMAGE DATA AT %u",
                     static_cast<long>(block.size()), strip_offsets[0]);
  }
  write_block_at(file, at, block, "(2)");
  // The page and its directory are written before a link leads to them:
  // a process killed until here leaves the old pages as they were, and
  // the one link written after makes the page part of the file. A page
  // number change of page 1 comes last: it names a page count, not a
  // place.
  sync_page(file);
  if (changes.first_copy_at >= 0) write_u32_at(file, 4, static_cast<uint32_t>(changes.first_copy_at), "(1)");
  write_u32_at(file, changes.link_field, static_cast<uint32_t>(at), fs.append ? "(X)" : "(1)");
  if (changes.entries_at >= 0) write_block_at(file, changes.entries_at, changes.entries, "(2)");
  // Leave the file positioned at its end.
  flex_seek_write(file, 0, 2);
  // The page is now the last of the chain.
  const uint32_t placed = static_cast<uint32_t>(at);
  if (!fs.append || chain.pages.empty()) {
    chain.restart(tiff_byte_order(), placed);
  } else if (chain.holds(placed)) {
    chain.clear();  // cannot be: the page lies past the file as it was
  } else {
    chain.add(placed);
  }
  if (!chain.pages.empty()) {
    chain.ends = true;
    chain.last_count = static_cast<uint16_t>(entry_count);
  }
  if (output) output->written(file);

  free_written(dir, held);
  tiff_held_directories_adjust(-1);
  return 0;
}

}  // namespace

int tiff_write_directory(int file, TiffDirectory* dir, const uint32_t* strip_offsets, uint32_t strip_count) {
  return write_directory(file, dir, dir, strip_offsets, strip_count);
}

int tiff_write_directory(int file, PageTags* tags, TiffDirectory* held, const uint32_t* strip_offsets,
                         uint32_t strip_count) {
  return write_directory(file, tags, held, strip_offsets, strip_count);
}

}  // namespace qz
