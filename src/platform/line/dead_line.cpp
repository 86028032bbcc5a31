/*
 * Reports fixed modem lines, with dcd left at its false default, and sleeps through waits on
 * host_.
 */
#include "platform/line/dead_line.h"

#include "platform/line/host_wait.h"

namespace platform::line {

ModemLines DeadLine::Lines(uint64_t) {
  ModemLines lines;
  lines.cts = true;
  lines.dsr = true;
  return lines;
}

void DeadLine::Wait(uint64_t timeout_us) {
  SleepUntil(DeadlineIn(timeout_us), host_);
}

}  // namespace platform::line
