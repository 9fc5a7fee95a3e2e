/*
 * Remembers where the directories of recently used TIFF files lie, so that a later load or save
 * can go on from there. A walk reads entry counts and links through ChainReader and stores the
 * offsets in a TiffChain. Between calls the chains rest in a small table keyed by file stamp;
 * taking one empties its slot and putting it back marks it newest. OutputChain carries a chain
 * through one save: opened, then written after a finished page, then closed. The table, the step
 * counter and the innermost save are process-wide state with no locking here.
 */
#include "lib/image/io/tiff_chain.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "lib/base/bytes.h"
#include "lib/image/io/flex_io.h"

namespace qz {

FileStamp file_stamp(int fd) {
  FileStamp s;
  struct stat st;
  if (fd < 0) return s;
  // A file being appended to: its status is known while nothing changed.
  if (!flex_output_status(fd, &st)) {
    if (::fstat(fd, &st) != 0) return s;
    flex_note_output_status(fd, st);
  }
  return file_stamp_of(st);
}

// ---- The chain -------------------------------------------------------------

void TiffChain::clear() {
  byte_order = 0;
  first = 0;
  pages.clear();
  ends = false;
  last_count = 0;
  highest_ = 0;
  index_.clear();
  indexed_ = 0;
}

void TiffChain::restart(int order, uint32_t first_directory) {
  clear();
  byte_order = order;
  first = first_directory;
  add(first_directory);
}

void TiffChain::add(uint32_t offset) {
  // The link of the new last page has not been read, so what was known about the end no longer
  // holds.
  pages.push_back(offset);
  highest_ = std::max(highest_, offset);
  ends = false;
  last_count = 0;
}

const std::unordered_map<uint32_t, uint32_t>& TiffChain::indexed() const {
  // Only pages added since the last question are entered, so pages and index_ must change
  // together.
  for (; indexed_ < pages.size(); ++indexed_) index_.emplace(pages[indexed_], static_cast<uint32_t>(indexed_));
  return index_;
}

bool TiffChain::among_first(uint32_t offset, size_t n) const {
  if (pages.empty() || offset > highest_) return false;
  const auto& index = indexed();
  auto it = index.find(offset);
  // Positions count from 0: with pages {8, 500, 900}, offset 900 has position 2 and is not among
  // the first 2.
  return it != index.end() && it->second < n;
}

void TiffChain::move_first(uint32_t offset) {
  indexed();
  index_.erase(pages[0]);
  pages[0] = offset;
  index_[offset] = 0;
  highest_ = std::max(highest_, offset);
  first = offset;
}

// ---- Reading directory headers -------------------------------------------

namespace {
uint64_t steps = 0;
}  // namespace

uint64_t ChainReader::steps_taken() { return steps; }

bool ChainReader::read(long offset, uint8_t* out, int n) {
  if (offset < 0 || offset + n > size_) return false;
  if (start_ < 0 || offset < start_ || offset + n > start_ + filled_) {
    const long want = std::min(kWindow, size_ - offset);
    // The window is marked empty before the file is touched, so a failed seek or short read leaves
    // no stale bytes to be served.
    start_ = -1;
    if (f_.seek(f_.file, offset, 0) != offset) return false;
    const int got = f_.read(f_.file, window_, static_cast<int>(want));
    if (got < n) return false;
    start_ = offset;
    filled_ = got;
  }
  std::memcpy(out, window_ + (offset - start_), static_cast<size_t>(n));
  return true;
}

bool ChainReader::step(uint32_t offset, uint16_t* count, uint32_t* next) {
  ++steps;
  uint8_t b[4];
  if (offset < 8 || !read(offset, b, 2)) return false;
  *count = get_file16(b, big_);
  // The link follows the 2-byte count and the 12-byte entries: a directory at 8 with 10 entries
  // has it at 8 + 2 + 120 = 130.
  if (!read(static_cast<long>(offset) + 2 + 12L * *count, b, 4)) return false;
  *next = get_file32(b, big_);
  return true;
}

// ---- The cache -----------------------------------------------------------

namespace {

struct Slot {
  bool used = false;
  FileStamp stamp;
  uint64_t used_at = 0;
  TiffChain chain;
};

// A handful of files: a caller seldom works on more at once. A record holds
// about 40 bytes a page (the offsets and their index), 2.5 MB for the
// longest chain a writer follows.
constexpr size_t kSlots = 8;
std::array<Slot, kSlots> slots;
uint64_t clock_ticks = 0;

void drop(Slot& s) {
  s.used = false;
  s.stamp = FileStamp{};
  // A moved-from chain keeps its plain numbers, such as highest_, so it is replaced as a whole.
  s.chain = TiffChain{};
}

}  // namespace

bool tiff_chain_take(const FileStamp& stamp, TiffChain* chain) {
  chain->clear();
  if (!stamp.known) return false;
  for (Slot& s : slots) {
    if (!s.used || !s.stamp.same_file(stamp)) continue;
    const bool current = s.stamp.same_state(stamp);
    if (current) *chain = std::move(s.chain);
    // The slot is emptied in both cases: a current record now belongs to the caller, an outdated
    // one is of no more use.
    drop(s);
    return current;
  }
  return false;
}

void tiff_chain_put(const FileStamp& stamp, TiffChain&& chain) {
  if (!stamp.known) return;
  Slot* target = nullptr;
  // The file's own slot is looked for before a free one, which keeps one record per file.
  for (Slot& s : slots) {
    if (s.used && s.stamp.same_file(stamp)) {
      target = &s;
      break;
    }
  }
  if (!target) {
    for (Slot& s : slots) {
      if (!s.used) {
        target = &s;
        break;
      }
    }
  }
  if (!target) {
    target = &*std::min_element(slots.begin(), slots.end(),
                                [](const Slot& a, const Slot& b) { return a.used_at < b.used_at; });
  }
  target->used = true;
  target->stamp = stamp;
  target->used_at = ++clock_ticks;
  target->chain = std::move(chain);
}

void tiff_chain_forget_file(const FileStamp& stamp) {
  for (Slot& s : slots) {
    if (s.used && s.stamp.same_file(stamp)) drop(s);
  }
}

void tiff_chain_forget_all() {
  for (Slot& s : slots) drop(s);
}

size_t tiff_chain_records() {
  return static_cast<size_t>(std::count_if(slots.begin(), slots.end(), [](const Slot& s) { return s.used; }));
}

// ---- The output being saved --------------------------------------------

namespace {
OutputChain* innermost = nullptr;
uint64_t save_generation = 0;
}  // namespace

OutputChain::OutputChain() : outer_(innermost) { innermost = this; }

OutputChain::~OutputChain() {
  if (open_) {
    open_ = false;
    tiff_chain_forget_file(stamp_);
  }
  innermost = outer_;
}

void OutputChain::opened(int file, bool append) {
  open_ = true;
  written_ = false;
  // A nested save raises the shared number: if this one opened as 7 and another as 8, closed()
  // finds 7 != 8 and forgets the file instead of recording it.
  generation_ = ++save_generation;
  stamp_ = flex_write_route() ? FileStamp{} : file_stamp(file);
  chain_.clear();
  if (append) {
    tiff_chain_take(stamp_, &chain_);
  } else {
    tiff_chain_forget_file(stamp_);
  }
}

void OutputChain::written(int file) {
  if (!open_ || !stamp_.known) return;
  const FileStamp now = file_stamp(file);
  // The descriptor now leads to another file; with an unknown stamp the rest of this save records
  // nothing.
  if (!now.same_file(stamp_)) {
    tiff_chain_forget_file(stamp_);
    stamp_ = FileStamp{};
    return;
  }
  stamp_ = now;
  written_ = true;
}

void OutputChain::closed(bool saved) {
  if (!open_) return;
  open_ = false;
  const bool alone = generation_ == save_generation;
  if (saved && written_ && alone) {
    tiff_chain_put(stamp_, std::move(chain_));
  } else {
    tiff_chain_forget_file(stamp_);
  }
  chain_.clear();
}

OutputChain* tiff_output_chain() { return innermost; }

}  // namespace qz
