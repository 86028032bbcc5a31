// Keyboard input for line reads: a byte at a time from a file descriptor.
#pragma once

#include <termios.h>

#include "platform/host/text_console.h"

namespace platform::host {

class FdKeyboard : public Keyboard {
 public:
  // fd < 0 is a keyboard whose input has ended.
  explicit FdKeyboard(int fd) : fd_(fd) {}
  // Waits for a key; a stop signal (pending or arriving while it waits) ends the wait as Halt.
  int ReadKey() override;

 private:
  int fd_;
  bool ended_ = false;
};

// While it lives, a terminal's input hands over each key as it is typed and echoes nothing,
// so the console model does the echo and the line editing. Ctrl-C still interrupts; Ctrl-Z and
// Ctrl-\ become plain keys, since a stop or a quit would leave the terminal in this mode. The
// terminal's settings are put back when it goes. On anything that is not a terminal it does
// nothing.
class TerminalKeyMode {
 public:
  explicit TerminalKeyMode(int fd);
  ~TerminalKeyMode();
  TerminalKeyMode(const TerminalKeyMode&) = delete;
  TerminalKeyMode& operator=(const TerminalKeyMode&) = delete;

  bool Active() const { return active_; }

 private:
  int fd_;
  bool active_ = false;
  termios saved_{};
};

}  // namespace platform::host
