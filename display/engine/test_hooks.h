// Failure injection for tests, kept in one place. The allocation fault
// counts every allocation of the engine's handle memory and of the view's
// own stores (annotations, their files, the magnifier) once armed; the N-th
// fails, as a 10003 from the memory service or a std::bad_alloc where the
// view allocates from the heap. Unarmed, each check is one relaxed atomic
// load.
#pragma once

#include <cstdint>

namespace qzd::test_hooks {

class AllocationFault {
 public:
  // Arms the fault: the n-th allocation from now (1 the next) fails; the
  // count starts again at 0. n = 0 counts without failing.
  static void arm(int64_t n);
  // Stops counting and failing.
  static void disarm();
  // Allocations seen since arming, the failing one included.
  static int64_t count();
  // Whether an allocation that fails was asked for since arming.
  static bool fired();

  // Called where an allocation is made: counts it and tells whether it
  // fails.
  static bool fails();
  // Throws std::bad_alloc when the allocation made here fails.
  static void point();
};

// RAII form for a test scope.
class ArmedAllocationFault {
 public:
  explicit ArmedAllocationFault(int64_t n) { AllocationFault::arm(n); }
  ~ArmedAllocationFault() { AllocationFault::disarm(); }
  ArmedAllocationFault(const ArmedAllocationFault&) = delete;
  ArmedAllocationFault& operator=(const ArmedAllocationFault&) = delete;
};

// Makes the JPEG decoder use its scalar transform and colour conversion
// even where the CPU runs the vector forms, so tests compare both in one
// process. Read when a JPEG source is made.
void force_scalar_jpeg(bool on);
bool scalar_jpeg_forced();

// Makes the JPEG decoder read its coded data a byte at a time and decode
// each code by itself, as before the combined code-and-value tables, so
// tests compare both in one process. Read when a JPEG source is made.
void force_bytewise_jpeg_huffman(bool on);
bool bytewise_jpeg_huffman_forced();

// Makes the JPEG decoder's combined-table block decoding count the bits it
// holds after every code, as before it kept a marker bit below them, so
// tests and benchmarks compare both in one process. Read when a JPEG
// source is made.
void force_counted_jpeg_bits(bool on);
bool counted_jpeg_bits_forced();

// Makes the JPEG decoder's vector transform take its full passes for every
// block, as before blocks with terms only in their first four rows and
// columns took the shorter ones, so tests and benchmarks compare both in
// one process. Read when a JPEG source is made.
void force_full_jpeg_transform(bool on);
bool full_jpeg_transform_forced();

// Makes the bitonal grids decode every fax-coded tile into a tile buffer of
// its own and copy its rows into the band, as before tiles lying on whole
// bytes of the band were decoded straight into it, so tests compare both
// in one process. Read when a band is decoded.
void force_tiles_through_copy(bool on);
bool tiles_through_copy_forced();

// Makes the two-dimensional fax line decoder read each code through its
// byte-window reader, with the end of the data checked after every code
// and a call for each run, as before the decoder kept its window in
// registers, so tests compare both in one process. Read at each line.
void force_plain_fax_lines(bool on);
bool plain_fax_lines_forced();

}  // namespace qzd::test_hooks
