// SIGINT, SIGTERM, SIGHUP and SIGQUIT end the door the orderly way: the handler only notes the
// signal, and the next platform call that can wait (a busy-wait step, a keyboard read, a line poll)
// throws Halt, so unwinding releases the port and restores the terminal.
#pragma once

#include <csignal>

namespace platform::host {

inline constexpr int kSignalExitBase = 128;

void InstallSignalHandlers();
// Adds the signals the handlers note (the ones that end the door) to set.
void AddStopSignals(sigset_t* set);
// The signal noted so far, or 0.
int PendingSignal();
// Throws Halt{128 + signal} when a signal is pending.
void ThrowIfSignalled();

}  // namespace platform::host
