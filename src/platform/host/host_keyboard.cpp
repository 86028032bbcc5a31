#include "platform/host/host_keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/host/signals.h"

namespace platform::host {

namespace {

// Waits until fd has input. The stop signals (those the door's handlers note) are held back
// while the flag is tested and let in only inside the wait itself, so one that arrives just
// before the wait still ends it.
void WaitForInput(int fd) {
  sigset_t stop, old;
  sigemptyset(&stop);
  AddStopSignals(&stop);
  ::pthread_sigmask(SIG_BLOCK, &stop, &old);
  if (PendingSignal() == 0) {
    pollfd pfd{fd, POLLIN, 0};
    ::ppoll(&pfd, 1, nullptr, &old);
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ThrowIfSignalled();
}

}  // namespace

int FdKeyboard::ReadKey() {
  if (fd_ < 0 || ended_) return -1;
  for (;;) {
    WaitForInput(fd_);
    unsigned char c = 0;
    const ssize_t n = ::read(fd_, &c, 1);
    if (n == 1) return c;
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    // A hang-up ends the input and raises SIGHUP: the signal comes first.
    ThrowIfSignalled();
    ended_ = true;
    return -1;
  }
}

TerminalKeyMode::TerminalKeyMode(int fd) : fd_(fd) {
  if (fd_ < 0 || ::isatty(fd_) != 1 || ::tcgetattr(fd_, &saved_) != 0) return;
  termios raw = saved_;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ECHONL | IEXTEN));
  raw.c_lflag |= ISIG;
  // Ctrl-C ends the door the orderly way; Ctrl-Z and Ctrl-\ would stop or kill it with the
  // terminal still in this mode, so they reach the console as keys instead.
  raw.c_cc[VSUSP] = _POSIX_VDISABLE;
  raw.c_cc[VQUIT] = _POSIX_VDISABLE;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  active_ = ::tcsetattr(fd_, TCSANOW, &raw) == 0;
}

TerminalKeyMode::~TerminalKeyMode() {
  if (active_) ::tcsetattr(fd_, TCSANOW, &saved_);
}

}  // namespace platform::host
