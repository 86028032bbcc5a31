// halcyone: the door program.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "main/program.h"

namespace {

// A standard descriptor the caller left closed is opened on /dev/null before anything else
// opens a file: else the first file would become standard output, and run-time error text
// would land in it (in the temporary drop file, say).
void OpenClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      const int null_fd = ::open("/dev/null", O_RDWR);
      if (null_fd >= 0 && null_fd != fd) {
        ::dup2(null_fd, fd);
        ::close(null_fd);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  OpenClosedStandardDescriptors();
  return app::RunProgram(std::vector<std::string>(argv, argv + argc));
}
