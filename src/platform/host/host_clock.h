// The host's local time of day.
#pragma once

#include "platform/clock.h"

namespace platform::host {

class HostClock : public Clock {
 public:
  TimeOfDay GetTime() override;
};

}  // namespace platform::host
