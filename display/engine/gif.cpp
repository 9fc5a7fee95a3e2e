#include "display/engine/gif.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "display/engine/claim.h"
#include "display/engine/detect.h"
#include "display/engine/lzw.h"
#include "display/engine/raster_kit.h"

namespace qzd {
namespace {

constexpr int64_t kScreenBytes = 13;
constexpr int64_t kMaxIndexBytes = int64_t{1} << 29;  // a page held as indexes

// The index kept in the record's page table block, as 32-bit words: a
// header of 16 words, an entry of 8 words per image, then the four
// extension lists of 2 words per block.
enum : size_t {
  kWordImages = 0,
  kWordListCounts = 1,   // 4 words
  kWordListStarts = 5,   // 4 words: word index of each list
  kLead = 16,
  kEntryWords = 8,
};
enum : size_t {
  kEntryDescriptor = 0,
  kEntryData = 1,
  kEntryLocal = 2,
  kEntryGlobal = 3,
  kEntryAspect = 4,
  kEntryBlocks = 5,
  kEntryCodeSize = 6,
  kEntryDataBytes = 7,  // bytes of the image's data sub-blocks
};
// Reader value of a GIF page (parameter 2024, which a page change leaves
// alone): the rows are interlaced.
constexpr int kValueInterlaced = 2024;

int list_of(uint8_t label) {
  switch (label) {
    case 0xFE: return 0;
    case 0xFF: return 1;
    case 0xF9: return 2;
    case 0x01: return 3;
    default: return -1;
  }
}

// Walks the blocks after the screen descriptor and its global table.
int scan(Context& cx, void* file, std::vector<uint32_t>* words) {
  int64_t size = 0;
  int code = file_size(cx, file, &size);
  if (code) return code;
  uint8_t screen[kScreenBytes];
  uint32_t got = 0;
  if ((code = file_read_at(cx, file, 0, screen, kScreenBytes, &got))) return code;
  if (got < kScreenBytes || std::memcmp(screen, "GIF8", 4) != 0 || (screen[4] != '7' && screen[4] != '9') ||
      screen[5] != 'a') {
    return kWrongHeader;
  }
  const uint32_t global = (screen[10] & 0x80) ? 1u << ((screen[10] & 7) + 1) : 0;
  const uint32_t aspect = screen[12];
  std::vector<uint32_t> images;
  std::vector<uint32_t> lists[4];
  ByteStream in;
  in.start(kScreenBytes + 3 * int64_t{global}, size);
  auto skip = [&](int64_t n) {
    for (int64_t k = 0; k < n; ++k) in.next(cx, file);
  };
  // Skips sub-blocks to their zero length; gives their count and bytes.
  auto sub_blocks = [&](uint32_t* count, uint32_t* bytes) {
    *count = *bytes = 0;
    for (;;) {
      uint8_t n = in.next(cx, file);
      if (n == 0 || in.overrun || in.error) return;
      ++*count;
      *bytes += n;
      skip(n);
    }
  };
  for (;;) {
    const int64_t at = in.position();
    uint8_t b = in.next(cx, file);
    if (in.error) return in.error;
    if (in.overrun) return kPartialRead;
    if (b == ';') break;
    if (b == '!') {
      uint8_t label = in.next(cx, file);
      int list = list_of(label);
      if (in.overrun) return kPartialRead;
      if (list < 0) return kCorruptHeader;
      uint32_t count = 0, bytes = 0;
      sub_blocks(&count, &bytes);
      lists[list].insert(lists[list].end(), {static_cast<uint32_t>(at), bytes});
    } else if (b == ',') {
      uint8_t d[9];
      for (uint8_t& v : d) v = in.next(cx, file);
      const uint32_t local = (d[8] & 0x80) ? 1u << ((d[8] & 7) + 1) : 0;
      skip(3 * int64_t{local});
      const int64_t data = in.position();
      uint8_t code_size = in.next(cx, file);
      uint32_t count = 0, bytes = 0;
      sub_blocks(&count, &bytes);
      images.insert(images.end(), {static_cast<uint32_t>(at), static_cast<uint32_t>(data), local, global, aspect,
                                   count, code_size, bytes});
    } else {
      return kCorruptHeader;
    }
    if (in.error) return in.error;
    if (in.overrun) return kPartialRead;
    if (images.size() / kEntryWords >= static_cast<size_t>(kMaxPages)) return kCorruptHeader;
  }
  words->assign(kLead, 0);
  (*words)[kWordImages] = static_cast<uint32_t>(images.size() / kEntryWords);
  words->insert(words->end(), images.begin(), images.end());
  for (int k = 0; k < 4; ++k) {
    (*words)[kWordListCounts + k] = static_cast<uint32_t>(lists[k].size() / 2);
    (*words)[kWordListStarts + k] = static_cast<uint32_t>(words->size());
    words->insert(words->end(), lists[k].begin(), lists[k].end());
  }
  return kOk;
}

int keep_index(Context& cx, ImageRecord& r, const std::vector<uint32_t>& words) {
  if (r.page_table) {
    mem_free(cx, r.page_table);
    r.page_table = 0;
  }
  int code = mem_alloc(cx, words.size() * 4, &r.page_table);
  if (code) {
    r.page_table = 0;
    return code;
  }
  void* p = nullptr;
  if ((code = mem_lock(cx, r.page_table, &p))) return code;
  std::memcpy(p, words.data(), words.size() * 4);
  mem_unlock(cx, r.page_table);
  put_value(r, kParPageCount, static_cast<int32_t>(words[kWordImages]));
  return kOk;
}

int read_index(Context& cx, ImageRecord& r, std::vector<uint32_t>* words) {
  if (!r.page_table) return kInternalError;
  void* p = nullptr;
  int code = mem_lock(cx, r.page_table, &p);
  if (code) return code;
  const uint32_t* w = static_cast<const uint32_t*>(p);
  size_t n = kLead + size_t{w[kWordImages]} * kEntryWords;
  for (int k = 0; k < 4; ++k) n += size_t{w[kWordListCounts + k]} * 2;
  words->assign(w, w + n);
  return mem_unlock(cx, r.page_table);
}

// Sets the record up for image `page` of the index.
int load_gif_page(Context& cx, ImageRecord& r, int32_t page) {
  std::vector<uint32_t> words;
  int code = read_index(cx, r, &words);
  if (code) return code;
  if (page < 0 || static_cast<uint32_t>(page) >= words[kWordImages]) return kBadPageNumber;
  if (!r.file_open && (code = open_image_file(cx, r))) return code;
  const uint32_t* e = words.data() + kLead + static_cast<size_t>(page) * kEntryWords;
  uint8_t d[10];
  uint32_t got = 0;
  if ((code = file_read_at(cx, r.file, e[kEntryDescriptor], d, 10, &got))) return code;
  if (got < 10 || d[0] != ',') return kCorruptHeader;
  const int32_t left = static_cast<int32_t>(le16(d + 1)), top = static_cast<int32_t>(le16(d + 3));
  const int32_t width = static_cast<int32_t>(le16(d + 5)), height = static_cast<int32_t>(le16(d + 7));
  const bool interlaced = (d[9] & 0x40) != 0;
  // Resolution from the screen's pixel aspect byte.
  int32_t xres = 100, yres = 100;
  if (const int32_t a = static_cast<int32_t>(e[kEntryAspect])) {
    int32_t h = (a + 15) / 64;
    xres = 100 * (h < 1 ? 1 : h);
    int32_t v = 100 / ((100 * a + 1500) / 64);
    if (v != 0) yres = 100 * v;
  }
  // The local colour table, else the global one.
  uint32_t entries = e[kEntryLocal];
  int64_t table = int64_t{e[kEntryDescriptor]} + 10;
  if (!entries) {
    entries = e[kEntryGlobal];
    table = kScreenBytes;
  }
  if (!entries) return kImagePalette;
  std::vector<uint8_t> rgb(size_t{entries} * 3, 0);
  if ((code = file_read_at(cx, r.file, table, rgb.data(), static_cast<uint32_t>(rgb.size()), &got))) return code;
  if (got < rgb.size()) return kPartialRead;
  if (width < 1 || height < 1) return kBadImageSize;
  // Its pixels must be able to come out of its LZW data.
  if ((code = claim_fits(uint64_t(width) * uint64_t(height), e[kEntryDataBytes], kLzwBytesPerByte))) return code;
  if ((code = set_parameter_on(cx, r, kParPaletteSize, 0, false))) return code;
  put_value(r, kParBits, 8);
  const std::pair<int, int32_t> params[] = {
      {kParCompression, kCompLzw}, {kParXRes, xres},       {kParYRes, yres},
      {kParWidth, width},          {kParHeight, height},   {kParColor, kColorNormal},
      {kParDirection, kReverse},   {2004, static_cast<int32_t>(e[kEntryData])},
      {2003, 0},                   {2036, left},           {2037, top},
      {kParBits, 8},               {kParBytesPerLine, width},
  };
  for (auto [number, value] : params) {
    if ((code = set_parameter_on(cx, r, number, value, false))) return code;
  }
  r.type = kTypePlain3;
  if ((code = store_record_palette(cx, r, rgb.data(), static_cast<int32_t>(entries)))) return code;
  r.page = page;
  for (int32_t& s : r.page_state) s = 0;
  put_value(r, kValueInterlaced, interlaced ? 1 : 0);
  return kOk;
}

// Decodes rows as bands ask for them (an interlaced page whole into one
// index a pixel at the first band); bands turn indexes into 0, R, G, B.
class GifSource : public BandSource {
 public:
  int32_t band_rows() const override { return band_rows_; }

  int setup(Context& cx, ImageRecord& r) {
    width_ = get_value(r, kParWidth);
    height_ = get_value(r, kParHeight);
    data_ = static_cast<uint32_t>(get_value(r, 2004));
    interlaced_ = get_value(r, kValueInterlaced) != 0;
    if (width_ < 1 || height_ < 1) return kBadImageSize;
    if (int64_t{width_} * height_ > kMaxIndexBytes) return kNoMemory;
    int32_t entries = 0;
    int code = load_record_palette(cx, r, &palette_, &entries);
    if (code) return code;
    if (entries < 1) return kImagePalette;
    uint64_t rows = (4u << 20) / (uint64_t(width_) * 4);
    band_rows_ = rows < 1 ? 1 : rows > uint64_t(height_) ? height_ : static_cast<int32_t>(rows);
    return kOk;
  }

  int decode_band(Context& cx, void* file, int32_t band, uint8_t* out, size_t row_bytes, int32_t* rows) override {
    int64_t first = int64_t{band} * band_rows_;
    *rows = 0;
    if (band < 0 || first >= height_) return kInternalError;
    int32_t n = static_cast<int32_t>(height_ - first < band_rows_ ? height_ - first : band_rows_);
    const uint32_t* pal = reinterpret_cast<const uint32_t*>(argb_.data());
    auto to_argb = [&](const uint8_t* from, uint8_t* to) {
      for (int32_t x = 0; x < width_; ++x) std::memcpy(to + x * 4, pal + from[x], 4);
    };
    if (interlaced_) {
      // Interlaced rows arrive out of order: the whole page as indexes.
      if (!indexes_) {
        if (int code = decode_page(cx, file)) return code;
        pal = reinterpret_cast<const uint32_t*>(argb_.data());
      }
      for (int32_t y = 0; y < n; ++y) {
        const size_t k = static_cast<size_t>(pass_row_[static_cast<size_t>(first + y)]);
        to_argb(indexes_.get() + k * static_cast<size_t>(width_), out + row_bytes * y);
      }
    } else {
      // Rows in order: decoded band by band, the coder's state kept between
      // bands; a band asked for out of order starts the data again.
      if (!lzw_ || first < next_row_) {
        if (int code = start_rows(cx, file)) return code;
        pal = reinterpret_cast<const uint32_t*>(argb_.data());
      }
      for (; next_row_ < first; ++next_row_) {
        if (int code = next_line(cx, file, row_.data())) return code;
      }
      for (int32_t y = 0; y < n; ++y, ++next_row_) {
        if (int code = next_line(cx, file, row_.data())) return code;
        to_argb(row_.data(), out + row_bytes * y);
      }
      if (next_row_ >= height_) {
        coded_.reset();
        lzw_.reset();
      }
    }
    *rows = n;
    return kOk;
  }

 private:
  // The LZW data: the code size byte, then sub-blocks to a zero length (or
  // the end of the file). Rows are decoded from a window of it, topped up
  // before each row to hold more than a row can use, so that memory
  // follows the row and not the file; the window never runs dry while the
  // data goes on, except on a row of long runs of clear codes (damaged
  // data): then the data is read whole and the rows decoded again, to the
  // same bytes.
  int start_data(Context& cx, void* file, bool whole, int* code_size) {
    int64_t size = 0;
    int code = file_size(cx, file, &size);
    if (code) return code;
    in_.start(data_, size);
    *code_size = in_.next(cx, file);
    coded_bytes_ = 0;
    sub_left_ = 0;
    coded_done_ = false;
    const size_t row_need = 2 * static_cast<size_t>(width_) + 64;  // 12 bits a pixel at most, and slack
    room_ = row_need;
    // The whole data is at most the rest of the file: one allocation,
    // filled by the copies alone. A file whose rest fits in a window is
    // read whole at once.
    const size_t rest = size > int64_t{data_} ? static_cast<size_t>(size - data_) : 1;
    size_t want = whole ? rest : std::max<size_t>(size_t{1} << 18, 4 * row_need);
    if (want >= rest) {
      want = rest;
      whole = true;
    }
    whole_ = whole;
    coded_.reset(new uint8_t[want]);
    coded_capacity_ = want;
    if (in_.error) return in_.error;
    return top_up(cx, file);
  }

  // Reads sub-block bytes into the window until it is full or the data ends.
  int top_up(Context& cx, void* file) {
    while (!coded_done_ && coded_bytes_ < coded_capacity_) {
      if (sub_left_ == 0) {
        uint8_t n = in_.next(cx, file);
        if (in_.error) return in_.error;
        if (n == 0 || in_.overrun) {
          coded_done_ = true;
          break;
        }
        sub_left_ = n;
      }
      const size_t n = std::min(sub_left_, coded_capacity_ - coded_bytes_);
      const size_t got = in_.take(cx, file, coded_.get() + coded_bytes_, n);
      coded_bytes_ += got;
      sub_left_ -= got;
      if (got < n) coded_done_ = true;
    }
    return in_.error;
  }

  // Gathers the data and starts the coder at the first row.
  int start_coder(Context& cx, void* file, bool whole) {
    int code_size = 0;
    int code = start_data(cx, file, whole, &code_size);
    if (code) return code;
    auto lzw = std::make_unique<LzwState>();
    if ((code = lzw_begin(*lzw, code_size, true))) return code;
    lzw_ = std::move(lzw);
    bit_ = 0;
    lines_ = 0;
    return kOk;
  }

  int start_rows(Context& cx, void* file) {
    if (int code = start_coder(cx, file, false)) return code;
    next_row_ = 0;
    row_.resize(static_cast<size_t>(width_));
    // 0, R, G, B of each palette entry, in one word.
    argb_.assign(256 * 4, 0);
    for (int i = 0; i < 256; ++i) std::memcpy(argb_.data() + i * 4 + 1, palette_.data() + i * 4, 3);
    return kOk;
  }

  void decode_line(uint8_t* to) {
    lzw_decode_line(*lzw_, coded_.get(), coded_bytes_, &bit_, to, static_cast<size_t>(width_));
  }

  // The next row of the coded order into `to`.
  int next_line(Context& cx, void* file, uint8_t* to) {
    if (!whole_ && !coded_done_ && coded_bytes_ - std::min<size_t>(bit_ >> 3, coded_bytes_) < room_) {
      // The bytes not yet used to the window's start, then more after them.
      const size_t from = std::min<size_t>(bit_ >> 3, coded_bytes_);
      std::memmove(coded_.get(), coded_.get() + from, coded_bytes_ - from);
      coded_bytes_ -= from;
      bit_ -= uint64_t{from} * 8;
      if (int code = top_up(cx, file)) return code;
    }
    decode_line(to);
    ++lines_;
    if (whole_ || coded_done_ || bit_ <= uint64_t{coded_bytes_} * 8) return kOk;
    // The row ran past the window: again from the start with the whole data.
    const int64_t done = lines_ - 1;
    if (int code = start_coder(cx, file, true)) return code;
    for (int64_t k = 0; k < done; ++k) decode_line(row_.data());
    decode_line(to);
    lines_ = done + 1;
    return kOk;
  }

  int decode_page(Context& cx, void* file) {
    if (int code = start_rows(cx, file)) return code;
    // The rows in the order they are coded (every byte is written, so no
    // fill first); each page row's place in that order. Pages of up to 16
    // colours (code size 4 or less: text, line art) have long strings,
    // copied whole from where they were last written; with more colours
    // strings are short and the line decoder's walk through the table is
    // quicker.
    const size_t total = static_cast<size_t>(width_) * static_cast<size_t>(height_);
    indexes_.reset(new uint8_t[total + kLzwWholeSlack]);
    if (lzw_->min_size <= 4) {
      if (int code = start_coder(cx, file, true)) return code;
      lzw_decode_whole(*lzw_, coded_.get(), coded_bytes_, indexes_.get(), total);
    } else {
      for (int32_t k = 0; k < height_; ++k) {
        if (int code = next_line(cx, file, indexes_.get() + static_cast<size_t>(k) * width_)) return code;
      }
    }
    pass_row_.resize(static_cast<size_t>(height_));
    for (int32_t k = 0; k < height_; ++k) pass_row_[static_cast<size_t>(gif_interlaced_row(k, height_))] = k;
    coded_.reset();
    lzw_.reset();
    return kOk;
  }

  int32_t width_ = 0, height_ = 0, band_rows_ = 1;
  uint32_t data_ = 0;
  bool interlaced_ = false;
  std::vector<uint8_t> palette_, argb_;
  std::vector<uint8_t> row_;
  std::vector<int32_t> pass_row_;  // interlaced: each page row's coded place
  std::unique_ptr<uint8_t[]> coded_, indexes_;
  size_t coded_bytes_ = 0, coded_capacity_ = 0;
  ByteStream in_;        // the data's sub-blocks, read on as the window is topped up
  size_t sub_left_ = 0;  // bytes of the current sub-block not yet read
  bool coded_done_ = false;  // the window holds the data's end
  bool whole_ = false;       // the window holds the whole data
  size_t room_ = 0;          // bytes the window keeps ahead of the coder
  std::unique_ptr<LzwState> lzw_;
  uint64_t bit_ = 0;
  int64_t lines_ = 0;  // rows decoded since the coder started
  int64_t next_row_ = 0;  // the next row the coder gives, in page order
};

}  // namespace

int32_t gif_interlaced_row(int32_t k, int32_t height) {
  const int32_t pass1 = (height + 7) / 8, pass2 = (height + 3) / 8, pass3 = (height + 1) / 4;
  if (k < pass1) return k * 8;
  k -= pass1;
  if (k < pass2) return 4 + k * 8;
  k -= pass2;
  if (k < pass3) return 2 + k * 4;
  k -= pass3;
  return 1 + k * 2;
}

int gif_open(Context& cx, const char* name, uint32_t length, Handle* out, int32_t page, const int32_t* params,
             bool keep_file_services) {
  std::string path;
  int code = reader_name(name, length, out, &path);
  if (code) return code;
  Handle h = 0;
  if ((code = begin_reader_image(cx, path, keep_file_services, &h))) return code;
  {
    ImageLock lock(cx, h);
    code = lock.code();
    if (!code) {
      ImageRecord& r = *lock;
      std::vector<uint32_t> words;
      code = open_image_file(cx, r);
      if (!code) code = scan(cx, r.file, &words);
      if (!code && (page < 0 || static_cast<uint32_t>(page) >= words[kWordImages])) code = kInvalidImageNumber;
      if (!code) {
        uint8_t version = 0;
        uint32_t got = 0;
        code = file_read_at(cx, r.file, 4, &version, 1, &got);
        put_value(r, kParFileType, version == '7' ? kFileGif87 : kFileGif89);
      }
      if (!code) code = keep_index(cx, r, words);
      if (!code) code = load_gif_page(cx, r, page);
      if (!code) code = apply_parameter_list(cx, r, params);
    }
    int unlocked = lock.release();
    if (!code) code = unlocked;
  }
  if (code) {
    free_image(h);
    return code;
  }
  *out = h;
  return kOk;
}

int gif_select_page(Handle h, int32_t page) {
  Context cx = begin_call();
  ImageLock lock(cx, h);
  if (lock.code()) return lock.code();
  ImageRecord& r = *lock;
  int32_t type = get_value(r, kParFileType);
  if ((type != kFileGif87 && type != kFileGif89) || !r.page_table) return kBadImageType;
  if (page < 0 || page >= get_value(r, kParPageCount)) return kBadPageNumber;
  int code = load_gif_page(cx, r, page);
  int unlocked = lock.release();
  return code ? code : unlocked;
}

int gif_extensions(Handle h, int kind, std::vector<GifBlock>* out) {
  if (!out) return kNullPointer;
  out->clear();
  if (kind < kGifComments || kind > kGifPlainText) return kBadParameterValue;
  Context cx = begin_call();
  ImageLock lock(cx, h);
  if (lock.code()) return lock.code();
  ImageRecord& r = *lock;
  int32_t type = get_value(r, kParFileType);
  if ((type != kFileGif87 && type != kFileGif89) || !r.page_table) return kBadImageType;
  std::vector<uint32_t> words;
  int code = read_index(cx, r, &words);
  if (code) return code;
  const int k = kind - kGifComments;
  const uint32_t* at = words.data() + words[kWordListStarts + k];
  for (uint32_t i = 0; i < words[kWordListCounts + k]; ++i) out->push_back(GifBlock{at[2 * i], at[2 * i + 1]});
  return lock.release();
}

int make_gif_source(Context& cx, ImageRecord& r, std::unique_ptr<BandSource>* out) {
  out->reset();
  if (!r.file_open) {
    if (int code = open_image_file(cx, r)) return code;
  }
  auto s = std::make_unique<GifSource>();
  if (int code = s->setup(cx, r)) return code;
  *out = std::move(s);
  return kOk;
}

}  // namespace qzd
