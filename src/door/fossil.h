// The FOSSIL driver interface: a resident serial driver reached through INT 14h.
// Ports are numbered from 0 (COM1 = 0).
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/machine.h"

namespace door {

class Fossil {
 public:
  explicit Fossil(platform::Machine& machine) : machine_(machine) {}

  bool SetBaud(uint16_t Port, int32_t Baud, uint8_t Parms);
  bool CarrierDetected(uint16_t Port);
  bool FossilPresent();
  void ActivatePort(uint16_t Port);
  void ClearOutBuffer(uint16_t Port);
  void ClearInBuffer(uint16_t Port);
  void ComWrite(uint16_t Port, std::string_view Msg);

 private:
  platform::Machine& machine_;
};

}  // namespace door
