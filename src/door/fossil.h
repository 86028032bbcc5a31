// The FOSSIL driver interface: a resident serial driver reached through INT 14h.
// Ports are numbered from 0 (COM1 = 0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "door/still_timer.h"
#include "platform/machine.h"

namespace door {

// Modem-status bits of the status word's low byte.
inline constexpr uint8_t CTS = 0x10;
inline constexpr uint8_t DSR = 0x20;
inline constexpr uint8_t RI = 0x40;
inline constexpr uint8_t DCD = 0x80;

// The line settings the dispatcher passes: 8 data bits, 1 stop bit, no parity.
inline constexpr uint8_t N81 = 0x03;

class Fossil {
 public:
  explicit Fossil(platform::Machine& machine) : machine_(machine) {}

  bool SetBaud(uint16_t Port, int32_t Baud, uint8_t Parms);
  bool CarrierDetected(uint16_t Port);
  bool FossilPresent();
  void ActivatePort(uint16_t Port);
  // Whether a driver answered the last ActivatePort with its signature: without one, nothing
  // the door asks of the port is done, and the carrier reads as absent.
  bool Answered() const { return answered_; }
  void ClearOutBuffer(uint16_t Port);
  void ClearInBuffer(uint16_t Port);
  // Hands Msg to the driver with function 19h. A driver answers how many characters it took;
  // the rest is offered again, with time given to the machine in between, until all is taken,
  // the carrier drops, or nothing has been taken for kMinWaitMicros.
  void ComWrite(uint16_t Port, std::string_view Msg);

  // The speed code SetBaud puts in bits 5 to 7 of AL.
  static uint8_t SpeedCode(int32_t Baud);

 private:
  // INT 14h with AH = function, AL = al, DX = Port; the AX it answers.
  uint16_t Call(uint8_t function, uint16_t Port, uint8_t al);
  // Function 19h with text at ES:DI; the count the driver took.
  std::size_t WriteBlock(uint16_t Port, std::string_view text);

  platform::Machine& machine_;
  bool answered_ = false;
};

}  // namespace door
