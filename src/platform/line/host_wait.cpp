#include "platform/line/host_wait.h"

#include <cerrno>
#include <cstring>

namespace platform::line {

namespace {

// The longest single poll: bounds how late a stop requested just before a poll is noticed.
constexpr std::chrono::milliseconds kSignalCheckSlice{250};
// Timeouts beyond this (about 30 years) are taken as this, so time points cannot overflow.
constexpr uint64_t kMaxTimeoutUs = 1'000'000'000'000'000;

}  // namespace

SteadyClock::time_point DeadlineIn(uint64_t timeout_us) {
  const uint64_t us = timeout_us < kMaxTimeoutUs ? timeout_us : kMaxTimeoutUs;
  return SteadyClock::now() + std::chrono::microseconds(us);
}

PollOutcome PollUntil(pollfd* fds, nfds_t count, SteadyClock::time_point deadline,
                      const HostControl& host) {
  for (;;) {
    const SteadyClock::time_point now = SteadyClock::now();
    SteadyClock::duration slice = deadline > now ? deadline - now : SteadyClock::duration::zero();
    if (slice > kSignalCheckSlice) slice = kSignalCheckSlice;
    if (slice > SteadyClock::duration::zero() && host.StopRequested())
      return PollOutcome::Signalled;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(slice).count();
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    const int ready = ::ppoll(fds, count, &ts, nullptr);
    if (ready > 0) return PollOutcome::Ready;
    if (ready < 0 && errno != EINTR) return PollOutcome::Failed;
    if (ready == 0 && SteadyClock::now() >= deadline) return PollOutcome::TimedOut;
    // EINTR, or the end of a slice: the host catches up on what it shows (a resize), then the
    // signals and the clock are looked at again.
    host.WhileWaiting();
  }
}

bool SleepUntil(SteadyClock::time_point deadline, const HostControl& host) {
  return PollUntil(nullptr, 0, deadline, host) != PollOutcome::Signalled;
}

std::string ErrnoText(int error_number) {
  return std::strerror(error_number);
}

uint32_t FrameBits(const LineFormat& format) {
  return 1u + format.data_bits + (format.parity == 'N' ? 0u : 1u) + format.stop_bits;
}

}  // namespace platform::line
