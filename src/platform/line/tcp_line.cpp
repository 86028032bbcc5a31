/*
 * Resolves a host name and tries its addresses in turn until one connects, then wraps the socket
 * in a StreamLine. Each connect is non-blocking and, if still in progress, is finished by a poll
 * that a stop request can cut short. Failures come back as -1 or null with the reason in *error.
 */
#include "platform/line/tcp_line.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/line/host_wait.h"
#include "platform/line/stream_line.h"

namespace platform::line {

namespace {

// Waits for a non-blocking connect to finish; 0 when connected, else an errno value.
int FinishConnect(int fd, SteadyClock::time_point deadline, const HostControl& control) {
  pollfd p{fd, POLLOUT, 0};
  switch (PollUntil(&p, 1, deadline, control)) {
    case PollOutcome::Ready:
      break;
    case PollOutcome::TimedOut:
      return ETIMEDOUT;
    case PollOutcome::Signalled:
      return EINTR;
    case PollOutcome::Failed:
      return errno;
  }
  // Poll reports the socket ready whether the connect succeeded or failed; SO_ERROR tells which, 0
  // for success or, say, ECONNREFUSED.
  int so_error = 0;
  socklen_t size = sizeof so_error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &size) != 0) return errno;
  return so_error;
}

}  // namespace

int ConnectTcp(const std::string& host, uint16_t port, std::chrono::milliseconds timeout,
               const HostControl& control, std::string* error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int gai = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (gai != 0) {
    *error = "cannot resolve " + host + ": " + ::gai_strerror(gai);
    return -1;
  }
  // Set once, after the lookup: resolving is not counted, and of 10 s allowed, an address that
  // uses 4 s leaves 6 s for the rest.
  const SteadyClock::time_point deadline = SteadyClock::now() + timeout;
  int last_error = ECONNREFUSED;
  int fd = -1;
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    const int s =
        ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (s < 0) {
      last_error = errno;
      continue;
    }
    int result = ::connect(s, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
    if (result == EINPROGRESS) result = FinishConnect(s, deadline, control);
    if (result == 0) {
      fd = s;
    } else {
      last_error = result;
      ::close(s);
      // An interruption or a timeout ends the search; other errors, such as a refusal, move on to
      // the next address.
      if (result == EINTR || result == ETIMEDOUT) break;
    }
  }
  ::freeaddrinfo(found);
  if (fd < 0) {
    std::string why = ErrnoText(last_error);
    if (last_error == EINTR) why = "interrupted";
    if (last_error == ETIMEDOUT) why = "no answer";
    *error = "cannot connect to " + HostPortText(host, port) + ": " + why;
  }
  return fd;
}

std::unique_ptr<Endpoint> OpenTcpLine(const EndpointAddress& address,
                                      std::chrono::milliseconds timeout, const HostControl& control,
                                      std::string* error) {
  const int fd = ConnectTcp(address.host, address.port, timeout, control, error);
  if (fd < 0) return nullptr;
  // One descriptor serves both ways; as it is owned, the line closes it and, with telnet, starts
  // the negotiation.
  return std::make_unique<StreamLine>(StreamFds{fd, fd, true}, address.telnet, control);
}

}  // namespace platform::line
