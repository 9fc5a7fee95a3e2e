// Output files of the compression objects: the header of each output kind,
// the reading of an existing TIFF file a page is appended to, and the
// default file callbacks over POSIX file descriptors.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "lib/base/bytes.h"
#include "lib/base/file_guard.h"
#include "lib/image/engine/lu_internal.h"
#include "lib/image/engine/row_coder.h"

namespace qz::lu {
namespace {

// ---- Default file callbacks ---------------------------------------------

int32_t default_open(const char* name, int32_t length, int32_t mode, intptr_t* file) {
  // The name comes with an explicit length, so it need not end in a zero byte; the std::string
  // built below supplies the terminator that the system call needs.
  if (!name || !file || length < 0) return kLuOpenFailed;
  int flags = 0;
  if (mode == 0 || mode == 200) {
    flags = O_RDONLY;
  } else if (mode == 201) {
    flags = O_RDWR;
  } else {
    return kLuUnsupported;
  }
  std::string path(name, size_t(length));
  // Read at offsets: only a regular file opens (a pipe is not waited on).
  int fd = open_regular_file(path.c_str(), flags);
  // An existing file is tried first, without O_CREAT; only when that fails in mode 201 is creation
  // attempted. Modes 0 and 200 never create a file.
  if (fd < 0 && mode == 201) fd = open_regular_file(path.c_str(), flags | O_CREAT, 0666);
  if (fd < 0) return kLuOpenFailed;
  *file = fd;
  return kLuOk;
}

int32_t default_close(intptr_t file) { return ::close(int(file)) == 0 ? kLuOk : kLuCloseFailed; }

// The close of a file the caller's own open callback opened and no close
// callback of the caller closes: the value is the caller's, not a
// descriptor of ours, so nothing is closed.
int32_t close_nothing(intptr_t) { return kLuOk; }

int32_t default_read(intptr_t file, int64_t offset, void* buffer, int32_t count, int32_t* done) {
  if (done) *done = 0;
  // A failed lseek returns -1, which cannot equal the non-negative offset, so one comparison
  // covers both an error and a wrong position.
  if (offset < 0 || ::lseek(int(file), off_t(offset), SEEK_SET) != off_t(offset)) {
    return kLuSeekFailed;
  }
  auto* p = static_cast<uint8_t*>(buffer);
  int32_t got = 0;
  // A single read may deliver less than asked, so the loop goes on until count is reached or the
  // file ends. End of file is not an error here: the short total goes out through done and
  // read_exact turns it into kLuShortRead. After a real error done stays 0, even if some bytes had
  // arrived.
  while (got < count) {
    ssize_t n = ::read(int(file), p + got, size_t(count - got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return kLuReadFailed;
    if (n == 0) break;
    got += int32_t(n);
  }
  if (done) *done = got;
  return kLuOk;
}

// Finding the size moves the descriptor's position to the end. That disturbs nothing, because
// default_read and default_write seek to their own offset before every transfer.
int32_t default_size(intptr_t file, int64_t* size) {
  off_t end = ::lseek(int(file), 0, SEEK_END);
  if (end < 0) return kLuSeekFailed;
  if (size) *size = end;
  return kLuOk;
}

int32_t default_write(intptr_t file, int64_t offset, const void* buffer, int32_t count,
                      int32_t* done) {
  if (done) *done = 0;
  if (offset < 0 || ::lseek(int(file), off_t(offset), SEEK_SET) != off_t(offset)) {
    return kLuSeekFailed;
  }
  const auto* p = static_cast<const uint8_t*>(buffer);
  int32_t put = 0;
  // Partial writes are continued from where they stopped, and an interrupted call is repeated. A
  // write that takes no bytes ends the loop with a short total, which write_exact reports as
  // kLuShortWrite.
  while (put < count) {
    ssize_t n = ::write(int(file), p + put, size_t(count - put));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return kLuWriteFailed;
    if (n == 0) break;
    put += int32_t(n);
  }
  if (done) *done = put;
  return kLuOk;
}

// ---- TIFF directory ------------------------------------------------------

constexpr uint16_t kShort = 3;
constexpr uint16_t kLong = 4;
constexpr uint16_t kRational = 5;

// One directory entry before it is laid out in file byte order. The count is in units of the type,
// so a rational has count 1 but two words in values; the size in the file is therefore computed
// from values, not from count.
struct Entry {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  std::vector<uint32_t> values;  // rationals as numerator, denominator
};

uint32_t tiff_compression(int32_t scheme) {
  switch (scheme) {
    case kSchemeG3: case kSchemeG3_2D: return 3;
    case kSchemeG4: return 4;
    case kSchemeRaw: return 1;
    case kSchemeMH: return 2;
    default: return 32773;  // PackBits
  }
}

// Dimensions below 32000 are stored as 16-bit values and larger ones as 32-bit values, so the
// chosen type can always hold the number.
uint16_t size_type(uint32_t v) { return v < 32000 ? kShort : kLong; }

// Writes the directory behind the page data and then the one link that makes it reachable. It
// needs the final strip ends and out_position, so it has to run after the last strip is written.
int32_t write_tiff_directory(CompressionObject* c) {
  const bool big = c->byte_order == 23400;
  const std::vector<uint64_t>& ends = c->coder->strip_ends();
  std::vector<uint32_t> offsets, counts;
  uint64_t previous = 0;
  // The strip ends are cumulative and relative to data_start. With data_start 8 and ends 100 and
  // 250, the offsets become 8 and 108 and the counts 100 and 150.
  for (uint64_t end : ends) {
    offsets.push_back(uint32_t(c->data_start + int64_t(previous)));
    counts.push_back(uint32_t(end - previous));
    previous = end;
  }
  const uint32_t width = uint32_t(c->width), height = uint32_t(c->height);
  // A rows_per_strip of 0 means the whole page is one strip, so the tag gets the full height.
  const uint32_t rows = c->rows_per_strip ? uint32_t(c->rows_per_strip) : height;
  const uint32_t strips = uint32_t(offsets.size());
  std::vector<Entry> entries;
  // TIFF requires entries in ascending tag order, so a new tag must be pushed at its numeric place
  // and not at the end.
  entries.push_back({254, kLong, 1, {2}});
  entries.push_back({256, size_type(width), 1, {width}});
  entries.push_back({257, size_type(height), 1, {height}});
  entries.push_back({258, kShort, 1, {1}});
  entries.push_back({259, kShort, 1, {tiff_compression(c->scheme)}});
  entries.push_back({262, kShort, 1, {uint32_t(c->photometric)}});
  entries.push_back({266, kShort, 1, {c->lsb_first ? 2u : 1u}});
  entries.push_back({273, kLong, strips, offsets});
  entries.push_back({277, kShort, 1, {1}});
  entries.push_back({278, size_type(rows), 1, {rows}});
  entries.push_back({279, kLong, strips, counts});
  // A resolution of 0 counts as not set and is written as 300; tag 296 below gives the unit as
  // inches.
  auto res = [](int32_t r) { return uint32_t(r ? r : 300); };
  entries.push_back({282, kRational, 1, {res(c->x_resolution), 1}});
  entries.push_back({283, kRational, 1, {res(c->y_resolution), 1}});
  entries.push_back({284, kShort, 1, {1}});
  if (c->left != 0) entries.push_back({286, kRational, 1, {uint32_t(c->left), 1}});
  if (c->top != 0) entries.push_back({287, kRational, 1, {uint32_t(c->top), 1}});
  // Tag 293 stands before 292 in the code, yet the order in the file holds: the two conditions
  // test different schemes, so at most one of the entries is present.
  if (c->scheme == kSchemeG4) {
    entries.push_back({293, kLong, 1, {c->g4_variant == 3300 ? 2u : 0u}});
  }
  if (c->scheme == kSchemeG3 || c->scheme == kSchemeG3_2D) {
    entries.push_back({292, kLong, 1, {c->scheme == kSchemeG3_2D ? 1u : 0u}});
  }
  entries.push_back({296, kShort, 1, {2}});

  // Rounds up to an even offset, since a TIFF directory must begin on a word boundary: 1001
  // becomes 1002, and 1000 stays.
  const int64_t directory = (c->out_position + 1) & ~int64_t(1);
  // The fixed part is a 2-byte entry count, 12 bytes for each entry and the 4-byte next-directory
  // field. A G4 page without left or top has 16 entries, so base is directory + 198. Values too
  // large for their entry are placed from base on.
  const int64_t base = directory + 2 + 12 * int64_t(entries.size()) + 4;
  if (base > int64_t(UINT32_MAX)) return kLuWriteFailed;
  std::vector<uint8_t> block(size_t(base - directory), 0);
  std::vector<uint8_t> extra;
  put_file16(block.data(), uint16_t(entries.size()), big);
  uint8_t* e = block.data() + 2;
  for (const Entry& entry : entries) {
    put_file16(e, entry.tag, big);
    put_file16(e + 2, entry.type, big);
    put_file32(e + 4, entry.count, big);
    const size_t bytes = entry.type == kShort ? 2 * entry.values.size() : 4 * entry.values.size();
    // Up to four bytes sit inside the entry itself. A 16-bit value takes the first two of them in
    // either byte order, and the zero-filled block supplies the rest. One strip offset fits here;
    // two need eight bytes and go to extra, as does every rational.
    if (bytes <= 4) {
      if (entry.type == kShort) {
        put_file16(e + 8, uint16_t(entry.values[0]), big);
      } else {
        put_file32(e + 8, entry.values[0], big);
      }
    } else {
      // The offset is taken before the values are appended, so it points at the first of them.
      // Because base is even and extra grows by four bytes at a time, these offsets are even too.
      put_file32(e + 8, uint32_t(base + int64_t(extra.size())), big);
      for (uint32_t v : entry.values) {
        uint8_t word[4];
        put_file32(word, v, big);
        extra.insert(extra.end(), word, word + 4);
      }
    }
    e += 12;
  }
  // The next-directory offset (0) closes the block.
  block.insert(block.end(), extra.begin(), extra.end());
  if (int32_t err = write_exact(c->file, directory, block.data(), int32_t(block.size()))) return err;
  // The page and its directory are on disk before the one link that makes
  // them part of the file (files of the default callbacks; the caller's
  // own write callback keeps its own order).
  if (!global_slot(kCbWrite) && !global_slot(kCbFileOpen) && ::fsync(int(c->file)) != 0) return kLuWriteFailed;
  uint8_t link[4];
  put_file32(link, uint32_t(directory), big);
  // Appending changes just the four bytes that find_last_link located, which held 0 as the end of
  // the chain. For a new file the link is part of the 8-byte header, for which prepare_output kept
  // the room by starting the data at 8.
  if (c->page_placement == 23000) return write_exact(c->file, c->link_offset, link, 4);
  uint8_t header[8] = {0};
  header[0] = header[1] = big ? 'M' : 'I';
  put_file16(header + 2, 42, big);
  put_file32(header + 4, uint32_t(directory), big);
  return write_exact(c->file, 0, header, 8);
}

// Reads the existing file's header and follows its directory chain to the
// last next-directory field. A directory met twice or lying outside the
// file ends the walk with 12035.
int32_t find_last_link(CompressionObject* c, int64_t size) {
  uint8_t header[8];
  if (size < 8) return kLuAppendNotTiff;
  if (int32_t e = read_exact(c->file, 0, header, 8)) return e;
  const bool big = header[0] == 'M';
  if (!((header[0] == 'I' && header[1] == 'I') || (header[0] == 'M' && header[1] == 'M')) ||
      get_file16(header + 2, big) != 42) {
    return kLuAppendNotTiff;
  }
  // All directories of a file share the byte order of its header, so a page in the other order
  // cannot be appended.
  if (big != (c->byte_order == 23400)) return kLuAppendByteOrder;
  int64_t link = 4;
  int64_t directory = get_file32(header + 4, big);
  // A first directory offset of 0 is refused here as well; without this test the loop would not
  // run and the header field at 4 would be taken for the last link.
  if (directory < 8) return kLuAppendBadDirectory;
  std::vector<int64_t> seen;
  while (directory != 0) {
    if (directory < 8 || directory + 2 > size) return kLuAppendBadDirectory;
    for (int64_t d : seen) {
      if (d == directory) return kLuAppendBadDirectory;
    }
    seen.push_back(directory);
    uint8_t count[2];
    if (int32_t e = read_exact(c->file, directory, count, 2)) return e;
    // The next-directory field follows the entries: a directory at 8 with 15 entries has it at 8 +
    // 2 + 180 = 190. The loop ends when this field is 0, and link then holds the place to patch.
    link = directory + 2 + 12 * int64_t(get_file16(count, big));
    if (link + 4 > size) return kLuAppendBadDirectory;
    uint8_t next[4];
    if (int32_t e = read_exact(c->file, link, next, 4)) return e;
    directory = get_file32(next, big);
  }
  c->link_offset = link;
  return kLuOk;
}

// The header goes to the start of the file, in front of data already placed. Its size must equal
// the data_start that prepare_output sets for the kind, or it would leave a gap or overwrite the
// data.
int32_t write_fixed(CompressionObject* c, const uint8_t* block, int32_t size) {
  return write_exact(c->file, 0, block, size);
}

int32_t write_pcx_header(CompressionObject* c) {
  uint8_t h[128] = {0};
  h[0] = 10;
  h[1] = 3;
  h[2] = 1;
  h[3] = 1;
  put_le16(h + 4, uint16_t(c->left));
  put_le16(h + 6, uint16_t(c->top));
  // The right and bottom edges are inclusive, hence the -1: left 10 with width 100 gives 109.
  put_le16(h + 8, uint16_t(c->left + c->width - 1));
  put_le16(h + 10, uint16_t(c->top + c->height - 1));
  put_le16(h + 12, uint16_t(c->x_resolution));
  put_le16(h + 14, uint16_t(c->y_resolution));
  h[65] = 1;
  // Bytes per row, rounded up to an even number: a width of 1700 gives 1715 / 16 = 107 words, so
  // 214 bytes.
  put_le16(h + 66, uint16_t((c->width + 15) / 16 * 2));
  return write_fixed(c, h, 128);
}

int32_t write_cals_header(CompressionObject* c) {
  std::vector<uint8_t> h(2048, ' ');
  // Records are numbered from 1 and are 128 bytes each. Shorter text keeps the spaces already in
  // the buffer, and longer text is cut so that it cannot run into the next record.
  auto record = [&](int i, const std::string& text) {
    std::memcpy(h.data() + (i - 1) * 128, text.data(), text.size() < 128 ? text.size() : 128);
  };
  record(1, "srcdocid: NONE");
  record(2, "dstdocid: NONE");
  record(3, "txtfilid: NONE");
  record(4, "figid: NONE");
  record(5, "srcgph: NONE");
  record(6, "doccls: NONE");
  record(7, "rtype: 1");
  record(8, "rorient: 000,270");
  // Each buffer has one byte more than its digits, because put_decimal writes no terminator and
  // the strings built below need one.
  char w[7] = {0}, hgt[7] = {0}, d[4] = {0};
  put_decimal(w, 6, c->width);
  put_decimal(hgt, 6, c->height);
  put_decimal(d, 3, c->x_resolution);
  record(9, std::string("rpelcnt: ") + w + "," + hgt);
  record(10, std::string("rdensty: ") + d);
  record(11, "notes: NONE");
  return write_fixed(c, h.data(), 2048);
}

// Gives how many units of 1/1200 inch one pixel spans: 300 gives 4 and 200 gives 6. An unset
// resolution, or one above 1200 where the division yields 0, falls back to 4.
int32_t text_factor(int32_t resolution) {
  int32_t f = resolution > 0 ? 1200 / resolution : 0;
  return f > 0 ? f : 4;
}

int32_t write_text_header(CompressionObject* c) {
  char h[28] = {0};
  const int32_t f = text_factor(c->x_resolution);
  h[0] = c->scheme == kSchemeG3 ? '1' : c->scheme == kSchemeG4 ? '2' : '0';
  std::memcpy(h + 1, "0000000000", 10);
  // Sizes are stored in those finer units, so 1700 pixels at 300 become 6800, written as 06800.
  // The product is taken in 64 bits, and one with more than five digits turns into asterisks.
  put_decimal(h + 11, 5, int64_t(c->width) * f);
  put_decimal(h + 16, 5, int64_t(c->height) * f);
  h[21] = h[22] = '0';
  put_decimal(h + 23, 2, f);
  h[25] = c->lsb_first ? '1' : '0';
  h[26] = 10;
  return write_fixed(c, reinterpret_cast<const uint8_t*>(h), 27);
}

int32_t write_fax_header(CompressionObject* c) {
  uint8_t h[512] = {0};
  h[0] = h[1] = 220;
  put_le32(h + 12, uint32_t(c->height));
  put_le32(h + 16, uint32_t(c->width));
  put_le32(h + 20, 1);
  // The last value stands for G4, the only other scheme that check_kind_scheme accepts for this
  // kind.
  h[24] = c->scheme == kSchemeRaw ? 1 : c->scheme == kSchemeG3 ? 2 : 5;
  h[25] = c->lsb_first ? 0 : 1;
  put_le32(h + 32, uint32_t(c->y_resolution));
  put_le32(h + 36, uint32_t(c->x_resolution));
  static const char kText[] = "OHVFAX/Convert API";
  std::memcpy(h + 60, kText, sizeof kText);
  return write_fixed(c, h, 512);
}

}  // namespace

void put_decimal(char* out, int width, int64_t value) {
  // The sign is dropped and the magnitude is taken in unsigned arithmetic, where even the smallest
  // 64-bit value can be negated without overflow.
  uint64_t v = value < 0 ? uint64_t(0) - uint64_t(value) : uint64_t(value);
  for (int i = width - 1; i >= 0; --i) {
    out[i] = char('0' + v % 10);
    v /= 10;
  }
  // Anything left in v means the number was too wide, and the field is filled with asterisks
  // instead of showing only its low digits: 1200 in width 3 gives ***.
  if (v != 0) std::memset(out, '*', size_t(width));
}

LuProc close_slot(bool caller_open) {
  return caller_open ? lu_proc(close_nothing) : lu_proc(default_close);
}

LuProc file_slot(int32_t id) {
  if (LuProc p = global_slot(id)) return p;
  switch (id) {
    case kCbFileOpen: return lu_proc(default_open);
    // Without a close callback the choice depends on who opened the file: a value from the
    // caller's open must not reach ::close as if it were a descriptor.
    case kCbFileClose: return close_slot(global_slot(kCbFileOpen) != nullptr);
    case kCbFileRead: return lu_proc(default_read);
    case kCbFileSize: return lu_proc(default_size);
    case kCbWrite: return lu_proc(default_write);
    default: return nullptr;
  }
}

// Callers want all or nothing, so a callback that reports success but moved fewer bytes is an
// error here. Since done starts at 0, a callback that never sets it also counts as short, unless
// count is 0.
int32_t write_exact(intptr_t file, int64_t offset, const void* data, int32_t count) {
  int32_t done = 0;
  if (int32_t e = slot_as<LuWriteFn>(file_slot(kCbWrite))(file, offset, data, count, &done)) {
    return e;
  }
  return done == count ? kLuOk : kLuShortWrite;
}

int32_t read_exact(intptr_t file, int64_t offset, void* data, int32_t count) {
  int32_t done = 0;
  if (int32_t e = slot_as<LuFileReadFn>(file_slot(kCbFileRead))(file, offset, data, count, &done)) {
    return e;
  }
  return done == count ? kLuOk : kLuShortRead;
}

int32_t check_kind_scheme(int32_t kind, int32_t scheme) {
  switch (kind) {
    case kKindTiff:
      return scheme == kSchemeG3 || scheme == kSchemeG3_2D || scheme == kSchemeG4 ||
                     scheme == kSchemeRaw || scheme == kSchemeMH || scheme == kSchemePackBits
                 ? kLuOk
                 : kLuSchemeForKind;
    case kKindCals:
      return scheme == kSchemeG4 ? kLuOk : kLuSchemeForKind;
    case kKindTextHeader:
    case kKindFax:
      return scheme == kSchemeG3 || scheme == kSchemeG4 || scheme == kSchemeRaw
                 ? kLuOk
                 : kLuSchemeForKind;
    // The remaining kinds put no limit on the scheme here.
    default:
      return kLuOk;
  }
}

int32_t prepare_output(CompressionObject* c) {
  const bool append = c->kind == kKindTiff && c->page_placement == 23000;
  // A new file written through the default open starts empty: a longer
  // old file's tail would otherwise remain behind the new data.
  if (!global_slot(kCbFileOpen) && c->kind != kKindRawData && !append &&
      ::ftruncate(int(c->file), 0) != 0) {
    return kLuWriteFailed;
  }
  switch (c->kind) {
    case kKindTiff:
      if (append) {
        // A second writer of the file waits (a bounded time) until the
        // first has linked its page: both would take the same last link.
        if (!global_slot(kCbFileOpen) && !lock_whole_file(int(c->file))) return kLuWriteFailed;
        // The size is asked for only once the lock is held, so it includes a page that another
        // writer has just linked.
        int64_t size = 0;
        if (int32_t e = slot_as<LuFileSizeFn>(file_slot(kCbFileSize))(c->file, &size)) return e;
        if (int32_t e = find_last_link(c, size)) return e;
        // New data begins at an even offset behind the old content: a file of 1235 bytes gets its
        // page at 1236.
        c->data_start = (size + 1) & ~int64_t(1);
      } else {
        c->data_start = 8;
      }
      break;
    case kKindPcx: c->data_start = 128; break;
    case kKindCals: c->data_start = 2048; break;
    case kKindTextHeader: c->data_start = 27; break;
    case kKindFax: c->data_start = 512; break;
    default: c->data_start = c->start_offset; break;
  }
  // Data starts behind the space kept for the header. The TIFF directory and the text trailer
  // later take out_position as the end of the data.
  c->out_position = c->data_start;
  return kLuOk;
}

// Runs after the page data, since the TIFF directory needs the finished strip list and the text
// kind adds its two closing bytes at out_position before its header is written at 0.
int32_t write_output_header(CompressionObject* c) {
  switch (c->kind) {
    case kKindTiff: return write_tiff_directory(c);
    case kKindPcx: return write_pcx_header(c);
    case kKindCals: return write_cals_header(c);
    case kKindTextHeader: {
      const uint8_t end[2] = {11, 12};
      if (int32_t e = write_exact(c->file, c->out_position, end, 2)) return e;
      c->out_position += 2;
      return write_text_header(c);
    }
    case kKindFax: return write_fax_header(c);
    default: return kLuOk;
  }
}

}  // namespace qz::lu
