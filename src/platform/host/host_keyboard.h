// Keyboard input for line reads: keys from a file descriptor, decoded into DOS keys.
#pragma once

#include <termios.h>

#include <string>

#include "platform/host/key_decoder.h"
#include "platform/host/text_console.h"

namespace platform::host {

class FdKeyboard : public Keyboard {
 public:
  // How long the rest of an escape sequence is waited for before an ESC counts as the key.
  static constexpr int kEscapeWaitMs = 100;

  // fd < 0 is a keyboard whose input has ended. A terminal's keys are decoded with the
  // sequences its description ($TERM) names, beside the common ones, and its characters from
  // the locale's character set; other input is taken as code page 437.
  explicit FdKeyboard(int fd);
  FdKeyboard(int fd, KeyDecoder decoder) : fd_(fd), decoder_(std::move(decoder)) {}
  // Waits for a key; a stop signal (pending or arriving while it waits) ends the wait as Halt.
  int ReadKey() override;
  void WatchView(ConsoleView* view) override { view_ = view; }

 private:
  int fd_;
  KeyDecoder decoder_;
  std::string keys_;  // decoded, not yet handed over
  std::size_t next_ = 0;
  ConsoleView* view_ = nullptr;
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
