// Millisecond clock and the processing deadline. The clock is injected so
// that tests of the deadline are fast and repeatable.
#pragma once

#include <cstdint>
#include <functional>

namespace qz {

using MillisecondClock = std::function<uint64_t()>;
// Empty: the steady system clock.
void set_clock(MillisecondClock clock);
uint64_t clock_now_ms();

// Sets the deadline to now + seconds x 1000 (negative: none; 0 passes at once).
void deadline_set(long seconds);
// Sets the deadline from the option "QZTIME" (seconds), when present.
void deadline_set_from_options();
void deadline_clear();
bool deadline_active();
bool deadline_passed();

}  // namespace qz
