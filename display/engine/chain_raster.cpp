/*
 * Opens files whose pages hang on a linked chain of tag directories and are read as a single
 * bitonal strip, uncompressed or G4. chain_open walks the chain once to collect the directory
 * offsets, stores them with the new image and loads the wanted page. load_page looks up an offset,
 * has read_page check the directory and copies the result to the record; chain_select_page repeats
 * that step for another page. File offsets are counted from a base, which load_page derives again
 * from the file type.
 */
#include "display/engine/chain_raster.h"

#include <string>
#include <vector>

#include "display/engine/bitonal_grid.h"
#include "display/engine/codes.h"

namespace qzd {
namespace {

// load_page relies on this to recover the base, so a non-zero base given to chain_open has to be
// kChainTextHeaderBytes.
int64_t base_of(int32_t file_type) { return file_type == kFileChainText ? kChainTextHeaderBytes : 0; }

// Reads the entry count and entries of the directory at `offset` (counted
// from `base`).
int read_directory(Context& cx, void* file, bool big, int64_t base, uint32_t offset, std::vector<uint8_t>* entries,
                   uint32_t* next) {
  uint8_t c[2];
  int code = file_read_exact(cx, file, base + offset, c, 2);
  if (code) return code == kPartialRead ? kCorruptHeader : code;
  uint32_t count = get16(c, big);
  if (count < 1 || count > 75) return kCorruptHeader;
  // The block read is the entries plus the offset of the next directory: 10 entries take 120 + 4
  // bytes, and that last word is cut off again below.
  entries->resize(count * 12 + 4);
  code = file_read_exact(cx, file, base + offset + 2, entries->data(), count * 12 + 4);
  if (code) return code == kPartialRead ? kCorruptHeader : code;
  *next = get32(entries->data() + count * 12, big);
  entries->resize(count * 12);
  return kOk;
}

// What a page's directory gives, checked before anything is set.
struct ChainPage {
  int32_t width = 0, height = 0, compression = kCompNone, color = kColorNormal;
  int32_t xres = 300, yres = 300;
  uint32_t offset = 0, bytes = 0;
};

int read_page(Context& cx, void* file, bool big, int64_t base, uint32_t dir, ChainPage* p) {
  std::vector<uint8_t> entries;
  uint32_t next = 0;
  int code = read_directory(cx, file, big, base, dir, &entries, &next);
  if (code) return code;
  // Tells a missing tag 273 from one whose value is 0.
  bool has_offset = false;
  uint32_t tile_width = 0, tile_height = 0;
  for (size_t i = 0; i < entries.size(); i += 12) {
    const uint8_t* e = entries.data() + i;
    const uint32_t tag = get16(e, big), type = get16(e + 2, big), count = get32(e + 4, big);
    if (tag == 0) break;
    const bool known = tag == 254 || (tag >= 256 && tag <= 259) || tag == 262 || tag == 273 || tag == 277 ||
                       tag == 279 || tag == 282 || tag == 283 || tag == 296 || tag == 322 || tag == 323 ||
                       (tag >= 33465 && tag <= 33467);
    // Unknown tags are passed over before their type is looked at, so an odd type there does not
    // refuse the page; in a known tag it does.
    if (!known) continue;
    // The first value: BYTE, SHORT and LONG in the entry or, when several
    // do not fit, at their offset; RATIONAL at its offset, rounded.
    const uint32_t width = type == 1 ? 1 : type == 3 ? 2 : type == 4 ? 4 : type == 5 ? 8 : 0;
    if (width == 0 || count < 1) return kCorruptHeader;
    uint8_t raw[8] = {};
    // Three SHORTs need 6 bytes and lie at an offset, while two fit in the entry; either way just
    // the first value is fetched.
    if (type == 5 || uint64_t{count} * width > 4) {
      if ((code = file_read_exact(cx, file, base + get32(e + 8, big), raw, width))) {
        return code == kPartialRead ? kCorruptHeader : code;
      }
    } else {
      for (int k = 0; k < 4; ++k) raw[k] = e[8 + k];
    }
    uint32_t v;
    if (type == 1) v = raw[0];
    else if (type == 3) v = get16(raw, big);
    else if (type == 4) v = get32(raw, big);
    else {
      uint64_t num = get32(raw, big), den = get32(raw + 4, big);
      // 301 / 2 gives (301 + 1) / 2 = 151; a zero denominator gives 0, which the resolution tags
      // then ignore.
      v = den ? static_cast<uint32_t>((num + den / 2) / den) : 0;
    }
    switch (tag) {
      // Clamped so the cast cannot turn negative; the range check after the loop refuses such a
      // size.
      case 256: p->width = static_cast<int32_t>(v > 0x7FFFFFFF ? 0x7FFFFFFF : v); break;
      case 257: p->height = static_cast<int32_t>(v > 0x7FFFFFFF ? 0x7FFFFFFF : v); break;
      case 258: if (v != 1) return kNotSupported; break;
      case 259:
        if (v == 1) p->compression = kCompNone;
        else if (v == 4) p->compression = kCompG4;
        else return kCorruptHeader;
        break;
      case 262: p->color = v == 0 ? kColorNormal : kColorInverted; break;
      case 273: p->offset = v; has_offset = true; break;
      case 277: if (v > 1) return kNotSupported; break;
      case 279: p->bytes = v; break;
      // A resolution out of range is not an error; the default of 300 or an earlier value stays.
      case 282: if (v >= 1 && v <= 100000) p->xres = static_cast<int32_t>(v); break;
      case 283: if (v >= 1 && v <= 100000) p->yres = static_cast<int32_t>(v); break;
      case 296: if (v > 3) return kNotSupported; break;
      case 322: tile_width = v; break;
      case 323: tile_height = v; break;
      case 33465: case 33466: case 33467:
        if (count != 2 || type == 5) return kCorruptHeader;  // two numbers; 33467 an offset and a count
        break;
      default: break;  // 254: a value was readable
    }
  }
  if (!has_offset) return kCorruptHeader;
  if (p->width < 1 || p->width > 10000000 || p->height < 1 || p->height > 10000000) return kBadImageSize;
  // Only a tile as large as the page is read.
  if ((tile_width && tile_width < uint32_t(p->width)) || (tile_height && tile_height < uint32_t(p->height))) {
    return kNotSupported;
  }
  // The sum is stored in the signed 32-bit parameter 2004, so it has to fit there.
  if (base + p->offset > 0x7FFFFFFF) return kCorruptHeader;
  return kOk;
}

int load_page(Context& cx, ImageRecord& r, int32_t page) {
  uint32_t dir = 0;
  int code = stored_page_offset(cx, r, page, &dir);
  if (code) return code;
  if (!r.file_open && (code = open_image_file(cx, r))) return code;
  const int64_t base = base_of(get_value(r, kParFileType));
  ChainPage p;
  if ((code = read_page(cx, r.file, r.big_endian != 0, base, dir, &p))) return code;
  // A byte count too large for the parameter becomes 0, which the strip source takes as reaching
  // to the end of the file.
  code = set_parameters(cx, r,
                        {{kParCompression, p.compression}, {kParXRes, p.xres}, {kParYRes, p.yres},
                         {kParWidth, p.width}, {kParHeight, p.height}, {kParColor, p.color},
                         {kParDirection, kReverse}, {2004, static_cast<int32_t>(base + p.offset)},
                         {2003, static_cast<int32_t>(p.bytes > 0x7FFFFFFF ? 0 : p.bytes)}});
  if (code) return code;
  // Reached once the parameters are set, so a refused page leaves these fields as they were.
  r.page = page;
  for (int32_t& s : r.page_state) s = 0;
  return kOk;
}

}  // namespace

int chain_open(Context& cx, const char* name, uint32_t length, Handle* out, int32_t page, const int32_t* params,
               bool keep_file_services, int64_t base) {
  if (!out) return kNullImagePointer;
  *out = 0;
  if (!name) return kNullFileName;
  std::string path = reader_path(name, length);
  void* file = nullptr;
  int code = file_open(cx, path.c_str(), kOpenRead, &file);
  if (code) return code;
  uint8_t h[8] = {};
  bool big = false;
  std::vector<uint32_t> directories;
  code = file_read_exact(cx, file, base, h, 8);
  if (code == kPartialRead) code = kWrongHeader;
  if (!code) {
    big = h[0] == 'M';
    if (!((h[0] == 'I' && h[1] == 'I') || (h[0] == 'M' && h[1] == 'M')) || get16(h + 2, big) != kChainVersion) {
      code = kWrongHeader;
    } else if (get32(h + 4, big) < 8) {
      // An offset below 8 would fall inside the 8-byte header just read.
      code = kCorruptHeader;
    }
  }
  // The chain, to count the pages; a loop ends at the page limit.
  for (uint32_t at = code ? 0 : get32(h + 4, big); at != 0 && !code;) {
    // Exactly kChainMaxPages directories pass; one more, or a chain that loops back, is refused.
    if (directories.size() > static_cast<size_t>(kChainMaxPages - 1)) {
      code = kCorruptHeader;
      break;
    }
    directories.push_back(at);
    std::vector<uint8_t> entries;
    // `at` goes in by value and also receives the next offset; on failure `code` ends the loop.
    code = read_directory(cx, file, big, base, at, &entries, &at);
  }
  int closed = file_close(cx, file);
  if (code) return code;
  if (closed) return closed;
  if (page < 0 || static_cast<size_t>(page) >= directories.size()) return kInvalidImageNumber;
  return make_reader_image(
      cx, kTypePlain, 0, 0, name, length, keep_file_services, params,
      [&](ImageRecord& r) {
        // load_page reads the file type, byte order and stored offsets back from the record, so
        // all three must be set before it runs.
        put_value(r, kParFileType, base ? kFileChainText : kFileChain);
        put_value(r, kParPageCount, static_cast<int32_t>(directories.size()));
        r.big_endian = big ? 1 : 0;
        int c = store_page_offsets(cx, r, directories);
        return c ? c : load_page(cx, r, page);
      },
      out);
}

int chain_select_page(Handle h, int32_t page) {
  Context cx = begin_call();
  ImageLock lock(cx, h);
  if (lock.code()) return lock.code();
  ImageRecord& r = *lock;
  const int32_t type = get_value(r, kParFileType);
  // A record without a stored page table has no directory to turn to, whatever its type.
  if ((type != kFileChain && type != kFileChainText) || !r.page_table) return kBadImageType;
  int code = page < 0 || page >= get_value(r, kParPageCount) ? kInternalError : load_page(cx, r, page);
  // The page's own error is reported ahead of one from unlocking.
  int unlocked = lock.release();
  return code ? code : unlocked;
}

}  // namespace qzd
