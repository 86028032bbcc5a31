// SIGINT, SIGTERM, SIGHUP and SIGQUIT end the door the orderly way: the handler only notes the
// signal (SIGQUIT's own end, a core dump, would leave the host terminal raw).
// Through SignalHost the PC and the lines see it as a requested stop (their waits end early, and
// the PC ends the program between device updates); the terminal view and the keyboard, which
// wait in the host themselves, throw Halt at once. Either way unwinding releases the port and
// restores the terminal.
#pragma once

#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <utility>

#include "platform/host_control.h"

namespace platform::host {

inline constexpr int kSignalExitBase = 128;

void InstallSignalHandlers();
// Adds the signals the handlers note (the ones that end the door) to set.
void AddStopSignals(sigset_t* set);
// The signal noted so far, or 0.
int PendingSignal();
// Throws Halt{128 + signal} when a signal is pending.
void ThrowIfSignalled();

// Which released time slices go to the host. The door releases one each time it works out the
// time left (every status line): tens a second in a session, several in a restore of two
// milliseconds. A DOS multitasker's slice is a timer tick, and the host's scheduler shares the
// CPU by itself, so at most one a tick is passed on, the first a tick after the start: a short
// run never waits behind other processes for nothing, and a long one still makes way.
class SlicePacer {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kTick = std::chrono::microseconds(54925);

  explicit SlicePacer(Clock::time_point start) : last_(start) {}
  // Whether the slice released at now is passed on.
  bool PassOn(Clock::time_point now) {
    if (now - last_ < kTick) return false;
    last_ = now;
    return true;
  }

 private:
  Clock::time_point last_;
};

// The program's host control: a noted signal N requests the stop with exit code 128 + N, and
// a released time slice yields the host CPU to other processes as SlicePacer passes it on
// (never a sleep, which would slow the door).
class SignalHost final : public HostControl {
 public:
  std::optional<int> StopRequested() const override;
  void GiveUpSlice() override;
  // Runs what was set with SetWhileWaiting (the terminal view's catching up on a resize).
  void WhileWaiting() const override;
  void SetWhileWaiting(std::function<void()> step) { while_waiting_ = std::move(step); }

 private:
  std::function<void()> while_waiting_;
  SlicePacer slices_{SlicePacer::Clock::now()};
};

}  // namespace platform::host
