// The host's local time of day.
#pragma once

#include "platform/system_time.h"

namespace platform::host {

class HostTime : public SystemTime {
 public:
  TimeOfDay GetTime() override;
};

}  // namespace platform::host
