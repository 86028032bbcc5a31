/*
 * Makes a line of the process's standard input and output, after checking that both are open, and
 * leaves them open when the line is destroyed.
 */
#include "platform/line/stdio_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/line/host_wait.h"
#include "platform/line/stream_line.h"

namespace platform::line {

std::unique_ptr<Endpoint> OpenStdioLine(const EndpointAddress& address, const HostControl& host,
                                        std::string* error) {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO}) {
    // F_GETFL changes nothing and fails with EBADF on a closed descriptor.
    if (::fcntl(fd, F_GETFL) < 0) {
      *error = std::string(fd == STDIN_FILENO ? "standard input" : "standard output") + ": " +
               ErrnoText(errno);
      return nullptr;
    }
  }
  return std::make_unique<StreamLine>(StreamFds{STDIN_FILENO, STDOUT_FILENO, false}, address.telnet,
                                      host);
}

}  // namespace platform::line
