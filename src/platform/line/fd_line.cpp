/*
 * Wraps an inherited descriptor as a line without taking ownership: a terminal goes through
 * TtyLine::Adopt, and a socket or pipe becomes a StreamLine using the one descriptor for both
 * directions.
 */
#include "platform/line/fd_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/line/host_wait.h"
#include "platform/line/stream_line.h"
#include "platform/line/tty_line.h"

namespace platform::line {

std::unique_ptr<Endpoint> OpenFdLine(const EndpointAddress& address, const HostControl& host,
                                     std::string* error) {
  const std::string name = "fd " + std::to_string(address.fd);
  // Reading the flags changes nothing, so this only probes whether the number is open.
  if (::fcntl(address.fd, F_GETFL) < 0) {
    *error = name + ": " + ErrnoText(errno);
    return nullptr;
  }
  if (::isatty(address.fd)) {
    std::unique_ptr<Endpoint> line = TtyLine::Adopt(address.fd, false, address.telnet, host, error);
    if (!line) *error = name + ": " + *error;
    return line;
  }
  return std::make_unique<StreamLine>(StreamFds{address.fd, address.fd, false}, address.telnet,
                                      host);
}

}  // namespace platform::line
