/*
 * Walks a file of tagged records, notes where its pages start, and describes one page's coded data
 * to the decoder as a list of file segments. Opening goes through the whole chain once, stores the
 * page offsets with the image and loads the wanted page; selecting a page loads another from the
 * stored offsets. Loading turns a page record into image parameters and leaves that record's
 * offset in parameter 2004. The band source starts from that offset, so a page has to be loaded
 * before its source is made.
 */
#include "display/engine/record_stream.h"

#include <string>
#include <vector>

#include "display/engine/bitonal_grid.h"
#include "display/engine/codes.h"
#include "display/engine/detect.h"

namespace qzd {
namespace {

struct Record {
  int64_t at;       // file offset of the introducer
  uint32_t length;  // data bytes
  int kind;         // first data byte, -1 for an empty record
};

// Reads the record at `at`; each record moves the position on by at least
// its three leading bytes.
int read_record(Context& cx, void* file, int64_t at, int64_t size, Record* rec) {
  // The kind byte is asked for together with the introducer and length, but three bytes are
  // enough: an empty record at the very end of the file has no fourth.
  uint8_t b[4] = {};
  uint32_t got = 0;
  int code = file_read_at(cx, file, at, b, 4, &got);
  if (code) return code;
  if (got < 3 || b[0] != kRecordIntroducer) return kCorruptHeader;
  rec->at = at;
  rec->length = get16(b + 1, true);
  // The sum is made in 64 bits and cannot wrap. A record at 100 with length 9 ends at 112, so a
  // file of 111 bytes is refused.
  if (at + 3 + rec->length > size) return kCorruptHeader;
  rec->kind = rec->length ? b[3] : -1;
  return kOk;
}

int load_page(Context& cx, ImageRecord& r, int32_t page) {
  uint32_t at = 0;
  int code = stored_page_offset(cx, r, page, &at);
  if (code) return code;
  if (!r.file_open && (code = open_image_file(cx, r))) return code;
  uint8_t b[3 + kPageRecordBytes];
  // A file that ends inside the page record is a format error, so the short read is answered as a
  // corrupt header.
  if ((code = file_read_exact(cx, r.file, at, b, sizeof b))) return code == kPartialRead ? kCorruptHeader : code;
  if (get16(b + 1, true) < kPageRecordBytes) return kCorruptHeader;
  // The fields follow the three leading bytes and the kind byte: width at 4, height at 6,
  // resolutions at 8 and 10, which uses up the 12 bytes read.
  const int32_t width = static_cast<int32_t>(get16(b + 4, true)), height = static_cast<int32_t>(get16(b + 6, true));
  const int32_t xres = static_cast<int32_t>(get16(b + 8, true)), yres = static_cast<int32_t>(get16(b + 10, true));
  // Checked before anything is set: a refused page leaves the image as it was.
  if (width < 1 || height < 1) return kBadImageSize;
  if (xres < 1 || yres < 1) return kBadImageResolution;
  code = set_parameters(cx, r,
                        {{kParCompression, kCompG4}, {kParXRes, xres}, {kParYRes, yres}, {kParWidth, width},
                         {kParHeight, height}, {kParColor, kColorNormal}, {kParDirection, kReverse},
                         {2004, static_cast<int32_t>(at)}, {2003, 0}});
  if (code) return code;
  r.page = page;
  for (int32_t& s : r.page_state) s = 0;
  return kOk;
}

}  // namespace

int record_stream_open(Context& cx, const char* name, uint32_t length, Handle* out, int32_t page,
                       const int32_t* params, bool keep_file_services) {
  if (!out) return kNullImagePointer;
  *out = 0;
  if (!name) return kNullFileName;
  std::string path = reader_path(name, length);
  void* file = nullptr;
  int code = file_open(cx, path.c_str(), kOpenRead, &file);
  if (code) return code;
  int64_t size = 0;
  std::vector<uint32_t> pages;
  code = file_size(cx, file, &size);
  // This limit also lets load_page keep the offset in a signed parameter without loss.
  if (!code && size > 0x7FFFFFFF) code = kCorruptHeader;  // page offsets are kept in 31 bits
  for (int64_t at = 0; !code && at < size;) {
    Record rec{};
    if ((code = read_record(cx, file, at, size, &rec))) break;
    if (rec.kind == kRecordPage) {
      if (pages.size() >= static_cast<size_t>(kMaxPages)) {
        code = kCorruptHeader;
        break;
      }
      pages.push_back(static_cast<uint32_t>(at));
    }
    at += 3 + int64_t{rec.length};
  }
  int closed = file_close(cx, file);
  if (code) return code;
  if (closed) return closed;
  // Tested after the walk, so an empty file or one without page records gives this code for
  // whatever page is asked.
  if (page < 0 || static_cast<size_t>(page) >= pages.size()) return kInvalidImageNumber;
  return make_reader_image(
      cx, kTypePlain, 0, 0, name, length, keep_file_services, params,
      [&](ImageRecord& r) {
        put_value(r, kParFileType, kFileRecords);
        put_value(r, kParPageCount, static_cast<int32_t>(pages.size()));
        // The offsets go in before load_page, which finds its page through them.
        int c = store_page_offsets(cx, r, pages);
        return c ? c : load_page(cx, r, page);
      },
      out);
}

int record_stream_select_page(Handle h, int32_t page) {
  Context cx = begin_call();
  ImageLock lock(cx, h);
  if (lock.code()) return lock.code();
  ImageRecord& r = *lock;
  if (get_value(r, kParFileType) != kFileRecords || !r.page_table) return kBadImageType;
  int code = page < 0 || page >= get_value(r, kParPageCount) ? kInternalError : load_page(cx, r, page);
  int unlocked = lock.release();
  return code ? code : unlocked;
}

int make_record_stream_source(Context& cx, ImageRecord& r, std::unique_ptr<BandSource>* out) {
  if (get_value(r, kParBits) != 1) return kImageBits;  // the pages are bitonal
  if (!r.file_open) {
    int code = open_image_file(cx, r);
    if (code) return code;
  }
  int64_t size = 0;
  int code = file_size(cx, r.file, &size);
  if (code) return code;
  // The page is one tile of the full page size, its data being the joined segments.
  auto s = std::make_unique<GridSource>();
  s->width = s->tile_width = get_value(r, kParWidth);
  s->height = s->tile_height = get_value(r, kParHeight);
  GridTile t;
  t.compression = get_value(r, kParCompression);
  t.lsb_first = get_value(r, kParDirection) == kForward;
  t.coded_width = s->width;
  // The data records after the page record, up to the next page.
  Record rec{};
  int64_t at = static_cast<uint32_t>(get_value(r, 2004));
  if ((code = read_record(cx, r.file, at, size, &rec))) return code;
  for (at += 3 + int64_t{rec.length}; at < size; at += 3 + int64_t{rec.length}) {
    if ((code = read_record(cx, r.file, at, size, &rec))) return code;
    if (rec.kind == kRecordPage) break;
    // The segment leaves out the three leading bytes and the kind byte: a record at 200 with
    // length 50 gives 49 bytes from 204. A record of length 1 has nothing after its kind.
    if (rec.kind == kRecordData && rec.length > 1) t.data.segments.push_back(Segment{at + 4, rec.length - 1});
  }
  if (t.data.segments.empty()) t.data.segments.push_back(Segment{at, 0});  // no data: the decoder meets its end
  s->tiles.push_back(t);
  if ((code = s->check())) return code;
  *out = std::move(s);
  return kOk;
}

}  // namespace qzd
