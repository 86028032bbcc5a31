// Loopback sockets, descriptors and bounded waits: the test's side of a socket, a pipe or a
// pty.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace testing_support {

using namespace std::chrono_literals;

// Generous bound for anything a test waits for; reached only when something is broken.
inline constexpr std::chrono::milliseconds kPatience = 20s;

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  int get() const { return fd_; }
  int Release();
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

// A TCP socket listening on the loopback address (127.0.0.1, or ::1 with AF_INET6) at a free
// port; throws when there is no such address.
UniqueFd ListenLoopback(uint16_t* port, int family = AF_INET);
// A blocking connection to the loopback address at port; throws when it is refused.
UniqueFd ConnectLoopback(uint16_t port, int family = AF_INET);
// The caller's connection to a program that is starting up and will listen on 127.0.0.1:port
// (a ReservedPort): waits until the port is listening, then connects once. An invalid
// descriptor when nothing listened within the timeout.
UniqueFd ConnectWhenListening(uint16_t port, std::chrono::milliseconds timeout = kPatience);
// Takes a connection from a listening socket, waiting at most kPatience.
UniqueFd AcceptWithin(int listener);

// Milliseconds left until deadline, 0 once it has passed.
int RemainingMs(std::chrono::steady_clock::time_point deadline);

void WriteAll(int fd, const std::string& bytes);
// Reads until `want` bytes have come, the stream ends or the timeout passes.
std::string ReadAtLeast(int fd, std::size_t want, std::chrono::milliseconds timeout = kPatience);
// Reads until the stream ends or the timeout passes.
std::string ReadToEnd(int fd, std::chrono::milliseconds timeout = kPatience);

// Polls cond every few milliseconds until it holds (true) or the timeout passes (false).
bool Eventually(const std::function<bool()>& cond, std::chrono::milliseconds timeout = kPatience);

}  // namespace testing_support
