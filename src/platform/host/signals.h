// SIGINT, SIGTERM, SIGHUP and SIGQUIT end the door the orderly way: the handler only notes the
// signal (SIGQUIT's own end, a core dump, would leave the host terminal raw).
// Through SignalHost the PC and the lines see it as a requested stop (their waits end early, and
// the PC ends the program between device updates); the terminal view and the keyboard, which
// wait in the host themselves, throw Halt at once. Either way unwinding releases the port and
// restores the terminal.
#pragma once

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

// The program's host control: a noted signal N requests the stop with exit code 128 + N, and
// a released time slice yields the host CPU to other processes (never a sleep, which would
// slow the door).
class SignalHost final : public HostControl {
 public:
  std::optional<int> StopRequested() const override;
  void GiveUpSlice() override;
  // Runs what was set with SetWhileWaiting (the terminal view's catching up on a resize).
  void WhileWaiting() const override;
  void SetWhileWaiting(std::function<void()> step) { while_waiting_ = std::move(step); }

 private:
  std::function<void()> while_waiting_;
};

}  // namespace platform::host
