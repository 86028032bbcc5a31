// Waiting on host descriptors and host time for the line endpoints: poll with a deadline, never
// spinning, and noticing the signals the program ends on.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/line/endpoint.h"

namespace platform::line {

using SteadyClock = std::chrono::steady_clock;

// What a wait does when SIGINT, SIGTERM or SIGHUP is pending.
enum class OnSignal {
  Throw,  // throw Halt, so the door ends the orderly way (waits inside door calls)
  Stop,   // end the wait early and say so (waits at exit and while opening)
};

enum class PollOutcome { Ready, TimedOut, Signalled, Failed };

// The host time timeout_us from now; huge timeouts saturate instead of wrapping.
SteadyClock::time_point DeadlineIn(uint64_t timeout_us);

// Polls until a descriptor is ready or the deadline passes. Long waits are cut into slices so
// that a signal arriving just before the poll is still seen within a fraction of a second. A
// deadline already passed still polls once without waiting.
PollOutcome PollUntil(pollfd* fds, nfds_t count, SteadyClock::time_point deadline,
                      OnSignal on_signal);

// Sleeps until the deadline; false when a pending signal ended it early (OnSignal::Stop).
bool SleepUntil(SteadyClock::time_point deadline, OnSignal on_signal);

// strerror for an errno value.
std::string ErrnoText(int error_number);

// The bits one character takes on the wire: start bit, data, parity and stop bits.
uint32_t FrameBits(const LineFormat& format);

}  // namespace platform::line
