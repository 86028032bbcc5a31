/*
 * Splits one reading of the system clock into local time fields, so they all belong to the same
 * instant.
 */
#include "platform/host/host_time.h"

#include <sys/time.h>

#include <ctime>

namespace platform::host {

TimeOfDay HostTime::GetTime() {
  timeval tv{};
  ::gettimeofday(&tv, nullptr);
  std::tm tm{};
  const std::time_t t = tv.tv_sec;
  ::localtime_r(&t, &tm);
  // Microseconds become hundredths: 999999 / 10000 is 99.
  return TimeOfDay{static_cast<uint16_t>(tm.tm_hour), static_cast<uint16_t>(tm.tm_min),
                   static_cast<uint16_t>(tm.tm_sec), static_cast<uint16_t>(tv.tv_usec / 10000)};
}

}  // namespace platform::host
