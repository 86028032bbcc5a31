// tty:PATH (and fd:N on a terminal): a serial device or a pseudo-terminal through termios.
//
// The terminal is put in raw mode with CLOCAL (the carrier is watched here, not by the kernel)
// and without HUPCL, so closing the line at the end of the door does not drop DTR and hang up
// the caller the BBS takes back. SetFormat programs the nearest standard speed and the frame.
// Where the device has modem lines (TIOCMGET works: a real serial port), DCD, CTS, DSR and RI
// are the device's and SetControl drives DTR and RTS; elsewhere (a pty) the carrier follows the
// peer's hang-up, as on a stream line. The termios settings are put back at close.
#pragma once

#include <termios.h>

#include <memory>
#include <string>

#include "platform/line/stream_line.h"

namespace platform::line {

class TtyLine : public StreamLine {
 public:
  // Opens PATH; nullptr with *error when it cannot be opened or is not a terminal.
  static std::unique_ptr<Endpoint> Open(const std::string& path, bool telnet,
                                        const HostControl& host, std::string* error);
  // A terminal that is already open; owned says whether the line closes it.
  static std::unique_ptr<Endpoint> Adopt(int fd, bool owned, bool telnet, const HostControl& host,
                                         std::string* error);
  ~TtyLine() override;

  ModemLines Lines(uint64_t now_us) override;
  void SetControl(bool dtr, bool rts) override;
  void SetFormat(const LineFormat& format) override;
  // With modem lines, a change of them is news too (looked at every kModemPollMs).
  void Wait(uint64_t timeout_us) override;
  // Also waits for the device to send what the kernel holds.
  void Drain(uint64_t timeout_us) override;

  static constexpr int kModemPollMs = 10;

 private:
  TtyLine(int fd, bool owned, const termios& original, bool modem_lines, bool telnet,
          const HostControl& host);
  // The device's modem lines, or false when they cannot be read.
  bool ReadModem(int* bits) const;

  int fd_;
  termios original_;
  bool modem_lines_;
  int modem_bits_ = 0;        // the modem lines as last read
  bool modem_known_ = false;  // modem_bits_ has been read
};

// The termios speed constant nearest to bits_per_second.
speed_t NearestSpeed(uint32_t bits_per_second);

}  // namespace platform::line
