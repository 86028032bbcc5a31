// Keyboard input for line reads: a byte at a time from a file descriptor.
#pragma once

#include "platform/host/text_console.h"

namespace platform::host {

class FdKeyboard : public Keyboard {
 public:
  // fd < 0 is a keyboard whose input has ended.
  explicit FdKeyboard(int fd) : fd_(fd) {}
  int ReadKey() override;

 private:
  int fd_;
  bool ended_ = false;
};

}  // namespace platform::host
