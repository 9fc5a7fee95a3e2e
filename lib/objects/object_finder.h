// The core of the black-object finders: takes the black runs of one row
// after the other and joins them into the objects of the global list.
//
// Each row's runs are kept as segments (start, end, object); a run joins
// the objects of the previous row's segments that it touches (sharing a
// column, or with diagonal connectivity also a corner). When a run joins
// two objects the second is absorbed and deleted; the segments that still
// name it are renamed when the row ends, and its index is reused only from
// then on.
#pragma once

#include <cstdint>

#include "lib/objects/black_objects.h"
#include "lib/image/model/bitmap.h"

namespace qz {

class ObjectFinder {
 public:
  // Starts a run over rows of the given width: the lists keep their blocks
  // but are emptied.
  ObjectFinder(uint32_t width, bool diagonal);
  ~ObjectFinder();
  ObjectFinder(const ObjectFinder&) = delete;
  ObjectFinder& operator=(const ObjectFinder&) = delete;

  // Row y begins (rows come in increasing order).
  void begin_row(int32_t y);
  // A black run of columns start .. end - 1 of the current row.
  void add_run(int32_t start, int32_t end);
  // Feeds the black runs of a row's run bytes that lie in columns
  // from .. to - 1 (runs crossing to are cut there).
  void add_row_runs(LineRecord* line, int32_t from, int32_t to);
  // Ends the current row. With report_finished, every object of the
  // previous row that did not continue onto this row is handed to
  // finished(index) once.
  template <class Finished>
  void end_row(bool report_finished, Finished finished) {
    resolve_current();
    if (report_finished) {
      for (int32_t i = 0; i < prev_count_; ++i) {
        const int32_t index = resolve(prev_[i].object);
        const BlackObject& o = object_tables().list[index];
        if (!object_deleted(o) && o.bottom != static_cast<int16_t>(row_)) finished(index);
      }
    }
    end_row_bookkeeping();
  }
  // After the last row: hands every object of the last row to open(index)
  // once.
  template <class Open>
  void close_open_objects(Open open) {
    for (int32_t i = 0; i < prev_count_; ++i) {
      const int32_t index = prev_[i].object;
      if (!object_deleted(object_tables().list[index])) open(index);
    }
  }
  // Marks a record deleted and puts its index on the free list.
  static void delete_object(int32_t index);

 private:
  struct Segment {
    int32_t start, end, object;
  };
  int32_t resolve(int32_t index);
  void resolve_current();
  void end_row_bookkeeping();
  int32_t new_object(int32_t start, int32_t end);
  void join(int32_t index, int32_t start, int32_t end);
  void absorb(int32_t into, int32_t other);
  void ensure_alias_room();
  bool reaches(const Segment& s, int32_t start) const;
  bool starts_within(const Segment& s, int32_t end) const;

  bool diagonal_;
  int32_t width_;
  int32_t row_ = -1;
  int32_t capacity_ = 0;  // segments per row, the end marker included
  Segment* prev_ = nullptr;
  Segment* cur_ = nullptr;
  int32_t prev_count_ = 0;
  int32_t cur_count_ = 0;
  int32_t prev_next_ = 0;  // first previous segment the next run may touch
  int32_t* alias_ = nullptr;  // absorbed index -> absorbing index, this row
  int32_t alias_capacity_ = 0;
  int32_t* absorbed_ = nullptr;  // indexes absorbed on this row
  int32_t absorbed_count_ = 0;
  int32_t absorbed_capacity_ = 0;
};

}  // namespace qz
