#include "platform/line/capture_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host/file_policy.h"
#include "platform/line/host_wait.h"

namespace platform::line {

std::unique_ptr<Endpoint> CaptureLine::Open(const std::string& path, const HostControl& host,
                                            std::string* error) {
  // As every file of the door: no planted link followed, a regular file only (never a FIFO
  // or a device, which could hold the door), and a new one without group or other access, as
  // it holds the caller's session. This descriptor is the door's own.
  platform::host::FileFailure failure;
  const int fd = platform::host::FilePolicy(platform::host::SystemFileCalls())
                     .OpenForWriting(path, O_APPEND, 0600, &failure);
  if (fd < 0) {
    *error = "cannot open capture file " + path + ": " + failure.reason;
    return nullptr;
  }
  return std::unique_ptr<Endpoint>(new CaptureLine(fd, path, host));
}

CaptureLine::CaptureLine(int fd, std::string path, const HostControl& host)
    : fd_(fd), path_(std::move(path)), host_(host) {}

CaptureLine::~CaptureLine() {
  ::close(fd_);
}

void CaptureLine::Send(uint8_t byte, uint64_t) {
  if (!failure_.empty()) return;
  for (;;) {
    const ssize_t n = ::write(fd_, &byte, 1);
    if (n == 1) return;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A FIFO whose reader is slow: wait for room, but not forever. A requested stop ends
      // the wait; the program is ending.
      pollfd p{fd_, POLLOUT, 0};
      const PollOutcome outcome = PollUntil(&p, 1, DeadlineIn(kStallMicros), host_);
      if (outcome == PollOutcome::Ready) continue;
      if (outcome == PollOutcome::Signalled) return;
      errno = EAGAIN;
    }
    failure_ = "cannot write capture file " + path_ + ": " + ErrnoText(n < 0 ? errno : EIO);
    return;
  }
}

ModemLines CaptureLine::Lines(uint64_t) {
  ModemLines lines;
  lines.dcd = failure_.empty();
  lines.cts = true;
  lines.dsr = true;
  return lines;
}

void CaptureLine::Wait(uint64_t timeout_us) {
  SleepUntil(DeadlineIn(timeout_us), host_);
}

}  // namespace platform::line
