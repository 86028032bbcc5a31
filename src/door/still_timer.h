// How long a driver's wait has gone without progress, on the machine's timer. The timer is read
// only in rounds where nothing moved, so a wait that keeps moving costs no timer reads.
#pragma once

#include <cstdint>

#include "platform/machine.h"

namespace door {

// A wait without progress gives up after this long at the least (interrupt latency under a
// multitasker can reach tens of milliseconds).
inline constexpr uint64_t kMinWaitMicros = 1'000'000;

class StillTimer {
 public:
  // Progress: the next round without it starts the count again.
  void Moved() { timing_ = false; }
  // A round without progress; true once limit_us have passed since the first of them.
  bool StillFor(platform::Machine& machine, uint64_t limit_us) {
    const uint64_t now = machine.micros();
    if (!timing_) {
      since_ = now;
      timing_ = true;
      return false;
    }
    return now - since_ >= limit_us;
  }

 private:
  bool timing_ = false;
  uint64_t since_ = 0;
};

}  // namespace door
