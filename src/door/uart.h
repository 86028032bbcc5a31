// The door's own interrupt-driven UART driver for COM1 to COM4.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/heap.h"
#include "platform/machine.h"

namespace door {

class Uart {
 public:
  Uart(platform::Machine& machine, platform::Heap& heap) : machine_(machine), heap_(heap) {}

  bool OpenCom(uint8_t ComPort, uint16_t InBufferSize, uint16_t OutBufferSize);
  void ComParams(uint8_t ComPort, int32_t Baud, uint8_t WordSize, char Parity, uint8_t StopBits);
  void ClearCom(uint8_t ComPort, char IO);
  bool DCDStat(uint8_t ComPort);
  void ComWaitForClear(uint8_t ComPort);
  void I_ComWrite(uint8_t ComPort, std::string_view St);
  // Puts back what opening changed on every open port; called once as the program ends.
  void Release();

  std::array<uint8_t, 5> C_PortInt{0, 4, 3, 4, 3};  // [1..4]

 private:
  platform::Machine& machine_;
  platform::Heap& heap_;
};

}  // namespace door
