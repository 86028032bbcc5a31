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

}  // namespace

void InstallSignalHandlers() {
  struct sigaction sa {};
  sa.sa_handler = Note;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocking wait returns and looks at the flag
  for (int sig : {SIGINT, SIGTERM, SIGHUP})
    ::sigaction(sig, &sa, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, nullptr);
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
  ::sched_yield();
}

}  // namespace platform::host
