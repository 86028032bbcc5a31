#include "platform/host/host_keyboard.h"

#include <unistd.h>

#include <cerrno>

#include "platform/host/signals.h"

namespace platform::host {

int FdKeyboard::ReadKey() {
  if (fd_ < 0 || ended_) return -1;
  for (;;) {
    ThrowIfSignalled();
    unsigned char c = 0;
    const ssize_t n = ::read(fd_, &c, 1);
    if (n == 1) return c;
    if (n < 0 && errno == EINTR) continue;
    ended_ = true;
    return -1;
  }
}

}  // namespace platform::host
