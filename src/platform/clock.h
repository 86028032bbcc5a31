// The system time of day.
#pragma once

#include <cstdint>

namespace platform {

struct TimeOfDay {
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
  uint16_t hundredths = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimeOfDay GetTime() = 0;
};

}  // namespace platform
