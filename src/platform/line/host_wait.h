// Waiting on host descriptors and host time for the line endpoints: poll with a deadline, never
// spinning, and ending early once the host has asked the program to stop.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/host_control.h"
#include "platform/line/endpoint.h"

namespace platform::line {

using SteadyClock = std::chrono::steady_clock;

enum class PollOutcome { Ready, TimedOut, Signalled, Failed };

// The host time timeout_us from now; huge timeouts saturate instead of wrapping.
SteadyClock::time_point DeadlineIn(uint64_t timeout_us);

// Polls until a descriptor is ready or the deadline passes; Signalled, without waiting, while
// the host asks for a stop. Long waits are cut into slices so that a stop requested just before
// the poll (a signal arriving then) is still seen within a fraction of a second. A deadline
// already passed still polls once without waiting.
PollOutcome PollUntil(pollfd* fds, nfds_t count, SteadyClock::time_point deadline,
                      const HostControl& host);

// Sleeps until the deadline; false when a requested stop ended it early.
bool SleepUntil(SteadyClock::time_point deadline, const HostControl& host);

// strerror for an errno value.
std::string ErrnoText(int error_number);

// The bits one character takes on the wire: start bit, data, parity and stop bits.
uint32_t FrameBits(const LineFormat& format);

}  // namespace platform::line
