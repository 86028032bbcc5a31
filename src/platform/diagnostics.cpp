#include "platform/diagnostics.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace platform {

void StderrDiagnostics::Line(std::string_view line) {
  std::string whole(line);
  whole.push_back('\n');
  std::string_view rest = whole;
  while (!rest.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

StderrDiagnostics& StderrLines() {
  static StderrDiagnostics sink;
  return sink;
}

}  // namespace platform
