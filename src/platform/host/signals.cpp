#include "platform/host/signals.h"

#include <sched.h>

#include <csignal>

#include "platform/halt.h"

namespace platform::host {

namespace {

volatile std::sig_atomic_t g_pending = 0;  // written only by the handler

void Note(int sig) {
  if (g_pending == 0) g_pending = sig;
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

}  // namespace

void InstallSignalHandlers() {
  struct sigaction sa {};
  sa.sa_handler = Note;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocking wait returns and looks at the flag
  // SIGQUIT too: its default end (a core dump) would leave the host terminal raw.
  for (int sig : kStopSignals)
    ::sigaction(sig, &sa, nullptr);
  // A file-size limit makes the write fail (disk full or file too large) instead of killing
  // the door with its temporary file left and the terminal raw.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (int sig : {SIGPIPE, SIGXFSZ})
    ::sigaction(sig, &ignore, nullptr);
}

void AddStopSignals(sigset_t* set) {
  for (int sig : kStopSignals)
    sigaddset(set, sig);
}

int PendingSignal() {
  return g_pending;
}

void ThrowIfSignalled() {
  if (g_pending != 0) halt(kSignalExitBase + g_pending);
}

std::optional<int> SignalHost::StopRequested() const {
  const int sig = g_pending;
  if (sig == 0) return std::nullopt;
  return kSignalExitBase + sig;
}

void SignalHost::GiveUpSlice() {
  if (slices_.PassOn(SlicePacer::Clock::now())) ::sched_yield();
}

void SignalHost::WhileWaiting() const {
  if (while_waiting_) while_waiting_();
}

}  // namespace platform::host
