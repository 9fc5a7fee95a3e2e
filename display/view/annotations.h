// Annotations of a shown image: rectangles, ellipses, lines with arrow
// heads and text boxes, each carried by an entry of the image's rectangle
// list so that every paint hands it to the drawing routine. They are kept
// per page in a text file beside the image (blocks of a header line tagged
// "OHVN Annot" and one line a record); those the image file carries in its
// annotation tag (32932) are shown too but never written back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "display/engine/frame.h"
#include "display/view/rects.h"

namespace qzd {

enum AnnotationKind : int32_t { kAnnRectangle = 1, kAnnEllipse = 2, kAnnLine = 3, kAnnText = 4 };
enum AnnotationStyle : int32_t { kStyleBold = 2, kStyleItalic = 4, kStyleUnderline = 8, kStyleStrikeout = 16 };
enum LineCorner : int32_t { kCornerTL = 1, kCornerTR = 2, kCornerBL = 3, kCornerBR = 4 };
enum LinkKind : int32_t { kLinkNone = 0, kLinkHyper = 1, kLinkText = 2 };
constexpr int32_t kAnnotationLevel = 1;
constexpr int32_t kAnnotationTag = 32932;

struct AnnotationRecord {
  int32_t kind = kAnnRectangle;
  int32_t state = 1;  // 1 "A", 2 "D"
  int32_t x = 0, y = 0, width = 0, height = 0;  // image pixels
  int32_t font_size = 10;
  int32_t style = 0;  // AnnotationStyle bits
  int32_t from_image = 0;
  int32_t reader_word = 31;
  int32_t border_width = 1;
  int32_t line_width = 1;  // text from the image file: its number of lines
  int32_t valign = 0, halign = 0;  // 0 top/left, 1 centre, 2 bottom/right
  int32_t corner = kCornerTL;
  int32_t orientation = 4100;  // 4100-4103: 0, 90, 180, 270 degrees
  int32_t arrows = 0;          // 1 at the start, 2 at the end, 3 both
  int32_t link_kind = kLinkNone;
  int32_t flag_three = 0;
  int32_t transparent = 1;
  int32_t merge = 0;
  int32_t shown = 1;
  uint32_t border_colour = 0, fill_colour = 255, line_colour = 0, text_colour = 0, background_colour = 0xFFFFFF;
  int32_t level = 0, item = 0;
  std::string name, text, face, hyperlink, link_text;
};

// The annotations of one image, each owned here and carried by the
// rectangle entry at its level and item. The drawing routine finds them
// by image handle.
class AnnotationSet {
 public:
  explicit AnnotationSet(Handle image);
  ~AnnotationSet();  // frees every record and deletes its entry
  AnnotationSet(const AnnotationSet&) = delete;
  AnnotationSet& operator=(const AnnotationSet&) = delete;

  Handle image() const { return image_; }
  // Adds a copy of `record` at `level` (the next free item): an entry with
  // its rectangle, kind (word 6), link kind (word 7) and display flag 5501.
  // The counters are raised and the record's level and item set.
  int add(int32_t level, const AnnotationRecord& record);
  // The free routine: frees the record and deletes its entry.
  int free_one(int32_t level, int32_t item);
  // Frees every record and deletes their entries.
  int delete_all();
  const AnnotationRecord* find(int32_t level, int32_t item) const;
  // The records in rectangle-list order (first to last).
  std::vector<const AnnotationRecord*> records() const;

  // Counters by kind (index kind - 1) and of records from the image file.
  int32_t count(int32_t kind) const { return kind >= 1 && kind <= 4 ? counts_[kind - 1] : 0; }
  int32_t from_image_count() const { return from_image_; }
  // Records that are saved (not from the image file).
  int32_t saved_count() const;
  bool present() const { return present_; }
  bool changed() const { return changed_; }
  void set_changed(bool changed) { changed_ = changed; }
  // The running number of names given to records from the image file.
  int32_t next_image_number() { return ++running_; }

 private:
  Handle image_;
  std::map<std::pair<int32_t, int32_t>, std::unique_ptr<AnnotationRecord>> records_;
  int32_t counts_[4] = {};
  int32_t from_image_ = 0;
  int32_t running_ = 0;
  bool present_ = false;
  bool changed_ = false;
};

// The set whose image is `h`, null when none.
AnnotationSet* annotation_set_of(Handle h);

// The annotation file of an image: its directory, its base name (up to
// the last "." after the last "/") and ".ANN". A leading "FILE:///" is
// dropped and a "|" in the second place becomes ":"; names beginning with
// "HTTP://" (any case) have none (empty).
std::string annotation_file_name(const std::string& image_name);
// The image name as annotations see it ("FILE:///" and "|" mended).
std::string annotation_image_name(const std::string& image_name);

// Record and header lines. Line feeds are written as 0x0B and carriage
// returns are dropped; the separator is the first byte of 0x01-0x1F other
// than 0x0A, 0x0B, 0x0D that no field holds (0 when there is none).
char choose_separator(const std::vector<const AnnotationRecord*>& records, const std::string& image_name);
std::string record_line(const AnnotationRecord& r, char sep);
std::string header_line(char sep, const std::string& image_name, int32_t page, std::time_t when, int32_t count);
// Parses a record line (without its line end): 0, or -4 to -13.
int parse_record_line(std::string_view line, char sep, AnnotationRecord* out);
struct AnnotationHeader {
  char separator = 1;
  int32_t major = 1, minor = 0;
  std::string image_name;
  int32_t page = 0;
  int32_t count = 0;
  int32_t letters = 0;  // A 1, V 2, E 4, D 8
};
// Parses a header line: 0, -1 for a bad header, -3 for a version whose
// major is 0 or less; 1 when the line does not begin with the tag.
int parse_header_line(std::string_view line, AnnotationHeader* out);
// Lines longer than this are bad.
constexpr size_t kMaxAnnotationLine = 5120;

// Results of loading and saving.
enum AnnotationFileCode : int {
  kAnnBadHeader = -1,
  kAnnBadVersion = -3,
  // A bad record line.
  kAnnBadState = -4,
  kAnnNegativeSize = -5,
  kAnnMissingField = -6,
  kAnnBadCorner = -7,
  kAnnBadArrows = -8,
  kAnnBadAlign = -9,
  kAnnBadFlagThree = -10,
  kAnnBadMerge = -11,
  kAnnBadTransparent = -12,
  kAnnBadLink = -13,
  kAnnWriteFailed = -57,
  kAnnOpenFailed = -54,
  kAnnNoMemory = -53,
  kAnnMissingLine = -58,
  kAnnLineTooLong = -59,
};

// What a negative result of the record, header, load and save functions
// means, for a message; null for another code.
const char* annotation_error_text(int code);

// Loads the records of `page` from the annotation file of `image_name`
// (no file: 0 and nothing loaded). Records are added last first at the
// annotation level; a bad block adds none of its records.
int load_annotation_file(AnnotationSet& set, const std::string& image_name, int32_t page);
// Writes the saved records of the set as the block of `page`, keeping the
// blocks of the other pages, through a temporary beside the file and a
// rename; removes the file when no block is left. On failure the old file
// stays as it was.
int save_annotation_file(const AnnotationSet& set, const std::string& image_name, int32_t page,
                         std::time_t now = std::time(nullptr));

// Holds the annotation files of the directory of `image_name`'s file:
// another process's save of an annotation file there waits until it is
// released. Every save takes it for its read, merge and replace of the
// file; a caller that loads a page's records, changes them and saves them
// takes it across all three, so that what another process saved in
// between is not lost. Within a process it nests (a save under a caller's
// hold does not wait) and serves one thread at a time. Without the
// directory (no file can be saved there either) it holds nothing.
class AnnotationFilesLock {
 public:
  explicit AnnotationFilesLock(const std::string& image_name);
  // The same for the file of the image (its name as the view keeps it,
  // 2002), for a caller holding the lock around the page functions below.
  explicit AnnotationFilesLock(Handle image);
  ~AnnotationFilesLock();
  AnnotationFilesLock(const AnnotationFilesLock&) = delete;
  AnnotationFilesLock& operator=(const AnnotationFilesLock&) = delete;
};

// Records from the bytes of an annotation tag, added at the annotation
// level with the from-image flag. Returns the number added; stops at the
// first bad block keeping what was made.
int read_annotation_tag(AnnotationSet& set, const uint8_t* tag, size_t size);

// The current page's annotations: the file's, then the image tag's.
// Names and page come from the image (2002, 2301).
int load_page_annotations(AnnotationSet& set);
int save_page_annotations(const AnnotationSet& set, std::time_t now = std::time(nullptr));

// The drawing routine, installed as the extended rectangle callback.
int draw_annotation(RectangleRecord* record);
// Draws one record into a context at a window rectangle for the view
// rotation (4100-4103).
int draw_annotation_record(qz::gdi::GdiDc dc, const AnnotationRecord& a, int32_t x, int32_t y, int32_t width,
                           int32_t height, int32_t rotation);

}  // namespace qzd
