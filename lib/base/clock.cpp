#include "lib/base/clock.h"

#include <chrono>

#include "lib/base/options.h"

namespace qz {
namespace {
MillisecondClock injected;
bool active = false;
uint64_t deadline_ms = 0;
}  // namespace

void set_clock(MillisecondClock clock) { injected = std::move(clock); }

uint64_t clock_now_ms() {
  if (injected) return injected();
  using namespace std::chrono;
  return static_cast<uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void deadline_set(long seconds) {
  if (seconds < 0) {
    active = false;
    return;
  }
  active = true;
  // A limit too large to count in milliseconds is no limit at all; it must
  // not wrap round to a deadline that has already passed.
  const uint64_t now = clock_now_ms();
  const uint64_t room = (UINT64_MAX - now) / 1000u;
  deadline_ms = static_cast<uint64_t>(seconds) > room
                    ? UINT64_MAX
                    : now + static_cast<uint64_t>(seconds) * 1000u;
}

void deadline_set_from_options() {
  if (lookup_option("QZTIME")) deadline_set(option_long("QZTIME", 0));
}

void deadline_clear() { active = false; }
bool deadline_active() { return active; }
bool deadline_passed() { return active && clock_now_ms() >= deadline_ms; }

}  // namespace qz
