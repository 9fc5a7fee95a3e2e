// What loads and saves learn of a TIFF file's directory chain, kept between
// calls: the directory offsets of the pages walked so far and, when the
// walk reached it, where the last directory's next-directory word is. With
// it, appending page n or reading page n does not walk the n - 1
// directories before it again.
//
// Only plain files take part (the system route: the caller's hooks and the
// preloaded blocks have no identity). A record belongs to one file (device
// and inode) in one state (size, modification and change times): it is
// used only while the file still has the state recorded after the last
// load or save of ours, else the chain is walked again. The cache keeps no
// file handle (the descriptor an append keeps for the next one is the file
// layer's, flex_io.h, and proves only which file the name leads to).
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "lib/base/file_guard.h"
#include "lib/image/io/tiff_directory.h"

namespace qz {

// The stamp of an open file (not known for anything but a regular file
// reached through a descriptor).
FileStamp file_stamp(int fd);

// Most directories a writer follows before it takes the chain for a loop.
constexpr size_t kMaxChainWalk = 65536;

// The directory chain of one file as far as a walk has followed it: pages
// holds the directory offsets of pages 1, 2, ... (no offset twice; the last
// one may not have been read yet); ends says that the last page's
// next-directory word was read as 0, from a directory of last_count
// entries.
//
// Offsets are found through an index (offset -> position in pages) made
// when a question needs it: a page added past every page known (as each
// appended page is) is known not to be there already by the highest
// offset alone, so a run of appends builds no index.
struct TiffChain {
  int byte_order = 0;
  uint32_t first = 0;
  std::vector<uint32_t> pages;
  bool ends = false;
  uint16_t last_count = 0;

  // Empty: nothing known.
  void clear();
  // Known: page 1 at first_directory, nothing after it yet.
  void restart(int order, uint32_t first_directory);
  void add(uint32_t offset);
  bool holds(uint32_t offset) const {
    if (pages.empty() || offset > highest_) return false;
    return indexed().count(offset) != 0;
  }
  // True when offset is the directory of one of pages 1 to n.
  bool among_first(uint32_t offset, size_t n) const;
  // Replaces the directory of page 1 (moved elsewhere with its link kept).
  void move_first(uint32_t offset);
  // The next-directory word of the last page (meaningful when ends).
  uint32_t link_field() const { return pages.back() + 2 + 12u * last_count; }

 private:
  // The index brought up to date with pages.
  const std::unordered_map<uint32_t, uint32_t>& indexed() const;
  // At least the highest offset in pages (a first page moved down leaves
  // it above them: a question about an offset at or below it looks in the
  // index).
  uint32_t highest_ = 0;
  // Offset -> position of pages[0, indexed_) .
  mutable std::unordered_map<uint32_t, uint32_t> index_;
  mutable size_t indexed_ = 0;
};

// Reads directory headers for a chain walk: the entry count at offset and
// the next-directory word after the entries. Reads through a window of a
// few kilobytes, so that directories close to each other cost one read.
// False when the directory (offset below 8, or its count or next word past
// size) cannot be read.
class ChainReader {
 public:
  ChainReader(const TiffFile& f, long size, bool big) : f_(f), size_(size), big_(big) {}
  bool step(uint32_t offset, uint16_t* count, uint32_t* next);
  // Directory headers read by every reader since the process started (for
  // the tests that check how far the writers and readers walk).
  static uint64_t steps_taken();

 private:
  bool read(long offset, uint8_t* out, int n);
  static constexpr long kWindow = 4096;
  const TiffFile& f_;
  long size_;
  bool big_;
  // Bytes of the file from start_, filled_ of them (left unset until read:
  // a reader made for one append reads a few hundred).
  uint8_t window_[kWindow];
  long start_ = -1;
  long filled_ = 0;
};

// ---- The cache -----------------------------------------------------------
// A handful of records, one per file. A caller takes a record out for the
// time it works with it and puts it back after (so that nothing a message
// callback does in between, a nested load, save or TbDone, can touch the
// record in use).

// Moves the record of the file out of the cache into *chain when the file
// is still in the state stamped; false (and *chain emptied) otherwise. A
// record of the same file in another state is dropped.
bool tiff_chain_take(const FileStamp& stamp, TiffChain* chain);
// Puts a record back (or in) for the file in that state, replacing any
// record of the same file; the least recently used record makes room.
void tiff_chain_put(const FileStamp& stamp, TiffChain&& chain);
void tiff_chain_forget_file(const FileStamp& stamp);
void tiff_chain_forget_all();
size_t tiff_chain_records();

// ---- The output being saved --------------------------------------------

// The chain of the output of one save. The save driver makes one for the
// save (a nested save from a message callback makes its own); the writer
// reaches the innermost through tiff_output_chain().
class OutputChain {
 public:
  OutputChain();
  ~OutputChain();
  OutputChain(const OutputChain&) = delete;
  OutputChain& operator=(const OutputChain&) = delete;
  // The output is open (appending to it when append is set).
  void opened(int file, bool append);
  // The chain as known: taken from the cache when the file is still as it
  // was recorded, else empty.
  TiffChain& chain() { return chain_; }
  // The writer finished the page's directory: the file is complete on disk
  // and the chain describes it.
  void written(int file);
  // The save ended. A saved file's chain goes back to the cache; a failed
  // save (or one another save ran inside of) forgets the file.
  void closed(bool saved);

 private:
  OutputChain* outer_;
  FileStamp stamp_;
  TiffChain chain_;
  uint64_t generation_ = 0;
  bool written_ = false;
  bool open_ = false;
};
// The innermost save's chain; null outside a save.
OutputChain* tiff_output_chain();

}  // namespace qz
