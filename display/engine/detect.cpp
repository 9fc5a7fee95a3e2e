/*
 * Finds a file's type from its first bytes, opens it with the reader listed for that type, and
 * keeps the table of directory offsets by which pages of a chain are found. Both open functions
 * detect first and then go through open_by_type; the one for memory first puts its own file
 * services into the call's context, so that detection already uses them. start_page_table must run
 * before page_offset can look up a page. The table then grows as later pages are asked for, and
 * kParPageCount records when the chain's end was reached.
 */
#include "display/engine/detect.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "display/engine/readers.h"
#include "display/engine/tiff.h"

namespace qzd {
namespace {

// The probe with its length: a test reads only bytes the file has.
struct Probe {
  const uint8_t* b;
  size_t n;
  // A position past the end is a plain mismatch, so the tests need no length checks of their own
  // and a short file simply fails them.
  bool is(size_t i, uint8_t v) const { return i < n && b[i] == v; }
  bool text(size_t i, const char* s) const {
    size_t len = std::strlen(s);
    return i + len <= n && std::memcmp(b + i, s, len) == 0;
  }
};

// Steps before the vector step: TIFF, the one test by the first byte, the
// banded raster, the second test by the first byte, and the overrides of
// the one-line-header and structured-record formats.
int detect_steps(const Probe& p) {
  int type = kFileUnknown;
  if ((p.is(0, 0x49) && p.is(1, 0x49) && p.is(2, 0x2A) && p.is(3, 0)) ||
      (p.is(0, 0x4D) && p.is(1, 0x4D) && p.is(2, 0) && p.is(3, 0x2A))) {
    type = kFileTiff;
  }
  // Set once the first bytes settle the family, even if the exact type stays unknown: "IIN2" skips
  // the next group of tests and ends as kFileUnknown. The two tests at the end run regardless.
  bool stop = false;
  if (p.n > 0) {
    switch (p.b[0]) {
      case 'I':
        if (p.text(1, "IN")) {
          if (p.is(3, '1')) type = kFileChain;
          stop = true;
        }
        break;
      case 'M':
        if (p.text(1, "M1")) {
          if (p.is(3, 'N')) type = kFileChain;
          stop = true;
        }
        break;
      case 0x80:
        if (p.is(1, 0)) type = kFileTwoImage;
        break;
      case 0x0A:
        // The bytes are indexed directly here, so the length test has to come first. On a mismatch
        // `stop` stays false and the later tests still get their turn.
        if (p.n > 2 && p.b[1] < 16 && p.b[2] == 1) {
          type = kFilePcx;
          stop = true;
        }
        break;
      case 0xB1:
        if (p.is(1, 0x68) && p.is(2, 0xDE)) {
          if (p.is(3, 0x3A)) type = kFileDcx;
          stop = true;
        }
        break;
      case 'O':
        if (p.text(1, "HV")) {
          if (p.is(3, 0)) type = kFileMakerRaster;
          stop = true;
        }
        break;
      case 0xDC:
        if (p.is(1, 0xDC)) type = kFileHeader512;
        break;
      case 's':
        if (p.text(1, "rc")) {
          // Bytes 128 and 129 count only if the probe reaches them; a file cut off before byte 130
          // is taken as kFileCals.
          if (p.text(0, "srcdocid")) type = (p.is(128, 13) && p.is(129, 10)) ? kFileChainText : kFileCals;
          stop = true;
        } else if (p.text(1, "pe")) {
          if (p.text(0, "specversion")) type = kFileCals;
          stop = true;
        }
        break;
      default:
        break;
    }
  }
  // Each match overwrites the one before, so the order decides: two zero bytes followed by "PBIT"
  // are first banded and then end as kFileBmp.
  if (!stop) {
    if (p.is(2, 'P') && p.text(3, "BIT")) type = kFileBanded;
    if (p.is(0, 0xFF) && p.is(1, 0xD8)) type = kFileJpeg;
    if (p.text(0, "GIF87a")) type = kFileGif87;
    if (p.text(0, "GIF89a")) type = kFileGif89;
    if ((p.is(0, 0) && p.is(1, 0)) || p.text(0, "BM")) type = kFileBmp;
    if (p.text(0, "BA")) type = kFileBitmapArray;
  }
  // One byte is enough here, and it overrides whatever was found above; a file holding just "1"
  // becomes kFilePda.
  if (p.is(0, '0') || p.is(0, '1') || p.is(0, '2')) type = kFilePda;
  if (p.is(0, 0xA0)) type = kFileRecords;
  return type;
}

}  // namespace

// A null probe counts as an empty one and gives kUnknownHeader. `type` is written in that case
// too, and `n` is cut to kProbeBytes.
int detect_probe(const uint8_t* probe, size_t n, int* type) {
  if (!type) return kNullPointer;
  Probe p{probe, probe ? (n < kProbeBytes ? n : kProbeBytes) : 0};
  *type = detect_steps(p);
  // No vector-format recogniser is present, so a file no test recognised
  // (an empty file, a format this engine has no reader for) is what it
  // is: a file of unknown header, not a vector image.
  return *type == kFileUnknown ? kUnknownHeader : kOk;
}

int detect_file_type(Context& cx, const char* name, uint32_t length, int* type) {
  if (!name) return kNullFileName;
  if (length < 1) return kBadLength;
  if (!type) return kNullPointer;
  void* f = nullptr;
  int code = file_open(cx, name, kOpenRead, &f);
  if (code) return code;
  uint8_t probe[kProbeBytes];
  uint32_t got = 0;
  code = file_read_at(cx, f, 0, probe, kProbeBytes, &got);
  // Closes before either result is looked at, so a failed read does not leave the file open; the
  // read error is then reported ahead of a close error.
  int closed = file_close(cx, f);
  if (code) return code;
  if (closed) return closed;
  Probe p{probe, got};
  if (detect_steps(Probe{probe, got < 4 ? got : 4}) == kFileTiff) {
    bool embedded = false;
    // Works from the name, as the file is closed by now. If this test itself fails, its code is
    // dropped and detect_probe reports a plain TIFF.
    code = tiff_embedded_test(cx, name, &embedded);
    if (code == kOk && embedded) {
      *type = kFileTiffEmbedded;
      return kOk;
    }
  }
  return detect_probe(p.b, p.n, type);
}

namespace {

// Opens a file of a detected type with its reader; `in_memory` when the
// name stands for bytes in memory (the file services are the image's own).
int open_by_type(Context& cx, int type, const char* name, uint32_t length, Handle* out, const int32_t* params,
                 bool in_memory) {
  if (const ReaderOps* reader = reader_of(type)) {
    return reader->open(cx, type, name, length, out, params, in_memory);
  }
  switch (type) {
    case kFileUnknown:
      return kUnknownHeader;
    case kFileVector1:
    case kFileVector2:
      return kNoVectorSupport;
    default:
      return kNotSupported;  // no reader for this type
  }
}

}  // namespace

int select_file_page(Handle h, int32_t page) {
  int32_t type = 0;
  int code = get_parameter(h, kParFileType, &type);
  if (code) return code;
  // The types whose reader has no page select of its own are TIFF-like.
  const ReaderOps* reader = reader_of(type);
  return (reader && reader->select_page ? reader->select_page : tiff_select_page)(h, page);
}

int open_image(const char* name, uint32_t length, Handle* out, const int32_t* params) {
  if (!name) return kNullFileName;
  if (length < 1) return kBadLength;
  if (!out) return kNullImagePointer;
  *out = 0;
  Context cx = begin_call();
  int type = kFileUnknown;
  int code = detect_file_type(cx, name, length, &type);
  if (code) return code;
  return open_by_type(cx, type, name, length, out, params, false);
}

namespace {

// Files in memory: the name is "memory:" and the address and length in
// hexadecimal; opening it makes a descriptor that closing frees.
struct MemoryFile {
  // Borrowed from the caller: memory_close frees only the descriptor, so the bytes must stay valid
  // for as long as the image can read them.
  const uint8_t* data;
  uint64_t size;
};

int memory_open(const char* name, int, void** file) {
  unsigned long long address = 0, size = 0;
  if (std::sscanf(name, "memory:%llx:%llx", &address, &size) != 2) return kOpenFailed;
  *file = new MemoryFile{reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address)), size};
  return kOk;
}

int memory_close(void* file) {
  delete static_cast<MemoryFile*>(file);
  return kOk;
}

// Reading short is no error: with 100 bytes, a request for 32 at offset 90 gives kOk and `got` 10,
// and one at offset 100 gives kOk and 0.
int memory_read(void* file, int64_t offset, void* buffer, uint32_t length, uint32_t* got) {
  const MemoryFile& m = *static_cast<const MemoryFile*>(file);
  *got = 0;
  // Must precede the cast below, which would turn a negative offset into a huge one and report it
  // as the end of the data.
  if (offset < 0) return kSeekError;
  if (static_cast<uint64_t>(offset) >= m.size) return kOk;
  uint64_t n = m.size - static_cast<uint64_t>(offset);
  if (n > length) n = length;
  std::memcpy(buffer, m.data + offset, static_cast<size_t>(n));
  *got = static_cast<uint32_t>(n);
  return kOk;
}

int memory_size(void* file, int64_t* size) {
  *size = static_cast<int64_t>(static_cast<const MemoryFile*>(file)->size);
  return kOk;
}

}  // namespace

int open_image_memory(const uint8_t* bytes, int64_t length, Handle* out, const int32_t* params) {
  if (!bytes) return kNullFileName;
  if (length < 1) return kBadLength;
  if (!out) return kNullImagePointer;
  *out = 0;
  Context cx = begin_call();
  // Service numbers go up in steps of two, so half the distance from kServiceFirst is the slot.
  // Only this call's context is changed.
  auto slot = [&](int number) -> ServicePair& { return cx.slots[(number - kServiceFirst) / 2]; };
  slot(kSvcOpen) = ServicePair{reinterpret_cast<ServiceFn>(&memory_open), nullptr};
  slot(kSvcClose) = ServicePair{reinterpret_cast<ServiceFn>(&memory_close), nullptr};
  slot(kSvcRead) = ServicePair{reinterpret_cast<ServiceFn>(&memory_read), nullptr};
  slot(kSvcSize) = ServicePair{reinterpret_cast<ServiceFn>(&memory_size), nullptr};
  // The longest name is 7 characters, two numbers of 16 digits, a colon and the final zero: 41
  // bytes.
  char name[64];
  std::snprintf(name, sizeof name, "memory:%llx:%llx",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(bytes)),
                static_cast<unsigned long long>(length));
  uint32_t name_length = static_cast<uint32_t>(std::strlen(name));
  int type = kFileUnknown;
  int code = detect_file_type(cx, name, name_length, &type);
  if (code) return code;
  return open_by_type(cx, type, name, name_length, out, params, true);
}

namespace {

int read_u16(Context& cx, ImageRecord& r, int64_t at, uint32_t* v) {
  uint8_t b[2];
  int code = file_read_exact(cx, r.file, at, b, 2);
  if (code) return code;
  *v = r.big_endian ? (b[0] << 8 | b[1]) : (b[1] << 8 | b[0]);
  return kOk;
}

// Each byte is widened before its shift, because a byte of 0x80 or more moved up 24 bits would
// overflow a signed int.
int read_u32(Context& cx, ImageRecord& r, int64_t at, uint32_t* v) {
  uint8_t b[4];
  int code = file_read_exact(cx, r.file, at, b, 4);
  if (code) return code;
  *v = r.big_endian ? (uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3])
                    : (uint32_t{b[3]} << 24 | uint32_t{b[2]} << 16 | uint32_t{b[1]} << 8 | b[0]);
  return kOk;
}

// Appends an offset. The table starts with room for ten and doubles when
// full (at 10, 20, 40, ... entries), so a chain of n pages costs O(n).
int append_offset(Context& cx, ImageRecord& r, uint32_t offset) {
  void* p = nullptr;
  int code = mem_lock(cx, r.page_table, &p);
  if (code) return code;
  uint32_t known;
  // Word 0 of the table holds the number of known offsets; the offsets themselves start at word
  // kPageTableLead.
  std::memcpy(&known, p, 4);
  mem_unlock(cx, r.page_table);
  const uint32_t tens = known / 10;
  // True when `known` is ten times a power of two, which is when the table is full: 20 gives tens
  // 2 and 2 & 1 = 0, so it grows to 40; 30 gives 3 & 2 = 2 and does not.
  if (known % 10 == 0 && tens > 0 && (tens & (tens - 1)) == 0) {
    Handle grown = 0;
    uint64_t bytes = (kPageTableLead + static_cast<uint64_t>(known) * 2) * 4;
    code = mem_alloc(cx, bytes, &grown);
    if (code) return code;
    void* to = nullptr;
    code = mem_lock(cx, grown, &to);
    if (code) {
      mem_free(cx, grown);
      return code;
    }
    fill_bytes(to, 0, static_cast<size_t>(bytes));
    if (mem_lock(cx, r.page_table, &p) == kOk) {
      copy_bytes(to, p, (kPageTableLead + static_cast<size_t>(known)) * 4);
      mem_unlock(cx, r.page_table);
    }
    mem_unlock(cx, grown);
    mem_free(cx, r.page_table);
    r.page_table = grown;
  }
  code = mem_lock(cx, r.page_table, &p);
  if (code) return code;
  uint32_t* words = static_cast<uint32_t*>(p);
  words[kPageTableLead + known] = offset;
  words[0] = known + 1;
  return mem_unlock(cx, r.page_table);
}

// For a page not yet known, `offset` is the last known directory instead, from which page_offset
// walks on: with 3 known, page 7 gives the third offset. An empty table gives 0.
int known_offset(Context& cx, ImageRecord& r, int32_t page, uint32_t* known, uint32_t* offset) {
  void* p = nullptr;
  int code = mem_lock(cx, r.page_table, &p);
  if (code) return code;
  const uint32_t* words = static_cast<const uint32_t*>(p);
  *known = words[0];
  *offset = (page >= 0 && static_cast<uint32_t>(page) < *known) ? words[kPageTableLead + page]
                                                                  : (*known ? words[kPageTableLead + *known - 1] : 0);
  return mem_unlock(cx, r.page_table);
}

}  // namespace

int start_page_table(Context& cx, ImageRecord& r, uint32_t first_offset) {
  if (r.page_table) {
    mem_free(cx, r.page_table);
    r.page_table = 0;
  }
  int code = mem_alloc(cx, (kPageTableLead + 10) * 4, &r.page_table);
  if (code) return code;
  void* p = nullptr;
  code = mem_lock(cx, r.page_table, &p);
  if (code) return code;
  fill_bytes(p, 0, (kPageTableLead + 10) * 4);
  mem_unlock(cx, r.page_table);
  // Clears the count of an earlier chain; a positive one left here would make page_offset take the
  // new chain as already ended.
  put_value(r, kParPageCount, 0);
  return append_offset(cx, r, first_offset);
}

// A page beyond the end of the chain is not an error: the result is kOk with `offset` 0, so
// callers must check the offset too.
int page_offset(Context& cx, ImageRecord& r, int32_t page, uint32_t* offset) {
  *offset = 0;
  if (page < 0) return kBadParameterValue;
  if (!r.page_table) return kInternalError;
  uint32_t known = 0, at = 0;
  int code = known_offset(cx, r, page, &known, &at);
  if (code) return code;
  if (static_cast<uint32_t>(page) < known) {
    *offset = at;
    return kOk;
  }
  if (get_value(r, kParPageCount) > 0) return kOk;  // the chain ended before this page
  bool opened = false;
  if (!r.file_open) {
    code = open_image_file(cx, r);
    if (code) return code;
    opened = true;
  }
  // Walk on from the last known directory.
  while (code == kOk) {
    uint32_t count = 0, next = 0;
    code = read_u16(cx, r, at, &count);
    if (code) break;
    if (count == 0 || count > 75) {
      code = kCorruptHeader;
      break;
    }
    // A directory is a 2-byte count, entries of 12 bytes and the next offset: at 8 with 10
    // entries, that offset is at 8 + 2 + 120 = 130. The sum is made in 64 bits because `at` can be
    // close to the 32-bit limit.
    code = read_u32(cx, r, static_cast<int64_t>(at) + 2 + 12 * static_cast<int64_t>(count), &next);
    if (code) break;
    if (next == 0) {
      put_value(r, kParPageCount, static_cast<int32_t>(known));
      break;
    }
    // This limit also ends a chain that points back into itself, which would otherwise be walked
    // forever.
    if (known >= static_cast<uint32_t>(kMaxChainPages)) {
      code = kCorruptHeader;
      break;
    }
    code = append_offset(cx, r, next);
    if (code) break;
    ++known;
    at = next;
    if (static_cast<uint32_t>(page) < known) {
      *offset = next;
      break;
    }
  }
  // Closes only what this call opened, leaving a file that was already open as it was. An error
  // from the walk is kept over one from closing.
  if (opened) {
    int closed = file_close(cx, r.file);
    r.file = nullptr;
    r.file_open = 0;
    if (!code) code = closed;
  }
  return code;
}

int count_pages(Context& cx, ImageRecord& r, int32_t* pages) {
  int32_t known = get_value(r, kParPageCount);
  if (known <= 0) {
    uint32_t offset = 0;
    // The table cannot hold more than kMaxChainPages offsets, so this page number is never found
    // and the walk runs to the end of the chain, where the count is stored.
    int code = page_offset(cx, r, kMaxChainPages, &offset);
    if (code) return code;
    known = get_value(r, kParPageCount);
  }
  *pages = known;
  return kOk;
}

}  // namespace qzd
