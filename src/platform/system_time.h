// The system time of day, as DOS gives it to a program (the emulated PC's virtual time is its
// own: platform/pc/virtual_clock.h).
#pragma once

#include <cstdint>

namespace platform {

struct TimeOfDay {
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
  uint16_t hundredths = 0;
};

class SystemTime {
 public:
  virtual ~SystemTime() = default;
  virtual TimeOfDay GetTime() = 0;
};

}  // namespace platform
