// Moving a handle's image into the working image (check-out) and back
// (check-in), and creating image records in the handle table.
//
// While an image is checked out its rows live only in *current_image and
// its record has no bitmap header, so other exports on that handle answer
// QZ_ERR_BAD_HANDLE. Every check-out is recorded; an export that leaves through the
// frame's recovery with an image still out gets it checked back in (by the
// WorkingImageCheckout guard while the stack unwinds, or by the teardown
// for an outermost export), so a failed export never takes the image away
// from its handle.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/image/io/image_table.h"
#include "lib/image/model/bitmap.h"
#include "lib/image/model/work_page.h"

namespace qz {

// State that follows the checked-out image (resolutions, the file reader's
// per-image block); also working_page().state.
WorkingState& working_state();

// alloc_image_slot: lib/image/io/image_table.h.
// The same inside a frame of its own (call id 997), for the image object.
int16_t reserve_image_slot();

// Check-out: 0, or -1 with QZ_ERR_BAD_HANDLE for a bad handle, an empty slot or a record
// without a bitmap header. keep 0 (processing) gives the rows the held id,
// keep 1 (saving, writing) leaves their ids.
int image_to_working(int handle, int keep);
// Check-in of *current_image into the handle's record: the rows get the keep
// id, the resolutions and reader state go back to the record. Rows left in
// the spare header are handed to the teardown. 0, or -1 (QZ_ERR_BAD_HANDLE when the slot
// is empty, QZ_ERR_OUT_OF_MEMORY when no header can be had).
int working_to_image(int handle);
// True while the handle's image is checked out.
bool image_checked_out(int handle);
// Frees every held image; one that a running export has checked out stays
// for that export to check back in.
void free_images_not_checked_out();

// Scoped check-out: checks the image out in the constructor; if the scope
// is left without check_in() (a long jump or exception passing through),
// the working image goes back to the handle as it stands. The recovery
// allocates nothing and cannot fail.
class WorkingImageCheckout {
 public:
  WorkingImageCheckout(int handle, int keep);
  ~WorkingImageCheckout();
  WorkingImageCheckout(const WorkingImageCheckout&) = delete;
  WorkingImageCheckout& operator=(const WorkingImageCheckout&) = delete;

  bool ok() const { return out_; }
  // 0 or -1 as working_to_image.
  int check_in();

 private:
  int handle_;
  bool out_ = false;
};

// Lists the file reader's header blocks that the working image and the
// image records hold.
void held_reader_blocks(std::vector<const void*>& out);

// Gives the header's line array and every row the allocation id.
void set_bitmap_owner(BitmapHeader* header, int32_t id);

}  // namespace qz
