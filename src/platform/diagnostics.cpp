/*
 * Sends lines to standard error through bare write calls, going on after a short write until all
 * bytes are out or one fails.
 */
#include "platform/diagnostics.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace platform {

bool WriteWhole(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 sets no errno, so the caller gets EIO.
    if (n == 0) errno = EIO;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void StderrDiagnostics::Line(std::string_view line) {
  std::string whole(line);
  whole.push_back('\n');
  WriteWhole(STDERR_FILENO, whole);
}

StderrDiagnostics& StderrLines() {
  static StderrDiagnostics sink;
  return sink;
}

}  // namespace platform
