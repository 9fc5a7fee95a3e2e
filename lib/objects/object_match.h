// Services over lists of black-object records (lib/objects/black_objects.h):
// sorting by one of four keys, snapshots of an image's object lists,
// matching one object of an image against another image, and the nearest
// neighbours of objects in four directions.
#pragma once

#include <cstdint>

#include "lib/base/error_codes.h"
#include "lib/objects/black_objects.h"
#include "lib/image/model/bitmap.h"

namespace qz {

// ---- Sorting ------------------------------------------------------------
// Keys (all ascending; coordinates compared as signed 16-bit values, the
// group as unsigned 32-bit): 0 group then top, 1 top, 2 group then left,
// 3 left.
bool sort_key_valid(int key);
// Sorts count records. Any other key sends "BAD VALUE TO sort_objs" and
// leaves through the error exit.
void sort_object_array(BlackObject* records, int32_t count, int key);
// Sorts an image's object list in place. The placeholder in entry 0 (left
// and top -1) stays there, and the tall-object list, which holds indexes
// into the object list, is renumbered to follow the records it named.
void sort_objs(BlackObject* list, int32_t count, int32_t* tall, int32_t tall_count, int key);

// ---- Snapshots ----------------------------------------------------------
// An image's object lists as the snapshot table hands them back: kept
// blocks (kKeepId) that the taker owns.
struct ObjectListsCopy {
  BlackObject* records = nullptr;
  int32_t count = 0;
  int32_t capacity = 0;  // equal to the count
  int32_t* tall = nullptr;
  int32_t tall_count = 0;
};
constexpr int kSnapshotSlots = 20;
// Copies the lists into the first free slot: the slot number, or -1 when
// there is no list (null or count 0) or all slots are taken.
int objects_snapshot(const BlackObject* list, int32_t count, const int32_t* tall,
                     int32_t tall_count);
// Hands the copies of a used slot over to out and frees the slot: 0; -1
// (out unchanged) for a slot outside 0 .. 19 or a free one.
int objects_restore(int slot, ObjectListsCopy& out);
// Frees every slot's copies (end of the library's state).
void objects_snapshots_free();
// How many slots are taken.
int objects_snapshots_used();

// ---- Matching -----------------------------------------------------------
struct MatchResult {
  int16_t x = -1;      // best place of the object's top-left corner in image B
  int16_t y = -1;
  int16_t score = -1;  // 0 .. 100: 100 when every black pixel fell on black
};
// Looks in image b for the place, near (x, y), where object `number` of
// image a (list of count records, entry 0 the placeholder) fits best.
// Every map cell is worth t + 1 on black and t + 1 - d at distance d <= t
// from black in its row or, failing that, its column; a shift scores the
// sum of the cells under the black pixels of the object's box in a. From
// (0, 0) the search walks along x, then y, then x again while the score
// rises strictly, never farther than r. Columns outside b are white, lines
// above or below it repeat its first or last line.
// 0; -1 with kErrObjectNumber for a number that is not an object (0, the
// placeholder, beyond the list or a deleted record), QZ_ERR_BAD_ARGUMENT
// for a negative or too large range or tolerance or a map beyond the work
// limit, QZ_ERR_BAD_HANDLE for a missing image or list; out is then left.
int match_object(MatchResult& out, const BitmapHeader* a, const BlackObject* list, int32_t count,
                 int64_t number, const BitmapHeader* b, int32_t x, int32_t y, int32_t r, int32_t t);
// The largest range or tolerance match_object takes, and the most cells
// of the work grid it builds ((box height + 2 (r + 2t)) x (box width +
// 2 (r + 2t)); about five bytes each).
constexpr int32_t kMatchMaxReach = 32767;
constexpr int64_t kMatchMaxCells = int64_t{1} << 24;

// ---- Proximity ----------------------------------------------------------
// Flags of object_proximity.
constexpr int32_t kProxEdge = 1;       // convert to edge distances
constexpr int32_t kProxGap = 2;        // convert to gap distances (wins over kProxEdge)
constexpr int32_t kProxSkipUpDown = 4;
constexpr int32_t kProxSkipLeftRight = 8;
constexpr int32_t kProxFromOne = 64;   // number the candidates from 1
constexpr int32_t kProxNone = 65535;   // no neighbour, or a skipped direction

struct ProximityResult {
  int32_t left = -1, right = -1, up = -1, down = -1;
};
// For each query, the nearest candidate to its left, right, above and
// below (among candidates that share lines, or columns for up and down),
// as its number (its index, from 1 with kProxFromOne), kProxNone for none
// and in skipped directions; with kProxEdge or kProxGap the found numbers
// are then turned into distances. Candidates and queries get their numbers
// in their number fields; their order is kept. results holds one entry per
// query, in query order. The two lists may be the same array.
void object_proximity(BlackObject* candidates, int32_t candidate_count, BlackObject* queries,
                      int32_t query_count, ProximityResult* results, int32_t flags);
// Turns every neighbour number of results (other than kProxNone) into the
// distance of the kind the flags ask for (gap when both are set); nothing
// without either flag.
void proximity_distances(const BlackObject* candidates, int32_t candidate_count,
                         const BlackObject* queries, int32_t query_count, ProximityResult* results,
                         int32_t flags);

}  // namespace qz
