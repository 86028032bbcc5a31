// What a COM port is wired to: the caller's end of the serial line. The emulated UART and the
// emulated FOSSIL driver talk to one of these; they do not know what stands behind it.
// Times are the emulated PC's virtual microseconds; host waits are in host microseconds.
//
// Real endpoints (platform/line/endpoints.h) live on host time: a byte "has arrived" when the
// host has it, whatever the virtual time, and they block the host only in Send (a peer that
// does not keep up, or pace), Wait and Drain. None of them throws: once the host asks for a stop
// (platform/host_control.h) every wait ends early and the call returns with the line's state
// whole (a byte handed to Send is kept for the peer, never dropped), and the PC ends the
// program between device updates.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform::line {

// The exit code of a run whose line failed on a write (EX_IOERR): the capture file or the
// caller's output could no longer be written.
inline constexpr int kLineFailedExit = 74;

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
  // byte while its line can be written; a slow peer makes Send wait instead (not once a stop
  // is requested: the byte is then held for the drain at the end). A peer that has only ended
  // its own side (a socket's half-close: the door sees no carrier) still gets what is sent
  // until the door returns; once the peer is gone for good the byte goes nowhere.
  virtual void Send(uint8_t byte, uint64_t at_us) = 0;
  // The next byte from the caller that has arrived by now_us, if any. Real endpoints read what
  // the host has without blocking (while bytes are being sent, at most once per look interval
  // of host time: the host is asked when the door looks, not between every two bytes).
  virtual std::optional<uint8_t> Receive(uint64_t now_us) = 0;
  // The modem lines as the UART sees them at now_us. Real endpoints look at the connection
  // (a poll that does not wait) on every call while nothing is being sent, and at most once per
  // look interval while bytes are, so a hang-up shows here without a Wait. DCD is
  // the carrier: present while the connection is open, gone for good once the peer hung up.
  // CTS and DSR are high except where a serial device reports its own modem lines.
  virtual ModemLines Lines(uint64_t now_us) = 0;
  // DTR and RTS as the UART drives them. Only a serial device with modem lines acts on them.
  virtual void SetControl(bool dtr, bool rts) = 0;
  // Called when the divisor or the line control changes: a tty takes the speed and frame,
  // pace the character time; other endpoints ignore it.
  virtual void SetFormat(const LineFormat& format) = 0;
  // The endpoints on a stream (sockets, pipes, terminals) and pace gather the bytes Send is
  // given and hand them to the host in blocks: when a block is full, in Wait and Drain (the
  // machine waits, or the door ends), when the carrier or a control line changes, and here. Flush
  // hands over what is gathered now, as far as the host takes it without waiting; the rest goes at
  // the next of those points. Order and the failure or hang-up a write finds are the same as byte
  // by byte.
  virtual void Flush() {}
  // Waits at most timeout_us of host time for the line to have news: a new byte from the
  // caller, a hang-up, a change of a device's modem lines. Bytes already waiting for Receive
  // are not news. Real endpoints block in poll here, and a line that can have no news (a
  // capture file, one without carrier) sleeps the whole timeout: call it when the machine has
  // nothing to do for that long. In-memory ones return at once.
  virtual void Wait(uint64_t timeout_us) { (void)timeout_us; }
  // Waits at most timeout_us of host time until every byte sent has been handed to the peer;
  // call it once at the end, after the last Send. A requested stop cuts it short. (Closing a
  // real endpoint also drains, for at most a few seconds.)
  virtual void Drain(uint64_t timeout_us) { (void)timeout_us; }
  // Why the line failed, once a write to it failed for a reason other than the peer going away
  // (a capture file on a full disk, an output the host refuses): the carrier dropped then, and
  // the program ends the run as a failure (kLineFailedExit) with this text in its line. Empty
  // while the line has not failed.
  virtual std::string Failure() const { return {}; }
};

}  // namespace platform::line
