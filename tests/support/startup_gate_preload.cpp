// Loaded into the door (LD_PRELOAD) by scenario tests that need it to wait in its start-up: when
// HALCYONE_TEST_GATE names a FIFO, the door's first open of its control file (HALCYONE.CTL)
// first reads that FIFO to its end, which is when the test has closed its writing end. The door
// itself opens no FIFO and never waits on a file.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

using OpenFn = int (*)(const char*, int, ...);

bool g_passed = false;

bool IsControlFile(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return std::strcmp(slash != nullptr ? slash + 1 : path, "HALCYONE.CTL") == 0;
}

int Gate(OpenFn real, const char* path, int flags, mode_t mode) {
  const char* fifo = std::getenv("HALCYONE_TEST_GATE");
  if (!g_passed && fifo != nullptr && IsControlFile(path)) {
    g_passed = true;
    const int fd = real(fifo, O_RDONLY | O_CLOEXEC);  // waits for the test's writer
    if (fd >= 0) {
      char buf[256];
      while (::read(fd, buf, sizeof buf) > 0) {
      }
      ::close(fd);
    }
  }
  return real(path, flags, mode);
}

mode_t ModeOf(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  static const auto real = reinterpret_cast<OpenFn>(::dlsym(RTLD_NEXT, "open"));
  return Gate(real, path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  static const auto real = reinterpret_cast<OpenFn>(::dlsym(RTLD_NEXT, "open64"));
  return Gate(real, path, flags, mode);
}
