// What a COM port is wired to: the caller's end of the serial line. The emulated UART and the
// emulated FOSSIL driver talk to one of these; they do not know what stands behind it.
// Times are the emulated PC's virtual microseconds.
#pragma once

#include <cstdint>
#include <optional>

namespace platform::line {

struct ModemLines {
  bool dcd = false;  // carrier detect
  bool cts = false;  // clear to send
  bool dsr = false;  // data set ready
  bool ri = false;   // ring indicator
};

// The frame the UART was programmed for.
struct LineFormat {
  uint32_t bits_per_second = 0;
  uint8_t data_bits = 8;
  char parity = 'N';  // N, O, E, M, S
  uint8_t stop_bits = 1;
};

class Endpoint {
 public:
  virtual ~Endpoint() = default;
  // A byte that finished leaving the UART at virtual time at_us. An endpoint never drops a
  // byte while its line is up; a slow peer makes Send wait instead.
  virtual void Send(uint8_t byte, uint64_t at_us) = 0;
  // The next byte from the caller that has arrived by now_us, if any.
  virtual std::optional<uint8_t> Receive(uint64_t now_us) = 0;
  // The modem lines as the UART sees them at now_us.
  virtual ModemLines Lines(uint64_t now_us) = 0;
  // DTR and RTS as the UART drives them.
  virtual void SetControl(bool dtr, bool rts) = 0;
  virtual void SetFormat(const LineFormat& format) = 0;
  // Waits at most timeout_us of host time for the line to have news (a byte, a modem-line
  // change). Real endpoints block in poll here; in-memory ones return at once.
  virtual void Wait(uint64_t timeout_us) { (void)timeout_us; }
  // Waits at most timeout_us of host time until every byte sent has been handed to the peer.
  virtual void Drain(uint64_t timeout_us) { (void)timeout_us; }
};

}  // namespace platform::line
