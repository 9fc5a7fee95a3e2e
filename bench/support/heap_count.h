// Every byte the process takes from the C heap, counted: a program built
// with heap_count.cpp has the malloc family replaced, each call passed on
// to the C library's own allocator and the usable size of each block
// added or taken away. Covers the library's tracked blocks, the C++
// containers and operator new alike, so a benchmark can hold the most a
// call had in use at once against a bound.
//
// Not under AddressSanitizer, which replaces the allocator itself:
// heap_counting() is then false and the figures stay 0.
#pragma once

#include <cstdint>

namespace qz_bench {

bool heap_counting();
// Bytes in use now, and the most in use at once since the last reset
// (which starts it at what is in use now).
int64_t heap_in_use();
int64_t heap_peak();
void heap_reset_peak();

}  // namespace qz_bench
