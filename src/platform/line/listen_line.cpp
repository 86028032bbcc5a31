/*
 * Turns a host and port into a listening socket and takes a caller from it. ListenOn tries the
 * resolved addresses in turn and hands over the first that binds and listens. AcceptCaller only
 * borrows that socket and leaves it open, so closing it falls to the calling code. Both give -1
 * with the reason in *error when they fail.
 */
#include "platform/line/listen_line.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/line/endpoint_address.h"
#include "platform/line/host_wait.h"

namespace platform::line {

namespace {

std::string Where(const std::string& host, uint16_t port) {
  return host.empty() ? "port " + std::to_string(port) : HostPortText(host, port);
}

// Whole seconds read as seconds, so 60000 gives "60 seconds", while 1500 stays "1500 ms".
std::string Duration(std::chrono::milliseconds timeout) {
  if (timeout.count() % 1000 == 0) return std::to_string(timeout.count() / 1000) + " seconds";
  return std::to_string(timeout.count()) + " ms";
}

}  // namespace

int ListenOn(const std::string& host, uint16_t port, std::string* error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // AI_PASSIVE makes a null host resolve to the wildcard addresses; it has no effect when a host
  // is named.
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int gai =
      ::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found);
  if (gai != 0) {
    *error = "cannot resolve " + host + ": " + ::gai_strerror(gai);
    return -1;
  }
  // Without a HOST, the IPv6 wildcard comes first: it takes IPv4 callers as well.
  std::vector<addrinfo*> addresses;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next)
    addresses.push_back(a);
  if (host.empty()) {
    std::stable_partition(addresses.begin(), addresses.end(),
                          [](const addrinfo* a) { return a->ai_family == AF_INET6; });
  }
  // Stands as the reason only if no address gets tried; each failed attempt below replaces it.
  int last_error = EADDRNOTAVAIL;
  int fd = -1;
  for (addrinfo* a : addresses) {
    // Non-blocking, so that accepting a caller who has already vanished returns at once instead of
    // blocking past the deadline.
    const int s =
        ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (s < 0) {
      last_error = errno;
      continue;
    }
    const int yes = 1;
    const int no = 0;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // Must come before bind, which fixes the setting. The system default may otherwise keep IPv4
    // callers off the wildcard socket.
    if (a->ai_family == AF_INET6 && host.empty())
      ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
    if (::bind(s, a->ai_addr, a->ai_addrlen) == 0 && ::listen(s, 1) == 0) {
      fd = s;
      break;
    }
    // Saved first, because close may overwrite errno.
    last_error = errno;
    ::close(s);
  }
  ::freeaddrinfo(found);
  if (fd < 0) *error = "cannot listen on " + Where(host, port) + ": " + ErrnoText(last_error);
  return fd;
}

// Gives 0 when the socket cannot be asked.
uint16_t LocalPort(int fd) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
  if (address.ss_family == AF_INET6)
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
  return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

std::string WaitText(const std::string& host, uint16_t port, std::chrono::milliseconds timeout) {
  return "waiting up to " + Duration(timeout) + " for a caller on " + Where(host, port);
}

int AcceptCaller(int listener, const std::string& host, std::chrono::milliseconds timeout,
                 const HostControl& control, std::string* error) {
  // Asked of the socket, so that messages name the real port even when port 0 was requested.
  const uint16_t listening_port = LocalPort(listener);
  // Set once outside the loop: callers who give up do not extend the wait.
  const SteadyClock::time_point deadline = SteadyClock::now() + timeout;
  for (;;) {
    pollfd p{listener, POLLIN, 0};
    const PollOutcome outcome = PollUntil(&p, 1, deadline, control);
    if (outcome == PollOutcome::Ready) {
      // On Linux an accepted socket does not inherit the listener's non-blocking flag, so it is
      // requested here.
      const int caller = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (caller >= 0) return caller;
      // A caller that gave up before we took it, or a spurious wake-up: keep waiting.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED || errno == EINTR)
        continue;
      *error = "cannot take a caller on " + Where(host, listening_port) + ": " + ErrnoText(errno);
    } else if (outcome == PollOutcome::Signalled) {
      *error = "interrupted while waiting for a caller on " + Where(host, listening_port);
    } else if (outcome == PollOutcome::TimedOut) {
      *error = "no caller on " + Where(host, listening_port) + " within " + Duration(timeout);
    } else {
      *error =
          "cannot wait for a caller on " + Where(host, listening_port) + ": " + ErrnoText(errno);
    }
    return -1;
  }
}

}  // namespace platform::line
