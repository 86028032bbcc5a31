// Loaded into the door (LD_PRELOAD) by scenario tests that need it to wait at one step: when
// HALCYONE_TEST_GATE names a FIFO, the door's first open (open or openat, of any kind) of a
// path whose last component is HALCYONE_TEST_GATE_FILE (by default its control file,
// HALCYONE.CTL) first reads that FIFO to its end, which is when the test has closed its writing
// end. The door itself opens no FIFO and never waits on a file.
// And when HALCYONE_TEST_SYSLOG names a socket, a connection to the system log's /dev/log goes
// to that socket instead, so a test reads what the door logs without touching the real log.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

using OpenFn = int (*)(const char*, int, ...);
using OpenAtFn = int (*)(int, const char*, int, ...);

bool g_passed = false;

bool IsGatedFile(const char* path) {
  const char* gated = std::getenv("HALCYONE_TEST_GATE_FILE");
  const char* slash = std::strrchr(path, '/');
  return std::strcmp(slash != nullptr ? slash + 1 : path,
                     gated != nullptr ? gated : "HALCYONE.CTL") == 0;
}

void Wait(const char* path) {
  static const auto real = reinterpret_cast<OpenFn>(::dlsym(RTLD_NEXT, "open"));
  const char* fifo = std::getenv("HALCYONE_TEST_GATE");
  if (!g_passed && fifo != nullptr && IsGatedFile(path)) {
    g_passed = true;
    const int fd = real(fifo, O_RDONLY | O_CLOEXEC);  // waits for the test's writer
    if (fd >= 0) {
      char buf[256];
      while (::read(fd, buf, sizeof buf) > 0) {
      }
      ::close(fd);
    }
  }
}

int Gate(OpenFn real, const char* path, int flags, mode_t mode) {
  Wait(path);
  return real(path, flags, mode);
}

int GateAt(OpenAtFn real, int dir, const char* path, int flags, mode_t mode) {
  Wait(path);
  return real(dir, path, flags, mode);
}

}  // namespace

// The mode argument is there only when the flags create a file.
#define HALCYONE_CREATE_MODE(flags)                \
  mode_t mode = 0;                                 \
  if (((flags) & (O_CREAT | O_TMPFILE)) != 0) {    \
    va_list args;                                  \
    va_start(args, flags);                         \
    mode = static_cast<mode_t>(va_arg(args, int)); \
    va_end(args);                                  \
  }

#define HALCYONE_GATED_OPEN(NAME)                                                 \
  extern "C" int NAME(const char* path, int flags, ...) {                         \
    HALCYONE_CREATE_MODE(flags)                                                   \
    static const auto real = reinterpret_cast<OpenFn>(::dlsym(RTLD_NEXT, #NAME)); \
    return Gate(real, path, flags, mode);                                         \
  }

#define HALCYONE_GATED_OPENAT(NAME)                                                 \
  extern "C" int NAME(int dir, const char* path, int flags, ...) {                  \
    HALCYONE_CREATE_MODE(flags)                                                     \
    static const auto real = reinterpret_cast<OpenAtFn>(::dlsym(RTLD_NEXT, #NAME)); \
    return GateAt(real, dir, path, flags, mode);                                    \
  }

HALCYONE_GATED_OPEN(open)
HALCYONE_GATED_OPEN(open64)
HALCYONE_GATED_OPENAT(openat)
HALCYONE_GATED_OPENAT(openat64)

extern "C" int connect(int fd, const sockaddr* address, socklen_t size) {
  using ConnectFn = int (*)(int, const sockaddr*, socklen_t);
  static const auto real = reinterpret_cast<ConnectFn>(::dlsym(RTLD_NEXT, "connect"));
  const char* test_log = std::getenv("HALCYONE_TEST_SYSLOG");
  if (test_log != nullptr && address != nullptr && address->sa_family == AF_UNIX &&
      std::strcmp(reinterpret_cast<const sockaddr_un*>(address)->sun_path, "/dev/log") == 0) {
    sockaddr_un redirected{};
    redirected.sun_family = AF_UNIX;
    std::strncpy(redirected.sun_path, test_log, sizeof redirected.sun_path - 1);
    return real(fd, reinterpret_cast<const sockaddr*>(&redirected), sizeof redirected);
  }
  return real(fd, address, size);
}
