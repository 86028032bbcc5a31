#include "platform/host/host_keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <optional>

#include "platform/host/signals.h"
#include "platform/host/terminal_caps.h"

namespace platform::host {

namespace {

// Waits until fd has input (true) or timeout_ms has passed (false; a negative timeout waits
// for ever). The stop signals (those the door's handlers note) and SIGWINCH are held back
// while the flags are tested and let in only inside the wait itself, so one that arrives just
// before the wait still ends it: a stop signal throws, a resize lets the view redraw and the
// wait goes on.
bool WaitForInput(int fd, int timeout_ms, ConsoleView* view) {
  sigset_t held, old;
  sigemptyset(&held);
  AddStopSignals(&held);
  sigaddset(&held, SIGWINCH);
  ::pthread_sigmask(SIG_BLOCK, &held, &old);
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  bool ready = false;
  while (PendingSignal() == 0) {
    if (view != nullptr) view->Idle();
    timespec left{};
    if (timeout_ms >= 0) {
      const auto ns =
          std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()).count();
      if (ns <= 0) break;
      left.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
      left.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    }
    pollfd pfd{fd, POLLIN, 0};
    const int r = ::ppoll(&pfd, 1, timeout_ms >= 0 ? &left : nullptr, &old);
    if (r == 0) break;
    // Input, a hang-up or an error: the read that follows tells which.
    if (r > 0 || errno != EINTR) {
      ready = true;
      break;
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ThrowIfSignalled();
  return ready;
}

KeyDecoder DecoderFor(int fd) {
  if (fd < 0 || ::isatty(fd) != 1) return KeyDecoder();
  std::string why;
  std::optional<TerminalCaps> caps = LoadTerminalCapsFromEnvironment(fd, &why);
  std::vector<TerminalKey> keys;
  if (caps) keys = std::move(caps->keys);
  return KeyDecoder(std::move(keys), LocaleCodeset());
}

}  // namespace

FdKeyboard::FdKeyboard(int fd) : fd_(fd), decoder_(DecoderFor(fd)) {}

int FdKeyboard::ReadKey() {
  for (;;) {
    if (next_ < keys_.size()) return static_cast<unsigned char>(keys_[next_++]);
    keys_.clear();
    next_ = 0;
    if (fd_ < 0 || ended_) {
      if (!decoder_.Pending()) return -1;
      decoder_.Pause(&keys_);
      continue;
    }
    // Inside an escape sequence the rest comes at once or not at all: a lone ESC is the key.
    if (!WaitForInput(fd_, decoder_.Pending() ? kEscapeWaitMs : -1, view_)) {
      decoder_.Pause(&keys_);
      continue;
    }
    // A byte at a time: what follows the line on a non-terminal input is left unread.
    unsigned char c = 0;
    const ssize_t n = ::read(fd_, &c, 1);
    if (n == 1) {
      decoder_.Feed(c, &keys_);
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    // A hang-up ends the input and raises SIGHUP: the signal comes first.
    ThrowIfSignalled();
    ended_ = true;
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
