/*
 * Opens loopback TCP sockets and moves bytes over descriptors with bounded waits. Sockets are
 * handed back as owning descriptors, while the read and write helpers borrow a raw one and never
 * close it. Each read helper fixes one deadline at the start and loops over single poll-and-read
 * steps, so interruptions don't restart the clock.
 */
#include "support/sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

#include "support/ports.h"

namespace testing_support {

namespace {

using Clock = std::chrono::steady_clock;

// Reads what is there within the deadline into *out; false at the end of the stream or time.
bool ReadSome(int fd, Clock::time_point deadline, std::string* out) {
  pollfd p{fd, POLLIN, 0};
  const int ready = ::poll(&p, 1, RemainingMs(deadline));
  // True means "call again", even with nothing appended; a signal ends the loop only once the
  // deadline has passed.
  if (ready < 0 && errno == EINTR) return Clock::now() < deadline;
  if (ready <= 0) return false;
  char buffer[4096];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  // Besides end of stream (0), this takes in errors such as the EIO Linux gives on a pty whose
  // other side has closed.
  if (n <= 0) return false;
  out->append(buffer, static_cast<std::size_t>(n));
  return true;
}

}  // namespace

int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // Clamped because poll takes a negative timeout as "wait forever". Fractions are dropped: 0.9 ms
  // left gives 0, a poll that doesn't wait.
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) Reset(other.Release());
  return *this;
}

int UniqueFd::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

UniqueFd ListenLoopback(uint16_t* port, int family) {
  UniqueFd s(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_storage a;
  // Port 0 lets the kernel choose a free one, which getsockname reads back after the bind.
  socklen_t size = LoopbackAddress(family, 0, &a);
  if (::bind(s.get(), reinterpret_cast<sockaddr*>(&a), size) != 0 || ::listen(s.get(), 4) != 0) {
    throw std::runtime_error("cannot listen on loopback");
  }
  ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&a), &size);
  *port = PortOf(a);
  return s;
}

UniqueFd ConnectLoopback(uint16_t port, int family) {
  UniqueFd s(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_storage a;
  const socklen_t size = LoopbackAddress(family, port, &a);
  if (::connect(s.get(), reinterpret_cast<sockaddr*>(&a), size) != 0)
    throw std::runtime_error("cannot connect to loopback");
  return s;
}

UniqueFd ConnectWhenListening(uint16_t port, std::chrono::milliseconds timeout) {
  if (!Eventually([&] { return Listening(port); }, timeout)) return UniqueFd();
  return ConnectLoopback(port);
}

UniqueFd AcceptWithin(int listener) {
  pollfd p{listener, POLLIN, 0};
  // A timeout, a failed poll and a failed accept all come back as an invalid descriptor.
  if (::poll(&p, 1, static_cast<int>(kPatience.count())) != 1) return UniqueFd();
  return UniqueFd(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
}

void WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("write failed");
    // A write may take only part: if 4 of 10 bytes go, the next starts at offset 4 with 6 left.
    done += static_cast<std::size_t>(n);
  }
}

std::string ReadAtLeast(int fd, std::size_t want, std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  std::string out;
  // May return more than want, since a step appends up to 4096 bytes: with want 10 and 300
  // waiting, all 300 come back.
  while (out.size() < want && ReadSome(fd, deadline, &out)) {
  }
  return out;
}

std::string ReadToEnd(int fd, std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  std::string out;
  while (ReadSome(fd, deadline, &out)) {
  }
  return out;
}

bool Eventually(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  // The condition is tested before the clock, so it runs at least once even with a zero timeout.
  while (!cond()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

}  // namespace testing_support
